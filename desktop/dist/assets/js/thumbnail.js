// Thumbnails: the picture of a project's card on the dashboard, drawn by the
// editor from its own canvas and uploaded when the person leaves.
//
// Drawing and uploading are expensive, so they happen at most once per visit,
// on leaving ("All projects" or closing the window), and only when the
// picture would change. While editing, every local commit stamps the screens
// whose content changed with the time (`editedAt`, a field of the document,
// folded into the commit's own undo step); the stamps choose the screens the
// picture shows. On leaving, a fingerprint of what the picture would show is
// compared with the one the service holds; when they match nothing is drawn
// or sent.
//
// What a screen's content is, which screens the picture shows, the
// fingerprint and the picture's layout are rules (thumbnail-rules.js); this
// module copies the drawn screens, draws the picture and uploads it.
import { state, getNode } from './state.js';
import { amendStep, subscribe } from './history.js';
import { authorizedFetch } from './session.js';
import {
  WIDTH, HEIGHT, BACKDROP, screenTexts, stampScreens, stampTouched, chooseScreens, fingerprintText, fingerprint, layoutScreens,
  skippedProperty, inheritedProperty, coversLatin, sniffType,
} from './thumbnail-rules.js';

export const QUALITY = 0.85;
/** The longest leaving waits for the upload. */
export const LEAVE_MS = 2500;

// Editor chrome that never belongs in the picture.
const CHROME = ['sel-handles', 'screen-fold', 'frame-label', 'handle', 'radius-handle', 'comment-pin', 'cond-hidden'];

// ---------------------------------------------------------------------------
// Snapshots of drawn screens: a copy of the canvas element with its computed
// styles written inline, its pictures and fonts made self-contained, put into
// an SVG foreign object and decoded as an image.

const SVG_NS = 'http://www.w3.org/2000/svg';
const XHTML_NS = 'http://www.w3.org/1999/xhtml';

// Where the browser's own style values are measured, and what was measured there.
const probe = {
  host: null, // an off-screen element whose shadow root holds the probes
  defaults: new Map(), // element kind -> Map of property -> value
};

function probeRoot() {
  if (probe.host?.isConnected) return probe.host.shadowRoot;
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'all: initial; position: fixed; left: -100000px; top: 0; width: 0; height: 0; overflow: hidden';
  host.attachShadow({ mode: 'open' });
  document.body.append(host);
  probe.host = host;
  return host.shadowRoot;
}

// The browser's own values for an element kind, measured out of reach of the page's style sheets.
function defaultsFor(el) {
  const svg = el.namespaceURI === SVG_NS;
  const key = `${svg ? 'svg:' : ''}${el.localName}`;
  if (probe.defaults.has(key)) return probe.defaults.get(key);
  const root = probeRoot();
  let sample;
  let holder;
  if (svg && el.localName !== 'svg') {
    holder = document.createElementNS(SVG_NS, 'svg');
    sample = document.createElementNS(SVG_NS, el.localName);
    holder.append(sample);
  } else {
    sample = svg ? document.createElementNS(SVG_NS, 'svg') : document.createElement(el.localName);
    holder = sample;
  }
  root.append(holder);
  const cs = getComputedStyle(sample);
  const values = new Map();
  for (let i = 0; i < cs.length; i++) values.set(cs[i], cs.getPropertyValue(cs[i]));
  holder.remove();
  probe.defaults.set(key, values);
  return values;
}

function skipElement(el) {
  return CHROME.some((c) => el.classList.contains(c));
}

function copyStyles(src, copy, parentStyle, dimmedParent) {
  const cs = getComputedStyle(src);
  const base = defaultsFor(src);
  const out = [];
  for (let i = 0; i < cs.length; i++) {
    const name = cs[i];
    if (skippedProperty(name)) continue;
    const value = cs.getPropertyValue(name);
    const same = inheritedProperty(name)
      ? parentStyle && parentStyle.getPropertyValue(name) === value
      : base.get(name) === value;
    if (!same) out.push([name, value]);
  }
  for (const [name, value] of out) copy.style.setProperty(name, value);
  // An empty repeat's template is dimmed in the editor, never in the picture.
  if (dimmedParent) copy.style.setProperty('opacity', '1');
  return cs;
}

