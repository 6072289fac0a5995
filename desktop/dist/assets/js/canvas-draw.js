// Drawing the open page's nodes as page elements, one node at a time.
//
// Every drawn node is one block element with the id `node-<id>`, placed by
// flexible-box layout where its parent lays out its children and absolutely
// where it does not, so the canvas follows the export's layout rules.
// render.js decides what to draw and when; this file draws a node and its
// subtree, folds measured sizes back, and notes for every element the node
// it stands for, which canvas-patch.js reads when it keeps old elements.
//
// The style rules live in render-rules.js as plain functions that answer
// objects of CSS property values, and the drawing's own plain rules (its
// context, instance bodies, style keys, icon id numbers) in
// canvas-draw-rules.js; this file writes what they answer onto elements,
// one property at a time: no document value is ever spliced into CSS or
// HTML text, colours are rebuilt from numbers, and names and texts go in
// as text.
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

import { state, isMaster } from './state.js';
import { hooks } from './hooks.js';
import {
  rootScope, repeatScopes, viewOf, boundColor, evalCond, registerScope, drawnScopeList,
} from './data.js';
import { isAutoWidth } from './nodes.js';
import {
  BOXED, num, px, placementStyle, layoutStyle, scrollStyle, boxStyle, textStyle, iconTint, resizeHandles,
  hasRadiusHandles, radiusHandlePoints, dragTransformCss, typeClass, foldTop, viewScale,
} from './render-rules.js';
import { ensureFontLoaded } from './google-fonts.js';
import { safeSvgElement } from './svg-safe.js';
import { retagIcon } from './svg-ids.js';
import { MAX_TREE_DEPTH } from './tree-depth.js';
import { noteWrite } from './node-texts.js';
import {
  makeContext, masterOf, childNodes, hasBody, copyMasterSize, freshNeeds, cssName, styleKey, iconTag,
} from './canvas-draw-rules.js';

const RADIUS_CORNERS = ['nw', 'ne', 'sw', 'se'];

// ---- drawing ------------------------------------------------------------------

// The drawing under way: one full render's context (an id index, the scopes
// drawn, the mirror budget and the texts waiting to be measured) while
// `beginDrawing` holds it open. Outside a render a fresh one is made per
// call, measuring at once.
const drawing = { ctx: null };

// Runs `draw` inside the current render's context, or inside a fresh one
// (measuring at once) when called on its own.
function withContext(draw) {
  const fresh = !drawing.ctx;
  if (fresh) drawing.ctx = makeContext(false);
  const ctx = drawing.ctx;
  ctx.nest += 1;
  try {
    return draw(ctx);
  } finally {
    ctx.nest -= 1;
    try {
      if (ctx.nest === 0) fillBodies(ctx);
    } finally {
      if (fresh) drawing.ctx = null;
    }
  }
}

/**
 * Writes a style object onto an element, property by property (setProperty
 * is much cheaper than the camel-case setters); a property that already
 * holds its value is left alone, and on a `fresh` element empty and initial
 * values are skipped.
 */
export function setStyle(el, values, fresh) {
  const st = el.style;
  for (const key in values) {
    const v = values[key];
    if (fresh) {
      if (freshNeeds(key, v)) st.setProperty(cssName(key), v);
    } else {
      const name = cssName(key);
      if (st.getPropertyValue(name) !== v) st.setProperty(name, v);
    }
  }
}

function documentOf(el) {
  return el?.ownerDocument || globalThis.document;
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
      injectIcon(el, view.svg, iconTag(el.id, ctx));
      break;
    default:
      if (BOXED.has(source.type) && scrollStyle(view).scrolls) el.classList.add('scrolls');
  }
}

