// The canvas after a press, a move and a release of a drag, and after
// opening a design, against a full render of the same document: a press and
// a release redraw only what changed and a move touches only the dragged
// element, yet what they leave must be element for element what render()
// draws, with the same sizes measured back into the document. Real mouse in
// Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor } from '../helpers/browser.mjs';
import { interactionDesign, loadInteractionDesign } from '../helpers/canvas.mjs';

let page;
let problems;
let stop;

before(async () => {
  ({ page, problems, stop } = await startEditor({ allow: [/fonts\.googleapis/] }));
});

after(async () => {
  await stop?.();
  assert.deepEqual(problems, [], 'the page logged no errors');
});

const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

// Every node element and frame label of the canvas as markup, and the nodes
// as JSON. `moving` (a node id) leaves out what a running drag writes on
// purpose: the marks of the drag and the drop, the unclipped ancestors, and
// where the dragged element stands (a move shifts it by a transform).
const PICTURE = async (moving) => {
  const { state } = await import('/assets/js/state.js');
  const els = [...document.getElementById('canvas').children].filter((el) => el.matches('.node, .frame-label'));
  const html = els.map((el) => {
    const copy = el.cloneNode(true);
    if (moving) {
      for (const e of [copy, ...copy.querySelectorAll('*')]) {
        e.classList.remove('drag-source', 'drag-layer', 'drop-target');
        if (!e.classList.length) e.removeAttribute('class');
        for (const p of ['overflow', 'overflow-x', 'overflow-y']) if (e.style.getPropertyValue(p) === 'visible') e.style.removeProperty(p);
        if (e.id === 'node-' + moving) for (const p of ['left', 'top', 'transform']) e.style.removeProperty(p);
        if (e.getAttribute('style') === '') e.removeAttribute('style');
      }
    }
    return copy.outerHTML;
  });
  return { html, nodes: JSON.stringify(state.nodes) };
};

const picture = (moving = null) => page.evaluate(PICTURE, moving);

// The picture now, then after a forced full render.
async function fastAndFull(moving = null) {
  const fast = await picture(moving);
  await page.evaluate(async () => (await import('/assets/js/render.js')).render());
  const full = await picture(moving);
  return { fast, full };
}

function assertSame({ fast, full }, what) {
  assert.equal(fast.html.length, full.html.length, `${what}: as many top elements`);
  fast.html.forEach((h, i) => assert.equal(h, full.html[i], `${what}: element ${i}`));
  assert.equal(fast.nodes, full.nodes, `${what}: the measured sizes`);
}

async function setUp() {
  await loadInteractionDesign(page);
  await frame();
}

async function middleOf(selector) {
  const b = await page.locator(selector).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}
const centre = (id) => middleOf(`#node-${id}`);

// [what, the node pressed (its element's middle; or an element's selector), whether Ctrl is held (to pick it inside its parent),
//  the node dragged, where the pointer goes (from the nodes' boxes)]
const DRAGS = [
  ['a free box moved inside its screen', 'free', false, 'free', async (p) => ({ x: p.x - 120, y: p.y + 90 })],
  ['a free box dropped between two items of a column', 'free', false, 'free', async () => {
    const a = await page.locator('#node-A').boundingBox();
    const b = await page.locator('#node-B').boundingBox();
    return { x: a.x + 100, y: (a.y + a.height + b.y) / 2 };
  }],
  ['an item of a column moved after the next one', 'A', true, 'A', async () => {
    const c = await page.locator('#node-C').boundingBox();
    return { x: c.x + c.width / 2, y: c.y + c.height - 3 };
  }],
  ['an item of a column dragged out onto the canvas', 'B', true, 'B', async () => {
    const list = await page.locator('#node-list').boundingBox();
    return { x: list.x + list.width / 2, y: list.y + list.height + 70 };
  }],
  ['a screen moved by its label', '#frame-label-list', false, 'list', async (p) => ({ x: p.x + 40, y: p.y + 30 })],
  ['a text picked from a card and moved into another screen', 'title', true, 'title', async () => centre('peer')],
];

test('after a press, a move and a release of a drag the canvas is what a full render draws', async () => {
  for (const [what, pressed, ctrl, dragged, to] of DRAGS) {
    for (const stage of ['press', 'move', 'release']) {
      await setUp();
      const from = pressed.startsWith('#') ? await middleOf(pressed) : await centre(pressed);
      const target = await to(from);
      await page.mouse.move(from.x, from.y);
      if (ctrl) await page.keyboard.down('Control');
      await page.mouse.down();
      if (ctrl) await page.keyboard.up('Control');
      await frame();
      if (stage === 'press') {
        assert.deepEqual(await page.evaluate(async () => [...(await import('/assets/js/state.js')).state.selected]), [dragged], `${what}: pressed`);
        assertSame(await fastAndFull(), `${what}, after the press`);
        await page.mouse.up();
        continue;
      }
      await page.mouse.move(target.x, target.y, { steps: 8 });
      await frame();
      if (stage === 'move') {
        assertSame(await fastAndFull(dragged), `${what}, after the moves`);
        await page.mouse.up();
        continue;
      }
      await page.mouse.up();
      await frame();
      assertSame(await fastAndFull(), `${what}, after the release`);
    }
  }
});

test('a press and release without a move, and a click on another node, leave a full render\'s drawing', async () => {
  await setUp();
  for (const id of ['free', 'peer', 'card', 'list']) {
    const p = await centre(id);
    await page.mouse.click(p.x, p.y);
    await frame();
    assertSame(await fastAndFull(), `a click on ${id}`);
  }
});

test('a design opened the way the editor boots is drawn as a full render draws it', async () => {
  const got = await page.evaluate(async (design) => {
    const [{ state, seedDefaults }, hist, pages, render, app] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
      import('/assets/js/render.js'), import('/assets/js/app.js')]);
    hist.loadDocument(design);
    state.activePageId = null;
    seedDefaults();
    pages.seedPages();
    hist.saveHistory();
    render.render();
    // The boot ends by opening the Design tab, which draws what changed since.
    app.openMode('design');
    return true;
  }, interactionDesign());
  assert.equal(got, true);
  assertSame(await fastAndFull(), 'an opened design');
});
