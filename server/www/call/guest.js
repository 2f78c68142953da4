// The guests' page: join with a name, camera and microphone, then the call
// with the studio, local recording on the studio's command and the upload of
// every piece until the studio has it. The page's state is in
// <body data-state> and on the console ("tq-guest: …"), for people and checks.
import { t, translate } from './i18n.js';
import { GuestPeer, sessionId } from './rtc.js';
import { PieceStore } from './store.js';
import { Uploader } from './uploader.js';
import { Take, prepareAudio } from './take.js';
import { Listener } from './listen.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.hash.slice(1));
const room = params.get('r') || '';
const relay = params.get('relay') === '1';
const tokenKey = `tq-token-${room}`;
const joinedKey = `tq-joined-${room}`;
const partsKey = `tq-take-parts-${room}`;

let state = '';
let final = false;
let stream = null;
let recording = null;
let meter = null;
let ws = null;
let backoff = 1000;
let ice = [];
let studioHere = false;
let peer = null;
let early = [];
let offers = Promise.resolve();
let store = null;
let uploader = null;
let take = null;
let takeBase = '';
let takes = Promise.resolve();
let listener = null;
let pending = 0;
let recordCheck = 0;
let noRoute = false;  // the last peer gathered no address; stays said until a peer connects
let retry = 0;
// Between tries of a guest with no route: each one costs the studio a peer connection.
const noRouteRetryMs = 15000;
// How long the page waits for its call to come up (after the studio is
// there, an offer, or the call dropping) before it joins again; doubled with
// each try in a row, up to the longest, for a studio too slow to make it.
const callWaitMs = 20000;
const callWaitMostMs = 120000;
let callTimer = 0;
let callTries = 0;

function setState(s) {
  if (noRoute && (s === 'connecting' || s === 'reconnecting' || s === 'waiting-call')) s = 'no-route';
  if (final || s === state) return;
  state = s;
  document.body.dataset.state = s;
  $('status').textContent = t(`state.${s}`);
  console.log(`tq-guest: state ${s}`);
}

function finish(s) {
  setState(s);
  final = true;
  if (ws) ws.close();
  if (peer) peer.close();
}

// ---- devices

function constraints() {
  const processing = !$('headphones').checked;
  const mic = $('microphone').value;
  const cam = $('camera').value;
  return {
    audio: { echoCancellation: processing, noiseSuppression: processing, autoGainControl: processing,
      channelCount: { ideal: 2 }, sampleRate: { ideal: 48000 }, ...(mic ? { deviceId: { exact: mic } } : {}) },
    video: cam === 'none' ? false : { width: { ideal: 1280 }, height: { ideal: 720 }, ...(cam ? { deviceId: { exact: cam } } : {}) },
  };
}

async function acquire() {
  const want = constraints();
  let got = null;
  let noCamera = false;
  try {
    got = await navigator.mediaDevices.getUserMedia(want);
  } catch (e) {
    console.warn('tq-guest: devices', e.name, e.message);
    if (e.name === 'NotAllowedError' || e.name === 'SecurityError') return setState('no-permission');
    if (!want.video) return setState('no-device');
    try {
      got = await navigator.mediaDevices.getUserMedia({ audio: want.audio });
      noCamera = true;
    } catch (e2) {
      return setState(e2.name === 'NotAllowedError' ? 'no-permission' : 'no-device');
    }
  }
  if (stream) for (const tr of stream.getTracks()) tr.stop();
  stream = got;
  $('preview').srcObject = stream;
  // What the browser really applied, for checks: "false" with headphones.
  const applied = stream.getAudioTracks()[0].getSettings();
  document.body.dataset.echoCancellation = String(applied.echoCancellation);
  watchLevel();
  await listDevices();
  setState(noCamera && want.video ? 'no-camera' : 'ready');
  $('joinButton').disabled = false;
}

