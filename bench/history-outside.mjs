// What applying one change from outside costs the undo history: a
// collaborator's update of one node (a new node list sharing every other
// node object, as the collaboration code hands it over) applied through
// `applyOutside`, on the card design at each size; the median of 20 runs,
// once with nothing of the person's own pending and once with a typed text
// not yet committed, each both ways: without a promise from the caller, and
// with `{replaces: true}` (the change only puts new values in, as the
// collaboration code's does). A commit per size is timed alongside for scale.
//
//   node bench/history-outside.mjs [sizes, e.g. 200,10000]
import * as state from '../desktop/dist/assets/js/state.js';
import * as history from '../desktop/dist/assets/js/history.js';
import * as pages from '../desktop/dist/assets/js/pages.js';
import { hooks } from '../desktop/dist/assets/js/hooks.js';
import { fillCards } from '../tests/helpers/card-design.mjs';

const SIZES = (process.argv[2] || '200,10000').split(',').map(Number);
const RUNS = 20;

Object.assign(hooks, { redraw() {}, renderThemeSwitch() {}, activeTab: () => null, pageEvent() {} });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (fn) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};

// One received update: node `i` moved by a pixel, in a fresh list.
function receive(i) {
  const nodes = state.state.nodes.slice();
  nodes[i] = { ...nodes[i], x: nodes[i].x + 1 };
  return () => {
    state.state.nodes = nodes;
  };
}

const rows = [];
for (const size of SIZES) {
  const count = fillCards({ state, pages }, size, { firstId: (s) => s.nextId, title: () => 'Card title' });
  history.saveHistory();
  const texts = state.state.nodes.filter((n) => n.type === 'text');
  const row = { size: count };
  for (const [way, options] of [['plain', undefined], ['replaces', { replaces: true }]]) {
    const idle = [];
    const typing = [];
    const commits = [];
    for (let r = 0; r < RUNS; r++) {
      const at = (r * 7919) % count;
      idle.push(ms(() => history.applyOutside(receive(at), options)));
      texts[(r * 104729) % texts.length].text = `Typed ${r} ${way}`;
      typing.push(ms(() => history.applyOutside(receive((at + 1) % count), options)));
      commits.push(ms(() => history.saveHistory()));
    }
    row[way] = { idle: median(idle), typing: median(typing), commit: median(commits) };
  }
  rows.push(row);
}
for (const { size, ...ways } of rows) {
  for (const [way, { idle, typing, commit }] of Object.entries(ways)) {
    console.log(`${String(size).padStart(6)} nodes, ${way.padEnd(8)}: applyOutside ${idle.toFixed(2)} ms idle, ${typing.toFixed(2)} ms with typing pending; commit ${commit.toFixed(2)} ms`);
  }
}
if (rows.length > 1) {
  const [a, b] = [rows[0], rows[rows.length - 1]];
  for (const way of ['plain', 'replaces']) {
    console.log(`ratio ${b.size}/${a.size}, ${way}: applyOutside ${(b[way].idle / a[way].idle).toFixed(1)}× idle, ${(b[way].typing / a[way].typing).toFixed(1)}× typing`);
  }
}
