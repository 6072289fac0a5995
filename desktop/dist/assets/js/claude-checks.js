// Design checks: Claude cannot see the canvas, so the editor measures the
// drawn screens and reports what a person would notice — faint text,
// elements sticking out of their parent or the screen, content below or cut
// off at the bottom of the screen, and tap targets that are too small.
//
// The rules run on measurements: a node's drawn rectangle, its computed
// text colour and size, and the backdrop behind it. `domMeasure` reads them
// from the live drawing; tests hand in fixed ones.

import { state, getNode } from './state.js';
import { isScreenFrame, ancestorsOf } from './nodes.js';
import { need, fail, plural, q, commit } from './claude-shared.js';

export const CONTRAST_NORMAL = 4.5;
export const CONTRAST_LARGE = 3;
export const LARGE_TEXT_PX = 24;
export const LARGE_BOLD_TEXT_PX = 18.66;
export const OVERFLOW_TOLERANCE = 1;
export const MIN_TAP_HEIGHT = 43.5;
export const QUOTED_CHARS = 30;

const clamp255 = (v) => Math.max(0, Math.min(255, v));

/**
 * A computed CSS colour as [r, g, b] or [r, g, b, a] (channels 0–255, alpha
 * 0–1): rgb()/rgba() with numbers or percentages, and color(srgb r g b [/ a])
 * with channels 0–1 or percentages; null for anything else.
 */
export function parseColor(text) {
  const s = String(text ?? '').trim().toLowerCase();
  let m = /^rgba?\(([^)]*)\)$/.exec(s);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean);
    if (parts.length < 3 || parts.length > 4) return null;
    const ch = parts.slice(0, 3).map((p) => (p.endsWith('%') ? parseFloat(p) * 2.55 : parseFloat(p)));
    if (!ch.every(Number.isFinite)) return null;
    const out = ch.map(clamp255);
    if (parts.length === 4) {
      const a = parts[3].endsWith('%') ? parseFloat(parts[3]) / 100 : parseFloat(parts[3]);
      if (!Number.isFinite(a)) return null;
      out.push(Math.max(0, Math.min(1, a)));
    }
    return out;
  }
  m = /^color\(\s*srgb\s+([^)]*)\)$/.exec(s);
  if (m) {
    const [chans, alpha] = m[1].split('/');
    const parts = chans.trim().split(/\s+/).filter(Boolean);
    if (parts.length !== 3) return null;
    const ch = parts.map((p) => (p.endsWith('%') ? parseFloat(p) / 100 : parseFloat(p)));
    if (!ch.every(Number.isFinite)) return null;
    const out = ch.map((v) => clamp255(v * 255));
    if (alpha !== undefined) {
      const t = alpha.trim();
      const a = t.endsWith('%') ? parseFloat(t) / 100 : parseFloat(t);
      if (!Number.isFinite(a)) return null;
      out.push(Math.max(0, Math.min(1, a)));
    }
    return out;
  }
  return null;
}

/** WCAG relative luminance of [r, g, b] (0–255). */
export function luminance(rgb) {
  const lin = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
}

/** The contrast ratio of two colours, 1 to 21. */
export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** 3 for large text (24 px, or 18.66 px at weight 700 and above), else 4.5. */
export function neededRatio(fontSize, fontWeight) {
  const size = Number(fontSize) || 0;
  const weight = Number(fontWeight) || 400;
  return size >= LARGE_TEXT_PX || (size >= LARGE_BOLD_TEXT_PX && weight >= 700) ? CONTRAST_LARGE : CONTRAST_NORMAL;
}

/**
 * The single colour behind a text, from the node layers above it, nearest
 * first ({image, color}): null when a layer shows a picture or gradient; the
 * first colour that is opaque enough (no alpha or above 0.5); white past them.
 */
export function backdropOf(layers) {
  for (const layer of layers) {
    if (layer.image && layer.image !== 'none') return null;
    const c = layer.color;
    if (c && (c.length < 4 || c[3] > 0.5)) return c.slice(0, 3);
  }
  return [255, 255, 255];
}

