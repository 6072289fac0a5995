// The Layers panel, the wheel and the remembered view, driven with the real
// mouse in Chromium. Every change through the panel is one undo step; a drop
// the tree rules refuse changes nothing.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startEditor } from '../helpers/browser.mjs';
import { loadDesign } from '../helpers/canvas.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { designDocument } from '../helpers/design.mjs';

let page;
let stop;

before(async () => {
  ({ page, stop } = await startEditor({ allow: [/fonts\.googleapis/] }));
});

after(() => stop?.());

const node = (id, type, parentId, fields = {}) => ({
  id, type, name: id, parentId, x: 0, y: 0, w: 100, h: 40, visible: true, locked: false,
  ...(type === 'image' || type === 'instance' ? {} : { children: [] }), ...fields,
});

// Screens in a section, a column of three texts, a stack of three boxes, a
// single-child box holding one text, and a loose text, all on page pg1.
function layersDesign() {
  const nodes = [
    node('sec', 'section', null, { pageId: 'pg1', w: 900, h: 900, children: ['scr'] }),
    node('scr', 'frame', 'sec', { x: 20, y: 40, w: 390, h: 800, layout: 'stack', children: ['col', 'stk', 'one'] }),
    node('col', 'column', 'scr', { children: ['A', 'B', 'C'], w: 200, h: 200 }),
    node('A', 'text', 'col', { text: 'A' }), node('B', 'text', 'col', { text: 'B' }), node('C', 'text', 'col', { text: 'C' }),
    node('stk', 'stack', 'scr', { y: 300, w: 200, h: 200, children: ['X', 'Y', 'Z'] }),
    node('X', 'container', 'stk'), node('Y', 'container', 'stk'), node('Z', 'container', 'stk'),
    node('one', 'container', 'scr', { y: 600, children: ['held'] }), node('held', 'text', 'one', { text: 'held' }),
    node('loose', 'text', null, { pageId: 'pg1', x: 1000, text: 'loose' }),
    node('sec2', 'section', null, { pageId: 'pg1', x: 1200, w: 300, h: 300 }),
  ];
  return {
    nodes, pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
  };
}

const inPage = (fn, arg) => page.evaluate(fn, arg);
const doc = () => inPage(async () => {
  const { state } = await import('/assets/js/state.js');
  const pick = (n) => ({ name: n.name, visible: n.visible, locked: n.locked, parentId: n.parentId, children: n.children });
  return {
    nodes: Object.fromEntries(state.nodes.map((n) => [n.id, pick(n)])),
    order: state.nodes.map((n) => n.id),
    history: state.history.length,
    index: state.historyIndex,
    selected: [...state.selected],
  };
});
const rows = () => inPage(() => [...document.querySelectorAll('#layers-list .layer-item')].map((r) => r.dataset.id));
const row = (id) => page.locator(`#layers-list .layer-item[data-id="${id}"]`);
const undo = () => inPage(async () => (await import('/assets/js/history.js')).undo());
const toast = () => inPage(() => document.getElementById('toast').textContent);

beforeEach(async () => {
  await loadDesign(page, layersDesign());
  await inPage(() => document.getElementById('toast').replaceChildren());
});

test('the list shows the front first and follows folding, which is not an edit', async () => {
  assert.deepEqual(await rows(), ['sec2', 'loose', 'sec', 'scr', 'one', 'held', 'stk', 'Z', 'Y', 'X', 'col', 'A', 'B', 'C']);
  const before = (await doc()).history;
  await row('stk').locator('.layer-caret').click();
  assert.deepEqual(await rows(), ['sec2', 'loose', 'sec', 'scr', 'one', 'held', 'stk', 'col', 'A', 'B', 'C']);
  assert.equal(await row('stk').locator('.layer-caret').getAttribute('title'), 'Expand');
  assert.equal((await doc()).history, before);
  // Selecting a node inside a folded row opens it again.
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.selected = new Set(['Y']);
    hooks.render();
  });
  assert.ok((await rows()).includes('Y'));
  await row('A').click();
  assert.deepEqual((await doc()).selected, ['A']);
  await row('B').click({ modifiers: ['Shift'] });
  assert.deepEqual((await doc()).selected, ['A', 'B']);
  assert.equal(await page.locator('#node-B').evaluate((el) => el.classList.contains('selected')), true);
});

