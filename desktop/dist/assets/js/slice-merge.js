// Merging one document slice by item id.
//
// A slice travels whole, but two people rarely change the same items of it.
// A list slice is an array of records, each with an `id`. Against the value
// the sender last knew (its base), `changedIds` names the ids the sender
// added, removed, changed or moved; `applyChanged` takes exactly those from
// the sender's value and keeps every other item as the store holds it, so
// the other person's edits to other items survive. The same item changed by
// both: the later one wins, whole, unless the sender's base item is known
// (`bases`): then only the fields the sender changed are taken, so another
// person's change to another field of the same item stays; a field that is
// itself a list of records (a model's fields) is merged entry by entry.
//
// A move is found without marking the neighbours: the common items' base
// positions, read in the new order, keep a longest increasing run in place;
// only the items outside that run count as moved.
//
// The nodes slice is a tree in a flat list (`parentId` up, ordered
// `children` down). Moves made on both sides can close a loop (one person
// puts a under b while the other puts b under a's child): the merge gives a
// sender's node on the loop back the parent the store holds, so its move
// loses and nobody gets an element inside itself. Moves that together nest
// deeper than the editor draws give way the same: all the sender's. Then a
// node whose parent is gone goes with its whole subtree (a subtree deleted
// by one person while another edited inside it stays deleted), and the
// children lists of the parents that the merge touched are made to agree
// with the nodes' `parentId` again, so two new children of one parent both
// show.
//
// Counters (`next*`) only grow: the larger value wins. Every other slice is
// one value: the side that changed it wins.
//
// Known limit: two people who create an item with the same new id at the
// same moment collide; one of the two items wins.
//
// Everything here is iterative (lists may hold tens of thousands of items)
// and never changes its arguments. No DOM; the web service imports it too.
import { treeProblem } from './tree-depth.js';

/** The slices that are lists of records with an `id`. */
export const LIST_SLICES = Object.freeze(['nodes', 'pages', 'components', 'themes', 'colors',
  'typography', 'models', 'enums', 'mockSets', 'providers']);

const LIST_SET = new Set(LIST_SLICES);

/** 'list' for the list slices, 'counter' for every key starting with `next`, else 'value' (any other text too). */
export function sliceKind(key) {
  if (LIST_SET.has(key)) return 'list';
  if (typeof key === 'string' && key.startsWith('next')) return 'counter';
  return 'value';
}

const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The id of a list item, or undefined for anything that is not a record with a string or number id.
export function idOf(item) {
  if (!plain(item)) return undefined;
  const id = item.id;
  return typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id)) ? id : undefined;
}

const asList = (v) => (Array.isArray(v) ? v : []);

const textOfValue = (v) => JSON.stringify(v) ?? 'undefined';

// Indices (into `seq`) of one longest strictly increasing subsequence; O(n log n).
export function longestIncreasing(seq) {
  const tails = []; // tails[k]: index in seq of the smallest tail of a run of length k + 1
  const prev = new Array(seq.length);
  for (let i = 0; i < seq.length; i++) {
    const v = seq[i];
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (seq[tails[mid]] < v) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const keep = new Uint8Array(seq.length);
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) keep[i] = 1;
  return keep;
}

/**
 * The items of a list with an id, first of each id: {baseAt: id → index in
 * baseItems, baseItems}. Anything but an array reads as empty.
 */
export function itemsById(base) {
  const baseAt = new Map();
  const baseItems = [];
  for (const item of asList(base)) {
    const id = idOf(item);
    if (id === undefined || baseAt.has(id)) continue;
    baseAt.set(id, baseItems.length);
    baseItems.push(item);
  }
  return { baseAt, baseItems };
}

/**
 * The ids that `mine` adds, removes, changes (text differs, by `textOf`,
 * JSON.stringify by default) or moves relative to `base`: those of `mine`
 * in its order, then the removed ones in `base` order. Items without an id
 * and repeats of an id are not looked at. Anything but an array reads as empty.
 */
