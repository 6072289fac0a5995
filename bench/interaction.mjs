// Canvas pointer work in Chromium with synthetic mouse events: the work of
// one pointer move while dragging one node and while resizing it, on pages
// of 500 and 2,000 nodes, and the drop-target search alone on pages of 500,
// 2,000 and 10,000 nodes. With --wheel: only a wheel zoom against a wheel
// pan on 10,000 nodes, per event from dispatch to its painted frame, and the
// main thread's CPU time per event.
//
// The floor moves the same box by its transform alone, on the same page, with no editor handling.
// Per move the work is the handler (dispatching the move) plus, in the next
// frame, the drag's own update and the layout it causes: a frame callback
// registered before the move marks the frame's start, one registered after
// the move (so it runs after the drag's) forces layout and marks its end.
// Waiting for the frame itself is not counted. The dragged node is a free
// box on the canvas, so every move also snaps against every other node.
// On a loaded machine the wall time mostly measures waiting for a core, so
// the page's main-thread CPU time per move is reported beside it.
//
//   node bench/interaction.mjs [--moves N] [--press-only | --move-only] [--wheel [--wheels N]] [--dist DIR]
//
// --move-only skips the press and release rows; --dist serves another
// checkout's pages.
import { startBenchBrowser, openEditorPage, countArg, freeBoxDesign, WHEEL_STEPS, LOAD_AT_VIEW as LOAD } from './editor-bench.mjs';
import { runScript } from '../tests/helpers/canvas.mjs';

const MOVES = countArg('--moves', 300);

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
};

// The page's main-thread CPU time so far, in ms (the browser's own thread clock).
const threadMs = async (cdp) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;

// In the page, on the loaded design with the box selected: presses on the box (or its east handle) to
// start the gesture.
const SETUP = async (kind) => {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  await frame();
  const fire = window.__fire;
  const el = document.getElementById('node-box');
  const start = kind === 'resize' ? el.querySelector('.handle-e').getBoundingClientRect() : el.getBoundingClientRect();
  const x0 = start.x + start.width / 2;
  const y0 = start.y + start.height / 2;
  window.__gesture = { kind, x0, y0, fire };
  // The floor presses nothing: its moves write the box's transform by hand.
  if (kind !== 'floor') fire(kind === 'resize' ? el.querySelector('.handle-e') : el, 'mousedown', x0, y0);
  await frame();
};

// In the page: move i of n (across the first row of screens and back, over their cards), or no move at all
// for i = 0; answers the wall time of the handler plus its frame's update and layout.
const STEP = async ([i, n]) => {
  const { kind, x0, y0, fire } = window.__gesture;
  let frameStart = 0;
  requestAnimationFrame(() => { frameStart = performance.now(); });
  const t0 = performance.now();
  if (i > 0) {
    const t = i / n;
    const x = x0 + 700 * Math.sin(Math.PI * t) + 2 * i % 7;
    const y = kind === 'resize' ? y0 + (i % 5) : y0 + 400 * Math.sin(Math.PI * t);
    if (kind === 'floor') document.getElementById('node-box').style.transform = `translate(${(x - x0) / 0.5}px, ${(y - y0) / 0.5}px)`;
    else fire(document.body, 'mousemove', x, y);
  }
  const handler = performance.now() - t0;
  return handler + await new Promise((res) => requestAnimationFrame(() => {
    void document.body.offsetHeight;
    res(performance.now() - frameStart);
  }));
};

const END = async () => {
  const { x0, y0, fire } = window.__gesture;
  fire(document.body, 'mouseup', x0, y0);
};

// One gesture of `moves` moves; per move the wall time measured in the page, and the page's main-thread CPU
// time around it (the browser's own thread clock), less the CPU time of a step without a move.
async function gesture(page, cdp, doc, kind, moves) {
  const cpu = () => threadMs(cdp);
  await page.evaluate(LOAD, [doc, ['box']]);
  await page.evaluate(SETUP, kind);
  const idle = [];
  for (let i = 0; i < 30; i++) {
    const c0 = await cpu();
    await page.evaluate(STEP, [0, moves]);
    idle.push(await cpu() - c0);
  }
  const floor = stats(idle).median;
  const wall = [];
  const thread = [];
  for (let i = 1; i <= moves; i++) {
    const c0 = await cpu();
    wall.push(await page.evaluate(STEP, [i, moves]));
    thread.push(Math.max(0, await cpu() - c0 - floor));
  }
  await page.evaluate(END);
  return { wall, thread, floor };
}

