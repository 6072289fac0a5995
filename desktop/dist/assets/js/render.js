// The canvas renderer: the open page of the design drawn as page elements.
//
// A full `render()` draws every node of the open page anew (canvas-draw.js
// draws them) and puts the drawing in the world layer, keeping old elements
// that equal the new ones (canvas-patch.js); `redraw()` draws again only
// what changed since. Either way the panels are refreshed and `flow:render`
// fires afterwards. Per-frame work (drag, resize, nudge, a typed property)
// goes through `updateNodeEl`, which restyles one existing element and
// never its children. Pan, zoom and the wheel live in viewport.js.

import { state, getNode, getMasterNode } from './state.js';
import { hooks, setHooks } from './hooks.js';
import { renderPages } from './pages.js';
import { rootScope, scopeFor, viewOf, boundColor, resetScopes } from './data.js';
import { assignPages, pageRoots, activePage } from './nodes.js';
import {
  BOXED, num, px, placementStyle, layoutStyle, scrollStyle, boxStyle, iconTint, paintOrder,
} from './render-rules.js';
import {
  beginDrawing, endDrawing, drawRoot, foldMeasuredSizes, setStyle, applyScreenFold, applyTextStyle, syncTextSize,
  positionRadiusHandles,
} from './canvas-draw.js';
import { copyMasterSize } from './canvas-draw-rules.js';
import { putDrawing, remember, patchable, redrawChanged, unwatched } from './canvas-patch.js';
import { renderLayers, initLayers } from './layers.js';
import { initRulers } from './rulers.js';
import { initViewport } from './viewport.js';
import { $ } from './utils.js';
import { frames } from './frame.js';

// How long the first drawing of an opened design waits for its painted frame
// before it measures anyway (a page out of sight gets no frames).
export const FIRST_PAINT_WAIT_MS = 1000;

// The User Timing mark the first drawing of an opened design leaves once its canvas was painted.
export const CANVAS_PAINTED = 'canvas-painted';

function worldLayer() {
  return $('canvas');
}

/**
 * Repaints the open page: every node element and frame label is drawn anew
 * (other overlays of the world layer stay; elements of the last drawing
 * equal to the new one are kept in its place), sizes are folded back, Layers,
 * the Pages card and the properties panel are refreshed, and `flow:render`
 * fires (those last steps just before the next paint after
 * `hooks.panelsBeforePaint(true)`). Nothing happens without the world layer.
 * A text being edited on the canvas stays in editing, in its new element. `drawn` (a function,
 * optional) is called once the canvas is drawn and measured, before the
 * radius handles move and the panels refresh, while its layout is still
 * fresh; it may read the drawing but not write to it.
 */
export function render(drawn) {
  const world = worldLayer();
  if (!world) return;
  flushDrawing();
  // A text typed on the canvas lives in an element about to be replaced; its editor carries it over.
  const resumeEdit = hooks.suspendEdit?.();
  let handles = [];
  const { roots, ctx } = drawWhole(world, () => {
    handles = foldMeasuredSizes(null);
  });
  remember(world, roots, ctx);
  afterDrawing(world.ownerDocument, drawn, handles);
  resumeEdit?.();
}

// Draws every root of the open page into the world layer (keeping old
// elements equal to the new ones); `measure` runs while the drawing's
// context is still open. Answers the roots drawn and that context.
function drawWhole(world, measure) {
  assignPages();
  const roots = paintOrder(pageRoots(activePage()?.id ?? state.activePageId));
  resetScopes();
  const scope = rootScope();
  const doc = world.ownerDocument;
  const ctx = beginDrawing();
  try {
    const fresh = new Map();
    for (const root of roots) {
      const frag = doc.createDocumentFragment();
      drawRoot(root, frag, scope);
      fresh.set(root.id, frag);
    }
    putDrawing(world, roots, fresh, ctx);
    measure();
  } finally {
    endDrawing();
  }
  return { roots, ctx };
}

