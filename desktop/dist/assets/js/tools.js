// The editor's tools, keyboard shortcuts, system paste and file drop.
//
// The file has two halves. The first holds the rules as plain functions: the
// shortcut table (a key press to an action and whether its default is
// prevented), recognising and sizing SVG markup, sizing pictures, sorting
// dropped files and the notices. The second wires them to the page: the
// toolbar, the document's keys, the paste event and dropping files on the
// canvas. Pasted and dropped things are added as one undo step each, through
// the same finish as a Figma paste.

import { state, getNode, makeNode } from './state.js';
import { undo, redo, saveHistory } from './history.js';
import { hooks, setHooks } from './hooks.js';
import { isFlex, flexKind, isSingleChild, canvasToWorld, pageRoots, activePage } from './nodes.js';
import { copySelected, duplicateSelected, deleteSelected, pasteClipboard } from './operations.js';
import { render, updateNodeEl } from './render.js';
import { fitView, zoomAt } from './viewport.js';
import { pasteFigmaHtml, finishPaste } from './figpaste.js';
import { storableSvg, SVG_NS } from './svg-safe.js';
import { $, showToast, closeMenus } from './utils.js';
import { drawTargetAt, showDrop, worldOrigin, clientToWorld } from './canvas.js';
import { readFileAs, readPicture } from './device-pictures.js';

