// The properties panel: the selected element, field by field.
//
// `renderProps()` rebuilds the whole panel from the document for the first
// selected node. The panel keeps no document state; its own state is only
// which swatch grids are expanded and whether padding and margin show four
// sides or two. The sections' markup comes from props-sections.js; every
// control is found by data attributes: typed fields by `data-f` (plus
// `data-i` for the n-th shadow or route), buttons, switches and check boxes
// by `data-act`, dropdowns by `data-pp`. One set of listeners on the panel
// container handles them all, and what each control does to the node is in
// props-edit-rules.js.
//
// One edit is one undo step. A typed field changes the node on every
// keystroke (the canvas follows through `updateNodeEl`, or a full render
// when the text or a name shows elsewhere) and commits once, when the field
// changes or loses the focus. Buttons, switches and dropdowns commit at
// once and redraw.
//
// The panel may be rebuilt while a field is being typed in: by the full
// render a typed name asks for, or by a collaborator's change arriving. The
// focused field is then found again in the new panel by its key, keeps its
// text and caret, and when the rebuild replaced the node with a version
// that lacks the typed value (a collaborator's), the value is applied again,
// so nothing typed is lost and the pending commit still follows.
//
// The naming checks of screens, sections and routes are the export gate's
// own, re-exported here. What needs no page (reading typed values, which
// sections a node gets, the sizing modes) is in props-rules.js.

import { state, getNode, getMasterNode, getColorById } from './state.js';
import { saveHistory } from './history.js';
import { noteWrite } from './node-texts.js';
import { hooks, setHooks } from './hooks.js';
import { aliasOf } from './data.js';
import { frameNameError, routeError, anyFrameError, routeOf, frameRouteError, aliasError } from './validate.js';
import { placeInstance, goToNode } from './operations.js';
import { swatchBg, colorCss } from './colors-rules.js';
import { combineSides } from './props-rules.js';
import { FIELD_EDITS, RENDER_ON_COMMIT, CHOICE_EDITS, ACTION_EDITS } from './props-edit-rules.js';
import { buildSections, panel } from './props-sections.js';
import { frames } from './frame.js';
import { $, showToast } from './utils.js';

export { frameNameError, routeError, anyFrameError, routeOf };

// ---- buttons that act on the panel or the page -----------------------------------
//
// The buttons and switches that edit the node are ACTION_EDITS; these do
// something else: open another place, fold a part of the panel. Each
// answers false when there is nothing to commit, 'view' when only the
// panel changed.
const VIEW_ACTIONS = {
  'goto-component'(node) {
    const master = getMasterNode(node.componentId);
    if (master) goToNode(master.id);
    return false;
  },
  'place-instance'(node) {
    state.selected.clear();
    placeInstance(node.componentId);
    return false;
  },
  'box-toggle'(node, el) {
    const which = el.dataset.v;
    const open = !panel.boxExpanded[which];
    panel.boxExpanded[which] = open;
    if (!open) {
      const key = which === 'pad' ? 'padding' : 'margin';
      node[key] = combineSides(node[key]);
      return true;
    }
    return 'view';
  },
  'replace-icon'(node, el) {
    el.ownerDocument.dispatchEvent(new el.ownerDocument.defaultView.CustomEvent('icon:replace', { detail: { id: node.id } }));
    return false;
  },
  'grid-toggle'(node, el) {
    const key = `${el.dataset.v}Expanded`;
    panel[key] = !panel[key];
    return 'view';
  },
  'create-color'() { hooks.openTab?.('color'); return false; },
  'create-style'() { hooks.openTab?.('typography'); return false; },
};

// The n-th shadow or route a control is for; NaN when it names none.
const indexOf = (el) => Number(el?.dataset?.i);

// ---- the panel -------------------------------------------------------------------

