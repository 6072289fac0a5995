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
import { threadsOf } from './proc-memory.mjs';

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
const browser = await launchPeople({ checkCommits: false });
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
  // The other threads name V8's own work too: compiling hot code (TurboFan, Maglev) and the collector's helpers.
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,v8.execute,v8,cc,toplevel,disabled-by-default-v8.gc,v8.compile,disabled-by-default-v8.compile', transferMode: 'ReportEvents' });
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
  showTally('main thread by kind of work, nested kinds overlap (ms per commit)', kinds, COMMITS, TOP);
  // Page B's other threads (raster, compositor, V8's helpers), by thread and kind of work.
  const threadNames = new Map(events.filter((e) => main && e.pid === main.pid && e.name === 'thread_name').map((e) => [e.tid, e.args?.name ?? String(e.tid)]));
  const others = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid === main.tid || e.ph !== 'X' || !e.dur) continue;
    // A pool task names where it was posted from.
    const from = e.args?.task?.posted_from ?? e.args?.src;
    const k = `${(threadNames.get(e.tid) ?? String(e.tid)).replace(/\d+$/, '')}: ${e.name}${from ? ` (${JSON.stringify(from)})` : ''}`;
    others.set(k, (others.get(k) ?? 0) + e.dur / 1000);
  }
  showTally('other threads of page B by kind of work, nested kinds overlap (ms per commit)', others, COMMITS, TOP);
  // Every other process of the browser (the display compositor, the browser itself, page A), by process, thread and kind of work.
  const names = new Map();
  for (const e of events) {
    if (e.name === 'process_name') names.set(`p${e.pid}`, e.args?.name ?? String(e.pid));
    if (e.name === 'thread_name') names.set(`t${e.pid}:${e.tid}`, e.args?.name ?? String(e.tid));
  }
  const elsewhere = new Map();
  for (const e of events) {
    if (!main || e.pid === main.pid || e.ph !== 'X' || !e.dur) continue;
    const k = `${names.get(`p${e.pid}`) ?? e.pid} ${e.pid}/${(names.get(`t${e.pid}:${e.tid}`) ?? String(e.tid)).replace(/\d+$/, '')}: ${e.name}`;
    elsewhere.set(k, (elsewhere.get(k) ?? 0) + e.dur / 1000);
  }
  showTally('other processes by thread and kind of work, nested kinds overlap (ms per commit)', elsewhere, COMMITS, TOP);
  // Page B's process per thread from the kernel's own clocks, which also counts threads that trace nothing (raster workers).
  if (main) {
    const threads = () => new Map(threadsOf(main.pid).map(({ tid, name, ms }) => [`${name} ${tid}`, ms]));
    const before = threads();
    await run('threads', COMMITS);
    const after = threads();
    const spent = new Map([...after].map(([k, ms]) => [k.replace(/ \d+$/, ''), 0]));
    for (const [k, ms] of after) spent.set(k.replace(/ \d+$/, ''), spent.get(k.replace(/ \d+$/, '')) + ms - (before.get(k) ?? 0));
    showTally('page B\'s process by thread, kernel CPU time (ms per commit, 10 ms ticks)', spent, COMMITS, TOP);
  }
  // What a received commit makes the page restyle, lay out and repaint, by element and reason.
  if (args.invalidations) {
    const seen = [];
    cdp.on('Tracing.dataCollected', ({ value }) => seen.push(...value));
    const over = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
    await cdp.send('Tracing.start', { categories: 'disabled-by-default-devtools.timeline.invalidationTracking,devtools.timeline', transferMode: 'ReportEvents' });
    await run('invalidations', COMMITS);
    await cdp.send('Tracing.end');
    await over;
    const why = new Map();
    for (const e of seen) {
      if (!main || e.pid !== main.pid || !/Invalidation/.test(e.name)) continue;
      const d = e.args?.data ?? {};
      const k = `${e.name}: ${d.nodeName ?? ''} ${d.reason ?? d.invalidationSet?.[0]?.classes ?? ''}${d.changedClass ? ` .${d.changedClass}` : ''}${d.changedAttribute ? ` [${d.changedAttribute}]` : ''}${d.changedId ? ` #${d.changedId}` : ''}`;
      why.set(k, (why.get(k) ?? 0) + 1);
    }
    showTally('invalidations per commit', why, COMMITS, TOP);
  }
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
