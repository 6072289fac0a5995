// The Layers panel's rules, without the page: the order of its rows, the
// icon each row shows, the drop zones and the move a drop makes, and which
// rows of a long list to build.
//
// The list shows the open page's tree front-most first: top-level nodes in
// reverse document order, the children of a stack or section reversed too
// (where things overlap, the front is on top), the children of a laid-out
// or single-child parent in their visual order.
//
// A drag ends in one of three zones of the row under the pointer (above,
// into, below); the move it makes is worked out by `planDrop` from the tree
// rules, so a drop that would break them (a section into a section, a second
// child into a single-child box) is refused before anything changes. The
// moves here change the document without committing.

import { state, getNode, getComponent, getMasterNode, isMaster } from './state.js';
import { isStack, canAcceptChild, reparentNode, isDescendant } from './nodes.js';

/** Margin kept above or below a row scrolled into view, in px. */
export const REVEAL_MARGIN = 8;
/** Height of one row, in px (the style sheet's). */
export const ROW_H = 28;
/** Past this many rows only the rows in view are built. */
export const WINDOW_MIN = 300;
/** Rows built beyond each edge of the view in a long list. */
export const OVERSCAN = 20;

const MASK_ICONS = {
  frame: '/assets/icons/layers/frame.svg',
  container: '/assets/icons/layers/container.svg',
  image: '/assets/icons/layers/image.svg',
};
const GLYPHS = { row: '☰', column: '☷', wrap: '▦', stack: '⧉', icon: '✦', text: 'T' };

/** A node's child ids; [] for a node without any (or no node). */
export const kids = (node) => (Array.isArray(node?.children) ? node.children : []);

/**
 * The rows of the list, in order, each {node, depth}: `roots` front-most
 * first, then each unfolded node's children one level deeper (reversed in a
 * stack or section). Ids that name no node are skipped; a node is listed once.
 * `folded` holds the ids whose children are left out (none by default).
 */
export function layerRows(roots, lookup = getNode, folded = new Set()) {
  const rows = [];
  const seen = new Set();
  // Depth first without recursion, so a deeply nested document cannot overflow the stack:
  // each entry is an id to look up (or a root) and its depth, the next row on top.
  const todo = [];
  for (const root of roots) todo.push({ node: root, depth: 0 });
  while (todo.length) {
    const item = todo.pop();
    const node = item.node === undefined ? lookup(item.id) : item.node;
    if (!node || seen.has(node.id)) continue;
    seen.add(node.id);
    rows.push({ node, depth: item.depth });
    const ids = kids(node);
    if (!ids.length || folded.has(node.id)) continue;
    // Pushed last-listed first, so the first listed comes off the top next.
    const stack = isStack(node);
    for (let i = 0; i < ids.length; i++) todo.push({ id: stack ? ids[i] : ids[ids.length - 1 - i], depth: item.depth + 1 });
  }
  return rows;
}

// Where each node's row is in a list of rows, kept per list (a list made by `rowsAfter` shares its list's).
const rowPlaces = new WeakMap();

function placesOf(rows) {
  let at = rowPlaces.get(rows);
  if (!at) {
    at = new Map();
    rows.forEach((row, i) => at.set(row.node.id, i));
    rowPlaces.set(rows, at);
  }
  return at;
}

const sameIds = (a, b) => a.length === b.length && a.every((id, i) => id === b[i]);

/**
 * The rows of `layerRows` after a change that touched only the nodes whose
 * ids `changed` lists, from `rows`, the rows before it (of the roots with
 * ids `rootIds`; `roots`, the roots now): the same rows, each named node's
 * showing its node now, when every named node was replaced by another object
 * in the same place of the tree (same parent, children, and order of listing
 * them). Null when the change may have moved rows (a node changed in place
 * leaves nothing to compare with): then the rows are listed anew.
 */
export function rowsAfter(rows, rootIds, roots, changed, lookup = getNode) {
  if (!sameIds(rootIds, roots.map((r) => r.id))) return null;
  const at = placesOf(rows);
  let out = null;
  for (const id of changed) {
    const i = at.get(id);
    const now = lookup(id);
    if (i === undefined || !now) return null;
    const was = rows[i].node;
    if (was === now) return null;
    if (was.parentId !== now.parentId || isStack(was) !== isStack(now) || !sameIds(kids(was), kids(now))) return null;
    out ??= rows.slice();
    out[i] = { node: now, depth: rows[i].depth };
  }
  if (out === null) return rows;
  rowPlaces.set(out, at);
  return out;
}

/**
 * What a row shows as its icon: {glyph, title, missing} or {mask} (a
 * masked picture tinted with the text colour).
 */
export function layerIcon(node, folded = false) {
  if (isMaster(node)) return { glyph: '◆', title: 'Component' };
  if (node.type === 'instance') {
    return getComponent(node.componentId) && getMasterNode(node.componentId)
      ? { glyph: '◇', title: 'Instance' }
      : { glyph: '⚠', title: 'Its component was deleted', missing: true };
  }
  if (Object.hasOwn(MASK_ICONS, node.type)) return { mask: MASK_ICONS[node.type] };
  if (node.type === 'section') {
    return { mask: folded ? '/assets/icons/layers/folder-close.svg' : '/assets/icons/layers/folder-open.svg' };
  }
  return { glyph: Object.hasOwn(GLYPHS, node.type) ? GLYPHS[node.type] : '▭' };
}

