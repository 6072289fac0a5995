// Working on the canvas with the real mouse and keyboard in Chromium:
// selecting at levels (with a controlled clock for the double click),
// drawing into a column, dragging between, into and out of containers,
// Alt-drag copies, presses that change nothing, resizing with snapping at
// zoom 2, editing a text through a full render, the context menu, and a
// viewer's attempts. Each scenario ends with exact document checks and one
// undo step that restores the document exactly.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startEditor, openPage } from '../helpers/browser.mjs';
import { openEditor, loadDesign, interactionDesign, loadInteractionDesign, INTERACTION_VIEW, withoutCounters } from '../helpers/canvas.mjs';

let server;
let page;
let problems;
let stop;

before(async () => {
  ({ server, page, problems, stop } = await startEditor({ allow: [/fonts\.googleapis/] }));
});

after(async () => {
  await stop?.();
  assert.deepEqual(problems, [], 'the page logged no errors');
});

const inPage = (fn, arg) => page.evaluate(fn, arg);

// The document as the checks compare it: every node's tree and place, the undo position and the selection.
const doc = () => inPage(async () => {
  const [{ state }, { captureState }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
  const pick = (n) => ({ parentId: n.parentId, children: n.children, x: n.x, y: n.y, w: n.w, h: n.h, text: n.text });
  return {
    nodes: Object.fromEntries(state.nodes.map((n) => [n.id, pick(n)])),
    count: state.nodes.length,
    steps: state.history.length,
    index: state.historyIndex,
    selected: [...state.selected],
    tool: state.tool,
    snapshot: captureState(),
  };
});
const undo = () => inPage(async () => (await import('/assets/js/history.js')).undo());
const toast = () => inPage(() => document.getElementById('toast').textContent);
// The client centre of a node's element (or of a point inside it, as fractions).
async function at(id, fx = 0.5, fy = 0.5) {
  const b = await page.locator(`#node-${id}`).boundingBox();
  return { x: b.x + b.width * fx, y: b.y + b.height * fy };
}
async function box(id) {
  return page.locator(`#node-${id}`).boundingBox();
}
// A drag with the real mouse in small steps, optionally holding a key.
async function drag(from, to, { steps = 8, hold = null } = {}) {
  await page.mouse.move(from.x, from.y);
  if (hold) await page.keyboard.down(hold);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  await page.mouse.up();
  if (hold) await page.keyboard.up(hold);
}

// A click with a key held (the mouse alone takes no modifier keys).
async function clickWith(p, key, opts = {}) {
  await page.keyboard.down(key);
  await page.mouse.click(p.x, p.y, opts);
  await page.keyboard.up(key);
}

// One undo step back to the document as it was before the scenario.
async function undoesExactly(before, steps) {
  const now = await doc();
  assert.equal(now.steps, before.steps + steps, `${steps} undo step(s) recorded`);
  for (let i = 0; i < steps; i++) await undo();
  const back = await doc();
  assert.equal(withoutCounters(back.snapshot), withoutCounters(before.snapshot), 'undo restores the document exactly, ids once given staying given');
}

beforeEach(async () => {
  await loadInteractionDesign(page);
  await inPage(() => { document.getElementById('toast').textContent = ''; });
});

test('selection levels: a click picks the outermost level, a second press within 350 ms drills in, Escape climbs', async () => {
  // A browser of its own, so the controlled clock touches no other scenario.
  const own = await launchBrowser();
  try {
    const { page: p } = await openEditor(openPage, own, server.url, { allow: [/fonts\.googleapis/] });
    await loadDesign(p, interactionDesign());
    await p.evaluate(async (view) => {
      const { state } = await import('/assets/js/state.js');
      Object.assign(state, view);
      (await import('/assets/js/viewport.js')).applyTransform();
      (await import('/assets/js/history.js')).saveHistory();
    }, INTERACTION_VIEW);
    await p.clock.install({ time: 1_000_000 });
    await p.clock.pauseAt(2_000_000);
    const look = () => p.evaluate(async () => {
      const [{ state }, { captureState }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
      return { selected: [...state.selected], editing: document.activeElement?.id || null, steps: state.history.length, snap: captureState() };
    });
    const start = await look();
    const b = await p.locator('#node-title').boundingBox();
    const t = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    await p.mouse.click(t.x, t.y);
    assert.deepEqual((await look()).selected, ['card'], 'the outermost level inside the screen');
    await p.clock.fastForward(350);
    await p.mouse.click(t.x, t.y);
    assert.deepEqual((await look()).selected, ['card'], '350 ms later it is a new click, and the card keeps being the target');
    await p.clock.fastForward(349);
    await p.mouse.click(t.x, t.y);
    let now = await look();
    assert.deepEqual([now.selected, now.editing], [['title'], 'node-title'], 'within 350 ms: one level deeper, a text goes into editing');
    await p.keyboard.press('Escape');
    now = await look();
    assert.deepEqual([now.selected, now.editing], [['title'], null], 'Escape leaves the text');
    await p.keyboard.press('Escape');
    assert.deepEqual((await look()).selected, ['card'], 'Escape climbs to the parent');
    await p.keyboard.press('Escape');
    assert.deepEqual((await look()).selected, ['home']);
    await p.keyboard.press('Escape');
    now = await look();
    assert.deepEqual(now.selected, [], 'up from a screen clears');
    assert.deepEqual([now.steps, now.snap], [start.steps, start.snap], 'selecting changed nothing');
  } finally {
    await own.close();
  }
});

test('drawing a container over a column puts it into the column at the pointer', async () => {
  const before = await doc();
  await page.keyboard.press('r');
  assert.equal((await doc()).tool, 'container');
  const a = await box('A');
  const b = await box('B');
  // Between A and B: the box's middle lies in the gap, below A's middle.
  const gapY = (a.y + a.height + b.y) / 2;
  await drag({ x: a.x + 10, y: gapY - 15 }, { x: a.x + 110, y: gapY + 15 });
  const d = await doc();
  const made = Object.keys(d.nodes).find((id) => !before.nodes[id]);
  assert.ok(made, 'a node was made');
  assert.equal(d.nodes[made].parentId, 'col', 'the column is the outermost node that takes it');
  assert.deepEqual(d.nodes.col.children, ['A', made, 'B', 'C'], 'inserted at the pointer');
  assert.deepEqual([d.nodes[made].w, d.nodes[made].h], [100, 30]);
  assert.deepEqual(d.selected, [made]);
  assert.equal(d.tool, 'select', 'the tool returns to select');
  await undoesExactly(before, 1);
});

test('dragging a free box between two items of a column shows the line, moves it in, and one undo restores it', async () => {
  const before = await doc();
  const from = await at('free');
  const a = await box('A');
  const b = await box('B');
  const gap = { x: a.x + 100, y: (a.y + a.height + b.y) / 2 };
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(gap.x, gap.y, { steps: 10 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const shown = await inPage(() => {
    const line = document.getElementById('drop-line');
    const r = line.getBoundingClientRect();
    return { hidden: line.hidden, y: r.y + r.height / 2, w: r.width, target: document.querySelector('.drop-target')?.id };
  });
  assert.equal(shown.hidden, false, 'the insertion line shows');
  assert.ok(Math.abs(shown.y - gap.y) <= 1.5, `the line sits in the gap (${shown.y} vs ${gap.y})`);
  assert.equal(shown.w, a.width);
  assert.equal(shown.target, 'node-col');
  await page.mouse.up();
  const d = await doc();
  assert.equal(d.nodes.free.parentId, 'col');
  assert.deepEqual(d.nodes.col.children, ['A', 'free', 'B', 'C']);
  assert.deepEqual(d.nodes.home.children, ['peer', 'card']);
  assert.equal(await toast(), 'Moved into "col"');
  assert.equal(await inPage(() => document.getElementById('drop-line').hidden), true, 'the line goes with the drop');
  assert.equal(await inPage(() => document.querySelectorAll('.drop-target, .drag-source').length), 0);
  await undoesExactly(before, 1);
});

test('a drag meets a rotated box where it is drawn: its target and drop follow the shape, not the bounding rectangle', async () => {
  // [rotation, point from the box's centre, the node that takes the drop]
  const cases = [
    [0, [70, 0], 'peer'], [0, [0, 45], 'home'],
    // Inside the 45° box's bounding square (±77.8 px) but off its drawn diamond.
    [45, [50, 50], 'peer'], [45, [-40, 40], 'home'],
    [90, [0, 70], 'peer'], [90, [50, 0], 'home'],
  ];
  for (const [rotation, [dx, dy], want] of cases) {
    const what = `${rotation}° at (${dx}, ${dy})`;
    await loadInteractionDesign(page);
    // The second box becomes a 160 × 60 stack (so it takes a dropped box), turned by `rotation`.
    await inPage(async (deg) => {
      const [{ state, getNode }, { saveHistory }, { render }] = await Promise.all([
        import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/render.js')]);
      Object.assign(getNode('peer'), { w: 160, h: 60, layout: 'stack', rotation: deg });
      state.selected.clear();
      render();
      saveHistory();
    }, rotation);
    const c = await at('peer');
    const point = { x: c.x + dx, y: c.y + dy };
    // What the page itself draws under the point.
    const drawn = await inPage(({ x, y }) => document.elementFromPoint(x, y)?.closest('.node[id^="node-"]')?.id, point);
    assert.equal(drawn, `node-${want}`, `${what}: the page's own hit test`);
    const before = await doc();
    await page.mouse.move((await at('free')).x, (await at('free')).y);
    await page.mouse.down();
    await page.mouse.move(point.x, point.y, { steps: 8 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
    assert.equal(await inPage(() => document.querySelector('.drop-target')?.id), `node-${want}`, `${what}: the target shown`);
    await page.mouse.up();
    const d = await doc();
    assert.equal(d.nodes.free.parentId, want, `${what}: the drop`);
    await undoesExactly(before, 1);
  }
});

test('dragging an item out of a column onto empty canvas leaves it free, centred under the pointer', async () => {
  const before = await doc();
  const from = await at('B');
  const list = await box('list');
  // Select B inside the column first (Ctrl+click), then drag it out.
  await clickWith(from, 'Control');
  const target = { x: list.x + list.width / 2, y: list.y + list.height + 70 };
  await drag(from, target);
  const d = await doc();
  assert.equal(d.nodes.B.parentId, null);
  assert.deepEqual(d.nodes.col.children, ['A', 'C']);
  const placed = await box('B');
  assert.ok(Math.abs(placed.x + placed.width / 2 - target.x) <= 1, 'centred across');
  assert.ok(Math.abs(placed.y + placed.height / 2 - target.y) <= 1, 'centred down');
  assert.deepEqual([d.nodes.B.w, d.nodes.B.h], [200, 60], 'at its own size');
  assert.equal(await toast(), 'Moved to canvas');
  await undoesExactly(before, 1);
});

test('Alt-dragging makes a copy where the pointer lets go and leaves the pressed box in place', async () => {
  const before = await doc();
  const from = await at('free');
  await drag(from, { x: from.x - 100, y: from.y + 60 }, { hold: 'Alt' });
  const d = await doc();
  const made = Object.keys(d.nodes).filter((id) => !before.nodes[id]);
  assert.equal(made.length, 1, 'one copy');
  const copy = d.nodes[made[0]];
  assert.deepEqual(d.nodes.free, before.nodes.free, 'the pressed box stays');
  assert.equal(copy.parentId, 'home');
  assert.deepEqual([copy.x, copy.y, copy.w, copy.h], [160, 100, 80, 40]);
  assert.deepEqual(d.nodes.home.children, ['free', made[0], 'peer', 'card'], 'right after its source');
  assert.deepEqual(d.selected, [made[0]]);
  await undoesExactly(before, 1);
});

// The dragged element's own state: its layer, where its style places it and its transform.
const dragLook = (id) => inPage((elId) => {
  const el = document.getElementById(elId);
  return {
    layer: el.classList.contains('drag-layer'), willChange: getComputedStyle(el).willChange,
    left: el.style.left, top: el.style.top, translated: /translate\(/.test(el.style.transform),
    layers: document.querySelectorAll('.drag-layer').length,
  };
}, `node-${id}`);
const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} vs ${b}`);

test('a dragged box moves on a layer of its own by its transform alone, and the drop takes the layer away', async () => {
  const before = await doc();
  const from = await at('free');
  const start = await box('free');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + 100, { steps: 6 });
  await frame();
  const mid = await dragLook('free');
  assert.deepEqual(mid, { layer: true, willChange: 'transform', left: '260px', top: '40px', translated: true, layers: 1 },
    'promoted, left and top as at the press, moved by its transform');
  const moving = await box('free');
  near(moving.x, start.x + 30, 'follows the pointer across');
  near(moving.y, start.y + 100, 'follows the pointer down');
  await page.mouse.up();
  const after = await dragLook('free');
  assert.deepEqual(after, { layer: false, willChange: 'auto', left: '290px', top: '140px', translated: false, layers: 0 },
    'the drop draws it at its new place without the layer');
  const d = await doc();
  assert.deepEqual([d.nodes.free.x, d.nodes.free.y], [290, 140]);
  await undoesExactly(before, 1);
});

// In the page: counts, from now until `window.__moveWork.stop()`, the layout reads the page is asked for and
// the DOM writes it sees: nodes added and taken away, and attributes written again with the value they had.
const COUNT_MOVE_WORK = () => {
  const work = { reads: {}, added: 0, removed: 0, rewritten: [], on: true };
  const undo = [];
  const count = (name) => { if (work.on) work.reads[name] = (work.reads[name] ?? 0) + 1; };
  const wrap = (proto, name) => {
    const fn = proto[name];
    proto[name] = function counted(...args) { count(name); return fn.apply(this, args); };
    undo.push(() => { proto[name] = fn; });
  };
  const wrapGetter = (proto, name) => {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { ...d, get() { count(name); return d.get.call(this); } });
    undo.push(() => Object.defineProperty(proto, name, d));
  };
  for (const name of ['getBoundingClientRect', 'getClientRects']) wrap(Element.prototype, name);
  for (const name of ['elementFromPoint', 'elementsFromPoint']) wrap(Document.prototype, name);
  wrap(window, 'getComputedStyle');
  for (const name of ['offsetWidth', 'offsetHeight', 'offsetLeft', 'offsetTop']) wrapGetter(HTMLElement.prototype, name);
  for (const name of ['clientWidth', 'clientHeight', 'scrollLeft', 'scrollTop']) wrapGetter(Element.prototype, name);
  const records = [];
  const seen = new MutationObserver((list) => records.push(...list));
  seen.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeOldValue: true });
  work.stop = () => {
    work.on = false;
    records.push(...seen.takeRecords());
    seen.disconnect();
    for (const u of undo) u();
    // Each attribute record's new value is the next record's old value for that element and name, or the value now.
    const later = new Map();
    for (let i = records.length - 1; i >= 0; i--) {
      const r = records[i];
      if (r.type === 'childList') {
        work.added += r.addedNodes.length;
        work.removed += r.removedNodes.length;
        continue;
      }
      if (!later.has(r.target)) later.set(r.target, new Map());
      const next = later.get(r.target);
      const now = next.has(r.attributeName) ? next.get(r.attributeName) : r.target.getAttribute(r.attributeName);
      if (now === r.oldValue) work.rewritten.push(`${r.target.id || r.target.className} ${r.attributeName}`);
      next.set(r.attributeName, r.oldValue);
    }
    return { reads: work.reads, added: work.added, removed: work.removed, rewritten: work.rewritten };
  };
  window.__moveWork = work;
};

test('a drag’s moves read no layout and write only what changed: no element added or taken away, no attribute written again', async () => {
  const from = await at('free');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x - 4, from.y + 4);
  await frame();
  await inPage(COUNT_MOVE_WORK);
  // Down the screen past peer and card and back: guides come and go as the box lines up with them.
  const path = [];
  for (let i = 1; i <= 30; i++) path.push([from.x - 4 - 7 * i, from.y + 4 + 13 * i]);
  for (let i = 29; i >= 0; i--) path.push([from.x - 4 - 7 * i, from.y + 4 + 13 * i]);
  let guidesSeen = 0;
  for (const [x, y] of path) {
    await page.mouse.move(x, y);
    await frame();
    guidesSeen += await inPage(() => [...document.querySelectorAll('#snap-guides > *')].filter((el) => el.style.display !== 'none').length > 0);
  }
  const work = await inPage(() => window.__moveWork.stop());
  await page.mouse.up();
  assert.ok(guidesSeen > 0 && guidesSeen < path.length, `guides came and went (${guidesSeen} of ${path.length} moves)`);
  assert.deepEqual(work.reads, {}, 'no layout read');
  assert.equal(work.removed, 0, 'nothing taken away');
  // The guide layer keeps the most elements it needed (two lines and a badge each, the badge with its text).
  assert.ok(work.added <= 6, `${work.added} nodes added`);
  assert.deepEqual(work.rewritten, [], 'no attribute written again with its value');
  assert.equal(await inPage(() => document.getElementById('snap-guides').children.length), 0, 'the release empties the guide layer');
});

test('a screen dragged by its label takes its label along, and a drag back to the start leaves nothing behind', async () => {
  const label = await page.locator('#frame-label-list').boundingBox();
  const from = { x: label.x + 10, y: label.y + label.height / 2 };
  await page.mouse.click(from.x, from.y);
  const before = await doc();
  assert.deepEqual(before.selected, ['list']);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 40, from.y + 30, { steps: 5 });
  await frame();
  assert.equal((await dragLook('list')).layer, true, 'the screen is on its own layer');
  const moved = await page.locator('#frame-label-list').boundingBox();
  near(moved.x, label.x + 40, 'the label follows across');
  near(moved.y, label.y + 30, 'the label follows down');
  await page.mouse.up();
  let d = await doc();
  assert.deepEqual([d.nodes.list.x, d.nodes.list.y], [460, 30]);
  assert.equal((await dragLook('list')).layers, 0);
  await undoesExactly(before, 1);

  // Out and back again: the gesture ran, nothing changed, nothing stays promoted.
  const p = await at('free');
  await page.mouse.click(p.x, p.y);
  const selected = await doc();
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 60, p.y + 20, { steps: 4 });
  await frame();
  assert.equal((await dragLook('free')).layer, true);
  await page.mouse.move(p.x, p.y, { steps: 4 });
  await frame();
  await page.mouse.up();
  assert.deepEqual(await dragLook('free'), { layer: false, willChange: 'auto', left: '260px', top: '40px', translated: false, layers: 0 });
  d = await doc();
  assert.equal(d.snapshot, selected.snapshot, 'the document is as it was');
  assert.equal(d.steps, selected.steps, 'no undo step for a drag that ends where it began');
});

test('a press without movement, and an Alt-click, change nothing but the selection', async () => {
  const before = await doc();
  const p = await at('free');
  await page.mouse.click(p.x, p.y);
  await page.keyboard.down('Alt');
  await page.mouse.click(p.x, p.y);
  await page.keyboard.up('Alt');
  const q = await at('A');
  await page.mouse.click(q.x, q.y);
  const d = await doc();
  assert.equal(d.snapshot, before.snapshot, 'the document is as it was');
  assert.equal(d.steps, before.steps, 'no undo step');
  assert.deepEqual(d.selected, ['col'], 'a click inside the list screen selects its column');
});

test('resizing at zoom 2 snaps the moving edge to another box within 3 world px, as one step', async () => {
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    state.zoom = 2;
    state.panX = 400;
    state.panY = -100;
    (await import('/assets/js/viewport.js')).applyTransform();
  });
  const p = await at('peer');
  await page.mouse.click(p.x, p.y);
  const before = await doc();
  const handle = await page.locator('#node-peer .handle-e').boundingBox();
  const free = await box('free');
  // peer's right edge is at world 140; free's left at 260. Aim 2.5 world px short of 260 (5 screen px).
  const hx = handle.x + handle.width / 2;
  const hy = handle.y + handle.height / 2;
  const worldToGo = 260 - 140 - 2.5;
  await page.mouse.move(hx, hy);
  await page.mouse.down();
  await page.mouse.move(hx + worldToGo, hy, { steps: 4 });
  await page.mouse.move(hx + worldToGo * 2, hy, { steps: 6 });
  const guides = await inPage(() => [...document.querySelectorAll('#snap-guides .snap-guide')].map((g) => g.className));
  await page.mouse.up();
  const d = await doc();
  assert.deepEqual([d.nodes.peer.x, d.nodes.peer.y, d.nodes.peer.w, d.nodes.peer.h], [40, 200, 220, 60], 'the right edge meets free’s left edge exactly');
  assert.deepEqual(guides, ['snap-guide snap-v']);
  assert.ok(free.x > 0);
  assert.equal(await inPage(() => document.getElementById('snap-guides').children.length), 0, 'guides go with the release');
  await undoesExactly(before, 1);
});

test('guides drawn one set after another show exactly the latest set, and clearing empties the layer', async () => {
  const sets = [
    [{ type: 'v', x: 100, a: 0, b: 50, dist: 12 }, { type: 'h', y: 30, a: 10, b: 90, dist: -1 }],
    [{ type: 'h', y: 40, a: 0, b: 20, dist: 7.6 }],
    [{ type: 'v', x: 5, a: 5, b: 25, dist: -1 }, { type: 'v', x: 60, a: 0, b: 10, dist: -1 }, { type: 'h', y: 0, a: 0, b: 100, dist: 3 }],
  ];
  const shown = await inPage(async (all) => {
    const { drawGuides, clearGuides } = await import('/assets/js/canvas-marks.js');
    const look = () => [...document.getElementById('snap-guides').children].filter((el) => el.style.display !== 'none').map((el) => [
      el.className, el.style.left, el.style.top, el.style.width, el.style.height, el.style.transform, el.textContent]);
    const out = all.map((set) => { drawGuides(set); return look(); });
    clearGuides();
    out.push(look());
    return { out, left: document.getElementById('snap-guides').children.length };
  }, sets);
  assert.equal(shown.left, 0, 'clearing leaves no element behind');
  // The view is at zoom 1, pan (360, 80).
  assert.deepEqual(shown.out, [
    [['snap-guide snap-v', '460px', '80px', '', '50px', '', ''], ['snap-dist', '460px', '105px', '', '', 'translate(-50%, -50%)', '12'],
      ['snap-guide snap-h', '370px', '110px', '80px', '', '', '']],
    [['snap-guide snap-h', '360px', '120px', '20px', '', '', ''], ['snap-dist', '370px', '120px', '', '', 'translate(-50%, -50%)', '8']],
    [['snap-guide snap-v', '365px', '85px', '', '20px', '', ''], ['snap-guide snap-v', '420px', '80px', '', '10px', '', ''],
      ['snap-guide snap-h', '360px', '80px', '100px', '', '', ''], ['snap-dist', '410px', '80px', '', '', 'translate(-50%, -50%)', '3']],
    [],
  ]);
});

test('a text edited in place survives a full render mid-edit and is committed on blur', async () => {
  const t = await at('title');
  await clickWith(t, 'Control');
  const before = await doc();
  assert.deepEqual(before.selected, ['title']);
  await page.mouse.dblclick(t.x, t.y);
  assert.equal(await inPage(() => document.activeElement?.id), 'node-title', 'editing in its element');
  await page.keyboard.press('End');
  await page.keyboard.type(' there');
  // A collaborator's change, an undo or a tool call redraws everything.
  await inPage(async () => (await import('/assets/js/hooks.js')).hooks.render());
  const mid = await inPage(() => ({ id: document.activeElement?.id, editing: document.querySelector('#node-title')?.classList.contains('editing') }));
  assert.deepEqual(mid, { id: 'node-title', editing: true }, 'still editing in the new element');
  await page.keyboard.type(', world');
  await page.keyboard.press('Escape');
  const d = await doc();
  assert.equal(d.nodes.title.text, 'Hello there, world');
  assert.equal(await page.locator('#node-title').textContent(), 'Hello there, world');
  assert.equal(await inPage(() => document.querySelector('[contenteditable]')), null, 'editing ended');
  await undoesExactly(before, 1);
});

test('emptying an existing text removes it as one undo step', async () => {
  const t = await at('title');
  await clickWith(t, 'Control');
  const before = await doc();
  await page.mouse.dblclick(t.x, t.y);
  await page.keyboard.press('End');
  for (let i = 0; i < 5; i++) await page.keyboard.press('Backspace');
  const p = await at('peer');
  await page.mouse.click(p.x, p.y);
  const d = await doc();
  assert.equal(d.nodes.title, undefined, 'the empty text is gone');
  assert.deepEqual(d.nodes.card.children, []);
  await undoesExactly(before, 1);
});

test('a click with the text tool types a new text; left empty it leaves no trace', async () => {
  const before = await doc();
  await page.keyboard.press('t');
  const p = await box('home');
  await page.mouse.click(p.x + 100, p.y + 150);
  assert.equal(await inPage(() => document.activeElement?.classList.contains('editing')), true);
  await page.keyboard.type('New words');
  await page.keyboard.press('Escape');
  let d = await doc();
  const made = Object.keys(d.nodes).find((id) => !before.nodes[id]);
  assert.equal(d.nodes[made].text, 'New words');
  assert.equal(d.nodes[made].parentId, 'home');
  assert.deepEqual([d.nodes[made].x, d.nodes[made].y], [100, 150]);
  await undoesExactly(before, 1);

  await page.keyboard.press('t');
  await page.mouse.click(p.x + 100, p.y + 150);
  await page.keyboard.press('Escape');
  d = await doc();
  assert.equal(d.count, before.count, 'the empty text is removed');
  assert.deepEqual([d.index, d.steps], [before.index, before.steps + 1], 'without an undo step (the one undone stays to redo)');
});

// The rows of the open context menu.
const menuRows = () => inPage(() => {
  const menu = document.getElementById('ctx-menu');
  if (menu.hidden) return null;
  return [...menu.children].map((r) => (r.classList.contains('ctx-sep') ? '—' : `${r.children[0].textContent}|${r.children[1].textContent}`));
});

test('the context menu: a node’s items, a screen’s items, the empty canvas; an item acts as one step', async () => {
  const before = await doc();
  const a = await at('A');
  await page.mouse.click(a.x, a.y, { button: 'right' });
  assert.deepEqual((await doc()).selected, ['A'], 'the pressed node becomes the only selection');
  assert.deepEqual(await menuRows(), ['Copy|Ctrl+C', 'Duplicate|Ctrl+D', 'Select parent|', '—', 'Create component|', '—', 'Delete|Del']);
  await page.mouse.click(10, 10);
  assert.equal(await menuRows(), null, 'a click outside closes it');

  const label = await page.locator('#frame-label-home').boundingBox();
  await page.mouse.click(label.x + 5, label.y + 5);
  const home = await box('home');
  await page.mouse.click(home.x + 5, home.y + home.height - 5, { button: 'right' });
  assert.deepEqual(await menuRows(), ['Copy|Ctrl+C', 'Duplicate|Ctrl+D', '—', 'Bring to front|', 'Send to back|', '—', 'Delete|Del']);
  await page.keyboard.press('Escape');

  const list = await box('list');
  const empty = { x: list.x + list.width / 2, y: list.y + list.height + 70 };
  await page.mouse.click(empty.x, empty.y, { button: 'right' });
  assert.deepEqual((await doc()).selected, [], 'empty canvas clears the selection');
  assert.deepEqual(await menuRows(), ['Select all|Ctrl+A', 'Zoom to fit|0']);
  await page.mouse.click(empty.x, empty.y);

  await page.mouse.click(a.x, a.y, { button: 'right' });
  await page.locator('#ctx-menu .ctx-item[data-action="duplicate"]').click();
  assert.equal(await menuRows(), null);
  const d = await doc();
  const made = Object.keys(d.nodes).filter((id) => !before.nodes[id]);
  assert.equal(made.length, 1);
  assert.deepEqual(d.nodes.col.children, ['A', made[0], 'B', 'C']);
  await undoesExactly(before, 1);
});

test('a viewer selects and pans, and every editing entry point changes nothing', async () => {
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    state.readonly = true;
  });
  const before = await doc();
  const p = await at('free');
  await page.mouse.click(p.x, p.y);
  assert.deepEqual((await doc()).selected, ['free'], 'a viewer still selects');
  await drag(p, { x: p.x + 80, y: p.y + 80 });
  await drag(p, { x: p.x - 80, y: p.y }, { hold: 'Alt' });
  for (const key of ['Delete', 'ArrowRight', 'Control+d', 'Control+z', 'r', 't', 's', 'f']) await page.keyboard.press(key);
  assert.equal((await doc()).tool, 'select', 'creation tools stay out of reach');
  await page.keyboard.press('Control+c');
  await inPage(() => document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: new DataTransfer(), bubbles: true, cancelable: true })));
  const t = await at('title');
  await clickWith(t, 'Control');
  await page.mouse.dblclick(t.x, t.y);
  assert.equal(await inPage(() => document.querySelector('[contenteditable]')), null, 'no text editing');
  await page.mouse.click(p.x, p.y, { button: 'right' });
  assert.equal(await menuRows(), null, 'no context menu');
  assert.equal(await inPage(() => document.querySelector('#node-free .sel-handles')), null, 'no handles');
  await page.keyboard.press('h');
  const view = await inPage(async () => (await import('/assets/js/state.js')).state.panX);
  await drag({ x: p.x, y: p.y + 300 }, { x: p.x + 50, y: p.y + 300 });
  assert.equal(await inPage(async () => (await import('/assets/js/state.js')).state.panX), view + 50, 'the hand pans');
  const d = await doc();
  assert.equal(d.snapshot, before.snapshot, 'nothing changed');
  assert.equal(d.steps, before.steps, 'no undo step');
});
