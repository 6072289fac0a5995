// The JSON text of each node, cached and reused while the node still holds
// the values it was made from, so a commit or a view that needs every node's
// text makes only the texts of nodes that changed.
//
// A node's cached text is kept with a record of what it was made from: the
// node's `shape` (keys in order, list lengths, where objects nest), shared by
// every node built alike, and `vals`, the values of the node and then of each
// object inside it, depth first. Checking a node against its record walks it
// once without allocating; a nested object must be the very object recorded,
// so an equal replacement just costs one more stringify.

const nodeTexts = new WeakMap();
const shapes = new Map();
let shapeCount = 0;
// Only a sharing table: past this size it starts over (records keep their shapes).
const MAX_SHAPES = 10000;

// The shape of a plain JSON value, its values appended to `vals`; null when
// something other than plain objects and arrays is inside (never cached).
function describe(value, vals) {
  const list = Array.isArray(value);
  if (Object.getPrototypeOf(value) !== (list ? Array.prototype : Object.prototype)) return null;
  const keys = list ? null : [];
  const at = vals.length;
  if (list) for (let i = 0; i < value.length; i++) vals.push(value[i]);
  else for (const key in value) { keys.push(key); vals.push(value[key]); }
  const length = vals.length - at;
  const inner = [];
  for (let i = 0; i < length; i++) {
    const v = vals[at + i];
    if (typeof v !== 'object' || v === null) continue;
    const sub = describe(v, vals);
    if (sub === null) return null;
    inner.push(i, sub);
  }
  const name = JSON.stringify([keys, length, inner.map((x) => (typeof x === 'number' ? x : x.id))]);
  let shape = shapes.get(name);
  if (!shape) {
    if (shapes.size >= MAX_SHAPES) shapes.clear();
    shape = { id: shapeCount++, keys, length, inner };
    shapes.set(name, shape);
  }
  return shape;
}

// Position in `vals` after `value`, or -1 when `value` no longer matches.
function match(value, shape, vals, at) {
  const { keys, length, inner } = shape;
  if (keys === null) {
    if (value.length !== length) return -1;
    for (let i = 0; i < length; i++) if (value[i] !== vals[at + i]) return -1;
  } else {
    if (Object.getPrototypeOf(value) !== Object.prototype) return -1;
    let i = 0;
    for (const key in value) {
      if (keys[i] !== key || value[key] !== vals[at + i]) return -1;
      i++;
    }
    if (i !== length) return -1;
  }
  let next = at + length;
  for (let j = 0; j < inner.length && next >= 0; j += 2) next = match(vals[at + inner[j]], inner[j + 1], vals, next);
  return next;
}

// The shape last given to a node. Nodes are mostly made alike (a tool builds
// fifty of one kind), so a new node is first tried against it: `collect`
// checks every key, length and nested object, which is much cheaper than
// describing the node and naming each of its objects.
let lastShape = null;

/** Remembers `json` as the text of `node` (a parsed node, say), to be reused while the node still matches it. */
export function remember(node, json) {
  let vals = [];
  let shape = null;
  if (lastShape && collect(node, lastShape, vals)) shape = lastShape;
  else {
    vals = [];
    shape = describe(node, vals);
  }
  if (shape) {
    nodeTexts.set(node, { shape, vals, json });
    lastShape = shape;
  } else {
    nodeTexts.delete(node);
  }
}

// Appends `value`'s values to `vals` as `describe` does, when `value` still
// has `shape`; false when it does not (then `vals` holds a part).
function collect(value, shape, vals) {
  const { keys, length, inner } = shape;
  const at = vals.length;
  if (keys === null) {
    if (!Array.isArray(value) || Object.getPrototypeOf(value) !== Array.prototype || value.length !== length) return false;
    for (let i = 0; i < length; i++) vals.push(value[i]);
  } else {
    if (Array.isArray(value) || Object.getPrototypeOf(value) !== Object.prototype) return false;
    let i = 0;
    for (const key in value) {
      if (keys[i] !== key) return false;
      vals.push(value[key]);
      i++;
    }
    if (i !== length) return false;
  }
  let j = 0;
  for (let i = 0; i < length; i++) {
    const v = vals[at + i];
    const nested = typeof v === 'object' && v !== null;
    if (j < inner.length && inner[j] === i) {
      if (!nested || !collect(v, inner[j + 1], vals)) return false;
      j += 2;
    } else if (nested) {
      return false;
    }
  }
  return true;
}

/** The JSON text of one node, reused from a cache while the node still holds the values it was made from. */
export function nodeText(node) {
  if (node === null || typeof node !== 'object') return JSON.stringify(node) ?? 'null';
  const known = nodeTexts.get(node);
  if (known && match(node, known.shape, known.vals, 0) === known.vals.length) return known.json;
  const json = JSON.stringify(node) ?? 'null';
  // Mostly only values changed (a size measured, a colour set): the record keeps its shape.
  const vals = [];
  if (known && collect(node, known.shape, vals)) nodeTexts.set(node, { shape: known.shape, vals, json });
  else remember(node, json);
  return json;
}

// ---- nodes written in place -----------------------------------------------------
//
// The editor writes many node values in place and commits later, or not at
// all: sizes the canvas measured, a field typed but not yet left, an arrow
// key held. A commit that names what it changed reads only those nodes, so
// every such write is noted here, and the next such commit reads these too.
// Past `MAX_NOTED` nodes it is cheaper to read every node than to name them,
// and a page that never commits (a viewer) keeps no growing list.

/** Past this many nodes noted, the next named commit reads every node instead. */
export const MAX_NOTED = 2048;

const noted = { nodes: new Set(), all: false };

/** Notes that `node` was written in place and not committed yet. */
export function noteWrite(node) {
  if (noted.all || node === null || typeof node !== 'object') return;
  noted.nodes.add(node);
  if (noted.nodes.size > MAX_NOTED) {
    noted.nodes.clear();
    noted.all = true;
  }
}

/** Notes again what `takeWrites` answered: a list of nodes, or null for every node. */
export function noteWrites(nodes) {
  if (nodes !== null) {
    for (const node of nodes) noteWrite(node);
    return;
  }
  noted.nodes.clear();
  noted.all = true;
}

/** The nodes written in place since the last take (null: too many to name, read every node); forgets them. */
export function takeWrites() {
  const out = noted.all ? null : [...noted.nodes];
  noted.nodes.clear();
  noted.all = false;
  return out;
}
