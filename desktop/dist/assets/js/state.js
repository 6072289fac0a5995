// The editor's one mutable store and the record builders around it.
//
// `state` holds two kinds of fields. The 32 document slices named by `KEYS`
// are the design itself: they are snapshotted for undo, saved, sent to
// collaborators and edited by the Claude tools, always in `KEYS` order. The
// other fields (selection, tool, zoom, open page, undo position) are this
// person's view of the editor and never leave the page.
//
// Every id is a prefix and a decimal number taken from that prefix's counter
// slice. Counters only grow; `repairCounters` pushes a stale counter past the
// highest id in use, so a document from outside can never make us reuse an id.
//
// This module touches no DOM and no browser globals.

import { holdNodeNumbers } from './number-range.js';

/** The document slices, in the order every snapshot and saved document uses. */
export const KEYS = Object.freeze([
  'nodes', 'nextId', 'nextFrameNum', 'nextContainerNum', 'pages', 'nextPageId',
  'components', 'nextComponentId', 'themes', 'nextThemeId', 'activeThemeId',
  'colors', 'nextColorId', 'selectedColorId', 'colorRoles', 'typography',
  'nextTypoId', 'selectedTypoId', 'models', 'nextModelId', 'nextPropId', 'enums',
  'nextEnumId', 'nextEnumValId', 'mockSets', 'nextMockId', 'providers',
  'nextProviderId', 'apiBaseUrl', 'nextApiId', 'nextHeaderId', 'nextParamId',
]);

// What each slice must look like; a slice from outside of another shape is refused.
const LIST_SLICES = new Set(['nodes', 'pages', 'components', 'themes', 'colors',
  'typography', 'models', 'enums', 'mockSets', 'providers']);
const ID_SLICES = new Set(['activeThemeId', 'selectedColorId', 'selectedTypoId']);

/** The initial value of every document slice, freshly built (lists and maps are new objects). */
export function initialSlices() {
  const out = {};
  for (const key of KEYS) {
    if (LIST_SLICES.has(key)) out[key] = [];
    else if (ID_SLICES.has(key)) out[key] = null;
    else if (key === 'colorRoles') out[key] = {};
    else if (key === 'apiBaseUrl') out[key] = '';
    else out[key] = 1;
  }
  return out;
}

/** Whether `value` has the shape slice `key` needs; false for keys outside `KEYS`. */
export function sliceShapeOk(key, value) {
  if (!KEYS.includes(key)) return false;
  if (LIST_SLICES.has(key)) {
    return Array.isArray(value) && value.every((v) => v !== null && typeof v === 'object' && !Array.isArray(v));
  }
  if (ID_SLICES.has(key)) return value === null || typeof value === 'string';
  if (key === 'colorRoles') return value !== null && typeof value === 'object' && !Array.isArray(value);
  if (key === 'apiBaseUrl') return typeof value === 'string';
  // Every other slice is a counter: only a whole finite number counts.
  return Number.isInteger(value);
}

function initialView() {
  return {
    selected: new Set(),
    tool: 'select',
    zoom: 1,
    panX: 60,
    panY: 60,
    projectName: 'Untitled',
    nextSectionNum: 1,
    activePageId: null,
    history: [],
    historyIndex: -1,
  };
}

/** The editor's store: the document slices followed by the person's view fields. */
export const state = { ...initialSlices(), ...initialView() };

const OPTIONAL_VIEW = ['projectId', 'readonly', 'publicToken', 'collabApplying'];

/** Puts the whole store back to a fresh page's values (used when a page reloads a project, and by tests). */
export function resetState() {
  Object.assign(state, initialSlices(), initialView());
  for (const k of OPTIONAL_VIEW) delete state[k];
}

/**
 * The counter table: counter slice, id prefix, and how to reach the items it
 * numbers. Nested lists are walked through every parent item.
 */