/**
 * The first drawing of an opened design: draws the canvas as `render`
 * does, but leaves reading its sizes back, recording it for later redraws
 * and refreshing the panels to the frame after the one that paints it, so
 * the page lays the canvas out once, when it paints, instead of once to
 * measure it and then paints. Resolves once all that is done. A render,
 * redraw or `flushDrawing` before then does it first; without the world
 * layer it is a plain `render`.
 */
export function renderThenMeasure({ waitMs = FIRST_PAINT_WAIT_MS } = {}) {
  const world = worldLayer();
  if (!world) {
    render();
    return Promise.resolve();
  }
  flushDrawing();
  const { roots, ctx } = drawWhole(world, () => {});
  return new Promise((resolve) => {
    const measure = (painted = false) => {
      if (painter.pendingMeasure !== measure) return;
      // On the page's clock: the start of the frame after the one that painted the canvas.
      if (painted) globalThis.performance?.mark?.(CANVAS_PAINTED);
      painter.pendingMeasure = null;
      frames.cancel(painter.measureJob);
      painter.measureJob = null;
      clearTimeout(painter.measureTimer);
      try {
        // The canvas is laid out by now: these reads find it so.
        const handles = foldMeasuredSizes(null, ctx);
        remember(world, roots, ctx);
        afterDrawing(world.ownerDocument, null, handles);
      } finally {
        resolve();
      }
    };
    painter.pendingMeasure = measure;
    // Queued from the next frame's reads, it runs among the reads of the frame after: the first one painted.
    painter.measureJob = frames.read(() => {
      if (painter.pendingMeasure === measure) painter.measureJob = frames.read(() => measure(true));
    });
    painter.measureTimer = setTimeout(measure, waitMs);
  });
}

// After a drawing: runs the caller's step while the canvas layout is fresh
// (it only reads the drawing), then finishes it (below), at once or, when a
// caller asked for it (`panelsBeforePaint`), among the next frame's writes:
// just before the next paint, or sooner when anything draws or asks first.
// Without a frame clock in the page it finishes at once. `changed`, as
// `redraw` takes it.
function afterDrawing(doc, drawn, handles, changed = null) {
  if (typeof drawn === 'function') drawn();
  const win = doc.defaultView;
  const later = painter.finishLater && typeof win?.requestAnimationFrame === 'function';
  painter.finishLater = false;
  if (!later) {
    finishDrawing(handles, changed);
    return;
  }
  const finish = () => {
    if (painter.pendingFinish !== finish) return;
    painter.pendingFinish = null;
    frames.cancel(painter.finishJob);
    painter.finishJob = null;
    finishDrawing(handles, changed);
  };
  painter.pendingFinish = finish;
  painter.finishJob = frames.write(finish);
}

// What the renderer leaves for later.
const painter = {
  finishLater: false, // the next drawing leaves its finish to the next frame
  pendingFinish: null, // that finish while it waits
  finishJob: null, // its place in the frame scheduler
  pendingMeasure: null, // the first drawing's measuring, record and finish, waiting for its painted frame
  measureJob: null, // its place in the frame scheduler
  measureTimer: null, // and its time-out, when no frame comes
  started: false, // initRender ran
};

/** Runs what the last drawing left for later (its measuring, its finish) now when it still waits for its frame. */
export function flushDrawing() {
  painter.pendingMeasure?.();
  painter.pendingFinish?.();
}

// Refreshes the panels, then puts the selected elements' radius handles in
// place and fires `flow:render`. The handles move last because any write to
// the canvas before the caller's reads or the panels' reads of their own
// sizes would lay the page out again at once; written last, the page is laid
// out once, when it next paints. These are the renderer's own writes, so
// the write watcher leaves them out.
function finishDrawing(handles, changed) {
  renderLayers({ changed });
  renderPages();
  hooks.renderProps();
  if (handles.length) {
    // Writes the panels made to the canvas (a field typed again) stay noted.
    unwatched(() => {
      for (const [el, node] of handles) positionRadiusHandles(el, node);
    });
  }
  hooks.pageEvent('flow:render');
}

