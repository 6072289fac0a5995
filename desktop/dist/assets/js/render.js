// The canvas renderer: the open page of the design drawn as page elements.
//
// Every drawn node is one block element with the id `node-<id>`, placed by
// flexible-box layout where its parent lays out its children and absolutely
// where it does not, so the canvas follows the export's layout rules. A full
// `render()` throws every node element and frame label away and builds them
// again; per-frame work (drag, resize, nudge, a typed property) goes through
// `updateNodeEl`, which restyles one existing element and never its children.
//
// The style rules live in render-rules.js as plain functions that answer
// objects of CSS property values; this file writes those objects onto
// elements, one property at a time: no document value is ever spliced into
// CSS or HTML text, colours are rebuilt from numbers, and names and texts go
// in as text.
//
// Components are drawn live: an instance mirrors its master's subtree as
// "ghost" elements without ids. A master may hold instances of itself, so
// mirrors stop at depth 16 and after MIRROR_BUDGET instance bodies per
// render; past either the instance shows as `instance-missing`. Bodies are
// filled level by level (a queue, emptied when the outermost draw returns),
// so the budget reaches every shallow instance before any deeper copy.
//
// Text sizes are read back into the document (`syncTextSize`) and so are
// the sizes of fill and hug boxes (`syncMeasuredSizes`). During a full
// render every read waits until the whole tree is in the page, so the page
// lays out once instead of once per text.

import { state, getNode, getMasterNode, isMaster } from './state.js';
import { hooks, setHooks } from './hooks.js';
import { renderPages } from './pages.js';
import {
  rootScope, repeatScopes, scopeFor, viewOf, boundColor, evalCond, registerScope, resetScopes, drawnScopeList,
} from './data.js';
import { planRedraw, recordDrawing, updateRecord } from './redraw-rules.js';
import { assignPages, pageRoots, activePage, isAutoWidth } from './nodes.js';
import {
  BOXED, num, px, placementStyle, layoutStyle, scrollStyle, boxStyle, textStyle, iconTint, resizeHandles,
  hasRadiusHandles, radiusHandlePoints, dragTransformCss, typeClass, foldTop, paintOrder,
} from './render-rules.js';
import { ensureFontLoaded } from './google-fonts.js';
import { safeSvgElement } from './svg-safe.js';
import { retagIcon } from './svg-ids.js';
import { MAX_TREE_DEPTH } from './tree-depth.js';
import { renderLayers, initLayers } from './layers.js';
import { drawRulers, initRulers } from './rulers.js';
import {
  saveViewport, saveViewportSoon, restoreViewport, zoomAbout, boundsOf, fitTransform,
} from './viewport.js';
import { $, watchWrites, keepEqualNodes } from './utils.js';

/** Deepest instance nesting drawn; one level deeper shows the missing mark. */
export const MAX_INSTANCE_DEPTH = 16;
/** Instance bodies mirrored per full render; past it instances draw as missing. */
export const MIRROR_BUDGET = 2000;

const RADIUS_CORNERS = ['nw', 'ne', 'sw', 'se'];

// ---- drawing ------------------------------------------------------------------

// One full render's context: an id index, the scopes drawn, the mirror budget
// and the texts waiting to be measured. Outside a render a fresh one is made
// per call, measuring at once.
let current = null;

// `known`: the nodes by id when the caller has just indexed them.
function makeContext(deferred, known = null) {
  let byId = known;
  if (!byId) {
    byId = new Map();
    for (const n of state.nodes) if (n && typeof n === 'object') byId.set(n.id, n);
  }
  const masters = new Map();
  for (const c of state.components || []) if (c) masters.set(c.id, c.rootId);
  return {
    byId,
    masters,
    keys: new Map(),
    budget: MIRROR_BUDGET,
    path: new Set(),
    drawn: new Set(),
    texts: deferred ? [] : null,
    doc: state,
    // Root id → what drawing it left: {els, scopeStart, scopeCount, budgetUsed}.
    rootsDrawn: new Map(),
    templates: new Map(),
    // Instance bodies waiting for their mirrored children, in the order their instances were drawn.
    bodies: [],
    nest: 0,
    // The root being drawn and the mirrored icons drawn in it so far.
    root: null,
    ghostIcons: 0,
  };
}

// Runs `draw` inside the current render's context, or inside a fresh one
// (measuring at once) when called on its own.
function withContext(draw) {
  const fresh = !current;
  if (fresh) current = makeContext(false);
  const ctx = current;
  ctx.nest += 1;
  try {
    return draw(ctx);
  } finally {
    ctx.nest -= 1;
    try {
      if (ctx.nest === 0) fillBodies(ctx);
    } finally {
      if (fresh) current = null;
    }
  }
}

function master(ctx, componentId) {
  if (!componentId || !ctx.masters.has(componentId)) return null;
  return ctx.byId.get(ctx.masters.get(componentId)) ?? null;
}

// Values a fresh element already has without being told; writing them costs
// a CSS parse each, which adds up over thousands of nodes.
const INITIAL = {
  margin: '0px 0px 0px 0px', padding: '0px 0px 0px 0px', borderRadius: '0px', flexWrap: 'nowrap',
  flexDirection: 'row', justifyContent: 'flex-start', letterSpacing: 'normal', width: 'auto', height: 'auto',
  // Inherited from the page unchanged, since no node element sets them for its children.
  fontWeight: '400', textAlign: 'left',
};

const kebabs = new Map();
function kebab(key) {
  let k = kebabs.get(key);
  if (k === undefined) {
    k = key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
    kebabs.set(key, k);
  }
  return k;
}

// Writes a style object, property by property (setProperty is much cheaper
// than the camel-case setters); on a fresh element empty and initial values
// are skipped.
function setStyle(el, values, fresh) {
  const st = el.style;
  for (const key in values) {
    const v = values[key];
    if (fresh) {
      if (v !== '' && INITIAL[key] !== v) st.setProperty(kebab(key), v);
    } else {
      const name = kebab(key);
      if (st.getPropertyValue(name) !== v) st.setProperty(name, v);
    }
  }
}

function documentOf(el) {
  return el?.ownerDocument || globalThis.document;
}