export const COUNTERS = Object.freeze([
  { key: 'nextId', prefix: 'n', path: ['nodes'] },
  { key: 'nextComponentId', prefix: 'cmp', path: ['components'] },
  { key: 'nextThemeId', prefix: 'th', path: ['themes'] },
  { key: 'nextColorId', prefix: 'c', path: ['colors'] },
  { key: 'nextTypoId', prefix: 't', path: ['typography'] },
  { key: 'nextModelId', prefix: 'm', path: ['models'] },
  { key: 'nextPropId', prefix: 'p', path: ['models', 'properties'] },
  { key: 'nextEnumId', prefix: 'e', path: ['enums'] },
  { key: 'nextEnumValId', prefix: 'ev', path: ['enums', 'values'] },
  { key: 'nextMockId', prefix: 'mock', path: ['mockSets'] },
  { key: 'nextProviderId', prefix: 'pr', path: ['providers'] },
  { key: 'nextApiId', prefix: 'a', path: ['providers', 'apis'] },
  { key: 'nextHeaderId', prefix: 'h', path: ['providers', 'apis', 'headers'] },
  { key: 'nextParamId', prefix: 'q', path: ['providers', 'apis', 'params'] },
  { key: 'nextPageId', prefix: 'pg', path: ['pages'] },
]);

const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

function itemsAt(path) {
  let items = Array.isArray(state[path[0]]) ? state[path[0]] : [];
  if (path.length === 1 && items.every((it) => it !== null && typeof it === 'object')) return items;
  for (const field of path.slice(1)) {
    const next = [];
    for (const item of items) {
      if (own(item, field) && Array.isArray(item[field])) next.push(...item[field]);
    }
    items = next;
  }
  return items.filter((it) => it !== null && typeof it === 'object');
}

