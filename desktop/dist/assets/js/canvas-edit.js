// Inline text editing on the canvas and the canvas's right-click menu.
//
// A text is edited in its own drawn element, made editable as plain text.
// Every keystroke writes the node's text and measured size; leaving the
// element ends the edit: an empty text is removed, anything else committed
// (one undo step). A full render replaces every node element, the edited one
// too, so the renderer asks `suspendTextEdit` first: the typed text is kept
// on the node, and once the new element is drawn the edit goes on in it with
// the caret where it was.

import { state, getNode } from './state.js';
import { saveHistory } from './history.js';
import { noteWrite } from './node-texts.js';
import { canBeComponent, subtreeIds, pageRoots, activePage, isAutoWidth } from './nodes.js';
import {
  copySelected, pasteClipboard, duplicateSelected, deleteSelected, createComponent, goToNode, detachInstance,
  bringToFront, sendToBack, canReorder, hasClipboard,
} from './operations.js';
import { render } from './render.js';
import { fitView } from './viewport.js';
import { $, closeMenus } from './utils.js';
import { menuItems, modifierLabel } from './canvas-rules.js';
import { elOf } from './canvas-measure.js';

// The canvas's editing state.
const edit = {
  text: null, // the text being edited: {id, el, isNew, listeners}; null when none
  started: false, // initEditEvents ran
};

const designMode = () => !!globalThis.document?.body?.classList.contains('design-mode');

/** Whether a text is being edited on the canvas. */
export function isEditingText() {
  return edit.text !== null;
}

/** The element of the text being edited, or null. */
export function editingElement() {
  return edit.text ? edit.text.el : null;
}

/** The id of the text being edited, or null. */
export function editingTextId() {
  return edit.text ? edit.text.id : null;
}

/**
 * The text an edited element shows: its rendered text, without the one
 * trailing line break an editable element adds after a final new line.
 */
export function visibleText(el) {
  const shown = el.innerText ?? el.textContent ?? '';
  const raw = el.textContent ?? '';
  return shown.endsWith('\n') && !raw.endsWith('\n') ? shown.slice(0, -1) : shown;
}

function caretOffset(el) {
  const sel = el.ownerDocument.getSelection?.();
  if (!sel || !sel.rangeCount) return null;
  const r = sel.getRangeAt(0);
  if (!el.contains(r.endContainer)) return null;
  const before = el.ownerDocument.createRange();
  before.selectNodeContents(el);
  before.setEnd(r.endContainer, r.endOffset);
  return before.toString().length;
}

function placeCaret(el, offset, press) {
  const doc = el.ownerDocument;
  const sel = doc.getSelection?.();
  if (!sel) return;
  let range = null;
  if (press) {
    const at = doc.caretRangeFromPoint?.(press.clientX, press.clientY)
      ?? (() => {
        const p = doc.caretPositionFromPoint?.(press.clientX, press.clientY);
        if (!p) return null;
        const r = doc.createRange();
        r.setStart(p.offsetNode, p.offset);
        return r;
      })();
    if (at && el.contains(at.startContainer)) range = at;
  }
  if (!range && offset !== null && offset !== undefined) {
    // Walk the text nodes to the character offset.
    let left = offset;
    const walker = doc.createTreeWalker(el, 4);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      if (left <= t.data.length) {
        range = doc.createRange();
        range.setStart(t, left);
        break;
      }
      left -= t.data.length;
    }
  }
  if (!range) {
    range = doc.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
  }
  range.collapse(true);
  sel.removeAllRanges();
  sel.addRange(range);
}

