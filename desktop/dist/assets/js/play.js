// Play: the prototype preview over the editor.
//
// Each screen is a deep copy of the element the renderer drew for it,
// stripped of editor chrome (play-ahead.js makes the copies), shown at
// device size in a phone shell (or a browser window for a screen of a web
// page). Taps follow the same `action` field Connect mode draws, along a
// navigation stack; dragging scrolls as a finger would; a phone screen
// offers the back gesture from its side edges. Where a tap goes, the stack,
// the device's size and the gesture's numbers are rules in play-rules.js;
// this module measures the page and draws what they answer.
//
// The canvas draws only the open page, so a screen on another page is shown
// by opening that page behind the overlay; when Play closes, the person's own
// page comes back with its view and selection.

import { state, getNode } from './state.js';
import { hooks } from './hooks.js';
import { switchPage } from './nodes.js';
import { scopeOfElement } from './data.js';
import { routeOf } from './codegen.js';
import { showToast } from './utils.js';
import { frames } from './frame.js';
import { copyScreen, takeCopy, builtAhead, watchCanvas, stopPreparing, queuePrepare, masterOf, idOf } from './play-ahead.js';
import {
  SETTLE_MS, TEXTS, lookupOf, screensOf, startScreen, firstTap, tapLeadsTo, pageOfNode, pageKind, screenTitle,
  addressOf, openNav, navigate, back, restart, animationClass, deviceLayout, deviceTransform, windowButton,
  webScreenHeight, faviconLetter, edgeAt, pastDragStart, startsBackGesture, dragAxis, dragScroll, scrollsAlong,
  gestureDistance, addSample, swipeSpeed, releaseGoesBack, gesturePaint, settlePaint, swipeArrowTop, pointIsDark,
  backgroundLayer, barSamplePoints, keyCommand, blurAround,
} from './play-rules.js';

const ANIMATIONS = ['play-anim-fwd', 'play-anim-back', 'play-anim-fade'];
const RESTORE_ICON = '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden="true"><rect x="0.5" y="2.5" width="7" height="7"/><path d="M2.5 2.5V.5h7v7h-2"/></svg>';
const MAXIMIZE_ICON = '<svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9"/></svg>';

// What Play shows now and what it waits for; one object, so the whole view is one value.
const play = {
  nav: null, // the navigation record while Play is open, else null
  web: false, // the shown screen is a web page's, played in the browser shell
  webFull: true, // the browser fills the stage rather than a 16:9 window
  scale: 1, // the device's drawing scale
  home: null, // the person's page, view and selection, to come back to when Play closes
  press: null, // the press in progress and, during a back gesture, its parts
  swallowClick: false, // the click that ends a drag taps nothing
  settling: false, // a released back gesture is still settling
  settleTimer: null, // ends the settling back gesture
  settleSwipe: null, // the back gesture that is settling
  sampleJob: null, // the status bar's test of the screen beneath, queued for the next frame
  layoutJob: null, // the device's placement after a window resize, queued for the next frame
  started: false,
  blurKey: '', // the blurred pieces' boxes as last placed, to leave them untouched when the device has not moved
};

const doc = () => globalThis.document;
const $ = (id) => doc()?.getElementById(id) ?? null;

/** True while Play is open. */
export function isPlaying() {
  return play.nav !== null;
}

