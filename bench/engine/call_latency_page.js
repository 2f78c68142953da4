// Put into the guests' page by call_latency.py before the guest joins: it
// keeps the page's peer connections, and tqLatency.start(period) then puts clicks
// made here on the audio sender and stamps, on the wall clock (Date.now(), the
// clock tq-host stamps with), every click as it is made and every click the
// studio's audio brings. One expression, so both browsers' drivers can
// evaluate it.
(() => {
  if (window.tqLatency) return 1;
  const Native = window.RTCPeerConnection;
  const pcs = [];
  function Kept(...args) {
    const pc = new Native(...args);
    pcs.push(pc);
    return pc;
  }
  Kept.prototype = Native.prototype;
  Object.setPrototypeOf(Kept, Native);
  window.RTCPeerConnection = Kept;

  // Onsets as tq-host finds them: above 0.1 after 100 ms below 0.01.
  const processors = `
    class Stamp extends AudioWorkletProcessor {
      constructor() { super(); this.quiet = 0; this.armed = true; }
      process(inputs) {
        const ch = inputs[0] && inputs[0][0];
        if (ch) for (let i = 0; i < ch.length; i++) {
          const x = Math.abs(ch[i]);
          if (x > 0.1 && this.armed) { this.armed = false; this.port.postMessage(Date.now()); }
          this.quiet = x < 0.01 ? this.quiet + 1 : 0;
          if (this.quiet >= 0.1 * sampleRate) this.armed = true;
        }
        return true;
      }
    }
    // A 5 ms burst of 1 kHz at half scale every processorOptions.period seconds.
    class Clicks extends AudioWorkletProcessor {
      constructor(options) { super(); this.n = 0; this.period = options.processorOptions.period; }
      process(inputs, outputs) {
        const out = outputs[0];
        const period = Math.round(this.period * sampleRate), burst = Math.round(0.005 * sampleRate);
        for (let i = 0; i < out[0].length; i++, this.n++) {
          const k = this.n % period;
          if (k === 0) this.port.postMessage(Date.now());
          const v = k < burst ? 0.5 * Math.sin(2 * Math.PI * 1000 * (k + 0.5) / sampleRate) : 0;
          for (const c of out) c[i] = v;
        }
        return true;
      }
    }
    registerProcessor('tq-stamp', Stamp);
    registerProcessor('tq-clicks', Clicks);`;

  const state = { sent: [], heard: [] };
  window.tqLatency = state;
  state.start = async (period) => {
    const pc = pcs[pcs.length - 1];
    const tr = pc.getTransceivers().find((t) => t.receiver.track.kind === 'audio');
    // At the call's rate and a quantum (128 frames) a callback, so each
    // 10 ms the sender packs is ready within 3 ms, as a microphone's 10 ms
    // buffers are. By default headless Chromium renders 10 ms a callback in
    // whole quanta (3 or 4), and its sender then sends two packets at once
    // every few.
    const ctx = new AudioContext({ latencyHint: 0, sampleRate: 48000 });
    await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([processors], { type: 'text/javascript' })));
    const mute = ctx.createGain();
    mute.gain.value = 0;
    mute.connect(ctx.destination);
    const clicks = new AudioWorkletNode(ctx, 'tq-clicks',
      { numberOfInputs: 0, outputChannelCount: [1], processorOptions: { period } });
    clicks.port.onmessage = (e) => state.sent.push(e.data);
    const dest = ctx.createMediaStreamDestination();
    clicks.connect(dest);
    await tr.sender.replaceTrack(dest.stream.getAudioTracks()[0]);
    const heard = new AudioWorkletNode(ctx, 'tq-stamp');
    heard.port.onmessage = (e) => state.heard.push(e.data);
    ctx.createMediaStreamSource(new MediaStream([tr.receiver.track])).connect(heard);
    heard.connect(mute);
    await ctx.resume();
    state.context = ctx;
    state.pc = pc;
    return ctx.state;
  };
  // Audio packets a second each way, from the page's own statistics.
  state.packetRates = async () => {
    const rates = {};
    (await state.pc.getStats()).forEach((r) => {
      if (r.kind !== 'audio' && r.mediaType !== 'audio') return;
      if (r.type === 'outbound-rtp') rates.sent = r.packetsSent;
      if (r.type === 'inbound-rtp') rates.received = r.packetsReceived;
    });
    return rates;
  };
  // The studio mix's jitter buffer: seconds its samples waited, summed, and
  // how many samples left it (both grow from the call's start).
  state.jitterBuffer = async () => {
    const jb = { delay: 0, emitted: 0 };
    (await state.pc.getStats()).forEach((r) => {
      if (r.type !== 'inbound-rtp' || (r.kind !== 'audio' && r.mediaType !== 'audio')) return;
      jb.delay = r.jitterBufferDelay || 0;
      jb.emitted = r.jitterBufferEmittedCount || 0;
    });
    return jb;
  };
  return 1;
})()
