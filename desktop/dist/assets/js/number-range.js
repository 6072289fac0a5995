// The one range every size, position and other number of an element is held
// to, wherever it comes in: Claude's tools, pastes, design files, loaded
// documents and collaborators' changes.
//
// Numbers from outside can be anything JSON carries (1e300, or 1e400, which
// reads as Infinity). The canvas, the rulers and the fitting of the view all
// do arithmetic on them, and a screen 1e300 px wide once left the page doing
// that arithmetic for good. No design needs more than a million pixels either
// way, so that is the bound.
//
// Three kinds of number: a `position` (signed: x and y, margins, gaps,
// shadow offsets, rotation), a `size` (0 and up: width, height, radius,
// stroke, font size) and a `fraction` (0 to 1: opacity). Doors that can
// answer refuse a number out of range with `rangeText`; doors that take a
// whole document clamp with `holdNodeNumbers` instead of refusing it all.

/** The largest distance, in px, a position or size may have. */
export const MAX_COORD = 1_000_000;

/** Each kind of number: its least and greatest value and how its rule reads. */
export const NUMBER_RANGES = Object.freeze({
  position: Object.freeze({ min: -MAX_COORD, max: MAX_COORD, rule: 'a position runs from −1,000,000 to 1,000,000 px' }),
  size: Object.freeze({ min: 0, max: MAX_COORD, rule: 'a size runs from 0 to 1,000,000 px' }),
  fraction: Object.freeze({ min: 0, max: 1, rule: 'it runs from 0 to 1' }),
});

// The node fields held in range, by kind; the box fields are objects of four sides.
const FIELDS = Object.freeze({
  x: 'position', y: 'position', gap: 'position', gapH: 'position', gapV: 'position', rotation: 'position',
  w: 'size', h: 'size', screenH: 'size', strokeW: 'size', radius: 'size', fontSize: 'size', fontSizeOverride: 'size',
  opacity: 'fraction', strokeOpacity: 'fraction',
});
const BOXES = Object.freeze({ padding: ['position', ['t', 'r', 'b', 'l']], margin: ['position', ['t', 'r', 'b', 'l']], radii: ['size', ['tl', 'tr', 'br', 'bl']] });
const SHADOW = Object.freeze({ x: 'position', y: 'position', spread: 'position', blur: 'size' });

/** True for a finite number within the kind's range (a text never is). */
export function inRange(value, kind) {
  const r = NUMBER_RANGES[kind];
  return typeof value === 'number' && value >= r.min && value <= r.max;
}

/** The refusal for a value of `name` outside the kind's range: the name in double quotes and the rule. */
export function rangeText(name, kind) {
  return `"${name}" is out of range — ${NUMBER_RANGES[kind].rule}`;
}

// What a reader of the value takes it for (readers go through Number()), or null for no number at all.
function numberOf(value) {
  if (typeof value === 'number') return value;
  if (typeof value !== 'string' || !value.trim()) return null;
  const n = Number(value);
  return Number.isNaN(n) ? null : n;
}

/**
 * The value held in the kind's range: a number (or a text that reads as
 * one) outside it becomes the nearest bound, NaN the least value that is not
 * negative; anything else, and a number already in range, is given back as it is.
 */
export function holdNumber(value, kind) {
  const n = numberOf(value);
  if (n === null) return value;
  const r = NUMBER_RANGES[kind];
  if (Number.isNaN(n)) return Math.max(0, r.min);
  if (n < r.min) return r.min;
  if (n > r.max) return r.max;
  return value;
}

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// The slots as flat lists with their labels made once: a loaded document visits every node's slots,
// before anything of the page's code is warm.
const FIELD_SLOTS = Object.freeze(Object.entries(FIELDS));
const BOX_SLOTS = Object.freeze(Object.entries(BOXES).map(([key, [kind, sides]]) => Object.freeze({
  key, kind, sides: Object.freeze(sides.map((side) => Object.freeze([side, `${key}.${side}`]))),
})));
const SHADOW_SLOTS = Object.freeze(Object.entries(SHADOW));