// An instance takes its master's size and sizing modes, so resizing the master resizes it.
function copyMasterSize(node, m) {
  if (!m) return;
  if (node.w !== m.w) node.w = m.w;
  if (node.h !== m.h) node.h = m.h;
  const wMode = m.wMode || 'fixed';
  const hMode = m.hMode || 'fixed';
  if (node.wMode !== wMode) node.wMode = wMode;
  if (node.hMode !== hMode) node.hMode = hMode;
}

// Each drawn icon's ids get a number of their own, kept for the place it is
// drawn at (a node's element, or the k-th mirrored icon of a root), so one
// markup drawn twice shares no id and a redraw writes the same ids again.
const iconTags = new Map();
let nextIconTag = 1;
const ICON_TAGS_MAX = 100000;

function iconTag(el, ctx) {
  const key = el.id ? 'e' + el.id : `g${ctx.root ?? ''}\u0000${ctx.ghostIcons++}`;
  let tag = iconTags.get(key);
  if (tag === undefined) {
    // Numbers are never given twice, so forgetting old places cannot make two drawings meet.
    if (iconTags.size >= ICON_TAGS_MAX) iconTags.clear();
    tag = nextIconTag++;
    iconTags.set(key, tag);
  }
  return tag;
}

function injectIcon(el, svg, tag) {
  const icon = safeSvgElement(svg, documentOf(el));
  if (!icon) return;
  retagIcon(icon, tag);
  icon.removeAttribute('width');
  icon.removeAttribute('height');
  const st = icon.style;
  st.width = '100%';
  st.height = '100%';
  st.display = 'block';
  st.pointerEvents = 'none';
  el.appendChild(icon);
}

// The style of a drawn element as groups of three: a letter naming the rule
// that made the values (each rule answers the same properties in the same
// order), the values, and whether they are written as onto a fresh element
// (see setStyle).
function styleGroups(placement, layout) {
  return ['p', placement, true, 'l', layout, true];
}

// Adds to `groups` the look of `source` (the node, or an instance's master) as bound in `view`.
function paintStyles(groups, source, view, scope, ctx, doc) {
  switch (source.type) {
    case 'text': {
      const { family, ...css } = textStyle(view, state);
      if (family) ensureFontLoaded(family, doc);
      groups.push('t', css, false);
      const bound = boundColor(source, scope);
      if (bound) groups.push('c', { color: bound }, false);
      break;
    }
    case 'icon':
      groups.push('c', { color: iconTint(view, ctx.doc) }, false);
      break;
    default:
      if (BOXED.has(source.type)) groups.push('b', boxStyle(view, ctx.doc), true);
  }
}

// What `source`'s type draws inside its styled element: a text's text, an icon's drawing, a box's scrolling mark.
function paintContent(el, source, view, ctx) {
  switch (source.type) {
    case 'text':
      el.textContent = String(view.text ?? '');
      if (ctx.texts) ctx.texts.push([el, source]);
      break;
    case 'icon':
      injectIcon(el, view.svg, iconTag(el, ctx));
      break;
    default:
      if (BOXED.has(source.type) && scrollStyle(view).scrolls) el.classList.add('scrolls');
  }
}

// A fresh element styled by `groups`. Many nodes of a page share one look
// (the cards of a list, their texts), so each distinct look is written
// once, property by property, onto a template, and elements with that look
// are copies of it: a copy takes the parsed style as it is, where writing
// it again would parse every value again.
// The key lists the values only, each after a line break: no style value
// holds one (addresses and font names have theirs escaped or removed), and
// the rule letters fix which property each value belongs to.
function styledElement(doc, groups, ctx) {
  let key = '';
  for (let i = 0; i < groups.length; i += 3) {
    const values = groups[i + 1];
    key += groups[i];
    for (const name in values) key += '\n' + values[name];
  }
  let template = ctx.templates.get(key);
  if (!template || template.ownerDocument !== doc) {
    template = doc.createElement('div');
    for (let i = 0; i < groups.length; i += 3) setStyle(template, groups[i + 1], groups[i + 2]);
    ctx.templates.set(key, template);
  }
  return template.cloneNode(false);
}

/** Applies a text node's styling to an element (also to mirrored text); requests the style's font once. */
export function applyTextStyle(el, node) {
  const { family, ...css } = textStyle(node, state);
  if (family) ensureFontLoaded(family, documentOf(el));
  setStyle(el, css, false);
}

function registeredKey(ctx, scope) {
  return ctx.keys.get(scope);
}

function keyFor(ctx, scope) {
  let key = ctx.keys.get(scope);
  if (key === undefined) {
    key = registerScope(scope);
    ctx.keys.set(scope, key);
  }
  return key;
}

function selectionChrome(el, node, doc) {
  el.classList.add('selected');
  if (node.locked === true || state.tool === 'connect' || state.readonly) return;
  const overlay = doc.createElement('div');
  overlay.className = 'sel-handles';
  for (const pos of resizeHandles(node)) {
    const h = doc.createElement('div');
    h.className = `handle handle-${pos}`;
    h.dataset.handle = pos;
    overlay.appendChild(h);
  }
  if (hasRadiusHandles(node)) {
    for (const corner of RADIUS_CORNERS) {
      const h = doc.createElement('div');
      h.className = 'radius-handle';
      h.dataset.radius = corner;
      overlay.appendChild(h);
    }
  }
  return overlay;
}

function placeOverlay(el, overlay) {
  el.appendChild(overlay);
  // The handles stay on the box while a scroll container's content moves.
  el.addEventListener('scroll', () => {
    overlay.style.transform = el.scrollLeft || el.scrollTop ? `translate(${el.scrollLeft}px, ${el.scrollTop}px)` : '';
  });
}

function applyScreenFold(el, node) {
  if (node.type !== 'frame') return;
  if (node.screenH === undefined || node.screenH === null) node.screenH = node.h;
  const top = foldTop(node);
  let fold = null;
  for (const child of el.children) if (child.classList.contains('screen-fold')) fold = child;
  if (top === null) {
    fold?.remove();
    return;
  }
  if (!fold) {
    fold = documentOf(el).createElement('div');
    fold.className = 'screen-fold';
    el.appendChild(fold);
  }
  fold.style.top = px(top);
}

