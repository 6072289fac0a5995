// The canvas view: pan and zoom, the wheel over the canvas, and the memory
// of each page's view on this machine.
//
// A view is {panX, panY, zoom}: the world point (0, 0) sits `pan` screen
// pixels from the viewport's top-left, and a world point w shows at
// w × zoom + pan. The arithmetic is plain functions of numbers;
// `applyTransform` puts the view in `state` onto the world layer.
//
// Views are remembered in local storage under `qv_viewport_<project>:<page>`
// (a key without a page is a view saved before pages existed and counts as
// the first page's). They never leave this machine and never enter the
// document or the undo history.

import { state } from './state.js';
import { hooks, setHooks } from './hooks.js';
import { activePage, pageRoots } from './nodes.js';
import { num as finiteOr, viewScale } from './render-rules.js';
import { drawRulersSoon } from './rulers.js';
import { unwatched } from './canvas-patch.js';
import { $ } from './utils.js';

/** Local storage key prefix of a saved view. */
export const VIEWPORT_KEY = 'qv_viewport_';
/** Delay of `saveViewportSoon`, in ms. */
export const SAVE_DELAY_MS = 400;
/** Bounds of interactive zoom. */
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 8;
/** Largest zoom `fitView` picks, and the margin it keeps around the design, in screen px. */
export const FIT_MAX_ZOOM = 4;
export const FIT_PAD = 60;

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/** The storage key of a project's view, per page when a page id is given. */
export function viewportKey(projectId, pageId) {
  return VIEWPORT_KEY + projectId + (pageId ? ':' + pageId : '');
}

/** A stored view's text read back: {panX, panY, zoom} with finite numbers and zoom > 0, else null. */
export function parseSavedViewport(text) {
  if (typeof text !== 'string') return null;
  let v;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  if (!finite(v.panX) || !finite(v.panY) || !finite(v.zoom) || !(v.zoom > 0)) return null;
  return { panX: v.panX, panY: v.panY, zoom: v.zoom };
}

/**
 * The view after scaling the zoom by `f` about the viewport point (cx, cy):
 * the world point under it stays put. The zoom is kept within MIN_ZOOM and
 * MAX_ZOOM; a non-finite factor leaves the view as it was.
 */
export function zoomAbout(view, f, cx, cy) {
  const zoom0 = finite(view.zoom) && view.zoom > 0 ? view.zoom : 1;
  if (!finite(f) || f <= 0) return { panX: view.panX, panY: view.panY, zoom: zoom0 };
  const wx = (cx - view.panX) / zoom0;
  const wy = (cy - view.panY) / zoom0;
  const zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom0 * f));
  return { panX: cx - wx * zoom, panY: cy - wy * zoom, zoom };
}

/** The world rectangle {x, y, w, h} around these nodes' boxes; null for none. Unreadable numbers count as 0. */
export function boundsOf(nodes) {
  if (!nodes.length) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const n of nodes) {
    const x = num(n.x);
    const y = num(n.y);
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x + num(n.w));
    y1 = Math.max(y1, y + num(n.h));
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/**
 * The view that fits `bounds` into a viewport of vw × vh with FIT_PAD on
 * every side, centred. The zoom is at most FIT_MAX_ZOOM and never below
 * MIN_ZOOM, and stays finite for a viewport smaller than the padding or for
 * bounds of zero size.
 */
