import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, loadDocument } from '../../../desktop/dist/assets/js/history.js';
import { switchPage, pageOf } from '../../../desktop/dist/assets/js/pages.js';
import { getWorldPos, findFrameAt, reparentNode } from '../../../desktop/dist/assets/js/nodes.js';
import {
  createComponent, placeInstance, copySelected, pasteClipboard, hasClipboard, duplicateSelected, deleteSelected,
  detachInstance, instancesOf, renameComponent, componentName, canReorder, bringToFront, sendToBack,
  cloneNodeInPlace, goToNode,
} from '../../../desktop/dist/assets/js/operations.js';
import { freshProject, add, select, toasts } from './fixtures.mjs';
import { MAX_TREE_DEPTH, DEPTH_TEXTS, measureTree } from '../../../desktop/dist/assets/js/tree-depth.js';

beforeEach(() => freshProject());

const ids = (list) => list.map((n) => n.id);
const subtree = (id) => {
  const n = getNode(id);
  return { type: n.type, name: n.name, kids: (n.children || []).map(subtree) };
};

test('making a component: refusals and success', () => {
  const frame = add('frame');
  const boxWithFrame = add('container', { layout: 'column' });
  add('frame', { parent: boxWithFrame });
  const card = add('container', { parent: frame, layout: 'column' });
  const cases = [
    [[], 'Select one element to make a component'],
    [[frame, card], 'Select one element to make a component'],
    [[frame], 'Frames and sections can’t be components'],
    [[boxWithFrame], 'Frames and sections can’t be components'],
  ];
  for (const [sel, msg] of cases) {
    toasts.length = 0;
    select(...sel);
    assert.equal(createComponent(), null);
    assert.deepEqual(toasts, [msg]);
  }
  const len = state.history.length;
  select(card);
  toasts.length = 0;
  const comp = createComponent();
  assert.deepEqual(comp, { id: 'cmp1', name: card.name, rootId: card.id });
  assert.equal(card.componentId, 'cmp1');
  assert.equal(state.history.length, len + 1);
  assert.deepEqual(toasts, ['Component created — place copies from Components in the left panel']);
  toasts.length = 0;
  createComponent();
  assert.deepEqual(toasts, ['This is already a component']);
  const inst = placeInstance('cmp1');
  toasts.length = 0;
  select(inst);
  createComponent();
  assert.deepEqual(toasts, ['That’s already an instance of a component']);
  assert.equal(state.components.length, 1);
});

test('placing an instance: into the selected container or centred on the view', () => {
  const master = add('container', { w: 120, h: 60, layout: 'column', wMode: 'hug' });
  select(master);
  createComponent();
  const holder = add('container', { layout: 'column' });
  select(holder);
  const inside = placeInstance('cmp1');
  assert.deepEqual([inside.parentId, inside.x, inside.y, inside.w, inside.h, inside.wMode, inside.name], [holder.id, 0, 0, 120, 60, 'hug', master.name]);
  assert.ok(!('children' in inside));
  state.selected.clear();
  state.panX = 100;
  state.panY = 0;
  state.zoom = 2;
  const free = placeInstance('cmp1');
  // viewport 800×600: centre (400, 300) → world (150, 150), minus half the master's size
  assert.deepEqual([free.parentId, free.x, free.y], [null, 90, 120]);
  select(master);
  const notInside = placeInstance('cmp1');
  assert.equal(notInside.parentId, null, 'an instance never goes inside its own master');
  assert.deepEqual(ids(instancesOf('cmp1')), [inside.id, free.id, notInside.id]);
  assert.equal(placeInstance('cmp9'), null);
});

