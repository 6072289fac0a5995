// Bringing the drawn canvas up to date with the least change to the page.
//
// A redraw of the whole page mostly looks as before, so old elements stay
// wherever they equal the new drawing (`keepEqualNodes`) and only the
// differing ones are swapped in: the page then restyles, lays out and
// paints just those, which matters under the glass panels. Between full
// renders, `redrawChanged` asks the planner (redraw-rules.js) which roots
// read something that changed and draws only those again, patching node by
// node the roots whose changes the planner could name.
//
// The record of the last drawing lives here: the planner's record, each
// root's elements with its range of data scopes and the mirrors it spent.
// Writes to the drawn elements by anyone but the renderer are watched, and
// a root written to draws whole next time.

import { state, getNode } from './state.js';
import { registerScope, resetScopes, rootScope, drawnScopeList } from './data.js';
import { planRedraw, recordDrawing, updateRecord } from './redraw-rules.js';
import { assignPages, pageRoots, activePage } from './nodes.js';
import { paintOrder } from './render-rules.js';
import {
  beginDrawing, endDrawing, drawRoot, renderNode, guarded, foldMeasuredSizes, drawnNode, pointAt,
  carriesHandles,
} from './canvas-draw.js';
import { MIRROR_BUDGET } from './canvas-draw-rules.js';
import { watchWrites, keepEqualNodes } from './utils.js';


