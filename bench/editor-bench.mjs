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

/** Serves desktop/dist and launches Chromium with no way off this machine. Resolves {server, browser, close}. */
export async function startBenchBrowser() {
  const server = await serveStatic();
  const browser = await launchBrowser();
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
