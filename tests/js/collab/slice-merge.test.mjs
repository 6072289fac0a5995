// Merging a slice by item id: which ids an edit touched, how they are taken
// over a newer stored value, and how one side's slice is rebased onto the other's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sliceKind, changedIds, applyChanged, rebaseSlice, LIST_SLICES,
} from '../../../desktop/dist/assets/js/slice-merge.js';
import { treeProblem } from '../../../desktop/dist/assets/js/tree-depth.js';

// Tiny builders: `L('a b c')` is a list of records a, b, c; `L('a b:2')` gives b the value 2.
const item = (text) => {
  const [id, v] = text.split(':');
  return v === undefined ? { id } : { id, v: Number(v) };
};
const L = (texts) => (texts.trim() ? texts.trim().split(/\s+/).map(item) : []);
const show = (list) => list.map((x) => (x.v === undefined ? x.id : `${x.id}:${x.v}`)).join(' ');

// A node: `N('n2<n1', ['n3'])` is n2 under n1 with children n3; `N('n1')` a root.
const N = (text, children = [], extra = {}) => {
  const [id, parent] = text.split('<');
  return { id, parentId: parent ?? null, children, ...extra };
};
const ids = (list) => list.map((n) => n.id).join(' ');

test('sliceKind: list slices, counters and whole values', () => {
  const table = [
    ...LIST_SLICES.map((k) => [k, 'list']),
    ['nextId', 'counter'], ['nextFrameNum', 'counter'], ['nextParamId', 'counter'],
    ['activeThemeId', 'value'], ['selectedColorId', 'value'], ['colorRoles', 'value'],
    ['apiBaseUrl', 'value'], ['selectedTypoId', 'value'], ['', 'value'], [undefined, 'value'],
  ];
  for (const [key, kind] of table) assert.equal(sliceKind(key), kind, String(key));
  assert.equal(LIST_SLICES.length, 10);
});

test('changedIds: adds, removes, changes and moves, a move marking only what moved', () => {
  const table = [
    // [name, base, mine, expected ids (mine order, then removed)]
    ['nothing changed', 'a b c', 'a b c', ''],
    ['one value changed', 'a b:1 c', 'a b:2 c', 'b'],
    ['added at the end', 'a b', 'a b x', 'x'],
    ['added first', 'a b', 'x a b', 'x'],
    ['removed', 'a b c', 'a c', 'b'],
    ['moved to the front', 'a b c d e', 'e a b c d', 'e'],
    ['moved to the end', 'a b c d e', 'b c d e a', 'a'],
    ['moved to the middle', 'a b c d e f g', 'a b f c d e g', 'f'],
    ['moved and changed', 'a b c d', 'a d:1 b c', 'd'],
    ['two moved apart', 'a b c d e f', 'f b c d e a', 'f a'],
    ['add, change, remove at once', 'a b c d', 'x a c:5 d', 'x c b'],
    ['from empty', '', 'a b', 'a b'],
    ['to empty', 'a b', '', 'a b'],
  ];
  for (const [name, base, mine, want] of table) {
    assert.deepEqual(changedIds(L(base), L(mine)).join(' '), want, name);
  }
});

test('changedIds: a single reorder in a long list marks only the moved item', () => {
  const base = Array.from({ length: 500 }, (_, i) => ({ id: `i${i}` }));
  const mine = base.slice();
  const [moved] = mine.splice(40, 1);
  mine.splice(400, 0, moved);
  assert.deepEqual(changedIds(base, mine), ['i40']);
});

test('changedIds: uses the text function given, ignores items without id and anything but arrays', () => {
  const base = [{ id: 'a', v: 1, cache: 1 }, { id: 'b' }];
  const mine = [{ id: 'a', v: 1, cache: 2 }, { v: 3 }, { id: 'b' }];
  const textOf = (x) => JSON.stringify({ ...x, cache: undefined });
  assert.deepEqual(changedIds(base, mine, textOf), []);
  assert.deepEqual(changedIds(base, mine), ['a']);
  assert.deepEqual(changedIds(null, 'x'), []);
  assert.deepEqual(changedIds(undefined, [{ id: 'a' }]), ['a']);
});

