// How the canvas draws a node, as plain functions that answer objects of CSS
// property values (`placementStyle`, `layoutStyle`, `boxStyle`, `textStyle`,
// `solidFillCss`, `gradientCss`, `shadowCss`, …), with the selection handles
// a node shows and the order the page's roots paint in. They read the
// document but never the page, so they run under `node --test`; render.js
// writes what they answer onto elements, one property at a time.

import { state } from './state.js';
import { flexKind, isSingleChild, isAutoWidth } from './nodes.js';
import { colorCss, hexToRgb } from './colors-rules.js';
import { fontFamilyCss } from './google-fonts-rules.js';
import { resolvedSrc } from './images.js';

/** Horizontal alignment to flex positions; anything else is flex-start. */
export const ALIGN_H = Object.freeze({ left: 'flex-start', center: 'center', right: 'flex-end' });
/** Vertical alignment to flex positions; anything else is flex-start. */
export const ALIGN_V = Object.freeze({ top: 'flex-start', center: 'center', bottom: 'flex-end' });
/** An image's `fit` to its background size; anything else is "cover". */
export const IMAGE_FIT = Object.freeze({
  cover: 'cover', contain: 'contain', fill: '100% 100%', fitWidth: '100% auto', fitHeight: 'auto 100%',
});
/** The legacy flex layout types. */
export const FLEX_TYPES = Object.freeze(['row', 'column', 'wrap']);

const TYPES = new Set(['frame', 'section', 'container', 'row', 'column', 'wrap', 'stack', 'text', 'image', 'icon', 'instance']);
const LEGACY = new Set(['row', 'column', 'wrap', 'stack']);
/** The types drawn as a box: fill, border, corners, padding and shadow. */
export const BOXED = new Set(['frame', 'container', 'image', 'row', 'column', 'wrap', 'stack']);
const RESIZE_HANDLES = ['nw', 'n', 'ne', 'w', 'e', 'sw', 's', 'se'];
const BORDER_STYLES = new Set(['solid', 'dashed', 'dotted', 'double']);
const TEXT_ALIGN = new Set(['left', 'center', 'right', 'justify']);
const WEIGHT = /^(?:[1-9]00|normal|bold)$/;
const HEX = /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const KEYWORD = /^[a-zA-Z]{3,24}$/;
const DEFAULT_TEXT = '#1a1a1a';
const DEFAULT_TINT = '#ffffff';

/** A finite number from a document value, else `fallback`. */
export function num(v, fallback = 0) {
  const n = typeof v === 'number' ? v : (v === null || v === '' || typeof v === 'boolean' ? NaN : Number(v));
  return Number.isFinite(n) ? n : fallback;
}

/** The scale the world layer is drawn at for a view's `zoom`: the zoom when it is a positive finite number, else 1. */
export function viewScale(zoom) {
  const z = num(zoom, 1);
  return z > 0 ? z : 1;
}

/** A number as a CSS length in px. */
export const px = (v) => `${v}px`;
const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
const pick = (table, key) => (typeof key === 'string' && own(table, key) ? table[key] : null);
const isGradient = (src) => src?.fillType === 'linear' || src?.fillType === 'radial';
const alphaOr1 = (a) => (a === undefined || a === null ? 1 : num(a, 1));

/**
 * A colour text with an alpha as CSS: a missing fill or "transparent" gives
 * "transparent"; at alpha ≥ 1 a hex colour (or a plain colour keyword) is
 * used unchanged; below 1 the hex is expanded from three digits when needed
 * and its first six digits (0 when unreadable) become an rgba colour. Any
 * other text is rebuilt from the digits it has, so nothing else reaches CSS.
 */
export function solidFillCss(fill, alpha) {
  if (fill === undefined || fill === null || fill === '' || fill === 'transparent') return 'transparent';
  const text = String(fill).trim();
  const a = alphaOr1(alpha);
  if (a >= 1) {
    if (HEX.test(text) || KEYWORD.test(text)) return text;
    const { r, g, b } = hexToRgb(text);
    return `rgb(${r}, ${g}, ${b})`;
  }
  const { r, g, b } = hexToRgb(text);
  return `rgba(${r}, ${g}, ${b}, ${Math.max(0, a)})`;
}