// What the patcher keeps between drawings.
const patcher = {
  // What the last drawing left on the canvas: the planner's record, each root's
  // elements with its range of data scopes and the mirrors it spent, and
  // whether the mirror budget ran out (then only a full render draws alike).
  lastDrawn: null,
  // Writes to drawn elements by anyone but the renderer (a drag restyling a
  // node, a text being edited, a mark) make their root draw again next time:
  // only a fresh drawing is sure to look like a full render's.
  watcher: null,
};
// Keeps with each root drawn in this pass (`ids`) its texts to measure, as
// [element, node] pairs in drawing order, once kept elements stand in for new
// ones: a later patch of the root measures them all again, as a whole drawing would.
function noteTexts(drawnNow, ids, ctx) {
  for (const id of ids) {
    const was = drawnNow.get(id);
    drawnNow.set(id, { ...was, texts: ctx.texts.slice(was.textStart, was.textEnd) });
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

function watch(world) {
  if (patcher.watcher?.container !== world) {
    patcher.watcher?.stop();
    patcher.watcher = watchWrites(world);
  }
  patcher.watcher?.forget();
}

// The roots whose elements someone else wrote to since they were drawn; null when nobody can tell.
function writtenRoots(world) {
  if (patcher.watcher?.container !== world) return null;
  const touched = patcher.watcher.take();
  const out = new Set();
  if (!touched.size) return out;
  for (const [id, was] of patcher.lastDrawn.roots) if (was.els.some((el) => touched.has(el))) out.add(id);
  return out;
}

/**
 * Records what the drawing in `ctx` left on the canvas for the next redraw
 * and starts watching the world layer afresh; `plan`, the redraw just done,
 * whose record is brought up to date instead of made anew.
 */
export function remember(world, roots, ctx, plan = null) {
  watch(world);
  const view = viewOfCanvas(roots);
  patcher.lastDrawn = {
    world,
    record: plan ? updateRecord(patcher.lastDrawn.record, state, view, plan) : recordDrawing(state, { ...view, lookup: getNode }),
    roots: ctx.rootsDrawn,
    exhausted: ctx.budget <= 0,
  };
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
  ownerOf: (el) => drawnNode(el)?.id,
  whole: (el) => carriesHandles(el),
  restyle: (old, now) => !carriesHandles(old) && !carriesHandles(now),
};

// Kept old elements stand for the nodes of the new elements they replace.
function handOver(kept) {
  for (const [now, old] of kept) {
    const node = drawnNode(now);
    if (node !== undefined) pointAt(old, node);
  }
}

// A root drawn again mostly looks as before (one element of a screen
// changed): its old elements stay wherever they equal the new drawing, and
// only the differing ones are swapped in, so the page restyles, lays out and
// paints just those. Kept elements stand for the new drawing's nodes, and
// the texts waiting to be measured follow them. Roots kept this way leave
// `fresh`.
function keepUnchanged(world, fresh, drawnNow, ctx) {
  const { ownerOf, whole, restyle } = KEEP;
  for (const [id, frag] of fresh) {
    const was = patcher.lastDrawn.roots.get(id);
    if (!was || !was.els.length || was.els.some((el) => el.parentNode !== world)) continue;
    const kept = keepEqualNodes(was.els, [...frag.childNodes], { ownerOf, whole, restyle });
    if (!kept) continue;
    fresh.delete(id);
    drawnNow.set(id, { ...drawnNow.get(id), els: was.els });
    handOver(kept);
    const texts = ctx.texts;
    for (let i = 0; i < texts.length; i++) {
      const old = kept.get(texts[i][0]);
      if (old) texts[i] = [old, texts[i][1]];
    }
  }
}

// Out with the old elements of changed and vanished roots, in with the new
// (`fresh`, by root id), each after the root before it; kept roots stay put.
function placeRoots(world, roots, drawnNow, fresh) {
  for (const [id, was] of patcher.lastDrawn.roots) {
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
  return el && drawnNode(el)?.id === id && rootEl.contains(el) ? el : null;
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
    if (carriesHandles(el)) return true;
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
  const rootEl = was.els.find((el) => el.id === 'node-' + rootId && drawnNode(el)?.id === rootId);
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
function drawPatch(found, byId, scope, doc, ctx) {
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
    handOver(kept);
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
      const was = drawnNode(x);
      pointAt(x, node);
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

// The nodes a redraw measures again (those drawn, and every node of a patched root); null
// when that is most of the document anyway.
function measuredNodes(drawnSet, patched, plan) {
  const ids = new Set(drawnSet);
  for (const id of patched.keys()) for (const member of plan.deps.members.get(id) ?? []) ids.add(member);
  if (ids.size * 2 > state.nodes.length) return null;
  const nodes = [];
  for (const id of ids) {
    const node = plan.byId.get(id);
    if (node !== undefined) nodes.push(node);
  }
  return nodes;
}

/** Whether the last drawing stands on this world layer whole enough to redraw only what changed. */
export function patchable(world) {
  return !!patcher.lastDrawn && !patcher.lastDrawn.exhausted && patcher.lastDrawn.world === world;
}

/**
 * Draws again only the roots whose drawing reads something that changed,
 * patching node by node those the planner could name the changes of, and
 * folds the sizes back; answers the selected elements whose radius handles
 * go in place next ([el, node], as `foldMeasuredSizes`), or null when only
 * a full render draws alike (the caller then does one): nothing drawn yet on
 * this world layer, the mirror budget spent, or a plan for the whole page.
 * `changed`, as `redraw` takes it.
 */
export function redrawChanged(world, changed = null) {
  if (!patchable(world)) return null;
  // With the changed nodes named, only they can lack their page.
  assignPages(Array.isArray(changed) ? changed.map((id) => getNode(id)).filter(Boolean) : undefined);
  const roots = paintOrder(pageRoots(activePage()?.id ?? state.activePageId));
  const written = writtenRoots(world);
  if (!written) return null;
  const plan = planRedraw(patcher.lastDrawn.record, state, { ...viewOfCanvas(roots), written, lookup: getNode, changed });
  if (plan.full) return null;
  let spent = 0;
  for (const id of plan.kept) {
    const was = patcher.lastDrawn.roots.get(id);
    if (!was || was.els.some((el) => el.parentNode !== world)) return null;
    spent += was.budgetUsed;
  }
  // Roots patched in place; a patch whose elements are not found draws its root whole.
  const patched = new Map();
  for (const [id, patch] of plan.patches) {
    const was = patcher.lastDrawn.roots.get(id);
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
  resetScopes();
  const ctx = beginDrawing(plan.byId);
  ctx.budget = MIRROR_BUDGET - spent;
  try {
    const scope = rootScope();
    // Where each patched root's texts go among those measured, which follow the paint order.
    const textsAt = [];
    for (const root of roots) {
      if (plan.dirty.has(root.id) && !patched.has(root.id)) {
        const frag = doc.createDocumentFragment();
        drawRoot(root, frag, scope);
        fresh.set(root.id, frag);
        drawnNow.set(root.id, ctx.rootsDrawn.get(root.id));
        continue;
      }
      // Kept as drawn: its scopes are registered again in paint order, as a full render would.
      const was = patcher.lastDrawn.roots.get(root.id);
      const start = drawnScopeList().length;
      for (let i = 0; i < was.scopeCount; i++) registerScope(oldScopes[was.scopeStart + i]);
      if (start !== was.scopeStart) shiftScopeKeys(was.els, start - was.scopeStart);
      drawnNow.set(root.id, { ...was, scopeStart: start });
      const found = patched.get(root.id);
      if (found) {
        if (!drawPatch(found, plan.byId, scope, doc, ctx)) return null;
        textsAt.push([ctx.texts.length, root.id]);
      }
    }
    if (ctx.budget <= 0) return null;
    const drawnIds = [...fresh.keys()];
    keepUnchanged(world, fresh, drawnNow, ctx);
    noteTexts(drawnNow, drawnIds, ctx);
    for (const [id, found] of patched) {
      const was = drawnNow.get(id);
      drawnNow.set(id, { ...was, texts: applyPatch(found, was, plan.byId) });
    }
    // Measured again, as a whole drawing of each patched root would: the
    // nodes drawn, and every node and text of a patched root.
    const drawnSet = ctx.drawn;
    const owner = plan.deps.owner;
    const only = { has: (id) => drawnSet.has(id) || patched.has(owner.get(id)), nodes: measuredNodes(drawnSet, patched, plan) };
    for (let i = textsAt.length - 1; i >= 0; i--) {
      const [at, id] = textsAt[i];
      ctx.texts.splice(at, 0, ...drawnNow.get(id).texts);
    }
    placeRoots(world, roots, drawnNow, fresh);
    sweepStrays(world, drawnNow);
    const handles = foldMeasuredSizes(only);
    ctx.rootsDrawn = drawnNow;
    remember(world, roots, ctx, plan);
    return handles;
  } finally {
    endDrawing();
  }
}

/**
 * Puts a full drawing in the world layer: `fresh` holds each root's new
 * elements (a fragment, by root id); old elements equal to them stay in
 * their place instead, the rest go in paint order, and node elements and
 * frame labels that no root owns are taken out. `ctx` is the open drawing.
 */
export function putDrawing(world, roots, fresh, ctx) {
  // Old elements equal to the new drawing stay, so the page restyles and
  // repaints only what differs (a repaint of the whole canvas is costly
  // under the glass panels); what the canvas shows is the same.
  const drawnNow = ctx.rootsDrawn;
  if (patcher.lastDrawn?.world === world) keepUnchanged(world, fresh, drawnNow, ctx);
  noteTexts(drawnNow, roots.map((r) => r.id), ctx);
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
}

/**
 * Runs the renderer's own `write` to the drawn canvas unseen by the write
 * watcher, so the next redraw does not take it for someone else's; writes
 * made before it stay noted.
 */
export function unwatched(write) {
  patcher.watcher?.take();
  write();
  patcher.watcher?.skip();
}
