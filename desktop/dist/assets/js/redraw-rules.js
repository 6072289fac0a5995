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
    // One hash per node: a map that did not grow already had the id.
    const size = byId.size;
    byId.set(n.id, n);
    if (byId.size === size) return null;
  }
  return byId;
}

function mastersOf(doc) {
  const masters = new Map();
  for (const c of Array.isArray(doc.components) ? doc.components : []) if (c) masters.set(c.id, c.rootId);
  return masters;
}

/**
 * What the roots' drawings read, walked as the renderer walks, for `roots`
 * (ids in paint order): {owner, members, mirrors, parts, irregular,
 * missing}. `owner` maps each
 * node drawn as a real element to its root, `members` each root to those
 * ids, `mirrors` each root to the components it mirrors (through instances
 * in its tree and in those components' own trees), `parts` each such
 * component to the ids of its master's subtree; `irregular` holds the roots
 * whose tree lists a node twice or holds a child whose parentId names
 * another node (only a whole drawing of those is sure), `missing` the ids
 * listed as children or masters that no node has. `byId` is anything with
 * `get(id)`. null when a node would be drawn as a real element under two roots.
 */
export function rootDependencies(doc, roots, byId = nodesById(doc.nodes)) {
  if (!byId) return null;
  const deps = {
    owner: new Map(), members: new Map(), mirrors: new Map(), parts: new Map(), inner: new Map(),
    irregular: new Set(), missing: new Set(),
  };
  const direct = new Map();
  for (const rootId of roots) {
    const comps = walkRoot(deps, rootId, byId);
    if (!comps) return null;
    direct.set(rootId, comps);
  }
  const masters = mastersOf(doc);
  for (const [rootId, comps] of direct) deps.mirrors.set(rootId, mirrorsOf(deps, comps, masters, byId));
  return deps;
}

// Walks one root's tree as the renderer draws it, noting in `deps` whom each
// node belongs to, the root's members, whether its tree is irregular and
// the ids it lists that no node has. Answers the components its instances
// mirror, or null when a node already belongs to another root.
function walkRoot(deps, rootId, byId) {
  const { owner, irregular, missing } = deps;
  const ids = [];
  const comps = new Set();
  deps.members.set(rootId, ids);
  const stack = [];
  const root = byId.get(rootId);
  if (root) stack.push(root);
  while (stack.length) {
    const n = stack.pop();
    const was = owner.get(n.id);
    if (was !== undefined) {
      if (was !== rootId) return null;
      irregular.add(rootId);
      continue;
    }
    owner.set(n.id, rootId);
    ids.push(n.id);
    if (n.type === 'instance') {
      if (n.componentId) comps.add(n.componentId);
      continue;
    }
    const list = n.children;
    if (!Array.isArray(list)) continue;
    for (let i = list.length - 1; i >= 0; i--) {
      const c = byId.get(list[i]);
      if (!c) {
        missing.add(list[i]);
        continue;
      }
      // A child drawn where its parentId does not point is placed after another node.
      if (c.parentId !== n.id) irregular.add(rootId);
      stack.push(c);
    }
  }
  return comps;
}

// Every component a root mirrors from the ones its instances name, through
// the instances inside their masters; each component's master subtree is
// worked out once into `deps.parts` (and what it mirrors into `deps.inner`).
function mirrorsOf(deps, comps, masters, byId) {
  const { parts, inner, missing } = deps;
  const partOf = (cid) => {
    if (parts.has(cid)) return;
    const ids = new Set();
    const nested = new Set();
    parts.set(cid, ids);
    inner.set(cid, nested);
    const stack = [];
    const m = masters.has(cid) ? byId.get(masters.get(cid)) : undefined;
    if (m) stack.push(m);
    else if (masters.has(cid)) missing.add(masters.get(cid));
    while (stack.length) {
      const n = stack.pop();
      if (ids.has(n.id)) continue;
      ids.add(n.id);
      if (n.type === 'instance') {
        if (n.componentId) nested.add(n.componentId);
        continue;
      }
      for (const id of Array.isArray(n.children) ? n.children : []) {
        const c = byId.get(id);
        if (c) stack.push(c);
        else missing.add(id);
      }
    }
    for (const c of nested) partOf(c);
  };
  const all = new Set();
  const todo = [...comps];
  while (todo.length) {
    const cid = todo.pop();
    if (all.has(cid)) continue;
    all.add(cid);
    partOf(cid);
    todo.push(...inner.get(cid));
  }
  return all;
}