// What the inspector shows now and what it waits to commit, in one object.
const inspector = {
  shownId: null, // the node whose fields are shown
  shownKey: '', // what the markup does not hold (read-only mode, the colours) as it was when shown
  shownParts: [], // the markup of each section the panel shows, in order
  shownType: null, // the type of the node shown: sections are patched in place only for another node of the same type
  shownMarks: '', // the picked swatches the panel shows, as compared
  renders: 0, // panel builds so far: tells whether a full render reached the panel
  rebuilding: false, // the panel's own writes are under way: the events they cause are not the person's
  holdPanel: false, // the panel's own edits redraw the canvas: the panel already shows them, so it is kept
  pending: null, // the typed field with a change not yet committed: {nodeId, key}
  pressing: false, // a pointer press outside any field is going on
  renderQueued: false, // a canvas redraw for a typed edit waits for the next frame
  wiredOn: null, // the panel element the listeners are on
};

const keyOf = (el) => `${el.dataset.f}:${el.dataset.i ?? ''}`;
const firstSelected = () => {
  for (const id of state.selected) return id;
  return undefined;
};

/** The node the panel shows: the first of the selection, or undefined. */
export function shownNode() {
  const id = firstSelected();
  return id === undefined ? undefined : getNode(id);
}

function captureFocus(fields) {
  const a = fields.ownerDocument.activeElement;
  if (!a || !fields.contains(a) || !a.dataset?.f) return null;
  return { key: keyOf(a), value: a.value, start: a.selectionStart, end: a.selectionEnd, nodeId: inspector.shownId };
}

function restoreFocus(fields, node, kept) {
  if (!kept || kept.nodeId !== node.id) return;
  const el = [...fields.querySelectorAll('[data-f]')].find((x) => keyOf(x) === kept.key);
  if (!el || el.readOnly) return;
  if (inspector.pending && inspector.pending.nodeId === node.id && inspector.pending.key === kept.key && el.value !== kept.value) {
    // The rebuilt panel shows a document that lacks what was typed (a collaborator's change): type it again.
    el.value = kept.value;
    const before = JSON.stringify(node);
    FIELD_EDITS[el.dataset.f]?.(node, kept.value, indexOf(el));
    if (JSON.stringify(node) !== before) {
      noteWrite(node);
      hooks.updateNodeEl?.(node);
      scheduleRender();
    }
  }
  el.focus({ preventScroll: true });
  try {
    el.setSelectionRange(kept.start, kept.end);
  } catch {
    // fields without a caret
  }
}

function decorate(root) {
  for (const el of root.querySelectorAll('.pp-swatch[data-v]:not([data-v=""])')) {
    el.style.background = swatchBg(getColorById(el.dataset.v));
  }
  if (state.readonly) {
    for (const el of root.querySelectorAll('input, textarea, button')) el.disabled = true;
    for (const el of root.querySelectorAll('.dd-trigger')) el.tabIndex = -1;
  }
}

// A swatch's colour is set on the element, not in the markup: a swatch that
// still names the same colour keeps it when its section is patched.
const isDecorated = (el) => el.classList.contains('pp-swatch');

function syncAttributes(old, fresh) {
  for (const name of old.getAttributeNames()) {
    if (fresh.hasAttribute(name)) continue;
    if (name === 'style' && isDecorated(old)) continue;
    old.removeAttribute(name);
  }
  for (const name of fresh.getAttributeNames()) {
    const value = fresh.getAttribute(name);
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  // A field's shown value and a box's tick follow the markup even after the person changed them.
  if (old.tagName === 'INPUT' || old.tagName === 'TEXTAREA') {
    if (old.value !== fresh.value) {
      const focused = old.ownerDocument.activeElement === old;
      const [start, end] = focused ? [old.selectionStart, old.selectionEnd] : [null, null];
      old.value = fresh.value;
      if (focused && start !== null) {
        try {
          old.setSelectionRange(start, end);
        } catch {
          // fields without a caret
        }
      }
    }
    if (old.checked !== fresh.checked) old.checked = fresh.checked;
  }
}

// Brings the shown section `old` to the freshly parsed `fresh` in place:
// where both have the same shape the elements stay and only attributes and
// texts change (so style, layout and the swatches' colours are kept);
// where the shape differs that part is swapped for the new one.
function morph(old, fresh) {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
    old.replaceWith(fresh);
    if (fresh.nodeType === 1) decorate(fresh);
    return;
  }
  if (old.nodeType !== 1) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  const swatchChanged = isDecorated(old) && old.dataset.v !== fresh.dataset.v;
  syncAttributes(old, fresh);
  if (swatchChanged) {
    old.style.background = old.dataset.v ? swatchBg(getColorById(old.dataset.v)) : '';
  }
  const a = old.childNodes;
  const b = fresh.childNodes;
  if (a.length !== b.length) {
    old.replaceChildren(...b);
    decorate(old);
    return;
  }
  for (let i = b.length - 1; i >= 0; i--) morph(a[i], b[i]);
}

