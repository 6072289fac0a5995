// The prototype's links as plain data and geometry, shared by Connect mode
// (which draws and edits them) and Play (which follows them).
//
// A link leaves a node whose `action` navigates: the default target
// (`targetFrameId`) first, then each conditional route's target. Arrows run
// between the drawn rectangles of the two ends in world units; the view
// measures them and hands them in, so nothing here reads the page.

/** Stack modes of a navigate action, with their labels. */
export const NAV_MODES = Object.freeze({ push: 'Push', replace: 'Replace', clear: 'Clear stack' });
/** Screen-change transitions, with their labels. */
export const TRANSITIONS = Object.freeze({ platform: 'Platform', fade: 'Fade', slideRight: 'Slide', none: 'None' });
/** The arrowhead colour. */
export const ACCENT = '#1ECC7A';
/** Pointer travel, in px, that turns a press into a wiring drag. */
export const DRAG_THRESHOLD = 4;
/** Offset of the overlay's coordinate space: world units from −OFF to OFF can be drawn. */
export const OFF = 10000;
/** Shortest and longest horizontal handle of an arrow's curve, in world units. */
export const HANDLE_MIN = 40;
export const HANDLE_MAX = 160;

const isRoot = (n) => n.parentId === null || n.parentId === undefined;

/** True for a frame at the canvas root or directly inside a section; false for anything else or nothing. */
export function isScreen(node, lookup) {
  if (!node || node.type !== 'frame') return false;
  return isRoot(node) || lookup(node.parentId)?.type === 'section';
}

/**
 * The screen a node belongs to: its outermost ancestor (or itself) that is a
 * screen; null when there is none. A cycle in the parent links ends the climb.
 */
export function screenOf(node, lookup) {
  let found = null;
  const seen = new Set();
  for (let cur = node; cur && !seen.has(cur.id); cur = isRoot(cur) ? null : lookup(cur.parentId)) {
    seen.add(cur.id);
    if (isScreen(cur, lookup)) found = cur;
  }
  return found;
}

/** Link target of a node: for a navigate action its `targetFrameId`, else its first route's target; null otherwise. */
export function linkTarget(node) {
  const a = node?.action;
  if (!a || a.type !== 'navigate') return null;
  if (a.targetFrameId) return a.targetFrameId;
  for (const r of Array.isArray(a.routes) ? a.routes : []) if (r && r.target) return r.target;
  return null;
}

/**
 * The links a node draws, in order: {src, target, conditional}. The default
 * target first, then each route's target; a target that names no node (a
 * deleted screen) and a link to the node itself are left out.
 */
export function linksOf(node, lookup) {
  const a = node?.action;
  if (!a || a.type !== 'navigate') return [];
  const out = [];
  const add = (target, conditional) => {
    if (!target || target === node.id || !lookup(target)) return;
    out.push({ src: node.id, target, conditional });
  };
  add(a.targetFrameId, false);
  for (const r of Array.isArray(a.routes) ? a.routes : []) add(r?.target, true);
  return out;
}

const centre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

/**
 * Where the segment from a rectangle's centre toward a point leaves the
 * rectangle ({x, y, w, h}); the centre itself when the point is the centre.
 */
export function exitPoint(rect, toward) {
  const c = centre(rect);
  const dx = toward.x - c.x;
  const dy = toward.y - c.y;
  const sx = dx === 0 ? Infinity : rect.w / 2 / Math.abs(dx);
  const sy = dy === 0 ? Infinity : rect.h / 2 / Math.abs(dy);
  const s = Math.min(sx, sy);
  if (!Number.isFinite(s)) return c;
  return { x: c.x + s * dx, y: c.y + s * dy };
}

/**
 * The two ends of an arrow between a source and a target rectangle: where the
 * centre-to-centre line leaves each one. Null when either end is not drawn
 * (no rectangle) or source and target are the same node.
 */
export function arrowEnds(srcId, srcRect, dstId, dstRect) {
  if (!srcRect || !dstRect || srcId === dstId) return null;
  const a = centre(srcRect);
  const b = centre(dstRect);
  return { start: exitPoint(srcRect, b), end: exitPoint(dstRect, a) };
}

/**
 * The cubic curve from `a` to `b` with horizontal handles: length k =
 * max(40, min(160, half the horizontal distance)), pointing right when `b`
 * is at the same x or further right, else left. Answers the four points.
 */
export function curve(a, b) {
  const k = Math.max(HANDLE_MIN, Math.min(HANDLE_MAX, Math.abs(b.x - a.x) / 2));
  const dir = b.x >= a.x ? 1 : -1;
  return { a, c1: { x: a.x + dir * k, y: a.y }, c2: { x: b.x - dir * k, y: b.y }, b };
}

const fmt = (v) => String(Math.round(v * 100) / 100);

/** SVG path data of `curve(a, b)`, shifted by `off` (the overlay's origin). */
export function curvePath(a, b, off = OFF) {
  const { c1, c2 } = curve(a, b);
  const p = (q) => `${fmt(q.x + off)} ${fmt(q.y + off)}`;
  return `M${p(a)} C${p(c1)} ${p(c2)} ${p(b)}`;
}

/**
 * Where the link popover goes for a link whose ends' centres are the client
 * points `a` and `b`: centred `width` px wide on their midpoint, 12 px below
 * it, in whole px as CSS lengths.
 */
export function popoverPlace(a, b, width) {
  const x = (a.x + b.x) / 2;
  const y = (a.y + b.y) / 2;
  return { left: Math.round(x - width / 2) + 'px', top: Math.round(y + 12) + 'px' };
}

/**
 * The action after wiring `node` to `screenId`: navigate there, keeping the
 * mode and transition (push and platform when unset) and the routes. Null
 * when the wire would link the node to itself or there is no target.
 */
export function linkedAction(node, screenId) {
  if (!node || !screenId || node.id === screenId) return null;
  const a = node.action && typeof node.action === 'object' ? node.action : {};
  return { ...a, type: 'navigate', targetFrameId: screenId, mode: a.mode || 'push', transition: a.transition || 'platform' };
}

/** The action of a node whose link was removed (its routes go with it). */
export function unlinkedAction() {
  return { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' };
}

/**
 * The popover's target line for a selected link: "→ " and the target's name
 * ("screen" when the target is missing or unnamed), with " (conditional)"
 * when the node has no default target.
 */
export function linkLabel(node, lookup) {
  const id = linkTarget(node);
  const t = id ? lookup(id) : null;
  const name = t && String(t.name ?? '').trim() ? String(t.name) : 'screen';
  return '→ ' + name + (node?.action?.targetFrameId ? '' : ' (conditional)');
}

/** The options of a labels table as dropdown options, in table order. */
export function optionsOf(table) {
  return Object.entries(table).map(([value, label]) => ({ value, label }));
}