function highestNumber(items, prefix) {
  const re = new RegExp(`^${prefix}(\\d+)$`);
  let max = 0;
  for (const it of items) {
    if (typeof it.id !== 'string') continue;
    const m = re.exec(it.id);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return max;
}

const counterOk = (value, max) => Number.isInteger(value) && value > max;

// Nodes whose numbers were held in range already; a node the editor keeps across a received change is not read again.
const numbersHeld = new WeakSet();

/**
 * Raises every counter that is missing, not a whole number, or not above its
 * highest id; never lowers one. `nodes`, when given, are the only nodes that
 * may have come in since the node counter was last right: of the nodes only
 * they are read.
 */
export function repairCounters(nodes) {
  for (const row of COUNTERS) {
    const items = Array.isArray(nodes) && row.key === 'nextId' ? nodes.filter((n) => n !== null && typeof n === 'object') : itemsAt(row.path);
    const max = highestNumber(items, row.prefix);
    if (!counterOk(state[row.key], max)) state[row.key] = max + 1;
  }
}

/**
 * Holds every node's sizes and positions to the editor's range
 * (number-range.js), clamped rather than refused; run on every loaded
 * document and every received change. Nodes already held are skipped.
 * `nodes` (a list) limits it to those: a received change holds only the
 * copies it brought, and never changes a node the page already had.
 */
export function holdNumbers(nodes = state.nodes) {
  if (!Array.isArray(nodes)) return;
  for (const node of nodes) {
    if (node === null || typeof node !== 'object' || numbersHeld.has(node)) continue;
    holdNodeNumbers(node);
    numbersHeld.add(node);
  }
}

/** Takes the next id of a counter row (by counter key), skipping ids already in use. */
export function nextIdFor(counterKey) {
  const row = COUNTERS.find((r) => r.key === counterKey);
  if (!row) throw new Error(`unknown id counter: ${counterKey}`);
  // A top-level list is scanned as it is: a paste makes thousands of ids in a row.
  const top = state[row.path[0]];
  const items = row.path.length === 1 ? (Array.isArray(top) ? top : []) : itemsAt(row.path);
  if (!counterOk(state[row.key], 0)) state[row.key] = highestNumber(itemsAt(row.path), row.prefix) + 1;
  const taken = idIndex.get(counterKey);
  const highest = taken ? null : heldHighest(row);
  let id;
  let free;
  do {
    const n = state[row.key];
    id = row.prefix + n;
    state[row.key] += 1;
    if (taken) free = !taken.has(id);
    else free = (highest !== null && n > highest) || !idTaken(items, id);
  } while (!free);
  taken?.add(id);
  return id;
}

// Counter key → the ids in use, while `withIdIndex` runs.
const idIndex = new Map();

/**
 * Runs `fn` (synchronously) with the ids of the given counter rows indexed
 * once, so that making thousands of ids in a row (a paste) does not scan the
 * lists for each; answers what `fn` answers.
 */
export function withIdIndex(counterKeys, fn) {
  const added = [];
  for (const key of counterKeys) {
    const row = COUNTERS.find((r) => r.key === key);
    if (!row) throw new Error(`unknown id counter: ${key}`);
    if (idIndex.has(key)) continue;
    const taken = new Set();
    for (const it of itemsAt(row.path)) if (typeof it.id === 'string') taken.add(it.id);
    idIndex.set(key, taken);
    added.push(key);
  }
  try {
    return fn();
  } finally {
    for (const key of added) idIndex.delete(key);
  }
}

// Counter key → what is known about the top-level list it numbers, held
// across awaits by `holdIdIndex`: {list, seen, last, highest}.
const held = new Map();

// The number of an id made of `prefix` and decimal digits; -1 for any other id.
function idNumber(id, prefix) {
  if (typeof id !== 'string' || id.length <= prefix.length || !id.startsWith(prefix)) return -1;
  let n = 0;
  for (let i = prefix.length; i < id.length; i++) {
    const digit = id.charCodeAt(i) - 48;
    if (digit < 0 || digit > 9) return -1;
    n = n * 10 + digit;
  }
  return n;
}

// The highest number among the ids of that row's list while it is held,
// brought up to date with the list; null when not held. No item's id can be
// the prefix with a larger number, so such an id needs no search. The list
// is read again when it was replaced (an undo, a collaborator's slice) or
// shrank, or when its old end moved; items pushed at its end are added, so
// building one element after another reads the list once. (A set of the
// ids would do the same, but filling one costs more than the searches it
// saves.)
function heldHighest(row) {
  const hold = held.get(row.key);
  if (!hold) return null;
  const list = Array.isArray(state[row.path[0]]) ? state[row.path[0]] : [];
  const grownAtEnd = hold.list === list && list.length >= hold.seen && (hold.seen === 0 || list[hold.seen - 1] === hold.last);
  if (!grownAtEnd) hold.highest = -1;
  for (let i = grownAtEnd ? hold.seen : 0; i < list.length; i++) {
    const it = list[i];
    if (it === null || typeof it !== 'object') continue;
    const n = idNumber(it.id, row.prefix);
    if (n > hold.highest) hold.highest = n;
  }
  hold.list = list;
  hold.seen = list.length;
  hold.last = list[list.length - 1];
  return hold.highest;
}

/**
 * Keeps what is known about the ids of those counter rows (top-level lists
 * only) until the answered function is called, across awaits: a Claude tool
 * builds its elements one after another, each behind an await, and would
 * otherwise search every node for each new id. The ids taken are the same
 * as without it. Holds do not nest: a row already held stays with the outer
 * hold.
 */
export function holdIdIndex(counterKeys) {
  const mine = [];
  for (const key of counterKeys) {
    const row = COUNTERS.find((r) => r.key === key);
    if (!row || row.path.length !== 1) throw new Error(`no top-level id counter: ${key}`);
    if (held.has(key)) continue;
    held.set(key, { list: null, seen: 0, last: undefined, highest: -1 });
    mine.push(key);
  }
  return () => {
    for (const key of mine) held.delete(key);
  };
}

function idTaken(items, id) {
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    if (it !== null && typeof it === 'object' && it.id === id) return true;
  }
  return false;
}

/** A fresh node id `n<k>`; never one that a node already has, even when `nextId` is stale. */
export function nextNodeId() {
  return nextIdFor('nextId');
}