// The node each drawn element stands for, which its handlers read when they
// run: a redraw that keeps an old element in place of an equal new one
// points it at the new drawing's node. The elements whose scroll handler
// moves their selection handles are kept only when nothing inside changes.
const drawnFrom = new WeakMap();
const carriesChrome = new WeakSet();

/** The node a drawn element (a node's element or a frame label) stands for now; `fallback` for any other element. */
export function drawnNode(el, fallback = undefined) {
  return drawnFrom.get(el) ?? fallback;
}

function frameLabel(node, doc) {
  const label = doc.createElement('div');
  label.className = node.type === 'section' ? 'frame-label section-label' : 'frame-label';
  if (state.selected.has(node.id)) label.classList.add('selected');
  label.id = 'frame-label-' + node.id;
  label.textContent = node.name ? String(node.name) : 'Frame';
  label.style.left = px(num(node.x));
  label.style.top = px(num(node.y));
  label.addEventListener('mousedown', (e) => {
    const now = drawnNode(label, node);
    if (state.tool !== 'select' || now.locked === true || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    hooks.beginNodeDrag(now, e);
  });
  drawnFrom.set(label, node);
  return label;
}

/**
 * Draws one node and its subtree into the element `parent` with the data
 * scope it sees; `inRepeat` marks the editable first copy of a repeat. A
 * node already drawn in this render, or on its own ancestor path, is skipped.
 */
export function renderNode(node, parent, scope = rootScope(), inRepeat = false) {
  if (!node || typeof node !== 'object') return null;
  return withContext((ctx) => {
    if (ctx.drawn.has(node.id) || ctx.path.has(node.id)) return null;
    ctx.drawn.add(node.id);
    ctx.path.add(node.id);
    try {
      return drawReal(node, parent, scope, inRepeat, ctx);
    } finally {
      ctx.path.delete(node.id);
    }
  });
}

// A node's element with its placement, layout and paint (an instance paints
// its master's body, when it has one).
function nodeElement(node, m, body, view, scope, ctx, doc) {
  const parentNode = node.parentId === null || node.parentId === undefined ? null : ctx.byId.get(node.parentId) ?? null;
  const groups = styleGroups(placementStyle(node, parentNode), layoutStyle(node, node.type === 'instance' ? m || node : node));
  if (node.type === 'instance') {
    if (body) paintStyles(groups, m, body, scope, ctx, doc);
  } else {
    paintStyles(groups, node, view, scope, ctx, doc);
  }
  return styledElement(doc, groups, ctx);
}

function drawReal(node, parent, scope, inRepeat, ctx) {
  const doc = documentOf(parent);
  const m = node.type === 'instance' ? master(ctx, node.componentId) : null;
  if (node.type === 'instance') copyMasterSize(node, m);
  const view = viewOf(node, scope);
  const body = node.type === 'instance' && hasBody(m, 0, ctx) ? viewOf(m, scope) : null;
  const el = nodeElement(node, m, body, view, scope, ctx, doc);
  el.id = 'node-' + node.id;
  el.setAttribute('data-id', node.id);
  const tc = typeClass(node);
  el.className = tc ? 'node ' + tc : 'node';
  if (node.action && node.action.type && node.action.type !== 'none') el.classList.add('has-action');
  if (isMaster(node)) el.classList.add('is-component');
  if (node.type === 'instance') el.classList.add('is-instance');
  if (node.showIf && !evalCond(node.showIf, scope)) el.classList.add('cond-hidden');
  if (inRepeat) el.dataset.scope = keyFor(ctx, scope);
  if (node.type === 'instance') drawInstanceBody(el, m, body, scope, 0, ctx);
  else paintContent(el, node, view, ctx);
  const overlay = state.selected.has(node.id) && state.tool !== 'comment' ? selectionChrome(el, node, doc) : null;
  drawChildren(el, node, scope, inRepeat, ctx);
  applyScreenFold(el, node);
  if (overlay) {
    placeOverlay(el, overlay);
    if (overlay.querySelector('.radius-handle')) positionRadiusHandles(el, node);
  }
  parent.appendChild(el);
  if (node.type === 'text' && !ctx.texts) syncTextSize(el, node);
  hooks.attachNodeEvents(el, node);
  drawnFrom.set(el, node);
  if (overlay) carriesChrome.add(el);
  if (node.type === 'frame' || node.type === 'section') parent.appendChild(frameLabel(node, doc));
  return el;
}

function childNodes(node, ctx) {
  if (!Array.isArray(node.children)) return [];
  const out = [];
  for (const id of node.children) {
    const c = ctx.byId.get(id);
    if (c) out.push(c);
  }
  return out;
}

function drawChildren(el, node, scope, inRepeat, ctx) {
  const kids = childNodes(node, ctx);
  if (node.repeat) {
    const items = repeatScopes(node, scope);
    if (items.length) {
      items.forEach((itemScope, i) => {
        keyFor(ctx, itemScope);
        for (const child of kids) {
          guarded(child, () => (i === 0
            ? renderNode(child, el, itemScope, true)
            : renderGhost(child, el, itemScope, 0, { copy: true, mirror: false })));
        }
      });
      return;
    }
    el.classList.add('repeat-empty');
  }
  for (const child of kids) guarded(child, () => renderNode(child, el, scope, inRepeat));
}

// A failure while drawing one element is logged with its id and the rest still draws.
function guarded(node, draw) {
  try {
    draw();
  } catch (err) {
    globalThis.console?.error?.(`canvas: drawing node ${node.id} failed`, err);
  }
}

// Whether an instance at `depth` gets a body: its master exists, is no instance itself, and neither
// MAX_INSTANCE_DEPTH nor the mirror budget is spent.
function hasBody(m, depth, ctx) {
  return !!m && depth <= MAX_INSTANCE_DEPTH && ctx.budget > 0 && m.type !== 'instance';
}

// Node elements from `el` up (once drawn in place), counting stops past `cap`.
function nodeLevel(el, cap) {
  let level = 0;
  for (let p = el; p && level <= cap; p = p.parentElement) if (p.classList.contains('node')) level += 1;
  return level;
}

/**
 * Draws an instance's body into its element, already styled as its
 * master's root: the master's content (`body`, the master as bound, when
 * hasBody allowed one) and its children mirrored inside. Without a body the
 * element stays empty with `instance-missing`.
 */
function drawInstanceBody(el, m, body, scope, depth, ctx) {
  if (!body) {
    el.classList.add('instance-missing');
    return;
  }
  ctx.budget -= 1;
  paintContent(el, m, body, ctx);
  // The mirrored children come once every instance drawn before this one has its own.
  ctx.bodies.push({ el, m, scope, depth });
}

// Mirrors the master's children into each waiting body, first come first
// filled; bodies met meanwhile join the end of the queue, so the budget is
// spent breadth first.
function fillBodies(ctx) {
  if (!ctx.bodies.length) return;
  ctx.nest += 1;
  const path = ctx.path;
  try {
    for (let i = 0; i < ctx.bodies.length; i++) {
      const { el, m, scope, depth } = ctx.bodies[i];
      // Each mirror nests a whole master deeper, so sixteen mirrors of a master near the depth
      // limit would nest thousands of elements, more than the page engine takes: past the limit
      // the instance shows as missing.
      if (nodeLevel(el, MAX_TREE_DEPTH) >= MAX_TREE_DEPTH) {
        el.classList.add('instance-missing');
        continue;
      }
      // A mirror is a walk of its own: the master may already be on the path that led here.
      ctx.path = new Set([m.id]);
      for (const child of childNodes(m, ctx)) {
        guarded(child, () => renderGhost(child, el, scope, depth, { copy: false, mirror: true }));
      }
      // Selection handles follow the content, as when the body is drawn at once.
      const handles = el.querySelector(':scope > .sel-handles');
      if (handles) el.appendChild(handles);
    }
  } finally {
    ctx.path = path;
    ctx.bodies.length = 0;
    ctx.nest -= 1;
  }
}

/**
 * Draws a mirrored element (no id, no events, no chrome): inside an
 * instance (`mirror`, with `data-play-id`) or as a later copy of a repeat
 * (`copy`, with `repeat-copy` and the template's `data-id`). A mirrored node
 * whose condition fails is not drawn.
 */
export function renderGhost(node, parent, scope, depth = 0, flags = { copy: true, mirror: false }) {
  if (!node || typeof node !== 'object') return null;
  if (node.showIf && !evalCond(node.showIf, scope)) return null;
  return withContext((ctx) => {
    if (ctx.path.has(node.id)) return null;
    ctx.path.add(node.id);
    try {
      return drawGhost(node, parent, scope, depth, flags, ctx);
    } finally {
      ctx.path.delete(node.id);
    }
  });
}

function drawGhost(node, parent, scope, depth, flags, ctx) {
  const doc = documentOf(parent);
  const m = node.type === 'instance' ? master(ctx, node.componentId) : null;
  if (node.type === 'instance') copyMasterSize(node, m);
  const body = node.type === 'instance' && hasBody(m, depth + 1, ctx) ? viewOf(m, scope) : null;
  const view = node.type === 'instance' ? null : viewOf(node, scope);
  const el = nodeElement(node, m, body, view, scope, ctx, doc);
  const tc = typeClass(node);
  el.className = tc ? 'node ghost ' + tc : 'node ghost';
  if (flags.copy) {
    el.classList.add('repeat-copy');
    el.dataset.id = node.id;
  }
  if (flags.mirror) el.dataset.playId = node.id;
  const key = registeredKey(ctx, scope);
  if (key !== undefined) el.dataset.scope = key;
  if (node.type === 'instance') {
    drawInstanceBody(el, m, body, scope, depth + 1, ctx);
  } else {
    paintContent(el, node, view, ctx);
    const kids = childNodes(node, ctx);
    const items = node.repeat ? repeatScopes(node, scope) : [];
    if (items.length) {
      items.forEach((itemScope, i) => {
        keyFor(ctx, itemScope);
        const f = { copy: flags.copy || i > 0, mirror: flags.mirror };
        for (const child of kids) guarded(child, () => renderGhost(child, el, itemScope, depth, f));
      });
    } else {
      for (const child of kids) guarded(child, () => renderGhost(child, el, scope, depth, flags));
    }
  }
  applyScreenFold(el, node);
  parent.appendChild(el);
  if (node.type === 'text' && !ctx.texts) syncTextSize(el, node);
  return el;
}

// ---- measuring ----------------------------------------------------------------

/** Folds a drawn text's rendered height (and, with `autoSize`, width) back into the node; no undo step. */
export function syncTextSize(el, node) {
  if (!el || !node || node.type !== 'text') return;
  node.h = el.offsetHeight;
  if (isAutoWidth(node)) node.w = el.offsetWidth;
}

// A fill or hug box's rendered size into its node, per axis.
function syncBoxSize(el, node) {
  const wm = node.wMode;
  const hm = node.hMode;
  if (wm === 'fill' || wm === 'hug') node.w = el.offsetWidth;
  if (hm === 'fill' || hm === 'hug') node.h = el.offsetHeight;
}

/**
 * Folds the rendered size of every drawn node in fill or hug mode back into
 * its `w`/`h` (after the texts waiting from a full render), then places
 * radius handles again; `only` (a set of ids) limits it to those nodes. No
 * element is written before every size is read.
 */
export function syncMeasuredSizes(only = null) {
  for (const [el, node] of foldMeasuredSizes(only)) positionRadiusHandles(el, node);
}

// The reads and folds of `syncMeasuredSizes`; answers the selected elements
// whose radius handles go in place next ([el, node]), so a caller may first
// read more from the freshly laid-out drawing. Folding writes only to nodes,
// never to the page, so each size goes into its node as it is read: the
// first read lays the page out and the rest find it laid out.
function foldMeasuredSizes(only) {
  const doc = globalThis.document;
  if (!doc) return [];
  for (const [el, node] of current?.texts || []) syncTextSize(el, node);
  const handles = [];
  for (const node of state.nodes) {
    const boxy = node.wMode === 'fill' || node.wMode === 'hug' || node.hMode === 'fill' || node.hMode === 'hug';
    if (!boxy || (only && !only.has(node.id))) continue;
    const el = doc.getElementById('node-' + node.id);
    if (!el) continue;
    syncBoxSize(el, node);
    // Only a selected element carries handles.
    if (state.selected.has(node.id) && el.querySelector(':scope > .sel-handles > .radius-handle')) handles.push([el, node]);
  }
  if (current?.texts) current.texts.length = 0;
  return handles;
}

/** Places a selected element's corner-radius handles from the node's radius and size. */
export function positionRadiusHandles(el, node) {
  const points = radiusHandlePoints(node);
  for (const h of el.querySelectorAll(':scope > .sel-handles > .radius-handle')) {
    const p = points[h.dataset.radius];
    if (!p) continue;
    h.style.left = px(p[0]);
    h.style.top = px(p[1]);
    h.style.transform = 'translate(-50%, -50%)';
  }
}

/** Moves a laid-out element under the pointer during a drag: the translation, then its rotation and flips. */
export function applyDragTransform(el, node, dx, dy) {
  if (el) el.style.transform = dragTransformCss(node, dx, dy);
}

// ---- full render, update ------------------------------------------------------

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
  assignPages();
  const roots = paintOrder(pageRoots(activePage()?.id ?? state.activePageId));
  resetScopes();
  const scope = rootScope();
  const doc = world.ownerDocument;
  current = makeContext(true);
  let handles = [];
  try {
    const fresh = new Map();
    for (const root of roots) {
      const frag = doc.createDocumentFragment();
      drawRoot(root, frag, scope);
      fresh.set(root.id, frag);
    }
    // Old elements equal to the new drawing stay, so the page restyles and
    // repaints only what differs (a repaint of the whole canvas is costly
    // under the glass panels); what the canvas shows is the same.
    const drawnNow = current.rootsDrawn;
    if (lastDrawn?.world === world) keepUnchanged(world, fresh, drawnNow);
    noteTexts(drawnNow, roots.map((r) => r.id));
    if (fresh.size < roots.length && keptInOrder(world, roots, drawnNow, fresh)) {
      placeRoots(world, roots, drawnNow, fresh);
    } else {
      // Everything in paint order at the end, kept elements moved along.
      for (const root of roots) {
        const frag = fresh.get(root.id);
        if (frag) world.append(frag);
        else world.append(...drawnNow.get(root.id).els);
      }
    }
    sweepStrays(world, drawnNow);
    handles = foldMeasuredSizes(null);
    remember(world, roots, current);
  } finally {
    current = null;
  }
  afterDrawing(doc, drawn, handles);
  resumeEdit?.();
}

