// Work is never lost: what the service answered as saved (an HTTP save, a
// socket update acknowledged or relayed) is there after the process is
// killed outright, and a write the disk refuses is answered as a failure,
// kept nowhere, and stored once the disk has room again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './harness.mjs';
import { designDocument } from '../helpers/design.mjs';
import { waitFor } from '../helpers/wait.mjs';

const TRIALS = 5;
const wsPath = (id, who) => `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(who.access_token)}`;
// A document large enough that writing it takes the disk a while.
const NODES = designDocument(2000).nodes;
const nodesOf = (k) => NODES.map((n, i) => (i === 1 ? { ...n, name: `trial ${k}` } : n));

/** Fails (instead of waiting for ever) when `promise` has not settled within `ms`. */
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Signs in again on a restarted service and loads the project. */
async function loadAfterRestart(s, who, id) {
  const signedIn = await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: who.email, password: who.password } });
  assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
  const loaded = await s.api('GET', `/v1/project/${id}`, { token: signedIn.body.auth_payload.access_token });
  assert.equal(loaded.status, 200);
  return { ...loaded.body.document, token: signedIn.body.auth_payload.access_token };
}

async function withDataDir(fn) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-kill-'));
  try {
    await fn(dataDir);
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

test('a save answered 200 is there after the service is killed right after answering', async () => {
  await withDataDir(async (dataDir) => {
    let s = await startServer({ args: ['--data', dataDir] });
    let who = await s.signUp('killed-save@example.com');
    const id = (await s.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Kept' } })).body.uuid;
    try {
      for (let k = 1; k <= TRIALS; k++) {
        const saved = await s.api('PUT', `/v1/project/${id}`, {
          token: who.access_token, body: { content: { nodes: nodesOf(k), nextId: 3000 + k }, version: null },
        });
        assert.equal(saved.status, 200);
        await s.kill();
        await s.stop();
        s = await startServer({ args: ['--data', dataDir] });
        const doc = await loadAfterRestart(s, who, id);
        who = { ...who, access_token: doc.token };
        assert.equal(doc.version, saved.body.version, `trial ${k}: the answered version`);
        assert.equal(doc.content.nodes[1].name, `trial ${k}`, `trial ${k}: the answered save`);
        assert.equal(doc.content.nextId, 3000 + k);
      }
    } finally {
      await s.stop();
    }
  });
});

test('a socket update acknowledged (or relayed to a peer) is there after the service is killed at that moment', async () => {
  await withDataDir(async (dataDir) => {
    let s = await startServer({ args: ['--data', dataDir] });
    let who = await s.signUp('killed-live@example.com');
    const id = (await s.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Live' } })).body.uuid;
    try {
      for (let k = 1; k <= TRIALS; k++) {
        const sender = await s.socket(wsPath(id, who));
        const peer = await s.socket(wsPath(id, who));
        // Whichever comes first: the sender's acknowledgement, or the update at a peer.
        const told = Promise.race([
          waitFor(() => sender.received.find((m) => m.type === 'doc_ack' && m.payload.ref === k), 30_000),
          peer.next(),
        ]);
        sender.send({ type: 'doc_update', payload: { slices: { nodes: nodesOf(k), nextId: 4000 + k }, ref: k } });
        assert.ok(await told, `trial ${k}: the service said it has the update`);
        await s.kill();
        await s.stop();
        s = await startServer({ args: ['--data', dataDir] });
        const doc = await loadAfterRestart(s, who, id);
        who = { ...who, access_token: doc.token };
        assert.equal(doc.content.nodes?.[1]?.name, `trial ${k}`, `trial ${k}: the acknowledged update`);
        assert.equal(doc.content.nextId, 4000 + k);
      }
    } finally {
      await s.stop();
    }
  });
});

test('a stream of small changes by ops, killed mid-stream: every acknowledged one is there after the restart', async () => {
  await withDataDir(async (dataDir) => {
    // A short journal: folded into the slice several times in each stream.
    const args = ['--data', dataDir, '--journal-rows', '16'];
    let s = await startServer({ args });
    let who = await s.signUp('killed-ops@example.com');
    const id = (await s.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Ops' } })).body.uuid;
    const saved = await s.api('PUT', `/v1/project/${id}`, { token: who.access_token, body: { content: { nodes: NODES, nextId: 3000 }, version: null } });
    let version = saved.body.version;
    const COUNT = 150;
    const boxes = NODES.slice(1, 21).map((n) => n.id);
    try {
      for (let k = 1; k <= 2; k++) {
        const sender = await s.socket(wsPath(id, who));
        // Change c sets x of box c mod 20 to c: each box's x only grows, so what is stored tells what was kept.
        for (let c = 1; c <= COUNT; c++) {
          const op = { id: boxes[c % boxes.length], set: { x: c } };
          sender.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: [op] }, base: version, ref: c } });
        }
        const killAt = k === 1 ? 70 : COUNT - 5;
        await waitFor(() => sender.received.some((m) => m.type === 'doc_ack' && m.payload.ref >= killAt), 30_000);
        await s.kill();
        const acked = sender.received.filter((m) => m.type === 'doc_ack').map((m) => m.payload.ref);
        await s.stop();
        s = await startServer({ args });
        const doc = await loadAfterRestart(s, who, id);
        who = { ...who, access_token: doc.token };
        version = doc.version;
        const x = new Map(doc.content.nodes.map((n) => [n.id, n.x]));
        for (const c of acked) assert.ok(x.get(boxes[c % boxes.length]) >= c, `trial ${k}: acknowledged change ${c} is kept`);
        assert.equal(doc.content.nodes.length, NODES.length, `trial ${k}: nothing else changed`);
        // The next trial starts from what was kept.
        for (const n of doc.content.nodes) if (boxes.includes(n.id)) n.x = 0;
        const reset = await s.api('PUT', `/v1/project/${id}`, { token: who.access_token, body: { content: { nodes: doc.content.nodes, nextId: 3000 }, version: null } });
        version = reset.body.version;
      }
    } finally {
      await s.stop();
    }
  });
});

