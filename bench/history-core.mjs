// Shared body of the undo history benchmark, run both in Node and in Chromium.
// The editor's modules come in as arguments so the same code serves both.
//
// Five kinds of edit, as the editor makes them: a text field typed into, an
// element moved, an element added, a card deleted with everything in it, and
// a whole screen restyled. Each step changes the store, then commits once.
import { fillCards } from '../tests/helpers/card-design.mjs';

/** Builds a document of about `count` nodes of the card design (see fillCards) and takes the first undo step. */
export function buildDocument(mods, count) {
  const n = fillCards(mods, count, { firstId: (state) => state.nextId, title: () => 'Card title' });
  mods.history.saveHistory();
  return n;
}

/** The five kinds of edit; each takes the step number and changes the store as the editor's input code would. */
export const EDITS = {
  'text field': (mods, i) => {
    const texts = mods.state.state.nodes.filter((n) => n.type === 'text');
    texts[(i * 7919) % texts.length].text = `Edited ${i}`;
  },
  move: (mods, i) => {
    const cards = mods.state.state.nodes.filter((n) => n.type === 'container');
    const card = cards[(i * 104729) % cards.length];
    card.x += 8;
    card.y += 4;
  },
  add: (mods, i) => {
    const { state, makeNode } = mods.state;
    const cards = state.nodes.filter((n) => n.type === 'container');
    const card = cards[(i * 15485863) % cards.length];
    const node = makeNode('text', 0, 0, 120, 20, card.id);
    node.text = `Added ${i}`;
    state.nodes.push(node);
    card.children.push(node.id);
  },
  'delete a subtree': (mods, i) => {
    const { state } = mods.state;
    const cards = state.nodes.filter((n) => n.type === 'container' && n.children.length);
    state.selected.clear();
    state.selected.add(cards[(i * 32452843) % cards.length].id);
    mods.operations.deleteSelected();
  },
  'restyle a screen': (mods, i) => {
    const { state } = mods.state;
    const screens = state.nodes.filter((n) => n.type === 'frame');
    const screen = screens[(i * 49979687) % screens.length];
    const fill = `#${(0x102030 + i * 2654435) % 0xffffff}`.padEnd(7, '0');
    for (const id of mods.nodes.subtreeIds(screen.id)) {
      const node = state.nodes.find((n) => n.id === id);
      node.fill = fill;
      node.radius = (i % 12) + 1;
    }
  },
};

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

/**
 * Runs `steps` commits on a document of about `count` nodes, the five kinds
 * of edit in turn, then undoes and redoes every step. `now()` gives ms;
 * `heap()` (may be async) gives the used heap in bytes after a forced
 * collection. Answers one row per kind plus the heap growth per entry.
 */
export async function measure(mods, count, steps, now, heap) {
  const { state } = mods.state;
  const { saveHistory, undo, redo } = mods.history;
  const nodes = buildDocument(mods, count);
  const kinds = Object.keys(EDITS);
  const commit = Object.fromEntries(kinds.map((k) => [k, []]));
  const undoT = Object.fromEntries(kinds.map((k) => [k, []]));
  const redoT = Object.fromEntries(kinds.map((k) => [k, []]));
  const heapBefore = await heap();
  for (let i = 0; i < steps; i++) {
    const kind = kinds[i % kinds.length];
    EDITS[kind](mods, i);
    const t0 = now();
    saveHistory();
    commit[kind].push(now() - t0);
  }
  const heapAfter = await heap();
  const entries = state.history.length;
  for (let i = steps - 1; i >= 0; i--) {
    const t0 = now();
    undo();
    undoT[kinds[i % kinds.length]].push(now() - t0);
  }
  for (let i = 0; i < steps; i++) {
    const t0 = now();
    redo();
    redoT[kinds[i % kinds.length]].push(now() - t0);
  }
  return {
    nodes,
    steps,
    entries,
    heapPerEntryKiB: (heapAfter - heapBefore) / steps / 1024,
    kinds: kinds.map((k) => ({
      kind: k,
      commitMs: median(commit[k]),
      commitMaxMs: Math.max(...commit[k]),
      undoMs: median(undoT[k]),
      redoMs: median(redoT[k]),
    })),
  };
}

/** The printed lines of one measured document. */
export function rows(where, r) {
  const f = (x, d = 2) => x.toFixed(d).padStart(9);
  return r.kinds.map(
    (k) => `${where.padEnd(9)}${String(r.nodes).padStart(7)}  ${k.kind.padEnd(17)}${f(k.commitMs)}${f(k.commitMaxMs)}${f(k.undoMs)}${f(k.redoMs)}`,
  ).concat(`${where.padEnd(9)}${String(r.nodes).padStart(7)}  heap after forced collection: ${r.heapPerEntryKiB.toFixed(1)} KiB per entry (${r.steps} steps)`);
}

export const HEADER = `${'runtime'.padEnd(9)}${'nodes'.padStart(7)}  ${'edit'.padEnd(17)}${'commit'.padStart(9)}${'c.max'.padStart(9)}${'undo'.padStart(9)}${'redo'.padStart(9)}`;
