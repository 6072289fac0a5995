// The properties panel in Chromium: renderProps() for one selected node of a
// 2,000-node document, and for a multi-selection of 200 nodes, each call
// followed by a forced layout so the panel's own layout is counted too.
// Consecutive calls alternate between two selections of the same kind, so
// each call rebuilds the sections that differ (name, colours, links); the
// "container, then a text" case alternates two nodes that share no section
// markup, so every call rebuilds the whole panel; the last case repeats one
// unchanged selection, which leaves the panel as it is.
// The document has 20 screens of 100 nodes, 24 colours (solid and
// gradient), 8 text styles, a model with a list mock set (so the data
// pickers have paths) and links between screens (so the screen section
// counts them). Medians and 95th percentiles over many calls per case, and
// the page's main-thread CPU time per call.
//
//   node bench/inspector.mjs [--runs N]
import { launchBrowser, serveStatic } from '../tests/helpers/browser.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 300;

function design(total) {
  const nodes = [];
  let k = 0;
  const id = () => `n${++k}`;
  const screens = [];
  for (let s = 0; nodes.length < total; s++) {
    const frame = {
      id: id(), type: 'frame', name: `screen_${s}`, parentId: null, pageId: 'pg1', x: (s % 10) * 450, y: Math.floor(s / 10) * 1400,
      w: 390, h: 1300, screenH: 844, layout: 'column', gap: 6, padding: { t: 12, r: 12, b: 12, l: 12 }, fill: '#ffffff', colorId: 'c1',
      routePath: `/screen-${s}`, children: [], visible: true,
    };
    screens.push(frame);
    nodes.push(frame);
    while (frame.children.length < 33 && nodes.length + 3 <= total) {
      const card = {
        id: id(), type: 'container', name: 'card', parentId: frame.id, x: 0, y: 0, w: 10, h: 32, wMode: 'fill', layout: 'row', gap: 8,
        colorId: `c${(k % 24) + 1}`, strokeW: 1, strokeColorId: 'c2', radius: 8, padding: { t: 4, r: 8, b: 4, l: 8 }, children: [], visible: true,
        shadows: [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }],
        action: { type: 'navigate', targetFrameId: null, mode: 'push', transition: 'platform' },
      };
      const text = { id: id(), type: 'text', name: 'label', parentId: card.id, x: 0, y: 0, w: 60, h: 20, text: `Item ${k}`, autoSize: true, typoId: `t${(k % 8) + 1}`, visible: true };
      const dot = { id: id(), type: 'icon', name: 'dot', parentId: card.id, x: 0, y: 0, w: 24, h: 24, svg: '', iconId: 'mdi:circle', colorId: 'c2', visible: true };
      card.children.push(text.id, dot.id);
      frame.children.push(card.id);
      nodes.push(card, text, dot);
    }
    if (nodes.length + 3 > total) break;
  }
  while (nodes.length < total) {
    nodes.push({ id: id(), type: 'container', name: 'spare', parentId: null, pageId: 'pg1', x: -200, y: nodes.length * 4, w: 20, h: 20, children: [], visible: true });
  }
  // Every card links to the next screen, so each screen counts the screens linking to it.
  for (const n of nodes) {
    if (n.action) n.action.targetFrameId = screens[(screens.findIndex((s) => s.id === n.parentId) + 1) % screens.length].id;
  }
  const colors = Array.from({ length: 24 }, (_, i) => (i % 4 === 3
    ? { id: `c${i + 1}`, name: `gradient${i}`, fillType: 'linear', fill: '#ff6b6b', alpha: 1, gradient: { angle: 90, stops: [{ color: '#ff6b6b', pos: 0 }, { color: '#5b8af5', pos: 100 }] } }
    : { id: `c${i + 1}`, name: `color${i}`, fillType: 'solid', fill: `#${(0x102030 * (i + 1) % 0xffffff).toString(16).padStart(6, '0')}`, alpha: 1 }));
  const typography = Array.from({ length: 8 }, (_, i) => ({
    id: `t${i + 1}`, name: `style${i}`, fontFamily: 'IBM Plex Sans', fontSize: 12 + i * 2, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c1',
  }));
  return {
    nodes, colors, typography,
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', components: [],
    models: [{ id: 'm1', name: 'Item', properties: [{ id: 'p1', name: 'title', type: { base: 'String', args: [] } }, { id: 'p2', name: 'done', type: { base: 'bool', args: [] } }] }],
    mockSets: [{ id: 'mock1', name: 'items', modelId: 'm1', kind: 'list', count: 3, data: [{ title: 'a', done: true }, { title: 'b', done: false }, { title: 'c', done: true }] }],
  };
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

