// Play's copies of the drawn screens.
//
// A screen shown in Play is a deep copy of the element the renderer drew for
// it, stripped of editor chrome. The screens the shown one can open (and the
// one Back returns to) are copied ahead, a few per idle period, so a tap
// only swaps a copy in. Any change to the drawn canvas drops every copy built
// ahead; a watch on the canvas sees those changes while Play is open.

import { state, getMasterNode } from './state.js';
import { layoutStyle } from './render-rules.js';
import { $ } from './utils.js';
import { lookupOf, tapActionOf, elementTap, screensToBuild } from './play-rules.js';

// Editor classes that never show in Play.
const CHROME_CLASSES = ['selected', 'is-component', 'is-instance', 'instance-missing', 'drop-target', 'drag-source', 'flow-target', 'has-action'];
// The longest a build ahead waits for idle time: a page that draws no frames
// may get no idle period at all, and the build must not wait on one.
const PREPARE_WAIT_MS = 150;

// The copies built ahead and what keeps them; one object, so the whole view is one value.
const ahead = {
  ready: new Map(), // screen id → its copy, built ahead
  canvasWatch: null, // sees the canvas change while Play is open
  prepareQueued: null, // the idle callback (or its stand-in timer) that builds ahead
  navOf: () => null, // Play's navigation record now ({current, stack}), null once it closed
};

const doc = () => globalThis.document;

/** The master root of an instance node; null for any other node. */
export const masterOf = (node) => (node?.componentId ? getMasterNode(node.componentId) : null);
/** The node id a drawn or copied element stands for. */
export const idOf = (el) => el.getAttribute('data-play-id') || el.getAttribute('data-id');

/** A copy of the drawn screen `node` fit for Play; null when it is not drawn. */
export function copyScreen(node, lookup = lookupOf(state)) {
  const el = $('node-' + node.id);
  if (!el) return null;
  const copy = el.cloneNode(true);
  for (const x of copy.querySelectorAll('.sel-handles, .screen-fold, .cond-hidden')) x.remove();
  // An empty list is empty in the app.
  for (const r of [copy, ...copy.querySelectorAll('.repeat-empty')]) {
    if (r.classList.contains('repeat-empty')) for (const c of [...r.children]) c.remove();
  }
  for (const x of [copy, ...copy.querySelectorAll('[id], .node')]) {
    x.removeAttribute('id');
    x.classList.remove(...CHROME_CLASSES);
  }
  if (tapActionOf(node, lookup)) copy.classList.add('has-action');
  for (const x of copy.querySelectorAll('[data-id], [data-play-id]')) {
    if (elementTap(lookup(idOf(x)), lookup, masterOf)) x.classList.add('has-action');
  }
  if (node.visible === false) copy.style.display = layoutStyle({ ...node, visible: true }).display;
  copy.style.position = 'relative';
  copy.style.left = '0';
  copy.style.top = '0';
  copy.style.margin = '0';
  copy.style.transform = 'none';
  return copy;
}

/** The copy of `node` to show: the one built ahead when the canvas has not changed since, else a new one (null when not drawn). */
export function takeCopy(node) {
  const { ready } = ahead;
  if (ahead.canvasWatch?.takeRecords().length) ready.clear();
  const built = ready.get(node.id);
  ready.delete(node.id);
  return built ?? copyScreen(node);
}

/** The ids of the screens built ahead now. */
export function builtAhead() {
  return [...ahead.ready.keys()];
}

/** Starts watching the canvas for changes that make the copies stale; nothing when already watching or there is no canvas. */
export function watchCanvas() {
  const canvas = $('canvas');
  const Observer = doc().defaultView.MutationObserver;
  if (!canvas || !Observer || ahead.canvasWatch) return;
  ahead.canvasWatch = new Observer(() => ahead.ready.clear());
  ahead.canvasWatch.observe(canvas, { subtree: true, childList: true, attributes: true, characterData: true });
}

/** Stops the watch and any build queued, and drops every copy built ahead. */
export function stopPreparing() {
  ahead.canvasWatch?.disconnect();
  ahead.canvasWatch = null;
  ahead.ready.clear();
  const win = doc().defaultView;
  if (ahead.prepareQueued !== null) (win.cancelIdleCallback ?? win.clearTimeout)(ahead.prepareQueued);
  ahead.prepareQueued = null;
}

/**
 * Queues building ahead for idle time (calls before it runs are folded into
 * one); `navOf` answers Play's navigation record when it runs, null once
 * Play closed.
 */
export function queuePrepare(navOf = ahead.navOf) {
  ahead.navOf = navOf;
  if (ahead.prepareQueued !== null) return;
  const win = doc().defaultView;
  ahead.prepareQueued = win.requestIdleCallback
    ? win.requestIdleCallback(prepare, { timeout: PREPARE_WAIT_MS })
    : win.setTimeout(() => prepare({ timeRemaining: () => 8 }), 50);
}

// Builds the screens the shown one can open (and the one Back returns to), a
// few per idle period; at least one per call, so a wait that ran out of time
// still gets on.
function prepare(deadline) {
  ahead.prepareQueued = null;
  const nav = ahead.navOf();
  const { ready } = ahead;
  if (!nav) return;
  if (ahead.canvasWatch?.takeRecords().length) ready.clear();
  const lookup = lookupOf(state);
  const shown = $('play-screen')?.firstElementChild;
  const ids = shown ? [...shown.querySelectorAll('.has-action')].map(idOf) : [];
  if (shown?.classList.contains('has-action')) ids.push(nav.current);
  const keep = new Set(screensToBuild(ids, nav.current, nav.stack, lookup, masterOf));
  for (const id of ready.keys()) if (!keep.has(id)) ready.delete(id);
  let built = 0;
  for (const id of keep) {
    if (ready.has(id)) continue;
    if (built > 0 && deadline.timeRemaining() <= 0) {
      queuePrepare();
      return;
    }
    built += 1;
    const node = lookup(id);
    const copy = node ? copyScreen(node, lookup) : null;
    if (copy) ready.set(id, copy);
  }
}
