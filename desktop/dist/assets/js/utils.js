// Shared page handles and small services of the editor: element lookup, HTML
// escaping, the editor's one-line toast and closing the floating menus.
//
// The handles are live bindings filled by `initHandles()`, which the editor's
// entry module calls first; importing this module never touches the page, so
// pure modules that import `esc` still run under plain Node.
//
// Show/hide convention of the shell: panels, dialogs, popovers, boards and the
// two menus are hidden with the `hidden` attribute (base.css makes it win over
// any display rule); the toast shows with the class `show`.
import { oneLineNotice } from './toast.js';

/** How long the editor's toast stays after the last call, in ms. */
export const TOAST_MS = 2000;

/** Interface faces; a setting, so a page may point it elsewhere or leave it empty. */
export const FONTS_URL =
  'https://fonts.googleapis.com/css2?family=IBM+Plex+Mono:wght@400;500;600&family=IBM+Plex+Sans:wght@400;500;600;700&display=swap';

/** The element with this id, or null when the page has none (or there is no page). */
export function $(id) {
  if (typeof document === 'undefined') return null;
  return document.getElementById(id);
}

export let canvasWrap = null;
export let canvas = null;
export let layersList = null;
export let propsFields = null;
export let noSelection = null;
export let ctxMenu = null;
export let frameMenu = null;
// The editor has no zoom read-out; this stays null there and callers check it.
export let zoomLabel = null;
export let selBox = null;
export let toastEl = null;

/** Looks every shared handle up once; a missing element leaves its handle null. */
export function initHandles() {
  canvasWrap = $('canvas-wrap');
  canvas = $('canvas');
  layersList = $('layers-list');
  propsFields = $('props-fields');
  noSelection = $('no-selection');
  ctxMenu = $('ctx-menu');
  frameMenu = $('frame-menu');
  zoomLabel = $('zoom-label');
  selBox = $('selection-box');
  toastEl = $('toast');
}

const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/**
 * `s` as text safe inside HTML and double-quoted attributes: & < > " become
 * entities, the apostrophe stays. null and undefined give "", other values
 * their String form.
 */
export function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"]/g, (c) => ESC_MAP[c]);
}

const editorToast = oneLineNotice(() => toastEl || $('toast'), TOAST_MS);

/**
 * Shows `msg` as the text of the editor's toast for TOAST_MS after the last
 * call (each call restarts the timer). Does nothing on a page without `#toast`.
 */
export function showToast(msg, ms = TOAST_MS) {
  editorToast(msg, ms);
}

/**
 * True while a modal cover or dialog is up over the editor (the server-down
 * screen, an access screen, a confirm box, a dialog): anything the page
 * marks `aria-modal` and does not hide. The editor's keys and paste then
 * stay with it. False without a page.
 */
export function editorCovered(doc = globalThis.document) {
  for (const el of doc?.querySelectorAll?.('[aria-modal="true"]') ?? []) {
    if (el.isConnected && !el.closest('[hidden]')) return true;
  }
  return false;
}

/** Hides the context menu and the frame preset menu; missing menus are skipped. */
export function closeMenus() {
  for (const el of [ctxMenu || $('ctx-menu'), frameMenu || $('frame-menu')]) {
    if (el) el.hidden = true;
  }
}

/**
 * Adds the interface faces' style sheet once. An empty url adds nothing, so a
 * page that must stay offline can skip the outside request.
 */
export function loadFonts(url = FONTS_URL) {
  if (!url || typeof document === 'undefined') return null;
  const existing = document.getElementById('brimvale-fonts');
  if (existing) return existing;
  const link = document.createElement('link');
  link.id = 'brimvale-fonts';
  link.rel = 'stylesheet';
  link.href = url;
  document.head.appendChild(link);
  return link;
}

/** Builds the logo and product name as one element of `className`, in `doc`. */
export function brandMark(doc, className) {
  const el = doc.createElement('div');
  el.className = className;
  const logo = doc.createElement('img');
  logo.src = '/assets/icons/logo.svg';
  logo.alt = '';
  el.append(logo, doc.createTextNode('Brimvale'));
  return el;
}

/**
 * Watches what others write into `container`'s children, for a view that
 * keeps elements it drew earlier and must not keep one someone changed.
 * `take()` answers the set of direct children written to (attributes, text,
 * children) or taken out since the last `take` or `forget`; `forget()` drops
 * what was noted, after the owner's own writes. Adding or removing direct
 * children by the owner is not a write to them. null when the page has no
 * mutation observer.
 */
export function watchWrites(container) {
  const win = container?.ownerDocument?.defaultView;
  const Observer = win?.MutationObserver ?? globalThis.MutationObserver;
  if (typeof Observer !== 'function') return null;
  const touched = new Set();
  const note = (records) => {
    for (const r of records) {
      if (r.target === container) {
        if (r.type === 'childList') for (const el of r.removedNodes) touched.add(el);
        continue;
      }
      let el = r.target;
      while (el && el.parentNode !== container) el = el.parentNode;
      if (el) touched.add(el);
    }
  };
  const observer = new Observer(note);
  observer.observe(container, { attributes: true, childList: true, characterData: true, subtree: true });
  return {
    container,
    take() {
      note(observer.takeRecords());
      return touched;
    },
    forget() {
      observer.takeRecords();
      touched.clear();
    },
    // Leaves out the writes made since the last take(), keeping what take() noted.
    skip() {
      observer.takeRecords();
    },
    stop() {
      observer.disconnect();
    },
  };
}