// In the page, on the loaded design: the drop-target search alone at a point over a card of the first screen.
const SEARCH = async (calls) => {
  const [{ getNode }, measure] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/canvas-measure.js')]);
  const card = document.getElementById('node-n5').getBoundingClientRect();
  const x = card.x + card.width / 2;
  const y = card.y + card.height / 2;
  const box = getNode('box');
  // The page's clock is coarse (0.1 ms), so calls are timed in batches of 50.
  const times = [];
  let parent = null;
  for (let i = 0; i < calls; i += 50) {
    const t = performance.now();
    for (let j = 0; j < 50; j++) parent = measure.dropAt(x, y, box).parent?.id;
    times.push((performance.now() - t) / 50);
  }
  return { times, parent };
};

// A press and a release on a card of the first screen (selecting it; dragging it 60 px down the
// screen's column between the two, in 6 moves, each waited to its frame, when `drag`), each timed in
// the page from the event to the end of the frame that shows it: the event dispatched, then a frame
// callback that posts a message, whose arrival follows that frame's style, layout and paint. The
// page's main-thread CPU time of each step is read around it (less that of a step doing nothing).
// The floor, in the same page on the same drawing: the least a page can do for the same picture
// change, by hand — the press marks another card selected and adds a handles overlay, the release
// moves it by a transform — with the same frame wait.
const PRESS_SETUP = async () => {
  const painted = () => new Promise((res) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => res(performance.now());
    ch.port2.postMessage(0);
  }));
  await painted();
  const b = document.getElementById('node-n5').getBoundingClientRect();
  window.__press = { painted, fire: window.__fire, x: b.x + b.width / 2, y: b.y + b.height / 2 };
};
const PRESS_STEP = async ([step]) => {
  const { painted, fire, x, y } = window.__press;
  const t = performance.now();
  if (step === 'press') {
    // The text inside the card takes the press, as a person's click would.
    fire(document.getElementById('node-n6'), 'mousedown', x, y);
  } else if (/^move\d+$/.test(step)) {
    const i = Number(step.slice(4));
    fire(document.body, 'mousemove', x + i, y + i * 10);
  } else if (/^release\d+$/.test(step)) {
    const i = Number(step.slice(7));
    fire(document.body, 'mouseup', x + i, y + i * 10);
  } else if (step === 'press floor') {
    const other = document.getElementById('node-n9');
    other.classList.add('selected');
    const overlay = document.createElement('div');
    overlay.className = 'sel-handles';
    for (const pos of ['nw', 'n', 'ne', 'w', 'e', 'sw', 's', 'se']) {
      const h = document.createElement('div');
      h.className = `handle handle-${pos}`;
      overlay.appendChild(h);
    }
    other.appendChild(overlay);
  } else if (step === 'release floor') {
    document.getElementById('node-n9').style.transform = 'translate(0px, 60px)';
  }
  return (await painted()) - t;
};

async function pressRelease(page, cdp, doc, drag) {
  const cpu = () => threadMs(cdp);
  await page.evaluate(LOAD, [doc, []]);
  await page.evaluate(PRESS_SETUP);
  const out = {};
  const step = async (name, key = name) => {
    const c0 = await cpu();
    out[key] = await page.evaluate(PRESS_STEP, [name]);
    out[key + ' cpu'] = (await cpu()) - c0;
  };
  await step('idle');
  await step('press');
  const moves = drag ? 6 : 0;
  for (let i = 1; i <= moves; i++) await step('move' + i, 'move');
  await step('release' + moves, 'release');
  await step('press floor');
  await step('release floor');
  for (const k of ['press', 'release', 'press floor', 'release floor']) out[k + ' cpu'] = Math.max(0, out[k + ' cpu'] - out['idle cpu']);
  return out;
}

