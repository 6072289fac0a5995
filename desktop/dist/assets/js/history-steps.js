// What one undo step changed, and how to take it back or make it again
// without touching what others changed since.
//
// A step is a map from slice key to its change. A list slice (records with
// an `id`) changes per item: the item's JSON text before and after (absent
// on the side where it did not exist), and where its predecessor in the list
// changed, `prev` [before, after] (null: first), with `next` for added and
// removed items. Any other slice changes as one value: its text before and after.
// Texts are shared with the snapshots they came from, so a step holds about
// what it changed, whatever the size of the document.
//
// Taking a step back (or again) goes item by item and field by field: a
// value comes back only where the live document still holds what the step
// left there; an item the step added goes, an item it removed comes back
// after its old neighbour (and into its parent's children); a field someone
// else changed since keeps their value, and a list of records inside an
// item (a model's fields) goes entry by entry. What someone else built on
// stays: a board item they changed since the step added it, an element
// holding something they put in it, an element whose old parent they
// deleted or that they put in another parent (it stays where it is, with
// its page and offset). Counters (`next*`) never go down.
// When nobody else changed anything, the result is exactly the other side.
//
// Everything here is pure: no DOM, no store.
import { sliceKind, isRecordList, isRecordMap } from './slice-merge.js';
import { treeProblem } from './tree-depth.js';

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
// A field's text; an absent field reads as its own text, unlike any JSON.
const fieldText = (obj, key) => (hasOwn(obj, key) ? JSON.stringify(obj[key]) ?? 'undefined' : '\u0000absent');
// The fields that say where a node is: under which parent (or on which page), and at what offset there.
const PLACE_FIELDS = ['parentId', 'pageId', 'x', 'y'];
const idOk = (id) => typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id));

/**
 * The items that differ between two lists, each given as `{ids, text}`:
 * `ids` the items' ids in order, `text(j)` the JSON text of item j. Null
 * when an item has no usable id or an id repeats (the slice then changes
 * as one value). Empty when nothing differs.
 */
export function listChange(before, after) {
  const items = [];
  const b = before.ids;
  const a = after.ids;
  if (b.length === a.length && b.every((id, j) => id === a[j])) {
    if (!b.every(idOk) || new Set(b).size !== b.length) return null;
    for (let j = 0; j < a.length; j++) {
      const was = before.text(j);
      const now = after.text(j);
      if (was !== now) items.push({ id: a[j], before: was, after: now });
    }
    return items;
  }
  const bAt = new Map();
  const aAt = new Map();
  for (const [list, at] of [[b, bAt], [a, aAt]]) {
    for (let j = 0; j < list.length; j++) {
      if (!idOk(list[j]) || at.has(list[j])) return null;
      at.set(list[j], j);
    }
  }
  const near = (list, j) => [j > 0 ? list[j - 1] : null, j + 1 < list.length ? list[j + 1] : null];
  for (let j = 0; j < a.length; j++) {
    const id = a[j];
    const [prevA, nextA] = near(a, j);
    const k = bAt.get(id);
    if (k === undefined) {
      items.push({ id, after: after.text(j), prev: [undefined, prevA], next: [undefined, nextA] });
      continue;
    }
    const [prevB] = near(b, k);
    const item = { id };
    const was = before.text(k);
    const now = after.text(j);
    if (was !== now || prevB !== prevA) Object.assign(item, { before: was, after: now });
    if (prevB !== prevA) item.prev = [prevB, prevA];
    if (item.before !== undefined) items.push(item);
  }
  for (let k = 0; k < b.length; k++) {
    if (aAt.has(b[k])) continue;
    const [prevB, nextB] = near(b, k);
    items.push({ id: b[k], before: before.text(k), prev: [prevB, undefined], next: [nextB, undefined] });
  }
  return items;
}

/** About how many bytes a step's own texts and records take. */
export function stepBytes(changes) {
  let bytes = 0;
  for (const change of changes.values()) {
    if (Array.isArray(change.items)) {
      for (const item of change.items) bytes += 2 * ((item.before?.length ?? 0) + (item.after?.length ?? 0)) + 96;
    } else {
      bytes += 2 * ((change.before?.length ?? 0) + (change.after?.length ?? 0)) + 32;
    }
  }
  return bytes;
}

