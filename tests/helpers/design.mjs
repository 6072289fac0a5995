// Design documents of a chosen size, built by the editor's own modules and
// serialised exactly as the editor saves them, for service tests and
// benchmarks that need real slices rather than toy ones.
import * as editorState from '../../desktop/dist/assets/js/state.js';
import * as pages from '../../desktop/dist/assets/js/pages.js';
import { serializeDocument } from '../../desktop/dist/assets/js/history.js';

/**
 * Fills the editor's store with about `count` nodes: screens of twelve cards,
 * each card a row of a title, a line of text and an image. Each node is a copy
 * of one the editor made (so it has every field the editor gives it) with its
 * own id; ids are handed out directly, which keeps 50,000 nodes quick.
 * Returns the node count.
 */
export function fillDesign(count) {
  const { state, resetState, seedDefaults, makeNode } = editorState;
  resetState();
  seedDefaults();
  pages.seedPages();
  const looks = {};
  for (const type of ['frame', 'container', 'text', 'image']) looks[type] = makeNode(type, 0, 0, 100, 100);
  let next = Math.max(0, ...state.nodes.map((n) => Number(n.id.slice(1)) || 0)) + 1;
  const add = (type, parent, fields) => {
    const node = { ...structuredClone(looks[type]), ...fields, id: `n${next++}`, parentId: parent ? parent.id : null, children: [] };
    state.nodes.push(node);
    if (parent) parent.children.push(node.id);
    return node;
  };
  let screen = null;
  while (state.nodes.length < count) {
    if (!screen || screen.children.length >= 12) {
      screen = add('frame', null, { x: state.nodes.length * 2, y: 0, w: 390, h: 852, layout: 'column', name: `frame_${next}` });
    }
    const card = add('container', screen, { w: 358, h: 120, layout: 'row', name: `Container_${next}` });
    add('text', card, { w: 200, h: 20, text: `Card title ${state.nodes.length}` });
    add('text', card, { w: 200, h: 20, text: 'A line of secondary text' });
    add('image', card, { w: 80, h: 80 });
  }
  state.nextId = next;
  return state.nodes.length;
}

/** The saved document (every slice, in the editor's order) of a design of about `count` nodes. */
export function designDocument(count) {
  fillDesign(count);
  return serializeDocument();
}