// Takes out of the world layer every node element and frame label that no
// root of this drawing owns: one left by a drawing cut short, or by anyone
// else, would otherwise stay on the canvas for good, since a redraw only
// removes what the last drawing recorded.
function sweepStrays(world, drawnNow) {
  const mine = new Set();
  for (const { els } of drawnNow.values()) for (const el of els) mine.add(el);
  for (const el of [...world.children]) {
    if ((el.classList.contains('node') || el.classList.contains('frame-label')) && !mine.has(el)) el.remove();
  }
}

// ---- redrawing what changed ---------------------------------------------------

// What the last drawing left on the canvas: the planner's record, each root's
// elements with its range of data scopes and the mirrors it spent, and
// whether the mirror budget ran out (then only a full render draws alike).
let lastDrawn = null;

// Draws one root into `parent` and notes what it left there.
function drawRoot(root, parent, scope) {
  const ctx = current;
  const before = parent.lastChild;
  const scopeStart = drawnScopeList().length;
  const budget = ctx.budget;
  const textStart = ctx.texts.length;
  ctx.root = root.id;
  ctx.ghostIcons = 0;
  guarded(root, () => renderNode(root, parent, scope, false));
  const els = [];
  for (let el = before ? before.nextSibling : parent.firstChild; el; el = el.nextSibling) els.push(el);
  ctx.rootsDrawn.set(root.id, {
    els, scopeStart, scopeCount: drawnScopeList().length - scopeStart, budgetUsed: budget - ctx.budget,
    textStart, textEnd: ctx.texts.length, texts: null,
  });
}

