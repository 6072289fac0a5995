// Figma paste: a decoded Figma selection becomes new nodes of the document.
//
// `importFigma` opens the payload (figkiwi.js), maps every copied layer and
// its subtree onto the editor's node types (each layer decoded only when it is
// reached and let go once it is made), turns solid colours into colour
// variables and text looks into text styles (reusing what matches), draws
// vector shapes as icons, and places the result at the paste point. It only
// changes the store; `pasteFigmaHtml` is the paste handler's entry for the
// Figma clipboard flavour and makes the paste one undo step.
//
// The payload is untrusted. Names and texts go into the document as data.
// Icon markup is built here from numbers only and must pass the sanitiser.
// A paste is bounded: at most `PASTE_LIMITS.nodes` nodes, a component that
// contains itself is expanded once, and vector and picture work have budgets;
// whatever goes past a bound is left out and the result says so. A failure
// leaves the document exactly as it was.

import { state, makeNode, nextIdFor, makeColorValue, getNode, withIdIndex } from './state.js';
import { openFigBuffer, guidKey, extractFigmaHtml } from './figkiwi.js';
import { saveHistory } from './history.js';
import { takeBackOverLimits } from './depth-guard.js';
import { hooks } from './hooks.js';
import { canvasToWorld } from './nodes.js';
import { finalizeImages, bytesToBase64 } from './images.js';
import { safeSvg } from './svg-safe.js';
import { holdNodeNumbers } from './number-range.js';

/** Bounds of one paste. */
export const PASTE_LIMITS = Object.freeze({
  // Nodes created by one paste; past it the rest of the copy is left out.
  nodes: 20000,
  // Nesting of the copied layers.
  depth: 128,
  // Instances are merged with their masters only this deep.
  instanceDepth: 16,
  // Vector geometry is collected through this many levels of children.
  vectorDepth: 8,
  // Vector segments turned into path data per paste.
  segments: 1000000,
  // Characters of icon markup and inline pictures stored per paste.
  markup: 64 * 1024 * 1024,
  // Layer names, in characters (code points).
  name: 60,
});

export const TEXTS = Object.freeze({
  nothing: 'nothing recognisable on the clipboard',
  noLayers: 'no supported layers on the clipboard',
  malformed: 'malformed vector network',
  failed: 'Couldn’t import the Figma clipboard — try Copy as SVG/PNG',
  cutSize: `Only the first ${PASTE_LIMITS.nodes.toLocaleString('en-US')} layers were pasted.`,
  cutCycle: 'A component that contains itself was pasted without its repeats.',
});

/**
 * The fields of Figma's node changes that the mapping reads; a node is
 * decoded with these alone.
 */
export const FIG_FIELDS = Object.freeze(new Set([
  'guid', 'type', 'name', 'visible', 'locked', 'opacity', 'size', 'transform', 'fillPaints', 'strokePaints',
  'strokeWeight', 'dashPattern', 'effects', 'cornerRadius', 'rectangleCornerRadiiIndependent',
  'rectangleTopLeftCornerRadius', 'rectangleTopRightCornerRadius', 'rectangleBottomRightCornerRadius',
  'rectangleBottomLeftCornerRadius', 'stackMode', 'stackWrap', 'stackSpacing', 'stackCounterSpacing',
  'stackHorizontalPadding', 'stackVerticalPadding', 'stackPaddingRight', 'stackPaddingBottom',
  'stackPrimaryAlignItems', 'stackCounterAlignItems', 'stackPrimarySizing', 'stackCounterSizing',
  'stackChildPrimaryGrow', 'stackChildAlignSelf', 'textData', 'fontSize', 'fontName', 'lineHeight', 'letterSpacing',
  'textAlignHorizontal', 'textAutoResize', 'symbolData', 'vectorData', 'key', 'variableSetID', 'variableDataValues',
  'variableSetModes',
]));

const BOX_TYPES = new Set(['FRAME', 'GROUP', 'INSTANCE', 'SYMBOL', 'SECTION', 'ROUNDED_RECTANGLE', 'RECTANGLE',
  'ELLIPSE', 'HIGHLIGHT', 'SHAPE_WITH_TEXT']);
const VECTOR_TYPES = new Set(['VECTOR', 'STAR', 'LINE', 'POLYGON', 'REGULAR_POLYGON', 'BOOLEAN_OPERATION']);
const supported = (type) => type === 'TEXT' || BOX_TYPES.has(type) || VECTOR_TYPES.has(type);

// ---- small shared helpers ---------------------------------------------------

/** The top paint of a list: its last entry that is not hidden; null for none. */
export function topPaint(list) {
  if (!Array.isArray(list)) return null;
  for (let i = list.length - 1; i >= 0; i--) {
    const p = list[i];
    if (p && typeof p === 'object' && p.visible !== false) return p;
  }
  return null;
}

/** A number, or the `value` of a {value, units} number; undefined otherwise. */
export function numVal(v) {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (v && typeof v === 'object' && typeof v.value === 'number' && Number.isFinite(v.value)) return v.value;
  return undefined;
}

/** Rounded to 2 decimals. */
export const round2 = (v) => Math.round(v * 100) / 100;

const channel = (c, k) => {
  const v = c && typeof c[k] === 'number' && Number.isFinite(c[k]) ? Math.round(c[k] * 255) : 0;
  return Math.min(255, Math.max(0, v)).toString(16).padStart(2, '0');
};

/** "#rrggbb" of a Figma colour (channels 0 to 1, a missing one 0); alpha is not part of it. */
export function rgbaToHex(c) {
  return '#' + channel(c, 'r') + channel(c, 'g') + channel(c, 'b');
}

const alphaOf = (c) => (c && typeof c.a === 'number' && Number.isFinite(c.a) ? c.a : 1);
const opacityOf = (p) => (p && typeof p.opacity === 'number' && Number.isFinite(p.opacity) ? p.opacity : 1);

/** A solid paint's value: { hex, alpha } (opaque black without a colour). */
export function paintSolid(paint) {
  const c = paint && paint.color;
  return { hex: rgbaToHex(c), alpha: round2((c ? alphaOf(c) : 1) * opacityOf(paint)) };
}

