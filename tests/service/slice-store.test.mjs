// The document store against its database: what was written is what is read,
// through the memory copy or past it, however small that copy may be; a
// write settles only once committed, and a refused one leaves nothing behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openStore } from '../../webservice/store.mjs';
import { DocStore, ProjectGone, WriteFailed, DISK_FULL } from '../../webservice/doc-store.mjs';

function fixture(cacheBytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-slices-'));
  const db = openStore(dir);
  db.prepare("INSERT INTO users (id, email, full_name, created_at) VALUES ('u', 'u@example.com', 'U', 0)").run();
  for (const id of ['p', 'q']) {
    db.prepare("INSERT INTO projects (id, owner_id, name, created_at, modified_at) VALUES (?, 'u', 'x', 0, 0)").run(id);
  }
  const lines = [];
  const store = new DocStore(db, { cacheBytes, log: (line) => lines.push(line) });
  return { store, db, lines, done: () => (db.close(), fs.rmSync(dir, { recursive: true, force: true })) };
}

const texts = (entry) => Object.fromEntries([...entry.slices].map(([k, v]) => [k, v.toString()]));
const slices = (obj) => new Map(Object.entries(obj).map(([k, v]) => [k, Buffer.from(v)]));
const onDisk = (db, id) =>
  Object.fromEntries(db.prepare('SELECT key, value FROM doc_slices WHERE project_id = ? ORDER BY key').all(id).map((r) => [r.key, r.value]));

test('reads give back the latest text of every slice and the version, with a memory copy of any size', async () => {
  for (const cacheBytes of [0, 40, 1 << 20]) {
    const { store, db, done } = fixture(cacheBytes);
    try {
      assert.deepEqual(store.read('p'), { slices: new Map(), versions: new Map(), version: 0 });
      await store.write('p', slices({ nodes: '[1, 2]', nextId: '3' }));
      assert.deepEqual(texts(store.read('p')), { nodes: '[1, 2]', nextId: '3' });
      // A body cut into slices: the copy in memory must not change when the body's bytes do.
      const body = Buffer.from('{"nodes":[ 7 ],"colors":[]}');
      const written = new Map([['nodes', body.subarray(9, 14)], ['colors', body.subarray(24, 26)]]);
      const saving = store.write('p', written);
      body.fill(0x20);
      assert.equal((await saving).version, 2);
      await store.write('q', slices({ nodes: '["other project"]' }));
      const p = store.read('p');
      assert.deepEqual(texts(p), { nodes: '[ 7 ]', nextId: '3', colors: '[]' }, `cache ${cacheBytes}`);
      assert.equal(p.version, 2);
      assert.deepEqual(texts(store.read('q')), { nodes: '["other project"]' });
      assert.ok(store.cached <= cacheBytes, 'the memory copy keeps to its size');
      // Stored as text, readable by anyone with the database.
      assert.equal(db.prepare("SELECT typeof(value) AS t FROM doc_slices WHERE key = 'nodes' AND project_id = 'p'").get().t, 'text');
      store.forget('p');
      assert.deepEqual(texts(store.read('p')), { nodes: '[ 7 ]', nextId: '3', colors: '[]' });
      assert.throws(() => store.read('nope'), ProjectGone);
    } finally {
      done();
    }
  }
});

test('with a writer thread, each write settles in order once it is on disk', async () => {
  for (const cacheBytes of [0, 1 << 20]) {
    const { db, done } = fixture(cacheBytes);
    const writer = new DocStore(db, { cacheBytes, writer: db.name });
    try {
      // Many writes in a row: most wait while one batch is on the thread.
      const settled = [];
      const writes = [];
      for (let n = 1; n <= 30; n++) {
        const value = { nodes: `[${n}]`, ...(n % 10 === 0 ? { colors: `["c${n}"]` } : {}) };
        writes.push(writer.write('p', slices(value)).then((saved) => {
          settled.push(saved.version);
          // Committed means on disk, as another connection (or the next start) sees it.
          const row = db.prepare("SELECT value FROM doc_slices WHERE project_id = 'p' AND key = 'nodes'").get();
          assert.ok(JSON.parse(row.value)[0] >= n, `cache ${cacheBytes}: write ${n} is on disk when it settles`);
          assert.ok(writer.read('p').version >= saved.version);
        }));
      }
      writes.push(writer.write('q', slices({ nodes: '["q"]' })));
      await Promise.all(writes);
      assert.deepEqual(settled, Array.from({ length: 30 }, (_, k) => k + 1));
      assert.deepEqual(onDisk(db, 'p'), { colors: '["c30"]', nodes: '[30]' });
      assert.equal(db.prepare("SELECT version FROM projects WHERE id = 'p'").get().version, 30);
      assert.deepEqual(texts(writer.read('q')), { nodes: '["q"]' });
    } finally {
      await writer.close();
      done();
    }
  }
});