async function listDevices() {
  const devices = await navigator.mediaDevices.enumerateDevices();
  const fill = (select, kind, current, extra) => {
    const chosen = select.value || (current && current.getSettings().deviceId) || '';
    select.replaceChildren();
    for (const d of devices.filter((x) => x.kind === kind)) {
      select.add(new Option(d.label || `${t(kind === 'videoinput' ? 'camera' : 'microphone')} ${select.length + 1}`, d.deviceId));
    }
    if (extra) select.add(new Option(t('noCamera'), 'none'));
    select.value = chosen;
    if (select.selectedIndex < 0) select.selectedIndex = 0;
  };
  fill($('microphone'), 'audioinput', stream.getAudioTracks()[0], false);
  fill($('camera'), 'videoinput', stream.getVideoTracks()[0], true);
  if (!stream.getVideoTracks()[0]) $('camera').value = 'none';
}

function watchLevel() {
  if (meter) meter.close();
  const ctx = new AudioContext();
  const analyser = ctx.createAnalyser();
  ctx.createMediaStreamSource(stream).connect(analyser);
  const data = new Float32Array(analyser.fftSize);
  const timer = setInterval(() => {
    analyser.getFloatTimeDomainData(data);
    let peak = 0;
    for (const s of data) peak = Math.max(peak, Math.abs(s));
    $('meter').value = Math.max(-60, 20 * Math.log10(peak + 1e-9));
  }, 100);
  meter = { close: () => { clearInterval(timer); ctx.close(); } };
}

// ---- signaling

function wsURL() {
  const u = new URL('ws', location.href);
  u.protocol = u.protocol === 'https:' ? 'wss:' : 'ws:';
  u.hash = '';
  // The room in the query lets a load balancer send everyone of a room to one instance.
  u.search = `?r=${encodeURIComponent(room)}`;
  return u.href;
}

function send(msg) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg));
}

function connect() {
  if (final) return;
  setState(state === 'in-call' || state === 'reconnecting' ? 'reconnecting' : 'connecting');
  const socket = new WebSocket(wsURL());
  ws = socket;
  socket.onopen = () => {
    const join = { t: 'join', room, name: $('name').value.trim() };
    const token = sessionStorage.getItem(tokenKey);
    if (token) join.token = token;
    socket.send(JSON.stringify(join));
  };
  socket.onmessage = (e) => {
    let msg;
    try { msg = JSON.parse(e.data); } catch { return; }
    if (msg && typeof msg === 'object') handle(msg);
  };
  socket.onclose = () => {
    if (ws !== socket || final) return;
    ws = null;
    clearTimeout(callTimer);
    setState('reconnecting');
    setTimeout(connect, backoff);
    backoff = Math.min(backoff * 2, 10000);
  };
}

function handle(msg) {
  if (recordCheck && msg.t !== 'record') stopIfNotRecording();
  switch (msg.t) {
    case 'welcome':
      backoff = 1000;
      // Candidates that came before are for a connection of the studio's that has gone since.
      offers = offers.then(() => { early = []; });
      sessionStorage.setItem(tokenKey, msg.token);
      ice = Array.isArray(msg.ice) ? msg.ice : [];
      studioHere = !!msg.studio;
      document.body.dataset.slot = msg.slot;
      document.body.dataset.gid = msg.gid;
      console.log(`tq-guest: joined slot ${msg.slot} gid ${msg.gid}`);
      setState(studioHere ? 'waiting-call' : 'waiting-studio');
      if (studioHere) awaitCall();
      // A take that went on while the connection was lost is announced right after the welcome.
      if (take) recordCheck = setTimeout(stopIfNotRecording, 3000);
      progress(true);
      break;
    case 'studio':
      studioHere = !!msg.present;
      if (!studioHere) dropPeer();
      setState(studioHere ? 'waiting-call' : 'waiting-studio');
      if (studioHere) awaitCall();
      else callUp();
      break;
    case 'offer':
      if (typeof msg.sdp === 'string') offers = offers.then(() => answer(msg.sdp)).catch((e) => console.warn('tq-guest: offer', e));
      break;
    case 'ice':
      if (typeof msg.candidate === 'string') {
        const mline = Number.isInteger(msg.mline) ? msg.mline : 0;
        offers = offers.then(() => (peer ? peer.candidate(msg.candidate, mline) : early.push({ candidate: msg.candidate, sdpMLineIndex: mline })));
      }
      break;
    case 'record':
      if (recordCheck) { clearTimeout(recordCheck); recordCheck = 0; }
      takes = takes.then(() => (msg.on ? startTake(String(msg.take || '')) : stopTake())).catch((e) => console.warn('tq-guest: take', e));
      break;
    case 'error':
      console.warn(`tq-guest: error ${msg.code}`);
      if (msg.code === 'full') finish('full');
      else if (msg.code === 'busy') finish('busy');
      else if (msg.code === 'bad-room' || msg.code === 'denied') finish('bad-link');
      break;
    case 'bye':
      if (msg.reason === 'replaced') finish('replaced');
      else if (msg.reason === 'removed') {
        sessionStorage.removeItem(tokenKey);
        sessionStorage.removeItem(joinedKey);
        finish('removed');
      }
      break;
    default:
      break;
  }
}

