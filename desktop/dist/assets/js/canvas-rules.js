// The canvas's pointer rules as plain functions: which node a click selects
// at which level, where a dragged or new node lands (receiving node,
// insertion index and line), how boxes snap to each other, the arithmetic of
// resizing and corner-radius drags (rotated and flipped nodes included), the
// Alt-hover measurement, and the context menu's items.
//
// Nothing here reads the page. The canvas module measures elements (client
// rectangles, world rectangles) and hands the numbers in; tree walks take a
// `lookup` from id to node, so a gesture can pass an index built once
// instead of scanning `state.nodes` per step. Rectangles are {left, top,
// right, bottom} in client px or {L, T, R, B} in world units, as named.

import { getNode } from './state.js';
import { canAcceptChild, flexKind, isSingleChild } from './nodes.js';

/** Two presses on the same node's element closer than this are a double click, in ms. */
export const DOUBLE_CLICK_MS = 350;
/** The snap distance in screen pixels. */
export const SNAP_PX = 6;
/** The smallest width or height a resize leaves, in world px. */
export const MIN_SIZE = 10;
/** A press that ends farther than this from where it started moved the node, in screen px. */
export const MOVE_PX = 4;
/** A drawn box or marquee must exceed this on both axes to count, in screen px. */
export const MARQUEE_PX = 4;

const isRootNode = (n) => n.parentId === null || n.parentId === undefined;

/** The node's ancestors, nearest first, through `lookup`; stops at a missing parent or a cycle. */
export function ancestorsVia(node, lookup = getNode) {
  const out = [];
  const seen = new Set([node?.id]);
  let cur = node;
  while (cur && !isRootNode(cur) && !seen.has(cur.parentId)) {
    const parent = lookup(cur.parentId);
    if (!parent) break;
    seen.add(parent.id);
    out.push(parent);
    cur = parent;
  }
  return out;
}

function isScreenVia(node, lookup) {
  if (!node || node.type !== 'frame') return false;
  return isRootNode(node) || lookup(node.parentId)?.type === 'section';
}

/**
 * The click path of a node: the chain from just inside its screen (or
 * section) down to the node, outermost first. A screen or section gives
 * [itself]; no node gives [].
 */
export function clickPath(node, lookup = getNode) {
  if (!node) return [];
  if (node.type === 'section' || isScreenVia(node, lookup)) return [node];
  const chain = [node];
  for (const a of ancestorsVia(node, lookup)) {
    if (a.type === 'section' || isScreenVia(a, lookup)) break;
    chain.push(a);
  }
  return chain.reverse();
}

/**
 * Which node a single click on `node` selects, given the modifiers and the
 * current selection (a set of ids): with Ctrl or Cmd the node itself;
 * with one selected node, that node when the path holds it, else the
 * innermost path element on the selection's level; otherwise the outermost
 * element of the path.
 */
export function clickTarget(node, mods, selected, lookup = getNode) {
  if (!node) return null;
  if (mods?.ctrlKey || mods?.metaKey) return node;
  const path = clickPath(node, lookup);
  if (selected && selected.size === 1) {
    const sel = lookup([...selected][0]);
    if (sel) {
      if (path.includes(sel)) return sel;
      const level = new Set([sel.parentId ?? null, ...ancestorsVia(sel, lookup).map((a) => a.id)]);
      for (let i = path.length - 1; i >= 0; i--) {
        if (level.has(path[i].parentId ?? null)) return path[i];
      }
    }
  }
  return path[0];
}

/** One level deeper than the single selected node along the node's click path; null when there is none. */
export function drillTarget(node, selected, lookup = getNode) {
  if (!node || !selected || selected.size !== 1) return null;
  const path = clickPath(node, lookup);
  const at = path.findIndex((n) => n.id === [...selected][0]);
  return at >= 0 && at < path.length - 1 ? path[at + 1] : null;
}

/**
 * Records a press on the element of node `id` at `now` (ms) after the last
 * record `last` ({id, time} or null). Answers {double, last}: a double click
 * when the same node was pressed less than DOUBLE_CLICK_MS ago; the record
 * is cleared after a double click and set otherwise.
 */