test('applyChanged: named ids taken from incoming, every other item kept as stored', () => {
  const table = [
    // [name, current, incoming, ids, expected]
    ['nothing named', 'a b:9 c', 'a b c', '', 'a b:9 c'],
    ['changed item replaced in place', 'a b c:7', 'a b:2 c', 'b', 'a b:2 c:7'],
    ['deleted by the sender', 'a b c:7', 'a c', 'b', 'a c:7'],
    ['named but absent everywhere', 'a b', 'a b', 'z', 'a b'],
    ['insert after its predecessor', 'a b c', 'a b x c', 'x', 'a b x c'],
    ['insert first', 'a b', 'x a b', 'x', 'x a b'],
    ['insert after a kept predecessor when its own predecessor was deleted here', 'a c', 'a b x c', 'x', 'a x c'],
    ['inserts in a row keep their order', 'a b', 'a x y z b', 'x y z', 'a x y z b'],
    ['insert whose predecessors are all gone goes first', 'c', 'a b x c', 'x', 'x c'],
    ['move to the end', 'a b c d', 'b c d a', 'a', 'b c d a'],
    ['move beside a concurrent insert', 'a b q c', 'b c a', 'a', 'b q c a'],
    ['their change survives our move', 'a b:5 c d', 'b c d a', 'a', 'b:5 c d a'],
    ['our delete and their insert', 'a b y c', 'a c', 'b', 'a y c'],
  ];
  for (const [name, current, incoming, named, want] of table) {
    const cur = L(current);
    const inc = L(incoming);
    const before = JSON.stringify([cur, inc]);
    const got = applyChanged(cur, inc, named ? named.split(' ') : []);
    assert.equal(show(got), want, name);
    assert.equal(JSON.stringify([cur, inc]), before, `${name}: the arguments stay as they were`);
  }
});

test('applyChanged: the incoming item itself is placed and repeats of an id appear once', () => {
  const inc = L('a x:1');
  const got = applyChanged(L('a a x:0'), inc, ['x']);
  assert.equal(show(got), 'a x:1');
  assert.equal(got[1], inc[1]);
  assert.equal(show(applyChanged(L('a'), L('x:1 x:2'), ['x'])), 'x:1 a');
  assert.deepEqual(applyChanged(null, undefined, null), []);
});

test('applyChanged: nodes whose parent is gone are dropped with their subtree', () => {
  // One person deleted the section n1 (n1, n2, n3); another edited n3 inside it.
  const current = [N('n0', []), N('n9<n0')];
  current[0].children = ['n9'];
  const incoming = [N('n0', []), N('n9<n0'), N('n1', ['n2']), N('n2<n1', ['n3']), N('n3<n2', [], { x: 5 }), N('n4<n3')];
  incoming[0].children = ['n9'];
  incoming[3].children = ['n3'];
  incoming[4].children = ['n4'];
  const got = applyChanged(current, incoming, ['n3', 'n4'], 'nodes');
  assert.equal(ids(got), 'n0 n9');
});

test('applyChanged: the tree is settled for nodes even when no key is given', () => {
  const current = [N('n1', ['n2']), N('n2<n1')];
  const incoming = [N('n1', ['n2']), N('n2<n1'), N('n7<n5')];
  assert.equal(ids(applyChanged(current, incoming, ['n7'])), 'n1 n2');
  // Not nodes: items are never dropped for a parentId.
  assert.equal(ids(applyChanged(current, incoming, ['n7'], 'pages')), 'n1 n2 n7');
});

test('applyChanged: two new children of one parent both stay listed', () => {
  // Stored: A added n2 under n1. Incoming: B added n3 under n1 (and so changed n1).
  const current = [N('n1', ['n2']), N('n2<n1')];
  const incoming = [N('n1', ['n3']), N('n3<n1')];
  const got = applyChanged(current, incoming, ['n1', 'n3'], 'nodes');
  const n1 = got.find((n) => n.id === 'n1');
  assert.deepEqual([...n1.children].sort(), ['n2', 'n3']);
  assert.deepEqual(incoming[0].children, ['n3'], 'the incoming node is copied, not changed');
});

