// The canvas's mouse handling in the Design tab: which element a press
// selects, dragging (in and out of rows, columns, wraps, stacks, sections and
// screens, with an insertion line), Alt-drag copies, drawing containers,
// texts and sections, the marquee, panning, resizing and corner-radius
// drags with snapping, and the Alt-hover measurement. Text editing and the
// context menu live in canvas-edit.js; the rules behind every decision
// (selection levels, drop targets, insertion points, snapping, resize
// arithmetic) in canvas-rules.js, so the handlers here only read events,
// measure elements and apply what the rules answer.
//
// One gesture runs at a time, from a press to the next release; every
// listener it needs is installed once and looks at `gesture`. A finished
// gesture is one undo step. Coordinates: client px (the window), viewport
// px (from the top-left of the canvas viewport), world = (viewport − pan) /
// zoom. Nodes are measured as drawn (a laid-out child sits where its layout
// put it), and undrawn ones from their stored position and size.

import { state, getNode, makeNode } from './state.js';
import { saveHistory } from './history.js';
import { hooks, setHooks } from './hooks.js';
import {
  reparentNode, isFlex, isStack, isSingleChild, isScreenFrame, flexKind, pageRoots, activePage,
} from './nodes.js';
import { cloneNodeInPlace } from './operations.js';
import { render, redraw, updateNodeEl, placeFrameLabel } from './render.js';
import { applyDragTransform, positionRadiusHandles, drawnNode } from './canvas-draw.js';
import { applyTransform } from './viewport.js';
import { $, showToast, closeMenus } from './utils.js';
import {
  clickTarget, drillTarget, notePress, receivingNode, acceptsDrop, besideTarget, mainAxis, insertionPoint,
  outermostAccepting, ancestorsVia, drawnBox, rectsOverlap, rectInside, movingNodes, worldRect, snapMove,
  snapResize, measureGuides, nodeAxes, isUpright, resizeBox, radiusFromPointer, topmostAt, clipRect, MOVE_PX, MARQUEE_PX,
} from './canvas-rules.js';
import {
  startTextEdit, endTextEdit, isEditingText, editingElement, suspendTextEdit, openContextMenu, initEditEvents,
} from './canvas-edit.js';

export { isEditingText, startTextEdit };

// The running gesture (null when none) and the press remembered for double clicks.
let gesture = null;
let lastPress = null;
// Ancestors made unclipped for a drag, with their saved overflow styles.
let unclipped = [];
// The element marked as drop target, the insertion line shown (its place as
// a key) and the guides on screen (likewise), so a move that changes none
// of them writes nothing.
let dropMarked = null;
let lineShown = '';
let guidesShown = '';
// Tools that handle node presses themselves (Connect, Comment), by tool name.
const toolPress = new Map();
// An id index of the document, rebuilt when the node list changes.
let index = { list: null, length: -1, map: new Map() };

const designMode = () => !!globalThis.document?.body?.classList.contains('design-mode');
const elOf = (id) => globalThis.document?.getElementById('node-' + id) ?? null;
const isRoot = (n) => n.parentId === null || n.parentId === undefined;
const zoomNow = () => (Number(state.zoom) > 0 ? Number(state.zoom) : 1);

/** A lookup from node id to node over an index of the current document (rebuilt when the list changes). */
export function nodeLookup() {
  if (index.list !== state.nodes || index.length !== state.nodes.length) {
    const map = new Map();
    for (const n of state.nodes) if (n && typeof n === 'object') map.set(n.id, n);
    index = { list: state.nodes, length: state.nodes.length, map };
  }
  const map = index.map;
  return (id) => map.get(id);
}

/**
 * Lets a tool other than select and hand take presses on node elements: while
 * `tool` is active, `fn(node, event, element)` runs once for the innermost
 * pressed node element and the press goes no further.
 */
export function registerToolPress(tool, fn) {
  if (typeof fn === 'function') toolPress.set(tool, fn);
  else toolPress.delete(tool);
}

// ---- coordinates and measuring ----------------------------------------------------

function wrapRect() {
  const wrap = $('canvas-wrap');
  return wrap ? wrap.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
}

/** The world point under a client point. */
export function clientToWorld(cx, cy, r = wrapRect()) {
  const z = zoomNow();
  return { x: (cx - r.left - (Number(state.panX) || 0)) / z, y: (cy - r.top - (Number(state.panY) || 0)) / z };
}

function worldToClient(wx, wy, r = wrapRect()) {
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
  const p = worldPosVia(node, lookup);
  return worldRect(p.x, p.y, Number(node.w) || 0, Number(node.h) || 0);
}

function worldPosVia(node, lookup) {
  let x = Number(node.x) || 0;
  let y = Number(node.y) || 0;
  for (const a of ancestorsVia(node, lookup)) {
    x += Number(a.x) || 0;
    y += Number(a.y) || 0;
  }
  return { x, y };
}

