// The guests' pictures: one canvas drawing per guest (its colour, a ring that
// follows its voice, its name), on the call screen and in the program windows
// TQ Call shows full-screen ("#sala" room monitor, "#hdmi" switcher). A
// program window reads the guests from the call screen that opened it.
//
// Pictures are drawn in a worker on OffscreenCanvas where the engine has it:
// the page's main thread paces the guests' voices, and drawing there held it
// for up to a third of a second while the graphics driver compiled shaders
// for a first drawing (seen with software GL), and a few milliseconds every
// frame after that. Without OffscreenCanvas they are drawn on the main thread.
'use strict';

const Program = (() => {
  const HUES = [0, 28, 190, 280, 130];

  // Draws one picture on a 2D context; `label` is the name shown under it.
  // Self-contained: the worker gets its source text.
  function paint(c, w, h, g, name, kind, level, label) {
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
    c.fillText(label, w / 2, h * 0.85);
  }

  const WORKER = `'use strict';
const HUES = ${JSON.stringify(HUES)};
${paint.toString()}
const canvases = new Map();
onmessage = ({data}) => {
  if (data.canvas) canvases.set(data.id, data.canvas);
  if (data.drop) canvases.delete(data.drop);
  for (const p of data.pictures || []) {
    const canvas = canvases.get(p.id);
    if (!canvas) continue;
    if (canvas.width !== p.w || canvas.height !== p.h) Object.assign(canvas, {width: p.w, height: p.h});
    paint(canvas.getContext('2d'), p.w, p.h, p.g, p.name, p.kind, p.level, p.label);
  }
};`;

  let worker;  // undefined until first needed, null without OffscreenCanvas
  const ids = new WeakMap();  // canvas -> its id in the worker
  const drawn = new WeakMap();  // canvas -> what it shows, to skip a redraw
  let nextId = 1;

  function drawer() {
    if (worker !== undefined) return worker;
    worker = null;
    try {
      if (typeof OffscreenCanvas === 'function' && HTMLCanvasElement.prototype.transferControlToOffscreen) {
        worker = new Worker(URL.createObjectURL(new Blob([WORKER], {type: 'text/javascript'})));
        worker.onerror = (e) => tq.log('pictures: ' + e.message);
      }
    } catch (e) {
      worker = null;
    }
    return worker;
  }

  // Draws each {canvas, g, name, kind, level} at the canvas's size `w` x `h`.
  function draw(pictures) {
    const work = drawer();
    const changed = [];
    for (const p of pictures) {
      const label = p.name || tq.tr('Invitado ', 'Guest ') + p.g;
      const shows = [p.w, p.h, p.name, p.kind, label, Math.round(p.level * 100)].join('|');
      if (drawn.get(p.canvas) === shows) continue;
      drawn.set(p.canvas, shows);
      if (!work) {
        if (p.canvas.width !== p.w || p.canvas.height !== p.h) Object.assign(p.canvas, {width: p.w, height: p.h});
        paint(p.canvas.getContext('2d'), p.w, p.h, p.g, p.name, p.kind, p.level, label);
        continue;
      }
      let id = ids.get(p.canvas);
      if (!id) {
        id = nextId++;
        ids.set(p.canvas, id);
        const offscreen = p.canvas.transferControlToOffscreen();
        work.postMessage({id, canvas: offscreen}, [offscreen]);
      }
      changed.push({id, w: p.w, h: p.h, g: p.g, name: p.name, kind: p.kind, level: p.level, label});
    }
    if (work && changed.length) work.postMessage({pictures: changed});
  }

  function forget(canvas) {
    const id = ids.get(canvas);
    if (id && worker) worker.postMessage({drop: id});
  }

  function guestsFromOpener() {
    try {
      return window.opener && window.opener.Call ? window.opener.Call.guests() : [];
    } catch (e) {
      return [];
    }
  }

  return {
    draw,
    show(output) {
      const view = document.getElementById('program-view');
      view.hidden = false;
      document.body.dataset.screen = 'program';
      document.title = 'TQ Call · ' + output;
      const frame = () => {
        const guests = guestsFromOpener().filter((guest) => guest.kind !== 'off');
        while (view.children.length > guests.length) {
          forget(view.lastChild);
          view.lastChild.remove();
        }
        while (view.children.length < guests.length) view.append(tq.el('canvas', {}));
        view.dataset.count = String(guests.length);
        draw(guests.map((guest, i) => {
          const canvas = view.children[i];
          return {canvas, w: Math.max(1, canvas.clientWidth), h: Math.max(1, canvas.clientHeight), ...guest};
        }));
        requestAnimationFrame(frame);
      };
      frame();
    },
  };
})();