export function changedIds(base, mine, textOf = textOfValue) {
  const { baseAt, baseItems } = itemsById(base);
  const order = []; // ids of mine, in order
  const marked = new Set();
  const positions = []; // base position of each common id, in mine's order
  const common = [];
  const seen = new Set();
  for (const item of asList(mine)) {
    const id = idOf(item);
    if (id === undefined || seen.has(id)) continue;
    seen.add(id);
    order.push(id);
    const at = baseAt.get(id);
    if (at === undefined) {
      marked.add(id);
      continue;
    }
    if (textOf(item) !== textOf(baseItems[at])) marked.add(id);
    positions.push(at);
    common.push(id);
  }
  const inPlace = longestIncreasing(positions);
  for (let i = 0; i < common.length; i++) if (!inPlace[i]) marked.add(common[i]);
  const out = order.filter((id) => marked.has(id));
  for (const item of baseItems) {
    const id = item.id;
    if (!seen.has(id)) out.push(id);
  }
  return out;
}

/**
 * `current` with the items named by `ids` taken from `incoming`: items of
 * `current` not named keep their order; a named id absent from `incoming`
 * is removed; a named id present in `incoming` takes incoming's item, placed
 * after its nearest predecessor in `incoming` that is in the result (first
 * when none). For the nodes slice (`key` 'nodes', or, when `key` is not
 * given, items that carry `parentId`) the tree is settled afterwards (see
 * the top of this file). Returns a new array; items are shared, except
 * parents whose `children` had to be mended, which are copies.
 */
export function applyChanged(current, incoming, ids, key, bases = null) {
  const named = new Set(ids === null || ids === undefined || typeof ids[Symbol.iterator] !== 'function' ? [] : ids);
  const kept = new Set();
  const keptItems = [];
  const was = new Map(); // named id → its stored item
  for (const item of asList(current)) {
    const id = idOf(item);
    if (id !== undefined) {
      if (named.has(id) && !was.has(id)) was.set(id, item);
      if (named.has(id) || kept.has(id)) continue;
      kept.add(id);
    }
    keptItems.push(item);
  }
  // Incoming items to place, grouped by the kept item they follow.
  const HEAD = Symbol('head');
  const groups = new Map();
  const placed = new Set();
  let moves = false; // a stored node the sender put under another parent
  let anchor = HEAD;
  for (const item of asList(incoming)) {
    const id = idOf(item);
    if (id === undefined) continue;
    if (named.has(id)) {
      if (placed.has(id)) continue;
      placed.add(id);
      const stored = was.get(id);
      // With the sender's base known, only the fields the sender changed are taken over the stored item.
      const taken = bases && plain(stored) && plain(item) && plain(bases.get(id)) ? mergeFields(bases.get(id), item, stored) : item;
      if (plain(stored) && stored.parentId !== taken.parentId) moves = true;
      let group = groups.get(anchor);
      if (!group) groups.set(anchor, (group = []));
      group.push(taken);
    } else if (kept.has(id)) {
      anchor = id;
    }
  }
  const out = [];
  const pushGroup = (g) => {
    if (g) for (const item of g) out.push(item);
  };
  pushGroup(groups.get(HEAD));
  for (const item of keptItems) {
    out.push(item);
    const id = idOf(item);
    if (id !== undefined) pushGroup(groups.get(id));
  }
  const tree = key === undefined ? out.some((n) => plain(n) && 'parentId' in n) : key === 'nodes';
  if (!tree) return out;
  return settleNodes(out, named, was, current, moves);
}

/**
 * A merged node list (`out`) made a tree again: `named` the ids taken from
 * the sender, `was` their stored nodes (id → node), `current` the stored
 * list, `moves` whether the sender put a stored node under another parent.
 */
export function settleNodes(out, named, was, current, moves) {
  // Only the sender's moves (a stored node under another parent) can close a loop or nest deeper.
  if (!moves) return settleTree(out, named);
  const settled = settleTree(openLoops(out, named, was), named);
  // Each side within the depth the editor draws, and together past it: the sender's moves give way.
  if (treeProblem(settled) !== 'deep' || treeProblem(current) !== null) return settled;
  return settleTree(moveBack(settled, was, () => true), named);
}

const sameValue = (a, b) => a === b || textOfValue(a) === textOfValue(b);

/** Sets one field of a record; a field named `__proto__` stays a field. */
export function setField(record, key, value) {
  if (key === '__proto__') Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
  else record[key] = value;
}

/**
 * The fields `after` changed from `before`: {set, unset} (`set` the fields
 * added or given another value, `unset` the names removed), or null when
 * every field is the same.
 */
