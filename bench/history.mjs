// Commit, undo and redo of the editor's history on documents of 5,000 and
// 20,000 nodes: 500 steps of five kinds of edit (a text field, a move, an
// added element, a deleted card with everything in it, a restyled screen),
// median time per operation (ms) and the slowest commit per kind, and the
// heap held per history entry, read after a forced collection, in Node and,
// when Chromium is there, in Chromium.
//
//   node --expose-gc bench/history.mjs [--no-browser]
import { performance } from 'node:perf_hooks';
import { existsSync } from 'node:fs';
import * as state from '../desktop/dist/assets/js/state.js';
import * as history from '../desktop/dist/assets/js/history.js';
import * as pages from '../desktop/dist/assets/js/pages.js';
import * as operations from '../desktop/dist/assets/js/operations.js';
import * as nodes from '../desktop/dist/assets/js/nodes.js';
import { measure, rows, HEADER } from './history-core.mjs';

const SIZES = [[5000, 500], [20000, 500]];

async function inNode() {
  const mods = { state, history, pages, operations, nodes };
  if (!globalThis.gc) throw new Error('run with --expose-gc: the heap is read after a forced collection');
  const heap = async () => {
    globalThis.gc();
    globalThis.gc();
    return process.memoryUsage().heapUsed;
  };
  const out = [];
  for (const [n, steps] of SIZES) out.push(await measure(mods, n, steps, () => performance.now(), heap));
  return out;
}

async function inChromium() {
  const { launchBrowser, serveStatic } = await import('../tests/helpers/browser.mjs');
  const server = await serveStatic({ mounts: { '/bench/': 'bench', '/tests/helpers/': 'tests/helpers' } });
  const browser = await launchBrowser({ checkCommits: false });
  try {
    const page = await browser.newPage();
    const cdp = await browser.newCDPSession(page);
    await page.goto(`${server.url}/bench/history.html`);
    await page.evaluate(async () => {
      const [core, state, history, pages, operations, nodes] = await Promise.all([
        import('/bench/history-core.mjs'), import('/assets/js/state.js'),
        import('/assets/js/history.js'), import('/assets/js/pages.js'),
        import('/assets/js/operations.js'), import('/assets/js/nodes.js'),
      ]);
      window.bench = { core, mods: { state, history, pages, operations, nodes } };
    });
    const out = [];
    for (const [n, steps] of SIZES) {
      // Heap is read from outside the page: between the phases the page waits on us.
      const phases = [];
      await page.exposeFunction(`heap${n}`, async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        const { usedSize } = await cdp.send('Runtime.getHeapUsage');
        phases.push(usedSize);
        return usedSize;
      });
      out.push(await page.evaluate(async ([count, k]) => {
        const { core, mods } = window.bench;
        return core.measure(mods, count, k, () => performance.now(), () => window[`heap${count}`]());
      }, [n, steps]));
    }
    return out;
  } finally {
    await browser.close();
    await server.close();
  }
}

console.log(HEADER);
for (const r of await inNode()) for (const line of rows('node', r)) console.log(line);
if (!process.argv.includes('--no-browser') && existsSync(process.env.CHROMIUM_PATH || '/usr/bin/chromium')) {
  for (const r of await inChromium()) for (const line of rows('chromium', r)) console.log(line);
}
console.log('times in ms, median per operation of each kind (c.max = its slowest commit)');
