// What this page changed since the service confirmed it, found from the
// commits instead of from the whole document.
//
// The books (collab-rules.js) keep `dirty`: per slice key, `true` when the
// slice must be compared whole, or for a list slice the Set of item ids
// that may differ from the confirmed items. Every other item of that list
// is known to equal its confirmed item. Commits name the items they changed
// (the history's steps, history-steps.js), so a one-box move marks one id,
// and a flush compares that item only. Whatever changes the
// document without a step naming it (a received slice taken in, an undo,
// work restored from an earlier visit) marks its slices whole, and the next
// flush compares them as a whole slice once and narrows the marks again.
//
// Beside them `moved` holds the list slices whose order may differ from the
// confirmed order (a step added, removed or moved an item there): their
// order is checked in full, one id against one id, which costs no text. A
// list not in it is compared at the marked items only, without a look at
// the rest of the list.
//
// The marks only ever name too much, never too little: a flush narrows them
// to what it found differing, and an answer that confirms a send drops an
// id only where the page still holds what was stored. While a gesture is
// under way nothing is dropped, since a gesture may yet put its items back
// without a commit.
//
// Where the books hold something these rules do not follow (sends in doubt,
// an HTTP save on its way, slices held for a gesture, no known version),
// they answer undefined and the page compares whole slices as before.
//
// No DOM; pure.
import { KEYS } from './state.js';
import { sliceKind, idOf } from './slice-merge.js';
import { listOps, changeOp, applyOps } from './slice-ops.js';
import { ConfirmedList, SentItems, itemText, entryText, copyOf } from './confirmed-list.js';
import { confirmedList, confirmedText, takeVersion, sliceProblem } from './collab-rules.js';

const same = (item) => item;

/** Marks slices (every `KEYS` slice by default) to be compared whole at the next flush. */
export function markWhole(book, keys = KEYS) {
  book.dirty ??= new Map();
  book.moved ??= new Set();
  for (const key of keys) {
    book.dirty.set(key, true);
    book.moved.add(key);
  }
}

// Whether a step's item changed the list's order: added, removed, or given another predecessor.
const reorders = (item) => item.before === undefined || item.after === undefined || item.prev !== undefined;

/** Marks what one step part (slice key → change, as history-steps.js records them) changed. */
export function markChanges(book, part) {
  book.dirty ??= new Map();
  book.moved ??= new Set();
  for (const [key, change] of part) {
    const marks = book.dirty.get(key);
    if (marks === true) continue;
    if (sliceKind(key) !== 'list' || !Array.isArray(change?.items)) {
      book.dirty.set(key, true);
      book.moved.add(key);
      continue;
    }
    // An item the step names without a usable id says nothing of which item changed.
    if (!change.items.every((item) => idOf(item) !== undefined)) {
      book.dirty.set(key, true);
      book.moved.add(key);
      continue;
    }
    if (change.items.some(reorders)) book.moved.add(key);
    const ids = marks ?? new Set();
    for (const item of change.items) ids.add(item.id);
    book.dirty.set(key, ids);
  }
}

/**
 * Marks the parts of undo step `step` not marked yet (a step grows when it
 * is amended); a step without parts marks nothing. Parts that are not
 * change maps mark every slice whole.
 */
export function markStep(book, step) {
  const parts = Array.isArray(step?.parts) ? step.parts : [];
  book.seenParts ??= new WeakMap();
  const seen = Math.min(book.seenParts.get(step) ?? 0, parts.length);
  for (let k = seen; k < parts.length; k++) {
    if (parts[k] instanceof Map) markChanges(book, parts[k]);
    else markWhole(book);
  }
  if (step && typeof step === 'object') book.seenParts.set(step, parts.length);
}

// Where the marked items stand in both lists when `live` is in the confirmed
// order: their positions, or null when that is not so (`checked`: only the
// marked items are looked at, the order being known unchanged).
function markedSpots(conf, at, live, only, checked) {
  if (live.length !== conf.items.length) return null;
  const spots = [];
  for (const id of only) {
    const j = at.get(id);
    if (j === undefined) {
      if (checked) return null;
      continue;
    }
    if (live[j]?.id !== id) return null;
    spots.push(j);
  }
  if (!checked) {
    for (let j = 0; j < live.length; j++) {
      const item = live[j];
      if (item === null || typeof item !== 'object' || item.id !== conf.items[j].id) return null;
    }
  }
  return spots.sort((a, b) => a - b);
}

