// Lists changed by ops are stored as a journal of what each change came to,
// folded into the slice now and then: whatever goes through it, what is read
// is the document a whole-slice store gives (each change merged over the
// whole list and written out whole), after a restart too, and a data folder
// from before the journal opens as it was and takes changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import Database from 'better-sqlite3';
import { openStore } from '../../webservice/store.mjs';
import { DocStore } from '../../webservice/doc-store.mjs';
import { REFUSED_TEXTS } from '../../webservice/doc-batch.mjs';
import { applyListOps, listState, replayJournal } from '../../webservice/doc-lists.mjs';
import { listOps, applyOps, opsProblem } from '../../desktop/dist/assets/js/slice-ops.js';
import { applyChanged } from '../../desktop/dist/assets/js/slice-merge.js';
import { treeProblem } from '../../desktop/dist/assets/js/tree-depth.js';

const node = (id, parentId, extra = {}) => ({ id, type: parentId ? 'container' : 'frame', parentId, children: [], name: id, x: 0, y: 0, ...extra });
const BASE = {
  nodes: [
    node('n1', null, { children: ['n2', 'n3', 'n4'] }), node('n2', 'n1'), node('n3', 'n1', { children: ['n5'] }), node('n4', 'n1'),
    node('n5', 'n3'), node('n6', null),
  ],
  colors: [{ id: 'c1', name: 'Ink', value: '#111111' }, { id: 'c2', name: 'Paper', value: '#ffffff' }],
};
const clone = (v) => JSON.parse(JSON.stringify(v));
const withNode = (list, id, fields) => list.map((n) => (n.id === id ? { ...n, ...fields } : n));

// What storing a change cost before the journal: the ops merged over the whole stored list, given way
// when the tree could not be drawn, and the whole list written out.
function wholeSlice(current, ops, key) {
  const merged = applyOps(current, ops, key).list;
  return key === 'nodes' && treeProblem(merged) && !treeProblem(current) ? current : merged;
}

// Ops per case, each made from the list before it, as a page makes them.
const CASES = [
  ['move', 'nodes', (l) => withNode(l, 'n2', { x: 40, y: 12 })],
  ['rename', 'nodes', (l) => withNode(l, 'n3', { name: 'Header' })],
  ['a field removed', 'nodes', (l) => l.map((n) => (n.id === 'n4' ? (({ name, ...rest }) => rest)(n) : n))],
  ['add', 'nodes', (l) => [...withNode(l, 'n1', { children: [...l[0].children, 'n7'] }), node('n7', 'n1', { name: 'New' })]],
  ['delete', 'nodes', (l) => withNode(l, 'n1', { children: l[0].children.filter((c) => c !== 'n4') }).filter((n) => n.id !== 'n4')],
  ['reorder', 'nodes', (l) => [l[0], l[3], l[1], l[2], ...l.slice(4)]],
  ['reparent', 'nodes', (l) => withNode(withNode(withNode(l, 'n5', { parentId: 'n6' }), 'n6', { children: ['n5'] }), 'n3', { children: [] })],
  ['an element put inside itself gives way', 'nodes', (l) => withNode(withNode(l, 'n1', { parentId: 'n2' }), 'n2', { children: ['n1'] })],
  ['a board item', 'colors', (l) => [{ ...l[0], value: '#222222' }, l[1]]],
  ['a board item added and one removed', 'colors', (l) => [l[1], { id: 'c3', name: 'Accent', value: '#ff0000' }]],
];

// The changes only the general merge settles: the tree gives way, or the list isn't plain.
const GENERAL = new Set(['an element put inside itself gives way', 'a field of a list whose links disagree', 'a repeated id']);

// Raw ops on lists only the general merge settles: a parent's children disagree with its nodes, an id repeats.
const RAW = [
  ['a field of a list whose links disagree', 'nodes', [{ id: 'n2', set: { x: 9 } }],
    (l) => withNode(l, 'n1', { children: ['n2', 'n3'] })],
  ['a repeated id', 'colors', [{ id: 'c1', set: { name: 'Twice' } }], (l) => [...l, { ...l[0] }]],
];

