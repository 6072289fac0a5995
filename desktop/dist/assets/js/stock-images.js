// Icons and photos from outside catalogues: the addresses of the icon and
// photo services, their searches, the photo loader with its fallbacks, and
// the placing of what was fetched as new icon and image elements. The two
// picker dialogs are built on this, and so are Claude's design tools.
//
// Everything that comes back from the services is outside input. Icon ids
// are checked against the id form before they become addresses; icon
// markup is stored only after the SVG sanitiser; a photo becomes a data
// address only when its answer is a raster image (never SVG: the export
// writes photos as raster assets).
//
// Nothing here touches the page: the canvas size, redraws and notices go
// through `hooks`, and every network call takes an optional `fetchFn`.

import { state, getNode, makeNode } from './state.js';
import { saveHistory } from './history.js';
import { hooks } from './hooks.js';
import { canAcceptChild, isSingleChild, canvasToWorld } from './nodes.js';
import { finalizeImages, bytesToBase64 } from './images.js';
import { safeSvg } from './svg-safe.js';

// ---- settings ------------------------------------------------------------------

/** The icon service used when the page configuration names none. */
export const DEFAULT_ICON_SERVICE = 'https://api.iconify.design';
/** The photo catalogue used when the page configuration names none. */
export const DEFAULT_PHOTO_SERVICE = 'https://api.openverse.org';
/** Host (and its subdomains) of the static photo host whose addresses carry a size suffix. */
export const FLICKR_HOST = 'staticflickr.com';

/** Most icon ids one search asks for and shows. */
export const ICON_LIMIT = 120;
/** Height of a placed icon; its width follows the drawing's aspect, at least MIN_ICON_SIDE. */
export const ICON_HEIGHT = 40;
export const MIN_ICON_SIDE = 8;
/** Photos per result page. */
export const PHOTO_PAGE_SIZE = 20;
/** Longest side of a placed photo, and the step between photos placed together. */
export const MAX = 320;
export const CASCADE = 24;
/** Requests per photo search page, and the wait step between them (ms × attempt); Claude's photo search uses the same. */
export const RETRY_ATTEMPTS = 3;
export const RETRY_STEP_MS = 250;

const base = (value, fallback) => String(value || fallback).replace(/\/+$/, '');

/** The icon service's base address: the page configuration's `iconService`, else the default. */
export function iconService() {
  return base(globalThis.window?.iconService, DEFAULT_ICON_SERVICE);
}

/** The photo catalogue's base address: the page configuration's `photoService`, else the default. */
export function photoService() {
  return base(globalThis.window?.photoService, DEFAULT_PHOTO_SERVICE);
}

const defaultFetch = (...args) => globalThis.fetch(...args);

// ---- icons ---------------------------------------------------------------------

const ends = (s) => (name) => name.endsWith(s);
const starts = (s) => (name) => name.startsWith(s);

/**
 * The style chips in order: per style, the icon sets that make it up and,
 * where a set mixes variants, a test on the icon's name. `sets` null is
 * every set, unfiltered.
 */
export const STYLE_SOURCES = Object.freeze([
  { id: 'all', label: 'All', sets: null },
  { id: 'stroke', label: 'Stroke', sets: [{ prefix: 'tabler' }, { prefix: 'lucide' }, { prefix: 'feather' }, { prefix: 'iconoir' }, { prefix: 'mdi-light' }] },
  { id: 'fill', label: 'Fill', sets: [{ prefix: 'mdi' }, { prefix: 'bxs' }, { prefix: 'ph', test: ends('-fill') }, { prefix: 'ic', test: starts('baseline-') }] },
  { id: 'sharp', label: 'Sharp', sets: [{ prefix: 'ic', test: starts('sharp-') }] },
  {
    id: 'rounded',
    label: 'Rounded',
    sets: [
      { prefix: 'ic', test: starts('round-') },
      { prefix: 'ph', test: (n) => !/-(fill|duotone|bold|thin|light)$/.test(n) },
      { prefix: 'ri', test: (n) => n.endsWith('-line') || n.endsWith('-fill') },
    ],
  },
  { id: 'duotone', label: 'Duotone', sets: [{ prefix: 'ph', test: ends('-duotone') }, { prefix: 'solar', test: ends('-bold-duotone') }] },
  { id: 'animated', label: 'Animated', sets: [{ prefix: 'line-md' }, { prefix: 'svg-spinners' }, { prefix: 'eos-icons' }] },
]);

