#!/usr/bin/env node
// Where a receiving page spends its main thread on a collaborator's commit:
// two editor pages on one project through the local web service, page A
// commits one change of one element at a time, and page B runs under the
// DevTools sampling profiler. Prints B's main-thread CPU per commit and the
// functions with the most self time, and the call paths that hold them.
//
//   node bench/collab-profile.mjs [--commits 20] [--nodes 200] [--top 30] [--root DIR (another desktop/dist)]
import { serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { launchPeople, person, makeProject, openEditor, socketOpen } from '../tests/helpers/editor-session.mjs';
import { design } from './collab-design.mjs';
import { showTally, tallyProfile } from './editor-bench.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const COMMITS = Number(args.commits ?? 20);
const NODES = Number(args.nodes ?? 200);
const TOP = Number(args.top ?? 30);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const COMMIT = async ({ stamp }) => {
  const { state } = await import('/assets/js/state.js');
  const { saveHistory } = await import('/assets/js/history.js');
  const { hooks } = await import('/assets/js/hooks.js');
  const { flushCollab } = await import('/assets/js/collab.js');
  const node = state.nodes.find((n) => n.id === 'n2');
  node.name = stamp;
  node.x += 1;
  saveHistory();
  hooks.render();
  flushCollab();
};

const service = await startServer();
const statics = await serveStatic(args.root ? { root: args.root } : {});
const browser = await launchPeople();
await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
try {
  const owner = await person(service, 'Profile Owner');
  const id = await makeProject(owner, 'Profile', design(NODES));
  const pages = [];
  for (let i = 0; i < 2; i++) {
    const p = await openEditor(browser, statics, service, owner, `?id=${encodeURIComponent(id)}`, { expected: [/./] });
    await socketOpen(p.page);
    pages.push(p);
  }
  const [pa, pb] = pages;
  await pb.page.evaluate(() => {
    window.__applied = 0;
    document.addEventListener('collab:applied', () => { window.__applied += 1; });
  });
  const cdp = await pb.page.context().newCDPSession(pb.page);
  await cdp.send('Performance.enable');
  const cpu = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  const run = async (label, count) => {
    for (let i = 0; i < count; i++) {
      const want = await pb.page.evaluate(() => window.__applied) + 1;
      await pa.page.evaluate(COMMIT, { stamp: `${label}-${i}` });
      await pb.page.waitForFunction((n) => window.__applied >= n, want, { polling: 50 });
      await sleep(120);
    }
  };
  await run('warm', 5);
  // Which parts of the page a received commit writes to.
  await pb.page.evaluate(() => {
    window.__writes = new Map();
    const where = (n) => {
      let el = n.nodeType === 1 ? n : n.parentElement;
      const path = [];
      while (el && el !== document.body && path.length < 3) {
        if (el.id) path.unshift('#' + el.id);
        el = el.parentElement;
      }
      return path.join(' ') || '(body)';
    };
    new MutationObserver((records) => {
      for (const r of records) {
        const k = `${where(r.target)} ${r.type}${r.attributeName ? ':' + r.attributeName : ''}`;
        window.__writes.set(k, (window.__writes.get(k) ?? 0) + 1);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await run('writes', 5);
  const writes = await pb.page.evaluate(() => [...window.__writes].sort((a, b) => b[1] - a[1]).slice(0, 25));
  console.log('DOM writes per received commit (mutation records / 5):');
  for (const [k, v] of writes) console.log(`${(v / 5).toFixed(1).padStart(8)}  ${k}`);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const before = await cpu();
  await cdp.send('Profiler.start');
  await run('prof', COMMITS);
  const { profile } = await cdp.send('Profiler.stop');
  const spent = (await cpu()) - before;
  console.log(`page B main-thread CPU per commit (profiler on): ${(spent * 1000 / COMMITS).toFixed(1)} ms`);

  // Self and total time per function, from the samples.
  const self = new Map();
  const total = new Map();
  tallyProfile(profile, self, total);
  showTally('self time (ms per commit)', self, COMMITS, TOP);
  showTally('total time (ms per commit)', total, COMMITS, TOP);

  // The same commits again under the tracer: how long the page's main thread spent in each kind of work.
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,v8.execute,v8,cc,toplevel', transferMode: 'ReportEvents' });
  await run('trace', COMMITS);
  await cdp.send('Tracing.end');
  await done;
  // The tracer records every process: keep page B's renderer main thread, found through B's frame.
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const ofB = events.find((e) => e.args?.data?.frame === frameTree.frame.id || e.args?.beginData?.frame === frameTree.frame.id);
  const main = ofB && events.find((e) => e.pid === ofB.pid && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const kinds = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== 'X' || !e.dur) continue;
    kinds.set(e.name, (kinds.get(e.name) ?? 0) + e.dur / 1000);
  }
  show('main thread by kind of work (nested kinds overlap)', kinds);
  // Page B's other threads (raster, compositor, V8's helpers), by thread and kind of work.
  const threadNames = new Map(events.filter((e) => main && e.pid === main.pid && e.name === 'thread_name').map((e) => [e.tid, e.args?.name ?? String(e.tid)]));
  const others = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid === main.tid || e.ph !== 'X' || !e.dur) continue;
    const k = `${(threadNames.get(e.tid) ?? String(e.tid)).replace(/\d+$/, '')}: ${e.name}`;
    others.set(k, (others.get(k) ?? 0) + e.dur / 1000);
  }
  show('other threads of page B by kind of work (nested kinds overlap)', others);
  if (args.detail) {
    for (const e of events) {
      if (!main || e.pid !== main.pid || e.tid !== main.tid || !e.dur) continue;
      if (!['Layout', 'UpdateLayoutTree', 'Paint', 'PrePaint', 'Layerize', 'RunTask', 'FunctionCall', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'ParseHTML'].includes(e.name)) continue;
      if (e.dur < 300) continue;
      const data = e.args?.data ?? {};
      const where = data.functionName || data.url ? ` ${data.functionName ?? ''} ${String(data.url ?? '').split('/').pop()}:${data.lineNumber ?? ''}` : '';
      console.log(`${(e.ts / 1000).toFixed(1)} ${e.name} ${(e.dur / 1000).toFixed(2)}${where}${data.type ? ' ' + data.type : ''}`);
    }
  }
} finally {
  await browser.close();
  await statics.close();
  await service.stop();
}
