import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import {
  canAcceptChild, flexKind, isFlex, isStack, isSingleChild, isMultiChild, isScreenFrame, canBeComponent,
  getWorldPos, isDescendant, reparentNode, findFrameAt, canvasToWorld, subtreeIds,
} from '../../../desktop/dist/assets/js/nodes.js';
import { saveHistory } from '../../../desktop/dist/assets/js/history.js';
import { switchPage } from '../../../desktop/dist/assets/js/pages.js';
import { MAX_TREE_DEPTH } from '../../../desktop/dist/assets/js/tree-depth.js';
import { freshProject, add } from './fixtures.mjs';

beforeEach(() => freshProject());

test('canAcceptChild', () => {
  const section = add('section');
  const frame = add('frame');
  const single = add('container');
  const held = add('text', { parent: single });
  const rowBox = add('container', { layout: 'row' });
  add('text', { parent: rowBox });
  const legacyRow = add('row');
  const text = add('text');
  const image = add('image');
  const emptySection = add('section');
  const cases = [
    [undefined, null, 'text', false, 'no node'],
    [text, null, 'text', false, 'a text holds nothing'],
    [image, null, 'text', false, 'an image holds nothing'],
    [frame, null, 'section', false, 'no node takes a section'],
    [emptySection, null, 'section', false, 'not even a section'],
    [section, null, 'frame', true, 'a section takes a frame'],
    [section, null, 'container', false, 'a section refuses a container'],
    [frame, null, 'container', true, 'an empty frame takes one child'],
    [single, null, 'text', false, 'a full single-child container refuses another'],
    [single, held.id, null, true, 'but takes back its own child (type from the id)'],
    [single, frame.id, null, false, 'and refuses another node by id'],
    [rowBox, null, 'text', true, 'a container with a row layout takes any number'],
    [legacyRow, null, 'image', true, 'a legacy row takes any number'],
    [frame, null, null, true, 'no child type at all'],
  ];
  for (const [node, childId, childType, want, why] of cases) {
    assert.equal(canAcceptChild(node, childId, childType), want, why);
  }
});

test('layout kinds', () => {
  const table = [
    [{ type: 'row' }, 'row', false, false],
    [{ type: 'wrap' }, 'wrap', false, false],
    [{ type: 'stack' }, null, true, false],
    [{ type: 'section' }, null, true, false],
    [{ type: 'container', layout: 'stack' }, null, true, false],
    [{ type: 'container', layout: 'column' }, 'column', false, false],
    [{ type: 'frame', layout: 'none' }, null, false, true],
    [{ type: 'frame' }, null, false, true],
    [{ type: 'text', layout: 'row' }, null, false, false],
  ];
  for (const [node, kind, stack, single] of table) {
    const label = JSON.stringify(node);
    assert.equal(flexKind(node), kind, label);
    assert.equal(isFlex(node), kind !== null, label);
    assert.equal(isStack(node), stack, label);
    assert.equal(isSingleChild(node), single, label);
    assert.equal(isMultiChild(node), kind !== null || stack, label);
  }
});

test('screens and components', () => {
  const root = add('frame');
  const section = add('section');
  const inSection = add('frame', { parent: section });
  const box = add('container', { layout: 'column' });
  const nested = add('frame', { parent: box });
  const plain = add('container', { layout: 'column' });
  add('text', { parent: plain });
  const dangling = add('container', { children: ['n404'] });
  assert.deepEqual([root, inSection, nested, box].map(isScreenFrame), [true, true, false, false]);
  assert.deepEqual([box, plain, root, section, dangling].map(canBeComponent), [false, true, false, false, false]);
});

test('world positions and ancestry stop at missing parents and cycles', () => {
  const a = add('stack', { x: 10, y: 20 });
  const b = add('stack', { parent: a, x: 5, y: 5 });
  const c = add('text', { parent: b, x: 1, y: 2 });
  assert.deepEqual(getWorldPos(c), { x: 16, y: 27 });
  assert.equal(isDescendant(c.id, a.id), true);
  assert.equal(isDescendant(a.id, c.id), false);
  assert.equal(isDescendant(c.id, null), false);
  const orphan = add('text', { x: 3, y: 4, parentId: 'n999' });
  assert.deepEqual(getWorldPos(orphan), { x: 3, y: 4 });
  // A corrupt document whose parents loop must still answer.
  a.parentId = c.id;
  assert.deepEqual(getWorldPos(c), { x: 16, y: 27 });
  assert.equal(isDescendant(a.id, 'n12345'), false);
  assert.deepEqual(subtreeIds(a.id).sort(), [a.id, b.id, c.id].sort());
  c.children = [a.id];
  assert.equal(canBeComponent(a), false);
});

test('moving an element where its subtree would nest past the depth limit is refused', () => {
  let parent = add('stack', { name: 'L1' });
  for (let i = 2; i < MAX_TREE_DEPTH; i++) parent = add('stack', { parent, name: `L${i}` });
  const box = add('container', { layout: 'column', x: 900 });
  add('text', { parent: box });
  // The deepest stack is one short of the limit: the box and its text would make it one past.
  assert.equal(reparentNode(box, parent.id), false);
  assert.equal(box.parentId, null);
  assert.equal(parent.children.length, 0);
  assert.equal(reparentNode(box, parent.parentId), true);
  assert.equal(box.parentId, parent.parentId);
});

