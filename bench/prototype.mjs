// Connect and Play in Chromium. Play: open on a screen of 1,000 nodes and
// tap (the real mouse) a button that pushes a second screen of 1,000 nodes;
// the time from the tap to the new screen's first frame (the click's time
// stamp to a task after the next animation frame, so style, layout and
// paint are in), median and p95, and the page's own share of it. A second,
// traced series of taps gives the CPU time behind each one: the page's main
// thread between the tap and that frame, and the compositor's drawing of
// each frame that follows (on a loaded machine the wall-clock figures take
// in time the threads were not running at all). Connect: a page with 200
// links; the arrow redraw (drawFlow, as after every render) while a screen
// holding 40 of the links moves, and on a page that did not change, with
// the main thread's CPU time per redraw; and the work of one pointer move
// while a wire is dragged across the screens, median and p95.
//
//   node bench/prototype.mjs [--runs N]
import { startBenchBrowser, openEditorPage, countArg, median } from './editor-bench.mjs';

const RUNS = countArg('--runs', 30);

const base = (id, type, parentId, fields) => ({ id, type, name: id, parentId, x: 0, y: 0, w: 100, h: 40, visible: true, children: [], ...fields });

// A column screen of `total` nodes: cards of a row with a text and a dot.
function screen(nodes, id, x, total, first = []) {
  const frame = base(id, 'frame', null, { pageId: 'pg1', x, y: 0, w: 390, h: 12000, screenH: 844, layout: 'column', gap: 4, fill: '#ffffff' });
  nodes.push(frame);
  let made = 1;
  for (const n of first) {
    n.parentId = id;
    frame.children.push(n.id);
    nodes.push(n);
    made++;
  }
  let k = 0;
  while (made + 3 <= total) {
    const c = `${id}c${k}`;
    nodes.push(
      base(c, 'container', id, { w: 10, wMode: 'fill', h: 30, layout: 'row', gap: 8, fill: '#eef0f5', radius: 8, children: [`${c}t`, `${c}d`] }),
      base(`${c}t`, 'text', c, { text: `Item ${k}`, autoSize: true, typoId: null, children: undefined }),
      base(`${c}d`, 'container', c, { w: 24, h: 24, fill: '#5b8af5', radius: 12 }),
    );
    frame.children.push(c);
    made += 3;
    k++;
  }
  while (made < total) {
    const s = `${id}s${made}`;
    nodes.push(base(s, 'container', id, { h: 4 }));
    frame.children.push(s);
    made++;
  }
  return frame;
}

function doc(nodes) {
  return {
    nodes, pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
  };
}

function playDesign() {
  const nodes = [];
  const go = base('go', 'container', null, { w: 300, h: 60, fill: '#1a73e8', action: { type: 'navigate', targetFrameId: 'B', mode: 'push', transition: 'platform' } });
  screen(nodes, 'A', 0, 1000, [go]);
  screen(nodes, 'B', 450, 1000);
  return doc(nodes);
}

