#!/usr/bin/env node
// What one small edit costs as the document grows: one editor page moves one
// selected element by a pixel with the right arrow key (pressed and let go,
// through the editor's own key handling) `--edits` times (default 20) on a
// document of each size in `--sizes` (default 200,10000 elements), with a
// second page watching, all through the real local web service. Each edit waits for its answer before
// the next. Reported per size:
// - bytes the page sent per edit (the doc_update frame);
// - the page's time per edit: the key press and release (the move, its
//   restyling and the commit of the history step, with what listens to it)
//   plus the flush that builds and sends the message, on the page's main
//   thread (median);
// - the service's CPU per edit (user + system time of the service process
//   and its threads over the edits, divided by their number), which covers
//   taking, merging, storing and relaying the change;
// - the watching page's time to take in each relayed edit: its socket's
//   handling of the message, on its main thread (median), and of that the
//   redrawing of the canvas;
// and the ratio of each at the largest size to the smallest (target ≤ 3×,
// bytes ≤ 20 KB at 10,000 elements).
//
//   node bench/collab-edit-cost.mjs [--sizes 200,10000] [--edits 20] [--dist <another checkout's desktop/dist>]
import { serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { launchPeople, person, makeProject, openEditor, socketOpen } from '../tests/helpers/editor-session.mjs';
import { waitInPage } from '../tests/helpers/wait.mjs';
import { design } from './collab-design.mjs';
import { cpuMs } from './proc-memory.mjs';
import { countArg, median } from './editor-bench.mjs';

const sizeArg = process.argv.indexOf('--sizes');
const SIZES = sizeArg > 0 ? process.argv[sizeArg + 1].split(',').map(Number) : [200, 10000];
const EDITS = countArg('--edits', 20);
const distArg = process.argv.indexOf('--dist');

// Times each socket message's handler on the watching page (set before the page's own scripts run).
const TIME_MESSAGES = () => {
  window.__took = [];
  const slot = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() {
      return slot.get.call(this);
    },
    set(fn) {
      slot.set.call(this, (ev) => {
        const t = performance.now();
        window.__drawing = 0;
        fn(ev);
        if (String(ev.data).includes('"doc_update"')) window.__took.push([performance.now() - t, window.__drawing]);
      });
    },
  });
};

// Selects the element the edits move (the first screen's first child), as a click on it would.
const SELECT = async () => {
  const { state } = await import('/assets/js/state.js');
  const { hooks } = await import('/assets/js/hooks.js');
  state.selected.clear();
  state.selected.add(state.nodes[1].id);
  hooks.render();
  document.activeElement?.blur?.();
};

// One edit in the page: the right arrow key pressed and let go on the canvas,
// which moves the selected element by a pixel and commits it; then sent and answered.
const EDIT = async () => {
  const { flushCollab, collabStatus } = await import('/assets/js/collab.js');
  const key = (type) => document.dispatchEvent(new KeyboardEvent(type, { key: 'ArrowRight', code: 'ArrowRight', bubbles: true, cancelable: true }));
  const t0 = performance.now();
  key('keydown');
  key('keyup');
  const t1 = performance.now();
  flushCollab();
  const t2 = performance.now();
  while (collabStatus().inFlight.length || collabStatus().unsent.length) await new Promise((r) => setTimeout(r, 5));
  return { commit: t1 - t0, flush: t2 - t1 };
};

const service = await startServer();
const statics = await serveStatic(distArg > 0 ? { root: process.argv[distArg + 1] } : {});
const browser = await launchPeople({ checkCommits: false });
const rows = [];
try {
  const owner = await person(service, 'Cost Owner');
  for (const size of SIZES) {
    const id = await makeProject(owner, `Cost ${size}`, design(size));
    const a = await openEditor(browser, statics, service, owner, `?id=${encodeURIComponent(id)}`);
    const b = await openEditor(browser, statics, service, owner, `?id=${encodeURIComponent(id)}`, {
      prepare: (page) => page.addInitScript(TIME_MESSAGES),
    });
    await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
    for (const p of [a.page, b.page]) {
      await waitInPage(p, async (n) => (await import('/assets/js/state.js')).state.nodes.length >= n, size, 120000);
    }
    // The bytes of every text the page's sockets send.
    await a.page.evaluate(() => {
      window.__sent = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function counted(data) {
        window.__sent.push(new TextEncoder().encode(String(data)).length);
        return send.call(this, data);
      };
    });
    await a.page.evaluate(SELECT);
    // Warm-up edits, not counted.
    for (let k = 0; k < 3; k++) await a.page.evaluate(EDIT);
    const moved = await a.page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes[1].x);
    if (moved !== 13) throw new Error(`the arrow key did not move the element (x ${moved})`);
    const counted = [];
    const sentBefore = await a.page.evaluate(() => window.__sent.length);
    const tookBefore = await b.page.evaluate(async () => {
      const { hooks } = await import('/assets/js/hooks.js');
      const redraw = hooks.redraw;
      hooks.redraw = (...args) => {
        const t = performance.now();
        try {
          return redraw(...args);
        } finally {
          window.__drawing += performance.now() - t;
        }
      };
      return window.__took.length;
    });
    const cpu0 = cpuMs(service.pid);
    for (let k = 0; k < EDITS; k++) counted.push(await a.page.evaluate(EDIT));
    const cpu = (cpuMs(service.pid) - cpu0) / EDITS;
    const bytes = await a.page.evaluate((from) => window.__sent.slice(from), sentBefore);
    // The last relay may still be on its way to the watcher.
    await waitInPage(b.page, (n) => window.__took.length >= n, tookBefore + EDITS, 30000);
    const took = await b.page.evaluate((from) => window.__took.slice(from), tookBefore);
    const row = {
      size,
      bytes: bytes.length ? median(bytes) : null,
      page: median(counted.map((c) => c.commit + c.flush)),
      commit: median(counted.map((c) => c.commit)),
      flush: median(counted.map((c) => c.flush)),
      service: cpu,
      watcher: median(took.map(([all]) => all)),
      drawing: median(took.map(([, drawing]) => drawing)),
    };
    rows.push(row);
    console.log(`${size} elements: ${row.bytes ?? '?'} bytes sent per edit; page ${row.page.toFixed(2)} ms per edit (commit ${row.commit.toFixed(2)}, flush ${row.flush.toFixed(2)}); service CPU ${row.service.toFixed(1)} ms per edit; the watching page takes each in in ${row.watcher.toFixed(2)} ms (drawing ${row.drawing.toFixed(2)})`);
    await a.page.close();
    await b.page.close();
  }
  if (rows.length > 1) {
    const [small, large] = [rows[0], rows.at(-1)];
    console.log(`${large.size} against ${small.size}: page ${(large.page / small.page).toFixed(1)}×, service ${(large.service / Math.max(small.service, 0.1)).toFixed(1)}× (targets ≤ 3×), watcher ${(large.watcher / small.watcher).toFixed(1)}×; bytes ${large.bytes} (target ≤ 20,480)`);
  }
} finally {
  await browser.close();
  await statics.close();
  await service.stop();
}
