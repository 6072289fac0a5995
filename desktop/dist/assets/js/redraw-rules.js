// Which top-level elements of the open page need drawing again.
//
// A full render rebuilds every element of the page; most changes touch one
// screen. After each drawing the renderer keeps a `DrawnRecord`: the open
// page, the tool and the viewer flag, the selection, the JSON text of every
// slice that can change the picture, and for every node the object drawn and
// its text. Next time `planRedraw` compares the document with that record
// and answers either a full render (with the reason) or the roots whose
// drawing reads something that changed.
//
// What a root's drawing reads (its dependencies) is its own subtree, and for
// every instance in it the subtree of the instance's master, wherever that
// master lives (another screen, another page), and so on through instances
// in masters. A node counts as changed when it was added, removed, replaced
// by another object (the drawn element's handlers hold the old one), its
// text differs, or it entered or left the selection.
//
// Anything the planner cannot follow goes to a full render: another page or
// tool, a slice other than the nodes and the id counters, duplicate ids, a
// node reachable from two roots, roots in a new order, and changes that
// touch most of the page anyway.
//
// This module touches no DOM.

import { KEYS } from './state.js';
import { nodeText } from './history.js';

// Counters name the next id; they never change what is drawn.
const DRAWN_SLICES = KEYS.filter((key) => key !== 'nodes' && !key.startsWith('next'));

// Past this share of the page's nodes in changed roots a full render costs about the same and is simpler.
const LARGE_SHARE = 0.75;

const isObj = (v) => v !== null && typeof v === 'object';

/**
 * The nodes by id; null when two nodes share an id (the renderer then
 * draws whichever comes last, which no plan can follow).
 */
export function nodesById(nodes) {
  const byId = new Map();
  for (const n of Array.isArray(nodes) ? nodes : []) {
    if (!isObj(n)) continue;
    if (byId.has(n.id)) return null;
    byId.set(n.id, n);
  }
  return byId;
}

function mastersOf(doc) {
  const masters = new Map();
  for (const c of Array.isArray(doc.components) ? doc.components : []) if (c) masters.set(c.id, c.rootId);
  return masters;
}

function kids(node, byId) {
  const out = [];
  if (!Array.isArray(node.children)) return out;
  for (const id of node.children) {
    const c = byId.get(id);
    if (c) out.push(c);
  }
  return out;
}

/**
 * What each root's drawing reads, walked as the renderer walks: `roots` (ids
 * in paint order) → Map root id → Set of node ids. A node reached as a real
 * element from two roots makes the answer null.
 */
export function rootDependencies(doc, roots, byId = nodesById(doc.nodes)) {
  if (!byId) return null;
  const masters = mastersOf(doc);
  const drawnBy = new Map();
  const out = new Map();
  for (const rootId of roots) {
    const deps = new Set();
    const mirrored = new Set();
    // The master subtree an instance mirrors (its own path only: mirrors may repeat).
    const mirror = (instance) => {
      const cid = instance.componentId;
      if (!cid || mirrored.has(cid) || !masters.has(cid)) return;
      mirrored.add(cid);
      const m = byId.get(masters.get(cid));
      if (!m) return;
      const path = new Set();
      const walk = (n) => {
        if (path.has(n.id)) return;
        path.add(n.id);
        deps.add(n.id);
        if (n.type === 'instance') mirror(n);
        else for (const c of kids(n, byId)) walk(c);
        path.delete(n.id);
      };
      walk(m);
    };
    let shared = false;
    const path = new Set();
    const real = (n) => {
      const owner = drawnBy.get(n.id);
      if (owner !== undefined) {
        if (owner !== rootId) shared = true;
        return;
      }
      if (path.has(n.id)) return;
      drawnBy.set(n.id, rootId);
      deps.add(n.id);
      path.add(n.id);
      if (n.type === 'instance') mirror(n);
      else for (const c of kids(n, byId)) real(c);
      path.delete(n.id);
    };
    const root = byId.get(rootId);
    if (root) real(root);
    if (shared) return null;
    out.set(rootId, deps);
  }
  return out;
}

function sliceTexts(doc) {
  const texts = new Map();
  for (const key of DRAWN_SLICES) texts.set(key, JSON.stringify(doc[key]));
  return texts;
}

