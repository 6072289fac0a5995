// Dragging on the canvas in the real app window (a test build under Xvfb,
// driven through WebKitWebDriver): the frame interval the page sees while a
// real pointer drags one element of a 2,000-node design, against a floor in
// the same window: the same drawn canvas as a static page (the editor's
// styles inlined, no scripts) with that one element moved by its transform
// every frame, nothing else going on. A second floor drives that element
// by the same real pointer moves through a handler that only moves it, so
// the window's own input path shows apart from the editor. Under Xvfb GL is software, so this is
// where the glass surfaces' backdrop blur costs most. The editor is opened
// again for each run, since the floor's page replaces it.
//
//   node bench/window-drag.mjs [--runs 3] [--moves 120] [--nodes 2000] [--binary build/brimvale] [--shot file.png]
import path from 'node:path';
import os from 'node:os';
import { startApp, openEditorPage, APP_BINARY } from '../tests/helpers/window.mjs';
import { designDocument } from '../tests/helpers/design.mjs';
import { STATIC_HTML, WRITE_STATIC, MOVE_STATIC, SETTLE, runLong } from './window-bench.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const RUNS = Number(opt('--runs', 3));
const MOVES = Number(opt('--moves', 120));
const NODES = Number(opt('--nodes', 2000));
const BINARY = path.resolve(opt('--binary', APP_BINARY));
const SHOT = opt('--shot', null);
// One pointer move per 60 Hz frame, as a hand moves a mouse.
const MOVE_MS = 16;

const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };

// Starts recording animation frames in the page (window.__frames).
const RECORD = `window.__frames = []; window.__recording = true;
  const tick = (t) => { if (!window.__recording) return; window.__frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
// Stops recording; answers the intervals between frames.
const STOP = `window.__recording = false; const f = window.__frames; const out = [];
  for (let i = 1; i < f.length; i++) out.push(f[i] - f[i - 1]); return out;`;

// In the static page: a handler that only moves element arguments[0] with a held pointer, by its
// movement from (x, y) at the canvas's zoom.
const FOLLOW = `const [id, x0, y0, zoom] = arguments;
  const el = document.getElementById(id);
  document.addEventListener('mousemove', (e) => {
    if (e.buttons) el.style.transform = 'translate(' + (e.clientX - x0) / zoom + 'px,' + (e.clientY - y0) / zoom + 'px)';
  });`;

// A top-level element near the middle of the visible canvas, and what the page draws its glass with.
const TARGET = `const wrap = document.getElementById('canvas-wrap').getBoundingClientRect();
  const cx = wrap.left + wrap.width / 2, cy = wrap.top + wrap.height / 2;
  let best = null;
  for (const el of document.querySelectorAll('[id^="node-"]')) {
    const r = el.getBoundingClientRect();
    if (r.width < 30 || r.height < 30 || r.left < wrap.left || r.top < wrap.top || r.right > wrap.right || r.bottom > wrap.bottom) continue;
    const d = Math.hypot(r.left + 20 - cx, r.top + 20 - cy);
    if (!best || d < best.d) best = { d, id: el.id, x: r.left + 20, y: r.top + 20 };
  }
  const glass = document.querySelector('.glass');
  const cs = glass ? getComputedStyle(glass) : null;
  return { at: best, zoom: new DOMMatrix(getComputedStyle(document.getElementById('canvas')).transform).a, rootClass: document.documentElement.className,
    glass: cs && { backdrop: cs.backdropFilter || cs.webkitBackdropFilter || '', background: cs.backgroundColor } };`;

const app = await startApp({ binary: BINARY });
const design = designDocument(NODES);
try {
  const drags = [];
  const floors = [];
  const followed = [];
  let look = null;
  for (let run = 0; run < RUNS; run++) {
    await openEditorPage(app, design);
    // The first paint of the whole editor is slow in software; start once frames come steadily.
    await app.execAsync(`const done = arguments[0]; let n = 0, last = 0;
      const tick = (t) => { n = t - last < 100 ? n + 1 : 0; last = t; if (n >= 30) done(true); else requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    const target = await app.execute(TARGET);
    look = target;
    if (!target.at) throw new Error('no element to drag in view');
    const { x, y } = target.at;
    // The floor's page: the canvas as drawn now, before the drag.
    const html = await app.execute(STATIC_HTML, []);
    const moves = [];
    for (let i = 1; i <= MOVES; i++) {
      const dx = Math.round(Math.sin(i / 10) * 120);
      const dy = Math.round(Math.cos(i / 13) * 60);
      moves.push({ type: 'pointerMove', origin: 'viewport', x: Math.round(x + dx), y: Math.round(y + dy), duration: MOVE_MS });
    }
    const drag = async () => {
      await app.execute(RECORD);
      await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 },
        { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 },
      ] }]);
      return (await app.execute(STOP)).slice(2);
    };
    drags.push(...await drag());
    await app.execAsync(WRITE_STATIC, [html]);
    await runLong(app, SETTLE);
    await app.execute(FOLLOW, [target.at.id, x, y, target.zoom]);
    followed.push(...await drag());
    await runLong(app, SETTLE);
    const moved = await runLong(app, MOVE_STATIC, [MOVES, target.at.id, 120 / target.zoom, 60 / target.zoom]);
    floors.push(...moved.stamps.slice(2).map((t, i) => t - moved.stamps[i + 1]));
  }
  if (SHOT) await app.screenshot(SHOT);
  const row = (name, xs) => `| ${name} | ${xs.length} | ${quantile(xs, 0.5).toFixed(1)} | ${quantile(xs, 0.95).toFixed(1)} |`;
  console.log(`${path.relative(process.cwd(), BINARY)}: root class "${look.rootClass}", glass backdrop-filter "${look.glass?.backdrop}", background ${look.glass?.background}`);
  console.log(`dragging one element of a ${NODES}-node design, ${RUNS} runs of ${MOVES} moves every ${MOVE_MS} ms; frame intervals in ms`);
  console.log('| case | frames | median | p95 |');
  console.log('|---|---:|---:|---:|');
  console.log(row('editor drag', drags));
  console.log(row('floor: one box moved by transform over the same drawn canvas', floors));
  console.log(row('floor: the same box moved by a pointer handler alone, same pointer moves', followed));
  const ratio = (xs) => `median ${(quantile(drags, 0.5) / quantile(xs, 0.5)).toFixed(2)}×, p95 ${(quantile(drags, 0.95) / quantile(xs, 0.95)).toFixed(2)}×`;
  console.log(`editor drag against the one-box floor: ${ratio(floors)}; against the pointer-handler floor: ${ratio(followed)}; load average ${os.loadavg()[0].toFixed(1)}`);
} finally {
  await app.close();
}
