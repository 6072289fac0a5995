// Structural edits of the node tree: components and their instances, the
// editor's own clipboard, duplicate, delete and re-stacking.
//
// A component is an ordinary subtree on the canvas whose root carries
// `componentId`; instances are leaf nodes the renderer draws as a live mirror
// of that master. Copying or duplicating anything with a component reference
// stamps a new instance instead of copying the subtree.
//
// Every operation that changes the document ends with one commit and a
// repaint, and does nothing in a read-only editor.

import { state, getNode, nextIdFor, nextNodeId, getComponent, getMasterNode, isInstance, isMaster } from './state.js';
import { saveHistory } from './history.js';
import { takeBackOverLimits } from './depth-guard.js';
import { hooks } from './hooks.js';
import {
  canAcceptChild, canBeComponent, isSingleChild, isStack, getWorldPos, canvasToWorld, subtreeIds, ancestorsOf, revealPageOf,
} from './nodes.js';

// The copied entries (never saved) and how many pastes were made since the copy.
let clipboard = [];
let pasteCount = 0;

const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isRoot = (n) => n.parentId === null || n.parentId === undefined;
const childList = (n) => (Array.isArray(n?.children) ? n.children : []);

function repaint() {
  saveHistory();
  hooks.render();
}

function componentRef(node) {
  return (isMaster(node) || isInstance(node)) && node.componentId ? node.componentId : null;
}

/** The master root's name, else the record's name, else "Component". */
export function componentName(component) {
  if (!component) return 'Component';
  const root = getNode(component.rootId);
  return root?.name || component.name || 'Component';
}

/** Every instance of that component, in `state.nodes` order. */
export function instancesOf(componentId) {
  return state.nodes.filter((n) => n.type === 'instance' && n.componentId === componentId);
}

/** Renames a component and its master root; false for an empty name or no such component. No commit. */
export function renameComponent(componentId, name) {
  const clean = String(name ?? '').trim();
  const comp = getComponent(componentId);
  if (!clean || !comp) return false;
  comp.name = clean;
  const root = getNode(comp.rootId);
  if (root) root.name = clean;
  return true;
}

/** Makes the single selected element a component; refusals are notices. */
export function createComponent() {
  if (state.readonly) return null;
  const node = state.selected.size === 1 ? getNode([...state.selected][0]) : null;
  if (!node) {
    hooks.toast('Select one element to make a component');
    return null;
  }
  if (isInstance(node)) {
    hooks.toast('That’s already an instance of a component');
    return null;
  }
  if (isMaster(node)) {
    hooks.toast('This is already a component');
    return null;
  }
  if (!canBeComponent(node)) {
    hooks.toast('Frames and sections can’t be components');
    return null;
  }
  const id = nextIdFor('nextComponentId');
  node.componentId = id;
  const comp = { id, name: node.name || 'Component', rootId: node.id };
  state.components.push(comp);
  repaint();
  hooks.toast('Component created — place copies from Components in the left panel');
  return comp;
}

// An instance inside its own master would mirror itself without end.
function insideMasterOf(parent, componentId) {
  if (!parent || !componentId) return false;
  const master = getMasterNode(componentId);
  if (!master) return false;
  return parent.id === master.id || ancestorsOf(parent).some((a) => a.id === master.id);
}

function makeInstance(componentId, parentId, x, y) {
  const master = getMasterNode(componentId);
  const comp = getComponent(componentId);
  return {
    id: nextNodeId(),
    type: 'instance',
    componentId,
    x,
    y,
    w: master ? master.w : 100,
    h: master ? master.h : 100,
    parentId,
    visible: true,
    locked: false,
    name: comp ? componentName(comp) : 'Instance',
    opacity: 1,
    rotation: 0,
    flipH: false,
    flipV: false,
    wMode: master?.wMode || 'fixed',
    hMode: master?.hMode || 'fixed',
    action: { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' },
  };
}

function attach(node, parent) {
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    if (!parent.children.includes(node.id)) parent.children.push(node.id);
  }
}

// A deep copy of a live node with its children's entries under `_children`.
function entryOf(node, seen = new Set()) {
  seen.add(node.id);
  const entry = deepCopy(node);
  entry._children = [];
  for (const cid of childList(node)) {
    const child = getNode(cid);
    if (child && !seen.has(cid)) entry._children.push(entryOf(child, seen));
  }
  return entry;
}

