#!/usr/bin/env node
// Live collaboration in headless Chromium through the local web service (all
// on this machine, over loopback), with N editor pages open on one project,
// each in a browser context of its own:
// - latency of a committed change from page A to every other page: from the
//   commit in A to the frame after B applied it and redrew. Measured twice:
//   "sent at once" flushes right after the commit (the transport, the
//   service, the checks, the apply and the redraw), and "as the editor sends"
//   leaves the editor's own coalescing delay in, which every commit waits
//   by design so a burst goes out as one message;
// - the bytes sent per commit on a 2,000-element document when one element
//   changes, against the size of the whole document, and which slices went.
//
// Each latency is measured in two modes, commit by commit in turn: "changed"
// is the editor as it is (a received change redraws only the screens it
// touches), "full" makes every page redraw its whole canvas instead, as the
// editor did before. Beside the times: the receiving pages' main-thread CPU
// time per received commit (Chromium's ThreadTime: script, style, layout and
// paint on the page's main thread), which, unlike the times, hardly depends
// on how loaded the machine is.
//
// With `--against DIR` (another checkout's desktop/dist), every other
// receiving page runs the editor served from DIR instead, so two versions
// are measured on the same commits under the same load; each row is then
// given per version.
//
// Before the latencies, the pages are left alone for `--idle` seconds (0: not
// at all) to see what they cost at rest: every open page takes its share of
// the machine from the frames of all the others.
//
//   node bench/collab.mjs [--pages 2,20] [--commits 40] [--nodes 200] [--big 2000] [--modes changed,full] [--against DIR] [--dist DIR] [--idle 5] [--warm COMMITS]
import { serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { launchPeople, person, makeProject, openEditor, socketOpen } from '../tests/helpers/editor-session.mjs';
import { design } from './collab-design.mjs';
import { cpuMs, commandOf, chromiumKindOf, descendants, threadsOf } from './proc-memory.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const PAGES = String(args.pages ?? '2,20').split(',').map(Number);
const COMMITS = Number(args.commits ?? 40);
const NODES = Number(args.nodes ?? 200);
const BIG = Number(args.big ?? 2000);
// Seconds the open pages are left alone, nothing changing, to see what they cost at rest.
const IDLE_S = Number(args.idle ?? 5);
// Commits before the measured ones (per mode), so what is measured is not the pages compiling their code.
const WARM = Number(args.warm ?? COMMITS);
const MODES = String(args.modes ?? 'changed,full').split(',');
const AGAINST = args.against ?? null;
// `--dist DIR` serves every page (the committer's too) from another checkout's
// desktop/dist: what the pages cost at rest weighs on all of them, so whole
// runs of each version, one after the other, compare that part fairly.
// Which editor each receiving page runs: this tree's, or the one compared against.
const BUILDS = AGAINST ? ['this tree', `against ${AGAINST}`] : [''];
const TARGET_P99_MS = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))];
};

// In every page, before the editor loads: note when each socket message
// arrives, at the start of its task, ahead of the editor's own handler.
const ARRIVALS = () => {
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => { window.__arrived = performance.timeOrigin + performance.now(); });
    }
  };
};

// In every page: note when a change carrying a stamp was applied, on the frame after it.
const WATCH = () => Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]).then(([{ state }, { hooks, setHooks }]) => {
  window.__seen = [];
  // "full" mode: a received change redraws the whole canvas.
  const changedOnly = hooks.redraw;
  setHooks({ redraw: () => (window.__fullRedraw ? hooks.render() : changedOnly()) });
  document.addEventListener('collab:applied', () => {
    const stamp = state.nodes.find((n) => n.id === 'n2')?.name;
    const applied = performance.timeOrigin + performance.now();
    const arrived = window.__arrived ?? applied;
    requestAnimationFrame(() => {
      const at = performance.timeOrigin + performance.now();
      window.__seen.push({ stamp, applied, at });
      // Told, not asked for: polling every page would cost each of them more than the change itself.
      window.__benchSeen?.(stamp, at, applied, arrived);
    });
  });
});

