// One take recorded on the guest's computer: the microphone as 24-bit PCM
// (an AudioWorklet at 48 kHz, taken from the device before any network
// encoding), the camera with MediaRecorder, and an information file at the
// end. Each file is cut into pieces that go into the store before anything
// is sent; the WAV's PCM and the video are hashed as they are cut, so the
// studio (and checks) can tell the files arrived whole.
import { Sha256 } from './sha256.js';

const PIECE = 57600; // a whole number of 24-bit mono and stereo frames; one piece and its header fit in 64 KiB
const VIDEO_TYPES = ['video/mp4;codecs=avc1,opus', 'video/mp4;codecs=avc1.42E01F,opus', 'video/mp4',
  'video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm'];

const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A browser starved of CPU loses audio: its context renders less than the
// time that passed (an output that underran), and what the microphone gave
// meanwhile never reaches the recorder. The take keeps its timeline: time
// lost beyond a sound card's clock drift (LOST_DRIFT, far above any card's)
// and a render buffer's jitter (LOST_FLOOR) is recorded as silence where it
// was noticed, so each WAV lasts as long as the take and stays in line with
// the video and the other guests' WAVs; the information file lists the gaps.
const LOST_FLOOR = 0.1;
const LOST_DRIFT = 0.001;
const LOST_CHECK_MS = 250;
const GAPS_LISTED = 1000; // a take starved for hours still has a small information file

// Cuts one file into pieces in order; prio puts the voice before the picture.
class FileCutter {
  constructor(take, kind, ext, prio, format) {
    this.take = take;
    this.kind = kind;
    this.ext = ext;
    this.prio = prio;
    this.format = format;
    this.seq = take.seqBase + prio;
    this.pending = [];
    this.pendingBytes = 0;
    this.off = 0;
    this.pi = 0;
  }

  add(bytes) {
    this.pending.push(new Uint8Array(bytes));
    this.pendingBytes += bytes.byteLength;
    while (this.pendingBytes >= PIECE) this.cut(PIECE, false);
  }

  finish() {
    while (this.pendingBytes > PIECE) this.cut(PIECE, false);
    this.cut(this.pendingBytes, true);
  }

  cut(n, last) {
    const data = new Uint8Array(n);
    let at = 0;
    while (at < n) {
      const head = this.pending[0];
      const take = Math.min(head.length, n - at);
      data.set(head.subarray(0, take), at);
      at += take;
      if (take === head.length) this.pending.shift(); else this.pending[0] = head.subarray(take);
    }
    this.pendingBytes -= n;
    const header = { take: this.take.name, kind: this.kind, ext: this.ext, name: this.take.guestName,
      ...this.format, off: this.off, last, prio: this.prio, seq: this.seq, pi: this.pi };
    this.off += n;
    this.pi += 1;
    this.take.store(header, data.buffer);
  }
}

// A context for the microphone's track and the recorder's module in it.
// Firefox connects a microphone only to a context at the device's own rate.
async function contextFor(track) {
  let ctx = null;
  try {
    ctx = new AudioContext({ sampleRate: 48000 });
    ctx.createMediaStreamSource(new MediaStream([track])).disconnect();
  } catch (e) {
    console.warn('tq-guest: recording at the device rate', e);
    if (ctx) ctx.close();
    ctx = new AudioContext();
  }
  ctx.resume();
  await ctx.audioWorklet.addModule(new URL('wav-worklet.js', import.meta.url));
  return ctx;
}

// The recorder's context, made once when the guest joins: it runs and its
// worklet is loaded before the studio presses Record, so a take's recording
// starts with the next render quantum, not after a context and a module have
// come up on a busy guest's computer. The microphone is connected at Record,
// from the devices of that moment (a change of device replaces the tracks).
export async function prepareAudio(stream) {
  return contextFor(stream.getAudioTracks()[0]);
}

export class Take {
  // stream: the guest's microphone (and camera) tracks; audio: the context
  // prepareAudio made (or its promise); keep(header, bytes) stores one piece
  // and resolves when it is stored.
  constructor({ name, guestName, stream, audio, keep, onError, info }) {
    this.name = name;
    this.guestName = guestName;
    this.stream = stream;
    this.audio = audio;
    this.keep = keep;
    this.onError = onError;
    this.info = info;
    this.seqBase = Date.now() * 4;
    this.chain = Promise.resolve();
    this.hash = new Sha256();
    this.pcmBytes = 0;
    this.videoHash = new Sha256();
    this.videoSha256 = '';
  }

  store(header, data) {
    this.chain = this.chain.then(() => this.keep(header, data)).catch((e) => this.onError(e));
  }

  async start() {
    this.started = new Date();
    await this.startAudio();
    this.startVideo();
  }

