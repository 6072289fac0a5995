// A project nobody has open leaves the service's memory: when its last
// collaboration socket closes, its document's slices are dropped from the
// memory copy, at once or once the writes still on their way are stored,
// and the project reads back whole from the disk after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

const nodesOf = (n, x = 0) => Array.from({ length: n }, (_, k) => ({ id: `n${k}`, name: `node ${k}`, parentId: null, x: k === 0 ? x : k }));

test('the last socket closing drops the project from memory, also with a write still on its way; it reads back whole', async () => {
  const s = await startServer();
  try {
    const owner = await s.signUp('closer@example.com');
    const token = owner.access_token;
    const cache = async () => (await s.call('GET', '/__test/doc-cache')).body;
    const wsPath = (id) => `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(token)}`;
    // Each case: how the last socket leaves.
    const cases = [
      ['after its edits were acknowledged', false],
      ['right after sending an edit', true],
    ];
    for (const [name, abrupt] of cases) {
      const id = (await s.api('POST', '/v1/project', { token, body: { name } })).body.uuid;
      const put = await s.api('PUT', `/v1/project/${id}`, { token, body: { content: { nodes: nodesOf(2000), nextId: 2000 }, version: null } });
      assert.equal(put.status, 200, name);
      assert.equal((await s.api('GET', `/v1/project/${id}`, { token })).status, 200, name);
      const [a, b] = [await s.socket(wsPath(id)), await s.socket(wsPath(id))];
      let version = put.body.version;
      for (let k = 1; k <= 5; k++) {
        a.send({ type: 'doc_update', payload: { slices: { nodes: nodesOf(2000, k) }, base: version, changed: { nodes: ['n0'] }, ref: k } });
        if (abrupt && k === 5) break;
        const ack = await waitFor(() => a.received.find((m) => m.type === 'doc_ack' && m.payload.ref === k), 20_000);
        version = ack.payload.version;
      }
      assert.ok((await cache()).projects.includes(id), `${name}: in memory while open`);
      await b.close();
      assert.ok((await cache()).projects.includes(id), `${name}: in memory while one socket is left`);
      if (abrupt) a.ws.terminate();
      else await a.close();
      assert.ok(await waitFor(async () => !(await cache()).projects.includes(id), 10_000), `${name}: dropped from memory`);
      const stored = (await s.api('GET', `/v1/project/${id}`, { token })).body.document.content;
      assert.deepEqual([stored.nodes.length, stored.nodes[0].x, stored.nextId], [2000, 5, 2000], name);
    }
  } finally {
    await s.stop();
  }
});