// Instantiates a subtree entry under a parent at a position; every id is new.
function copySubtree(entry, parent, x, y) {
  const copy = deepCopy(entry);
  const kids = copy._children || [];
  delete copy._children;
  delete copy._world;
  delete copy._src;
  delete copy.pageId;
  if (copy.type !== 'instance') delete copy.componentId;
  copy.id = nextNodeId();
  copy.parentId = parent ? parent.id : null;
  copy.x = x;
  copy.y = y;
  if (copy.type === 'image' || copy.type === 'instance') delete copy.children;
  else copy.children = [];
  attach(copy, parent);
  for (const kid of kids) copySubtree(kid, copy, kid.x, kid.y);
  return copy;
}

function stamp(componentId, parent, x, y) {
  const inst = makeInstance(componentId, parent ? parent.id : null, x, y);
  attach(inst, parent);
  return inst;
}

// Moves `id` in `list` to right after `afterId` (or leaves it when `afterId` is absent).
function moveAfter(list, id, afterId) {
  const from = list.indexOf(id);
  if (from < 0 || list.indexOf(afterId) < 0) return;
  list.splice(from, 1);
  list.splice(list.indexOf(afterId) + 1, 0, id);
}

function moveNodeAfter(node, after) {
  const from = state.nodes.indexOf(node);
  if (from < 0 || state.nodes.indexOf(after) < 0) return;
  state.nodes.splice(from, 1);
  state.nodes.splice(state.nodes.indexOf(after) + 1, 0, node);
}

const DETACH_KEEPS = ['action', 'opacity', 'visible', 'locked', 'showIf', 'rotation', 'flipH', 'flipV'];

/** Replaces an instance by a plain copy of its master's design; the copy, or null without a master. No commit. */
export function detachInstance(instance) {
  if (state.readonly || !isInstance(instance)) return null;
  const master = getMasterNode(instance.componentId);
  if (!master) return null;
  const parent = isRoot(instance) ? null : getNode(instance.parentId) ?? null;
  const copy = copySubtree(entryOf(master), parent, instance.x, instance.y);
  if (instance.name) copy.name = instance.name;
  for (const key of DETACH_KEEPS) {
    if (Object.prototype.hasOwnProperty.call(instance, key)) copy[key] = deepCopy(instance[key]);
  }
  if (!parent) {
    copy.parentId = null;
    if (instance.pageId !== undefined) copy.pageId = instance.pageId;
  }
  if (parent) {
    const kids = parent.children;
    kids.splice(kids.lastIndexOf(copy.id), 1);
    const at = kids.indexOf(instance.id);
    if (at >= 0) kids[at] = copy.id;
    else kids.push(copy.id);
  }
  const at = state.nodes.indexOf(instance);
  if (at >= 0) {
    state.nodes.splice(state.nodes.indexOf(copy), 1);
    state.nodes[at] = copy;
  }
  if (state.selected.delete(instance.id)) state.selected.add(copy.id);
  return copy;
}

/** Detaches every instance of those components that is not in `doomed`; how many were detached. No commit. */
export function detachInstancesOf(componentIds, doomed = new Set()) {
  const ids = componentIds instanceof Set ? componentIds : new Set(componentIds);
  let count = 0;
  for (const inst of state.nodes.filter((n) => n.type === 'instance' && ids.has(n.componentId) && !doomed.has(n.id))) {
    if (detachInstance(inst)) count += 1;
  }
  return count;
}

/** Opens the node's page, selects only it and centres the view on it (zoom unchanged). No commit. */
export function goToNode(id) {
  const node = getNode(id);
  if (!node) return;
  revealPageOf(node);
  state.selected.clear();
  state.selected.add(node.id);
  const pos = getWorldPos(node);
  const vp = hooks.viewportSize();
  state.panX = vp.w / 2 - (pos.x + (node.w || 0) / 2) * state.zoom;
  state.panY = vp.h / 2 - (pos.y + (node.h || 0) / 2) * state.zoom;
  hooks.applyTransform();
  hooks.render();
}