export function fitTransform(bounds, vw, vh) {
  const ratio = (avail, size) => {
    const r = avail / size;
    return Number.isNaN(r) ? Infinity : r;
  };
  let zoom = Math.min(ratio(num(vw) - 2 * FIT_PAD, bounds.w), ratio(num(vh) - 2 * FIT_PAD, bounds.h), FIT_MAX_ZOOM);
  zoom = Math.min(FIT_MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
  return {
    zoom,
    panX: num(vw) / 2 - (bounds.x + bounds.w / 2) * zoom,
    panY: num(vh) / 2 - (bounds.y + bounds.h / 2) * zoom,
  };
}

// ---- memory (through the settings hooks, which swallow storage failures) ----

// The viewport's own page state: the pending save of the view (a timer), null when none.
const viewport = { saveTimer: null };

/** Stores the current view for the open project and that page (the open one by default); false without a project. */
export function saveViewport(pageId = activePage()?.id) {
  if (!state.projectId) return false;
  const view = { panX: state.panX, panY: state.panY, zoom: state.zoom };
  hooks.writeSetting(viewportKey(state.projectId, pageId), JSON.stringify(view));
  return true;
}

/** Saves the view 400 ms after the last call, for the page open at that moment. */
export function saveViewportSoon() {
  if (viewport.saveTimer) clearTimeout(viewport.saveTimer);
  viewport.saveTimer = setTimeout(() => {
    viewport.saveTimer = null;
    saveViewport();
  }, SAVE_DELAY_MS);
}

/**
 * Loads the open page's saved view into `state`; true when one was found.
 * The first page also takes a view saved before pages existed. Anything
 * missing, malformed or unreadable answers false and leaves `state` alone.
 */
export function restoreViewport() {
  if (!state.projectId) return false;
  const page = activePage();
  let view = parseSavedViewport(hooks.readSetting(viewportKey(state.projectId, page?.id)));
  const first = Array.isArray(state.pages) ? state.pages[0] : null;
  if (!view && page && first && first.id === page.id) {
    view = parseSavedViewport(hooks.readSetting(viewportKey(state.projectId)));
  }
  if (!view) return false;
  state.panX = view.panX;
  state.panY = view.panY;
  state.zoom = view.zoom;
  return true;
}

// ---- pan and zoom -------------------------------------------------------------

function worldLayer() {
  return $('canvas');
}

function viewportSize() {
  const size = hooks.viewportSize();
  return { w: finiteOr(size?.w), h: finiteOr(size?.h) };
}

// The overlays that keep their size on screen at any zoom (frame labels,
// the comment pins' layer) carry `--zoom` themselves. On the world layer it
// would be inherited by every drawn element, and each zoom would restyle
// them all. Not a drawing change, so the canvas's write watcher skips it.
function carryZoom(world, zoom) {
  const value = String(zoom);
  unwatched(() => {
    for (const name of ['frame-label', 'comment-layer']) {
      for (const el of world.getElementsByClassName(name)) {
        if (el.style.getPropertyValue('--zoom') !== value) el.style.setProperty('--zoom', value);
      }
    }
  });
}

/**
 * Applies pan and zoom to the world layer (and `--zoom` to the overlays
 * that keep their on-screen size), writes the zoom label when the page has
 * one, redraws the rulers in the next frame and saves the view soon. Reads
 * nothing from the page's layout.
 */
export function applyTransform() {
  const world = worldLayer();
  const zoom = viewScale(state.zoom);
  if (world) {
    world.style.transform = `translate(${finiteOr(state.panX)}px,${finiteOr(state.panY)}px) scale(${zoom})`;
    carryZoom(world, zoom);
  }
  const label = $('zoom-label');
  const percent = `${Math.round(zoom * 100)}%`;
  if (label && label.textContent !== percent) label.textContent = percent;
  drawRulersSoon();
  saveViewportSoon();
}

/** Multiplies the zoom by `f` about the viewport point (cx, cy), within 0.05 and 8. */
export function zoomAtPoint(f, cx, cy) {
  Object.assign(state, zoomAbout({ panX: finiteOr(state.panX), panY: finiteOr(state.panY), zoom: finiteOr(state.zoom, 1) }, f, cx, cy));
  applyTransform();
}

/** Multiplies the zoom by `f` about the centre of the viewport. */
export function zoomAt(f) {
  const { w, h } = viewportSize();
  zoomAtPoint(f, w / 2, h / 2);
}

/** Pans and zooms so every top-level node of the open page fits the viewport; nothing on an empty page. */
export function fitView() {
  const bounds = boundsOf(pageRoots(activePage()?.id ?? state.activePageId));
  if (!bounds) return;
  const { w, h } = viewportSize();
  Object.assign(state, fitTransform(bounds, w, h));
  applyTransform();
}

// ---- the wheel ----------------------------------------------------------------

const scrollsY = (el, cs) => (cs.overflowY === 'auto' || cs.overflowY === 'scroll') && el.scrollHeight > el.clientHeight;
const scrollsX = (el, cs) => (cs.overflowX === 'auto' || cs.overflowX === 'scroll') && el.scrollWidth > el.clientWidth;

// The first scroll container under the pointer that can take the wheel scrolls; true when one did.
function scrollUnder(e, wrap) {
  const win = wrap.ownerDocument.defaultView;
  for (let el = e.target; el && el !== wrap; el = el.parentElement) {
    if (!el.classList?.contains('node')) continue;
    const cs = win.getComputedStyle(el);
    if (scrollsY(el, cs) && !e.shiftKey) {
      const d = e.deltaY || e.deltaX;
      const atEdge = d < 0 ? el.scrollTop <= 0 : el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      if (d && !atEdge) {
        el.scrollTop += d;
        return true;
      }
    }
    if (scrollsX(el, cs)) {
      const d = e.deltaX || (e.shiftKey ? e.deltaY : 0);
      const atEdge = d < 0 ? el.scrollLeft <= 0 : el.scrollLeft + el.clientWidth >= el.scrollWidth - 1;
      if (d && !atEdge) {
        el.scrollLeft += d;
        return true;
      }
    }
  }
  return false;
}

/**
 * The canvas wheel: a scroll container under the pointer scrolls first;
 * with Ctrl or Cmd the view zooms ×1.1 in or ×0.9 out about the pointer
 * (the world point under it stays put); otherwise the view pans.
 */
export function handleWheel(e) {
  const wrap = e.currentTarget && e.currentTarget.nodeType === 1 ? e.currentTarget : $('canvas-wrap');
  if (!wrap || !globalThis.document?.body?.classList.contains('design-mode')) return;
  e.preventDefault();
  if (e.ctrlKey || e.metaKey) {
    const r = wrap.getBoundingClientRect();
    zoomAtPoint(e.deltaY < 0 ? 1.1 : 0.9, e.clientX - r.left, e.clientY - r.top);
    return;
  }
  if (scrollUnder(e, wrap)) return;
  state.panX = finiteOr(state.panX) - e.deltaX;
  state.panY = finiteOr(state.panY) - e.deltaY;
  applyTransform();
}

/**
 * Registers pan and zoom in the hooks (with saving and restoring the view
 * around a page switch) and wires the wheel and saving the view when the
 * page goes; `initRender` calls it, once.
 */
export function initViewport() {
  setHooks({
    applyTransform,
    fitView,
    zoomAt,
    beforeSwitch: (oldId) => saveViewport(oldId),
    afterSwitch: () => {
      if (restoreViewport()) applyTransform();
      else fitView();
    },
  });
  const win = globalThis.document?.defaultView;
  $('canvas-wrap')?.addEventListener('wheel', handleWheel, { passive: false });
  // Ctrl/Cmd+wheel never zooms the page itself, wherever the pointer is.
  win?.addEventListener('wheel', (e) => {
    if (e.ctrlKey || e.metaKey) e.preventDefault();
  }, { passive: false });
  win?.addEventListener('pagehide', () => saveViewport());
}