const styleOf = (id) => STYLE_SOURCES.find((s) => s.id === id) || STYLE_SOURCES[0];

const ICON_ID = /^([a-z0-9]+(?:-[a-z0-9]+)*):([a-z0-9]+(?:-[a-z0-9]+)*)$/;

/** Set and name of an icon id like "mdi:home", or null for anything else. */
export function parseIconId(id) {
  const m = ICON_ID.exec(String(id ?? ''));
  return m ? { set: m[1], name: m[2] } : null;
}

/** Whether an icon id belongs to a style; false for a malformed id. */
export function iconFitsStyle(id, styleId) {
  const p = parseIconId(id);
  if (!p) return false;
  const style = styleOf(styleId);
  if (!style.sets) return true;
  return style.sets.some((s) => s.prefix === p.set && (!s.test || s.test(p.name)));
}

/** The ids of an answer that are well-formed and fit the style, at most `limit`, repeats dropped. */
export function filterIcons(ids, styleId, limit = ICON_LIMIT) {
  const out = [];
  const seen = new Set();
  for (const id of Array.isArray(ids) ? ids : []) {
    if (out.length >= limit) break;
    if (typeof id !== 'string' || seen.has(id) || !iconFitsStyle(id, styleId)) continue;
    seen.add(id);
    out.push(id);
  }
  return out;
}

/** Address of an icon search: the query, the limit and, for a style with sets, their prefixes. */
export function iconSearchUrl(query, styleId = 'all', limit = ICON_LIMIT, service = iconService()) {
  let url = `${service}/search?query=${encodeURIComponent(String(query ?? ''))}&limit=${limit}`;
  const sets = styleOf(styleId).sets;
  if (sets) url += `&prefixes=${[...new Set(sets.map((s) => s.prefix))].join(',')}`;
  return url;
}

/** Address of an icon's SVG, or '' for a malformed id; a preview is small and light grey, a placed icon uncoloured. */
export function iconSvgUrl(id, { preview = false } = {}, service = iconService()) {
  const p = parseIconId(id);
  if (!p) return '';
  return `${service}/${p.set}/${p.name}.svg${preview ? '?height=26&color=%23cdd2db' : ''}`;
}

/**
 * Searches the icon service. Answers {ok: true, ids} with the ids that fit
 * the style (at most `limit`), or {ok: false} when the request failed or the
 * answer is not what the service promises. Never throws.
 */
export async function searchIcons(query, styleId = 'all', { fetchFn = defaultFetch, limit = ICON_LIMIT, service = iconService() } = {}) {
  try {
    const res = await fetchFn(iconSearchUrl(query, styleId, limit, service));
    if (!res.ok) return { ok: false, status: res.status };
    const body = await res.json();
    if (!body || !Array.isArray(body.icons)) return { ok: false, status: res.status };
    return { ok: true, ids: filterIcons(body.icons, styleId, limit) };
  } catch {
    return { ok: false, status: -1 };
  }
}

/**
 * Fetches an icon's drawing as the service sent it. Answers {ok: true,
 * text}, or {ok: false} for a malformed id, a failed request or an answer
 * without "<svg". Never throws. Markup stored as it came is drawn through
 * the SVG sanitiser.
 */
export async function fetchIconText(id, { fetchFn = defaultFetch, service = iconService() } = {}) {
  const url = iconSvgUrl(id, {}, service);
  if (!url) return { ok: false };
  try {
    const res = await fetchFn(url);
    if (!res.ok) return { ok: false, status: res.status };
    const text = await res.text();
    if (!text.includes('<svg')) return { ok: false, status: res.status };
    return { ok: true, text, status: res.status };
  } catch {
    return { ok: false, status: -1 };
  }
}

