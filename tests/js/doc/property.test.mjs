// Random sequences of structural edits, undo and redo must keep the tree
// consistent, and undoing everything must give back the first document;
// with someone else's changes between a step and its undo or redo, no
// element of theirs or from before the step is lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, makeNode, KEYS, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, redo, serializeDocument, applyOutside } from '../../../desktop/dist/assets/js/history.js';
import { addPage, switchPage } from '../../../desktop/dist/assets/js/pages.js';
import { canAcceptChild, isDescendant, reparentNode, ancestorsOf } from '../../../desktop/dist/assets/js/nodes.js';
import {
  createComponent, placeInstance, copySelected, pasteClipboard, duplicateSelected, deleteSelected,
  bringToFront, sendToBack, detachInstance,
} from '../../../desktop/dist/assets/js/operations.js';
import { freshProject, add } from './fixtures.mjs';
import { seeded } from '../../helpers/random.mjs';


const TYPES = ['frame', 'section', 'container', 'row', 'column', 'wrap', 'stack', 'text', 'image', 'icon'];

function checkTree(where) {
  const byId = new Map();
  for (const n of state.nodes) {
    assert.ok(!byId.has(n.id), `${where}: duplicate id ${n.id}`);
    byId.set(n.id, n);
  }
  const pageIds = new Set(state.pages.map((p) => p.id));
  const heldBy = new Map();
  for (const n of state.nodes) {
    if (n.type === 'image' || n.type === 'instance') assert.ok(!('children' in n), `${where}: ${n.id} must have no children`);
    for (const c of n.children || []) {
      assert.ok(byId.has(c), `${where}: ${n.id} lists missing child ${c}`);
      assert.ok(!heldBy.has(c), `${where}: ${c} is in two children lists`);
      heldBy.set(c, n.id);
      assert.equal(byId.get(c).parentId, n.id, `${where}: ${c} does not point back at ${n.id}`);
    }
    if (n.type === 'section') assert.equal(n.parentId, null, `${where}: nested section ${n.id}`);
    if (n.type === 'section') for (const c of n.children) assert.equal(byId.get(c).type, 'frame', `${where}: section holds a non-frame`);
  }
  for (const n of state.nodes) {
    if (n.parentId === null) {
      assert.ok(pageIds.has(n.pageId), `${where}: root ${n.id} is on no page`);
    } else {
      assert.equal(heldBy.get(n.id), n.parentId, `${where}: ${n.id} is missing from its parent's children`);
      assert.ok(!('pageId' in n), `${where}: nested ${n.id} carries a page`);
      assert.ok(!isDescendant(n.parentId, n.id), `${where}: cycle through ${n.id}`);
    }
    if (n.type === 'instance') assert.ok(state.components.some((c) => c.id === n.componentId), `${where}: instance ${n.id} of a deleted component`);
    const m = /^n(\d+)$/.exec(n.id);
    if (m) assert.ok(state.nextId > Number(m[1]), `${where}: nextId behind ${n.id}`);
  }
  for (const c of state.components) {
    assert.equal(byId.get(c.rootId)?.componentId, c.id, `${where}: component ${c.id} lost its master`);
  }
}

function pick(rand, list) {
  return list.length ? list[Math.floor(rand() * list.length)] : undefined;
}

function step(rand) {
  const nodes = state.nodes;
  const some = () => pick(rand, nodes);
  const selectRandom = () => {
    state.selected = new Set();
    const k = 1 + Math.floor(rand() * 2);
    for (let i = 0; i < k; i++) {
      const n = some();
      if (n) state.selected.add(n.id);
    }
  };
  const op = Math.floor(rand() * 14);
  switch (op) {
    case 0:
    case 1: {
      const type = pick(rand, TYPES);
      const parent = rand() < 0.7 ? pick(rand, nodes.filter((n) => canAcceptChild(n, null, type))) : undefined;
      const node = makeNode(type, Math.round(rand() * 500), Math.round(rand() * 500), 50, 50, parent ? parent.id : null);
      nodes.push(node);
      if (parent) parent.children.push(node.id);
      saveHistory();
      return `add ${type}`;
    }
    case 2: selectRandom(); createComponent(); return 'component';
    case 3: {
      const comp = pick(rand, state.components);
      if (comp) { selectRandom(); placeInstance(comp.id); }
      return 'place';
    }
    case 4: selectRandom(); copySelected(); if (rand() < 0.5) state.selected.clear(); else selectRandom(); pasteClipboard(); return 'copy paste';
    case 5: selectRandom(); duplicateSelected(); return 'duplicate';
    case 6: selectRandom(); deleteSelected(); return 'delete';
    case 7: selectRandom(); if (rand() < 0.5) bringToFront(); else sendToBack(); return 'restack';
    case 8: {
      const n = some();
      if (!n) return 'reparent';
      const targets = nodes.filter((p) => p.id !== n.id && !isDescendant(p.id, n.id) && canAcceptChild(p, n.id));
      const target = rand() < 0.3 ? null : pick(rand, targets);
      if (target === undefined) return 'reparent';
      if (reparentNode(n, target ? target.id : null)) saveHistory();
      return 'reparent';
    }
    case 9: {
      const inst = pick(rand, nodes.filter((n) => n.type === 'instance'));
      if (inst && detachInstance(inst)) saveHistory();
      return 'detach';
    }
    case 10: addPage(`P${Math.floor(rand() * 1e6)}`, rand() < 0.5 ? 'phone' : 'web'); return 'add page';
    case 11: switchPage(pick(rand, state.pages).id); return 'switch page';
    case 12: undo(); return 'undo';
    default: redo(); return 'redo';
  }
}

