// The entry a page keeps when it goes before its socket started: what differs
// from the document as loaded, over an entry an earlier visit kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  entrySince, readKept, keptText, restoreSlice, restoreUnder, keptKey, readKeptFor, writeKeptFor, KEPT_PREFIX,
} from '../../../desktop/dist/assets/js/kept-entry.js';

const box = (id, x, extra = {}) => ({ id, type: 'container', parentId: null, children: [], x, y: 0, w: 10, h: 10, ...extra });
const LOADED = Object.freeze({ nodes: [box('a', 0), box('b', 100), box('c', 200)], apiBaseUrl: 'https://one', nextId: 4 });
const copy = (v) => JSON.parse(JSON.stringify(v));
// The loaded document with `change` made to a copy of it.
const edited = (change) => {
  const doc = copy(LOADED);
  change(doc);
  return doc;
};
const at = (doc, id) => doc.nodes.find((n) => n.id === id);

test('the entry holds the slices that differ from the loaded document, with the ids of the list items that changed', () => {
  const rows = [
    ['nothing changed', edited(() => {}), null],
    ['a box moved', edited((d) => { at(d, 'b').x = 150; }), { slices: ['nodes'], changed: { nodes: ['b'] } }],
    ['a box removed', edited((d) => { d.nodes.splice(0, 1); }), { slices: ['nodes'], changed: { nodes: ['a'] } }],
    ['a box added and a value set', edited((d) => {
      d.nodes.push(box('d', 300));
      d.nextId = 5;
      d.apiBaseUrl = 'https://two';
    }), { slices: ['nodes', 'nextId', 'apiBaseUrl'], changed: { nodes: ['d'] } }],
    ['boxes reordered', edited((d) => { d.nodes.reverse(); }), { slices: ['nodes'], changed: { nodes: ['c', 'b'] } }],
  ];
  for (const [name, doc, want] of rows) {
    const entry = entrySince(doc, copy(LOADED), { base: 7, who: 'u1' });
    if (want === null) {
      assert.equal(entry, null, name);
      continue;
    }
    assert.deepEqual(Object.keys(entry.slices).sort(), want.slices.sort(), name);
    for (const key of want.slices) assert.deepEqual(entry.slices[key], doc[key], `${name}: ${key} whole`);
    assert.deepEqual(entry.changed, want.changed, name);
    assert.deepEqual([entry.who, entry.base, entry.rename], ['u1', 7, null], name);
    // The kept text reads back as the entry, and put back on the loaded document it gives the edited one.
    assert.deepEqual(readKept(keptText(entry)), entry, name);
    for (const key of want.slices) assert.deepEqual(restoreSlice(key, LOADED[key], entry.slices[key], entry.changed[key]), doc[key], name);
  }
});

test('an entry an earlier visit kept goes under this page\'s changes, as the socket puts it back at its start; another person\'s does not', () => {
  const earlier = edited((d) => { at(d, 'a').x = 55; });
  const old = { who: 'u1', base: 2, slices: { nodes: earlier.nodes }, changed: { nodes: ['a'] }, rename: 'Renamed away' };
  const now = edited((d) => { at(d, 'c').x = 250; });
  const rows = [
    ['mine', old, 'u1', { a: 55, c: 250 }, ['a', 'c'], 'Renamed away'],
    ['nobody named', { ...old, who: null }, 'u1', { a: 55, c: 250 }, ['a', 'c'], 'Renamed away'],
    // Their rename is theirs too: kept under this person, it would go out as this person's.
    ['another person\'s', { ...old, who: 'u2' }, 'u1', { a: 0, c: 250 }, ['c'], null],
  ];
  for (const [name, entryOld, who, xs, ids, rename] of rows) {
    const entry = entrySince(now, copy(LOADED), { base: 9, who, old: entryOld });
    assert.deepEqual(Object.fromEntries(Object.keys(xs).map((id) => [id, at(entry.slices, id).x])), xs, name);
    assert.deepEqual(entry.changed.nodes, ids, name);
    assert.deepEqual([entry.who, entry.base, entry.rename], [who, 9, rename], name);
  }
  // The same item edited on both visits: this page's edit is the newer one and stays, as restoring keeps it.
  const both = entrySince(edited((d) => { at(d, 'a').x = 99; }), copy(LOADED), { base: 9, who: 'u1', old });
  assert.deepEqual([at(both.slices, 'a').x, both.changed.nodes], [99, ['a']]);
  // Nothing changed on this page: the earlier entry's changes, as they stand against the loaded document.
  const unchanged = entrySince(copy(LOADED), copy(LOADED), { base: 9, who: 'u1', old });
  assert.deepEqual([unchanged.slices.nodes, unchanged.changed], [earlier.nodes, { nodes: ['a'] }]);
});