// Keeps with each root drawn in this pass (`ids`) its texts to measure, as
// [element, node] pairs in drawing order, once kept elements stand in for new
// ones: a later patch of the root measures them all again, as a whole drawing would.
function noteTexts(drawnNow, ids) {
  for (const id of ids) {
    const was = drawnNow.get(id);
    drawnNow.set(id, { ...was, texts: current.texts.slice(was.textStart, was.textEnd) });
  }
}

function viewOfCanvas(roots) {
  return {
    page: activePage()?.id ?? state.activePageId,
    tool: state.tool,
    readonly: !!state.readonly,
    selected: state.selected,
    roots: roots.map((r) => r.id),
  };
}

// Writes to drawn elements by anyone but the renderer (a drag restyling a
// node, a text being edited, a mark) make their root draw again next time:
// only a fresh drawing is sure to look like a full render's.
let watcher = null;

function watch(world) {
  if (watcher?.container !== world) {
    watcher?.stop();
    watcher = watchWrites(world);
  }
  watcher?.forget();
}

// The roots whose elements someone else wrote to since they were drawn; null when nobody can tell.
function writtenRoots(world) {
  if (watcher?.container !== world) return null;
  const touched = watcher.take();
  const out = new Set();
  if (!touched.size) return out;
  for (const [id, was] of lastDrawn.roots) if (was.els.some((el) => touched.has(el))) out.add(id);
  return out;
}

// `plan`: the redraw just done, whose record is brought up to date instead of made anew.
function remember(world, roots, ctx, plan = null) {
  watch(world);
  const view = viewOfCanvas(roots);
  lastDrawn = {
    world,
    record: plan ? updateRecord(lastDrawn.record, state, view, plan) : recordDrawing(state, { ...view, lookup: getNode }),
    roots: ctx.rootsDrawn,
    exhausted: ctx.budget <= 0,
  };
}

