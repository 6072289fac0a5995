// What the editor benchmarks in Chromium share: the page server and a browser
// that refuses every request leaving 127.0.0.1, the editor opened in a page,
// counts from the command line, the median they report and the design of
// card screens they draw.
import { launchBrowser, serveStatic } from '../tests/helpers/browser.mjs';

/** The number after `flag` on the command line; `fallback` when the flag is not given. */
export function countArg(flag, fallback) {
  const i = process.argv.indexOf(flag);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}

/** The middle of `xs` (the upper middle of an even count); undefined for none. */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/** Serves desktop/dist (or the folder after `--dist`, another checkout's pages) and launches Chromium with no way off this machine. Resolves {server, browser, close}. */
export async function startBenchBrowser() {
  const at = process.argv.indexOf('--dist');
  const server = await serveStatic(at > 0 ? { root: process.argv[at + 1] } : {});
  const browser = await launchBrowser({ checkCommits: false });
  await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A new page of `browser` on the editor that `server` serves, once the editor
 * has started; each of `init` (a script or function) runs before the page's own.
 */
export async function openEditorPage(browser, server, { init = [] } = {}) {
  const page = await browser.newPage();
  for (const script of init) await page.addInitScript(script);
  await page.goto(`${server.url}/editor.html`);
  await page.waitForFunction(() => document.body.dataset.started === '1');
  return page;
}

/**
 * Screens of 100 nodes, ten to a row from `top` down: a column frame holding
 * 33 cards, each a row container with a text and a coloured box. Makes
 * exactly `total` nodes, topped up with small spare boxes off to the left.
 */
export function cardScreens(total, top = 0) {
  const nodes = [];
  let k = 0;
  const id = () => `n${++k}`;
  const screens = Math.ceil(total / 100);
  for (let s = 0; s < screens && nodes.length < total; s++) {
    const frame = {
      id: id(), type: 'frame', name: `screen_${s}`, parentId: null, pageId: 'pg1', x: (s % 10) * 450, y: top + Math.floor(s / 10) * 1400,
      w: 390, h: 1300, screenH: 844, layout: 'column', gap: 6, padding: { t: 12, r: 12, b: 12, l: 12 }, fill: '#ffffff', children: [], visible: true,
    };
    nodes.push(frame);
    while (frame.children.length < 33 && nodes.length + 3 <= total) {
      const card = {
        id: id(), type: 'container', name: 'card', parentId: frame.id, x: 0, y: 0, w: 10, h: 32, wMode: 'fill', layout: 'row', gap: 8,
        fill: '#eef0f5', radius: 8, padding: { t: 4, r: 8, b: 4, l: 8 }, children: [], visible: true,
      };
      const text = { id: id(), type: 'text', name: 'label', parentId: card.id, x: 0, y: 0, w: 60, h: 20, text: `Item ${k}`, autoSize: true, typoId: null, visible: true };
      const dot = { id: id(), type: 'container', name: 'dot', parentId: card.id, x: 0, y: 0, w: 24, h: 24, fill: '#5b8af5', radius: 12, children: [], visible: true };
      card.children.push(text.id, dot.id);
      frame.children.push(card.id);
      nodes.push(card, text, dot);
    }
  }
  while (nodes.length < total) {
    nodes.push({ id: id(), type: 'container', name: 'spare', parentId: null, pageId: 'pg1', x: -200, y: nodes.length * 4, w: 20, h: 20, fill: '#cccccc', children: [], visible: true });
  }
  return {
    nodes, pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
  };
}

/** The card screens 200 px down (`total` nodes in all), and above them one free box, id 'box', for gestures to work on. */
export function freeBoxDesign(total) {
  const d = cardScreens(total - 1, 200);
  d.nodes.push({ id: 'box', type: 'container', name: 'box', parentId: null, pageId: 'pg1', x: 20, y: 20, w: 120, h: 80, fill: '#f5a623', children: [], visible: true });
  return d;
}

/**
 * Runs inside the editor page (pass it to page.evaluate, or call its source
 * from a WebDriver script): replaces the document with `total` nodes made
 * through the editor's own `makeNode` — screens of 33 cards, each a row with
 * a text and a dot — draws it and commits the step so it holds the measured
 * sizes. Resolves the node count and the first screen's id.
 */
export async function loadCardDocument(total) {
  const { state, makeNode } = await import('/assets/js/state.js');
  const { saveHistory, commitCurrent } = await import('/assets/js/history.js');
  const { hooks } = await import('/assets/js/hooks.js');
  const page = state.pages[0].id;
  let made = 0;
  for (let s = 0; made < total; s++) {
    const frame = makeNode('frame', (s % 10) * 450, Math.floor(s / 10) * 1400, 390, 1300, null);
    Object.assign(frame, { name: 'screen_' + s, layout: 'column', gap: 6, pageId: page, screenH: 844 });
    state.nodes.push(frame); made++;
    while (frame.children.length < 33 && made + 3 <= total) {
      const card = makeNode('container', 0, 0, 10, 32, frame.id);
      Object.assign(card, { layout: 'row', wMode: 'fill', fill: '#eef0f5' });
      const text = makeNode('text', 0, 0, 60, 20, card.id);
      text.text = 'Item ' + made;
      const dot = makeNode('container', 0, 0, 24, 24, card.id);
      card.children.push(text.id, dot.id);
      frame.children.push(card.id);
      state.nodes.push(card, text, dot); made += 3;
    }
    if (frame.children.length < 33) break;
  }
  while (state.nodes.length < total) {
    const spare = makeNode('container', -300, state.nodes.length * 4, 20, 20, null);
    spare.pageId = page;
    state.nodes.push(spare);
  }
  saveHistory();
  hooks.render();
  // The step holds the sizes the drawing measured, as any step does once
  // the person has committed after a render; otherwise every undo would put
  // back unmeasured sizes on all the nodes.
  commitCurrent();
  return { nodes: state.nodes.length, screen: state.nodes[0].id };
}

/**
 * In the page: loads the design at a view where the first screens show, with `selected` selected, draws
 * it and commits the step; leaves `window.__fire(target, type, x, y)`, a synthetic left-button mouse event.
 */
export const LOAD_AT_VIEW = async ([doc, selected]) => {
  const [{ state, seedDefaults }, hist, pages, render] = await Promise.all([
    import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/render.js')]);
  hist.loadDocument(JSON.parse(JSON.stringify(doc)));
  state.activePageId = null;
  seedDefaults();
  pages.seedPages();
  Object.assign(state, { zoom: 0.5, panX: 340, panY: 40 });
  state.selected = new Set(selected);
  (await import('/assets/js/viewport.js')).applyTransform();
  render.render();
  hist.saveHistory();
  window.__fire = (target, type, x, y) => target.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, bubbles: true, cancelable: true }));
};

