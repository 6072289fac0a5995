#!/usr/bin/env node
// Where the editor page spends its main thread on Claude's add_elements with
// 50 elements on a 2,000-node document (the document of claude-tools.mjs),
// in headless Chromium under the DevTools sampling profiler: each call is
// undone afterwards, outside the profile. Prints the page's time per call,
// and the functions with the most self and total time per call.
//
//   node bench/claude-tools-profile.mjs [--calls 30] [--top 40] [--root DIR (another desktop/dist)]
import { launchBrowser, serveStatic, STUB_DESKTOP_API } from '../tests/helpers/browser.mjs';
import { countArg, median } from './editor-bench.mjs';

const CALLS = countArg('--calls', 30);
const TOP = countArg('--top', 40);
const rootAt = process.argv.indexOf('--root');

const server = await serveStatic(rootAt > 0 ? { root: process.argv[rootAt + 1] } : {});
const browser = await launchBrowser();
await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
try {
  const page = await browser.newPage();
  await page.addInitScript(STUB_DESKTOP_API);
  await page.goto(`${server.url}/editor.html`);
  await page.waitForFunction(() => document.body.dataset.started === '1');
  const screen = await page.evaluate(async (total) => {
    const { state, makeNode } = await import('/assets/js/state.js');
    const { saveHistory, commitCurrent } = await import('/assets/js/history.js');
    const { hooks } = await import('/assets/js/hooks.js');
    const pg = state.pages[0].id;
    let made = 0;
    for (let s = 0; made < total; s++) {
      const frame = makeNode('frame', (s % 10) * 450, Math.floor(s / 10) * 1400, 390, 1300, null);
      Object.assign(frame, { name: 'screen_' + s, layout: 'column', gap: 6, pageId: pg, screenH: 844 });
      state.nodes.push(frame); made++;
      while (frame.children.length < 33 && made + 3 <= total) {
        const card = makeNode('container', 0, 0, 10, 32, frame.id);
        Object.assign(card, { layout: 'row', wMode: 'fill', fill: '#eef0f5' });
        const text = makeNode('text', 0, 0, 60, 20, card.id);
        text.text = 'Item ' + made;
        const dot = makeNode('container', 0, 0, 24, 24, card.id);
        card.children.push(text.id, dot.id);
        frame.children.push(card.id);
        state.nodes.push(card, text, dot); made += 3;
      }
      if (frame.children.length < 33) break;
    }
    while (state.nodes.length < total) {
      const spare = makeNode('container', -300, state.nodes.length * 4, 20, 20, null);
      spare.pageId = pg;
      state.nodes.push(spare);
    }
    saveHistory();
    hooks.render();
    commitCurrent();
    return state.nodes[0].id;
  }, 2000);
  const ELEMENTS = Array.from({ length: 50 }, (_, i) => (i % 2
    ? { type: 'text', text: `Row ${i}`, fontSize: 14 }
    : { type: 'container', layout: 'row', gap: 8, fill: '#f3f4f6', padding: 8, name: `card ${i}` }));
  const add = { parent_id: screen, elements: ELEMENTS };
  const call = () => page.evaluate(async (a) => {
    const { run } = await import('/assets/js/claude-tools.js');
    const t0 = performance.now();
    const r = await run('add_elements', a);
    const ms = performance.now() - t0;
    if (!r.ok) throw new Error(r.summary);
    return ms;
  }, add);
  const undo = () => page.evaluate(async () => {
    const { undo: back } = await import('/assets/js/history.js');
    back();
    await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  });
  for (let i = 0; i < 5; i++) { await call(); await undo(); }
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const times = [];
  const profiles = [];
  for (let i = 0; i < CALLS; i++) {
    await cdp.send('Profiler.start');
    times.push(await call());
    profiles.push((await cdp.send('Profiler.stop')).profile);
    await undo();
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`page's own work per call: median ${median(times).toFixed(1)} ms, p95 ${sorted[Math.ceil(sorted.length * 0.95) - 1].toFixed(1)} ms`);
  const self = new Map();
  const total = new Map();
  const name = (n) => {
    const f = n.callFrame;
    const file = f.url ? f.url.split('/').pop() : '';
    return `${f.functionName || '(anon)'} ${file}${file ? ':' + (f.lineNumber + 1) : ''}`;
  };
  for (const profile of profiles) {
    const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
    const parent = new Map();
    for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
    const dt = profile.timeDeltas;
    for (let i = 0; i < profile.samples.length; i++) {
      const ms = (dt[i + 1] ?? 0) / 1000;
      let id = profile.samples[i];
      const n0 = byNode.get(id);
      if (n0.callFrame.functionName === '(idle)' || n0.callFrame.functionName === '(program)') continue;
      self.set(name(n0), (self.get(name(n0)) ?? 0) + ms);
      const seen = new Set();
      while (id !== undefined) {
        const k = name(byNode.get(id));
        if (!seen.has(k)) {
          seen.add(k);
          total.set(k, (total.get(k) ?? 0) + ms);
        }
        id = parent.get(id);
      }
    }
  }
  const show = (title, m) => {
    console.log(`\n${title} (ms per call)`);
    for (const [k, v] of [...m].sort((x, y) => y[1] - x[1]).slice(0, TOP)) console.log(`${(v / CALLS).toFixed(2).padStart(8)}  ${k}`);
  };
  show('self time', self);
  show('total time', total);
} finally {
  await browser.close();
  await server.close();
}
