// The canvas view: pan and zoom arithmetic, and the memory of each page's
// view on this machine.
//
// A view is {panX, panY, zoom}: the world point (0, 0) sits `pan` screen
// pixels from the viewport's top-left, and a world point w shows at
// w × zoom + pan. The arithmetic here is plain functions of numbers; the
// renderer applies what they answer.
//
// Views are remembered in local storage under `qv_viewport_<project>:<page>`
// (a key without a page is a view saved before pages existed and counts as
// the first page's). They never leave this machine and never enter the
// document or the undo history.

import { state } from './state.js';
import { hooks } from './hooks.js';
import { activePage } from './nodes.js';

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

let saveTimer = null;

/** Stores the current view for the open project and that page (the open one by default); false without a project. */
export function saveViewport(pageId = activePage()?.id) {
  if (!state.projectId) return false;
  const view = { panX: state.panX, panY: state.panY, zoom: state.zoom };
  hooks.writeSetting(viewportKey(state.projectId, pageId), JSON.stringify(view));
  return true;
}

/** Saves the view 400 ms after the last call, for the page open at that moment. */
export function saveViewportSoon() {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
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
