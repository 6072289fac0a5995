// Play: the prototype preview over the editor.
//
// Each screen is a deep copy of the element the renderer drew for it,
// stripped of editor chrome, shown at device size in a phone shell (or a
// browser window for a screen of a web page). Taps follow the same `action`
// field Connect mode draws, along a navigation stack; dragging scrolls as a
// finger would; a phone screen offers the back gesture from its side edges.
//
// The canvas draws only the open page, so a screen on another page is shown
// by opening that page behind the overlay; when Play closes, the person's own
// page comes back with its view and selection.

import { state, getNode, getMasterNode } from './state.js';
import { hooks } from './hooks.js';
import { switchPage } from './nodes.js';
import { scopeOfElement } from './data.js';
import { routeOf } from './codegen.js';
import { layoutStyle } from './render-rules.js';
import { showToast } from './utils.js';
import {
  PHONE_PAD, SETTLE_MS, TEXTS, lookupOf, screensOf, startScreen, tapActionOf, firstTap, destinationOf,
  pageOfNode, openNav, navigate, back, restart, animationClass, phoneScreen, fitScale, webFull as fullLayout,
  webWindow, webScreenHeight, projectSlug, faviconLetter, edgeAt, pastDragStart, startsBackGesture, dragAxis,
  gestureDistance, addSample, swipeSpeed, releaseGoesBack, gesturePaint, arrowTop, pointIsDark, reachableScreens, blurPieces,
} from './play-rules.js';

// Editor classes that never show in Play.
const CHROME_CLASSES = ['selected', 'is-component', 'is-instance', 'instance-missing', 'drop-target', 'drag-source', 'flow-target', 'has-action'];
const ANIMATIONS = ['play-anim-fwd', 'play-anim-back', 'play-anim-fade'];
const QUIET_KEYS = new Set([' ', 'Spacebar', 'ArrowUp', 'ArrowDown', 'ArrowRight', 'Tab']);
const RESTORE_ICON = '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden="true"><rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5V.5h7v7h-2"/></svg>';
const MAXIMIZE_ICON = '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9"/></svg>';

let nav = null;
let web = false;
let webFull = true;
let scale = 1;
// The person's page, view and selection, to come back to when Play closes.
let home = null;
// The press in progress and, during a back gesture, its parts.
let press = null;
let swallowClick = false;
let settling = false;
let sampleQueued = false;
let started = false;
// Copies built ahead, in idle time, of the screens the shown one links to
// (id → element), so a tap only swaps them in. Any change to the drawn
// canvas drops them all; `canvasWatch` sees those changes while Play is open.
const ready = new Map();
let canvasWatch = null;
let prepareQueued = null;
// The longest a build ahead waits for idle time: a page that draws no frames
// may get no idle period at all, and the build must not wait on one.
const PREPARE_WAIT_MS = 150;
// The blurred pieces' boxes as last placed, to leave them untouched when the device has not moved.
let blurKey = '';

const doc = () => globalThis.document;
const $ = (id) => doc()?.getElementById(id) ?? null;

/** True while Play is open. */
export function isPlaying() {
  return nav !== null;
}

/** The navigation record while Play is open ({start, current, stack}, with the ids of the screens built ahead as `builtAhead`), else null. */
export function playState() {
  return nav ? { ...nav, stack: [...nav.stack], web, webFull, scale, builtAhead: [...ready.keys()] } : null;
}

// ---- copying a screen -----------------------------------------------------------------

const masterOf = (node) => (node?.componentId ? getMasterNode(node.componentId) : null);
const idOf = (el) => el.getAttribute('data-play-id') || el.getAttribute('data-id');

function pageKindOf(node) {
  const id = pageOfNode(node, getNode);
  return (state.pages || []).find((p) => p.id === id)?.kind ?? 'phone';
}

/** A copy of the drawn screen `node` fit for Play; null when it is not drawn. */
function copyScreen(node, lookup = lookupOf(state)) {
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
    const n = lookup(idOf(x));
    if (n && (tapActionOf(n, lookup) || (n.type === 'instance' && tapActionOf(masterOf(n), lookup)))) x.classList.add('has-action');
  }
  if (node.visible === false) copy.style.display = layoutStyle({ ...node, visible: true }).display;
  copy.style.position = 'relative';
  copy.style.left = '0';
  copy.style.top = '0';
  copy.style.margin = '0';
  copy.style.transform = 'none';
  return copy;
}