// In page A: one committed change of one element, stamped; flushed at once when asked.
const COMMIT = async ({ stamp, now }) => {
  const { state } = await import('/assets/js/state.js');
  const { saveHistory } = await import('/assets/js/history.js');
  const { hooks } = await import('/assets/js/hooks.js');
  const { flushCollab } = await import('/assets/js/collab.js');
  const node = state.nodes.find((n) => n.id === 'n2');
  const at = performance.timeOrigin + performance.now();
  node.name = stamp;
  node.x += 1;
  saveHistory();
  hooks.render();
  const committed = performance.timeOrigin + performance.now();
  if (now) flushCollab();
  return { at, sent: now ? performance.timeOrigin + performance.now() : null, local: committed - at };
};

// Page index and stamp → when that page drew the change.
const sightings = new Map();

async function session(browser, statics, service, owner, id, count) {
  const pages = [];
  for (let i = 0; i < count; i++) {
    // Page A (the committer) and every odd receiver run this tree; the even receivers the other one, when given.
    const build = i > 0 && i % 2 === 0 && statics.length > 1 ? 1 : 0;
    const p = await openEditor(browser, statics[build], service, owner, `?id=${encodeURIComponent(id)}`, { expected: [/./] });
    p.build = build;
    await socketOpen(p.page);
    await p.page.exposeFunction('__benchSeen', (stamp, at, applied, arrived) => { sightings.set(`${i}:${stamp}`, { at, applied, arrived }); });
    await p.page.evaluate(WATCH);
    p.cdp = await p.page.context().newCDPSession(p.page);
    await p.cdp.send('Performance.enable');
    pages.push(p);
  }
  return pages;
}

// Seconds of CPU the page's main thread has used so far.
async function busy(p) {
  const { metrics } = await p.cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ThreadTime')?.value ?? 0;
}

// CPU spent while nothing changes: each page's main thread (per version), and
// every browser process together (renderers, GPU, the browser itself), per second.
const browserCpu = () => cpuMs(process.pid, (pid) => pid !== process.pid && commandOf(pid) !== 'node');
// The same by kind of browser process: the renderers (the pages), the GPU process (its display compositor draws every page's frames), the browser itself.
const KINDS = ['renderer', 'gpu-process', 'browser', 'utility'];
function browserCpuByKind() {
  const kind = new Map();
  const of = (pid) => {
    if (!kind.has(pid)) kind.set(pid, chromiumKindOf(pid));
    return kind.get(pid);
  };
  return Object.fromEntries(KINDS.map((k) => [k, cpuMs(process.pid, (pid) => pid !== process.pid && commandOf(pid) !== 'node' && of(pid) === k)]));
}
// Every renderer process's CPU so far by thread name (main, compositor, IO, the thread pool ...), summed over the renderers.
function rendererThreads() {
  const out = new Map();
  for (const pid of descendants(process.pid)) {
    if (pid === process.pid || commandOf(pid) === 'node' || chromiumKindOf(pid) !== 'renderer') continue;
    for (const { name, ms } of threadsOf(pid)) out.set(name, (out.get(name) ?? 0) + ms);
  }
  return out;
}

async function idleCost(pages) {
  const threadsBefore = await Promise.all(pages.map(busy));
  const allBefore = browserCpu();
  const started = Date.now();
  await sleep(IDLE_S * 1000);
  const allAfter = browserCpu();
  const threadsAfter = await Promise.all(pages.map(busy));
  const seconds = (Date.now() - started) / 1000;
  const perPage = BUILDS.map((_, build) => {
    const mine = pages.map((p, k) => (p.build === build ? (threadsAfter[k] - threadsBefore[k]) * 1000 : null)).filter((x) => x !== null);
    return mine.reduce((sum, x) => sum + x, 0) / mine.length / seconds;
  });
  return { perPage, browser: (allAfter - allBefore) / seconds };
}

