// getNode answers from an id index; every way the node list changes must
// leave it answering exactly what a search of the list would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, redo, applySlices } from '../../../desktop/dist/assets/js/history.js';
import { freshProject, add } from './fixtures.mjs';

const node = (id) => ({ id, type: 'container', parentId: null, children: [] });
const ids = (n) => Array.from({ length: n }, (_, i) => node(`k${i}`));

// Every id in the list, every id that was in it before, and some never seen answer as a search does.
function agreesWithSearch(asked, label) {
  for (const id of asked) {
    const want = state.nodes.find((n) => n && n.id === id);
    assert.equal(getNode(id), want, `${label}: ${id}`);
  }
}

const CHANGES = [
  ['the list replaced by another', () => { state.nodes = [node('k3'), node('z1'), node('k0')]; }],
  ['a node pushed', () => { state.nodes.push(node('z1')); }],
  ['a node taken from the middle', () => { state.nodes.splice(2, 1); }],
  ['a node put into the middle', () => { state.nodes.splice(1, 0, node('z1')); }],
  ['a node moved to the front', () => { const [n] = state.nodes.splice(4, 1); state.nodes.unshift(n); }],
  ['an element swapped in place', () => { state.nodes[3] = node('z1'); }],
  ['the last popped and another pushed (same length)', () => { state.nodes.pop(); state.nodes.push(node('z1')); }],
  ['two elements swapped', () => { const l = state.nodes; [l[1], l[4]] = [l[4], l[1]]; }],
  ['a node given another id', () => { state.nodes[2].id = 'z1'; }],
  ['the list emptied in place', () => { state.nodes.length = 0; }],
  ['a hole and a null in the list', () => { state.nodes[1] = null; state.nodes.length = 8; }],
  // New lists that mostly hold the same nodes at the same places, as an undo or a received slice makes.
  ['a copy with one node replaced', () => { state.nodes = state.nodes.map((n, i) => (i === 2 ? node('z1') : n)); }],
  ['a copy with the last node dropped and one added', () => { state.nodes = [...state.nodes.slice(0, 5), node('z1')]; }],
  ['a copy with a second node of an id before it', () => { state.nodes = state.nodes.map((n, i) => (i === 0 ? node('k3') : n)); }],
  ['a copy made after the indexed list was spliced', () => { state.nodes.splice(1, 1); state.nodes = [...state.nodes]; }],
  ['a copy with a node given another id', () => { state.nodes[4].id = 'z1'; state.nodes = [...state.nodes]; }],
];

test('getNode stays right through every kind of change to the node list', () => {
  for (const [label, change] of CHANGES) {
    state.nodes = ids(6);
    const asked = [...state.nodes.map((n) => n.id), 'z1', 'missing'];
    agreesWithSearch(asked, `${label} (before)`);
    change();
    agreesWithSearch(asked, label);
    // And again, now that the lookups above may have rebuilt the index.
    agreesWithSearch(asked, `${label} (again)`);
  }
  assert.equal(getNode(null), undefined);
  assert.equal(getNode(undefined), undefined);
});

test('getNode follows undo, redo and slices received from outside', () => {
  freshProject();
  const a = add('container', { name: 'a' });
  saveHistory();
  const b = add('container', { name: 'b' });
  saveHistory();
  assert.equal(getNode(b.id), b);
  undo();
  assert.equal(getNode(b.id), undefined, 'undone node is gone');
  assert.equal(getNode(a.id)?.name, 'a');
  redo();
  assert.equal(getNode(b.id)?.name, 'b', 'redone node is back');
  assert.equal(getNode(b.id), state.nodes.find((n) => n.id === b.id), 'the live object, not a stale copy');
  const received = JSON.parse(JSON.stringify(state.nodes));
  received.find((n) => n.id === a.id).name = 'a from a peer';
  applySlices({ nodes: received });
  assert.equal(getNode(a.id), received.find((n) => n.id === a.id), 'the received object');
  assert.equal(getNode(a.id).name, 'a from a peer');
});