/** `text` cut to `max` characters, never inside a surrogate pair. */
export function cutName(text, max = PASTE_LIMITS.name) {
  if (text.length <= max) return text;
  let out = '';
  let n = 0;
  for (const ch of text) {
    if (n++ === max) break;
    out += ch;
  }
  return out;
}

/** A name in camel case: "Labels/Primary" → "labelsPrimary"; "font" for nothing; "f" before a name that would not start with a lower-case letter. */
export function camelName(text) {
  const parts = String(text || 'font').split(/[^A-Za-z0-9]+/).filter(Boolean);
  let out = parts.map((p, i) => (i === 0 ? p.toLowerCase() : p[0].toUpperCase() + p.slice(1).toLowerCase())).join('');
  if (!/^[a-z]/.test(out)) out = 'f' + out;
  return out;
}

const WEIGHTS = {
  thin: 100, hairline: 100, extralight: 200, ultralight: 200, light: 300, regular: 400, normal: 400, book: 400,
  text: 400, medium: 500, semibold: 600, demibold: 600, bold: 700, extrabold: 800, ultrabold: 800, black: 900, heavy: 900,
};

/** The text style weight (300 to 700) of a Figma font style name. */
export function fontWeightOf(style) {
  const key = String(style || '').toLowerCase().replace(/\s+/g, '').replace(/italic$/, '');
  let w = Object.prototype.hasOwnProperty.call(WEIGHTS, key) ? WEIGHTS[key] : /^\d+$/.test(key) ? Number(key) : 400;
  w = Math.round(w / 100) * 100;
  return Math.min(700, Math.max(300, w));
}

/** Line height as a multiple of the font size. */
export function lineHeightOf(lh, fontSize) {
  if (!lh || typeof lh !== 'object') return 1.2;
  const v = numVal(lh.value);
  if (lh.units === 'PERCENT') return round2((v || 100) / 100);
  if (lh.units === 'PIXELS') return v !== undefined && fontSize ? round2(v / fontSize) : 1.2;
  if (lh.units === 'RAW') return round2(v || 1.2);
  return 1.2;
}

/** Letter spacing in pixels. */
export function letterSpacingOf(ls, fontSize) {
  if (typeof ls === 'number') return round2(ls);
  if (!ls || typeof ls !== 'object') return 0;
  const v = numVal(ls.value) ?? 0;
  if (ls.units === 'PERCENT') return round2(((fontSize ?? 14) * v) / 100);
  return round2(v);
}

// ---- colours and text styles ------------------------------------------------

