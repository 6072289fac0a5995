// Dragging and opening in the real app window (the test build under Xvfb,
// driven by WebKitWebDriver; the benchmark sets nothing about how WebKit
// draws), each beside its floor in the same window:
//
//   drag   a free box dragged over screens of 200 and 2,000 nodes by one
//          synthetic pointer move per frame; the intervals between frames
//          (frame callbacks' timestamps). Floor: the same window showing a
//          static page of the same elements (the drawn canvas copied, with
//          the editor's styles inlined, no scripts) moving one box by its
//          transform once per frame.
//   open   a stored 2,000-node design opened from the local web service:
//          from the start of the navigation, and from the moment the
//          design's text had arrived, to the frame after the canvas was
//          drawn. Floor: the same window writing a static page of the same
//          drawn elements (the HTML text in hand) to its painted frame;
//          both times are given as ratios to it.
//   wheel  Ctrl+wheel zoom against a plain wheel pan on 10,000 nodes, in
//          alternating blocks of synthetic wheel events: per event, from its
//          dispatch to the end of the frame that shows it.
//
// Load average is printed beside every row: the machine may be shared.
//
//   node bench/window-canvas.mjs [--frames 150] [--rounds 3] [--opens 5] [--wheels 20] [--binary build/brimvale]
//     [--drag-only | --open-only | --wheel-only]
import path from 'node:path';
import os from 'node:os';
import { startApp, APP_BINARY } from '../tests/helpers/window.mjs';
import { LOAD_DESIGN } from '../tests/helpers/canvas.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { designDocument } from '../tests/helpers/design.mjs';
import { freeBoxDesign, WHEEL_STEPS } from './editor-bench.mjs';
import { STATIC_HTML, WRITE_STATIC, MOVE_STATIC, SETTLE, runLong } from './window-bench.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const FRAMES = Number(opt('--frames', 150));
const ROUNDS = Number(opt('--rounds', 3));
const OPENS = Number(opt('--opens', 5));
const WHEELS = Number(opt('--wheels', 20));
const BINARY = path.resolve(opt('--binary', APP_BINARY));

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pick = (xs, q) => { const s = sorted(xs); return s[Math.min(s.length - 1, Math.floor(s.length * q))]; };
const load = () => os.loadavg()[0].toFixed(1);
const f = (x) => x.toFixed(1);

