// Measures what the guest hears from the studio: the level (dBFS, RMS) and
// the strongest frequency, written to the page's data-heard-level and
// data-heard-pitch attributes and, every two seconds, to the console, so
// checks from outside can tell the studio's mix really arrives.
export class Listener {
  constructor(stream) {
    this.ctx = new AudioContext();
    this.source = this.ctx.createMediaStreamSource(stream);
    this.analyser = this.ctx.createAnalyser();
    this.analyser.fftSize = 8192;
    this.analyser.smoothingTimeConstant = 0;
    this.source.connect(this.analyser);
    this.time = new Float32Array(this.analyser.fftSize);
    this.freq = new Float32Array(this.analyser.frequencyBinCount);
    this.ctx.resume();
    this.lastLog = 0;
    this.timer = setInterval(() => this.measure(), 500);
  }

  measure() {
    this.analyser.getFloatTimeDomainData(this.time);
    let sum = 0;
    for (const s of this.time) sum += s * s;
    const level = 10 * Math.log10(sum / this.time.length + 1e-12);
    this.analyser.getFloatFrequencyData(this.freq);
    let best = 1;
    for (let i = 2; i < this.freq.length - 1; i++) if (this.freq[i] > this.freq[best]) best = i;
    const [a, b, c] = [this.freq[best - 1], this.freq[best], this.freq[best + 1]];
    const shift = (a - 2 * b + c) !== 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    const pitch = level > -70 ? (best + shift) * this.ctx.sampleRate / this.analyser.fftSize : 0;
    document.body.dataset.heardLevel = level.toFixed(1);
    document.body.dataset.heardPitch = pitch.toFixed(1);
    if (Date.now() - this.lastLog >= 2000) {
      this.lastLog = Date.now();
      console.log(`tq-guest: heard level ${level.toFixed(1)} dB pitch ${pitch.toFixed(1)} Hz`);
    }
  }

  close() {
    clearInterval(this.timer);
    this.ctx.close();
  }
}
