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
// A screen's content text is the JSON of the screen frame without `x`, `y`
// and `editedAt` (where it sits and when it changed are not its content),
// followed by the JSON of every element below it, in child order. The
// fingerprint covers the chosen screens' ids and content texts plus the
// slices that change how they look (colours, text styles, themes, the
// previewed theme, components, mock data) and the drawing version.
import { state } from './state.js';
import { amendStep, subscribe, nodeText } from './history.js';
import { authorizedFetch } from './session.js';

/** How many screens the picture shows. */
export const SCREENS_SHOWN = 3;
export const WIDTH = 720;
export const HEIGHT = 486;
export const BACKDROP = Object.freeze(['#4a4d55', '#2a2c31']);
/** Part of the fingerprint: raising it makes every project draw its picture once more. */
export const DRAW_VERSION = 2;
export const QUALITY = 0.85;
/** The longest leaving waits for the upload. */
export const LEAVE_MS = 2500;
const GAP = 28;
const TOP = 34;
const PHONE_WIDTH = 210;

// Editor chrome that never belongs in the picture.
const CHROME = ['sel-handles', 'screen-fold', 'frame-label', 'handle', 'radius-handle', 'comment-pin', 'cond-hidden'];

const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

function indexNodes(nodes) {
  const byId = new Map();
  for (const n of nodes || []) if (n && typeof n.id === 'string' && !byId.has(n.id)) byId.set(n.id, n);
  return byId;
}

/** The screens of a document: frames that are roots or sit directly in a section. */
export function screensOf(nodes, byId = indexNodes(nodes)) {
  return (nodes || []).filter((n) => {
    if (!n || n.type !== 'frame') return false;
    if (n.parentId === null || n.parentId === undefined) return true;
    return byId.get(n.parentId)?.type === 'section';
  });
}

// A screen's content text in its parts (see `contentText`): each element's
// part is the history's cached text of it, so after a commit the parts of a
// screen that did not change are the very same strings as before and two
// screens compare part by part without joining anything.
function contentParts(screen, byId) {
  const { x, y, editedAt, ...rest } = screen;
  const parts = [JSON.stringify(rest)];
  const seen = new Set([screen.id]);
  const stack = [...(Array.isArray(screen.children) ? screen.children : [])].reverse();
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) continue;
    const node = byId.get(id);
    if (!node) continue;
    seen.add(id);
    // The history's cached text: after a received change most nodes are as they were.
    parts.push(nodeText(node));
    const kids = Array.isArray(node.children) ? node.children : [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return parts;
}

/**
 * A screen's content text: the frame's JSON without `x`, `y` and `editedAt`,
 * then every element below it in child order (each as its own JSON, its
 * children after it); an element met twice is skipped.
 */
export function contentText(screen, byId) {
  return contentParts(screen, byId).join('');
}

const sameParts = (a, b) => Array.isArray(a) && a.length === b.length && a.every((part, i) => part === b[i]);

/** Every screen's content (its content text in parts), by screen id. */
export function screenTexts(nodes) {
  const byId = indexNodes(nodes);
  const out = new Map();
  for (const s of screensOf(nodes, byId)) out.set(s.id, contentParts(s, byId));
  return out;
}

/**
 * Stamps with `now` every screen whose content differs from `kept` (new
 * screens too); returns the new contents and whether any screen was stamped.
 */
export function stampScreens(nodes, kept, now) {
  const byId = indexNodes(nodes);
  const texts = new Map();
  let stamped = false;
  for (const s of screensOf(nodes, byId)) {
    const parts = contentParts(s, byId);
    texts.set(s.id, parts);
    if (!sameParts(kept.get(s.id), parts)) {
      s.editedAt = now;
      stamped = true;
    }
  }
  return { texts, stamped };
}

function worldPos(node, byId) {
  let x = Number(node.x) || 0;
  let y = Number(node.y) || 0;
  const parent = node.parentId ? byId.get(node.parentId) : null;
  if (parent) {
    x += Number(parent.x) || 0;
    y += Number(parent.y) || 0;
  }
  return { x, y };
}

/**
 * The screens the picture shows: latest `editedAt` first (never stamped
 * counts as 0); ties go to the start screen, then top to bottom, then left
 * to right on the canvas. At most `count`.
 */
export function chooseScreens(nodes, count = SCREENS_SHOWN) {
  const byId = indexNodes(nodes);
  const stamp = (s) => (Number.isFinite(Number(s.editedAt)) ? Number(s.editedAt) : 0);
  return screensOf(nodes, byId)
    .map((s) => ({ s, at: stamp(s), pos: worldPos(s, byId) }))
    .sort((a, b) => b.at - a.at || (b.s.isInitial ? 1 : 0) - (a.s.isInitial ? 1 : 0) || a.pos.y - b.pos.y || a.pos.x - b.pos.x)
    .slice(0, count)
    .map((e) => e.s);
}