test('applyChanged: a child moved away by the sender leaves its old parent list', () => {
  // Stored: n1 [n2 n3], n4 []. Sender moved n3 into n4 but its n1 is stale (named: n3, n4).
  const current = [N('n1', ['n2', 'n3']), N('n2<n1'), N('n3<n1'), N('n4', [])];
  const incoming = [N('n1', ['n2', 'n3']), N('n2<n1'), N('n3<n4'), N('n4', ['n3'])];
  const got = applyChanged(current, incoming, ['n3', 'n4'], 'nodes');
  const byId = new Map(got.map((n) => [n.id, n]));
  assert.deepEqual(byId.get('n1').children, ['n2']);
  assert.deepEqual(byId.get('n4').children, ['n3']);
  assert.deepEqual(current[0].children, ['n2', 'n3'], 'the stored node is copied, not changed');
});

test('applyChanged: untouched parents keep their children lists as stored', () => {
  // n5 lists a child that does not exist: nobody touched it in this merge.
  const current = [N('n5', ['ghost']), N('n6<n5')];
  const got = applyChanged(current, [...current, N('n8')], ['n8'], 'nodes');
  assert.equal(got[0], current[0]);
  assert.equal(ids(got), 'n5 n6 n8');
});

test('applyChanged: 20,000 nodes in one deep chain without running out of stack', () => {
  const count = 20000;
  const chain = Array.from({ length: count }, (_, i) => N(i ? `n${i}<n${i - 1}` : 'n0', i + 1 < count ? [`n${i + 1}`] : []));
  const incoming = chain.slice();
  incoming[count - 1] = { ...chain[count - 1], x: 1 };
  incoming.splice(1, 1); // n1 deleted by the sender: everything below it goes
  incoming[0] = { ...chain[0], children: [] };
  const got = applyChanged(chain, incoming, ['n0', 'n1', `n${count - 1}`], 'nodes');
  assert.equal(ids(got), 'n0');
  const flat = Array.from({ length: count }, (_, i) => ({ id: `i${i}` }));
  const moved = flat.slice().reverse();
  const named = changedIds(flat, moved);
  assert.equal(named.length, count - 1);
  assert.equal(applyChanged(flat, moved, named).map((x) => x.id).join(), moved.map((x) => x.id).join());
});

test('rebaseSlice: each kind keeps my change on top of theirs', () => {
  const table = [
    // [name, key, base, mine, theirs, expected]
    ['list: both edits kept', 'colors', L('a b c'), L('a:1 b c'), L('a b c:2'), L('a:1 b c:2')],
    ['list: my delete, their edit elsewhere', 'pages', L('a b c'), L('a c'), L('a b c:3'), L('a c:3')],
    ['list: my insert, their delete', 'themes', L('a b c'), L('a b x c'), L('a c'), L('a x c')],
    ['list: same item, mine wins', 'models', L('a:0'), L('a:1'), L('a:2'), L('a:1')],
    ['counter: the larger', 'nextId', 5, 7, 6, 7],
    ['counter: theirs larger', 'nextId', 5, 7, 9, 9],
    ['counter: mine unchanged', 'nextPageId', 5, 5, 4, 4],
    ['value: mine changed', 'apiBaseUrl', 'a', 'b', 'c', 'b'],
    ['value: mine unchanged', 'apiBaseUrl', 'a', 'a', 'c', 'c'],
    ['value: object by text', 'colorRoles', { p: 'c1' }, { p: 'c1' }, { p: 'c2' }, { p: 'c2' }],
    ['value: object changed', 'colorRoles', { p: 'c1' }, { p: 'c3' }, { p: 'c2' }, { p: 'c3' }],
    ['value: null', 'activeThemeId', 'th1', null, 'th2', null],
  ];
  for (const [name, key, base, mine, theirs, want] of table) {
    assert.deepEqual(rebaseSlice(key, base, mine, theirs), want, name);
  }
});