// Marks the picked swatch of each grid: `marks` holds, per section in order, its grids' {slot, i, v}.
function markSwatches(fields, marks) {
  marks.forEach((list, k) => {
    const sec = fields.children[k];
    if (!sec || !list.length) return;
    const picked = new Map(list.map((m) => [`${m.slot}|${m.i}`, m.v]));
    for (const el of sec.getElementsByClassName('pp-swatch')) {
      const v = picked.get(`${el.getAttribute('data-slot')}|${el.getAttribute('data-i')}`);
      const on = v !== undefined && el.getAttribute('data-v') === v;
      if (el.classList.contains('active') !== on) el.classList.toggle('active', on);
    }
  });
}

// Puts the sections' markup into the panel. With `reuse`, a section whose
// markup is what the panel already shows at that place stays as it is (so
// does its focus); the others are patched to their new markup.
function place(fields, parts, reuse, patch) {
  if (!reuse) {
    fields.innerHTML = parts.map((p) => p[1]).join('');
    decorate(fields);
    return;
  }
  const tpl = fields.ownerDocument.createElement('template');
  parts.forEach(([sec, html], i) => {
    const old = fields.children[i];
    if (old && inspector.shownParts[i] === html) return;
    tpl.innerHTML = html;
    const el = tpl.content.firstElementChild;
    if (patch && old && old.dataset.sec === sec && !state.readonly) {
      morph(old, el);
      return;
    }
    if (old) old.replaceWith(el);
    else fields.appendChild(el);
    decorate(el);
  });
  while (fields.children.length > parts.length) fields.lastElementChild.remove();
}

/**
 * Rebuilds the panel for the first selected node. With an empty selection
 * the fields hide and the empty state shows; a selected id that names no
 * node leaves the panel as it is. Sections that would come out as they are
 * stay untouched; a field being typed in keeps its text and caret across a
 * rebuild.
 */
export function renderProps() {
  inspector.renders += 1;
  const fields = $('props-fields');
  if (!fields) return;
  const empty = $('no-selection');
  const id = firstSelected();
  if (id === undefined) {
    inspector.shownId = null;
    inspector.shownType = null;
    inspector.shownMarks = '';
    inspector.shownKey = '';
    inspector.shownParts = [];
    // Written only when it differs: a received change redraws with nothing selected, and each write costs a style pass.
    if (fields.firstChild) {
      inspector.rebuilding = true;
      try {
        fields.textContent = '';
      } finally {
        inspector.rebuilding = false;
      }
    }
    if (!fields.hidden) fields.hidden = true;
    if (empty?.hidden) empty.hidden = false;
    return;
  }
  const node = getNode(id);
  if (!node || (inspector.holdPanel && node.id === inspector.shownId)) return;
  const { parts, marks } = buildSections(node);
  const markKey = JSON.stringify(marks);
  // What the markup does not hold: the swatches' colours and read-only mode.
  const key = `${state.readonly ? 1 : 0}|${state.colors.map(colorCss).join('|')}`;
  // While a typed value waits for its commit the whole panel is rebuilt, which applies the value again.
  const reuse = key === inspector.shownKey && !inspector.pending && !fields.hidden && fields.children.length === inspector.shownParts.length;
  const same = reuse && parts.length === inspector.shownParts.length && parts.every((p, i) => p[1] === inspector.shownParts[i]);
  if (same && node.id === inspector.shownId && markKey === inspector.shownMarks) return;
  if (same && node.id === inspector.shownId) {
    // Only a picked colour moved: nothing to parse or lay out again.
    markSwatches(fields, marks);
    inspector.shownMarks = markKey;
    return;
  }
  const kept = captureFocus(fields);
  inspector.rebuilding = true;
  try {
    place(fields, parts, reuse, node.type === inspector.shownType);
  } finally {
    inspector.rebuilding = false;
  }
  markSwatches(fields, marks);
  inspector.shownMarks = markKey;
  inspector.shownId = node.id;
  inspector.shownType = node.type;
  inspector.shownKey = key;
  inspector.shownParts = parts.map((p) => p[1]);
  fields.hidden = false;
  if (empty) empty.hidden = true;
  if (!kept || !fields.contains(fields.ownerDocument.activeElement)) restoreFocus(fields, node, kept);
}

