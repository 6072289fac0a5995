// Colour variables, themes and colour roles as plain data and functions:
// hex, RGB and HSV conversions, a colour's CSS, where gradient handles sit,
// and the edits of colours, themes and roles. Nothing here reads the page;
// colors.js draws the Color board, its picker and the theme switch with these.
//
// Each colour keeps one value per theme in `values`; its top-level fillType,
// fill, alpha and gradient mirror the value of the previewed theme so every
// reader can use them directly. Edits work on the mirror and are written back
// into values[activeThemeId] before the commit. Previewing another theme is not
// a commit: the new activeThemeId and mirrors travel with the next one.
//
// Everything that reaches CSS is rebuilt from parsed numbers, so a stored
// colour text can never break out of a declaration.

import { state, makeColorValue, nextIdFor, SCHEME_ROLES } from './state.js';
import { saveHistory } from './history.js';

/** The hex a new colour (and a theme value with nothing to copy) starts from. */
export const NEW_COLOR = '#5b8af5';
/** The checkerboard under a swatch, as a CSS background layer. */
export const CHECKER = 'repeating-conic-gradient(#5a5a5a 0 25%, #888 0 50%) 0/12px 12px';

// ---- conversions ----

/** Reads a hex text into {r, g, b}: "#" dropped, three digits expanded, 0 for unreadable channels. */
export function hexToRgb(hex) {
  let s = String(hex ?? '').replace(/^#/, '');
  if (/^[0-9a-fA-F]{3}$/.test(s)) s = s.split('').map((c) => c + c).join('');
  const ch = (i) => {
    const part = s.slice(i, i + 2);
    return /^[0-9a-fA-F]{2}$/.test(part) ? parseInt(part, 16) : 0;
  };
  return { r: ch(0), g: ch(2), b: ch(4) };
}

/** A channel rounded and clamped to 0–255; 0 for anything unreadable. */
export const byte = (v) => Math.min(255, Math.max(0, Math.round(Number(v) || 0)));

/** "#rrggbb" in lower case, each channel clamped to 0–255 and rounded. */
export function rgbToHex(r, g, b) {
  return '#' + [r, g, b].map((v) => byte(v).toString(16).padStart(2, '0')).join('');
}

/** Standard RGB → HSV: hue 0–360, saturation and value 0–1. */
export function rgbToHsv(r, g, b) {
  const R = r / 255; const G = g / 255; const B = b / 255;
  const max = Math.max(R, G, B); const min = Math.min(R, G, B);
  const d = max - min;
  let h = 0;
  if (d) {
    if (max === R) h = ((G - B) / d) % 6;
    else if (max === G) h = (B - R) / d + 2;
    else h = (R - G) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  return { h, s: max ? d / max : 0, v: max };
}

/** Standard HSV → RGB, channels 0–255 (not rounded). */
export function hsvToRgb(h, s, v) {
  const hh = ((h % 360) + 360) % 360 / 60;
  const c = v * s;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = v - c;
  const [r, g, b] = hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x]
    : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  return { r: (r + m) * 255, g: (g + m) * 255, b: (b + m) * 255 };
}

/** A number clamped to 0–1; 0 for anything unreadable. */
export const clamp01 = (v) => Math.min(1, Math.max(0, Number(v) || 0));
/** An alpha clamped to 0–1; 1 (opaque) when it is missing or unreadable. */
export const alphaOf = (a) => (a === undefined || a === null || !Number.isFinite(Number(a)) ? 1 : clamp01(a));

/** The CSS rgba() of a hex text and an alpha, both read as above. */
export function rgba(hex, alpha) {
  const { r, g, b } = hexToRgb(hex);
  return `rgba(${r}, ${g}, ${b}, ${alphaOf(alpha)})`;
}

/** CSS gradient of a colour value: stops sorted by position; radial is a circle at the centre. */
export function gradientCss(value) {
  const g = value?.gradient || {};
  const stops = (Array.isArray(g.stops) ? g.stops : []).slice()
    .sort((a, b) => (Number(a.pos) || 0) - (Number(b.pos) || 0))
    .map((s) => `${rgba(s.color, s.alpha)} ${Number(s.pos) || 0}%`);
  if (value?.fillType === 'radial') return `radial-gradient(circle at center, ${stops.join(', ')})`;
  const angle = Number.isFinite(Number(g.angle)) ? Number(g.angle) : 90;
  return `linear-gradient(${angle}deg, ${stops.join(', ')})`;
}

/** The colour as a CSS background: transparent for none, its gradient, or rgba from hex and alpha. */
export function colorCss(color) {
  if (!color) return 'transparent';
  if (color.fillType === 'linear' || color.fillType === 'radial') return gradientCss(color);
  if (!color.fill || color.fill === 'transparent') return 'transparent';
  return rgba(color.fill, color.alpha);
}

/** A swatch background: the colour as an image layer over a checkerboard, so translucency shows. */
export function swatchBg(color) {
  const css = colorCss(color);
  const layer = css.startsWith('linear-gradient') || css.startsWith('radial-gradient')
    ? css : `linear-gradient(${css}, ${css})`;
  return `${layer}, ${CHECKER}`;
}

// ---- gradient handles, in a unit square ----

function direction(angle) {
  const t = (Number(angle) || 0) * Math.PI / 180;
  const dx = Math.sin(t); const dy = -Math.cos(t);
  return { dx, dy, half: (Math.abs(dx) + Math.abs(dy)) / 2 };
}

/** Where a linear stop's handle sits for an angle (degrees) and a position (0–100). */
export function linearStopPoint(angle, pos) {
  const { dx, dy, half } = direction(angle);
  const k = (pos / 100 - 0.5) * 2 * half;
  return { x: 0.5 + k * dx, y: 0.5 + k * dy };
}

/** The position (0–100) a linear stop handle dragged to (x, y) gets. */
export function linearPosAt(angle, x, y) {
  const { dx, dy, half } = direction(angle);
  const p = ((x - 0.5) * dx + (y - 0.5) * dy) / (2 * half) + 0.5;
  return clamp01(p) * 100;
}

/** The angle (whole degrees, 0–359) a drag of the gradient line to (x, y) gives. */
export function angleAt(x, y) {
  let a = Math.atan2(x - 0.5, -(y - 0.5)) * 180 / Math.PI;
  if (a < 0) a += 360;
  return Math.round(a) % 360;
}

/** Where a radial stop's handle sits: along the horizontal radius. */
export function radialStopPoint(pos) {
  return { x: 0.5 + (pos / 100) * 0.5, y: 0.5 };
}

/** The position (0–100) a radial stop handle dragged to (x, y) gets. */
export function radialPosAt(x, y) {
  return clamp01(Math.hypot(x - 0.5, y - 0.5) / 0.5) * 100;
}

// ---- themes and edits ----

function copyValue(v) {
  return JSON.parse(JSON.stringify(v));
}

function mirrorOf(c) {
  return copyValue({ fillType: c.fillType, fill: c.fill, alpha: c.alpha, gradient: c.gradient });
}

function setMirror(c, v) {
  const copy = copyValue(v);
  c.fillType = copy.fillType;
  c.fill = copy.fill;
  c.alpha = copy.alpha;
  c.gradient = copy.gradient;
}

function ownValues(c) {
  if (!c.values || typeof c.values !== 'object' || Array.isArray(c.values)) c.values = {};
  return c.values;
}

/** The selected colour variable, or undefined. */
export function selectedColor(doc = state) {
  return (doc.colors || []).find((c) => c.id === doc.selectedColorId);
}

/** Writes a colour's mirror into its value for the previewed theme. */
export function writeBack(color, doc = state) {
  if (!color || !doc.activeThemeId) return;
  ownValues(color)[doc.activeThemeId] = mirrorOf(color);
}

/** Makes a theme the previewed one and loads every colour's value for it into the mirror. */
export function loadThemeValues(themeId, doc = state) {
  doc.activeThemeId = themeId;
  for (const c of doc.colors || []) {
    const values = ownValues(c);
    let v = Object.hasOwn(values, themeId) ? values[themeId] : undefined;
    if (!v) {
      const first = Object.values(values)[0];
      v = first ? copyValue(first) : makeColorValue(NEW_COLOR);
      values[themeId] = v;
    }
    setMirror(c, v);
  }
}

/**
 * Adds a theme; every colour gets a copy of its value under the previewed theme
 * (else its first value, else the default blue). Not previewed, not committed.
 */
export function addTheme(name, brightness = 'dark', doc = state) {
  const id = nextIdFor('nextThemeId');
  const theme = { id, name: String(name ?? ''), brightness: brightness === 'light' ? 'light' : 'dark' };
  doc.themes.push(theme);
  for (const c of doc.colors || []) {
    const values = ownValues(c);
    const from = (Object.hasOwn(values, doc.activeThemeId) && values[doc.activeThemeId]) || Object.values(values)[0];
    values[id] = from ? copyValue(from) : makeColorValue(NEW_COLOR);
  }
  return theme;
}

/**
 * Removes a theme and every colour's value for it; a removed preview moves to
 * the first remaining theme. Refuses (false) the last theme or an unknown one. Not committed.
 */
export function removeTheme(themeId, doc = state) {
  const i = (doc.themes || []).findIndex((t) => t.id === themeId);
  if (i < 0 || doc.themes.length <= 1) return false;
  doc.themes.splice(i, 1);
  for (const c of doc.colors || []) delete ownValues(c)[themeId];
  if (doc.activeThemeId === themeId) loadThemeValues(doc.themes[0].id, doc);
  return true;
}

/** Finishes an edit of the selected colour: writes it back for the previewed theme and commits. */
export function commitColor() {
  writeBack(selectedColor());
  return saveHistory();
}

/** Adds a colour: #5b8af5 under every theme, named color<k>, selected; commits. */
export function addColor() {
  if (state.readonly) return null;
  const id = nextIdFor('nextColorId');
  const values = {};
  for (const t of state.themes) values[t.id] = makeColorValue(NEW_COLOR);
  const c = { id, name: 'color' + id.slice(1), values };
  setMirror(c, values[state.activeThemeId] || makeColorValue(NEW_COLOR));
  state.colors.push(c);
  state.selectedColorId = id;
  saveHistory();
  return c;
}

/** Deletes a colour; the selection moves to the first colour, roles that used it become null; commits. */
export function deleteColor(id) {
  if (state.readonly) return false;
  const i = state.colors.findIndex((c) => c.id === id);
  if (i < 0) return false;
  state.colors.splice(i, 1);
  if (state.selectedColorId === id) state.selectedColorId = state.colors[0]?.id ?? null;
  const roles = state.colorRoles || {};
  for (const k of Object.keys(roles)) if (roles[k] === id) roles[k] = null;
  saveHistory();
  return true;
}

/** Maps a role to a colour id, or to null for none; commits. */
export function setRole(role, colorId) {
  if (state.readonly || !SCHEME_ROLES.some((r) => r.id === role)) return;
  if (!state.colorRoles || typeof state.colorRoles !== 'object') state.colorRoles = {};
  state.colorRoles[role] = colorId || null;
  saveHistory();
}