// Where each node id sits in `state.nodes`. Nothing tells this module when
// the list changes (it is replaced, pushed to, spliced, or an element is
// swapped in place), so the index is never trusted: a hit counts only when
// the list still holds a node of that id at that position, a list of another
// length gets its new tail indexed, and a stale hit or a miss looks the slow
// way once and then indexes the whole list again. Ids are unique in a valid
// document; of duplicates the index finds the first, until the list is
// changed in place. A new list that mostly holds the same nodes at the same
// places (an undo, a received slice) only has the places that differ
// indexed again.
let indexedList = null;
let indexedLength = 0;
let positions = new Map();

function indexAt(list, i) {
  const n = list[i];
  if (n === null || typeof n !== 'object') return;
  const at = positions.get(n.id);
  // An earlier entry that still holds its id keeps its place.
  if (at !== undefined && at < i && list[at]?.id === n.id) return;
  positions.set(n.id, i);
}

function indexNodes(list, from) {
  if (from === 0) positions = new Map();
  for (let i = from; i < list.length; i++) indexAt(list, i);
  indexedList = list;
  indexedLength = list.length;
}

// Indexes a list that replaced the indexed one, keeping the entries of the
// places where both hold the very same node; a list mostly new is indexed anew.
function reindexReplaced(list) {
  const old = indexedList;
  const shared = Math.min(indexedLength, old.length, list.length);
  let same = 0;
  for (let i = 0; i < shared; i++) if (old[i] === list[i]) same += 1;
  if (same < list.length / 2) {
    indexNodes(list, 0);
    return;
  }
  for (let i = 0; i < Math.min(indexedLength, old.length); i++) {
    if (i < list.length && old[i] === list[i]) continue;
    const gone = old[i];
    if (gone !== null && typeof gone === 'object' && positions.get(gone.id) === i) positions.delete(gone.id);
  }
  for (let i = 0; i < list.length; i++) if (i >= shared || old[i] !== list[i]) indexAt(list, i);
  indexedList = list;
  indexedLength = list.length;
}

function slowFind(list, id) {
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    if (n !== null && typeof n === 'object' && n.id === id) return i;
  }
  return -1;
}

/** The node with that id, or undefined (also when `state.nodes` is not a list). */
export function getNode(id) {
  if (id === null || id === undefined) return undefined;
  const list = state.nodes;
  if (!Array.isArray(list)) return undefined;
  if (list !== indexedList) {
    if (Array.isArray(indexedList)) reindexReplaced(list);
    else indexNodes(list, 0);
  } else if (list.length > indexedLength) indexNodes(list, indexedLength);
  else if (list.length < indexedLength) indexNodes(list, 0);
  const at = positions.get(id);
  if (at !== undefined) {
    const n = list[at];
    if (n !== null && typeof n === 'object' && n.id === id) return n;
  }
  const found = slowFind(list, id);
  if (found < 0) return undefined;
  indexNodes(list, 0);
  return list[found];
}

/** Where the node with that id sits in `state.nodes`, or -1. */
export function nodeIndex(id) {
  const node = getNode(id);
  if (node === undefined) return -1;
  const at = positions.get(id);
  return state.nodes[at] === node ? at : state.nodes.indexOf(node);
}

/** The colour variable with that id, or undefined. */
export function getColorById(id) {
  return state.colors.find((c) => c.id === id);
}

/** The text style with that id, or undefined. */
export function getTypoById(id) {
  return state.typography.find((t) => t.id === id);
}

/** The component record with that id, or undefined. */
export function getComponent(id) {
  return state.components.find((c) => c.id === id);
}

/** The root node of a component's master; null when there is no such component or its root is gone. */
export function getMasterNode(componentId) {
  const comp = getComponent(componentId);
  if (!comp) return null;
  return getNode(comp.rootId) ?? null;
}

/** True for a node of type `instance`; false for no node. */
export function isInstance(node) {
  return !!node && node.type === 'instance';
}

/** True for a node that carries a `componentId` and is not an instance; false for no node. */
export function isMaster(node) {
  return !!node && node.type !== 'instance' && !!node.componentId;
}

/** A route path made from a name: lower case, dashes for other characters, `/screen` when nothing is left. */
export function routeFromName(name) {
  const slug = String(name || 'screen').toLowerCase().trim()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return '/' + (slug || 'screen');
}