test('rebaseSlice: a list of records inside an item merges entry by entry; any other field stays whole', () => {
  // One model whose `properties` (or another field) is given per side.
  const M = (properties, extra = {}) => [{ id: 'm1', properties, ...extra }];
  const table = [
    // [name, base, mine, theirs, expected]
    ['both change other entries', M(L('a b')), M(L('a:1 b')), M(L('a b:2')), M(L('a:1 b:2'))],
    ['mine adds, theirs removes another', M(L('a b')), M(L('a b x')), M(L('a')), M(L('a x'))],
    ['mine removes, theirs adds', M(L('a b')), M(L('b')), M(L('a b y')), M(L('b y'))],
    ['same entry: mine wins', M(L('a:0')), M(L('a:1')), M(L('a:2')), M(L('a:1'))],
    ['an entry changed per field', M([{ id: 'a', name: 'n', type: 't' }]), M([{ id: 'a', name: 'mine', type: 't' }]),
      M([{ id: 'a', name: 'n', type: 'theirs' }]), M([{ id: 'a', name: 'mine', type: 'theirs' }])],
    ['nested two deep', [{ id: 'p1', apis: [{ id: 'a1', headers: L('h1 h2') }] }], [{ id: 'p1', apis: [{ id: 'a1', headers: L('h1:1 h2') }] }],
      [{ id: 'p1', apis: [{ id: 'a1', headers: L('h1 h2:2 h3') }] }], [{ id: 'p1', apis: [{ id: 'a1', headers: L('h1:1 h2:2 h3') }] }]],
    ['a list without ids stays whole', M([], { args: ['a', 'b'] }), M([], { args: ['a', 'c'] }), M([], { args: ['d', 'b'] }), M([], { args: ['a', 'c'] })],
    ['repeated ids stay whole', M(L('a a')), M(L('a:1 a')), M(L('a a b')), M(L('a:1 a'))],
    ['records by key merge key by key', M([], { values: { th1: { f: 1 }, th2: { f: 1 }, th3: { f: 1 } } }),
      M([], { values: { th1: { f: 2 }, th2: { f: 1 } } }), M([], { values: { th1: { f: 1 }, th2: { f: 3 }, th3: { f: 1 }, th4: { f: 4 } } }),
      M([], { values: { th1: { f: 2 }, th2: { f: 3 }, th4: { f: 4 } } })],
    ['an object field stays whole', M([], { type: { base: 'List', args: [] } }), M([], { type: { base: 'int', args: [] } }),
      M([], { type: { base: 'List', args: ['x'] } }), M([], { type: { base: 'int', args: [] } })],
  ];
  for (const [name, base, mine, theirs, want] of table) {
    assert.deepEqual(rebaseSlice('models', base, mine, theirs), want, name);
  }
});

test('rebaseSlice: theirs itself when mine equals base', () => {
  const theirs = L('a b:4');
  assert.equal(rebaseSlice('colors', L('a b'), L('a b'), theirs), theirs);
  const roles = { p: 'c2' };
  assert.equal(rebaseSlice('colorRoles', { p: 'c1' }, { p: 'c1' }, roles), roles);
});

test('rebaseSlice: nodes settle the tree (a subtree deleted there stays deleted)', () => {
  const base = [N('n1', ['n2']), N('n2<n1', [], { x: 0 })];
  const mine = [N('n1', ['n2']), N('n2<n1', [], { x: 9 })];
  const theirs = [];
  assert.deepEqual(rebaseSlice('nodes', base, mine, theirs), []);
});

// Gives every node of `list` the children that name it as their parent, in list order; returns the list.
function listChildren(list) {
  for (const n of list) n.children = list.filter((c) => c.parentId === n.id).map((c) => c.id);
  return list;
}

// Every node reaches a root, and every parent lists exactly the nodes under it, in some order.
function assertTree(list, name) {
  const byId = new Map(list.map((n) => [n.id, n]));
  for (const n of list) {
    const seen = new Set();
    for (let cur = n; cur.parentId !== null; cur = byId.get(cur.parentId)) {
      assert.ok(!seen.has(cur.id), `${name}: ${n.id} is not inside itself`);
      seen.add(cur.id);
      assert.ok(byId.has(cur.parentId), `${name}: ${cur.id}'s parent is there`);
    }
    const under = list.filter((c) => c.parentId === n.id).map((c) => c.id).sort();
    assert.deepEqual([...n.children].sort(), under, `${name}: ${n.id} lists its children`);
  }
}

