// The nesting limit of the node tree: chains at and past the limit, trees
// linked by parent ids, by children lists or both, elements inside
// themselves, and chains far deeper than any stack would survive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_TREE_DEPTH, measureTree, treeProblem } from '../../../desktop/dist/assets/js/tree-depth.js';

/** A chain n1 > n2 > … > n<count>, linked by `links` ('parent', 'children' or 'both'). */
export function chain(count, links = 'both') {
  const nodes = [];
  for (let i = 1; i <= count; i++) {
    const node = { id: `n${i}`, type: 'container', parentId: null };
    if (links !== 'children' && i > 1) node.parentId = `n${i - 1}`;
    if (links !== 'parent') node.children = i < count ? [`n${i + 1}`] : [];
    nodes.push(node);
  }
  return nodes;
}

const L = MAX_TREE_DEPTH;

test('the limit is a few hundred levels', () => {
  assert.ok(L >= 100 && L <= 1000, `limit ${L}`);
});

const cases = [
  ['an empty document', [], 0, null],
  ['not a list', { nodes: 1 }, 0, null],
  ['one root', chain(1), 1, null],
  ['a chain at the limit', chain(L), L, null],
  ['a chain one past the limit', chain(L + 1), L + 1, 'deep'],
  ['past the limit by parent ids only', chain(L + 1, 'parent'), L + 1, 'deep'],
  ['past the limit by children lists only', chain(L + 1, 'children'), L + 1, 'deep'],
  ['at the limit by parent ids only, listed deepest first', chain(L, 'parent').reverse(), L, null],
  ['20,000 deep', chain(20000), L + 1, 'deep'],
  ['200,000 deep, listed deepest first', chain(200000, 'parent').reverse(), L + 1, 'deep'],
  ['an element that is its own parent', [{ id: 'n1', parentId: 'n1' }], 1, 'cycle'],
  ['two parents of each other, neither a root', [{ id: 'a', parentId: 'b' }, { id: 'b', parentId: 'a' }], 2, 'cycle'],
  ['a root whose child lists the root again', [{ id: 'r', parentId: null, children: ['c'] }, { id: 'c', parentId: 'r', children: ['r'] }], 2, 'cycle'],
  ['a parent-id loop below a long chain', (() => {
    const nodes = chain(50);
    nodes[0].parentId = 'n50';
    return nodes;
  })(), 50, 'cycle'],
  ['links to missing ids and junk entries are left out', [
    null, 7, 'n1', { id: 5 }, { id: 'n1', parentId: 'gone', children: ['n2', 'missing', 3] }, { id: 'n2', parentId: 'n1', children: 'no' },
  ], 2, null],
];

for (const [name, nodes, depth, problem] of cases) {
  test(`${name}: depth ${depth}, ${problem ?? 'accepted'}`, () => {
    const m = measureTree(nodes);
    if (problem !== 'cycle') assert.equal(m.depth, depth);
    assert.equal(m.cycle, problem === 'cycle');
    assert.equal(treeProblem(nodes), problem);
  });
}

test('a wide tree is as deep as its deepest branch, whatever the list order', () => {
  // A chain of three; the second node also holds a branch that ends exactly at the limit, shared children are counted once.
  const nodes = [...chain(3)];
  const deep = chain(L - 2).map((n) => ({ ...n, id: `d${n.id}`, parentId: n.parentId ? `d${n.parentId}` : 'n2', children: (n.children || []).map((c) => `d${c}`) }));
  nodes[1].children.push('dn1');
  const all = [...deep.reverse(), ...nodes];
  assert.deepEqual(measureTree(all), { depth: L, cycle: false });
  assert.equal(treeProblem(all), null);
  // One more level anywhere on that branch tips it over.
  all.push({ id: 'tip', parentId: deep[0].id });
  assert.equal(treeProblem(all), 'deep');
});

test('a smaller limit can be asked for', () => {
  assert.equal(treeProblem(chain(4), 4), null);
  assert.equal(treeProblem(chain(5), 4), 'deep');
  assert.deepEqual(measureTree(chain(9), 4), { depth: 5, cycle: false });
});
