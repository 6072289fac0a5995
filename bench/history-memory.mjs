// Memory of the undo history on a 10,000-node design: the heap after the
// design is open, after 40 one-pixel moves (each its own commit), after 20
// undos and after the history is released (leaving the editor), read after
// forced collections; with the bytes the steps say they hold, the highest
// heap seen during the moves and what one commit allocates.
//
//   node --expose-gc bench/history-memory.mjs [nodes]
import * as state from '../desktop/dist/assets/js/state.js';
import * as history from '../desktop/dist/assets/js/history.js';
import * as pages from '../desktop/dist/assets/js/pages.js';
import { fillCards } from '../tests/helpers/card-design.mjs';

const COUNT = Number(process.argv[2]) || 10000;
const MOVES = 40;
const UNDOS = 20;

if (!globalThis.gc) throw new Error('run with --expose-gc: the heap is read after a forced collection');

const heapMiB = () => {
  globalThis.gc();
  globalThis.gc();
  return process.memoryUsage().heapUsed / 2 ** 20;
};
const stepBytes = () => state.state.history.reduce((sum, e) => sum + (typeof e.bytes === 'number' ? e.bytes : 0), 0);

const mods = { state, history, pages };
const before = heapMiB();
fillCards(mods, COUNT, { firstId: (s) => s.nextId, title: () => 'Card title' });
history.saveHistory();
const open = heapMiB();
const cards = state.state.nodes.filter((n) => n.type === 'container');
// Without forced collections: the highest heap seen after a move, and what
// each commit allocates (the heap's growth over it, from commits no
// collection ran in), which an edit that copies the document shows.
let peak = open;
const grown = [];
for (let i = 0; i < MOVES; i++) {
  cards[(i * 104729) % cards.length].x += 1;
  const h0 = process.memoryUsage().heapUsed;
  history.saveHistory();
  const h1 = process.memoryUsage().heapUsed;
  if (h1 >= h0) grown.push((h1 - h0) / 2 ** 20);
  peak = Math.max(peak, h1 / 2 ** 20);
}
const moved = heapMiB();
const heldAfterMoves = stepBytes();
for (let i = 0; i < UNDOS; i++) history.undo();
const undone = heapMiB();
if (typeof history.releaseHistory === 'function') history.releaseHistory();
else state.state.history = [];
const released = heapMiB();

const row = (label, mib) => `${label.padEnd(34)} ${mib.toFixed(1).padStart(7)} MiB  (+${(mib - open).toFixed(1)} over open)`;
console.log(`${state.state.nodes.length} nodes, ${MOVES} one-pixel moves, ${UNDOS} undos (Node heap after forced collection)`);
console.log(`${'document alone (before → open)'.padEnd(34)} ${(open - before).toFixed(1).padStart(7)} MiB`);
console.log(row('design open, first commit', open));
console.log(row(`highest during the moves`, peak));
console.log(`${'allocated per commit (median)'.padEnd(34)} ${[...grown].sort((a, b) => a - b)[Math.floor(grown.length / 2)]?.toFixed(2).padStart(7)} MiB  (${grown.length} of ${MOVES} commits without a collection)`);
console.log(row(`after ${MOVES} moves`, moved));
console.log(row(`after ${UNDOS} undos`, undone));
console.log(row('history released', released));
console.log(`steps' own bytes after the moves: ${heldAfterMoves} (${(heldAfterMoves / MOVES).toFixed(0)} per step); budget ${history.HISTORY_BUDGET_BYTES ?? 'none'}`);