test('a write for a project deleted meanwhile is refused as gone and stores nothing', async () => {
  const { db, done } = fixture(1 << 20);
  const writer = new DocStore(db, { cacheBytes: 1 << 20, writer: db.name });
  try {
    await writer.write('p', slices({ nodes: '[1]' }));
    db.prepare("DELETE FROM projects WHERE id = 'p'").run();
    await assert.rejects(writer.write('p', slices({ nodes: '[2]' })), ProjectGone);
    assert.equal(db.prepare("SELECT count(*) AS n FROM doc_slices WHERE project_id = 'p'").get().n, 0);
    // The other project's writes in the same batch are not held up by it.
    const both = [writer.write('p', slices({ nodes: '[3]' })), writer.write('q', slices({ nodes: '[4]' }))];
    await assert.rejects(both[0], ProjectGone);
    assert.equal((await both[1]).version, 1);
  } finally {
    await writer.close();
    done();
  }
});

test('a refused batch is reported, logged, and leaves memory and disk as they were; the next one stores', async () => {
  for (const thread of [false, true]) {
    const { db, lines, done } = fixture(1 << 20);
    const store = new DocStore(db, { cacheBytes: 1 << 20, writer: thread ? db.name : null, log: (line) => lines.push(line) });
    try {
      await store.write('p', slices({ nodes: '["kept"]' }));
      store.failWrites('SQLITE_FULL');
      const refused = await store.write('p', slices({ nodes: '["lost"]', nextId: '9' })).catch((err) => err);
      assert.ok(refused instanceof WriteFailed);
      assert.equal(refused.message, DISK_FULL);
      assert.match(lines.join('\n'), /SQLITE_FULL/);
      assert.deepEqual(texts(store.read('p')), { nodes: '["kept"]' }, 'memory does not keep the refused values');
      assert.equal(store.read('p').version, 1);
      assert.deepEqual(onDisk(db, 'p'), { nodes: '["kept"]' });
      store.failWrites(null);
      assert.equal((await store.write('p', slices({ nodes: '["again"]' }))).version, 2);
      assert.deepEqual(onDisk(db, 'p'), { nodes: '["again"]' });
    } finally {
      await store.close();
      done();
    }
  }
});

test('slices written since the sender’s base are merged by id; counters keep the larger; others are stored as sent', async () => {
  const { store, done } = fixture(0);
  try {
    const base = await store.write('p', slices({ nodes: '[{"id":"a","v":0},{"id":"b","v":0}]', nextId: '5', apiBaseUrl: '"x"' }));
    // Someone else changes a, and moves the counter on.
    await store.write('p', slices({ nodes: '[{"id":"a","v":1},{"id":"b","v":0}]', nextId: '9' }), { base: base.version, changed: new Map([['nodes', ['a']]]) });
    // The sender, still at the base, changed b and its own counter.
    const mine = slices({ nodes: '[{"id":"a","v":0},{"id":"b","v":2}]', nextId: '7', apiBaseUrl: '"y"' });
    const saved = await store.write('p', mine, { base: base.version, changed: new Map([['nodes', ['b']]]) });
    assert.deepEqual(JSON.parse(saved.stored.get('nodes')), [{ id: 'a', v: 1 }, { id: 'b', v: 2 }]);
    assert.equal(saved.stored.get('nextId').toString(), '9');
    assert.equal(saved.stored.get('apiBaseUrl').toString(), '"y"', 'a value slice is stored as sent');
    assert.deepEqual([...saved.merged.keys()].sort(), ['nextId', 'nodes'], 'what differs from what was sent goes back');
    assert.deepEqual(texts(store.read('p')), { nodes: '[{"id":"a","v":1},{"id":"b","v":2}]', nextId: '9', apiBaseUrl: '"y"' });
    // Without a base (an old page) the last writer wins, whole.
    const old = await store.write('p', slices({ nodes: '[{"id":"z"}]' }), { changed: new Map([['nodes', ['z']]]) });
    assert.equal(old.merged, null);
    assert.deepEqual(texts(store.read('p')).nodes, '[{"id":"z"}]');
    // A sender at the latest version takes the fast path: its very bytes.
    const fresh = slices({ nodes: '[ {"id":"z", "w":1} ]' });
    const fast = await store.write('p', fresh, { base: old.version, changed: new Map([['nodes', ['z']]]) });
    assert.equal(fast.merged, null);
    assert.equal(texts(store.read('p')).nodes, '[ {"id":"z", "w":1} ]');
  } finally {
    done();
  }
});

test('a transaction on the event loop that reads and then writes is not refused while the writer thread commits', async () => {
  const { db, done } = fixture(0);
  const writer = new DocStore(db, { cacheBytes: 0, writer: db.name });
  try {
    let written;
    db.transaction(() => {
      db.prepare("SELECT full_name FROM users WHERE id = 'u'").get();
      written = writer.write('p', slices({ nodes: '[1]' }));
      // The writer thread has its batch now; give it time to try to commit in between.
      const until = Date.now() + 300;
      while (Date.now() < until) { /* the event loop is busy, as in a long request */ }
      db.prepare("UPDATE users SET full_name = 'Renamed' WHERE id = 'u'").run();
    })();
    await written;
    assert.equal(db.prepare("SELECT full_name FROM users WHERE id = 'u'").get().full_name, 'Renamed');
    assert.equal(db.prepare("SELECT value FROM doc_slices WHERE project_id = 'p' AND key = 'nodes'").get().value, '[1]');
  } finally {
    await writer.close();
    done();
  }
});