// A fresh element styled by `groups`. Many nodes of a page share one look
// (the cards of a list, their texts), so each distinct look is written
// once, property by property, and elements with that look are copies of a
// template holding it as style text (see styleKey). The template's `style`
// object is never touched, so its copies share one fixed declaration block
// and the engine reuses the style it resolved for one copy for the others;
// a block written through `style` is copied into every copy and resolved
// for each.
function styledElement(doc, groups, ctx) {
  const key = styleKey(groups);
  let template = ctx.templates.get(key);
  if (!template || template.ownerDocument !== doc) {
    const written = doc.createElement('div');
    for (let i = 0; i < groups.length; i += 3) setStyle(written, groups[i + 1], groups[i + 2]);
    template = doc.createElement('div');
    const text = written.getAttribute('style');
    if (text) template.setAttribute('style', text);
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

/** Sets a frame's missing `screenH` and shows its fold below it only when the frame is taller; nothing for other nodes. */
export function applyScreenFold(el, node) {
  if (node.type !== 'frame') return;
  if (node.screenH === undefined || node.screenH === null) {
    node.screenH = node.h;
    noteWrite(node);
  }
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
  // Kept the same size on screen at any zoom (the style sheet divides by it).
  label.style.setProperty('--zoom', String(viewScale(state.zoom)));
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
  const m = node.type === 'instance' ? masterOf(ctx, node.componentId) : null;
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

/** Runs `draw`; a failure while drawing one node is logged with its id and the rest still draws. */
export function guarded(node, draw) {
  try {
    draw();
  } catch (err) {
    globalThis.console?.error?.(`canvas: drawing node ${node.id} failed`, err);
  }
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
  const m = node.type === 'instance' ? masterOf(ctx, node.componentId) : null;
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
  foldSize(node, 'h', el.offsetHeight);
  if (isAutoWidth(node)) foldSize(node, 'w', el.offsetWidth);
}

// A fill or hug box's rendered size into its node, per axis.
function syncBoxSize(el, node) {
  const wm = node.wMode;
  const hm = node.hMode;
  if (wm === 'fill' || wm === 'hug') foldSize(node, 'w', el.offsetWidth);
  if (hm === 'fill' || hm === 'hug') foldSize(node, 'h', el.offsetHeight);
}

// A measured size into the node, noted as written when it changed: no commit follows a drawing.
function foldSize(node, key, value) {
  if (node[key] === value) return;
  node[key] = value;
  noteWrite(node);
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

/**
 * The reads and folds of `syncMeasuredSizes` (the texts waiting in `ctx`,
 * by default the open drawing's, first); answers the selected elements whose
 * radius handles go in place next ([el, node]), so a caller may first read
 * more from the freshly laid-out drawing. Folding writes only to nodes,
 * never to the page, so each size goes into its node as it is read: the
 * first read lays the page out and the rest find it laid out. Nothing
 * without a page.
 */
export function foldMeasuredSizes(only, ctx = drawing.ctx) {
  const doc = globalThis.document;
  if (!doc) return [];
  for (const [el, node] of ctx?.texts || []) syncTextSize(el, node);
  const handles = [];
  // `only.nodes`, when given, lists the nodes `only` names, so the rest are not gone through.
  for (const node of only?.nodes ?? state.nodes) {
    const boxy = node.wMode === 'fill' || node.wMode === 'hug' || node.hMode === 'fill' || node.hMode === 'hug';
    if (!boxy || (only && !only.has(node.id))) continue;
    const el = doc.getElementById('node-' + node.id);
    if (!el) continue;
    syncBoxSize(el, node);
    // Only a selected element carries handles.
    if (state.selected.has(node.id) && el.querySelector(':scope > .sel-handles > .radius-handle')) handles.push([el, node]);
  }
  if (ctx?.texts) ctx.texts.length = 0;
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


// ---- one drawing's context ----------------------------------------------------

/**
 * Opens the context of a drawing that measures its texts at the end (see
 * `foldMeasuredSizes`) and answers it; `known`, the nodes by id when the
 * caller has just indexed them. Closed again by `endDrawing`.
 */
export function beginDrawing(known = null) {
  drawing.ctx = makeContext(true, known);
  return drawing.ctx;
}

/** Closes the drawing `beginDrawing` opened; drawing after it measures at once again. */
export function endDrawing() {
  drawing.ctx = null;
}

/**
 * Draws one root into `parent` inside the open drawing and notes in its
 * `rootsDrawn` what it left there: the elements, the range of data scopes
 * registered, the mirrors spent and the texts waiting to be measured.
 */
export function drawRoot(root, parent, scope) {
  const ctx = drawing.ctx;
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

/** Points an element at the node it stands for now (an old element kept for a new drawing's node). */
export function pointAt(el, node) {
  drawnFrom.set(el, node);
}

/** Whether an element carries selection handles, whose scroll handler serves it as drawn. */
export function carriesHandles(el) {
  return carriesChrome.has(el);
}
