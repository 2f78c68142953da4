// Guests' voices and the studio mix. A guest's voice is generated in script (a
// tone of its own, or speech-like buzz and noise) or taken from the local
// microphone, and posted as "pcm": 480 stereo frames per message, 32-bit
// floats little-endian, interleaved, base64, with the rate. Generated voices
// need no audio device: they are paced by performance.now(), each block
// posted when its last frame falls due, so the frames sent follow real time;
// after a late timer up to MAX_CATCHUP blocks go at once, and a stall longer
// than MAX_LAG is skipped. The studio mix arriving
// through tqPcmOut is measured for the meter and played when an AudioContext
// runs.
//
// For latency runs (the automation option click=1) a guest can also be a
// click: a 5 ms burst of 1 kHz every 500 ms, each starting a block, with the
// wall-clock time its block is posted logged as "auto click <ms>"; and each
// click arriving in the studio mix after a silence is logged when it arrives
// as "auto studio onset <ms>". Wall clock: performance.timeOrigin + now(),
// comparable with other programs' clocks.
'use strict';

const Voices = (() => {
  const BLOCK = 480;
  const RATE = 48000;
  const MAX_CATCHUP = 10;
  const MAX_LAG = RATE / 2;
  const TONES = [0, 440, 554.37, 659.25, 783.99];
  const PITCHES = [0, 118, 205, 152, 236];
  const CLICK_EVERY = 24000, CLICK_FRAMES = 240;
  const LOUD = 0.1, QUIET = 0.01, QUIET_FRAMES = RATE / 10;
  const FALL_PER_10MS = 0.93;  // meters' release

  let audio = null;
  let audioTried = false;
  const guests = [null, null, null, null, null];
  const mix = {frames: 0, peak: 0, secondPeak: 0, level: 0, rate: 0, next: 0, reported: 0, quiet: 0, armed: true};
  const wallNow = () => performance.timeOrigin + performance.now();

  function context() {
    if (!audioTried) {
      audioTried = true;
      try { audio = new AudioContext(); } catch (e) { audio = null; }
    }
    if (audio && audio.state === 'suspended') audio.resume().catch(() => {});
    return audio;
  }

  function send(guest, block, rate) {
    const bytes = new Uint8Array(block.length * 4);
    const view = new DataView(bytes.buffer);
    let peak = 0;
    for (let i = 0; i < block.length; i++) {
      view.setFloat32(i * 4, block[i], true);
      peak = Math.max(peak, Math.abs(block[i]));
    }
    tq.post({t: 'pcm', g: guest.g, b64: tq.base64(bytes), sr: rate});
    Uploads.add(guest.g, block);
    guest.frames += block.length / 2;
    guest.level = Math.max(peak, guest.level);
  }

  // One generated block: a guest's tone, or voiced buzz with breath noise
  // shaped into syllables and phrases.
  function generate(guest) {
    const block = new Float32Array(BLOCK * 2);
    for (let i = 0; i < BLOCK; i++) {
      let v;
      if (guest.kind === 'click') {
        const at = guest.clock++ % CLICK_EVERY;
        v = at < CLICK_FRAMES ? 0.5 * Math.sin(2 * Math.PI * 1000 * at / RATE) : 0;
      } else if (guest.kind === 'tone') {
        v = 0.3 * Math.sin(guest.phase);
        guest.phase += 2 * Math.PI * TONES[guest.g] / RATE;
        if (guest.phase > 2 * Math.PI) guest.phase -= 2 * Math.PI;
      } else {
        const t = guest.clock++ / RATE;
        const pitch = PITCHES[guest.g] * (1 + 0.06 * Math.sin(2 * Math.PI * 0.7 * t));
        guest.phase = (guest.phase + pitch / RATE) % 1;
        const buzz = 2 * guest.phase - 1 + 0.3 * (Math.random() * 2 - 1);
        guest.low += 0.08 * (buzz - guest.low);
        const syllable = Math.max(0, Math.sin(2 * Math.PI * (3.3 + guest.g * 0.2) * t + Math.sin(2 * Math.PI * 0.4 * t)));
        const phrase = (t % (2.5 + guest.g * 0.3)) < 1.9 ? 1 : 0;
        v = 0.9 * guest.low * syllable * syllable * phrase;
      }
      block[2 * i] = block[2 * i + 1] = v;
    }
    return block;
  }

  let lastTick = performance.now();
  function tick() {
    const now = performance.now();
    try {
      sendDue(now);
    } finally {
      setTimeout(tick, nextWait(performance.now()));
    }
  }

  function sendDue(now) {
    for (const guest of guests) {
      if (!guest || guest.kind === 'mic') continue;
      const due = Math.floor((now - guest.start) * RATE / 1000);
      if (due - guest.position > MAX_LAG) guest.position = due - BLOCK;
      for (let n = 0; n < MAX_CATCHUP && guest.position + BLOCK <= due; n++) {
        const clickStarts = guest.kind === 'click' && guest.clock % CLICK_EVERY === 0;
        send(guest, generate(guest), RATE);
        if (clickStarts) tq.log(`auto click ${wallNow().toFixed(1)}`);
        guest.position += BLOCK;
      }
    }
    const fall = Math.pow(FALL_PER_10MS, (now - lastTick) / 10);
    lastTick = now;
    for (const guest of guests) if (guest) guest.level *= fall;
    mix.level *= fall;
  }

  // Milliseconds until the next generated block is due: a block leaves as its
  // last frame falls due, not up to a timer period later, and that lateness
  // is what the ring's reader must keep in hand.
  function nextWait(now) {
    let wait = 10;
    for (const guest of guests) {
      if (!guest || guest.kind === 'mic') continue;
      wait = Math.min(wait, guest.start + (guest.position + BLOCK) * 1000 / RATE - now);
    }
    return Math.max(0, Math.ceil(wait));
  }

  async function microphone(guest) {
    const ctx = context();
    if (!ctx || !navigator.mediaDevices) throw new Error('no audio');
    guest.stream = await navigator.mediaDevices.getUserMedia({audio: true});
    const source = ctx.createMediaStreamSource(guest.stream);
    const tap = ctx.createScriptProcessor(1024, 2, 2);
    const mute = ctx.createGain();
    mute.gain.value = 0;
    const held = new Float32Array(BLOCK * 2);
    let fill = 0;
    tap.onaudioprocess = (e) => {
      const input = e.inputBuffer;
      const left = input.getChannelData(0);
      const right = input.numberOfChannels > 1 ? input.getChannelData(1) : left;
      for (let i = 0; i < left.length; i++) {
        held[fill++] = left[i];
        held[fill++] = right[i];
        if (fill === held.length) {
          send(guest, held.slice(), ctx.sampleRate);
          fill = 0;
        }
      }
    };
    source.connect(tap);
    tap.connect(mute);
    mute.connect(ctx.destination);
    guest.nodes = [source, tap, mute];
  }

  // Clicks in the studio mix, timed as they arrive.
  function onsets(view, n) {
    for (let i = 0; i < n; i++) {
      const x = Math.abs(view.getFloat32(i * 8, true));
      if (x > LOUD && mix.armed) {
        tq.log(`auto studio onset ${wallNow().toFixed(1)}`);
        mix.armed = false;
      }
      mix.quiet = x < QUIET ? mix.quiet + 1 : 0;
      if (mix.quiet >= QUIET_FRAMES) mix.armed = true;
    }
  }

  window.tqPcmOut = (b64, rate) => {
    const bytes = tq.unbase64(b64);
    const n = Math.floor(bytes.length / 8);
    if (n < 1) return;
    const view = new DataView(bytes.buffer);
    let peak = 0;
    for (let i = 0; i < n * 2; i++) peak = Math.max(peak, Math.abs(view.getFloat32(i * 4, true)));
    if (tq.click) onsets(view, n);
    mix.frames += n;
    mix.rate = rate;
    mix.secondPeak = Math.max(mix.secondPeak, peak);
    mix.level = Math.max(mix.level, peak);
    const ctx = context();
    if (!ctx || ctx.state !== 'running' || !(rate > 0)) return;
    const buffer = ctx.createBuffer(2, n, rate);
    const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
    for (let i = 0; i < n; i++) {
      left[i] = view.getFloat32(i * 8, true);
      right[i] = view.getFloat32(i * 8 + 4, true);
    }
    const node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(ctx.destination);
    // A little ahead, so that late blocks join without gaps.
    if (mix.next < ctx.currentTime + 0.02 || mix.next > ctx.currentTime + 0.5) mix.next = ctx.currentTime + 0.06;
    node.start(mix.next);
    mix.next += n / rate;
  };

  tick();
  setInterval(() => {
    for (const guest of guests) if (guest) tq.log(`auto sent g=${guest.g} frames=${guest.frames} sr=${guest.rate}`);
    if (mix.frames !== mix.reported) {
      tq.log(`auto got frames=${mix.frames} peak=${mix.secondPeak.toFixed(3)} sr=${mix.rate}`);
      mix.reported = mix.frames;
    }
    mix.secondPeak = 0;
  }, 1000);

  return {
    // Makes the audio context ahead of the first guest: making it starts the
    // engine's media framework, which can hold the page for a moment.
    prepare() {
      context();
    },
    // Starts guest g with 'tone', 'voice', 'click' or 'mic'; resolves to the rate used.
    async start(g, kind) {
      this.stop(g);
      const guest = {g, kind, frames: 0, level: 0, phase: 0, clock: 0, low: 0, start: performance.now(), position: 0,
                     rate: RATE};
      context();
      if (kind === 'mic') {
        await microphone(guest);
        guest.rate = audio.sampleRate;
      }
      guests[g] = guest;
      return guest.rate;
    },
    stop(g) {
      const guest = guests[g];
      if (!guest) return;
      if (guest.nodes) guest.nodes.forEach((node) => node.disconnect());
      if (guest.stream) guest.stream.getTracks().forEach((track) => track.stop());
      guests[g] = null;
    },
    active: (g) => !!guests[g],
    rate: (g) => (guests[g] ? guests[g].rate : RATE),
    level: (g) => (guests[g] ? guests[g].level : 0),
    mixLevel: () => mix.level,
  };
})();
