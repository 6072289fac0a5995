// The editor's tools, keyboard shortcuts, system paste and file drop.
//
// The rules (the shortcut table, SVG and picture sizing, sorting dropped
// files, the notices) are in tools-rules.js; this module wires them to the
// page: the toolbar, the document's keys, the paste event and dropping files
// on the canvas. Pasted and dropped things are added as one undo step each,
// through the same finish as a Figma paste.

import { state, getNode, makeNode } from './state.js';
import { undo, redo, saveHistory } from './history.js';
import { noteWrite } from './node-texts.js';
import { hooks, setHooks } from './hooks.js';
import { isFlex, flexKind, isSingleChild, canvasToWorld, pageRoots, activePage } from './nodes.js';
import { copySelected, duplicateSelected, deleteSelected, pasteClipboard } from './operations.js';
import { render, updateNodeEl } from './render.js';
import { fitView, zoomAt } from './viewport.js';
import { pasteFigmaHtml, finishPaste } from './figpaste.js';
import {
  TOOLS, VIEWER_TOOLS, TEXTS, DROP_FAN, shortcutFor, arrowMove, isSvgText, imageSize, fileKind, nameFromFile, dropToast,
  narrowTo, drawableSvg,
} from './tools-rules.js';
import { $, showToast, closeMenus, editorCovered } from './utils.js';
import { drawTargetAt, worldOrigin, clientToWorld } from './canvas-measure.js';
import { showDrop } from './canvas-marks.js';
import { readFileAs, readPicture } from './device-pictures.js';

// ---- tools --------------------------------------------------------------------------

/**
 * Selects a tool: marks its button, sets the body classes of Connect,
 * Comment and Hand and the viewport's cursor, fires `tool:change`, and
 * repaints when Connect or Comment comes or goes. A viewer's request for a
 * tool outside VIEWER_TOOLS, and an unknown tool, are ignored.
 */
export function setTool(tool) {
  if (!TOOLS.includes(tool)) return;
  if (state.readonly && !VIEWER_TOOLS.includes(tool)) return;
  const prev = state.tool;
  state.tool = tool;
  const doc = globalThis.document;
  if (doc) {
    for (const b of doc.querySelectorAll('#toolbar [data-tool]')) b.classList.toggle('active', b.dataset.tool === tool);
    doc.body.classList.toggle('connect-mode', tool === 'connect');
    doc.body.classList.toggle('comment-mode', tool === 'comment');
    doc.body.classList.toggle('hand-mode', tool === 'hand');
    const wrap = $('canvas-wrap');
    if (wrap) wrap.style.cursor = tool === 'hand' ? 'grab' : tool === 'select' ? 'default' : 'crosshair';
    hooks.pageEvent('tool:change', tool);
  }
  const drawsSelection = (t) => t === 'connect' || t === 'comment';
  if (drawsSelection(prev) || drawsSelection(tool)) hooks.render();
}

// ---- keys ---------------------------------------------------------------------------

// The toolbar's page state: one object, so what a key press left behind is in one place.
const toolsView = {
  spaceTool: null, // the tool to go back to when the held space bar comes up; null when none is held
  nudged: null, // the nodes arrow keys moved (or reordered the children of) not yet committed; null when none
  toolsStarted: false, // the toolbar, keys and paste are wired
  dropStarted: false, // file drops are wired
};

