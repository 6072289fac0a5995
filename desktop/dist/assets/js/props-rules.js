// The properties panel's rules as plain functions: how a typed field is
// read (numbers, percentages, routes), which sections a node gets, which
// sizing modes an axis offers and what switching one does, and the small
// edits of sides, auto width, rotation and the start screen. Nothing here
// reads the page; props.js draws the panel and calls these.

import { state, getNode, isInstance, isMaster } from './state.js';

/** The values of a shadow added in the panel. */
export const DEFAULT_SHADOW = Object.freeze({ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 });
const LEGACY_FLEX = ['row', 'column', 'wrap'];
// A swatch grid taller than 100 px folds to two rows behind "Show all". The
// style sheet lays swatches out in a grid of eight 24 px columns 6 px apart,
// the "None" swatch spanning two, so the height follows from the count and
// nothing is measured.
const SWATCHES_PER_ROW = 8;
const SWATCH_ROW_PX = 30;
const GRID_FOLD_PX = 100;

/** Whether a swatch grid of `count` colours (plus its "None" swatch) is taller than 100 px and folds. */
export function gridFolds(count) {
  const rows = Math.ceil((count + 2) / SWATCHES_PER_ROW);
  return rows * SWATCH_ROW_PX - 6 > GRID_FOLD_PX;
}

// ---- value rules (no page) -------------------------------------------------------

/**
 * A typed number: its leading decimal number, so "12px" is 12, "50%" is 50
 * and " 3.5 " is 3.5; an empty or unreadable field counts as 0.
 */
export function parseNumber(text) {
  const n = parseFloat(String(text ?? '').trim());
  return Number.isFinite(n) ? n : 0;
}

/** Like `parseNumber`, but an empty field is null (no value) rather than 0. */
export function parseOptional(text) {
  return String(text ?? '').trim() === '' ? null : parseNumber(text);
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
/** A value as a finite number; `fallback` (0 unless given) when it is not one. */
export const num = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);

/** A percentage field as a 0–1 fraction: the number divided by 100, kept within 0 and 1. */
export function percentToUnit(text) {
  return clamp(parseNumber(text) / 100, 0, 1);
}

/** A 0–1 fraction as the whole percentage a field shows; `fallback` when it is missing. */
export function unitToPercent(value, fallback = 100) {
  return Math.round(num(value ?? fallback / 100, fallback / 100) * 100);
}

/** The stored route of a typed one: trimmed, with "/" in front when it is not empty and lacks one. */
export function routeInput(text) {
  const r = String(text ?? '').trim();
  return r && !r.startsWith('/') ? '/' + r : r;
}

/** A rotation turned by `delta` degrees and kept within 0 to 359. */
export function rotateBy(rotation, delta) {
  return (((num(rotation) + delta) % 360) + 360) % 360;
}

/** The ids of the panel's sections for a node, in panel order. */
export function sectionsFor(node) {
  const t = node?.type;
  if (!t) return [];
  const boxed = t === 'container' || t === 'frame';
  const layout = node.layout || 'none';
  const out = ['name'];
  if (t === 'frame') out.push('screen');
  if (boxed) out.push('layout');
  if ((boxed && ['none', 'row', 'column'].includes(layout)) || t === 'row' || t === 'column') out.push('alignment');
  out.push('position');
  if (isInstance(node) || isMaster(node)) out.push('component');
  if (t !== 'instance') out.push('size');
  if (boxed) out.push('padding');
  if (t === 'container') out.push('margin');
  if (t !== 'frame' && t !== 'section') out.push('appearance');
  if (t === 'container') out.push('shape');
  if (LEGACY_FLEX.includes(t)) out.push('legacy-layout');
  if (t === 'image') out.push('image');
  if (t === 'icon') out.push('icon', 'icon-color');
  if (t === 'frame' || t === 'container' || t === 'image') out.push('fill');
  if (t === 'container' || t === 'image') out.push('stroke', 'shadow');
  if (t === 'text') out.push('text', 'style');
  if (t !== 'frame' && t !== 'section') out.push('interactions');
  if (t !== 'section') out.push('data');
  return out;
}

function childrenOf(node) {
  const out = [];
  for (const id of Array.isArray(node?.children) ? node.children : []) {
    const c = getNode(id);
    if (c) out.push(c);
  }
  return out;
}

/**
 * The sizing choices of one axis (`w` or `h`) as dropdown options: Fixed;
 * Fill container, refused without a parent or while the parent hugs that
 * axis; Hug children, refused without children or while a child fills that
 * axis (for a text's width: Hug (auto width)).
 */
export function sizeModes(node, axis) {
  const word = axis === 'w' ? 'width' : 'height';
  const key = axis === 'w' ? 'wMode' : 'hMode';
  const parent = node.parentId == null ? null : getNode(node.parentId);
  const fill = { value: 'fill', label: 'Fill container' };
  if (!parent) Object.assign(fill, { disabled: true, title: 'Needs a parent' });
  else if (parent[key] === 'hug') Object.assign(fill, { disabled: true, title: `Parent is hugging its ${word}` });
  if (node.type === 'text') return [{ value: 'fixed', label: 'Fixed' }, fill, { value: 'hug', label: 'Hug (auto width)' }];
  const hug = { value: 'hug', label: 'Hug children' };
  const kids = childrenOf(node);
  if (!kids.length) Object.assign(hug, { disabled: true, title: 'No children to hug' });
  else if (kids.some((c) => c[key] === 'fill')) Object.assign(hug, { disabled: true, title: `A child is filling this ${word}` });
  return [{ value: 'fixed', label: 'Fixed' }, fill, hug];
}

/**
 * Switches an axis's sizing mode: first the axis is frozen at `drawn` (its
 * drawn size in world units, when known), then the mode is set; a text's
 * width in Hug mode becomes auto width, any other mode wraps.
 */
export function applySizeMode(node, axis, mode, drawn) {
  if (drawn && Number.isFinite(drawn[axis]) && drawn[axis] > 0) node[axis] = drawn[axis];
  node[axis === 'w' ? 'wMode' : 'hMode'] = mode;
  if (node.type === 'text' && axis === 'w') node.autoSize = mode === 'hug';
}

/** Folds four sides into two: right takes left's value, bottom takes top's. */
export function combineSides(box) {
  const b = { t: num(box?.t), r: num(box?.r), b: num(box?.b), l: num(box?.l) };
  return { t: b.t, r: b.l, b: b.t, l: b.l };
}

/** A text's switch between auto width (grows, never wraps) and a fixed wrapping width (a narrow one widened to 200). */
export function setAutoWidth(node, auto) {
  if (auto) {
    node.autoSize = true;
    node.wMode = 'hug';
  } else {
    node.autoSize = false;
    node.wMode = 'fixed';
    if (num(node.w) < 40) node.w = 200;
  }
}

/** Marks one frame as the start screen and clears the mark on every other frame; `on` false clears it here. */
export function setInitial(frame, on) {
  if (on) for (const n of state.nodes) if (n && n.type === 'frame' && n !== frame && n.isInitial) n.isInitial = false;
  frame.isInitial = !!on;
}