test('a base that is not a stored version is kept as unknown', () => {
  for (const base of [null, -1, 1.5, '3']) {
    assert.equal(entrySince(edited((d) => { d.nextId = 9; }), copy(LOADED), { base }).base, null, String(base));
  }
});

// A node as id:x, then its fill (#), name ('), parent (<) and children ([]) where it has them.
const shown = (n) => `${n.id}:${n.x}${n.fill ? `#${n.fill}` : ''}${n.name ? `'${n.name}'` : ''}${n.parentId ? `<${n.parentId}` : ''}${n.children.length ? `[${n.children}]` : ''}`;
// Puts `child` under `parent`, first among its children.
const nest = (d, child, parent) => {
  at(d, child).parentId = parent;
  at(d, parent).children.unshift(child);
};

test('a kept entry goes under what the page changed since its session started: per field of an item in a list, per slice for a value', () => {
  // [name, the earlier visit's edit (kept), this visit's edit (live), the nodes after restoring in order, apiBaseUrl, nextId]
  const rows = [
    ['only the kept entry changed', (d) => { at(d, 'a').x = 55; }, () => {}, 'a:55 b:100 c:200', 'https://one', 4],
    ['the same box on both', (d) => { at(d, 'a').x = 55; }, (d) => { at(d, 'a').x = 99; }, 'a:99 b:100 c:200', 'https://one', 4],
    ['different boxes', (d) => { at(d, 'a').x = 55; }, (d) => { at(d, 'b').x = 199; }, 'a:55 b:199 c:200', 'https://one', 4],
    ['a box this page removed that the kept entry changed', (d) => { at(d, 'a').x = 55; }, (d) => { d.nodes.shift(); }, 'b:100 c:200', 'https://one', 4],
    ['a box the kept entry removed that this page left alone', (d) => { d.nodes.shift(); }, () => {}, 'b:100 c:200', 'https://one', 4],
    ['a box the kept entry removed that this page changed', (d) => { d.nodes.shift(); }, (d) => { at(d, 'a').x = 99; }, 'a:99 b:100 c:200', 'https://one', 4],
    ['a box moved here that the kept entry changed', (d) => { at(d, 'c').x = 255; }, (d) => { d.nodes.unshift(d.nodes.pop()); }, 'c:255 a:0 b:100', 'https://one', 4],
    ['different fields of the same box', (d) => { at(d, 'a').fill = 'red'; }, (d) => { at(d, 'a').x = 99; }, 'a:99#red b:100 c:200', 'https://one', 4],
    ['the same field of the same box, and another kept field', (d) => {
      at(d, 'a').fill = 'red';
      at(d, 'a').x = 55;
    }, (d) => { at(d, 'a').x = 99; }, 'a:99#red b:100 c:200', 'https://one', 4],
    ['a box this page put under another that the kept entry renamed', (d) => { at(d, 'c').name = 'Kept'; }, (d) => {
      nest(d, 'b', 'a');
      nest(d, 'c', 'a');
    }, "a:0[c,b] b:100<a c:200'Kept'<a", 'https://one', 4],
    ['a box the kept entry removed that this page recoloured', (d) => { d.nodes.shift(); }, (d) => { at(d, 'a').fill = 'blue'; }, 'a:0#blue b:100 c:200', 'https://one', 4],
    ['a box this page removed that the kept entry recoloured', (d) => { at(d, 'a').fill = 'red'; }, (d) => { d.nodes.shift(); }, 'b:100 c:200', 'https://one', 4],
    ['a box each side put under the other: this page\'s move stands', (d) => nest(d, 'b', 'a'), (d) => nest(d, 'a', 'b'), 'a:0<b b:100[a] c:200', 'https://one', 4],
    ['a box added on each', (d) => {
      d.nodes.push(box('d', 300));
      d.nextId = 5;
    }, (d) => {
      d.nodes.push(box('e', 400));
      d.nextId = 6;
    }, 'a:0 b:100 c:200 d:300 e:400', 'https://one', 6],
    ['a value on both', (d) => { d.apiBaseUrl = 'https://kept'; }, (d) => { d.apiBaseUrl = 'https://here'; }, 'a:0 b:100 c:200', 'https://here', 4],
    ['a value only kept, another box here', (d) => {
      d.apiBaseUrl = 'https://kept';
      d.nextId = 9;
    }, (d) => { at(d, 'b').x = 199; }, 'a:0 b:199 c:200', 'https://kept', 9],
  ];
  for (const [name, before, now, nodes, url, next] of rows) {
    const entry = entrySince(edited(before), copy(LOADED), { base: 3 });
    const live = edited(now);
    const out = { ...live };
    for (const key of Object.keys(entry.slices)) out[key] = restoreUnder(key, live[key], LOADED[key], entry.slices[key], entry.changed[key]);
    assert.equal(out.nodes.map(shown).join(' '), nodes, name);
    assert.deepEqual([out.apiBaseUrl, out.nextId], [url, next], name);
  }
});