function inField(el) {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

function textSelected(doc) {
  const sel = doc.getSelection?.();
  return !!sel && !sel.isCollapsed && sel.toString().trim() !== '';
}

function keyContext(doc) {
  const active = doc.activeElement;
  return {
    design: doc.body.classList.contains('design-mode'),
    readonly: !!state.readonly,
    tool: state.tool,
    field: inField(active),
    onButton: active?.tagName === 'BUTTON',
    textSelected: textSelected(doc),
    dialog: editorCovered(doc),
  };
}

function selectAllAtLevel() {
  const first = getNode([...state.selected][0]);
  const parent = first && first.parentId ? getNode(first.parentId) : null;
  const pool = parent ? (parent.children || []).map(getNode).filter(Boolean) : pageRoots(activePage()?.id ?? state.activePageId);
  state.selected.clear();
  for (const n of pool) if (n.visible !== false && n.locked !== true) state.selected.add(n.id);
  render();
}

function selectParents() {
  const next = new Set();
  for (const id of state.selected) {
    const n = getNode(id);
    const p = n && n.parentId ? getNode(n.parentId) : null;
    if (p && p.type !== 'section') next.add(p.id);
  }
  state.selected = next;
  render();
}

function selectChildren() {
  const next = new Set();
  for (const id of state.selected) {
    for (const c of getNode(id)?.children || []) {
      const n = getNode(c);
      if (n && n.visible !== false && n.locked !== true) next.add(c);
    }
  }
  if (!next.size) return;
  state.selected = next;
  render();
}

// Held keys repeat: the nodes moved are committed when the key comes up, and
// noted as written in place meanwhile, for any commit that comes first.
function wroteNudged(node) {
  toolsView.nudged ??= new Set();
  toolsView.nudged.add(node);
  noteWrite(node);
}

function nudge(key, shift) {
  let reordered = false;
  for (const id of state.selected) {
    const node = getNode(id);
    if (!node || node.locked === true) continue;
    const parent = node.parentId ? getNode(node.parentId) : null;
    const move = arrowMove(key, parent && isFlex(parent) ? flexKind(parent) : null, shift ? 10 : 1);
    if (!move) continue;
    if (move.swap) {
      const list = parent.children;
      const at = list.indexOf(node.id);
      const to = at + move.swap;
      if (at < 0 || to < 0 || to >= list.length) continue;
      [list[at], list[to]] = [list[to], list[at]];
      reordered = true;
      wroteNudged(parent);
    } else {
      node.x = (Number(node.x) || 0) + move.dx;
      node.y = (Number(node.y) || 0) + move.dy;
      wroteNudged(node);
      updateNodeEl(node);
    }
  }
  if (reordered) render();
  else hooks.renderProps?.();
}

function run(action, e) {
  if (action.startsWith('tool:')) {
    setTool(action.slice(5));
    return;
  }
  switch (action) {
    case 'undo': undo(); break;
    case 'redo': redo(); break;
    case 'hand-hold':
      if (!e.repeat && toolsView.spaceTool === null && state.tool !== 'hand') {
        toolsView.spaceTool = state.tool;
        setTool('hand');
      }
      break;
    case 'duplicate': duplicateSelected(); break;
    case 'copy': copySelected(); break;
    case 'select-all': selectAllAtLevel(); break;
    case 'delete': deleteSelected(); break;
    case 'select-parents': selectParents(); break;
    case 'select-children': selectChildren(); break;
    case 'nudge': nudge(e.key, e.shiftKey); break;
    case 'fit': fitView(); break;
    case 'zoom-in': zoomAt(1.25); break;
    case 'zoom-out': zoomAt(0.8); break;
    case 'frame-menu': $('tool-frame')?.click(); break;
    default:
  }
}

function onKeyDown(e) {
  if (e.defaultPrevented) return;
  const doc = e.currentTarget?.nodeType === 9 ? e.currentTarget : globalThis.document;
  const hitKey = shortcutFor(e, keyContext(doc));
  if (!hitKey) return;
  if (hitKey.prevent) e.preventDefault();
  if (e.key === 'Escape') closeMenus();
  if (hitKey.action) run(hitKey.action, e);
}

function endSpacePan() {
  if (toolsView.spaceTool === null) return;
  const back = toolsView.spaceTool;
  toolsView.spaceTool = null;
  setTool(back);
}

function onKeyUp(e) {
  if (e.key === ' ' || e.key === 'Spacebar') {
    endSpacePan();
    return;
  }
  if (String(e.key).startsWith('Arrow') && toolsView.nudged) {
    const changed = toolsView.nudged;
    toolsView.nudged = null;
    saveHistory({ changed });
  }
}

// ---- pictures and SVG -----------------------------------------------------------------

/** A picture file read for an image node: {src (a data address), w, h}. Rejects when the file cannot be read. */
export function imagePart(file) {
  return readPicture(file, imageSize);
}

function pastePoint() {
  const { w, h } = hooks.viewportSize();
  const p = canvasToWorld(w / 2, h / 2);
  return { x: Math.round(p.x), y: Math.round(p.y) };
}

function iconNode(part, x, y, parentId = null) {
  const node = makeNode('icon', x, y, part.w, part.h, parentId);
  node.svg = part.markup;
  node.colorId = null;
  return node;
}

/**
 * The system paste: a Figma selection, else the first picture, else SVG
 * text, else the editor's own clipboard. Clipboard contents are read at
 * once (they vanish after the event); the rest may wait on files.
 */
export async function handlePaste(flavours) {
  if (state.readonly) return;
  const at = pastePoint();
  if (flavours.html) {
    const res = await pasteFigmaHtml(flavours.html, at.x, at.y);
    if (res.handled) return;
  }
  if (flavours.image) {
    let part;
    try {
      part = await imagePart(flavours.image);
    } catch {
      part = null;
    }
    if (part) {
      const node = makeNode('image', at.x, at.y, part.w, part.h);
      node.src = part.src;
      state.nodes.push(node);
      finishPaste([node.id]);
      showToast(TEXTS.pastedImage);
      return;
    }
  }
  if (isSvgText(flavours.text)) {
    const part = drawableSvg(flavours.text);
    if (!part) {
      showToast(TEXTS.badSvg);
      return;
    }
    const node = iconNode(part, at.x, at.y);
    state.nodes.push(node);
    finishPaste([node.id]);
    showToast(TEXTS.pastedSvg);
    return;
  }
  pasteClipboard();
}

function onPaste(e) {
  const doc = globalThis.document;
  if (inField(doc.activeElement) || !doc.body.classList.contains('design-mode') || editorCovered(doc)) return;
  e.preventDefault();
  if (state.readonly) return;
  const cd = e.clipboardData;
  let image = null;
  for (const item of cd?.items ? [...cd.items] : []) {
    if (item.kind === 'file' && String(item.type).startsWith('image/')) {
      image = item.getAsFile();
      if (image) break;
    }
  }
  const flavours = { html: cd?.getData('text/html') || '', text: cd?.getData('text/plain') || '', image };
  handlePaste(flavours).catch((err) => globalThis.console?.error?.('paste:', err));
}

/**
 * Wires the toolbar's tool buttons, the keyboard shortcuts and the paste
 * handler, and registers `setTool` for the canvas. Once.
 */
export function initToolEvents() {
  if (toolsView.toolsStarted) return;
  toolsView.toolsStarted = true;
  setHooks({ setTool });
  const doc = globalThis.document;
  if (!doc) return;
  $('toolbar')?.addEventListener('click', (e) => {
    const b = e.target.closest('[data-tool]');
    if (b) setTool(b.dataset.tool);
  });
  doc.addEventListener('keydown', onKeyDown);
  doc.addEventListener('keyup', onKeyUp);
  doc.defaultView?.addEventListener('blur', endSpacePan);
  doc.addEventListener('paste', onPaste);
}

// ---- file drop ------------------------------------------------------------------------

const carriesFiles = (e) => [...(e.dataTransfer?.types || [])].includes('Files');

async function nodeForFile(file) {
  const kind = fileKind(file);
  if (!kind) return null;
  try {
    if (kind === 'svg') {
      const text = await readFileAs(file, 'text');
      if (!isSvgText(text)) return null;
      const part = drawableSvg(text);
      return part ? iconNode(part, 0, 0) : null;
    }
    const part = await imagePart(file);
    const node = makeNode('image', 0, 0, part.w, part.h);
    node.src = part.src;
    return node;
  } catch {
    return null;
  }
}

function innerWidth(parent) {
  const el = globalThis.document.getElementById('node-' + parent.id);
  if (!el) return 0;
  const cs = el.ownerDocument.defaultView.getComputedStyle(el);
  return el.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
}

// Puts a dropped node in place (index i among the dropped ones) and into the document.
function placeDropped(node, i, clientX, clientY) {
  const drop = drawTargetAt(clientX, clientY, node.type);
  const parent = drop.parent;
  if (parent) {
    const size = narrowTo(node.w, node.h, innerWidth(parent));
    node.w = size.w;
    node.h = size.h;
  }
  const at = clientToWorld(clientX, clientY);
  let x = at.x - node.w / 2 + DROP_FAN * i;
  let y = at.y - node.h / 2 + DROP_FAN * i;
  if (parent && isSingleChild(parent)) {
    x = 0;
    y = 0;
  } else if (parent) {
    const o = worldOrigin(parent);
    x -= o.x;
    y -= o.y;
  }
  node.x = Math.round(x);
  node.y = Math.round(y);
  node.parentId = parent ? parent.id : null;
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    if (drop.index !== undefined) parent.children.splice(Math.min(drop.index + i, parent.children.length), 0, node.id);
    else parent.children.push(node.id);
  }
}