  async startAudio() {
    const track = this.stream.getAudioTracks()[0];
    this.channels = Math.min(2, Math.max(1, track.getSettings().channelCount || 1));
    this.ctx = await this.audio;
    try {
      this.source = this.ctx.createMediaStreamSource(new MediaStream([track]));
    } catch (e) {
      // A microphone chosen since at another rate (Firefox): a context of its own.
      this.ctx = await contextFor(track);
      this.source = this.ctx.createMediaStreamSource(new MediaStream([track]));
    }
    await this.ctx.resume();
    this.wav = new FileCutter(this, 'wav', 'wav', 0, { sr: this.ctx.sampleRate, ch: this.channels, bits: 24 });
    this.node = new AudioWorkletNode(this.ctx, 'tq-wav-recorder', {
      numberOfInputs: 1, numberOfOutputs: 0, channelCount: this.channels,
      channelCountMode: 'explicit', channelInterpretation: 'speakers',
      processorOptions: { channels: this.channels } });
    this.audioDone = new Promise((resolve) => {
      this.node.port.onmessage = (e) => {
        if (e.data.pcm) {
          const bytes = new Uint8Array(e.data.pcm);
          this.hash.update(bytes);
          this.pcmBytes += bytes.length;
          this.wav.add(bytes);
        } else if (e.data.done) resolve();
      };
    });
    this.source.connect(this.node);
    this.clock = { wall: performance.now(), ctx: this.ctx.currentTime, filled: 0 };
    this.gaps = [];
    this.timeKeeper = setInterval(() => this.keepTime(), LOST_CHECK_MS);
  }

  // Silence for the time the context lost since the last fill (see LOST_FLOOR);
  // at the end of the take any loss above the floor, so the WAV lasts the take.
  keepTime(end = false) {
    const passed = (performance.now() - this.clock.wall) / 1000;
    const at = this.ctx.currentTime - this.clock.ctx + this.clock.filled;
    const lost = passed - at;
    if (lost <= LOST_FLOOR + (end ? 0 : LOST_DRIFT * passed)) return;
    const frames = Math.round(lost * this.ctx.sampleRate);
    this.node.port.postMessage({ pad: frames });
    this.clock.filled += frames / this.ctx.sampleRate;
    if (this.gaps.length < GAPS_LISTED) this.gaps.push({ at: Number(at.toFixed(3)), seconds: Number(lost.toFixed(3)) });
    console.warn(`tq-guest: take "${this.name}": ${lost.toFixed(2)} s of sound lost at ${at.toFixed(2)} s, kept as silence`);
  }

  startVideo() {
    const video = this.stream.getVideoTracks()[0];
    if (!video || typeof MediaRecorder === 'undefined') return;
    const mimeType = VIDEO_TYPES.find((type) => MediaRecorder.isTypeSupported(type));
    if (!mimeType) return;
    const tracks = [video, ...this.stream.getAudioTracks().slice(0, 1)];
    this.recorder = new MediaRecorder(new MediaStream(tracks), { mimeType, videoBitsPerSecond: 2500000, audioBitsPerSecond: 128000 });
    this.videoType = this.recorder.mimeType || mimeType;
    this.video = new FileCutter(this, 'video', this.videoType.startsWith('video/mp4') ? 'mp4' : 'webm', 2, {});
    let order = Promise.resolve();
    this.recorder.ondataavailable = (e) => {
      if (!e.data || !e.data.size) return;
      order = order.then(async () => {
        const bytes = await e.data.arrayBuffer();
        this.videoHash.update(new Uint8Array(bytes));
        this.video.add(bytes);
      });
    };
    this.videoDone = new Promise((resolve) => {
      this.recorder.onstop = () => order.then(resolve);
      this.recorder.onerror = (e) => { console.warn('tq-guest: video recorder', e.error); order.then(resolve); };
    });
    this.recorder.start(1000);
  }

  // Ends the take: the last pieces of every file, then the information file.
  // Resolves with the SHA-256 of the WAV's PCM once everything is stored.
  async stop() {
    this.ended = new Date();
    clearInterval(this.timeKeeper);
    this.keepTime(true);
    this.node.port.postMessage('stop');
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    // An audio thread that stopped running (a device gone) never answers:
    // the take then ends with the samples already handed over.
    const stalled = await Promise.race([this.audioDone.then(() => false), later(10000).then(() => true)]);
    if (stalled) console.warn('tq-guest: the audio thread did not finish the take');
    this.source.disconnect(this.node);
    this.wav.finish();
    if (this.videoDone) {
      if (await Promise.race([this.videoDone.then(() => false), later(10000).then(() => true)])) {
        console.warn('tq-guest: the video recorder did not finish the take');
      }
      this.video.finish();
    }
    const sha = this.hash.hex();
    if (this.recorder) this.videoSha256 = this.videoHash.hex();
    const meta = new FileCutter(this, 'meta', 'json', 1, {});
    meta.add(new TextEncoder().encode(JSON.stringify({
      guest: this.guestName, take: this.name, started: this.started.toISOString(), ended: this.ended.toISOString(),
      wav: { sampleRate: this.ctx.sampleRate, channels: this.channels, bits: 24, bytes: this.pcmBytes, sha256: sha,
        lost: Number(this.clock.filled.toFixed(3)), gaps: this.gaps },
      video: this.recorder ? { type: this.videoType, bytes: this.video.off, sha256: this.videoSha256 } : null,
      ...this.info }, null, 1)));
    meta.finish();
    await this.chain;
    return sha;
  }
}