/**
 * The CSS gradient of a node or colour variable: stops sorted by `pos`, each
 * its colour by the solid rule and its position in percent; "radial" is a
 * circle at the centre, anything else linear at `angle` degrees (90 and no
 * stops when there is no gradient).
 */
export function gradientCss(source) {
  const g = source?.gradient && typeof source.gradient === 'object' ? source.gradient : {};
  const stops = (Array.isArray(g.stops) ? g.stops : []).filter((s) => s && typeof s === 'object')
    .map((s) => ({ s, pos: num(s.pos) }))
    .sort((a, b) => a.pos - b.pos)
    .map(({ s, pos }) => `${solidFillCss(s.color, s.alpha)} ${pos}%`);
  const list = stops.length ? ', ' + stops.join(', ') : '';
  if (source?.fillType === 'radial') return `radial-gradient(circle at center${list})`;
  return `linear-gradient(${num(g.angle, 90)}deg${list})`;
}

/** An address as a CSS `url("…")` with quotes, backslashes and line breaks escaped; "" for none. */
export function cssUrl(src) {
  const s = String(src ?? '');
  if (!s) return '';
  const body = s.replace(/[\\"]/g, '\\$&').replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `url("${body}")`;
}

const colorIn = (doc, id) => (id ? (doc.colors || []).find((c) => c && c.id === id) : undefined);
const solidColorIn = (doc, id) => {
  const c = colorIn(doc, id);
  return c && !isGradient(c) ? c : undefined;
};

/**
 * Background of a node as bound (`view`): a frame's or container's colour
 * variable (any type's for an image) else its own fill; gradients as an
 * image layer; an image's picture over the paint at its `fit`.
 */
export function fillStyle(view, doc = state, resolve = resolvedSrc) {
  const type = view.type;
  const varOk = type === 'frame' || type === 'container' || type === 'image';
  const source = (varOk && colorIn(doc, view.colorId)) || view;
  const out = {
    backgroundColor: '', backgroundImage: '', backgroundSize: '', backgroundPosition: '', backgroundRepeat: '',
  };
  const fill = view.fill ?? (type === 'frame' ? '#ffffff' : 'transparent');
  const picture = type === 'image' ? cssUrl(resolve(view.src)) : '';
  const fit = pick(IMAGE_FIT, view.fit) || 'cover';
  if (isGradient(source)) {
    out.backgroundColor = 'transparent';
    const grad = gradientCss(source);
    if (picture) {
      out.backgroundImage = `${picture}, ${grad}`;
      out.backgroundSize = `${fit}, 100% 100%`;
    } else {
      out.backgroundImage = grad;
      out.backgroundSize = '100% 100%';
    }
  } else {
    out.backgroundColor = solidFillCss(source === view ? fill : source.fill, source.alpha);
    if (picture) {
      out.backgroundImage = picture;
      out.backgroundSize = fit;
    }
  }
  if (type === 'image') {
    out.backgroundPosition = 'center';
    out.backgroundRepeat = 'no-repeat';
  }
  return out;
}

const legacyDefault = (node, legacy, other) => (LEGACY.has(node.type) ? legacy : other);
/** A node's own value for `key`, or `fallback` when it is missing or null. */
export const field = (node, key, fallback) => (node[key] === undefined || node[key] === null ? fallback : node[key]);

/** Border of a node: width, style and colour, or none at a width of 0. */
export function strokeStyle(node, doc = state) {
  const w = num(field(node, 'strokeW', legacyDefault(node, 1, 0)));
  if (!(w > 0)) return { borderWidth: '', borderStyle: '', borderColor: '' };
  const style = BORDER_STYLES.has(node.strokeStyle) ? node.strokeStyle : legacyDefault(node, 'dashed', 'solid');
  let color;
  if (node.type === 'container' || node.type === 'image') {
    const c = solidColorIn(doc, node.strokeColorId);
    color = c ? solidFillCss(c.fill, c.alpha) : 'transparent';
  } else {
    color = solidFillCss(field(node, 'stroke', legacyDefault(node, '#c7c7c7', 'transparent')), node.strokeOpacity);
  }
  return { borderWidth: px(w), borderStyle: style, borderColor: color };
}

/** Corner rounding: 50% for a circle, four corners (tl tr br bl) in corners mode, else the radius. */
export function radiusCss(node) {
  if (node.shape === 'circle') return '50%';
  if (node.radiusMode === 'corners') {
    const r = node.radii && typeof node.radii === 'object' ? node.radii : {};
    return [r.tl, r.tr, r.br, r.bl].map((v) => px(num(v))).join(' ');
  }
  return px(num(node.radius));
}

/** The box shadows of a node in list order ("" for none); colours from a solid colour variable, else black, at the entry's alpha. */
export function shadowCss(node, doc = state) {
  const list = Array.isArray(node.shadows) ? node.shadows : [];
  return list.filter((s) => s && typeof s === 'object').map((s) => {
    const c = solidColorIn(doc, s.colorId);
    const color = solidFillCss(c ? c.fill : '#000000', s.alpha);
    return `${px(num(s.x))} ${px(num(s.y))} ${px(num(s.blur))} ${px(num(s.spread))} ${color}`;
  }).join(', ');
}

/** Four sides {t, r, b, l} in px, zeros when absent. */
export function sidesCss(sides) {
  if (!sides || typeof sides !== 'object') return '0px 0px 0px 0px';
  return `${num(sides.t)}px ${num(sides.r)}px ${num(sides.b)}px ${num(sides.l)}px`;
}

/** The node's transform: rotation, then a horizontal flip, then a vertical one; "" for none. */
export function transformCss(node) {
  const parts = [];
  const r = num(node.rotation);
  if (r) parts.push(`rotate(${r}deg)`);
  if (node.flipH === true) parts.push('scaleX(-1)');
  if (node.flipV === true) parts.push('scaleY(-1)');
  return parts.join(' ');
}

/** True when a container scrolls: `scroll` truthy and not the text "none". */
export function scrollEnabled(node) {
  return !!node?.scroll && node.scroll !== 'none';
}

const fills = (node, axis) => node[axis] === 'fill';

/**
 * Placement and size of a node inside `parent` (a node, or null on the
 * canvas), as CSS properties: relative in a laid-out or single-child
 * parent, absolute at x, y elsewhere; sizes from the sizing modes, with the
 * main-axis fill of rows and columns sharing the free space.
 */
export function placementStyle(node, parent) {
  const out = {
    position: '', left: '', top: '', flex: '', minWidth: '', minHeight: '',
    width: '', height: '', whiteSpace: '', wordBreak: '', transform: '', opacity: '',
  };
  const kind = parent ? flexKind(parent) : null;
  const text = node.type === 'text';
  const autoText = isAutoWidth(node);
  const fillsRow = kind === 'row' && fills(node, 'wMode') && !autoText;
  const fillsColumn = kind === 'column' && fills(node, 'hMode') && !text;
  if (kind) {
    out.position = 'relative';
    out.flex = fillsRow || fillsColumn ? '1 1 0' : '0 0 auto';
    if (fillsRow) out.minWidth = '0';
    if (fillsColumn) out.minHeight = '0';
  } else if (parent && isSingleChild(parent)) {
    out.position = 'relative';
    out.flex = '0 0 auto';
  } else {
    out.position = 'absolute';
    out.left = px(num(node.x));
    out.top = px(num(node.y));
  }
  const axis = (mode, size) => (mode === 'fill' ? '100%' : mode === 'hug' ? 'fit-content' : px(num(size)));
  if (LEGACY.has(node.type) && parent && isSingleChild(parent)) {
    out.width = '100%';
    out.height = '100%';
  } else if (text) {
    out.height = 'auto';
    if (autoText) {
      out.width = 'auto';
      out.whiteSpace = 'pre';
    } else {
      out.whiteSpace = 'pre-wrap';
      out.wordBreak = 'break-word';
      out.width = fills(node, 'wMode') ? '100%' : px(num(node.w));
    }
  } else {
    out.width = axis(node.wMode, node.w);
    out.height = axis(node.hMode, node.h);
  }
  if (fillsRow) out.width = 'auto';
  if (fillsColumn) out.height = 'auto';
  out.transform = transformCss(node);
  const opacity = num(node.opacity, 1);
  out.opacity = opacity === 1 ? '' : String(opacity);
  return out;
}

/**
 * How a node lays out what it holds: a single-child frame or container is a
 * flex box aligning its child; a row, column or wrap a flex layout; a hidden
 * node is display none. `source` is whose layout counts (an instance's master).
 */
export function layoutStyle(node, source = node) {
  const out = {
    display: '', justifyContent: '', alignItems: '', alignContent: '', flexDirection: '', flexWrap: '',
    gap: '', rowGap: '', columnGap: '',
  };
  const hidden = node.visible === false;
  const a = source.alignment && typeof source.alignment === 'object' ? source.alignment : {};
  const h = pick(ALIGN_H, a.h) || 'flex-start';
  const v = pick(ALIGN_V, a.v) || 'flex-start';
  if (isSingleChild(source)) {
    out.display = hidden ? 'none' : 'flex';
    out.justifyContent = h;
    out.alignItems = v;
    return out;
  }
  const kind = flexKind(source);
  if (!kind) {
    if (hidden) out.display = 'none';
    return out;
  }
  out.display = hidden ? 'none' : 'flex';
  // Lines of a wrap pack at the top; a single-line row or column has no lines to pack.
  if (kind === 'wrap') out.alignContent = 'flex-start';
  if (kind === 'row' || kind === 'column') {
    out.flexDirection = kind;
    out.flexWrap = 'nowrap';
    out.gap = px(num(field(source, 'gap', 8)));
    out.justifyContent = kind === 'row' ? h : v;
    out.alignItems = kind === 'row' ? v : h;
  } else {
    out.flexDirection = 'row';
    out.flexWrap = 'wrap';
    out.rowGap = px(num(field(source, 'gapV', 8)));
    out.columnGap = px(num(field(source, 'gapH', 8)));
  }
  return out;
}

/** Scrolling of a container: a row scrolls across, a column down, anything else not at all. */
export function scrollStyle(node) {
  const kind = node.type === 'container' && scrollEnabled(node) ? flexKind(node) : null;
  if (kind === 'row') return { overflowX: 'auto', overflowY: 'hidden', scrolls: true };
  if (kind === 'column') return { overflowX: 'hidden', overflowY: 'auto', scrolls: true };
  return { overflowX: '', overflowY: '', scrolls: false };
}

/** Fill, border, corners, padding, margin, scroll and shadow of a boxed node (not text, icon or section). */
export function boxStyle(view, doc = state, resolve = resolvedSrc) {
  const type = view.type;
  const scroll = scrollStyle(view);
  return {
    ...fillStyle(view, doc, resolve),
    ...strokeStyle(view, doc),
    borderRadius: radiusCss(view),
    padding: type === 'frame' || type === 'container' ? sidesCss(view.padding) : '',
    margin: type === 'container' ? sidesCss(view.margin) : '',
    overflowX: scroll.overflowX,
    overflowY: scroll.overflowY,
    boxShadow: type === 'container' || type === 'image' ? shadowCss(view, doc) : '',
  };
}

/**
 * Text styling of a node: its text style (with the two overrides) or its
 * own size, weight and colour; the colour from its colour variable first.
 * `family` is the style's font family, to request once.
 */
export function textStyle(node, doc = state) {
  const own = solidColorIn(doc, node.colorId);
  const ownColor = own ? colorCss(own) : null;
  const typo = node.typoId ? (doc.typography || []).find((t) => t && t.id === node.typoId) : undefined;
  const weight = (w) => (WEIGHT.test(String(w ?? '')) ? String(w) : '400');
  const align = TEXT_ALIGN.has(node.alignment?.h) ? node.alignment.h : 'left';
  if (typo) {
    const styleColor = solidColorIn(doc, typo.colorId);
    const size = node.fontSizeOverride !== null && node.fontSizeOverride !== undefined
      ? num(node.fontSizeOverride, num(typo.fontSize, 16)) : num(typo.fontSize, 16);
    return {
      family: String(typo.fontFamily ?? ''),
      fontFamily: fontFamilyCss(typo.fontFamily),
      fontSize: px(size),
      fontWeight: weight(node.fontWeightOverride || typo.fontWeight),
      lineHeight: String(num(typo.lineHeight, 1.4)),
      letterSpacing: px(num(typo.letterSpacing)),
      color: ownColor || (styleColor ? colorCss(styleColor) : DEFAULT_TEXT),
      textAlign: align,
    };
  }
  return {
    family: '',
    fontFamily: '',
    fontSize: px(num(node.fontSize, 16)),
    fontWeight: weight(field(node, 'fontWeight', '400')),
    lineHeight: '1.4',
    letterSpacing: 'normal',
    color: ownColor || (node.color ? solidFillCss(node.color, 1) : DEFAULT_TEXT),
    textAlign: align,
  };
}

/** An icon's tint: its solid colour variable's fill, else white. */
export function iconTint(node, doc = state) {
  const c = solidColorIn(doc, node.colorId);
  return c ? solidFillCss(c.fill, 1) : DEFAULT_TINT;
}

/** The resize handles a selected node shows, by position (`nw` … `se`). */
export function resizeHandles(node) {
  if (node.type === 'frame') return ['s'];
  if (node.type === 'instance') return [];
  if (isAutoWidth(node)) return [];
  const set = (m) => m !== undefined && m !== null && m !== 'fixed';
  const wFree = set(node.wMode);
  const hFree = set(node.hMode) || node.type === 'text';
  return RESIZE_HANDLES.filter((h) => {
    if (h.length === 2) return !wFree && !hFree;
    if (h === 'w' || h === 'e') return !wFree;
    return !hFree;
  });
}

/** Whether a selected node shows corner-radius handles: a container or image that is neither a circle nor in corners mode. */
export function hasRadiusHandles(node) {
  return (node.type === 'container' || node.type === 'image') && node.shape !== 'circle' && node.radiusMode !== 'corners';
}

/** Where each corner-radius handle sits within the node, in px: inset = min(max(radius, 10), min(w, h) / 2). */
export function radiusHandlePoints(node) {
  const w = num(node.w);
  const h = num(node.h);
  const inset = Math.min(Math.max(num(node.radius), 10), Math.min(w, h) / 2);
  return { nw: [inset, inset], ne: [w - inset, inset], sw: [inset, h - inset], se: [w - inset, h - inset] };
}

/** A drag's transform: the translation by (dx, dy) world px, then the node's own rotation and flips. */
export function dragTransformCss(node, dx, dy) {
  const rest = transformCss(node);
  return `translate(${num(dx)}px, ${num(dy)}px)${rest ? ' ' + rest : ''}`;
}

/** The classes of a node's element after `node` (or `ghost`): `text-node` for text, else the type when it is a known one. */
export function typeClass(node) {
  if (node.type === 'text') return 'text-node';
  return TYPES.has(node.type) ? node.type : '';
}

/** Where a frame's screen fold sits (its `screenH`), or null when the frame is not taller than its screen. */
export function foldTop(node) {
  const h = num(node.h);
  const screen = num(node.screenH, h);
  return h > screen + 0.5 ? screen : null;
}

/** The roots of the open page in paint order: sections first, then the rest, each in document order. */
export function paintOrder(roots) {
  return [...roots.filter((n) => n.type === 'section'), ...roots.filter((n) => n.type !== 'section')];
}