/**
 * Adds a DevTools CPU profile's samples to `self` and `total` (ms per
 * "function file:line"), leaving out samples whose function is in `skip`.
 */
export function tallyProfile(profile, self, total, skip = ['(idle)']) {
  const name = (n) => {
    const f = n.callFrame;
    const file = f.url ? f.url.split('/').pop() : '';
    return `${f.functionName || '(anon)'} ${file}${file ? ':' + (f.lineNumber + 1) : ''}`;
  };
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const ms = (dt[i + 1] ?? 0) / 1000;
    let id = profile.samples[i];
    const n0 = byNode.get(id);
    if (skip.includes(n0.callFrame.functionName)) continue;
    self.set(name(n0), (self.get(name(n0)) ?? 0) + ms);
    const seen = new Set();
    while (id !== undefined) {
      const k = name(byNode.get(id));
      if (!seen.has(k)) {
        seen.add(k);
        total.set(k, (total.get(k) ?? 0) + ms);
      }
      id = parent.get(id);
    }
  }
}

/** Prints the `top` largest entries of a tally, each divided by `per`. */
export function showTally(title, m, per, top) {
  console.log(`\n${title}`);
  for (const [k, v] of [...m].sort((x, y) => y[1] - x[1]).slice(0, top)) console.log(`${(v / per).toFixed(2).padStart(8)}  ${k}`);
}

/**
 * Script body for the editor page (Playwright's runScript or a WebDriver
 * script): `count` wheel events over the middle of the canvas, each a
 * zoom (Ctrl held) or a pan after `kind`, alternately in and out (or back
 * and forth) so the view stays put; calls the last argument with {times},
 * per event the ms from its dispatch to the end of the frame that shows it
 * (a frame callback posting a message, which arrives after that frame's
 * style, layout and paint), or {error}.
 */
export const WHEEL_STEPS = `const [{ kind, count }, done] = arguments;
  const wrap = document.getElementById('canvas-wrap');
  const r = wrap.getBoundingClientRect();
  const painted = () => new Promise((res) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => res(performance.now());
    ch.port2.postMessage(0);
  }));
  (async () => {
    await painted();
    const times = [];
    for (let i = 0; i < count; i++) {
      const t = performance.now();
      wrap.dispatchEvent(new WheelEvent('wheel', { deltaY: i % 2 ? 100 : -100, ctrlKey: kind === 'zoom',
        clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
      times.push((await painted()) - t);
    }
    return { times };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;
