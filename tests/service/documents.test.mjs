// Designs at real sizes: documents of 5,000 nodes and of the most a design
// may hold (MAX_NODES) built by the
// editor's own modules, saved, loaded and relayed through the real service.
// Slices are kept and relayed as the text they came in, so what goes in
// comes out byte for byte, however the sender wrote it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startServer } from './harness.mjs';
import { designDocument } from '../helpers/design.mjs';
import { MAX_NODES } from '../../webservice/tree-depth.mjs';

// Built before the service starts, so the seconds this takes hold up nothing that is timed.
const text5000 = JSON.stringify(designDocument(5000));
// Screens full of cards, within a card (four elements) of the most a design may hold.
const largest = designDocument(MAX_NODES - 4);
const largestCount = largest.nodes.length;
const textLargest = JSON.stringify(largest);
const huge = () => textLargest;

let s;
let owner;
let editor;
before(async () => {
  s = await startServer();
  [owner, editor] = await Promise.all([s.signUp('big-owner@example.com'), s.signUp('big-editor@example.com')]);
});
after(() => s.stop());


async function newProject(name) {
  return (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name } })).body.uuid;
}

/** PUT with a body given as bytes; resolves to {status, body, finished}, `sent` when the body has left. */
function put(id, body, { sent } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${s.url}/api/v1/project/${id}`, {
      method: 'PUT',
      agent: false,
      headers: { Authorization: `Bearer ${owner.access_token}`, 'Content-Type': 'application/json', 'Content-Length': body.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks).toString() || 'null') }));
    });
    req.on('error', reject);
    if (sent) req.on('finish', sent);
    req.end(body);
  });
}

test('a 5,000-node document comes back byte for byte, as the editor wrote it and as anyone else might', async () => {
  const id = await newProject('Round trip');
  // The same document as another client might write it: spaced out, escaped, an exponent.
  const doc = JSON.parse(text5000);
  const values = Object.keys(doc).map((key) => [key, JSON.stringify(doc[key], null, key === 'nodes' ? 1 : 0)]);
  const own = { apiBaseUrl: '"https:\\/\\/api.example.com\\u002fv1"', nextApiId: '1E2' };
  for (const pair of values) pair[1] = own[pair[0]] ?? pair[1];
  const handWritten = `{ ${values.map(([k, v]) => `"${k}" : ${v}`).join(' ,\n')} }`;
  // The service answers each slice's own text, members written plainly, slices in the editor's order.
  const answered = `{${values.map(([k, v]) => `"${k}":${v}`).join(',')}}`;
  for (const [sent, expected] of [[text5000, text5000], [handWritten, answered]]) {
    const saved = await put(id, Buffer.from(`{"content":${sent},"version":null}`));
    assert.equal(saved.status, 200);
    const loaded = await s.api('GET', `/v1/project/${id}`, { token: owner.access_token });
    assert.equal(loaded.status, 200);
    const reply = loaded.bytes.toString('utf8');
    const start = reply.indexOf('"content":') + '"content":'.length;
    const end = reply.lastIndexOf(',"version":');
    assert.ok(reply.slice(start, end) === expected, 'the content is the text that was saved');
    assert.equal(loaded.body.document.content.nodes.length, 5003);
  }
});

test('a 5,000-node update reaches every peer exactly as it was sent', async () => {
  const id = await newProject('Relay');
  const inv = await s.api('POST', `/v1/project/${id}/collaborators`, { token: owner.access_token, body: { email_address: editor.email, role: 'Editor' } });
  await s.api('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: editor.access_token, body: { status: 'Accepted' } });
  const open = (who) =>
    new Promise((resolve, reject) => {
      const ws = new WebSocket(`${s.url.replace(/^http/, 'ws')}/api/v1/ws/project/${id}?token=${encodeURIComponent(who.access_token)}`);
      ws.once('open', () => resolve(ws));
      ws.once('error', reject);
    });
  const sender = await open(editor);
  const peers = await Promise.all([owner, owner, editor, owner].map(open));
  const nodes = JSON.stringify(JSON.parse(text5000).nodes);
  // Written as a client may write it: spaces, and a slice the editor would put elsewhere first.
  const message = `{ "type": "doc_update", "payload": { "slices": { "nextId": 5004, "nodes": ${nodes} } } }`;
  const arrived = peers.map((ws) => new Promise((resolve) => ws.once('message', (data, isBinary) => resolve({ data, isBinary }))));
  sender.send(message);
  // Each slice as the very bytes that were sent, with the version that stored them.
  const expected = Buffer.from(`{"type":"doc_update","payload":{"slices":{"nextId":5004,"nodes":${nodes}},"version":1}}`);
  for (const { data, isBinary } of await Promise.all(arrived)) {
    assert.equal(isBinary, false);
    assert.ok(expected.equals(data), 'the peer got the very bytes that were sent');
  }
  const stored = (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document.content;
  assert.equal(stored.nodes.length, 5003);
  assert.equal(stored.nextId, 5004);
  for (const ws of [sender, ...peers]) ws.terminate();
});

test('the largest design saves under the default cap; a body over the cap is a 413', async () => {
  const id = await newProject('Huge');
  const body = Buffer.from(`{"content":${huge()},"version":null}`);
  const saved = await put(id, body);
  assert.equal(saved.status, 200);
  const loaded = await s.api('GET', `/v1/project/${id}`, { token: owner.access_token });
  assert.equal(loaded.body.document.content.nodes.length, largestCount);

  const cap = 64 * 1024 * 1024;
  const over = Buffer.concat([body.subarray(0, -1), Buffer.alloc(cap - body.length + 1, ' '), Buffer.from('}')]);
  assert.equal(over.length, cap + 1);
  const refused = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, raw: over, type: 'application/json' });
  assert.equal(refused.status, 413);
  assert.equal(refused.body.message, 'The request is too large');
});

test('a small request started after a large save’s body has gone finishes before the save does', async () => {
  const id = await newProject('Busy');
  const body = Buffer.from(`{"content":${huge()},"version":null}`);
  const order = [];
  let small;
  const large = put(id, body, {
    sent: () => {
      small = s.api('GET', '/v1/project', { token: editor.access_token }).then((r) => order.push(['small', r.status]));
    },
  }).then((r) => order.push(['large', r.status]));
  await large;
  await small;
  assert.deepEqual(order, [['small', 200], ['large', 200]]);
});

test('a save answered just before the service stops is there when it starts again', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-restart-'));
  try {
    let svc = await startServer({ args: ['--data', dataDir] });
    const who = await svc.signUp('restart@example.com');
    const id = (await svc.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Kept' } })).body.uuid;
    const saved = await svc.api('PUT', `/v1/project/${id}`, {
      token: who.access_token, raw: `{"content":${text5000},"version":null}`, type: 'application/json',
    });
    assert.equal(saved.status, 200);
    await svc.stop(); // at once: the rows may still be on their way to the disk
    svc = await startServer({ args: ['--data', dataDir] });
    try {
      const signedIn = await svc.api('POST', '/v1/auth/sign-in', { body: { email_or_username: who.email, password: who.password } });
      assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
      const token = signedIn.body.auth_payload.access_token;
      const loaded = await svc.api('GET', `/v1/project/${id}`, { token });
      assert.equal(loaded.status, 200);
      assert.equal(loaded.body.document.version, saved.body.version);
      const reply = loaded.bytes.toString('utf8');
      assert.equal(reply.slice(reply.indexOf('"content":') + 10, reply.lastIndexOf(',"version":')), text5000);
    } finally {
      await svc.stop();
    }
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