function copyTree(src, parentStyle, dimmedParent) {
  const svg = src.namespaceURI === SVG_NS;
  const copy = svg ? document.createElementNS(SVG_NS, src.localName) : document.createElementNS(XHTML_NS, src.localName);
  if (svg) {
    for (const attr of src.attributes) {
      if (attr.name !== 'class' && attr.name !== 'style' && attr.name !== 'id') copy.setAttribute(attr.name, attr.value);
    }
  }
  const cs = copyStyles(src, copy, parentStyle, dimmedParent);
  const dims = src.classList.contains('repeat-empty');
  for (const child of src.childNodes) {
    if (child.nodeType === 3) copy.append(document.createTextNode(child.data));
    else if (child.nodeType === 1 && !skipElement(child)) copy.append(copyTree(child, cs, dims));
  }
  return copy;
}

/** A copy of a drawn element with every computed style it needs inline, placed at its own origin. */
export function copyWithStyles(el) {
  const copy = copyTree(el, null, false);
  const s = copy.style;
  s.setProperty('position', 'relative');
  s.setProperty('left', '0');
  s.setProperty('top', '0');
  s.setProperty('right', 'auto');
  s.setProperty('bottom', 'auto');
  s.setProperty('margin', '0');
  s.setProperty('transform', 'none');
  s.setProperty('box-shadow', 'none');
  return copy;
}

const inlined = new Map(); // address -> Promise of a data URL, or null
const sheets = new Map(); // style sheet address -> Promise of its text, or null

function blobToDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

function dataUrlOf(address) {
  if (!inlined.has(address)) {
    inlined.set(address, (async () => {
      try {
        const res = await fetch(address);
        if (!res.ok) return null;
        return await blobToDataUrl(await res.blob());
      } catch {
        return null;
      }
    })());
  }
  return inlined.get(address);
}

const URL_IN_STYLE = /url\("((?:blob:|https?:)[^"]*)"\)/g;

/** Replaces every blob, http and https picture in the copy's inline styles by its bytes; one that cannot be read by none. */
export async function inlinePictures(root) {
  const all = [root, ...root.querySelectorAll('*')];
  for (const el of all) {
    const css = el.getAttribute('style');
    if (!css || !css.includes('url(')) continue;
    const addresses = [...new Set([...css.matchAll(URL_IN_STYLE)].map((m) => m[1]))];
    if (!addresses.length) continue;
    const found = new Map();
    for (const a of addresses) found.set(a, await dataUrlOf(a));
    el.setAttribute('style', css.replace(URL_IN_STYLE, (whole, a) => (found.get(a) ? `url("${found.get(a)}")` : 'none')));
  }
}

