// Tiny builders for document tests: a fresh seeded project and nodes placed in it.
import { state, resetState, seedDefaults, makeNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory } from '../../../desktop/dist/assets/js/history.js';
import { seedPages, initPages } from '../../../desktop/dist/assets/js/pages.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { deleteSelected } from '../../../desktop/dist/assets/js/operations.js';

export const toasts = [];

/** A fresh project as the editor boots it: seeded, pages wired to the real operations, first snapshot taken. */
export function freshProject() {
  resetState();
  toasts.length = 0;
  setHooks({
    render: () => {},
    toast: (msg) => toasts.push(msg),
    viewportSize: () => ({ w: 800, h: 600 }),
    measureNode: () => null,
    writeClipboard: () => {},
    beforeSwitch: () => {},
    afterSwitch: () => {},
  });
  seedDefaults();
  seedPages();
  initPages({
    render: () => {},
    saveHistory,
    toast: (msg) => toasts.push(msg),
    deleteNodes: (ids) => {
      state.selected = new Set(ids);
      deleteSelected();
    },
    confirm: async () => true,
  });
  saveHistory();
  return state;
}

/** Makes a node and inserts it (under `parent` when given); no commit. */
export function add(type, { parent = null, x = 0, y = 0, w = 100, h = 100, ...fields } = {}) {
  const node = makeNode(type, x, y, w, h, parent ? parent.id : null);
  Object.assign(node, fields);
  state.nodes.push(node);
  if (parent) parent.children.push(node.id);
  return node;
}

/** Selects exactly these nodes. */
export function select(...nodes) {
  state.selected = new Set(nodes.map((n) => n.id));
}