// A list of records inside an item (a model's fields), as listChange reads one.
const entries = (list) => ({ ids: list.map((x) => x.id), text: (j) => JSON.stringify(list[j]) });

// An item with the step's fields taken from `to` where `cur` still holds
// what `from` holds; every other field keeps `cur`'s value. A list of
// records, or records by key, that someone else changed since go entry by
// entry, the same way. Fields in `to`'s order, then the ones only `cur` has.
function mergeFields(cur, from, to) {
  const out = {};
  for (const key of Object.keys(to)) {
    const mine = fieldText(from, key) !== fieldText(to, key);
    if (mine && fieldText(cur, key) === fieldText(from, key)) out[key] = to[key];
    else if (mine && isRecordList(cur[key]) && isRecordList(from[key]) && isRecordList(to[key])) {
      const items = listChange(entries(from[key]), entries(to[key]));
      out[key] = items ? applyListChange(items, cur[key], false) : cur[key];
    } else if (mine && hasOwn(cur, key) && [cur, from, to].every((side) => isRecordMap(side[key]))) {
      out[key] = mergeFields(cur[key], from[key], to[key]);
    } else if (hasOwn(cur, key)) out[key] = cur[key];
  }
  for (const key of Object.keys(cur)) {
    if (hasOwn(to, key)) continue;
    // The step gave the field (it is in `from` only): it goes while it is still the step's.
    if (hasOwn(from, key) && fieldText(cur, key) === fieldText(from, key)) continue;
    out[key] = cur[key];
  }
  return out;
}

/**
 * A list slice with the step's items taken back (`back`) or made again.
 * `textOf(item)` is an item's JSON text, `parse(text)` makes an item from
 * one, `tree` says the list is the node tree. Returns `live` itself when
 * nothing changes.
 */
