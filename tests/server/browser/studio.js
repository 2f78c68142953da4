// A studio for tests, on the same protocol as TQ Call's call engine: claims
// the room of its address (#r=ROOM&k=KEY), offers every guest who joins,
// plays each guest's voice into an analyser, sends a sine as the studio mix,
// takes the pieces of the data channel "pieces", acknowledges them (unless
// held) and keeps every file in memory. With drop=N it loses each slot's
// first answer (and that peer's candidates) and closes that peer N seconds
// later, as TQ Call closes an offer that goes unanswered. window.studio is
// what the test driver reads and commands.
const params = new URLSearchParams(location.hash.slice(1));
const room = params.get('r');
const key = params.get('k');
const relay = params.get('relay') === '1';
const freq = Number(params.get('freq') || 440);
const MAGIC = [0x54, 0x51, 0x50, 0x31];

const guests = new Map(); // slot → guest record
const files = new Map(); // "gid|take|kind" → file
let ws = null;
let ice = [];
let holding = params.get('hold') === '1';
let held = [];
const dropAfter = params.has('drop') ? Number(params.get('drop')) : -1;
const dropped = new Set(); // slots whose first answer was lost
const log = [];

function note(text) {
  log.push(text);
  console.log(`tq-studio: ${text}`);
}

// The studio mix: a stereo sine the guests should hear.
const mixCtx = new AudioContext({ sampleRate: 48000 });
const osc = mixCtx.createOscillator();
osc.frequency.value = freq;
const gain = mixCtx.createGain();
gain.gain.value = 0.25;
const mixOut = mixCtx.createMediaStreamDestination();
mixOut.channelCount = 2;
osc.connect(gain).connect(mixOut);
osc.start();
mixCtx.resume();

function wsURL() {
  const u = new URL(`/call/ws?r=${encodeURIComponent(room)}`, location.href);
  return u.href.replace(/^http/, 'ws');
}

function send(msg) { if (ws && ws.readyState === 1) ws.send(JSON.stringify(msg)); }

function connect() {
  ws = new WebSocket(wsURL());
  ws.onopen = () => send({ t: 'studio', room, key });
  ws.onmessage = (e) => handle(JSON.parse(e.data));
  ws.onclose = () => { document.body.dataset.state = 'closed'; note('socket closed'); };
}

function handle(m) {
  if (m.t === 'welcome') {
    ice = m.ice || [];
    document.body.dataset.state = 'ready';
    note(`welcome with ${m.guests.length} guests`);
    for (const g of m.guests) offer(g.slot, g.gid, g.name);
  } else if (m.t === 'guest') {
    note(`guest ${m.slot} ${m.state} ${m.name}`);
    if (m.state === 'joined') offer(m.slot, m.gid, m.name);
    else if (guests.has(m.slot)) guests.get(m.slot).left = true;
  } else if (m.t === 'answer') {
    const g = guests.get(m.from);
    if (g && dropAfter >= 0 && !dropped.has(m.from)) {
      dropped.add(m.from);
      g.lost = true;
      note(`answer ${m.from} lost`);
      setTimeout(() => { if (guests.get(m.from) === g) { g.pc.close(); note(`offer ${m.from} closed unanswered`); } }, dropAfter * 1000);
      return;
    }
    if (g) g.pc.setRemoteDescription({ type: 'answer', sdp: m.sdp }).then(async () => {
      g.answer = m.sdp;
      for (const c of g.held.splice(0)) await addCandidate(g, c);
    }).catch((e) => note(`answer ${m.from}: ${e}`));
  } else if (m.t === 'ice') {
    const g = guests.get(m.from);
    if (!g || g.lost) return;
    const c = { candidate: m.candidate, sdpMLineIndex: m.mline };
    if (!g.pc.remoteDescription) g.held.push(c); else addCandidate(g, c);
  } else if (m.t === 'progress') {
    const g = guests.get(m.from);
    if (g) g.progress = { total: m.total, acked: m.acked };
  } else if (m.t === 'error' || m.t === 'bye') {
    note(`${m.t} ${m.code || m.reason}`);
  }
}

async function addCandidate(g, c) {
  try { await g.pc.addIceCandidate(c.candidate ? c : undefined); } catch (e) { note(`candidate: ${e}`); }
}