async function latency(pages, label, now, gap, commits = COMMITS) {
  const [a, ...others] = pages;
  const samples = {};
  for (const mode of MODES) samples[mode] = BUILDS.map(() => ({ e2e: [], transit: [], local: [], cpu: [], frame: [], arrive: [], apply: [], all: [], kinds: Object.fromEntries(KINDS.map((k) => [k, []])), threads: new Map() }));
  for (let i = 0; i < commits * MODES.length; i++) {
    const mode = MODES[i % MODES.length];
    const runs = samples[mode];
    for (const p of pages) await p.page.evaluate((full) => { window.__fullRedraw = full; }, mode === 'full');
    const cpuBefore = await Promise.all(others.map(busy));
    const allBefore = browserCpu();
    const kindsBefore = browserCpuByKind();
    const threadsBefore = rendererThreads();
    const stamp = `${label}-${i}`;
    const { at, sent, local } = await a.page.evaluate(COMMIT, { stamp, now });
    runs[0].local.push(local);
    const deadline = Date.now() + 15000;
    for (const b of others) {
      const s = runs[b.build];
      for (;;) {
        const seen = sightings.get(`${pages.indexOf(b)}:${stamp}`) ?? null;
        if (seen !== null) {
          s.e2e.push(seen.at - at);
          if (sent !== null) s.transit.push(seen.at - sent);
          if (sent !== null) s.arrive.push(seen.arrived - sent);
          s.apply.push(seen.applied - seen.arrived);
          s.frame.push(seen.at - seen.applied);
          break;
        }
        if (Date.now() > deadline) {
          const look = await b.page.evaluate(async () => ({ status: (await import('/assets/js/collab.js')).collabStatus(), seen: window.__seen.slice(-3) }));
          throw new Error(`${stamp} never reached page ${pages.indexOf(b)}: ${JSON.stringify(look)}`);
        }
        await sleep(2);
      }
    }
    await sleep(gap);
    const cpuAfter = await Promise.all(others.map(busy));
    // Every browser process, every thread, for this commit (with --against, both versions together).
    runs[0].all.push(browserCpu() - allBefore);
    const kindsAfter = browserCpuByKind();
    for (const k of KINDS) runs[0].kinds[k].push(kindsAfter[k] - kindsBefore[k]);
    for (const [name, ms] of rendererThreads()) runs[0].threads.set(name, [...(runs[0].threads.get(name) ?? []), ms - (threadsBefore.get(name) ?? 0)]);
    // Milliseconds of main-thread CPU per receiving page for this commit.
    runs.forEach((s, build) => {
      const mine = others.map((b, k) => (b.build === build ? (cpuAfter[k] - cpuBefore[k]) * 1000 : null)).filter((x) => x !== null);
      if (mine.length) s.cpu.push(mine.reduce((sum, x) => sum + x, 0) / mine.length);
    });
    // Let every page finish drawing before the next commit, so no mode pays for the frames of the other.
    await Promise.all(pages.map((p) => p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))));
  }
  return samples;
}

