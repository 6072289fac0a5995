// What each control of the properties panel does to the node it shows, as
// tables of plain functions: typed fields by their `data-f` key, dropdowns
// by their `data-pp` key, buttons and switches by their `data-act` name.
// None of them commits or draws: props.js runs them, commits once per
// finished edit and redraws.
//
// The n-th shadow or route an edit is for comes in as `i` (a number; NaN
// when the control names none), so an edit of a shadow or route that is
// gone changes nothing.

import { getTypoById, isMaster } from './state.js';
import { hooks } from './hooks.js';
import { aliasOf, addRoute, removeRoute } from './data.js';
import { renameComponent, detachInstance } from './operations.js';
import {
  DEFAULT_SHADOW, num, parseNumber, parseOptional, percentToUnit, routeInput, rotateBy, applySizeMode, setAutoWidth, setInitial,
} from './props-rules.js';

/** The corner fields of independent radii, in panel order. */
export const CORNERS = Object.freeze([
  { key: 'tl', title: 'Top-left' }, { key: 'tr', title: 'Top-right' },
  { key: 'br', title: 'Bottom-right' }, { key: 'bl', title: 'Bottom-left' },
]);

const side = (node, key, sides, value) => {
  const box = { t: 0, r: 0, b: 0, l: 0, ...(node[key] || {}) };
  for (const s of sides) box[s] = Math.max(0, value);
  node[key] = box;
};
const shadowAt = (node, i) => (Array.isArray(node.shadows) && node.shadows[i] ? node.shadows[i] : null);
const setShadow = (prop, fn) => (node, text, i) => {
  const s = shadowAt(node, i);
  if (s) s[prop] = fn(text);
};
const routeAt = (node, i) => node.action?.routes?.[i] ?? null;

/**
 * Each typed field's live write, by key: (node, text, i) changes the node
 * and answers 'render' when the change shows beyond the node's own element
 * (its name or text), else nothing. Sizes never go below 1 and gaps, sides,
 * radii, blur and stroke below 0; a frame's size is fixed.
 */
export const FIELD_EDITS = {
  name(node, text) {
    node.name = text;
    if (isMaster(node)) renameComponent(node.componentId, text);
    return 'render';
  },
  route(node, text) { node.routePath = routeInput(text); },
  gap(node, text) { node.gap = Math.max(0, parseNumber(text)); },
  gapH(node, text) { node.gapH = Math.max(0, parseNumber(text)); },
  gapV(node, text) { node.gapV = Math.max(0, parseNumber(text)); },
  x(node, text) { node.x = parseNumber(text); },
  y(node, text) { node.y = parseNumber(text); },
  w(node, text) { if (node.type !== 'frame') node.w = Math.max(1, parseNumber(text)); },
  h(node, text) { if (node.type !== 'frame') node.h = Math.max(1, parseNumber(text)); },
  opacity(node, text) { node.opacity = percentToUnit(text); },
  radius(node, text) { node.radius = Math.max(0, parseNumber(text)); },
  rotation(node, text) { node.rotation = parseNumber(text); },
  strokeW(node, text) { node.strokeW = Math.max(0, parseNumber(text)); },
  'sh-x': setShadow('x', parseNumber),
  'sh-y': setShadow('y', parseNumber),
  'sh-blur': setShadow('blur', (t) => Math.max(0, parseNumber(t))),
  'sh-spread': setShadow('spread', parseNumber),
  'sh-alpha': setShadow('alpha', percentToUnit),
  text(node, text) {
    node.text = text;
    return 'render';
  },
  fontSize(node, text) {
    const n = parseOptional(text);
    if (getTypoById(node.typoId)) node.fontSizeOverride = n !== null && n > 0 ? n : null;
    else if (n !== null && n > 0) node.fontSize = n;
  },
  'show-value'(node, text) { if (node.showIf) node.showIf.value = text; },
  'route-value'(node, text, i) {
    const r = routeAt(node, i);
    if (r) r.when = { ...(r.when || {}), value: text };
  },
};
for (const which of ['pad', 'mar']) {
  const key = which === 'pad' ? 'padding' : 'margin';
  FIELD_EDITS[`${which}-h`] = (node, text) => side(node, key, ['l', 'r'], parseNumber(text));
  FIELD_EDITS[`${which}-v`] = (node, text) => side(node, key, ['t', 'b'], parseNumber(text));
  for (const s of ['t', 'r', 'b', 'l']) FIELD_EDITS[`${which}-${s}`] = (node, text) => side(node, key, [s], parseNumber(text));
}
for (const c of CORNERS) {
  FIELD_EDITS[`corner-${c.key}`] = (node, text) => {
    node.radii = { tl: 0, tr: 0, br: 0, bl: 0, ...(node.radii || {}), [c.key]: Math.max(0, parseNumber(text)) };
  };
}

