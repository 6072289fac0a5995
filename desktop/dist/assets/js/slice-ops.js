// A list slice's change as it travels: per item, only what changed.
//
// An update made against a known stored version does not carry a list slice
// whole but its ops, one per item that changed, in the list's new order:
//
//   {id, set: {field: value}, unset: [field]}  fields changed (either may be left out)
//   {id, set: {...}, lists: {field: [op]}}      and, for a field that is a list of records
//                                              (a model's fields), its own ops beside its value
//   {id, set: {...}, keys: {field: {set, unset}}} and, for a field holding records by key
//                                              (a colour's values by theme), the keys changed
//   {id, after: id | null}                     moved: placed after that item (null: first)
//   {id, item: {...}, after?}                  taken whole (added, or replaced)
//   {id, removed: true}                        removed
//
// A change op may carry `after` too (changed and moved). Applied by the
// service over what it stores (`applyOps`), a field the sender did not
// change keeps the stored value, and a change to an item someone else
// removed stays removed. A field with `lists` ops is taken by applying them
// to the stored list (`resolveLists`), so two people who change different
// fields of one model both keep theirs (with `keys`, the keys changed are
// put over the stored record map: two themes of one colour); its value in `set` is what the
// sender holds, for a reader that applies ops to the sender's own base. What the service stored is then told to every page
// as whole items at their place (`effectiveOps`): applied to the list as
// stored before, they give exactly the list as stored now.
//
// No DOM; the web service imports it too. Nothing here changes its arguments.
import {
  idOf, longestIncreasing, indexById, fieldChanges, setField, settleNodes, itemsById, isRecordList, isRecordMap,
} from './slice-merge.js';

const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asList = (v) => (Array.isArray(v) ? v : []);
const isId = (v) => typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const textOfValue = (v) => JSON.stringify(v) ?? 'undefined';

/**
 * The ops that make `base` into `mine` (see the top of this file): the items
 * of mine that were added, changed or moved, in mine's order, then the
 * removed ones. `textOf` gives an item's text (JSON.stringify by default).
 * An item whose text differs though no field does (fields in another order)
 * is taken whole. Options: `wire(item)` is what an item of mine stands
 * for (itself by default); `only`, a Set of ids, says that every other item
 * of mine is known to equal its base item, so only those are compared.
 */
export function listOps(base, mine, textOf = textOfValue, { wire = (item) => item, only = null } = {}) {
  const { baseAt, baseItems } = itemsById(base);
  const rows = []; // {id, item, prev, at}
  const seen = new Set();
  let prev = null;
  for (const item of asList(mine)) {
    const id = idOf(item);
    if (id === undefined || seen.has(id)) continue;
    seen.add(id);
    rows.push({ id, item, prev, at: baseAt.get(id) });
    prev = id;
  }
  const common = rows.filter((r) => r.at !== undefined);
  const inPlace = longestIncreasing(common.map((r) => r.at));
  const moved = new Set();
  common.forEach((r, i) => {
    if (!inPlace[i]) moved.add(r.id);
  });
  const ops = [];
  for (const r of rows) {
    if (r.at === undefined) {
      ops.push({ id: r.id, item: wire(r.item), after: r.prev });
      continue;
    }
    const was = baseItems[r.at];
    const op = changeOp(r.id, was, only && !only.has(r.id) ? was : wire(r.item), textOf);
    if (moved.has(r.id)) op.after = r.prev;
    if (Object.keys(op).length > 1) ops.push(op);
  }
  for (const item of baseItems) if (!seen.has(item.id)) ops.push({ id: item.id, removed: true });
  return ops;
}

/**
 * The op that makes item `was` into `item` where it stands: {id} alone when
 * their texts (by `textOf`) agree, else the fields set and unset, or the
 * item whole when no field differs though the text does.
 */
export function changeOp(id, was, item, textOf = textOfValue) {
  const op = { id };
  if (item === was || textOf(item) === textOf(was)) return op;
  const changes = fieldChanges(was, item);
  if (!changes) op.item = item;
  else {
    if (Object.keys(changes.set).length) op.set = changes.set;
    if (changes.unset.length) op.unset = changes.unset;
    let lists = null;
    for (const k of Object.keys(changes.set)) {
      if (!hasOwn(was, k) || !isRecordList(was[k]) || !isRecordList(changes.set[k])) continue;
      const ops = listOps(was[k], changes.set[k], textOf);
      if (ops.length) setField((lists ??= {}), k, ops);
    }
    if (lists) op.lists = lists;
    let keys = null;
    for (const k of Object.keys(changes.set)) {
      if (!hasOwn(was, k) || !isRecordMap(was[k]) || !isRecordMap(changes.set[k])) continue;
      const byKey = fieldChanges(was[k], changes.set[k]);
      if (byKey) setField((keys ??= {}), k, byKey);
    }
    if (keys) op.keys = keys;
  }
  return op;
}

