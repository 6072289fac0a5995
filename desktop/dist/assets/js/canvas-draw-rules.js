// The canvas drawing's plain rules: one drawing's context (the node and
// master indexes, the mirror budget, the queues canvas-draw.js fills), which
// instance gets a body, an instance taking its master's size, the key of a
// look shared by many elements, CSS property names, the values a fresh
// element already has, and each drawn icon's id number.
//
// Nothing here touches the page; canvas-draw.js writes what these answer.

import { state } from './state.js';
import { noteWrite } from './node-texts.js';

/** Deepest instance nesting drawn; one level deeper shows the missing mark. */
export const MAX_INSTANCE_DEPTH = 16;
/** Instance bodies mirrored per full render; past it instances draw as missing. */
export const MIRROR_BUDGET = 2000;
/** Icon places remembered before the memory starts afresh. */
export const ICON_TAGS_MAX = 100000;

/**
 * A drawing's context over the document in `state`: nodes by id (`known`
 * when the caller has just indexed them), masters' roots by component id,
 * the mirror budget and empty queues; `deferred` keeps texts to measure
 * at the end (a list) instead of at once (null).
 */
export function makeContext(deferred, known = null) {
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

/** The root node of a component's master in the context; null for no id, an unknown component or a missing root. */
export function masterOf(ctx, componentId) {
  if (!componentId || !ctx.masters.has(componentId)) return null;
  return ctx.byId.get(ctx.masters.get(componentId)) ?? null;
}

/** A node's children that exist in the context, in order; none when `children` is no list. */
export function childNodes(node, ctx) {
  if (!Array.isArray(node.children)) return [];
  const out = [];
  for (const id of node.children) {
    const c = ctx.byId.get(id);
    if (c) out.push(c);
  }
  return out;
}

/**
 * Whether an instance at `depth` gets a body: its master exists, is no
 * instance itself, and neither MAX_INSTANCE_DEPTH nor the context's mirror
 * budget is spent.
 */
export function hasBody(m, depth, ctx) {
  return !!m && depth <= MAX_INSTANCE_DEPTH && ctx.budget > 0 && m.type !== 'instance';
}

/** An instance takes its master's size and sizing modes, so resizing the master resizes it; nothing without a master. */
export function copyMasterSize(node, m) {
  if (!m) return;
  const wMode = m.wMode || 'fixed';
  const hMode = m.hMode || 'fixed';
  if (node.w === m.w && node.h === m.h && node.wMode === wMode && node.hMode === hMode) return;
  if (node.w !== m.w) node.w = m.w;
  if (node.h !== m.h) node.h = m.h;
  if (node.wMode !== wMode) node.wMode = wMode;
  if (node.hMode !== hMode) node.hMode = hMode;
  // A drawing writes this, and no commit follows it.
  noteWrite(node);
}

// Values a fresh element already has without being told; writing them costs
// a CSS parse each, which adds up over thousands of nodes.
const INITIAL = {
  margin: '0px 0px 0px 0px', padding: '0px 0px 0px 0px', borderRadius: '0px', flexWrap: 'nowrap',
  flexDirection: 'row', justifyContent: 'flex-start', letterSpacing: 'normal', width: 'auto', height: 'auto',
  // Inherited from the page unchanged, since no node element sets them for its children.
  fontWeight: '400', textAlign: 'left',
};

/** Whether a fresh element needs the style value written: not empty and not what it has already. */
export function freshNeeds(key, value) {
  return value !== '' && INITIAL[key] !== value;
}

const cssNames = new Map();
/** The CSS property name of a camel-case style key (`borderRadius` → `border-radius`). */
export function cssName(key) {
  let k = cssNames.get(key);
  if (k === undefined) {
    k = key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
    cssNames.set(key, k);
  }
  return k;
}

/**
 * The key of a look given as style groups (a rule letter, its values, a
 * flag; see canvas-draw.js): the groups as JSON text, so two looks share a
 * key exactly when their letters, properties, values and flags match. The
 * engine writes it in one call, where joining the values here ran in the
 * first drawing's cold code for every node.
 */
export function styleKey(groups) {
  return JSON.stringify(groups);
}

// Each drawn icon's ids get a number of their own, kept for the place it is
// drawn at (a node's element, or the k-th mirrored icon of a root), so one
// markup drawn twice shares no id and a redraw writes the same ids again.
const iconTags = new Map();
let nextIconTag = 1;

/**
 * The id number of the icon drawn in the element with `elementId`, or, for
 * a mirrored element (no id), of the next mirrored icon of the context's
 * root; the same place answers the same number until the memory of
 * ICON_TAGS_MAX places starts afresh.
 */
export function iconTag(elementId, ctx) {
  const key = elementId ? 'e' + elementId : `g${ctx.root ?? ''}\u0000${ctx.ghostIcons++}`;
  let tag = iconTags.get(key);
  if (tag === undefined) {
    // Numbers are never given twice, so forgetting old places cannot make two drawings meet.
    if (iconTags.size >= ICON_TAGS_MAX) iconTags.clear();
    tag = nextIconTag++;
    iconTags.set(key, tag);
  }
  return tag;
}