// After a drawing: runs the caller's step while the canvas layout is fresh
// (it only reads the drawing), then finishes it (below), at once or, when a
// caller asked for it (`panelsBeforePaint`), in a frame callback: just
// before the next paint, or sooner when anything draws or asks first.
function afterDrawing(doc, drawn, handles) {
  if (typeof drawn === 'function') drawn();
  const win = doc.defaultView;
  const later = finishLater && typeof win?.requestAnimationFrame === 'function';
  finishLater = false;
  if (!later) {
    finishDrawing(doc, handles);
    return;
  }
  const finish = () => {
    if (pendingFinish !== finish) return;
    pendingFinish = null;
    finishDrawing(doc, handles);
  };
  pendingFinish = finish;
  win.requestAnimationFrame(finish);
}

// Whether the next drawing leaves its finish to the next frame, and that finish while it waits.
let finishLater = false;
let pendingFinish = null;

/** Runs the finish of the last drawing now when it still waits for its frame. */
export function flushDrawing() {
  pendingFinish?.();
}

// Refreshes the panels, then puts the selected elements' radius handles in
// place and fires `flow:render`. The handles move last because any write to
// the canvas before the caller's reads or the panels' reads of their own
// sizes would lay the page out again at once; written last, the page is laid
// out once, when it next paints. These are the renderer's own writes, so
// the write watcher leaves them out.
function finishDrawing(doc, handles) {
  renderLayers();
  renderPages();
  hooks.renderProps();
  if (handles.length) {
    // Writes the panels made to the canvas (a field typed again) stay noted.
    watcher?.take();
    for (const [el, node] of handles) positionRadiusHandles(el, node);
    watcher?.skip();
  }
  const Ev = doc.defaultView?.Event || globalThis.Event;
  doc.dispatchEvent(new Ev('flow:render'));
}

// A kept root moved in the list of drawn scopes: its copies' keys move with it.
function shiftScopeKeys(els, delta) {
  for (const el of els) {
    if (el.nodeType !== 1) continue;
    const all = el.hasAttribute('data-scope') ? [el, ...el.querySelectorAll('[data-scope]')] : el.querySelectorAll('[data-scope]');
    for (const e of all) e.setAttribute('data-scope', String(Number(e.getAttribute('data-scope')) + delta));
  }
}

// How old elements are matched with a new drawing: by the node they stand
// for; one carrying selection handles only with all inside it; any other
// may take new attribute values and keep its children.
const KEEP = {
  ownerOf: (el) => drawnFrom.get(el)?.id,
  whole: (el) => carriesChrome.has(el),
  restyle: (old, now) => !carriesChrome.has(old) && !carriesChrome.has(now),
};

// A root drawn again mostly looks as before (one element of a screen
// changed): its old elements stay wherever they equal the new drawing, and
// only the differing ones are swapped in, so the page restyles, lays out and
// paints just those. Kept elements stand for the new drawing's nodes, and
// the texts waiting to be measured follow them. Roots kept this way leave
// `fresh`.
function keepUnchanged(world, fresh, drawnNow) {
  const { ownerOf, whole, restyle } = KEEP;
  for (const [id, frag] of fresh) {
    const was = lastDrawn.roots.get(id);
    if (!was || !was.els.length || was.els.some((el) => el.parentNode !== world)) continue;
    const kept = keepEqualNodes(was.els, [...frag.childNodes], { ownerOf, whole, restyle });
    if (!kept) continue;
    fresh.delete(id);
    drawnNow.set(id, { ...drawnNow.get(id), els: was.els });
    for (const [now, old] of kept) if (drawnFrom.has(now)) drawnFrom.set(old, drawnFrom.get(now));
    const texts = current.texts;
    for (let i = 0; i < texts.length; i++) {
      const old = kept.get(texts[i][0]);
      if (old) texts[i] = [old, texts[i][1]];
    }
  }
}

// Out with the old elements of changed and vanished roots, in with the new
// (`fresh`, by root id), each after the root before it; kept roots stay put.
function placeRoots(world, roots, drawnNow, fresh) {
  for (const [id, was] of lastDrawn.roots) {
    if (drawnNow.has(id) && !fresh.has(id)) continue;
    for (const el of was.els) el.remove();
  }
  const firstKept = roots.map((r) => !fresh.has(r.id) && drawnNow.get(r.id).els[0]).find(Boolean) ?? null;
  let after = null;
  for (const root of roots) {
    const now = drawnNow.get(root.id);
    const frag = fresh.get(root.id);
    if (frag) {
      if (after) after.after(frag);
      else if (firstKept) firstKept.before(frag);
      else world.appendChild(frag);
    }
    if (now.els.length) after = now.els[now.els.length - 1];
  }
}

// Whether the roots of the last drawing kept by a full render (those not in
// `fresh`) still stand in the world layer in the order `roots` wants them.
function keptInOrder(world, roots, drawnNow, fresh) {
  let prev = null;
  for (const root of roots) {
    if (fresh.has(root.id)) continue;
    const els = drawnNow.get(root.id).els;
    if (!els.length) continue;
    if (prev && !(prev.compareDocumentPosition(els[0]) & 4)) return false;
    prev = els[els.length - 1];
  }
  return true;
}

// ---- patching a root node by node --------------------------------------------

const KEPT_WHOLE = '.ghost, .is-instance, [data-scope]';

// The element drawn for node `id` inside the root element `rootEl`, or null.
function drawnElement(rootEl, id) {
  const el = rootEl.ownerDocument.getElementById('node-' + id);
  return el && drawnFrom.get(el)?.id === id && rootEl.contains(el) ? el : null;
}

// A node's element with its frame label, which follows it in its parent.
function withLabel(el, id) {
  const next = el.nextElementSibling;
  return next && next.id === 'frame-label-' + id ? [el, next] : [el];
}

// Whether an element (from `from` up to the root element) carries selection
// handles: their scroll handler serves the element as drawn, so it goes whole.
function underChrome(from, rootEl) {
  for (let el = from; el; el = el.parentElement) {
    if (carriesChrome.has(el)) return true;
    if (el === rootEl) return false;
  }
  return true;
}

