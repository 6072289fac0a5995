#!/usr/bin/env node
// Where the editor page spends its main thread on Claude's add_elements with
// 50 elements on a 2,000-node document (the document of claude-tools.mjs),
// in headless Chromium under the DevTools sampling profiler: each call is
// undone afterwards, outside the profile. Prints the page's time per call,
// and the functions with the most self and total time per call.
//
//   node bench/claude-tools-profile.mjs [--calls 30] [--top 40] [--root DIR (another desktop/dist)]
import { launchBrowser, serveStatic, STUB_DESKTOP_API } from '../tests/helpers/browser.mjs';
import { countArg, loadCardDocument, median, showTally, tallyProfile } from './editor-bench.mjs';

const CALLS = countArg('--calls', 30);
const TOP = countArg('--top', 40);
const rootAt = process.argv.indexOf('--root');

const server = await serveStatic(rootAt > 0 ? { root: process.argv[rootAt + 1] } : {});
const browser = await launchBrowser({ checkCommits: false });
await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
try {
  const page = await browser.newPage();
  await page.addInitScript(STUB_DESKTOP_API);
  await page.goto(`${server.url}/editor.html`);
  await page.waitForFunction(() => document.body.dataset.started === '1');
  const { screen } = await page.evaluate(loadCardDocument, 2000);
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
  for (const profile of profiles) tallyProfile(profile, self, total, ['(idle)', '(program)']);
  showTally('self time (ms per call)', self, CALLS, TOP);
  showTally('total time (ms per call)', total, CALLS, TOP);
} finally {
  await browser.close();
  await server.close();
}
