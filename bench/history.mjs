// Commit, undo and redo of the editor's history on documents of 1,000, 5,000
// and 20,000 nodes: median time per operation (ms), the slowest commit, heap
// growth per history entry and the size of one snapshot, in Node and, when
// Chromium is there, in Chromium.
//
//   node --expose-gc bench/history.mjs [--no-browser]
import { performance } from 'node:perf_hooks';
import { existsSync } from 'node:fs';
import * as state from '../desktop/dist/assets/js/state.js';
import * as history from '../desktop/dist/assets/js/history.js';
import * as pages from '../desktop/dist/assets/js/pages.js';
import { measure, row, HEADER } from './history-core.mjs';

const SIZES = [[1000, 60], [5000, 40], [20000, 20]];

async function inNode() {
  const mods = { state, history, pages };
  const heap = async () => {
    if (globalThis.gc) { globalThis.gc(); globalThis.gc(); }
    return process.memoryUsage().heapUsed;
  };
  const out = [];
  for (const [n, steps] of SIZES) out.push(await measure(mods, n, steps, () => performance.now(), heap));
  return out;
}

async function inChromium() {
  const { launchBrowser, serveStatic } = await import('../tests/helpers/browser.mjs');
  const server = await serveStatic({ mounts: { '/bench/': 'bench' } });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const cdp = await browser.newCDPSession(page);
    await page.goto(`${server.url}/bench/history.html`);
    await page.evaluate(async () => {
      const [core, state, history, pages] = await Promise.all([
        import('/bench/history-core.mjs'), import('/assets/js/state.js'),
        import('/assets/js/history.js'), import('/assets/js/pages.js'),
      ]);
      window.bench = { core, mods: { state, history, pages } };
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
for (const r of await inNode()) console.log(row('node', r));
if (!process.argv.includes('--no-browser') && existsSync(process.env.CHROMIUM_PATH || '/usr/bin/chromium')) {
  for (const r of await inChromium()) console.log(row('chromium', r));
}
console.log('times in ms (median per operation; c.max = slowest commit); heap growth per entry and snapshot size in KiB');