function studioOpus(sdp) {
  return sdp.replace(/a=fmtp:(\d+) (.*)/g, (line, pt, rest) =>
    new RegExp(`a=rtpmap:${pt} opus/48000`, 'i').test(sdp)
      ? `a=fmtp:${pt} ${rest};stereo=1;sprop-stereo=1;useinbandfec=1;maxaveragebitrate=128000` : line);
}

async function offer(slot, gid, name) {
  const old = guests.get(slot);
  if (old) { old.pc.close(); clearInterval(old.timer); }
  const pc = new RTCPeerConnection({ iceServers: ice, iceTransportPolicy: relay ? 'relay' : 'all', bundlePolicy: 'max-bundle' });
  const g = { slot, gid, name, pc, held: [], level: -100, pitch: 0, pieces: 0, refused: 0, progress: null, left: false };
  guests.set(slot, g);
  pc.addTransceiver(mixOut.stream.getAudioTracks()[0], { direction: 'sendrecv', streams: [mixOut.stream] });
  const video = pc.addTransceiver('video', { direction: 'recvonly' });
  const vp8 = RTCRtpReceiver.getCapabilities('video').codecs.filter((c) => /vp8$/i.test(c.mimeType));
  if (video.setCodecPreferences) video.setCodecPreferences(vp8);
  const channel = pc.createDataChannel('pieces', { ordered: true });
  channel.binaryType = 'arraybuffer';
  channel.onmessage = (e) => piece(g, channel, e.data);
  g.channel = channel;
  pc.onicecandidate = (e) => send({ t: 'ice', to: slot, candidate: e.candidate ? e.candidate.candidate : '',
    mline: e.candidate ? e.candidate.sdpMLineIndex ?? 0 : 0 });
  pc.onconnectionstatechange = () => note(`guest ${slot} connection ${pc.connectionState}`);
  pc.ontrack = (e) => { if (e.track.kind === 'audio') listen(g, e.streams[0] || new MediaStream([e.track])); };
  const o = await pc.createOffer();
  await pc.setLocalDescription({ type: 'offer', sdp: studioOpus(o.sdp) });
  send({ t: 'offer', to: slot, sdp: pc.localDescription.sdp });
}

