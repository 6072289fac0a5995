// Rules of the node tree: which nodes hold children and how, which frames are
// screens, what may become a component, where a node sits in world
// coordinates, and moving a node to another parent while it keeps its place.
//
// Documents arrive from outside, so every walk up or down the tree is bounded
// by a visited set: a parent cycle ends the walk instead of hanging the page.
//
// Pages are rules of the tree's roots: every root carries the id of its page
// and nested nodes follow their root. Which page is open is this person's
// view, remembered per project through the settings hooks. `assignPages`
// keeps roots on existing pages; it runs before every snapshot, at every
// render and after every Claude tool call. pages.js re-exports these rules
// beside the Pages card.
//
// Nothing here touches the DOM: measuring, drop marks and storage go through
// `hooks`.

import { state, getNode, nextIdFor } from './state.js';
import { hooks } from './hooks.js';
import { MAX_TREE_DEPTH } from './tree-depth.js';
import { noteWrite } from './node-texts.js';

/** Types that can hold children. */
export const CONTAINER_TYPES = Object.freeze(['frame', 'container', 'row', 'column', 'wrap', 'stack', 'section']);
/** Types that hold one padded, aligned child while they have no layout. */
export const SINGLE_CHILD_TYPES = Object.freeze(['frame', 'container']);
/** The older fixed layouts. */
export const MULTI_CHILD_TYPES = Object.freeze(['row', 'column', 'wrap', 'stack']);

const FLEX = ['row', 'column', 'wrap'];

/**
 * True for a text whose width follows its content (`autoSize` true); a text
 * without the field, as documents made elsewhere may have, wraps at its width.
 */
export function isAutoWidth(node) {
  return node?.type === 'text' && node.autoSize === true;
}

/** `row`, `column` or `wrap` for a flex node (legacy type or layout), else null. */
export function flexKind(node) {
  if (!node) return null;
  if (FLEX.includes(node.type)) return node.type;
  if (SINGLE_CHILD_TYPES.includes(node.type) && FLEX.includes(node.layout)) return node.layout;
  return null;
}

/** True when the node lays its children out as a row, column or wrap. */
export function isFlex(node) {
  return flexKind(node) !== null;
}

/** True when the node positions its children freely by x, y (stack, section, or layout `stack`). */
export function isStack(node) {
  if (!node) return false;
  if (node.type === 'stack' || node.type === 'section') return true;
  return SINGLE_CHILD_TYPES.includes(node.type) && node.layout === 'stack';
}

/** True for a frame or container without a layout (absent or `none`). */
export function isSingleChild(node) {
  if (!node || !SINGLE_CHILD_TYPES.includes(node.type)) return false;
  return node.layout === undefined || node.layout === null || node.layout === 'none';
}

/** True for a node that lays out several children. */
export function isMultiChild(node) {
  return isFlex(node) || isStack(node);
}

/** The node's ancestors, nearest first; stops at a missing parent or a cycle. */
export function ancestorsOf(node) {
  const out = [];
  const seen = new Set([node?.id]);
  let cur = node;
  while (cur && cur.parentId !== null && cur.parentId !== undefined) {
    if (seen.has(cur.parentId)) break;
    const parent = getNode(cur.parentId);
    if (!parent) break;
    seen.add(parent.id);
    out.push(parent);
    cur = parent;
  }
  return out;
}

/** The topmost node above (or at) this one; the node itself for a root; null for no node. */
export function rootOf(node) {
  if (!node) return null;
  const up = ancestorsOf(node);
  return up.length ? up[up.length - 1] : node;
}

/** Ids of a node and everything below it, top-down; children that name no node are skipped. */
export function subtreeIds(id) {
  const out = [];
  const seen = new Set();
  // Depth first without recursion (a deep document cannot overflow the stack), children in order.
  const todo = [id];
  while (todo.length) {
    const nid = todo.pop();
    if (seen.has(nid)) continue;
    const n = getNode(nid);
    if (!n) continue;
    seen.add(nid);
    out.push(nid);
    const kids = Array.isArray(n.children) ? n.children : [];
    for (let i = kids.length - 1; i >= 0; i--) todo.push(kids[i]);
  }
  return out;
}