/**
 * The world point a child's x, y count from: the parent element's measured
 * top-left plus its border minus its scroll offsets; an undrawn parent's
 * accumulated position; (0, 0) for the canvas.
 */
export function worldOrigin(parent, lookup = nodeLookup()) {
  if (!parent) return { x: 0, y: 0 };
  const el = elOf(parent.id);
  if (!el || !el.isConnected) return worldPosVia(parent, lookup);
  const b = el.getBoundingClientRect();
  const tl = clientToWorld(b.left, b.top);
  return { x: tl.x + el.clientLeft - el.scrollLeft, y: tl.y + el.clientTop - el.scrollTop };
}

function isFree(node, lookup) {
  return isRoot(node) || isStack(lookup(node.parentId));
}

function drawnSize(node) {
  const el = elOf(node.id);
  return el ? { w: el.offsetWidth, h: el.offsetHeight } : { w: Number(node.w) || 0, h: Number(node.h) || 0 };
}

// Snap targets: every other drawn, visible node outside the moving one, in document order.
function captureTargets(moving, lookup) {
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

// ---- guides -----------------------------------------------------------------------

// The guide layer's element at `index` (made when missing) as `cls`, placed by
// `box` ([left, top, width, height, transform], "" for none) and holding
// `text`. The elements of the last guides are reused and only what differs is
// written: a fresh element costs WebKitGTK a repaint of the whole canvas.
function guideEl(layer, index, cls, box, text) {
  let el = layer.children[index];
  if (!el) {
    el = layer.ownerDocument.createElement('div');
    layer.appendChild(el);
  }
  if (el.className !== cls) el.className = cls;
  const st = el.style;
  const names = ['left', 'top', 'width', 'height', 'transform'];
  for (let i = 0; i < names.length; i++) if (st[names[i]] !== box[i]) st[names[i]] = box[i];
  if (el.textContent !== text) el.textContent = text;
}

/** Draws guides (world units) on the guide layer, each a 1 px line with its gap as a badge. */
export function drawGuides(guides) {
  const layer = $('snap-guides');
  if (!layer) return;
  const z = zoomNow();
  const px = Number(state.panX) || 0;
  const py = Number(state.panY) || 0;
  let key = '';
  if (guides.length) {
    key = `${z} ${px} ${py}`;
    for (const g of guides) key += `|${g.type} ${g.x} ${g.y} ${g.a} ${g.b} ${g.dist}`;
  }
  if (key === guidesShown) return;
  guidesShown = key;
  let used = 0;
  for (const g of guides) {
    let mx;
    let my;
    if (g.type === 'v') {
      guideEl(layer, used++, 'snap-guide snap-v',
        [`${px + g.x * z}px`, `${py + g.a * z}px`, '', `${Math.max(0, (g.b - g.a) * z)}px`, ''], '');
      mx = px + g.x * z;
      my = py + ((g.a + g.b) / 2) * z;
    } else {
      guideEl(layer, used++, 'snap-guide snap-h',
        [`${px + g.a * z}px`, `${py + g.y * z}px`, `${Math.max(0, (g.b - g.a) * z)}px`, '', ''], '');
      mx = px + ((g.a + g.b) / 2) * z;
      my = py + g.y * z;
    }
    if (g.dist >= 0) {
      guideEl(layer, used++, 'snap-dist', [`${mx}px`, `${my}px`, '', '', 'translate(-50%, -50%)'], String(Math.round(g.dist)));
    }
  }
  while (layer.children.length > used) layer.lastElementChild.remove();
}

/** Empties the guide layer. */
export function clearGuides() {
  if (!guidesShown) return;
  guidesShown = '';
  $('snap-guides')?.replaceChildren();
}

// ---- drop display -----------------------------------------------------------------

function dropLine() {
  const doc = globalThis.document;
  let line = doc.getElementById('drop-line');
  if (!line) {
    line = doc.createElement('div');
    line.id = 'drop-line';
    line.hidden = true;
    doc.body.appendChild(line);
  }
  return line;
}

/**
 * Shows a drop result: marks the receiving node's element and places the
 * insertion line (at least 2 px thick, centred on its position); null
 * clears both.
 */
export function showDrop(drop) {
  const target = drop?.parent ? elOf(drop.parent.id) : null;
  if (target !== dropMarked || (target && !target.classList.contains('drop-target'))) {
    dropMarked?.classList.remove('drop-target');
    dropMarked = target;
    dropMarked?.classList.add('drop-target');
  }
  const doc = globalThis.document;
  if (!doc) return;
  const line = drop?.line ? dropLine() : doc.getElementById('drop-line');
  if (!line) return;
  if (!drop?.line) {
    line.hidden = true;
    lineShown = '';
    return;
  }
  const { x, y, w, h } = drop.line;
  const across = h <= w;
  const box = [`${across ? x : x - 1}px`, `${across ? y - 1 : y}px`, `${Math.max(2, w)}px`, `${Math.max(2, h)}px`];
  const key = box.join(' ');
  if (key === lineShown && !line.hidden) return;
  lineShown = key;
  line.style.left = box[0];
  line.style.top = box[1];
  line.style.width = box[2];
  line.style.height = box[3];
  line.hidden = false;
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

/**
 * The canvas as a drag's pointer meets it, read once while the page is laid
 * out: every real node element but the dragged one's subtree, in paint
 * order, with its client rectangle and the clip of the screens and
 * scrolling boxes around it (none from the dragged node's ancestors, which
 * the drag unclips); frame labels; the panels above the canvas; and the
 * view it was read at. Each move then hit-tests these rectangles instead of
 * asking the page, which would lay it out again and hit-test thousands of
 * positioned elements every frame.
 */
function captureHits(dragged) {
  const world = $('canvas');
  const wrap = $('canvas-wrap');
  if (!world || !wrap) return null;
  const draggedEl = elOf(dragged.id);
  const opened = new Set();
  for (let el = draggedEl?.parentElement; el && el !== world; el = el.parentElement) opened.add(el);
  const view = wrap.getBoundingClientRect();
  const boxes = [];
  const rects = new Map();
  const stack = [];
  const pushKids = (el, clip) => {
    for (let i = el.children.length - 1; i >= 0; i--) stack.push([el.children[i], clip]);
  };
  pushKids(world, { left: view.left, top: view.top, right: view.right, bottom: view.bottom });
  while (stack.length) {
    const [el, clip] = stack.pop();
    const cl = el.classList;
    if (cl.contains('frame-label')) {
      if (el.id !== 'frame-label-' + dragged.id) boxes.push({ id: null, rect: el.getBoundingClientRect(), clip });
      continue;
    }
    if (!cl.contains('node') || cl.contains('ghost') || el === draggedEl || !el.id.startsWith('node-') || el.style.display === 'none') continue;
    const rect = el.getBoundingClientRect();
    const id = el.id.slice(5);
    rects.set(id, rect);
    boxes.push({ id, rect, clip });
    pushKids(el, clipsContent(el) && !opened.has(el) ? clipRect(clip, rect) : clip);
  }
  return { boxes, rects, blockers: pointerBlockers(wrap, world), view: viewKey() };
}

const viewKey = () => `${Number(state.panX) || 0} ${Number(state.panY) || 0} ${zoomNow()}`;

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

// ---- presses -----------------------------------------------------------------------

/** Installs the press handler of one drawn node element (the renderer calls it for every node). */
export function attachNodeEvents(el, node) {
  // A redraw may keep the element for a new object of the same node: the press serves the one it stands for now.
  el.addEventListener('mousedown', (e) => onNodePress(e, el, drawnNode(el, node)));
}

function hasMods(e) {
  return e.shiftKey || e.ctrlKey || e.metaKey || e.altKey;
}

function onNodePress(e, el, node) {
  if (!designMode() || e.button !== 0) return;
  const editingEl = editingElement();
  if (editingEl && editingEl.contains(e.target)) {
    // Clicks inside the text being edited only move its caret.
    e.stopPropagation();
    return;
  }
  const handle = e.target.closest?.('.handle, .radius-handle');
  if (handle && handle.closest('.node') === el) {
    e.stopPropagation();
    e.preventDefault();
    if (!state.readonly && node.locked !== true) startHandleGesture(e, node, handle);
    return;
  }
  const own = toolPress.get(state.tool);
  if (own) {
    // Connect and Comment act once, on the innermost node pressed.
    e.stopImmediatePropagation();
    e.stopPropagation();
    own(node, e, el);
    return;
  }
  if ((state.tool !== 'select' && state.tool !== 'hand') || node.locked === true) return;
  e.stopPropagation();
  if (state.tool === 'hand') return;
  if (e.target === el && isScreenFrame(node) && !state.selected.has(node.id) && !hasMods(e)) {
    startMarquee(e, node.id);
    return;
  }
  const press = notePress(lastPress, node.id, Date.now());
  lastPress = press.last;
  if (press.double && onDoubleClick(e, el, node)) return;
  beginNodeDrag(clickTarget(node, e, state.selected, nodeLookup()), e);
}

// A double click: edit a selected text, drill one level deeper, or hint at a repeat's copies. True when handled.
function onDoubleClick(e, el, node) {
  if (node.type === 'text' && state.selected.has(node.id)) {
    if (state.readonly) return false;
    e.preventDefault();
    startTextEdit(node, el, false, e);
    return true;
  }
  const lookup = nodeLookup();
  const deeper = drillTarget(node, state.selected, lookup);
  if (deeper && deeper.id === node.id && node.type === 'text' && !state.readonly) {
    e.preventDefault();
    state.selected.clear();
    state.selected.add(node.id);
    render();
    startTextEdit(node, elOf(node.id), false, e);
    return true;
  }
  if (deeper) {
    state.selected.clear();
    beginNodeDrag(deeper, e);
    return true;
  }
  if (node.repeat) hintRepeat(e, el, node);
  return false;
}

// Copies of a repeat ignore the pointer; a press over one flashes the editable first item instead.
function hintRepeat(e, el, node) {
  const over = [...el.children].some((c) => {
    if (!c.classList.contains('repeat-copy')) return false;
    const b = c.getBoundingClientRect();
    return e.clientX >= b.left && e.clientX <= b.right && e.clientY >= b.top && e.clientY <= b.bottom;
  });
  if (!over) return;
  showToast('Rows after the first are copies drawn from data — double-click into the first row to edit them all');
  const kids = (node.children || []).map(elOf).filter((c) => c && c.parentElement === el);
  if (!kids.length) return;
  const box = kids.map((c) => c.getBoundingClientRect()).reduce((a, b) => ({
    left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom),
  }));
  const own = el.getBoundingClientRect();
  const z = zoomNow();
  const hint = el.ownerDocument.createElement('div');
  hint.className = 'repeat-hint';
  Object.assign(hint.style, {
    position: 'absolute', pointerEvents: 'none',
    left: `${(box.left - own.left) / z - el.clientLeft + el.scrollLeft}px`,
    top: `${(box.top - own.top) / z - el.clientTop + el.scrollTop}px`,
    width: `${(box.right - box.left) / z}px`,
    height: `${(box.bottom - box.top) / z}px`,
  });
  hint.addEventListener('animationend', () => hint.remove());
  el.appendChild(hint);
}

function restoreUnclipped() {
  for (const u of unclipped) {
    u.el.style.overflow = u.overflow;
    u.el.style.overflowX = u.overflowX;
    u.el.style.overflowY = u.overflowY;
  }
  unclipped = [];
}

function unclipAncestors(nodes) {
  const canvasEl = $('canvas');
  const seen = new Set(unclipped.map((u) => u.el));
  for (const n of nodes) {
    for (let el = elOf(n.id)?.parentElement; el && el !== canvasEl; el = el.parentElement) {
      if (seen.has(el)) continue;
      seen.add(el);
      unclipped.push({ el, overflow: el.style.overflow, overflowX: el.style.overflowX, overflowY: el.style.overflowY });
      el.style.overflow = 'visible';
      el.style.overflowX = 'visible';
      el.style.overflowY = 'visible';
    }
  }
}

function cancelFrame() {
  if (gesture?.frame) globalThis.cancelAnimationFrame?.(gesture.frame);
  if (gesture) gesture.frame = 0;
}

/**
 * Selects `node` for the press `e` and arms a drag: Alt makes it the only
 * selection (the copy comes with the first move), Shift, Ctrl or Cmd add it,
 * a plain press on an unselected node selects only it. A viewer only
 * selects. Also used by frame labels.
 */
export function beginNodeDrag(node, e) {
  if (!node) return;
  if (state.readonly) {
    if (!(e.shiftKey || e.ctrlKey || e.metaKey)) state.selected.clear();
    state.selected.add(node.id);
    redraw();
    return;
  }
  if (e.altKey || (!hasMods(e) && !state.selected.has(node.id))) state.selected.clear();
  state.selected.add(node.id);
  // Only the elements whose selection changed are drawn again.
  redraw();
  cancelFrame();
  restoreUnclipped();
  gesture = null;
  // A locked node (selected from Layers) is selected but never moved.
  if (node.locked === true) return;
  const lookup = nodeLookup();
  const r = wrapRect();
  const multi = !e.altKey && state.selected.size > 1
    ? movingNodes(state.selected, lookup).map((n) => ({ node: n, x: n.x, y: n.y, free: isFree(n, lookup) }))
    : null;
  const free = isFree(node, lookup);
  const at = nodeWorldRect(node, lookup, r);
  const pointer = clientToWorld(e.clientX, e.clientY, r);
  gesture = {
    kind: 'drag', node, sx: e.clientX, sy: e.clientY, press: { x: node.x, y: node.y }, free,
    clone: e.altKey ? node : null, multi, targets: !multi && free && !e.altKey ? captureTargets(node, lookup) : null,
    grab: { x: pointer.x - at.CX, y: pointer.y - at.CY }, pending: null, frame: 0, started: false,
  };
  saveHistory();
}

// ---- the viewport's press (capture phase) --------------------------------------------

function onViewportPress(e) {
  if (!designMode()) return;
  closeMenus();
  const editingEl = editingElement();
  if (editingEl && !editingEl.contains(e.target)) endTextEdit();
  if (e.button === 1 || (e.button === 0 && state.tool === 'hand')) {
    e.preventDefault();
    gesture = { kind: 'pan', sx: e.clientX, sy: e.clientY, panX: Number(state.panX) || 0, panY: Number(state.panY) || 0 };
    globalThis.document.body.classList.add('panning');
    return;
  }
  if (e.button !== 0) return;
  if (state.tool === 'container' || state.tool === 'text' || state.tool === 'section') {
    e.preventDefault();
    if (state.readonly) return;
    gesture = { kind: 'draw', type: state.tool, sx: e.clientX, sy: e.clientY, start: clientToWorld(e.clientX, e.clientY) };
    return;
  }
  if (state.tool !== 'select') return;
  if (e.target.closest?.('#canvas .node, #canvas .frame-label')) return;
  state.selected.clear();
  render();
  startMarquee(e, null);
}

function startMarquee(e, screenId) {
  e.preventDefault();
  const doc = globalThis.document;
  const active = doc.activeElement;
  if (active && active !== doc.body && typeof active.blur === 'function') active.blur();
  doc.getSelection?.()?.removeAllRanges();
  gesture = { kind: 'marquee', sx: e.clientX, sy: e.clientY, screenId };
  showBox(e.clientX, e.clientY, e.clientX, e.clientY);
}

// The selection box between two client points, in viewport px.
function showBox(ax, ay, bx, by) {
  const box = $('selection-box');
  if (!box) return;
  const r = wrapRect();
  box.style.left = `${Math.min(ax, bx) - r.left}px`;
  box.style.top = `${Math.min(ay, by) - r.top}px`;
  box.style.width = `${Math.abs(bx - ax)}px`;
  box.style.height = `${Math.abs(by - ay)}px`;
  box.hidden = false;
}

function hideBox() {
  const box = $('selection-box');
  if (box) box.hidden = true;
}

// ---- handles: resize and corner radius -----------------------------------------------

function startHandleGesture(e, node, handle) {
  const lookup = nodeLookup();
  if (handle.classList.contains('radius-handle')) {
    gesture = { kind: 'radius', node, corner: handle.dataset.radius };
    saveHistory();
    return;
  }
  const p = worldPosVia(node, lookup);
  gesture = {
    kind: 'resize', node, handle: handle.dataset.handle, sx: e.clientX, sy: e.clientY,
    press: { x: Number(node.x) || 0, y: Number(node.y) || 0, w: Number(node.w) || 0, h: Number(node.h) || 0 },
    origin: { x: p.x - (Number(node.x) || 0), y: p.y - (Number(node.y) || 0) },
    targets: captureTargets(node, lookup), axes: nodeAxes(node),
  };
}

function moveResize(e) {
  const g = gesture;
  const z = zoomNow();
  const corner = g.handle.length === 2;
  let box = resizeBox(g.press, g.handle, (e.clientX - g.sx) / z, (e.clientY - g.sy) / z, g.axes, e.shiftKey, e.altKey);
  if (isUpright(g.node) && !(e.shiftKey && corner) && !e.altKey) {
    const snapped = snapResize({ ...box, x: box.x + g.origin.x, y: box.y + g.origin.y }, g.handle, g.targets, z);
    box = { x: snapped.x - g.origin.x, y: snapped.y - g.origin.y, w: snapped.w, h: snapped.h };
    if (snapped.guides.length) drawGuides(snapped.guides);
    else clearGuides();
  } else {
    clearGuides();
  }
  Object.assign(g.node, box);
  updateNodeEl(g.node);
  hooks.renderProps?.();
}

function moveRadius(e) {
  const { node, corner } = gesture;
  const el = elOf(node.id);
  if (!el) return;
  const b = el.getBoundingClientRect();
  const z = zoomNow();
  node.radius = radiusFromPointer(node, corner, (e.clientX - (b.left + b.right) / 2) / z, (e.clientY - (b.top + b.bottom) / 2) / z);
  updateNodeEl(node);
  positionRadiusHandles(el, node);
  hooks.renderProps?.();
}

// ---- dragging ----------------------------------------------------------------------

function markDragged(node, dx, dy, free) {
  updateNodeEl(node);
  const el = elOf(node.id);
  if (!el) return;
  el.classList.add('drag-source');
  if (!free) applyDragTransform(el, node, dx, dy);
}

// A single dragged element moves by its transform alone, on a compositing
// layer of its own (`drag-layer`) while the gesture runs: a free node's left
// and top stay where the press found them, so a frame of the drag lays out
// nothing and repaints nothing of the rest of the canvas. The drop draws the
// node at its new place (settleDragged first takes the layer away).
function moveDragged(g, node, dx, dy) {
  const el = elOf(node.id);
  if (!el) return;
  if (!el.classList.contains('drag-layer')) el.classList.add('drag-source', 'drag-layer');
  if (g.free) {
    applyDragTransform(el, node, (Number(node.x) || 0) - (Number(g.press.x) || 0), (Number(node.y) || 0) - (Number(g.press.y) || 0));
    placeFrameLabel(node);
  } else {
    applyDragTransform(el, node, dx, dy);
  }
}

// Ends what moveDragged set up: the element leaves its layer and stands where its node says.
function settleDragged(node) {
  const el = elOf(node.id);
  if (!el?.classList.contains('drag-layer')) return;
  el.classList.remove('drag-layer');
  updateNodeEl(node);
}

function showPosition(node) {
  const doc = globalThis.document;
  for (const [id, v] of [['p-x', node.x], ['p-y', node.y]]) {
    const input = doc.getElementById(id);
    const text = String(Math.round(Number(v) || 0));
    if (input && doc.activeElement !== input && input.value !== text) input.value = text;
  }
}

// Applies the latest pointer position of a drag; runs once per animation frame.
function processDrag() {
  const g = gesture;
  if (!g || g.kind !== 'drag') return;
  g.frame = 0;
  const e = g.pending;
  g.pending = null;
  if (!e) return;
  const doc = globalThis.document;
  // Geometry first, while the last frame's layout is clean; read again only when the view moved.
  if (!g.multi && (!g.hits || g.hits.view !== viewKey())) g.hits = captureHits(g.node);
  doc.body.classList.add('dragging-node');
  let lookup = nodeLookup();
  const z = zoomNow();
  const dx = (e.clientX - g.sx) / z;
  const dy = (e.clientY - g.sy) / z;
  if (!g.started) {
    g.started = true;
    const moving = g.multi ? g.multi.map((m) => m.node) : [g.node];
    unclipAncestors(moving);
    // Dimmed from the first move on.
    for (const n of moving) elOf(n.id)?.classList.add('drag-source');
  }
  if (g.multi) {
    for (const m of g.multi) {
      m.node.x = m.x + dx;
      m.node.y = m.y + dy;
      markDragged(m.node, dx, dy, m.free);
    }
    return;
  }
  if (g.clone) {
    const copy = cloneNodeInPlace(g.clone);
    g.clone = null;
    if (copy) {
      g.node = copy;
      g.press = { x: copy.x, y: copy.y };
      state.selected.clear();
      state.selected.add(copy.id);
      render();
      lookup = nodeLookup();
      g.free = isFree(copy, lookup);
      g.targets = g.free ? captureTargets(copy, lookup) : null;
      g.hits = captureHits(copy);
      restoreUnclipped();
      unclipAncestors([copy]);
      elOf(copy.id)?.classList.add('drag-source');
      clearGuides();
    }
  }
  const node = g.node;
  const drop = dropAt(e.clientX, e.clientY, node, null, lookup, g.hits);
  node.x = g.press.x + dx;
  node.y = g.press.y + dy;
  if (g.targets && isUpright(node)) {
    const p = worldPosVia(node, lookup);
    const snap = snapMove({ x: p.x, y: p.y, w: Number(node.w) || 0, h: Number(node.h) || 0 }, g.targets, z);
    node.x += snap.dx;
    node.y += snap.dy;
    if (snap.guides.length) drawGuides(snap.guides);
    else clearGuides();
  } else {
    clearGuides();
  }
  moveDragged(g, node, dx, dy);
  showDrop(drop);
  showPosition(node);
}

function queueDrag(e) {
  const g = gesture;
  g.pending = { clientX: e.clientX, clientY: e.clientY };
  if (!g.frame) g.frame = globalThis.requestAnimationFrame(processDrag);
}

// Places a single moved node where it was let go; answers the landing centre when it was placed by its centre.
function dropNode(g, x, y) {
  const lookup = nodeLookup();
  const node = g.node;
  const drop = dropAt(x, y, node, null, lookup, g.hits);
  const pointer = clientToWorld(x, y);
  const landing = { x: pointer.x - g.grab.x, y: pointer.y - g.grab.y };
  const from = node.parentId ?? null;
  const to = drop.parent ? drop.parent.id : null;
  const moved = (name) => showToast(name === null ? 'Moved to canvas' : `Moved into "${name}"`);
  if (drop.parent && isFlex(drop.parent)) {
    if (to !== from) {
      if (!reparentNode(node, to)) return restorePress(g);
      moved(drop.parent.name ?? '');
    } else {
      node.x = g.press.x;
      node.y = g.press.y;
    }
    const list = drop.parent.children;
    const at = list.indexOf(node.id);
    if (at >= 0) list.splice(at, 1);
    list.splice(Math.max(0, Math.min(drop.index ?? list.length, list.length)), 0, node.id);
    return null;
  }
  if (to !== from) {
    const size = drawnSize(node);
    if (!reparentNode(node, to)) return restorePress(g);
    moved(drop.parent ? drop.parent.name ?? '' : null);
    if (drop.parent && isSingleChild(drop.parent)) {
      node.x = 0;
      node.y = 0;
      return null;
    }
    const origin = worldOrigin(drop.parent, lookup);
    node.x = Math.round(landing.x - size.w / 2 - origin.x);
    node.y = Math.round(landing.y - size.h / 2 - origin.y);
    return landing;
  }
  const parent = from === null ? null : lookup(from);
  if (parent && isSingleChild(parent)) {
    node.x = 0;
    node.y = 0;
  } else if (!g.free) {
    restorePress(g);
  }
  return null;
}

function restorePress(g) {
  g.node.x = g.press.x;
  g.node.y = g.press.y;
  return null;
}

function finishDrag(e) {
  const g = gesture;
  cancelFrame();
  // The pending move first, so the drop lands exactly where the pointer let go.
  if (g.started || g.pending) {
    g.pending = { clientX: e.clientX, clientY: e.clientY };
    processDrag();
  }
  showDrop(null);
  clearGuides();
  gesture = null;
  const moved = Math.hypot(e.clientX - g.sx, e.clientY - g.sy) > MOVE_PX;
  let landing = null;
  if (!g.started) {
    // A press without movement changes nothing but the selection it made.
  } else if (g.multi) {
    for (const m of g.multi) {
      if (!m.free) {
        m.node.x = m.x;
        m.node.y = m.y;
      }
    }
  } else if (moved) {
    landing = dropNode(g, e.clientX, e.clientY);
  } else if (!g.free) {
    restorePress(g);
  }
  // Written only now that the drop has read the page, so its reads find the layout of the last frame.
  if (!g.multi) settleDragged(g.node);
  restoreUnclipped();
  globalThis.document.body.classList.remove('dragging-node');
  redraw();
  if (landing) recentre(g.node, landing);
  if (g.started) saveHistory();
}

// Now that the node is drawn at its real size, puts its centre back on the landing point.
function recentre(node, landing) {
  const el = elOf(node.id);
  if (!el) return;
  const c = nodeWorldRect(node);
  const dx = Math.round(landing.x - c.CX);
  const dy = Math.round(landing.y - c.CY);
  if (!dx && !dy) return;
  node.x += dx;
  node.y += dy;
  updateNodeEl(node);
  hooks.renderProps?.();
}

// ---- drawing -----------------------------------------------------------------------

function moveDraw(e) {
  const g = gesture;
  const r = wrapRect();
  if (g.type === 'text') {
    showDrop(drawTargetAt(g.sx, g.sy, 'text'));
    return;
  }
  showBox(g.sx, g.sy, e.clientX, e.clientY);
  if (g.type === 'container') {
    const box = drawnBox(g.start, clientToWorld(e.clientX, e.clientY, r));
    const mid = worldToClient(box.x + box.w / 2, box.y + box.h / 2, r);
    showDrop(drawTargetAt(mid.x, mid.y, 'container'));
  }
}

function finishDraw(e) {
  const g = gesture;
  gesture = null;
  hideBox();
  showDrop(null);
  if (state.readonly) return;
  const r = wrapRect();
  const type = g.type;
  const box = type === 'text'
    ? { x: g.start.x, y: g.start.y, w: 10, h: 10 }
    : drawnBox(g.start, clientToWorld(e.clientX, e.clientY, r));
  let drop = { parent: null };
  if (type === 'text') {
    drop = drawTargetAt(g.sx, g.sy, type);
  } else if (type !== 'section') {
    const mid = worldToClient(box.x + box.w / 2, box.y + box.h / 2, r);
    drop = drawTargetAt(mid.x, mid.y, type);
  }
  const parent = drop.parent;
  let x = Math.round(box.x);
  let y = Math.round(box.y);
  if (parent && isSingleChild(parent)) {
    x = 0;
    y = 0;
  } else if (parent) {
    const o = worldOrigin(parent);
    x = Math.round(box.x - o.x);
    y = Math.round(box.y - o.y);
  }
  const node = makeNode(type, x, y, Math.round(box.w), Math.round(box.h), parent ? parent.id : null);
  if (type === 'text') node.text = '';
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    if (drop.index !== undefined) parent.children.splice(Math.min(drop.index, parent.children.length), 0, node.id);
    else parent.children.push(node.id);
  }
  if (type === 'section') adoptFrames(node, worldRect(box.x, box.y, box.w, box.h));
  state.selected.clear();
  state.selected.add(node.id);
  hooks.setTool?.('select');
  render();
  if (type === 'text') startTextEdit(node, elOf(node.id), true, null);
  else saveHistory();
}

