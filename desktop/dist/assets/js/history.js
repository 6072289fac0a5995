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

import { KEYS, state, sliceShapeOk, repairCounters, repairScreens } from './state.js';
import { hooks } from './hooks.js';
import { assignPages } from './pages.js';

export { KEYS };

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

function snapshot() {
  const doc = {};
  for (const key of KEYS) doc[key] = state[key];
  return JSON.stringify(doc);
}

function emitCommit() {
  if (state.collabApplying) return;
  const doc = globalThis.document;
  if (!doc || typeof doc.dispatchEvent !== 'function') return;
  const EventCtor = doc.defaultView?.Event ?? Event;
  doc.dispatchEvent(new EventCtor('doc:commit'));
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

/** The commit: records the document as a new undo step unless it equals the current one, and announces it. */
export function saveHistory() {
  assignPages();
  const snap = snapshot();
  if (state.historyIndex >= 0 && state.history[state.historyIndex] === snap) return false;
  state.history.length = state.historyIndex + 1;
  state.history.push(snap);
  state.historyIndex = state.history.length - 1;
  emitCommit();
  return true;
}

/** Replaces the current undo step with the live document, without a new step or the event; nothing while the history is empty. */
export function commitCurrent() {
  if (state.historyIndex < 0) return;
  assignPages();
  state.history[state.historyIndex] = snapshot();
}

function restoreEntry(index) {
  applySlices(JSON.parse(state.history[index]));
  state.selected.clear();
  rerenderActive();
  emitCommit();
}

/** Steps back one snapshot; nothing at the first one. */
export function undo() {
  if (state.historyIndex <= 0) return false;
  state.historyIndex -= 1;
  restoreEntry(state.historyIndex);
  return true;
}

/** Steps forward one snapshot; nothing at the last one. */
export function redo() {
  if (state.historyIndex >= state.history.length - 1) return false;
  state.historyIndex += 1;
  restoreEntry(state.historyIndex);
  return true;
}

/** The current document as snapshot text, outside the history. */
export function captureState() {
  return snapshot();
}

/** Puts a captured snapshot back; keeps the selected ids that still exist; no history change, no event. */
export function restoreState(snap) {
  applySlices(typeof snap === 'string' ? JSON.parse(snap) : snap);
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

/** Replaces the slices a fetched document holds, repairs counters and screens, and empties history and selection; nothing for no document. */
export function loadDocument(doc) {
  if (!doc || typeof doc !== 'object') return;
  applySlices(doc);
  repairCounters();
  repairScreens();
  state.history = [];
  state.historyIndex = -1;
  state.selected.clear();
}

const BOARD_TABS = ['model', 'api', 'color', 'typography', 'mock'];

/** Repaints the canvas, the theme switch and the side board of the open tab. */
export function rerenderActive() {
  hooks.render();
  hooks.renderThemeSwitch();
  const tab = globalThis.document?.querySelector?.('.mode-tab.active')?.dataset?.mode;
  if (BOARD_TABS.includes(tab) && hasOwn(hooks.boards, tab)) hooks.boards[tab]();
}
