// Runs on the audio rendering thread: turns the microphone's float samples
// into interleaved 24-bit little-endian PCM and hands the main thread about
// 100 ms at a time. Converting here keeps the main thread's work (and any
// stall there) away from the samples themselves. { pad: n } writes n frames
// of silence where the recording stands: time the audio clock lost.
class WavRecorder extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.channels = options.processorOptions.channels;
    this.frames = Math.round(sampleRate / 10);
    this.fresh();
    this.stopped = false;
    this.port.onmessage = (e) => {
      if (e.data && e.data.pad > 0 && !this.stopped) this.silence(e.data.pad);
      else if (e.data === 'stop') {
        this.flush();
        this.stopped = true;
        this.port.postMessage({ done: true });
      }
    };
  }

  fresh() {
    this.buffer = new ArrayBuffer(this.frames * this.channels * 3);
    this.bytes = new Uint8Array(this.buffer);
    this.at = 0;
  }

  flush() {
    if (this.at === 0) return;
    const out = this.buffer.slice(0, this.at);
    this.port.postMessage({ pcm: out }, [out]);
    this.fresh();
  }

  // A fresh buffer is zeros and is written in order, so silence only moves on.
  silence(frames) {
    let left = frames * 3 * this.channels;
    while (left > 0) {
      const n = Math.min(left, this.bytes.length - this.at);
      this.at += n;
      left -= n;
      if (this.at === this.bytes.length) this.flush();
    }
  }

  process(inputs) {
    if (this.stopped) return false;
    const input = inputs[0];
    const n = input.length ? input[0].length : 128;
    const b = this.bytes;
    for (let i = 0; i < n; i++) {
      for (let c = 0; c < this.channels; c++) {
        const ch = input[Math.min(c, input.length - 1)];
        let s = ch ? ch[i] : 0;
        s = s >= 1 ? 8388607 : s <= -1 ? -8388608 : Math.round(s * 8388607);
        b[this.at++] = s & 0xff;
        b[this.at++] = (s >> 8) & 0xff;
        b[this.at++] = (s >> 16) & 0xff;
      }
      if (this.at === b.length) this.flush();
    }
    return true;
  }
}

registerProcessor('tq-wav-recorder', WavRecorder);