export function fieldChanges(before, after) {
  let set = null;
  const unset = [];
  for (const k of Object.keys(after)) {
    if (!Object.prototype.hasOwnProperty.call(before, k) || !sameValue(before[k], after[k])) setField((set ??= {}), k, after[k]);
  }
  for (const k of Object.keys(before)) if (!Object.prototype.hasOwnProperty.call(after, k)) unset.push(k);
  return set || unset.length ? { set: set ?? {}, unset } : null;
}

/** Whether a value is a list whose entries are all records with distinct ids (a model's fields, an enum's values). */
export function isRecordList(v) {
  if (!Array.isArray(v)) return false;
  const ids = new Set();
  for (const item of v) {
    const id = idOf(item);
    if (id === undefined || ids.has(id)) return false;
    ids.add(id);
  }
  return true;
}

/** Whether a value is an object whose members are all records (a colour's value per theme). */
export const isRecordMap = (v) => plain(v) && Object.values(v).every(plain);

/**
 * `theirs` with the fields `mine` changed from `base` on top: what both
 * sides changed ends as mine, everything else as theirs. A field that is a
 * list of records with ids on all three sides is merged the same way, entry
 * by entry, so two people editing different fields of one model both keep
 * theirs; one holding records by key (a colour's values by theme), key by
 * key. `theirs` itself when mine changed nothing that theirs lacks.
 */
export function mergeFields(base, mine, theirs) {
  const changes = fieldChanges(base, mine);
  if (!changes) return theirs;
  let out = null;
  for (const k of Object.keys(changes.set)) {
    const has = Object.prototype.hasOwnProperty.call(theirs, k);
    let value = changes.set[k];
    if (has && isRecordList(base[k]) && isRecordList(value) && isRecordList(theirs[k])) {
      value = applyChanged(theirs[k], value, changedIds(base[k], value), '', indexById(base[k]));
    } else if (has && isRecordMap(base[k]) && isRecordMap(value) && isRecordMap(theirs[k])) {
      value = mergeFields(base[k], value, theirs[k]);
    }
    if (has && sameValue(theirs[k], value)) continue;
    setField((out ??= { ...theirs }), k, value);
  }
  for (const k of changes.unset) {
    if (!Object.prototype.hasOwnProperty.call(out ?? theirs, k)) continue;
    out ??= { ...theirs };
    delete out[k];
  }
  return out ?? theirs;
}

const hasParent = (n) => n.parentId !== null && n.parentId !== undefined;

// The first node by id (repeats are not looked at).
export function indexById(list) {
  const byId = new Map();
  for (const n of list) {
    const id = idOf(n);
    if (id !== undefined && !byId.has(id)) byId.set(id, n);
  }
  return byId;
}

// The ids of one loop of parent links, each the child of the next, or null when there is none.
function findLoop(list, byId) {
  const state = new Map(); // id → 1 (on the current walk) | 2 (leads to a root or a missing parent)
  const path = [];
  for (const n of list) {
    if (idOf(n) === undefined || state.has(idOf(n))) continue;
    path.length = 0;
    for (let cur = n; cur !== undefined; cur = hasParent(cur) ? byId.get(cur.parentId) : undefined) {
      const id = idOf(cur);
      const known = state.get(id);
      if (known === 1) return path.slice(path.indexOf(id));
      if (known === 2) break;
      state.set(id, 1);
      path.push(id);
    }
    for (const id of path) state.set(id, 2);
  }
  return null;
}

// `list` with each of the sender's nodes that were stored (`was`: id → stored node) and that
// `pick(id)` chooses back under the stored parent, where it differs; the list itself when none.
function moveBack(list, was, pick) {
  let result = list;
  for (let i = 0; i < list.length; i++) {
    const node = list[i];
    const id = idOf(node);
    const stored = id === undefined ? undefined : was.get(id);
    if (!plain(stored) || stored.parentId === node.parentId || !pick(id)) continue;
    const back = { ...node };
    if ('parentId' in stored) back.parentId = stored.parentId;
    else delete back.parentId;
    if (result === list) result = list.slice();
    result[i] = back;
  }
  return result;
}

