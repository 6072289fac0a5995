// The marks the canvas's gestures draw over the design: snap guides with
// their gap badges, the drop target's mark and the insertion line, and the
// selection box. Each remembers what it shows, so a move that changes none
// of them writes nothing; where they go is worked out in
// canvas-place-rules.js.

import { state } from './state.js';
import { $ } from './utils.js';
import { guideMarks, dropLineBox, selectionBox } from './canvas-place-rules.js';
import { elOf, zoomNow, wrapRect } from './canvas-measure.js';

// What the marks show now.
const marks = {
  dropMarked: null, // the element marked as drop target
  lineShown: '', // the insertion line's place as a key, '' when hidden
  guidesShown: '', // the guides on screen as a key, '' for none
  guidesHeld: false, // the guide layer keeps elements (shown or hidden)
};

// ---- guides -----------------------------------------------------------------------

// The guide layer's element at `index` (made when missing) as `cls`, placed by
// `box` ([left, top, width, height, transform], "" for none) and holding
// `text`. The elements of the last guides are reused and only what differs is
// written: a fresh element costs WebKitGTK a repaint of the whole canvas, and
// in Chromium any element added to or taken from the page, or a text node
// replaced, makes it match the page's `:has()` rules again and restyle every
// tooltip. So the text is changed in its own text node, and guides no longer
// shown are hidden by their style until the layer is emptied.
function guideEl(layer, index, cls, box, text) {
  let el = layer.children[index];
  if (!el) {
    el = layer.ownerDocument.createElement('div');
    layer.appendChild(el);
  }
  if (el.className !== cls) el.className = cls;
  const st = el.style;
  if (st.display) st.display = '';
  const names = ['left', 'top', 'width', 'height', 'transform'];
  for (let i = 0; i < names.length; i++) if (st[names[i]] !== box[i]) st[names[i]] = box[i];
  const words = el.firstChild;
  if (words) {
    if (words.data !== text) words.data = text;
  } else if (text) {
    el.textContent = text;
  }
}

/**
 * Draws guides (world units) on the guide layer, each a 1 px line with its
 * gap as a badge; elements left over from more guides before stay hidden
 * (none for no guides).
 */
export function drawGuides(guides) {
  const layer = $('snap-guides');
  if (!layer) return;
  const { key, marks: shown } = guideMarks(guides, { zoom: zoomNow(), panX: Number(state.panX) || 0, panY: Number(state.panY) || 0 });
  if (key === marks.guidesShown) return;
  marks.guidesShown = key;
  shown.forEach((m, i) => guideEl(layer, i, m.cls, m.box, m.text));
  for (let i = shown.length; i < layer.children.length; i++) {
    const st = layer.children[i].style;
    if (st.display !== 'none') st.display = 'none';
  }
  marks.guidesHeld = layer.children.length > 0;
}

/** Empties the guide layer. */
export function clearGuides() {
  if (!marks.guidesShown && !marks.guidesHeld) return;
  marks.guidesShown = '';
  marks.guidesHeld = false;
  $('snap-guides')?.replaceChildren();
}

// ---- drop display -----------------------------------------------------------------

function dropLine() {
  const doc = globalThis.document;
  let line = doc.getElementById('drop-line');
  if (!line) {
    line = doc.createElement('div');
    line.id = 'drop-line';
    line.hidden = true;
    doc.body.appendChild(line);
  }
  return line;
}

/**
 * Shows a drop result: marks the receiving node's element and places the
 * insertion line (at least 2 px thick, centred on its position); null
 * clears both.
 */
export function showDrop(drop) {
  const target = drop?.parent ? elOf(drop.parent.id) : null;
  if (target !== marks.dropMarked || (target && !target.classList.contains('drop-target'))) {
    marks.dropMarked?.classList.remove('drop-target');
    marks.dropMarked = target;
    marks.dropMarked?.classList.add('drop-target');
  }
  const doc = globalThis.document;
  if (!doc) return;
  const line = drop?.line ? dropLine() : doc.getElementById('drop-line');
  if (!line) return;
  if (!drop?.line) {
    // Written only when it shows: any write of `hidden` makes the page check its `:has()` rules again.
    if (!line.hidden) line.hidden = true;
    marks.lineShown = '';
    return;
  }
  const box = dropLineBox(drop.line);
  const key = box.join(' ');
  if (key === marks.lineShown && !line.hidden) return;
  marks.lineShown = key;
  line.style.left = box[0];
  line.style.top = box[1];
  line.style.width = box[2];
  line.style.height = box[3];
  line.hidden = false;
}

// ---- the selection box ---------------------------------------------------------------

/** Shows the selection box between two client points; nothing without the box element. */
export function showBox(ax, ay, bx, by) {
  const box = $('selection-box');
  if (!box) return;
  const at = selectionBox(ax, ay, bx, by, wrapRect());
  box.style.left = at.left;
  box.style.top = at.top;
  box.style.width = at.width;
  box.style.height = at.height;
  box.hidden = false;
}

/** Hides the selection box. */
export function hideBox() {
  const box = $('selection-box');
  if (box) box.hidden = true;
}
