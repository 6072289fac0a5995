// The Layers panel and the components list beside the canvas.
//
// It lists the open page's tree in the order and with the icons that
// layers-rules.js gives. Which rows are folded is panel state only, never
// part of the document or the undo history.
//
// A long list (a design of thousands of nodes) builds elements only for the
// rows in view, with spacers for the rest, and builds more as it scrolls.
//
// A rebuild keeps the row elements whose node and look did not change (and
// that nobody else wrote to, say a rename under way), so a change to one
// node costs the page one row, not the whole list.
//
// Rows can be renamed, hidden, locked, folded and dragged; a drop makes the
// move `planDrop` plans, and is refused when the tree rules forbid it. Every
// change is one undo step.

import { state, getNode, getComponent, getMasterNode, isMaster } from './state.js';
import { saveHistory, nodeText } from './history.js';
import { hooks } from './hooks.js';
import { activePage, pageRoots, ancestorsOf, canAcceptChild, isDescendant } from './nodes.js';
import { componentName, instancesOf, renameComponent, placeInstance, goToNode } from './operations.js';
import { frames } from './frame.js';
import { startRenameField } from './rename-field.js';
import { $, showToast, watchWrites, stillBuilt, noteBuilt, keepEqualNodes } from './utils.js';
import {
  ROW_H, WINDOW_MIN, kids, layerRows, rowsAfter, layerIcon, dropZone, moveLayer, moveLayerToBack, visibleRange, revealScroll,
} from './layers-rules.js';

/** Indent per depth level, in px. */
export const INDENT = 14;

// The panel's page state: one object, so what the list shows and what a
// person did to it are found in one place.
const layersView = {
  collapsed: new Set(), // ids of folded rows
  revealedKey: '', // the selection last scrolled into view, as sorted ids
  dragId: null, // the node whose row is being dragged
  shown: { rows: [], start: 0, end: 0 }, // the rows of the last build and the range of them that has elements
  rootIds: null, // the ids of the roots those rows were listed from
  spacers: [null, null], // the spacers above and below the built rows, kept from build to build
  built: new Map(), // row elements by node id with what each was built from
  rowWatch: null, // who else wrote to the rows
  wired: null, // the list element the panel's own handlers are on
  scrollJob: null, // the frame job that builds the rows a scroll brought into view
};

/** Forgets folded rows, the revealed selection and any drag (a fresh page; used by tests). */
export function resetLayers() {
  layersView.collapsed.clear();
  layersView.revealedKey = '';
  layersView.dragId = null;
}

/** The ids of folded rows (panel state; read-only use). */
export function collapsedIds() {
  return new Set(layersView.collapsed);
}

function control(doc, cls, active, title) {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = active ? `layer-ctrl ${cls} active` : `layer-ctrl ${cls}`;
  b.title = title;
  b.setAttribute('aria-label', title);
  return b;
}

function rowElement(doc, { node, depth }) {
  const row = doc.createElement('div');
  row.className = 'layer-item';
  if (state.selected.has(node.id)) row.classList.add('selected');
  if (node.visible === false) row.classList.add('hidden');
  if (node.locked === true) row.classList.add('locked');
  row.dataset.id = node.id;
  row.draggable = !state.readonly;
  const indent = doc.createElement('div');
  indent.className = 'layer-indent';
  indent.style.paddingLeft = `${depth * INDENT}px`;
  const folded = layersView.collapsed.has(node.id);
  // The arrow is /assets/icons/arrow-down.svg, drawn by the style sheet as a mask.
  const caret = doc.createElement('span');
  if (kids(node).length) {
    caret.className = folded ? 'layer-caret arrow collapsed' : 'layer-caret arrow';
    caret.title = folded ? 'Expand' : 'Collapse';
  } else {
    caret.className = 'layer-caret';
  }
  const look = layerIcon(node, folded);
  let icon;
  if (look.mask) {
    icon = doc.createElement('span');
    icon.className = 'layer-icon-mask';
    icon.style.setProperty('--icon', `url("${look.mask}")`);
  } else {
    icon = doc.createElement('span');
    icon.className = look.missing ? 'layer-icon missing' : 'layer-icon';
    icon.textContent = look.glyph;
    if (look.title) icon.title = look.title;
  }
  const name = doc.createElement('span');
  name.className = 'layer-name';
  name.textContent = node.name === undefined || node.name === null ? '' : String(node.name);
  indent.append(caret, icon, name);
  const lock = node.locked === true ? control(doc, 'layer-lock', true, 'Unlock') : control(doc, 'layer-lock', false, 'Lock');
  const vis = node.visible === false ? control(doc, 'layer-vis', true, 'Show') : control(doc, 'layer-vis', false, 'Hide');
  row.append(indent, lock, vis);
  return row;
}