// A full redraw: the canvas (which rebuilds the panel too), or the panel alone when no canvas is registered.
function refresh() {
  const before = inspector.renders;
  hooks.render();
  if (inspector.renders === before) renderProps();
}

// Redraws the canvas for an edit the panel already shows, keeping the panel (and the field being typed in).
function redrawCanvas() {
  inspector.holdPanel = true;
  try {
    hooks.render();
  } finally {
    inspector.holdPanel = false;
  }
}

// A typed edit that shows beyond its node redraws the canvas on the next
// frame, with the frame's other writes; the keystrokes before it are folded
// into one redraw.
function scheduleRender() {
  if (inspector.renderQueued) return;
  inspector.renderQueued = true;
  frames.write(() => {
    inspector.renderQueued = false;
    redrawCanvas();
  });
}

// The commit of a typed field. It never rebuilds the panel: the blur that
// causes it may come from a press on another control of the panel, whose
// click must still find that control.
function commitPending() {
  if (!inspector.pending) return;
  const key = inspector.pending.key.split(':')[0];
  const node = getNode(inspector.pending.nodeId);
  inspector.pending = null;
  // A typed field writes only its node; what the canvas measured since was noted as written.
  saveHistory(node ? { changed: [node] } : undefined);
  if (RENDER_ON_COMMIT.has(key)) redrawCanvas();
}

// A control's commit, which takes in a typed field not yet committed.
function commitWithPending() {
  const key = inspector.pending?.key.split(':')[0];
  inspector.pending = null;
  saveHistory();
  if (key !== undefined && RENDER_ON_COMMIT.has(key)) redrawCanvas();
}

// Keeps the warnings under a typed name or route current without a rebuild.
function refreshCheck(fields, node, key) {
  const show = (errKey, input, text) => {
    input.classList.toggle('invalid', !!text);
    input.closest('.pp-field')?.classList.toggle('invalid', !!text);
    const line = fields.querySelector(`[data-err="${errKey}"]`);
    if (line) {
      line.textContent = text || '';
      line.hidden = !text;
    }
  };
  const input = fields.querySelector(`[data-f="${key}"]`);
  if (!input) return;
  if (key === 'name' && (node.type === 'frame' || node.type === 'section')) show('name', input, frameNameError(node.name));
  if (key === 'route' || (key === 'name' && node.type === 'frame')) {
    const route = fields.querySelector('[data-f="route"]');
    if (route) show('route', route, frameRouteError(node));
  }
  if (key === 'alias') show('alias', input, aliasError(input.value));
}

function onInput(e) {
  const el = e.target;
  const key = el?.dataset?.f;
  if (!key || inspector.rebuilding || state.readonly || el.readOnly) return;
  const node = shownNode();
  if (!node) return;
  const fields = e.currentTarget;
  if (key === 'alias') {
    refreshCheck(fields, node, key);
    return;
  }
  const write = FIELD_EDITS[key];
  if (!write) return;
  inspector.pending = { nodeId: node.id, key: keyOf(el) };
  const how = write(node, el.value, indexOf(el));
  // Committed when the field is left; a commit before then reads it as written in place.
  noteWrite(node);
  refreshCheck(fields, node, key);
  hooks.updateNodeEl?.(node);
  if (how === 'render') scheduleRender();
}