// In the editor: the view the drag works in (the first screens at half size, nothing selected), drawn.
const VIEW = `const done = arguments[0];
  (async () => {
    const [{ state }, render] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/render.js')]);
    Object.assign(state, { zoom: 0.5, panX: 340, panY: 60 });
    state.selected = new Set();
    (await import('/assets/js/viewport.js')).applyTransform();
    render.render();
    done({});
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

// In the editor: presses the box, moves the pointer once per frame for `frames` frames (across the first
// screens and back), releases; answers the frame callbacks' timestamps.
const DRAG = `const [frames, done] = arguments;
  const fire = (target, type, x, y) => target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, bubbles: true, cancelable: true }));
  const el = document.getElementById('node-box');
  const b = el.getBoundingClientRect();
  const x0 = b.x + b.width / 2;
  const y0 = b.y + b.height / 2;
  fire(el, 'mousedown', x0, y0);
  const stamps = [];
  let i = 0;
  const step = (t) => {
    stamps.push(t);
    i += 1;
    if (i > frames) {
      fire(document.body, 'mouseup', x0, y0);
      requestAnimationFrame(() => done({ stamps }));
      return;
    }
    const s = Math.sin(Math.PI * i / frames);
    fire(document.body, 'mousemove', x0 + 700 * s + (i % 3), y0 + 500 * s);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Waits in the page, frame by frame, for \`ready\` to hold, then for the next frame; answers that frame's
// start on the page's clock (the frame before it, the first to show what \`ready\` saw, was painted by then;
// what the page does in this frame is not counted) and when the design's text had arrived (the end of the
// project request's response). The script starts only once the driver's navigation has returned; when the
// canvas was drawn already by then, the page's own mark of that same moment (\`canvas-painted\`, left by the
// editor's first drawing) is taken instead, and \`seen\` says which it was.
const WAIT_OPEN = `const [ready, id, done] = arguments;
  const test = new Function('return (' + ready + ')');
  let first = true;
  const check = () => {
    const late = first;
    first = false;
    if (!test()) { requestAnimationFrame(check); return; }
    requestAnimationFrame((t) => setTimeout(() => {
      const mark = performance.getEntriesByName('canvas-painted').pop();
      const own = !late || !mark;
      // The project's own request, not its comments' (\`/project/<id>/comments\`).
      const entry = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.endsWith('/project/' + id)).pop();
      done({ at: own ? t : mark.startTime, seen: own ? 'frames' : 'mark', arrived: entry ? entry.responseEnd : null, nodes: document.querySelectorAll('#canvas .node').length });
    }, 0));
  };
  requestAnimationFrame(check);`;

// Waits for the editor's boot to finish (the bound project's panels, socket and the rest started).
const BOOTED = `const done = arguments[0]; const c = () => document.body?.dataset.boot === 'project' ? done(true) : setTimeout(c, 20); c();`;

// A fresh editor with the free-box design of `n` nodes drawn at the view the gestures work in, once the
// page paints at its ordinary pace.
async function openAt(app, n) {
  await app.navigate('brimvale://localhost/editor.html');
  await app.execAsync(`const done = arguments[0]; const c = () => document.body?.dataset.started === '1' ? done(true) : setTimeout(c, 50); c();`, []);
  const loaded = await runLong(app, LOAD_DESIGN, [freeBoxDesign(n)]);
  if (loaded.error) throw new Error(loaded.error);
  const viewed = await runLong(app, VIEW);
  if (viewed.error) throw new Error(viewed.error);
  await runLong(app, SETTLE);
}

const intervals = (stamps) => stamps.slice(2).map((t, i) => t - stamps[i + 1]);

async function dragRows(app) {
  for (const n of [200, 2000]) {
    const editor = [];
    const floor = [];
    for (let r = 0; r < ROUNDS; r++) {
      await openAt(app, n);
      const got = await runLong(app, DRAG, [FRAMES]);
      editor.push(...intervals(got.stamps));
      const html = await app.execute(STATIC_HTML, []);
      await app.execAsync(WRITE_STATIC, [html]);
      await runLong(app, SETTLE);
      const moved = await runLong(app, MOVE_STATIC, [FRAMES, 'node-box', 1400, 1000]);
      floor.push(...intervals(moved.stamps));
    }
    const em = pick(editor, 0.5);
    const ep = pick(editor, 0.95);
    const fm = pick(floor, 0.5);
    const fp = pick(floor, 0.95);
    console.log(`| drag, ${n} nodes | frame interval median ${f(em)} ms, p95 ${f(ep)} ms | floor median ${f(fm)} ms, p95 ${f(fp)} ms | ${f(em / fm)}× / ${f(ep / fp)}× | ${load()} |`);
  }
}

async function wheelRows(app) {
  const n = 10000;
  await openAt(app, n);
  const got = { zoom: [], pan: [] };
  for (let r = 0; r <= ROUNDS; r++) {
    for (const kind of ['pan', 'zoom']) {
      const ran = await runLong(app, WHEEL_STEPS, [{ kind, count: WHEELS }]);
      if (ran.error) throw new Error(ran.error);
      // The first round warms up.
      if (r > 0) got[kind].push(...ran.times);
    }
  }
  const zm = pick(got.zoom, 0.5);
  const pm = pick(got.pan, 0.5);
  console.log(`| wheel, ${n} nodes: Ctrl+wheel zoom, event to painted frame | median ${f(zm)} ms, p95 ${f(pick(got.zoom, 0.95))} ms | wheel pan: median ${f(pm)} ms, p95 ${f(pick(got.pan, 0.95))} ms | ${f(zm / pm)}× / ${f(pick(got.zoom, 0.95) / pick(got.pan, 0.95))}× | ${load()} |`);
}

async function openRows(app, service) {
  const design = designDocument(2000);
  const count = design.nodes.length;
  const text = JSON.stringify(design);
  const me = await service.signUp('window-canvas@example.com', 'Window Canvas');
  const id = (await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Stored design' } })).body.uuid;
  const saved = await service.api('PUT', `/v1/project/${id}`, {
    token: me.access_token, raw: `{"content":${text},"version":null}`, type: 'application/json',
  });
  if (saved.status !== 200) throw new Error(`saving the design failed: ${saved.status}`);
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = me.auth ?? me;
  await app.navigate('brimvale://localhost/dashboard.html');
  await app.execute('localStorage.setItem("qv_auth", arguments[0])',
    [JSON.stringify({ access_token, access_token_valid_till, refresh_token, user_id, role })]);
  const nav = [];
  const arrived = [];
  const after = [];
  const floor = [];
  let nodes = 0;
  let marks = 0;
  for (let i = 0; i <= OPENS; i++) {
    await app.navigate('brimvale://localhost/dashboard.html');
    await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
    // Drawn: the canvas holds every node's element (its sizes are read back and the panels filled after).
    const opened = await runLong(app, WAIT_OPEN, [`document.querySelectorAll('#canvas .node').length >= ${count}`, id]);
    await app.execAsync(BOOTED, []);
    const html = await app.execute(STATIC_HTML, []);
    await runLong(app, SETTLE);
    // Written over the editor's page: the window serves only its own pages.
    const written = await app.execAsync(WRITE_STATIC, [html]);
    // The first round warms the caches.
    if (i === 0) continue;
    nav.push(opened.at);
    if (opened.arrived !== null) {
      arrived.push(opened.arrived);
      after.push(opened.at - opened.arrived);
    }
    floor.push(written.ms);
    nodes = opened.nodes;
    if (opened.seen === 'mark') marks += 1;
  }
  const m = (xs) => pick(xs, 0.5);
  console.log(`| open a stored 2,000-node design (${nodes} elements drawn; ${marks} of ${nav.length} opens drawn before the benchmark looked, timed by the page's mark) | navigation to drawn ${m(nav).toFixed(0)} ms; navigation to design arrived ${arrived.length ? m(arrived).toFixed(0) : '–'} ms; design arrived to drawn ${after.length ? m(after).toFixed(0) : '–'} ms | static page of the same elements written to painted ${m(floor).toFixed(0)} ms | navigation ${f(m(nav) / m(floor))}×; after arrival ${after.length ? f(m(after) / m(floor)) : '–'}× | ${load()} |`);
}

const service = await startServer();
const app = await startApp({ binary: BINARY, env: { BRIMVALE_SERVICE_URL: service.url }, timeoutMs: 180000 });
try {
  console.log(`real window, ${path.relative(process.cwd(), BINARY)}; drag: ${ROUNDS} rounds of ${FRAMES} frames; open: ${OPENS} rounds after a warm one; medians`);
  console.log('| what | editor | floor in the same window | ratio (median / p95) | load average |');
  console.log('|---|---|---|---|---|');
  const only = ['--drag-only', '--open-only', '--wheel-only'].find((o) => argv.includes(o));
  if (!only || only === '--drag-only') await dragRows(app);
  if (!only || only === '--open-only') await openRows(app, service);
  if (!only || only === '--wheel-only') await wheelRows(app);
} finally {
  await app.close();
  await service.stop();
}
