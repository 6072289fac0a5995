// List slices on the writer thread, changed by ops at the cost of the change.
//
// A list slice changed by ops (slice-ops.js) is kept parsed between writes as
// a `ListState`: the list, each item by its id, and whether the list is
// plain (every item a record with an id of its own; for `nodes`, every parent
// has a `children` list that lists exactly the nodes naming it). On a plain
// list the ops are applied from what they name: items changed, removed, or
// placed after the item they follow, found by id, and for `nodes` the tree
// settled as the general merge settles it (slice-merge.js), from the named
// nodes' parents, children and subtrees, its depth measured only under nodes
// that are new or under another parent. A change that may need the whole
// list (an item placed last or after one that is not there, two after the
// same one, an item given another id or none, a node inside itself or nested
// past the limit, a list that would not stay plain), and every change to a
// list that isn't plain, goes through the general merge (`applyOps`), as a
// whole slice would.
//
// On disk such a change is not the whole list again but a journal row: the
// ops it came to (`effectiveOps`, whole items after their predecessors), which
// applied to the list just before give exactly the list as stored. The stored
// slice row is the list as it was at some version; the journal rows after it
// are folded into it (the whole list written once more, the rows dropped) when
// there are `JOURNAL_MAX_ROWS` of them, or their bytes pass the slice's own
// size (at least `JOURNAL_MIN_BYTES`), so a read never applies more than a
// bounded number of changes, at most about the slice's size again (each
// placed by id, as above), and writing whole lists costs a change its share
// of one in many. Only plain lists keep a journal: what the ops came to gives
// back exactly a list of unique ids, not one with repeats.
import { applyOps, effectiveOps, opEffects, opsProblem, resolveLists } from '../desktop/dist/assets/js/slice-ops.js';
import { idOf, indexById } from '../desktop/dist/assets/js/slice-merge.js';
import { MAX_TREE_DEPTH } from '../desktop/dist/assets/js/tree-depth.js';

/** Journal rows of one slice past which the next change folds them into the slice. */
export const JOURNAL_MAX_ROWS = 1024;
/** Journal bytes of one slice always allowed before folding; past that, up to the slice's own size. */
export const JOURNAL_MIN_BYTES = 256 * 1024;

const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Whether a journal of `rows` rows and `bytes` bytes over a slice of `sliceBytes` is due to be folded (past `maxRows` rows). */
export const journalFull = (rows, bytes, sliceBytes, maxRows = JOURNAL_MAX_ROWS) => rows >= maxRows || bytes > Math.max(JOURNAL_MIN_BYTES, sliceBytes);

/** Each item of `list` by its id (null when an item has no id or repeats one). */
function itemsOf(list) {
  const byId = new Map();
  for (const item of list) {
    const id = idOf(item);
    if (id === undefined || byId.has(id)) return null;
    byId.set(id, item);
  }
  return byId;
}

const hasParent = (n) => n.parentId !== null && n.parentId !== undefined;

/**
 * Whether a node list's links agree: each parent is stored, has a children
 * list and lists its children there; each listed child names its parent.
 */
function linksAgree(list, byId) {
  const naming = new Map(); // parent id → how many nodes name it
  for (const n of list) {
    if (!hasParent(n)) continue;
    if (!Array.isArray(byId.get(n.parentId)?.children)) return false;
    naming.set(n.parentId, (naming.get(n.parentId) ?? 0) + 1);
  }
  for (const n of list) {
    if (n.children === undefined) continue;
    if (!Array.isArray(n.children)) return false;
    const listed = new Set(n.children);
    for (const c of listed) if (byId.get(c)?.parentId !== n.id) return false;
    if (listed.size !== (naming.get(n.id) ?? 0)) return false;
  }
  return true;
}

/**
 * The state of a parsed list slice `key`: {list, byId (id → item, null when
 * the list isn't plain), plain}. Anything but an array is an empty list.
 * Walks the list once.
 */
export function listState(list, key) {
  const items = Array.isArray(list) ? list : [];
  let byId = itemsOf(items);
  if (byId && key === 'nodes' && !linksAgree(items, byId)) byId = null;
  return { list: items, byId, plain: byId !== null };
}