/** Every tool the editor knows. */
export const TOOLS = Object.freeze(['select', 'hand', 'container', 'text', 'section', 'connect', 'comment']);
/** The tools a viewer may select. */
export const VIEWER_TOOLS = Object.freeze(['select', 'hand', 'connect', 'comment']);
/** Picture types that become image nodes. */
export const IMAGE_TYPES = Object.freeze(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
/** Longest side of a pasted or dropped picture, in px; pictures are never enlarged. */
export const IMAGE_MAX = 480;
/** Longest side of a pasted or dropped SVG, in px. */
export const SVG_MAX = 512;
/** Size of a picture that does not load. */
export const IMAGE_FALLBACK = 200;
/** How far each further dropped file moves right and down, in px. */
export const DROP_FAN = 20;

export const TEXTS = Object.freeze({
  pastedImage: 'Pasted image',
  pastedSvg: 'Pasted SVG',
  badSvg: 'Couldn’t read the pasted SVG — nothing was added',
  onlyTypes: 'Only PNG, JPG, GIF, WebP and SVG files can be added',
});

// ---- rules (no DOM) -------------------------------------------------------------

const LETTER_TOOLS = { v: 'select', h: 'hand', r: 'container', s: 'section', t: 'text', c: 'comment' };
const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
const CREATION = new Set(['container', 'text', 'section']);

const hit = (action, prevent = false, edits = false) => ({ action, prevent, edits });

/**
 * What a key press does. `e` carries key, ctrlKey, metaKey, shiftKey;
 * `ctx` {design (the Design tab is open), readonly, tool, field (the focus
 * is in a field or editable element), onButton (the focus is on a button),
 * textSelected (the page has a non-blank text selection), dialog (a dialog
 * is open)}. Answers {action, prevent} or null for keys that are not
 * shortcuts here; action is null when the key only has its default
 * prevented (a viewer's editing key, the browser's own zoom keys).
 */
export function shortcutFor(e, ctx) {
  const key = String(e.key ?? '');
  const mod = !!(e.ctrlKey || e.metaKey);
  // The page itself never zooms the editor's chrome.
  const zoomKey = key === '+' || key === '=' || key === '-' || key === '0';
  const pageZoom = mod && zoomKey;
  const refuse = (row) => (ctx.readonly && row.edits ? { action: null, prevent: row.prevent } : { action: row.action, prevent: row.prevent });
  const pick = () => {
    if (ctx.field || ctx.dialog) return null;
    if (ctx.textSelected && mod && (key === 'c' || key === 'a')) return null;
    if (mod && key.toLowerCase() === 'z' && !e.shiftKey) return hit('undo', true, true);
    if (mod && (key.toLowerCase() === 'y' || (key.toLowerCase() === 'z' && e.shiftKey))) return hit('redo', true, true);
    if (!ctx.design) return null;
    if (key === ' ' || key === 'Spacebar') return hit('hand-hold', true);
    if (mod && key === 'd') return hit('duplicate', true, true);
    if (mod && key === 'c') return hit('copy', true);
    if (mod && key === 'v') return null;
    if (mod && key === 'a') return hit('select-all', true);
    if (key === 'Delete' || key === 'Backspace') return hit('delete', false, true);
    if (key === 'Escape' || (key === 'Enter' && e.shiftKey)) return hit(ctx.tool !== 'select' ? 'tool:select' : 'select-parents');
    if (key === 'Enter') return ctx.onButton ? null : hit('select-children', true);
    if (ARROWS.has(key)) return hit('nudge', true, true);
    if (key === '0') return hit('fit');
    if (key === '+' || key === '=') return hit('zoom-in');
    if (key === '-') return hit('zoom-out');
    const lower = key.length === 1 ? key.toLowerCase() : '';
    if (lower === 'f') return hit('frame-menu', true, true);
    if (LETTER_TOOLS[lower]) return hit('tool:' + LETTER_TOOLS[lower], false, CREATION.has(LETTER_TOOLS[lower]));
    return null;
  };
  const row = pick();
  if (!row) return pageZoom ? { action: null, prevent: true } : null;
  const out = refuse(row);
  if (pageZoom) out.prevent = true;
  return out;
}

/**
 * Where an arrow key moves a node: in a row, column or wrap, a swap with
 * the previous or next sibling along the layout ({swap: -1 | 1}, or null
 * when the arrow runs across the layout); elsewhere {dx, dy}.
 */
export function arrowMove(key, kind, step) {
  const back = key === 'ArrowUp' || key === 'ArrowLeft';
  if (kind) {
    const along = kind === 'wrap'
      || (kind === 'column' && (key === 'ArrowUp' || key === 'ArrowDown'))
      || (kind === 'row' && (key === 'ArrowLeft' || key === 'ArrowRight'));
    return along ? { swap: back ? -1 : 1 } : null;
  }
  return {
    dx: key === 'ArrowLeft' ? -step : key === 'ArrowRight' ? step : 0,
    dy: key === 'ArrowUp' ? -step : key === 'ArrowDown' ? step : 0,
  };
}

// White space, an XML declaration, comments and a document type, then <svg followed by white space or ">".
const SVG_TEXT = /^\s*(?:<\?xml[^]*?\?>\s*)?(?:<!--[^]*?-->\s*)*(?:<!DOCTYPE[^>]*>\s*)?(?:<!--[^]*?-->\s*)*<svg[\s>]/i;
const SVG_START = /<svg[\s>]/i;

/** True when a text is SVG markup: optional declarations and comments, then an `<svg` element. */
export function isSvgText(text) {
  return typeof text === 'string' && SVG_TEXT.test(text);
}

/** The attributes of the markup's root `<svg` start tag, by name; {} when there is none. */
export function rootAttributes(markup) {
  const at = String(markup).search(SVG_START);
  if (at < 0) return {};
  const out = {};
  const re = /\s+([^\s=/>"']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))?|\s*(\/?>)/gy;
  re.lastIndex = at + 4;
  for (let m = re.exec(markup); m && !m[5]; m = re.exec(markup)) {
    out[m[1]] = m[2] ?? m[3] ?? m[4] ?? '';
  }
  return out;
}

const leading = (v) => {
  const m = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)/i.exec(String(v ?? ''));
  return m ? Number(m[1]) : NaN;
};
const whole = (v) => {
  const n = Math.round(v);
  return Number.isFinite(n) && n > 0 ? n : 100;
};

/**
 * SVG text made ready for an icon node: from the first `<svg` to the end,
 * trimmed, with the SVG namespace declared on the root when it was left
 * out; sized from the root's `width`/`height` (their leading number), else
 * its viewBox, else 100, each scaled down so the longer side is at most
 * SVG_MAX. Answers {markup, w, h}.
 */
export function svgPart(text) {
  const s = String(text ?? '');
  const at = s.search(SVG_START);
  let markup = (at < 0 ? s : s.slice(at)).trim();
  const attrs = rootAttributes(markup);
  if (!Object.prototype.hasOwnProperty.call(attrs, 'xmlns')) markup = markup.replace(/^<svg/i, `<svg xmlns="${SVG_NS}"`);
  const box = String(attrs.viewBox ?? attrs.viewbox ?? '').trim().split(/[\s,]+/).map(Number);
  let w = leading(attrs.width);
  let h = leading(attrs.height);
  if (!Number.isFinite(w)) w = box.length === 4 ? box[2] : NaN;
  if (!Number.isFinite(h)) h = box.length === 4 ? box[3] : NaN;
  w = whole(w);
  h = whole(h);
  const k = Math.min(1, SVG_MAX / Math.max(w, h));
  return { markup, w: Math.round(w * k), h: Math.round(h * k) };
}

/** A picture's node size from its natural size: scaled so the longer side is at most IMAGE_MAX, never enlarged; 200 × 200 when unknown. */
export function imageSize(nw, nh) {
  const w = Number(nw) > 0 ? Number(nw) : 0;
  const h = Number(nh) > 0 ? Number(nh) : 0;
  if (!w || !h) return { w: IMAGE_FALLBACK, h: IMAGE_FALLBACK };
  const k = Math.min(1, IMAGE_MAX / Math.max(w, h));
  return { w: Math.round(w * k), h: Math.round(h * k) };
}

/** What a dropped file becomes: "svg", "image", or null (skipped). */
export function fileKind(file) {
  const type = String(file?.type ?? '');
  if (type === 'image/svg+xml' || /\.svg$/i.test(String(file?.name ?? ''))) return 'svg';
  return IMAGE_TYPES.includes(type) ? 'image' : null;
}

/** A dropped file's node name: its name without the last extension, or null when nothing is left. */
export function nameFromFile(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  const base = dot > 0 ? s.slice(0, dot) : dot === 0 ? '' : s;
  return base || null;
}

/** The notice after a file drop; null when nothing was dropped. */
export function dropToast(added, skipped) {
  if (added > 0) {
    const head = `Added ${added} file${added === 1 ? '' : 's'}`;
    return skipped > 0 ? `${head} — ${skipped} skipped (PNG, JPG, GIF, WebP or SVG only)` : head;
  }
  return skipped > 0 ? TEXTS.onlyTypes : null;
}

/** A node's size narrowed to `inner` px wide when it is wider, keeping its aspect ratio. */
export function narrowTo(w, h, inner) {
  if (!(inner > 0) || w <= inner) return { w, h };
  return { w: inner, h: Math.round((h * inner) / w) };
}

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

let spaceTool = null;
let nudged = false;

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
    dialog: !!doc.querySelector('.modal-overlay:not([hidden])'),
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
    } else {
      node.x = (Number(node.x) || 0) + move.dx;
      node.y = (Number(node.y) || 0) + move.dy;
      updateNodeEl(node);
    }
    nudged = true;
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
      if (!e.repeat && spaceTool === null && state.tool !== 'hand') {
        spaceTool = state.tool;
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
  if (spaceTool === null) return;
  const back = spaceTool;
  spaceTool = null;
  setTool(back);
}

function onKeyUp(e) {
  if (e.key === ' ' || e.key === 'Spacebar') {
    endSpacePan();
    return;
  }
  if (String(e.key).startsWith('Arrow') && nudged) {
    nudged = false;
    saveHistory();
  }
}

// ---- pictures and SVG -----------------------------------------------------------------

/** A picture file read for an image node: {src (a data address), w, h}. Rejects when the file cannot be read. */
export function imagePart(file) {
  return readPicture(file, imageSize);
}

/**
 * SVG markup ready for an icon node, sanitised as it is kept (script,
 * handlers and outside links never enter the document), sized from the
 * markup as given; null when the sanitiser draws nothing of it.
 */
export function drawableSvg(text) {
  const part = svgPart(text);
  const markup = storableSvg(part.markup);
  return markup ? { ...part, markup } : null;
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
  if (inField(doc.activeElement) || !doc.body.classList.contains('design-mode')) return;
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
let toolsStarted = false;
export function initToolEvents() {
  if (toolsStarted) return;
  toolsStarted = true;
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

let dropStarted = false;

/** Wires dropping picture and SVG files on the canvas; other file drops never open the file in the window. Once. */
export function initFileDrop() {
  if (dropStarted) return;
  dropStarted = true;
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