// A drawn section takes in every screen of the open page that lies entirely inside it.
function adoptFrames(section, area) {
  const page = activePage()?.id ?? state.activePageId;
  for (const f of pageRoots(page)) {
    if (f.type !== 'frame' || f.id === section.id) continue;
    const x = Number(f.x) || 0;
    const y = Number(f.y) || 0;
    if (rectInside(worldRect(x, y, Number(f.w) || 0, Number(f.h) || 0), area)) reparentNode(f, section.id);
  }
}

// ---- marquee -----------------------------------------------------------------------

function finishMarquee(e) {
  const g = gesture;
  gesture = null;
  hideBox();
  const w = Math.abs(e.clientX - g.sx);
  const h = Math.abs(e.clientY - g.sy);
  if (w > MARQUEE_PX && h > MARQUEE_PX) {
    const box = { left: Math.min(g.sx, e.clientX), top: Math.min(g.sy, e.clientY), right: Math.max(g.sx, e.clientX), bottom: Math.max(g.sy, e.clientY) };
    const screen = g.screenId ? getNode(g.screenId) : null;
    const lookup = nodeLookup();
    const pool = screen
      ? (screen.children || []).map(lookup).filter(Boolean)
      : pageRoots(activePage()?.id ?? state.activePageId);
    if (screen) state.selected.clear();
    for (const n of pool) {
      if (n.locked === true || n.visible === false) continue;
      const el = elOf(n.id);
      if (el && rectsOverlap(el.getBoundingClientRect(), box)) state.selected.add(n.id);
    }
    render();
  } else if (g.screenId) {
    state.selected.clear();
    state.selected.add(g.screenId);
    render();
  }
}