/**
 * `state` (see listState) with `ops` (already judged by opsProblem)
 * applied as applyOps applies them: {state, ops: what they came to (as
 * effectiveOps has it), general: whether the general merge ran}. The list of
 * `state` is not changed, unless `inPlace`: then a change of fields alone is
 * made on it; its index is taken over: `state` is not to be used again.
 * `keepIf(merged, current)` may answer the stored list instead
 * (the sender's change gives way); it is asked only after the general
 * merge, where a change of a plain list goes whenever it could matter: when
 * it could change the tree's shape the wrong way, or leave more than
 * `maxItems` items.
 */
export function applyListOps(state, ops, key, { keepIf = () => false, maxItems = Infinity, inPlace = false } = {}) {
  // A list inside an item (a model's fields) changed by its own ops is merged into the stored one first.
  if (ops.some((op) => op.lists || op.keys)) ops = resolveLists(ops, state.byId ?? indexById(state.list));
  const local = state.plain ? applyLocal(state, ops, key, maxItems, { inPlace }) : null;
  if (local) return { ...local, general: false };
  const applied = applyOps(state.list, ops, key);
  const merged = keepIf(applied.list, state.list) ? state.list : applied.list;
  const next = merged === state.list ? state : listState(merged, key);
  return { state: next, ops: effectiveOps(state.list, merged, applied.named), general: true };
}

/**
 * The ops applied to a plain list by looking only at what they name (and,
 * for `nodes`, at the parents, children and subtrees of those): what
 * applyOps and its settling give, or null when the change may need the
 * whole list (an item placed last or after one that is not there, two
 * placed after the same item, an item given another id or none, an
 * element that would be inside itself or nest past the limit, more than
 * `maxItems` items, a list that would not stay plain). With `own`, the
 * list itself is changed (only for a list that is not `nodes`, nor bounded
 * in length) and what the ops came to is not told; with `inPlace`, the list
 * itself takes a change of fields alone.
 */
function applyLocal(state, ops, key, maxItems, { own = false, inPlace = false } = {}) {
  const { list, byId } = state;
  const { named, next, placed } = opEffects(ops, byId);
  if ([...placed.values()].includes(undefined)) return null; // placed last
  // An item given another id (or none) is no longer found by the one it is kept under.
  for (const [id, item] of next) if (item !== null && idOf(item) !== id) return null;
  const now = (id) => (next.has(id) ? next.get(id) : byId.get(id)); // undefined or null: not in the list
  // Each placed item follows one that is there, each a different one, with no ring among them.
  const follower = new Map(); // anchor (null: the head) → the placed id after it
  for (const [id, after] of placed) {
    if (after === id || follower.has(after)) return null;
    if (after !== null && !now(after)) return null;
    follower.set(after, id);
  }
  for (const id of placed.keys()) {
    const seen = new Set();
    for (let a = placed.get(id); a !== null && placed.has(a); a = placed.get(a)) {
      if (seen.has(a) || a === id) return null;
      seen.add(a);
    }
  }
  // The list with the named items changed, removed or taken out to be placed. When fields alone change
  // (nothing placed or removed, no element given other links) nothing below gives up, so the list itself
  // may take them: copying a long list is most of what such a change would cost.
  const out = own || (inPlace && fieldsOnly(list, byId, named, now, placed, key, maxItems)) ? list : list.slice();
  for (const id of named) {
    if (!byId.has(id)) continue;
    const i = out.indexOf(byId.get(id));
    if (next.get(id) === null || placed.has(id)) out.splice(i, 1);
    else if (next.has(id)) out[i] = next.get(id);
  }
  // Each chain of placed items after the item it follows, the one at the head first.
  for (const [anchor, first] of follower) {
    if (anchor !== null && placed.has(anchor)) continue;
    const chain = [];
    for (let id = first; id !== undefined; id = follower.get(id)) chain.push(next.get(id));
    out.splice(anchor === null ? 0 : out.indexOf(now(anchor)) + 1, 0, ...chain);
  }
  let dropped = new Set();
  const mended = new Map();
  if (key === 'nodes') {
    const settled = settleLocal(byId, out, named, now);
    if (!settled) return null;
    ({ dropped } = settled);
    for (const [id, item] of settled.mended) mended.set(id, item);
  }
  const final = (id) => (dropped.has(id) ? undefined : mended.get(id) ?? now(id));
  // What leaves the list, in the list's order before (unless that is gone), then what was named and never in it.
  let leaving = [...new Set([...named, ...dropped])].filter((id) => byId.has(id) && !final(id));
  if (!own) leaving = leaving.map((id) => [list.indexOf(byId.get(id)), id]).sort((a, b) => a[0] - b[0]).map(([, id]) => id);
  if (dropped.size) {
    const drop = new Set([...dropped].map(now));
    for (let i = out.length - 1; i >= 0; i--) if (drop.has(out[i])) out.splice(i, 1);
  }
  for (const [id, item] of mended) out[out.indexOf(now(id))] = item;
  if (out.length > maxItems) return null;
  // Nothing from here on gives up: the index is taken over.
  const changed = [...new Set([...named, ...mended.keys()])].filter((id) => final(id));
  for (const id of leaving) byId.delete(id);
  for (const id of changed) byId.set(id, final(id));
  if (own) return { state: { list: out, byId, plain: true }, ops: null };
  const result = changed.map((id) => [out.indexOf(byId.get(id)), id]).sort((a, b) => a[0] - b[0])
    .map(([i, id]) => ({ id, item: out[i], after: i ? out[i - 1].id : null }));
  for (const id of leaving) result.push({ id, removed: true });
  for (const id of named) if (!byId.has(id) && !leaving.includes(id) && !final(id)) result.push({ id, removed: true });
  return { state: { list: out, byId, plain: true }, ops: result };
}

