// How the editor copes with the number of elements in a design, in Chromium:
// for each size, a fresh editor page opens a design of card screens plus one
// free box (`freeBoxDesign`) and times two things in the page:
// - open: loading the document, seeding, drawing it and committing the first
//   step, up to the end of the frame after the drawing (what a person waits
//   for before the canvas answers);
// - move: moving the free box by 10 px and committing that one step (the
//   commit, the redraw of what changed and the frame that shows it).
// The page's main-thread CPU time of each step is read through DevTools
// beside the wall time; on a shared machine the CPU time is the steadier one.
//
//   node bench/node-count.mjs [--sizes 10000,20000,40000] [--moves N]
import { startBenchBrowser, openEditorPage, countArg, median, freeBoxDesign } from './editor-bench.mjs';

const at = process.argv.indexOf('--sizes');
const SIZES = (at > 0 ? process.argv[at + 1] : '10000,20000,40000').split(',').map(Number);
const MOVES = countArg('--moves', 5);

const threadMs = async (cdp) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;

const OPEN = async (doc) => {
  const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  const [{ state, seedDefaults }, hist, pages, render, viewport] = await Promise.all([
    import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
    import('/assets/js/render.js'), import('/assets/js/viewport.js')]);
  const t0 = performance.now();
  hist.loadDocument(doc);
  state.activePageId = null;
  seedDefaults();
  pages.seedPages();
  Object.assign(state, { zoom: 0.5, panX: 340, panY: 40 });
  viewport.applyTransform();
  render.render();
  hist.saveHistory();
  await frame();
  return { ms: performance.now() - t0, drawn: document.querySelectorAll('.node').length };
};

const MOVE = async () => {
  const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
  const [{ state, getNode }, hist, { hooks }] = await Promise.all([
    import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/hooks.js')]);
  const t0 = performance.now();
  const box = getNode('box');
  box.x += 10;
  state.selected = new Set(['box']);
  hist.saveHistory();
  hooks.render();
  await frame();
  return performance.now() - t0;
};

const { server, browser, close } = await startBenchBrowser();
try {
  for (const n of SIZES) {
    const page = await openEditorPage(browser, server);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const doc = freeBoxDesign(n);
    const cpu0 = await threadMs(cdp);
    const open = await page.evaluate(OPEN, doc);
    const openCpu = (await threadMs(cdp)) - cpu0;
    const walls = [];
    const cpus = [];
    for (let i = 0; i < MOVES; i++) {
      const c = await threadMs(cdp);
      walls.push(await page.evaluate(MOVE));
      cpus.push((await threadMs(cdp)) - c);
    }
    console.log(`${n} nodes (${open.drawn} drawn): open ${open.ms.toFixed(0)} ms (CPU ${openCpu.toFixed(0)} ms); ` +
      `move commit median ${median(walls).toFixed(0)} ms (CPU ${median(cpus).toFixed(0)} ms)`);
    await page.close();
  }
} finally {
  await close();
}