/** True for a frame on the canvas or directly inside a section. */
export function isScreenFrame(node) {
  if (!node || node.type !== 'frame') return false;
  if (node.parentId === null || node.parentId === undefined) return true;
  return getNode(node.parentId)?.type === 'section';
}

/** True when neither the node nor anything below is a frame or section; a dangling child id makes it false. */
export function canBeComponent(node) {
  if (!node) return false;
  const seen = new Set();
  const ok = (n) => {
    if (!n || seen.has(n.id)) return false;
    seen.add(n.id);
    if (n.type === 'frame' || n.type === 'section') return false;
    return (Array.isArray(n.children) ? n.children : []).every((c) => ok(getNode(c)));
  };
  return ok(node);
}

/**
 * Whether the node can take a child of that type (or the type of node
 * `childId`) now. Nothing that is or holds a frame goes into a component
 * master, so components stay below the screen level. `lookup` finds nodes
 * by id (an index built once may stand in for the scan).
 */
export function canAcceptChild(node, childId = null, childType = null, lookup = getNode) {
  if (!node || !CONTAINER_TYPES.includes(node.type)) return false;
  const child = childId !== null && childId !== undefined ? lookup(childId) : undefined;
  const type = childType ?? child?.type ?? null;
  if (type === 'section') return false;
  if (node.type === 'section') return type === 'frame';
  if (isSingleChild(node)) {
    const kids = Array.isArray(node.children) ? node.children : [];
    if (!kids.every((c) => c === childId)) return false;
  }
  return keepsScreensOutOfComponents(node, type, child, lookup);
}

// A frame, or a child holding one, may not land in a master or below one.
function keepsScreensOutOfComponents(node, type, child, lookup) {
  const frameLike = (t) => t === 'frame' || t === 'section';
  const hasKids = child && Array.isArray(child.children) && child.children.length > 0;
  if (!frameLike(type) && !hasKids) return true;
  const seen = new Set();
  let inMaster = false;
  for (let n = node; n && !seen.has(n.id); n = n.parentId === null || n.parentId === undefined ? null : lookup(n.parentId)) {
    seen.add(n.id);
    if (n.componentId && n.type !== 'instance') {
      inMaster = true;
      break;
    }
  }
  if (!inMaster) return true;
  if (frameLike(type)) return false;
  const visited = new Set();
  const holdsFrame = (n) => {
    if (!n || visited.has(n.id)) return false;
    visited.add(n.id);
    if (frameLike(n.type)) return true;
    return (Array.isArray(n.children) ? n.children : []).some((c) => holdsFrame(lookup(c)));
  };
  return !holdsFrame(child);
}

/** The node's x, y plus every ancestor's; a missing parent or a cycle ends the sum. */
export function getWorldPos(node) {
  // Coordinates from outside may be text; never let them concatenate.
  let x = Number(node?.x) || 0;
  let y = Number(node?.y) || 0;
  for (const a of ancestorsOf(node)) {
    x += Number(a.x) || 0;
    y += Number(a.y) || 0;
  }
  return { x, y };
}

/** True when `ancestorId` is above node `nodeId`; false for a null ancestor or a missing node. */
export function isDescendant(nodeId, ancestorId) {
  if (ancestorId === null || ancestorId === undefined) return false;
  const node = getNode(nodeId);
  if (!node) return false;
  return ancestorsOf(node).some((a) => a.id === ancestorId);
}

/** A canvas-viewport point in world coordinates. */
export function canvasToWorld(cx, cy) {
  return { x: (cx - state.panX) / state.zoom, y: (cy - state.panY) / state.zoom };
}