/** Places a new instance into the selected container or centred in the view; the instance, or null. */
export function placeInstance(componentId) {
  if (state.readonly) return null;
  const master = getMasterNode(componentId);
  if (!master) return null;
  const sel = state.selected.size === 1 ? getNode([...state.selected][0]) : null;
  let inst;
  if (sel && canAcceptChild(sel, null, 'container') && !insideMasterOf(sel, componentId)) {
    inst = stamp(componentId, sel, 0, 0);
  } else {
    const vp = hooks.viewportSize();
    const c = canvasToWorld(vp.w / 2, vp.h / 2);
    inst = stamp(componentId, null, Math.round(c.x - master.w / 2), Math.round(c.y - master.h / 2));
  }
  state.selected.clear();
  state.selected.add(inst.id);
  repaint();
  return inst;
}

/** True when the clipboard holds at least one entry. */
export function hasClipboard() {
  return clipboard.length > 0;
}

/** Copies the selection into the editor's clipboard; nothing with an empty selection. */
export function copySelected() {
  if (state.selected.size === 0) return;
  const entries = [];
  for (const id of state.selected) {
    const node = getNode(id);
    if (!node) continue;
    const world = getWorldPos(node);
    const ref = componentRef(node);
    if (ref) {
      entries.push({ _componentId: ref, _src: node.id, type: 'instance', x: node.x, y: node.y, parentId: node.parentId ?? null, _world: world });
    } else {
      const entry = entryOf(node);
      entry._world = world;
      entry._src = node.id;
      entries.push(entry);
    }
  }
  clipboard = entries;
  pasteCount = 0;
  try {
    Promise.resolve(hooks.writeClipboard('brimvale:elements')).catch(() => {});
  } catch {
    // The editor's own clipboard still holds the copy.
  }
  hooks.toast(`${entries.length}${entries.length === 1 ? ' element copied' : ' elements copied'}`);
}

// A parent fits an entry when it takes the type and would not hold an instance of its own master.
function fits(parent, entry) {
  return !!parent && canAcceptChild(parent, null, entry.type) && !insideMasterOf(parent, entry._componentId);
}

/**
 * Pastes the clipboard, each paste offset 20 px further; the copies become
 * the selection. A paste that would nest deeper than the canvas draws adds
 * nothing (with its notice) and gives [].
 */
export function pasteClipboard() {
  if (state.readonly || !clipboard.length) return [];
  pasteCount += 1;
  const off = 20 * pasteCount;
  const sel = state.selected.size === 1 ? getNode([...state.selected][0]) ?? null : null;
  const copiedIt = !!sel && clipboard.some((e) => e._src === sel.id);
  const made = [];
  let anchor = sel;
  for (const entry of clipboard) {
    // A component deleted since the copy would only give an empty instance.
    if (entry._componentId && !getMasterNode(entry._componentId)) continue;
    const selParent = sel && !isRoot(sel) ? getNode(sel.parentId) : null;
    const home = entry.parentId !== null && entry.parentId !== undefined ? getNode(entry.parentId) : null;
    let parent = null;
    let x;
    let y;
    let besideSel = false;
    if (sel && !copiedIt && fits(sel, entry) && !isSingleChild(sel)) {
      parent = sel;
      x = off;
      y = off;
    } else if (selParent && fits(selParent, entry)) {
      parent = selParent;
      const step = copiedIt ? off : 20;
      x = (sel.x || 0) + step;
      y = (sel.y || 0) + step;
      besideSel = true;
    } else if (home && fits(home, entry)) {
      parent = home;
      x = (entry.x || 0) + off;
      y = (entry.y || 0) + off;
    } else {
      x = (entry._world?.x || 0) + off;
      y = (entry._world?.y || 0) + off;
    }
    const copy = entry._componentId ? stamp(entry._componentId, parent, x, y) : copySubtree(entry, parent, x, y);
    if (besideSel) {
      moveAfter(parent.children, copy.id, anchor.id);
      anchor = copy;
    }
    made.push(copy);
  }
  if (!made.length) return made;
  if (takeBackOverLimits()) return [];
  state.selected.clear();
  for (const n of made) state.selected.add(n.id);
  repaint();
  return made;
}

