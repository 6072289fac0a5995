// A new person's first minutes in real Chromium, with the engine's own mouse
// and keys: a text typed on a new screen can be read in both themes, a new
// screen starts below the ruler, a second one lands beside the first and in view, a
// copy pasted and a picture uploaded go into the screen they were meant
// for, and the rulers come back after a visit to a board.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor } from '../helpers/browser.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { contrast } from '../helpers/colour.mjs';

let page;
let problems;
let stop;

before(async () => {
  // The image picker asks the photo service, which no test reaches, as it opens.
  let browser;
  let server;
  ({ page, problems, stop, browser, server } = await startEditor({ allow: [/api\.openverse\.org/, /Failed to load resource: net::ERR_BLOCKED_BY_CLIENT/] }));
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
});

after(async () => {
  await stop?.();
  assert.deepEqual(problems, [], 'the page logged no errors');
});

// A fresh project, as a new person gets it: seeded tokens and pages, nothing on the canvas.
beforeEach(async () => {
  await page.evaluate(async () => {
    const [{ state, seedDefaults }, history, { seedPages }, { hooks }, viewport] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
      import('/assets/js/hooks.js'), import('/assets/js/viewport.js')]);
    history.loadDocument({
      nodes: [], pages: [], components: [], themes: [], activeThemeId: null, colors: [], selectedColorId: null,
      typography: [], selectedTypoId: null, nextId: 1, nextFrameNum: 1, nextContainerNum: 1, nextPageId: 1,
      nextThemeId: 1, nextColorId: 1, nextTypoId: 1,
    });
    state.activePageId = null;
    seedDefaults();
    seedPages();
    history.saveHistory();
    Object.assign(state, { panX: 60, panY: 60, zoom: 1, tool: 'select' });
    viewport.applyTransform();
    hooks.render();
    hooks.renderThemeSwitch();
  });
  await page.mouse.click(5, 890);
});

const doc = () => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  return { nodes: state.nodes.map((n) => JSON.parse(JSON.stringify(n))), selected: [...state.selected] };
});
const centreOf = (selector) => page.evaluate((sel) => {
  const b = document.querySelector(sel).getBoundingClientRect();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}, selector);
const rectOf = (selector) => page.evaluate((sel) => {
  const b = document.querySelector(sel).getBoundingClientRect();
  return { x: b.x, y: b.y, w: b.width, h: b.height };
}, selector);
const overlap = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// Frame button, then the first preset of the menu; resolves the new screen.
async function presetScreen() {
  const before = new Set((await doc()).nodes.map((n) => n.id));
  await page.click('#tool-frame');
  await page.click('#frame-menu [data-preset="0"]');
  const made = (await doc()).nodes.filter((n) => !before.has(n.id));
  assert.equal(made.length, 1);
  return made[0];
}

// The text tool, a click at `at`, the text typed, and a click on empty canvas to finish.
async function typeText(at, text) {
  await page.keyboard.press('t');
  await page.mouse.click(at.x, at.y);
  await waitInPage(page, () => !!document.querySelector('#canvas .text-node.editing'));
  await page.keyboard.type(text);
  await page.mouse.click(1000, 860);
  return waitInPage(page, async (t) => {
    const { state } = await import('/assets/js/state.js');
    const n = state.nodes.find((x) => x.type === 'text' && x.text === t);
    return n && !document.querySelector('#canvas .editing') ? JSON.parse(JSON.stringify(n)) : null;
  }, text);
}

test('the first text typed on a new screen stands out from it in both themes', async () => {
  const screen = await presetScreen();
  const text = await typeText(await centreOf(`#node-${screen.id}`), 'Hello');
  assert.equal(text.parentId, screen.id, 'the text went into the screen');
  const themes = await page.$$eval('#theme-switch .theme-btn', (els) => els.map((e) => e.dataset.theme));
  assert.equal(themes.length, 2, 'a dark and a light theme');
  for (const theme of themes) {
    await page.click(`#theme-switch .theme-btn[data-theme="${theme}"]`);
    const look = await waitInPage(page, async ([th, t, s]) => {
      const { state } = await import('/assets/js/state.js');
      if (state.activeThemeId !== th) return null;
      return {
        ink: getComputedStyle(document.getElementById('node-' + t)).color,
        paper: getComputedStyle(document.getElementById('node-' + s)).backgroundColor,
      };
    }, [theme, text.id, screen.id]);
    const ratio = contrast(look.ink, look.paper);
    assert.ok(ratio >= 3, `theme ${theme}: ${look.ink} on ${look.paper} is ${ratio.toFixed(2)}:1`);
  }
});

