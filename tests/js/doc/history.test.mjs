import '../../helpers/check-commits.mjs';
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, makeNode, resetState, KEYS, getNode } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, undo, redo, commitCurrent, captureState, restoreState, serializeDocument, loadDocument,
  fieldApplies, pruneNode, rerenderActive, takeNamedMisses,
} from '../../../desktop/dist/assets/js/history.js';
import { setHooks, hooks } from '../../../desktop/dist/assets/js/hooks.js';
import { seedDefaults } from '../../../desktop/dist/assets/js/state.js';
import { seedPages } from '../../../desktop/dist/assets/js/pages.js';
import { freshProject, add, toasts } from './fixtures.mjs';
import { MAX_TREE_DEPTH, DEPTH_TEXTS, MAX_NODES, COUNT_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';

let events;
beforeEach(() => {
  freshProject();
  events = 0;
  globalThis.document = new EventTarget();
  globalThis.document.addEventListener('doc:commit', () => { events += 1; });
});
afterEach(() => {
  delete globalThis.document;
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

test('a commit that changes nothing records nothing and sends nothing', () => {
  add('text');
  assert.equal(saveHistory(), true);
  assert.equal(saveHistory(), false);
  assert.equal(state.history.length, 2);
  assert.equal(events, 1);
});

test('A, B, undo, C drops the redo step', () => {
  const n = add('text');
  n.text = 'A';
  saveHistory();
  n.text = 'B';
  saveHistory();
  undo();
  assert.equal(state.nodes[0].text, 'A');
  state.nodes[0].text = 'C';
  saveHistory();
  assert.deepEqual(state.history.map((s) => JSON.parse(s).nodes[0]?.text), [undefined, 'A', 'C']);
  assert.equal(redo(), false);
  assert.equal(state.nodes[0].text, 'C');
});

test('undo at the first entry and redo at the last do nothing and send nothing', () => {
  assert.equal(undo(), false);
  assert.equal(redo(), false);
  assert.equal(events, 0);
  add('text');
  saveHistory();
  assert.equal(undo(), true);
  assert.equal(redo(), true);
  assert.equal(events, 3);
  assert.equal(state.nodes.length, 1);
});

test('undo clears the selection and repaints through the hooks', () => {
  let renders = 0;
  const prev = hooks.render;
  setHooks({ render: () => { renders += 1; } });
  try {
    const n = add('text');
    saveHistory();
    state.selected.add(n.id);
    undo();
    assert.equal(state.selected.size, 0);
    assert.equal(renders, 1);
  } finally {
    setHooks({ render: prev });
  }
});

test('a commit while a collaborator change is applied records without the event', () => {
  state.collabApplying = true;
  add('text');
  assert.equal(saveHistory(), true);
  assert.equal(state.history.length, 2);
  undo();
  assert.equal(events, 0);
  state.collabApplying = false;
  redo();
  assert.equal(events, 1);
});

test('capture, failing edit, restore leaves document and history unchanged', () => {
  const keep = add('text');
  saveHistory();
  state.selected = new Set([keep.id]);
  const before = captureState();
  const historyBefore = [...state.history];
  const snap = captureState();
  try {
    const n = add('container');
    state.selected.add(n.id);
    keep.text = 'changed';
    state.pages.push({ id: 'pg9', name: 'X', kind: 'web' });
    throw new Error('tool failed');
  } catch {
    restoreState(snap);
  }
  assert.equal(captureState(), before);
  assert.deepEqual(state.history, historyBefore);
  assert.deepEqual([...state.selected], [keep.id], 'ids that still exist stay selected');
  assert.equal(events, 1, 'restore sends no event');
});

test('save then load round trip adds nothing', () => {
  const f = add('frame', { w: 390, h: 852 });
  add('text', { parent: f });
  saveHistory();
  const saved = JSON.parse(JSON.stringify(serializeDocument()));
  const again = freshProject();
  loadDocument(saved);
  seedDefaults();
  seedPages();
  saveHistory();
  assert.deepEqual(JSON.parse(JSON.stringify(serializeDocument())), saved);
  assert.equal(again.history.length, 1);
});

test('the saved document is pruned by type while memory keeps every field', async (t) => {
  const cases = [
    { type: 'frame', gone: ['opacity', 'rotation', 'shadows', 'radius', 'stroke', 'text', 'src'], kept: ['layout', 'routePath', 'screenH', 'fill', 'padding'] },
    { type: 'image', gone: ['padding', 'layout', 'text', 'routePath'], kept: ['src', 'fit', 'opacity', 'shadows'] },
    { type: 'text', gone: ['layout', 'gap', 'src', 'svg'], kept: ['text', 'typoId', 'autoSize', 'fill', 'opacity'] },
    { type: 'section', gone: ['stroke', 'strokeW', 'opacity', 'routePath'], kept: ['layout', 'gap', 'padding'] },
    { type: 'icon', gone: ['src', 'fit', 'layout'], kept: ['svg', 'iconId', 'stroke'] },
  ];
  for (const c of cases) {
    await t.test(c.type, () => {
      const n = add(c.type);
      const saved = serializeDocument().nodes.find((s) => s.id === n.id);
      for (const f of c.gone) {
        assert.ok(!(f in saved), `${f} should be dropped`);
      }
      for (const f of c.kept) assert.ok(f in saved, `${f} should be kept`);
      for (const f of [...c.gone, ...c.kept]) if (f in makeNode(c.type, 0, 0, 1, 1)) assert.ok(f in n, `memory keeps ${f}`);
    });
  }
});

test('fieldApplies', () => {
  const table = [
    ['frame', 'opacity', false], ['container', 'padding', true], ['image', 'padding', false], ['text', 'fill', true],
    ['text', 'layout', false], ['stack', 'layout', true], ['frame', 'repeat', true], ['text', 'repeat', false],
    ['container', 'unknownField', true], ['section', 'shape', false],
  ];
  for (const [type, key, want] of table) assert.equal(fieldApplies(type, key), want, `${type}.${key}`);
});

test('a field named __proto__ stays a plain field when pruned and loaded', () => {
  const node = JSON.parse('{"id":"n1","type":"text","__proto__":{"polluted":true},"text":"hi"}');
  const pruned = pruneNode(node);
  assert.equal(Object.getPrototypeOf(pruned), Object.prototype);
  assert.equal(pruned.polluted, undefined);
  assert.ok(Object.prototype.hasOwnProperty.call(pruned, '__proto__'));
  loadDocument(JSON.parse('{"nodes":[{"id":"n1","type":"text","parentId":null,"__proto__":{"x":5}}],"__proto__":{"nextId":99}}'));
  assert.equal(state.nodes[0].x, undefined);
  assert.equal(state.nextId, 2);
});

test('loading checks every slice it takes', () => {
  const pagesBefore = state.pages;
  const frameNumBefore = state.nextFrameNum;
  loadDocument({
    nextFrameNum: 1.5,
    nodes: [{ id: 'n4', type: 'frame', parentId: null, h: 600, screenH: 900, children: [] }],
    pages: 'not a list',
    nextId: '12',
    nextColorId: 2.5,
    colorRoles: [],
    activeThemeId: 7,
    apiBaseUrl: 'https://api.example.test',
    unknownSlice: 1,
  });
  assert.equal(state.pages, pagesBefore, 'a slice of the wrong type keeps its value');
  assert.equal(state.nextFrameNum, frameNumBefore, 'a counter that is not a whole number keeps its value');
  assert.equal(state.nextId, 5);
  assert.equal(state.nextColorId, 3);
  assert.deepEqual(state.colorRoles, {});
  assert.equal(state.activeThemeId, 'th1');
  assert.equal(state.apiBaseUrl, 'https://api.example.test');
  assert.equal(state.nodes[0].screenH, 600);
  assert.equal(state.unknownSlice, undefined);
  assert.deepEqual([state.history.length, state.historyIndex, state.selected.size], [0, -1, 0]);
  loadDocument(null);
  assert.equal(state.nodes.length, 1);
});

test('loading a document without pages lets seeding add Phone and Web', () => {
  resetState();
  loadDocument({ nodes: [{ id: 'n1', type: 'frame', parentId: null, children: [], x: 0, y: 0, w: 10, h: 10 }] });
  seedPages();
  saveHistory();
  assert.deepEqual(state.pages.map((p) => p.name), ['Phone', 'Web']);
  assert.equal(state.nodes[0].pageId, 'pg1');
});

test('commitCurrent folds a late change into the current step without the event', () => {
  const n = add('image');
  saveHistory();
  const len = state.history.length;
  n.src = 'img:1234';
  commitCurrent();
  assert.equal(state.history.length, len);
  assert.equal(events, 1);
  assert.equal(saveHistory(), false, 'the folded change is already recorded');
  undo();
  assert.equal(state.nodes.length, 0);
  redo();
  assert.equal(state.nodes[0].src, 'img:1234');
});

test('a node made almost like the one before it is recorded and watched exactly', async (t) => {
  const plainText = () => {
    const doc = {};
    for (const key of KEYS) doc[key] = state[key];
    return JSON.stringify(doc);
  };
  // How the second node differs from the first: each one is a different shape.
  const variants = [
    ['the same shape', () => {}, (n) => { n.gradient.stops[0].pos = 7; }],
    ['one nested field more', (n) => { n.padding.x = 1; }, (n) => { n.padding.x = 2; }],
    ['one nested field fewer', (n) => { delete n.radii.bl; }, (n) => { n.radii.tl = 5; }],
    ['a list one longer', (n) => { n.shadows.push({ x: 1, y: 1 }); }, (n) => { n.shadows[0].y = 3; }],
    ['an object where a number was', (n) => { n.radius = { all: 1 }; }, (n) => { n.radius.all = 2; }],
    ['a number where an object was', (n) => { n.alignment = 1; }, (n) => { n.alignment = 2; }],
    ['a list where an object was', (n) => { n.margin = [1, 2]; }, (n) => { n.margin[1] = 3; }],
    ['fields in another order', (n) => { const { x } = n; delete n.x; n.x = x; }, (n) => { n.x += 1; }],
    ['a nested object of another prototype', (n) => {
      Object.setPrototypeOf(n.alignment, Object.create(Object.prototype, { toJSON: { value: () => 'centre' } }));
    }, (n) => { Object.setPrototypeOf(n.alignment, Object.prototype); }],
  ];
  for (const [what, differ, change] of variants) {
    await t.test(what, () => {
      const first = add('container', { shadows: [] });
      saveHistory();
      const second = add('container', { shadows: [] });
      differ(second);
      assert.equal(saveHistory(), true);
      assert.equal(captureState(), plainText());
      change(second);
      assert.equal(saveHistory(), true, 'a change inside the second node is seen');
      assert.equal(captureState(), plainText());
      first.gradient.stops[1].pos = 50;
      assert.equal(saveHistory(), true, 'and so is one inside the first');
      assert.equal(captureState(), plainText());
    });
  }
});

test('rerenderActive re-renders only the board of the open tab', () => {
  const calls = [];
  setHooks({ boards: { color: () => calls.push('color'), api: () => calls.push('api') } });
  globalThis.document.querySelector = (sel) => (sel === '.mode-tab.active' ? { dataset: { mode: 'api' } } : null);
  rerenderActive();
  globalThis.document.querySelector = () => ({ dataset: { mode: 'design' } });
  rerenderActive();
  assert.deepEqual(calls, ['api']);
});

test('every kind of in-place change is seen by the commit, and the entry text is the plain JSON text', async (t) => {
  const plainText = () => {
    const doc = {};
    for (const key of KEYS) doc[key] = state[key];
    return JSON.stringify(doc);
  };
  const changes = [
    ['a top-level number', (n) => { n.x += 1; }],
    ['a nested field', (n) => { n.padding.t = 4; }],
    ['a field deep in a list', (n) => { n.gradient.stops[1].color = '#000000'; }],
    ['a list grows', (n) => { n.shadows.push({ x: 0, y: 2, blur: 4, spread: 0, colorId: null, alpha: 0.2 }); }],
    ['a list shrinks', (n) => { n.gradient.stops.length = 1; }],
    ['a list gets holes', (n) => { n.shadows.length = 2; }],
    ['a new field', (n) => { n.showIf = { path: 'user.admin', op: 'isTrue', value: '' }; }],
    ['a field removed', (n) => { delete n.margin; }],
    ['a field set to undefined', (n) => { n.colorId = undefined; }],
    ['an object becomes a number', (n) => { n.alignment = 3; }],
    ['the field order changes', (n) => { const { x } = n; delete n.x; n.x = x; }],
    ['nested fields of equal values change order', (n) => { delete n.padding.t; n.padding.t = 0; }],
    ['a nested object gets another prototype', (n) => {
      Object.setPrototypeOf(n.alignment, Object.create(Object.prototype, { toJSON: { value: () => 'centre' } }));
    }],
    ['a text field', (n) => { n.name = 'Ünïcode “name”'; }],
  ];
  for (const [what, change] of changes) {
    await t.test(what, () => {
      const n = add('container', { shadows: [] });
      saveHistory();
      const before = String(state.history[state.historyIndex]);
      change(n);
      assert.equal(saveHistory(), true);
      assert.equal(String(state.history[state.historyIndex]), plainText());
      assert.equal(captureState(), plainText());
      undo();
      assert.equal(captureState(), before);
      redo();
      assert.equal(captureState(), String(state.history[state.historyIndex]));
    });
  }
  await t.test('a value that becomes an object is watched inside too', () => {
    const n = add('container');
    saveHistory();
    n.radius = { all: 2 };
    assert.equal(saveHistory(), true);
    n.radius.all = 3;
    assert.equal(saveHistory(), true);
    assert.equal(captureState(), plainText());
  });
  await t.test('after a value change, a nested object swapped for one of the same shape is what is watched', () => {
    const n = add('container');
    saveHistory();
    n.x += 1;
    const old = n.padding;
    n.padding = { ...old, t: 5 };
    assert.equal(saveHistory(), true);
    old.t = 9;
    assert.equal(saveHistory(), false, 'the object no longer in the node changes nothing');
    n.padding.t = 6;
    assert.equal(saveHistory(), true);
    assert.equal(captureState(), plainText());
  });
  await t.test('equal values in new objects record nothing', () => {
    const n = add('container');
    saveHistory();
    n.padding = { t: 0, r: 0, b: 0, l: 0 };
    n.x = Number(String(n.x));
    assert.equal(saveHistory(), false);
  });
  await t.test('undo gives back node objects that are still exact, and fresh ones otherwise', () => {
    const a = add('text');
    const b = add('text');
    saveHistory();
    b.text = 'changed';
    saveHistory();
    undo();
    assert.equal(state.nodes.find((n) => n.id === a.id), a, 'an unchanged node is kept');
    const back = state.nodes.find((n) => n.id === b.id);
    assert.notEqual(back, b);
    assert.equal(back.text, 'Text');
    back.text = 'again';
    assert.equal(saveHistory(), true, 'a restored node is watched like any other');
  });
  await t.test('undo of a reorder puts the same node objects back in the old order', () => {
    const made = [add('text'), add('container'), add('image'), add('text')];
    made[3].text = 'last';
    saveHistory();
    const before = captureState();
    state.nodes.reverse();
    state.nodes[0].x = 40;
    saveHistory();
    undo();
    assert.equal(captureState(), before);
    assert.deepEqual(state.nodes.slice(0, 3), made.slice(0, 3), 'unchanged nodes are reused');
    assert.ok(state.nodes.slice(0, 3).every((n, i) => n === made[i]));
    assert.notEqual(state.nodes[3], made[3], 'the changed node comes back fresh');
    redo();
    assert.equal(state.nodes[0].x, 40);
    assert.ok(state.nodes.slice(1).every((n, i) => n === made[2 - i]));
  });
});

test('a commit that nests past the depth limit, or puts an element inside itself, is taken back with a notice', () => {
  let deepest = add('stack', { name: 'L1' });
  for (let i = 2; i <= MAX_TREE_DEPTH; i++) deepest = add('stack', { parent: deepest, name: `L${i}` });
  assert.equal(saveHistory(), true, 'a tree at the limit commits');
  const steps = state.history.length;
  const before = JSON.stringify(state.nodes);
  toasts.length = 0;
  // Drawn inside the deepest level, one past the limit.
  add('text', { parent: deepest });
  assert.equal(saveHistory(), false);
  assert.equal(JSON.stringify(state.nodes), before);
  assert.equal(state.history.length, steps);
  assert.deepEqual(toasts, [DEPTH_TEXTS.undone]);
  // The top level put under its own deepest child.
  getNode(state.nodes.find((n) => n.name === 'L1').id).parentId = deepest.id;
  assert.equal(saveHistory(), false);
  assert.equal(JSON.stringify(state.nodes), before);
  assert.deepEqual(toasts, [DEPTH_TEXTS.undone, DEPTH_TEXTS.undoneLoop]);
});

test('a commit that takes the design past the element count is taken back with a notice; one at the count commits', () => {
  const screen = add('frame', { name: 'Many' });
  // Plain copies stand in for what a duplicate or a drawn copy would add.
  const fill = (n) => {
    for (let i = 0; i < n; i++) {
      const node = { ...makeNode('text', 0, 0, 10, 10, screen.id), id: `fill${state.nodes.length}` };
      state.nodes.push(node);
      screen.children.push(node.id);
    }
  };
  fill(MAX_NODES - state.nodes.length);
  assert.equal(state.nodes.length, MAX_NODES);
  assert.equal(saveHistory(), true, 'a design at the count commits');
  const steps = state.history.length;
  const before = captureState();
  toasts.length = 0;
  fill(1);
  assert.equal(saveHistory(), false);
  assert.equal(captureState(), before);
  assert.equal(state.history.length, steps);
  assert.deepEqual(toasts, [COUNT_TEXTS.undone]);
});

test('a commit that keeps every link skips nothing it should see: each way of deepening or looping the tree is still taken back', () => {
  // [name, change, notice]: each starts from a committed chain at the limit, a loose text and fifty other texts.
  const cases = [
    ['a parent link alone', ({ loose, deepest }) => { loose.parentId = deepest.id; }, DEPTH_TEXTS.undone],
    ['a children list alone', ({ loose, deepest }) => { deepest.children.push(loose.id); }, DEPTH_TEXTS.undone],
    ['a children list pointing back up', ({ top, deepest }) => { deepest.children.push(top.id); }, DEPTH_TEXTS.undoneLoop],
    ['a node swapped for a copy under the deepest level', ({ loose, deepest }) => {
      state.nodes[state.nodes.indexOf(loose)] = { ...loose, parentId: deepest.id };
    }, DEPTH_TEXTS.undone],
    ['a parent link among many other edits', ({ loose, deepest, others }) => {
      others.forEach((n, i) => { n.text = `edited ${i}`; });
      loose.parentId = deepest.id;
    }, DEPTH_TEXTS.undone],
  ];
  for (const [name, change, notice] of cases) {
    freshProject();
    const top = add('stack', { name: 'L1' });
    let deepest = top;
    for (let i = 2; i <= MAX_TREE_DEPTH; i++) deepest = add('stack', { parent: deepest, name: `L${i}` });
    const loose = add('text', { text: 'loose' });
    const others = Array.from({ length: 50 }, (_, i) => add('text', { text: `other ${i}` }));
    assert.equal(saveHistory(), true, name);
    // One more step that keeps every link, so the change below follows a commit that kept them.
    loose.text = 'kept';
    assert.equal(saveHistory(), true, name);
    const before = JSON.stringify(state.nodes);
    toasts.length = 0;
    change({ top, deepest, loose, others });
    assert.equal(saveHistory(), false, name);
    assert.equal(JSON.stringify(state.nodes), before, name);
    assert.deepEqual(toasts, [notice], name);
  }
});