/**
 * `ops` with each field that carries its own `lists` ops set to those ops
 * applied to the stored item's list (`byId`: the stored items by id), each
 * field with `keys` set to the stored record map with those keys changed,
 * and `lists` and `keys` gone; a field whose stored value is not of that
 * kind keeps the value sent. `ops` itself when none carries either.
 */
export function resolveLists(ops, byId) {
  let out = null;
  asList(ops).forEach((op, i) => {
    if (!plain(op) || (!plain(op.lists) && !plain(op.keys))) return;
    const cur = byId.get(op.id);
    const set = { ...op.set };
    const storedOf = (k) => (plain(cur) && hasOwn(cur, k) ? cur[k] : undefined);
    for (const k of Object.keys(op.lists ?? {})) {
      const stored = storedOf(k);
      if (!isRecordList(stored)) continue;
      const nested = resolveLists(op.lists[k], indexById(stored));
      setField(set, k, applyOps(stored, nested, '', { settle: false }).list);
    }
    for (const k of Object.keys(op.keys ?? {})) {
      const stored = storedOf(k);
      if (!isRecordMap(stored)) continue;
      const merged = { ...stored };
      for (const [key, value] of Object.entries(op.keys[k].set ?? {})) setField(merged, key, value);
      for (const key of op.keys[k].unset ?? []) delete merged[key];
      setField(set, k, merged);
    }
    const { lists, keys, ...rest } = op;
    (out ??= ops.slice())[i] = { ...rest, set };
  });
  return out ?? ops;
}

// Whether a field's `keys` reads as the keys it changed: records set by key, keys unset.
const keyChangesRead = (c) => plain(c) && Object.keys(c).every((m) => m === 'set' || m === 'unset')
  && (!hasOwn(c, 'set') || isRecordMap(c.set))
  && (!hasOwn(c, 'unset') || (Array.isArray(c.unset) && c.unset.every((k) => typeof k === 'string')));

/**
 * Whether `ops` reads as a list of ops (see the top of this file): each a
 * record with an id and only the members its kind has. Items taken whole
 * must be records with that id; one item's `lists` come in one op.
 */
export function opsProblem(ops) {
  if (!Array.isArray(ops)) return 'the ops are not a list';
  const withLists = new Set(); // ids whose own list ops came already
  for (const op of ops) {
    if (!plain(op) || !isId(op.id)) return 'an op has no id';
    if (hasOwn(op, 'removed')) {
      if (op.removed !== true || Object.keys(op).length !== 2) return `the op of ${op.id} is malformed`;
      continue;
    }
    if (hasOwn(op, 'after') && op.after !== null && !isId(op.after)) return `the op of ${op.id} has a bad place`;
    if (hasOwn(op, 'item') && (!plain(op.item) || op.item.id !== op.id)) return `the op of ${op.id} has a bad item`;
    if (hasOwn(op, 'set') && !plain(op.set)) return `the op of ${op.id} has bad fields`;
    if (hasOwn(op, 'unset') && !(Array.isArray(op.unset) && op.unset.every((k) => typeof k === 'string'))) return `the op of ${op.id} has bad fields`;
    if (hasOwn(op, 'item') && (hasOwn(op, 'set') || hasOwn(op, 'unset'))) return `the op of ${op.id} is malformed`;
    if (hasOwn(op, 'lists') || hasOwn(op, 'keys')) {
      // A field's own ops stand beside its value in `set`, once per item: the service reads the
      // stored field for each, so a repeat would cost its length again.
      if (!plain(op.set) || withLists.has(op.id)) return `the op of ${op.id} has bad fields`;
      withLists.add(op.id);
    }
    if (hasOwn(op, 'lists')) {
      if (!plain(op.lists)) return `the op of ${op.id} has bad fields`;
      for (const k of Object.keys(op.lists)) {
        if (!hasOwn(op.set, k) || !isRecordList(op.set[k])) return `the op of ${op.id} has bad fields`;
        const problem = opsProblem(op.lists[k]);
        if (problem) return problem;
      }
    }
    if (hasOwn(op, 'keys')) {
      if (!plain(op.keys)) return `the op of ${op.id} has bad fields`;
      for (const k of Object.keys(op.keys)) {
        if (!hasOwn(op.set, k) || !isRecordMap(op.set[k]) || !keyChangesRead(op.keys[k])) return `the op of ${op.id} has bad fields`;
      }
    }
    for (const k of Object.keys(op)) if (!['id', 'after', 'item', 'set', 'unset', 'lists', 'keys'].includes(k)) return `the op of ${op.id} is malformed`;
  }
  return null;
}

/**
 * The item an op (not a removal) makes of `cur`: the op's whole item, or a
 * copy of `cur` with its fields set and unset; undefined when the op changes
 * fields and there is no `cur` to change.
 */
export function opItem(cur, op) {
  if (plain(op.item)) return op.item;
  if (!plain(cur)) return undefined;
  const item = { ...cur };
  if (plain(op.set)) for (const k of Object.keys(op.set)) setField(item, k, op.set[k]);
  if (Array.isArray(op.unset)) for (const k of op.unset) delete item[k];
  return item;
}

