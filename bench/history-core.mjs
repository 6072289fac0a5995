// Shared body of the undo history benchmark, run both in Node and in Chromium.
// The document modules come in as arguments so the same code serves both.

/** Builds a document of about `count` nodes: screens of cards holding a title, a line and an image. */
export function buildDocument(mods, count) {
  const { state, resetState, seedDefaults, makeNode } = mods.state;
  const { seedPages } = mods.pages;
  resetState();
  seedDefaults();
  seedPages();
  const push = (node, parent) => {
    state.nodes.push(node);
    if (parent) parent.children.push(node.id);
    return node;
  };
  let screen = null;
  let card = null;
  while (state.nodes.length < count) {
    if (!screen || screen.children.length >= 12) {
      screen = push(makeNode('frame', state.nodes.length * 2, 0, 390, 852), null);
      screen.layout = 'column';
    }
    card = push(makeNode('container', 0, 0, 358, 120, screen.id), screen);
    card.layout = 'row';
    push(makeNode('text', 0, 0, 200, 20, card.id), card).text = 'Card title';
    push(makeNode('text', 0, 0, 200, 20, card.id), card).text = 'A line of secondary text';
    push(makeNode('image', 0, 0, 80, 80, card.id), card);
  }
  mods.history.saveHistory();
  return state.nodes.length;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

/**
 * Times `steps` commits (each a one-node edit), then as many undos and redos.
 * `now()` gives ms; `heap()` (may be async) gives used heap bytes after a GC.
 */
export async function measure(mods, count, steps, now, heap) {
  const { state } = mods.state;
  const { saveHistory, undo, redo } = mods.history;
  const nodes = buildDocument(mods, count);
  const texts = state.nodes.filter((n) => n.type === 'text');
  const heapBefore = await heap();
  const commit = [];
  for (let i = 0; i < steps; i++) {
    texts[i % texts.length].text = `edit ${i}`;
    const t0 = now();
    saveHistory();
    commit.push(now() - t0);
  }
  const heapAfter = await heap();
  const undoT = [];
  for (let i = 0; i < steps; i++) {
    const t0 = now();
    undo();
    undoT.push(now() - t0);
  }
  const redoT = [];
  for (let i = 0; i < steps; i++) {
    const t0 = now();
    redo();
    redoT.push(now() - t0);
  }
  return {
    nodes,
    steps,
    commitMs: median(commit),
    commitMaxMs: Math.max(...commit),
    undoMs: median(undoT),
    redoMs: median(redoT),
    heapPerEntryKiB: (heapAfter - heapBefore) / steps / 1024,
    snapshotKiB: String(state.history[state.historyIndex]).length / 1024,
  };
}

/** One line of the printed table. */
export function row(where, r) {
  const f = (x, d = 2) => x.toFixed(d).padStart(9);
  return `${where.padEnd(9)}${String(r.nodes).padStart(7)}${String(r.steps).padStart(6)}${f(r.commitMs)}${f(r.commitMaxMs)}${f(r.undoMs)}${f(r.redoMs)}${f(r.heapPerEntryKiB, 1)}${f(r.snapshotKiB, 1)}`;
}

export const HEADER = `${'runtime'.padEnd(9)}${'nodes'.padStart(7)}${'ops'.padStart(6)}${'commit'.padStart(9)}${'c.max'.padStart(9)}${'undo'.padStart(9)}${'redo'.padStart(9)}${'heap/KiB'.padStart(9)}${'snap/KiB'.padStart(9)}`;
