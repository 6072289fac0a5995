import '../../helpers/check-commits.mjs';
// The Layers panel's rules: row order, icons, drop zones, the moves a drop
// makes and the drops it refuses; and the list as drawn into a page.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { undo, saveHistory, takeNamedMisses } from '../../../desktop/dist/assets/js/history.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { initHandles } from '../../../desktop/dist/assets/js/utils.js';
import {
  layerRows, rowsAfter, layerIcon, dropZone, planDrop, moveLayer, moveLayerToBack, visibleRange, revealScroll, ROW_H,
} from '../../../desktop/dist/assets/js/layers-rules.js';
import { renameLayer, renderLayers, resetLayers, initLayers } from '../../../desktop/dist/assets/js/layers.js';
import { frames } from '../../../desktop/dist/assets/js/frame.js';
import { freshProject, add } from '../doc/fixtures.mjs';
import { installDom } from '../shell/dom.mjs';

beforeEach(() => {
  freshProject();
  resetLayers();
});

const ids = (rows) => rows.map((r) => `${r.node.name}:${r.depth}`);
const roots = () => state.nodes.filter((n) => !n.parentId);

test('rows list the front first: reversed roots and stacks, laid-out children in order', () => {
  const stack = add('stack', { name: 'S' });
  for (const n of ['A', 'B', 'C']) add('text', { parent: stack, name: n });
  const col = add('column', { name: 'Col' });
  for (const n of ['A', 'B', 'C']) add('text', { parent: col, name: n });
  const section = add('section', { name: 'Sec' });
  add('frame', { parent: section, name: 'f1' });
  add('frame', { parent: section, name: 'f2' });
  assert.deepEqual(ids(layerRows(roots())), ['Sec:0', 'f2:1', 'f1:1', 'Col:0', 'A:1', 'B:1', 'C:1', 'S:0', 'C:1', 'B:1', 'A:1']);
  assert.deepEqual(ids(layerRows(roots(), getNode, new Set([stack.id, section.id]))), ['Sec:0', 'Col:0', 'A:1', 'B:1', 'C:1', 'S:0']);
  col.children.push('gone', stack.id);
  assert.deepEqual(ids(layerRows([col])), ['Col:0', 'A:1', 'B:1', 'C:1', 'S:1', 'C:2', 'B:2', 'A:2'], 'missing ids skipped');
  stack.children.push(col.id);
  assert.equal(layerRows([col]).length, 8, 'a cycle lists each node once');
});

test('rows of a chain far deeper than the stack allows come out one per level, in order', () => {
  const depth = 20000;
  const nodes = [];
  for (let i = 0; i < depth; i++) {
    nodes.push({ id: `d${i}`, type: i % 2 ? 'stack' : 'column', name: `L${i}`, parentId: i ? `d${i - 1}` : null, children: i < depth - 1 ? [`d${i + 1}`] : [] });
  }
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const rows = layerRows([nodes[0]], (id) => byId.get(id));
  assert.equal(rows.length, depth);
  assert.ok(rows.every((r, i) => r.node === nodes[i] && r.depth === i));
});

test('rows after a change that names its nodes: listed anew only when the change may have moved a row', () => {
  // [name, the change (answers the ids it touched), whether the rows before can be kept]
  const rows = [
    ['a box replaced by a moved copy', (t) => [swap(t.a, { x: 50 })], true],
    ['a box renamed by their copy', (t) => [swap(t.a, { name: 'Renamed' })], true],
    ['a box changed in place (what it held before is not known)', (t) => { t.col.children.reverse(); return [t.col.id]; }, false],
    ['a box given a child', (t) => { const c = add('text', { parent: t.a, name: 'New' }); return [swap(t.a, {}), c.id]; }, false],
    ['a box moved to another parent', (t) => {
      t.col.children = t.col.children.filter((id) => id !== t.a.id);
      t.stack.children.push(t.a.id);
      return [swap(t.a, { parentId: t.stack.id }), t.col.id, t.stack.id];
    }, false],
    ['a column made a stack (its children listed the other way)', (t) => [swap(t.col, { type: 'stack' })], false],
    ['a box removed', (t) => {
      state.nodes = state.nodes.filter((n) => n !== t.b);
      return [t.b.id, swap(t.col, { children: t.col.children.filter((id) => id !== t.b.id) })];
    }, false],
    ['the roots reordered', (t) => { state.nodes = [...state.nodes.filter((n) => n !== t.stack), t.stack]; return []; }, false],
  ];
  // Their copy of a node in its place.
  const swap = (node, fields) => {
    const copy = { ...node, ...fields };
    state.nodes = state.nodes.map((n) => (n === node ? copy : n));
    return node.id;
  };
  for (const [name, change, keeps] of rows) {
    freshProject();
    const stack = add('stack', { name: 'S' });
    const col = add('column', { name: 'Col' });
    const t = { stack, col, a: add('text', { parent: col, name: 'A' }), b: add('text', { parent: col, name: 'B' }) };
    add('text', { parent: stack, name: 'C' });
    const before = layerRows(roots());
    const rootIds = roots().map((n) => n.id);
    const touched = change(t);
    const after = rowsAfter(before, rootIds, roots(), touched);
    assert.equal(after !== null, keeps, name);
    if (after) assert.deepEqual(after, layerRows(roots()), `${name}: the rows a fresh listing gives`);
  }
});

