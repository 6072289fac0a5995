// Measuring the canvas for its gestures: the node index, client ↔ world
// coordinates, nodes' world rectangles as drawn, snap targets, and the drop
// under the pointer, read from the page or from a drag's captured geometry
// (`captureHits`), which later moves hit-test instead of the page.
//
// Coordinates: client px (the window), viewport px (from the top-left of the
// canvas viewport), world = (viewport − pan) / zoom. Nodes are measured as
// drawn (a laid-out child sits where its layout put it), and undrawn ones
// from their stored position and size. Only reads here: nothing writes to
// the page.

import { state } from './state.js';
import { isFlex, flexKind } from './nodes.js';
import { $ } from './utils.js';
import {
  receivingNode, acceptsDrop, besideTarget, mainAxis, insertionPoint, outermostAccepting, ancestorsVia, worldRect,
  topmostAt, clipRect, composeLinear, turnOf,
} from './canvas-rules.js';
import { worldPosition } from './canvas-place-rules.js';

/** The drawn element of a node id, or null. */
export const elOf = (id) => globalThis.document?.getElementById('node-' + id) ?? null;
const isRoot = (n) => n.parentId === null || n.parentId === undefined;
/** The zoom as a positive number (1 when unset or broken). */
export const zoomNow = () => (Number(state.zoom) > 0 ? Number(state.zoom) : 1);

// What measuring keeps between calls: an id index of the document, rebuilt when the node list changes.
const measure = { index: { list: null, length: -1, map: new Map() } };

/** A lookup from node id to node over an index of the current document (rebuilt when the list changes). */
export function nodeLookup() {
  if (measure.index.list !== state.nodes || measure.index.length !== state.nodes.length) {
    const map = new Map();
    for (const n of state.nodes) if (n && typeof n === 'object') map.set(n.id, n);
    measure.index = { list: state.nodes, length: state.nodes.length, map };
  }
  const map = measure.index.map;
  return (id) => map.get(id);
}

// ---- coordinates and measuring ----------------------------------------------------

/** The canvas viewport's client rectangle (all zero without one). */
export function wrapRect() {
  const wrap = $('canvas-wrap');
  return wrap ? wrap.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
}

/** The world point under a client point. */
export function clientToWorld(cx, cy, r = wrapRect()) {
  const z = zoomNow();
  return { x: (cx - r.left - (Number(state.panX) || 0)) / z, y: (cy - r.top - (Number(state.panY) || 0)) / z };
}

/** The client point over a world point. */
export function worldToClient(wx, wy, r = wrapRect()) {
  const z = zoomNow();
  return { x: r.left + (Number(state.panX) || 0) + wx * z, y: r.top + (Number(state.panY) || 0) + wy * z };
}

function rectToWorld(b, r) {
  const a = clientToWorld(b.left, b.top, r);
  const z = zoomNow();
  return worldRect(a.x, a.y, b.width / z, b.height / z);
}

/** A node's world rectangle: measured from its element when drawn, else its stored position and size. */
export function nodeWorldRect(node, lookup = nodeLookup(), r = wrapRect()) {
  const el = elOf(node.id);
  if (el && el.isConnected) return rectToWorld(el.getBoundingClientRect(), r);
  const p = worldPosition(node, lookup);
  return worldRect(p.x, p.y, Number(node.w) || 0, Number(node.h) || 0);
}

/**
 * The world point a child's x, y count from: the parent element's measured
 * top-left plus its border minus its scroll offsets; an undrawn parent's
 * accumulated position; (0, 0) for the canvas.
 */
export function worldOrigin(parent, lookup = nodeLookup()) {
  if (!parent) return { x: 0, y: 0 };
  const el = elOf(parent.id);
  if (!el || !el.isConnected) return worldPosition(parent, lookup);
  const b = el.getBoundingClientRect();
  const tl = clientToWorld(b.left, b.top);
  return { x: tl.x + el.clientLeft - el.scrollLeft, y: tl.y + el.clientTop - el.scrollTop };
}

/** A node's drawn size in px (its stored one when undrawn). */
export function drawnSize(node) {
  const el = elOf(node.id);
  return el ? { w: el.offsetWidth, h: el.offsetHeight } : { w: Number(node.w) || 0, h: Number(node.h) || 0 };
}