// Web Audio hears a remote stream only while an element plays it too.
function listen(g, stream) {
  const el = document.createElement('audio');
  el.muted = true;
  el.autoplay = true;
  el.srcObject = stream;
  document.getElementById('players').append(el);
  const ctx = new AudioContext();
  const an = ctx.createAnalyser();
  an.fftSize = 8192;
  an.smoothingTimeConstant = 0;
  ctx.createMediaStreamSource(stream).connect(an);
  ctx.resume();
  const time = new Float32Array(an.fftSize);
  const bins = new Float32Array(an.frequencyBinCount);
  g.timer = setInterval(() => {
    an.getFloatTimeDomainData(time);
    let sum = 0;
    for (const s of time) sum += s * s;
    g.level = 10 * Math.log10(sum / time.length + 1e-12);
    an.getFloatFrequencyData(bins);
    let best = 1;
    for (let i = 2; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
    g.pitch = best * ctx.sampleRate / an.fftSize;
  }, 250);
}

const decoder = new TextDecoder();
function piece(g, channel, data) {
  if (typeof data === 'string') return;
  const b = new Uint8Array(data);
  const fail = (why, h) => {
    g.refused++;
    if (h && 'seq' in h) channel.send(JSON.stringify({ t: 'refused', seq: h.seq, pi: h.pi, why }));
    note(`refused: ${why}`);
  };
  if (b.length > 65536 || b.length < 6 || MAGIC.some((x, i) => b[i] !== x)) return fail('magic');
  const hl = b[4] | (b[5] << 8);
  if (hl < 2 || hl > 4096 || 6 + hl > b.length) return fail('header length');
  let h;
  try { h = JSON.parse(decoder.decode(b.subarray(6, 6 + hl))); } catch { return fail('header'); }
  if (!h || typeof h !== 'object' || typeof h.off !== 'number' || !/^[a-z0-9]{1,8}$/.test(h.ext || '')) return fail('fields', h);
  const body = b.slice(6 + hl);
  const fkey = `${g.gid}|${h.take}|${h.kind}`;
  let f = files.get(fkey);
  if (!f) {
    f = { gid: g.gid, take: h.take, kind: h.kind, ext: h.ext, name: h.name, sr: h.sr, ch: h.ch, bits: h.bits, parts: new Map(), last: false, pieces: 0 };
    files.set(fkey, f);
  }
  if (f.parts.has(h.off)) f.dupes = (f.dupes || 0) + 1;
  f.parts.set(h.off, body);
  f.pieces++;
  if (h.last) f.last = true;
  g.pieces++;
  const ack = { gid: g.gid, take: h.take, prio: h.prio, seq: h.seq, pi: h.pi };
  if (holding) held.push([channel, ack]);
  else queueAck(channel, ack);
}

const acks = new Map();
function queueAck(channel, ack) {
  if (!acks.has(channel)) {
    acks.set(channel, []);
    setTimeout(() => {
      const list = acks.get(channel);
      acks.delete(channel);
      if (channel.readyState === 'open') channel.send(JSON.stringify({ t: 'ack', acks: list }));
    }, 20);
  }
  acks.get(channel).push(ack);
}

// One file's bytes in order: null while a gap remains.
function assemble(f) {
  const offs = [...f.parts.keys()].sort((a, b) => a - b);
  let end = 0;
  for (const o of offs) {
    if (o > end) return null;
    end = Math.max(end, o + f.parts.get(o).length);
  }
  const out = new Uint8Array(end);
  for (const o of offs) out.set(f.parts.get(o), o);
  return out;
}

async function report() {
  const out = { state: document.body.dataset.state, guests: {}, files: [], log };
  for (const [slot, g] of guests) {
    const stats = await g.pc.getStats();
    const codecs = {};
    let audioBytes = 0;
    let videoFrames = 0;
    let relayed = false;
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp') {
        const c = stats.get(s.codecId);
        codecs[s.kind] = c ? { mimeType: c.mimeType, clockRate: c.clockRate, channels: c.channels, fmtp: c.sdpFmtpLine } : null;
        if (s.kind === 'audio') audioBytes = s.bytesReceived;
        if (s.kind === 'video') videoFrames = s.framesDecoded || 0;
      }
      if (s.type === 'candidate-pair' && (s.nominated || s.selected) && s.state === 'succeeded') {
        const l = stats.get(s.localCandidateId);
        const r = stats.get(s.remoteCandidateId);
        if ((l && l.candidateType === 'relay') || (r && r.candidateType === 'relay')) relayed = true;
      }
    });
    out.guests[slot] = { gid: g.gid, name: g.name, connection: g.pc.connectionState, level: g.level, pitch: g.pitch,
      codecs, audioBytes, videoFrames, relayed, pieces: g.pieces, refused: g.refused, progress: g.progress, left: g.left,
      answer: g.answer || '' };
  }
  for (const f of files.values()) {
    const bytes = assemble(f);
    const sha = bytes ? [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((x) => x.toString(16).padStart(2, '0')).join('') : null;
    out.files.push({ gid: f.gid, take: f.take, kind: f.kind, ext: f.ext, name: f.name, sr: f.sr, ch: f.ch, bits: f.bits,
      last: f.last, pieces: f.pieces, dupes: f.dupes || 0, bytes: bytes ? bytes.length : -1, sha256: sha,
      head: bytes ? [...bytes.subarray(0, 12)] : [] });
  }
  return out;
}

// Guests of the protocol alone (no media), to fill a room's slots.
const extras = [];
function addSocketGuests(n) {
  for (let i = 0; i < n; i++) {
    const s = new WebSocket(wsURL());
    s.onopen = () => s.send(JSON.stringify({ t: 'join', room, name: `Filler ${i + 1}` }));
    s.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.t === 'welcome') s.state = 'welcome';
      else if (m.t === 'error') s.state = m.code;
    };
    extras.push(s);
  }
}

window.studio = {
  connect,
  report,
  record: (on, take) => send({ t: 'record', on, take }),
  hold: (on) => {
    holding = on;
    if (!on) for (const [channel, ack] of held.splice(0)) queueAck(channel, ack);
  },
  addSocketGuests,
  socketGuests: () => extras.map((s) => s.state || ''),
};
if (params.get('connect') !== '0') connect();
