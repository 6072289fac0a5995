// Dragging nodes on the canvas: the press that arms a drag (selection
// first), the move applied once per frame (the geometry read among the
// frame's reads, the move written among its writes), Alt-drag copies,
// snapping, the drop into rows, columns, wraps, stacks, sections and
// screens, and the one undo step at the end.

import { state, getNode } from './state.js';
import { saveHistory } from './history.js';
import { hooks } from './hooks.js';
import { reparentNode, isFlex, isSingleChild } from './nodes.js';
import { cloneNodeInPlace } from './operations.js';
import { render, redraw, updateNodeEl, placeFrameLabel } from './render.js';
import { applyDragTransform } from './canvas-draw.js';
import { showToast } from './utils.js';
import { frames } from './frame.js';
import { movingNodes, snapMove, isUpright, MOVE_PX } from './canvas-rules.js';
import { isFree, worldPosition } from './canvas-place-rules.js';
import { centredAt } from './app-rules.js';
import {
  elOf, zoomNow, nodeLookup, wrapRect, clientToWorld, nodeWorldRect, worldOrigin, drawnSize, captureTargets, captureHits,
  dropAt, viewKey,
} from './canvas-measure.js';
import { drawGuides, clearGuides, showDrop } from './canvas-marks.js';
import { pointer, restoreUnclipped, unclipAncestors } from './canvas-gesture.js';

/** Whether a press holds Shift, Ctrl, Cmd or Alt. */
export function hasMods(e) {
  return e.shiftKey || e.ctrlKey || e.metaKey || e.altKey;
}

function cancelFrame() {
  if (pointer.gesture?.frame) frames.cancel(pointer.gesture.frame);
  if (pointer.gesture) pointer.gesture.frame = null;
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
  pointer.gesture = null;
  // A locked node (selected from Layers) is selected but never moved.
  if (node.locked === true) return;
  const lookup = nodeLookup();
  const r = wrapRect();
  const multi = !e.altKey && state.selected.size > 1
    ? movingNodes(state.selected, lookup).map((n) => ({ node: n, x: n.x, y: n.y, free: isFree(n, lookup) }))
    : null;
  const free = isFree(node, lookup);
  const at = nodeWorldRect(node, lookup, r);
  const hand = clientToWorld(e.clientX, e.clientY, r);
  pointer.gesture = {
    kind: 'drag', node, sx: e.clientX, sy: e.clientY, press: { x: node.x, y: node.y }, free,
    clone: e.altKey ? node : null, multi, targets: !multi && free && !e.altKey ? captureTargets(node, lookup) : null,
    grab: { x: hand.x - at.CX, y: hand.y - at.CY }, pending: null, frame: null, started: false,
  };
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

// The canvas geometry a drag hit-tests, read again only when the view moved.
function measureDrag(g) {
  if (!g.multi && (!g.hits || g.hits.view !== viewKey())) g.hits = captureHits(g.node);
}

// A drag's frame, read phase: the geometry, while the page is laid out and
// before any view writes in this frame; the move follows in its write phase.
function readDrag() {
  const g = pointer.gesture;
  if (!g || g.kind !== 'drag') return;
  measureDrag(g);
  g.frame = frames.write(processDrag);
}

// Applies the latest pointer position of a drag; runs once per frame (and once more on release).
function processDrag() {
  const g = pointer.gesture;
  if (!g || g.kind !== 'drag') return;
  g.frame = null;
  const e = g.pending;
  g.pending = null;
  if (!e) return;
  const doc = globalThis.document;
  // Geometry first, while the last frame's layout is clean (a no-op after readDrag).
  measureDrag(g);
  let lookup = nodeLookup();
  const z = zoomNow();
  const dx = (e.clientX - g.sx) / z;
  const dy = (e.clientY - g.sy) / z;
  if (!g.started) {
    g.started = true;
    // What changed before the gesture is committed before its first move; a
    // press that only selects commits nothing, so a typed value waits for the next commit.
    saveHistory();
    // Once: even an unchanged class list written again restyles the page's tooltips.
    doc.body.classList.add('dragging-node');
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
    const p = worldPosition(node, lookup);
    const snap = snapMove({ x: p.x, y: p.y, w: Number(node.w) || 0, h: Number(node.h) || 0 }, g.targets, z);
    node.x += snap.dx;
    node.y += snap.dy;
    drawGuides(snap.guides);
  } else {
    drawGuides([]);
  }
  moveDragged(g, node, dx, dy);
  showDrop(drop);
  showPosition(node);
}

/** Notes a drag's pointer move; the next frame applies the latest one. */
export function queueDrag(e) {
  const g = pointer.gesture;
  g.pending = { clientX: e.clientX, clientY: e.clientY };
  if (!g.frame) g.frame = frames.read(readDrag);
}

// Places a single moved node where it was let go; answers the landing centre when it was placed by its centre.
function dropNode(g, x, y) {
  const lookup = nodeLookup();
  const node = g.node;
  const drop = dropAt(x, y, node, null, lookup, g.hits);
  const hand = clientToWorld(x, y);
  const landing = { x: hand.x - g.grab.x, y: hand.y - g.grab.y };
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
    // Counted from the new parent's origin.
    const place = centredAt(landing.x - origin.x, landing.y - origin.y, size.w, size.h);
    node.x = place.x;
    node.y = place.y;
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

/** Ends a drag at the release `e`: applies the last move, drops the node and records one undo step when it moved. */
export function finishDrag(e) {
  const g = pointer.gesture;
  cancelFrame();
  // The pending move first, so the drop lands exactly where the pointer let go.
  if (g.started || g.pending) {
    g.pending = { clientX: e.clientX, clientY: e.clientY };
    processDrag();
  }
  showDrop(null);
  clearGuides();
  pointer.gesture = null;
  const moved = Math.hypot(e.clientX - g.sx, e.clientY - g.sy) > MOVE_PX;
  const from = g.node.parentId ?? null;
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
  if (g.started) saveHistory({ changed: dragWrote(g, from) });
}

// The nodes a drag wrote: those it moved, and the parents it took the node
// from and put it into (their children); what the redraw measured was noted
// as written by the drawing.
function dragWrote(g, from) {
  const moved = g.multi ? g.multi.map((m) => m.node) : [g.node];
  const wrote = new Set(moved);
  for (const id of [from, ...moved.map((n) => n.parentId)]) {
    const parent = id === null || id === undefined ? undefined : getNode(id);
    if (parent) wrote.add(parent);
  }
  return wrote;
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