// A row's own edit writes only its node (and a master's component), which it
// names; a move between rows names nothing, and every node is read.
function commitAndRender(node = null) {
  saveHistory(node ? { changed: [node] } : undefined);
  hooks.render();
}

function onRowClick(e, node) {
  const t = e.target;
  if (t.closest?.('.layer-caret') && kids(node).length) {
    if (layersView.collapsed.has(node.id)) layersView.collapsed.delete(node.id);
    else layersView.collapsed.add(node.id);
    renderLayers();
    return;
  }
  const ctrl = t.closest?.('.layer-ctrl');
  if (ctrl) {
    if (state.readonly) return;
    if (ctrl.classList.contains('layer-lock')) {
      node.locked = node.locked !== true;
      if (node.locked) state.selected.delete(node.id);
    } else {
      node.visible = node.visible === false;
    }
    commitAndRender(node);
    return;
  }
  if (t.closest?.('.layer-rename')) return;
  if (e.shiftKey || e.metaKey || e.ctrlKey) {
    if (state.selected.has(node.id)) state.selected.delete(node.id);
    else state.selected.add(node.id);
  } else {
    // The second click of a double click changes nothing; keeping the row lets the double click reach it.
    if (state.selected.size === 1 && state.selected.has(node.id)) return;
    state.selected.clear();
    state.selected.add(node.id);
  }
  hooks.render();
}

/** Renames a layer (and the component of a master), committing once; false when the name is empty or unchanged. */
export function renameLayer(id, name) {
  const node = getNode(id);
  const clean = String(name ?? '').trim();
  if (!node || state.readonly || !clean || clean === node.name) return false;
  if (isMaster(node) && getComponent(node.componentId)) renameComponent(node.componentId, clean);
  node.name = clean;
  commitAndRender(node);
  return true;
}

function startRename(node) {
  if (state.readonly) return;
  const row = [...($('layers-list')?.children || [])].find((r) => r.dataset.id === node.id);
  const nameEl = row?.querySelector('.layer-name');
  if (!nameEl || row.querySelector('.layer-rename')) return;
  row.draggable = false;
  startRenameField(nameEl, {
    value: node.name === undefined || node.name === null ? '' : String(node.name),
    className: 'layer-rename',
    label: 'Layer name',
    stop: ['mousedown'],
    onFinish: (save, text) => {
      if (!(save && renameLayer(node.id, text))) renderLayers();
    },
  });
}

function clearDragMarks(list) {
  for (const el of list.querySelectorAll('.drag-above, .drag-below, .drag-into')) {
    el.classList.remove('drag-above', 'drag-below', 'drag-into');
  }
}

function zoneFor(e, row, node) {
  const r = row.getBoundingClientRect();
  const fraction = r.height > 0 ? (e.clientY - r.top) / r.height : 0.5;
  return dropZone(fraction, canAcceptChild(node, layersView.dragId));
}

// Rows that take no part in a drop: the dragged row and everything inside the dragged node.
const outsideDrag = (node) => layersView.dragId && node.id !== layersView.dragId && !isDescendant(node.id, layersView.dragId);

// The node each row element stands for now: a row kept across a rebuild
// (its node replaced by an equal-looking one, say from a collaborator) acts
// on the node it shows, so its handlers look it up when they run.
const rowNodes = new WeakMap();

function wireRow(row, list) {
  const nodeOf = () => rowNodes.get(row);
  row.addEventListener('click', (e) => onRowClick(e, nodeOf()));
  row.addEventListener('dblclick', (e) => {
    if (e.target.closest?.('.layer-name')) startRename(nodeOf());
  });
  row.addEventListener('dragstart', (e) => {
    if (state.readonly) {
      e.preventDefault();
      return;
    }
    layersView.dragId = nodeOf().id;
    row.classList.add('dragging');
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', layersView.dragId);
    }
  });
  row.addEventListener('dragend', () => {
    row.classList.remove('dragging');
    layersView.dragId = null;
    clearDragMarks(list);
  });
  row.addEventListener('dragover', (e) => {
    const node = nodeOf();
    if (!outsideDrag(node)) return;
    e.preventDefault();
    const zone = zoneFor(e, row, node);
    clearDragMarks(list);
    row.classList.add(`drag-${zone}`);
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
  });
  row.addEventListener('dragleave', (e) => {
    if (!row.contains(e.relatedTarget)) row.classList.remove('drag-above', 'drag-below', 'drag-into');
  });
  row.addEventListener('drop', (e) => {
    const node = nodeOf();
    if (!outsideDrag(node)) return;
    e.preventDefault();
    e.stopPropagation();
    const zone = zoneFor(e, row, node);
    const moving = layersView.dragId;
    layersView.dragId = null;
    clearDragMarks(list);
    if (state.readonly) return;
    const result = moveLayer(moving, node.id, zone);
    if (!result.ok) {
      if (result.refused) showToast(result.refused);
      return;
    }
    commitAndRender();
    showToast(result.toast);
  });
}