// Calls `visit(holder, key, kind, label)` for every number slot of a node that is present.
function eachSlot(node, visit) {
  for (let i = 0; i < FIELD_SLOTS.length; i++) {
    const [key, kind] = FIELD_SLOTS[i];
    if (hasOwn(node, key)) visit(node, key, kind, key);
  }
  for (let i = 0; i < BOX_SLOTS.length; i++) {
    const { key, kind, sides } = BOX_SLOTS[i];
    const box = node[key];
    if (box === null || typeof box !== 'object') continue;
    for (let j = 0; j < sides.length; j++) if (hasOwn(box, sides[j][0])) visit(box, sides[j][0], kind, sides[j][1]);
  }
  if (Array.isArray(node.shadows)) {
    node.shadows.forEach((s, i) => {
      if (s === null || typeof s !== 'object') return;
      for (const [key, kind] of SHADOW_SLOTS) if (hasOwn(s, key)) visit(s, key, kind, `shadows[${i}].${key}`);
    });
  }
}

// The same slots as plain lists of names and bounds, for the check below.
const FIELD_KEYS = FIELD_SLOTS.map(([key]) => key);
const FIELD_MIN = FIELD_SLOTS.map(([, kind]) => NUMBER_RANGES[kind].min);
const FIELD_MAX = FIELD_SLOTS.map(([, kind]) => NUMBER_RANGES[kind].max);
const BOX_CHECKS = BOX_SLOTS.map(({ key, kind, sides }) => [key, NUMBER_RANGES[kind].min, NUMBER_RANGES[kind].max, sides.map(([side]) => side)]);

/**
 * True when a node plainly needs nothing held: every slot it reads is
 * missing, null or a number within its range, and it has no shadows. A
 * loaded document is such nodes almost always, and its nodes are checked
 * before any of the page's code is warm, so this check makes no calls;
 * false only sends the node the careful way.
 */
export function plainlyHeld(node) {
  for (let i = 0; i < FIELD_KEYS.length; i++) {
    const v = node[FIELD_KEYS[i]];
    if (v !== undefined && v !== null && !(typeof v === 'number' && v >= FIELD_MIN[i] && v <= FIELD_MAX[i])) return false;
  }
  for (let i = 0; i < BOX_CHECKS.length; i++) {
    const [key, min, max, sides] = BOX_CHECKS[i];
    const box = node[key];
    if (box === undefined || box === null) continue;
    if (typeof box !== 'object') return false;
    for (let j = 0; j < sides.length; j++) {
      const v = box[sides[j]];
      if (v !== undefined && v !== null && !(typeof v === 'number' && v >= min && v <= max)) return false;
    }
  }
  const shadows = node.shadows;
  return shadows === undefined || shadows === null || (Array.isArray(shadows) && shadows.length === 0);
}

/** Clamps, in place, every size, position and opacity of a node to its range (`holdNumber`); true when anything changed. Not an object: false. */
export function holdNodeNumbers(node) {
  if (node === null || typeof node !== 'object') return false;
  if (plainlyHeld(node)) return false;
  let changed = false;
  eachSlot(node, (holder, key, kind) => {
    const held = holdNumber(holder[key], kind);
    if (held !== holder[key]) {
      holder[key] = held;
      changed = true;
    }
  });
  return changed;
}

/** `holdNodeNumbers` over a list of nodes; how many nodes changed (0 for anything that is not a list). */
export function holdNodesNumbers(nodes) {
  if (!Array.isArray(nodes)) return 0;
  let changed = 0;
  for (const node of nodes) if (holdNodeNumbers(node)) changed += 1;
  return changed;
}

/** The first number of a node outside its range as {field, kind} (field such as "w" or "padding.t"), or null when all are within. */
export function nodeNumberProblem(node) {
  if (node === null || typeof node !== 'object') return null;
  let found = null;
  eachSlot(node, (holder, key, kind, label) => {
    if (found) return;
    const n = numberOf(holder[key]);
    if (n !== null && !inRange(n, kind)) found = { field: label, kind };
  });
  return found;
}