/** The container under a world point that can take the child, on the open page; null when none. */
export function findFrameAt(wx, wy, excludeId = null, childType = null, preferOutermost = false) {
  const kept = [];
  for (let i = state.nodes.length - 1; i >= 0; i--) {
    const n = state.nodes[i];
    if (excludeId !== null && (n.id === excludeId || isDescendant(n.id, excludeId))) continue;
    if (!canAcceptChild(n, excludeId, childType)) continue;
    if (!onActivePage(n)) continue;
    const p = getWorldPos(n);
    if (wx < p.x || wy < p.y || wx > p.x + (Number(n.w) || 0) || wy > p.y + (Number(n.h) || 0)) continue;
    if (!preferOutermost) return n;
    kept.push(n);
  }
  if (!kept.length) return null;
  let best = kept[0];
  let depth = ancestorsOf(best).length;
  for (const n of kept.slice(1)) {
    const d = ancestorsOf(n).length;
    if (d < depth) { best = n; depth = d; }
  }
  return best;
}

/** Levels from a node down to its deepest descendant, itself included (children that name no node are skipped). */
export function subtreeHeight(node) {
  let levels = 0;
  let row = node ? [node] : [];
  const seen = new Set();
  while (row.length) {
    levels += 1;
    const next = [];
    for (const n of row) {
      if (seen.has(n.id)) continue;
      seen.add(n.id);
      for (const c of Array.isArray(n.children) ? n.children : []) {
        const child = getNode(c);
        if (child && !seen.has(child.id)) next.push(child);
      }
    }
    row = next;
  }
  return levels;
}

/**
 * Moves a node under another parent (null: onto the canvas), keeping its place
 * on screen. Refuses a parent that is the node itself, lies below it, names
 * no node, or would nest the node's subtree deeper than the canvas draws;
 * returns whether it moved. No commit, no repaint.
 */
export function reparentNode(node, newParentId) {
  if (state.readonly || !node) return false;
  const target = newParentId ?? null;
  if ((node.parentId ?? null) === target) return false;
  let parent = null;
  if (target !== null) {
    parent = getNode(target);
    if (!parent || parent.id === node.id || isDescendant(parent.id, node.id)) return false;
    if (ancestorsOf(parent).length + 1 + subtreeHeight(node) > MAX_TREE_DEPTH) return false;
  }
  const world = getWorldPos(node);
  const size = hooks.measureNode(node.id) || { w: node.w, h: node.h };
  const old = node.parentId !== null && node.parentId !== undefined ? getNode(node.parentId) : null;
  if (old && Array.isArray(old.children)) old.children = old.children.filter((c) => c !== node.id);
  node.parentId = target;
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    if (!parent.children.includes(node.id)) parent.children.push(node.id);
    if (isSingleChild(parent)) {
      node.x = 0;
      node.y = 0;
    } else {
      const pw = getWorldPos(parent);
      node.x = world.x - pw.x;
      node.y = world.y - pw.y;
    }
  } else {
    node.x = world.x;
    node.y = world.y;
  }
  const nothingToFill = (mode) => !parent || parent[mode] === 'hug';
  if (node.wMode === 'fill' && nothingToFill('wMode')) {
    node.w = size.w;
    node.wMode = 'fixed';
    if (node.type === 'text') node.autoSize = false;
  }
  if (node.hMode === 'fill' && nothingToFill('hMode')) {
    node.h = size.h;
    node.hMode = 'fixed';
  }
  return true;
}

/** Marks the drawn element of the container under the point as the drop target, clearing any other mark; the container or null. */
export function highlightDropTarget(worldX, worldY, excludeId = null, childType = null) {
  const hit = findFrameAt(worldX, worldY, excludeId, childType);
  hooks.markDropTarget(hit ? hit.id : null);
  return hit;
}