test('paste offsets +20, +40, +60 and every pasted id is new', () => {
  const text = add('text', { x: 100, y: 50 });
  const box = add('container', { x: 300, y: 0, layout: 'column' });
  add('text', { parent: box });
  add('image', { parent: box });
  select(text, box);
  copySelected();
  assert.deepEqual(toasts, ['2 elements copied']);
  state.selected.clear();
  const before = new Set(state.nodes.map((n) => n.id));
  const positions = [];
  for (let i = 0; i < 3; i++) {
    const made = pasteClipboard();
    positions.push(made.map((n) => [n.x, n.y]));
    assert.deepEqual([...state.selected], ids(made));
  }
  assert.deepEqual(positions, [
    [[120, 70], [320, 20]],
    [[140, 90], [340, 40]],
    [[160, 110], [360, 60]],
  ]);
  const added = state.nodes.filter((n) => !before.has(n.id));
  assert.equal(added.length, 12);
  assert.equal(new Set(added.map((n) => n.id)).size, 12);
  const copy = added.find((n) => n.type === 'container');
  assert.deepEqual(subtree(copy.id), subtree(box.id));
  assert.equal(copy.children.every((c) => getNode(c).parentId === copy.id), true);
  select(text);
  copySelected();
  state.selected.clear();
  assert.deepEqual(pasteClipboard().map((n) => [n.x, n.y]), [[120, 70]], 'a new copy resets the offset');
});

test('a paste that would nest past the depth limit adds nothing, says so and records no step', () => {
  // A chain of stacks at the limit, and a column of two boxes on the canvas to copy.
  let deepest = add('stack', { name: 'L1' });
  for (let i = 2; i <= MAX_TREE_DEPTH; i++) deepest = add('stack', { parent: deepest, name: `L${i}` });
  const box = add('container', { x: 500, layout: 'column' });
  add('container', { parent: box });
  saveHistory();
  select(box);
  copySelected();
  const before = JSON.stringify(state.nodes);
  const steps = state.history.length;
  // Into the deepest stack the copy would reach two levels past the limit.
  select(deepest);
  toasts.length = 0;
  assert.deepEqual(pasteClipboard(), []);
  assert.deepEqual(toasts, [DEPTH_TEXTS.added]);
  assert.equal(JSON.stringify(state.nodes), before);
  assert.equal(state.history.length, steps);
  assert.equal(measureTree(state.nodes).depth, MAX_TREE_DEPTH);
  // One level up there is room for the copy's two levels.
  select(getNode(getNode(deepest.parentId).parentId));
  assert.equal(pasteClipboard().length, 1);
  assert.equal(measureTree(state.nodes).depth, MAX_TREE_DEPTH);
  assert.equal(state.history.length, steps + 1);
});

test('paste chooses into, beside, home or canvas', async (t) => {
  await t.test('with the copied element selected: beside it at +20 per paste, right after it', () => {
    const row = add('stack', { layout: 'row' });
    const a = add('text', { parent: row, x: 10, y: 10 });
    const b = add('text', { parent: row });
    select(a);
    copySelected();
    const p1 = pasteClipboard()[0];
    assert.deepEqual([p1.parentId, p1.x, p1.y], [row.id, 30, 30]);
    select(a);
    const p2 = pasteClipboard()[0];
    assert.deepEqual([p2.x, p2.y], [50, 50]);
    assert.deepEqual(row.children, [a.id, p2.id, p1.id, b.id]);
  });
  await t.test('with another row selected: into it at (20, 20)', () => {
    const t1 = add('text');
    const row = add('row');
    select(t1);
    copySelected();
    select(row);
    const p = pasteClipboard()[0];
    assert.deepEqual([p.parentId, p.x, p.y], [row.id, 20, 20]);
  });
  await t.test('a selected single-child container does not nest', () => {
    const frame = add('frame', { layout: 'column' });
    const single = add('container', { parent: frame, x: 5, y: 5 });
    const t1 = add('text', { x: 7, y: 8 });
    select(t1);
    copySelected();
    select(single);
    const p = pasteClipboard()[0];
    assert.deepEqual([p.parentId, p.x, p.y], [frame.id, 25, 25]);
    assert.deepEqual(single.children, []);
  });
  await t.test('back into its old parent, or onto the canvas at the copied world position', () => {
    const stack = add('stack', { x: 100, y: 100 });
    const t1 = add('text', { parent: stack, x: 10, y: 10 });
    select(t1);
    copySelected();
    state.selected.clear();
    const home = pasteClipboard()[0];
    assert.deepEqual([home.parentId, home.x, home.y], [stack.id, 30, 30]);
    state.nodes = state.nodes.filter((n) => n.id !== stack.id);
    state.selected.clear();
    const loose = pasteClipboard()[0];
    assert.deepEqual([loose.parentId, loose.x, loose.y], [null, 150, 150]);
  });
});