// ---- laying out the device --------------------------------------------------------------

// Inline styles as last written here. A value is written only when it
// changes: writing the device's transform or size again, even unchanged,
// would repaint the device and its shadow, and with them the blur around it.
const written = new WeakMap();
function put(el, key, value) {
  let kept = written.get(el);
  if (!kept) written.set(el, (kept = {}));
  if (kept[key] === value) return;
  kept[key] = value;
  el.style[key] = value;
}

function setBox(el, w, h) {
  put(el, 'width', w === null ? '' : w + 'px');
  put(el, 'height', h === null ? '' : h + 'px');
}

function layout() {
  const node = nav ? getNode(nav.current) : null;
  const device = $('play-device');
  const screen = $('play-screen');
  const overlay = $('play-overlay');
  const stage = $('play-stage');
  if (!node || !device || !screen || !stage) return;
  device.classList.toggle('web', web);
  overlay.classList.toggle('web-full', web && webFull);
  // The stage's size does not depend on the device inside it.
  const r = stage.getBoundingClientRect();
  const place = { left: '', top: '', right: '', bottom: '', transformOrigin: '' };
  const w = Number(node.w) || 0;
  let box = null;
  if (!web) {
    const s = phoneScreen(node);
    setBox(device, null, null);
    setBox(screen, s.w, s.h);
    put(screen, 'flex', '');
    scale = fitScale(r.width, r.height, s.w, s.h, PHONE_PAD);
  } else if (webFull) {
    box = fullLayout(r.width, r.height, w);
    Object.assign(place, { right: 'auto', bottom: 'auto', transformOrigin: '0 0' });
    scale = box.scale;
  } else {
    box = webWindow(r.width, r.height, w);
    scale = box.scale;
  }
  for (const [k, v] of Object.entries(place)) put(device, k, v);
  if (web) {
    setBox(device, box.w, box.h);
    const bar = $('play-browser')?.offsetHeight ?? 0;
    setBox(screen, box.w, webScreenHeight(box.h, bar));
    put(screen, 'flex', 'none');
    const max = $('pb-max');
    if (max && max.dataset.shows !== String(webFull)) {
      const label = webFull ? 'Restore down' : 'Maximize';
      max.innerHTML = webFull ? RESTORE_ICON : MAXIMIZE_ICON;
      max.title = label;
      max.setAttribute('aria-label', label);
      max.dataset.shows = String(webFull);
    }
  }
  put(device, 'transform', scale < 1 ? `scale(${scale})` : '');
  placeBlur(overlay, device);
  queueSample();
}

function placeBlur(overlay, device) {
  const pieces = $('play-blur')?.children;
  if (!pieces) return;
  const o = overlay.getBoundingClientRect();
  const d = device.getBoundingClientRect();
  const radius = (parseFloat(doc().defaultView.getComputedStyle(device).borderTopLeftRadius) || 0) * scale;
  const boxes = blurPieces({ w: o.width, h: o.height }, { left: d.left - o.left, top: d.top - o.top, right: d.right - o.left, bottom: d.bottom - o.top }, Math.ceil(radius));
  const key = boxes.join(';');
  if (key === blurKey) return;
  blurKey = key;
  boxes.forEach(([x, y, w, h], i) => {
    const el = pieces[i];
    if (!el) return;
    el.style.left = x + 'px';
    el.style.top = y + 'px';
    el.style.width = w + 'px';
    el.style.height = h + 'px';
  });
}

function fillBrowserBar(node) {
  const name = String(node.name ?? '').trim() || TEXTS.screen;
  const title = $('pb-tab-title');
  if (title) title.textContent = name;
  const icon = $('pb-favicon');
  if (icon) icon.textContent = faviconLetter(state.projectName);
  const url = $('pb-url');
  if (url) url.textContent = projectSlug(state.projectName) + '.app' + routeOf(node);
}