test('rename, hide and lock are one undo step each', async () => {
  const start = (await doc()).history;
  await row('B').locator('.layer-name').dblclick();
  const input = row('B').locator('input.layer-rename');
  await input.fill('Title <i>');
  await input.press('Enter');
  let d = await doc();
  assert.equal(d.nodes.B.name, 'Title <i>');
  assert.equal(await row('B').locator('.layer-name').textContent(), 'Title <i>');
  assert.equal(d.history, start + 1);

  await row('B').locator('.layer-vis').click();
  d = await doc();
  assert.equal(d.nodes.B.visible, false);
  assert.equal(d.history, start + 2);
  assert.equal(await page.locator('#node-B').evaluate((el) => getComputedStyle(el).display), 'none');
  assert.equal(await row('B').getAttribute('class'), 'layer-item selected hidden');

  await row('C').click();
  await row('C').locator('.layer-lock').click();
  d = await doc();
  assert.equal(d.nodes.C.locked, true);
  assert.deepEqual(d.selected, [], 'locking removes the node from the selection');
  assert.equal(d.history, start + 3);

  await undo();
  assert.equal((await doc()).nodes.C.locked, false);
  await undo();
  assert.equal((await doc()).nodes.B.visible, true);
  await undo();
  assert.equal((await doc()).nodes.B.name, 'B');

  const settled = await doc();
  await row('A').locator('.layer-name').dblclick();
  await row('A').locator('input.layer-rename').press('Escape');
  const after = await doc();
  assert.deepEqual([after.history, after.index, after.nodes.A.name], [settled.history, settled.index, 'A'], 'a cancelled rename records nothing');
});

// Drags row `from` onto row `to` at `where` (0 top … 1 bottom of the row).
async function dragRow(from, to, where) {
  const box = await row(to).boundingBox();
  await row(from).dragTo(row(to), { targetPosition: { x: box.width / 2, y: Math.max(1, Math.min(box.height - 1, box.height * where)) } });
}

test('reordering by drag follows the list order, one undo step each', async () => {
  const start = (await doc()).history;
  await dragRow('C', 'A', 0.1);
  let d = await doc();
  assert.deepEqual(d.nodes.col.children, ['C', 'A', 'B'], 'top quarter of a column row: before it');
  assert.equal(d.history, start + 1);
  assert.equal(await toast(), 'Reordered');

  await dragRow('X', 'Z', 0.1);
  d = await doc();
  assert.deepEqual(d.nodes.stk.children, ['Y', 'Z', 'X'], 'top quarter of a stack row: in front of it');
  assert.equal(d.history, start + 2);

  await dragRow('loose', 'stk', 0.5);
  d = await doc();
  assert.equal(d.nodes.loose.parentId, 'stk', 'the middle of an accepting row: into it');
  assert.equal(d.nodes.stk.children.at(-1), 'loose');
  assert.equal(await toast(), 'Moved into "stk"');
  assert.equal(d.history, start + 3);

  await undo();
  d = await doc();
  assert.equal(d.nodes.loose.parentId, null);
  assert.deepEqual(d.nodes.stk.children, ['Y', 'Z', 'X']);
});

test('drops that break the tree rules are refused with no commit', async () => {
  const start = await doc();
  const cases = [
    ['sec2', 'scr', 0.1, 'Sections stay on the canvas, outside other elements'],
    ['loose', 'scr', 0.9, 'A section holds only screens'],
    ['loose', 'held', 0.1, '“one” holds one element — give it a layout to hold more'],
  ];
  for (const [from, to, where, message] of cases) {
    await dragRow(from, to, where);
    const d = await doc();
    assert.deepEqual(d, start, `${from} onto ${to}`);
    assert.equal(await toast(), message, `${from} onto ${to}`);
  }
});