function stopIfNotRecording() {
  clearTimeout(recordCheck);
  recordCheck = 0;
  takes = takes.then(stopTake);
}

// ---- the call

// A step of the offers' chain: a connection closed while one of its
// operations is under way never settles that operation, and the chain would
// wait for it forever (no later offer answered). With `which`, only that one.
function dropPeer(which) {
  offers = offers.then(() => {
    if (!peer || (which && peer !== which)) return;
    peer.close();
    peer = null;
    early = [];
  });
}

async function answer(sdp) {
  const sid = sessionId(sdp);
  if (!peer || peer.sid !== sid) {
    if (peer) peer.close();
    peer = new GuestPeer({ ice, relay, stream, send, early: early.splice(0),
      onTrack: hear, onChannel: (ch) => { if (ch.label === 'pieces') uploader.attach(ch); }, onState: peerState });
    peer.sid = sid;
  }
  const mic = stream.getAudioTracks()[0];
  await peer.answer(sdp, (mic.getSettings().channelCount || 1) >= 2);
  awaitCall();
}

// Nothing tells the page when its call will not come up: the studio closes
// an offer whose answer it never got, and a peer whose checks all go
// unanswered may stay "connecting" for good (Firefox). Joining again with the
// token makes the studio offer afresh. A call that is up (an ICE restart, a
// studio back on its signaling with the peer kept) is left alone.
function awaitCall() {
  clearTimeout(callTimer);
  if (peer && peer.pc.connectionState === 'connected') return;
  const socket = ws;
  callTimer = setTimeout(() => {
    if (ws !== socket || !socket || noRoute) return;  // the no-route retry has it in hand
    console.warn('tq-guest: the call did not come up; joining again');
    callTries += 1;
    socket.close();
  }, Math.min(callWaitMs * 2 ** callTries, callWaitMostMs));
}

function callUp() {
  clearTimeout(callTimer);
  callTries = 0;
}

function peerState(s, from) {
  console.log(`tq-guest: connection ${s}`);
  if (s === 'connected') {
    noRoute = false;
    clearTimeout(retry);
    callUp();
    setState('in-call');
  } else if (s === 'no-route') {
    console.warn(`tq-guest: no address to reach the studio from${relay ? ' (relay only)' : ''}; trying again`);
    noRoute = true;
    setState('no-route');
    dropPeer(from);
    // Joining again brings a fresh offer, and with it a fresh try; not when
    // an offer came meanwhile, as its connection may be on its way.
    const socket = ws;
    clearTimeout(retry);
    retry = setTimeout(() => { if (noRoute && !peer && ws === socket && socket) socket.close(); }, noRouteRetryMs);
  } else if (s === 'disconnected' || s === 'failed') {
    setState('reconnecting');
    // A peer that comes back by itself ends the wait; one that stays down is joined again.
    if (s === 'disconnected') awaitCall();
    // The studio offers afresh whenever the guest joins again.
    if (s === 'failed' && ws) ws.close();
  }
}

function hear(remote) {
  const audio = $('studioMix');
  audio.srcObject = remote;
  audio.play().catch((e) => console.warn('tq-guest: playing the studio', e));
  if (listener) listener.close();
  listener = new Listener(remote);
}

// ---- recording and upload

