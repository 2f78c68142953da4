// The guests' pictures: one per guest (its colour, a ring that follows its
// voice, its initial and name), on the call screen and in the program windows
// TQ Call shows full-screen ("#sala" room monitor, "#hdmi" switcher). A
// program window reads the guests from the call screen that opened it.
//
// When TQ Call holds the call, it paints each guest's camera natively over
// the picture the page reports for that guest (the call screen places its
// own and its program windows' pictures, see call.js); this drawing is the
// placeholder under it, seen while the guest has no picture.
//
// A picture is a few elements that studio.css draws; as the voice changes
// only the ring's transform does, which the compositor applies without
// painting. The page's main thread paces the guests' voices: drawing the
// pictures on canvases there, or having it take their frames from a worker,
// delayed its timers by tens of milliseconds every frame with software GL,
// and a first drawing held them for up to a third of a second.
'use strict';

const Program = (() => {
  const HUES = [0, 28, 190, 280, 130];
  const shown = new WeakMap();  // picture -> what it shows, to touch only what changed

  function picture() {
    return tq.el('div', {class: 'picture'},
                 tq.el('div', {class: 'ring'}), tq.el('div', {class: 'face'}), tq.el('div', {class: 'label'}));
  }

  // Shows guest g (its name, its kind of voice, its level) in picture `el`.
  function draw(el, g, name, kind, level) {
    const on = !!kind && kind !== 'off';
    const initial = (name || String(g)).slice(0, 1).toUpperCase();
    const label = name || tq.tr('Invitado ', 'Guest ') + g;
    const ring = on ? ((1.1 + Math.min(1, level * 2) * 0.35) / 1.1).toFixed(3) : '1';
    const last = shown.get(el) || {};
    if (last.g !== g || last.on !== on || last.initial !== initial || last.label !== label) {
      el.dataset.g = String(g);
      el.style.setProperty('--hue', String(HUES[g] || 0));
      el.classList.toggle('on', on);
      el.querySelector('.face').textContent = initial;
      el.querySelector('.label').textContent = label;
    }
    if (last.ring !== ring) el.querySelector('.ring').style.transform = `translate(-50%, -50%) scale(${ring})`;
    shown.set(el, {g, on, initial, label, ring});
  }

  function guestsFromOpener() {
    try {
      return window.opener && window.opener.Call ? window.opener.Call.guests() : [];
    } catch (e) {
      return [];
    }
  }

  return {
    picture,
    draw,
    show(output) {
      const view = document.getElementById('program-view');
      view.hidden = false;
      document.body.dataset.screen = 'program';
      document.title = 'TQ Call · ' + output;
      const frame = () => {
        const guests = guestsFromOpener().filter((guest) => guest.kind !== 'off');
        while (view.children.length > guests.length) view.lastChild.remove();
        while (view.children.length < guests.length) view.append(picture());
        view.dataset.count = String(guests.length);
        guests.forEach((guest, i) => draw(view.children[i], guest.g, guest.name, guest.kind, guest.level));
        requestAnimationFrame(frame);
      };
      frame();
    },
  };
})();