test('row icons', () => {
  const master = add('container', { componentId: 'cmp1' });
  state.components.push({ id: 'cmp1', name: 'Card', rootId: master.id });
  const cases = [
    [master, { glyph: '◆', title: 'Component' }],
    [{ type: 'instance', componentId: 'cmp1' }, { glyph: '◇', title: 'Instance' }],
    [{ type: 'instance', componentId: 'gone' }, { glyph: '⚠', title: 'Its component was deleted', missing: true }],
    [{ type: 'frame' }, { mask: '/assets/icons/layers/frame.svg' }],
    [{ type: 'image' }, { mask: '/assets/icons/layers/image.svg' }],
    [{ type: 'section' }, { mask: '/assets/icons/layers/folder-open.svg' }],
    [{ type: 'row' }, { glyph: '☰' }], [{ type: 'column' }, { glyph: '☷' }], [{ type: 'wrap' }, { glyph: '▦' }],
    [{ type: 'stack' }, { glyph: '⧉' }], [{ type: 'icon' }, { glyph: '✦' }], [{ type: 'text' }, { glyph: 'T' }],
    [{ type: 'odd' }, { glyph: '▭' }],
  ];
  for (const [node, want] of cases) assert.deepEqual(layerIcon(node), want, node.type);
  assert.deepEqual(layerIcon({ type: 'section' }, true), { mask: '/assets/icons/layers/folder-close.svg' });
});

test('drop zones: quarters over a row that accepts the child, halves otherwise', () => {
  const cases = [[0, true, 'above'], [0.24, true, 'above'], [0.25, true, 'into'], [0.75, true, 'into'], [0.76, true, 'below'],
    [0.49, false, 'above'], [0.5, false, 'below'], [1, false, 'below']];
  for (const [f, accepts, want] of cases) assert.equal(dropZone(f, accepts), want, `${f} ${accepts}`);
});

test('a long list builds the rows in view and 20 on each side; a short one builds all', () => {
  // [rows, scrollTop, height, start, end] with 28 px rows
  const cases = [[300, 5000, 500, 0, 300], [1000, 0, 560, 0, 40], [1000, 2800, 560, 80, 140],
    [1000, 27000, 560, 944, 1000], [1000, 0, 0, 0, 60]];
  for (const [count, top, height, start, end] of cases) {
    assert.deepEqual(visibleRange(count, top, height), { start, end }, `${count} ${top} ${height}`);
  }
});

test('revealing a row scrolls as little as shows it 8 px inside the list', () => {
  // [row, scrollTop, height, new scrollTop] with 28 px rows
  const cases = [[2, 280, 560, 48], [0, 0, 560, 0], [10, 0, 560, 0], [19, 0, 560, 8], [30, 0, 560, 316]];
  for (const [index, top, height, want] of cases) assert.equal(revealScroll(index, top, height), want, `${index} ${top}`);
});

test('drops that break the tree rules are refused before anything moves', () => {
  const sec = add('section', { name: 'Sec' });
  const screen = add('frame', { parent: sec, name: 'screen' });
  const other = add('section', { name: 'Other' });
  const box = add('container', { name: 'Box' });
  const held = add('text', { parent: box, name: 'held' });
  const loose = add('text', { name: 'loose' });
  const inner = add('container', { parent: screen, name: 'inner' });
  const before = JSON.stringify(state.nodes);
  const cases = [
    [other, screen, 'above', 'Sections stay on the canvas, outside other elements'],
    [other, sec, 'into', 'Sections stay on the canvas, outside other elements'],
    [loose, screen, 'below', 'A section holds only screens'],
    [loose, held, 'above', '“Box” holds one element — give it a layout to hold more'],
    [loose, box, 'into', '“Box” holds one element — give it a layout to hold more'],
    [screen, inner, 'into', ''],
    [screen, screen, 'above', ''],
  ];
  for (const [dragged, target, zone, message] of cases) {
    assert.deepEqual(planDrop(dragged, target, zone), { refused: message }, `${dragged.name} ${zone} ${target.name}`);
    assert.deepEqual(moveLayer(dragged.id, target.id, zone), { ok: false, refused: message });
  }
  assert.equal(JSON.stringify(state.nodes), before, 'nothing changed');
  assert.deepEqual(planDrop(held, held, 'below'), { refused: '' });
  assert.deepEqual(planDrop(screen, other, 'into'), { parentId: other.id, zone: 'into' });
  assert.deepEqual(planDrop(loose, sec, 'above'), { parentId: null, zone: 'above' });
});