async function startTake(name) {
  if (take && takeBase === name) return;
  if (take) await stopTake();
  // A take begun again after a reload gets files of its own beside the first part's.
  const parts = JSON.parse(localStorage.getItem(partsKey) || '{}');
  parts[name] = (parts[name] || 0) + 1;
  localStorage.setItem(partsKey, JSON.stringify(parts));
  const next = new Take({
    name: parts[name] > 1 ? `${name} (${parts[name]})` : name,
    guestName: $('name').value.trim() || 'Guest',
    stream,
    audio: recording,
    keep: async (header, data) => { await store.put(room, header, data); await progress(); uploader.kick(); },
    onError: (e) => { console.warn('tq-guest: storing', e); setState('storage'); },
    info: { headphones: $('headphones').checked, browser: navigator.userAgent,
      microphone: stream.getAudioTracks()[0].label, camera: stream.getVideoTracks()[0]?.label || null },
  });
  take = next;
  takeBase = name;
  $('rec').hidden = false;
  document.body.dataset.recording = '1';
  if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(() => {});
  await next.start();
  console.log(`tq-guest: recording ${next.name}`);
}

async function stopTake() {
  if (!take) return;
  const done = take;
  take = null;
  takeBase = '';
  $('rec').hidden = true;
  delete document.body.dataset.recording;
  const sha = await done.stop();
  const list = document.body.dataset.wavSha256 ? document.body.dataset.wavSha256.split(' ') : [];
  list.push(sha);
  document.body.dataset.wavSha256 = list.join(' ');
  const videos = document.body.dataset.videoSha256 ? document.body.dataset.videoSha256.split(' ') : [];
  videos.push(done.videoSha256 || '-');
  document.body.dataset.videoSha256 = videos.join(' ');
  console.log(`tq-guest: wav "${done.name}" ${done.pcmBytes} bytes sha256 ${sha}`);
  await progress(true);
}

let lastProgress = 0;
let progressTimer = 0;
async function progress(now) {
  const s = await store.stats(room);
  pending = s.total - s.acked;
  document.body.dataset.pending = pending;
  $('upload').hidden = s.total === 0;
  $('uploadBar').value = s.total ? s.acked / s.total : 0;
  $('uploadText').textContent = pending > 0 || take ? t('upload') : t('uploadDone');
  $('uploadBytes').textContent = t('uploadLeft', { done: (s.acked / 1e6).toFixed(1), total: (s.total / 1e6).toFixed(1) });
  const report = () => {
    progressTimer = 0;
    lastProgress = Date.now();
    store.stats(room).then((x) => send({ t: 'progress', total: x.total, acked: x.acked }));
  };
  if (now || Date.now() - lastProgress > 500) report();
  else if (!progressTimer) progressTimer = setTimeout(report, 500);
}

// ---- start

async function start() {
  translate(document);
  $('name').value = localStorage.getItem('tq-name') || '';
  // A room as the studio types it, or one made from its key ("~" and 22 more).
  if (!/^(?:[A-Za-z0-9_-]{6,64}|~[A-Za-z0-9_-]{22})$/.test(room)) return finish('bad-link');
  setState('start');
  try {
    store = await PieceStore.open();
  } catch (e) {
    console.warn('tq-guest: storage', e);
    return finish('storage');
  }
  uploader = new Uploader(store, room, () => progress());
  await progress();
  window.addEventListener('beforeunload', (e) => {
    if (take || pending > 0) {
      e.preventDefault();
      e.returnValue = t('leaveWarning');
    }
  });
  for (const id of ['camera', 'microphone', 'headphones']) $(id).addEventListener('change', reacquire);
  $('joinButton').addEventListener('click', join);
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return finish('no-device');
  await reacquire();
  // A reload during the call goes straight back in, with the same slot.
  if (sessionStorage.getItem(joinedKey) && stream) join();
}

// One acquisition at a time, in order; joining waits for the one under way,
// so the call and the recorder start from the devices the guest chose last.
let devices = Promise.resolve();
function reacquire() {
  devices = devices.then(acquire, acquire);
  return devices;
}

async function join() {
  await devices;
  if (!stream || ws) return;
  localStorage.setItem('tq-name', $('name').value.trim());
  sessionStorage.setItem(joinedKey, '1');
  if (meter) { meter.close(); meter = null; }
  $('join').hidden = true;
  $('call').hidden = false;
  $('self').srcObject = stream;
  // The devices are fixed from here on: the takes' recorder gets ready now.
  recording = prepareAudio(stream);
  recording.catch((e) => console.warn('tq-guest: preparing the recorder', e));
  connect();
}

start();
