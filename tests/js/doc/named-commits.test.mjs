// Commits that name what they changed: they read the nodes named and those
// noted as written in place since the last commit, and nothing else; the
// check (on here, as in the browser tests) reports any node such a commit
// missed, and a node missed keeps its committed text for a later full commit.
import '../../helpers/check-commits.mjs';
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, amendStep, allOrNothing, takeNamedMisses,
} from '../../../desktop/dist/assets/js/history.js';
import { noteWrite, takeWrites, MAX_NOTED } from '../../../desktop/dist/assets/js/node-texts.js';
import { freshProject, add } from './fixtures.mjs';

afterEach(() => {
  takeWrites();
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

// The ids of the nodes the current step's last part changed, sorted.
const stepIds = () => {
  const part = state.history[state.historyIndex].parts.at(-1);
  return (part?.get('nodes')?.items ?? []).map((item) => item.id).sort();
};

// Three committed boxes; `a` is moved and named by each case.
function three() {
  freshProject();
  const nodes = ['a', 'b', 'c'].map((name, i) => add('container', { x: i * 200, name }));
  saveHistory();
  return nodes;
}

test('a named commit reads what it names and what was noted as written in place, and no other node', () => {
  const cases = [
    { name: 'the named node alone', act: () => {}, step: ['a'], missed: [] },
    {
      name: 'a value typed into another node and noted',
      act: ([, b]) => { b.name = 'typed'; noteWrite(b); },
      step: ['a', 'b'], missed: [],
    },
    {
      name: 'a size measured into another node and noted',
      act: ([, , c]) => { c.h = 77; noteWrite(c); },
      step: ['a', 'c'], missed: [],
    },
    {
      name: 'more nodes noted than are worth naming: every node is read',
      act: ([, b]) => {
        for (let k = 0; k <= MAX_NOTED; k++) noteWrite({ id: `gone${k}` });
        b.name = 'typed, never noted';
      },
      step: ['a', 'b'], missed: [],
    },
    {
      name: 'a write nobody noted: missed, and reported',
      act: ([, b]) => { b.name = 'typed, never noted'; },
      step: ['a'], missed: [['b']],
    },
  ];
  for (const c of cases) {
    const nodes = three();
    const labels = new Map(nodes.map((n) => [n.id, n.name]));
    c.act(nodes);
    const [a] = nodes;
    a.x += 5;
    assert.equal(saveHistory({ changed: [a.id] }), true, c.name);
    const named = (ids) => ids.map((id) => labels.get(id) ?? id);
    assert.deepEqual(named(stepIds()), c.step, c.name);
    assert.deepEqual(takeNamedMisses().map(named), c.missed, c.name);
    assert.deepEqual(takeWrites(), [], `${c.name}: the commit took what was noted`);
  }
});

test('a node a named commit missed keeps its committed text, so the next full commit records it', () => {
  const [a, b] = three();
  b.name = 'typed, never noted';
  a.x += 1;
  saveHistory({ changed: [a] });
  assert.equal(takeNamedMisses().length, 1, 'the check saw it');
  assert.equal(saveHistory(), true, 'something was still uncommitted');
  assert.deepEqual(stepIds(), [b.id]);
  assert.equal(JSON.parse(String(state.history[state.historyIndex])).nodes.find((n) => n.id === b.id).name, 'typed, never noted');
});

test('an amendment that names what it changed reads what was noted too', () => {
  const [a, b] = three();
  a.x += 1;
  saveHistory({ changed: [a] });
  b.name = 'typed';
  noteWrite(b);
  amendStep(() => { a.y += 3; }, { changed: [a] });
  assert.deepEqual(stepIds(), [a.id, b.id].sort());
  assert.equal(state.history.length, 3, 'no step of its own');
});

test('a change undone whole leaves what was written in place before it noted', () => {
  const [a, b, c] = three();
  b.name = 'typed';
  noteWrite(b);
  assert.throws(() => allOrNothing(() => {
    a.x += 1;
    saveHistory({ changed: [a] });
    throw new Error('refused');
  }), /refused/);
  c.x += 1;
  saveHistory({ changed: [c] });
  assert.deepEqual(stepIds(), [b.id, c.id].sort(), 'the typed value is in the next named commit');
});

test('nothing the app ships turns the check on: only the history reads the switch', () => {
  const dist = fileURLToPath(new URL('../../../desktop/dist/', import.meta.url));
  const setting = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(m?js|html)$/.test(entry.name) && readFileSync(file, 'utf8').includes('brimvaleCheckNamed')) setting.push(path.relative(dist, file));
    }
  };
  walk(dist);
  assert.deepEqual(setting, ['assets/js/history.js']);
  assert.match(readFileSync(path.join(dist, 'assets/js/history.js'), 'utf8'), /const CHECK_NAMED = globalThis\.brimvaleCheckNamed === true;/);
});
