// The history's shortcuts must record exactly what reading everything records:
// a commit told which nodes it changed (`saveHistory({changed})`), and an
// outside change that only puts new values in (`applyOutside(fn, {replaces})`).
// Each case runs the same edit on the same fresh design both ways and
// compares the steps, the committed texts, and the document after undo and redo.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { state, KEYS } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, redo, applyOutside, captureState, subscribe } from '../../../desktop/dist/assets/js/history.js';
import { freshProject, add, toasts } from './fixtures.mjs';
import { DEPTH_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';

// A screen with a card (nested fields), a text and an image, plus a loose text; committed.
function design() {
  freshProject();
  const screen = add('frame', { name: 'Screen', w: 390, h: 852 });
  const card = add('container', { parent: screen, name: 'Card', shadows: [] });
  const title = add('text', { parent: card, text: 'Title' });
  const photo = add('image', { parent: screen, src: 'img:1' });
  const loose = add('text', { text: 'Loose' });
  saveHistory();
  return { screen, card, title, photo, loose };
}

const plainText = () => {
  const doc = {};
  for (const key of KEYS) doc[key] = state[key];
  return JSON.stringify(doc);
};
const stepText = (entry) => JSON.stringify(entry.parts.map((part) => [...part]));
const at = (node) => state.nodes.indexOf(node);

// What one run of an edit left: the commit's answer, its step, the texts after it, after undo and after redo.
function record(edit, commit) {
  const nodes = design();
  const changed = edit(nodes);
  const recorded = commit(changed);
  const entry = state.history[state.historyIndex];
  const out = { recorded, step: recorded ? stepText(entry) : null, committed: String(entry), live: plainText() };
  assert.equal(out.committed, out.live, 'the committed text is the plain JSON text of the document');
  if (recorded) {
    undo();
    out.undone = captureState();
    assert.equal(String(state.history[state.historyIndex]), out.undone, 'after undo the committed text is the live one');
    redo();
    out.redone = captureState();
    assert.equal(String(state.history[state.historyIndex]), out.redone, 'after redo too');
  }
  return out;
}

test('a commit told what it changed records what a commit reading every node records', () => {
  // [what, edit (answers the nodes named)]: each names something, so the named commit takes its shortcut.
  const cases = [
    ['a nested field of a named node', ({ card }) => { card.padding.t = 4; return [card]; }],
    ['a field deep in a list of a named node, named by id', ({ card }) => { card.gradient.stops[1].pos = 70; return [card.id]; }],
    ['a nested list grows', ({ card }) => { card.shadows.push({ x: 0, y: 1, blur: 2, spread: 0, colorId: null, alpha: 0.3 }); return [card]; }],
    ['a field removed and added back at the end', ({ title }) => { const { x } = title; delete title.x; title.x = x; return [title]; }],
    ['a node swapped for a new object, another named', ({ title, loose }) => {
      state.nodes[at(title)] = { ...title, text: 'Swapped' };
      return [loose];
    }],
    ['a node swapped for an equal copy records nothing', ({ title, loose }) => {
      state.nodes[at(title)] = JSON.parse(JSON.stringify(title));
      return [loose];
    }],
    ['a node removed and added again at the end, changed meanwhile', ({ photo, loose }) => {
      state.nodes.splice(at(photo), 1);
      photo.src = 'img:2';
      state.nodes.push(photo);
      return [loose];
    }],
    ['two nodes change places', ({ card, loose }) => {
      const [i, j] = [at(card), at(loose)];
      [state.nodes[i], state.nodes[j]] = [state.nodes[j], state.nodes[i]];
      return [card];
    }],
    ['a node added and given a parent', ({ screen, loose }) => {
      add('text', { parent: screen, text: 'New' });
      return [screen, loose];
    }],
    ['a node deleted with its link', ({ screen, photo }) => {
      state.nodes.splice(at(photo), 1);
      screen.children = screen.children.filter((id) => id !== photo.id);
      return [screen];
    }],
    ['a root moved to a page that was just added', ({ loose }) => {
      state.pages.push({ id: 'pg9', name: 'Tablet', kind: 'phone' });
      loose.pageId = 'gone';
      return [loose];
    }],
    ['a root given a page that does not exist', ({ loose }) => {
      loose.pageId = 'gone';
      return [loose];
    }],
    ['a root added, another named', ({ loose }) => {
      add('text', { text: 'Root' });
      return [loose];
    }],
    ['a page with a root on it removed', ({ card }) => {
      state.pages = state.pages.filter((p) => p.id !== 'pg1');
      return [card];
    }],
    ['a node and its nested object both replaced', ({ card }) => {
      card.padding = { t: 1, r: 2, b: 3, l: 4 };
      card.x += 5;
      return [card];
    }],
  ];
  for (const [what, edit] of cases) {
    const full = record(edit, () => saveHistory());
    const named = record(edit, (changed) => saveHistory({ changed }));
    assert.deepEqual(named, full, what);
  }
});

test('a node the commit was not told of is found by the next commit that names none', () => {
  const { card, loose } = design();
  card.x += 3;
  loose.text = 'Named';
  assert.equal(saveHistory({ changed: [loose] }), true);
  assert.notEqual(String(state.history[state.historyIndex]), plainText(), 'only the named node was read');
  assert.equal(saveHistory({ changed: [] }), true, 'naming none reads every node');
  assert.equal(String(state.history[state.historyIndex]), plainText());
  assert.deepEqual(state.history[state.historyIndex].parts[0].get('nodes').items.map((item) => item.id), [card.id]);
});

test('a hole in the node list is recorded alike either way', () => {
  const hole = () => { state.nodes.length += 1; };
  const full = record(hole, () => saveHistory());
  const named = record(hole, () => saveHistory({ changed: [state.nodes[0]] }));
  assert.deepEqual(named, full);
});

// What one outside change left: the committed text, the live text, the
// person's next step, and the document after undoing it.
function outside(prepare, change, options) {
  const nodes = design();
  // A second step, so the person's next undo has something of theirs below it.
  nodes.loose.x += 1;
  saveHistory();
  const pending = prepare(nodes) ?? {};
  applyOutside(() => change(nodes, pending), options);
  const entry = state.history[state.historyIndex];
  const out = { committed: String(entry), live: plainText() };
  out.recorded = saveHistory();
  out.step = out.recorded ? stepText(state.history[state.historyIndex]) : null;
  undo();
  out.undone = captureState();
  undo();
  out.undoneTwice = captureState();
  return out;
}

test('an outside change that only puts new values in is taken in as reading everything takes it in', () => {
  const copy = (node, fields) => ({ ...JSON.parse(JSON.stringify(node)), ...fields });
  const nothing = () => {};
  // [what, the person's uncommitted changes, the outside change (replacing only)].
  const cases = [
    ['one node moved, nothing pending', nothing, ({ card }) => {
      const list = state.nodes.slice();
      list[at(card)] = copy(card, { x: 40 });
      state.nodes = list;
    }],
    ['one node moved while the person types in another', ({ title }) => { title.text = 'Typing'; }, ({ card }) => {
      const list = state.nodes.slice();
      list[at(card)] = copy(card, { x: 40 });
      state.nodes = list;
    }],
    ['the node the person is changing is replaced', ({ card }) => { card.padding.t = 9; }, ({ card }) => {
      const list = state.nodes.slice();
      list[at(card)] = copy(card, { x: 40, padding: { ...card.padding } });
      state.nodes = list;
    }],
    ['a node added in the middle and another removed', ({ title }) => { title.text = 'Typing'; }, ({ screen, photo }) => {
      const extra = copy(photo, { id: 'n900', src: 'img:9' });
      const list = state.nodes.filter((n) => n !== photo);
      list.splice(1, 0, extra);
      const parent = copy(screen, { children: [...screen.children.filter((id) => id !== photo.id), extra.id] });
      list[list.indexOf(screen)] = parent;
      state.nodes = list;
    }],
    ['kept nodes in another order, one with the person’s change', ({ loose }) => { loose.text = 'Mine'; }, () => {
      state.nodes = state.nodes.slice().reverse();
    }],
    ['kept nodes in another order, nothing pending', nothing, () => {
      state.nodes = state.nodes.slice().reverse();
    }],
    ['a node the person added and did not commit is kept by the outside list', ({ screen }) => {
      add('text', { parent: screen, text: 'Unsaved' });
    }, ({ card }) => {
      const list = state.nodes.slice();
      list[at(card)] = copy(card, { y: 7 });
      state.nodes = list;
    }],
    ['another slice replaced while the person changed it', () => { state.colors[0].name = 'Mine'; }, () => {
      state.colors = state.colors.map((c, i) => (i === 1 ? { ...c, name: 'Theirs' } : { ...c }));
    }],
    ['another slice replaced, nothing pending', nothing, () => {
      state.colors = state.colors.map((c, i) => (i === 1 ? { ...c, name: 'Theirs' } : c));
      state.nextColorId += 5;
    }],
    ['a slice kept while the person changed it, nodes replaced', () => { state.apiBaseUrl = 'https://mine'; }, ({ card }) => {
      const list = state.nodes.slice();
      list[at(card)] = copy(card, { x: 41 });
      state.nodes = list;
    }],
    ['a hole put in the list', nothing, () => {
      const list = state.nodes.slice();
      list.length += 1;
      state.nodes = list;
    }],
  ];
  for (const [what, prepare, change] of cases) {
    const full = outside(prepare, change);
    const promised = outside(prepare, change, { replaces: true });
    assert.deepEqual(promised, full, what);
  }
});

test('an outside change tells its listeners which nodes it changed, as a commit, an undo and a redo do', () => {
  const { card, title } = design();
  const seen = [];
  const stop = subscribe((change) => seen.push([change.origin, change.nodes()]));
  try {
    title.text = 'Mine';
    saveHistory({ changed: [title] });
    applyOutside(() => {
      const list = state.nodes.slice();
      list[at(card)] = { ...card, x: 12 };
      state.nodes = list;
    }, { replaces: true });
    undo();
    redo();
  } finally {
    stop();
  }
  assert.deepEqual(seen, [['person', [title.id]], ['outside', [card.id]], ['undo', [title.id]], ['redo', [title.id]]]);
});

test('a tree an outside change left looping is measured at the next commit, either way it came in', () => {
  for (const options of [undefined, { replaces: true }]) {
    const { screen, card, loose } = design();
    // A commit that keeps every link, so the next one could skip measuring.
    loose.x += 1;
    saveHistory();
    applyOutside(() => {
      const list = state.nodes.slice();
      list[at(screen)] = { ...screen, parentId: card.id };
      list[at(card)] = { ...card, children: [...card.children, screen.id] };
      state.nodes = list;
    }, options);
    toasts.length = 0;
    loose.text = 'Mine';
    assert.equal(saveHistory(), false, JSON.stringify(options));
    assert.deepEqual(toasts, [DEPTH_TEXTS.undoneLoop], JSON.stringify(options));
  }
});