/** The font families named in the copy: each element's first family list, split, trimmed and unquoted. */
export function familiesOf(root) {
  const out = new Set();
  for (const el of [root, ...root.querySelectorAll('*')]) {
    const list = el.style?.getPropertyValue('font-family');
    if (!list) continue;
    for (const f of list.split(',')) {
      const name = f.trim().replace(/^["']|["']$/g, '');
      if (name) out.add(name);
    }
  }
  return out;
}

const GOOGLE_FONTS = /^https:\/\/fonts\.googleapis\.com\//;

function fontSheetAddresses() {
  const found = new Set();
  for (const sheet of document.styleSheets) {
    if (sheet.href && GOOGLE_FONTS.test(sheet.href)) found.add(sheet.href);
    let rules = null;
    try {
      rules = sheet.cssRules;
    } catch {
      rules = null; // a sheet from elsewhere cannot be read
    }
    for (const rule of rules || []) {
      if (rule.type === 3 && rule.href && GOOGLE_FONTS.test(new URL(rule.href, sheet.href || location.href).href)) {
        found.add(new URL(rule.href, sheet.href || location.href).href);
      }
    }
  }
  return [...found];
}

function sheetText(address) {
  if (!sheets.has(address)) {
    sheets.set(address, fetch(address).then((r) => (r.ok ? r.text() : null)).catch(() => null));
  }
  return sheets.get(address);
}

/** The @font-face rules of the Latin subset of the named families, their font files inlined. */
export async function embeddedFonts(families) {
  if (!families.size || typeof document === 'undefined') return '';
  const wanted = new Set([...families].map((f) => f.toLowerCase()));
  const faces = [];
  for (const address of fontSheetAddresses()) {
    const text = await sheetText(address);
    if (!text) continue;
    for (const m of text.matchAll(/@font-face\s*\{[^}]*\}/g)) {
      const rule = m[0];
      const family = /font-family:\s*['"]?([^;'"]+)['"]?\s*;/.exec(rule)?.[1]?.trim().toLowerCase();
      if (!family || !wanted.has(family)) continue;
      if (!coversLatin(/unicode-range:\s*([^;}]+)/.exec(rule)?.[1])) continue;
      const src = /url\(\s*['"]?([^'")]+)['"]?\s*\)/.exec(rule);
      if (!src) continue;
      const data = await dataUrlOf(new URL(src[1], address).href);
      if (data) faces.push(rule.replace(src[0], `url("${data}")`));
    }
  }
  return faces.join('\n');
}

/** A picture of one drawn screen as a decoded image, or null when it is not drawn or cannot be made. */
export async function snapshotScreen(screen) {
  const el = document.getElementById(`node-${screen.id}`);
  if (!el) return null;
  try {
    const w = Math.ceil(el.offsetWidth || Number(screen.w) || 0);
    const h = Math.ceil(el.offsetHeight || Number(screen.h) || 0);
    if (!w || !h) return null;
    const copy = copyWithStyles(el);
    await inlinePictures(copy);
    const fonts = (await embeddedFonts(familiesOf(copy))).replace(/</g, '\\3c ');
    const body = new XMLSerializer().serializeToString(copy);
    const svg = `<svg xmlns="${SVG_NS}" width="${w}" height="${h}"><foreignObject x="0" y="0" width="${w}" height="${h}">`
      + `<div xmlns="${XHTML_NS}" style="width:${w}px;height:${h}px;overflow:hidden"><style>${fonts}</style>${body}</div>`
      + '</foreignObject></svg>';
    const img = new Image();
    img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
    await img.decode();
    return { img, w, h };
  } catch (err) {
    console.warn(`thumbnail: could not draw screen ${screen.id}`, err);
    return null;
  }
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function toBlob(canvas) {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), 'image/webp', QUALITY);
    } catch {
      resolve(null);
    }
  });
}

/** Draws the picture of the chosen screens; resolves to {bytes, type} or null when nothing could be drawn. */
export async function drawThumbnail(chosen) {
  const shots = [];
  for (const s of chosen) {
    const shot = await snapshotScreen(s);
    if (shot) shots.push(shot);
  }
  if (!shots.length) return null;
  const canvas = document.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const ctx = canvas.getContext('2d');
  const backdrop = ctx.createLinearGradient(0, 0, WIDTH, HEIGHT);
  backdrop.addColorStop(0, BACKDROP[0]);
  backdrop.addColorStop(1, BACKDROP[1]);
  ctx.fillStyle = backdrop;
  ctx.fillRect(0, 0, WIDTH, HEIGHT);
  const places = layoutScreens(shots.map((s) => ({ w: s.w, h: s.h })));
  shots.forEach((shot, i) => {
    const p = places[i];
    ctx.save();
    ctx.shadowColor = 'rgba(0, 0, 0, 0.35)';
    ctx.shadowBlur = 24;
    ctx.shadowOffsetY = 8;
    ctx.fillStyle = '#ffffff';
    roundedRect(ctx, p.x, p.y, p.w, p.h, p.radius);
    ctx.fill();
    ctx.restore();
    ctx.save();
    roundedRect(ctx, p.x, p.y, p.w, p.h, p.radius);
    ctx.clip();
    ctx.drawImage(shot.img, p.x, p.y, p.w, p.h);
    ctx.restore();
  });
  const blob = await toBlob(canvas);
  if (!blob) return null;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return { bytes, type: sniffType(bytes, blob.type) };
}