// Ten screens in a row; 200 buttons spread over them, each linked to the next screen.
function linkDesign() {
  const nodes = [];
  const per = 20;
  for (let s = 0; s < 10; s++) {
    const buttons = Array.from({ length: per }, (_, i) => base(`b${s}_${i}`, 'container', null, {
      w: 300, h: 24, fill: '#d0e0ff',
      action: { type: 'navigate', targetFrameId: `S${(s + 1) % 10}`, mode: 'push', transition: 'platform', ...(i % 4 === 0 ? { routes: [] } : {}) },
    }));
    const f = screen(nodes, `S${s}`, s * 450, 100, buttons);
    f.h = 900;
  }
  return doc(nodes);
}

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, p95 ${p95(xs).toFixed(1)} ms, fastest ${Math.min(...xs).toFixed(1)} ms (${xs.length} runs)`;

async function load(page, d, view) {
  await page.evaluate(async ([design, v]) => {
    const [{ state, seedDefaults }, hist, pages, { hooks }] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/hooks.js')]);
    hist.loadDocument(JSON.parse(JSON.stringify(design)));
    state.activePageId = null;
    state.selected.clear();
    seedDefaults();
    pages.seedPages();
    Object.assign(state, v);
    hooks.applyTransform();
    hooks.render();
  }, [d, view]);
}

// Taps again with the page traced: per tap the main thread's CPU time from
// the tap to the new screen's first frame, and the CPU time the compositor
// spent drawing each frame in the 300 ms after the tap (the change and its
// entrance animation).
async function tracedTaps(page, runs) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const done = new Promise((res) => cdp.once('Tracing.tracingComplete', res));
  await page.evaluate(() => { window.__traced = []; });
  await cdp.send('Tracing.start', { categories: 'toplevel,viz,blink.user_timing', transferMode: 'ReportEvents' });
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => {
      const screen = document.getElementById('play-screen');
      screen.addEventListener('click', (e) => {
        const t0 = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => {
          performance.mark('bench-frame');
          window.__traced.push(performance.now() - t0);
        }, 0));
      }, { capture: true, once: true });
    });
    const b = await page.locator('#play-screen [data-id="go"]').boundingBox();
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.waitForFunction((n) => window.__traced.length === n, i + 1);
    await page.waitForTimeout(400);
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.getElementById('play-title').textContent === 'A');
    await page.waitForTimeout(500);
  }
  await cdp.send('Tracing.end');
  await done;
  const walls = await page.evaluate(() => window.__traced);
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const on = (thread) => (e) => names.get(`${e.pid}:${e.tid}`) === thread;
  const frames = events.filter((e) => e.name === 'bench-frame').sort((a, b) => a.ts - b.ts);
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && on('CrRendererMain')(e));
  const draws = events.filter((e) => e.ph === 'X' && e.name === 'DirectRenderer::DrawFrame' && on('VizCompositorThread')(e));
  const main = [];
  const draw = [];
  frames.forEach((f, i) => {
    const from = f.ts - walls[i] * 1000;
    main.push(tasks.filter((t) => t.ts >= from && t.ts < f.ts).reduce((s, t) => s + (t.tdur ?? t.dur), 0) / 1000);
    for (const d of draws) if (d.ts >= from && d.ts < from + 300_000) draw.push((d.tdur ?? d.dur) / 1000);
  });
  return { main, draw };
}

const { server, browser, close } = await startBenchBrowser();
try {
  const page = await openEditorPage(browser, server);

  // ---- Play: tap to a second screen of 1,000 nodes ----
  await load(page, playDesign(), { panX: 400, panY: 60, zoom: 0.5 });
  const counts = await page.evaluate(() => ['A', 'B'].map((id) => document.getElementById('node-' + id).querySelectorAll('.node').length + 1));
  await page.click('#tool-play');
  await page.evaluate(() => {
    window.__taps = [];
    const screen = document.getElementById('play-screen');
    screen.addEventListener('click', (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__taps.push(performance.now() - t0), 0));
    }, true);
  });
  for (let i = 0; i < RUNS + 3; i++) {
    const b = await page.locator('#play-screen [data-id="go"]').boundingBox();
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    await page.waitForFunction((n) => window.__taps.length === n, i + 1);
    const title = await page.evaluate(() => document.getElementById('play-title').textContent);
    if (title !== 'B') throw new Error(`the tap did not reach screen B (${title})`);
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.getElementById('play-title').textContent === 'A');
    // The way back animates for 0.26 s; the next tap comes once it has settled, as a person's would.
    await page.waitForTimeout(500);
  }
  const taps = (await page.evaluate(() => window.__taps)).slice(3);
  console.log(`Play, tap to a second screen (${counts[0]} and ${counts[1]} nodes) to its first frame: ${fmt(taps)}  [target < 50 ms]`);
  // The page's own share of it: the tap's handler, then style and layout of the new screen, forced at once.
  const work = await page.evaluate(async (runs) => {
    const out = [];
    for (let i = 0; i < runs; i++) {
      const el = document.querySelector('#play-screen [data-id="go"]');
      const t = performance.now();
      el.click();
      void document.getElementById('play-screen').firstElementChild.getBoundingClientRect();
      out.push(performance.now() - t);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return out;
  }, RUNS);
  console.log(`  of which the tap's handler with the new screen's style and layout: ${fmt(work)}`);
  const cpu = await tracedTaps(page, Math.min(RUNS, 12));
  console.log(`  CPU, the page's main thread from the tap to that frame: ${fmt(cpu.main)}`);
  console.log(`  CPU, the compositor drawing one frame of the change: ${fmt(cpu.draw)}`);
  await page.keyboard.press('Escape');

  // ---- Connect: 200 links ----
  await load(page, linkDesign(), { panX: 20, panY: 40, zoom: 0.3 });
  await page.click('#tool-connect');
  await page.evaluate(async () => {
    const { drawFlow } = await import('/assets/js/flow.js');
    const { getNode } = await import('/assets/js/state.js');
    const { updateNodeEl } = await import('/assets/js/render.js');
    const moving = getNode('S0');
    let i = 0;
    // A drag step: the first screen moves, so its 20 arrows and the 20 into it change, and the layout is dirty.
    window.flowStep = (moved) => {
      if (moved) {
        moving.x += i++ % 2 ? -3 : 3;
        updateNodeEl(moving);
      }
      const t = performance.now();
      drawFlow();
      void document.body.offsetHeight;
      return performance.now() - t;
    };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadMs = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  // Each case in a series of its own, with the main thread's CPU time over the series.
  const series = async (moved) => {
    const t0 = await threadMs();
    const times = await page.evaluate(([runs, m]) => Array.from({ length: runs }, () => window.flowStep(m)), [RUNS * 4, moved]);
    return { times, cpu: (await threadMs() - t0) / times.length };
  };
  await series(true); // warm-up
  const redraw = await series(true);
  const clean = await series(false);
  const r = { redraw: redraw.times, clean: clean.times, lines: await page.evaluate(() => document.querySelectorAll('#flow-layer .flow-line').length) };
  await page.evaluate(() => {
    window.__moves = [];
    let t0 = 0;
    window.addEventListener('mousemove', () => { t0 = performance.now(); }, true);
    window.addEventListener('mousemove', () => {
      const t1 = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__moves.push({ handler: t1 - t0, frame: performance.now() - t0 }), 0));
    });
  });
  const from = await page.locator('#node-b0_3').boundingBox();
  const to = await page.locator('#node-S6').boundingBox();
  const aim = { x: to.x + to.width / 2, y: to.y + to.height / 2 };
  // The button's left end: arrows leave its right side and would take the press.
  const grip = { x: from.x + from.width * 0.1, y: from.y + from.height / 2 };
  await page.mouse.move(grip.x, grip.y);
  await page.mouse.down();
  for (let i = 1; i <= RUNS * 2; i++) {
    await page.mouse.move(grip.x + ((aim.x - grip.x) * i) / (RUNS * 2), grip.y + ((aim.y - grip.y) * i) / (RUNS * 2));
    await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0))));
  }
  await page.mouse.up();
  const moves = await page.evaluate(() => window.__moves);
  const linked = await page.evaluate(async () => (await import('/assets/js/state.js')).getNode('b0_3').action.targetFrameId);
  console.log(`Connect, arrow redraw of ${r.lines} arrows on a laid-out page (drawFlow): ${fmt(r.clean)}; CPU ${clean.cpu.toFixed(2)} ms per redraw (mean)`);
  console.log(`Connect, arrow redraw while a screen with 40 of the links is dragged (its layout included): ${fmt(r.redraw)}; CPU ${redraw.cpu.toFixed(2)} ms per redraw (mean)  [target < 8 ms]`);
  console.log(`Connect, one pointer move of a wire drag over the 200-link page, handler: ${fmt(moves.map((m) => m.handler))}`);
  console.log(`  to the next frame: ${fmt(moves.map((m) => m.frame))}  (the drag linked b0_3, which went to S1, to ${linked})`);
} finally {
  await close();
}
