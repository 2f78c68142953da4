// The guests' pictures: one canvas drawing per guest (its colour, a ring that
// follows its voice, its name), on the call screen and in the program windows
// TQ Call shows full-screen ("#sala" room monitor, "#hdmi" switcher). A
// program window reads the guests from the call screen that opened it.
'use strict';

const Program = (() => {
  const HUES = [0, 28, 190, 280, 130];

  function paint(canvas, g, name, kind, level) {
    const c = canvas.getContext('2d');
    const w = canvas.width, h = canvas.height;
    const on = kind && kind !== 'off';
    const glow = c.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.max(w, h) / 1.5);
    glow.addColorStop(0, on ? `hsl(${HUES[g]} 45% 22%)` : '#1b1e26');
    glow.addColorStop(1, '#0c0d11');
    c.fillStyle = glow;
    c.fillRect(0, 0, w, h);
    const r = Math.min(w, h) * 0.22;
    if (on) {
      c.strokeStyle = `hsl(${HUES[g]} 80% 65%)`;
      c.lineWidth = Math.max(2, r * 0.08);
      c.beginPath();
      c.arc(w / 2, h * 0.45, r * (1.1 + Math.min(1, level * 2) * 0.35), 0, 2 * Math.PI);
      c.stroke();
    }
    c.fillStyle = on ? `hsl(${HUES[g]} 55% 50%)` : '#2a2e39';
    c.beginPath();
    c.arc(w / 2, h * 0.45, r, 0, 2 * Math.PI);
    c.fill();
    c.fillStyle = '#f1ead8';
    c.font = `600 ${Math.round(r * 0.9)}px sans-serif`;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText((name || String(g)).slice(0, 1).toUpperCase(), w / 2, h * 0.45);
    c.font = `${Math.round(h * 0.07)}px sans-serif`;
    c.fillText(name || tq.tr('Invitado ', 'Guest ') + g, w / 2, h * 0.85);
  }

  function guestsFromOpener() {
    try {
      return window.opener && window.opener.Call ? window.opener.Call.guests() : [];
    } catch (e) {
      return [];
    }
  }

  return {
    paint,
    show(output) {
      const view = document.getElementById('program-view');
      view.hidden = false;
      document.body.dataset.screen = 'program';
      document.title = 'TQ Call · ' + output;
      const frame = () => {
        const guests = guestsFromOpener().filter((guest) => guest.kind !== 'off');
        while (view.children.length > guests.length) view.lastChild.remove();
        while (view.children.length < guests.length) view.append(tq.el('canvas', {}));
        view.dataset.count = String(guests.length);
        guests.forEach((guest, i) => {
          const canvas = view.children[i];
          const width = Math.max(1, canvas.clientWidth), height = Math.max(1, canvas.clientHeight);
          if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, {width, height});
          paint(canvas, guest.g, guest.name, guest.kind, guest.level);
        });
        requestAnimationFrame(frame);
      };
      frame();
    },
  };
})();
