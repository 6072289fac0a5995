// The slice store against its database: what was written is what is read,
// through the memory copy or past it, however small that copy may be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openStore, SliceStore } from '../../webservice/store.mjs';

function fixture(cacheBytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-slices-'));
  const db = openStore(dir);
  db.prepare("INSERT INTO users (id, email, full_name, created_at) VALUES ('u', 'u@example.com', 'U', 0)").run();
  for (const id of ['p', 'q']) {
    db.prepare("INSERT INTO projects (id, owner_id, name, created_at, modified_at) VALUES (?, 'u', 'x', 0, 0)").run(id);
  }
  return { store: new SliceStore(db, { cacheBytes }), db, done: () => (db.close(), fs.rmSync(dir, { recursive: true, force: true })) };
}

const texts = (entry) => Object.fromEntries([...entry.slices].map(([k, v]) => [k, v.toString()]));
const slices = (obj) => new Map(Object.entries(obj).map(([k, v]) => [k, Buffer.from(v)]));

test('reads give back the latest text of every slice and the version, with a memory copy of any size', () => {
  for (const cacheBytes of [0, 40, 1 << 20]) {
    const { store, db, done } = fixture(cacheBytes);
    try {
      assert.deepEqual(store.read('p'), { slices: new Map(), version: 0 });
      store.write('p', slices({ nodes: '[1, 2]', nextId: '3' }));
      assert.deepEqual(texts(store.read('p')), { nodes: '[1, 2]', nextId: '3' });
      // A body cut into slices: the copy in memory must not change when the body's bytes do.
      const body = Buffer.from('{"nodes":[ 7 ],"colors":[]}');
      const written = new Map([['nodes', body.subarray(9, 14)], ['colors', body.subarray(24, 26)]]);
      assert.equal(store.write('p', written).version, 2);
      body.fill(0x20);
      store.write('q', slices({ nodes: '["other project"]' }));
      const p = store.read('p');
      assert.deepEqual(texts(p), { nodes: '[ 7 ]', nextId: '3', colors: '[]' }, `cache ${cacheBytes}`);
      assert.equal(p.version, 2);
      assert.deepEqual(texts(store.read('q')), { nodes: '["other project"]' });
      assert.ok(store.cached <= cacheBytes, 'the memory copy keeps to its size');
      // Stored as text, readable by anyone with the database.
      assert.equal(db.prepare("SELECT typeof(value) AS t FROM doc_slices WHERE key = 'nodes' AND project_id = 'p'").get().t, 'text');
      store.forget('p');
      assert.deepEqual(texts(store.read('p')), { nodes: '[ 7 ]', nextId: '3', colors: '[]' });
    } finally {
      done();
    }
  }
});

test('with a writer thread, every write is read back at once and reaches the disk in order', async () => {
  for (const cacheBytes of [0, 1 << 20]) {
    const { store, db, done } = fixture(cacheBytes);
    const writer = new SliceStore(db, { cacheBytes, writer: db.name });
    try {
      // Many writes in a row: most wait while one batch is on the thread, and later values replace earlier ones.
      for (let n = 1; n <= 30; n++) {
        const saved = writer.write('p', slices({ nodes: `[${n}]`, ...(n % 10 === 0 ? { colors: `["c${n}"]` } : {}) }));
        assert.equal(saved.version, n);
        assert.deepEqual(texts(writer.read('p')).nodes, `[${n}]`, `cache ${cacheBytes}: read right after write ${n}`);
      }
      writer.write('q', slices({ nodes: '["q"]' }));
      await writer.settled();
      // On disk, as another connection (or the next start) sees it.
      assert.deepEqual(texts(store.read('p')), { nodes: '[30]', colors: '["c30"]' });
      assert.equal(store.read('p').version, 30);
      assert.deepEqual(texts(store.read('q')), { nodes: '["q"]' });
      assert.equal(db.prepare("SELECT typeof(value) AS t FROM doc_slices WHERE key = 'nodes' AND project_id = 'p'").get().t, 'text');
    } finally {
      await writer.close();
      done();
    }
  }
});

test('with a writer thread, a write for a project deleted meanwhile is reported and stores nothing', async () => {
  const { db, done } = fixture(1 << 20);
  const lost = [];
  const writer = new SliceStore(db, { cacheBytes: 1 << 20, writer: db.name, onLost: (id) => lost.push(id) });
  try {
    writer.write('p', slices({ nodes: '[1]' }));
    db.prepare("DELETE FROM projects WHERE id = 'p'").run();
    writer.write('p', slices({ nodes: '[2]' })); // still known here as written a moment ago
    await writer.settled();
    assert.deepEqual([...new Set(lost)], ['p'], 'the write after the delete, and the one before it unless it was on disk first');
    assert.equal(db.prepare("SELECT count(*) AS n FROM doc_slices WHERE project_id = 'p'").get().n, 0);
    writer.forget('p');
    assert.throws(() => writer.write('p', slices({ nodes: '[3]' })), /gone/);
  } finally {
    await writer.close();
    done();
  }
});

test('a transaction on the event loop that reads and then writes is not refused while the writer thread commits', async () => {
  const { db, done } = fixture(0);
  const writer = new SliceStore(db, { cacheBytes: 0, writer: db.name });
  try {
    db.transaction(() => {
      db.prepare("SELECT full_name FROM users WHERE id = 'u'").get();
      writer.write('p', slices({ nodes: '[1]' }));
      // The writer thread has its batch now; give it time to try to commit in between.
      const until = Date.now() + 300;
      while (Date.now() < until) { /* the event loop is busy, as in a long request */ }
      db.prepare("UPDATE users SET full_name = 'Renamed' WHERE id = 'u'").run();
    })();
    await writer.settled();
    assert.equal(db.prepare("SELECT full_name FROM users WHERE id = 'u'").get().full_name, 'Renamed');
    assert.equal(db.prepare("SELECT value FROM doc_slices WHERE project_id = 'p' AND key = 'nodes'").get().value, '[1]');
  } finally {
    await writer.close();
    done();
  }
});