test('a second screen from the frame menu goes beside the first, in view, with its own label', async () => {
  const first = await presetScreen();
  const second = await presetScreen();
  const [a, b] = [await rectOf(`#node-${first.id}`), await rectOf(`#node-${second.id}`)];
  assert.equal(overlap(a, b), false, 'the screens do not overlap');
  assert.equal(overlap(await rectOf(`#frame-label-${first.id}`), await rectOf(`#frame-label-${second.id}`)), false, 'nor do their labels');
  const view = await rectOf('#canvas-wrap');
  const c = { x: b.x + b.w / 2, y: b.y + b.h / 2 };
  assert.ok(c.x > view.x && c.x < view.x + view.w && c.y > view.y && c.y < view.y + view.h, 'the new screen is brought into view');
  assert.deepEqual((await doc()).selected, [second.id]);
  // A third one goes beside the second.
  const third = await presetScreen();
  assert.equal(overlap(await rectOf(`#node-${second.id}`), await rectOf(`#node-${third.id}`)), false);
});

test('a new screen starts below the ruler, also when it goes beside another', async () => {
  const ruler = await rectOf('#ruler-h-canvas');
  const first = await presetScreen();
  assert.equal(first.y, 0, 'on a fresh view the first screen starts at the top of the world');
  for (const screen of [first, await presetScreen()]) {
    const r = await rectOf(`#node-${screen.id}`);
    assert.ok(r.y >= ruler.y + ruler.h, `screen ${screen.id} starts at ${r.y}, below the ruler's ${ruler.y + ruler.h}`);
  }
});

test('a copy of an element inside a screen is pasted into that screen', async () => {
  const screen = await presetScreen();
  const text = await typeText(await centreOf(`#node-${screen.id}`), 'Copy me');
  const at = await centreOf(`#node-${text.id}`);
  await page.mouse.click(at.x, at.y);
  assert.deepEqual((await doc()).selected, [text.id]);
  await page.keyboard.press('Control+c');
  await waitInPage(page, () => document.getElementById('toast').textContent === '1 element copied');
  await page.keyboard.press('Control+v');
  const after = await waitInPage(page, async () => {
    const { state } = await import('/assets/js/state.js');
    return state.nodes.filter((n) => n.text === 'Copy me').length === 2 ? { nodes: JSON.parse(JSON.stringify(state.nodes)) } : null;
  });
  const copies = after.nodes.filter((n) => n.type === 'text' && n.text === 'Copy me' && n.id !== text.id);
  assert.equal(copies.length, 1);
  assert.equal(copies[0].parentId, screen.id, 'the copy is in the screen');
  assert.deepEqual(after.nodes.find((n) => n.id === screen.id).children, [text.id, copies[0].id]);
});

test('a picture uploaded with a screen selected that already holds an element goes into that screen', async () => {
  const screen = await presetScreen();
  await typeText(await centreOf(`#node-${screen.id}`), 'Caption');
  await page.click(`#frame-label-${screen.id}`);
  assert.deepEqual((await doc()).selected, [screen.id]);
  await page.click('#tool-image');
  const chooser = page.waitForEvent('filechooser');
  await page.click('#image-upload');
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDxbqgNwAAAABJRU5ErkJggg==', 'base64');
  await (await chooser).setFiles({ name: 'dot.png', mimeType: 'image/png', buffer: png });
  const image = await waitInPage(page, async () => {
    const { state } = await import('/assets/js/state.js');
    const n = state.nodes.find((x) => x.type === 'image');
    return n ? JSON.parse(JSON.stringify(n)) : null;
  });
  assert.equal(image.parentId, screen.id, 'the picture is in the screen, so it is exported');
  assert.equal((await doc()).nodes.find((n) => n.id === screen.id).children.length, 2);
});

