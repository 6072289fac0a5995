// The canvas's running pointer gesture, shared by the modules that run one
// (canvas.js dispatches moves and releases, canvas-drag.js drags), and what
// a drag changed on the page to let its nodes leave their clipping boxes.

import { $ } from './utils.js';
import { elOf } from './canvas-measure.js';

/** The pointer's page state. */
export const pointer = {
  gesture: null, // the running gesture (pan, drag, draw, marquee, resize, radius); null when none
  lastPress: null, // the press remembered for double clicks
  unclipped: [], // the ancestors a drag unclipped, with their saved overflow styles
  started: false, // initCanvasEvents ran
};

/** Gives the ancestors a drag unclipped their overflow styles back. */
export function restoreUnclipped() {
  for (const u of pointer.unclipped) {
    u.el.style.overflow = u.overflow;
    u.el.style.overflowX = u.overflowX;
    u.el.style.overflowY = u.overflowY;
  }
  pointer.unclipped = [];
}

/** Lets `nodes`' elements show outside every clipping ancestor on the canvas until restoreUnclipped. */
export function unclipAncestors(nodes) {
  const canvasEl = $('canvas');
  const seen = new Set(pointer.unclipped.map((u) => u.el));
  for (const n of nodes) {
    for (let el = elOf(n.id)?.parentElement; el && el !== canvasEl; el = el.parentElement) {
      if (seen.has(el)) continue;
      seen.add(el);
      pointer.unclipped.push({ el, overflow: el.style.overflow, overflowX: el.style.overflowX, overflowY: el.style.overflowY });
      el.style.overflow = 'visible';
      el.style.overflowX = 'visible';
      el.style.overflowY = 'visible';
    }
  }
}