/** Removes the drop-target mark from every element. */
export function clearDropTargets() {
  hooks.markDropTarget(null);
}

// ---- pages ------------------------------------------------------------------

/** Local storage key prefix of the page last opened in a project. */
export const ACTIVE_KEY = 'qv_page_';

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

let rootTarget = null;

const pagesList = () => (Array.isArray(state.pages) ? state.pages : []);
const pageById = (id) => pagesList().find((p) => p.id === id);

/** The open page; the first page when `activePageId` names none; null with no pages. */
export function activePage() {
  return pageById(state.activePageId) ?? pagesList()[0] ?? null;
}

/** The open page's kind; `phone` when there is no page. */
export function pageKind() {
  return activePage()?.kind ?? 'phone';
}

/** The page id of the node's root; null for no node or a root without a page. */
export function pageOf(node) {
  return rootOf(node)?.pageId ?? null;
}

/** True when the node's root is on the open page. */
export function onActivePage(node) {
  const open = activePage();
  return !!open && pageOf(node) === open.id;
}

/** The roots on that page (the open one by default), in `state.nodes` order. */
export function pageRoots(pageId = state.activePageId) {
  return state.nodes.filter((n) => (n.parentId === null || n.parentId === undefined) && n.pageId === pageId);
}

/** Sets the page new roots go to while Claude's tools run; null or empty clears it. */
export function setRootTarget(pageId) {
  rootTarget = pageId || null;
}

/** The page new roots go to: the root target when it names a page, else the open page. */
export function rootTargetPage() {
  return pageById(rootTarget) ? rootTarget : activePage()?.id ?? null;
}

function storedPageId() {
  return state.projectId ? hooks.readSetting(ACTIVE_KEY + state.projectId) : null;
}

function storePageId(id) {
  if (state.projectId) hooks.writeSetting(ACTIVE_KEY + state.projectId, id);
}

/** Gives a project without pages "Phone" and "Web", and opens the remembered page or the first. */
export function seedPages() {
  if (!Array.isArray(state.pages) || state.pages.length === 0) {
    state.pages = [];
    state.pages.push({ id: nextIdFor('nextPageId'), name: 'Phone', kind: 'phone' });
    state.pages.push({ id: nextIdFor('nextPageId'), name: 'Web', kind: 'web' });
  }
  if (!pageById(state.activePageId)) {
    const stored = storedPageId();
    state.activePageId = pageById(stored) ? stored : state.pages[0].id;
  }
}

/**
 * Removes pages from nested nodes and puts every root without an existing
 * page on the target page; only `nodes` when given (the ones a commit found
 * changed, while the pages stayed as they were).
 */
export function assignPages(nodes = state.nodes) {
  if (!Array.isArray(state.pages) || state.pages.length === 0) seedPages();
  if (!pageById(state.activePageId)) state.activePageId = state.pages[0].id;
  const target = rootTargetPage();
  const ids = new Set(state.pages.map((p) => p.id));
  for (const n of nodes) {
    if (n === null || typeof n !== 'object') continue;
    // A drawing gives pages too, and no commit follows it: the write is noted.
    if (n.parentId !== null && n.parentId !== undefined) {
      if (!hasOwn(n, 'pageId')) continue;
      delete n.pageId;
      noteWrite(n);
    } else if (!ids.has(n.pageId)) {
      n.pageId = target;
      noteWrite(n);
    }
  }
}

/** Opens a page: no commit; nothing when it is already open or names no page. */
export function switchPage(id) {
  if (id === state.activePageId || !pageById(id)) return;
  const old = state.activePageId;
  hooks.beforeSwitch(old);
  state.activePageId = id;
  storePageId(id);
  state.selected.clear();
  hooks.render();
  hooks.afterSwitch(id);
}

/** Opens the node's page when it is another page. */
export function revealPageOf(node) {
  const id = pageOf(node);
  if (id && id !== state.activePageId) switchPage(id);
}