// ---- showing screens --------------------------------------------------------------------

/**
 * Shows screen `id` with a transition; `wayBack` for going back. Opens the
 * screen's page behind the overlay when it is another page. False (and
 * nothing changes on the screen) when it cannot be copied.
 */
function show(id, transition, wayBack) {
  const node = getNode(id);
  if (!node) return false;
  const page = pageOfNode(node, getNode);
  if (page && page !== state.activePageId) switchPage(page);
  const copy = takeCopy(node);
  if (!copy) return false;
  web = pageKindOf(node) === 'web';
  if (web) fillBrowserBar(node);
  nav.current = id;
  layout();
  const screen = $('play-screen');
  screen.scrollTop = 0;
  screen.scrollLeft = 0;
  screen.replaceChildren(copy);
  const anim = animationClass(transition, wayBack);
  if (anim) {
    copy.classList.add(anim);
    copy.addEventListener('animationend', () => {
      copy.classList.remove(...ANIMATIONS);
      queueSample();
    }, { once: true });
  }
  if (web) {
    copy.style.marginLeft = 'auto';
    copy.style.marginRight = 'auto';
    put(screen, 'background', doc().defaultView.getComputedStyle(copy).backgroundColor);
  } else {
    put(screen, 'background', '');
  }
  const title = $('play-title');
  if (title) title.textContent = String(node.name ?? '').trim() || TEXTS.screen;
  for (const b of [$('play-back'), $('pb-back')]) if (b) b.disabled = nav.stack.length === 0;
  queueSample();
  queuePrepare();
  return true;
}

// ---- building screens ahead -------------------------------------------------------------

/** The copy of `node` to show: the one built ahead when the canvas has not changed since, else a new one. */
function takeCopy(node) {
  if (canvasWatch?.takeRecords().length) ready.clear();
  const built = ready.get(node.id);
  ready.delete(node.id);
  return built ?? copyScreen(node);
}

function watchCanvas() {
  const canvas = $('canvas');
  const Observer = doc().defaultView.MutationObserver;
  if (!canvas || !Observer || canvasWatch) return;
  canvasWatch = new Observer(() => ready.clear());
  canvasWatch.observe(canvas, { subtree: true, childList: true, attributes: true, characterData: true });
}

function stopPreparing() {
  canvasWatch?.disconnect();
  canvasWatch = null;
  ready.clear();
  const win = doc().defaultView;
  if (prepareQueued !== null) (win.cancelIdleCallback ?? win.clearTimeout)(prepareQueued);
  prepareQueued = null;
}

function queuePrepare() {
  if (prepareQueued !== null) return;
  const win = doc().defaultView;
  prepareQueued = win.requestIdleCallback
    ? win.requestIdleCallback(prepare, { timeout: PREPARE_WAIT_MS })
    : win.setTimeout(() => prepare({ timeRemaining: () => 8 }), 50);
}