test('applying ops to a kept list gives what the general merge gives, as a table', () => {
  const rows = [
    ...CASES.map(([name, key, change]) => [name, key, (l) => listOps(l, change(l)), (l) => l]),
    ...RAW.map(([name, key, ops, start]) => [name, key, () => ops, start]),
  ];
  for (const [name, key, opsOf, start] of rows) {
    const before = start(clone(BASE[key]));
    const ops = opsOf(before);
    const state = listState(before, key);
    const keepIf = (merged, current) => key === 'nodes' && !!treeProblem(merged) && !treeProblem(current);
    const changed = applyListOps(state, ops, key, { keepIf });
    assert.deepEqual(changed.state.list, wholeSlice(before, ops, key), name);
    // Made on the list itself where it may be, it comes to the same.
    const own = applyListOps(listState(start(clone(BASE[key])), key), clone(ops), key, { keepIf, inPlace: true });
    assert.deepEqual([own.state.list, own.ops, own.general], [changed.state.list, changed.ops, changed.general], `${name}: in place`);
    // A plain list changes without the general merge walking it, unless the tree must give way.
    assert.equal(changed.general, GENERAL.has(name), `${name}: which merge ran`);
    // What it came to, applied to the list before, gives the list after; a list with repeated ids is
    // not kept as a journal (this would not hold), but written whole.
    if (state.plain && changed.state.plain) {
      assert.deepEqual(applyOps(before, changed.ops, key, { settle: false }).list, changed.state.list, `${name}: what it came to`);
    } else {
      assert.ok(RAW.some(([raw]) => raw === name), `${name}: a kept list stays one`);
    }
    assert.deepEqual(before, start(clone(BASE[key])), `${name}: the list before is left as it was`);
  }
});

// A seeded generator, so a failing sequence comes back the same.
function random(seed) {
  let a = seed >>> 0;
  return (n) => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
}

// Edits a page makes to a node list (returning the list after), and raw ops no page makes.
const EDITS = {
  field: (l, pick) => withNode(l, l[pick(l.length)].id, { x: pick(500) }),
  reparent: (l, pick) => {
    const n = l[pick(l.length)];
    const to = l.filter((p) => Array.isArray(p.children) && p.id !== n.id)[0 + pick(3)] ?? null;
    const out = l.map((m) => {
      if (m.id === n.id) return { ...m, parentId: to ? to.id : null };
      let kids = m.children;
      if (m.id === n.parentId && Array.isArray(kids)) kids = kids.filter((c) => c !== n.id);
      if (to && m.id === to.id) kids = [...kids, n.id];
      return kids === m.children ? m : { ...m, children: kids };
    });
    return out;
  },
  add: (l, pick) => {
    const parent = l.filter((p) => Array.isArray(p.children))[pick(4)];
    const id = `a${pick(1e9)}`;
    const added = { id, type: 'container', parentId: parent ? parent.id : null, children: [], name: id };
    const out = l.map((m) => (parent && m.id === parent.id ? { ...m, children: [...m.children, id] } : m));
    out.splice(pick(out.length + 1), 0, added);
    return out;
  },
  remove: (l, pick) => {
    const n = l[pick(l.length)];
    // Sometimes the node alone: what was under it is left without a parent.
    return l.filter((m) => m.id !== n.id).map((m) => (m.id === n.parentId && Array.isArray(m.children) ? { ...m, children: m.children.filter((c) => c !== n.id) } : m));
  },
  reorder: (l, pick) => {
    const out = l.slice();
    const [m] = out.splice(pick(out.length), 1);
    out.splice(pick(out.length + 1), 0, m);
    return out;
  },
};
const RAW_OPS = [
  (l, pick) => [{ id: l[pick(l.length)].id, set: { parentId: pick(2) ? l[pick(l.length)].id : 'nowhere' } }],
  (l, pick) => [{ id: l[pick(l.length)].id, removed: true }, { id: l[pick(l.length)].id, set: { x: 1 } }],
  (l, pick) => [{ id: l[pick(l.length)].id, after: pick(4) ? l[pick(l.length)].id : null }, { id: l[pick(l.length)].id, after: l[pick(l.length)].id }],
  (l, pick) => [{ id: `b${pick(1e9)}`, item: { id: 'x', parentId: l[pick(l.length)].id }, after: l[pick(l.length)].id }].map((op) => ({ ...op, item: { ...op.item, id: op.id } })),
  (l, pick) => [{ id: l[pick(l.length)].id, set: { children: [l[pick(l.length)].id] } }],
];

