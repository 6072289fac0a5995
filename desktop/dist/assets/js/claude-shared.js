// What every design tool handler shares: the failure convention, the commit
// step, the page Claude works on and where new top-level items go.
//
// A handler reports a rule it refuses with `fail`; the dispatcher turns that
// into {ok: false, summary} and puts the document back. Any other exception
// is a fault of the editor.

import { state, getNode } from './state.js';
import { saveHistory, rerenderActive } from './history.js';
import { hooks } from './hooks.js';
import { canvasToWorld, pageRoots, getWorldPos } from './nodes.js';
import { treeProblem, DEPTH_TEXTS } from './tree-depth.js';

/** A refusal meant for Claude; its message is the summary of the failed result. */
export class ToolError extends Error {}

/** Raises a `ToolError` with that summary. */
export function fail(summary) {
  throw new ToolError(summary);
}

/** "1 screen", "2 screens": the count, a blank and the word, with an s unless the count is 1. */
export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/** True for "#" and 3 to 8 hexadecimal digits, any case. */
export function isHex(v) {
  return typeof v === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(v);
}

/** True for a finite number (not a numeric text). */
export function isNum(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

/** True for a plain object (not null, not a list). */
export const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A deep copy through JSON text; undefined stays undefined. */
export function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

export const q = (s) => `"${s}"`;

/** The node, or fails naming the id asked for. */
export function need(node, id) {
  if (!node) fail(`No element with id ${q(id)} — call get_design for current ids`);
  return node;
}

/** Looks a node up by id and fails like `need` when there is none. */
export function needId(id) {
  return need(typeof id === 'string' ? getNode(id) : null, id);
}

/**
 * One undo step for the tool's change: the selection becomes `ids` when
 * given, then commit and repaint; fails (committing nothing) when the
 * change would nest elements deeper than the canvas draws. `drawn` (optional) runs once the canvas is
 * drawn and measured, before the panels beside it refresh, so what it reads
 * from the drawing needs no second layout; it runs once in any case, after
 * the repaint when the redraw did not call it. The answer needs none of the
 * panels (Layers, Pages, properties), so they refresh just before the next
 * paint, after the answer has gone; the next tool call, drawing or undo
 * brings them up to date first.
 */
export function commit(ids, drawn) {
  // Nothing deeper than the canvas draws is committed; the dispatcher then puts the document back.
  const tree = treeProblem(state.nodes);
  if (tree) fail(tree === 'deep' ? DEPTH_TEXTS.claudeDeep : DEPTH_TEXTS.claudeLoop);
  if (Array.isArray(ids)) {
    state.selected.clear();
    for (const id of ids) state.selected.add(id);
  }
  saveHistory({ origin: 'claude' });
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    if (typeof drawn === 'function') drawn();
  };
  hooks.panelsBeforePaint(true);
  try {
    rerenderActive(once);
  } finally {
    hooks.panelsBeforePaint(false);
  }
  once();
}

// What the design tools remember across the calls of one Claude turn.
const turn = {
  // The page Claude works on; null until a call needs it.
  workPageId: null,
};

/** The page Claude works on: the remembered one while it exists, else the open page (or the first). */
export function workPage() {
  const pages = Array.isArray(state.pages) ? state.pages : [];
  if (!pages.some((p) => p.id === turn.workPageId)) turn.workPageId = state.activePageId ?? null;
  return pages.find((p) => p.id === turn.workPageId) ?? pages[0] ?? null;
}

/** Makes that page Claude's work page. */
export function setWorkPage(id) {
  turn.workPageId = id ?? null;
}

/** Forgets the work page, so the next call starts on the page being viewed. */
export function resetWorkPage() {
  turn.workPageId = null;
}

/**
 * Where a new top-level item of w × h goes on the work page: centred in the
 * viewport on an empty page, else 80 px right of everything, top-aligned with
 * the highest item.
 */
export function freeSpot(w, h) {
  const page = workPage();
  const roots = pageRoots(page ? page.id : state.activePageId);
  if (!roots.length) {
    const vp = hooks.viewportSize();
    const c = canvasToWorld(vp.w / 2, vp.h / 2);
    return { x: Math.round(c.x - w / 2), y: Math.round(c.y - h / 2) };
  }
  let right = -Infinity;
  let top = Infinity;
  for (const n of roots) {
    right = Math.max(right, (Number(n.x) || 0) + (Number(n.w) || 0));
    top = Math.min(top, Number(n.y) || 0);
  }
  return { x: Math.round(right + 80), y: Math.round(top) };
}

/** Pans so the node's centre is at the viewport's centre, zoom unchanged. */
export function panTo(node) {
  if (!node) return;
  const pos = getWorldPos(node);
  const vp = hooks.viewportSize();
  const z = state.zoom || 1;
  state.panX = vp.w / 2 - (pos.x + (Number(node.w) || 0) / 2) * z;
  state.panY = vp.h / 2 - (pos.y + (Number(node.h) || 0) / 2) * z;
  hooks.applyTransform();
}