/**
 * Fetches an icon's drawing and passes it through the SVG sanitiser.
 * Answers {ok: true, svg} with the sanitised markup, or {ok: false} for a
 * malformed id, a failed request, an answer without "<svg", or markup the
 * sanitiser refuses. Never throws.
 */
export async function fetchIconSvg(id, opts = {}) {
  const got = await fetchIconText(id, opts);
  if (!got.ok) return got;
  const svg = safeSvg(got.text);
  return svg ? { ok: true, svg } : { ok: false, status: got.status };
}

/** Size of a placed icon: 40 high, as wide as its view box's aspect gives (1 without one), at least 8. */
export function iconSize(svg) {
  const m = /<svg\b[^>]*?\sviewBox\s*=\s*["']([^"']*)["']/i.exec(String(svg ?? ''));
  let aspect = 1;
  if (m) {
    const nums = m[1].trim().split(/[\s,]+/).map(Number);
    if (nums.length >= 4 && nums[2] > 0 && nums[3] > 0) aspect = nums[2] / nums[3];
  }
  return { w: Math.max(MIN_ICON_SIDE, Math.round(ICON_HEIGHT * aspect)), h: ICON_HEIGHT };
}

// ---- photos --------------------------------------------------------------------

/** Address of one page (from 1) of a photo search. */
export function photoSearchUrl(query, page = 1, service = photoService(), pageSize = PHOTO_PAGE_SIZE) {
  return `${service}/v1/images/?q=${encodeURIComponent(String(query ?? ''))}&page_size=${pageSize}&page=${page}`
    + '&mature=false&filter_dead=false&category=photograph';
}

const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const retryable = (status) => status === 424 || status >= 500;

/**
 * Up to `attempts` requests: a success, or a failure other than 424 and
 * below 500, is answered at once; after a 424 or 5xx it waits `stepMs` ×
 * the attempt number and tries again; the last answer is used when they
 * run out. A failed request rejects at once, unless `retryFailed` is set:
 * then it is waited on and tried again like a 5xx, and the last attempt's
 * failure rejects.
 */
export async function fetchWithRetry(url, {
  fetchFn = defaultFetch, sleep = defaultSleep, attempts = RETRY_ATTEMPTS, stepMs = RETRY_STEP_MS, retryFailed = false,
} = {}) {
  let res;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      res = await fetchFn(url);
    } catch (e) {
      if (!retryFailed || attempt >= attempts) throw e;
      await sleep(stepMs * attempt);
      continue;
    }
    if (res.ok || !retryable(res.status)) return res;
    if (attempt < attempts) await sleep(stepMs * attempt);
  }
  return res;
}

/**
 * One page of a photo search, with retries. Answers {kind: 'ok', results,
 * pageCount} (results are the answer's objects; pageCount 1 when absent),
 * {kind: 'busy', status} when the service still refuses after the retries,
 * or {kind: 'failed'} when it could not be reached or answered nonsense
 * (then `answered` is true). `pageSize` is the number of results asked for.
 */
export async function searchPhotos(query, page = 1, { service = photoService(), pageSize = PHOTO_PAGE_SIZE, ...opts } = {}) {
  let res;
  try {
    res = await fetchWithRetry(photoSearchUrl(query, page, service, pageSize), opts);
  } catch {
    return { kind: 'failed' };
  }
  if (!res.ok) return { kind: 'busy', status: res.status };
  try {
    const body = await res.json();
    if (!body || !Array.isArray(body.results)) return { kind: 'failed', answered: true };
    const results = body.results.filter((r) => r !== null && typeof r === 'object');
    const count = Number(body.page_count);
    return { kind: 'ok', results, pageCount: Number.isInteger(count) && count > 0 ? count : 1 };
  } catch {
    return { kind: 'failed', answered: true };
  }
}

const FLICKR_FILE = /^(\d+_[0-9a-f]+)(?:_[a-z0-9]{1,2})?\.(jpe?g|png|gif)$/i;