function randomTree(pick, size) {
  const nodes = [node('n0', null)];
  for (let i = 1; i < size; i++) {
    const parents = nodes.filter((p) => Array.isArray(p.children));
    const parent = pick(5) ? parents[pick(parents.length)] : null;
    const leaf = pick(3) === 0;
    const n = { id: `n${i}`, parentId: parent ? parent.id : null, name: `n${i}`, ...(leaf ? {} : { children: [] }) };
    if (parent) parent.children.push(n.id);
    nodes.push(n);
  }
  return nodes;
}

test('random sequences of edits: the kept list changes as the general merge has it, step by step', () => {
  const keepIf = (merged, current) => !!treeProblem(merged) && !treeProblem(current);
  const kinds = Object.keys(EDITS);
  let local = 0;
  for (const key of ['nodes', 'colors']) {
    for (let seed = 1; seed <= 200; seed++) {
      const pick = random(seed);
      let expected = randomTree(pick, 4 + pick(30));
      let state = listState(clone(expected), key);
      for (let step = 0; step < 25; step++) {
        const before = expected;
        let ops;
        if (before.length < 2) ops = listOps(before, EDITS.add(before, pick));
        else if (pick(4)) ops = listOps(before, EDITS[kinds[pick(kinds.length)]](before, pick));
        else ops = RAW_OPS[pick(RAW_OPS.length)](before, pick);
        // Every other sequence as the writer thread runs it, its list's fields changed in place.
        const changed = applyListOps(state, clone(ops), key, { ...(key === 'nodes' ? { keepIf } : {}), inPlace: seed % 2 === 0 });
        expected = wholeSlice(before, ops, key);
        const where = `${key}, seed ${seed}, step ${step}: ${JSON.stringify(ops)}`;
        assert.deepEqual(changed.state.list, expected, where);
        if (!changed.general) local += 1;
        if (changed.state.plain) {
          assert.deepEqual(applyOps(before, changed.ops, key, { settle: false }).list, expected, `${where}: what it came to`);
          assert.deepEqual(replayJournal(before, [JSON.stringify(changed.ops)], key), expected, `${where}: replayed`);
          // The kept index names exactly the list's items.
          assert.equal(changed.state.byId.size, expected.length, where);
          for (const item of changed.state.list) assert.equal(changed.state.byId.get(item.id), item, where);
        }
        state = changed.state;
      }
    }
  }
  assert.ok(local > 8000, `most changes go the local way (${local})`);
});

// A small journal, folded often, and a small element limit.
const JOURNAL_ROWS = 8;
const MAX_NODES = 40;

// `writer`: on a thread of its own, where the writes queued meanwhile go as one batch.
function fixture(dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-journal-')), { writer = false } = {}) {
  const db = openStore(dir);
  if (!db.prepare("SELECT 1 FROM users WHERE id = 'u'").get()) {
    db.prepare("INSERT INTO users (id, email, full_name, created_at) VALUES ('u', 'u@example.com', 'U', 0)").run();
    db.prepare("INSERT INTO projects (id, owner_id, name, created_at, modified_at) VALUES ('p', 'u', 'x', 0, 0)").run();
  }
  const limits = { journalRows: JOURNAL_ROWS, maxNodes: MAX_NODES };
  return { dir, db, store: new DocStore(db, { cacheBytes: 1 << 20, writer: writer ? db.name : null, limits, log: () => {} }) };
}