const service = await startServer();
const statics = [await serveStatic(args.dist ? { root: args.dist } : {})];
if (AGAINST) statics.push(await serveStatic({ root: AGAINST }));
// Every page stands for a person at their own screen: none is a background tab.
const browser = await launchPeople({
  checkCommits: false,
  args: ['--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'],
});
const plainPage = browser.newPage;
browser.newPage = async () => {
  const page = await plainPage();
  await page.addInitScript(ARRIVALS);
  return page;
};
await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
const owner = await person(service, 'Bench Owner');
const results = [];
try {
  for (const count of PAGES) {
    const id = await makeProject(owner, `Latency ${count}`, design(NODES));
    const pages = await session(browser, statics, service, owner, id, count);
    // Warm up: the first messages also pay for compiling the paths they take.
    await latency(pages, `warm${count}`, true, 50, WARM).catch(() => {});
    if (IDLE_S > 0) {
      const idle = await idleCost(pages);
      for (const [build, version] of BUILDS.entries()) {
        const line = `${count} pages, ${NODES} elements${version ? `, ${version}` : ''}: at rest: main-thread CPU per page ${idle.perPage[build].toFixed(1)} ms per second`;
        results.push(line);
        console.log(line);
      }
      const line = `${count} pages, ${NODES} elements: at rest: CPU of every browser process together ${idle.browser.toFixed(0)} ms per second (${IDLE_S} s)`;
      results.push(line);
      console.log(line);
    }
    const direct = await latency(pages, `now${count}`, true, 60);
    const delayed = await latency(pages, `late${count}`, false, 260);
    for (const mode of MODES) for (const [build, version] of BUILDS.entries()) {
      const d = direct[mode][build];
      const l = delayed[mode][build];
      const rows = [
        ['send in A → drawn in B', d.transit],
        ['commit in A → drawn in B, sent at once', d.e2e],
        ['commit in A → drawn in B, as the editor sends (200 ms coalescing)', l.e2e],
        ['the commit itself in A (history step and redraw)', build === 0 ? d.local : []],
        ['send in A → the message\'s task starts in B', d.arrive],
        ['the message\'s task starts in B → applied and redrawn', d.apply],
        ['applied in B → its next frame, sent at once', d.frame],
        ['applied in B → its next frame', [...d.frame, ...l.frame]],
        ['main-thread CPU per receiving page per commit', [...d.cpu, ...l.cpu]],
        ['CPU of every browser process together per commit', build === 0 ? [...d.all, ...l.all] : []],
        ...KINDS.map((k) => [`CPU of the browser's ${k} processes per commit`, build === 0 ? [...d.kinds[k], ...l.kinds[k]] : []]),
        ...[...d.threads.keys()].map((t) => [`CPU of every renderer's ${t} threads together per commit`, build === 0 ? [...d.threads.get(t), ...(l.threads.get(t) ?? [])] : []]),
      ];
      for (const [what, xs] of rows) {
        if (!xs.length) continue;
        const line = `${count} pages, ${NODES} elements, ${mode}${version ? `, ${version}` : ''}: ${what}: median ${pct(xs, 0.5).toFixed(1)} ms, p99 ${pct(xs, 0.99).toFixed(1)} ms, mean ${(xs.reduce((a, b) => a + b, 0) / xs.length).toFixed(1)} ms (${xs.length} samples)`;
        results.push(line);
        console.log(line);
      }
    }
    for (const p of pages) await p.page.close();
  }

  // Bytes per commit on a big document: only the changed slice goes.
  const doc = design(BIG);
  const id = await makeProject(owner, 'Bytes', doc);
  const [a, b] = await session(browser, statics, service, owner, id, 2);
  const before = a.frames.sent.length;
  await a.page.evaluate(COMMIT, { stamp: 'bytes', now: true });
  await b.page.waitForFunction(() => window.__seen.some((x) => x.stamp === 'bytes'));
  await sleep(300);
  const sent = a.frames.sent.slice(before).filter((m) => m.type === 'doc_update');
  const bytes = sent.map((m) => Buffer.byteLength(JSON.stringify(m)));
  const whole = Buffer.byteLength(JSON.stringify(await a.page.evaluate(async () => (await import('/assets/js/history.js')).serializeDocument())));
  const line = `${BIG} elements, one element changed: ${sent.length} message(s), ${bytes.join(' + ')} bytes, slices ${sent.map((m) => Object.keys(m.payload.slices).join(',')).join(' | ')}; whole document ${whole} bytes`;
  results.push(line);
  console.log(line);
  console.log(`target: p99 under ${TARGET_P99_MS} ms with 20 pages`);
} finally {
  await browser.close();
  for (const st of statics) await st.close();
  await service.stop();
}