/**
 * Colour-scheme roles a colour can be mapped to, in display order: the keys of
 * the `colorRoles` slice. The export's theme code writes them and the colours
 * board lists them, both from this table.
 */
export const SCHEME_ROLES = [
  { id: 'primary', label: 'Primary' }, { id: 'onPrimary', label: 'On Primary' },
  { id: 'secondary', label: 'Secondary' }, { id: 'onSecondary', label: 'On Secondary' },
  { id: 'surface', label: 'Surface' }, { id: 'onSurface', label: 'On Surface' },
  { id: 'surfaceContainer', label: 'Surface Container' },
  { id: 'surfaceContainerHigh', label: 'Surface Container High' },
  { id: 'error', label: 'Error' }, { id: 'onError', label: 'On Error' },
  { id: 'outline', label: 'Outline' }, { id: 'outlineVariant', label: 'Outline Variant' },
];

/** A solid colour value of that hex with full alpha and a two-stop default gradient. */
export function makeColorValue(hex) {
  return {
    fillType: 'solid',
    fill: hex,
    alpha: 1,
    gradient: {
      angle: 90,
      stops: [{ color: hex, alpha: 1, pos: 0 }, { color: '#ffffff', alpha: 1, pos: 100 }],
    },
  };
}

const LEGACY_LAYOUTS = ['row', 'column', 'wrap', 'stack'];

const TYPE_LOOK = {
  frame: { fill: '#ffffff' },
  section: {},
  container: {},
  row: { name: 'Row' },
  column: { name: 'Column' },
  wrap: { name: 'Wrap' },
  stack: { name: 'Stack' },
  text: { name: 'Text' },
  image: { name: 'Image' },
  icon: { name: 'Icon' },
};

function lookOf(type) {
  const legacy = LEGACY_LAYOUTS.includes(type);
  const base = {
    fill: 'transparent',
    stroke: legacy ? '#c7c7c7' : 'transparent',
    strokeW: legacy ? 1 : 0,
    strokeOpacity: 1,
    strokeStyle: legacy ? 'dashed' : 'solid',
    opacity: 1,
    name: 'Container',
  };
  return { ...base, ...(TYPE_LOOK[type] || {}) };
}

/**
 * A new node of that type with every field at its default; not inserted.
 * Unknown types (instance among them) get the container's look, named "Container".
 */