function isTappable(node) {
  const action = node.action?.type;
  if (action && action !== 'none') return true;
  return /button|btn|cta/i.test(String(node.name ?? ''));
}

// Nodes below the screen, depth first, each before its children.
function walk(screen) {
  const out = [];
  const seen = new Set([screen.id]);
  const visit = (node) => {
    for (const id of Array.isArray(node.children) ? node.children : []) {
      if (seen.has(id)) continue;
      const child = getNode(id);
      if (!child) continue;
      seen.add(id);
      out.push(child);
      visit(child);
    }
  };
  visit(screen);
  return out;
}

/**
 * The issues of one screen, in walk order, from measurements: `measure`
 * gives {rect(node), text(node) → {color, fontSize, fontWeight}, backdrop(node)
 * → [r,g,b] or null, zoom}. A screen without a rectangle has none.
 */
export function lintScreen(screen, measure = domMeasure()) {
  const F = measure.rect(screen);
  if (!F) return [];
  const z = measure.zoom || 1;
  const issues = [];
  const flagged = new Set();
  const add = (node, problem) => issues.push({ id: node.id, name: node.name, screen: screen.name, problem });
  for (const node of walk(screen)) {
    if (node.visible === false) continue;
    const r = measure.rect(node);
    if (!r) continue;
    if (node.type === 'text' && String(node.text ?? '').trim()) {
      const t = measure.text(node);
      const bg = measure.backdrop(node);
      if (t && t.color && bg) {
        const ratio = contrastRatio(t.color, bg);
        const needs = neededRatio(t.fontSize, t.fontWeight);
        if (ratio < needs) {
          add(node, `text ${q(String(node.text).slice(0, QUOTED_CHARS))} has ${ratio.toFixed(1)}:1 contrast against its background (needs ${needs}:1)`);
        }
      }
    }
    const parentIsScreen = node.parentId === screen.id || node.parentId === null || node.parentId === undefined;
    if (!parentIsScreen && flagged.has(node.parentId)) {
      flagged.add(node.id);
      continue;
    }
    const parent = parentIsScreen ? null : getNode(node.parentId);
    const P = parentIsScreen ? F : measure.rect(parent);
    if (P) {
      const over = Math.max(r.right - P.right, P.left - r.left) / z;
      if (over > OVERFLOW_TOLERANCE) {
        flagged.add(node.id);
        const where = parentIsScreen ? 'the screen' : q(parent.name);
        add(node, `sticks out ${Math.round(over)}px past ${where} — shrink it or its siblings, let siblings share the row with width "fill", or use a wrap layout`);
        continue;
      }
    }
    // Strictly past one pixel above the bottom: a top exactly 1 px above it still shows a sliver (cut off).
    if (r.top > F.bottom - 1) {
      flagged.add(node.id);
      add(node, 'is below the bottom of the screen and can\'t be seen — tighten spacing, or make the screen taller so it scrolls');
      continue;
    }
    if (r.bottom > F.bottom + 1) {
      flagged.add(node.id);
      add(node, `is cut off at the bottom of the screen (${Math.round((r.bottom - F.bottom) / z)}px hidden) — tighten spacing, or make the screen taller so it scrolls`);
      continue;
    }
    if (node.type !== 'text' && isTappable(node)) {
      const h = (r.bottom - r.top) / z;
      if (h < MIN_TAP_HEIGHT) add(node, `tap target is ${Math.round(h)}px tall (44px minimum)`);
    }
  }
  return issues;
}

/**
 * Measurements read from the live drawing (elements "node-<id>"). Meant for
 * one pass over a drawing that does not change meanwhile: the fill of an
 * element behind several texts is read once.
 */