// Whether drawing an element again or dropping it would change the data
// scopes or the mirror budget of the drawing (repeats and instances).
function spendsShared(el) {
  return el.matches(KEPT_WHOLE) || !!el.querySelector(KEPT_WHOLE);
}

/**
 * Finds in a root's drawing (`was`) the elements a patch from the planner
 * replaces, removes or inserts beside: {rootEl, tops, removed, inserts}.
 * null when one is not where the drawing should have it, or when the patch
 * would touch an element inside selection handles, an instance, a repeat or
 * a copy (only a whole drawing of the root is sure then).
 */
function findPatch(rootId, was, patch) {
  if (!was.texts) return null;
  const rootEl = was.els.find((el) => el.id === 'node-' + rootId && drawnFrom.get(el)?.id === rootId);
  if (!rootEl) return null;
  const tops = [];
  for (const id of patch.tops) {
    const el = drawnElement(rootEl, id);
    if (!el || el === rootEl || underChrome(el.parentElement, rootEl) || spendsShared(el)) return null;
    tops.push({ id, old: withLabel(el, id), frag: null });
  }
  const removed = [];
  for (const id of patch.removed) {
    const el = drawnElement(rootEl, id);
    // Gone already with a removed ancestor, or never drawn.
    if (!el) continue;
    if (el === rootEl || underChrome(el.parentElement, rootEl) || spendsShared(el)) return null;
    removed.push(...withLabel(el, id));
  }
  const inserts = [];
  for (const run of patch.inserts) {
    const parentEl = drawnElement(rootEl, run.parent);
    if (!parentEl || underChrome(parentEl, rootEl) || parentEl.matches(KEPT_WHOLE)) return null;
    let beforeEl = null;
    if (run.before !== null) {
      beforeEl = drawnElement(rootEl, run.before);
      if (!beforeEl || beforeEl.parentElement !== parentEl) return null;
    }
    inserts.push({ ids: run.ids, parentEl, beforeEl, frag: null });
  }
  return { rootEl, tops, removed, inserts, repoint: patch.repoint, texts: null };
}

// Draws what a found patch puts in (the tops again, the new children) into
// fragments, in drawing order; false when that drawing registered data
// scopes or spent mirrors (the caller then draws the whole page).
function drawPatch(found, byId, scope, doc) {
  const ctx = current;
  const scopes = drawnScopeList().length;
  const budget = ctx.budget;
  const from = ctx.texts.length;
  const draw = (id, frag) => {
    const node = byId.get(id);
    if (node) guarded(node, () => renderNode(node, frag, scope, false));
  };
  for (const top of found.tops) {
    top.frag = doc.createDocumentFragment();
    draw(top.id, top.frag);
  }
  for (const run of found.inserts) {
    run.frag = doc.createDocumentFragment();
    for (const id of run.ids) draw(id, run.frag);
  }
  found.texts = ctx.texts.splice(from);
  return drawnScopeList().length === scopes && ctx.budget === budget;
}

// Puts a drawn patch in the page: new children first (the element they go
// before may itself be drawn again), then each top in place of its old
// elements, keeping those equal to the new drawing, then the removals.
// Answers the root's texts to measure, in drawing order.
function applyPatch(found, was, byId) {
  for (const run of found.inserts) {
    let at = run.beforeEl;
    if (!at) {
      // After the last child: before the screen fold and the selection handles, which follow the children.
      for (const el of run.parentEl.children) {
        if (el.classList.contains('screen-fold') || el.classList.contains('sel-handles')) {
          at = el;
          break;
        }
      }
    }
    if (at) at.before(run.frag);
    else run.parentEl.appendChild(run.frag);
  }
  const sources = new Map(was.texts);
  let fresh = found.texts;
  for (const top of found.tops) {
    const news = [...top.frag.childNodes];
    const kept = keepEqualNodes(top.old, news, KEEP);
    if (!kept) {
      if (news.length) top.old[0].before(top.frag);
      for (const el of top.old) el.remove();
      continue;
    }
    for (const [now, old] of kept) if (drawnFrom.has(now)) drawnFrom.set(old, drawnFrom.get(now));
    fresh = fresh.map(([el, node]) => [kept.get(el) ?? el, node]);
  }
  for (const el of found.removed) el.remove();
  for (const [el, node] of fresh) sources.set(el, node);
  // Nodes that draw as before may be new objects (a received slice): their elements stand for them now.
  for (const id of found.repoint) {
    const node = byId.get(id);
    const el = node && drawnElement(found.rootEl, id);
    if (!el) continue;
    for (const x of withLabel(el, id)) {
      const was = drawnFrom.get(x);
      drawnFrom.set(x, node);
      if (sources.get(x) === was) sources.set(x, node);
    }
  }
  // Every text of the root, kept or new, in drawing order (the page's order).
  const texts = [];
  for (const top of was.els) {
    if (top.nodeType !== 1) continue;
    if (sources.has(top)) texts.push([top, sources.get(top)]);
    for (const el of top.querySelectorAll('.node')) if (sources.has(el)) texts.push([el, sources.get(el)]);
  }
  return texts;
}

