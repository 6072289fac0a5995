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