export function applyListChange(items, live, back, { textOf = JSON.stringify, parse = JSON.parse, tree = false } = {}) {
  const list = Array.isArray(live) ? live : [];
  const from = back ? 'after' : 'before';
  const to = back ? 'before' : 'after';
  const side = back ? 0 : 1;
  const at = new Map();
  list.forEach((item, j) => {
    if (plain(item) && idOk(item.id) && !at.has(item.id)) at.set(item.id, j);
  });
  const replaced = new Map(); // id → new item
  const removed = new Set();
  const placed = new Map(); // id → {item, prev, next}
  const hints = new Map(); // parent id → its children on the `to` side
  const parents = new Set();
  let structure = false;
  const livePrev = (id) => (at.get(id) > 0 ? list[at.get(id) - 1]?.id ?? null : null);
  const moveCandidates = [];
  for (const item of items) {
    const j = at.get(item.id);
    const cur = j === undefined ? undefined : list[j];
    const fromText = item[from];
    const toText = item[to];
    if (toText === undefined) {
      // An item the step made (or, made again, removed) goes. A board item someone else changed
      // since stays with their change; an element goes regardless (it may hold sizes measured since).
      if (cur !== undefined && (tree || textOf(cur) === fromText)) {
        removed.add(item.id);
        structure = true;
        if (tree && cur.parentId != null) parents.add(cur.parentId);
      }
      continue;
    }
    const target = parse(toText);
    if (fromText === undefined) {
      // The step removed this item: it comes back, unless it is there again.
      if (cur !== undefined) continue;
      placed.set(item.id, { item: target, prev: item.prev?.[side], next: item.next?.[side] });
      structure = true;
      if (tree) {
        if (target.parentId != null) parents.add(target.parentId);
        // Its children as they were: one someone deleted since is not listed again.
        parents.add(item.id);
        if (Array.isArray(target.children)) hints.set(item.id, target.children);
      }
      continue;
    }
    if (cur === undefined) continue; // Removed by someone else since: it stays removed.
    let next = cur;
    if (fromText === toText) next = cur;
    else if (textOf(cur) === fromText) next = target;
    else if (plain(cur)) {
      const was = parse(fromText);
      next = mergeFields(cur, was, target);
      // Someone else put it in another parent since: it stays where they put it, the step's other fields go.
      if (tree && fieldText(cur, 'parentId') !== fieldText(was, 'parentId')) next = placedAs(next, cur);
    }
    if (next !== cur) replaced.set(item.id, next);
    if (tree) {
      const was = parse(fromText);
      if (fieldText(was, 'parentId') !== fieldText(target, 'parentId') || fieldText(was, 'children') !== fieldText(target, 'children')) {
        structure = true;
        for (const p of [cur.parentId, next.parentId]) if (p != null) parents.add(p);
        parents.add(item.id);
        if (Array.isArray(target.children)) hints.set(item.id, target.children);
      }
    }
    if (item.prev && livePrev(item.id) === item.prev[1 - side]) moveCandidates.push([item.id, item.prev[side]]);
  }
  if (tree) {
    // A node goes back under its old parent only while that parent is there: under one someone
    // deleted since, it would go with it, and all it holds.
    const there = (id) => placed.has(id) || (at.has(id) && !removed.has(id));
    for (const [id, next] of replaced) {
      const cur = list[at.get(id)];
      if (next.parentId == null || next.parentId === cur.parentId || there(next.parentId)) continue;
      // It stays where it is: its parent, page and place as they are now.
      replaced.set(id, placedAs(next, cur));
    }
    // After the above: a node staying where it is may stay inside one the step would take away.
    if (removed.size) keepHolders(list, at, replaced, removed, parents);
  }
  // A move goes back only next to an item that is there (or first).
  for (const [id, prev] of moveCandidates) {
    if (prev === null || placed.has(prev) || (at.has(prev) && !removed.has(prev))) {
      placed.set(id, { item: replaced.get(id) ?? list[at.get(id)], prev, next: undefined });
      structure = true;
    }
  }
  if (!replaced.size && !removed.size && !placed.size) return live;
  let out = arrange(list, replaced, removed, placed);
  if (tree && structure) {
    out = settle(out, parents, hints);
    if (treeProblem(out)) return live;
  }
  return out;
}

// `node` where `cur` is: with cur's parent, page and offset.
function placedAs(node, cur) {
  const out = { ...node };
  for (const field of PLACE_FIELDS) {
    if (hasOwn(cur, field)) out[field] = cur[field];
    else delete out[field];
  }
  return out;
}

// Nodes the step would take away stay while something it does not take away
// is inside them (someone put it there since): taking them would take that
// too. Those kept leave `removed`, and their children lists are mended.
function keepHolders(list, at, replaced, removed, parents) {
  // Each node as the step leaves it (a node it moves back out is no longer inside).
  const nodeOf = (id) => (at.has(id) ? replaced.get(id) ?? list[at.get(id)] : undefined);
  const safe = new Set(); // ids whose chain up to a root meets nothing removed
  for (const item of list) {
    if (!plain(item) || removed.has(item.id) || safe.has(item.id)) continue;
    const path = [];
    let cur = nodeOf(item.id);
    while (cur && cur.parentId != null && !safe.has(cur.id) && path.length <= list.length) {
      path.push(cur.id);
      if (removed.has(cur.parentId)) {
        // Everything removed above this node stays, up to the root.
        for (let up = nodeOf(cur.parentId); up && removed.has(up.id); up = up.parentId == null ? undefined : nodeOf(up.parentId)) {
          removed.delete(up.id);
          parents.add(up.id);
        }
      }
      cur = nodeOf(cur.parentId);
    }
    for (const id of path) safe.add(id);
  }
}