test('applyChanged: moves that cross close no loop; the sender’s move that would gives way', () => {
  // Base: n1 [n2 n3], n2 [n4]. Stored: A put n2 under n3. Sender B put n3 under n4 (and renamed it).
  const stored = [N('n1', ['n3']), N('n2<n3', ['n4']), N('n3<n1', ['n2']), N('n4<n2')];
  const sent = [N('n1', ['n2']), N('n2<n1', ['n4']), N('n3<n4', [], { name: 'B' }), N('n4<n2', ['n3'])];
  const got = applyChanged(stored, sent, ['n1', 'n3', 'n4'], 'nodes');
  assertTree(got, 'crossing');
  const byId = new Map(got.map((n) => [n.id, n]));
  assert.equal(byId.get('n3').parentId, 'n1', 'n3 stays where the store has it');
  assert.equal(byId.get('n3').name, 'B', 'with the sender’s other edits');
  assert.equal(byId.get('n2').parentId, 'n3', 'A’s move stands');
  assert.deepEqual(sent[2].parentId, 'n4', 'the sent node is copied, not changed');
  // The page rebasing its own move onto the stored tree comes to the same.
  const base = [N('n1', ['n2', 'n3']), N('n2<n1', ['n4']), N('n3<n1'), N('n4<n2')];
  assert.deepEqual(rebaseSlice('nodes', base, sent, stored), got);
});

test('applyChanged: every loop is opened, and a loop the store already holds is left as it is', () => {
  const table = [
    {
      name: 'two crossings at once',
      stored: [N('a'), N('b<c'), N('c<a', ['b']), N('d<b'), N('x'), N('y<z'), N('z<x', ['y']), N('w<y')],
      sent: [N('a'), N('b<a'), N('c<d'), N('d<b', ['c']), N('x'), N('y<x'), N('z<w'), N('w<y', ['z'])],
      named: ['c', 'd', 'z', 'w'],
    },
    {
      name: 'a two-node swap',
      stored: [N('r', ['b']), N('a<b'), N('b<r', ['a'])],
      sent: [N('r', ['a']), N('a<r', ['b']), N('b<a')],
      named: ['b'],
    },
  ];
  for (const { name, stored, sent, named } of table) {
    listChildren(stored);
    listChildren(sent);
    assertTree(applyChanged(stored, sent, named, 'nodes'), name);
  }
  // Damaged before the merge: nothing the sender did closed it, so nothing is moved for it.
  const looped = [N('p<q', ['q']), N('q<p', ['p']), N('s')];
  const got = applyChanged(looped, [N('p<q', ['q']), N('q<p', ['p']), N('s', [], { x: 1 })], ['s'], 'nodes');
  assert.deepEqual(got.map((n) => `${n.id}<${n.parentId}`), ['p<q', 'q<p', 's<null']);
});

test('applyChanged: moves that together nest deeper than the editor draws give way', () => {
  // Base: three chains of 120 under r. Stored: A put chain d under c's end. Sender B put chain e under d's end.
  const chain = (p, parent) => Array.from({ length: 120 }, (_, k) => N(`${p}${k + 1}<${k ? `${p}${k}` : parent}`));
  const stored = listChildren([N('r'), ...chain('c', 'r'), ...chain('d', 'c120'), ...chain('e', 'r')]);
  const sent = listChildren([N('r'), ...chain('c', 'r'), ...chain('d', 'r'), ...chain('e', 'd120')]);
  assert.equal(treeProblem(stored), null);
  assert.equal(treeProblem(sent), null);
  const got = applyChanged(stored, sent, ['r', 'e1', 'd120'], 'nodes');
  assert.equal(treeProblem(got), null, 'within the depth the editor draws');
  assertTree(got, 'deep');
  const byId = new Map(got.map((n) => [n.id, n]));
  assert.equal(byId.get('e1').parentId, 'r', 'the sender’s move gave way');
  assert.equal(byId.get('d1').parentId, 'c120', 'the stored move stands');
});