/** Snap targets: every other drawn, visible node outside the moving one, in document order (world rectangles). */
export function captureTargets(moving, lookup) {
  const r = wrapRect();
  const out = [];
  for (const n of state.nodes) {
    if (!n || n.visible === false || n.id === moving.id) continue;
    const el = elOf(n.id);
    if (!el) continue;
    const b = el.getBoundingClientRect();
    if (!b.width && !b.height) continue;
    if (ancestorsVia(n, lookup).some((a) => a.id === moving.id)) continue;
    out.push(rectToWorld(b, r));
  }
  return out;
}

// The receiving node's insertion point for a pointer, with that parent fixed;
// `hits` (a drag's captured geometry) spares reading the page.
function pointIn(parent, draggedId, x, y, hits = null) {
  const el = elOf(parent.id);
  if (!el) return { parent };
  const order = (Array.isArray(parent.children) ? parent.children : []).filter((id) => id !== draggedId);
  const candidates = [];
  for (const id of order) {
    const c = elOf(id);
    if (!c || c.parentElement !== el) continue;
    if (hits) {
      const rect = hits.rects.get(id);
      if (rect) candidates.push({ id, rect });
      continue;
    }
    const rects = c.getClientRects();
    if (!rects.length) continue;
    candidates.push({ id, rect: c.getBoundingClientRect() });
  }
  const parentRect = hits?.rects.get(parent.id) ?? el.getBoundingClientRect();
  const at = insertionPoint(flexKind(parent), candidates, order, parentRect, x, y);
  return { parent, index: at.index, line: at.line };
}

/**
 * The drop under the pointer for a dragged node (`fixed` forces the
 * receiving node): {parent, index, line}, parent null for the canvas; index
 * and line only in a row, column or wrap. `hits`, a drag's geometry from
 * `captureHits`, answers instead of the page.
 */
export function dropAt(x, y, dragged, fixed = null, lookup = nodeLookup(), hits = null) {
  let target = fixed;
  if (!target) {
    let hitNode = null;
    if (hits) {
      const id = topmostAt(hits.boxes, hits.blockers, x, y);
      hitNode = id === null ? null : lookup(id);
    } else {
      // The dragged elements ignore the pointer while they move, so the first hit lies outside them.
      const hit = globalThis.document.elementFromPoint(x, y)?.closest('#canvas .node[id^="node-"]');
      hitNode = hit ? lookup(hit.id.slice(5)) : null;
    }
    target = hitNode ? receivingNode(hitNode, dragged, lookup) : null;
    const parent = target && !isRoot(target) ? lookup(target.parentId) : null;
    if (parent && isFlex(parent) && acceptsDrop(parent, dragged, lookup)) {
      const el = elOf(target.id);
      const rect = el && (hits?.rects.get(target.id) ?? el.getBoundingClientRect());
      if (rect && besideTarget(mainAxis(parent), rect, x, y)) target = parent;
    }
  }
  if (!target) return { parent: null };
  if (!isFlex(target)) return { parent: target };
  return pointIn(target, dragged.id, x, y, hits);
}

// Whether an element clips its content: a screen, or a box that scrolls.
function clipsContent(el) {
  if (el.classList.contains('frame')) return true;
  const st = el.style;
  return [st.overflow, st.overflowX, st.overflowY].some((v) => v && v !== 'visible');
}

// The panels and rulers over the canvas that take the pointer, as client rectangles.
function pointerBlockers(wrap, world) {
  const doc = wrap.ownerDocument;
  const win = doc.defaultView;
  const out = [];
  const todo = [...doc.body.children].filter((el) => el !== wrap).concat([...wrap.children].filter((el) => el !== world));
  while (todo.length) {
    const el = todo.pop();
    if (el.hidden || el.tagName === 'SCRIPT') continue;
    const cs = win.getComputedStyle(el);
    if (cs.display === 'none') continue;
    if (cs.pointerEvents === 'none' || cs.visibility === 'hidden') {
      todo.push(...el.children);
      continue;
    }
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) out.push(r);
  }
  return out;
}

// The linear part of an element's own transform (rotation and flips) after
// its ancestors' (`outer`, null for none); `outer` when it has none.
function linearOf(el, outer) {
  const t = el.style.transform;
  if (!t || t === 'none') return outer;
  const m = new (el.ownerDocument.defaultView.DOMMatrixReadOnly)(t);
  return composeLinear(outer, { a: m.a, b: m.b, c: m.c, d: m.d });
}

