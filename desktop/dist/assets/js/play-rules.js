// Play's rules as plain functions: which screen it starts on, what a tap
// does, where it goes (conditional routes resolved with the tapped item's
// scope), the navigation stack, how big the phone or browser is drawn, the
// address bar's text, the back gesture's numbers, the status bar's
// darkness test, the keys Play takes and which screens to build ahead.
// play.js measures the page and calls these.
//
// The navigation model: `start` (for Restart), `current` (the screen shown)
// and `stack` (the ids to go back to, last on top). Every step answers a new
// record; nothing here is changed in place.

import { routeTarget } from './data.js';
import { isScreen, screenOf } from './flow-rules.js';

/** What the phone's shell adds around the screen, in px (bezel on each side plus rail and buttons). */
export const PHONE_PAD = 44;
/** Pointer travel, in px, before a press becomes a drag. */
export const DRAG_START = 5;
/** Device px from a side edge where the back gesture can start. */
export const EDGE = 40;
/** Device px of travel that arms the back gesture. */
export const ARM = 90;
/** Room kept around the device inside the stage, in px (both sides together). */
export const STAGE_MARGIN = 48;
/** A back flick faster than this (px per ms) goes back even when not armed. */
export const FLICK_SPEED = 0.6;
/** Samples of the back gesture kept for its speed. */
export const SAMPLES = 5;
/** How long the back gesture takes to settle, in ms. */
export const SETTLE_MS = 230;
/** The notices Play shows. */
export const TEXTS = Object.freeze({
  noFrame: 'Add a frame to preview',
  noRoute: 'No route matches this data',
  screen: 'Screen',
  restore: 'Restore down',
  maximize: 'Maximize',
});
/** Keys Play keeps from the page (they would scroll or move the focus behind the overlay). */
const QUIET_KEYS = new Set([' ', 'Spacebar', 'ArrowUp', 'ArrowDown', 'ArrowRight', 'Tab']);

const nodesOf = (doc) => (Array.isArray(doc?.nodes) ? doc.nodes : []);

/** An id lookup over a document's nodes. */
export function lookupOf(doc) {
  const map = new Map();
  for (const n of nodesOf(doc)) if (n && typeof n === 'object') map.set(n.id, n);
  return (id) => map.get(id);
}

/** Every screen of the document, in document order. */
export function screensOf(doc, lookup = lookupOf(doc)) {
  return nodesOf(doc).filter((n) => n && isScreen(n, lookup));
}

/** The page a node is on: its root's `pageId`; null when unknown. */
export function pageOfNode(node, lookup) {
  let cur = node;
  const seen = new Set();
  while (cur && cur.parentId !== null && cur.parentId !== undefined && !seen.has(cur.id)) {
    seen.add(cur.id);
    cur = lookup(cur.parentId);
  }
  return cur?.pageId ?? null;
}

/** The kind of page a node is on ('web' or 'phone'): its page's `kind`, 'phone' when the page or its kind is unknown. */
export function pageKind(doc, node, lookup) {
  const id = pageOfNode(node, lookup);
  return (Array.isArray(doc?.pages) ? doc.pages : []).find((p) => p?.id === id)?.kind ?? 'phone';
}

/** A screen's title in Play's bar and the browser's tab: its trimmed name, "Screen" when it has none. */
export function screenTitle(node) {
  return String(node?.name ?? '').trim() || TEXTS.screen;
}

/**
 * The screen Play starts on: with exactly one node selected, its screen;
 * else the open page's screen marked `isInitial`, else the open page's first
 * screen, else the first screen marked `isInitial` anywhere, else the first
 * screen. Null when the document has no screen.
 */
export function startScreen(doc, selected, pageId, lookup = lookupOf(doc)) {
  const screens = screensOf(doc, lookup);
  if (!screens.length) return null;
  const sel = selected && selected.size === 1 ? lookup([...selected][0]) : null;
  const own = sel ? screenOf(sel, lookup) : null;
  if (own) return own;
  const here = screens.filter((s) => pageOfNode(s, lookup) === pageId);
  return here.find((s) => s.isInitial === true) ?? here[0] ?? screens.find((s) => s.isInitial === true) ?? screens[0];
}