/** The drop zone for a pointer at `fraction` (0 top … 1 bottom) of a row: quarters when the row's node accepts the child, halves otherwise. */
export function dropZone(fraction, accepts) {
  if (accepts) {
    if (fraction < 0.25) return 'above';
    if (fraction > 0.75) return 'below';
    return 'into';
  }
  return fraction < 0.5 ? 'above' : 'below';
}

const parentOf = (node) => (node.parentId === null || node.parentId === undefined ? null : getNode(node.parentId) ?? null);

function refusal(dragged, parent) {
  if (dragged.type === 'section') return 'Sections stay on the canvas, outside other elements';
  if (parent.type === 'section') return 'A section holds only screens';
  return `“${parent.name || 'This element'}” holds one element — give it a layout to hold more`;
}

/**
 * The move a drop makes, from the tree rules alone: {parentId, zone} with
 * the receiving parent (null: the canvas), or {refused: message} when the
 * receiver cannot take the dragged node. Dropping on the node itself or
 * inside it is refused without a message.
 */
export function planDrop(dragged, target, zone) {
  if (!dragged || !target) return { refused: '' };
  if (target.id === dragged.id || isDescendant(target.id, dragged.id)) return { refused: '' };
  if (zone === 'into') {
    return canAcceptChild(target, dragged.id) ? { parentId: target.id, zone } : { refused: refusal(dragged, target) };
  }
  const parent = parentOf(target);
  if (parent && !canAcceptChild(parent, dragged.id)) return { refused: refusal(dragged, parent) };
  if (!parent && target.parentId !== null && target.parentId !== undefined) return { refused: '' };
  return { parentId: parent ? parent.id : null, zone };
}

function moveInList(list, item, index) {
  const at = list.indexOf(item);
  if (at >= 0) list.splice(at, 1);
  list.splice(Math.max(0, Math.min(index, list.length)), 0, item);
}

/**
 * Moves node `dragId` for a drop on `targetId` in `zone` ("above", "into",
 * "below"), without committing: {ok, toast} or {ok: false, refused}. Into a
 * node it goes last among the children; beside it, before or after it in
 * the order the list shows (front-most first for a stack, a section and the
 * canvas).
 */
export function moveLayer(dragIdArg, targetId, zone) {
  const dragged = getNode(dragIdArg);
  const target = getNode(targetId);
  if (state.readonly) return { ok: false, refused: '' };
  const plan = planDrop(dragged, target, zone);
  if (Object.hasOwn(plan, 'refused')) return { ok: false, refused: plan.refused };
  if ((dragged.parentId ?? null) !== plan.parentId) reparentNode(dragged, plan.parentId);
  if ((dragged.parentId ?? null) !== plan.parentId) return { ok: false, refused: '' };
  if (zone === 'into') {
    const list = target.children;
    moveInList(list, dragged.id, list.length);
    return { ok: true, toast: `Moved into "${target.name ?? ''}"` };
  }
  const parent = plan.parentId === null ? null : getNode(plan.parentId);
  if (parent) {
    const list = parent.children;
    list.splice(list.indexOf(dragged.id), 1);
    const at = list.indexOf(target.id);
    const after = isStack(parent) ? zone === 'above' : zone === 'below';
    list.splice(after ? at + 1 : at, 0, dragged.id);
  } else {
    const list = state.nodes;
    list.splice(list.indexOf(dragged), 1);
    const at = list.indexOf(target);
    list.splice(zone === 'above' ? at + 1 : at, 0, dragged);
  }
  return { ok: true, toast: 'Reordered' };
}

/** Moves node `id` onto the canvas, at the back (the start of the document's list); no commit. False when nothing could move. */
export function moveLayerToBack(id) {
  const node = getNode(id);
  if (!node || state.readonly) return false;
  if (node.parentId !== null && node.parentId !== undefined) reparentNode(node, null);
  if (node.parentId !== null && node.parentId !== undefined) return false;
  moveInList(state.nodes, node, 0);
  return true;
}

/**
 * Which rows to build for a list of `count` rows scrolled to `scrollTop`
 * and `height` px tall: all of them up to WINDOW_MIN rows, otherwise the
 * rows in view and OVERSCAN more on each side. {start, end}, end exclusive.
 */
export function visibleRange(count, scrollTop, height, rowH = ROW_H) {
  if (count <= WINDOW_MIN) return { start: 0, end: count };
  const view = height > 0 ? height : 40 * rowH;
  const start = Math.max(0, Math.floor(scrollTop / rowH) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + view) / rowH) + OVERSCAN);
  return { start, end };
}

/** The scroll offset that shows row `index` with REVEAL_MARGIN above or below it, moving as little as possible. */
export function revealScroll(index, scrollTop, height, rowH = ROW_H) {
  const top = index * rowH;
  if (top < scrollTop + REVEAL_MARGIN) return Math.max(0, top - REVEAL_MARGIN);
  if (top + rowH > scrollTop + height - REVEAL_MARGIN) return top + rowH - height + REVEAL_MARGIN;
  return scrollTop;
}
