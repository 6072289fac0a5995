// Connect mode: the canvas as a wiring surface for the prototype.
//
// With the connect tool a drag from an element to a screen gives the element
// a navigate action; every link is drawn as an arrow in an SVG overlay that
// lives in the world layer (so it pans and zooms with the design); a click on
// an arrow selects the link and opens a popover to change its stack mode and
// transition or remove it. The same `action` field is edited by the
// inspector, followed by Play and written by the export.
//
// A press in Connect mode is taken by this module alone: its handler sits on
// the canvas viewport in the capture phase and stops the event there, so the
// canvas's own press handlers never also start a drag or a selection.

import { state, getNode } from './state.js';
import { saveHistory } from './history.js';
import { hooks } from './hooks.js';
import { ddTrigger } from './dropdown.js';
import { frames } from './frame.js';
import { editorCovered } from './utils.js';
import { clickTarget, drillTarget, notePress } from './canvas-rules.js';
import {
  ACCENT, DRAG_THRESHOLD, OFF, NAV_MODES, TRANSITIONS,
  screenOf, linkTarget, linksOf, arrowEnds, curvePath, linkedAction, unlinkedAction, linkLabel, optionsOf, popoverPlace,
} from './flow-rules.js';

const SVG = 'http://www.w3.org/2000/svg';
const SIZE = 2 * OFF;

// What Connect mode shows, measured and waits for; one object, so the whole view is one value.
const flowView = {
  gesture: null, // the wire being dragged: {src, from (world), sx, sy (client), moved, temp}
  selectedSrc: null, // the selected connection's source node id
  lastPress: null, // the last press on a node, for the double click
  marked: null, // the screen element marked as the drop target
  started: false,
  // Rectangles kept between redraws (see "measuring only what changed").
  measured: new Map(), // node id → {root, rect}
  dirtyRoots: new Set(), // top-level elements changed since they were measured
  allDirty: true, // measure everything on the next redraw
  measuredZoom: 0, // the zoom the kept rectangles were measured at
  canvasWatch: null, // sees the world layer change while Connect mode is on
  // The arrows drawn, by index: the elements and the values last written to them.
  drawn: { svg: null, lines: [], dots: [], vals: [] },
  following: null, // the popover's next frame of following its link, while one is queued
};

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;
const zoomNow = () => (Number(state.zoom) > 0 ? Number(state.zoom) : 1);
const connectOn = () => state.tool === 'connect';
const elOf = (id) => byId('node-' + id);

function lookup() {
  const map = new Map();
  for (const n of state.nodes) if (n && typeof n === 'object') map.set(n.id, n);
  return (id) => map.get(id);
}

// ---- measuring ------------------------------------------------------------------

/** The world point under a client point. */
function toWorld(cx, cy) {
  const w = byId('canvas').getBoundingClientRect();
  const z = zoomNow();
  return { x: (cx - w.left) / z, y: (cy - w.top) / z };
}

