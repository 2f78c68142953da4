// Guests' takes and their upload. Each guest's take is the WAV payload (16-bit
// stereo, the guest's rate) of the very frames that guest sends as "pcm"; TQ
// Call writes the 44-byte header itself. The payload is cut into pieces, each
// kept in IndexedDB (or, where the engine refuses storage, in memory) before it
// is posted as a "chunk", and dropped only when TQ Call acknowledges it
// through tqAck. At most WINDOW pieces are in flight; a piece unacknowledged
// after RESEND_MS is posted again, and every piece of the room still stored is
// posted again when the call screen loads (a reload, or the session reopened).
// A take's video (automation option video=, bridge.js) goes the same way as
// its own file with "prio" 1, which TQ Call's acknowledgement carries back to
// tell its pieces from the WAV's.
'use strict';

const Uploads = (() => {
  const PIECE = 32768;
  const WINDOW = 4;
  const RESEND_MS = 10000;

  let db = null;
  let room = '';
  const memory = {pieces: new Map(), takes: new Map()};
  const pending = new Map();   // piece id -> piece, not yet acknowledged
  const queue = [];            // piece ids not yet posted, in order
  const inflight = new Map();  // piece id -> when posted
  const ended = new Map();     // take key -> {g, take, bytes, fnv}: ended, not yet all acknowledged
  const recording = new Map(); // guest number -> take being recorded
  let total = 0, acked = 0, uploadTimer = 0;

  const takeKey = (gid, take) => room + '|' + gid + '|' + take;
  // A WAV piece's id has no "prio" part, as pieces stored before videos had.
  const pieceId = (gid, take, prio, seq) => takeKey(gid, take) + '|' + (prio ? prio + '/' : '') + seq;
  const WAV = {kind: 'wav', ext: 'wav', prio: 0};
  const VIDEO = {kind: 'video', ext: 'mp4', prio: 1};
  let lastPost = -Infinity, paceTimer = 0;

  function openDb() {
    return new Promise((resolve) => {
      let request;
      try { request = indexedDB.open('tq-studio', 1); } catch (e) { resolve(null); return; }
      request.onupgradeneeded = () => {
        request.result.createObjectStore('pieces', {keyPath: 'id'});
        request.result.createObjectStore('takes', {keyPath: 'id'});
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    });
  }

  function change(store, action) {
    if (!db) {
      action(memory[store]);
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      const t = db.transaction(store, 'readwrite');
      action(t.objectStore(store));
      t.oncomplete = () => resolve();
      t.onerror = t.onabort = () => { tq.log('IndexedDB: ' + (t.error && t.error.message)); resolve(); };
    });
  }
  const put = (store, value) => change(store, (s) => (db ? s.put(value) : s.set(value.id, value)));
  const remove = (store, id) => change(store, (s) => s.delete(id));

  function all(store) {
    if (!db) return Promise.resolve([...memory[store].values()]);
    return new Promise((resolve) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result || []);
      request.onerror = () => resolve([]);
    });
  }

  function reportUpload() {
    if (uploadTimer) return;
    uploadTimer = setTimeout(() => {
      uploadTimer = 0;
      tq.post({t: 'upload', total, acked});
      Call.showUpload(total, acked);
    }, 200);
  }

  function reportTake(key) {
    const t = ended.get(key);
    let waiting = 0;
    for (const p of pending.values()) if (p.key === key) waiting += p.bytes;
    tq.log(`auto take ${t.take} g=${t.g} bytes=${t.bytes} fnv=${tq.hex8(t.fnv)} acked=${t.bytes - waiting}`);
    if (waiting > 0) return;
    ended.delete(key);
    remove('takes', key);
  }

  function send() {
    while (inflight.size < WINDOW && queue.length) {
      const wait = lastPost + tq.paceMs - performance.now();
      if (wait > 0) {
        if (!paceTimer) paceTimer = setTimeout(() => { paceTimer = 0; send(); }, wait);
        return;
      }
      const id = queue.shift();
      const p = pending.get(id);
      if (!p) continue;
      post(p);
    }
  }

  function post(p) {
    lastPost = performance.now();
    inflight.set(p.id, lastPost);
    tq.post({t: 'chunk', take: p.take, kind: p.kind || 'wav', ext: p.ext || 'wav', gid: p.gid, name: p.name,
             sr: p.sr, ch: 2, bits: 16, b64: p.b64, off: p.off, last: p.last, prio: p.prio || 0, seq: p.seq,
             pi: p.off});
  }

  // A piece of `bytes` at `off` in the file `form` (WAV or VIDEO) of one guest's
  // take; only the WAV's pieces count towards the take's report.
  function piece(t, form, seq, off, bytes, last) {
    const key = takeKey(t.gid, t.take) + (form === WAV ? '' : '|' + form.kind);
    return Object.assign({id: pieceId(t.gid, t.take, form.prio, seq), key, room, g: t.g,
                          gid: t.gid, take: t.take, name: t.name, sr: t.sr, b64: tq.base64(bytes), off, last, seq,
                          bytes: bytes.length}, form);
  }

  // The page's video file, cut into pieces of the take's video.
  async function sendVideo(t) {
    try {
      const response = await fetch('/' + encodeURIComponent(tq.videoFile));
      if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
      const bytes = new Uint8Array(await response.arrayBuffer());
      for (let off = 0, seq = 0; off < bytes.length || seq === 0; off += PIECE, seq++)
        enqueue(piece(t, VIDEO, seq, off, bytes.subarray(off, off + PIECE), off + PIECE >= bytes.length));
    } catch (e) {
      tq.log(`video ${tq.videoFile}: ${e.message}`);
    }
  }

  // Keeps a piece and posts it once stored; resolves then.
  function enqueue(p) {
    pending.set(p.id, p);
    total += p.bytes;
    reportUpload();
    return put('pieces', p).then(() => {
      if (!pending.has(p.id)) return;
      queue.push(p.id);
      send();
    });
  }

  // One guest's take being recorded.
  class Take {
    constructor(g, name, take, sr) {
      Object.assign(this, {g, gid: 'g' + g, name, take, sr, off: 0, seq: 0, fill: 0, fnv: tq.FNV_START});
      this.buffer = new Uint8Array(PIECE);
      this.view = new DataView(this.buffer.buffer);
    }
    add(frames) {
      for (let i = 0; i < frames.length; i++) {
        const s = Math.max(-1, Math.min(1, frames[i]));
        this.view.setInt16(this.fill, Math.round(s < 0 ? s * 32768 : s * 32767), true);
        this.fill += 2;
        if (this.fill === PIECE) this.cut(false);
      }
    }
    cut(last) {
      const bytes = this.buffer.slice(0, this.fill);
      this.fnv = tq.fnv(this.fnv, bytes);
      const stored = enqueue(piece(this, WAV, this.seq, this.off, bytes, last));
      this.off += bytes.length;
      this.seq += 1;
      this.fill = 0;
      return stored;
    }
  }

  window.tqAck = (list) => {
    if (!Array.isArray(list)) return;
    const touched = new Set();
    for (const a of list) {
      const id = pieceId(String(a.gid), String(a.take), Number(a.prio) || 0, a.seq);
      const p = pending.get(id);
      inflight.delete(id);
      if (!p) continue;
      pending.delete(id);
      acked += p.bytes;
      touched.add(p.key);
      remove('pieces', id);
    }
    for (const key of touched) if (ended.has(key)) reportTake(key);
    reportUpload();
    send();
  };

  setInterval(() => {
    const now = performance.now();
    for (const [id, when] of inflight) if (now - when > RESEND_MS && pending.has(id)) post(pending.get(id));
  }, 2000);

  return {
    // Opens the store and posts again what the room still holds.
    async init(roomName) {
      room = roomName;
      db = await openDb();
      tq.log('auto storage ' + (db ? 'indexeddb' : 'memory'));
      const pieces = (await all('pieces')).filter((p) => p.room === room);
      pieces.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.seq - b.seq));
      for (const p of pieces) {
        pending.set(p.id, p);
        total += p.bytes;
        queue.push(p.id);
      }
      for (const t of await all('takes')) if (t.room === room) ended.set(t.id, t);
      for (const key of [...ended.keys()]) if (![...pending.values()].some((p) => p.key === key)) reportTake(key);
      if (pieces.length) reportUpload();
      send();
    },
    start(g, name, take, sr) { recording.set(g, new Take(g, name, take, sr)); },
    add(g, frames) {
      const t = recording.get(g);
      if (t) t.add(frames);
    },
    // Ends every take being recorded: the last piece of each, then its report,
    // once that piece (after all earlier ones) and the take's record are
    // stored, so whatever happens after a report the upload can still end.
    endAll() {
      for (const t of recording.values()) {
        const last = t.cut(true);
        const key = takeKey(t.gid, t.take);
        const record = {id: key, room, g: t.g, take: t.take, bytes: t.off, fnv: t.fnv};
        Promise.all([last, put('takes', record)]).then(() => {
          ended.set(key, record);
          reportTake(key);
        });
        if (tq.videoFile) sendVideo(t);
      }
      recording.clear();
    },
    recording: (g) => recording.has(g),
  };
})();