/** Adds dropped files at a client point: pictures and SVG in their order, others counted as skipped. */
export async function dropFiles(files, clientX, clientY) {
  if (state.readonly) return { added: [], skipped: files.length };
  const made = [];
  let skipped = 0;
  for (const file of files) {
    const node = await nodeForFile(file);
    if (!node) {
      skipped += 1;
      continue;
    }
    const name = nameFromFile(file.name);
    if (name) node.name = name;
    placeDropped(node, made.length, clientX, clientY);
    made.push(node.id);
  }
  if (made.length && !finishPaste(made)) return { added: [], skipped };
  const note = dropToast(made.length, skipped);
  if (note) showToast(note);
  return { added: made, skipped };
}

/** Wires dropping picture and SVG files on the canvas; other file drops never open the file in the window. Once. */
export function initFileDrop() {
  if (toolsView.dropStarted) return;
  toolsView.dropStarted = true;
  const doc = globalThis.document;
  const win = doc?.defaultView;
  if (!win) return;
  for (const type of ['dragover', 'drop']) {
    win.addEventListener(type, (e) => {
      if (carriesFiles(e)) e.preventDefault();
    });
  }
  const wrap = $('canvas-wrap');
  if (!wrap) return;
  const canDrop = () => doc.body.classList.contains('design-mode') && !state.readonly;
  wrap.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (!canDrop()) {
      e.dataTransfer.dropEffect = 'none';
      return;
    }
    e.dataTransfer.dropEffect = 'copy';
    showDrop(drawTargetAt(e.clientX, e.clientY, 'image'));
  });
  wrap.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget || !wrap.contains(e.relatedTarget)) showDrop(null);
  });
  wrap.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    showDrop(null);
    if (!canDrop()) return;
    const files = [...(e.dataTransfer.files || [])];
    dropFiles(files, e.clientX, e.clientY).catch((err) => globalThis.console?.error?.('file drop:', err));
  });
}