/** A drawn node's rectangle in world units; null when it is not drawn. */
function rectOf(id, origin = byId('canvas').getBoundingClientRect()) {
  const el = elOf(id);
  if (!el || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  const z = zoomNow();
  return { x: (r.left - origin.left) / z, y: (r.top - origin.top) / z, w: r.width / z, h: r.height / z };
}

// ---- the overlay ------------------------------------------------------------------

function overlay() {
  const world = byId('canvas');
  if (!world) return null;
  let svg = byId('flow-layer');
  if (!svg || svg.parentNode !== world) {
    svg?.remove();
    svg = doc().createElementNS(SVG, 'svg');
    svg.id = 'flow-layer';
    svg.setAttribute('width', String(SIZE));
    svg.setAttribute('height', String(SIZE));
    svg.setAttribute('viewBox', `0 0 ${SIZE} ${SIZE}`);
    svg.style.left = -OFF + 'px';
    svg.style.top = -OFF + 'px';
    const defs = doc().createElementNS(SVG, 'defs');
    const marker = doc().createElementNS(SVG, 'marker');
    marker.id = 'flow-arrow';
    for (const [k, v] of [['viewBox', '0 0 10 10'], ['refX', '8'], ['refY', '5'], ['markerWidth', '7'], ['markerHeight', '7'], ['orient', 'auto-start-reverse']]) {
      marker.setAttribute(k, v);
    }
    const head = doc().createElementNS(SVG, 'path');
    head.setAttribute('d', 'M0 0 L10 5 L0 10 z');
    head.setAttribute('fill', ACCENT);
    marker.appendChild(head);
    defs.appendChild(marker);
    svg.appendChild(defs);
  }
  // Last child of the world layer, above the freshly drawn nodes.
  if (world.lastChild !== svg) world.appendChild(svg);
  return svg;
}

function pathEl(cls, d) {
  const p = doc().createElementNS(SVG, 'path');
  p.setAttribute('class', cls);
  p.setAttribute('d', d);
  return p;
}

// ---- measuring only what changed ----------------------------------------------------
//
// Rectangles are kept between redraws by node id, with the top-level element
// (screen or free element) they were measured in. While Connect mode is on,
// a watch on the world layer marks a top-level element dirty when anything
// inside it changes (or a picture in it loads); a redraw measures again only
// the nodes in dirty elements. A screen dragged by a collaborator therefore
// costs the layout reads of that one screen, not of every link's ends.


function topOf(el, world) {
  let cur = el;
  while (cur && cur.parentNode !== world) cur = cur.parentNode;
  return cur;
}

function noteChanges(records) {
  const world = byId('canvas');
  for (const r of records) {
    if (r.target === world) {
      if (r.type !== 'childList') continue;
      for (const n of [...r.addedNodes, ...r.removedNodes]) {
        if (n.nodeType === 1 && n.classList.contains('node')) flowView.allDirty = true;
      }
      continue;
    }
    const top = topOf(r.target, world);
    if (top && top.id !== 'flow-layer') flowView.dirtyRoots.add(top);
  }
}

function onPictureLoad(e) {
  const world = byId('canvas');
  const top = world && topOf(e.target, world);
  if (top) flowView.dirtyRoots.add(top);
}

function onFontsLoaded() {
  flowView.allDirty = true;
}

function watchCanvas(world) {
  const win = doc().defaultView;
  if (flowView.canvasWatch || !win.MutationObserver) return;
  flowView.canvasWatch = new win.MutationObserver(noteChanges);
  flowView.canvasWatch.observe(world, { subtree: true, childList: true, attributes: true, characterData: true });
  world.addEventListener('load', onPictureLoad, true);
  doc().fonts?.addEventListener?.('loadingdone', onFontsLoaded);
  flowView.allDirty = true;
}

function unwatchCanvas() {
  if (!flowView.canvasWatch) return;
  flowView.canvasWatch.disconnect();
  flowView.canvasWatch = null;
  byId('canvas')?.removeEventListener('load', onPictureLoad, true);
  doc().fonts?.removeEventListener?.('loadingdone', onFontsLoaded);
  flowView.measured.clear();
  flowView.dirtyRoots.clear();
  flowView.allDirty = true;
}

/** A node's rectangle in world units, measured again only when its top-level element changed. */
function measure(id, world, origin) {
  const kept = flowView.measured.get(id);
  if (kept && !flowView.dirtyRoots.has(kept.root) && kept.root?.parentNode === world) return kept.rect;
  const el = elOf(id);
  const root = el && el.isConnected ? topOf(el, world) : null;
  const rect = root ? rectOf(id, origin()) : null;
  flowView.measured.set(id, { root, rect });
  return rect;
}

/**
 * Redraws the arrows of the open page (or hides the overlay outside Connect
 * mode). Links whose ends are not both drawn, or whose target is gone, draw
 * nothing.
 */
export function drawFlow() {
  const world = byId('canvas');
  if (!world) return;
  if (!connectOn()) {
    unwatchCanvas();
    const svg = byId('flow-layer');
    if (svg) svg.style.display = 'none';
    placePopover();
    return;
  }
  watchCanvas(world);
  if (flowView.canvasWatch) noteChanges(flowView.canvasWatch.takeRecords());
  if (flowView.measuredZoom !== zoomNow() || !flowView.canvasWatch) flowView.allDirty = true;
  if (flowView.allDirty) flowView.measured.clear();
  flowView.measuredZoom = zoomNow();
  // Every measurement first, on the layout as it stands; the overlay changes after.
  const at = lookup();
  const was = flowView.drawn.vals;
  let originRect = null;
  const origin = () => (originRect ??= world.getBoundingClientRect());
  const want = [];
  for (const node of state.nodes) {
    if (node?.action?.type !== 'navigate') continue;
    for (const link of linksOf(node, at)) {
      const ends = arrowEnds(link.src, measure(link.src, world, origin), link.target, measure(link.target, world, origin));
      if (!ends) continue;
      let cls = 'flow-line';
      if (link.conditional) cls += ' conditional';
      if (link.src === flowView.selectedSrc) cls += ' selected';
      // An arrow whose ends did not move keeps its path text and dot position.
      const old = was[want.length];
      const same = old && old.sx === ends.start.x && old.sy === ends.start.y && old.ex === ends.end.x && old.ey === ends.end.y;
      want.push({
        src: link.src, cls, sx: ends.start.x, sy: ends.start.y, ex: ends.end.x, ey: ends.end.y,
        d: same ? old.d : curvePath(ends.start, ends.end),
        cx: same ? old.cx : String(ends.start.x + OFF), cy: same ? old.cy : String(ends.start.y + OFF),
      });
    }
  }
  flowView.allDirty = false;
  flowView.dirtyRoots.clear();
  const svg = overlay();
  svg.style.display = '';
  // Arrows are kept and only their changed attributes written, so a redraw that changes nothing costs no style work.
  if (flowView.drawn.svg !== svg) {
    flowView.drawn = { svg, lines: [...svg.querySelectorAll(':scope > .flow-line')], dots: [...svg.querySelectorAll(':scope > .flow-dot')], vals: [] };
  }
  const { lines, dots, vals } = flowView.drawn;
  const frag = doc().createDocumentFragment();
  want.forEach((w, i) => {
    let line = lines[i];
    let dot = dots[i];
    if (!line) {
      line = doc().createElementNS(SVG, 'path');
      line.setAttribute('marker-end', 'url(#flow-arrow)');
      frag.append(line);
      lines[i] = line;
    }
    if (!dot) {
      dot = doc().createElementNS(SVG, 'circle');
      dot.setAttribute('class', 'flow-dot');
      dot.setAttribute('r', '4');
      frag.append(dot);
      dots[i] = dot;
    }
    const was = vals[i] ?? {};
    if (was.cls !== w.cls) line.setAttribute('class', w.cls);
    if (was.d !== w.d) line.setAttribute('d', w.d);
    if (was.src !== w.src) {
      line.setAttribute('data-src', w.src);
      dot.setAttribute('data-src', w.src);
    }
    if (was.cx !== w.cx) dot.setAttribute('cx', w.cx);
    if (was.cy !== w.cy) dot.setAttribute('cy', w.cy);
    vals[i] = w;
  });
  for (const el of lines.splice(want.length)) el.remove();
  for (const el of dots.splice(want.length)) el.remove();
  vals.length = want.length;
  svg.appendChild(frag);
  const temp = flowView.gesture?.temp;
  for (const t of svg.querySelectorAll(':scope > .flow-temp')) if (t !== temp) t.remove();
  if (temp) svg.appendChild(temp);
  placePopover();
}

// ---- the selected connection and its popover ---------------------------------------

function fillPopover(node) {
  const a = node.action;
  const target = byId('flow-pop-target');
  if (target) target.textContent = linkLabel(node, lookup());
  const mode = byId('flow-pop-mode');
  if (mode) mode.innerHTML = ddTrigger({ value: a.mode || 'push', options: optionsOf(NAV_MODES), data: { fp: 'mode' }, triggerClass: 'dd-block' });
  const trans = byId('flow-pop-trans');
  if (trans) trans.innerHTML = ddTrigger({ value: a.transition || 'platform', options: optionsOf(TRANSITIONS), data: { fp: 'trans' }, triggerClass: 'dd-block' });
}

/** Selects the connection of node `src` (deselects when it does not navigate) and opens the popover. */
export function selectConnection(src) {
  const node = getNode(src);
  if (node?.action?.type !== 'navigate') {
    deselectConnection();
    return;
  }
  flowView.selectedSrc = src;
  fillPopover(node);
  const pop = byId('flow-popover');
  if (pop) pop.hidden = false;
  drawFlow();
}

/** Forgets the selected connection, hides the popover and redraws. */
export function deselectConnection() {
  const had = flowView.selectedSrc !== null;
  flowView.selectedSrc = null;
  const pop = byId('flow-popover');
  if (pop) pop.hidden = true;
  if (had || connectOn()) drawFlow();
}

/** The selected connection's source id, or null. */
export function selectedConnection() {
  return flowView.selectedSrc;
}

function centreOnScreen(id) {
  const el = elOf(id);
  if (!el || !el.isConnected) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

// Places the popover now, as a redraw ends: a link just selected, or one
// whose end is no longer drawn, shows right away.
function placePopover() {
  const pop = byId('flow-popover');
  if (!pop) return;
  if (flowView.selectedSrc === null || !connectOn()) {
    if (!pop.hidden) pop.hidden = true;
    return;
  }
  keepFollowing();
  placeAt(pop, linkEnds(), null);
}

// The client centres of the selected link's two ends; null when either is not drawn.
function linkEnds() {
  const src = flowView.selectedSrc;
  const node = getNode(src);
  const a = centreOnScreen(src);
  const b = node ? centreOnScreen(linkTarget(node)) : null;
  return a && b ? { a, b } : null;
}

// Below the midpoint between the ends, hidden when there are none; `width`
// is the popover's as measured, null to measure it here once shown.
function placeAt(pop, ends, width) {
  if (!ends) {
    pop.hidden = true;
    return;
  }
  pop.hidden = false;
  const at = popoverPlace(ends.a, ends.b, width ?? pop.offsetWidth);
  if (pop.style.left !== at.left) pop.style.left = at.left;
  if (pop.style.top !== at.top) pop.style.top = at.top;
}

function removeLink() {
  if (state.readonly || flowView.selectedSrc === null) return;
  const node = getNode(flowView.selectedSrc);
  if (!node) return;
  node.action = unlinkedAction();
  saveHistory();
  deselectConnection();
  hooks.render();
}

function onPopoverChange(e) {
  const trigger = e.target?.closest?.('.dd-trigger');
  const which = trigger?.dataset?.fp;
  if (!which || flowView.selectedSrc === null) return;
  const node = getNode(flowView.selectedSrc);
  if (state.readonly || node?.action?.type !== 'navigate') {
    if (node) fillPopover(node);
    return;
  }
  const value = String(e.detail?.value ?? '');
  const table = which === 'mode' ? NAV_MODES : TRANSITIONS;
  if (!Object.prototype.hasOwnProperty.call(table, value)) return;
  node.action[which === 'mode' ? 'mode' : 'transition'] = value;
  const label = trigger.querySelector('.dd-label');
  if (label) label.textContent = table[value];
  saveHistory();
  hooks.renderProps?.();
}

// ---- the wiring gesture ------------------------------------------------------------------

function nodeOfElement(el) {
  const host = el?.closest?.('#canvas .node[id^="node-"]');
  return host ? getNode(host.id.slice(5)) : null;
}

function onPress(e) {
  if (!connectOn() || e.button !== 0 || doc().body.classList.contains('playing')) return;
  if (!doc().body.classList.contains('design-mode')) return;
  // The press is Connect's alone: neither the canvas nor a node handler sees it.
  e.stopImmediatePropagation();
  e.stopPropagation();
  e.preventDefault();
  const line = e.target?.closest?.('.flow-line, .flow-dot');
  if (line?.dataset?.src) {
    selectConnection(line.dataset.src);
    return;
  }
  const node = nodeOfElement(e.target);
  if (!node || node.type === 'frame' || node.type === 'section') {
    deselectConnection();
    return;
  }
  const at = lookup();
  const press = notePress(flowView.lastPress, node.id, Date.now());
  flowView.lastPress = press.last;
  const picked = (press.double ? drillTarget(node, state.selected, at) : null) ?? clickTarget(node, e, state.selected, at);
  if (!picked || picked.type === 'frame' || picked.type === 'section') {
    deselectConnection();
    return;
  }
  const already = state.selected.size === 1 && state.selected.has(picked.id);
  state.selected = new Set([picked.id]);
  flowView.selectedSrc = null;
  const pop = byId('flow-popover');
  if (pop) pop.hidden = true;
  if (!already) hooks.render();
  const r = rectOf(picked.id);
  const from = r ? { x: r.x + r.w / 2, y: r.y + r.h / 2 } : toWorld(e.clientX, e.clientY);
  const temp = pathEl('flow-temp', curvePath(from, from));
  flowView.gesture = { src: picked.id, from, sx: e.clientX, sy: e.clientY, moved: false, temp };
  drawFlow();
}

// The screen under a client point: the first element there, topmost first, inside a screen's element.
function screenAt(x, y) {
  const at = lookup();
  for (const el of doc().elementsFromPoint(x, y)) {
    if (!el.closest?.('#canvas')) continue;
    const node = nodeOfElement(el);
    const screen = node ? screenOf(node, at) : null;
    if (screen) return screen;
  }
  return null;
}

function mark(screen) {
  const el = screen ? elOf(screen.id) : null;
  if (el === flowView.marked) return;
  flowView.marked?.classList.remove('flow-target');
  flowView.marked = el;
  flowView.marked?.classList.add('flow-target');
}

function onMove(e) {
  const g = flowView.gesture;
  if (!g) return;
  if (!g.moved && Math.hypot(e.clientX - g.sx, e.clientY - g.sy) <= DRAG_THRESHOLD) return;
  g.moved = true;
  const p = toWorld(e.clientX, e.clientY);
  g.temp.setAttribute('d', curvePath(g.from, p));
  if (!g.temp.isConnected) overlay()?.appendChild(g.temp);
  const screen = screenAt(e.clientX, e.clientY);
  mark(screen && screen.id !== g.src ? screen : null);
}

function onRelease(e) {
  const g = flowView.gesture;
  if (!g) return;
  flowView.gesture = null;
  mark(null);
  g.temp.remove();
  const source = getNode(g.src);
  if (!g.moved) {
    if (source && linkTarget(source)) selectConnection(g.src);
    else deselectConnection();
    return;
  }
  if (state.readonly || !source) {
    drawFlow();
    return;
  }
  const screen = screenAt(e.clientX, e.clientY);
  const action = screen ? linkedAction(source, screen.id) : null;
  if (!action) {
    drawFlow();
    return;
  }
  source.action = action;
  saveHistory();
  flowView.selectedSrc = g.src;
  hooks.render();
  selectConnection(g.src);
}

// ---- keys -------------------------------------------------------------------------------

function inField(el) {
  const tag = el?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el?.isContentEditable === true;
}

function onKey(e) {
  if (!connectOn() || flowView.selectedSrc === null || inField(doc().activeElement) || editorCovered(doc())) return;
  // Play, open over the editor, has the keys to itself.
  if (doc().body.classList.contains('playing')) return;
  if (e.key === 'Delete' || e.key === 'Backspace') {
    e.preventDefault();
    e.stopImmediatePropagation();
    removeLink();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopImmediatePropagation();
    deselectConnection();
  }
}

function onToolChange(e) {
  if (e.detail !== 'connect') {
    flowView.selectedSrc = null;
    const pop = byId('flow-popover');
    if (pop) pop.hidden = true;
  }
  drawFlow();
}

// The popover follows its link's ends frame by frame, but only while a
// connection is selected in Connect mode: a loop left running would make
// every open editor draw frames all the time, for nothing. Each frame reads
// where the ends are, places the popover among that frame's writes and asks
// for the next frame while there is still a link to follow.
function follow() {
  flowView.following = null;
  const pop = byId('flow-popover');
  if (!pop) return;
  const src = flowView.selectedSrc;
  if (src === null || !connectOn()) {
    frames.write(() => {
      if (!pop.hidden) pop.hidden = true;
    });
    return;
  }
  keepFollowing();
  const ends = linkEnds();
  // A hidden popover has no width yet: it is measured once shown, in the write.
  const width = pop.hidden ? null : pop.offsetWidth;
  frames.write(() => {
    if (flowView.selectedSrc === src && connectOn()) placeAt(pop, ends, width);
  });
}

function keepFollowing() {
  if (flowView.following || flowView.selectedSrc === null || !connectOn()) return;
  flowView.following = frames.read(follow);
}

/** Wires Connect mode once at editor start; nothing when the page has no world layer. */
export function initFlow() {
  if (flowView.started || !byId('canvas')) return;
  flowView.started = true;
  const d = doc();
  const win = d.defaultView;
  byId('canvas-wrap')?.addEventListener('mousedown', onPress, true);
  win.addEventListener('mousemove', onMove);
  win.addEventListener('mouseup', onRelease);
  d.addEventListener('keydown', onKey, true);
  d.addEventListener('flow:render', () => drawFlow());
  d.addEventListener('tool:change', onToolChange);
  byId('flow-popover')?.addEventListener('dd:change', onPopoverChange);
  byId('flow-pop-del')?.addEventListener('click', removeLink);
}