// ---- window moves and releases ---------------------------------------------------------

function onMove(e) {
  if (!gesture) {
    if (designMode()) hoverMeasure(e);
    return;
  }
  switch (gesture.kind) {
    case 'pan':
      state.panX = gesture.panX + (e.clientX - gesture.sx);
      state.panY = gesture.panY + (e.clientY - gesture.sy);
      applyTransform();
      break;
    case 'drag':
      queueDrag(e);
      break;
    case 'marquee':
      showBox(gesture.sx, gesture.sy, e.clientX, e.clientY);
      break;
    case 'draw':
      moveDraw(e);
      break;
    case 'resize':
      moveResize(e);
      break;
    case 'radius':
      moveRadius(e);
      break;
    default:
  }
}

// With Alt held over another node, the distances between it and the single selected node.
function hoverMeasure(e) {
  if (!e.altKey || state.selected.size !== 1) {
    clearGuides();
    return;
  }
  const over = e.target?.closest?.('#canvas .node[id^="node-"]');
  const selId = [...state.selected][0];
  const lookup = nodeLookup();
  const sel = lookup(selId);
  const hovered = over ? lookup(over.id.slice(5)) : null;
  if (!sel || !hovered || hovered.id === selId) {
    clearGuides();
    return;
  }
  drawGuides(measureGuides(nodeWorldRect(sel, lookup), nodeWorldRect(hovered, lookup)));
}