test('copy across pages: pasted roots land on the open page', () => {
  const f = add('frame');
  saveHistory();
  select(f);
  copySelected();
  switchPage('pg2');
  const [copy] = pasteClipboard();
  assert.equal(copy.pageId, 'pg2');
  assert.equal(f.pageId, 'pg1');
});

test('a master pastes as an instance; a container holding an instance pastes a plain container', () => {
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  const holder = add('container', { layout: 'column' });
  select(holder);
  const inner = placeInstance('cmp1');
  select(master);
  copySelected();
  state.selected.clear();
  const [stamped] = pasteClipboard();
  assert.equal(stamped.type, 'instance');
  assert.equal(stamped.componentId, 'cmp1');
  select(holder);
  copySelected();
  state.selected.clear();
  const [plain] = pasteClipboard();
  assert.equal(plain.componentId, undefined);
  const innerCopy = getNode(plain.children[0]);
  assert.deepEqual([innerCopy.type, innerCopy.componentId], ['instance', 'cmp1']);
  assert.notEqual(innerCopy.id, inner.id);
  assert.equal(state.components.length, 1);
  assert.equal(hasClipboard(), true);
});

test('clipboard entries are copies taken at copy time', () => {
  const t1 = add('text', { text: 'before' });
  select(t1);
  copySelected();
  t1.text = 'after';
  state.selected.clear();
  assert.equal(pasteClipboard()[0].text, 'before');
});

test('deleting a master keeps full copies with names, taps and pages', () => {
  const screenA = add('frame', { layout: 'column' });
  const master = add('container', { parent: screenA, layout: 'column' });
  add('text', { parent: master, text: 'Title' });
  add('image', { parent: master, src: 'img:1' });
  select(master);
  createComponent();
  switchPage('pg2');
  const screenB = add('frame', { layout: 'column' });
  select(screenB);
  const i1 = placeInstance('cmp1');
  Object.assign(i1, { name: 'Promo', action: { type: 'navigate', targetFrameId: screenA.id, mode: 'push', transition: 'fade' }, opacity: 0.5, rotation: 15, flipH: true, visible: false });
  state.selected.clear();
  const i2 = placeInstance('cmp1');
  i2.name = 'Loose';
  saveHistory();
  switchPage('pg1');
  const len = state.history.length;
  toasts.length = 0;
  select(master);
  deleteSelected();
  assert.equal(state.history.length, len + 1);
  assert.deepEqual(toasts, [`Component "${master.name}" deleted — 2 instances are now regular copies`]);
  assert.equal(state.components.length, 0);
  assert.equal(state.nodes.some((n) => n.type === 'instance'), false);
  const copy1 = getNode(screenB.children[0]);
  assert.deepEqual(
    [copy1.name, copy1.action.targetFrameId, copy1.action.transition, copy1.opacity, copy1.rotation, copy1.flipH, copy1.visible],
    ['Promo', screenA.id, 'fade', 0.5, 15, true, false],
  );
  assert.deepEqual(copy1.children.map((c) => getNode(c).type), ['text', 'image']);
  assert.equal(getNode(copy1.children[0]).text, 'Title');
  const copy2 = state.nodes.find((n) => n.name === 'Loose');
  assert.deepEqual([copy2.parentId, copy2.pageId, copy2.children.length], [null, 'pg2', 2]);
  assert.equal(copy2.componentId, undefined);
  undo();
  assert.equal(state.components.length, 1);
  assert.deepEqual(ids(instancesOf('cmp1')), [i1.id, i2.id]);
});

test('the delete notice names the component by its master, even when only the master was renamed', () => {
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  master.name = 'PromoCard';
  state.selected.clear();
  placeInstance('cmp1');
  toasts.length = 0;
  select(master);
  deleteSelected();
  assert.deepEqual(toasts, ['Component "PromoCard" deleted — 1 instance is now regular copies']);
});