function commitAlias(node, el) {
  if (!node.repeat) return;
  const text = el.value.trim();
  const problem = aliasError(text);
  if (problem) {
    el.value = aliasOf(node);
    el.classList.remove('invalid');
    el.closest('.pp-field')?.classList.remove('invalid');
    const line = el.closest('.pp-sec')?.querySelector('[data-err="alias"]');
    if (line) line.hidden = true;
    showToast(`“${text}” can’t be the item’s name — ${problem}`);
    return;
  }
  if (text === node.repeat.as) return;
  node.repeat = { ...node.repeat, as: text };
  saveHistory();
  redrawCanvas();
}

function onChange(e) {
  if (inspector.rebuilding) return;
  const el = e.target;
  const node = shownNode();
  if (!node || state.readonly) return;
  if (el.dataset?.act && el.type === 'checkbox') {
    runAction(node, el);
    return;
  }
  if (el.dataset?.f === 'alias') {
    commitAlias(node, el);
    return;
  }
  // Left by a press elsewhere (another element, another control): the next commit takes it in.
  if (el.dataset?.f && !inspector.pressing) commitPending();
}

function onFocusOut(e) {
  if (inspector.rebuilding || !e.target?.dataset?.f) return;
  if (inspector.pressing) return;
  commitPending();
}

// What a button or switch says to its action: its value, tick, index and swatch slot.
const controlOf = (el) => ({ v: el.dataset.v, checked: el.checked, i: indexOf(el), slot: el.dataset.slot });

function runAction(node, el) {
  const name = el.dataset.act;
  const view = Object.hasOwn(VIEW_ACTIONS, name) ? VIEW_ACTIONS[name] : null;
  const edit = Object.hasOwn(ACTION_EDITS, name) ? ACTION_EDITS[name] : null;
  if (!view && !edit) return;
  const result = view ? view(node, el) : edit(node, controlOf(el));
  if (result === false) return;
  // One step for the action and whatever was typed before it.
  if (result !== 'view') commitWithPending();
  refresh();
}

function onClick(e) {
  const el = e.target?.closest?.('[data-act]');
  if (!el || !e.currentTarget.contains(el) || el.tagName !== 'BUTTON' || el.disabled) return;
  const node = shownNode();
  if (!node || state.readonly) return;
  runAction(node, el);
}

function onChoice(e) {
  const el = e.target?.closest?.('[data-pp]');
  const choose = el && CHOICE_EDITS[el.dataset.pp];
  const node = shownNode();
  if (!choose || !node || state.readonly) return;
  if (choose(node, String(e.detail?.value ?? ''), indexOf(el)) === false) return;
  commitWithPending();
  refresh();
}

/**
 * Wires the panel once (later calls on the same panel do nothing) and
 * registers `renderProps` for the renderer to call after every full render.
 */
export function initProps() {
  setHooks({ renderProps, commitTyping: commitPending });
  const fields = $('props-fields');
  if (!fields || inspector.wiredOn === fields) return;
  inspector.wiredOn = fields;
  fields.addEventListener('input', onInput);
  fields.addEventListener('change', onChange);
  fields.addEventListener('focusout', onFocusOut);
  fields.addEventListener('click', onClick);
  fields.addEventListener('dd:change', onChoice);
  // A field left by a press elsewhere is not committed on its own (see onChange).
  const doc = fields.ownerDocument;
  doc.addEventListener('pointerdown', (e) => { inspector.pressing = !e.target?.dataset?.f; }, true);
  for (const end of ['pointerup', 'pointercancel']) doc.addEventListener(end, () => { inspector.pressing = false; }, true);
  fields.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target?.dataset?.f && e.target.tagName === 'INPUT') e.target.blur();
  });
}