/** A copy of the node at the same parent and position, right after it and on its page; null when read-only. No commit. */
export function cloneNodeInPlace(node) {
  if (state.readonly || !node) return null;
  const parent = isRoot(node) ? null : getNode(node.parentId) ?? null;
  const ref = componentRef(node);
  const copy = ref ? stamp(ref, parent, node.x, node.y) : copySubtree(entryOf(node), parent, node.x, node.y);
  if (parent) {
    moveAfter(parent.children, copy.id, node.id);
  } else {
    copy.parentId = null;
    if (node.pageId !== undefined) copy.pageId = node.pageId;
    moveNodeAfter(copy, node);
  }
  return copy;
}

/** Duplicates every selected element beside its source; the copies become the selection. */
export function duplicateSelected() {
  if (state.readonly) return [];
  const made = [];
  for (const id of [...state.selected]) {
    const src = getNode(id);
    if (!src) continue;
    const copy = cloneNodeInPlace(src);
    const parent = isRoot(copy) ? null : getNode(copy.parentId);
    if (!parent || isStack(parent)) {
      copy.x += 20;
      copy.y += 20;
    }
    if (copy.type !== 'instance') copy.name = `${src.name} copy`;
    made.push(copy);
  }
  if (!made.length) return made;
  state.selected.clear();
  for (const n of made) state.selected.add(n.id);
  repaint();
  return made;
}

/**
 * Deletes the selection and everything below it. Instances elsewhere of a
 * deleted master become plain copies first, while the master is still whole;
 * copies that themselves hold instances of a deleted master are detached too.
 */
export function deleteSelected() {
  if (state.readonly || state.selected.size === 0) return;
  const doomed = new Set();
  for (const id of state.selected) for (const d of subtreeIds(id)) doomed.add(d);
  if (!doomed.size) {
    state.selected.clear();
    return;
  }
  const gone = state.components.filter((c) => doomed.has(c.rootId));
  const goneIds = new Set(gone.map((c) => c.id));
  // The name comes from the master root, so read it while the root still exists.
  const goneName = gone.length === 1 ? componentName(gone[0]) : '';
  let detached = 0;
  // Each round can only uncover instances nested one component deeper.
  for (let round = 0; round <= gone.length; round++) {
    const n = detachInstancesOf(goneIds, doomed);
    if (!n) break;
    detached += n;
  }
  for (const node of state.nodes) {
    if (!doomed.has(node.id) && Array.isArray(node.children) && node.children.some((c) => doomed.has(c))) {
      node.children = node.children.filter((c) => !doomed.has(c));
    }
  }
  state.nodes = state.nodes.filter((n) => !doomed.has(n.id));
  state.components = state.components.filter((c) => !goneIds.has(c.id));
  state.selected.clear();
  repaint();
  if (detached > 0) {
    const what = gone.length === 1 ? `Component "${goneName}"` : 'Components';
    hooks.toast(`${what} deleted — ${detached}${detached === 1 ? ' instance is now regular copies' : ' instances are now regular copies'}`);
  }
}

/** True when stacking order means something for the node: not a section, and a root or a child of a free layout. */
export function canReorder(node) {
  if (!node || node.type === 'section') return false;
  if (isRoot(node)) return true;
  return isStack(getNode(node.parentId));
}

function restack(toFront) {
  if (state.readonly) return false;
  let moved = false;
  for (const id of state.selected) {
    const node = getNode(id);
    if (!canReorder(node)) continue;
    if (isRoot(node)) {
      const list = state.nodes;
      const at = list.indexOf(node);
      const want = toFront ? list.length - 1 : 0;
      if (at === want) continue;
      list.splice(at, 1);
      if (toFront) list.push(node);
      else list.unshift(node);
    } else {
      const list = getNode(node.parentId)?.children;
      if (!Array.isArray(list)) continue;
      const at = list.indexOf(node.id);
      const want = toFront ? list.length - 1 : 0;
      if (at < 0 || at === want) continue;
      list.splice(at, 1);
      if (toFront) list.push(node.id);
      else list.unshift(node.id);
    }
    moved = true;
  }
  if (moved) repaint();
  return moved;
}

/** Moves the selected elements to the front of their parent or of the canvas; commits only when something moved. */
export function bringToFront() {
  return restack(true);
}

/** Moves the selected elements to the back of their parent or of the canvas; commits only when something moved. */
export function sendToBack() {
  return restack(false);
}