export function makeNode(type, x, y, w, h, parentId = null) {
  const look = lookOf(type);
  const isText = type === 'text';
  let name = look.name;
  if (type === 'container') name = `Container_${state.nextContainerNum++}`;
  else if (type === 'section') name = `section_${state.nextSectionNum++}`;
  else if (type === 'frame') name = `frame_${state.nextFrameNum++}`;
  const firstColor = state.colors.length ? state.colors[0].id : null;
  const firstTypo = state.typography.length ? state.typography[0].id : null;
  const takesColor = type === 'frame' || type === 'container' || type === 'icon';
  const node = {
    id: nextNodeId(),
    type,
    name,
    parentId,
    children: [],
    x, y, w, h,
    visible: true,
    locked: false,
    fill: look.fill,
    fillType: 'solid',
    gradient: {
      angle: 90,
      stops: [{ color: look.fill === 'transparent' ? '#5b8af5' : look.fill, pos: 0 }, { color: '#ffffff', pos: 100 }],
    },
    colorId: takesColor ? firstColor : null,
    stroke: look.stroke,
    strokeColorId: null,
    strokeW: look.strokeW,
    strokeOpacity: look.strokeOpacity,
    strokeStyle: look.strokeStyle,
    opacity: look.opacity,
    radius: 0,
    radii: { tl: 0, tr: 0, br: 0, bl: 0 },
    radiusMode: 'uniform',
    shape: 'rect',
    rotation: 0,
    flipH: false,
    flipV: false,
    shadows: [],
    text: isText ? 'Text' : '',
    typoId: isText ? firstTypo : null,
    fontSize: isText ? 16 : 14,
    fontWeight: '400',
    color: isText ? '#1a1a1a' : '#000000',
    fontSizeOverride: null,
    fontWeightOverride: null,
    autoSize: isText,
    src: '',
    fit: 'cover',
    svg: '',
    iconId: '',
    layout: 'none',
    gap: 8,
    gapH: 8,
    gapV: 8,
    padding: { t: 0, r: 0, b: 0, l: 0 },
    margin: { t: 0, r: 0, b: 0, l: 0 },
    alignment: { h: 'left', v: 'top' },
    scroll: false,
    wMode: 'fixed',
    hMode: 'fixed',
    action: { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' },
    routePath: type === 'frame' ? routeFromName(name) : '',
    isInitial: false,
  };
  if (type === 'frame') node.screenH = h;
  if (type === 'image') {
    // Built without the field rather than deleting it, which would leave every image a slow dictionary object.
    const { children, ...image } = node;
    return image;
  }
  return node;
}

const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

/**
 * Fills what a current editor needs: the two themes, a previewed theme, a value
 * per theme for every colour, and for a project without colours white, black
 * and the "body" text style (never a second "body").
 */
export function seedDefaults() {
  if (!state.themes.length) {
    state.themes.push({ id: nextIdFor('nextThemeId'), name: 'dark', brightness: 'dark' });
    state.themes.push({ id: nextIdFor('nextThemeId'), name: 'light', brightness: 'light' });
  }
  if (!state.activeThemeId || !state.themes.some((t) => t.id === state.activeThemeId)) {
    state.activeThemeId = state.themes[0].id;
  }
  for (const th of state.themes) {
    if (th.name === 'dark') th.brightness = 'dark';
    else if (th.name === 'light') th.brightness = 'light';
  }
  for (const col of state.colors) {
    if (!col.values || typeof col.values !== 'object' || Array.isArray(col.values)) col.values = {};
    for (const th of state.themes) {
      if (!own(col.values, th.id)) {
        Object.defineProperty(col.values, th.id, {
          value: { fillType: col.fillType, fill: col.fill, alpha: col.alpha, gradient: deepCopy(col.gradient) },
          enumerable: true, writable: true, configurable: true,
        });
      }
    }
  }
  if (state.colors.length) return;
  const active = state.activeThemeId;
  const seeded = {};
  for (const [name, hex] of [['white', '#ffffff'], ['black', '#000000']]) {
    const values = {};
    for (const th of state.themes) {
      Object.defineProperty(values, th.id, { value: makeColorValue(hex), enumerable: true, writable: true, configurable: true });
    }
    const mirror = deepCopy(values[active]);
    const col = { id: nextIdFor('nextColorId'), name, values, ...mirror };
    state.colors.push(col);
    seeded[name] = col;
  }
  state.selectedColorId = seeded.white.id;
  if (state.typography.some((t) => t.name === 'body')) return;
  const body = {
    id: nextIdFor('nextTypoId'),
    name: 'body',
    fontFamily: 'IBM Plex Sans',
    fontSize: 14,
    fontWeight: '400',
    lineHeight: 1.4,
    letterSpacing: 0,
    // New screens and boxes take the first colour, white: text on them must not be white too.
    colorId: seeded.black.id,
  };
  state.typography.push(body);
  state.selectedTypoId = body.id;
}

/** Caps every frame's screen height that exceeds its own height at the project's most common valid screen height (852 when none). */
export function repairScreens() {
  const frames = state.nodes.filter((n) => n.type === 'frame');
  const set = (f) => f.screenH !== undefined && f.screenH !== null;
  const counts = new Map();
  for (const f of frames) {
    if (set(f) && !(f.screenH > f.h)) counts.set(f.screenH, (counts.get(f.screenH) || 0) + 1);
  }
  let best = null;
  let bestCount = 0;
  // Map keeps first-seen order, so a tie goes to the height whose first frame came first.
  for (const [height, count] of counts) {
    if (count > bestCount) { best = height; bestCount = count; }
  }
  const cap = best === null ? 852 : best;
  for (const f of frames) {
    if (set(f) && f.screenH > f.h) f.screenH = Math.min(f.h, cap);
  }
}