// How a node element lies on screen when a rotation (its own or an
// ancestor's) turns it off the screen's axes, else null.
function turnOfElement(el, rect, m) {
  if (!m) return null;
  const z = zoomNow();
  const cs = el.ownerDocument.defaultView.getComputedStyle(el);
  // Node elements size their border box; the computed size is the laid-out one, unrounded.
  return turnOf(rect, (parseFloat(cs.width) || 0) * z, (parseFloat(cs.height) || 0) * z, m);
}

/**
 * The canvas as a drag's pointer meets it, read once while the page is laid
 * out: every real node element but the dragged one's subtree, in paint
 * order, with its client rectangle, how it lies when a rotation turns it
 * (so the pointer meets the box as drawn, not its bounding rectangle) and
 * the clip of the screens and scrolling boxes around it (none from the
 * dragged node's ancestors, which the drag unclips); frame labels; the
 * panels above the canvas; and the view it was read at. Each move then
 * hit-tests these boxes (`topmostAt`) instead of asking the page, which
 * would lay it out again and hit-test thousands of positioned elements
 * every frame.
 */
export function captureHits(dragged) {
  const world = $('canvas');
  const wrap = $('canvas-wrap');
  if (!world || !wrap) return null;
  const draggedEl = elOf(dragged.id);
  const opened = new Set();
  for (let el = draggedEl?.parentElement; el && el !== world; el = el.parentElement) opened.add(el);
  const view = wrap.getBoundingClientRect();
  const boxes = [];
  const rects = new Map();
  // Each entry: the element, its clip, the rotation and flips above it, and the turned boxes clipping it.
  const stack = [];
  const pushKids = (el, clip, m, clipTurns) => {
    for (let i = el.children.length - 1; i >= 0; i--) stack.push([el.children[i], clip, m, clipTurns]);
  };
  pushKids(world, { left: view.left, top: view.top, right: view.right, bottom: view.bottom }, null, null);
  while (stack.length) {
    const [el, clip, outer, clipTurns] = stack.pop();
    const cl = el.classList;
    if (cl.contains('frame-label')) {
      if (el.id !== 'frame-label-' + dragged.id) boxes.push({ id: null, rect: el.getBoundingClientRect(), clip, turn: null, clipTurns });
      continue;
    }
    if (!cl.contains('node') || cl.contains('ghost') || el === draggedEl || !el.id.startsWith('node-') || el.style.display === 'none') continue;
    const rect = el.getBoundingClientRect();
    const id = el.id.slice(5);
    const m = linearOf(el, outer);
    const turn = turnOfElement(el, rect, m);
    rects.set(id, rect);
    boxes.push({ id, rect, clip, turn, clipTurns });
    if (clipsContent(el) && !opened.has(el)) pushKids(el, clipRect(clip, rect), m, turn ? [...(clipTurns || []), turn] : clipTurns);
    else pushKids(el, clip, m, clipTurns);
  }
  return { boxes, rects, blockers: pointerBlockers(wrap, world), view: viewKey() };
}

/** The view a drag's captured geometry was read at: pan and zoom as one key. */
export const viewKey = () => `${Number(state.panX) || 0} ${Number(state.panY) || 0} ${zoomNow()}`;

/**
 * Where a new node of `type` placed at a client point goes: the outermost
 * node under the point that accepts it, with the insertion point in a row,
 * column or wrap; {parent: null} for the canvas.
 */
export function drawTargetAt(clientX, clientY, type) {
  const doc = globalThis.document;
  if (!doc) return { parent: null };
  const lookup = nodeLookup();
  const chains = [];
  for (const el of doc.elementsFromPoint(clientX, clientY)) {
    if (!el.id?.startsWith('node-') || !el.closest('#canvas')) continue;
    const n = lookup(el.id.slice(5));
    if (n) chains.push([n, ...ancestorsVia(n, lookup)]);
  }
  const parent = outermostAccepting(chains, type, lookup);
  if (!parent) return { parent: null };
  if (!isFlex(parent)) return { parent };
  return pointIn(parent, null, clientX, clientY);
}