/** The text the fingerprint is taken of, for the chosen screens of a document. */
export function fingerprintText(chosen, doc) {
  const byId = indexNodes(doc.nodes);
  const screens = chosen.map((s) => s.id + contentText(s, byId)).join('|');
  return screens + JSON.stringify([doc.colors, doc.typography, doc.themes, doc.activeThemeId, doc.components, doc.mockSets, DRAW_VERSION]);
}

/** The first 16 bytes of the SHA-256 digest of the text's UTF-8 bytes, as 32 lower-case hex digits. */
export async function fingerprint(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest).subarray(0, 16)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Where each screen goes in the picture, for their sizes [{w, h}]: a row
 * centred across the picture, every top at 34; a portrait screen gets a
 * fixed width (at most 210) and runs off the bottom, a landscape one fits whole.
 */
export function layoutScreens(sizes) {
  const n = sizes.length;
  if (!n) return [];
  const slot = (WIDTH - GAP * (n + 1)) / n;
  const placed = sizes.map(({ w, h }) => {
    const scale = w <= h ? Math.min(slot, PHONE_WIDTH) / w : Math.min(slot / w, (HEIGHT - TOP - GAP) / h);
    return { w: w * scale, h: h * scale, scale };
  });
  const row = placed.reduce((sum, p) => sum + p.w, 0) + GAP * (n - 1);
  let x = (WIDTH - row) / 2;
  for (const p of placed) {
    p.x = x;
    p.y = TOP;
    p.radius = Math.max(6, p.w * 0.06);
    x += p.w + GAP;
  }
  return placed;
}

// ---------------------------------------------------------------------------
// Snapshots of drawn screens: a copy of the canvas element with its computed
// styles written inline, its pictures and fonts made self-contained, put into
// an SVG foreign object and decoded as an image.

const SVG_NS = 'http://www.w3.org/2000/svg';
const XHTML_NS = 'http://www.w3.org/1999/xhtml';

const SKIP_PREFIXES = ['outline', 'transition', 'animation', 'cursor', 'caret', 'will-change', 'pointer-events',
  'user-select', '-webkit-user', 'inset', 'block-size', 'inline-size', 'min-block', 'min-inline', 'max-block',
  'max-inline', '--'];
const LOGICAL = /^(border|margin|padding|overflow|scroll-margin|scroll-padding)-(block|inline)/;

/** Whether a computed property is never written into a copy. */
export function skippedProperty(name) {
  return SKIP_PREFIXES.some((p) => name.startsWith(p)) || LOGICAL.test(name);
}

const INHERITED = new Set(['color', 'line-height', 'letter-spacing', 'word-spacing', 'text-indent', 'text-transform',
  'text-shadow', 'word-break', 'overflow-wrap', 'hyphens', 'tab-size', 'direction', 'visibility', 'text-rendering',
  '-webkit-font-smoothing', '-webkit-text-fill-color', 'fill', 'fill-opacity', 'fill-rule', 'list-style-type',
  'quotes', 'cursor', 'pointer-events', 'caret-color', 'text-align-last']);

/** Whether a property is inherited, so written only where it differs from the parent's. */
export function inheritedProperty(name) {
  return INHERITED.has(name) || name.startsWith('font') || name.startsWith('text-align') || name.startsWith('white-space')
    || name.startsWith('stroke') || name.startsWith('-webkit-text-stroke');
}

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

/** Whether a unicode-range value covers U+0000-00FF, the Latin subset. */
export function coversLatin(range) {
  if (!range) return true;
  return range.split(',').some((part) => {
    const m = /U\+([0-9a-f?]+)(?:-([0-9a-f]+))?/i.exec(part.trim());
    if (!m) return false;
    const lo = parseInt(m[1].replace(/\?/g, '0'), 16);
    const hi = m[2] ? parseInt(m[2], 16) : parseInt(m[1].replace(/\?/g, 'f'), 16);
    return lo <= 0 && hi >= 0xff;
  });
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

/** The picture's media type from its first bytes (some engines answer a WebP request with PNG), else the blob's own. */
export function sniffType(bytes, fallback) {
  const b = bytes;
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46
    && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  return fallback || 'application/octet-stream';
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
  if (change.origin === 'outside') {
    // A collaborator's change is theirs: take it in without stamping it.
    thumb.texts = screenTexts(state.nodes);
    return;
  }
  const { texts, stamped } = stampScreens(state.nodes, thumb.texts, Date.now());
  thumb.texts = texts;
  // The stamps belong to the step just delivered, not to a step of their own.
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