export function notePress(last, id, now) {
  const double = !!last && last.id === id && now - last.time < DOUBLE_CLICK_MS && now >= last.time;
  return { double, last: double ? null : { id, time: now } };
}

// ---- where a dragged or new node lands -------------------------------------------

/** Whether `target` takes `dragged` as a child by the tree rules (never itself). */
export function acceptsDrop(target, dragged, lookup = getNode) {
  if (!target || !dragged || target.id === dragged.id) return false;
  return canAcceptChild(target, dragged.id, dragged.type, lookup);
}

/** True when node `id` is `ancestorId` or lies below it (through `lookup`). */
export function isSelfOrInside(node, ancestorId, lookup = getNode) {
  if (!node) return false;
  if (node.id === ancestorId) return true;
  return ancestorsVia(node, lookup).some((a) => a.id === ancestorId);
}

/**
 * The receiving node for `dragged` when the pointer is over the element of
 * node `hit`: from `hit` upward, the first node that is neither the dragged
 * node nor inside it and accepts it; null for the canvas.
 */
export function receivingNode(hit, dragged, lookup = getNode) {
  for (let n = hit, seen = new Set(); n && !seen.has(n.id); n = isRootNode(n) ? null : lookup(n.parentId)) {
    seen.add(n.id);
    if (isSelfOrInside(n, dragged.id, lookup)) continue;
    if (acceptsDrop(n, dragged, lookup)) return n;
  }
  return null;
}

/** The main axis of a laid-out parent: "y" for a column, "x" for a row or wrap, null otherwise. */
export function mainAxis(parent) {
  const kind = flexKind(parent);
  if (!kind) return null;
  return kind === 'column' ? 'y' : 'x';
}

/**
 * Whether a pointer over a target inside a row, column or wrap means
 * "beside it" (the parent receives) rather than "into it": within
 * max(6 px, a quarter of the target's extent) of either end of the target
 * along the parent's main axis. `rect` is the target's client rectangle.
 */
export function besideTarget(axis, rect, x, y) {
  if (!axis || !rect) return false;
  const start = axis === 'y' ? rect.top : rect.left;
  const end = axis === 'y' ? rect.bottom : rect.right;
  const at = axis === 'y' ? y : x;
  const edge = Math.max(6, (end - start) * 0.25);
  return at - start <= edge || end - at <= edge;
}

/**
 * Whether the pointer goes before a child in a row, column or wrap: column,
 * above the child's vertical middle; row, left of its horizontal middle;
 * wrap, above its top, or within its height and left of its middle.
 */
export function goesBefore(kind, rect, x, y) {
  const midX = (rect.left + rect.right) / 2;
  const midY = (rect.top + rect.bottom) / 2;
  if (kind === 'column') return y < midY;
  if (kind === 'row') return x < midX;
  return y < rect.top || (y <= rect.bottom && x < midX);
}

const sameLine = (a, b) => a.top < b.bottom && b.top < a.bottom;

/**
 * The insertion position and line in a row, column or wrap. `candidates` are
 * the displayed children other than the dragged node, in child order, each
 * {id, rect}; `order` the parent's child ids without the dragged node;
 * `parentRect` the parent's client rectangle. Answers {index, line}: index
 * counted in `order` (its length for the end), line a client rectangle
 * {x, y, w, h} (a horizontal line in a column, a vertical one otherwise).
 */
