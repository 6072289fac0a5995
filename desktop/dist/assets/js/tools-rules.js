// The editor's tool rules, with no page: the tools a person or a viewer may
// pick, the shortcut table (a key press to an action and whether its
// default is prevented), where an arrow key moves a node, recognising and
// sizing SVG markup, sizing pictures, sorting dropped files and the notices.
// tools.js wires them to the toolbar, the keys, the paste event and drops.

import { storableSvg, SVG_NS } from './svg-safe.js';

/** Every tool the editor knows. */
export const TOOLS = Object.freeze(['select', 'hand', 'container', 'text', 'section', 'connect', 'comment']);
/** The tools a viewer may select. */
export const VIEWER_TOOLS = Object.freeze(['select', 'hand', 'connect', 'comment']);
/** Picture types that become image nodes. */
export const IMAGE_TYPES = Object.freeze(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
/** Longest side of a pasted or dropped picture, in px; pictures are never enlarged. */
export const IMAGE_MAX = 480;
/** Longest side of a pasted or dropped SVG, in px. */
export const SVG_MAX = 512;
/** Size of a picture that does not load. */
export const IMAGE_FALLBACK = 200;
/** How far each further dropped file moves right and down, in px. */
export const DROP_FAN = 20;

export const TEXTS = Object.freeze({
  pastedImage: 'Pasted image',
  pastedSvg: 'Pasted SVG',
  badSvg: 'Couldn’t read the pasted SVG — nothing was added',
  onlyTypes: 'Only PNG, JPG, GIF, WebP and SVG files can be added',
});

const LETTER_TOOLS = { v: 'select', h: 'hand', r: 'container', s: 'section', t: 'text', c: 'comment' };
const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
const CREATION = new Set(['container', 'text', 'section']);

const hit = (action, prevent = false, edits = false) => ({ action, prevent, edits });

/**
 * What a key press does. `e` carries key, ctrlKey, metaKey, shiftKey;
 * `ctx` {design (the Design tab is open), readonly, tool, field (the focus
 * is in a field or editable element), onButton (the focus is on a button),
 * textSelected (the page has a non-blank text selection), dialog (a dialog
 * is open)}. Answers {action, prevent} or null for keys that are not
 * shortcuts here; action is null when the key only has its default
 * prevented (a viewer's editing key, the browser's own zoom keys).
 */
export function shortcutFor(e, ctx) {
  const key = String(e.key ?? '');
  const mod = !!(e.ctrlKey || e.metaKey);
  // The page itself never zooms the editor's chrome.
  const zoomKey = key === '+' || key === '=' || key === '-' || key === '0';
  const pageZoom = mod && zoomKey;
  const refuse = (row) => (ctx.readonly && row.edits ? { action: null, prevent: row.prevent } : { action: row.action, prevent: row.prevent });
  const pick = () => {
    if (ctx.field || ctx.dialog) return null;
    if (ctx.textSelected && mod && (key === 'c' || key === 'a')) return null;
    if (mod && key.toLowerCase() === 'z' && !e.shiftKey) return hit('undo', true, true);
    if (mod && (key.toLowerCase() === 'y' || (key.toLowerCase() === 'z' && e.shiftKey))) return hit('redo', true, true);
    if (!ctx.design) return null;
    if (key === ' ' || key === 'Spacebar') return hit('hand-hold', true);
    if (mod && key === 'd') return hit('duplicate', true, true);
    if (mod && key === 'c') return hit('copy', true);
    if (mod && key === 'v') return null;
    if (mod && key === 'a') return hit('select-all', true);
    if (key === 'Delete' || key === 'Backspace') return hit('delete', false, true);
    if (key === 'Escape' || (key === 'Enter' && e.shiftKey)) return hit(ctx.tool !== 'select' ? 'tool:select' : 'select-parents');
    if (key === 'Enter') return ctx.onButton ? null : hit('select-children', true);
    if (ARROWS.has(key)) return hit('nudge', true, true);
    if (key === '0') return hit('fit');
    if (key === '+' || key === '=') return hit('zoom-in');
    if (key === '-') return hit('zoom-out');
    const lower = key.length === 1 ? key.toLowerCase() : '';
    if (lower === 'f') return hit('frame-menu', true, true);
    if (LETTER_TOOLS[lower]) return hit('tool:' + LETTER_TOOLS[lower], false, CREATION.has(LETTER_TOOLS[lower]));
    return null;
  };
  const row = pick();
  if (!row) return pageZoom ? { action: null, prevent: true } : null;
  const out = refuse(row);
  if (pageZoom) out.prevent = true;
  return out;
}

/**
 * Where an arrow key moves a node: in a row, column or wrap, a swap with
 * the previous or next sibling along the layout ({swap: -1 | 1}, or null
 * when the arrow runs across the layout); elsewhere {dx, dy}.
 */
export function arrowMove(key, kind, step) {
  const back = key === 'ArrowUp' || key === 'ArrowLeft';
  if (kind) {
    const along = kind === 'wrap'
      || (kind === 'column' && (key === 'ArrowUp' || key === 'ArrowDown'))
      || (kind === 'row' && (key === 'ArrowLeft' || key === 'ArrowRight'));
    return along ? { swap: back ? -1 : 1 } : null;
  }
  return {
    dx: key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : 0,
    dy: key === 'ArrowUp' ? -step : key === 'ArrowDown' ? step : 0,
  };
}

// White space, an XML declaration, comments and a document type, then <svg followed by white space or ">".
const SVG_TEXT = /^\s*(?:<\?xml[^]*?\?>\s*)?(?:<!--[^]*?-->\s*)*(?:<!DOCTYPE[^>]*>\s*)?(?:<!--[^]*?-->\s*)*<svg[\s>]/i;
const SVG_START = /<svg[\s>]/i;

/** True when a text is SVG markup: optional declarations and comments, then an `<svg` element. */
export function isSvgText(text) {
  return typeof text === 'string' && SVG_TEXT.test(text);
}

/** The attributes of the markup's root `<svg` start tag, by name; {} when there is none. */
export function rootAttributes(markup) {
  const at = String(markup).search(SVG_START);
  if (at < 0) return {};
  const out = {};
  const re = /\s+([^\s=/>"']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))?|\s*(\/?>)/gy;
  re.lastIndex = at + 4;
  for (let m = re.exec(markup); m && !m[5]; m = re.exec(markup)) {
    out[m[1]] = m[2] ?? m[3] ?? m[4] ?? '';
  }
  return out;
}

const leading = (v) => {
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)/i.exec(String(v ?? ''));
  return m ? Number(m[1]) : NaN;
};
const whole = (v) => {
  const n = Math.round(v);
  return Number.isFinite(n) && n > 0 ? n : 100;
};

/**
 * SVG text made ready for an icon node: from the first `<svg` to the end,
 * trimmed, with the SVG namespace declared on the root when it was left
 * out; sized from the root's `width`/`height` (their leading number), else
 * its viewBox, else 100, each scaled down so the longer side is at most
 * SVG_MAX and neither is below 1 px. Answers {markup, w, h}.
 */
export function svgPart(text) {
  const s = String(text ?? '');
  const at = s.search(SVG_START);
  let markup = (at < 0 ? s : s.slice(at)).trim();
  const attrs = rootAttributes(markup);
  if (!Object.prototype.hasOwnProperty.call(attrs, 'xmlns')) markup = markup.replace(/^<svg/i, `<svg xmlns="${SVG_NS}"`);
  const box = String(attrs.viewBox ?? attrs.viewbox ?? '').trim().split(/[\s,]+/).map(Number);
  let w = leading(attrs.width);
  let h = leading(attrs.height);
  if (!Number.isFinite(w)) w = box.length === 4 ? box[2] : NaN;
  if (!Number.isFinite(h)) h = box.length === 4 ? box[3] : NaN;
  w = whole(w);
  h = whole(h);
  const k = Math.min(1, SVG_MAX / Math.max(w, h));
  // A side far shorter than the other would round away to nothing.
  return { markup, w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

/** A picture's node size from its natural size: scaled so the longer side is at most IMAGE_MAX, never enlarged; 200 × 200 when unknown. */
export function imageSize(nw, nh) {
  const w = Number(nw) > 0 ? Number(nw) : 0;
  const h = Number(nh) > 0 ? Number(nh) : 0;
  if (!w || !h) return { w: IMAGE_FALLBACK, h: IMAGE_FALLBACK };
  const k = Math.min(1, IMAGE_MAX / Math.max(w, h));
  return { w: Math.round(w * k), h: Math.round(h * k) };
}

/** What a dropped file becomes: "svg", "image", or null (skipped). */
export function fileKind(file) {
  const type = String(file?.type ?? '');
  if (type === 'image/svg+xml' || /\.svg$/i.test(String(file?.name ?? ''))) return 'svg';
  return IMAGE_TYPES.includes(type) ? 'image' : null;
}

/** A dropped file's node name: its name without the last extension, or null when nothing is left. */
export function nameFromFile(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  const base = dot > 0 ? s.slice(0, dot) : dot === 0 ? '' : s;
  return base || null;
}

/** The notice after a file drop; null when nothing was dropped. */
export function dropToast(added, skipped) {
  if (added > 0) {
    const head = `Added ${added} file${added === 1 ? '' : 's'}`;
    return skipped > 0 ? `${head} — ${skipped} skipped (PNG, JPG, GIF, WebP or SVG only)` : head;
  }
  return skipped > 0 ? TEXTS.onlyTypes : null;
}

/** A node's size narrowed to `inner` px wide when it is wider, keeping its aspect ratio. */
export function narrowTo(w, h, inner) {
  if (!(inner > 0) || w <= inner) return { w, h };
  return { w: inner, h: Math.round((h * inner) / w) };
}

/**
 * SVG markup ready for an icon node, sanitised as it is kept (script,
 * handlers and outside links never enter the document), sized from the
 * markup as given; null when the sanitiser draws nothing of it.
 */
export function drawableSvg(text) {
  const part = svgPart(text);
  const markup = storableSvg(part.markup);
  return markup ? { ...part, markup } : null;
}
