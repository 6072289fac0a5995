// Undo steps and the document that leaves the page.
//
// A snapshot is the JSON text of the 32 document slices, in `KEYS` order, with
// nodes unpruned. `state.history` holds snapshots oldest first and
// `state.historyIndex` points at the one matching the document as last
// committed or restored; entries after it are redo steps. A commit compares
// texts, so a commit that changed nothing records nothing.
//
// Before any snapshot is taken, every root is put on a page. Otherwise a new
// root would be snapshotted without a page, and an undo after switching pages
// would hand it to whatever page happened to be open.
//
// Documents from outside (the web service, design files, collaborators) go
// through `applySlices`, which keeps the current value of any slice whose
// shape is wrong.
//
// Serialising every node at every commit would cost a frame on a large
// design, and keeping a full text per step would hold megabytes each. So a
// history entry is a `Snapshot`: the JSON text of each node and of each other
// slice, kept apart. A node's text is cached against a record of its values
// and reused while the node still matches it, so unchanged nodes share one
// string across all entries. `String(entry)` (and `JSON.parse(entry)`) still
// gives exactly the snapshot text.
//
// Every change of the document that others act on goes through one commit
// channel (commit-channel.js), owned here. A commit delivers `person` (or
// `claude` for Claude's tools), undo and redo deliver `undo` and `redo`.
// Listeners never write into the history themselves: one that must add to
// the step just delivered (the thumbnail's edit stamps) calls `amendStep`,
// which folds the live document into the current step; called while a
// change is being delivered, the amendment belongs to that change and is not
// delivered again, otherwise it is delivered as `amend`. A change from
// outside (a collaborator's slices, work restored from an earlier visit) is
// made inside `applyOutside`: no undo step is recorded for it, steps recorded
// meanwhile deliver nothing, and listeners get one `outside` change at the
// end, which the sender ignores, so nothing echoes back. `applyOutside` sets
// `state.collabApplying` while it runs, for the modules that read it.
// The page event `doc:commit` still fires after each delivered commit, undo,
// redo and amendment, except while a change is applied from outside.

import { KEYS, state, sliceShapeOk, repairCounters, holdNumbers, repairScreens, getNode, nodeIndex } from './state.js';
import { hooks } from './hooks.js';
import { assignPages } from './nodes.js';
import { treeProblem, DEPTH_TEXTS, MAX_NODES, COUNT_TEXTS } from './tree-depth.js';
import { createCommitChannel } from './commit-channel.js';
import { sliceKind } from './slice-merge.js';
import { listChange, applyChange, stepBytes } from './history-steps.js';
import { nodeText, remember, takeWrites, noteWrites } from './node-texts.js';

export { KEYS };
export { ORIGINS } from './commit-channel.js';
export { nodeText } from './node-texts.js';

/** Types that lay out children. */
export const LAYOUT_TYPES = Object.freeze(['frame', 'container', 'section', 'row', 'column', 'wrap', 'stack']);
/** Types without border, appearance or shadow settings. */
export const NO_STYLE = Object.freeze(['frame', 'section']);

const owners = (fields, types) => fields.map((f) => [f, types]);

/** Field → the only types that keep it in the saved document. */
export const FIELD_OWNERS = Object.freeze(Object.fromEntries([
  ...owners(['src', 'fit'], ['image']),
  ...owners(['svg', 'iconId'], ['icon']),
  ...owners(['text', 'fontSize', 'fontWeight', 'color', 'typoId', 'autoSize', 'fontSizeOverride', 'fontWeightOverride'], ['text']),
  ...owners(['repeat'], ['frame', 'container']),
  ...owners(['routePath', 'isInitial', 'screenH', 'editedAt'], ['frame']),
  ...owners(['layout', 'scroll', 'gap', 'gapH', 'gapV'], LAYOUT_TYPES),
]));

/** Field → the types that drop it from the saved document. */
export const FIELD_EXCLUDE = Object.freeze(Object.fromEntries([
  ...owners(['stroke', 'strokeW', 'strokeOpacity', 'strokeStyle', 'strokeColorId', 'opacity', 'radius', 'radii',
    'radiusMode', 'rotation', 'flipH', 'flipV', 'shadows', 'shape'], NO_STYLE),
  ...owners(['padding'], ['image']),
]));

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

/** Whether a node of that type keeps that field in the saved document (true for fields neither table names). */
export function fieldApplies(type, key) {
  if (hasOwn(FIELD_OWNERS, key) && !FIELD_OWNERS[key].includes(type)) return false;
  if (hasOwn(FIELD_EXCLUDE, key) && FIELD_EXCLUDE[key].includes(type)) return false;
  return true;
}

// ---- snapshots ----------------------------------------------------------------

// Node texts are kept in runs of this many, and a step shares every run that
// did not change with the step before it, so a one-node edit costs a step a
// few hundred bytes instead of a pointer per node.
const RUN = 128;

/** One undo step: the JSON text of every slice, nodes one text each (in runs). */
export class Snapshot {
  constructor(parts, ids = [], objs = null) {
    this.parts = parts;
    // The id of each node, in order, so what a step changed is found without
    // parsing; the same array as the snapshot before while no id moved.
    this.ids = ids;
    // The node objects the texts were read from, in order (shared likewise),
    // so the next commit finds what was replaced, added, removed or moved by
    // identity; null when the snapshot was not read from nodes.
    this.objs = objs;
  }

  /** The snapshot text: exactly `JSON.stringify` of the slices in `KEYS` order. */
  toString() {
    let out = '';
    KEYS.forEach((key, i) => {
      const part = this.parts[i];
      const text = Array.isArray(part) ? `[${part.map((run) => run.join(',')).join(',')}]` : part;
      if (text === undefined) return;
      out += `${out ? ',' : ''}${JSON.stringify(key)}:${text}`;
    });
    return `{${out}}`;
  }

