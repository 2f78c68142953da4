// TQ Call's bundled studio page: the channel to TQ Call, the interface
// language, the page address's automation options and small helpers shared
// by the other scripts. Plain script, no modules (every script of the page
// shares the global `tq`).
//
// Messages go to TQ Call with tq.post({t: ..., ...}) on the "tq" channel;
// TQ Call answers by calling the global functions tqSessions, tqSetTakeStart,
// tqAck, tqPcmOut, tqOutputs, tqProgramState, tqOpenProgram and
// tqCloseProgram, which the screens define.
//
// Automation, read from the address's query (TQ Call adds "v=" itself):
//   demo=1       the home screen opens the first session (making one titled
//                "Demo" when there is none), once per view; the call screen
//                starts guest 1 as a 440 Hz tone named "Ana".
//   guests=<n>   with demo=1: guests 1 to <n> (at most 4) start, as tones of
//                their own (voices.js) named "Ana", "Bea", "Carlos", "Dani";
//                guests=0 starts none (real guests call in through TQ Call).
//   rec=<s>      with demo=1: one take of <s> seconds, once per view.
//   recGuests=<n> with rec: the take starts once <n> guests of TQ Call's own
//                call are connected (tqGuests), not at once.
//   click=1      with demo=1: guest 1 sends clicks instead of the tone, for
//                latency runs (voices.js says what is logged).
//   pace=<ms>    uploads post at most one piece every <ms> ms, as over a slow
//                link: a take's upload then lasts well beyond its end.
//   video=<file> when a take ends, each guest in it also uploads <file>, a
//                file beside the page, as the take's video (kind "video",
//                extension "mp4"): WebKit here records no MP4 of its own.
// Reports, each a "log" message (TQ Call's log shows "web: " before it):
//   auto storage <indexeddb|memory>       once per load of the call screen
//   auto sent g=<g> frames=<n> sr=<rate>  every second per sending guest:
//                                         frames sent since the load
//   auto got frames=<n> peak=<p> sr=<rate> every second while the studio mix
//                                         arrives: frames received since the
//                                         load, peak of the last second (3 decimals)
//   auto click <ms> / auto studio onset <ms>   with click=1 (voices.js)
//   auto take <take> g=<g> bytes=<n> fnv=<hex8> acked=<m>
//                                         when a take ends, and again when all
//                                         of it is acknowledged (m = n); n is the
//                                         WAV payload (after TQ Call's 44-byte
//                                         header), fnv its 32-bit FNV-1a
'use strict';

const tq = {};

tq.post = (message) => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tq;
  if (channel) channel.postMessage(message);
};
tq.log = (msg) => tq.post({t: 'log', msg: String(msg)});
window.addEventListener('error', (e) => tq.log(`error: ${e.message} (${e.filename}:${e.lineno})`));
window.addEventListener('unhandledrejection', (e) => tq.log('error: ' + (e.reason && e.reason.message || e.reason)));

// Spanish when the first preferred language is Spanish, as TQ Call does.
tq.es = String(navigator.language || '').toLowerCase().startsWith('es');
tq.tr = (es, en) => (tq.es ? es : en);

tq.query = new URLSearchParams(location.search);
tq.demo = tq.query.get('demo') === '1';
tq.demoGuests = tq.query.get('guests') === '0' ? 0 : Math.min(4, Math.max(1, Math.floor(Number(tq.query.get('guests')) || 1)));
tq.recSeconds = Math.max(0, Number(tq.query.get('rec')) || 0);
tq.recGuests = Math.min(4, Math.max(0, Math.floor(Number(tq.query.get('recGuests')) || 0)));
tq.click = tq.query.get('click') === '1';
tq.paceMs = Math.max(0, Number(tq.query.get('pace')) || 0);
tq.videoFile = tq.query.get('video') || '';

// Once per view (survives reloads and session changes): true the first time.
tq.once = (name) => {
  try {
    if (sessionStorage.getItem('tq.' + name)) return false;
    sessionStorage.setItem('tq.' + name, '1');
  } catch (e) { /* no storage: every time */ }
  return true;
};

tq.base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
tq.unbase64 = (text) => {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
};

tq.fnv = (hash, bytes) => {
  for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], 16777619) >>> 0;
  return hash;
};
tq.FNV_START = 2166136261;
tq.hex8 = (n) => (n >>> 0).toString(16).padStart(8, '0');

tq.el = (tag, attrs, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};

// Random text from TQ Call's own id alphabet.
tq.randomId = (length) => {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  const values = crypto.getRandomValues(new Uint32Array(length));
  return Array.from(values, (v) => alphabet[v % alphabet.length]).join('');
};

// The studio brand as last received on the home screen, for the other screens.
tq.brand = () => {
  try { return JSON.parse(localStorage.getItem('tq.brand') || '{}') || {}; } catch (e) { return {}; }
};
tq.showBrand = (where) => {
  const brand = tq.brand();
  where.replaceChildren();
  if (brand.logo && String(brand.logo).startsWith('data:image/')) where.append(tq.el('img', {src: brand.logo, alt: ''}));
  where.append(tq.el('span', {}, brand.name || 'TQ Call'));
};

const HELP_URL = 'https://tarquel.example/call/help';