test('deleting nested masters leaves no instance of a deleted component', () => {
  const inner = add('container', { layout: 'column' });
  add('text', { parent: inner });
  select(inner);
  createComponent();
  const outer = add('container', { layout: 'column' });
  select(outer);
  placeInstance('cmp1');
  select(outer);
  createComponent();
  state.selected.clear();
  placeInstance('cmp2');
  toasts.length = 0;
  select(inner, outer);
  deleteSelected();
  assert.equal(state.nodes.some((n) => n.type === 'instance'), false);
  const copy = state.nodes.find((n) => n.parentId === null && n.type === 'container');
  assert.deepEqual(subtree(copy.id).kids.map((k) => k.kids.map((g) => g.type)), [['text']]);
  assert.match(toasts[0], /^Components deleted — \d+ instances are now regular copies$/);
});

test('deleting a master together with its only instance detaches nothing and says nothing', () => {
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  state.selected.clear();
  const inst = placeInstance('cmp1');
  toasts.length = 0;
  select(master, inst);
  deleteSelected();
  assert.deepEqual([state.nodes.length, state.components.length, toasts.length], [0, 0, 0]);
});

test('detachInstance keeps the place and the selection; a missing master changes nothing', () => {
  const master = add('container', { layout: 'column' });
  add('text', { parent: master });
  select(master);
  createComponent();
  const row = add('row');
  const before = add('text', { parent: row });
  select(row);
  const inst = placeInstance('cmp1');
  const after = add('text', { parent: row });
  select(inst);
  const copy = detachInstance(inst);
  assert.deepEqual(row.children, [before.id, copy.id, after.id]);
  assert.deepEqual([...state.selected], [copy.id]);
  assert.equal(getNode(inst.id), undefined);
  const orphan = add('text');
  Object.assign(orphan, { type: 'instance', componentId: 'cmp77' });
  const count = state.nodes.length;
  assert.equal(detachInstance(orphan), null);
  assert.equal(state.nodes.length, count);
});

test('duplicate: beside the source, offset where positions are free, named "copy"', () => {
  const root = add('frame', { x: 10, y: 10 });
  const row = add('row');
  const a = add('text', { parent: row, x: 3, y: 4 });
  const b = add('text', { parent: row });
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  saveHistory();
  const other = add('frame', { x: 900 });
  saveHistory();
  switchPage('pg2');
  select(root, a, master);
  const len = state.history.length;
  const [dr, da, dm] = duplicateSelected();
  assert.equal(state.history.length, len + 1);
  assert.deepEqual([dr.x, dr.y, dr.name, dr.pageId], [30, 30, `${root.name} copy`, 'pg1']);
  assert.deepEqual([da.x, da.y, da.name], [3, 4, 'Text copy']);
  assert.deepEqual(row.children, [a.id, da.id, b.id]);
  assert.deepEqual([dm.type, dm.componentId, dm.name], ['instance', 'cmp1', master.name]);
  const roots = state.nodes.filter((n) => n.parentId === null).map((n) => n.id);
  assert.equal(roots.indexOf(dr.id), roots.indexOf(root.id) + 1);
  assert.ok(roots.indexOf(dr.id) < roots.indexOf(other.id));
  assert.deepEqual([...state.selected], [dr.id, da.id, dm.id]);
  assert.equal(cloneNodeInPlace(undefined), null);
});

test('canReorder and re-stacking', () => {
  const section = add('section');
  const a = add('frame');
  const b = add('frame');
  const row = add('row');
  const inRow = add('text', { parent: row });
  const stack = add('stack');
  const s1 = add('text', { parent: stack });
  const s2 = add('text', { parent: stack });
  assert.deepEqual([section, a, inRow, s1].map(canReorder), [false, true, false, true]);
  saveHistory();
  const len = state.history.length;
  select(s1, a);
  assert.equal(bringToFront(), true);
  assert.deepEqual(stack.children, [s2.id, s1.id]);
  assert.equal(state.nodes.filter((n) => n.parentId === null).at(-1).id, a.id);
  assert.equal(state.history.length, len + 1);
  assert.equal(bringToFront(), false, 'nothing moved, nothing committed');
  assert.equal(state.history.length, len + 1);
  select(b, inRow, section);
  sendToBack();
  assert.equal(state.nodes[0].id, b.id);
  assert.deepEqual(row.children, [inRow.id]);
});