test('walks up and down a chain far deeper than the stack allows', () => {
  const depth = 20000;
  let parent = add('stack', { x: 1, y: 2 });
  const top = parent;
  for (let i = 1; i < depth; i++) parent = add('stack', { parent, x: 1, y: 2 });
  const ids = subtreeIds(top.id);
  assert.equal(ids.length, depth);
  assert.equal(ids[0], top.id);
  assert.equal(ids[depth - 1], parent.id);
  assert.deepEqual(getWorldPos(parent), { x: depth, y: 2 * depth });
  assert.equal(isDescendant(parent.id, top.id), true);
});

test('reparenting keeps the place on screen', async (t) => {
  await t.test('into a stack at the same world position', () => {
    const stack = add('stack', { x: 100, y: 50, w: 300, h: 300 });
    const n = add('text', { x: 130, y: 90 });
    assert.equal(reparentNode(n, stack.id), true);
    assert.deepEqual([n.parentId, n.x, n.y, stack.children], [stack.id, 30, 40, [n.id]]);
  });
  await t.test('into a single-child frame at (0, 0)', () => {
    const frame = add('frame', { x: 100, y: 50 });
    const n = add('container', { x: 130, y: 90 });
    reparentNode(n, frame.id);
    assert.deepEqual([n.x, n.y], [0, 0]);
  });
  await t.test('out of a row onto the canvas freezes a fill width at the drawn width', () => {
    setHooks({ measureNode: (id) => (id ? { w: 222, h: 33 } : null) });
    try {
      const row = add('row', { x: 10, y: 10, w: 400 });
      const n = add('text', { parent: row, x: 5, y: 6, wMode: 'fill', hMode: 'fill' });
      reparentNode(n, null);
      assert.deepEqual([n.parentId, n.x, n.y, n.w, n.wMode, n.autoSize, n.h, n.hMode], [null, 15, 16, 222, 'fixed', false, 33, 'fixed']);
      assert.deepEqual(row.children, []);
    } finally {
      setHooks({ measureNode: () => null });
    }
  });
  await t.test('a fill child moved into a row that does not hug keeps fill; into a hugging row it freezes', () => {
    const row = add('row', { w: 400 });
    const hug = add('row', { wMode: 'hug' });
    const n = add('container', { wMode: 'fill', w: 80 });
    reparentNode(n, row.id);
    assert.equal(n.wMode, 'fill');
    reparentNode(n, hug.id);
    assert.deepEqual([n.wMode, n.w], ['fixed', 80]);
  });
  await t.test('refusals', () => {
    const outer = add('stack');
    const inner = add('stack', { parent: outer });
    const n = add('text', { parent: outer });
    assert.equal(reparentNode(outer, inner.id), false, 'not into its own descendant');
    assert.equal(reparentNode(outer, outer.id), false, 'not into itself');
    assert.equal(reparentNode(n, 'n9999'), false, 'not into a missing parent');
    assert.equal(reparentNode(n, outer.id), false, 'same parent');
    state.readonly = true;
    assert.equal(reparentNode(n, inner.id), false, 'read-only');
    state.readonly = false;
    assert.deepEqual([outer.parentId, n.parentId, inner.children], [null, outer.id, []]);
  });
});

test('findFrameAt', () => {
  const screen = add('frame', { x: 0, y: 0, w: 400, h: 800, layout: 'column' });
  const box = add('container', { parent: screen, x: 0, y: 0, w: 200, h: 200, layout: 'column' });
  const dragged = add('stack', { x: 1000, y: 0, w: 300, h: 300 });
  const under = add('container', { parent: dragged, x: 0, y: 0, w: 100, h: 100, layout: 'column' });
  const other = add('frame', { x: 0, y: 0, w: 500, h: 500, layout: 'column', pageId: 'pg2' });
  saveHistory();
  assert.equal(findFrameAt(50, 50)?.id, box.id, 'topmost container wins');
  assert.equal(findFrameAt(50, 50, null, null, true)?.id, screen.id, 'outermost when asked');
  assert.equal(findFrameAt(300, 300)?.id, screen.id);
  assert.equal(findFrameAt(400, 800)?.id, screen.id, 'edges count');
  assert.equal(findFrameAt(1050, 50, dragged.id), null, 'the dragged node and what is below it are skipped');
  assert.equal(findFrameAt(450, 450), null, 'another page is ignored');
  assert.equal(findFrameAt(50, 50, null, 'section'), null);
  // A size that arrived as text is still a size, never glued onto the position.
  const loose = add('stack', { x: 2000, y: 0, w: '100', h: '100' });
  saveHistory();
  assert.equal(findFrameAt(2050, 50)?.id, loose.id);
  assert.equal(findFrameAt(2500, 50), null);
  switchPage('pg2');
  assert.equal(findFrameAt(450, 450)?.id, other.id);
  void under;
});

test('canvasToWorld', () => {
  state.panX = 60;
  state.panY = 40;
  state.zoom = 2;
  assert.deepEqual(canvasToWorld(160, 140), { x: 50, y: 50 });
});
