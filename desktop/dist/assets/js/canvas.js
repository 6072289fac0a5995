// The canvas's mouse handling in the Design tab: which element a press
// selects, drawing containers, texts and sections, the marquee, panning,
// resizing and corner-radius drags with snapping, and the Alt-hover
// measurement; dragging nodes (in and out of rows, columns, wraps, stacks,
// sections and screens, with an insertion line, and Alt-drag copies) lives
// in canvas-drag.js, measuring in canvas-measure.js, the marks (guides,
// insertion line, selection box) in canvas-marks.js, text editing and the
// context menu in canvas-edit.js. The rules behind every decision
// (selection levels, drop targets, insertion points, snapping, resize
// arithmetic, where marks go) are in canvas-rules.js and
// canvas-place-rules.js, so the handlers only read events, measure elements
// and apply what the rules answer.
//
// One gesture runs at a time, from a press to the next release; every
// listener it needs is installed once and looks at `pointer.gesture`
// (canvas-gesture.js). A finished gesture is one undo step.

import { state, getNode, makeNode } from './state.js';
import { saveHistory } from './history.js';
import { hooks, setHooks } from './hooks.js';
import { reparentNode, isScreenFrame, isSingleChild, pageRoots, activePage } from './nodes.js';
import { render, updateNodeEl } from './render.js';
import { positionRadiusHandles, drawnNode } from './canvas-draw.js';
import { applyTransform } from './viewport.js';
import { $, showToast, closeMenus } from './utils.js';
import {
  clickTarget, drillTarget, notePress, drawnBox, rectsOverlap, worldRect, snapResize, measureGuides, nodeAxes, isUpright,
  resizeBox, radiusFromPointer,
} from './canvas-rules.js';
import { worldPosition, marqueeRect, unionRect, hintPlace, framesInside } from './canvas-place-rules.js';
import {
  elOf, zoomNow, nodeLookup, wrapRect, clientToWorld, worldToClient, nodeWorldRect, worldOrigin, captureTargets, drawTargetAt,
} from './canvas-measure.js';
import { drawGuides, clearGuides, showDrop, showBox, hideBox } from './canvas-marks.js';
import { pointer } from './canvas-gesture.js';
import { beginNodeDrag, queueDrag, finishDrag, hasMods } from './canvas-drag.js';
import {
  startTextEdit, endTextEdit, isEditingText, editingElement, suspendTextEdit, openContextMenu, initEditEvents,
} from './canvas-edit.js';

// Tools that handle node presses themselves (Connect, Comment), by tool name.
const toolPress = new Map();

const designMode = () => !!globalThis.document?.body?.classList.contains('design-mode');

/**
 * Lets a tool other than select and hand take presses on node elements: while
 * `tool` is active, `fn(node, event, element)` runs once for the innermost
 * pressed node element and the press goes no further.
 */
export function registerToolPress(tool, fn) {
  if (typeof fn === 'function') toolPress.set(tool, fn);
  else toolPress.delete(tool);
}

// ---- presses -----------------------------------------------------------------------

/** Installs the press handler of one drawn node element (the renderer calls it for every node). */
export function attachNodeEvents(el, node) {
  // A redraw may keep the element for a new object of the same node: the press serves the one it stands for now.
  el.addEventListener('mousedown', (e) => onNodePress(e, el, drawnNode(el, node)));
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
  const press = notePress(pointer.lastPress, node.id, Date.now());
  pointer.lastPress = press.last;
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
  const box = unionRect(kids.map((c) => c.getBoundingClientRect()));
  const place = hintPlace(box, el.getBoundingClientRect(), zoomNow(), el);
  const hint = el.ownerDocument.createElement('div');
  hint.className = 'repeat-hint';
  Object.assign(hint.style, { position: 'absolute', pointerEvents: 'none', ...place });
  hint.addEventListener('animationend', () => hint.remove());
  el.appendChild(hint);
}

// ---- the viewport's press (capture phase) --------------------------------------------