/** The navigation record while Play is open ({start, current, stack}, with the ids of the screens built ahead as `builtAhead`), else null. */
export function playState() {
  const { nav, web, webFull, scale } = play;
  return nav ? { ...nav, stack: [...nav.stack], web, webFull, scale, builtAhead: builtAhead() } : null;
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

// Places the device for the shown screen at once: a screen shown or the
// browser window toggled must never paint in the old place. Its reads come
// between its own writes (the blur goes around the device as just placed).
function layout() {
  const { nav, web, webFull } = play;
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
  const at = deviceLayout(node, web, webFull, r.width, r.height);
  play.scale = at.scale;
  if (!web) {
    setBox(device, null, null);
    setBox(screen, at.screen.w, at.screen.h);
    put(screen, 'flex', '');
  }
  for (const [k, v] of Object.entries(at.place)) put(device, k, v);
  if (web) {
    setBox(device, at.device.w, at.device.h);
    const bar = $('play-browser')?.offsetHeight ?? 0;
    setBox(screen, at.device.w, webScreenHeight(at.device.h, bar));
    put(screen, 'flex', 'none');
    const max = $('pb-max');
    if (max && max.dataset.shows !== String(webFull)) {
      const b = windowButton(webFull);
      max.innerHTML = b.restore ? RESTORE_ICON : MAXIMIZE_ICON;
      max.title = b.label;
      max.setAttribute('aria-label', b.label);
      max.dataset.shows = String(webFull);
    }
  }
  put(device, 'transform', deviceTransform(play.scale));
  placeBlur(overlay, device);
  queueSample();
}

// A resize places the device once, in the frame after it; layout reads what
// it has itself just written, so it runs whole, after every read of that frame.
function queueLayout() {
  if (play.layoutJob) return;
  play.layoutJob = frames.write(() => {
    play.layoutJob = null;
    if (play.nav) layout();
  });
}

function placeBlur(overlay, device) {
  const pieces = $('play-blur')?.children;
  if (!pieces) return;
  const radius = parseFloat(doc().defaultView.getComputedStyle(device).borderTopLeftRadius);
  const boxes = blurAround(overlay.getBoundingClientRect(), device.getBoundingClientRect(), radius, play.scale);
  const key = boxes.join(';');
  if (key === play.blurKey) return;
  play.blurKey = key;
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
  const title = $('pb-tab-title');
  if (title) title.textContent = screenTitle(node);
  const icon = $('pb-favicon');
  if (icon) icon.textContent = faviconLetter(state.projectName);
  const url = $('pb-url');
  if (url) url.textContent = addressOf(state.projectName, routeOf(node));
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
  const web = (play.web = pageKind(state, node, getNode) === 'web');
  if (web) fillBrowserBar(node);
  play.nav.current = id;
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
  if (title) title.textContent = screenTitle(node);
  for (const b of [$('play-back'), $('pb-back')]) if (b) b.disabled = play.nav.stack.length === 0;
  queueSample();
  queuePrepare(() => play.nav);
  return true;
}

/** Opens Play on the start screen; the toast "Add a frame to preview" when the document has no screen. */
export function launchPlay() {
  const lookup = lookupOf(state);
  if (!screensOf(state, lookup).length) {
    showToast(TEXTS.noFrame);
    return false;
  }
  const start = startScreen(state, state.selected, state.activePageId, lookup);
  if (!play.nav) {
    play.home = {
      pageId: state.activePageId, panX: state.panX, panY: state.panY, zoom: state.zoom, selected: new Set(state.selected),
    };
  }
  play.nav = openNav(start.id);
  $('play-overlay').hidden = false;
  doc().body.classList.add('playing');
  play.blurKey = '';
  watchCanvas();
  show(start.id, 'none', false);
  return true;
}

/** Closes Play and gives the person back their page, view and selection. */
export function closePlay() {
  if (!play.nav) return;
  endGestureNow();
  stopPreparing();
  play.nav = null;
  play.press = null;
  const overlay = $('play-overlay');
  overlay.hidden = true;
  overlay.classList.remove('web-full');
  play.webFull = true;
  doc().body.classList.remove('playing');
  $('play-screen').replaceChildren();
  const back = play.home;
  play.home = null;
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
  const prev = play.nav ? back(play.nav) : null;
  if (prev) go(prev, 'platform', true);
}

// Shows `next`'s screen under the record `next`; the record stays as it was when the screen cannot be shown.
function go(next, transition, wayBack) {
  const saved = play.nav;
  play.nav = next;
  if (!show(next.current, transition, wayBack)) play.nav = saved;
}

function restartPlay() {
  if (!play.nav) return;
  play.nav = restart(play.nav);
  show(play.nav.start, 'none', false);
}

function reload() {
  if (play.nav) show(play.nav.current, 'fade', false);
}

// ---- taps ---------------------------------------------------------------------------------

function onTap(e) {
  if (play.swallowClick) {
    play.swallowClick = false;
    return;
  }
  if (!play.nav) return;
  const screen = $('play-screen');
  const chain = [];
  for (let el = e.target?.closest?.('[data-id], [data-play-id]'); el && screen.contains(el); el = el.parentElement?.closest('[data-id], [data-play-id]')) {
    chain.push(el);
  }
  const hit = firstTap(chain.map(idOf), getNode, masterOf);
  if (!hit) return;
  const leads = tapLeadsTo(hit.action, scopeOfElement(chain[hit.index]), state);
  if (leads.back) goBack();
  else if (!leads.to) showToast(TEXTS.noRoute);
  else go(navigate(play.nav, leads.to, hit.action.mode), hit.action.transition, false);
}

// ---- drag to scroll and the back gesture -----------------------------------------------------

function scrollerFor(target, axis, screen) {
  const win = doc().defaultView;
  for (let el = target; el && el !== screen; el = el.parentElement) {
    const cs = win.getComputedStyle(el);
    const y = axis === 'y';
    if (scrollsAlong(y ? cs.overflowY : cs.overflowX, y ? el.scrollHeight : el.scrollWidth, y ? el.clientHeight : el.clientWidth)) return el;
  }
  return screen;
}

function onPress(e) {
  if (!play.nav || e.button !== 0 || play.settling) return;
  play.swallowClick = false;
  const screen = $('play-screen');
  const r = screen.getBoundingClientRect();
  const edge = play.web ? null : edgeAt(e.clientX, r.left, r.width, play.scale);
  const touch = e.pointerType === 'touch';
  if (touch && !edge) return;
  if (touch) screen.setPointerCapture?.(e.pointerId);
  if (!touch) e.preventDefault();
  play.press = { x: e.clientX, y: e.clientY, target: e.target, moved: false, edge, touch, axis: null, scroller: null, start: 0, swipe: null };
}

function onPointerMove(e) {
  const press = play.press;
  if (!press) return;
  const dx = e.clientX - press.x;
  const dy = e.clientY - press.y;
  if (!press.moved) {
    if (!pastDragStart(dx, dy)) return;
    press.moved = true;
    if (press.edge && startsBackGesture(press.edge, dx, dy)) {
      startSwipe();
    } else if (press.touch) {
      play.press = null;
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
    const to = dragScroll(press.start, press.axis, dx, dy, play.scale);
    if (press.axis === 'y') press.scroller.scrollTop = to;
    else press.scroller.scrollLeft = to;
  }
}

function onPointerUp() {
  const p = play.press;
  if (!p) return;
  play.press = null;
  if (p.moved) play.swallowClick = true;
  $('play-screen')?.classList.remove('dragging');
  if (p.swipe) endSwipe(p.swipe);
}

function startSwipe() {
  const screen = $('play-screen');
  const device = $('play-device');
  const { press, nav } = play;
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
    s.arrow.style.top = screen.offsetTop + swipeArrowTop(clientY, r.top, play.scale, screen.offsetHeight) + 'px';
  }
  s.arrow.style[s.edge === 'right' ? 'right' : 'left'] = p.arrowInset + 'px';
  s.arrow.style.transform = `scale(${p.arrowScale})`;
  s.arrow.style.opacity = String(p.arrowOpacity);
  s.arrow.classList.toggle('armed', p.armed);
}

function moveSwipe(dx, clientY, time) {
  const s = play.press.swipe;
  s.distance = gestureDistance(s.edge, dx, play.scale);
  s.samples = addSample(s.samples, s.distance, time);
  paintSwipe(s, s.distance, clientY);
}

function endSwipe(s) {
  const goes = releaseGoesBack(s.armed, swipeSpeed(s.samples), play.nav ? play.nav.stack.length : 0);
  const screen = $('play-screen');
  play.settling = true;
  play.settleSwipe = s;
  screen.classList.add('settling');
  s.under.classList.add('settling');
  s.arrow.classList.add('settling');
  // The end pose waits for the next frame, so the settling transitions start from the pose now drawn.
  frames.write(() => {
    if (play.settleSwipe !== s) return;
    if (goes) {
      const p = settlePaint(s.edge);
      screen.style.transform = `translateX(${p.shift}px) scale(${p.scale})`;
      screen.style.opacity = String(p.opacity);
      const copy = s.under.firstElementChild;
      if (copy && copy !== s.shade) copy.style.transform = `scale(${p.underScale})`;
      s.shade.style.opacity = String(p.shade);
      s.arrow.style.opacity = String(p.arrowOpacity);
    } else {
      paintSwipe(s, 0, null);
    }
  });
  play.settleTimer = doc().defaultView.setTimeout(() => finishSwipe(goes), SETTLE_MS);
}

function clearSwipe() {
  const s = play.settleSwipe;
  play.settleSwipe = null;
  play.settling = false;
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
  play.settleTimer = null;
  clearSwipe();
  const prev = goes && play.nav ? back(play.nav) : null;
  if (prev) go(prev, 'none', true);
}

function endGestureNow() {
  if (play.settleTimer !== null) doc().defaultView.clearTimeout(play.settleTimer);
  play.settleTimer = null;
  if (play.press?.swipe) play.settleSwipe = play.press.swipe;
  clearSwipe();
}

// ---- status bar and home indicator ----------------------------------------------------------------

function darkAt(x, y, screen) {
  const win = doc().defaultView;
  const layers = [];
  for (const el of doc().elementsFromPoint(x, y)) {
    if (el === screen || !screen.contains(el)) continue;
    const cs = win.getComputedStyle(el);
    layers.push(backgroundLayer(cs.backgroundImage, cs.backgroundColor));
  }
  return pointIsDark(layers);
}

// Reads what lies under the status bar and the home indicator, then writes their colours in the same frame.
function sampleBars() {
  play.sampleJob = null;
  const bar = $('play-statusbar');
  const ind = $('play-home-ind');
  const screen = $('play-screen');
  if (!play.nav || play.web || !bar || !ind || !screen || $('play-overlay').hidden) return;
  const at = barSamplePoints(screen.getBoundingClientRect(), play.scale);
  const barDark = darkAt(at.bar.x, at.bar.y, screen);
  const indDark = darkAt(at.indicator.x, at.indicator.y, screen);
  frames.write(() => {
    bar.classList.toggle('on-dark', barDark);
    ind.classList.toggle('on-dark', indDark);
  });
}

// Calls before the frame are folded into one.
function queueSample() {
  if (play.sampleJob) return;
  play.sampleJob = frames.read(sampleBars);
}

// ---- keys --------------------------------------------------------------------------------------

function onKey(e) {
  if (!play.nav) return;
  // Nothing reaches the design behind while Play is open.
  e.stopImmediatePropagation();
  const command = keyCommand(e.key);
  if (command) e.preventDefault();
  if (command === 'close') closePlay();
  else if (command === 'back') goBack();
}

function toggleWindow() {
  if (!play.nav || !play.web) return;
  play.webFull = !play.webFull;
  layout();
}

/** Wires Play once at editor start; nothing when the page has no Play overlay. */
export function initPlay() {
  if (play.started || !$('play-overlay')) return;
  play.started = true;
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
    if (play.nav) queueLayout();
  });
  d.addEventListener('keydown', onKey, true);
}