/**
 * A node's tap action: a "back" action, or a "navigate" action with at least
 * one existing destination (its target or any route's); otherwise null.
 */
export function tapActionOf(node, lookup) {
  const a = node?.action;
  if (!a || typeof a !== 'object') return null;
  if (a.type === 'back') return a;
  if (a.type !== 'navigate') return null;
  if (a.targetFrameId && lookup(a.targetFrameId)) return a;
  for (const r of Array.isArray(a.routes) ? a.routes : []) if (r && r.target && lookup(r.target)) return a;
  return null;
}

/**
 * The tap action of a drawn element's node: its own, or for an instance
 * without one its master root's (`masterOf(node)` finds that).
 */
export function elementTap(node, lookup, masterOf = () => null) {
  const own = tapActionOf(node, lookup);
  if (own || node?.type !== 'instance') return own;
  return tapActionOf(masterOf(node), lookup);
}

/**
 * Which element of a tapped chain acts: `chain` lists node ids from the
 * tapped element outward (as a tap bubbles up); answers {index, action} of
 * the first with a tap action, or null.
 */
export function firstTap(chain, lookup, masterOf) {
  for (let i = 0; i < chain.length; i++) {
    const action = elementTap(lookup(chain[i]), lookup, masterOf);
    if (action) return { index: i, action };
  }
  return null;
}

/** The screen a navigate action goes to in a data scope (the first route that holds, else its own target); null for none. */
export function destinationOf(action, scope, doc) {
  return routeTarget(action, scope, doc);
}

/**
 * The screens a tap on the shown screen can open, for building them ahead:
 * every existing destination (default target and each route's target) of
 * the elements `ids`, an instance's master counting when it has no action
 * of its own. Empty when nothing there navigates.
 */
export function reachableScreens(ids, lookup, masterOf = () => null) {
  const out = new Set();
  for (const id of ids) {
    const a = elementTap(lookup(id), lookup, masterOf);
    if (a?.type !== 'navigate') continue;
    for (const t of [a.targetFrameId, ...(Array.isArray(a.routes) ? a.routes.map((r) => r?.target) : [])]) {
      if (t && lookup(t)) out.add(t);
    }
  }
  return [...out];
}

/**
 * The screens worth building ahead while `current` is shown: those the
 * elements `ids` can open (see reachableScreens) and the one Back returns
 * to (the top of `stack`), each once, the shown screen left out.
 */
export function screensToBuild(ids, current, stack, lookup, masterOf = () => null) {
  const wanted = reachableScreens(ids, lookup, masterOf);
  const top = Array.isArray(stack) ? stack[stack.length - 1] : undefined;
  if (top) wanted.push(top);
  return [...new Set(wanted.filter((id) => id !== current))];
}

/**
 * Where a tap with `action` leads: {back: true} for a back action, else
 * {to} with the screen it opens in the data scope `scope`, `to` null when
 * no route holds and there is no target.
 */
export function tapLeadsTo(action, scope, doc) {
  if (action?.type === 'back') return { back: true, to: null };
  return { back: false, to: destinationOf(action, scope, doc) };
}

/** A navigation record opened on a screen. */
export function openNav(screenId) {
  return { start: screenId, current: screenId, stack: [] };
}

/** The record after following a navigate action to `to`: push keeps the current screen to go back to, clear empties the stack, replace leaves it. */
export function navigate(nav, to, mode) {
  let stack = nav.stack;
  if (mode === 'clear') stack = [];
  else if (mode !== 'replace') stack = [...stack, nav.current];
  return { ...nav, stack, current: to };
}

/** The record after going back; null when the stack is empty. */
export function back(nav) {
  if (!nav.stack.length) return null;
  return { ...nav, stack: nav.stack.slice(0, -1), current: nav.stack[nav.stack.length - 1] };
}

/** The record after Restart: the start screen, nothing to go back to. */
export function restart(nav) {
  return { ...nav, stack: [], current: nav.start };
}

/** The animation class of a screen change; '' for none. */
export function animationClass(transition, wayBack) {
  if (transition === 'none') return '';
  if (transition === 'fade') return 'play-anim-fade';
  return wayBack ? 'play-anim-back' : 'play-anim-fwd';
}

