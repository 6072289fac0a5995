// Where the canvas's gestures put things, as plain functions: a node's world
// position from the stored tree, whether it is placed freely, where the
// marks go on the canvas (snap guides with their gap badges, the insertion
// line, the selection box, a repeat's hint), and what a marquee or a drawn
// section takes in. A node landing by its centre is app-rules.js's `centredAt`.
//
// Nothing here reads the page: the canvas modules measure and hand in
// numbers (client rectangles {left, top, right, bottom}, world rectangles
// {L, T, R, B}) and write what these answer. A mark's box is a list of CSS
// lengths [left, top, width, height, transform], "" where none is set.

import { isStack } from './nodes.js';
import { ancestorsVia, rectInside, worldRect, MARQUEE_PX } from './canvas-rules.js';

const isRoot = (n) => n.parentId === null || n.parentId === undefined;
const num = (v) => Number(v) || 0;

/** A node's world position from its stored x, y and its ancestors' (a missing or cyclic parent ends the sum). */
export function worldPosition(node, lookup) {
  let x = num(node.x);
  let y = num(node.y);
  for (const a of ancestorsVia(node, lookup)) {
    x += num(a.x);
    y += num(a.y);
  }
  return { x, y };
}

/** Whether a node is placed by its own x, y: on the canvas or in a stack (a missing parent counts as no stack). */
export function isFree(node, lookup) {
  return isRoot(node) || isStack(lookup(node.parentId));
}

/**
 * The marks of snap guides (world units) at a view {zoom, panX, panY}, in
 * viewport px: each guide a 1 px line ('snap-guide snap-v' or '… snap-h')
 * and, with a gap (`dist` ≥ 0), a centred badge ('snap-dist') holding the
 * rounded gap; with `key`, which is the same for the same guides at the
 * same view and '' for none.
 */
export function guideMarks(guides, view) {
  const z = view.zoom;
  const px = view.panX;
  const py = view.panY;
  const marks = [];
  let key = '';
  if (guides.length) {
    key = `${z} ${px} ${py}`;
    for (const g of guides) key += `|${g.type} ${g.x} ${g.y} ${g.a} ${g.b} ${g.dist}`;
  }
  for (const g of guides) {
    let mx;
    let my;
    if (g.type === 'v') {
      marks.push({ cls: 'snap-guide snap-v', box: [`${px + g.x * z}px`, `${py + g.a * z}px`, '', `${Math.max(0, (g.b - g.a) * z)}px`, ''], text: '' });
      mx = px + g.x * z;
      my = py + ((g.a + g.b) / 2) * z;
    } else {
      marks.push({ cls: 'snap-guide snap-h', box: [`${px + g.a * z}px`, `${py + g.y * z}px`, `${Math.max(0, (g.b - g.a) * z)}px`, '', ''], text: '' });
      mx = px + ((g.a + g.b) / 2) * z;
      my = py + g.y * z;
    }
    if (g.dist >= 0) {
      marks.push({ cls: 'snap-dist', box: [`${mx}px`, `${my}px`, '', '', 'translate(-50%, -50%)'], text: String(Math.round(g.dist)) });
    }
  }
  return { key, marks };
}

/**
 * The insertion line's box [left, top, width, height] for a drop's line
 * {x, y, w, h}: at least 2 px thick, centred across its position.
 */
export function dropLineBox(line) {
  const { x, y, w, h } = line;
  const across = h <= w;
  return [`${across ? x : x - 1}px`, `${across ? y - 1 : y}px`, `${Math.max(2, w)}px`, `${Math.max(2, h)}px`];
}

/** The selection box between two client points, as {left, top, width, height} px from the viewport rectangle `r`. */
export function selectionBox(ax, ay, bx, by, r) {
  return {
    left: `${Math.min(ax, bx) - r.left}px`,
    top: `${Math.min(ay, by) - r.top}px`,
    width: `${Math.abs(bx - ax)}px`,
    height: `${Math.abs(by - ay)}px`,
  };
}

/** The client rectangle a marquee between two points covers; null when it does not exceed MARQUEE_PX on both axes. */
export function marqueeRect(sx, sy, ex, ey) {
  if (!(Math.abs(ex - sx) > MARQUEE_PX && Math.abs(ey - sy) > MARQUEE_PX)) return null;
  return { left: Math.min(sx, ex), top: Math.min(sy, ey), right: Math.max(sx, ex), bottom: Math.max(sy, ey) };
}

/** The client rectangle around every one of `rects` (at least one). */
export function unionRect(rects) {
  return rects.reduce((a, b) => ({
    left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom),
  }));
}

/**
 * The place of a repeat's hint inside its element, in the element's own px:
 * `box` (the copies' client rectangle) against `own` (the element's), at
 * `zoom`, past the element's border (`clientLeft`, `clientTop`) and with
 * its scroll offsets (`scrollLeft`, `scrollTop`).
 */
export function hintPlace(box, own, zoom, el) {
  return {
    left: `${(box.left - own.left) / zoom - el.clientLeft + el.scrollLeft}px`,
    top: `${(box.top - own.top) / zoom - el.clientTop + el.scrollTop}px`,
    width: `${(box.right - box.left) / zoom}px`,
    height: `${(box.bottom - box.top) / zoom}px`,
  };
}

/** The screens among `roots` that a section `area` (world) takes in: frames other than the section lying entirely inside it. */
export function framesInside(roots, sectionId, area) {
  return roots.filter((f) => f.type === 'frame' && f.id !== sectionId
    && rectInside(worldRect(num(f.x), num(f.y), num(f.w), num(f.h)), area));
}