/**
 * A photo address at another size: on the static photo host (https, any
 * subdomain) a file named `<digits>_<hex secret>` with or without a size
 * suffix gets `suffix` instead; any other address comes back unchanged.
 */
export function sized(url, suffix) {
  const text = String(url ?? '');
  let u;
  try {
    u = new URL(text);
  } catch {
    return text;
  }
  const host = u.hostname.toLowerCase();
  if (u.protocol !== 'https:' || !(host === FLICKR_HOST || host.endsWith('.' + FLICKR_HOST))) return text;
  const slash = u.pathname.lastIndexOf('/');
  const m = FLICKR_FILE.exec(u.pathname.slice(slash + 1));
  if (!m) return text;
  u.pathname = `${u.pathname.slice(0, slash + 1)}${m[1]}${suffix}.${m[2]}`;
  return u.href;
}

/**
 * The addresses to try for a search result, best first: its thumbnail, the
 * 320-pixel (preview) or 640-pixel (placing) size of its address, then the
 * address itself; empty entries and repeats dropped.
 */
export function candidates(hit, preview = false) {
  const list = [hit?.thumbnail, sized(hit?.url, preview ? '_n' : '_z'), hit?.url];
  const out = [];
  for (const v of list) {
    if (typeof v !== 'string' || !v || out.includes(v)) continue;
    out.push(v);
  }
  return out;
}

/** Thrown for a picture that is SVG: photos are written out as raster assets. */
export class SvgRefused extends Error {
  constructor() {
    super('SVG pictures can’t be added as photos');
    this.name = 'SvgRefused';
  }
}

/** The picture media type of a Content-Type value (lower case, no parameters), or '' when it is not a picture. */
export function imageType(contentType) {
  const t = String(contentType ?? '').split(';')[0].trim().toLowerCase();
  return /^image\/[a-z0-9.+-]+$/.test(t) ? t : '';
}

/** True for bytes that are markup rather than a raster picture: their first non-blank byte is "<". */
export function looksLikeMarkup(bytes) {
  for (let i = 0; i < bytes.length && i < 512; i++) {
    const b = bytes[i];
    if (b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d || b === 0xef || b === 0xbb || b === 0xbf) continue;
    return b === 0x3c;
  }
  return false;
}

const startsWith = (bytes, sig, at = 0) => sig.every((b, i) => bytes[at + i] === b);

/** The raster type a picture's first bytes announce (PNG, JPEG, GIF, WebP, BMP), or ''. */
export function sniffImageType(bytes) {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47])) return 'image/png';
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, [0x47, 0x49, 0x46, 0x38])) return 'image/gif';
  if (startsWith(bytes, [0x52, 0x49, 0x46, 0x46]) && startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
  if (startsWith(bytes, [0x42, 0x4d])) return 'image/bmp';
  return '';
}

/**
 * A picture's bytes as a data address of the type its bytes announce, else
 * of `type`. Refuses (SvgRefused) SVG by type or by content, so a drawing
 * never poses as a photo.
 */
export function rasterDataUri(bytes, type) {
  const t = imageType(type);
  if (t === 'image/svg+xml' || looksLikeMarkup(bytes)) throw new SvgRefused();
  return `data:${sniffImageType(bytes) || t || 'application/octet-stream'};base64,${bytesToBase64(bytes)}`;
}

/**
 * Fetches one address as a data address. Rejects with "Image failed to load
 * (<status>)" for an answer that is not a success or not a picture, with
 * SvgRefused for an SVG picture, with the request's own error when it
 * failed, and with "Image failed to load" when the body cannot be read.
 */
export async function fetchAsDataUri(url, { fetchFn = defaultFetch } = {}) {
  const res = await fetchFn(url);
  const type = imageType(res.headers?.get?.('content-type'));
  if (!res.ok || !type) throw new Error(`Image failed to load (${res.status})`);
  if (type === 'image/svg+xml') throw new SvgRefused();
  let bytes;
  try {
    bytes = new Uint8Array(await res.arrayBuffer());
  } catch {
    throw new Error('Image failed to load');
  }
  return rasterDataUri(bytes, type);
}