function onViewportPress(e) {
  if (!designMode()) return;
  closeMenus();
  const editingEl = editingElement();
  if (editingEl && !editingEl.contains(e.target)) endTextEdit();
  if (e.button === 1 || (e.button === 0 && state.tool === 'hand')) {
    e.preventDefault();
    pointer.gesture = { kind: 'pan', sx: e.clientX, sy: e.clientY, panX: Number(state.panX) || 0, panY: Number(state.panY) || 0 };
    globalThis.document.body.classList.add('panning');
    return;
  }
  if (e.button !== 0) return;
  if (state.tool === 'container' || state.tool === 'text' || state.tool === 'section') {
    e.preventDefault();
    if (state.readonly) return;
    pointer.gesture = { kind: 'draw', type: state.tool, sx: e.clientX, sy: e.clientY, start: clientToWorld(e.clientX, e.clientY) };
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
  pointer.gesture = { kind: 'marquee', sx: e.clientX, sy: e.clientY, screenId };
  showBox(e.clientX, e.clientY, e.clientX, e.clientY);
}

// ---- handles: resize and corner radius -----------------------------------------------

function startHandleGesture(e, node, handle) {
  const lookup = nodeLookup();
  if (handle.classList.contains('radius-handle')) {
    pointer.gesture = { kind: 'radius', node, corner: handle.dataset.radius };
    saveHistory();
    return;
  }
  const p = worldPosition(node, lookup);
  pointer.gesture = {
    kind: 'resize', node, handle: handle.dataset.handle, sx: e.clientX, sy: e.clientY,
    press: { x: Number(node.x) || 0, y: Number(node.y) || 0, w: Number(node.w) || 0, h: Number(node.h) || 0 },
    origin: { x: p.x - (Number(node.x) || 0), y: p.y - (Number(node.y) || 0) },
    targets: captureTargets(node, lookup), axes: nodeAxes(node),
  };
}

function moveResize(e) {
  const g = pointer.gesture;
  const z = zoomNow();
  const corner = g.handle.length === 2;
  let box = resizeBox(g.press, g.handle, (e.clientX - g.sx) / z, (e.clientY - g.sy) / z, g.axes, e.shiftKey, e.altKey);
  if (isUpright(g.node) && !(e.shiftKey && corner) && !e.altKey) {
    const snapped = snapResize({ ...box, x: box.x + g.origin.x, y: box.y + g.origin.y }, g.handle, g.targets, z);
    box = { x: snapped.x - g.origin.x, y: snapped.y - g.origin.y, w: snapped.w, h: snapped.h };
    drawGuides(snapped.guides);
  } else {
    // Hidden, not removed: the layer keeps its elements until the release, so a move adds and removes nothing.
    drawGuides([]);
  }
  Object.assign(g.node, box);
  updateNodeEl(g.node);
  hooks.renderProps?.();
}

function moveRadius(e) {
  const { node, corner } = pointer.gesture;
  const el = elOf(node.id);
  if (!el) return;
  const b = el.getBoundingClientRect();
  const z = zoomNow();
  node.radius = radiusFromPointer(node, corner, (e.clientX - (b.left + b.right) / 2) / z, (e.clientY - (b.top + b.bottom) / 2) / z);
  updateNodeEl(node);
  positionRadiusHandles(el, node);
  hooks.renderProps?.();
}

// ---- drawing -----------------------------------------------------------------------

function moveDraw(e) {
  const g = pointer.gesture;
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
  const g = pointer.gesture;
  pointer.gesture = null;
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
  for (const f of framesInside(pageRoots(page), section.id, area)) reparentNode(f, section.id);
}

// ---- marquee -----------------------------------------------------------------------

function finishMarquee(e) {
  const g = pointer.gesture;
  pointer.gesture = null;
  hideBox();
  const box = marqueeRect(g.sx, g.sy, e.clientX, e.clientY);
  if (box) {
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
  if (!pointer.gesture) {
    if (designMode()) hoverMeasure(e);
    return;
  }
  switch (pointer.gesture.kind) {
    case 'pan':
      state.panX = pointer.gesture.panX + (e.clientX - pointer.gesture.sx);
      state.panY = pointer.gesture.panY + (e.clientY - pointer.gesture.sy);
      applyTransform();
      break;
    case 'drag':
      queueDrag(e);
      break;
    case 'marquee':
      showBox(pointer.gesture.sx, pointer.gesture.sy, e.clientX, e.clientY);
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
  const g = pointer.gesture;
  if (!g) return;
  switch (g.kind) {
    case 'pan':
      pointer.gesture = null;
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
      pointer.gesture = null;
      clearGuides();
      // Both write their node only; what its element's restyling measured was noted as written.
      saveHistory({ changed: [g.node] });
      render();
      break;
    default:
      pointer.gesture = null;
  }
}

/** True while a pointer gesture (pan, drag, draw, marquee, resize, radius) runs. */
export function gestureRunning() {
  return pointer.gesture !== null;
}

/**
 * Installs the canvas handlers once: the viewport's press (capture phase),
 * window moves and releases, the suppressed browser menu and dragging, and
 * the text editing and context menu handlers; registers the press hooks the
 * renderer calls.
 */
export function initCanvasEvents() {
  if (pointer.started) return;
  pointer.started = true;
  const doc = globalThis.document;
  const win = doc?.defaultView;
  setHooks({ attachNodeEvents, beginNodeDrag, isEditingText, gestureRunning, suspendEdit: suspendTextEdit });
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
    if (e.key === 'Alt' && pointer.gesture?.kind !== 'drag') clearGuides();
  });
  initEditEvents();
}
