// Where a drag's pointer moves spend the page's main thread: a free box
// dragged over card screens under the DevTools sampling profiler, one move
// per frame as in bench/interaction.mjs. Prints the functions with the most
// self and total time per move.
//
//   node bench/drag-profile.mjs [--nodes 2000] [--moves 300] [--top 30] [--floor] [--trace | --cpu]
//
// --floor moves the box by its transform alone, with no editor handling;
// --trace tallies the main thread's trace events (style, layout, paint)
// instead of sampling; --cpu prints the main thread's CPU time per move, in
// five rounds.
import { startBenchBrowser, openEditorPage, countArg, freeBoxDesign, tallyProfile, showTally, LOAD_AT_VIEW } from './editor-bench.mjs';

const NODES = countArg('--nodes', 2000);
const MOVES = countArg('--moves', 300);
const TOP = countArg('--top', 30);

// In the page, on the design LOAD_AT_VIEW loaded: presses on the box (unless `floor`) to start the drag.
const PRESS = async (floor) => {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  await frame();
  const fire = window.__fire;
  const el = document.getElementById('node-box');
  const b = el.getBoundingClientRect();
  window.__gesture = { x0: b.x + b.width / 2, y0: b.y + b.height / 2, fire };
  if (!floor) fire(el, 'mousedown', window.__gesture.x0, window.__gesture.y0);
  await frame();
};

const MOVE = async ([from, to, n, floor]) => {
  const { x0, y0, fire } = window.__gesture;
  for (let i = from; i < to; i++) {
    const t = i / n;
    const x = x0 + 700 * Math.sin(Math.PI * t) + 2 * i % 7;
    const y = y0 + 400 * Math.sin(Math.PI * t);
    if (floor) document.getElementById('node-box').style.transform = `translate(${(x - x0) / 0.5}px, ${(y - y0) / 0.5}px)`;
    else fire(document.body, 'mousemove', x, y);
    await new Promise((res) => requestAnimationFrame(() => { void document.body.offsetHeight; res(); }));
  }
};

const { browser, server, close } = await startBenchBrowser();
try {
  const page = await openEditorPage(browser, server);
  const cdp = await page.context().newCDPSession(page);
  const FLOOR = process.argv.includes('--floor');
  await page.evaluate(LOAD_AT_VIEW, [freeBoxDesign(NODES), ['box']]);
  await page.evaluate(PRESS, FLOOR);
  await page.evaluate(MOVE, [1, 20, MOVES, FLOOR]);
  if (process.argv.includes('--cpu')) {
    // The main thread's CPU time per move, in rounds.
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
    const rounds = [];
    for (let r = 0; r < 5; r++) {
      const c0 = await cpu();
      await page.evaluate(MOVE, [20, MOVES, MOVES, FLOOR]);
      rounds.push((await cpu() - c0) / (MOVES - 20));
    }
    console.log(`${FLOOR ? 'floor' : 'drag '} cpu per move, rounds: ${rounds.map((x) => x.toFixed(2)).join(' ')} ms`);
    process.exit(0);
  }
  if (process.argv.includes('--trace')) {
    const events = [];
    cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
    const complete = new Promise((res) => cdp.once('Tracing.tracingComplete', res));
    await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
    await page.evaluate(MOVE, [20, MOVES, MOVES, FLOOR]);
    await cdp.send('Tracing.end');
    await complete;
    // The renderer main thread that did the most work (other pages' main threads idle).
    const load = new Map();
    for (const ev of events) {
      if (ev.ph === 'M' && ev.name === 'thread_name' && ev.args?.name === 'CrRendererMain') load.set(`${ev.pid} ${ev.tid}`, 0);
    }
    for (const ev of events) if (ev.ph === 'X' && load.has(`${ev.pid} ${ev.tid}`)) load.set(`${ev.pid} ${ev.tid}`, load.get(`${ev.pid} ${ev.tid}`) + (ev.dur || 0));
    const [pid, tid] = [...load].sort((a, b) => b[1] - a[1])[0][0].split(' ').map(Number);
    const main = { pid, tid };
    const tally = new Map();
    for (const ev of events) {
      if (ev.ph !== 'X' || !ev.dur || ev.pid !== main.pid || ev.tid !== main.tid) continue;
      const t = tally.get(ev.name) ?? { ms: 0, count: 0, elements: 0 };
      t.ms += ev.dur / 1000;
      t.count += 1;
      t.elements += ev.args?.elementCount ?? ev.args?.beginData?.dirtyObjects ?? 0;
      tally.set(ev.name, t);
    }
    const per = MOVES - 20;
    for (const [k, t] of [...tally].sort((a, b) => b[1].ms - a[1].ms).slice(0, TOP)) {
      console.log(`${(t.ms / per).toFixed(2).padStart(8)} ms  ${(t.count / per).toFixed(1).padStart(6)}×  ${(t.elements / per).toFixed(0).padStart(6)} el  ${k}`);
    }
    process.exit(0);
  }
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await page.evaluate(MOVE, [20, MOVES, MOVES, FLOOR]);
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const total = new Map();
  tallyProfile(profile, self, total);
  const per = MOVES - 20;
  showTally(`self ms per move (${NODES} nodes)`, self, per, TOP);
  showTally('total ms per move', total, per, TOP);
} finally {
  await close();
}