// Pixels of a ruler with any ink on them.
const rulerInk = (id) => page.evaluate((i) => {
  const c = document.getElementById(i);
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let k = 3; k < d.length; k += 4) if (d[k]) n++;
  return n;
}, id);

test('the rulers are drawn again on coming back from a board', async () => {
  for (const board of ['color', 'model', 'mock']) {
    assert.ok(await rulerInk('ruler-h-canvas') > 100, `${board}: the ruler is drawn before`);
    await page.click(`#mode-tabs .mode-tab[data-mode="${board}"]`);
    await waitInPage(page, () => !document.body.classList.contains('design-mode'));
    // WebKit drops the picture of a surface hidden this way; clear it as that engine does.
    await page.evaluate(() => {
      for (const id of ['ruler-h-canvas', 'ruler-v-canvas']) {
        const c = document.getElementById(id);
        c.getContext('2d').clearRect(0, 0, c.width, c.height);
      }
    });
    await page.click('#mode-tabs .mode-tab[data-mode="design"]');
    await waitInPage(page, () => document.body.classList.contains('design-mode'));
    assert.ok(await rulerInk('ruler-h-canvas') > 100, `${board}: the horizontal ruler is drawn after`);
    assert.ok(await rulerInk('ruler-v-canvas') > 100, `${board}: the vertical ruler is drawn after`);
  }
});

test('undoing a new screen leaves no label behind, even one the last drawing does not know', async () => {
  const first = await presetScreen();
  const second = await presetScreen();
  const labels = () => page.$$eval('#canvas .frame-label', (els) => els.map((e) => e.id));
  assert.deepEqual(await labels(), [`frame-label-${first.id}`, `frame-label-${second.id}`]);
  // A drawing cut short can leave a label in the world layer that no drawn root owns.
  await page.evaluate((id) => {
    const stray = document.getElementById('frame-label-' + id).cloneNode(true);
    stray.id = 'frame-label-stray';
    document.getElementById('canvas').append(stray);
  }, second.id);
  await page.keyboard.press('Control+z');
  await waitInPage(page, async (id) => {
    const { getNode } = await import('/assets/js/state.js');
    return !getNode(id);
  }, second.id);
  assert.deepEqual(await labels(), [`frame-label-${first.id}`], 'only the remaining screen has a label');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await labels(), []);
});

test('a text from elsewhere without autoSize wraps at its width on the canvas; with it, it runs on one line', async () => {
  const { loadDesign, designNode } = await import('../helpers/canvas.mjs');
  const words = 'one two three four five six seven eight nine ten';
  await loadDesign(page, {
    nodes: [
      designNode('s', 'frame', null, { pageId: 'pg1', w: 390, h: 600, screenH: 600, layout: 'stack', fill: '#ffffff', children: ['plain', 'auto'] }),
      designNode('plain', 'text', 's', { x: 10, y: 10, w: 80, h: 20, text: words, fontSize: 16, typoId: null }),
      designNode('auto', 'text', 's', { x: 10, y: 300, w: 80, h: 20, text: words, fontSize: 16, typoId: null, autoSize: true }),
    ],
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
  });
  const drawn = await page.evaluate(async () => {
    const { getNode } = await import('/assets/js/state.js');
    const box = (id) => {
      const el = document.getElementById('node-' + id);
      return { w: el.offsetWidth, h: el.offsetHeight, stored: getNode(id).w };
    };
    return { plain: box('plain'), auto: box('auto') };
  });
  assert.equal(drawn.plain.w, 80, 'the text keeps its width');
  assert.equal(drawn.plain.stored, 80, 'and drawing does not widen it');
  assert.ok(drawn.plain.h > 2 * 16, `it wraps onto several lines (${drawn.plain.h} px high)`);
  assert.ok(drawn.auto.w > 200 && drawn.auto.h < 2 * 16 * 1.4, `the auto-width text runs on one line (${drawn.auto.w} × ${drawn.auto.h})`);
});