/** Whether the ops change only fields of items that stay where they are, under the same links (see applyLocal). */
function fieldsOnly(list, byId, named, now, placed, key, maxItems) {
  if (placed.size || list.length > maxItems) return false;
  for (const id of named) {
    const was = byId.get(id);
    const n = now(id);
    if (!was) {
      if (n) return false;
      continue;
    }
    if (!n || (key === 'nodes' && (was.parentId !== n.parentId || was.children !== n.children))) return false;
  }
  return true;
}

const isLink = (v) => v === null || v === undefined || typeof v === 'string';

/**
 * The settling of a node list that applyOps gives, found from the named
 * nodes (`byId` the nodes before, `now(id)` each node after the ops, before
 * settling): {dropped: the ids of nodes whose parent is gone, with their
 * subtrees; mended: id → parent with its children made to agree}, or null
 * when a named node would be inside itself or nest past the limit, or the
 * list would not stay plain.
 */
function settleLocal(byId, out, named, now) {
  // Only nodes given another parent, other children, added or removed can change the tree.
  const relinked = new Set();
  for (const id of named) {
    const was = byId.get(id);
    const n = now(id);
    if (was && n && was.parentId === n.parentId && was.children === n.children) continue;
    if (!was && !n) continue;
    if (typeof id !== 'string' || (n && !isLink(n.parentId))) return null;
    relinked.add(id);
  }
  if (!relinked.size) return { dropped: new Set(), mended: new Map() };
  const under = new Map(); // parent id → the relinked nodes now under it
  for (const id of relinked) {
    const n = now(id);
    if (!n || !hasParent(n)) continue;
    if (!under.has(n.parentId)) under.set(n.parentId, []);
    under.get(n.parentId).push(id);
  }
  // The ids now under `pid` before settling: its stored children that stay, and relinked nodes that came.
  const childrenOf = (pid) => {
    const kids = new Set();
    const stored = byId.get(pid)?.children;
    if (Array.isArray(stored)) for (const c of stored) if (!relinked.has(c)) kids.add(c);
    for (const c of under.get(pid) ?? []) kids.add(c);
    return [...kids];
  };
  const dropped = new Set();
  const dropBelow = (id) => {
    const stack = childrenOf(id);
    while (stack.length) {
      const c = stack.pop();
      if (dropped.has(c) || !now(c)) continue;
      dropped.add(c);
      stack.push(...childrenOf(c));
    }
  };
  // A removed node's subtree goes; so does a relinked node whose parent chain reaches a node not there.
  for (const id of relinked) if (byId.has(id) && !now(id)) dropBelow(id);
  const depth = new Map();
  for (const id of relinked) {
    let n = now(id);
    if (!n || dropped.has(id)) continue;
    let levels = 1;
    while (n && hasParent(n)) {
      n = now(n.parentId);
      if (++levels > MAX_TREE_DEPTH + 1) return null; // past the limit, or a ring
    }
    if (n) depth.set(id, levels);
    else {
      dropped.add(id);
      dropBelow(id);
    }
  }
  const live = (id) => !!now(id) && !dropped.has(id);
  // A node new or under another parent: its subtree must stay within the limit where it now is.
  for (const [id, levels] of depth) {
    if (dropped.has(id) || (byId.has(id) && byId.get(id).parentId === now(id).parentId)) continue;
    const stack = [[id, levels]];
    while (stack.length) {
      const [c, d] = stack.pop();
      if (d > MAX_TREE_DEPTH) return null;
      for (const k of childrenOf(c)) if (live(k)) stack.push([k, d + 1]);
    }
  }
  // The parents whose children lists the settling may mend: the relinked, and those relinked or dropped nodes left or joined.
  const parents = new Set();
  for (const id of [...relinked, ...dropped]) {
    const was = byId.get(id);
    if (was && hasParent(was)) parents.add(was.parentId);
    const n = now(id);
    if (!n) continue;
    if (relinked.has(id)) parents.add(id);
    if (hasParent(n)) parents.add(n.parentId);
  }
  const touched = (c) => named.has(c) || dropped.has(c);
  const mended = new Map();
  for (const pid of parents) {
    if (!live(pid)) continue;
    const p = now(pid);
    const below = childrenOf(pid).filter(live);
    if (p.children === undefined) {
      if (below.length) return null;
      continue;
    }
    if (!Array.isArray(p.children)) return null;
    const mine = named.has(pid);
    let changed = false;
    const kids = [];
    const listed = new Set();
    for (const c of p.children) {
      const child = live(c) ? now(c) : undefined;
      const leaves = child === undefined ? touched(c) : child.parentId !== pid && (mine || named.has(c));
      if (leaves) {
        changed = true;
        continue;
      }
      kids.push(c);
      listed.add(c);
    }
    const joining = below.filter((c) => !listed.has(c) && (mine || named.has(c)))
      .map((c) => [out.indexOf(now(c)), c]).sort((a, b) => a[0] - b[0]);
    for (const [, c] of joining) {
      kids.push(c);
      listed.add(c);
      changed = true;
    }
    // Plain still: every child listed names this parent, and every node naming it is listed.
    for (const c of listed) if (!live(c) || now(c).parentId !== pid) return null;
    if (listed.size !== below.length) return null;
    if (changed) mended.set(pid, { ...p, children: kids });
  }
  for (const id of relinked) {
    const n = live(id) ? now(id) : null;
    if (n && n.children !== undefined && !Array.isArray(n.children)) return null;
  }
  return { dropped, mended };
}

/**
 * A stored list (the parsed text of its slice row, anything but an array
 * reading as empty) with its journal rows (the texts of what each change
 * came to, a list of ops each, oldest first) applied as a page applies them
 * (applyOps, unsettled): the list as stored now. Each row is placed by id
 * from what it names, unless it needs the whole list.
 */
export function replayJournal(list, rows, key) {
  let state = listState(Array.isArray(list) ? list.slice() : [], null);
  for (const text of rows) {
    const ops = JSON.parse(text);
    // The list is this replay's own: each row changes it in place.
    const local = state.plain && !opsProblem(ops) ? applyLocal(state, ops, null, Infinity, { own: true }) : null;
    state = local ? local.state : listState(applyOps(state.list, ops, key, { settle: false }).list, null);
  }
  return state.list;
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