function onRelease(e) {
  const g = gesture;
  if (!g) return;
  switch (g.kind) {
    case 'pan':
      gesture = null;
      globalThis.document.body.classList.remove('panning');
      break;
    case 'drag':
      finishDrag(e);
      break;
    case 'marquee':
      finishMarquee(e);
      break;
    case 'draw':
      finishDraw(e);
      break;
    case 'resize':
    case 'radius':
      gesture = null;
      clearGuides();
      saveHistory();
      render();
      break;
    default:
      gesture = null;
  }
}

/** True while a pointer gesture (pan, drag, draw, marquee, resize, radius) runs. */
export function gestureRunning() {
  return gesture !== null;
}

let started = false;

/**
 * Installs the canvas handlers once: the viewport's press (capture phase),
 * window moves and releases, the suppressed browser menu and dragging, and
 * the text editing and context menu handlers; registers the press hooks the
 * renderer calls.
 */
export function initCanvasEvents() {
  if (started) return;
  started = true;
  const doc = globalThis.document;
  const win = doc?.defaultView;
  setHooks({ attachNodeEvents, beginNodeDrag, isEditingText, suspendEdit: suspendTextEdit });
  if (!doc) return;
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  const wrap = $('canvas-wrap');
  wrap?.addEventListener('mousedown', onViewportPress, true);
  wrap?.addEventListener('dragstart', (e) => {
    const editingEl = editingElement();
    if (!(editingEl && editingEl.contains(e.target))) e.preventDefault();
  });
  wrap?.addEventListener('contextmenu', (e) => {
    if (designMode()) openContextMenu(e);
  });
  win?.addEventListener('mousemove', onMove);
  win?.addEventListener('mouseup', onRelease);
  doc.addEventListener('keyup', (e) => {
    if (e.key === 'Alt' && gesture?.kind !== 'drag') clearGuides();
  });
  initEditEvents();
}