test('reordering beside a row follows the list order: in order for laid-out parents, reversed for stacks and the canvas', () => {
  const col = add('column');
  const [a, b, c] = ['A', 'B', 'C'].map((name) => add('text', { parent: col, name }));
  const stack = add('stack');
  const [x, y, z] = ['X', 'Y', 'Z'].map((name) => add('text', { parent: stack, name }));
  const names = (list) => list.map((id) => getNode(id).name).join('');
  const cases = [
    [c, a, 'above', col, 'CAB'], [a, c, 'below', col, 'BCA'], [c, b, 'below', col, 'ABC'],
    [x, z, 'above', stack, 'YZX'], [z, x, 'above', stack, 'XZY'], [z, x, 'below', stack, 'ZXY'],
  ];
  for (const [dragged, target, zone, parent, want] of cases) {
    const saved = [...parent.children];
    assert.deepEqual(moveLayer(dragged.id, target.id, zone), { ok: true, toast: 'Reordered' });
    assert.equal(names(parent.children), want, `${dragged.name} ${zone} ${target.name}`);
    parent.children.splice(0, parent.children.length, ...saved);
  }
  const r1 = add('container', { name: 'r1' });
  const r2 = add('container', { name: 'r2' });
  moveLayer(r1.id, r2.id, 'above');
  assert.ok(state.nodes.indexOf(r1) === state.nodes.indexOf(r2) + 1, 'above a root puts it in front');
  moveLayer(r1.id, r2.id, 'below');
  assert.ok(state.nodes.indexOf(r1) === state.nodes.indexOf(r2) - 1, 'below a root puts it behind');
});

test('moving into a row, out to a parent and onto the canvas keeps the place on screen', () => {
  const stack = add('stack', { x: 100, y: 100, w: 400, h: 400 });
  const col = add('column', { parent: stack, x: 10, y: 20 });
  const free = add('container', { x: 150, y: 170, name: 'free' });
  assert.deepEqual(moveLayer(free.id, stack.id, 'into'), { ok: true, toast: `Moved into "${stack.name}"` });
  assert.equal(free.parentId, stack.id);
  assert.deepEqual([free.x, free.y], [50, 70]);
  assert.equal(stack.children.at(-1), free.id, 'last among the children');
  assert.equal(moveLayer(free.id, col.id, 'into').ok, true);
  assert.deepEqual(col.children, [free.id]);
  assert.equal(moveLayerToBack(free.id), true);
  assert.equal(free.parentId, null);
  assert.equal(state.nodes[0], free, 'the back of the canvas');
});

test('rename commits once, renames the component with its master, and ignores empty names', () => {
  const card = add('container', { name: 'Card', componentId: 'cmp1' });
  state.components.push({ id: 'cmp1', name: 'Card', rootId: card.id });
  saveHistory();
  const steps = state.history.length;
  assert.equal(renameLayer(card.id, '  Tile '), true);
  assert.equal(card.name, 'Tile');
  assert.equal(state.components[0].name, 'Tile');
  assert.equal(state.history.length, steps + 1);
  assert.equal(renameLayer(card.id, '   '), false);
  assert.equal(renameLayer(card.id, 'Tile'), false);
  assert.equal(state.history.length, steps + 1);
  undo();
  assert.equal(getNode(card.id).name, 'Card');
});