// Makes `el` the editor of `node`, listening until the focus leaves it.
function attach(node, el, isNew, caret, press) {
  el.querySelector(':scope > .sel-handles')?.remove();
  el.classList.add('editing');
  el.style.height = 'auto';
  if (isAutoWidth(node)) {
    el.style.whiteSpace = 'pre';
    el.style.width = 'auto';
  } else {
    el.style.whiteSpace = 'pre-wrap';
    el.style.wordBreak = 'break-word';
    el.style.width = `${Number(node.w) || 0}px`;
  }
  el.setAttribute('contenteditable', 'plaintext-only');
  // An engine without plain-text editing still takes the typing; pasted markup is read back as text.
  if (el.contentEditable !== 'plaintext-only') el.setAttribute('contenteditable', 'true');
  el.textContent = String(node.text ?? '');
  const onInput = () => {
    const n = getNode(edit.text?.id);
    if (!n) return;
    n.text = visibleText(el);
    n.h = el.offsetHeight;
    if (isAutoWidth(n)) n.w = el.offsetWidth;
    // Committed when the edit ends; a commit before then reads it as written in place.
    noteWrite(n);
  };
  const onKey = (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      el.blur();
    }
  };
  const onBlur = () => endTextEdit();
  el.addEventListener('input', onInput);
  el.addEventListener('keydown', onKey);
  el.addEventListener('blur', onBlur);
  edit.text = { id: node.id, el, isNew, listeners: { input: onInput, keydown: onKey, blur: onBlur } };
  el.focus({ preventScroll: true });
  placeCaret(el, caret, press);
}

function detach(ed) {
  for (const [type, fn] of Object.entries(ed.listeners)) ed.el.removeEventListener(type, fn);
  ed.el.removeAttribute('contenteditable');
  ed.el.classList.remove('editing');
}

/**
 * Starts editing a text node in its element `el`: `isNew` for a text just
 * drawn, `press` the pointer event that asked (the caret goes there, else to
 * the end). Nothing while another text is edited, for a viewer, or without
 * an element.
 */
export function startTextEdit(node, el, isNew = false, press = null) {
  if (edit.text || state.readonly || !node || node.type !== 'text' || !el) return false;
  attach(node, el, isNew, null, press);
  return true;
}

/**
 * Ends the edit: the element's text becomes the node's; an empty or blank
 * text removes the node (a text that existed before is committed as its own
 * undo step, a new one leaves none); anything else is committed. Renders.
 */
export function endTextEdit() {
  const ed = edit.text;
  if (!ed) return;
  edit.text = null;
  detach(ed);
  const node = getNode(ed.id);
  if (!node) {
    render();
    return;
  }
  const text = visibleText(ed.el);
  node.text = text;
  if (!text.trim()) {
    const doomed = new Set(subtreeIds(node.id));
    for (const n of state.nodes) {
      if (Array.isArray(n.children) && n.children.some((c) => doomed.has(c))) n.children = n.children.filter((c) => !doomed.has(c));
    }
    state.nodes = state.nodes.filter((n) => !doomed.has(n.id));
    for (const id of doomed) state.selected.delete(id);
    if (!ed.isNew) saveHistory();
  } else {
    saveHistory();
  }
  render();
}

/**
 * Called by a full render before it replaces the node elements: keeps what
 * was typed on the node and answers a function that carries the edit on in
 * the newly drawn element (or ends it, uncommitted, when the text is gone).
 * null when nothing is being edited.
 */
export function suspendTextEdit() {
  const ed = edit.text;
  if (!ed) return null;
  const text = visibleText(ed.el);
  const caret = caretOffset(ed.el);
  for (const [type, fn] of Object.entries(ed.listeners)) ed.el.removeEventListener(type, fn);
  edit.text = null;
  const node = getNode(ed.id);
  if (node) {
    node.text = text;
    noteWrite(node);
  }
  return () => {
    const now = getNode(ed.id);
    const el = elOf(ed.id);
    if (!now || now.type !== 'text' || !el) return;
    attach(now, el, ed.isNew, caret ?? text.length, null);
  };
}

// ---- context menu ------------------------------------------------------------------

function menuEl() {
  return $('ctx-menu');
}

function hideMenu() {
  const m = menuEl();
  if (m) m.hidden = true;
}

/**
 * Opens the right-click menu for the pressed node (it becomes the only
 * selection unless already selected) or for the empty canvas (which clears
 * the selection); a viewer gets none, and no items means no menu.
 */