// Builds the screens the shown one can open (and the one Back returns to), a
// few per idle period; at least one per call, so a wait that ran out of time
// still gets on.
function prepare(deadline) {
  prepareQueued = null;
  if (!nav) return;
  if (canvasWatch?.takeRecords().length) ready.clear();
  const lookup = lookupOf(state);
  const shown = $('play-screen')?.firstElementChild;
  const ids = shown ? [...shown.querySelectorAll('.has-action')].map(idOf) : [];
  if (shown?.classList.contains('has-action')) ids.push(nav.current);
  const wanted = reachableScreens(ids, lookup, masterOf);
  const top = nav.stack[nav.stack.length - 1];
  if (top) wanted.push(top);
  const keep = new Set(wanted.filter((id) => id !== nav.current));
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

/** Opens Play on the start screen; the toast "Add a frame to preview" when the document has no screen. */
export function launchPlay() {
  const lookup = lookupOf(state);
  if (!screensOf(state, lookup).length) {
    showToast(TEXTS.noFrame);
    return false;
  }
  const start = startScreen(state, state.selected, state.activePageId, lookup);
  if (!nav) {
    home = {
      pageId: state.activePageId, panX: state.panX, panY: state.panY, zoom: state.zoom, selected: new Set(state.selected),
    };
  }
  nav = openNav(start.id);
  $('play-overlay').hidden = false;
  doc().body.classList.add('playing');
  blurKey = '';
  watchCanvas();
  show(start.id, 'none', false);
  return true;
}

/** Closes Play and gives the person back their page, view and selection. */
export function closePlay() {
  if (!nav) return;
  endGestureNow();
  stopPreparing();
  nav = null;
  press = null;
  const overlay = $('play-overlay');
  overlay.hidden = true;
  overlay.classList.remove('web-full');
  webFull = true;
  doc().body.classList.remove('playing');
  $('play-screen').replaceChildren();
  const back = home;
  home = null;
  if (back && back.pageId !== state.activePageId) {
    switchPage(back.pageId);
    Object.assign(state, { panX: back.panX, panY: back.panY, zoom: back.zoom });
    hooks.applyTransform();
    state.selected = new Set([...back.selected].filter((id) => getNode(id)));
    hooks.render();
  }
}

/** Goes back one screen; nothing on an empty stack. */
export function goBack() {
  const prev = nav ? back(nav) : null;
  if (!prev) return;
  const saved = nav;
  nav = prev;
  if (!show(prev.current, 'platform', true)) nav = saved;
}

function restartPlay() {
  if (!nav) return;
  nav = restart(nav);
  show(nav.start, 'none', false);
}

function reload() {
  if (nav) show(nav.current, 'fade', false);
}

// ---- taps ---------------------------------------------------------------------------------

function onTap(e) {
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  if (!nav) return;
  const screen = $('play-screen');
  const chain = [];
  for (let el = e.target?.closest?.('[data-id], [data-play-id]'); el && screen.contains(el); el = el.parentElement?.closest('[data-id], [data-play-id]')) {
    chain.push(el);
  }
  const hit = firstTap(chain.map(idOf), getNode, masterOf);
  if (!hit) return;
  if (hit.action.type === 'back') {
    goBack();
    return;
  }
  const to = destinationOf(hit.action, scopeOfElement(chain[hit.index]), state);
  if (!to) {
    showToast(TEXTS.noRoute);
    return;
  }
  const saved = nav;
  nav = navigate(nav, to, hit.action.mode);
  if (!show(to, hit.action.transition, false)) nav = saved;
}

// ---- drag to scroll and the back gesture -----------------------------------------------------

function scrollerFor(target, axis, screen) {
  const win = doc().defaultView;
  for (let el = target; el && el !== screen; el = el.parentElement) {
    const cs = win.getComputedStyle(el);
    const over = axis === 'y' ? cs.overflowY : cs.overflowX;
    const room = axis === 'y' ? el.scrollHeight > el.clientHeight : el.scrollWidth > el.clientWidth;
    if ((over === 'auto' || over === 'scroll') && room) return el;
  }
  return screen;
}

function onPress(e) {
  if (!nav || e.button !== 0 || settling) return;
  swallowClick = false;
  const screen = $('play-screen');
  const r = screen.getBoundingClientRect();
  const edge = web ? null : edgeAt(e.clientX, r.left, r.width, scale);
  const touch = e.pointerType === 'touch';
  if (touch && !edge) return;
  if (touch) screen.setPointerCapture?.(e.pointerId);
  if (!touch) e.preventDefault();
  press = { x: e.clientX, y: e.clientY, target: e.target, moved: false, edge, touch, axis: null, scroller: null, start: 0, swipe: null };
}

function onPointerMove(e) {
  if (!press) return;
  const dx = e.clientX - press.x;
  const dy = e.clientY - press.y;
  if (!press.moved) {
    if (!pastDragStart(dx, dy)) return;
    press.moved = true;
    if (press.edge && startsBackGesture(press.edge, dx, dy)) {
      startSwipe();
    } else if (press.touch) {
      press = null;
      return;
    } else {
      const screen = $('play-screen');
      press.axis = dragAxis(dx, dy);
      press.scroller = scrollerFor(press.target, press.axis, screen);
      press.start = press.axis === 'y' ? press.scroller.scrollTop : press.scroller.scrollLeft;
      screen.classList.add('dragging');
    }
  }
  if (press.swipe) {
    moveSwipe(dx, e.clientY, e.timeStamp);
  } else if (press.scroller) {
    if (press.axis === 'y') press.scroller.scrollTop = press.start - dy / scale;
    else press.scroller.scrollLeft = press.start - dx / scale;
  }
}

function onPointerUp() {
  if (!press) return;
  const p = press;
  press = null;
  if (p.moved) swallowClick = true;
  $('play-screen')?.classList.remove('dragging');
  if (p.swipe) endSwipe(p.swipe);
}

function startSwipe() {
  const screen = $('play-screen');
  const device = $('play-device');
  const top = nav.stack[nav.stack.length - 1];
  const under = doc().createElement('div');
  under.className = 'play-under';
  for (const [k, v] of [['left', screen.offsetLeft + 'px'], ['top', screen.offsetTop + 'px'], ['width', screen.offsetWidth + 'px'], ['height', screen.offsetHeight + 'px']]) {
    under.style[k] = v;
  }
  const topNode = top ? getNode(top) : null;
  const copy = topNode ? copyScreen(topNode) : null;
  if (copy) under.appendChild(copy);
  const shade = doc().createElement('div');
  shade.className = 'play-shade';
  under.appendChild(shade);
  device.insertBefore(under, screen);
  const arrow = doc().createElement('div');
  arrow.className = 'play-back-arrow ' + press.edge;
  arrow.textContent = '←';
  device.appendChild(arrow);
  screen.classList.add('swiping');
  press.swipe = { edge: press.edge, under, shade, arrow, samples: [], distance: 0, armed: false };
  paintSwipe(press.swipe, 0, null);
}

function paintSwipe(s, distance, clientY) {
  const screen = $('play-screen');
  const p = gesturePaint(distance, s.edge);
  s.armed = p.armed;
  screen.style.transform = `translateX(${p.shift}px) scale(${p.scale})`;
  const content = screen.firstElementChild;
  if (content) content.style.borderRadius = p.radius + 'px';
  const copy = s.under.firstElementChild;
  if (copy && copy !== s.shade) copy.style.transform = `scale(${p.underScale})`;
  s.shade.style.opacity = String(p.shade);
  if (clientY !== null) {
    const r = screen.getBoundingClientRect();
    const y = (clientY - r.top) / (scale || 1);
    s.arrow.style.top = screen.offsetTop + arrowTop(y, screen.offsetHeight) + 'px';
  }
  s.arrow.style[s.edge === 'right' ? 'right' : 'left'] = p.arrowInset + 'px';
  s.arrow.style.transform = `scale(${p.arrowScale})`;
  s.arrow.style.opacity = String(p.arrowOpacity);
  s.arrow.classList.toggle('armed', p.armed);
}

function moveSwipe(dx, clientY, time) {
  const s = press.swipe;
  s.distance = gestureDistance(s.edge, dx, scale);
  s.samples = addSample(s.samples, s.distance, time);
  paintSwipe(s, s.distance, clientY);
}

let settleTimer = null;
let settleSwipe = null;

function endSwipe(s) {
  const goes = releaseGoesBack(s.armed, swipeSpeed(s.samples), nav ? nav.stack.length : 0);
  const screen = $('play-screen');
  settling = true;
  settleSwipe = s;
  screen.classList.add('settling');
  s.under.classList.add('settling');
  s.arrow.classList.add('settling');
  doc().defaultView.requestAnimationFrame(() => {
    if (settleSwipe !== s) return;
    if (goes) {
      const dir = s.edge === 'right' ? -1 : 1;
      screen.style.transform = `translateX(${dir * 60}px) scale(0.86)`;
      screen.style.opacity = '0';
      const copy = s.under.firstElementChild;
      if (copy && copy !== s.shade) copy.style.transform = 'scale(1)';
      s.shade.style.opacity = '0';
      s.arrow.style.opacity = '0';
    } else {
      paintSwipe(s, 0, null);
    }
  });
  settleTimer = doc().defaultView.setTimeout(() => finishSwipe(goes), SETTLE_MS);
}

function clearSwipe() {
  const s = settleSwipe;
  settleSwipe = null;
  settling = false;
  const screen = $('play-screen');
  if (screen) {
    screen.classList.remove('swiping', 'settling');
    screen.style.transform = '';
    screen.style.opacity = '';
    const content = screen.firstElementChild;
    if (content) content.style.borderRadius = '';
  }
  s?.under.remove();
  s?.arrow.remove();
}

function finishSwipe(goes) {
  settleTimer = null;
  clearSwipe();
  if (!goes || !nav) return;
  const prev = back(nav);
  if (!prev) return;
  const saved = nav;
  nav = prev;
  if (!show(prev.current, 'none', true)) nav = saved;
}

function endGestureNow() {
  if (settleTimer !== null) doc().defaultView.clearTimeout(settleTimer);
  settleTimer = null;
  if (press?.swipe) settleSwipe = press.swipe;
  clearSwipe();
}

// ---- status bar and home indicator ----------------------------------------------------------------

function darkAt(x, y, screen) {
  const win = doc().defaultView;
  const layers = [];
  for (const el of doc().elementsFromPoint(x, y)) {
    if (el === screen || !screen.contains(el)) continue;
    const cs = win.getComputedStyle(el);
    const img = cs.backgroundImage;
    layers.push({ image: !!img && img !== 'none' && !/gradient\(/.test(img), colour: cs.backgroundColor });
  }
  return pointIsDark(layers);
}

function sampleBars() {
  sampleQueued = false;
  const bar = $('play-statusbar');
  const ind = $('play-home-ind');
  const screen = $('play-screen');
  if (!nav || web || !bar || !ind || !screen || $('play-overlay').hidden) return;
  const r = screen.getBoundingClientRect();
  bar.classList.toggle('on-dark', darkAt(r.left + 30 * scale, r.top + 24 * scale, screen));
  ind.classList.toggle('on-dark', darkAt(r.left + r.width / 2, r.bottom - 10 * scale, screen));
}

function queueSample() {
  if (sampleQueued) return;
  sampleQueued = true;
  doc().defaultView.requestAnimationFrame(sampleBars);
}

// ---- keys --------------------------------------------------------------------------------------

function onKey(e) {
  if (!nav) return;
  // Nothing reaches the design behind while Play is open.
  e.stopImmediatePropagation();
  if (e.key === 'Escape') {
    e.preventDefault();
    closePlay();
  } else if (e.key === 'ArrowLeft' || e.key === 'Backspace') {
    e.preventDefault();
    goBack();
  } else if (QUIET_KEYS.has(e.key)) {
    e.preventDefault();
  }
}

function toggleWindow() {
  if (!nav || !web) return;
  webFull = !webFull;
  layout();
}

/** Wires Play once at editor start; nothing when the page has no Play overlay. */
export function initPlay() {
  if (started || !$('play-overlay')) return;
  started = true;
  const d = doc();
  const win = d.defaultView;
  const overlay = $('play-overlay');
  const stage = $('play-stage');
  const screen = $('play-screen');
  $('tool-play')?.addEventListener('click', () => launchPlay());
  for (const id of ['play-close', 'pb-close']) $(id)?.addEventListener('click', () => closePlay());
  for (const id of ['play-back', 'pb-back']) $(id)?.addEventListener('click', () => goBack());
  $('play-restart')?.addEventListener('click', restartPlay);
  $('pb-reload')?.addEventListener('click', reload);
  for (const id of ['pb-min', 'pb-max']) $(id)?.addEventListener('click', toggleWindow);
  overlay.addEventListener('pointerdown', (e) => {
    if (e.target === overlay || e.target === stage) closePlay();
  });
  screen.addEventListener('click', onTap);
  screen.addEventListener('pointerdown', onPress);
  screen.addEventListener('scroll', () => queueSample(), true);
  win.addEventListener('pointermove', onPointerMove);
  win.addEventListener('pointerup', onPointerUp);
  win.addEventListener('pointercancel', onPointerUp);
  win.addEventListener('resize', () => {
    if (nav) layout();
  });
  d.addEventListener('keydown', onKey, true);
}