function renderComponents(doc) {
  const panel = $('components-panel');
  const list = $('components-list');
  if (!list) return;
  const comps = Array.isArray(state.components) ? state.components : [];
  if (panel && panel.hidden !== (comps.length === 0)) panel.hidden = comps.length === 0;
  const shown = comps.map((comp) => ({ comp, name: componentName(comp), count: instancesOf(comp.id).length }));
  const look = JSON.stringify([!!state.readonly, shown.map(({ comp, name, count }) => [comp.id, name, count])]);
  if (stillBuilt(list, look)) return;
  list.replaceChildren();
  for (const { comp, name: compName, count: uses } of shown) {
    const row = doc.createElement('div');
    row.className = 'comp-row';
    row.dataset.comp = comp.id;
    row.title = 'Go to component';
    const glyph = doc.createElement('span');
    glyph.className = 'comp-glyph';
    glyph.textContent = '◆';
    const name = doc.createElement('span');
    name.className = 'comp-name';
    name.textContent = compName;
    const count = doc.createElement('span');
    count.className = 'comp-count';
    count.textContent = String(uses);
    row.append(glyph, name, count);
    if (!state.readonly) {
      const place = doc.createElement('button');
      place.type = 'button';
      place.className = 'comp-place';
      place.dataset.place = comp.id;
      place.title = 'Place an instance';
      place.textContent = '+';
      row.appendChild(place);
    }
    row.addEventListener('click', (e) => {
      if (e.target.closest?.('.comp-place')) {
        placeInstance(comp.id);
        return;
      }
      const root = getMasterNode(comp.id);
      if (root) goToNode(root.id);
    });
    list.appendChild(row);
  }
  noteBuilt(list, look);
}

function revealSelection() {
  const key = [...state.selected].sort().join(',');
  if (!key || key === layersView.revealedKey) return false;
  for (const id of state.selected) {
    const node = getNode(id);
    if (!node) continue;
    for (const a of ancestorsOf(node)) layersView.collapsed.delete(a.id);
  }
  layersView.revealedKey = key;
  return true;
}

function spacer(doc, rows, at) {
  let el = layersView.spacers[at];
  if (!el || el.ownerDocument !== doc) {
    el = doc.createElement('div');
    el.className = 'layer-spacer';
    layersView.spacers[at] = el;
  }
  const height = `${rows * ROW_H}px`;
  if (el.style.height !== height) el.style.height = height;
  return el;
}

// Everything a row element shows: its place and marks, its icon and the
// node's text (which holds every value the row shows).
function rowLook({ node, depth }) {
  const folded = layersView.collapsed.has(node.id);
  return { depth, folded, selected: state.selected.has(node.id), readonly: !!state.readonly, icon: layerIcon(node, folded), text: nodeText(node) };
}

function sameLook(a, b) {
  const x = a.icon;
  const y = b.icon;
  return a.depth === b.depth && a.folded === b.folded && a.selected === b.selected && a.readonly === b.readonly
    && a.text === b.text && x.glyph === y.glyph && x.title === y.title && x.missing === y.missing && x.mask === y.mask;
}

// Puts exactly `want` into `list` in order, moving as few elements as it can.
function placeRows(list, want) {
  // Mostly the list already holds exactly these, in order.
  let same = list.childNodes.length === want.length;
  for (let i = 0, at = list.firstChild; same && i < want.length; i++, at = at.nextSibling) same = at === want[i];
  if (same) return;
  const keep = new Set(want);
  for (const el of [...list.children]) if (!keep.has(el)) el.remove();
  let at = list.firstChild;
  for (const el of want) {
    if (el === at) at = at.nextSibling;
    else list.insertBefore(el, at);
  }
}