test('an item differs from the start document only by the text given for it', () => {
  const kept = edited((d) => { at(d, 'a').x = 55; });
  // This page's copy of box a carries a field the document does not keep.
  const live = edited((d) => { at(d, 'a').drawnWidth = 12; });
  const saved = (n) => JSON.stringify({ ...n, drawnWidth: undefined });
  const restored = (textOf) => at({ nodes: restoreUnder('nodes', live.nodes, LOADED.nodes, kept.nodes, ['a'], textOf) }, 'a');
  // Unchanged by that text, the page's box is not this page's edit: the kept box comes back whole.
  assert.deepEqual(restored(saved), kept.nodes[0]);
  // By every field, the page changed the field and keeps it, on top of the kept box.
  assert.deepEqual(restored(undefined), { ...kept.nodes[0], drawnWidth: 12 });
});

// Local storage as a Map behind the three calls the entry uses.
const storageOf = (items) => {
  const map = new Map(Object.entries(items));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k) };
};
const entryOf = (who, x) => ({ who, base: 1, slices: { nodes: [box('a', x)] }, changed: { nodes: ['a'] }, rename: null });

test('each person\'s entry has a key of its own; nobody known keeps the shared key', () => {
  const pairs = [['p1', 'u1'], ['p1', 'u2'], ['p2', 'u1'], ['p@1', 'u'], ['p', '1@u'], ['p1@u1', null], ['p1', null], ['p 1', 'u/1']];
  const keys = pairs.map(([id, who]) => keptKey(id, who));
  assert.equal(new Set(keys).size, pairs.length, keys.join(' '));
  for (const [id, who] of pairs) assert.equal(keptKey(id, who).startsWith(KEPT_PREFIX), !who, `${id} ${who}`);
  assert.equal(keptKey('p1', null), keptKey('p1'));
});

test('a person reads their own entry, else the shared one when it is theirs or nobody\'s; writing theirs moves that one and never touches another\'s', () => {
  const shared = keptKey('p1');
  const own = keptKey('p1', 'u1');
  // [name, stored before (key → entry), the person, the x of the entry they read (null: none), keys left after they write]
  const rows = [
    ['nothing kept', {}, 'u1', null, [own]],
    ['their own', { [own]: entryOf('u1', 5) }, 'u1', 5, [own]],
    ['shared, theirs', { [shared]: entryOf('u1', 6) }, 'u1', 6, [own]],
    ['shared, nobody\'s', { [shared]: entryOf(null, 7) }, 'u1', 7, [own]],
    ['shared, another person\'s', { [shared]: entryOf('u2', 8) }, 'u1', null, [shared, own]],
    ['their own and a shared one of theirs: the shared one waits', { [own]: entryOf('u1', 5), [shared]: entryOf('u1', 6) }, 'u1', 5, [own, shared]],
    ['another person\'s entry and theirs', { [keptKey('p1', 'u2')]: entryOf('u2', 8) }, 'u1', null, [keptKey('p1', 'u2'), own]],
    ['another project\'s shared entry', { [keptKey('p2')]: entryOf('u1', 9) }, 'u1', null, [keptKey('p2'), own]],
    ['a person not known, over another\'s shared entry', { [shared]: entryOf('u2', 8) }, null, 8, [shared]],
  ];
  for (const [name, before, who, x, after] of rows) {
    const store = storageOf(Object.fromEntries(Object.entries(before).map(([k, e]) => [k, keptText(e)])));
    const read = readKeptFor(store, 'p1', who);
    assert.equal(read ? read.slices.nodes[0].x : null, x, name);
    const mine = { ...entryOf(who, 50), rename: 'Mine' };
    assert.equal(writeKeptFor(store, 'p1', who, mine), true, name);
    assert.deepEqual([...store.map.keys()].sort(), after.sort(), name);
    assert.deepEqual(readKeptFor(store, 'p1', who), mine, `${name}: read back`);
    for (const key of after) if (key !== keptKey('p1', who)) assert.equal(store.getItem(key), keptText(before[key]), `${name}: ${key} untouched`);
    // Removing theirs leaves the others as they were.
    writeKeptFor(store, 'p1', who, null);
    assert.deepEqual([...store.map.keys()].sort(), after.filter((k) => k !== keptKey('p1', who)).sort(), `${name}: removed`);
  }
});