// Draws again only the roots whose drawing reads something that changed,
// patching node by node those the planner could name the changes of;
// false when only a full render draws alike (the caller then does one).
function redrawChanged(world, drawn) {
  assignPages();
  const roots = paintOrder(pageRoots(activePage()?.id ?? state.activePageId));
  const written = writtenRoots(world);
  if (!written) return false;
  const plan = planRedraw(lastDrawn.record, state, { ...viewOfCanvas(roots), written, lookup: getNode });
  if (plan.full) return false;
  let spent = 0;
  for (const id of plan.kept) {
    const was = lastDrawn.roots.get(id);
    if (!was || was.els.some((el) => el.parentNode !== world)) return false;
    spent += was.budgetUsed;
  }
  // Roots patched in place; a patch whose elements are not found draws its root whole.
  const patched = new Map();
  for (const [id, patch] of plan.patches) {
    const was = lastDrawn.roots.get(id);
    if (!was || was.els.some((el) => el.parentNode !== world)) continue;
    const found = findPatch(id, was, patch);
    if (!found) continue;
    patched.set(id, found);
    spent += was.budgetUsed;
  }
  const oldScopes = drawnScopeList();
  const doc = world.ownerDocument;
  const drawnNow = new Map();
  const fresh = new Map();
  let handles = [];
  resetScopes();
  current = makeContext(true, plan.byId);
  current.budget = MIRROR_BUDGET - spent;
  try {
    const scope = rootScope();
    // Where each patched root's texts go among those measured, which follow the paint order.
    const textsAt = [];
    for (const root of roots) {
      if (plan.dirty.has(root.id) && !patched.has(root.id)) {
        const frag = doc.createDocumentFragment();
        drawRoot(root, frag, scope);
        fresh.set(root.id, frag);
        drawnNow.set(root.id, current.rootsDrawn.get(root.id));
        continue;
      }
      // Kept as drawn: its scopes are registered again in paint order, as a full render would.
      const was = lastDrawn.roots.get(root.id);
      const start = drawnScopeList().length;
      for (let i = 0; i < was.scopeCount; i++) registerScope(oldScopes[was.scopeStart + i]);
      if (start !== was.scopeStart) shiftScopeKeys(was.els, start - was.scopeStart);
      drawnNow.set(root.id, { ...was, scopeStart: start });
      const found = patched.get(root.id);
      if (found) {
        if (!drawPatch(found, plan.byId, scope, doc)) return false;
        textsAt.push([current.texts.length, root.id]);
      }
    }
    if (current.budget <= 0) return false;
    const drawnIds = [...fresh.keys()];
    keepUnchanged(world, fresh, drawnNow);
    noteTexts(drawnNow, drawnIds);
    for (const [id, found] of patched) {
      const was = drawnNow.get(id);
      drawnNow.set(id, { ...was, texts: applyPatch(found, was, plan.byId) });
    }
    // Measured again, as a whole drawing of each patched root would: the
    // nodes drawn, and every node and text of a patched root.
    const drawnSet = current.drawn;
    const owner = plan.deps.owner;
    const only = { has: (id) => drawnSet.has(id) || patched.has(owner.get(id)) };
    for (let i = textsAt.length - 1; i >= 0; i--) {
      const [at, id] = textsAt[i];
      current.texts.splice(at, 0, ...drawnNow.get(id).texts);
    }
    placeRoots(world, roots, drawnNow, fresh);
    sweepStrays(world, drawnNow);
    handles = foldMeasuredSizes(only);
    current.rootsDrawn = drawnNow;
    remember(world, roots, current, plan);
  } finally {
    current = null;
  }
  afterDrawing(doc, drawn, handles);
  return true;
}

/**
 * Repaints what changed since the canvas was last drawn: the top-level
 * elements whose drawing reads a changed node are drawn again in place and
 * the rest stay, with the same result as `render()`, which it falls back to
 * when the page, the tool, the tokens, data or components changed, when
 * most of the page changed, or when nothing was drawn yet. Layers, the Pages
 * card and the properties panel are refreshed and `flow:render` fires as
 * after a full render. `drawn` is called as by `render`.
 */
export function redraw(drawn) {
  const world = worldLayer();
  if (!world) return;
  flushDrawing();
  if (!lastDrawn || lastDrawn.exhausted || lastDrawn.world !== world) {
    render(drawn);
    return;
  }
  const resumeEdit = hooks.suspendEdit?.();
  let done = false;
  try {
    done = redrawChanged(world, drawn);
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

// ---- pan and zoom -------------------------------------------------------------

function viewportSize() {
  const size = hooks.viewportSize();
  return { w: num(size?.w), h: num(size?.h) };
}

/**
 * Applies pan and zoom to the world layer (with `--zoom` for overlays that
 * keep their on-screen size), writes the zoom label when the page has one,
 * redraws the rulers and saves the view soon.
 */
export function applyTransform() {
  const world = worldLayer();
  const zoom = num(state.zoom, 1) > 0 ? num(state.zoom, 1) : 1;
  if (world) {
    world.style.transform = `translate(${num(state.panX)}px,${num(state.panY)}px) scale(${zoom})`;
    world.style.setProperty('--zoom', String(zoom));
  }
  const label = $('zoom-label');
  if (label) label.textContent = `${Math.round(zoom * 100)}%`;
  drawRulers();
  saveViewportSoon();
}

/** Multiplies the zoom by `f` about the viewport point (cx, cy), within 0.05 and 8. */
export function zoomAtPoint(f, cx, cy) {
  Object.assign(state, zoomAbout({ panX: num(state.panX), panY: num(state.panY), zoom: num(state.zoom, 1) }, f, cx, cy));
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
  state.panX = num(state.panX) - e.deltaX;
  state.panY = num(state.panY) - e.deltaY;
  applyTransform();
}

let started = false;

/**
 * Registers the renderer in the hooks every document module redraws
 * through, and wires the wheel, image arrivals, page switches, the rulers'
 * resizing, Layers and saving the view when the page goes. Once.
 */
export function initRender() {
  if (started) return;
  started = true;
  setHooks({
    render,
    redraw,
    panelsBeforePaint: (on) => {
      finishLater = !!on;
    },
    flushPanels: flushDrawing,
    applyTransform,
    updateNodeEl,
    fitView,
    zoomAt,
    beforeSwitch: (oldId) => saveViewport(oldId),
    afterSwitch: () => {
      if (restoreViewport()) applyTransform();
      else fitView();
    },
  });
  const doc = globalThis.document;
  const win = doc?.defaultView;
  const wrap = $('canvas-wrap');
  wrap?.addEventListener('wheel', handleWheel, { passive: false });
  // Ctrl/Cmd+wheel never zooms the page itself, wherever the pointer is.
  win?.addEventListener('wheel', (e) => {
    if (e.ctrlKey || e.metaKey) e.preventDefault();
  }, { passive: false });
  doc?.addEventListener('image:resolved', () => render());
  win?.addEventListener('pagehide', () => saveViewport());
  initRulers();
  initLayers();
}