function setKey(obj, key, value) {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// Look-ups of the document's colours, text styles and screens, built once
// per paste and kept up to date as it adds to them, so that a large copy
// costs no scan of the document per layer.
function indexDocument(ctx) {
  ctx.colorsByHex = new Map();
  ctx.colorsByName = new Map();
  for (const c of state.colors) indexColor(ctx, c);
  ctx.typosByLook = new Map();
  ctx.typoNames = new Set();
  for (const t of state.typography) indexTypo(ctx, t);
  ctx.frameNames = new Set();
  ctx.frameRoutes = new Set();
  for (const n of state.nodes) {
    if (n && n.type === 'frame') {
      ctx.frameNames.add(n.name);
      ctx.frameRoutes.add(n.routePath);
    }
  }
  ctx.suffixes = new Map();
}

function indexColor(ctx, c) {
  if (!c || typeof c !== 'object') return;
  if (c.fillType === 'solid') {
    const hex = String(c.fill).toLowerCase();
    if (!ctx.colorsByHex.has(hex)) ctx.colorsByHex.set(hex, []);
    ctx.colorsByHex.get(hex).push(c);
  }
  if (!ctx.colorsByName.has(c.name)) ctx.colorsByName.set(c.name, c);
}

const lookKey = (family, size, weight) => `${family}\u0000${Number(size)}\u0000${weight}`;

function indexTypo(ctx, t) {
  if (!t || typeof t !== 'object') return;
  const key = lookKey(t.fontFamily, t.fontSize, String(t.fontWeight));
  if (!ctx.typosByLook.has(key)) ctx.typosByLook.set(key, []);
  ctx.typosByLook.get(key).push(t);
  ctx.typoNames.add(t.name);
}

function addColor(ctx, name, values) {
  const active = values[state.activeThemeId] ?? Object.values(values)[0] ?? makeColorValue('#000000');
  const color = { id: nextIdFor('nextColorId'), name, values, fillType: 'solid', fill: active.fill, alpha: active.alpha, gradient: copy(active.gradient) };
  state.colors.push(color);
  indexColor(ctx, color);
  ctx.newColors++;
  return color.id;
}

function freeName(name, taken) {
  let out = name;
  while (taken(out)) out += 'x';
  return out;
}

/**
 * The id of a solid colour variable showing `hex` at `alpha`: the first
 * matching one of the document (the previewed theme's value), else a new one
 * named after the hex.
 */
export function ensureColor(ctx, hex, alpha = 1) {
  const h = (typeof hex === 'string' && hex ? hex : '#000000').toLowerCase();
  const a = typeof alpha === 'number' && Number.isFinite(alpha) ? alpha : 1;
  const found = (ctx.colorsByHex.get(h) || []).find((c) => Math.abs((typeof c.alpha === 'number' ? c.alpha : 1) - a) <= 0.01 + 1e-9);
  if (found) return found.id;
  const base = 'c' + h.slice(1) + (a < 0.995 ? 'a' + Math.round(a * 100) : '');
  const name = freeName(base, (n) => ctx.colorsByName.has(n));
  const values = {};
  for (const th of state.themes) setKey(values, th.id, { ...makeColorValue(h), alpha: a });
  return addColor(ctx, name, values);
}

function findVar(map, ref) {
  if (!ref || typeof ref !== 'object') return null;
  const key = ref.assetRef && typeof ref.assetRef.key === 'string' ? ref.assetRef.key : '';
  return (key && map.byKey.get(key)) || map.byGuid.get(guidKey(ref.guid)) || null;
}

// The colour variable a paint's bound Figma variable becomes, or null when it is unbound or has no colour.
function variableColorId(ctx, paint) {
  const alias = paint.colorVar && paint.colorVar.value && paint.colorVar.value.alias;
  const v = findVar(ctx.vars.variables, alias);
  if (!v) return null;
  const cacheKey = typeof v.key === 'string' && v.key ? v.key : guidKey(v.guid);
  if (ctx.varCache.has(cacheKey)) return ctx.varCache.get(cacheKey);
  const set = findVar(ctx.vars.sets, v.variableSetID);
  const dv = v.variableDataValues;
  const entries = (dv && Array.isArray(dv.entries) ? dv.entries : [])
    .filter((e) => e && e.variableData && e.variableData.value && e.variableData.value.colorValue);
  const modes = (set && Array.isArray(set.variableSetModes) ? set.variableSetModes : [])
    .filter((md) => md && entries.some((e) => guidKey(e.modeID) === guidKey(md.id)));
  const values = {};
  let first = null;
  for (const th of state.themes) {
    const b = String(th.brightness || '');
    const name = (md) => String(md.name || '').toLowerCase();
    const mode = modes.find((md) => name(md) === b) || modes.find((md) => name(md).startsWith(b)) || modes.find((md) => name(md).includes(b));
    const entry = mode ? entries.find((e) => guidKey(e.modeID) === guidKey(mode.id)) : entries[0];
    if (!entry) continue;
    const c = entry.variableData.value.colorValue;
    const value = { ...makeColorValue(rgbaToHex(c)), alpha: round2(alphaOf(c) * opacityOf(paint)) };
    setKey(values, th.id, value);
    first ??= value;
  }
  if (!first) {
    ctx.varCache.set(cacheKey, null);
    return null;
  }
  const name = camelName(v.name);
  const existing = ctx.colorsByName.get(name);
  if (existing) {
    ctx.varCache.set(cacheKey, existing.id);
    return existing.id;
  }
  const fallback = values[state.activeThemeId] ?? first;
  for (const th of state.themes) if (!Object.prototype.hasOwnProperty.call(values, th.id)) setKey(values, th.id, copy(fallback));
  const id = addColor(ctx, name, values);
  ctx.varCache.set(cacheKey, id);
  return id;
}

/** The colour variable of a solid paint: its bound Figma variable when that resolves, else one by value. */
export function solidColorId(ctx, paint) {
  const bound = variableColorId(ctx, paint);
  if (bound) return bound;
  const { hex, alpha } = paintSolid(paint);
  return ensureColor(ctx, hex, alpha);
}

/** The id of the text style of this look: the first matching one, else a new one named after it. */
export function ensureTypo(ctx, look) {
  const same = (t) => Math.abs((t.lineHeight ?? 0) - look.lineHeight) <= 0.01 + 1e-9
    && Math.abs((t.letterSpacing ?? 0) - look.letterSpacing) <= 0.01 + 1e-9 && (t.colorId ?? null) === look.colorId;
  const found = (ctx.typosByLook.get(lookKey(look.fontFamily, look.fontSize, look.fontWeight)) || []).find(same);
  if (found) return found.id;
  const base = camelName(look.fontFamily) + Math.round(look.fontSize) + 'w' + look.fontWeight;
  const name = freeName(base, (n) => ctx.typoNames.has(n));
  const typo = { id: nextIdFor('nextTypoId'), name, ...look };
  state.typography.push(typo);
  indexTypo(ctx, typo);
  ctx.newTypos++;
  return typo.id;
}

// ---- paints onto nodes ------------------------------------------------------

/** A gradient paint as the node's {angle, stops}; width and height are the node's size. */
export function gradientOf(paint, w, h) {
  const stops = (Array.isArray(paint.stops) ? paint.stops : []).filter((s) => s && typeof s === 'object').map((s) => ({
    color: rgbaToHex(s.color || { r: 0, g: 0, b: 0 }),
    alpha: round2((s.color ? alphaOf(s.color) : 1) * opacityOf(paint)),
    pos: Math.round((numVal(s.position) ?? 0) * 100),
  }));
  if (stops.length < 2) stops.push({ color: '#ffffff', alpha: 1, pos: 100 });
  const t = paint.transform;
  let angle = 180;
  const det = t ? (t.m00 ?? 1) * (t.m11 ?? 1) - (t.m01 ?? 0) * (t.m10 ?? 0) : 0;
  if (t && det !== 0 && Number.isFinite(det)) {
    const dx = ((t.m11 ?? 1) / det) * (w || 1);
    const dy = (-(t.m10 ?? 0) / det) * (h || 1);
    angle = (Math.atan2(dx, -dy) * 180) / Math.PI;
    angle = Math.round(((angle % 360) + 360) % 360) % 360;
  }
  return { angle, stops };
}

function applyCorners(node, fig) {
  const radii = [fig.rectangleTopLeftCornerRadius, fig.rectangleTopRightCornerRadius,
    fig.rectangleBottomRightCornerRadius, fig.rectangleBottomLeftCornerRadius].map((v) => numVal(v) ?? 0);
  if (fig.rectangleCornerRadiiIndependent && radii.some((r) => r !== 0)) {
    node.radiusMode = 'corners';
    node.radii = { tl: radii[0], tr: radii[1], br: radii[2], bl: radii[3] };
  } else if ((numVal(fig.cornerRadius) ?? 0) > 0) {
    node.radius = Math.round(numVal(fig.cornerRadius));
  }
}

function applyFill(ctx, node, fig) {
  node.colorId = null;
  const p = topPaint(fig.fillPaints);
  if (p && p.type === 'SOLID') {
    node.colorId = solidColorId(ctx, p);
    node.fill = paintSolid(p).hex;
  } else if (p && typeof p.type === 'string' && p.type.startsWith('GRADIENT_')) {
    node.fillType = p.type === 'GRADIENT_LINEAR' ? 'linear' : 'radial';
    node.gradient = gradientOf(p, node.w, node.h);
    node.fill = node.gradient.stops[0].color;
  } else {
    node.fill = 'transparent';
  }
}

function applyStroke(ctx, node, fig) {
  const p = topPaint(fig.strokePaints);
  if (!p || p.type !== 'SOLID') return;
  node.strokeColorId = solidColorId(ctx, p);
  node.stroke = paintSolid(p).hex;
  node.strokeW = Math.max(1, Math.round(numVal(fig.strokeWeight) ?? 1));
  if (Array.isArray(fig.dashPattern) && fig.dashPattern.length) node.strokeStyle = 'dashed';
}

function applyShadows(ctx, node, fig) {
  const out = [];
  for (const e of Array.isArray(fig.effects) ? fig.effects : []) {
    if (!e || e.type !== 'DROP_SHADOW' || e.visible === false) continue;
    const c = e.color && typeof e.color === 'object' ? e.color : null;
    const hex = c ? rgbaToHex(c) : '#000000';
    out.push({
      x: Math.round(numVal(e.offset && e.offset.x) ?? 0),
      y: Math.round(numVal(e.offset && e.offset.y) ?? 0),
      blur: Math.round(numVal(e.radius) ?? 0),
      spread: Math.round(numVal(e.spread) ?? 0),
      colorId: hex === '#000000' ? null : ensureColor(ctx, hex, 1),
      alpha: c ? round2(alphaOf(c)) : 0.25,
    });
  }
  node.shadows = out;
}

const ALIGN = { MIN: 'start', CENTER: 'center', MAX: 'end' };
const H_ALIGN = { start: 'left', center: 'center', end: 'right' };
const V_ALIGN = { start: 'top', center: 'center', end: 'bottom' };

// Sets the layout fields; answers the axis the node's children are laid along (null for none).
function applyLayout(node, fig, supportedChildren, isScreen) {
  const mode = fig.stackMode;
  const horizontal = mode === 'HORIZONTAL';
  if (!horizontal && mode !== 'VERTICAL') {
    if (supportedChildren > 0) node.layout = 'stack';
    return null;
  }
  if (fig.stackWrap === 'WRAP') {
    node.layout = 'wrap';
    node.gapH = numVal(fig.stackSpacing) ?? 8;
    node.gapV = numVal(fig.stackCounterSpacing) ?? node.gapH;
  } else {
    node.layout = horizontal ? 'row' : 'column';
    node.gap = numVal(fig.stackSpacing) ?? 0;
  }
  const l = numVal(fig.stackHorizontalPadding);
  const t = numVal(fig.stackVerticalPadding);
  const r = numVal(fig.stackPaddingRight) ?? l;
  const b = numVal(fig.stackPaddingBottom) ?? t;
  node.padding = { t: Math.round(t ?? 0), r: Math.round(r ?? 0), b: Math.round(b ?? 0), l: Math.round(l ?? 0) };
  const main = ALIGN[fig.stackPrimaryAlignItems] || 'start';
  const cross = ALIGN[fig.stackCounterAlignItems] || 'start';
  node.alignment = horizontal ? { h: H_ALIGN[main], v: V_ALIGN[cross] } : { h: H_ALIGN[cross], v: V_ALIGN[main] };
  if (!isScreen) {
    const hug = (s) => typeof s === 'string' && s.startsWith('RESIZE_TO_FIT');
    if (hug(fig.stackPrimarySizing)) node[horizontal ? 'wMode' : 'hMode'] = 'hug';
    if (hug(fig.stackCounterSizing)) node[horizontal ? 'hMode' : 'wMode'] = 'hug';
  }
  return horizontal ? 'row' : 'column';
}

function applyText(ctx, node, fig) {
  const chars = fig.textData && typeof fig.textData.characters === 'string' ? fig.textData.characters : '';
  node.text = chars || (typeof fig.name === 'string' && fig.name) || 'Text';
  const rawSize = numVal(fig.fontSize);
  const size = Math.round(rawSize ?? 14) || 14;
  const weight = String(fontWeightOf(fig.fontName && fig.fontName.style));
  node.fontSize = size;
  node.fontWeight = weight;
  let colorId = null;
  const p = topPaint(fig.fillPaints);
  if (p && p.type === 'SOLID') {
    colorId = solidColorId(ctx, p);
    node.color = paintSolid(p).hex;
  }
  const family = fig.fontName && typeof fig.fontName.family === 'string' && fig.fontName.family ? fig.fontName.family : 'IBM Plex Sans';
  node.typoId = ensureTypo(ctx, {
    fontFamily: family, fontSize: size, fontWeight: weight,
    lineHeight: lineHeightOf(fig.lineHeight, rawSize), letterSpacing: letterSpacingOf(fig.letterSpacing, rawSize), colorId,
  });
  const align = { LEFT: 'left', CENTER: 'center', RIGHT: 'right' }[fig.textAlignHorizontal] || 'left';
  node.alignment = { ...node.alignment, h: align };
  const auto = fig.textAutoResize === undefined || fig.textAutoResize === 'WIDTH_AND_HEIGHT';
  node.autoSize = auto;
  if (!auto) node.wMode = 'fixed';
}

const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// The picture's media type from its first bytes; null for bytes that are no picture.
export function imageType(b) {
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'image/jpeg';
  if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38) return 'image/gif';
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46
    && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return 'image/webp';
  return null;
}