export function domMeasure(doc = globalThis.document) {
  const elOf = (node) => (node && doc ? doc.getElementById(`node-${node.id}`) : null);
  const view = doc?.defaultView ?? globalThis;
  const layers = new Map();
  const rects = new Map();
  const layerOf = (el) => {
    let layer = layers.get(el);
    if (!layer) {
      const cs = view.getComputedStyle(el);
      layer = { image: cs.backgroundImage, color: parseColor(cs.backgroundColor) };
      layers.set(el, layer);
    }
    return layer;
  };
  return {
    zoom: state.zoom || 1,
    // A parent's rectangle is asked for again by each of its children: read once.
    rect(node) {
      if (rects.has(node)) return rects.get(node);
      const el = elOf(node);
      let r = null;
      if (el) {
        // An element without layout boxes has the empty rectangle at 0, 0; only such a one needs the longer question.
        const b = el.getBoundingClientRect();
        const empty = b.width === 0 && b.height === 0 && b.left === 0 && b.top === 0;
        if (!empty || el.getClientRects().length > 0) r = { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
      }
      if (node) rects.set(node, r);
      return r;
    },
    text(node) {
      const el = elOf(node);
      if (!el) return null;
      const cs = view.getComputedStyle(el);
      return { color: parseColor(cs.color), fontSize: parseFloat(cs.fontSize), fontWeight: cs.fontWeight };
    },
    backdrop(node) {
      const el = elOf(node);
      const above = [];
      for (let cur = el?.parentElement; cur && cur.classList.contains('node'); cur = cur.parentElement) above.push(layerOf(cur));
      return backdropOf(above);
    },
  };
}

// The screen a node is on: itself when it is a screen, else the nearest screen above.
function screenOf(node) {
  if (!node) return null;
  if (isScreenFrame(node)) return node;
  return ancestorsOf(node).find((a) => isScreenFrame(a)) ?? null;
}

/** The issues of the distinct screens holding `nodes`, screen after screen; none when no node is on a screen. */
export function issuesOf(nodes, measure) {
  const screens = [];
  // Siblings share their screen: their parent's chain is walked once.
  const underParent = new Map();
  for (const n of nodes) {
    const inside = !!n && !isScreenFrame(n);
    let s;
    if (inside && underParent.has(n.parentId)) s = underParent.get(n.parentId);
    else s = screenOf(n);
    if (inside) underParent.set(n.parentId, s);
    if (s && !screens.includes(s)) screens.push(s);
  }
  if (!screens.length) return [];
  const m = measure ?? domMeasure();
  return screens.flatMap((s) => lintScreen(s, m));
}

/** The result unchanged when `issues` is empty; otherwise a copy whose summary counts them and which carries them. */
export function withIssues(result, issues) {
  if (!issues.length) return result;
  return { ...result, summary: `${result.summary} — ${plural(issues.length, 'issue')} to fix (see issues)`, issues };
}

/**
 * The result unchanged when the screens holding `nodes` have no issues;
 * otherwise a copy whose summary counts them and which carries `issues`.
 */
export function withChecks(result, nodes, measure) {
  return withIssues(result, issuesOf(nodes, measure));
}

/**
 * `commit` (the selection becomes `ids` when given) that also measures the
 * screens holding `nodes` right after the canvas is drawn: later the panels
 * beside it change the page, and reading the drawing then would lay the
 * whole page out again. Answers the issues, for `withIssues`.
 */
export function commitChecked(ids, nodes) {
  let issues = [];
  commit(ids, () => {
    issues = issuesOf(nodes);
  });
  return issues;
}

/** The check_design handler: one screen by id, or every screen of the document. */
export function checkDesign(args = {}, measure) {
  let screens;
  if (args.id !== undefined) {
    const node = need(getNode(args.id), args.id);
    if (!isScreenFrame(node)) fail(`${q(node.name)} isn't a screen`);
    screens = [node];
  } else {
    screens = state.nodes.filter((n) => isScreenFrame(n));
  }
  const m = measure ?? domMeasure();
  const issues = screens.flatMap((s) => lintScreen(s, m));
  if (issues.length) {
    const withIssues = new Set(issues.map((i) => i.screen)).size;
    return { ok: true, summary: `${plural(issues.length, 'issue')} on ${plural(withIssues, 'screen')}`, issues };
  }
  return { ok: true, summary: `No issues on ${plural(screens.length, 'screen')}`, issues: [] };
}