test('renaming a component renames its master, and the name comes from the master', () => {
  const master = add('container', { layout: 'column' });
  select(master);
  const comp = createComponent();
  assert.equal(renameComponent('cmp1', '  Card '), true);
  assert.deepEqual([comp.name, master.name, componentName(comp)], ['Card', 'Card', 'Card']);
  assert.equal(renameComponent('cmp1', '  '), false);
  assert.equal(renameComponent('cmp5', 'X'), false);
  master.name = '';
  assert.equal(componentName(comp), 'Card');
  assert.equal(componentName({ rootId: 'n0' }), 'Component');
});

test('goToNode opens the page, selects and centres the node without a commit', () => {
  const f = add('frame', { x: 1000, y: 2000, w: 200, h: 100 });
  saveHistory();
  switchPage('pg2');
  const len = state.history.length;
  state.zoom = 0.5;
  goToNode(f.id);
  assert.deepEqual([state.activePageId, [...state.selected], state.panX, state.panY], ['pg1', [f.id], 400 - 550, 300 - 1025]);
  assert.equal(state.history.length, len);
});

test('a read-only editor changes nothing', () => {
  const t1 = add('text');
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  saveHistory();
  select(t1);
  copySelected();
  const snap = JSON.stringify(state.nodes);
  const len = state.history.length;
  state.readonly = true;
  select(t1);
  for (const op of [createComponent, duplicateSelected, deleteSelected, pasteClipboard, bringToFront, sendToBack, () => placeInstance('cmp1')]) op();
  assert.equal(JSON.stringify(state.nodes), snap);
  assert.equal(state.history.length, len);
});

test('pasting a copied master after its component was deleted makes no empty instance', () => {
  const master = add('container', { layout: 'column' });
  select(master);
  createComponent();
  copySelected();
  deleteSelected();
  const len = state.history.length;
  state.selected.clear();
  assert.deepEqual(pasteClipboard(), []);
  assert.deepEqual([state.nodes.length, state.history.length], [0, len]);
  undo();
  state.selected.clear();
  const [inst] = pasteClipboard();
  assert.equal(inst.type, 'instance', 'once the master is back the entry stamps again');
});

test('a document with a parent cycle never hangs an operation', () => {
  loadDocument({
    nodes: [
      { id: 'n1', type: 'stack', parentId: 'n2', children: ['n2'], x: 1, y: 1, w: 50, h: 50 },
      { id: 'n2', type: 'stack', parentId: 'n1', children: ['n1'], x: 2, y: 2, w: 50, h: 50 },
      { id: 'n3', type: 'text', parentId: null, x: 0, y: 0, w: 10, h: 10 },
    ],
  });
  saveHistory();
  assert.deepEqual(getWorldPos(getNode('n1')), { x: 3, y: 3 });
  assert.equal(pageOf(getNode('n1')), null);
  assert.equal(findFrameAt(1, 1), null);
  assert.equal(reparentNode(getNode('n1'), 'n2'), false);
  assert.equal(reparentNode(getNode('n3'), 'n1'), true);
  select(getNode('n1'));
  copySelected();
  duplicateSelected();
  pasteClipboard();
  select(getNode('n2'));
  deleteSelected();
  assert.equal(getNode('n1'), undefined);
  assert.equal(getNode('n2'), undefined);
});

test('loosely shaped nodes from outside do not break positions or re-stacking', () => {
  loadDocument({
    nodes: [
      { id: 'n1', type: 'stack', parentId: null, x: '10', y: 5, w: 100, h: 100 },
      { id: 'n2', type: 'text', parentId: 'n1', x: '3', y: null, w: 10, h: 10 },
    ],
  });
  saveHistory();
  assert.deepEqual(getWorldPos(getNode('n2')), { x: 13, y: 5 });
  select(getNode('n2'));
  assert.equal(bringToFront(), false);
  assert.equal(duplicateSelected().length, 1);
});