const n = (v, d = 0) => (Number.isFinite(Number(v)) ? Number(v) : d);

/** The phone screen's size for a frame: its width by min(`screenH`, `h`), or `h` when `screenH` is missing. */
export function phoneScreen(frame) {
  const h = n(frame?.h);
  const sh = frame?.screenH === undefined || frame?.screenH === null ? h : Math.min(n(frame.screenH, h), h);
  return { w: n(frame?.w), h: sh };
}

/** The scale that fits a w × h device with `pad` allowance into the stage, never above 1. */
export function fitScale(stageW, stageH, w, h, pad) {
  return Math.max(0, Math.min(1, (stageW - STAGE_MARGIN) / (w + pad), (stageH - STAGE_MARGIN) / (h + pad)));
}

/** A browser filling the view: drawn at k = min(1, view width / frame width), its window the view divided by k. */
export function webFull(viewW, viewH, frameW) {
  const k = frameW > 0 ? Math.min(1, viewW / frameW) : 1;
  return { w: viewW / k, h: viewH / k, scale: k };
}

/** A 16:9 browser window as wide as the frame, fitted into the stage with no shell allowance. */
export function webWindow(stageW, stageH, frameW) {
  const w = n(frameW);
  const h = Math.round((w * 9) / 16);
  return { w, h, scale: fitScale(stageW, stageH, w, h, 0) };
}

/** The web screen's height under the browser bar: the window's height less the bar's, not below 0. */
export function webScreenHeight(windowH, barH) {
  return Math.max(0, windowH - barH);
}

/**
 * How the device sits in a stage `stageW` × `stageH` for `frame`: a phone
 * (`web` false) has its screen box and the scale that fits it, its shell
 * sized by the style sheet (`device` null); a browser has its window box
 * (`device`) and scale, full (`full`) or 16:9, its screen's height waiting
 * for the bar's (`screen` null). `place` is the device's inline placement:
 * a full browser is pinned to the stage's top left and scaled from there.
 */
export function deviceLayout(frame, web, full, stageW, stageH) {
  const place = { left: '', top: '', right: '', bottom: '', transformOrigin: '' };
  if (!web) {
    const s = phoneScreen(frame);
    return { device: null, screen: s, scale: fitScale(stageW, stageH, s.w, s.h, PHONE_PAD), place };
  }
  const w = Number(frame?.w) || 0;
  const box = full ? webFull(stageW, stageH, w) : webWindow(stageW, stageH, w);
  if (full) Object.assign(place, { right: 'auto', bottom: 'auto', transformOrigin: '0 0' });
  return { device: { w: box.w, h: box.h }, screen: null, scale: box.scale, place };
}

/** The device's transform at `scale`: a scale below 1, else none (''). */
export function deviceTransform(scale) {
  return scale < 1 ? `scale(${scale})` : '';
}

/** The browser's maximise button while the window is full (`full`) or not: its label and whether it shows the restore icon. */
export function windowButton(full) {
  return { label: full ? TEXTS.restore : TEXTS.maximize, restore: !!full };
}

/** The project's name as a host name: lower case, other runs to "-", outer dashes gone; "app" when nothing is left. */
export function projectSlug(name) {
  const s = String(name ?? '').trim() || 'App';
  return s.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'app';
}

/** The browser's address for a screen at `route` ("/…") of the project `name`: its slug, ".app", then the route. */
export function addressOf(name, route) {
  return projectSlug(name) + '.app' + route;
}

/** The tab icon's letter: the project name's first letter in capitals, "A" when empty. */
export function faviconLetter(name) {
  const s = String(name ?? '').trim();
  return s ? [...s][0].toUpperCase() : 'A';
}

/** The back gesture's side for a press at `x` (client px) on a screen from `left`, `width` wide, drawn at `scale`; null away from the edges. */
export function edgeAt(x, left, width, scale) {
  const k = scale > 0 ? scale : 1;
  const d = (x - left) / k;
  const w = width / k;
  if (d >= 0 && d <= EDGE) return 'left';
  if (d <= w && d >= w - EDGE) return 'right';
  return null;
}

/** True once a press has moved DRAG_START px or more. */
export function pastDragStart(dx, dy) {
  return Math.hypot(dx, dy) >= DRAG_START;
}

