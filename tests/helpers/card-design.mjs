// The card design that the design fixtures and the undo benchmark build. The
// editor's modules come in as arguments, so the same code runs under Node
// and in a page.

/**
 * Resets the store (`mods.state` is state.js, `mods.pages` pages.js) and
 * fills it with about `count` nodes: screens of twelve cards, each card a row
 * of a title, a line of text and an image. Each node is a copy of one the
 * editor made, so it has every field the editor gives it, with its own id;
 * ids are handed out directly from `firstId(state)` on, since makeNode's own
 * id search is quadratic over tens of thousands of nodes. `title(n)` is a
 * card's title given the node count so far. Returns the node count.
 */
export function fillCards(mods, count, { firstId, title }) {
  const { state, resetState, seedDefaults, makeNode } = mods.state;
  resetState();
  seedDefaults();
  mods.pages.seedPages();
  const looks = {};
  for (const type of ['frame', 'container', 'text', 'image']) looks[type] = makeNode(type, 0, 0, 100, 100);
  let next = firstId(state);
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
    add('text', card, { w: 200, h: 20, text: title(state.nodes.length) });
    add('text', card, { w: 200, h: 20, text: 'A line of secondary text' });
    add('image', card, { w: 80, h: 80 });
  }
  state.nextId = next;
  return state.nodes.length;
}