/**
 * What `ops` make of the items they name, over a list's items by id
 * (`byId`): {named: the ids named, was: id → its item before, next: id →
 * its new item, or null when removed, placed: id → the id it follows (null:
 * first; undefined: last), in op order}. Fields set on an item not there
 * are dropped (someone removed it).
 */
export function opEffects(ops, byId) {
  const named = new Set();
  const was = new Map();
  const next = new Map();
  const placed = new Map();
  for (const op of asList(ops)) {
    const id = op.id;
    named.add(id);
    if (byId.has(id) && !was.has(id)) was.set(id, byId.get(id));
    if (op.removed === true) {
      next.set(id, null);
      placed.delete(id);
      continue;
    }
    const item = opItem(next.has(id) ? next.get(id) : byId.get(id), op);
    if (item === undefined) continue; // changed after someone removed it: it stays removed
    next.set(id, item);
    if (hasOwn(op, 'after')) {
      placed.delete(id);
      placed.set(id, op.after);
    } else if (!byId.has(id) && !placed.has(id)) placed.set(id, undefined);
  }
  return { named, was, next, placed };
}

/**
 * `current` with `ops` applied: {list, named, was} (`named` the ids the ops
 * name, `was` their items in `current`). Fields set on an item that is not
 * in `current` are dropped (someone removed it). For the nodes slice (`key`
 * 'nodes') the tree is settled as a merge settles it (slice-merge.js), unless
 * `settle` is false: then the ops are only placed, as a page places what the
 * service says it stored.
 */
export function applyOps(current, ops, key, { settle = true } = {}) {
  const list = asList(current);
  const byId = indexById(list);
  const { named, was, next, placed } = opEffects(ops, byId);
  const kept = [];
  for (const item of list) {
    const id = idOf(item);
    if (id !== undefined && (placed.has(id) || next.get(id) === null)) continue;
    kept.push(id !== undefined && next.has(id) ? next.get(id) : item);
  }
  const present = new Set();
  for (const item of kept) if (idOf(item) !== undefined) present.add(idOf(item));
  for (const id of placed.keys()) present.add(id);
  const HEAD = Symbol('head');
  const groups = new Map();
  const tail = [];
  for (const [id, after] of placed) {
    if (after === undefined || (after !== null && (!present.has(after) || after === id))) {
      tail.push(id);
      continue;
    }
    const anchor = after === null ? HEAD : after;
    if (!groups.has(anchor)) groups.set(anchor, []);
    groups.get(anchor).push(id);
  }
  const out = [];
  const emitted = new Set();
  // Places what follows an anchor, and what follows each of those, depth first (no recursion).
  const emitAfter = (anchor) => {
    const stack = [...(groups.get(anchor) ?? [])].reverse();
    while (stack.length) {
      const id = stack.pop();
      if (emitted.has(id)) continue;
      emitted.add(id);
      out.push(next.get(id));
      const more = groups.get(id);
      if (more) for (let i = more.length - 1; i >= 0; i--) stack.push(more[i]);
    }
  };
  emitAfter(HEAD);
  for (const item of kept) {
    out.push(item);
    const id = idOf(item);
    if (id !== undefined) emitAfter(id);
  }
  // Items whose anchors only name each other, and those placed last.
  for (const id of placed.keys()) {
    if (emitted.has(id) || tail.includes(id)) continue;
    emitted.add(id);
    out.push(next.get(id));
    emitAfter(id);
  }
  for (const id of tail) {
    if (emitted.has(id)) continue;
    emitted.add(id);
    out.push(next.get(id));
    emitAfter(id);
  }
  if (!settle || key !== 'nodes') return { list: out, named, was };
  let moves = false;
  for (const [id, old] of was) {
    const now = next.get(id);
    if (plain(now) && plain(old) && now.parentId !== old.parentId) moves = true;
  }
  return { list: settleNodes(out, named, was, list, moves), named, was };
}

/**
 * What a page needs to go from `before` to `after` (both as the service
 * stores them): every item of `after` that is new, another object than in
 * `before`, or named by the sender (`named`), whole and after its
 * predecessor; then every id of `before` or `named` that `after` lacks, as
 * removed.
 */
export function effectiveOps(before, after, named = new Set()) {
  const was = indexById(asList(before));
  const ops = [];
  const now = new Set();
  let prev = null;
  for (const item of asList(after)) {
    const id = idOf(item);
    if (id === undefined || now.has(id)) continue;
    now.add(id);
    if (was.get(id) !== item || named.has(id)) ops.push({ id, item, after: prev });
    prev = id;
  }
  for (const id of was.keys()) if (!now.has(id)) ops.push({ id, removed: true });
  for (const id of named) if (!now.has(id) && !was.has(id)) ops.push({ id, removed: true });
  return ops;
}