/** Typed fields whose committed value the canvas shows only after a full render (a display condition). */
export const RENDER_ON_COMMIT = new Set(['show-value']);

const bindSlot = (slot) => (node, value) => {
  const bind = { ...(node.bind || {}) };
  if (value) bind[slot] = value;
  else delete bind[slot];
  if (Object.keys(bind).length) node.bind = bind;
  else delete node.bind;
};

const routeCond = (fn) => (node, value, i) => {
  const r = routeAt(node, i);
  if (!r) return false;
  r.when = { path: '', op: 'truthy', ...(r.when || {}) };
  fn(r.when, value);
};

// A new sizing mode freezes the axis at its drawn size first.
function freezeSize(node, axis, mode) {
  applySizeMode(node, axis, mode, hooks.measureNode(node.id));
}

/**
 * Each dropdown's pick, by key: (node, value, i) changes the node; false
 * when there was nothing to change (a route that is gone). An empty value
 * clears what it picks.
 */
export const CHOICE_EDITS = {
  wmode(node, value) { freezeSize(node, 'w', value); },
  hmode(node, value) { freezeSize(node, 'h', value); },
  fit(node, value) { node.fit = value; },
  strokeStyle(node, value) { node.strokeStyle = value; },
  typo(node, value) { node.typoId = value || null; },
  weight(node, value) {
    if (getTypoById(node.typoId)) node.fontWeightOverride = value || null;
    else node.fontWeight = value || '400';
  },
  tcolor(node, value) { node.colorId = value || null; },
  repeat(node, value) {
    if (value) node.repeat = { source: value, as: aliasOf(node) };
    else delete node.repeat;
  },
  'bind-text': bindSlot('text'),
  'bind-color': bindSlot('color'),
  'bind-src': bindSlot('src'),
  'bind-fill': bindSlot('fill'),
  'show-path'(node, value) {
    if (value) node.showIf = { op: 'truthy', ...(node.showIf || {}), path: value };
    else delete node.showIf;
  },
  'show-op'(node, value) { if (node.showIf) node.showIf.op = value; },
  'show-value'(node, value) { if (node.showIf) node.showIf.value = value; },
  'route-path': routeCond((when, value) => { when.path = value; }),
  'route-op': routeCond((when, value) => { when.op = value; }),
  'route-value': routeCond((when, value) => { when.value = value; }),
  'route-target'(node, value, i) {
    const r = routeAt(node, i);
    if (!r) return false;
    r.target = value || null;
  },
};

/**
 * The buttons and switches that edit the node, by name: (node, {v, i,
 * checked, slot}) with the control's value, index, tick and swatch slot;
 * false when nothing changed worth a commit.
 */
export const ACTION_EDITS = {
  layout(node, { v }) { node.layout = v; },
  scroll(node, { checked }) { node.scroll = !!checked; },
  initial(node, { checked }) { setInitial(node, checked); },
  'align-h'(node, { v }) { node.alignment = { h: 'left', v: 'top', ...(node.alignment || {}), h: v }; },
  'align-v'(node, { v }) { node.alignment = { h: 'left', v: 'top', ...(node.alignment || {}), v }; },
  detach(node) { return !!detachInstance(node); },
  corners(node) {
    if (node.radiusMode === 'corners') node.radiusMode = 'uniform';
    else {
      const r = num(node.radius);
      node.radii = { tl: r, tr: r, br: r, bl: r };
      node.radiusMode = 'corners';
    }
  },
  rotate(node, { v }) { node.rotation = rotateBy(node.rotation, Number(v)); },
  flip(node, { v }) { node[v] = !node[v]; },
  shape(node, { v }) { node.shape = v === 'circle' ? 'circle' : 'rect'; },
  swatch(node, { v, slot, i }) {
    const id = v || null;
    if (slot === 'stroke') node.strokeColorId = id;
    else if (slot === 'shadow') {
      const s = shadowAt(node, i);
      if (!s) return false;
      s.colorId = id;
    } else node.colorId = id;
  },
  'shadow-add'(node) { node.shadows = [...(Array.isArray(node.shadows) ? node.shadows : []), { ...DEFAULT_SHADOW }]; },
  'shadow-del'(node, { i }) {
    if (!Array.isArray(node.shadows)) return false;
    node.shadows = node.shadows.filter((_, k) => k !== i);
  },
  'text-auto'(node, { v }) { setAutoWidth(node, v === 'width'); },
  'route-add'(node) { addRoute(node); },
  'route-del'(node, { i }) { return removeRoute(node, i); },
};