/**
 * What was just drawn, for the next plan. `view` is {page, tool, readonly,
 * selected, roots}: the open page's id, the tool, the viewer flag, the
 * selected ids and the drawn roots' ids in paint order. `deps` may be
 * passed when already worked out for this document.
 */
export function recordDrawing(doc, view, deps = rootDependencies(doc, view.roots)) {
  const nodes = new Map();
  for (const n of Array.isArray(doc.nodes) ? doc.nodes : []) {
    if (isObj(n)) nodes.set(n.id, { node: n, text: nodeText(n) });
  }
  return {
    page: view.page,
    tool: view.tool,
    readonly: !!view.readonly,
    selected: new Set(view.selected),
    roots: [...view.roots],
    slices: sliceTexts(doc),
    nodes,
    deps,
  };
}

/**
 * The record after a redraw that followed `plan`: like a fresh
 * `recordDrawing`, but only the nodes that changed or were drawn again are
 * looked at, since every other node is as recorded. Takes over `record`.
 */
export function updateRecord(record, doc, view, plan) {
  const byId = nodesById(doc.nodes) ?? new Map();
  const again = new Set(plan.changed);
  for (const id of plan.dirty) for (const n of plan.deps.get(id) ?? []) again.add(n);
  for (const id of again) {
    const n = byId.get(id);
    if (n) record.nodes.set(id, { node: n, text: nodeText(n) });
    else record.nodes.delete(id);
  }
  record.selected = new Set(view.selected);
  record.roots = [...view.roots];
  record.deps = plan.deps;
  return record;
}

/** The ids of nodes that differ from the record: added, removed, replaced, changed or (de)selected. */
export function changedNodes(record, doc, selected) {
  const changed = new Set();
  const seen = new Set();
  for (const n of Array.isArray(doc.nodes) ? doc.nodes : []) {
    if (!isObj(n)) continue;
    seen.add(n.id);
    const was = record.nodes.get(n.id);
    if (!was || was.node !== n || was.text !== nodeText(n)) changed.add(n.id);
  }
  for (const id of record.nodes.keys()) if (!seen.has(id)) changed.add(id);
  for (const id of selected) if (!record.selected.has(id)) changed.add(id);
  for (const id of record.selected) if (!selected.has(id)) changed.add(id);
  return changed;
}

const sameOrder = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * Compares the document and view with the record of the last drawing;
 * `view.written` (optional) names roots whose elements were changed by
 * someone else since, which are drawn again whatever the document says.
 * Answers {full: reason} when the whole page must be drawn again, else
 * {dirty, deps, changed, kept}: the roots to draw again (Set), what every
 * current root reads (for the next record), the changed node ids and the
 * roots that stay as drawn.
 */
export function planRedraw(record, doc, view) {
  if (!record) return { full: 'nothing drawn yet' };
  if (record.page !== view.page) return { full: 'another page' };
  if (record.tool !== view.tool || record.readonly !== !!view.readonly) return { full: 'another tool or role' };
  const texts = sliceTexts(doc);
  for (const [key, text] of texts) if (record.slices.get(key) !== text) return { full: `the ${key} changed` };
  const byId = nodesById(doc.nodes);
  if (!byId) return { full: 'duplicate node ids' };
  const deps = rootDependencies(doc, view.roots, byId);
  if (!deps) return { full: 'a node drawn under two roots' };
  const old = new Set(record.roots);
  const kept = view.roots.filter((id) => old.has(id));
  if (!sameOrder(kept, record.roots.filter((id) => deps.has(id)))) return { full: 'the roots changed order' };
  const changed = changedNodes(record, doc, new Set(view.selected));
  const dirty = new Set();
  for (const id of view.roots) {
    if (!old.has(id) || view.written?.has(id)) {
      dirty.add(id);
      continue;
    }
    const now = deps.get(id);
    const before = record.deps?.get(id);
    for (const c of changed) {
      if (now.has(c) || before?.has(c)) {
        dirty.add(id);
        break;
      }
    }
  }
  let drawnNodes = 0;
  let redrawnNodes = 0;
  for (const [id, set] of deps) {
    drawnNodes += set.size;
    if (dirty.has(id)) redrawnNodes += set.size;
  }
  if (view.roots.length && dirty.size === view.roots.length) return { full: 'every root changed' };
  if (redrawnNodes > drawnNodes * LARGE_SHARE) return { full: 'most of the page changed' };
  return { dirty, deps, changed, kept: kept.filter((id) => !dirty.has(id)) };
}