const server = await serveStatic();
const browser = await launchBrowser({ checkCommits: false });
await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => (new URL(route.request().url()).hostname === 'fonts.googleapis.com'
  ? route.fulfill({ status: 200, contentType: 'text/css', body: '' }) : route.abort()));
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(`${server.url}/editor.html`);
  await page.waitForFunction(() => document.body.dataset.started === '1');
  await page.evaluate(async ([doc, runs]) => {
    const [{ state, seedDefaults }, hist, pages, { hooks }, { renderProps }] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
      import('/assets/js/hooks.js'), import('/assets/js/props.js')]);
    hist.loadDocument(JSON.parse(JSON.stringify(doc)));
    state.activePageId = null;
    seedDefaults();
    pages.seedPages();
    hist.saveHistory();
    hooks.render();
    const fields = document.getElementById('props-fields');
    // Each call shows another selection than the call before (two alternate), so every call rebuilds the panel.
    const time = (a, b = null) => {
      const out = [];
      for (let i = 0; i < runs + 20; i++) {
        state.selected = new Set(i % 2 && b ? b : a);
        const t = performance.now();
        renderProps();
        void fields.offsetHeight;
        if (i >= 20) out.push(performance.now() - t);
      }
      return out;
    };
    const byType = (type) => state.nodes.filter((n) => n.type === type);
    const cards = byType('container').filter((n) => n.parentId);
    const ids = (list) => list.map((n) => n.id);
    const texts = byType('text');
    const frames = byType('frame');
    window.benchCases = {
      container: () => time([cards[500].id], [cards[501].id]),
      text: () => time([texts[300].id], [texts[301].id]),
      frame: () => time([frames[7].id], [frames[8].id]),
      multi: () => time(ids(cards.slice(0, 200)), ids(cards.slice(200, 400))),
      mixed: () => time([cards[500].id], [texts[300].id]),
      same: () => time([cards[500].id]),
    };
    window.benchNodes = state.nodes.length;
    // A first pass warms the page and the JIT; it does not count.
    time([cards[10].id], [texts[10].id]);
  }, [design(2000), RUNS]);
  // The main thread's CPU time over each case too: on a loaded machine the
  // wall-clock percentiles take in time the thread was not running at all.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadMs = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const result = {};
  const cpu = {};
  for (const key of ['container', 'text', 'frame', 'multi', 'mixed', 'same']) {
    const t0 = await threadMs();
    result[key] = await page.evaluate((k) => window.benchCases[k](), key);
    cpu[key] = (await threadMs() - t0) / (RUNS + 20);
  }
  const nodes = await page.evaluate(() => window.benchNodes);
  console.log(`renderProps on a ${nodes}-node document, ${RUNS} calls each, with the panel's layout:`);
  console.log('case                            median ms   p95 ms   CPU ms per call (mean)');
  for (const [label, key] of [['one container (most sections)', 'container'], ['one text', 'text'], ['one screen frame', 'frame'],
    ['200 selected containers', 'multi'], ['container, then a text', 'mixed'], ['one container again, unchanged', 'same']]) {
    const xs = result[key];
    console.log(`${label.padEnd(32)}${pct(xs, 0.5).toFixed(2).padStart(9)}${pct(xs, 0.95).toFixed(2).padStart(9)}${cpu[key].toFixed(2).padStart(11)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