export function insertionPoint(kind, candidates, order, parentRect, x, y) {
  let k = candidates.findIndex((c) => goesBefore(kind, c.rect, x, y));
  if (k < 0) k = candidates.length;
  const prev = k > 0 ? candidates[k - 1].rect : null;
  const next = k < candidates.length ? candidates[k].rect : null;
  const index = next ? Math.max(0, order.indexOf(candidates[k].id)) : order.length;
  let line;
  if (kind === 'column') {
    const ref = next || prev;
    let ly;
    if (prev && next) ly = (prev.bottom + next.top) / 2;
    else if (next) ly = next.top - 2;
    else if (prev) ly = prev.bottom + 2;
    else ly = parentRect.top + 4;
    line = ref
      ? { x: ref.left, y: ly, w: ref.right - ref.left, h: 0 }
      : { x: parentRect.left + 4, y: ly, w: parentRect.right - parentRect.left - 8, h: 0 };
  } else {
    const ref = next || prev;
    let lx;
    if (prev && next && (kind === 'row' || sameLine(prev, next))) lx = (prev.right + next.left) / 2;
    else if (next) lx = next.left - 2;
    else if (prev) lx = prev.right + 2;
    else lx = parentRect.left + 4;
    line = ref
      ? { x: lx, y: ref.top, w: 0, h: ref.bottom - ref.top }
      : { x: lx, y: parentRect.top + 4, w: 0, h: parentRect.bottom - parentRect.top - 8 };
  }
  return { index, line };
}

/**
 * The linear part of a transform followed by another, as CSS matrices
 * {a, b, c, d} (x axis (a, b), y axis (c, d)); `outer` null stands for none.
 */
export function composeLinear(outer, inner) {
  if (!outer) return inner;
  return {
    a: outer.a * inner.a + outer.c * inner.b, b: outer.b * inner.a + outer.d * inner.b,
    c: outer.a * inner.c + outer.c * inner.d, d: outer.b * inner.c + outer.d * inner.d,
  };
}

const TURN_EPS = 1e-9;

/**
 * How a drawn box lies on screen when it is turned off the screen's axes:
 * {cx, cy, ia, ib, ic, id, hw, hh}, its centre, the inverse of `m` and half
 * its own size, all in client px. `rect` is its client bounding rectangle
 * (whose centre is the box's, for any rotation or flip about the centre),
 * `w` × `h` its own size in client px before any rotation, and `m` the
 * linear part of every rotation and flip from the canvas down to it. null
 * when the box stays square to the screen (no `m`, flips, quarter turns):
 * then its bounding rectangle is exactly its shape. A box that `m` flattens
 * to a line is turned and holds no point.
 */
export function turnOf(rect, w, h, m) {
  if (!m) return null;
  const square = (Math.abs(m.b) < TURN_EPS && Math.abs(m.c) < TURN_EPS) || (Math.abs(m.a) < TURN_EPS && Math.abs(m.d) < TURN_EPS);
  if (square) return null;
  const det = m.a * m.d - m.b * m.c;
  const hw = Math.max(0, Number(w) || 0) / 2;
  const hh = Math.max(0, Number(h) || 0) / 2;
  const cx = (rect.left + rect.right) / 2;
  const cy = (rect.top + rect.bottom) / 2;
  if (Math.abs(det) < TURN_EPS) return { cx, cy, ia: 0, ib: 0, ic: 0, id: 0, hw: -1, hh: -1 };
  return { cx, cy, ia: m.d / det, ib: -m.b / det, ic: -m.c / det, id: m.a / det, hw, hh };
}

/** Whether client point (x, y) lies on a turned box (`turnOf`), edges included; a null turn holds every point. */
export function inTurn(t, x, y) {
  if (!t) return true;
  const dx = x - t.cx;
  const dy = y - t.cy;
  // The point in the box's own frame, from its centre.
  const u = t.ia * dx + t.ic * dy;
  const v = t.ib * dx + t.id * dy;
  return Math.abs(u) <= t.hw && Math.abs(v) <= t.hh;
}

/**
 * The id of the topmost box under client point (x, y), from boxes recorded
 * in paint order (a later box lies above an earlier one): each {id, rect,
 * clip, turn, clipTurns}, rect and clip client rectangles {left, top, right,
 * bottom}, the point inside both (right and bottom edges excluded); `turn`
 * (from `turnOf`, null or absent for a box square to the screen) narrows the
 * rect to the box as drawn, and `clipTurns` (null or absent when none) lists
 * the turned boxes around it that clip it, each of which must hold the point
 * too. An entry with id null stands for something drawn on the canvas that
 * is not a node (a frame's label) and answers null when on top. `blockers`
 * are rectangles above the whole canvas (panels): a point in one answers
 * null. null when nothing holds it.
 */