const slices = (obj) => new Map(Object.entries(obj).map(([k, v]) => [k, Buffer.from(JSON.stringify(v))]));
const content = (entry) => Object.fromEntries([...entry.slices].map(([k, v]) => [k, JSON.parse(v)]));
const journalRows = (db, key = 'nodes') => db.prepare("SELECT COUNT(*) AS n FROM doc_journal WHERE project_id = 'p' AND key = ?").get(key).n;

test('changes by ops read back as the whole-slice store has them, from memory, from disk and after folding', async () => {
  const { dir, db, store } = fixture();
  try {
    let { version } = await store.write('p', slices(BASE));
    const expected = clone(BASE);
    // Every case in turn, then enough moves to fold the journal more than once.
    const steps = [...CASES.map(([, key, change]) => [key, change])];
    for (let k = 0; k < JOURNAL_ROWS * 2 + 5; k++) steps.push(['nodes', (l) => withNode(l, `n${(k % 3) + 2}`, { x: k })]);
    let journaled = 0;
    for (const [i, [key, change]] of steps.entries()) {
      const ops = listOps(expected[key], change(expected[key]));
      const saved = await store.write('p', new Map(), { base: version, items: Buffer.from(JSON.stringify({ [key]: ops })) });
      version = saved.version;
      expected[key] = wholeSlice(expected[key], ops, key);
      journaled = Math.max(journaled, journalRows(db));
      assert.deepEqual(content(store.read('p')), expected, `step ${i}`);
      // Past the memory copy: what the disk says, with the journal read by another connection.
      store.forget('p');
      assert.deepEqual(content(await store.load('p')), expected, `step ${i}, loaded`);
    }
    assert.ok(journaled > 0 && journaled <= JOURNAL_ROWS, `changes went to the journal, folded at its bound (${journaled})`);
    const row = db.prepare("SELECT value FROM doc_slices WHERE project_id = 'p' AND key = 'nodes'").get().value;
    assert.notDeepEqual(JSON.parse(row), expected.nodes, 'the slice row alone is not the document: the journal holds the last changes');
    await store.close();
    db.close();
    // A restart reads the same.
    const again = fixture(dir);
    assert.deepEqual(content(await again.store.load('p')), expected, 'after a restart');
    // A whole slice written over the journal wins, and drops it.
    await again.store.write('p', slices({ nodes: BASE.nodes }));
    assert.equal(journalRows(again.db), 0);
    assert.deepEqual(content(again.store.read('p')).nodes, BASE.nodes);
    again.db.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a data folder written before the journal opens with its documents as they were, and takes changes by ops', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-old-'));
  try {
    // The file as the service wrote it before: no journal table, slice rows from before versions were kept.
    const { db: made } = fixture(dir);
    made.exec('DROP TABLE doc_journal; ALTER TABLE doc_slices DROP COLUMN version');
    made.prepare("INSERT INTO doc_slices (project_id, key, value) VALUES ('p', 'nodes', ?), ('p', 'nextId', '7')").run(JSON.stringify(BASE.nodes));
    made.prepare("UPDATE projects SET version = 3 WHERE id = 'p'").run();
    made.close();
    const old = new Database(path.join(dir, 'service.sqlite'));
    assert.equal(old.prepare("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'doc_journal'").get().n, 0);
    old.close();

    const { db, store } = fixture(dir);
    const loaded = await store.load('p');
    assert.deepEqual(content(loaded), { nodes: BASE.nodes, nextId: 7 });
    assert.equal(loaded.version, 3);
    const moved = withNode(BASE.nodes, 'n2', { x: 99 });
    const saved = await store.write('p', new Map(), { base: 3, items: Buffer.from(JSON.stringify({ nodes: listOps(BASE.nodes, moved) })) });
    assert.equal(saved.version, 4);
    await store.close();
    db.close();
    const { db: reopened, store: after } = fixture(dir);
    assert.deepEqual(content(await after.load('p')), { nodes: moved, nextId: 7 });
    reopened.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a merged change that would take the design past the element count gives way, by ops or by ids', async () => {
  const { dir, db, store } = fixture();
  try {
    // A frame with n children: n + 1 elements.
    const frame = (n) => [node('f', null, { children: Array.from({ length: n }, (_, i) => `k${i}`) }), ...Array.from({ length: n }, (_, i) => node(`k${i}`, 'f'))];
    const start = frame(MAX_NODES - 3);
    const more = (k) => frame(MAX_NODES - 3 + k);
    const rows = [
      ['by ops', (version) => ({ base: version, items: Buffer.from(JSON.stringify({ nodes: listOps(start, more(3)) })) }), new Map()],
      ['by changed ids', (version) => ({ base: version - 1, changed: new Map([['nodes', ['f', 'k37', 'k38', 'k39']]]) }), slices({ nodes: more(3) })],
    ];
    for (const [name, basis, sent] of rows) {
      let { version } = await store.write('p', slices({ nodes: start }));
      if (name === 'by changed ids') ({ version } = await store.write('p', slices({ nodes: start }))); // written since the base
      await store.write('p', sent, basis(version));
      assert.deepEqual(content(store.read('p')).nodes, start, `${name}: one element past the limit gives way`);
      ({ version } = await store.write('p', new Map(), { base: version + 1, items: Buffer.from(JSON.stringify({ nodes: listOps(start, more(2)) })) }));
      assert.equal(content(store.read('p')).nodes.length, MAX_NODES, `${name}: up to the limit is taken`);
    }
  } finally {
    db.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a list sent whole and changed by ops in one write is stored as the ops made it, on disk too', async () => {
  const { dir, db, store } = fixture();
  try {
    const { version } = await store.write('p', slices(BASE));
    const ops = listOps(BASE.nodes, withNode(BASE.nodes, 'n2', { x: 7 }));
    await store.write('p', slices({ nodes: withNode(BASE.nodes, 'n4', { name: 'whole' }) }), { base: version, items: Buffer.from(JSON.stringify({ nodes: ops })) });
    store.forget('p');
    assert.deepEqual(content(await store.load('p')).nodes, wholeSlice(BASE.nodes, ops, 'nodes'));
  } finally {
    db.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('an op giving an item another id, or none, reads back as the whole-slice store has it, as do the changes after it', async () => {
  // Each row: the slice, then ops in turn; the first gives an item another item's id, a new one, or none.
  const rows = [
    ['another item’s id', 'colors', [[{ id: 'c1', set: { id: 'c2' } }], [{ id: 'c2', set: { value: '#000000' } }]]],
    ['a new id', 'colors', [[{ id: 'c1', set: { id: 'c9' } }], [{ id: 'c9', set: { name: 'Nine' } }], [{ id: 'c1', set: { name: 'Gone' } }]]],
    ['no id', 'colors', [[{ id: 'c1', unset: ['id'] }], [{ id: 'c2', set: { name: 'Two' } }]]],
    ['a node given another node’s id', 'nodes', [[{ id: 'n2', set: { id: 'n4' } }], [{ id: 'n4', set: { x: 5 } }]]],
  ];
  for (const [name, key, steps] of rows) {
    const { dir, db, store } = fixture();
    try {
      let { version } = await store.write('p', slices(BASE));
      let expected = clone(BASE[key]);
      for (const ops of steps) {
        ({ version } = await store.write('p', new Map(), { base: version, items: Buffer.from(JSON.stringify({ [key]: ops })) }));
        expected = wholeSlice(expected, ops, key);
        store.forget('p');
        assert.deepEqual(content(await store.load('p'))[key], expected, `${name}: after ${JSON.stringify(ops)}`);
      }
    } finally {
      db.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

test('random batches through the store, with restarts, failed and refused writes and whole lists merged by id, read back as the whole-slice store has them', async () => {
  const tooBig = (l) => !!treeProblem(l) || l.length > MAX_NODES;
  const storedAs = (current, ops, key) => {
    const merged = applyOps(current, ops, key).list;
    return key === 'nodes' && tooBig(merged) && !tooBig(current) ? current : merged;
  };
  const kinds = Object.keys(EDITS);
  // Ops as a page or a peer may send them; an item may also be given another id, or none.
  const opsFor = (l, key, pick) => {
    const r = pick(8);
    if (r === 0) return [{ id: l[pick(l.length)].id, ...[{ set: { id: l[pick(l.length)].id } }, { unset: ['id'] }][pick(2)] }];
    if (r === 1 && key === 'nodes') return RAW_OPS[pick(RAW_OPS.length)](l, pick);
    return listOps(l, EDITS[key === 'nodes' ? kinds[pick(kinds.length)] : 'reorder'](l, pick));
  };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-journal-'));
  try {
    for (let seed = 1; seed <= 25; seed++) {
      const pick = random(seed);
      const threaded = { writer: seed % 2 === 0 };
      let { db, store } = fixture(dir, threaded);
      const expected = { nodes: randomTree(pick, 4 + pick(20)), colors: clone(BASE.colors) };
      let { version } = await store.write('p', slices(expected));
      let nodesAt = version; // the version that last wrote the nodes
      let fresh = false;
      const seen = [[version, clone(expected.nodes)]]; // the nodes at each version read back, the latest last
      for (let step = 0; step < 30; step++) {
        const where = `seed ${seed}, step ${step}`;
        // Right after a restart or a failed batch the writer reads what it knows from the disk: merge then, often.
        const r = fresh && pick(2) ? 2 : pick(15);
        fresh = r < 2;
        if (r === 0) {
          await store.close();
          db.close();
          ({ db, store } = fixture(dir, threaded));
          continue;
        }
        if (r === 2) {
          // An older page's whole list with the ids it changed, made at an older version: merged over the list
          // as stored, journal and all, when that was written since.
          const [base, older] = seen[Math.max(0, seen.length - 1 - pick(3))];
          const changedId = older[pick(older.length)]?.id;
          if (typeof changedId !== 'string') continue;
          const mine = older.map((n) => (n.id === changedId ? { ...n, y: step } : n));
          ({ version } = await store.write('p', slices({ nodes: mine }), { base, changed: new Map([['nodes', [changedId]]]) }));
          const merged = applyChanged(expected.nodes, mine, [changedId], 'nodes');
          expected.nodes = nodesAt <= base ? mine : tooBig(merged) && !tooBig(expected.nodes) ? expected.nodes : merged;
          nodesAt = version;
        }
        const writes = [];
        for (let k = r === 2 ? 0 : 1 + pick(4); k > 0; k--) {
          const key = pick(4) ? 'nodes' : 'colors';
          if (pick(10) === 0 && r !== 1) {
            writes.push(store.write('p', new Map(), { base: version, items: Buffer.from('{"nodes":[{"set":{}}]}') }).then(() => assert.fail(`${where}: ops that can't be read are stored`), (err) => assert.equal(err.message, REFUSED_TEXTS.badOps)));
            continue;
          }
          let ops;
          try {
            ops = JSON.parse(JSON.stringify(opsFor(expected[key], key, pick)));
          } catch {
            continue; // nothing of that kind to change in this list
          }
          if (opsProblem(ops)) continue;
          if (r === 1) {
            // A batch SQLite refuses: nothing of it is kept, in the store or in what the writer knows.
            store.failWrites('SQLITE_IOERR');
            writes.push(store.write('p', new Map(), { base: version, items: Buffer.from(JSON.stringify({ [key]: ops })) }).then(() => assert.fail(`${where}: a failed batch was stored`), () => null));
            continue;
          }
          expected[key] = storedAs(expected[key], ops, key);
          writes.push(store.write('p', new Map(), { base: version, items: Buffer.from(JSON.stringify({ [key]: ops })) }).then((saved) => {
            version = Math.max(version, saved.version);
            if (key === 'nodes') nodesAt = Math.max(nodesAt, saved.version);
          }));
        }
        await Promise.all(writes);
        store.failWrites(null);
        if (pick(2)) store.forget('p');
        assert.deepEqual(content(await store.load('p')), expected, where);
        seen.push([version, clone(expected.nodes)]);
      }
      await store.close();
      db.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