// The ops that make the confirmed list into `live`, comparing by text only
// the items `only` names (null: every item); `ordered` says the order is
// known to be the confirmed one. `valueOf` is what a live item stands for on
// the wire. Null when an item of the confirmed list has no id or repeats
// one, and `only` is given (then nothing is known of the others).
function opsAgainst(conf, live, only, valueOf, ordered) {
  const at = conf.index();
  if (only && !at) return null;
  if (only) {
    const spots = (ordered && markedSpots(conf, at, live, only, true)) || markedSpots(conf, at, live, only, false);
    if (spots) {
      const ops = [];
      for (const j of spots) {
        const op = changeOp(conf.items[j].id, conf.items[j], valueOf(live[j]), itemText);
        if (Object.keys(op).length > 1) ops.push(op);
      }
      return ops;
    }
  }
  return listOps(conf.items, live, itemText, { wire: valueOf, only });
}

/**
 * What is unsent, from the marks: {slices, items, texts} as a flush sends
 * it (`texts`: key → the slice's text, or its SentItems for a list sent by
 * ops), null when nothing is unsent (or all of it is on its way already),
 * or undefined when only comparing whole slices can tell. `source` holds
 * the live slices; `valueOf(key)` gives how an item of that list goes on
 * the wire (the nodes pruned). With `narrow`, the marks are narrowed to
 * what differs (only while nothing is on its way).
 */
export function unsentItems(book, source, valueOf, narrow = false) {
  if (!book.dirty || book.version === null || book.held || book.stored.size || book.doubt?.size) return undefined;
  const slices = {};
  const items = {};
  const texts = new Map();
  const found = new Map();
  const inOrder = new Set();
  for (const [key, marks] of book.dirty) {
    const value = source[key];
    const flying = book.flying.get(key)?.text;
    if (sliceKind(key) === 'list' && book.confirmed.has(key)) {
      const conf = confirmedList(book, key);
      if (!conf || !Array.isArray(value)) return undefined;
      const ordered = book.moved ? !book.moved.has(key) : false;
      const ops = opsAgainst(conf, value, marks === true ? null : marks, valueOf(key), ordered);
      if (ops === null) return undefined;
      found.set(key, new Set(ops.map((op) => op.id)));
      if (!ops.some((op) => op.removed || Object.prototype.hasOwnProperty.call(op, 'after'))) inOrder.add(key);
      if (!ops.length) continue;
      if (flying instanceof SentItems && flying.base === conf && flying.opsText === JSON.stringify(ops)) continue;
      items[key] = ops;
      texts.set(key, new SentItems(key, conf, ops));
      continue;
    }
    // Any other slice, and a list the service never held, goes whole.
    const whole = sliceKind(key) === 'list' && Array.isArray(value) ? value.map(valueOf(key)) : value;
    const text = JSON.stringify(whole);
    if (text === confirmedText(book, key)) {
      found.set(key, null);
      continue;
    }
    found.set(key, true);
    if (entryText(flying) === text) continue;
    slices[key] = whole;
    texts.set(key, text);
  }
  if (narrow) {
    for (const key of inOrder) book.moved?.delete(key);
    for (const [key, marks] of found) {
      if (marks === null || (marks instanceof Set && !marks.size)) book.dirty.delete(key);
      else book.dirty.set(key, marks);
    }
  }
  return texts.size ? { slices, items, texts } : null;
}

