// The canvas renderer in Chromium: a full render() of a page of 500, 2,000
// and 10,000 nodes, and updateNodeEl after moving one node on the 2,000-node
// page, each beside a floor measured in the same page: the same number of
// plain absolutely-placed divs with the same texts, built and laid out.
// Both sides end with a forced layout, since render() reads sizes back.
//
//   node bench/canvas.mjs [--runs N]
import { startBenchBrowser, openEditorPage, countArg, median, cardScreens } from './editor-bench.mjs';

const SIZES = [500, 2000, 10000];
const RUNS = countArg('--runs', 7);

const { server, browser, close } = await startBenchBrowser();
try {
  const page = await openEditorPage(browser, server);
  console.log('nodes   render ms   floor ms   ratio   (medians of %d runs, each render timed beside its floor; ratio = median of the per-run ratios; fastest runs in brackets)', RUNS);
  let updateDesign = null;
  // The first size is run twice and only the second counts: the first pass warms up the page and the JIT.
  let warmed = false;
  for (const n of [SIZES[0], ...SIZES]) {
    const warm = !warmed;
    warmed = true;
    const d = cardScreens(n);
    if (n === 2000) updateDesign = d;
    const r = await page.evaluate(async ([doc, runs]) => {
      const [{ state, seedDefaults }, hist, pages, { render }] = await Promise.all([
        import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/render.js')]);
      hist.loadDocument(JSON.parse(JSON.stringify(doc)));
      state.activePageId = null;
      seedDefaults();
      pages.seedPages();
      const world = document.getElementById('canvas');
      const times = [];
      const floors = [];
      for (let i = 0; i < runs; i++) {
        let t = performance.now();
        render();
        void document.body.offsetHeight;
        times.push(performance.now() - t);
        // The floor: the same number of plain divs, absolutely placed, with the texts, styled the cheapest way (setProperty), as render() does.
        const nodes = state.nodes;
        for (const el of [...world.children]) if (el.classList.contains('node') || el.classList.contains('frame-label')) el.remove();
        t = performance.now();
        const frag = document.createDocumentFragment();
        for (const node of nodes) {
          const el = document.createElement('div');
          el.style.setProperty('position', 'absolute');
          el.style.setProperty('left', `${node.x}px`);
          el.style.setProperty('top', `${node.y}px`);
          el.style.setProperty('width', `${node.w}px`);
          el.style.setProperty('height', `${node.h}px`);
          if (node.text) el.textContent = node.text;
          frag.appendChild(el);
        }
        const host = document.createElement('div');
        host.appendChild(frag);
        world.appendChild(host);
        void document.body.offsetHeight;
        floors.push(performance.now() - t);
        host.remove();
        await new Promise((res) => setTimeout(res, 0));
      }
      render();
      return { times, floors, drawn: document.querySelectorAll('#canvas .node').length };
    }, [d, n >= 10000 ? Math.max(3, Math.ceil(RUNS / 2)) : RUNS]);
    if (warm) continue;
    const t = median(r.times);
    const f = median(r.floors);
    const ratio = median(r.times.map((x, i) => x / r.floors[i]));
    const tMin = Math.min(...r.times);
    const fMin = Math.min(...r.floors);
    console.log(`${String(n).padStart(6)}  ${t.toFixed(1).padStart(9)}  ${f.toFixed(1).padStart(9)}  ${ratio.toFixed(2).padStart(6)}`
      + `   [${tMin.toFixed(1)} / ${fMin.toFixed(1)} = ${(tMin / fMin).toFixed(2)}]  (${r.drawn} elements drawn)`);
  }
  const u = await page.evaluate(async ([doc, runs]) => {
    const [{ state, seedDefaults, getNode }, hist, pages, { render, updateNodeEl }] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/render.js')]);
    hist.loadDocument(JSON.parse(JSON.stringify(doc)));
    state.activePageId = null;
    seedDefaults();
    pages.seedPages();
    render();
    const frame = getNode('n1');
    const card = getNode(frame.children[5]);
    const times = [];
    const frames = [];
    for (let i = 0; i < runs * 20; i++) {
      // A drag step: the screen moves, and a card inside it changes its fill.
      frame.x += 3;
      card.fill = i % 2 ? '#eef0f5' : '#dde3ff';
      const t = performance.now();
      updateNodeEl(frame);
      updateNodeEl(card);
      void document.body.offsetHeight;
      times.push((performance.now() - t) / 2);
      await new Promise((res) => requestAnimationFrame(res));
      frames.push(performance.now() - t);
    }
    return { times };
  }, [updateDesign, RUNS]);
  const sorted = [...u.times].sort((a, b) => a - b);
  console.log(`updateNodeEl on 2,000 nodes: median ${median(u.times).toFixed(3)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(3)} ms per node (with layout)`);
  // A component whose master holds one, then two, instances of itself.
  for (const copies of [1, 2]) {
    const ms = await page.evaluate(async (k) => {
      const [{ state, seedDefaults }, hist, pages, { render }] = await Promise.all([
        import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/render.js')]);
      const kids = Array.from({ length: k }, (_, i) => ({ id: `self${i}`, type: 'instance', componentId: 'cmp1', parentId: 'loop', x: 0, y: 0, w: 100, h: 40, visible: true }));
      hist.loadDocument({
        nodes: [{ id: 'loop', type: 'container', name: 'Loop', componentId: 'cmp1', parentId: null, pageId: 'pg1', x: 0, y: 0, w: 100, h: 40, layout: 'row', children: kids.map((c) => c.id), visible: true }, ...kids],
        pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }], components: [{ id: 'cmp1', name: 'Loop', rootId: 'loop' }],
      });
      state.activePageId = null;
      seedDefaults();
      pages.seedPages();
      const t = performance.now();
      render();
      return performance.now() - t;
    }, copies);
    console.log(`self-nesting component, ${copies} instance${copies > 1 ? 's' : ''} of itself in its master: full render ${ms.toFixed(1)} ms`);
  }
} finally {
  await close();
}