/** Every node id a root's drawing reads: its own tree and the masters it mirrors. */
export function readsOf(deps, rootId) {
  const out = new Set(deps.members.get(rootId) ?? []);
  for (const cid of deps.mirrors.get(rootId) ?? []) for (const id of deps.parts.get(cid) ?? []) out.add(id);
  return out;
}

// How many nodes a root's drawing reads (masters mirrored counted once each).
function weightOf(deps, rootId) {
  let n = deps.members.get(rootId)?.length ?? 0;
  for (const cid of deps.mirrors.get(rootId) ?? []) n += deps.parts.get(cid)?.size ?? 0;
  return n;
}

function sliceTexts(doc) {
  const texts = new Map();
  for (const key of DRAWN_SLICES) texts.set(key, JSON.stringify(doc[key]));
  return texts;
}

/**
 * What was just drawn, for the next plan. `view` is {page, tool, readonly,
 * selected, roots}: the open page's id, the tool, the viewer flag, the
 * selected ids and the drawn roots' ids in paint order, and optionally
 * `lookup` as for `planRedraw`. `deps` may be passed when already worked out
 * for this document.
 */
export function recordDrawing(doc, view, deps = rootDependencies(doc, view.roots, view.lookup ? { get: view.lookup } : undefined)) {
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
  const byId = plan.byId;
  const again = new Set(plan.changed);
  for (const id of plan.dirty) for (const n of readsOf(plan.deps, id)) again.add(n);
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

// Each comparison marks the record's entries it meets with a stamp of its own.
let stamps = 0;

// `compareNodes` for a caller that names every node that may differ (`only`,
// ids; `lookup`, the node of an id): only those are read. Null when the
// document's count of nodes does not follow from them (a node the caller did
// not name came or went, or an id is taken twice): then every node is compared.
function compareNamed(record, doc, selected, only, lookup) {
  const changed = new Set();
  let count = record.nodes.size;
  for (const id of only) {
    if (changed.has(id)) continue;
    const was = record.nodes.get(id);
    const n = lookup(id);
    if (!was && !n) continue;
    if (!was) count += 1;
    else if (!n) count -= 1;
    if (!was || !n || was.node !== n || was.text !== nodeText(n)) changed.add(id);
  }
  const list = Array.isArray(doc.nodes) ? doc.nodes : [];
  if (list.length !== count) return null;
  for (const id of selected) if (!record.selected.has(id)) changed.add(id);
  for (const id of record.selected) if (!selected.has(id)) changed.add(id);
  return { changed, duplicates: false };
}

// The ids of nodes that differ from the record (`changed`: added, removed,
// replaced, changed or (de)selected), and whether two nodes of the document
// share an id (`duplicates`): an entry of the record met twice, or a new id
// met twice. Entries left unmarked are the nodes removed.
function compareNodes(record, doc, selected) {
  const stamp = ++stamps;
  const changed = new Set();
  const added = new Set();
  let duplicates = false;
  for (const n of Array.isArray(doc.nodes) ? doc.nodes : []) {
    if (!isObj(n)) continue;
    const was = record.nodes.get(n.id);
    if (!was) {
      if (added.has(n.id)) duplicates = true;
      added.add(n.id);
      changed.add(n.id);
      continue;
    }
    if (was.met === stamp) duplicates = true;
    was.met = stamp;
    if (was.node !== n || was.text !== nodeText(n)) changed.add(n.id);
  }
  // forEach: iterating entries as pairs costs a pair per node in some engines.
  record.nodes.forEach((was, id) => {
    if (was.met !== stamp) changed.add(id);
  });
  for (const id of selected) if (!record.selected.has(id)) changed.add(id);
  for (const id of record.selected) if (!selected.has(id)) changed.add(id);
  return { changed, duplicates };
}

const sameOrder = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const listOf = (v) => (Array.isArray(v) ? v : []);

// A node's recorded values, or null when the text is not a node's.
function recorded(was) {
  try {
    const v = JSON.parse(was.text);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
}

// Whether two versions of a node draw alike apart from their children: the
// same values but for the children and the fields the canvas never draws (a
// screen's edit time, which each commit stamps).
function sameLookApartFromChildren(a, b) {
  return JSON.stringify({ ...a, children: 0, editedAt: 0 }) === JSON.stringify({ ...b, children: 0, editedAt: 0 });
}

/**
 * How to bring one root's drawing up to date node by node instead of drawing
 * it again, from `ids`, the changed nodes it owned or owns; null when only a
 * whole drawing is sure. Answers {tops, inserts, removed, repoint, weight}:
 * `tops` are the nodes whose subtree is drawn again in place (none inside
 * another's), `inserts` the runs of new children drawn and put in a parent
 * ({parent, ids, before}: before the element of the child `before`, or after
 * the parent's last child when null), `removed` the nodes whose elements go,
 * `repoint` the changed nodes that draw as before (their elements stay and
 * stand for the node's object now), `weight` how many nodes that draws or
 * removes.
 *
 * A node's element reads the node, its parent's layout, the data scope of
 * any repeat around it and, for an instance, its master; so a patch is made
 * only for nodes outside repeats, with no instance or repeat drawn again,
 * where every changed node either kept its children list (drawn again with
 * its subtree) or only gained brand-new children and lost deleted ones
 * (those are drawn or removed alone). The root node itself may only gain or
 * lose children; anything else draws the root again.
 */
export function rootPatch(rootId, ids, record, byId, selected, limit) {
  const tops = new Set();
  const lists = new Map();
  const added = [];
  const removed = [];
  const repoint = [];
  const olds = new Map();
  for (const id of ids) {
    const now = byId.get(id);
    const was = record.nodes.get(id);
    if (!was) {
      if (now) added.push(id);
      continue;
    }
    const old = recorded(was);
    if (!old) return null;
    olds.set(id, old);
    if (!now) {
      removed.push(id);
      continue;
    }
    if (old.parentId !== now.parentId) return null;
    if (selected.has(id) !== record.selected.has(id) || !sameLookApartFromChildren(old, now)) {
      tops.add(id);
      continue;
    }
    repoint.push(id);
    const before = listOf(old.children);
    if (!sameOrder(before, listOf(now.children))) lists.set(id, before);
  }
  if (tops.has(rootId)) return null;
  // The nearest node above `id` (itself included when `self`) that is drawn again, or null; undefined when the chain leaves the root.
  const coveredBy = (id, self) => {
    if (id === rootId) return self && tops.has(id) ? id : null;
    let n = byId.get(id);
    if (!self) n = n && byId.get(n.parentId);
    for (let steps = 0; n; steps++) {
      if (tops.has(n.id)) return n.id;
      if (n.id === rootId || steps > limit) return null;
      n = byId.get(n.parentId);
    }
    return undefined;
  };
  // Whether `id` or a node above it repeats its children (its subtree then reads a data scope).
  const inRepeat = (id) => {
    for (let n = byId.get(id), steps = 0; n && steps <= limit; n = byId.get(n.parentId), steps++) {
      if (n.repeat) return true;
      if (n.id === rootId) return false;
    }
    return true;
  };
  let weight = 0;
  // The ids of a subtree, or null when it holds an instance or a repeat (or, with `fresh`, a node drawn before).
  const subtree = (id, fresh) => {
    const out = [];
    const todo = [id];
    while (todo.length) {
      const n = byId.get(todo.pop());
      if (!n) continue;
      if (n.type === 'instance' || n.repeat || (fresh && record.nodes.has(n.id))) return null;
      out.push(n.id);
      if (out.length > limit) return null;
      for (const c of listOf(n.children)) todo.push(c);
    }
    weight += out.length;
    return out;
  };
  const topList = [];
  for (const id of tops) {
    const above = coveredBy(id, false);
    if (above === undefined) return null;
    if (above !== null) continue;
    if (inRepeat(id) || !subtree(id, false)) return null;
    topList.push(id);
  }
  const inserts = [];
  const drawnNew = new Set();
  for (const [id, before] of lists) {
    const above = coveredBy(id, false);
    if (above === undefined) return null;
    if (above !== null) continue;
    if (inRepeat(id)) return null;
    const now = listOf(byId.get(id).children);
    const had = new Set(before);
    const has = new Set(now);
    // What stays keeps its order; what went is deleted, what came is new.
    if (!sameOrder(before.filter((c) => has.has(c)), now.filter((c) => had.has(c)))) return null;
    for (const c of before) if (!has.has(c) && byId.get(c) !== undefined) return null;
    let run = null;
    for (const c of now) {
      if (byId.get(c) === undefined) continue;
      if (had.has(c)) {
        if (run) run.before = c;
        run = null;
        continue;
      }
      const ids2 = subtree(c, true);
      if (!ids2 || byId.get(c).parentId !== id) return null;
      for (const x of ids2) drawnNew.add(x);
      if (!run) {
        run = { parent: id, ids: [], before: null };
        inserts.push(run);
      }
      run.ids.push(c);
    }
  }
  for (const id of added) {
    if (drawnNew.has(id)) continue;
    const above = coveredBy(id, false);
    if (!above) return null;
  }
  const gone = new Set(removed);
  const removedList = [];
  for (const id of removed) {
    const parent = olds.get(id).parentId;
    if (gone.has(parent)) continue;
    if (byId.get(parent) === undefined) return null;
    const above = coveredBy(parent, true);
    if (above === undefined) return null;
    if (above !== null) continue;
    removedList.push(id);
    weight += 1;
  }
  return { tops: topList, inserts, removed: removedList, repoint: repoint.filter((id) => coveredBy(id, true) === null), weight };
}

// What the roots read now, from the record's: the same object when no
// changed node alters what the walk from the roots meets (its children,
// type, master or parent), else that object with the roots whose trees
// changed walked again. null when only working it out afresh is sure: other
// roots, a node mirrored from a master changed that way, a node appearing
// where a list or a component named it missing, or a root now mirroring a
// component no root mirrored. The record gives up its copy when it is
// walked again (a plan is always followed by a new or an updated record).
function updatedDeps(record, doc, view, changed, byId) {
  const deps = record.deps;
  if (!deps?.missing || !sameOrder(record.roots, view.roots)) return null;
  const inParts = (id) => {
    for (const ids of deps.parts.values()) if (ids.has(id)) return true;
    return false;
  };
  const again = new Set();
  for (const id of changed) {
    const was = record.nodes.get(id);
    const now = byId.get(id);
    if (!was) {
      if (now && deps.missing.has(id)) return null;
      continue;
    }
    if (now) {
      if (was.node === now && was.text === nodeText(now)) continue;
      const old = recorded(was);
      if (old && old.type === now.type && old.componentId === now.componentId && old.parentId === now.parentId
        && sameOrder(listOf(old.children), listOf(now.children))) continue;
    }
    if (inParts(id)) return null;
    const root = deps.owner.get(id);
    if (root !== undefined) again.add(root);
  }
  if (!again.size) return deps;
  record.deps = null;
  for (const root of again) {
    for (const id of deps.members.get(root)) deps.owner.delete(id);
    deps.irregular.delete(root);
  }
  const masters = mastersOf(doc);
  for (const root of again) {
    const comps = walkRoot(deps, root, byId);
    if (!comps) return null;
    for (const cid of comps) if (!deps.parts.has(cid)) return null;
    deps.mirrors.set(root, mirrorsOf(deps, comps, masters, byId));
  }
  return deps;
}

/**
 * Compares the document and view with the record of the last drawing;
 * `view.written` (optional) names roots whose elements were changed by
 * someone else since, which are drawn again whatever the document says;
 * `view.lookup` (optional) finds the document's node of an id (the store's
 * index), sparing a map of every node; with it, `view.changed` (optional
 * ids) names every node that may differ from the record, and only those
 * are read. What the roots read is worked out again only when a change
 * could alter it.
 * Answers {full: reason} when the whole page must be drawn again, else
 * {dirty, patches, deps, changed, byId, kept}: the roots to draw again (Set),
 * of those the ones brought up to date node by node (root id → `rootPatch`),
 * what the current roots read (for the next record), the changed node ids,
 * the nodes by id and the roots that stay as drawn.
 */
export function planRedraw(record, doc, view) {
  if (!record) return { full: 'nothing drawn yet' };
  if (record.page !== view.page) return { full: 'another page' };
  if (record.tool !== view.tool || record.readonly !== !!view.readonly) return { full: 'another tool or role' };
  const texts = sliceTexts(doc);
  for (const [key, text] of texts) if (record.slices.get(key) !== text) return { full: `the ${key} changed` };
  // The store's id index when the caller has one for this document, else a map made here.
  const byId = view.lookup ? { get: view.lookup } : nodesById(doc.nodes);
  if (!byId) return { full: 'duplicate node ids' };
  const old = new Set(record.roots);
  const kept = view.roots.filter((id) => old.has(id));
  const now = new Set(view.roots);
  if (!sameOrder(kept, record.roots.filter((id) => now.has(id)))) return { full: 'the roots changed order' };
  const selected = new Set(view.selected);
  const named = Array.isArray(view.changed) && view.lookup ? compareNamed(record, doc, selected, view.changed, view.lookup) : null;
  const { changed, duplicates } = named ?? compareNodes(record, doc, selected);
  if (duplicates) return { full: 'duplicate node ids' };
  // Who owned each changed node before, read while the record's copy still says so.
  const before = record.deps;
  const changedList = [...changed];
  const irregularBefore = new Set(before?.irregular ?? []);
  const ownedBefore = changedList.map((c) => before?.owner.get(c));
  const mirroredBefore = changedList.map((c) => {
    const cids = [];
    if (before) for (const [cid, ids] of before.parts) if (ids.has(c)) cids.push(cid);
    return cids;
  });
  const deps = updatedDeps(record, doc, view, changed, byId) ?? rootDependencies(doc, view.roots, byId);
  if (!deps) return { full: 'a node drawn under two roots' };
  const dirty = new Set();
  // Roots only a whole drawing brings up to date, and the changed nodes of the others.
  const whole = new Set();
  const owned = new Map();
  const own = (root, id) => {
    let list = owned.get(root);
    if (!list) owned.set(root, (list = []));
    list.push(id);
  };
  for (const id of view.roots) {
    if (!old.has(id) || view.written?.has(id)) {
      dirty.add(id);
      whole.add(id);
    }
  }
  const touchedParts = new Set();
  for (let i = 0; i < changedList.length; i++) {
    const c = changedList[i];
    const a = deps.owner.get(c);
    if (a !== undefined) {
      dirty.add(a);
      own(a, c);
    }
    const b = ownedBefore[i];
    if (b !== undefined && now.has(b)) {
      dirty.add(b);
      if (b !== a) own(b, c);
    }
    // A node that changed roots, or that a mirror reads, leaves no root to patch.
    const moved = a !== undefined && b !== undefined && a !== b;
    let mirrored = false;
    for (const [cid, ids] of deps.parts) {
      if (ids.has(c)) {
        touchedParts.add(cid);
        mirrored = true;
      }
    }
    for (const cid of mirroredBefore[i]) {
      touchedParts.add(cid);
      mirrored = true;
    }
    if (moved || mirrored) {
      if (a !== undefined) whole.add(a);
      if (b !== undefined) whole.add(b);
    }
  }
  if (touchedParts.size) {
    for (const id of view.roots) {
      for (const cid of deps.mirrors.get(id)) {
        if (touchedParts.has(cid)) {
          dirty.add(id);
          whole.add(id);
          break;
        }
      }
    }
  }
  const patches = new Map();
  for (const id of dirty) {
    if (whole.has(id) || deps.irregular.has(id) || !before || irregularBefore.has(id)) continue;
    const patch = rootPatch(id, owned.get(id) ?? [], record, byId, selected, doc.nodes.length);
    if (patch) patches.set(id, patch);
  }
  let drawnNodes = 0;
  let redrawnNodes = 0;
  for (const id of view.roots) {
    const w = weightOf(deps, id);
    drawnNodes += w;
    if (patches.has(id)) redrawnNodes += patches.get(id).weight;
    else if (dirty.has(id)) redrawnNodes += w;
  }
  if (view.roots.length && dirty.size === view.roots.length && !patches.size) return { full: 'every root changed' };
  if (redrawnNodes > drawnNodes * LARGE_SHARE) return { full: 'most of the page changed' };
  return { dirty, patches, deps, changed, byId, kept: kept.filter((id) => !dirty.has(id)) };
}