// Whether two lists hold items of the same texts in the same order. Two
// lists made in place from one base (sharing its index) differ at most
// where the ops that made them (naming `ids`) stand.
function sameItems(a, b, ids) {
  if (a.items.length !== b.items.length) return false;
  if (a.at && a.at === b.at) {
    for (const id of ids) {
      const j = a.at.get(id);
      if (j !== undefined && a.items[j] !== b.items[j] && itemText(a.items[j]) !== itemText(b.items[j])) return false;
    }
    return true;
  }
  for (let j = 0; j < a.items.length; j++) {
    const x = a.items[j];
    const y = b.items[j];
    if (x !== y && itemText(x) !== itemText(y)) return false;
  }
  return true;
}

/**
 * The service stored this page's send (`texts` as noteSend recorded them)
 * at `version`, and says what it came to (`change` {slices, items}). When
 * that is exactly what was sent, on the confirmed state it was measured
 * against, the stored items become confirmed (sharing every item the send
 * did not name), the version moves up, and the marks keep only what the
 * page (`source`) changed since; true. False, with the books untouched,
 * for anything else: the page then takes the answer in as a received
 * change. `holding`: a gesture is under way.
 */
export function ackedItems(book, change, texts, version, source, valueOf, holding = false) {
  if (!book.dirty || book.version === null || book.held || book.doubt?.size || version !== book.version + 1) return false;
  const next = new Map();
  for (const key of Object.keys(change.slices ?? {})) {
    const sent = texts.get(key);
    if (typeof sent !== 'string' || JSON.stringify(change.slices[key]) !== sent) return false;
    next.set(key, sent);
  }
  for (const key of Object.keys(change.items ?? {})) {
    const sent = texts.get(key);
    if (!(sent instanceof SentItems) || book.confirmed.get(key) !== sent.base) return false;
    const stored = sent.base.withOps(change.items[key], key);
    if (!sameItems(stored, sent.list, [...sent.ids, ...change.items[key].map((op) => op.id)])) return false;
    next.set(key, stored);
  }
  for (const key of texts.keys()) if (!next.has(key)) return false;
  takeVersion(book, version);
  for (const [key, value] of next) {
    book.confirmed.set(key, value);
    book.parsed?.delete(key);
    book.gotAt.set(key, version);
    book.stored.delete(key);
    const marks = book.dirty.get(key);
    if (marks === true) continue;
    if (!(value instanceof ConfirmedList)) {
      if (holding || JSON.stringify(source[key]) !== value) book.dirty.set(key, true);
      else book.dirty.delete(key);
      continue;
    }
    const ids = marks ?? new Set();
    const at = value.index();
    const live = Array.isArray(source[key]) ? source[key] : [];
    const wire = valueOf(key);
    for (const id of texts.get(key).ids) {
      const j = at?.get(id);
      const mine = j === undefined ? undefined : live[j];
      if (!holding && mine && idOf(mine) === id && itemText(wire(mine)) === itemText(value.items[j])) ids.delete(id);
      else ids.add(id);
    }
    if (ids.size) book.dirty.set(key, ids);
    else book.dirty.delete(key);
  }
  return true;
}

// Whether the page's item `id` (if the confirmed list holds it) still is the
// confirmed one: no commit marked it, but a value typed into it and not yet
// committed would be lost if a received copy took its place.
function uncommittedNone(conf, at, mine, id, wire) {
  const j = at.get(id);
  if (j === undefined) return true;
  return mine[j]?.id === id && itemText(wire(mine[j])) === itemText(conf.items[j]);
}

// Fields of a node that place it in the tree.
const TREE_FIELDS = ['id', 'parentId', 'children'];

// Whether an op (its place checked already) changes an item and, for the nodes, leaves the tree as it was.
function inPlaceOp(op, was, key) {
  if (op.removed) return false;
  if (key !== 'nodes') return true;
  if (op.item) return TREE_FIELDS.every((field) => JSON.stringify(op.item[field]) === JSON.stringify(was[field]));
  return !TREE_FIELDS.some((field) => (op.set && field in op.set) || (op.unset ?? []).includes(field));
}