export function topmostAt(boxes, blockers, x, y) {
  const holds = (r) => x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  for (const b of blockers) if (holds(b)) return null;
  for (let i = boxes.length - 1; i >= 0; i--) {
    const b = boxes[i];
    if (!holds(b.rect) || !holds(b.clip)) continue;
    if (b.turn && !inTurn(b.turn, x, y)) continue;
    if (b.clipTurns && !b.clipTurns.every((t) => inTurn(t, x, y))) continue;
    return b.id;
  }
  return null;
}

/** The overlap of two client rectangles (empty ones have right ≤ left or bottom ≤ top). */
export function clipRect(a, b) {
  return {
    left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom),
  };
}

/**
 * Where a new node of `type` goes among the nodes under a point: `chains`
 * lists, topmost element first, each element's node with its ancestors
 * (innermost first). The accepting node with the fewest ancestors wins;
 * among equals the first met. null when none accepts.
 */
export function outermostAccepting(chains, type, lookup = getNode) {
  let best = null;
  let bestDepth = Infinity;
  const seen = new Set();
  for (const chain of chains) {
    for (const n of chain) {
      if (!n || seen.has(n.id)) continue;
      seen.add(n.id);
      if (!canAcceptChild(n, null, type, lookup)) continue;
      const depth = ancestorsVia(n, lookup).length;
      if (depth < bestDepth) {
        best = n;
        bestDepth = depth;
      }
    }
  }
  return best;
}

/** How a node inside `parent` is placed: "single" (a single-child frame or container pins it at 0, 0), "flex", or "free". */
export function placementIn(parent) {
  if (!parent) return 'free';
  if (flexKind(parent)) return 'flex';
  if (isSingleChild(parent)) return 'single';
  return 'free';
}

/** The box drawn between two world points: top-left at their minimum, at least MIN_SIZE per axis. */
export function drawnBox(a, b) {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    w: Math.max(MIN_SIZE, Math.abs(b.x - a.x)),
    h: Math.max(MIN_SIZE, Math.abs(b.y - a.y)),
  };
}

/** True when two client rectangles overlap (touching edges do not). */
export function rectsOverlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** True when world rectangle `inner` lies entirely inside `outer` (edges included). */
export function rectInside(inner, outer) {
  return inner.L >= outer.L && inner.T >= outer.T && inner.R <= outer.R && inner.B <= outer.B;
}

/** The nodes a multi-drag moves: unlocked ones that exist, without those already moving with a selected ancestor. */
export function movingNodes(ids, lookup = getNode) {
  const nodes = [...ids].map((id) => lookup(id)).filter((n) => n && n.locked !== true);
  const moving = new Set(nodes.map((n) => n.id));
  return nodes.filter((n) => !ancestorsVia(n, lookup).some((a) => moving.has(a.id)));
}

// ---- snapping -----------------------------------------------------------------

/** A world rectangle {L, T, R, B, CX, CY} from its left, top, width and height. */
export function worldRect(x, y, w, h) {
  return { L: x, T: y, R: x + w, B: y + h, CX: x + w / 2, CY: y + h / 2 };
}

/** The gap between ranges [a1, a2] and [b1, b2]: the space between them, or −1 when they overlap. */
export function rangeGap(a1, a2, b1, b2) {
  if (a2 <= b1) return b1 - a2;
  if (b2 <= a1) return a1 - b2;
  return -1;
}

// The targets' lines for `keys`, three per target in target order, packed once per
// target list: a gesture snaps against the same list on every move.
const packedLines = new WeakMap();
function linesOf(targets, keys) {
  const id = keys.join();
  let byKeys = packedLines.get(targets);
  if (!byKeys) packedLines.set(targets, (byKeys = new Map()));
  let lines = byKeys.get(id);
  if (!lines || lines.length !== targets.length * keys.length) {
    lines = new Float64Array(targets.length * keys.length);
    targets.forEach((t, i) => keys.forEach((k, j) => { lines[i * keys.length + j] = t[k]; }));
    byKeys.set(id, lines);
  }
  return lines;
}