let page;
afterEach(() => {
  page?.restore();
  page = null;
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

test('the list draws names as text, marks rows, and keeps the components list in step', () => {
  page = installDom(`<!DOCTYPE html><body><div id="layers-list"></div>
    <div id="components-panel" hidden><div id="components-list"></div></div><div id="toast"></div></body>`);
  initHandles();
  setHooks({ render: () => renderLayers() });
  const box = add('container', { name: '<img src=x onerror=alert(1)>', locked: true, visible: false, componentId: 'cmp1' });
  state.components.push({ id: 'cmp1', name: 'x', rootId: box.id });
  add('instance', { componentId: 'cmp1', name: 'copy' });
  state.selected = new Set([box.id]);
  saveHistory();
  renderLayers();
  const doc = page.document;
  const rows = [...doc.querySelectorAll('.layer-item')];
  assert.equal(rows.length, 2);
  const row = rows.find((r) => r.dataset.id === box.id);
  assert.equal(row.querySelector('.layer-name').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(doc.querySelector('img[src=x]'), null);
  assert.deepEqual([...row.classList].sort(), ['hidden', 'layer-item', 'locked', 'selected']);
  assert.equal(row.querySelector('.layer-lock').title, 'Unlock');
  assert.equal(row.querySelector('.layer-vis').title, 'Show');
  assert.ok(row.querySelector('.layer-lock.active') && row.querySelector('.layer-vis.active'));
  assert.equal(row.draggable, true);
  assert.equal(doc.getElementById('components-panel').hidden, false);
  const comp = doc.querySelector('.comp-row');
  assert.equal(comp.dataset.comp, 'cmp1');
  assert.equal(comp.querySelector('.comp-name').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(comp.querySelector('.comp-count').textContent, '1');
  assert.equal(comp.querySelector('.comp-place').dataset.place, 'cmp1');
  state.readonly = true;
  renderLayers();
  assert.equal(doc.querySelector('.layer-item').draggable, false, 'viewers cannot drag');
  assert.equal(doc.querySelector('.comp-place'), null, 'nor place instances');
});

test('a rebuild keeps the rows that did not change, patches rows that only show other text, and draws the list a fresh build draws', () => {
  const html = `<!DOCTYPE html><body><div id="layers-list"></div>
    <div id="components-panel" hidden><div id="components-list"></div></div><div id="toast"></div></body>`;
  page = installDom(html);
  initHandles();
  const frame = add('frame', { name: 'Screen' });
  const col = add('column', { parent: frame, name: 'Col' });
  const texts = ['A', 'B', 'C', 'D'].map((name) => add('text', { parent: col, name }));
  const other = add('container', { name: 'Other' });
  saveHistory();
  renderLayers();
  const doc = page.document;
  const list = doc.getElementById('layers-list');
  assert.equal(list.children.length, 7);
  const rowOf = (node) => [...list.children].find((r) => r.dataset.id === node.id);
  // A fresh build of the same list, in a list element of its own.
  const fresh = () => {
    const spare = list.cloneNode(false);
    list.replaceWith(spare);
    renderLayers();
    const out = spare.innerHTML;
    spare.replaceWith(list);
    // Back in the real list: one full build there before the next change.
    renderLayers();
    return out;
  };
  // Which rows must be new elements: a row whose own element would differ
  // (its marks) is built again; one that only shows another name or caret
  // keeps its element with the differing parts swapped in.
  const changes = [
    ['a rename', () => { texts[1].name = 'B2'; }, []],
    ['a received copy of a node, renamed', () => {
      const copy = { ...texts[2], name: 'C2' };
      state.nodes[state.nodes.indexOf(texts[2])] = copy;
      texts[2] = copy;
    }, []],
    ['a selection', () => { state.selected = new Set([other.id]); }, [other]],
    ['hidden and locked', () => { texts[2].visible = false; texts[3].locked = true; }, [texts[2], texts[3]]],
    ['a reorder', () => { col.children.reverse(); }, []],
    ['a node taken out', () => { col.children.splice(col.children.indexOf(texts[0].id), 1); state.nodes.splice(state.nodes.indexOf(texts[0]), 1); }, []],
    ['a folded parent', () => { list.querySelector(`[data-id="${col.id}"] .layer-caret`).click(); }, []],
  ];
  for (const [what, change, rebuiltRows] of changes) {
    const before = new Map([...list.children].map((r) => [r.dataset.id, r]));
    change();
    renderLayers();
    const built = list.innerHTML;
    for (const row of list.children) {
      const id = row.dataset.id;
      if (rebuiltRows.some((n) => n.id === id) || !before.has(id)) assert.notEqual(row, before.get(id), `${what}: ${id} built again`);
      else assert.equal(row, before.get(id), `${what}: ${id} kept`);
    }
    assert.equal(built, fresh(), what);
  }
  // A kept row acts on the node it shows now, not on the one it was built for.
  list.querySelector(`[data-id="${col.id}"] .layer-caret`).click();
  const replaced = { ...texts[1], name: 'B3' };
  state.nodes[state.nodes.indexOf(texts[1])] = replaced;
  const kept = rowOf(replaced);
  renderLayers();
  assert.equal(rowOf(replaced), kept);
  assert.equal(kept.querySelector('.layer-name').textContent, 'B3');
  // The changes above were written straight into the nodes; the editor's own paths would have committed them.
  saveHistory();
  kept.querySelector('.layer-lock').click();
  assert.equal(getNode(replaced.id), replaced);
  assert.equal(replaced.locked, true, 'the lock went to the node in the document');
  assert.notEqual(texts[1].locked, true, 'not to the object the row was first built for');
  // A row someone else changed (a rename under way) is built again even though its node is the same.
  const row = rowOf(other);
  row.querySelector('.layer-name').replaceWith(doc.createElement('input'));
  renderLayers();
  assert.notEqual(rowOf(other), row);
  assert.equal(rowOf(other).querySelector('input'), null);
});

test('a rebuild that builds no row reads neither the list\'s height nor its offset (either lays the page out at once)', () => {
  page = installDom(`<!DOCTYPE html><body><div id="layers-list"></div>
    <div id="components-panel" hidden><div id="components-list"></div></div><div id="toast"></div></body>`);
  initHandles();
  const frame = add('frame', { name: 'Screen' });
  const texts = ['A', 'B'].map((name) => add('text', { parent: frame, name }));
  saveHistory();
  const list = page.document.getElementById('layers-list');
  const reads = [];
  for (const prop of ['clientHeight', 'scrollTop']) {
    const proto = Object.getPrototypeOf(list);
    let at = proto;
    while (at && !Object.getOwnPropertyDescriptor(at, prop)) at = Object.getPrototypeOf(at);
    const { get, set } = Object.getOwnPropertyDescriptor(at, prop);
    Object.defineProperty(list, prop, { get() { reads.push(prop); return get.call(this); }, set(v) { set?.call(this, v); }, configurable: true });
  }
  renderLayers();
  assert.ok(reads.length > 0, 'a first build places its rows');
  const cases = [
    ['nothing changed', () => {}, false],
    ['a rename', () => { texts[0].name = 'A2'; }, false],
    ['a received copy, renamed', () => { state.nodes[state.nodes.indexOf(texts[1])] = { ...texts[1], name: 'B2' }; }, false],
    ['a new row', () => { add('text', { parent: frame, name: 'C' }); }, true],
    ['a selection to reveal', () => { state.selected = new Set([texts[0].id]); }, true],
  ];
  for (const [what, change, reads_] of cases) {
    reads.length = 0;
    change();
    renderLayers();
    assert.equal(reads.length > 0, reads_, `${what}: ${reads.join(', ')}`);
  }
});

test('scrolling a long list builds once a frame, reading its offset and height before any write of that frame', () => {
  page = installDom(`<!DOCTYPE html><body><div id="layers-list"></div>
    <div id="components-panel" hidden><div id="components-list"></div></div><div id="toast"></div></body>`);
  initHandles();
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'requestAnimationFrame');
  const asked = [];
  globalThis.requestAnimationFrame = (fn) => asked.push(fn);
  try {
    for (let i = 0; i < 600; i++) add('text', { name: `n${i}` });
    saveHistory();
    const list = page.document.getElementById('layers-list');
    initLayers();
    renderLayers();
    const names = () => [...list.querySelectorAll('.layer-name')].map((el) => el.textContent);
    // Rows list the front first: row 500 is n99.
    assert.equal(names().includes('n99'), false, 'built only near the top');
    const log = [];
    for (const prop of ['clientHeight', 'scrollTop']) {
      let at = Object.getPrototypeOf(list);
      while (at && !Object.getOwnPropertyDescriptor(at, prop)) at = Object.getPrototypeOf(at);
      const { get, set } = Object.getOwnPropertyDescriptor(at, prop);
      Object.defineProperty(list, prop, { get() { log.push(`read ${prop}`); return get.call(this); }, set(v) { set?.call(this, v); }, configurable: true });
    }
    // Another view's write is queued for the frame first.
    frames.write(() => log.push('another write'));
    list.scrollTop = 500 * ROW_H;
    log.length = 0;
    for (let i = 0; i < 3; i++) list.dispatchEvent(new page.window.Event('scroll'));
    assert.deepEqual(log, [], 'nothing is read before the frame');
    while (asked.length) asked.shift()();
    assert.deepEqual(log, ['read scrollTop', 'read clientHeight', 'another write']);
    assert.equal(names().includes('n99'), true, 'the rows scrolled into view are built');
  } finally {
    if (saved) Object.defineProperty(globalThis, 'requestAnimationFrame', saved);
    else delete globalThis.requestAnimationFrame;
  }
});