test('random structural edits with undo and redo keep the tree sound and undo back to the start', () => {
  // The generator must really reach nested trees, components and instances.
  const seen = { depth: 0, components: 0, instances: 0 };
  for (let seed = 1; seed <= 40; seed++) {
    freshProject();
    const first = JSON.parse(JSON.stringify(serializeDocument()));
    const rand = seeded(seed);
    const done = [];
    for (let i = 0; i < 80; i++) {
      done.push(step(rand));
      checkTree(`seed ${seed} after ${done.slice(-3).join(' → ')}`);
      seen.components = Math.max(seen.components, state.components.length);
      seen.instances = Math.max(seen.instances, state.nodes.filter((n) => n.type === 'instance').length);
      for (const n of state.nodes) seen.depth = Math.max(seen.depth, ancestorsOf(n).length);
    }
    while (state.historyIndex > 0) {
      undo();
      checkTree(`seed ${seed} while undoing`);
    }
    // Everything comes back but the id counters, which never go down (ids once given stay given).
    const back = serializeDocument();
    const counters = KEYS.filter((k) => k.startsWith('next'));
    const without = (doc) => JSON.stringify(Object.fromEntries(Object.entries(doc).filter(([k]) => !counters.includes(k))));
    assert.equal(without(back), without(first), `seed ${seed}: undo all`);
    for (const k of counters) assert.ok(back[k] >= first[k], `seed ${seed}: ${k} went down`);
    while (redo()) checkTree(`seed ${seed} while redoing`);
  }
  assert.ok(seen.depth >= 3 && seen.components >= 2 && seen.instances >= 2, JSON.stringify(seen));
});

// Someone else's change, as collaboration applies it: fresh objects, no step.
const theirs = (fn) => applyOutside(() => {
  state.nodes = state.nodes.map((n) => structuredClone(n));
  fn();
});

// Takes a node and everything inside it out of the document, as another page's delete arrives.
function removeSubtree(id) {
  const gone = new Set([id]);
  for (let grew = true; grew;) {
    grew = false;
    for (const n of state.nodes) {
      if (gone.has(n.id) || !gone.has(n.parentId)) continue;
      gone.add(n.id);
      grew = true;
    }
  }
  state.nodes = state.nodes.filter((n) => !gone.has(n.id))
    .map((n) => (n.children?.some((c) => gone.has(c)) ? { ...n, children: n.children.filter((c) => !gone.has(c)) } : n));
}

// Puts a node inside another, as the editor does (a nested node carries no page); false when it can't go there.
function nest(node, into) {
  if (!reparentNode(node, into.id)) return false;
  delete node.pageId;
  return true;
}

// The person's delete of a box with everything inside it: the ids it took.
function deleteBox(node) {
  const before = new Set(state.nodes.map((n) => n.id));
  removeSubtree(node.id);
  return [...before].filter((id) => !getNode(id));
}

test('steps taken back or made again after someone else deleted or moved elements keep the tree sound and lose nothing of theirs', () => {
  for (let seed = 1; seed <= 400; seed++) {
    freshProject();
    const rand = seeded(seed);
    const boxes = Array.from({ length: 6 }, (_, i) => add('container', { name: `Box ${i}` }));
    nest(boxes[1], boxes[0]);
    nest(boxes[2], boxes[0]);
    nest(boxes[3], boxes[2]);
    saveHistory();
    const was = new Set(state.nodes.map((n) => n.id));
    const containers = () => state.nodes.filter((n) => n.type === 'container');
    // The person's steps: a box wrapped in a new container (where the box was, or on the page),
    // moved into another, deleted, or a new box (on the page or in one).
    const done = [];
    const deleted = new Set();
    let steps = 0;
    for (let k = 1 + Math.floor(rand() * 2); k > 0; k--) {
      const x = pick(rand, containers());
      const c = rand();
      if (c < 0.3) {
        const made = add('container', { name: 'Wrap' });
        if (x.parentId != null && rand() < 0.5) nest(made, getNode(x.parentId));
        nest(x, made);
        done.push(`wrap ${x.id} in ${made.id}${made.parentId ? ` under ${made.parentId}` : ''}`);
      } else if (c < 0.55) {
        const into = pick(rand, containers());
        done.push(nest(x, into) ? `move ${x.id} into ${into.id}` : 'nothing');
      } else if (c < 0.75) {
        for (const id of deleteBox(x)) deleted.add(id);
        done.push(`delete ${x.id}`);
      } else {
        const made = add('container', { name: 'New' });
        if (rand() < 0.5) nest(made, x);
        done.push(`add ${made.id}${made.parentId ? ` in ${made.parentId}` : ''}`);
      }
      if (saveHistory()) steps += 1;
    }
    if (!steps) continue;
    const back = 1 + Math.floor(rand() * steps);
    const redoing = rand() < 0.5;
    if (redoing) for (let k = 0; k < back; k++) undo();
    theirs(() => {
      for (let k = 0; k < 2 && containers().length; k++) {
        const y = pick(rand, containers());
        if (rand() < 0.4) {
          removeSubtree(y.id);
          done.push(`they delete ${y.id}`);
        } else {
          const into = pick(rand, containers());
          if (nest(y, into)) done.push(`they move ${y.id} into ${into.id}`);
        }
      }
    });
    // What was there before the steps and is there now stays, but what the person's redone deletes take.
    const kept = state.nodes.map((n) => n.id).filter((id) => was.has(id) && !(redoing && deleted.has(id)));
    for (let k = 0; k < back; k++) {
      if (redoing) redo();
      else undo();
    }
    const where = `seed ${seed}: ${done.join(', ')}, ${redoing ? 'redo' : 'undo'} ${back}`;
    checkTree(where);
    for (const id of kept) assert.ok(getNode(id), `${where}: ${id} is lost`);
  }
});