// Nearest line within the tolerance over every target; ties keep the first found.
function nearest(candidates, targets, keys, tol) {
  const lines = linesOf(targets, keys);
  const per = keys.length;
  let bestAbs = Infinity;
  let bi = -1;
  let bc = -1;
  let bk = -1;
  for (let i = 0; i < targets.length; i++) {
    for (let c = 0; c < candidates.length; c++) {
      const at = candidates[c].at;
      for (let k = 0; k < per; k++) {
        const d = Math.abs(lines[i * per + k] - at);
        if (d <= tol && d < bestAbs) {
          bestAbs = d;
          bi = i;
          bc = c;
          bk = k;
        }
      }
    }
  }
  if (bi < 0) return null;
  const line = lines[bi * per + bk];
  return { d: line - candidates[bc].at, line, target: targets[bi], edge: candidates[bc].edge };
}

function guideFor(axis, hit, box) {
  const t = hit.target;
  if (axis === 'x') {
    return { type: 'v', x: hit.line, a: Math.min(box.T, t.T), b: Math.max(box.B, t.B), dist: rangeGap(box.T, box.B, t.T, t.B) };
  }
  return { type: 'h', y: hit.line, a: Math.min(box.L, t.L), b: Math.max(box.R, t.R), dist: rangeGap(box.L, box.R, t.L, t.R) };
}

/**
 * Snaps a moved box {x, y, w, h} (world) to the targets' edges and centres
 * within SNAP_PX / zoom: its left, centre and right against each target's
 * L, CX, R, and likewise top, centre and bottom. Answers {dx, dy, guides}.
 */
export function snapMove(box, targets, zoom) {
  const tol = SNAP_PX / zoom;
  const xs = [{ at: box.x }, { at: box.x + box.w / 2 }, { at: box.x + box.w }];
  const ys = [{ at: box.y }, { at: box.y + box.h / 2 }, { at: box.y + box.h }];
  const hx = nearest(xs, targets, ['L', 'CX', 'R'], tol);
  const hy = nearest(ys, targets, ['T', 'CY', 'B'], tol);
  const dx = hx ? hx.d : 0;
  const dy = hy ? hy.d : 0;
  const moved = worldRect(box.x + dx, box.y + dy, box.w, box.h);
  const guides = [];
  if (hx) guides.push(guideFor('x', hx, moved));
  if (hy) guides.push(guideFor('y', hy, moved));
  return { dx, dy, guides };
}

/**
 * Snaps the moving edges of a resized upright box {x, y, w, h} (world): a
 * handle with `e` moves the right edge, `w` the left, `s` the bottom, `n`
 * the top. A snap that would leave the box under MIN_SIZE on its axis is
 * dropped. Answers the new {x, y, w, h} and its guides.
 */
export function snapResize(box, handle, targets, zoom) {
  const tol = SNAP_PX / zoom;
  let { x, y, w, h } = box;
  const guides = [];
  const vEdge = handle.includes('e') ? 'R' : handle.includes('w') ? 'L' : null;
  const hEdge = handle.includes('s') ? 'B' : handle.includes('n') ? 'T' : null;
  let hx = null;
  let hy = null;
  if (vEdge) {
    hx = nearest([{ at: vEdge === 'R' ? x + w : x }], targets, ['L', 'CX', 'R'], tol);
    if (hx && (vEdge === 'R' ? w + hx.d : w - hx.d) < MIN_SIZE) hx = null;
    if (hx) {
      if (vEdge === 'R') w += hx.d;
      else { x += hx.d; w -= hx.d; }
    }
  }
  if (hEdge) {
    hy = nearest([{ at: hEdge === 'B' ? y + h : y }], targets, ['T', 'CY', 'B'], tol);
    if (hy && (hEdge === 'B' ? h + hy.d : h - hy.d) < MIN_SIZE) hy = null;
    if (hy) {
      if (hEdge === 'B') h += hy.d;
      else { y += hy.d; h -= hy.d; }
    }
  }
  const now = worldRect(x, y, w, h);
  if (hx) guides.push(guideFor('x', hx, now));
  if (hy) guides.push(guideFor('y', hy, now));
  return { x, y, w, h, guides };
}

