// A list slice kept per item, as the service stored it or as this page sent it.
//
// The books of live collaboration (collab-rules.js) keep the JSON text of
// each slice the service confirmed. For a list of ten thousand nodes that
// text is megabytes, and measuring one moved box against it, or taking in
// the answer that confirms the move, would cost the whole text each time.
// So a list slice may instead be kept as a `ConfirmedList`: its items,
// parsed once and never changed in place, each with its text remembered.
// Ops (slice-ops.js) make a new `ConfirmedList` that shares every item they
// do not name; the list's whole text is only joined when something asks for
// it (the page falling back to comparing whole slices).
//
// A `SentItems` is what one send of a list slice carried: its ops against a
// `ConfirmedList`, the items it named as sent, and, made only when asked,
// the list it comes to.
//
// The objects kept here are the books' own copies: nothing here is ever an
// object the editor changes in place.
//
// No DOM; pure.
import { idOf } from './slice-merge.js';
import { applyOps, opItem } from './slice-ops.js';

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// A parsed confirmed item's text, remembered (those never change).
const itemTexts = new WeakMap();

/** A list item's JSON text; remembered for the items of a parsed confirmed value. */
export function itemText(item) {
  if (item === null || typeof item !== 'object') return JSON.stringify(item);
  const known = itemTexts.get(item);
  return known === undefined ? JSON.stringify(item) : known;
}

/** Remembers the text of each object item of a list (anything else: nothing). */
export function rememberTexts(list) {
  if (!Array.isArray(list)) return;
  for (const item of list) if (item !== null && typeof item === 'object' && !itemTexts.has(item)) itemTexts.set(item, JSON.stringify(item));
}

// A deep copy; a received number out of range stays as it came (the store holds it to the editor's range).
export const copyOf = (v) => (typeof structuredClone === 'function' ? structuredClone(v) : JSON.parse(JSON.stringify(v)));

/** A list slice kept per item; `text` is the whole slice's JSON text, joined on first use. */
export class ConfirmedList {
  /** `items` become the list's own (never change them after); `text`, when known, is their JSON text; `at` an index to share. */
  constructor(items, text = null, at = null) {
    this.items = items;
    this.cached = text;
    this.at = at;
  }

  /** A list of items parsed from their text (or otherwise the caller's no more), their texts remembered. */
  static from(items, text = null) {
    rememberTexts(items);
    return new ConfirmedList(items, text);
  }

  get text() {
    if (this.cached === null) this.cached = `[${this.items.map(itemText).join(',')}]`;
    return this.cached;
  }

  /** id → position of the first item with that id; null when an id repeats or an item has none. */
  index() {
    if (this.at !== null) return this.at || null;
    const at = new Map();
    for (let j = 0; j < this.items.length; j++) {
      const id = idOf(this.items[j]);
      if (id === undefined || at.has(id)) {
        this.at = false;
        return null;
      }
      at.set(id, j);
    }
    this.at = at;
    return at;
  }

  /**
   * The list with `ops` placed as the service places stored ops (no tree
   * settling): items the ops do not name are shared. Ops that only change
   * items where they stand keep the order and the index; anything else
   * places them through `applyOps`. Op items are taken as they are: pass
   * copies the caller will not change.
   */
  withOps(ops, key) {
    const at = this.index();
    if (at) {
      const items = this.items.slice();
      let inPlace = true;
      for (const op of ops) {
        const j = at.get(op.id);
        const prev = j > 0 ? idOf(items[j - 1]) : null;
        if (j === undefined || op.removed === true || (hasOwn(op, 'after') && op.after !== prev)) {
          inPlace = false;
          break;
        }
        const item = opItem(items[j], op);
        if (idOf(item) !== op.id) {
          inPlace = false;
          break;
        }
        items[j] = item;
      }
      if (inPlace) {
        for (const op of ops) rememberTexts([items[at.get(op.id)]]);
        return new ConfirmedList(items, null, at);
      }
    }
    const { list, named } = applyOps(this.items, ops, key, { settle: false });
    rememberTexts(list.filter((item) => named.has(idOf(item))));
    return new ConfirmedList(list);
  }
}

/** What one send of a list slice carried: `ops` against `base` (a ConfirmedList) for slice `key`; keeps copies. */
export class SentItems {
  constructor(key, base, ops) {
    this.key = key;
    this.base = base;
    this.ops = copyOf(ops);
    this.opsText = JSON.stringify(this.ops);
    this.ids = new Set(this.ops.map((op) => op.id));
    this.made = null;
  }

  /** The list the send comes to, placed on its base. */
  get list() {
    this.made ??= this.base.withOps(this.ops, this.key);
    return this.made;
  }

  /** The items the send named as it sent them, by id (the removed ones are absent). */
  get items() {
    const at = this.list.index();
    const out = new Map();
    for (const id of this.ids) {
      const j = at ? at.get(id) : this.list.items.findIndex((item) => idOf(item) === id);
      if (j !== undefined && j >= 0) out.set(id, this.list.items[j]);
    }
    return out;
  }

  /** The whole slice's text as sent (joined on first use). */
  get text() {
    return this.list.text;
  }
}

/** The JSON text a book entry stands for: a text itself, or the text of a ConfirmedList or SentItems; undefined for none. */
export function entryText(entry) {
  return entry === undefined || typeof entry === 'string' ? entry : entry.text;
}