const FITS = { FILL: 'cover', FIT: 'contain', CROP: 'cover', TILE: 'cover', STRETCH: 'fill' };

function applyImage(ctx, node, fig) {
  const p = topPaint(fig.fillPaints);
  const hash = p.image && p.image.hash instanceof Uint8Array ? hexOf(p.image.hash) : '';
  let src = ctx.imageSrc.get(hash);
  if (src === undefined) {
    const bytes = hash ? ctx.images.get(hash) : undefined;
    const type = bytes ? imageType(bytes) : null;
    src = type ? `data:${type};base64,${bytesToBase64(bytes)}` : '';
    ctx.imageSrc.set(hash, src);
  }
  if (src && spend(ctx, src.length)) node.src = src;
  else ctx.missingImages++;
  node.fit = FITS[p.imageScaleMode] || 'cover';
  applyCorners(node, fig);
}

function spend(ctx, chars) {
  if (ctx.markupLeft < chars) {
    ctx.cutOff.add('size');
    return false;
  }
  ctx.markupLeft -= chars;
  return true;
}

// ---- vector shapes as icons -------------------------------------------------

function malformed() {
  return new Error(TEXTS.malformed);
}

/**
 * A vector network blob: { verts, segs, regions }. Throws "malformed vector
 * network" for counts the bytes cannot hold, a vertex index that names no
 * vertex, or regions that run past the end.
 */
