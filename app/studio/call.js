// The call screen (an address with "#r=<room>&k=<key>"): up to four guests,
// each a generated voice or the microphone, with "guest" and "guestState";
// the record button ("rec") and the takes it starts; the studio mix meter;
// monitor output ("getOutputs", "monitor"), the Outputs menu ("hdmiMenu") and
// the program windows TQ Call asks for (tqOpenProgram, tqCloseProgram,
// tqProgramState); "home", "copy" and "openURL". Posts "ready" on every load.
// When TQ Call holds the call itself, tqGuests tells each guest's name,
// connection state, level and upload, which the cards show, and the program
// windows show its guests too; TQ Call paints their cameras over the pictures
// whose places "pictures" reports (the cards', and the program windows',
// measured from here as their own posts go nowhere), whenever they move.
'use strict';

const Call = (() => {
  const hash = new URLSearchParams(location.hash.slice(1));
  const room = hash.get('r') || '';
  const names = ['', '', '', '', ''];
  const kinds = ['off', 'off', 'off', 'off', 'off'];
  const programs = {};
  const remote = {};  // by slot, from tqGuests: {name, state, level, total, acked}
  const DEMO_NAMES = ['', 'Ana', 'Bea', 'Carlos', 'Dani'];
  const placed = {};  // by view: the window measured and the places last posted
  let takeCount = 0;
  let take = '';
  let takeWhenConnected = null;  // the demo's take, waiting for its guests (recGuests)
  const $ = (selector) => document.getElementById('call').querySelector(selector);

  // The page address cut before "/call/studio" (query and fragment, which
  // carry the key, always go), then "/call/#r=" and the room.
  function guestLink() {
    const page = location.href.split(/[?#]/)[0];
    const cut = page.indexOf('/call/studio');
    return (cut < 0 ? page : page.slice(0, cut)) + '/call/#r=' + room;
  }

  async function setSource(g, kind) {
    kinds[g] = kind;
    if (kind === 'off') {
      Voices.stop(g);
      tq.post({t: 'guestState', g, state: 'off'});
      return;
    }
    try {
      const rate = await Voices.start(g, kind);
      if (take) Uploads.start(g, names[g] || 'Invitado', take, rate);
      tq.post({t: 'guest', g, name: names[g]});
      tq.post({t: 'guestState', g, state: kind});
    } catch (e) {
      kinds[g] = 'off';
      guestCard(g).querySelector('.source').value = 'off';
      tq.post({t: 'guestState', g, state: 'error: ' + (e && e.message)});
    }
  }

  function setName(g, name) {
    names[g] = name;
    tq.post({t: 'guest', g, name});
  }

  const guestCard = (g) => $(`.guest[data-g="${g}"]`);

  function buildGuests() {
    const grid = $('#guests');
    const choices = [['off', tq.tr('Apagado', 'Off')], ['tone', tq.tr('Tono', 'Tone')],
                     ['voice', tq.tr('Voz generada', 'Generated voice')], ['mic', tq.tr('Micrófono', 'Microphone')]];
    for (let g = 1; g <= 4; g++) {
      const source = tq.el('select', {class: 'source', onchange: (e) => setSource(g, e.target.value)},
                           ...choices.map(([v, text]) => tq.el('option', {value: v}, text)));
      grid.append(tq.el('div', {class: 'guest', 'data-g': g},
        Program.picture(),
        tq.el('input', {class: 'name', placeholder: tq.tr('Invitado ', 'Guest ') + g,
                        onchange: (e) => setName(g, e.target.value.trim())}),
        source,
        tq.el('div', {class: 'meter'}, tq.el('div', {})),
        tq.el('div', {class: 'state'})));
    }
  }

  function toggleRecording() {
    if (!take) {
      take = tq.tr('Toma ', 'Take ') + (takeCount + 1);
      takeCount += 1;
      for (let g = 1; g <= 4; g++) if (Voices.active(g)) Uploads.start(g, names[g] || 'Invitado', take, Voices.rate(g));
      tq.post({t: 'rec', on: true, take});
    } else {
      Uploads.endAll();
      tq.post({t: 'rec', on: false, take});
      take = '';
    }
    $('#rec').classList.toggle('on', !!take);
    $('#rec').textContent = take ? tq.tr('Parar ', 'Stop ') + take : tq.tr('Grabar', 'Record');
    $('#take').textContent = take || tq.tr('Siguiente: ', 'Next: ') + tq.tr('Toma ', 'Take ') + (takeCount + 1);
  }

  function monitorChanged() {
    tq.post({t: 'monitor', uid: $('#monitor').value, vol: Number($('#volume').value) / 100});
  }

  // The part of a meter above a peak level, on a scale of -60 to 0 dBFS.
  const cover = (level) => `calc(${100 - Math.max(0, Math.min(100, (20 * Math.log10(level + 1e-9) + 60) / 0.6))}% + 1px)`;

  // A guest of TQ Call's call is of kind "call" while it is in the call.
  const kindOf = (g) => (kinds[g] !== 'off' || !remote[g] ? kinds[g] : 'call');

  // Posts where `view` shows each guest (pictures carry data-g), when it changed.
  function place(view, win, pictures) {
    const at = [];
    for (const el of pictures) {
      const g = Number(el.dataset.g);
      const r = el.getBoundingClientRect();
      if (g >= 1 && g <= 4 && r.width >= 1 && r.height >= 1) {
        at.push({g, x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height)});
      }
    }
    const text = JSON.stringify(at);
    if (placed[view] && placed[view].win === win && placed[view].text === text) return;
    placed[view] = {win, text};
    tq.post({t: 'pictures', view, at});
  }

  function placeAll() {
    place('call', window, document.querySelectorAll('#guests .picture'));
    for (const name of ['sala', 'hdmi']) {
      const w = programs[name];
      let pictures = [];
      try {
        if (w && !w.closed) pictures = w.document.querySelectorAll('#program-view .picture');
      } catch (e) {
        pictures = [];
      }
      place(name, w || null, pictures);
    }
  }

  function draw() {
    for (let g = 1; g <= 4; g++) {
      const level = Math.max(Voices.level(g), remote[g] ? remote[g].level : 0);
      const card = guestCard(g);
      card.querySelector('.meter div').style.width = cover(level);
      Program.draw(card.querySelector('.picture'), g, names[g], kindOf(g), level);
    }
    $('#mix-meter div').style.width = cover(Voices.mixLevel());
    placeAll();
    requestAnimationFrame(draw);
  }

  window.tqSetTakeStart = (n) => {
    takeCount = Math.max(0, Number(n) || 0);
    document.body.dataset.takeStart = String(takeCount);
    if (!take) $('#take').textContent = tq.tr('Siguiente: ', 'Next: ') + tq.tr('Toma ', 'Take ') + (takeCount + 1);
  };
  window.tqOutputs = (list) => {
    const select = $('#monitor');
    const chosen = select.value;
    select.replaceChildren(tq.el('option', {value: ''}, tq.tr('Sin escucha', 'No monitor')));
    for (const d of Array.isArray(list) ? list : []) select.append(tq.el('option', {value: d.uid}, d.name));
    select.value = chosen;
  };
  function remoteState(r) {
    const states = {waiting: tq.tr('Esperando', 'Waiting'), connecting: tq.tr('Conectando', 'Connecting'),
                    connected: tq.tr('Conectado', 'Connected')};
    let text = states[r.state] || tq.tr('Desconectado', 'Disconnected');
    if (r.total > r.acked) text += ' · ' + tq.tr('Subiendo ', 'Uploading ') + Math.floor(r.acked * 100 / r.total) + '%';
    else if (r.total > 0) text += ' · ' + tq.tr('Todo subido', 'All uploaded');
    return text;
  }
  window.tqGuests = (list) => {
    for (const g of [1, 2, 3, 4]) delete remote[g];
    for (const item of Array.isArray(list) ? list : []) {
      const g = Number(item && item.g);
      if (!(g >= 1 && g <= 4)) continue;
      const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
      remote[g] = {name: String(item.name || ''), state: String(item.state || ''), level: n(item.level),
                   total: n(item.total), acked: n(item.acked)};
    }
    for (let g = 1; g <= 4; g++) {
      const card = guestCard(g);
      const r = remote[g];
      card.classList.toggle('remote', !!r);
      card.dataset.state = r ? r.state : '';
      card.querySelector('.state').textContent = r ? remoteState(r) : '';
      if (r && r.name && document.activeElement !== card.querySelector('.name')) {
        names[g] = r.name;
        card.querySelector('.name').value = r.name;
      }
    }
    const connected = Object.values(remote).filter((r) => r.state === 'connected').length;
    if (takeWhenConnected && connected >= tq.recGuests) {
      const start = takeWhenConnected;
      takeWhenConnected = null;
      start();
    }
  };
  window.tqProgramState = (on) => {
    $('#program').classList.toggle('on', !!on);
    $('#program').textContent = on ? tq.tr('Salidas: en uso', 'Outputs: in use') : tq.tr('Salidas: apagadas', 'Outputs: off');
  };
  window.tqOpenProgram = (name) => {
    if (programs[name] && !programs[name].closed) return;
    programs[name] = window.open(location.href.split('#')[0] + '#' + name, 'tq-' + name);
    if (!programs[name]) tq.log(`pantalla ${name}: no se abrió`);
  };
  window.tqCloseProgram = (name) => {
    if (programs[name] && !programs[name].closed) programs[name].close();
    delete programs[name];
  };

  return {
    async show() {
      document.getElementById('call').hidden = false;
      document.body.dataset.screen = 'call';
      tq.showBrand(document.getElementById('brand-shown'));
      $('#room').textContent = tq.tr('Sala ', 'Room ') + room;
      buildGuests();
      $('#home-button').addEventListener('click', () => tq.post({t: 'home'}));
      $('#copy').addEventListener('click', () => tq.post({t: 'copy', text: guestLink()}));
      $('#rec').addEventListener('click', toggleRecording);
      $('#hdmi').addEventListener('click', () => tq.post({t: 'hdmiMenu'}));
      $('#monitor').addEventListener('change', monitorChanged);
      $('#volume').addEventListener('change', monitorChanged);
      $('#help-call').addEventListener('click', () => tq.post({t: 'openURL', url: HELP_URL}));
      window.tqSetTakeStart(0);
      window.tqProgramState(false);
      requestAnimationFrame(draw);
      Voices.prepare();
      tq.post({t: 'ready'});
      tq.post({t: 'getOutputs'});
      await Uploads.init(room);
      if (!tq.demo) return;
      for (let g = 1; g <= tq.demoGuests; g++) {
        names[g] = guestCard(g).querySelector('.name').value = DEMO_NAMES[g];
        guestCard(g).querySelector('.source').value = 'tone';
        await setSource(g, tq.click && g === 1 ? 'click' : 'tone');
      }
      if (tq.recSeconds > 0 && tq.once('demoRec')) {
        const oneTake = () => {
          toggleRecording();
          setTimeout(toggleRecording, tq.recSeconds * 1000);
        };
        if (tq.recGuests > 0) takeWhenConnected = oneTake;
        else setTimeout(oneTake, 500);
      }
    },
    showUpload(total, acked) {
      $('#upload').textContent = total > acked
        ? tq.tr('Subiendo ', 'Uploading ') + Math.floor(acked * 100 / total) + '%'
        : total ? tq.tr('Todo subido', 'All uploaded') : '';
    },
    guests: () => [1, 2, 3, 4].map((g) => ({
      g, name: names[g], kind: kindOf(g),
      level: Math.max(Voices.level(g), remote[g] ? remote[g].level : 0),
    })),
  };
})();
// What the program windows read through window.opener: a script's top-level
// const is no property of its window.
window.Call = Call;