// ---------------------------------------------------------------------------
// The module's life on the editor page.

const thumb = {
  projectId: null,
  sig: null,
  texts: new Map(),
  running: null,
  unsubscribe: null,
};

function onChange(change) {
  if (!thumb.projectId) return;
  // Only the screens holding what the change touched are read again, when the history can tell.
  const touched = typeof change.nodes === 'function' ? change.nodes() : null;
  if (change.origin === 'outside') {
    // A collaborator's change is theirs: take it in without stamping it.
    thumb.texts = touched ? stampTouched(thumb.texts, touched, getNode, null).texts : screenTexts(state.nodes);
    return;
  }
  if (touched) {
    const { texts, stamped } = stampTouched(thumb.texts, touched, getNode, Date.now());
    thumb.texts = texts;
    // The stamps belong to the step just delivered, not to a step of their own.
    if (stamped.length) amendStep(undefined, { changed: stamped });
    return;
  }
  const { texts, stamped } = stampScreens(state.nodes, thumb.texts, Date.now());
  thumb.texts = texts;
  if (stamped) amendStep();
}

/**
 * Starts stamping and the leaving upload for an open project the person may
 * edit; nothing without an id, on a read-only page or on a public view.
 * `project` is the project record (`thumbnail_sig`, null when absent).
 */
export function initThumbnail(id, project) {
  if (!id || state.readonly || state.publicToken) return;
  thumb.projectId = id;
  thumb.sig = project && typeof project.thumbnail_sig === 'string' ? project.thumbnail_sig : null;
  thumb.texts = screenTexts(state.nodes);
  thumb.unsubscribe ??= subscribe(onChange);
  if (typeof window !== 'undefined') window.__brimvaleBeforeClose = () => flushThumbnail();
}

async function upload(fp, picture) {
  const res = await authorizedFetch(`/v1/project/${encodeURIComponent(thumb.projectId)}/thumbnail?sig=${fp}`, {
    method: 'POST',
    body: new Blob([picture.bytes], { type: picture.type }),
    headers: { 'Content-Type': picture.type },
  });
  if (!res.ok) throw new Error(`the service answered ${res.status}`);
  await res.text().catch(() => '');
  thumb.sig = fp;
}

async function runUpdate() {
  try {
    const chosen = chooseScreens(state.nodes);
    if (!chosen.length) return;
    const fp = await fingerprint(fingerprintText(chosen, state));
    if (fp === thumb.sig) return;
    const picture = await drawThumbnail(chosen);
    if (!picture) return;
    await upload(fp, picture);
  } catch (err) {
    console.warn('thumbnail: not updated', err);
  }
}

/** The update of the picture: one at a time; asking while one runs gets that one. Never rejects. */
export function updateThumbnail() {
  if (!thumb.running) {
    thumb.running = runUpdate().finally(() => {
      thumb.running = null;
    });
  }
  return thumb.running;
}

/**
 * Brings the project's picture up to date on leaving; resolves when the
 * update has finished or after `timeout` ms, whichever comes first (the
 * update itself goes on). Without a project, resolved at once.
 */
export function flushThumbnail(timeout = LEAVE_MS) {
  if (!thumb.projectId) return Promise.resolve();
  return Promise.race([updateThumbnail(), new Promise((resolve) => setTimeout(resolve, timeout))]);
}

/** The fingerprint the service holds for the open project, as far as this page knows. */
export const serviceFingerprint = () => thumb.sig;

/** Forgets the open project (for a page that loads another one, and for tests). */
export function resetThumbnail() {
  thumb.unsubscribe?.();
  thumb.unsubscribe = null;
  thumb.projectId = null;
  thumb.sig = null;
  thumb.texts = new Map();
  if (typeof window !== 'undefined' && window.__brimvaleBeforeClose) delete window.__brimvaleBeforeClose;
}
