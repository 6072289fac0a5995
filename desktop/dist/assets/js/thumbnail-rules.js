// The thumbnail's rules as plain data: which nodes are screens, a screen's
// content text, the commit stamps, the screens the picture shows, the
// fingerprint, where the screens go in the picture, which computed styles a
// copy carries, and a picture's media type from its bytes. Nothing here reads
// the page.
//
// A screen's content text is the JSON of the screen frame without `x`, `y`
// and `editedAt` (where it sits and when it changed are not its content),
// followed by the JSON of every element below it, in child order. The
// fingerprint covers the chosen screens' ids and content texts plus the
// slices that change how they look (colours, text styles, themes, the
// previewed theme, components, mock data) and the drawing version.
import { nodeText } from './history.js';

/** How many screens the picture shows. */
export const SCREENS_SHOWN = 3;
export const WIDTH = 720;
export const HEIGHT = 486;
export const BACKDROP = Object.freeze(['#4a4d55', '#2a2c31']);
/** Part of the fingerprint: raising it makes every project draw its picture once more. */
export const DRAW_VERSION = 2;
const GAP = 28;
const TOP = 34;
const PHONE_WIDTH = 210;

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

const isScreen = (n, find) => n !== null && typeof n === 'object' && n.type === 'frame'
  && (n.parentId === null || n.parentId === undefined || find(n.parentId)?.type === 'section');

// The screen a node is in (itself when it is one), up through `find`; null when none.
function screenOf(node, find) {
  const seen = new Set();
  for (let cur = node; cur !== null && typeof cur === 'object' && !seen.has(cur); cur = find(cur.parentId)) {
    if (isScreen(cur, find)) return cur;
    if (cur.parentId === null || cur.parentId === undefined) return null;
    seen.add(cur);
  }
  return null;
}

/**
 * `stampScreens` for a change that touched only the nodes whose ids are in
 * `touched`: only the screens holding one of them are read again (the rest
 * keep their content from `kept`), and a touched id that is no screen any
 * more leaves the contents. `find(id)` is the node of an id (undefined when
 * none). Stamps with `now` the screens whose content changed, none when
 * `now` is null (a change that is not the person's). Answers the new
 * contents and the screens stamped.
 */
export function stampTouched(kept, touched, find, now) {
  const texts = new Map(kept);
  const screens = new Map();
  for (const id of touched) {
    const node = find(id);
    if (!isScreen(node, find)) texts.delete(id);
    const screen = node === undefined ? null : screenOf(node, find);
    if (screen) screens.set(screen.id, screen);
  }
  const lookup = { get: find };
  const stamped = [];
  for (const screen of screens.values()) {
    const parts = contentParts(screen, lookup);
    if (now !== null && !sameParts(kept.get(screen.id), parts)) {
      screen.editedAt = now;
      stamped.push(screen);
    }
    texts.set(screen.id, parts);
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

/** The picture's media type from its first bytes (some engines answer a WebP request with PNG), else the blob's own. */
export function sniffType(bytes, fallback) {
  const b = bytes;
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46
    && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  return fallback || 'application/octet-stream';
}