export function parseVectorNetwork(bytes) {
  const b = Uint8Array.from(bytes);
  const view = new DataView(b.buffer);
  if (b.length < 12) throw malformed();
  const nv = view.getUint32(0, true);
  const ns = view.getUint32(4, true);
  const nr = view.getUint32(8, true);
  if (12 + 12 * nv + 28 * ns > b.length) throw malformed();
  const verts = new Array(nv);
  let p = 12;
  for (let i = 0; i < nv; i++, p += 12) verts[i] = { x: view.getFloat32(p + 4, true), y: view.getFloat32(p + 8, true) };
  const segs = new Array(ns);
  for (let i = 0; i < ns; i++, p += 28) {
    const start = view.getUint32(p + 4, true);
    const end = view.getUint32(p + 16, true);
    if (start >= nv || end >= nv) throw malformed();
    segs[i] = {
      start, end,
      tsx: view.getFloat32(p + 8, true), tsy: view.getFloat32(p + 12, true),
      tex: view.getFloat32(p + 20, true), tey: view.getFloat32(p + 24, true),
    };
  }
  const need = (n) => {
    if (p + n > b.length) throw malformed();
  };
  if (nr * 8 > b.length - p) throw malformed();
  const regions = [];
  for (let r = 0; r < nr; r++) {
    need(8);
    const winding = view.getUint32(p, true);
    const count = view.getUint32(p + 4, true);
    p += 8;
    need(count * 4);
    const loops = [];
    for (let l = 0; l < count; l++) {
      need(4);
      const n = view.getUint32(p, true);
      p += 4;
      need(n * 4);
      const loop = new Array(n);
      for (let k = 0; k < n; k++, p += 4) loop[k] = view.getUint32(p, true);
      loops.push(loop);
    }
    regions.push({ winding, loops });
  }
  return { verts, segs, regions };
}

const IDENTITY = Object.freeze({ m00: 1, m01: 0, m02: 0, m10: 0, m11: 1, m12: 0 });

const mval = (t, k, d) => (t && typeof t[k] === 'number' && Number.isFinite(t[k]) ? t[k] : d);

function multiply(a, t) {
  const b = { m00: mval(t, 'm00', 1), m01: mval(t, 'm01', 0), m02: mval(t, 'm02', 0), m10: mval(t, 'm10', 0), m11: mval(t, 'm11', 1), m12: mval(t, 'm12', 0) };
  return {
    m00: a.m00 * b.m00 + a.m01 * b.m10, m01: a.m00 * b.m01 + a.m01 * b.m11, m02: a.m00 * b.m02 + a.m01 * b.m12 + a.m02,
    m10: a.m10 * b.m00 + a.m11 * b.m10, m11: a.m10 * b.m01 + a.m11 * b.m11, m12: a.m10 * b.m02 + a.m11 * b.m12 + a.m12,
  };
}

const d2 = (v) => String(round2(v) + 0);
const pt = (m, x, y) => `${d2(m.m00 * x + m.m01 * y + m.m02)} ${d2(m.m10 * x + m.m11 * y + m.m12)}`;

function charge(ctx, n) {
  ctx.segmentsLeft -= n;
  if (ctx.segmentsLeft < 0) {
    ctx.cutOff.add('size');
    const e = new Error('vector budget spent');
    e.budget = true;
    throw e;
  }
}

const swapped = (s) => ({ start: s.end, end: s.start, tsx: s.tex, tsy: s.tey, tex: s.tsx, tey: s.tsy });

/** Path data of a run of segments (indices naming no segment are skipped), mapped by `m`, closed when asked. */
export function segRunToPath(net, indices, m, close) {
  let out = '';
  let cur = -1;
  let first = true;
  for (let k = 0; k < indices.length; k++) {
    let s = net.segs[indices[k]];
    if (!s) continue;
    if (first) {
      let next;
      for (let j = k + 1; j < indices.length && !next; j++) next = net.segs[indices[j]];
      const touches = (seg, v) => seg.start === v || seg.end === v;
      if (next && touches(next, s.start) && !touches(next, s.end)) s = swapped(s);
      out += 'M' + pt(m, net.verts[s.start].x, net.verts[s.start].y);
      first = false;
    } else if (s.start !== cur && s.end === cur) {
      s = swapped(s);
    }
    const a = net.verts[s.start];
    const z = net.verts[s.end];
    if (s.tsx === 0 && s.tsy === 0 && s.tex === 0 && s.tey === 0) {
      out += 'L' + pt(m, z.x, z.y);
    } else {
      out += 'C' + pt(m, a.x + s.tsx, a.y + s.tsy) + ' ' + pt(m, z.x + s.tex, z.y + s.tey) + ' ' + pt(m, z.x, z.y);
    }
    cur = s.end;
  }
  if (close && out) out += 'Z';
  return out;
}

/** The open runs of a network without regions: each grows forward from its first segment, taking the lowest free segment at its end. */
export function openRuns(net) {
  const n = net.segs.length;
  const at = new Map();
  for (let i = 0; i < n; i++) {
    for (const v of new Set([net.segs[i].start, net.segs[i].end])) {
      if (!at.has(v)) at.set(v, []);
      at.get(v).push(i);
    }
  }
  const cursor = new Map();
  const taken = new Uint8Array(n);
  const nextFree = (v) => {
    const list = at.get(v);
    if (!list) return -1;
    let c = cursor.get(v) ?? 0;
    while (c < list.length && taken[list[c]]) c++;
    cursor.set(v, c);
    return c < list.length ? list[c] : -1;
  };
  const runs = [];
  for (let i = 0; i < n; i++) {
    if (taken[i]) continue;
    taken[i] = 1;
    const run = [i];
    let end = net.segs[i].end;
    for (let j = nextFree(end); j >= 0; j = nextFree(end)) {
      taken[j] = 1;
      run.push(j);
      end = net.segs[j].start === end ? net.segs[j].end : net.segs[j].start;
    }
    runs.push(run);
  }
  return runs;
}

function networkOf(ctx, fig) {
  const index = fig.vectorData && fig.vectorData.vectorNetworkBlob;
  if (typeof index !== 'number' || !Number.isInteger(index) || index < 0 || index >= ctx.src.blobCount) return null;
  const bytes = ctx.src.blob(index);
  if (!bytes || !bytes.length) return null;
  let net = ctx.networks.get(index);
  if (!net) {
    try {
      net = parseVectorNetwork(bytes);
    } catch (e) {
      net = e;
    }
    ctx.networks.set(index, net);
  }
  if (net instanceof Error) throw net;
  return net;
}