// Zoom against pan by the wheel on 10,000 nodes, in alternating blocks: per event, dispatch to painted
// frame (median, p95) and the main thread's CPU time (the block's, per event).
async function wheelRows(page, cdp) {
  const WHEELS = countArg('--wheels', 20);
  const NODES = 10000;
  await page.evaluate(LOAD, [freeBoxDesign(NODES), []]);
  const got = { pan: { times: [], cpu: [] }, zoom: { times: [], cpu: [] } };
  for (let round = 0; round < 4; round++) {
    for (const kind of ['pan', 'zoom']) {
      const c0 = await threadMs(cdp);
      const { times } = await runScript(page, WHEEL_STEPS, { kind, count: WHEELS });
      // The first round warms up.
      if (round === 0) continue;
      got[kind].times.push(...times);
      got[kind].cpu.push(((await threadMs(cdp)) - c0) / WHEELS);
    }
  }
  const f = (x) => x.toFixed(1);
  const line = (kind) => `${kind} ${f(stats(got[kind].times).median)} ms (p95 ${f(stats(got[kind].times).p95)}), cpu ${f(stats(got[kind].cpu).median)} ms`;
  console.log(`${NODES} nodes, wheel event to painted frame: ${line('zoom')}; ${line('pan')}; zoom / pan ${f(stats(got.zoom.times).median / stats(got.pan.times).median)}× (cpu ${f(stats(got.zoom.cpu).median / stats(got.pan.cpu).median)}×)`);
}

const { server, browser, close } = await startBenchBrowser();
try {
  const page = await openEditorPage(browser, server);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  if (process.argv.includes('--wheel')) {
    await wheelRows(page, cdp);
    process.exit(0);
  }
  // A warm-up gesture, not counted.
  await gesture(page, cdp, freeBoxDesign(500), 'drag', 60);
  const PRESSES = countArg('--presses', 9);
  for (const n of process.argv.includes('--move-only') ? [] : [200, 2000]) {
    for (const drag of [false, true]) {
      await pressRelease(page, cdp, freeBoxDesign(n), drag);
      const rows = [];
      for (let i = 0; i < PRESSES; i++) rows.push(await pressRelease(page, cdp, freeBoxDesign(n), drag));
      const m = (k) => stats(rows.map((r) => r[k])).median;
      const f = (x) => x.toFixed(1).padStart(6);
      const row = (k) => `${k} ${f(m(k))} ms, cpu ${f(m(k + ' cpu'))} (floor ${f(m(k + ' floor'))}, cpu ${f(m(k + ' floor cpu'))})`;
      console.log(`${String(n).padStart(6)} nodes  ${drag ? 'drag 60 px' : 'click     '}  ${row('press')}  ${row('release')}`);
    }
  }
  if (!process.argv.includes('--move-only')) console.log(`(press and release: event to the end of its frame, medians of ${PRESSES}; cpu = the page's main thread, less an idle step's)`);
  if (process.argv.includes('--press-only')) process.exit(0);
  console.log(`work per pointer move (handler + its frame's update and layout), ${MOVES} moves per gesture:`);
  console.log('wall time in the page, and main-thread CPU time (less an idle step\'s)');
  const f = (x) => x.toFixed(2).padStart(6);
  for (const n of [500, 2000]) {
    for (const kind of ['drag', 'floor', 'resize']) {
      const r = await gesture(page, cdp, freeBoxDesign(n), kind, MOVES);
      const w = stats(r.wall);
      const c = stats(r.thread);
      console.log(`${String(n).padStart(6)} nodes  ${kind.padEnd(6)}  wall median ${f(w.median)} p95 ${f(w.p95)} ms   cpu median ${f(c.median)} p95 ${f(c.p95)} max ${f(c.max)} ms  (idle step ${r.floor.toFixed(2)} ms)`);
    }
  }
  console.log('drop-target search alone (dropAt), pointer over a card of the first screen');
  for (const n of [500, 2000, 10000]) {
    await page.evaluate(LOAD, [freeBoxDesign(n), ['box']]);
    const r = await page.evaluate(SEARCH, 5000);
    const s = stats(r.times);
    console.log(`${String(n).padStart(6)} nodes  median ${(s.median * 1000).toFixed(1)} µs  p95 ${(s.p95 * 1000).toFixed(1)} µs  (lands in ${r.parent})`);
  }
} finally {
  await close();
}