  /** Whether both snapshots have the same text. */
  equals(other) {
    if (!(other instanceof Snapshot)) return String(other) === this.toString();
    for (let i = 0; i < this.parts.length; i++) {
      const a = this.parts[i];
      const b = other.parts[i];
      if (Array.isArray(a) && Array.isArray(b)) {
        if (a.length !== b.length) return false;
        for (let j = 0; j < a.length; j++) if (a[j] !== b[j] && !sameTexts(a[j], b[j])) return false;
      } else if (a !== b) {
        return false;
      }
    }
    return true;
  }

  /**
   * The slices as values to put back. A live node whose text is exactly the
   * stored one is reused (once) instead of parsed again; parsed nodes are
   * remembered against their text.
   */
  values() {
    const doc = {};
    KEYS.forEach((key, i) => {
      const part = this.parts[i];
      if (part === undefined) return;
      doc[key] = Array.isArray(part) ? nodesFrom(part.flat()) : JSON.parse(part);
    });
    return doc;
  }
}

// The nodes for `texts`, reusing live nodes of the same text. Most nodes keep
// their place between steps, so each is first looked for there; only the
// live nodes left over are indexed by text, which keeps a one-node undo from
// hashing every node's text.
function nodesFrom(texts) {
  const live = Array.isArray(state.nodes) ? state.nodes : [];
  const liveTexts = live.map((n) => (n !== null && typeof n === 'object' ? nodeText(n) : undefined));
  const inPlace = (j) => liveTexts[j] !== undefined && liveTexts[j] === texts[j];
  const left = new Map();
  liveTexts.forEach((text, k) => {
    if (text !== undefined && !inPlace(k) && !left.has(text)) left.set(text, k);
  });
  return texts.map((text, j) => {
    if (inPlace(j)) return live[j];
    const k = left.get(text);
    if (k !== undefined) {
      left.delete(text);
      return live[k];
    }
    const node = JSON.parse(text);
    if (node !== null && typeof node === 'object') remember(node, text);
    return node;
  });
}

// Whether two plain JSON values would give the same text (same keys in the same order).
function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i] || !sameJson(a[ka[i]], b[ka[i]])) return false;
  }
  return true;
}

/**
 * A node list received from outside (a collaborator's slice) with every
 * node that equals the live node of its id (same text) swapped for that
 * live node, so what did not change keeps its object and the canvas keeps
 * its drawing. Anything that is not a list comes back as it is.
 */
export function keepLiveNodes(received) {
  const live = Array.isArray(state.nodes) ? state.nodes : [];
  if (!Array.isArray(received)) return received;
  const byId = new Map();
  for (const n of live) if (n !== null && typeof n === 'object' && !byId.has(n.id)) byId.set(n.id, n);
  return received.map((n) => {
    const mine = n !== null && typeof n === 'object' ? byId.get(n.id) : undefined;
    if (mine === undefined || !sameJson(mine, n)) return n;
    byId.delete(n.id);
    return mine;
  });
}

