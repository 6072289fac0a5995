// List slices on the writer thread, changed by ops at the cost of the change.
//
// A list slice changed by ops (slice-ops.js) is kept parsed between writes as
// a `ListState`: the list, where each id sits in it, and whether the list is
// plain (every item a record with its own id; for `nodes`, every parent link
// names a stored node and agrees with its parent's `children`). On a plain
// list, ops that only set or unset fields of stored items other than the links
// (`id`, `parentId`, `children`) change those items and nothing else: what the
// general merge would settle is already settled, the tree keeps its shape, so
// neither the merge nor the tree check walks the list. Every other change
// (added, removed, moved or relinked items, a list that isn't plain) goes
// through the general merge (`applyOps`), as a whole slice would.
//
// On disk such a change is not the whole list again but a journal row: the
// ops it came to (`effectiveOps`, whole items after their predecessors), which
// applied to the list just before give exactly the list as stored. The stored
// slice row is the list as it was at some version; the journal rows after it
// are folded into it (the whole list written once more, the rows dropped) when
// there are `JOURNAL_MAX_ROWS` of them, or their bytes pass the slice's own
// size (at least `JOURNAL_MIN_BYTES`), so a read never applies more than a
// bounded number of changes, at most about the slice's size again (rows of
// field changes are put in place by id, without walking the list), and
// writing whole lists costs a change its share of one in many. Only plain lists keep a journal: what the ops came
// to gives back exactly a list of unique ids, not one with repeats.
import { applyOps, effectiveOps } from '../desktop/dist/assets/js/slice-ops.js';
import { idOf, setField } from '../desktop/dist/assets/js/slice-merge.js';

/** Journal rows of one slice past which the next change folds them into the slice. */
export const JOURNAL_MAX_ROWS = 1024;
/** Journal bytes of one slice always allowed before folding; past that, up to the slice's own size. */
export const JOURNAL_MIN_BYTES = 256 * 1024;

const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const LINKS = new Set(['id', 'parentId', 'children']);

/** Whether a journal of `rows` rows and `bytes` bytes over a slice of `sliceBytes` is due to be folded (past `maxRows` rows). */
export const journalFull = (rows, bytes, sliceBytes, maxRows = JOURNAL_MAX_ROWS) => rows >= maxRows || bytes > Math.max(JOURNAL_MIN_BYTES, sliceBytes);

/** Where each id sits in `list` (null when an item has no id or repeats one). */
function positions(list) {
  const at = new Map();
  for (let i = 0; i < list.length; i++) {
    const id = idOf(list[i]);
    if (id === undefined || at.has(id)) return null;
    at.set(id, i);
  }
  return at;
}

/** Whether a node list's links agree: each parent is stored and lists its children, each listed child names its parent. */
function linksAgree(list, at) {
  const naming = new Map(); // parent id → how many nodes name it
  for (const n of list) {
    const p = n.parentId;
    if (p === null || p === undefined) continue;
    if (!at.has(p)) return false;
    naming.set(p, (naming.get(p) ?? 0) + 1);
  }
  for (const n of list) {
    if (n.children === undefined) continue;
    if (!Array.isArray(n.children)) return false;
    const listed = new Set(n.children);
    for (const c of listed) if (!at.has(c) || list[at.get(c)].parentId !== n.id) return false;
    if (listed.size !== (naming.get(n.id) ?? 0)) return false;
  }
  return true;
}

/**
 * The state of a parsed list slice `key`: {list, at (id → index, null when
 * the list isn't plain), plain}. Anything but an array is an empty list.
 * Walks the list once.
 */
export function listState(list, key) {
  const items = Array.isArray(list) ? list : [];
  let at = positions(items);
  if (at && key === 'nodes' && !linksAgree(items, at)) at = null;
  return { list: items, at, plain: at !== null };
}

// Whether every op only sets or unsets fields of stored items, links aside.
function fieldsOnly(ops, at, key) {
  for (const op of ops) {
    if (!at.has(op.id) || hasOwn(op, 'item') || hasOwn(op, 'after') || hasOwn(op, 'removed')) return false;
    for (const k of Object.keys(op.set ?? {})) if (k === 'id' || (key === 'nodes' && LINKS.has(k))) return false;
    for (const k of op.unset ?? []) if (k === 'id' || (key === 'nodes' && LINKS.has(k))) return false;
  }
  return true;
}

/**
 * `state` (see listState) with `ops` (already judged by opsProblem)
 * applied as applyOps applies them: {state, ops: what they came to (as
 * effectiveOps has it), general: whether the general merge ran}. The list of
 * `state` is not changed. For `nodes`, `keepIf(merged, current)` may answer
 * the stored list instead (the sender's change gives way); it is asked only
 * after the general merge, the only one that can change the tree's shape.
 */
export function applyListOps(state, ops, key, keepIf = () => false) {
  if (state.plain && fieldsOnly(ops, state.at, key)) {
    const list = state.list.slice();
    const changed = new Set();
    for (const op of ops) {
      const i = state.at.get(op.id);
      const item = changed.has(i) ? list[i] : { ...list[i] };
      if (plain(op.set)) for (const k of Object.keys(op.set)) setField(item, k, op.set[k]);
      if (Array.isArray(op.unset)) for (const k of op.unset) delete item[k];
      list[i] = item;
      changed.add(i);
    }
    const out = [...changed].sort((a, b) => a - b).map((i) => ({ id: list[i].id, item: list[i], after: i ? list[i - 1].id : null }));
    return { state: { list, at: state.at, plain: true }, ops: out, general: false };
  }
  const applied = applyOps(state.list, ops, key);
  const merged = keepIf(applied.list, state.list) ? state.list : applied.list;
  const next = merged === state.list ? state : listState(merged, key);
  return { state: next, ops: effectiveOps(state.list, merged, applied.named), general: true };
}

// Whether every op of a journal row takes an item whole where it already sits (after the same
// predecessor), as the rows of field changes do; then each can be put in its place by id.
function inPlace(list, at, ops) {
  for (const op of ops) {
    if (!plain(op) || !plain(op.item) || !at.has(op.id) || !hasOwn(op, 'after')) return false;
    const i = at.get(op.id);
    if (op.after !== (i === 0 ? null : list[i - 1].id)) return false;
  }
  return true;
}

/**
 * A stored list (the parsed text of its slice row, anything but an array
 * reading as empty) with its journal rows (the texts of what each change
 * came to, a list of ops each, oldest first) applied: the list as stored
 * now. Rows of field changes are put in place by id; any other row is
 * applied as a page applies it (applyOps), walking the list.
 */
export function replayJournal(list, rows, key) {
  let out = Array.isArray(list) ? list.slice() : [];
  let at = null;
  for (const text of rows) {
    const ops = JSON.parse(text);
    at ??= positions(out);
    if (at && Array.isArray(ops) && inPlace(out, at, ops)) {
      for (const op of ops) out[at.get(op.id)] = op.item;
      continue;
    }
    out = applyOps(out, ops, key, { settle: false }).list;
    at = null;
  }
  return out;
}

/**
 * The text of a list slice as stored now: `base` (the bytes of its row, JSON)
 * with its journal rows (`rows`, texts or bytes, oldest first) applied. The
 * base itself when there are none. Throws when a text isn't JSON.
 */
export function replayText(base, rows, key) {
  if (!rows.length) return base;
  const list = replayJournal(JSON.parse(Buffer.from(base).toString('utf8')), rows.map((r) => Buffer.from(r).toString('utf8')), key);
  return Buffer.from(JSON.stringify(list));
}
