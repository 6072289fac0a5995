// Undo and redo change only what the person's own step changed: what others
// changed since (applied from outside the history) stays, per item and per
// field; and a step holds about what it changed, whatever the document's size.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, undo, redo, applyOutside, amendStep, trimHistory, captureState,
} from '../../../desktop/dist/assets/js/history.js';
import { freshProject, add } from './fixtures.mjs';

beforeEach(() => {
  freshProject();
});

// Someone else's change, as collaboration applies it: fresh objects, no step.
const theirs = (fn) => applyOutside(() => {
  state.nodes = state.nodes.map((n) => structuredClone(n));
  fn();
});
const node = (id) => getNode(id);

// A fresh project with two boxes and a card holding a text, committed; the four by name.
function boxesAndCard() {
  freshProject();
  const a = add('container', { name: 'Box' });
  const b = add('container', { name: 'Other', x: 200 });
  const c = add('container', { name: 'Card', x: 400 });
  const kid = add('text', { parent: c, name: 'Kid' });
  state.models = [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name' }, { id: 'p2', name: 'age' }] }];
  saveHistory();
  return { a, b, c, kid };
}

test('undo and redo take back only the person’s own step, whatever others changed since', async (t) => {
  const rows = [
    // [name, the person's step, others' change after it, after undo, after redo]
    ['different elements', ({ a }) => { a.name = 'Mine'; }, ({ b }) => { node(b.id).name = 'Theirs'; },
      ({ a, b }) => [node(a.id).name, node(b.id).name], ['Box', 'Theirs'], ['Mine', 'Theirs']],
    ['same element, different fields', ({ a }) => { a.x = 50; }, ({ a }) => { node(a.id).w = 333; },
      ({ a }) => [node(a.id).x, node(a.id).w], [0, 333], [50, 333]],
    ['the same field changed by someone since keeps their value', ({ a }) => { a.x = 50; }, ({ a }) => { node(a.id).x = 70; },
      ({ a }) => node(a.id).x, 70, 70],
    ['a field the step added goes, one they added stays', ({ a }) => { a.showIf = { path: 'p', op: 'truthy' }; },
      ({ a }) => { node(a.id).bind = { text: 'q' }; },
      ({ a }) => [node(a.id).showIf, node(a.id).bind], [undefined, { text: 'q' }], [{ path: 'p', op: 'truthy' }, { text: 'q' }]],
    ['an element the step added goes on undo, theirs stays', ({ c }) => { c.added = add('text', { parent: c, name: 'Mine' }).id; },
      ({ c }) => { const n = add('text', { parent: node(c.id), name: 'Theirs' }); c.theirs = n.id; },
      ({ c }) => [node(c.id).children.map((id) => node(id).name), state.nodes.filter((n) => n.parentId === c.id).length],
      [['Kid', 'Theirs'], 2], [['Kid', 'Mine', 'Theirs'], 3]],
    ['an element the step removed comes back in its place, with their new sibling kept', ({ c, kid }) => {
      state.nodes = state.nodes.filter((n) => n.id !== kid.id);
      c.children = c.children.filter((id) => id !== kid.id);
    }, ({ c }) => {
      const before = add('text', { name: 'First' });
      state.nodes.pop();
      before.parentId = c.id;
      state.nodes.unshift(before);
      node(c.id).children.unshift(before.id);
    }, ({ c }) => [node(c.id).children.map((id) => node(id).name), state.nodes.map((n) => n.name)],
    [['Kid', 'First'], ['First', 'Box', 'Other', 'Card', 'Kid']], [['First'], ['First', 'Box', 'Other', 'Card']]],
    ['a setting that is not a list, beside theirs', () => { state.apiBaseUrl = 'https://mine'; },
      () => { state.activeThemeId = state.themes[1].id; },
      () => [state.apiBaseUrl, state.activeThemeId === state.themes[1].id], ['', true], ['https://mine', true]],
    ['an item of another list, beside their new one', () => { state.colors[0].name = 'snow'; },
      () => { state.colors = [...state.colors, { ...structuredClone(state.colors[1]), id: 'c9', name: 'teal' }]; },
      () => state.colors.map((c) => c.name), ['white', 'black', 'teal'], ['snow', 'black', 'teal']],
    ['a container the step added stays on undo while it holds what someone else put in it',
      (names) => { names.made = add('container', { name: 'Made' }).id; },
      ({ b, made }) => {
        node(b.id).parentId = made;
        node(made).children = [b.id];
      },
      ({ b, made }) => [node(b.id)?.parentId === made, node(made)?.children.includes(b.id)], [true, true], [true, true]],
    ['a container the step wrapped an element in goes on undo, the element back out of it',
      (names) => {
        const made = add('container', { name: 'Made' });
        names.made = made.id;
        names.b.parentId = made.id;
        made.children = [names.b.id];
      },
      ({ a }) => { node(a.id).name = 'Theirs'; },
      ({ b, made }) => [!!node(made), node(b.id).parentId === made, node(b.id).parentId == null], [false, false, true], [true, true, false]],
    ['an element moved out of a container someone then deleted stays where it went',
      ({ a, c, kid }) => {
        kid.parentId = a.id;
        c.children = [];
        a.children = [kid.id];
      },
      ({ c }) => { state.nodes = state.nodes.filter((n) => n.id !== c.id); },
      ({ a, kid }) => [node(kid.id)?.parentId === a.id, node(a.id).children.includes(kid.id)], [true, true], [true, true]],
    ['an element the step wrapped in a new container, its old parent deleted since, stays with the container',
      (names) => {
        const made = add('container', { name: 'Made' });
        names.made = made.id;
        names.kid.parentId = made.id;
        made.children = [names.kid.id];
        names.c.children = [];
      },
      ({ c }) => { state.nodes = state.nodes.filter((n) => n.id !== c.id); },
      ({ kid, made }) => [node(kid.id)?.parentId === made, node(made)?.children.includes(kid.id)], [true, true], [true, true]],
    ['an element someone put in another container since stays there on undo and redo, on no page of its own',
      (names) => {
        const made = add('container', { name: 'Made' });
        names.made = made.id;
        names.b.parentId = made.id;
        delete names.b.pageId;
        made.children = [names.b.id];
      },
      ({ a, b, made }) => {
        node(made).children = [];
        node(b.id).parentId = a.id;
        node(a.id).children = [b.id];
      },
      ({ a, b, made }) => [node(b.id).parentId === a.id, 'pageId' in node(b.id), node(made)?.children.length], [true, false, undefined], [true, false, 0]],
    // Their changes come as fresh objects, as collaboration brings them.
    ['a model field the step added goes, their rename of another field of the model stays',
      () => { state.models[0].properties.push({ id: 'p3', name: 'email' }); },
      () => { state.models = structuredClone(state.models); state.models[0].properties[0].name = 'full_name'; },
      () => state.models[0].properties.map((p) => p.name), ['full_name', 'age'], ['full_name', 'age', 'email']],
    ['a model field the step renamed gets its name back, their new field of the model stays',
      () => { state.models[0].properties[1].name = 'years'; },
      () => { state.models = structuredClone(state.models); state.models[0].properties.push({ id: 'p4', name: 'extra' }); },
      () => state.models[0].properties.map((p) => p.name), ['name', 'age', 'extra'], ['name', 'years', 'extra']],
    ['a model the step added stays on undo once someone else changed it',
      () => { state.models.push({ id: 'm2', name: 'Model2', properties: [] }); },
      () => { state.models = structuredClone(state.models); state.models[1].properties.push({ id: 'p9', name: 'theirs' }); },
      () => state.models.map((m) => `${m.id}:${m.properties.map((p) => p.name).join('+')}`), ['m1:name+age', 'm2:theirs'], ['m1:name+age', 'm2:theirs']],
    ['a model the step added goes on undo while nobody else changed it',
      () => { state.models.push({ id: 'm2', name: 'Model2', properties: [] }); },
      () => { state.models = structuredClone(state.models); state.models[0].name = 'Person'; },
      () => state.models.map((m) => `${m.id}:${m.name}`), ['m1:Person'], ['m1:Person', 'm2:Model2']],
    ['a colour’s value in a theme the step deleted comes back, their value in another theme stays',
      () => {
        state.themes = state.themes.filter((t) => t.id !== 'th2');
        for (const c of state.colors) delete c.values.th2;
      },
      () => { state.colors = structuredClone(state.colors); state.colors[0].values.th1.fill = '#123456'; },
      () => [state.themes.length, state.colors[0].values.th1.fill, state.colors[0].values.th2?.fill, state.colors[1].values.th2?.fill],
      [2, '#123456', '#ffffff', '#000000'], [1, '#123456', undefined, undefined]],
    ['the same model field renamed by someone since keeps their name',
      () => { state.models[0].properties[1].name = 'years'; },
      () => { state.models = structuredClone(state.models); state.models[0].properties[1].name = 'age_years'; },
      () => state.models[0].properties.map((p) => p.name), ['name', 'age_years'], ['name', 'age_years']],
  ];
  for (const [name, mine, other, read, afterUndo, afterRedo] of rows) {
    await t.test(name, () => {
      const names = boxesAndCard();
      mine(names);
      assert.equal(saveHistory(), true);
      theirs(() => other(names));
      const steps = state.history.length;
      undo();
      assert.deepEqual(read(names), afterUndo, 'after undo');
      redo();
      assert.deepEqual(read(names), afterRedo, 'after redo');
      assert.equal(state.history.length, steps);
    });
  }
});

test('redo keeps what someone else did after the undo: a container they deleted, a child they put in one, a field they added', () => {
  const rows = [
    // [name, the person's step, others' change after the undo, what holds after redo]
    ['a move into a container they deleted leaves the element where it is', ({ a, c, kid }) => {
      kid.parentId = a.id;
      c.children = [];
      a.children = [kid.id];
    }, ({ a }) => { state.nodes = state.nodes.filter((n) => n.id !== a.id); },
    ({ c, kid }) => node(kid.id)?.parentId === c.id && node(c.id).children.includes(kid.id)],
    ['a delete of a container they put an element in keeps the container with it', ({ c, kid }) => {
      state.nodes = state.nodes.filter((n) => n.id !== c.id && n.id !== kid.id);
    }, ({ b, c }) => {
      node(b.id).parentId = c.id;
      node(c.id).children.push(b.id);
    }, ({ b, c, kid }) => node(b.id)?.parentId === c.id && !node(kid.id) && node(c.id).children.join() === b.id],
    ['a box moved into a container they deleted stays on its page, where it was', (names) => {
      const { a, b } = names;
      names.page = b.pageId;
      b.parentId = a.id;
      delete b.pageId;
      b.x = 10;
      a.children = [b.id];
    }, ({ a }) => { state.nodes = state.nodes.filter((n) => n.id !== a.id); },
    ({ b, page }) => node(b.id)?.parentId == null && node(b.id).pageId === page && node(b.id).x === 200],
    ['a container the step wrapped an element in comes back without the element they deleted', (names) => {
      const made = add('container', { name: 'Made' });
      names.made = made.id;
      names.b.parentId = made.id;
      made.children = [names.b.id];
    }, ({ b }) => { state.nodes = state.nodes.filter((n) => n.id !== b.id); },
    ({ b, made }) => !node(b.id) && node(made)?.children.length === 0],
    ['a delete of a model they added a field to keeps the model with it', () => { state.models = []; },
      () => { state.models = structuredClone(state.models); state.models[0].properties.push({ id: 'p9', name: 'theirs' }); },
      () => state.models[0]?.properties.map((p) => p.name).join() === 'name,age,theirs'],
  ];
  for (const [name, mine, other, holds] of rows) {
    const names = boxesAndCard();
    mine(names);
    saveHistory();
    undo();
    theirs(() => other(names));
    redo();
    assert.ok(holds(names), name);
  }
});

test('someone else’s change is not part of the person’s next step', () => {
  const a = add('container', { name: 'Box' });
  const b = add('container', { name: 'Other' });
  saveHistory();
  theirs(() => { node(b.id).name = 'Theirs'; state.apiBaseUrl = 'https://theirs'; });
  node(a.id).x = 10;
  assert.equal(saveHistory(), true);
  undo();
  assert.deepEqual([node(a.id).x, node(b.id).name, state.apiBaseUrl], [0, 'Theirs', 'https://theirs']);
});

test('what the person typed without committing stays theirs across an outside change and goes in their next step', () => {
  const a = add('container', { name: 'Box' });
  const b = add('container', { name: 'Other' });
  saveHistory();
  a.x = 33; // typed, not committed
  applyOutside(() => { b.name = 'Theirs'; });
  a.rotation = 90;
  saveHistory();
  undo();
  assert.deepEqual([node(a.id).x, node(a.id).rotation, node(b.id).name], [0, 0, 'Theirs']);
});

test('an outside change leaves the person’s uncommitted work where it is and out of the committed document', async (t) => {
  const rows = [
    // [name, typed without committing, others' change (fresh objects or in place), what to read, with theirs only, with both]
    ['a field, theirs on another element', ({ a }) => { a.x = 33; }, ({ b }) => { node(b.id).name = 'Theirs'; },
      ({ a, b }) => [node(a.id).x, node(b.id).name], [0, 'Theirs'], [33, 'Theirs']],
    ['a field, theirs on the same element', ({ a }) => { a.x = 33; }, ({ a }) => { node(a.id).w = 7; },
      ({ a }) => [node(a.id).x, node(a.id).w], [0, 7], [33, 7]],
    ['an added element', ({ c }) => { c.added = add('text', { parent: c, name: 'Mine' }).id; },
      ({ b }) => { node(b.id).name = 'Theirs'; },
      ({ b, c }) => [node(c.id).children.length, state.nodes.length, node(b.id).name], [1, 4, 'Theirs'], [2, 5, 'Theirs']],
    ['a removed element', ({ c, kid }) => {
      state.nodes = state.nodes.filter((n) => n.id !== kid.id);
      c.children = [];
    }, ({ b }) => { node(b.id).name = 'Theirs'; },
    ({ b, c }) => [node(c.id).children.map((id) => node(id).name), node(b.id).name], [['Kid'], 'Theirs'], [[], 'Theirs']],
    ['an element and a setting, theirs in place', ({ a }) => { a.name = 'Mine'; state.apiBaseUrl = 'https://mine'; },
      ({ b }) => { b.name = 'Theirs'; }, ({ a, b }) => [node(a.id).name, state.apiBaseUrl, node(b.id).name],
      ['Box', '', 'Theirs'], ['Mine', 'https://mine', 'Theirs']],
  ];
  for (const [name, mine, other, read, theirsOnly, both] of rows) {
    await t.test(name, () => {
      const names = boxesAndCard();
      mine(names);
      let left = null;
      let objects = null;
      applyOutside(() => {
        if (name.endsWith('in place')) other(names);
        else theirs(() => other(names));
        left = captureState();
        objects = [...state.nodes];
      });
      // The history takes the change in without touching the live document.
      assert.equal(captureState(), left);
      assert.ok(state.nodes.every((n, j) => n === objects[j]));
      assert.deepEqual(read(names), both, 'after the outside change');
      assert.equal(saveHistory(), true);
      undo();
      assert.deepEqual(read(names), theirsOnly, 'after undo');
      redo();
      assert.deepEqual(read(names), both, 'after redo');
    });
  }
});

test('the id counters never go down on undo, and redo takes the larger', () => {
  saveHistory();
  const before = state.nextId;
  add('text');
  saveHistory();
  const after = state.nextId;
  assert.ok(after > before);
  undo();
  assert.equal(state.nodes.length, 0);
  assert.equal(state.nextId, after);
  theirs(() => { state.nextId = after + 5; });
  redo();
  assert.equal(state.nextId, after + 5);
  assert.equal(state.nodes.length, 1);
});

test('an amended step goes back whole, the amendment with it', () => {
  const a = add('container', { name: 'Box' });
  saveHistory();
  a.x = 5;
  saveHistory();
  amendStep(() => { a.editedAt = 99; });
  theirs(() => { node(a.id).w = 7; });
  undo();
  assert.deepEqual([node(a.id).x, node(a.id).editedAt, node(a.id).w], [0, undefined, 7]);
  redo();
  assert.deepEqual([node(a.id).x, node(a.id).editedAt, node(a.id).w], [5, 99, 7]);
});

test('with nobody else, undo and redo give exactly the documents the steps were made from', () => {
  const texts = [captureState()];
  const a = add('container');
  saveHistory();
  texts.push(captureState());
  a.x = 9;
  state.nodes.unshift(state.nodes.pop());
  add('text', { parent: a });
  saveHistory();
  texts.push(captureState());
  state.nodes = state.nodes.filter((n) => n.id !== a.id && n.parentId !== a.id);
  saveHistory();
  texts.push(captureState());
  const counters = (text) => text.replace(/"next\w+":\d+/g, '');
  for (let i = texts.length - 2; i >= 0; i--) {
    undo();
    assert.equal(counters(captureState()), counters(texts[i]), `undo to ${i}`);
  }
  for (let i = 1; i < texts.length; i++) {
    redo();
    assert.equal(counters(captureState()), counters(texts[i]), `redo to ${i}`);
  }
  assert.equal(captureState(), texts.at(-1));
});

// Bytes a step holds that the step before it does not: objects by identity, texts by value.
function ownBytes(entry, other) {
  const seen = new Set();
  const walk = (value, count) => {
    let bytes = 0;
    const stack = [value];
    while (stack.length) {
      const v = stack.pop();
      if (typeof v === 'string') {
        if (seen.has(v)) continue;
        seen.add(v);
        bytes += count ? 2 * v.length : 0;
      } else if (v !== null && typeof v === 'object') {
        if (seen.has(v)) continue;
        seen.add(v);
        const slots = v instanceof Map ? [...v.entries()].flat() : Object.values(v);
        bytes += count ? 8 * slots.length + 16 : 0;
        for (const s of slots) stack.push(s);
      }
    }
    return bytes;
  };
  walk(other, false);
  return walk(entry, true);
}

// The bytes held by the older of two one-pixel moves on a design of `count` nodes.
function moveStepBytes(count, moved = 1) {
  freshProject();
  for (let i = 0; i < count; i++) add('container', { x: i, name: `Box ${i}` });
  saveHistory();
  for (const round of [1, 2]) {
    for (let i = 0; i < moved; i++) state.nodes[(round * 37 + i * 13) % count].x += 1;
    saveHistory();
  }
  const older = state.history[state.historyIndex - 1];
  return ownBytes(older, state.history[state.historyIndex - 2]);
}

test('a step holds about what it changed: a one-node move costs the same at 200 and 10,000 nodes', () => {
  const small = moveStepBytes(200);
  const large = moveStepBytes(10000);
  assert.ok(large <= small * 1.05, `one node moved: ${small} bytes at 200 nodes, ${large} at 10,000`);
  const many = moveStepBytes(10000, 40);
  assert.ok(many >= small * 20, `forty nodes moved hold more: ${many} against ${small}`);
});

test('past its byte budget the history drops its oldest steps, never the current one, and undo still works', () => {
  const a = add('container');
  saveHistory();
  for (let i = 1; i <= 10; i++) {
    a.x = i;
    saveHistory();
  }
  const one = state.history.at(-1).bytes;
  trimHistory(one * 3);
  assert.equal(state.history.length, 4, 'the floor and the last three steps');
  assert.equal(state.historyIndex, 3);
  while (undo());
  assert.equal(node(a.id).x, 7);
  trimHistory(0);
  assert.equal(state.historyIndex, 0);
  while (redo());
  assert.equal(node(a.id).x, 10);
});