/** Whether a press from an edge moving by (dx, dy) starts the back gesture: inward and more horizontal than vertical. */
export function startsBackGesture(edge, dx, dy) {
  if (!edge || Math.abs(dx) <= Math.abs(dy)) return false;
  return edge === 'left' ? dx > 0 : dx < 0;
}

/** Whether an element scrolls along an axis: its `overflow` there is auto or scroll and its content (`scrollSize`) is larger than its box (`clientSize`). */
export function scrollsAlong(overflow, scrollSize, clientSize) {
  return (overflow === 'auto' || overflow === 'scroll') && scrollSize > clientSize;
}

/** The scroll position a drag by (dx, dy) client px along `axis` gives a scroller that was at `start`, on a device drawn at `scale`. */
export function dragScroll(start, axis, dx, dy, scale) {
  return start - (axis === 'y' ? dy : dx) / scale;
}

/** The scroll axis of a drag: vertical when the vertical movement is at least the horizontal. */
export function dragAxis(dx, dy) {
  return Math.abs(dy) >= Math.abs(dx) ? 'y' : 'x';
}

/** The back gesture's distance in device px for a horizontal movement `dx` from `edge`, not below 0. */
export function gestureDistance(edge, dx, scale) {
  const k = scale > 0 ? scale : 1;
  return Math.max(0, (edge === 'right' ? -dx : dx) / k);
}

/** Keeps the last SAMPLES samples {distance, time}. */
export function addSample(samples, distance, time) {
  const out = [...samples, { distance, time }];
  return out.length > SAMPLES ? out.slice(out.length - SAMPLES) : out;
}

/** The gesture's speed over its samples in px per ms; 0 when the times do not increase. */
export function swipeSpeed(samples) {
  if (samples.length < 2) return 0;
  const a = samples[0];
  const b = samples[samples.length - 1];
  const dt = b.time - a.time;
  return dt > 0 ? (b.distance - a.distance) / dt : 0;
}

/** Whether a released back gesture goes back: armed or flicked, and something to go back to. */
export function releaseGoesBack(armed, speed, stackLength) {
  return (armed || speed > FLICK_SPEED) && stackLength > 0;
}

/**
 * What the back gesture paints at `distance` from the side `edge`: the
 * screen's shift, scale and corner radius, the copy beneath's scale and its
 * shade's opacity, the arrow's inset, scale and opacity, and whether it is armed.
 */
export function gesturePaint(distance, edge) {
  const p = Math.min(1, Math.max(0, distance) / ARM);
  const dir = edge === 'right' ? -1 : 1;
  return {
    p,
    shift: dir * 18 * p,
    scale: 1 - 0.08 * p,
    radius: 30 * p,
    underScale: 0.94 + 0.06 * p,
    shade: 0.4 * (1 - p),
    arrowInset: 4 + 12 * p,
    arrowScale: 0.55 + 0.45 * p,
    arrowOpacity: Math.min(1, 1.6 * p),
    armed: distance >= ARM,
  };
}

/** The arrow's height within a screen `h` high: the pointer's, kept 40 px from the top and bottom. */
export function arrowTop(y, h) {
  return Math.min(Math.max(y, EDGE), Math.max(EDGE, h - EDGE));
}

/** The back arrow's top in a screen `h` high whose client top is `top`, drawn at `scale`, for a pointer at `clientY` (see arrowTop). */
export function swipeArrowTop(clientY, top, scale, h) {
  return arrowTop((clientY - top) / (scale || 1), h);
}

/**
 * The pose a released back gesture settles into when it goes back: the
 * screen slid 60 px inward from `edge`, shrunk and faded out; the copy
 * beneath at full size and unshaded; the arrow faded out.
 */
export function settlePaint(edge) {
  const dir = edge === 'right' ? -1 : 1;
  return { shift: dir * 60, scale: 0.86, opacity: 0, underScale: 1, shade: 0, arrowOpacity: 0 };
}

/** What Play does with a key: 'close' (Escape), 'back' (ArrowLeft, Backspace), 'quiet' (kept from the page) or null. */
export function keyCommand(key) {
  if (key === 'Escape') return 'close';
  if (key === 'ArrowLeft' || key === 'Backspace') return 'back';
  return QUIET_KEYS.has(key) ? 'quiet' : null;
}