/** The first of several addresses that loads as a raster picture, as a data address; null when none does. */
export async function firstDataUri(urls, opts = {}) {
  for (const url of Array.isArray(urls) ? urls : [urls]) {
    if (!url) continue;
    try {
      return await fetchAsDataUri(url, opts);
    } catch {
      // the next address may load
    }
  }
  return null;
}

/** Size of a placed photo: its own (320 for a missing side), scaled so the longer side is at most 320, rounded. */
export function photoSize(w, h) {
  const side = (v) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : MAX);
  let pw = side(w);
  let ph = side(h);
  const longest = Math.max(pw, ph);
  if (longest > MAX) {
    pw = pw * MAX / longest;
    ph = ph * MAX / longest;
  }
  return { w: Math.round(pw), h: Math.round(ph) };
}

// ---- placing -------------------------------------------------------------------

/** The parent new elements of that type go into: the one selected node when it can take the child, else null. */
export function placementParent(type) {
  if (state.selected.size !== 1) return null;
  const sel = getNode([...state.selected][0]);
  return sel && canAcceptChild(sel, null, type) ? sel : null;
}

// Top-left of a w × h box: 0,0 in a single-child parent, centred in another parent, else centred on the visible canvas.
function spot(parent, w, h) {
  if (parent && isSingleChild(parent)) return { x: 0, y: 0 };
  if (parent) return { x: Math.round(((Number(parent.w) || 0) - w) / 2), y: Math.round(((Number(parent.h) || 0) - h) / 2) };
  const vp = hooks.viewportSize();
  const c = canvasToWorld((Number(vp?.w) || 0) / 2, (Number(vp?.h) || 0) / 2);
  return { x: Math.round(c.x - w / 2), y: Math.round(c.y - h / 2) };
}

function insert(node, parent) {
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    parent.children.push(node.id);
  }
  return node;
}

/**
 * Puts a new icon element with already sanitised markup into the selected
 * container (or on the canvas), selects it, commits and redraws. The node,
 * or null in a read-only editor or for empty markup.
 */
export function placeIcon(svg, iconId = '') {
  if (state.readonly || !svg) return null;
  const parent = placementParent('icon');
  const { w, h } = iconSize(svg);
  const at = spot(parent, w, h);
  const node = insert(makeNode('icon', at.x, at.y, w, h, parent ? parent.id : null), parent);
  node.svg = svg;
  node.iconId = String(iconId ?? '');
  state.selected.clear();
  state.selected.add(node.id);
  saveHistory();
  hooks.render();
  return node;
}

/** Swaps the drawing of an icon element, keeping its id, size, place and tint; commits and redraws. False when there is no such icon. */
export function replaceIcon(id, svg, iconId = '') {
  const node = getNode(id);
  if (state.readonly || !node || node.type !== 'icon' || !svg) return false;
  node.svg = svg;
  node.iconId = String(iconId ?? '');
  saveHistory();
  hooks.render();
  return true;
}

/**
 * Places photos ({src, w, h}: a data or remote address and the natural
 * size) as new image elements: one like an icon, several onto the canvas
 * or a laid-out parent, each 24 px right of and below the one before. They
 * become the selection; one commit and redraw, then inline pictures are
 * uploaded. The new nodes ([] in a read-only editor or for none).
 */
export function placePhotos(photos) {
  const list = (Array.isArray(photos) ? photos : []).filter((p) => p && p.src);
  if (state.readonly || !list.length) return [];
  let parent = placementParent('image');
  if (parent && list.length > 1 && isSingleChild(parent)) parent = null;
  const nodes = list.map((p, i) => {
    const { w, h } = photoSize(p.w, p.h);
    const at = spot(parent, w, h);
    const node = insert(makeNode('image', at.x + CASCADE * i, at.y + CASCADE * i, w, h, parent ? parent.id : null), parent);
    node.src = String(p.src);
    return node;
  });
  state.selected.clear();
  for (const n of nodes) state.selected.add(n.id);
  saveHistory();
  hooks.render();
  finalizeImages();
  return nodes;
}