// What each panel element was last built from, with a watch on its children.
const builtLooks = new WeakMap();

/**
 * Whether `el` still shows what `noteBuilt(el, look)` recorded: the same
 * `look` text, and nothing but its owner has written into its children
 * since. False for an element never noted, and whenever the page has no
 * mutation observer (the owner then always builds).
 */
export function stillBuilt(el, look) {
  const was = el ? builtLooks.get(el) : undefined;
  if (!was || !was.watch || was.look !== look) return false;
  return was.watch.take().size === 0 && el.childNodes.length === was.count;
}

/** Records that `el` was just built from `look` (call after the owner's writes). */
export function noteBuilt(el, look) {
  if (!el) return;
  let was = builtLooks.get(el);
  if (!was) {
    was = { watch: watchWrites(el), look, count: 0 };
    builtLooks.set(el, was);
  }
  was.watch?.forget();
  was.look = look;
  was.count = el.childNodes.length;
}

// Two nodes that look alike on their own: the same text, or the same tag,
// attributes and owner (the object their handlers were made for).
function sameShell(a, b, ownerOf) {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType === 3) return a.data === b.data;
  if (a.nodeType !== 1 || a.namespaceURI !== b.namespaceURI || a.localName !== b.localName) return false;
  if (ownerOf(a) !== ownerOf(b)) return false;
  const attrs = a.attributes;
  if (attrs.length !== b.attributes.length) return false;
  for (let i = 0; i < attrs.length; i++) {
    const at = attrs[i];
    if (b.getAttributeNS(at.namespaceURI, at.localName) !== at.value) return false;
  }
  return true;
}

// The swaps that turn `old` into a copy of `neu` keeping `old` itself, added
// to `swaps` ([old child, new child] pairs); false when `old` must go whole.
function planKeep(old, neu, ownerOf, whole, swaps, kept) {
  if (!sameShell(old, neu, ownerOf)) return false;
  const a = old.childNodes;
  const b = neu.childNodes;
  if (a.length !== b.length) return false;
  const mark = swaps.length;
  const keptMark = kept.length;
  for (let i = 0; i < a.length; i++) {
    if (!planKeep(a[i], b[i], ownerOf, whole, swaps, kept)) swaps.push([a[i], b[i]]);
  }
  if (swaps.length > mark && whole(old)) {
    swaps.length = mark;
    kept.length = keptMark;
    return false;
  }
  kept.push([neu, old]);
  return true;
}

// Two elements that differ at most in their attributes' values: the same
// kind, owner and attribute names in the same order (so writing the values
// over leaves the attributes in the order a fresh element has them).
function sameFrame(a, b, ownerOf) {
  if (a.nodeType !== 1 || b.nodeType !== 1 || a.namespaceURI !== b.namespaceURI || a.localName !== b.localName) return false;
  if (ownerOf(a) !== ownerOf(b)) return false;
  const x = a.attributes;
  const y = b.attributes;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i].namespaceURI !== y[i].namespaceURI || x[i].localName !== y[i].localName) return false;
  }
  return true;
}

/**
 * Makes the elements `olds` (in the page, in order) show what the freshly
 * drawn `news` (not in the page) show, keeping every old node that is equal
 * to its new counterpart: the same tag, attributes and text, the same owner
 * by `ownerOf` (the object its handlers serve), and children that can be
 * kept or swapped one for one. A node for which `whole(el)` is true is kept
 * only with its whole subtree. A top-level old element for which
 * `restyle(old, new)` is true may also be kept when only its attributes'
 * values differ: it takes the new values and keeps or swaps its children one
 * for one. Answers a Map from each new node to the old one kept in its place
 * (nodes swapped in are in the page themselves), or null, changing nothing,
 * when the top-level nodes differ in number or kind.
 */
export function keepEqualNodes(olds, news, { ownerOf = () => undefined, whole = () => false, restyle = () => false } = {}) {
  if (olds.length !== news.length) return null;
  const swaps = [];
  const kept = [];
  const restyled = [];
  for (let i = 0; i < olds.length; i++) {
    const old = olds[i];
    const neu = news[i];
    if (planKeep(old, neu, ownerOf, whole, swaps, kept)) continue;
    if (!restyle(old, neu) || !sameFrame(old, neu, ownerOf)) return null;
    const a = old.childNodes;
    const b = neu.childNodes;
    if (a.length !== b.length) return null;
    for (let j = 0; j < a.length; j++) if (!planKeep(a[j], b[j], ownerOf, whole, swaps, kept)) swaps.push([a[j], b[j]]);
    restyled.push([old, neu]);
    kept.push([neu, old]);
  }
  for (const [was, now] of swaps) was.replaceWith(now);
  for (const [was, now] of restyled) {
    const attrs = now.attributes;
    for (let i = 0; i < attrs.length; i++) {
      const at = attrs[i];
      if (was.getAttributeNS(at.namespaceURI, at.localName) !== at.value) was.setAttributeNS(at.namespaceURI, at.name, at.value);
    }
  }
  return new Map(kept);
}
