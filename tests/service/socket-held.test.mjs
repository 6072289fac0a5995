// What the service holds for a socket that never reads is bounded by that
// socket's allowance (`--socket-buffer`), the one message that crossed it
// and its backlog (the latest value of each slice: here one message's
// worth), not by how much the room's writers send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

const CAP = 1024 * 1024;
const UPDATE_BYTES = 64 * 1024;
const UPDATES = 800; // 50 MB: fifty times the allowance

test('a socket that never reads holds at most its allowance, the message that crossed it and its backlog under a flood', async () => {
  const s = await startServer({ args: ['--socket-buffer', String(CAP)] });
  try {
    const owner = await s.signUp('flooded@example.com');
    const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Flooded' } })).body.uuid;
    const wsPath = `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(owner.access_token)}`;
    const mute = await s.rawSocket(wsPath);
    const sender = await s.rawSocket(wsPath);
    sender.drain();
    const held = async () => (await s.call('GET', `/__test/socket-held?project=${encodeURIComponent(id)}`)).body.held;
    const pad = 'x'.repeat(UPDATE_BYTES);
    const message = (k) => ({ type: 'doc_update', payload: { slices: { nextId: k, apiBaseUrl: pad } } });
    const messageBytes = Buffer.byteLength(JSON.stringify(message(UPDATES))) + 64;
    let most = 0;
    for (let k = 1; k <= UPDATES; k++) {
      sender.send(message(k));
      if (k % 50 === 0) most = Math.max(most, (await held())[0]);
    }
    // Everything sent is stored: the store's version reaches the last update.
    const loaded = async () => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body;
    await waitFor(async () => (await loaded()).document?.content?.nextId === UPDATES, 30000);
    const last = await loaded();
    assert.equal(last.document?.content?.nextId, UPDATES, JSON.stringify(last).slice(0, 300));
    most = Math.max(most, (await held())[0]);
    assert.ok(most > CAP / 2, `the silent socket was sent to (${most} bytes held)`);
    const bound = CAP + 2 * messageBytes;
    assert.ok(most <= bound, `held ${most} bytes, bound ${bound}`);
    mute.destroy();
  } finally {
    await s.stop();
  }
});