function strokeWidthOf(fig) {
  if (!topPaint(fig.strokePaints)) return 0;
  return round2(numVal(fig.strokeWeight) ?? 1) || 1;
}

/** Every drawable path of a node and its visible children, mapped by `m` (children by their transforms too). */
export function collectVectorPaths(ctx, fig, m = IDENTITY, depth = 0, out = []) {
  if (depth > PASTE_LIMITS.vectorDepth) return out;
  const net = networkOf(ctx, fig);
  const sw = strokeWidthOf(fig);
  if (net) {
    charge(ctx, net.segs.length + 1);
    if (net.regions.length) {
      let d = '';
      for (const r of net.regions) {
        for (const loop of r.loops) {
          charge(ctx, loop.length);
          d += segRunToPath(net, loop, m, true);
        }
      }
      const filled = !!topPaint(fig.fillPaints) || !topPaint(fig.strokePaints);
      if (d) out.push({ d, filled, evenOdd: net.regions.some((r) => r.winding === 1), strokeW: sw });
    } else {
      const d = openRuns(net).map((run) => segRunToPath(net, run, m, false)).join('');
      if (d) out.push({ d, filled: false, evenOdd: false, strokeW: sw || 1 });
    }
  } else if (fig.type === 'LINE') {
    const w = numVal(fig.size && fig.size.x) ?? 0;
    out.push({ d: 'M' + pt(m, 0, 0) + 'L' + pt(m, w, 0), filled: false, evenOdd: false, strokeW: sw || 1 });
  }
  for (const handle of Array.isArray(fig.children) ? fig.children : []) {
    const child = ctx.src.node(handle);
    if (child.visible === false) continue;
    collectVectorPaths(ctx, child, child.transform ? multiply(m, child.transform) : m, depth + 1, out);
  }
  return out;
}

/** The tint of an icon: the top fill, else the top stroke, else a child's (in order), as a colour variable; null for none. */
export function iconTint(ctx, fig, depth = 0) {
  for (const list of [fig.fillPaints, fig.strokePaints]) {
    const p = topPaint(list);
    if (!p) continue;
    if (p.type === 'SOLID') return solidColorId(ctx, p);
    if (typeof p.type === 'string' && p.type.startsWith('GRADIENT_')) {
      const stop = Array.isArray(p.stops) ? p.stops.find((s) => s && typeof s === 'object') : null;
      if (stop) return ensureColor(ctx, rgbaToHex(stop.color), round2(stop.color ? alphaOf(stop.color) : 1));
    }
  }
  if (depth < PASTE_LIMITS.vectorDepth) {
    for (const handle of Array.isArray(fig.children) ? fig.children : []) {
      const id = iconTint(ctx, ctx.src.node(handle), depth + 1);
      if (id) return id;
    }
  }
  return null;
}

/**
 * The icon of a vector shape: { svg, colorId }, or null when it yields no
 * path. A damaged network also gives null (the caller draws a box) and is
 * reported in `ctx.warnings`.
 */
export function vectorToIcon(ctx, fig) {
  let paths;
  try {
    paths = collectVectorPaths(ctx, fig);
  } catch (e) {
    if (e && e.budget) return null;
    if (e && e.message === TEXTS.malformed) {
      ctx.warnings.push(`${TEXTS.malformed}: ${typeof fig.name === 'string' ? cutName(fig.name) : fig.type}`);
      return null;
    }
    throw e;
  }
  if (!paths.length) return null;
  const size = (v) => round2(numVal(v) ?? 0) || 1;
  const w = size(fig.size && fig.size.x);
  const h = size(fig.size && fig.size.y);
  const body = paths.map((p) => (p.filled
    ? `<path d="${p.d}" fill="currentColor"${p.evenOdd ? ' fill-rule="evenodd" clip-rule="evenodd"' : ''}/>`
    : `<path d="${p.d}" fill="none" stroke="currentColor" stroke-width="${p.strokeW}" stroke-linecap="round" stroke-linejoin="round"/>`)).join('');
  const svg = `<svg viewBox="0 0 ${w} ${h}" overflow="visible" fill="none" xmlns="http://www.w3.org/2000/svg">${body}</svg>`;
  if (!sanitised(svg) || !spend(ctx, svg.length)) return null;
  return { svg, colorId: iconTint(ctx, fig) };
}

// ---- mapping ----------------------------------------------------------------

// The markup is built here from numbers only; before it is stored it must be
// exactly the one shape this module writes, so nothing from the payload can
// ride along in it, and the sanitiser that draws every icon must take it.
const OWN_MARKUP = /^<svg viewBox="0 0 -?[0-9.]+ -?[0-9.]+" overflow="visible" fill="none" xmlns="http:\/\/www\.w3\.org\/2000\/svg">(<path d="[MLCZ0-9 .e+-]*" (fill="currentColor"( fill-rule="evenodd" clip-rule="evenodd")?|fill="none" stroke="currentColor" stroke-width="[0-9.]+" stroke-linecap="round" stroke-linejoin="round")\/>)+<\/svg>$/;

function sanitised(svg) {
  return OWN_MARKUP.test(svg) && safeSvg(svg) !== '';
}

function frameName(raw) {
  let base = String(raw ?? 'frame').trim().replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase()
    .replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
  if (!base) base = 'frame';
  if (/^[0-9]/.test(base)) base = 'frame_' + base;
  return base;
}

// `base`, else base + sep + 2, 3 …, the first not in `taken`; the next number
// to try is remembered per base, so many layers of one name stay cheap.
function unique(ctx, base, taken, sep) {
  let out = base;
  if (taken.has(out)) {
    const key = sep + base;
    let k = ctx.suffixes.get(key) ?? 2;
    while (taken.has(`${base}${sep}${k}`)) k++;
    ctx.suffixes.set(key, k + 1);
    out = `${base}${sep}${k}`;
  }
  taken.add(out);
  return out;
}

function nameScreen(ctx, node, fig) {
  node.name = unique(ctx, frameName(fig.name), ctx.frameNames, '_');
  node.routePath = unique(ctx, '/' + node.name.replace(/_/g, '-'), ctx.frameRoutes, '-');
}

// The node a guid names, decoded once per paste.
function masterOf(ctx, guid) {
  const handle = ctx.src.find(guid);
  if (handle === null) return null;
  let master = ctx.masters.get(handle);
  if (!master) {
    master = ctx.src.node(handle);
    ctx.masters.set(handle, master);
  }
  return master;
}

