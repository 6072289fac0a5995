// The two canvas rulers: world coordinates along the viewport's top and left
// edges, drawn on 2D surfaces at the current pan and zoom.
//
// A world coordinate v shows at viewport position v × zoom + pan; the rulers
// start RW px into the viewport, so on a ruler it sits at v × zoom + pan − RW.
// Which ticks and labels to draw is worked out by `rulerTicks`, a plain
// function; `drawRulers` only paints what it answers.

import { state } from './state.js';
import { $ } from './utils.js';
import { frames } from './frame.js';

/** Ruler thickness in px. */
export const RW = 26;
export const RULER_LINE = 'rgba(255,255,255,0.13)';
export const TICK = '#555';
export const LABEL = '#8a8d96';
export const LABEL_FONT = '9px IBM Plex Mono, monospace';
/** Tick length, and where the label's baseline (or, on the vertical ruler, its bottom) sits across the ruler. */
const TICK_LEN = 6;
const LABEL_ACROSS = 13;
const LABEL_GAP = 2;

/** World units between ticks at that zoom: 10 above 4, 20 above 2, 50 above 0.5, 100 above 0.2, else 200. */
export function rulerStep(zoom) {
  if (zoom > 4) return 10;
  if (zoom > 2) return 20;
  if (zoom > 0.5) return 50;
  if (zoom > 0.2) return 100;
  return 200;
}

/** Most ticks one ruler draws: far more than any screen holds at the smallest step. */
export const MAX_RULER_TICKS = 4096;

/**
 * The ticks of a ruler `length` px long for that zoom and pan (the pan along
 * the ruler's axis): every multiple of the step whose position falls on the
 * ruler, as {value (world units), pos (px along the ruler), label (true at
 * every fifth step)}. Empty for a zoom or pan that is not a finite number,
 * for ticks closer than a pixel, and for a view panned so far that
 * neighbouring ticks can no longer be told apart; never more than
 * MAX_RULER_TICKS, so drawing ends whatever the view.
 */
export function rulerTicks(zoom, pan, length) {
  if (!Number.isFinite(zoom) || zoom <= 0 || !Number.isFinite(pan) || !Number.isFinite(length) || !(length > 0)) return [];
  const step = rulerStep(zoom);
  if (step * zoom < 1) return [];
  const first = Math.ceil((RW - pan) / zoom / step);
  const last = Math.floor((RW + length - pan) / zoom / step);
  if (!Number.isSafeInteger(first) || !Number.isSafeInteger(last)) return [];
  const count = Math.min(last - first + 1, MAX_RULER_TICKS);
  const out = [];
  for (let i = 0; i < count; i++) {
    const value = (first + i) * step + 0; // never -0
    const pos = value * zoom + pan - RW;
    if (pos < 0 || pos > length) continue;
    out.push({ value, pos, label: Math.abs(value) % (5 * step) < step / 2 });
  }
  return out;
}

// Sizes the surface in css px and in device pixels; answers its 2D context, or null.
function prepare(surface, left, top, w, h) {
  const ctx = surface.getContext?.('2d');
  if (!ctx) return null;
  const dpr = globalThis.devicePixelRatio || 1;
  Object.assign(surface.style, { left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px` });
  const pw = Math.max(0, Math.round(w * dpr));
  const ph = Math.max(0, Math.round(h * dpr));
  if (surface.width !== pw) surface.width = pw;
  if (surface.height !== ph) surface.height = ph;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

function drawOne(surface, horizontal, vw, vh) {
  const length = Math.max(0, (horizontal ? vw : vh) - RW);
  const ctx = horizontal ? prepare(surface, RW, 0, length, RW) : prepare(surface, 0, RW, RW, length);
  if (!ctx) return;
  ctx.fillStyle = RULER_LINE;
  if (horizontal) ctx.fillRect(0, RW - 1, length, 1);
  else ctx.fillRect(RW - 1, 0, 1, length);
  const ticks = rulerTicks(state.zoom, horizontal ? state.panX : state.panY, length);
  ctx.fillStyle = TICK;
  for (const t of ticks) {
    if (horizontal) ctx.fillRect(Math.round(t.pos), RW - TICK_LEN, 1, TICK_LEN);
    else ctx.fillRect(RW - TICK_LEN, Math.round(t.pos), TICK_LEN, 1);
  }
  ctx.fillStyle = LABEL;
  ctx.font = LABEL_FONT;
  for (const t of ticks) {
    if (!t.label) continue;
    const text = String(Math.round(t.value));
    if (horizontal) {
      ctx.textAlign = 'left';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(text, t.pos + LABEL_GAP, LABEL_ACROSS);
    } else {
      // A quarter turn anticlockwise; right-aligned so the text runs down from 2 px below the tick.
      ctx.save();
      ctx.translate(LABEL_ACROSS, t.pos + LABEL_GAP);
      ctx.rotate(-Math.PI / 2);
      ctx.textAlign = 'right';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(text, 0, 0);
      ctx.restore();
    }
  }
}

/** Redraws both rulers for the current view; a missing surface or viewport is skipped. */
export function drawRulers() {
  const wrap = $('canvas-wrap');
  if (!wrap) return;
  drawBoth(wrap.clientWidth, wrap.clientHeight);
}

// Both rulers for a viewport of vw × vh px.
function drawBoth(vw, vh) {
  const h = $('ruler-h-canvas');
  const v = $('ruler-v-canvas');
  if (h) drawOne(h, true, vw, vh);
  if (v) drawOne(v, false, vw, vh);
}

// The rulers' own page state.
const rulers = {
  soon: null, // the queued frame job of drawRulersSoon (its read, then its write)
  observed: null, // the viewport whose size changes redraw the rulers
};

/**
 * Redraws the rulers in the next frame (the viewport measured among the
 * frame's reads, the rulers painted among its writes); calls before it are
 * folded into one. Without a frame clock in the page it draws at once.
 */
export function drawRulersSoon() {
  if (rulers.soon) return;
  if (typeof globalThis.requestAnimationFrame !== 'function') {
    drawRulers();
    return;
  }
  rulers.soon = frames.read(() => {
    const wrap = $('canvas-wrap');
    if (!wrap) {
      rulers.soon = null;
      return;
    }
    const vw = wrap.clientWidth;
    const vh = wrap.clientHeight;
    rulers.soon = frames.write(() => {
      rulers.soon = null;
      drawBoth(vw, vh);
    });
  });
}

/** Redraws the rulers whenever the canvas viewport changes size (window resized, maximised, full screen); once. */
export function initRulers() {
  const wrap = $('canvas-wrap');
  if (!wrap || rulers.observed === wrap) return;
  rulers.observed = wrap;
  const RO = globalThis.ResizeObserver;
  if (typeof RO === 'function') new RO(() => drawRulersSoon()).observe(wrap);
  else globalThis.addEventListener?.('resize', drawRulersSoon);
}