/**
 * Someone else's change by ops (`change` {slices, items}, read and checked)
 * taken in per item, when this page has nothing pending in any slice it
 * touches, so its lists hold the confirmed items in the confirmed order,
 * and the items it names (and any slice it carries whole) hold nothing
 * changed in place and not committed yet (`valueOf(key)`: as the flush's):
 * {confirmed, live, named, removed}, per key the new confirmed value, the
 * new live value (copies of the received items, every other item the
 * page's own), the ids the ops named and those they removed. Ops that
 * change items where they stand (for the nodes, without touching the tree)
 * cost what they name; others are placed on both lists as the page places
 * a received change, and the result is checked as one is. Null when the
 * change must be taken in whole (and rebased), or fails the checks; the
 * books are not changed.
 */
export function receivedItems(book, change, source, valueOf = () => same) {
  if (!book.dirty || book.version === null || book.held || book.stored.size || book.doubt?.size) return null;
  const keys = [...Object.keys(change.slices ?? {}), ...Object.keys(change.items ?? {})];
  if (keys.some((key) => book.dirty.has(key) || book.moved?.has(key) || book.flying.has(key))) return null;
  const confirmed = new Map();
  const live = {};
  const named = new Map();
  const removed = new Set();
  for (const key of Object.keys(change.slices ?? {})) {
    if (sliceKind(key) === 'list') return null;
    // A value changed in place and not committed yet (a field being typed into) is kept by a rebase only.
    if (JSON.stringify(source[key]) !== confirmedText(book, key)) return null;
    confirmed.set(key, JSON.stringify(change.slices[key]));
    live[key] = copyOf(change.slices[key]);
  }
  for (const key of Object.keys(change.items ?? {})) {
    const conf = sliceKind(key) === 'list' ? confirmedList(book, key) : null;
    const mine = source[key];
    const at = conf?.index();
    if (!at || !Array.isArray(mine) || mine.length !== conf.items.length) return null;
    const ops = change.items[key];
    if (!ops.every((op) => uncommittedNone(conf, at, mine, op.id, valueOf(key)))) return null;
    const inPlace = ops.every((op) => {
      const j = at.get(op.id);
      if (j === undefined || mine[j]?.id !== op.id || (op.after !== undefined && op.after !== (j > 0 ? conf.items[j - 1].id : null))) return false;
      return inPlaceOp(op, conf.items[j], key);
    });
    const next = conf.withOps(ops, key);
    let list;
    if (inPlace && next.at === at) {
      list = mine.slice();
      for (const op of ops) list[at.get(op.id)] = copyOf(next.items[at.get(op.id)]);
    } else {
      if (sliceProblem(key, next.items)) return null;
      list = applyOps(mine, copyOf(ops), key, { settle: false }).list;
      if (list.length !== next.items.length || list.some((item, j) => item?.id !== next.items[j].id)) return null;
    }
    confirmed.set(key, next);
    live[key] = list;
    named.set(key, new Set(ops.map((op) => op.id)));
    for (const op of ops) if (op.removed) removed.add(op.id);
  }
  return { confirmed, live, named, removed };
}

/**
 * After a change taken in per item (`got`, from receivedItems) went into
 * the live slices (`source`): marks what the store's own rules changed on
 * the way in (numbers held to range, counters pushed past the received
 * ids), so that goes out; nothing else is marked.
 */
export function markTaken(book, got, source, valueOf) {
  for (const [key, ids] of got.named) {
    const conf = book.confirmed.get(key);
    const at = conf.index();
    const live = source[key];
    const wire = valueOf(key);
    for (const id of ids) {
      const j = at.get(id);
      // Removed there, so here too (both lists were placed alike).
      if (j === undefined) continue;
      if (live[j]?.id === id && itemText(wire(live[j])) === itemText(conf.items[j])) continue;
      const marks = book.dirty.get(key);
      if (marks === true) break;
      book.dirty.set(key, (marks ?? new Set()).add(id));
    }
  }
  for (const key of KEYS) {
    if (got.named.has(key) || book.dirty.get(key) === true || sliceKind(key) === 'list') continue;
    if (JSON.stringify(source[key]) !== confirmedText(book, key)) book.dirty.set(key, true);
  }
}

/** How an item of slice `key` goes on the wire: itself (the nodes are pruned by the caller's `prune`). */
export const wireItems = (prune) => (key) => (key === 'nodes' ? prune : same);