function sameTexts(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The live document (or `source`'s slices) as a snapshot; runs and texts
// equal to those of `base` are taken from it, so snapshots share them, and
// nothing node-sized is copied while the list keeps its nodes in place.
// Parts whose index is in `kept` are taken from `base` unread.
// Every node is checked against the values its text was made from, except
// where the caller vouches for it: with `trusted`, a node that is the very
// object `base` read at that place is taken as unchanged; with `named` (a
// set of node objects), every such node not in the set is.
function snapshot(base, source = state, { trusted = false, named = null, kept = null } = {}) {
  const old = base instanceof Snapshot ? base : null;
  let ids = [];
  let objs = null;
  const parts = KEYS.map((key, i) => {
    const value = source[key];
    const was = old?.parts[i];
    // A part the caller keeps as `base` has it (`kept`, part indexes).
    if (kept?.has(i) && old !== null) {
      if (i === NODES_PART) ({ ids, objs } = old);
      return was;
    }
    if (key === 'nodes' && Array.isArray(value)) {
      const read = nodeRuns(value, old, trusted, named);
      ids = read.ids;
      objs = read.objs;
      return read.runs;
    }
    const text = JSON.stringify(value);
    return text === was ? was : text;
  });
  return new Snapshot(parts, ids, objs);
}

// Whether `list` holds from `at` to `end` the very objects `objs` does, none
// of them in `named`, and `prev` is their run: then the run stands as it is.
function sameObjects(list, objs, at, end, prev, named) {
  if (prev === undefined || prev.length !== end - at || objs.length < end) return false;
  for (let j = at; j < end; j++) if (list[j] !== objs[j]) return false;
  if (named !== null) for (let j = at; j < end; j++) if (named.has(list[j])) return false;
  return true;
}

// The node part of a snapshot of `list`, with its ids and objects. Runs, ids
// and objects of `old` are kept (not copied) as long as nothing in them
// changed; a node is compared with the one at its own place in `old`.
function nodeRuns(list, old, trusted, named) {
  const n = list.length;
  const wasRuns = Array.isArray(old?.parts[NODES_PART]) ? old.parts[NODES_PART] : [];
  const wasObjs = wasRuns.length && Array.isArray(old.objs) ? old.objs : [];
  const sameLength = wasObjs.length === n;
  let objs = sameLength ? wasObjs : null;
  const wasIds = sameLength && old !== null && old.ids.length === n ? old.ids : null;
  let ids = wasIds;
  const runs = [];
  let same = wasRuns.length === Math.ceil(n / RUN);
  const vouched = trusted || named !== null;
  for (let at = 0, r = 0; at < n; at += RUN, r++) {
    const prev = wasRuns[r];
    const end = Math.min(at + RUN, n);
    if (vouched && sameObjects(list, wasObjs, at, end, prev, trusted ? null : named)) {
      runs.push(prev);
      // Lists already copied go on being filled (with the same objects and ids).
      objs ??= [];
      ids ??= [];
      for (let j = at; j < end; j++) {
        if (objs !== wasObjs) objs[j] = list[j];
        if (ids !== wasIds) ids[j] = list[j]?.id;
      }
      continue;
    }
    // Copied from `prev` on the first text that differs.
    let built = prev !== undefined && prev.length === end - at ? null : [];
    for (let j = at; j < end; j++) {
      // Indexed, not iterated: a hole must read as null, as in the JSON text.
      const node = list[j];
      const kept = j < wasObjs.length && node === wasObjs[j];
      const vouchedFor = kept && (trusted || node === null || typeof node !== 'object' || (named !== null && !named.has(node)));
      // The common case first: the same node, its text as it was, nothing copied yet.
      if (kept && built === null && objs === wasObjs && ids === wasIds && (vouchedFor || nodeText(node) === prev[j - at])) continue;
      const text = vouchedFor ? prev[j - at] : nodeText(node);
      if (!kept && objs === wasObjs) objs = wasObjs.slice(0, j);
      if (objs === null) objs = list.slice(0, j);
      if (objs !== wasObjs) objs[j] = node;
      const id = node?.id;
      if (ids === null) ids = [];
      else if (ids === wasIds && id !== ids[j]) ids = ids.slice(0, j);
      if (ids !== wasIds) ids[j] = id;
      if (built === null && text !== prev[j - at]) built = prev.slice(0, j - at);
      if (built !== null) built.push(text);
    }
    if (built !== null && prev !== undefined && sameTexts(built, prev)) built = null;
    runs.push(built ?? prev);
    if (built !== null) same = false;
  }
  // An unchanged list keeps the very runs array, so an equal snapshot costs nothing more.
  return { runs: same ? wasRuns : runs, ids: ids ?? [], objs: objs ?? [] };
}

// ---- steps ----------------------------------------------------------------------

// A part of a snapshot as JSON text.
const partText = (part) => (Array.isArray(part) ? `[${part.map((run) => run.join(',')).join(',')}]` : part);
const itemTexts = (list) => ({ ids: list.map((item) => item?.id), text: (j) => JSON.stringify(list[j]) ?? 'null' });
const runTexts = (runs, ids) => ({ ids, text: (j) => runs[Math.floor(j / RUN)][j % RUN] });

// Ids lists found usable for per-item changes (each id a string or a finite number, none twice).
const idsUsable = new WeakMap();

// Whether every id of `ids` is usable and none repeats; kept per ids array, as snapshots share those.
function idsUnique(ids) {
  let usable = idsUsable.get(ids);
  if (usable === undefined) {
    usable = listChange({ ids, text: () => '' }, { ids, text: () => '' }) !== null;
    idsUsable.set(ids, usable);
  }
  return usable;
}

// The items that differ between two node parts holding the same ids in the
// same order (`ids`, one array for both): only runs that are not the very
// same are read. Null when the ids are not usable, as `listChange` answers.
function changedInPlace(a, b, ids) {
  if (!idsUnique(ids)) return null;
  const items = [];
  for (let r = 0; r < a.length; r++) {
    if (a[r] === b[r]) continue;
    for (let k = 0; k < a[r].length; k++) {
      if (a[r][k] !== b[r][k]) items.push({ id: ids[r * RUN + k], before: a[r][k], after: b[r][k] });
    }
  }
  return items;
}

// What changed from snapshot `was` to snapshot `now`: slice key → change (history-steps.js).
function changesBetween(was, now) {
  const changes = new Map();
  KEYS.forEach((key, i) => {
    const a = was.parts[i];
    const b = now.parts[i];
    if (a === b) return;
    let items = null;
    if (key === 'nodes' && Array.isArray(a) && Array.isArray(b)) {
      if (a.length === b.length && a.every((run, r) => run === b[r] || sameTexts(run, b[r]))) return;
      items = was.ids === now.ids ? changedInPlace(a, b, now.ids) : listChange(runTexts(a, was.ids), runTexts(b, now.ids));
    } else if (sliceKind(key) === 'list' && a !== undefined && b !== undefined) {
      const before = JSON.parse(a);
      const after = JSON.parse(b);
      if (Array.isArray(before) && Array.isArray(after)) items = listChange(itemTexts(before), itemTexts(after));
    }
    if (items !== null) {
      if (items.length) changes.set(key, { items });
      return;
    }
    const before = partText(a);
    const after = partText(b);
    if (before !== after) changes.set(key, { before, after });
  });
  return changes;
}

// A parsed node is remembered against its text, so the next commit reuses it.
function parseItem(text) {
  const item = JSON.parse(text);
  if (item !== null && typeof item === 'object') remember(item, text);
  return item;
}

// `values` with one part of a step taken back (`back`) or made again; returns the keys it changed.
function applyPart(part, values, back, live) {
  const changed = [];
  for (const [key, change] of part) {
    const options = live && key === 'nodes' ? { textOf: nodeText, parse: parseItem } : {};
    const next = applyChange(key, change, values[key], back, options);
    if (next === values[key]) continue;
    values[key] = next;
    changed.push(key);
  }
  return changed;
}

// A part's bytes, counted once: parts never change once made, and the
// budget is summed over every step at each commit.
const bytesOfPart = new WeakMap();
function partBytes(part) {
  let bytes = bytesOfPart.get(part);
  if (bytes === undefined) {
    bytes = stepBytes(part);
    bytesOfPart.set(part, bytes);
  }
  return bytes;
}

/**
 * One entry of `state.history`. The first is the floor (no parts); every
 * other holds what its commit changed, in `parts` (one per commit folded
 * into it, in order). The entry at `historyIndex` also holds `doc`, the
 * document as last committed, with what came from outside since taken in.
 * `String(entry)` is the document at that entry, as the history now has it.
 */
export class Step {
  constructor(parts, doc) {
    this.parts = parts;
    this.doc = doc;
  }

  /** About how many bytes the step's changes hold. */
  get bytes() {
    return this.parts.reduce((sum, part) => sum + partBytes(part), 0);
  }

  toString() {
    return documentText(this);
  }
}

// The document at `entry`: the current document with the steps between taken back or made again.
function documentText(entry) {
  if (entry.doc) return entry.doc.toString();
  const at = state.history.indexOf(entry);
  const base = state.history[state.historyIndex]?.doc;
  if (at < 0 || !base) return '{}';
  const values = JSON.parse(base.toString());
  for (let k = state.historyIndex; k > at; k--) {
    for (const part of [...state.history[k].parts].reverse()) applyPart(part, values, true, false);
  }
  for (let k = state.historyIndex + 1; k <= at; k++) {
    for (const part of state.history[k].parts) applyPart(part, values, false, false);
  }
  const doc = {};
  for (const key of KEYS) if (hasOwn(values, key)) doc[key] = values[key];
  return JSON.stringify(doc);
}

/** The history keeps its steps' changes within about this many bytes, dropping the oldest steps first. */
export const HISTORY_BUDGET_BYTES = 32 * 1024 * 1024;

/** Drops the oldest steps while the history holds more than `budget` bytes; the current step always stays. */
export function trimHistory(budget = HISTORY_BUDGET_BYTES) {
  let total = 0;
  for (let k = 1; k < state.history.length; k++) total += state.history[k].bytes;
  while (total > budget && state.historyIndex > 1) {
    total -= state.history[1].bytes;
    state.history.splice(1, 1);
    state.historyIndex -= 1;
  }
}

const channel = createCommitChannel();

/**
 * Calls `listener({origin, step, index})` after every later commit, undo,
 * redo, amendment and outside change, in subscription order; returns the
 * function that unsubscribes it. A listener that throws is logged and the
 * others still run.
 */
export function subscribe(listener) {
  return channel.subscribe(listener);
}

// Changes made inside `allOrNothing`, delivered once it succeeds; null outside it.
let held = null;

// Delivers a change of the current step and then fires `doc:commit`; nothing
// while a change is applied from outside (that one is delivered as a whole).
function announce(origin, touched = null) {
  if (state.collabApplying) return;
  const change = { origin, step: state.history[state.historyIndex] ?? null, index: state.historyIndex, nodes: touchedNodes(touched) };
  if (held) held.push(change);
  else deliver(change);
}

// The `nodes` of a change: the ids of the nodes the change touched, read
// once and only when asked for; null when that is not known (any may have).
// `changes` gives the change's slice changes (a function, read lazily).
function touchedNodes(changes) {
  let ids;
  return () => {
    if (ids !== undefined) return ids;
    const change = typeof changes === 'function' ? changes()?.get('nodes') : undefined;
    if (typeof changes !== 'function') ids = null;
    else if (change === undefined) ids = [];
    else ids = Array.isArray(change.items) ? change.items.map((item) => item.id) : null;
    return ids;
  };
}

function deliver(change) {
  channel.deliver(change);
  hooks.pageEvent('doc:commit');
}

/**
 * Puts every slice of `doc` that is one of `KEYS` and has the right shape into
 * the store; returns the keys applied. Slices it lacks or gets wrong keep their value.
 */
export function applySlices(doc) {
  const applied = [];
  if (!doc || typeof doc !== 'object') return applied;
  for (const key of KEYS) {
    if (!hasOwn(doc, key)) continue;
    if (!sliceShapeOk(key, doc[key])) continue;
    state[key] = doc[key];
    applied.push(key);
  }
  return applied;
}

// Steps whose tree was measured and found drawable. Measuring costs a pass
// over every node, so a commit skips it when its nodes link up exactly as
// those of such a step: the same count, and every node whose text changed
// keeping its id, parent and children (most edits change neither).
const treeChecked = new WeakSet();
const NODES_PART = KEYS.indexOf('nodes');
const PAGES_PART = KEYS.indexOf('pages');
// Past this many changed nodes, reading their old links costs more than measuring.
const MAX_LINK_READS = 64;

// How many nodes a snapshot holds.
function nodeCount(snap) {
  const runs = snap?.parts?.[NODES_PART];
  if (!Array.isArray(runs)) return 0;
  let n = 0;
  for (const run of runs) n += run.length;
  return n;
}

function sameTree(snap, base) {
  if (!(base instanceof Snapshot) || !treeChecked.has(base)) return false;
  const now = snap.parts[NODES_PART];
  const was = base.parts[NODES_PART];
  if (!Array.isArray(now) || !Array.isArray(was) || now.length !== was.length) return false;
  let reads = 0;
  for (let r = 0; r < now.length; r++) {
    if (now[r] === was[r]) continue;
    if (now[r].length !== was[r].length) return false;
    for (let j = 0; j < now[r].length; j++) {
      if (now[r][j] === was[r][j]) continue;
      if (++reads > MAX_LINK_READS) return false;
      const node = JSON.parse(now[r][j]);
      const old = JSON.parse(was[r][j]);
      if (node === null || typeof node !== 'object' || old === null || typeof old !== 'object') return false;
      if (node.id !== old.id || node.parentId !== old.parentId) return false;
      if (JSON.stringify(node.children) !== JSON.stringify(old.children)) return false;
    }
  }
  return true;
}

// The document as last committed (with outside changes taken in), or undefined while the history is empty.
const committed = () => state.history[state.historyIndex]?.doc;

// The node objects a commit reads: those `changed` names (objects or ids)
// and those written in place since the last commit (node-texts.js), as a
// set; null (every node) without `changed`, when it names none, or when too
// many were written in place. Either way what was written in place is taken.
function namedNodes(changed) {
  if (changed !== undefined && changed !== null && typeof changed[Symbol.iterator] !== 'function') {
    throw new TypeError('saveHistory: `changed` must list nodes or ids');
  }
  const written = takeWrites();
  if (changed === undefined || changed === null || written === null) return null;
  const named = new Set(written);
  for (const item of changed) {
    const node = item !== null && typeof item === 'object' ? item : getNode(item);
    if (node !== undefined) named.add(node);
  }
  return named.size ? named : null;
}

// Set by tests before the page's modules load, never by the app: every
// commit that names what it changed also reads every node, and reports each
// node that changed without being named or noted as written in place.
const CHECK_NAMED = globalThis.brimvaleCheckNamed === true;
const namedMisses = [];

/** With the check on: the ids of the nodes each named commit missed since the last call (one list per commit); forgets them. */
export function takeNamedMisses() {
  return namedMisses.splice(0);
}

// With the check on: reads every node against `base` as a full commit
// would, and reports the nodes where `snap` (read with `named`) differs.
function checkNamed(base, snap, named) {
  if (!CHECK_NAMED || named === null || !(base instanceof Snapshot)) return;
  const full = snapshot(base, state);
  const a = snap.parts[NODES_PART];
  const b = full.parts[NODES_PART];
  if (!Array.isArray(a) || !Array.isArray(b)) return;
  const missed = [];
  for (let r = 0; r < b.length; r++) {
    if (a[r] === b[r]) continue;
    for (let k = 0; k < b[r].length; k++) if (a[r]?.[k] !== b[r][k]) missed.push(full.ids[r * RUN + k]);
  }
  if (!missed.length) return;
  namedMisses.push(missed);
  console.error(`A named commit missed nodes written in place: ${missed.map(String).join(', ')}`);
}

// Gives pages to the roots a commit may have changed: with `named`, only the
// named nodes and those not at their place in `base`, unless the pages
// changed. Answers the nodes the commit must read as named: null (every
// node) when every root was looked at, since any of them may have moved.
function assignPagesFor(base, named) {
  const list = state.nodes;
  if (named === null || !(base instanceof Snapshot) || !Array.isArray(list) || JSON.stringify(state.pages) !== base.parts[PAGES_PART]) {
    assignPages();
    return null;
  }
  const was = base.objs;
  const nodes = [...named];
  for (let j = 0; j < list.length; j++) if (j >= was.length || list[j] !== was[j]) nodes.push(list[j]);
  assignPages(nodes);
  return named;
}

// The nodes a commit reads (null: every node; see `namedNodes`), once the
// roots it may have changed have pages. The pages given went to nodes it reads.
function commitReads(base, changed) {
  const named = assignPagesFor(base, namedNodes(changed));
  takeWrites();
  return named;
}

/**
 * The commit: records what changed since the last commit as a new undo
 * step, unless nothing did, and announces it; `{origin: 'claude'}` marks a
 * commit of Claude's tools, anything else is the person's. A change that
 * nests elements past the depth limit (or puts one inside itself) is not
 * recorded but taken back, with a notice. Answers whether a step was recorded.
 *
 * `{changed}` (nodes or their ids) is the caller's word that it changed no
 * other node in place since the last commit: the others are not read again,
 * except those noted as written in place meanwhile (node-texts.js), which
 * keeps a small edit's commit small on a large design. Nodes added,
 * removed, moved or swapped for other objects, and every other slice, are
 * found without it. Without it (or naming none) every node is read. Nodes
 * not read keep their committed text, so a write nobody named still shows
 * in the next commit that reads every node.
 */
export function saveHistory(options) {
  const origin = options?.origin === 'claude' ? 'claude' : 'person';
  const base = committed();
  const named = commitReads(base, options?.changed);
  const current = state.history[state.historyIndex];
  const snap = snapshot(base, state, { named });
  checkNamed(base, snap, named);
  // Whatever door a change came through, a tree no view can draw (and the service would not keep) is taken back.
  const tree = base === undefined || sameTree(snap, base) ? null : treeProblem(state.nodes);
  if (tree) {
    restoreState(base);
    hooks.toast?.(tree === 'deep' ? DEPTH_TEXTS.undone : DEPTH_TEXTS.undoneLoop);
    return false;
  }
  // Any door that added elements past the count (a duplicate, a drawn copy) gives them back the same way,
  // unless the document was already past it when committed last.
  if (base !== undefined && state.nodes.length > MAX_NODES && state.nodes.length > nodeCount(base)) {
    restoreState(base);
    hooks.toast?.(COUNT_TEXTS.undone);
    return false;
  }
  if (base !== undefined) treeChecked.add(snap);
  if (base !== undefined && snap.equals(base)) {
    treeChecked.add(base);
    return false;
  }
  state.history.length = state.historyIndex + 1;
  if (base === undefined) {
    state.history = [new Step([], snap)];
    state.historyIndex = 0;
  } else {
    delete current.doc;
    const part = changesBetween(base, snap);
    state.history.push(new Step([part], snap));
    state.historyIndex = state.history.length - 1;
    trimHistory();
    announce(origin, () => part);
    return true;
  }
  announce(origin);
  return true;
}

/**
 * Folds the live document into the current undo step, without a new step or
 * the event; nothing while the history is empty. `{changed}` is read as by
 * `saveHistory`. Answers what it folded in (slice changes), or null for nothing.
 */
export function commitCurrent(options) {
  const current = state.history[state.historyIndex];
  const base = committed();
  if (!base) return null;
  const named = commitReads(base, options?.changed);
  const snap = snapshot(base, state, { named });
  checkNamed(base, snap, named);
  if (snap.equals(base)) return null;
  const part = changesBetween(base, snap);
  // The floor has nothing to undo: it only moves.
  if (state.historyIndex > 0) current.parts = [...current.parts, part];
  current.doc = snap;
  if (sameTree(snap, base)) treeChecked.add(snap);
  return part;
}

/**
 * Runs `fn` (when given), then folds the live document into the current undo
 * step: never a new step, nothing while the history is empty. Outside a
 * delivery and outside `applyOutside` the amendment is delivered as `amend`
 * and fires `doc:commit`; during a delivery it is part of the change being
 * delivered. `{changed}` is read as by `saveHistory`. Returns what `fn` returned.
 */
export function amendStep(fn, options) {
  const result = typeof fn === 'function' ? fn() : undefined;
  if (state.historyIndex < 0) return result;
  const part = commitCurrent(options);
  if (!channel.delivering()) announce('amend', () => part);
  return result;
}

/**
 * Runs `fn` as a change from outside the history: `state.collabApplying` is
 * true meanwhile, no undo step is recorded for it, steps recorded inside
 * deliver nothing, and when `fn` returns listeners get one `outside` change
 * (not when it throws: the error goes on to the caller). `fn` must finish
 * synchronously. Nested calls are part of the outer one. Returns what `fn` returned.
 *
 * What came from outside is taken into the document as last committed, so
 * the person's next step holds only their own changes and an undo never
 * takes back someone else's. That reads every node before and after `fn`,
 * unless the caller promises `{replaces: true}`: `fn` only puts new values
 * into slices (`state[key] = value`) and changes nothing in place that was
 * in the store when it started (no node, no list, no redraw that folds
 * sizes into nodes). Then only what it put in is read.
 */
export function applyOutside(fn, options) {
  if (typeof fn !== 'function') throw new TypeError(`applyOutside needs a function, not ${typeof fn}`);
  if (state.collabApplying) return fn();
  state.collabApplying = true;
  try {
    const before = committed();
    const replaces = options?.replaces === true && before instanceof Snapshot;
    const held = replaces ? KEYS.map((key) => state[key]) : null;
    const live = before && !replaces ? snapshot(before) : undefined;
    const result = fn();
    if (!replaces || !rebaseReplaced(held)) rebase(live ?? (before && snapshot(before, heldSlices(held))));
    const after = committed();
    const touched = before && after ? () => changesBetween(before, after) : null;
    channel.deliver({ origin: 'outside', step: null, index: state.historyIndex, nodes: touchedNodes(touched) });
    return result;
  } finally {
    state.collabApplying = false;
  }
}

/**
 * Runs `draw`, the drawing that follows a change from outside, and takes
 * into the document as last committed what it settled in place on the nodes
 * that change brought (`ids`): their page, screen height and measured sizes.
 * Only the fields the drawing itself changed are taken, so a value the
 * person typed and did not commit stays theirs; nodes the change did not
 * bring are not read. The brought nodes then keep matching their committed
 * text, and the next change from outside that replaces them again still
 * takes the short way. Returns what `draw` returned.
 */
export function drawOutside(ids, draw) {
  const current = state.history[state.historyIndex];
  const base = current?.doc;
  const places = base instanceof Snapshot && Array.isArray(ids) ? livePlaces(base, ids) : [];
  const result = draw();
  if (places.length && state.history[state.historyIndex] === current && current.doc === base) foldDrawn(current, base, places);
  return result;
}

// The nodes `ids` names that stand in `base` as its own objects: [place, node, its text now, its fields now].
function livePlaces(base, ids) {
  if (!Array.isArray(base.parts[NODES_PART]) || !Array.isArray(base.objs)) return [];
  const places = [];
  for (const id of ids) {
    const j = nodeIndex(id);
    const node = j < 0 ? undefined : state.nodes[j];
    if (node === null || typeof node !== 'object' || base.objs[j] !== node || base.ids[j] !== id) continue;
    places.push([j, node, nodeText(node), Object.entries(node)]);
  }
  return places;
}

// The current step's document with what the drawing changed in the nodes at `places` taken in.
function foldDrawn(current, base, places) {
  const was = base.parts[NODES_PART];
  let runs = null;
  for (const [j, node, before, fields] of places) {
    const r = Math.floor(j / RUN);
    const text = (runs ?? was)[r][j % RUN];
    const now = settledText(node, before, fields, text);
    if (now === text) continue;
    runs ??= was.slice();
    if (runs[r] === was[r]) runs[r] = was[r].slice();
    runs[r][j % RUN] = now;
  }
  if (runs === null) return;
  const parts = base.parts.slice();
  parts[NODES_PART] = runs;
  current.doc = new Snapshot(parts, base.ids, base.objs);
  if (sameTree(current.doc, base)) treeChecked.add(current.doc);
}

// The committed `text` of `node` with the fields the drawing set or dropped
// since the node read `before` (its text) and `fields`. A node that held its
// committed text takes its text now; one the person changed and did not
// commit takes only the drawing's plain values (never anything nested).
function settledText(node, before, fields, text) {
  const now = nodeText(node);
  if (now === before) return text;
  if (before === text) return now;
  const was = new Map(fields);
  const out = JSON.parse(text);
  if (out === null || typeof out !== 'object') return text;
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (was.has(key) && was.get(key) === value) continue;
    if (value !== null && typeof value === 'object') return text;
    out[key] = value;
  }
  for (const key of was.keys()) if (!hasOwn(node, key)) delete out[key];
  return JSON.stringify(out);
}

// The slices as they were when `held` (their values in `KEYS` order) was taken.
function heldSlices(held) {
  const source = {};
  KEYS.forEach((key, i) => { source[key] = held[i]; });
  return source;
}

// After an outside change that only put new values in (`held`: the slices
// before it, none of them changed in place since): what it kept keeps its
// committed text, so the person's uncommitted changes stay theirs unread,
// and only what it put in is read. False, with nothing done, when the
// person has uncommitted changes in what it replaced, or the node list they
// had is not the committed one (an element added or moved and not
// committed): then the caller takes the long way.
function rebaseReplaced(held) {
  const current = state.history[state.historyIndex];
  const base = current?.doc;
  if (!(base instanceof Snapshot)) return true;
  const kept = new Set();
  for (let i = 0; i < KEYS.length; i++) {
    if (state[KEYS[i]] === held[i]) kept.add(i);
    else if (i !== NODES_PART && JSON.stringify(held[i]) !== base.parts[i]) return false;
  }
  if (!kept.has(NODES_PART) && !replacedNodesClean(held[NODES_PART], state.nodes, base)) return false;
  current.doc = snapshot(base, state, { trusted: true, kept });
  if (sameTree(current.doc, base)) treeChecked.add(current.doc);
  return true;
}

// Whether the node list `list` put in for `had` leaves nothing uncommitted
// behind: `had` holds the committed nodes in place, each node of `list` not
// at its committed place is one that has its committed text, and each node
// it replaced (by id) had its committed text.
function replacedNodesClean(had, list, base) {
  const objs = base.objs;
  const runs = base.parts[NODES_PART];
  if (!Array.isArray(had) || !Array.isArray(list) || !Array.isArray(runs) || had.length !== objs.length) return false;
  for (let j = 0; j < had.length; j++) if (had[j] !== objs[j]) return false;
  const textAt = (k) => runs[Math.floor(k / RUN)][k % RUN];
  const unique = idsUnique(base.ids);
  let at = null;
  let byId = null;
  for (let j = 0; j < list.length; j++) {
    const node = list[j];
    if (j < objs.length && node === objs[j]) continue;
    // A new object in the place of the one of its id (ids being unique, it is no committed one moved).
    if (unique && j < objs.length && node !== null && typeof node === 'object' && base.ids[j] === node.id) {
      if (nodeText(objs[j]) !== textAt(j)) return false;
      continue;
    }
    at ??= new Map(objs.map((obj, k) => [obj, k]));
    const k = at.get(node);
    if (k !== undefined) {
      if (nodeText(node) !== textAt(k)) return false;
      continue;
    }
    if (node === null || typeof node !== 'object') continue;
    let m = j < objs.length && objs[j]?.id === node.id ? j : undefined;
    if (m === undefined) {
      byId ??= new Map(base.ids.map((id, i) => [id, i]));
      m = byId.get(node.id);
    }
    if (m !== undefined && nodeText(objs[m]) !== textAt(m)) return false;
  }
  return true;
}

// After an outside change: the document as last committed becomes the live
// one, without the person's own changes not yet committed (`live`, taken
// just before the outside change, against the old one).
function rebase(live) {
  const current = state.history[state.historyIndex];
  const base = current?.doc;
  if (!base) return;
  const now = snapshot(live ?? base);
  const mine = live && !live.equals(base) ? changesBetween(base, live) : null;
  if (!mine || !mine.size) {
    current.doc = now;
    if (sameTree(now, base)) treeChecked.add(now);
    return;
  }
  // Only the slices the person changed are read back, and of the nodes only
  // those they changed are parsed: the rest are the live objects `now` was
  // just taken from, which give the same texts.
  const values = {};
  for (const [key, change] of mine) {
    const part = now.parts[KEYS.indexOf(key)];
    if (key === 'nodes' && Array.isArray(part)) values.nodes = nodesAsParsed(part, state.nodes, change);
    else if (part !== undefined) values[key] = JSON.parse(partText(part));
  }
  applyPart(mine, values, true, false);
  const source = {};
  for (const key of KEYS) source[key] = hasOwn(values, key) ? values[key] : state[key];
  current.doc = withLiveNodes(snapshot(now, source, { trusted: true }));
  if (sameTree(current.doc, base)) treeChecked.add(current.doc);
}

// `snap` with the live node in place of each parsed copy where the live list
// holds a node of the same id at the same place: the same node, its text in
// `snap` without what the person has not committed, just as after their own
// uncommitted edit. The next change from outside then finds the committed
// nodes where they are, instead of copies no list holds.
function withLiveNodes(snap) {
  const live = state.nodes;
  const { objs, ids } = snap;
  if (!Array.isArray(live) || !Array.isArray(objs) || objs.length !== ids.length || !idsUnique(ids)) return snap;
  let out = null;
  for (let j = 0; j < objs.length && j < live.length; j++) {
    const node = live[j];
    if (node === objs[j] || node === null || typeof node !== 'object' || node.id !== ids[j]) continue;
    out ??= objs.slice();
    out[j] = node;
  }
  return out === null ? snap : new Snapshot(snap.parts, ids, out);
}

// The node list of `runs` as parsing their text gives it, each live node
// standing in for its parsed copy unless `change` names it (`live` is the
// list `runs` were just taken from, so place and text agree): taking the
// change back reads and writes parsed copies only, and no live node changes.
function nodesAsParsed(runs, live, change) {
  const named = new Set(Array.isArray(change.items) ? change.items.map((item) => item.id) : []);
  const whole = !Array.isArray(change.items);
  const out = [];
  for (const run of runs) {
    for (const text of run) {
      const j = out.length;
      const node = Array.isArray(live) ? live[j] : undefined;
      const usable = !whole && node !== null && typeof node === 'object' && !Array.isArray(node) && !named.has(node.id);
      out.push(usable ? node : JSON.parse(text));
    }
  }
  return out;
}

// Takes the current step back (`back`) or makes the next one again, only
// where the live document still holds what the step left (or found); what
// the person changed without committing goes first, as it always has.
// Answers the live document as read before.
function stepLive(entry, back) {
  const base = committed();
  const values = {};
  for (const key of KEYS) values[key] = state[key];
  const touched = new Set();
  const pending = snapshot(base);
  if (!pending.equals(base)) for (const key of applyPart(changesBetween(base, pending), values, true, true)) touched.add(key);
  const parts = back ? [...entry.parts].reverse() : entry.parts;
  for (const part of parts) for (const key of applyPart(part, values, back, true)) touched.add(key);
  const next = {};
  for (const key of touched) next[key] = values[key];
  applySlices(next);
  return pending;
}

function moveTo(index, origin) {
  const from = state.history[state.historyIndex];
  const entry = origin === 'undo' ? from : state.history[index];
  // Taking a step back or again puts new objects in and changes none in place,
  // so the nodes it kept have the texts just read for them.
  const pending = stepLive(entry, origin === 'undo');
  const was = from.doc;
  const doc = snapshot(pending, state, { trusted: true });
  delete from.doc;
  state.historyIndex = index;
  state.history[index].doc = doc;
  state.selected.clear();
  rerenderActive();
  announce(origin, () => changesBetween(was, doc));
}

/** Takes the current step back; nothing at the first entry. Only what the step changed goes back. */
export function undo() {
  if (state.historyIndex <= 0 || !committed()) return false;
  moveTo(state.historyIndex - 1, 'undo');
  return true;
}

/** Makes the next step again; nothing at the last entry. */
export function redo() {
  if (state.historyIndex >= state.history.length - 1 || !committed()) return false;
  moveTo(state.historyIndex + 1, 'redo');
  return true;
}

/**
 * Runs `fn` as one change that happens whole or not at all: when it throws,
 * the document and the history are put back exactly as they were (no step
 * left, the redo steps kept) and nothing it committed was delivered; when it
 * returns, its commits are delivered then. `fn` must finish synchronously.
 */
export function allOrNothing(fn) {
  if (held) return fn();
  const snap = captureSnapshot();
  // What was written in place and not committed stays so when `fn` is undone.
  const written = takeWrites();
  noteWrites(written);
  const list = state.history.slice();
  const index = state.historyIndex;
  const current = list[index];
  const kept = current && { parts: current.parts, doc: current.doc };
  held = [];
  let result;
  try {
    result = fn();
  } catch (err) {
    held = null;
    state.history = list;
    state.historyIndex = index;
    if (current) Object.assign(current, kept);
    restoreState(snap);
    noteWrites(written);
    throw err;
  }
  const changes = held;
  held = null;
  for (const change of changes) deliver(change);
  return result;
}

/** Forgets every undo step (the page is being left): what they hold is released. */
export function releaseHistory() {
  state.history = [];
  state.historyIndex = -1;
}

/** The current document as an undo step's snapshot, outside the history; cheaper than its text, and `restoreState` takes either. */
export function captureSnapshot() {
  return snapshot(committed());
}

/** The current document as snapshot text, outside the history. */
export function captureState() {
  return snapshot().toString();
}

/** Puts a captured snapshot back (a `Step` stands for the document as it has it); keeps the selected ids that still exist; no history change, no event. */
export function restoreState(snap) {
  const doc = snap instanceof Step && snap.doc ? snap.doc : snap;
  applySlices(doc instanceof Snapshot ? doc.values() : JSON.parse(String(doc)));
  const ids = new Set(state.nodes.map((n) => n.id));
  for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
  rerenderActive();
}

/** A node copy without the fields its type does not keep; values are shared, not copied. */
export function pruneNode(node) {
  const entries = Object.keys(node).filter((k) => fieldApplies(node.type, k)).map((k) => [k, node[k]]);
  // fromEntries defines own properties, so a field named __proto__ stays a field.
  return Object.fromEntries(entries);
}

/** The saved document: the slices in `KEYS` order, nodes pruned; other slices are the live values. */
export function serializeDocument() {
  const doc = {};
  for (const key of KEYS) doc[key] = state[key];
  doc.nodes = state.nodes.map(pruneNode);
  return doc;
}

/** Replaces the slices a fetched document holds, repairs counters, numbers and screens, and empties history and selection; nothing for no document. */
export function loadDocument(doc) {
  if (!doc || typeof doc !== 'object') return;
  applySlices(doc);
  repairCounters();
  holdNumbers();
  repairScreens();
  state.history = [];
  state.historyIndex = -1;
  state.selected.clear();
}

const BOARD_TABS = ['model', 'api', 'color', 'typography', 'mock'];

/**
 * Repaints the canvas (what changed on it), the theme switch and the side
 * board of the open tab. `drawn`, when given, is passed to the redraw, which
 * calls it once the canvas is drawn and measured and before the panels refresh.
 */
export function rerenderActive(drawn) {
  hooks.redraw(drawn);
  hooks.renderThemeSwitch();
  const tab = hooks.activeTab();
  if (BOARD_TABS.includes(tab) && hasOwn(hooks.boards, tab)) hooks.boards[tab]();
}