export function openContextMenu(e) {
  e.preventDefault();
  hideMenu();
  if (state.readonly) return;
  let pressed = e.target?.closest?.('#canvas .node[id^="node-"]') ?? null;
  let node = pressed ? getNode(pressed.id.slice(5)) : null;
  // A locked node takes no press: its nearest unlocked ancestor does.
  while (node && node.locked === true) {
    node = node.parentId ? getNode(node.parentId) : null;
    pressed = node ? elOf(node.id) : null;
  }
  if (node) {
    if (!state.selected.has(node.id)) {
      state.selected.clear();
      state.selected.add(node.id);
      render();
    }
  } else if (state.selected.size) {
    state.selected.clear();
    render();
  }
  const nodes = node ? [...state.selected].map(getNode).filter(Boolean) : null;
  const rows = menuItems(nodes, {
    clipboard: hasClipboard(),
    docHasNodes: state.nodes.length > 0,
    mod: modifierLabel(globalThis.navigator?.platform),
    canBeComponent,
    hasMaster: (n) => state.components.some((c) => c.id === n.componentId && getNode(c.rootId)),
    canReorder,
  });
  const menu = menuEl();
  if (!menu || !rows.length) return;
  const doc = menu.ownerDocument;
  menu.replaceChildren();
  for (const row of rows) {
    if (row === 'sep') {
      const sep = doc.createElement('div');
      sep.className = 'ctx-sep';
      menu.appendChild(sep);
      continue;
    }
    const el = doc.createElement('div');
    el.className = row.cls ? `ctx-item ${row.cls}` : 'ctx-item';
    el.dataset.action = row.action;
    el.setAttribute('role', 'menuitem');
    const label = doc.createElement('span');
    label.textContent = row.label;
    const key = doc.createElement('span');
    key.className = 'shortcut';
    key.textContent = row.shortcut;
    el.append(label, key);
    menu.appendChild(el);
  }
  menu.style.left = `${e.clientX}px`;
  menu.style.top = `${e.clientY}px`;
  menu.hidden = false;
  const win = doc.defaultView;
  const b = menu.getBoundingClientRect();
  const left = Math.min(e.clientX, win.innerWidth - 8 - b.width);
  const top = Math.min(e.clientY, win.innerHeight - 8 - b.height);
  menu.style.left = `${Math.max(0, left)}px`;
  menu.style.top = `${Math.max(0, top)}px`;
}

function firstSelected() {
  for (const id of state.selected) {
    const n = getNode(id);
    if (n) return n;
  }
  return null;
}

/** Runs a context menu action by name (the `data-action` of its row). */
export function runMenuAction(action) {
  closeMenus();
  if (state.readonly) return;
  const first = firstSelected();
  switch (action) {
    case 'copy': copySelected(); break;
    case 'paste': pasteClipboard(); break;
    case 'duplicate': duplicateSelected(); break;
    case 'select-parent':
      if (first?.parentId && getNode(first.parentId)) {
        state.selected.clear();
        state.selected.add(first.parentId);
        render();
      }
      break;
    case 'create-component': createComponent(); break;
    case 'go-to-component': {
      const comp = first ? state.components.find((c) => c.id === first.componentId) : null;
      if (comp) goToNode(comp.rootId);
      break;
    }
    case 'detach':
      if (first && detachInstance(first)) {
        saveHistory();
        render();
      }
      break;
    case 'front': bringToFront(); break;
    case 'back': sendToBack(); break;
    case 'delete': deleteSelected(); break;
    case 'select-all':
      state.selected.clear();
      for (const n of pageRoots(activePage()?.id ?? state.activePageId)) state.selected.add(n.id);
      render();
      break;
    case 'zoom-fit': fitView(); break;
    default:
  }
}

/** Wires the menu's rows, closing the menus on outside presses, and the browser's own double click on a selected text. Once. */
export function initEditEvents() {
  if (edit.started) return;
  edit.started = true;
  const doc = globalThis.document;
  if (!doc) return;
  menuEl()?.addEventListener('click', (e) => {
    const row = e.target.closest('.ctx-item');
    if (row) runMenuAction(row.dataset.action);
  });
  doc.addEventListener('mousedown', (e) => {
    const menu = menuEl();
    if (menu && !menu.hidden && !menu.contains(e.target)) menu.hidden = true;
    const frameMenu = $('frame-menu');
    if (frameMenu && !frameMenu.hidden && !frameMenu.contains(e.target) && !$('tool-frame')?.contains(e.target)) frameMenu.hidden = true;
  });
  $('canvas-wrap')?.addEventListener('dblclick', (e) => {
    if (!designMode() || edit.text || state.tool !== 'select') return;
    const el = e.target?.closest?.('#canvas .node.text-node[id^="node-"]');
    const node = el ? getNode(el.id.slice(5)) : null;
    if (node && state.selected.has(node.id)) startTextEdit(node, el, false, e);
  });
}