// Opens every loop the merge closed: one sender's node on it (`named`) that
// was stored (`was`) under another parent goes back there, preferring the
// node the loop enters from a stored one. A loop the store itself holds is
// left as it is.
function openLoops(list, named, was) {
  let result = list;
  for (;;) {
    const byId = indexById(result);
    const loop = findLoop(result, byId);
    if (!loop) return result;
    const movable = (id) => plain(was.get(id)) && was.get(id).parentId !== byId.get(id).parentId;
    const candidates = loop.filter(movable);
    if (!candidates.length) return result;
    const entered = (id) => !named.has(loop[(loop.indexOf(id) + loop.length - 1) % loop.length]);
    const chosen = candidates.find(entered) ?? candidates[0];
    result = moveBack(result, was, (id) => id === chosen);
  }
}

// Drops nodes whose parent is missing, with their subtrees, then mends the
// children lists the merge touched (`named`: the ids taken from the sender).
function settleTree(list, named) {
  const byId = indexById(list);
  // Walk up from each node until a root, a missing parent or a node already
  // judged; every node on the way shares the verdict. A cycle is left alone.
  const fate = new Map(); // id → true (kept) | false (dropped) | null (on the current walk)
  const path = [];
  for (const n of list) {
    const start = idOf(n);
    if (start === undefined || fate.has(start)) continue;
    path.length = 0;
    let cur = n;
    let verdict = true;
    for (;;) {
      const id = idOf(cur);
      const known = fate.get(id);
      if (known === true || known === false) {
        verdict = known;
        break;
      }
      if (known === null) break; // a cycle: not an orphan
      fate.set(id, null);
      path.push(id);
      if (!hasParent(cur)) break;
      const parent = byId.get(cur.parentId);
      if (parent === undefined) {
        verdict = false;
        break;
      }
      cur = parent;
    }
    for (const id of path) fate.set(id, verdict);
  }
  const dropped = new Set();
  for (const [id, keep] of fate) if (!keep) dropped.add(id);
  const result = dropped.size ? list.filter((n) => !dropped.has(idOf(n))) : list.slice();
  const live = dropped.size ? new Map([...byId].filter(([id]) => !dropped.has(id))) : byId;

  // Children by parentId, in list order.
  const below = new Map();
  for (const n of result) {
    const id = idOf(n);
    if (id === undefined || !hasParent(n) || !live.has(n.parentId)) continue;
    let kids = below.get(n.parentId);
    if (!kids) below.set(n.parentId, (kids = []));
    kids.push(id);
  }
  const touched = (id) => named.has(id) || dropped.has(id);
  for (let i = 0; i < result.length; i++) {
    const p = result[i];
    const pid = idOf(p);
    if (pid === undefined || !Array.isArray(p.children)) continue;
    const mine = named.has(pid);
    let mended = false;
    const next = [];
    const listed = new Set();
    for (const c of p.children) {
      const child = live.get(c);
      const gone = child === undefined ? touched(c) : child.parentId !== pid && (mine || named.has(c));
      if (gone) {
        mended = true;
        continue;
      }
      next.push(c);
      listed.add(c);
    }
    for (const c of below.get(pid) || []) {
      if (listed.has(c) || !(mine || named.has(c))) continue;
      next.push(c);
      listed.add(c);
      mended = true;
    }
    if (mended) result[i] = { ...p, children: next };
  }
  return result;
}

/**
 * `mine` (changed from `base`) rebased onto `theirs`: a list takes mine's
 * added, removed, changed and moved items over theirs; a counter takes the
 * larger number; a value takes mine when its text differs from base's.
 * Returns `theirs` itself when mine equals base. `textOf` (JSON.stringify by
 * default) gives a list item's text.
 */
export function rebaseSlice(key, base, mine, theirs, textOf = textOfValue) {
  const kind = sliceKind(key);
  if (kind === 'list') {
    const ids = changedIds(base, mine, textOf);
    if (!ids.length) return theirs;
    // Per field: what this side did not change of an item keeps theirs.
    return applyChanged(theirs, mine, ids, key, indexById(asList(base)));
  }
  if (textOfValue(mine) === textOfValue(base)) return theirs;
  if (kind === 'counter') {
    if (typeof mine !== 'number' || !Number.isFinite(mine)) return theirs;
    if (typeof theirs !== 'number' || !Number.isFinite(theirs)) return mine;
    return Math.max(mine, theirs);
  }
  return mine;
}