// The instance merged with its master (fields, and the master's children when it has none of its own).
function resolveInstance(ctx, fig, depth, chain) {
  if (fig.type !== 'INSTANCE' || !fig.symbolData || depth >= PASTE_LIMITS.instanceDepth) return { fig, children: fig.children, chain };
  const key = guidKey(fig.symbolData.symbolID);
  const master = masterOf(ctx, fig.symbolData.symbolID);
  if (!master) return { fig, children: fig.children, chain };
  const merged = { ...master, ...fig, type: 'INSTANCE' };
  if (chain.includes(key)) {
    ctx.cutOff.add('cycle');
    return { fig: merged, children: fig.children, chain };
  }
  return { fig: merged, children: fig.children.length ? fig.children : master.children, chain: [...chain, key] };
}

const NODE_TYPE = { text: 'text', image: 'image', screen: 'frame', box: 'container', icon: 'icon' };

/** Maps one Figma node (read through `ctx.src`) and its subtree onto new document nodes; the new node, or null when it maps to nothing. */
export function mapFigNode(ctx, original, parentId, isRoot, axis, depth, chain = []) {
  return mapInto(ctx, original, parentId, parentId ? getNode(parentId) : null, isRoot, axis, depth, chain);
}

// The node and its subtree. Only the handles of the children are kept while
// they are mapped, so a layer's decoded fields can go once it is made.
function mapInto(ctx, original, parentId, parent, isRoot, axis, depth, chain) {
  if (ctx.count >= PASTE_LIMITS.nodes || depth > PASTE_LIMITS.depth) {
    ctx.cutOff.add('size');
    return null;
  }
  const made = mapOne(ctx, original, parentId, parent, isRoot, axis, depth, chain);
  original = null;
  if (!made) return null;
  const { node, children, childAxis, inner, deep } = made;
  if (deep) {
    for (const child of children) mapInto(ctx, ctx.src.node(child), node.id, node, false, childAxis, depth + 1, inner);
  }
  return node;
}

// One node without its children: { node, children, childAxis, inner, deep }, or null.
function mapOne(ctx, original, parentId, parent, isRoot, axis, depth, chain) {
  const { fig, children, chain: inner } = resolveInstance(ctx, original, depth, chain);
  const type = fig.type;
  let kind;
  let icon = null;
  if (type === 'TEXT') kind = 'text';
  else if (topPaint(fig.fillPaints)?.type === 'IMAGE') kind = 'image';
  else if (isRoot && type === 'FRAME') kind = 'screen';
  else if (BOX_TYPES.has(type)) kind = 'box';
  else if (VECTOR_TYPES.has(type)) {
    icon = vectorToIcon(ctx, { ...fig, children });
    kind = icon ? 'icon' : 'box';
    if (icon) ctx.icons++;
    else ctx.vectors++;
  } else {
    ctx.skipped++;
    return null;
  }
  const size = fig.size || {};
  const dim = (v) => (numVal(v) === undefined ? 100 : Math.max(1, Math.round(numVal(v))));
  const t = fig.transform;
  const node = makeNode(NODE_TYPE[kind], t ? Math.round(mval(t, 'm02', 0)) : 0, t ? Math.round(mval(t, 'm12', 0)) : 0,
    dim(size.x), dim(size.y), parentId);
  state.nodes.push(node);
  if (parentId) parent?.children.push(node.id);
  ctx.count++;

  if (kind === 'screen') nameScreen(ctx, node, fig);
  else if (typeof fig.name === 'string' && fig.name) node.name = cutName(fig.name);
  if (fig.visible === false) node.visible = false;
  if (fig.locked === true) node.locked = true;
  const opacity = numVal(fig.opacity);
  if (opacity !== undefined && opacity < 1) node.opacity = round2(opacity);
  if (t) {
    const rotation = round2((Math.atan2(mval(t, 'm10', 0), mval(t, 'm00', 1)) * 180) / Math.PI);
    if (Math.abs(rotation) > 0.01) node.rotation = rotation;
  }

  let childAxis = null;
  if (kind === 'text') applyText(ctx, node, fig);
  else if (kind === 'icon') {
    node.svg = icon.svg;
    node.iconId = '';
    node.colorId = icon.colorId;
  } else if (kind === 'image') applyImage(ctx, node, fig);
  else {
    applyFill(ctx, node, fig);
    if (type === 'ELLIPSE') node.shape = 'circle';
    applyCorners(node, fig);
    applyStroke(ctx, node, fig);
    applyShadows(ctx, node, fig);
    childAxis = applyLayout(node, fig, children.filter((c) => supported(ctx.src.type(c))).length, kind === 'screen');
  }
  if (kind !== 'screen' && axis) {
    const along = axis === 'row' ? 'wMode' : 'hMode';
    const across = axis === 'row' ? 'hMode' : 'wMode';
    if ((numVal(fig.stackChildPrimaryGrow) ?? 0) > 0) node[along] = 'fill';
    if (fig.stackChildAlignSelf === 'STRETCH') node[across] = 'fill';
  }
  return { node, children, childAxis, inner, deep: kind === 'screen' || kind === 'box' };
}

function variablesOf(src) {
  const vars = { variables: { byKey: new Map(), byGuid: new Map() }, sets: { byKey: new Map(), byGuid: new Map() } };
  for (const handle of src.named()) {
    const type = src.type(handle);
    const into = type === 'VARIABLE' ? vars.variables : type === 'VARIABLE_SET' ? vars.sets : null;
    if (!into) continue;
    const node = src.node(handle);
    into.byGuid.set(guidKey(node.guid), node);
    if (typeof node.key === 'string' && node.key && !into.byKey.has(node.key)) into.byKey.set(node.key, node);
  }
  return vars;
}

function context(src, images) {
  const ctx = {
    src, images, vars: variablesOf(src), varCache: new Map(), masters: new Map(),
    newColors: 0, newTypos: 0, icons: 0, vectors: 0, skipped: 0, missingImages: 0,
    count: 0, cutOff: new Set(), warnings: [], networks: new Map(), imageSrc: new Map(),
    segmentsLeft: PASTE_LIMITS.segments, markupLeft: PASTE_LIMITS.markup,
  };
  indexDocument(ctx);
  return ctx;
}

