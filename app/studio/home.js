// The home screen (an address without "#r="): the scheduled sessions from
// tqSessions, made, edited and deleted here and saved with "saveSessions";
// the studio brand (name and logo, a data URL) saved with "saveBrand";
// "open" and "openFolder" for one session. Posts "getSessions" on every load.
'use strict';

const Home = (() => {
  let sessions = [];
  let brand = {};
  let editing = null;  // the session being edited, or {} for a new one
  const root = () => document.getElementById('home');

  const whenText = (iso) => {
    const d = new Date(iso);
    return isNaN(d) ? '' : d.toLocaleString(tq.es ? 'es' : 'en', {dateStyle: 'medium', timeStyle: 'short'});
  };
  // ISO 8601 internet form, UTC, whole seconds.
  const isoFromLocal = (local) => {
    const d = local ? new Date(local) : new Date();
    return (isNaN(d) ? new Date() : d).toISOString().replace(/\.\d{3}Z$/, 'Z');
  };
  const localFromIso = (iso) => {
    const d = new Date(iso);
    if (isNaN(d)) return '';
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
  };

  function save() { tq.post({t: 'saveSessions', sessions}); }

  // A keyed room: "~" and 22 base64url characters of the SHA-256 of
  // "tq-room:" and the key. The server lets only that key claim it, so a guest,
  // who knows the room, cannot take the studio's place. "~" is in no room made
  // before, which keep their first-claim binding. Without WebCrypto (a page
  // not served securely) the room is random, as before.
  const isKeyedRoom = (room) => /^~[A-Za-z0-9_-]{22}$/.test(room);
  async function roomOfKey(key) {
    if (!(window.crypto && crypto.subtle)) return tq.randomId(16);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('tq-room:' + key)));
    const b64 = btoa(String.fromCharCode(...digest)).replace(/\+/g, '-').replace(/\//g, '_');
    return '~' + b64.slice(0, 22);
  }

  async function newSession(title) {
    const key = tq.randomId(16);
    return {id: tq.randomId(12), title, when: isoFromLocal(''), room: await roomOfKey(key), key};
  }

  function renderBrand() {
    const b = root().querySelector('#brand');
    b.replaceChildren(
      tq.el('h2', {}, tq.tr('Estudio', 'Studio')),
      tq.el('label', {}, tq.tr('Nombre', 'Name'), tq.el('input', {id: 'brand-name', value: brand.name || ''})),
      tq.el('label', {}, tq.tr('Logo', 'Logo'), tq.el('input', {id: 'brand-logo', type: 'file', accept: 'image/*'})),
      tq.el('button', {id: 'brand-save', onclick: saveBrand}, tq.tr('Guardar estudio', 'Save studio')));
  }

  function saveBrand() {
    const name = document.getElementById('brand-name').value.trim();
    const file = document.getElementById('brand-logo').files[0];
    const store = (logo) => {
      brand = Object.assign({}, brand, {name});
      if (logo !== undefined) brand.logo = logo;
      localStorage.setItem('tq.brand', JSON.stringify(brand));
      tq.post({t: 'saveBrand', brand});
      tq.showBrand(document.getElementById('brand-shown'));
    };
    if (!file) return store(undefined);
    const reader = new FileReader();
    reader.onload = () => store(String(reader.result));
    reader.onerror = () => tq.log('logo: ' + (reader.error && reader.error.message));
    reader.readAsDataURL(file);
  }

  function renderList() {
    const list = root().querySelector('#sessions');
    list.replaceChildren();
    if (!sessions.length) list.append(tq.el('p', {class: 'empty'}, tq.tr('No hay grabaciones programadas.', 'No scheduled recordings.')));
    const sorted = sessions.slice().sort((a, b) => String(a.when || '').localeCompare(String(b.when || '')));
    for (const s of sorted) {
      list.append(tq.el('div', {class: 'session', 'data-id': s.id},
        tq.el('div', {class: 'what'}, tq.el('strong', {}, s.title || tq.tr('(sin título)', '(untitled)')),
              tq.el('span', {}, whenText(s.when)), tq.el('span', {class: 'room'}, s.room || '')),
        tq.el('button', {class: 'open primary', onclick: () => tq.post({t: 'open', id: s.id})}, tq.tr('Abrir', 'Open')),
        tq.el('button', {class: 'edit', onclick: () => edit(s)}, tq.tr('Editar', 'Edit')),
        tq.el('button', {class: 'folder', onclick: () => tq.post({t: 'openFolder', id: s.id})}, tq.tr('Carpeta', 'Folder')),
        tq.el('button', {class: 'delete', onclick: () => remove(s)}, tq.tr('Borrar', 'Delete'))));
    }
  }

  // The room and key the form showed: a room left as it was is kept, unless
  // it is keyed and the key changed, when it follows the key.
  let shownRoom = '', shownKey = '';

  function edit(session) {
    editing = session;
    const key = session.key || tq.randomId(16);
    shownRoom = session.room || '';
    shownKey = key;
    const form = root().querySelector('#editor');
    form.hidden = false;
    form.replaceChildren(
      tq.el('h2', {}, session.id ? tq.tr('Editar grabación', 'Edit recording') : tq.tr('Nueva grabación', 'New recording')),
      tq.el('label', {}, tq.tr('Título', 'Title'), tq.el('input', {id: 's-title', value: session.title || ''})),
      tq.el('label', {}, tq.tr('Fecha y hora', 'Date and time'),
            tq.el('input', {id: 's-when', type: 'datetime-local', value: localFromIso(session.when || isoFromLocal(''))})),
      tq.el('label', {}, tq.tr('Sala', 'Room'), tq.el('input', {id: 's-room', value: shownRoom})),
      tq.el('label', {}, tq.tr('Clave', 'Key'), tq.el('input', {id: 's-key', value: key})),
      tq.el('div', {class: 'row'},
        tq.el('button', {id: 's-save', class: 'primary', onclick: commit}, tq.tr('Guardar', 'Save')),
        tq.el('button', {id: 's-cancel', onclick: () => { form.hidden = true; editing = null; }}, tq.tr('Cancelar', 'Cancel'))));
    form.querySelector('#s-title').focus();
    // A new session's room comes from its key, unless the user typed one first.
    if (!session.room) {
      roomOfKey(key).then((room) => {
        const field = document.getElementById('s-room');
        if (editing !== session || !field || field.value) return;
        shownRoom = field.value = room;
      });
    }
  }

  async function commit() {
    const value = (id) => document.getElementById(id).value.trim();
    const fields = {title: value('s-title'), when: isoFromLocal(value('s-when')), room: value('s-room'), key: value('s-key')};
    if (!fields.room || !fields.key) return alert(tq.tr('La sala y la clave no pueden estar vacías.', 'Room and key cannot be empty.'));
    // A room the user typed is the user's; a keyed room left alone follows the key.
    const target = editing;
    if (fields.room === shownRoom && isKeyedRoom(shownRoom) && fields.key !== shownKey) fields.room = await roomOfKey(fields.key);
    if (editing !== target) return;
    if (editing.id) Object.assign(editing, fields);
    else sessions.push(Object.assign({id: tq.randomId(12)}, fields));
    editing = null;
    root().querySelector('#editor').hidden = true;
    save();
    renderList();
  }

  function remove(session) {
    if (!confirm(tq.tr(`¿Borrar «${session.title || ''}»? Los archivos grabados se quedan.`,
                       `Delete «${session.title || ''}»? Recorded files stay.`))) return;
    sessions = sessions.filter((s) => s !== session);
    save();
    renderList();
  }

  window.tqSessions = (data) => {
    sessions = Array.isArray(data && data.sessions) ? data.sessions : [];
    brand = data && data.brand && typeof data.brand === 'object' ? data.brand : {};
    localStorage.setItem('tq.brand', JSON.stringify(brand));
    tq.showBrand(document.getElementById('brand-shown'));
    renderBrand();
    renderList();
    document.body.dataset.sessions = String(sessions.length);
    if (tq.demo && tq.once('demoOpen')) {
      (async () => {
        if (!sessions.length) {
          sessions.push(await newSession('Demo'));
          save();
        }
        tq.post({t: 'open', id: sessions[0].id});
      })();
    }
  };

  return {
    show() {
      root().hidden = false;
      document.body.dataset.screen = 'home';
      root().querySelector('#new').addEventListener('click', () => edit({}));
      root().querySelector('#help').addEventListener('click', () => tq.post({t: 'openURL', url: HELP_URL}));
      tq.showBrand(document.getElementById('brand-shown'));
      tq.post({t: 'getSessions'});
    },
  };
})();