// The list with items replaced, removed, and placed after their anchors.
function arrange(list, replaced, removed, placed) {
  const HEAD = Symbol('head');
  const TAIL = Symbol('tail');
  const kept = new Set();
  for (const item of list) if (plain(item) && !removed.has(item.id) && !placed.has(item.id)) kept.add(item.id);
  const after = new Map();
  const before = new Map();
  const add = (map, key, id) => {
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(id);
  };
  for (const [id, { prev, next }] of placed) {
    if (prev === null) add(after, HEAD, id);
    else if (placed.has(prev) || kept.has(prev)) add(after, prev, id);
    else if (next != null && kept.has(next)) add(before, next, id);
    else add(after, TAIL, id);
  }
  const out = [];
  // Depth first through the placed items chained after each other, without recursion.
  const emit = (key) => {
    const stack = [...(after.get(key) ?? [])].reverse();
    while (stack.length) {
      const id = stack.pop();
      out.push(placed.get(id).item);
      const chain = after.get(id);
      if (chain) for (let i = chain.length - 1; i >= 0; i--) stack.push(chain[i]);
    }
  };
  emit(HEAD);
  for (const item of list) {
    const id = plain(item) ? item.id : undefined;
    if (plain(item) && !kept.has(id)) continue;
    for (const p of before.get(id) ?? []) {
      out.push(placed.get(p).item);
      emit(p);
    }
    out.push(replaced.get(id) ?? item);
    emit(id);
  }
  emit(TAIL);
  return out;
}

// Nodes whose parent is gone go with their subtrees; the children of the
// parents the step touched agree with the nodes' `parentId` again, new ones
// placed as `hints` lists them.
function settle(list, parents, hints) {
  const byId = new Map();
  for (const n of list) if (plain(n) && idOk(n.id) && !byId.has(n.id)) byId.set(n.id, n);
  const fate = new Map();
  for (const n of list) {
    if (!plain(n) || fate.has(n.id)) continue;
    const path = [];
    let verdict = true;
    for (let cur = n; ;) {
      const known = fate.get(cur.id);
      if (known !== undefined) {
        verdict = known ?? true;
        break;
      }
      fate.set(cur.id, null);
      path.push(cur.id);
      if (cur.parentId == null) break;
      cur = byId.get(cur.parentId);
      if (cur === undefined) {
        verdict = false;
        break;
      }
    }
    for (const id of path) fate.set(id, verdict);
  }
  let out = list.filter((n) => !plain(n) || fate.get(n.id) !== false);
  const below = new Map();
  for (const n of out) {
    if (!plain(n) || n.parentId == null || !parents.has(n.parentId)) continue;
    if (!below.has(n.parentId)) below.set(n.parentId, []);
    below.get(n.parentId).push(n.id);
  }
  out = out.map((p) => {
    if (!plain(p) || !parents.has(p.id) || !Array.isArray(p.children)) return p;
    const next = [];
    const listed = new Set();
    for (const c of p.children) {
      if (byId.get(c)?.parentId !== p.id || fate.get(c) === false || listed.has(c)) continue;
      next.push(c);
      listed.add(c);
    }
    const hint = hints.get(p.id) ?? [];
    for (const c of below.get(p.id) ?? []) {
      if (listed.has(c)) continue;
      listed.add(c);
      const h = hint.indexOf(c);
      let spot = h < 0 ? next.length : 0;
      for (let i = h - 1; i >= 0; i--) {
        const k = next.indexOf(hint[i]);
        if (k >= 0) {
          spot = k + 1;
          break;
        }
      }
      next.splice(spot, 0, c);
    }
    if (next.length === p.children.length && next.every((c, i) => c === p.children[i])) return p;
    return { ...p, children: next };
  });
  return out;
}

/** One slice with its change taken back (`back`) or made again; `live` itself when nothing changes. */
export function applyChange(key, change, live, back, options = {}) {
  if (Array.isArray(change.items)) return applyListChange(change.items, live, back, { ...options, tree: key === 'nodes' });
  const from = back ? change.after : change.before;
  const to = back ? change.before : change.after;
  if (to === undefined) return live;
  if (sliceKind(key) === 'counter') {
    // Ids once given stay given: a counter never goes down.
    if (back) return live;
    const want = JSON.parse(to);
    return typeof live === 'number' && Number.isFinite(live) && typeof want === 'number' ? Math.max(live, want) : want;
  }
  return (JSON.stringify(live) ?? 'undefined') === from ? JSON.parse(to) : live;
}