/** Fills the file system of `dir` up to its last byte; answers a function that frees it again. */
function fill(dir) {
  const file = path.join(dir, 'filler');
  const fd = fs.openSync(file, 'w');
  const chunk = Buffer.alloc(64 * 1024);
  try {
    for (;;) fs.writeSync(fd, chunk);
  } catch (err) {
    if (err.code !== 'ENOSPC') throw err;
  }
  // The last partial chunk, down to single bytes.
  for (let size = 32 * 1024; size >= 1; size = Math.floor(size / 2)) {
    try {
      for (;;) fs.writeSync(fd, chunk.subarray(0, size));
    } catch (err) {
      if (err.code !== 'ENOSPC') throw err;
    }
  }
  fs.closeSync(fd);
  return () => fs.rmSync(file, { force: true });
}

/**
 * A data folder whose disk can be made full: a small tmpfs of its own when
 * this process may mount one (root with the capability), else a plain folder
 * and the service's test switch that makes its writes fail as a full disk
 * does. Chosen when the test runs.
 */
function smallDisk() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-full-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=24m', 'tmpfs', dir], { stdio: 'ignore' });
    return {
      dir,
      real: true,
      full: async () => fill(dir),
      dispose: () => {
        execFileSync('umount', [dir], { stdio: 'ignore' });
        fs.rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch {
    return { dir, real: false, full: null, dispose: () => fs.rmSync(dir, { recursive: true, force: true }) };
  }
}

test('a write the disk refuses is answered as a failure and logged, the socket stays, nothing is kept; with room again it is stored', async (t) => {
  const disk = smallDisk();
  t.diagnostic(disk.real ? 'a full tmpfs' : 'the disk-full test switch (tmpfs could not be mounted)');
  let s;
  try {
    s = await startServer({ args: ['--data', disk.dir] });
    const who = await s.signUp('full-disk@example.com');
    const id = (await s.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Full' } })).body.uuid;
    const first = await s.api('PUT', `/v1/project/${id}`, { token: who.access_token, body: { content: { nodes: nodesOf(0) }, version: null } });
    assert.equal(first.status, 200);
    const sender = await s.socket(wsPath(id, who));
    const peer = await s.socket(wsPath(id, who));
    const closed = new Promise((resolve) => sender.ws.once('close', (code) => resolve(code)));

    const makeFull = disk.real
      ? disk.full
      : async () => {
          await s.call('POST', '/__test/disk-full', { body: { full: true } });
          return () => s.call('POST', '/__test/disk-full', { body: { full: false } });
        };
    const free = await makeFull();
    // Several megabytes of nodes: more than any room the database's log may still have.
    const big = Array.from({ length: 8 }, (_, r) => nodesOf(`r${r}`).map((n) => ({ ...n, id: `${n.id}-${r}` }))).flat();
    const update = (ref) => ({ type: 'doc_update', payload: { slices: { nodes: big, nextId: 99 }, ref } });

    const answer = (ref) => waitFor(() => sender.received.find((m) => m.payload?.ref === ref), 30_000);
    sender.send(update(1));
    const refused = await answer(1);
    assert.ok(refused, 'the sender heard back');
    assert.deepEqual(refused, {
      type: 'doc_error',
      payload: { ref: 1, message: 'The service could not store the change: its disk is full' },
    });
    const put = await s.api('PUT', `/v1/project/${id}`, { token: who.access_token, body: { content: { nodes: big }, version: null } });
    assert.ok(put.status >= 500 && put.status !== 502 && put.status !== 503 && put.status !== 504, `a save is a server failure (${put.status})`);
    assert.equal(put.body.message, 'The service could not store the change: its disk is full');
    assert.ok(await waitFor(() => /SQLITE_FULL/.test(s.stderr()), 20_000), 'the failure is logged');
    await peer.flush();
    assert.deepEqual(peer.received, [], 'nothing was relayed');
    const during = await s.api('GET', `/v1/project/${id}`, { token: who.access_token });
    assert.equal(during.status, 200);
    assert.equal(during.body.document.version, first.body.version, 'the service’s memory kept nothing of it');
    assert.equal(during.body.document.content.nodes.length, NODES.length);

    await free();
    sender.send(update(2));
    const acked = await answer(2);
    assert.equal(acked?.type, 'doc_ack', 'once there is room the same update is stored');
    const relayed = await waitFor(() => peer.received.find((m) => m.type === 'doc_update'), 30_000);
    assert.equal(relayed?.payload.version, acked.payload.version);
    const after = await s.api('GET', `/v1/project/${id}`, { token: who.access_token });
    assert.equal(after.body.document.version, acked.payload.version);
    assert.equal(after.body.document.content.nodes.length, big.length);
    assert.equal(sender.ws.readyState, 1, 'the socket was never closed');
    await Promise.all([sender.close(), peer.close()]);
    assert.equal(await closed, 1005, 'closed by this test, not by the service');
  } finally {
    await s?.stop();
    disk.dispose();
  }
});