// Reading the list's height or offset lays the page out at once when
// anything changed since the last layout (the canvas just drew), so a
// rebuild reads them only when it needs them: a long list, a row built new,
// a selection to reveal. `scrollOf()` gives the offset the list shows;
// `height`, when given, the list's height as already read.
function buildRows(list, rows, scrollOf, height) {
  const doc = list.ownerDocument;
  const heightOf = () => (height ??= list.clientHeight);
  const { start, end } = rows.length <= WINDOW_MIN ? { start: 0, end: rows.length } : visibleRange(rows.length, scrollOf(), heightOf());
  // Rows in view and OVERSCAN around it, whatever the list's length: a row built there answers a click at once.
  let near;
  const far = (i) => {
    near ??= visibleRange(Infinity, scrollOf(), heightOf());
    return i < near.start || i >= near.end;
  };
  if (layersView.rowWatch?.container !== list) {
    layersView.rowWatch?.stop();
    layersView.rowWatch = watchWrites(list);
    layersView.built = new Map();
  }
  const written = layersView.rowWatch ? layersView.rowWatch.take() : null;
  const next = new Map();
  const want = [];
  if (start > 0) want.push(spacer(doc, start, 0));
  for (let i = start; i < end; i++) {
    const { node } = rows[i];
    const look = rowLook(rows[i]);
    const old = layersView.built.get(node.id);
    const mine = old && written && !written.has(old.row) ? old.row : null;
    let row = mine && old.node === node && sameLook(old.look, look) ? mine : null;
    if (!row) {
      const fresh = rowElement(doc, rows[i]);
      // A row that only shows other text (a renamed node) keeps its element,
      // as near or far as it was built, and takes in just the parts that
      // differ: the page then lays out and paints that text, not a row taken
      // out of the list and put back.
      const wasFar = !!mine?.classList.contains('layer-far');
      if (wasFar) fresh.classList.add('layer-far');
      if (mine && keepEqualNodes([mine], [fresh])) {
        row = mine;
      } else {
        row = fresh;
        fresh.classList.toggle('layer-far', far(i));
        wireRow(row, list);
      }
    }
    if (old?.row !== row || old.node !== node) rowNodes.set(row, node);
    next.set(node.id, { row, node, look });
    want.push(row);
  }
  if (end < rows.length) want.push(spacer(doc, rows.length - end, 1));
  placeRows(list, want);
  layersView.rowWatch?.forget();
  layersView.built = next;
  layersView.shown = { rows, start, end };
}

/**
 * Rebuilds the Layers list of the open page and the components list;
 * nothing without the list element. `changed` (ids, optional): the only
 * nodes changed since the list was last built, when the caller knows them.
 */
export function renderLayers({ changed = null } = {}) {
  const list = $('layers-list');
  if (!list) return;
  const doc = list.ownerDocument;
  const revealed = revealSelection();
  let was;
  let scroll;
  const scrollOf = () => {
    if (was === undefined) scroll = was = list.scrollTop;
    return scroll;
  };
  // The store's id index answers each row without a map of every node built per redraw.
  const roots = pageRoots(activePage()?.id ?? state.activePageId);
  const kept = Array.isArray(changed) && layersView.rootIds ? rowsAfter(layersView.shown.rows, layersView.rootIds, roots, changed) : null;
  const rows = kept ?? layerRows(roots, getNode, layersView.collapsed);
  layersView.rootIds = roots.map((r) => r.id);
  if (revealed) {
    const index = rows.findIndex((r) => state.selected.has(r.node.id));
    if (index >= 0) scroll = revealScroll(index, scrollOf(), list.clientHeight);
  }
  buildRows(list, rows, scrollOf);
  renderComponents(doc);
  // Setting the offset lays the page out at once; the offset it already has needs no setting (the list does no scroll anchoring).
  if (was !== undefined && scroll !== was) list.scrollTop = scroll;
}

// A long list builds only what is in view; scrolling builds the rest as it
// comes, once a frame however many scroll events came before it: the list's
// offset and height are read with the frame's other reads, the rows built
// with its writes.
function onListScroll(list) {
  if (layersView.scrollJob) return;
  layersView.scrollJob = frames.read(() => {
    layersView.scrollJob = null;
    const seen = layersView.shown;
    if (seen.rows.length <= WINDOW_MIN) return;
    const top = list.scrollTop;
    const height = list.clientHeight;
    frames.write(() => {
      // A rebuild since the read already built for the list's offset.
      if (layersView.shown !== seen) return;
      const { rows, start, end } = seen;
      const want = visibleRange(rows.length, top, height);
      if (want.start >= start && want.end <= end) return;
      buildRows(list, rows, () => top, height);
    });
  });
}

/** Installs the list's own drop handlers (a drop on its empty area sends a layer to the back of the canvas); once per list element. */
export function initLayers() {
  const list = $('layers-list');
  if (!list || layersView.wired === list) return;
  layersView.wired = list;
  list.addEventListener('scroll', () => onListScroll(list));
  list.addEventListener('dragover', (e) => {
    if (layersView.dragId && e.target === list) e.preventDefault();
  });
  list.addEventListener('drop', (e) => {
    if (e.target !== list || !layersView.dragId) return;
    e.preventDefault();
    const id = layersView.dragId;
    layersView.dragId = null;
    clearDragMarks(list);
    if (state.readonly) return;
    if (moveLayerToBack(id)) commitAndRender();
  });
}