const COUNTERS = ['nextId', 'nextFrameNum', 'nextContainerNum', 'nextColorId', 'nextTypoId'];

/**
 * Decodes a Figma payload and adds its layers to the document with their
 * top-left at the paste point (px, py), in world coordinates. Resolves to
 * { rootIds, count, newColors, newTypos, vectors, icons, skipped,
 * missingImages, cutOff, warnings }; `cutOff` lists why part of the copy was
 * left out ("size", "cycle"). Rejects with the decoder's error or with
 * "nothing recognisable on the clipboard" / "no supported layers on the
 * clipboard", and then the document is as it was. No commit.
 */
export async function importFigma(bytes, px, py) {
  const { nodes, images } = await openFigBuffer(bytes, FIG_FIELDS);
  return importFigNodes(nodes, images, px, py);
}

/**
 * `importFigma` on a payload already opened: `src` reads its nodes (a
 * `FigNodes`, or `messageNodes` of a message decoded whole), `images` its
 * pictures. Answers as `importFigma` and throws where it rejects.
 */
export function importFigNodes(src, images, px, py) {
  const kept = src.roots.filter((h) => supported(src.type(h)));
  if (!kept.length) throw new Error(TEXTS.nothing);
  // Where each root sits, read without keeping the roots' fields.
  const spots = new Float64Array(kept.length * 2);
  let minX = Infinity;
  let minY = Infinity;
  kept.forEach((h, k) => {
    const t = src.node(h).transform;
    spots[2 * k] = mval(t, 'm02', 0);
    spots[2 * k + 1] = mval(t, 'm12', 0);
    minX = Math.min(minX, spots[2 * k]);
    minY = Math.min(minY, spots[2 * k + 1]);
  });
  const before = {
    nodes: state.nodes.length, colors: state.colors.length, typography: state.typography.length,
    counters: COUNTERS.map((k) => state[k]),
  };
  try {
    const ctx = context(src, images);
    const rootIds = [];
    withIdIndex(['nextId', 'nextColorId', 'nextTypoId'], () => {
      kept.forEach((h, k) => {
        const node = mapInto(ctx, src.node(h), null, null, true, null, 0, []);
        if (!node) return;
        node.x = Math.round(px + spots[2 * k] - minX);
        node.y = Math.round(py + spots[2 * k + 1] - minY);
        rootIds.push(node.id);
      });
    });
    if (!rootIds.length) throw new Error(TEXTS.noLayers);
    // Figma's floats can be anything (huge, infinite, not a number); the new layers keep sane sizes and places.
    for (let i = before.nodes; i < state.nodes.length; i++) holdNodeNumbers(state.nodes[i]);
    return {
      rootIds, count: ctx.count, newColors: ctx.newColors, newTypos: ctx.newTypos, vectors: ctx.vectors, icons: ctx.icons,
      skipped: ctx.skipped, missingImages: ctx.missingImages, cutOff: [...ctx.cutOff], warnings: ctx.warnings,
    };
  } catch (e) {
    state.nodes.length = before.nodes;
    state.colors.length = before.colors;
    state.typography.length = before.typography;
    COUNTERS.forEach((k, i) => { state[k] = before.counters[i]; });
    throw e;
  }
}

const plural = (n, word) => `${n} ${word}${n > 1 ? 's' : ''}`;

/** The notice after a Figma paste: what was pasted, what was made, and what was left out. */
export function figmaToast(result) {
  let text = `Pasted ${result.count} layer${result.count > 1 ? 's' : ''} from Figma`;
  const items = [];
  if (result.newColors) items.push(plural(result.newColors, 'color'));
  if (result.newTypos) items.push(plural(result.newTypos, 'text style'));
  if (result.icons) items.push(plural(result.icons, 'icon'));
  if (result.vectors) items.push(plural(result.vectors, 'vector') + ' as boxes');
  if (items.length) text += ' — ' + items.join(', ');
  const cut = result.cutOff || [];
  if (cut.includes('size')) text += '. ' + TEXTS.cutSize;
  if (cut.includes('cycle')) text += '. ' + TEXTS.cutCycle;
  return text;
}

/**
 * Makes a finished paste one undo step: selects the new roots, commits,
 * repaints, uploads inline pictures (the promise of the uploads). The new
 * roots' sizes and places are held to the editor's range. A paste that would
 * nest deeper than the canvas draws, or make the design hold more elements
 * than the editor edits, is taken back whole instead, with its notice, and
 * the answer is null.
 */
export function finishPaste(ids) {
  if (takeBackOverLimits()) return null;
  for (const id of ids) holdNodeNumbers(getNode(id));
  state.selected.clear();
  for (const id of ids) state.selected.add(id);
  saveHistory();
  hooks.render();
  hooks.renderProps?.();
  return finalizeImages();
}

function viewCentre() {
  const { w, h } = hooks.viewportSize();
  return canvasToWorld(w / 2, h / 2);
}

/**
 * The paste handler's entry for clipboard HTML. Answers { handled: false }
 * when the HTML carries no Figma payload (the next flavour is tried);
 * otherwise the paste is handled: the layers are added at (px, py) (the
 * view's centre when not given) as one undo step with its notice, or, on any
 * failure, nothing changes and the failure notice shows. A read-only editor
 * changes nothing. `uploads` settles when the pasted pictures are uploaded.
 */
export async function pasteFigmaHtml(html, px, py) {
  let bytes;
  try {
    bytes = extractFigmaHtml(html);
  } catch (e) {
    console.error('Figma paste:', e);
    hooks.toast(TEXTS.failed);
    return { handled: true, error: e };
  }
  if (!bytes) return { handled: false };
  if (state.readonly) return { handled: true };
  const at = px === undefined || py === undefined ? viewCentre() : { x: px, y: py };
  let result;
  try {
    result = await importFigma(bytes, at.x, at.y);
  } catch (e) {
    console.error('Figma paste:', e);
    hooks.toast(TEXTS.failed);
    return { handled: true, error: e };
  }
  for (const w of result.warnings) console.warn('Figma paste:', w);
  const uploads = finishPaste(result.rootIds);
  if (!uploads) return { handled: true, refused: true };
  hooks.toast(figmaToast(result));
  return { handled: true, result, uploads };
}