test('a drop on the list\'s empty area sends a layer to the back of the canvas', async () => {
  const list = page.locator('#layers-list');
  const box = await list.boundingBox();
  await row('B').dragTo(list, { targetPosition: { x: box.width / 2, y: box.height - 4 } });
  const d = await doc();
  assert.equal(d.nodes.B.parentId, null);
  assert.equal(d.order[0], 'B');
  assert.deepEqual(d.nodes.col.children, ['A', 'C']);
  assert.equal((await rows()).at(-1), 'B', 'the bottom of the list');
});

test('a long list builds the rows in view, follows scrolling and reveals a selected row', async () => {
  const nodes = [];
  for (let i = 0; i < 1000; i++) nodes.push(node(`r${i}`, 'container', null, { pageId: 'pg1', x: i * 5 }));
  await loadDesign(page, { ...layersDesign(), nodes });
  const view = () => inPage(() => {
    const list = document.getElementById('layers-list');
    const ids = [...list.querySelectorAll('.layer-item')].map((r) => r.dataset.id);
    const visible = ids.filter((id) => {
      const r = list.querySelector(`[data-id="${id}"]`).getBoundingClientRect();
      const l = list.getBoundingClientRect();
      return r.bottom > l.top && r.top < l.bottom;
    });
    return { built: ids.length, first: visible[0], last: visible.at(-1), height: list.scrollHeight };
  });
  const top = await view();
  assert.ok(top.built < 200, `only the rows near the view are built (${top.built})`);
  assert.equal(top.first, 'r999', 'the front-most first');
  assert.ok(top.height >= 1000 * 28, 'the list is as tall as all its rows');
  await page.locator('#layers-list').evaluate((el) => { el.scrollTop = 500 * 28; });
  await page.waitForFunction(() => !!document.querySelector('#layers-list [data-id="r499"]'));
  const middle = await view();
  assert.equal(middle.first, 'r499');
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.selected = new Set(['r5']);
    hooks.render();
  });
  const shown = await inPage(() => {
    const list = document.getElementById('layers-list');
    const row = list.querySelector('.layer-item.selected');
    const r = row.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return { id: row.dataset.id, inside: r.top >= l.top && r.bottom <= l.bottom - 8 + 0.5 };
  });
  assert.deepEqual(shown, { id: 'r5', inside: true });
  await row('r5').click({ modifiers: ['Shift'] });
  assert.deepEqual((await doc()).selected, [], 'rows built late take clicks like the rest');
});

test('Ctrl+wheel zooms about the pointer; a plain wheel pans', async () => {
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { applyTransform } = await import('/assets/js/viewport.js');
    Object.assign(state, { panX: 60, panY: 60, zoom: 1 });
    applyTransform();
  });
  const view = () => inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    return { panX: state.panX, panY: state.panY, zoom: state.zoom };
  });
  const wrap = await page.locator('#canvas-wrap').boundingBox();
  const at = { x: 700, y: 500 };
  const world = (v) => ({ x: (at.x - wrap.x - v.panX) / v.zoom, y: (at.y - wrap.y - v.panY) / v.zoom });
  await page.mouse.move(at.x, at.y);
  const before = await view();
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await waitInPage(page, async () => (await import('/assets/js/state.js')).state.zoom !== 1);
  const zoomed = await view();
  assert.ok(Math.abs(zoomed.zoom - 1.1) < 1e-9, `zoom ${zoomed.zoom}`);
  const w0 = world(before);
  const w1 = world(zoomed);
  assert.ok(Math.abs(w0.x - w1.x) < 1e-6 && Math.abs(w0.y - w1.y) < 1e-6, `the world point stays put: ${JSON.stringify([w0, w1])}`);
  assert.equal(await page.locator('#frame-label-scr').evaluate((el) => el.style.getPropertyValue('--zoom')), String(zoomed.zoom),
    'the frame label keeps its size on screen');
  await page.mouse.wheel(30, 40);
  await waitInPage(page, async (z) => (await import('/assets/js/state.js')).state.panX !== z, zoomed.panX);
  const panned = await view();
  assert.deepEqual([panned.panX, panned.panY, panned.zoom], [zoomed.panX - 30, zoomed.panY - 40, zoomed.zoom]);
});