/**
 * The measurement between world rectangles a (the selection) and b (the
 * hovered node) as guides: four segments from the inner box to the outer
 * one when one holds the other, else a segment across each axis's gap.
 */
export function measureGuides(a, b) {
  const holds = (o, i) => i.L >= o.L && i.T >= o.T && i.R <= o.R && i.B <= o.B;
  if (holds(a, b) || holds(b, a)) {
    const [o, i] = holds(a, b) ? [a, b] : [b, a];
    const cx = (i.L + i.R) / 2;
    const cy = (i.T + i.B) / 2;
    return [
      { type: 'h', y: cy, a: o.L, b: i.L, dist: i.L - o.L },
      { type: 'h', y: cy, a: i.R, b: o.R, dist: o.R - i.R },
      { type: 'v', x: cx, a: o.T, b: i.T, dist: i.T - o.T },
      { type: 'v', x: cx, a: i.B, b: o.B, dist: o.B - i.B },
    ];
  }
  const out = [];
  const gx = rangeGap(a.L, a.R, b.L, b.R);
  const gy = rangeGap(a.T, a.B, b.T, b.B);
  if (gx >= 0) {
    const y = gy < 0 ? (Math.max(a.T, b.T) + Math.min(a.B, b.B)) / 2 : (a.T + a.B) / 2;
    const [from, to] = a.R <= b.L ? [a.R, b.L] : [b.R, a.L];
    out.push({ type: 'h', y, a: from, b: to, dist: gx });
  }
  if (gy >= 0) {
    const x = gx < 0 ? (Math.max(a.L, b.L) + Math.min(a.R, b.R)) / 2 : (a.L + a.R) / 2;
    const [from, to] = a.B <= b.T ? [a.B, b.T] : [b.B, a.T];
    out.push({ type: 'v', x, a: from, b: to, dist: gy });
  }
  return out;
}

// ---- resizing and corner radius ----------------------------------------------------

/**
 * A node's local x and y axes as unit vectors in world space, from its
 * rotation (degrees) and flips.
 */
export function nodeAxes(node) {
  const t = ((Number(node?.rotation) || 0) * Math.PI) / 180;
  const sx = node?.flipH === true ? -1 : 1;
  const sy = node?.flipV === true ? -1 : 1;
  return { ux: sx * Math.cos(t), uy: sx * Math.sin(t), vx: -sy * Math.sin(t), vy: sy * Math.cos(t) };
}

/** True when a node is neither rotated nor flipped. */
export function isUpright(node) {
  return !(Number(node?.rotation) || 0) && node?.flipH !== true && node?.flipV !== true;
}

/**
 * A resize step: `press` is the node's {x, y, w, h} at the press, `handle`
 * one of nw … se, (dx, dy) the pointer's world movement, `axes` the node's
 * axes, `shift` whether Shift is held, `fromCentre` whether Alt is. Width
 * and height never go below MIN_SIZE; Shift on a corner keeps the press
 * aspect ratio; the opposite edge or corner stays where it was on screen,
 * or, from the centre, mirrors the moving one while the centre stays.
 */
