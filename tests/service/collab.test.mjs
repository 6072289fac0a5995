import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';

let s;
let owner;
let editor;
let viewer;
let outsider;
let id;

const update = (slices) => ({ type: 'doc_update', payload: { slices } });
// What peers receive: the stored slices and the version that stored them.
const relayed = (slices, version) => ({ type: 'doc_update', payload: { slices, version } });
const projectSocket = (who, pid = id) => s.socket(`/api/v1/ws/project/${encodeURIComponent(pid)}?token=${encodeURIComponent(who.access_token)}`);
const stored = async (whole = false) => {
  const { document } = (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body;
  return whole ? document : document.content;
};

before(async () => {
  s = await startServer();
  ({ owner, editor, viewer, outsider } = await s.signUpRoles());
  id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Live' } })).body.uuid;
  await s.shareAccepted(owner, id, [[editor, 'Editor'], [viewer, 'Viewer']]);
});
after(() => s.stop());

test('an update is stored per slice and relayed to every other socket, never echoed', async () => {
  await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: { colors: [{ id: 'c1' }], nextId: 1 } } });
  const a = await projectSocket(owner);
  const b = await projectSocket(editor);
  const v = await projectSocket(viewer);
  try {
    const atB = b.next();
    const atV = v.next();
    a.send(update({ nodes: [{ id: 'n1' }], nextId: 2, bogus: true }));
    const expected = relayed({ nodes: [{ id: 'n1' }], nextId: 2 }, 2);
    assert.deepEqual(await atB, expected, 'unknown keys are not relayed');
    assert.deepEqual(await atV, expected);

    // B answers; when A gets it, anything echoed of A's own update would have come first.
    const atA = a.next();
    b.send(update({ nextId: 3 }));
    assert.deepEqual(await atA, relayed({ nextId: 3 }, 3));
    assert.deepEqual(a.received, [relayed({ nextId: 3 }, 3)]);
    await b.flush();
    assert.deepEqual(b.received, [expected], 'B never hears its own update');

    assert.deepEqual(await stored(), { nodes: [{ id: 'n1' }], nextId: 3, colors: [{ id: 'c1' }] });
  } finally {
    await Promise.all([a.close(), b.close(), v.close()]);
  }
});

test('a save over HTTP reaches the open sockets too', async () => {
  const v = await projectSocket(viewer);
  try {
    const atV = v.next();
    const r = await s.api('PUT', `/v1/project/${id}`, { token: editor.access_token, body: { content: { nextThemeId: 4 }, version: null } });
    assert.equal(r.status, 200);
    assert.deepEqual(await atV, relayed({ nextThemeId: 4 }, r.body.version));
  } finally {
    await v.close();
  }
});

test('viewers and public sockets only receive', async () => {
  const link = (await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: true } })).body.public_token;
  const before = await stored();
  const a = await projectSocket(owner);
  const v = await projectSocket(viewer);
  const pub = await s.socket(`/api/v1/ws/public/${encodeURIComponent(link)}`);
  try {
    v.send(update({ apiBaseUrl: 'https://viewer.example' }));
    pub.send(update({ apiBaseUrl: 'https://public.example' }));
    await v.flush();
    await pub.flush();
    await a.flush();
    assert.deepEqual(a.received, []);
    assert.deepEqual(await stored(), before);

    const atPub = pub.next();
    const version = (await stored(true)).version;
    a.send(update({ apiBaseUrl: 'https://owner.example' }));
    assert.deepEqual(await atPub, relayed({ apiBaseUrl: 'https://owner.example' }, version + 1));

    // Turning the link off closes the public socket.
    const closed = new Promise((r) => pub.ws.once('close', (code) => r(code)));
    await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: false } });
    assert.equal(await closed, 4403);
  } finally {
    await Promise.all([a.close(), v.close(), pub.close()]);
  }
});

test('unparsable and foreign messages are ignored without closing the socket', async () => {
  const a = await projectSocket(owner);
  const b = await projectSocket(editor);
  try {
    a.ws.send('not json');
    a.send({ type: 'presence', payload: { x: 1 } });
    a.send({ type: 'doc_update', payload: { slices: [1, 2] } });
    a.send({ type: 'doc_update', payload: { slices: { unknownOnly: 1 } } });
    const atB = b.next();
    const version = (await stored(true)).version;
    a.send(update({ nextPageId: 7 }));
    assert.deepEqual(await atB, relayed({ nextPageId: 7 }, version + 1));
    assert.equal(b.received.length, 1);
  } finally {
    await Promise.all([a.close(), b.close()]);
  }
});

test('sockets are refused without a valid token, access or project', async () => {
  const cases = [
    ['forged token', `/api/v1/ws/project/${id}?token=forged`, 401],
    ['no token', `/api/v1/ws/project/${id}`, 401],
    ['no access', `/api/v1/ws/project/${id}?token=${outsider.access_token}`, 403],
    ['no project', `/api/v1/ws/project/nope?token=${owner.access_token}`, 404],
    ['dead public link', '/api/v1/ws/public/nope', 404],
    ['unknown path', '/api/v1/ws/elsewhere', 404],
  ];
  for (const [name, path, status] of cases) {
    await assert.rejects(s.socket(path), (err) => err.status === status, name);
  }
});

test('the drop switch cuts every socket; a role change closes that person’s sockets', async () => {
  const a = await projectSocket(owner);
  const b = await projectSocket(editor);
  const dropped = Promise.all([a, b].map((c) => new Promise((r) => c.ws.once('close', r))));
  const r = await s.call('POST', '/__test/drop-sockets');
  assert.equal(r.body.dropped, 2);
  await dropped;

  const e = await projectSocket(editor);
  const list = (await s.api('GET', `/v1/project/${id}/collaborators`, { token: owner.access_token })).body;
  const rec = list.find((x) => x.email_address === editor.email);
  const closed = new Promise((res) => e.ws.once('close', (code) => res(code)));
  await s.api('PUT', `/v1/project/${id}/collaborators/${rec.uuid}`, { token: owner.access_token, body: { role: 'Viewer' } });
  assert.equal(await closed, 4001);
  // Reconnected as a Viewer, the same person can no longer change the document.
  const again = await projectSocket(editor);
  const o = await projectSocket(owner);
  try {
    const before = await stored();
    again.send(update({ nextMockId: 42 }));
    await again.flush();
    assert.deepEqual(await stored(), before);
  } finally {
    await Promise.all([again.close(), o.close()]);
  }
});

test('deleting a project closes its sockets and later updates store nothing', async () => {
  const gone = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Doomed' } })).body.uuid;
  const a = await projectSocket(owner, gone);
  const closed = new Promise((r) => a.ws.once('close', (code) => r(code)));
  assert.equal((await s.api('DELETE', `/v1/project/${gone}`, { token: owner.access_token })).status, 200);
  assert.equal(await closed, 4404);
  await assert.rejects(projectSocket(owner, gone), (err) => err.status === 404);
  // The service is still fine for everyone else.
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).status, 200);
});