// How many elements Chromium restyled while `act` ran and through the two frames after it (its
// timeline's count of each style pass).
async function restyledBy(act) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const ended = new Promise((res) => cdp.once('Tracing.tracingComplete', res));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline', transferMode: 'ReportEvents' });
  await act();
  await inPage(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res))));
  await cdp.send('Tracing.end');
  await ended;
  await cdp.detach();
  const passes = events.filter((e) => e.name === 'UpdateLayoutTree' && Number.isFinite(e.args?.elementCount));
  assert.ok(passes.length > 0, 'the trace shows style passes');
  return passes.reduce((sum, e) => sum + e.args.elementCount, 0);
}

test('a wheel zoom restyles no drawn element, only what keeps its size on screen', async () => {
  await loadDesign(page, designDocument(600));
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    Object.assign(state, { panX: 60, panY: 60, zoom: 0.5 });
    (await import('/assets/js/viewport.js')).applyTransform();
    await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  });
  const drawn = await inPage(() => ({
    nodes: document.querySelectorAll('#canvas .node').length,
    labels: document.querySelectorAll('#canvas .frame-label').length,
  }));
  assert.ok(drawn.nodes > 20 * (drawn.labels + 4), `a design of many elements and few labels: ${JSON.stringify(drawn)}`);
  await page.mouse.move(700, 500);
  const pan = await restyledBy(() => page.mouse.wheel(0, 40));
  const zoom = await restyledBy(async () => {
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
  });
  // A pan restyles the world layer; a zoom adds the labels, the pins' layer and the zoom's own
  // label in the toolbar, never the drawing.
  assert.ok(zoom <= pan + drawn.labels + 4, `zoom restyled ${zoom} elements, pan ${pan}, with ${drawn.labels} labels and ${drawn.nodes} nodes`);
  const label = await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const el = document.querySelector('#canvas .frame-label');
    const pins = document.querySelector('#canvas .comment-layer');
    return { zoom: state.zoom, carried: el.style.getPropertyValue('--zoom'), scale: new DOMMatrix(getComputedStyle(el).transform).a,
      pins: pins?.style.getPropertyValue('--zoom') };
  });
  assert.equal(label.pins, String(label.zoom), 'the comment pins keep their size on screen too');
  assert.ok(Math.abs(label.zoom - 0.55) < 1e-9, `zoomed in: ${label.zoom}`);
  assert.equal(label.carried, String(label.zoom));
  assert.ok(Math.abs(label.scale - 1 / label.zoom) < 1e-4, `the label is drawn at 1/zoom: ${label.scale}`);
});

test('the view is saved and restored per page under qv_viewport_<project>:<page>', async () => {
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { applyTransform } = await import('/assets/js/viewport.js');
    localStorage.clear();
    state.projectId = 'proj9';
    Object.assign(state, { panX: 11, panY: 22, zoom: 0.5 });
    applyTransform();
  });
  // The view is saved a moment after it settles.
  const saved = await waitInPage(page, () => localStorage.getItem('qv_viewport_proj9:pg1'));
  const result = await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { applyTransform } = await import('/assets/js/viewport.js');
    const { switchPage } = await import('/assets/js/pages.js');
    switchPage('pg2');
    const onSecond = { panX: state.panX, panY: state.panY, zoom: state.zoom };
    Object.assign(state, { panX: -5, panY: -6, zoom: 2 });
    applyTransform();
    switchPage('pg1');
    const back = { panX: state.panX, panY: state.panY, zoom: state.zoom };
    const second = localStorage.getItem('qv_viewport_proj9:pg2');
    delete state.projectId;
    return { onSecond, back, second, transform: document.getElementById('canvas').style.transform };
  });
  assert.deepEqual(JSON.parse(saved), { panX: 11, panY: 22, zoom: 0.5 });
  assert.deepEqual(result.onSecond, { panX: 11, panY: 22, zoom: 0.5 }, 'an empty page with no saved view keeps the view');
  assert.deepEqual(JSON.parse(result.second), { panX: -5, panY: -6, zoom: 2 }, 'leaving a page saves its view');
  assert.deepEqual(result.back, { panX: 11, panY: 22, zoom: 0.5 });
  assert.equal(result.transform, 'translate(11px, 22px) scale(0.5)');
});
