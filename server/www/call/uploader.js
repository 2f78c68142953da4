// Sends the stored pieces of one room over the studio's data channel
// "pieces" and forgets each one only when the studio acknowledges it. Every
// piece still stored is sent on each new channel, and again 15 s after it
// was last sent; a piece the studio refused is not sent again on this one.
import { PieceStore } from './store.js';

const RESEND_MS = 15000;
const HIGH_WATER = 1 << 20;
const LOW_WATER = 256 << 10;
const encoder = new TextEncoder();

// One binary message: "TQP1", the header's length (16-bit little-endian),
// the header as JSON, then the piece's bytes.
export function encodePiece(header, data) {
  const json = encoder.encode(JSON.stringify(header));
  const out = new Uint8Array(6 + json.length + data.byteLength);
  out.set([0x54, 0x51, 0x50, 0x31, json.length & 0xff, json.length >> 8]);
  out.set(json, 6);
  out.set(new Uint8Array(data), 6 + json.length);
  return out.buffer;
}

export class Uploader {
  constructor(store, room, onChange) {
    this.store = store;
    this.room = room;
    this.onChange = onChange;
    this.channel = null;
    this.pumping = false;
    this.again = false;
    setInterval(() => this.kick(), 5000);
  }

  attach(channel) {
    this.channel = channel;
    this.sent = new Map();
    this.refused = new Set();
    channel.binaryType = 'arraybuffer';
    channel.bufferedAmountLowThreshold = LOW_WATER;
    channel.onopen = () => this.kick();
    channel.onmessage = (e) => { if (typeof e.data === 'string') this.answer(e.data); };
    if (channel.readyState === 'open') this.kick();
  }

  async answer(text) {
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    if (msg.t === 'ack' && Array.isArray(msg.acks)) {
      for (const a of msg.acks) {
        if (a && typeof a === 'object') await this.store.remove(PieceStore.key(this.room, a));
      }
      this.onChange();
    } else if (msg.t === 'refused') {
      console.warn('tq-guest: piece refused', msg.seq, msg.pi, msg.why);
      this.refused.add(`${msg.seq}|${msg.pi}`);
    }
  }

  open() { return this.channel && this.channel.readyState === 'open'; }

  async kick() {
    if (this.pumping) { this.again = true; return; }
    this.pumping = true;
    try {
      do {
        this.again = false;
        await this.sendDue();
      } while (this.again && this.open());
    } catch (e) {
      console.warn('tq-guest: sending pieces', e);
    } finally {
      this.pumping = false;
    }
  }

  async sendDue() {
    if (!this.open()) return;
    const channel = this.channel;
    for (const key of await this.store.keys(this.room)) {
      if (this.channel !== channel || !this.open()) return;
      const id = JSON.stringify(key);
      const [, , seq, pi] = key;
      if (this.refused.has(`${seq}|${pi}`)) continue;
      const last = this.sent.get(id);
      if (last !== undefined && Date.now() - last < RESEND_MS) continue;
      const piece = await this.store.get(key);
      if (!piece) continue;
      await this.roomInBuffer(channel);
      if (channel.readyState !== 'open') return;
      channel.send(encodePiece(piece.header, piece.data));
      this.sent.set(id, Date.now());
    }
  }

  roomInBuffer(channel) {
    if (channel.bufferedAmount <= HIGH_WATER) return Promise.resolve();
    return new Promise((resolve) => {
      const go = () => {
        channel.removeEventListener('bufferedamountlow', go);
        channel.removeEventListener('close', go);
        resolve();
      };
      channel.addEventListener('bufferedamountlow', go);
      channel.addEventListener('close', go);
    });
  }
}
