// Design documents of a chosen size, built by the editor's own modules and
// serialised exactly as the editor saves them, for service tests and
// benchmarks that need real slices rather than toy ones.
import * as editorState from '../../desktop/dist/assets/js/state.js';
import * as pages from '../../desktop/dist/assets/js/pages.js';
import { serializeDocument } from '../../desktop/dist/assets/js/history.js';
import { fillCards } from './card-design.mjs';

/**
 * Fills the editor's store with about `count` nodes of the card design (see
 * fillCards), ids from n1 on and every title numbered. Returns the node count.
 */
export function fillDesign(count) {
  return fillCards({ state: editorState, pages }, count, {
    firstId: (state) => Math.max(0, ...state.nodes.map((n) => Number(n.id.slice(1)) || 0)) + 1,
    title: (n) => `Card title ${n}`,
  });
}

/** The saved document (every slice, in the editor's order) of a design of about `count` nodes. */
export function designDocument(count) {
  fillDesign(count);
  return serializeDocument();
}
