// How deep the node tree nests, and the one limit every door checks it against.
//
// The tree is read through both of its links: a node's `parentId` and a
// parent's `children` list. Each link that joins two existing nodes is an
// edge from parent to child; the depth is the number of nodes on the longest
// chain of edges (a lone root is 1). A chain that comes back to a node it
// already passed is a cycle: an element inside itself, which no view can draw.
//
// Documents reach the editor from the web service, collaborators, design
// files, the clipboard and Claude's tools, and the canvas, the Layers panel
// and the code export all walk the tree; a flat list whose parents chain
// thousands deep once made the editor overflow its stack while booting. So a
// document deeper than `MAX_TREE_DEPTH` is refused wherever it comes in.
//
// The walk is iterative, visits each node and link once, and stops as soon
// as it has seen a chain longer than the limit, so a 20,000-deep chain is
// refused after 257 steps down it.

/**
 * The deepest nesting a document may have: 256 levels. Real designs stay
 * within a few dozen (a screen, its sections, cards, rows and their text);
 * the canvas draws every level as one more nested page element, and browser
 * engines themselves stop trusting trees a little deeper (an HTML parser
 * caps nesting at 512), so this leaves them ample room.
 */
export const MAX_TREE_DEPTH = 256;

/**
 * The most elements a document may hold. Every door that checks the depth
 * checks the count too: a design far past it takes the editor minutes to
 * open and then stops it answering.
 */
export const MAX_NODES = 20000;

/** What the doors say when a document would hold more than `MAX_NODES` elements. */
export const COUNT_TEXTS = Object.freeze({
  added: `Nothing was added — a design can’t hold more than ${MAX_NODES.toLocaleString('en-US')} elements`,
  claude: `This would make the design hold more than ${MAX_NODES.toLocaleString('en-US')} elements, which Brimvale can’t edit — add fewer elements, or split the design into more projects`,
  refused: `The design has more than ${MAX_NODES.toLocaleString('en-US')} elements, which Brimvale can’t open`,
  undone: `That change was undone — a design can’t hold more than ${MAX_NODES.toLocaleString('en-US')} elements`,
});

/** What the doors say when they refuse. */
export const DEPTH_TEXTS = Object.freeze({
  added: `Nothing was added — elements can’t be nested more than ${MAX_TREE_DEPTH} levels deep`,
  loop: 'Nothing was added — an element can’t be inside itself',
  claudeDeep: `This would nest elements more than ${MAX_TREE_DEPTH} levels deep, which Brimvale can’t draw — put the new elements in a container nearer the screen, or flatten the nesting`,
  claudeLoop: 'This would put an element inside itself — move it outside its own children',
  undone: `That change was undone — elements can’t be nested more than ${MAX_TREE_DEPTH} levels deep`,
  undoneLoop: 'That change was undone — an element can’t be inside itself',
});

const isObject = (v) => v !== null && typeof v === 'object';

/**
 * Measures the tree of a node list: {depth, cycle}. `depth` is exact while
 * it is at most `limit`, and `limit` + 1 for anything deeper (the walk stops
 * there); `cycle` is true when an element is inside itself. Entries that are
 * not objects with a text id, and links to ids that name no node, are left
 * out; anything that is not a list measures as an empty tree.
 */
export function measureTree(nodes, limit = MAX_TREE_DEPTH) {
  const none = { depth: 0, cycle: false };
  if (!Array.isArray(nodes)) return none;
  const index = new Map();
  const byIndex = [];
  for (let k = 0; k < nodes.length; k++) {
    const n = nodes[k];
    if (isObject(n) && typeof n.id === 'string' && !index.has(n.id)) {
      index.set(n.id, byIndex.length);
      byIndex.push(n);
    }
  }
  const count = byIndex.length;
  if (!count) return none;
  // Edges from parent to child, gathered as pairs, then laid out in one flat list per parent (offsets in `first`).
  // A child that names its parent back is linked once.
  const from = [];
  const to = [];
  for (let k = 0; k < nodes.length; k++) {
    const n = nodes[k];
    if (!isObject(n) || typeof n.id !== 'string') continue;
    const v = index.get(n.id);
    const parent = typeof n.parentId === 'string' ? index.get(n.parentId) : undefined;
    if (parent !== undefined) {
      from.push(parent);
      to.push(v);
    }
    const kids = n.children;
    if (!Array.isArray(kids)) continue;
    for (let j = 0; j < kids.length; j++) {
      const c = kids[j];
      const w = typeof c === 'string' ? index.get(c) : undefined;
      if (w === undefined || byIndex[w].parentId === n.id) continue;
      from.push(v);
      to.push(w);
    }
  }
  const first = new Uint32Array(count + 1);
  for (let e = 0; e < from.length; e++) first[from[e] + 1]++;
  for (let v = 0; v < count; v++) first[v + 1] += first[v];
  const fill = first.slice(0, count);
  const edges = new Uint32Array(from.length);
  for (let e = 0; e < from.length; e++) edges[fill[from[e]]++] = to[e];

  const NEW = 0;
  const OPEN = 1;
  const DONE = 2;
  const mark = new Uint8Array(count);
  // Levels from a node down to its deepest descendant, itself included.
  const height = new Uint32Array(count);
  // The chain being walked: at most `limit` + 1 nodes before the walk gives up.
  const cap = Math.max(1, Math.floor(limit)) + 1;
  const pathNode = new Uint32Array(cap);
  const pathEdge = new Uint32Array(cap);
  const over = { depth: cap, cycle: false };
  let deepest = 0;
  for (let start = 0; start < count; start++) {
    if (mark[start] !== NEW) continue;
    let top = 0;
    pathNode[0] = start;
    pathEdge[0] = 0;
    mark[start] = OPEN;
    height[start] = 1;
    while (top >= 0) {
      const v = pathNode[top];
      if (first[v] + pathEdge[top] < first[v + 1]) {
        const w = edges[first[v] + pathEdge[top]++];
        if (mark[w] === OPEN) return { depth: Math.max(deepest, top + 1), cycle: true };
        if (mark[w] === DONE) {
          if (height[w] + 1 > height[v]) height[v] = height[w] + 1;
          if (top + height[v] > cap - 1) return over;
          continue;
        }
        if (top + 2 > cap - 1) return over;
        top += 1;
        pathNode[top] = w;
        pathEdge[top] = 0;
        mark[w] = OPEN;
        height[w] = 1;
        continue;
      }
      mark[v] = DONE;
      if (height[v] > deepest) deepest = height[v];
      top -= 1;
      if (top >= 0) {
        const p = pathNode[top];
        if (height[v] + 1 > height[p]) height[p] = height[v] + 1;
      }
    }
  }
  return { depth: deepest, cycle: false };
}

/** Why a node list may not be taken in: 'deep' past `limit` levels, 'cycle' for an element inside itself, else null. */
export function treeProblem(nodes, limit = MAX_TREE_DEPTH) {
  const { depth, cycle } = measureTree(nodes, limit);
  if (cycle) return 'cycle';
  return depth > limit ? 'deep' : null;
}