/**
 * Where the status bar and the home indicator test the screen beneath
 * them, in client px, for a screen drawn in `rect` at `scale`: 30 × 24
 * device px in from the top left, and 10 device px above the bottom's middle.
 */
export function barSamplePoints(rect, scale) {
  return {
    bar: { x: rect.left + 30 * scale, y: rect.top + 24 * scale },
    indicator: { x: rect.left + rect.width / 2, y: rect.bottom - 10 * scale },
  };
}

/** One layer for pointIsDark from an element's computed `backgroundImage` and `backgroundColor`: a gradient is not a picture. */
export function backgroundLayer(image, colour) {
  return { image: !!image && image !== 'none' && !/gradient\(/.test(image), colour };
}

/**
 * Whether a painted colour decides the status bar: null when it is too
 * transparent (alpha below 0.5) to count, else whether it is dark.
 */
export function colourIsDark(r, g, b, a = 1) {
  if (!(a >= 0.5)) return null;
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.55;
}

/** The channels of a CSS rgb()/rgba() colour text; null for anything else. */
export function parseRgb(text) {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/i.exec(String(text ?? '').trim());
  if (!m) return null;
  let a = m[4] === undefined ? 1 : parseFloat(m[4]);
  if (m[4] && m[4].endsWith('%')) a /= 100;
  return { r: +m[1], g: +m[2], b: +m[3], a };
}

/**
 * Whether the layers at a point are dark, from topmost down: each
 * {image (a background picture other than a gradient), colour (CSS text)};
 * the first picture (dark) or fairly opaque colour decides; none means light.
 */
export function pointIsDark(layers) {
  for (const l of layers) {
    if (l.image) return true;
    const c = parseRgb(l.colour);
    const dark = c ? colourIsDark(c.r, c.g, c.b, c.a) : null;
    if (dark !== null) return dark;
  }
  return false;
}

/**
 * The pieces of the blurred backdrop around the device: four bands that
 * leave the device's box out, and a square of `radius` in each of its
 * corners, where the rounded device leaves the backdrop showing. A screen
 * change inside the device then touches no blurred piece but those small
 * corners. `view` is {w, h}; `device` {left, top, right, bottom} in the same
 * coordinates. Answers [x, y, w, h] boxes in whole pixels, empty ones
 * included so the pieces keep their order; a device off the view is clamped
 * to it.
 */
export function blurPieces(view, device, radius) {
  // Whole pixels, the device's box rounded outward: pieces that share an edge
  // must not overlap by a fraction, or a change in one spreads to the next.
  const W = Math.max(0, Math.floor(n(view?.w)));
  const H = Math.max(0, Math.floor(n(view?.h)));
  const clamp = (v, max) => Math.min(Math.max(v, 0), max);
  const l = clamp(Math.floor(n(device?.left)), W);
  const r = Math.max(l, clamp(Math.ceil(n(device?.right)), W));
  const t = clamp(Math.floor(n(device?.top)), H);
  const b = Math.max(t, clamp(Math.ceil(n(device?.bottom)), H));
  const c = Math.floor(Math.min(Math.ceil(Math.max(0, n(radius))), (r - l) / 2, (b - t) / 2));
  return [
    [0, 0, W, t],
    [0, b, W, H - b],
    [0, t, l, b - t],
    [r, t, W - r, b - t],
    [l, t, c, c],
    [r - c, t, c, c],
    [l, b - c, c, c],
    [r - c, b - c, c, c],
  ];
}

/**
 * blurPieces for client rectangles: the overlay's `overlay` and the
 * device's `device` ({left, top, right, bottom, width, height}), the
 * device's corner radius `radius` in its own px, drawn at `scale`.
 */
export function blurAround(overlay, device, radius, scale) {
  const o = overlay;
  const d = device;
  const box = { left: d.left - o.left, top: d.top - o.top, right: d.right - o.left, bottom: d.bottom - o.top };
  return blurPieces({ w: o.width, h: o.height }, box, Math.ceil((Number(radius) || 0) * scale));
}