/**
 * Repaints what changed since the canvas was last drawn: the top-level
 * elements whose drawing reads a changed node are drawn again in place and
 * the rest stay, with the same result as `render()`, which it falls back to
 * when the page, the tool, the tokens, data or components changed, when
 * most of the page changed, or when nothing was drawn yet. Layers, the Pages
 * card and the properties panel are refreshed and `flow:render` fires as
 * after a full render. `drawn` is called as by `render`.
 *
 * `changed` (ids, optional) is the caller's word that no other node was
 * added, removed, replaced or changed in place since the last drawing,
 * except on the canvas's elements, which are watched anyway: then only
 * those nodes are compared with the drawing, and Layers reads only them.
 */
export function redraw(drawn, changed = null) {
  const world = worldLayer();
  if (!world) return;
  flushDrawing();
  if (!patchable(world)) {
    render(drawn);
    return;
  }
  const resumeEdit = hooks.suspendEdit?.();
  let done = false;
  try {
    const handles = redrawChanged(world, changed);
    if (handles) {
      afterDrawing(world.ownerDocument, drawn, handles, changed);
      done = true;
    }
  } finally {
    resumeEdit?.();
  }
  if (!done) render(drawn);
}

/** Puts a frame's or section's label back on its corner after the node moved; nothing for other nodes. */
export function placeFrameLabel(node) {
  if (node?.type !== 'frame' && node?.type !== 'section') return;
  const label = globalThis.document?.getElementById('frame-label-' + node.id);
  if (!label) return;
  const left = px(num(node.x));
  const top = px(num(node.y));
  if (label.style.left !== left) label.style.left = left;
  if (label.style.top !== top) label.style.top = top;
}

/**
 * Restyles the drawn element of one node in place (placement, size,
 * transform, alignment, opacity and its type's look) without rebuilding its
 * children; nothing when the node is not drawn.
 */
export function updateNodeEl(node) {
  const doc = globalThis.document;
  if (!node || !doc) return;
  const el = doc.getElementById('node-' + node.id);
  if (!el) return;
  placeFrameLabel(node);
  applyScreenFold(el, node);
  const m = node.type === 'instance' ? getMasterNode(node.componentId) : null;
  if (node.type === 'instance') copyMasterSize(node, m);
  const parentNode = node.parentId === null || node.parentId === undefined ? null : getNode(node.parentId) ?? null;
  setStyle(el, placementStyle(node, parentNode), false);
  setStyle(el, layoutStyle(node, node.type === 'instance' ? m || node : node), false);
  const scope = node.bind ? scopeFor(node) : null;
  const view = scope ? viewOf(node, scope) : node;
  if (node.type === 'text') {
    applyTextStyle(el, view);
    const bound = scope ? boundColor(node, scope) : null;
    if (bound) el.style.color = bound;
    if (node.bind?.text && el.textContent !== String(view.text ?? '')) el.textContent = String(view.text ?? '');
    syncTextSize(el, node);
  } else if (node.type === 'icon') {
    el.style.color = iconTint(view, state);
  } else if (BOXED.has(node.type)) {
    setStyle(el, boxStyle(view, state), false);
    el.classList.toggle('scrolls', scrollStyle(view).scrolls);
    if (el.querySelector(':scope > .sel-handles > .radius-handle')) positionRadiusHandles(el, node);
  }
}

/**
 * Registers the renderer in the hooks every document module redraws
 * through, and wires image arrivals, Layers, the rulers' resizing and the
 * viewport (the wheel, page switches, saving the view when the page goes).
 * Once.
 */
export function initRender() {
  if (painter.started) return;
  painter.started = true;
  setHooks({
    render,
    renderThenMeasure,
    redraw,
    panelsBeforePaint: (on) => {
      painter.finishLater = !!on;
    },
    flushPanels: flushDrawing,
    updateNodeEl,
  });
  initViewport();
  globalThis.document?.addEventListener('image:resolved', () => render());
  initRulers();
  initLayers();
}