export function resizeBox(press, handle, dx, dy, axes, shift = false, fromCentre = false) {
  const du = dx * axes.ux + dy * axes.uy;
  const dv = dx * axes.vx + dy * axes.vy;
  const mx = handle.includes('e') ? 1 : handle.includes('w') ? -1 : 0;
  const my = handle.includes('s') ? 1 : handle.includes('n') ? -1 : 0;
  const k = fromCentre ? 2 : 1;
  let w = Math.max(MIN_SIZE, press.w + k * mx * du);
  let h = Math.max(MIN_SIZE, press.h + k * my * dv);
  if (shift && handle.length === 2 && press.w > 0 && press.h > 0) {
    const ratio = press.w / press.h;
    if (Math.abs(du) * press.h >= Math.abs(dv) * press.w) {
      h = Math.max(MIN_SIZE, w / ratio);
      w = h * ratio;
    } else {
      w = Math.max(MIN_SIZE, h * ratio);
      h = w / ratio;
    }
  }
  const c0x = press.x + press.w / 2;
  const c0y = press.y + press.h / 2;
  const gx = fromCentre ? 0 : (-mx * (press.w - w)) / 2;
  const gy = fromCentre ? 0 : (-my * (press.h - h)) / 2;
  return {
    x: c0x + axes.ux * gx + axes.vx * gy - w / 2,
    y: c0y + axes.uy * gx + axes.vy * gy - h / 2,
    w,
    h,
  };
}

/**
 * The corner radius for a radius handle dragged to (ox, oy), the pointer's
 * offset from the element's centre in world units: projected onto the node's
 * axes into its own box, measured from the pressed corner, at most half the
 * shorter side, as a whole number.
 */
export function radiusFromPointer(node, corner, ox, oy, axes = nodeAxes(node)) {
  const w = Number(node.w) || 0;
  const h = Number(node.h) || 0;
  const localX = ox * axes.ux + oy * axes.uy + w / 2;
  const localY = ox * axes.vx + oy * axes.vy + h / 2;
  const dx = Math.max(0, corner.includes('w') ? localX : w - localX);
  const dy = Math.max(0, corner.includes('n') ? localY : h - localY);
  return Math.round(Math.min(Math.hypot(dx, dy) / Math.SQRT2, Math.min(w, h) / 2));
}

// ---- context menu -----------------------------------------------------------------

/** The modifier shown in shortcuts: "⌘" on Apple platforms, "Ctrl+" elsewhere. */
export function modifierLabel(platform) {
  return /Mac|iPhone|iPad/.test(String(platform ?? '')) ? '⌘' : 'Ctrl+';
}

const item = (action, label, shortcut = '', cls = '') => ({ action, label, shortcut, cls });

/**
 * The context menu's rows for the selection (`nodes`, when opened on a node)
 * or for the empty canvas (`nodes` null): items {action, label, shortcut,
 * cls} and the text "sep" between groups, never first, last or doubled.
 * `info` tells what the rows depend on: {clipboard, docHasNodes, mod,
 * canBeComponent(node), hasMaster(node), canReorder(node)}.
 */
export function menuItems(nodes, info) {
  const mod = info.mod;
  const rows = [];
  if (!nodes) {
    if (info.clipboard) rows.push(item('paste', 'Paste', mod + 'V'));
    if (info.docHasNodes) {
      rows.push(item('select-all', 'Select all', mod + 'A'));
      rows.push(item('zoom-fit', 'Zoom to fit', '0'));
    }
    return rows;
  }
  const one = nodes.length === 1 ? nodes[0] : null;
  rows.push(item('copy', 'Copy', mod + 'C'));
  if (info.clipboard) rows.push(item('paste', 'Paste', mod + 'V'));
  rows.push(item('duplicate', 'Duplicate', mod + 'D'));
  if (one && !isRootNode(one)) rows.push(item('select-parent', 'Select parent'));
  rows.push('sep');
  if (one && !one.componentId && one.type !== 'instance' && info.canBeComponent(one)) rows.push(item('create-component', 'Create component'));
  if (one && one.type === 'instance' && info.hasMaster(one)) {
    rows.push(item('go-to-component', 'Go to component'));
    rows.push(item('detach', 'Detach instance'));
  }
  if (nodes.some((n) => info.canReorder(n))) {
    rows.push(item('front', 'Bring to front'));
    rows.push(item('back', 'Send to back'));
  }
  rows.push('sep');
  rows.push(item('delete', 'Delete', 'Del', 'ctx-danger'));
  return rows.filter((r, i, all) => r !== 'sep' || (i > 0 && all[i - 1] !== 'sep' && i < all.length - 1));
}
