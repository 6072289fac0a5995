import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';

let s;
let owner;
let viewer;
let outsider;
let projectId;
const PNG = Buffer.from('89504e470d0a1a0a0000000d4948445200000001', 'hex');

before(async () => {
  s = await startServer({ args: ['--feedback-per-day', '2'] });
  [owner, viewer, outsider] = await Promise.all([
    s.signUp('c-owner@example.com', 'Cora Owner'),
    s.signUp('c-viewer@example.com', 'Vic Viewer'),
    s.signUp('c-outsider@example.com', 'Oz Outsider'),
  ]);
  projectId = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Content' } })).body.uuid;
  const inv = await s.api('POST', `/v1/project/${projectId}/collaborators`, {
    token: owner.access_token,
    body: { email_address: viewer.email, role: 'Viewer' },
  });
  await s.api('PATCH', `/v1/project/${projectId}/collaborators/${inv.body.uuid}`, { token: viewer.access_token, body: { status: 'Accepted' } });
});
after(() => s.stop());

test('comment threads: create, reply, resolve and delete with their rules', async () => {
  const C = `/v1/project/${projectId}/comments`;
  const created = await s.api('POST', C, { token: viewer.access_token, body: { x: 10.5, y: -4, text: '  Looks off  ' } });
  assert.equal(created.status, 201);
  const t = created.body;
  assert.deepEqual([t.x, t.y, t.resolved, t.messages.length], [10.5, -4, false, 1]);
  assert.deepEqual([t.messages[0].author_name, t.messages[0].text], ['Vic Viewer', 'Looks off']);
  assert.equal(typeof t.messages[0].created_at, 'number');

  const reply = await s.api('POST', `${C}/${t.uuid}/messages`, { token: owner.access_token, body: { text: 'Fixed' } });
  assert.deepEqual(reply.body.messages.map((m) => [m.author_name, m.text]), [['Vic Viewer', 'Looks off'], ['Cora Owner', 'Fixed']]);
  const resolved = await s.api('PATCH', `${C}/${t.uuid}`, { token: owner.access_token, body: { resolved: true } });
  assert.equal(resolved.body.resolved, true);
  const listed = (await s.api('GET', C, { token: viewer.access_token })).body;
  assert.equal(listed.length, 1);
  assert.equal(listed[0].resolved, true);
  assert.equal(listed[0].messages.length, 2);

  const cases = [
    ['POST', C, { x: 'a', y: 1, text: 'x' }, viewer, 400],
    ['POST', C, { x: 1, y: 1, text: '   ' }, viewer, 400],
    ['POST', C, { x: 1, y: 1, text: 'hi' }, outsider, 403],
    ['POST', `${C}/nope/messages`, { text: 'hi' }, owner, 404],
    ['PATCH', `${C}/${t.uuid}`, { resolved: 'yes' }, owner, 400],
    ['DELETE', `${C}/nope`, undefined, owner, 404],
  ];
  for (const [method, path, body, who, status] of cases) {
    assert.equal((await s.api(method, path, { token: who.access_token, body })).status, status, `${method} ${path} ${JSON.stringify(body)}`);
  }
  const ownersThread = (await s.api('POST', C, { token: owner.access_token, body: { x: 0, y: 0, text: 'Mine' } })).body;
  assert.equal((await s.api('DELETE', `${C}/${ownersThread.uuid}`, { token: viewer.access_token })).status, 403, "a viewer can't delete others' threads");
  assert.equal((await s.api('DELETE', `${C}/${t.uuid}`, { token: viewer.access_token })).status, 200, 'but can delete their own');
  assert.deepEqual((await s.api('GET', C, { token: owner.access_token })).body.map((x) => x.uuid), [ownersThread.uuid]);
});

test('images: editors upload image types only, members read them back, the failure switch fails one upload', async () => {
  const up = (who, raw, type) => s.api('POST', `/v1/project/${projectId}/image`, { token: who.access_token, raw, type });
  assert.equal((await up(owner, PNG, 'text/html')).status, 400);
  assert.equal((await up(owner, PNG, 'application/octet-stream')).status, 400);
  assert.equal((await up(owner, Buffer.alloc(0), 'image/png')).status, 400);
  assert.equal((await up(viewer, PNG, 'image/png')).status, 403);
  assert.equal((await up(outsider, PNG, 'image/png')).status, 403);
  assert.equal((await s.api('POST', '/v1/project/nope/image', { token: owner.access_token, raw: PNG, type: 'image/png' })).status, 404);

  const ok = await up(owner, PNG, 'image/png');
  assert.equal(ok.status, 201);
  const id = ok.body.uuid;
  const read = await s.api('GET', `/v1/image/${id}`, { token: viewer.access_token });
  assert.equal(read.status, 200);
  assert.deepEqual(read.bytes, PNG);
  assert.equal(read.headers.get('x-content-type-options'), 'nosniff');
  assert.equal((await s.api('GET', `/v1/image/${id}`, { token: outsider.access_token })).status, 403);
  assert.equal((await s.api('GET', `/v1/image/${id}`)).status, 401);
  assert.equal((await s.api('GET', '/v1/image/nope', { token: owner.access_token })).status, 404);

  await s.call('POST', '/__test/fail-next-upload');
  const failed = await up(owner, PNG, 'image/png');
  assert.equal(failed.status, 500);
  assert.equal(typeof failed.body.message, 'string');
  assert.equal((await up(owner, PNG, 'image/png')).status, 201, 'only the next upload fails');

  // Through a public link the same image is readable without a token; other projects' images are not.
  const link = (await s.api('POST', `/v1/project/${projectId}/public-link`, { token: owner.access_token, body: { enabled: true } })).body.public_token;
  assert.equal((await s.api('GET', `/v1/public/${link}/image/${id}`)).status, 200);
  const other = (await s.api('POST', '/v1/project', { token: outsider.access_token, body: { name: 'Other' } })).body.uuid;
  const foreign = (await s.api('POST', `/v1/project/${other}/image`, { token: outsider.access_token, raw: PNG, type: 'image/png' })).body.uuid;
  assert.equal((await s.api('GET', `/v1/public/${link}/image/${foreign}`)).status, 404);
});

test('thumbnails replace the previous picture and carry their fingerprint', async () => {
  const T = `/v1/project/${projectId}/thumbnail`;
  assert.equal((await s.api('POST', T, { token: owner.access_token, raw: PNG, type: 'image/webp' })).status, 400, 'sig is required');
  assert.equal((await s.api('POST', `${T}?sig=abc`, { token: viewer.access_token, raw: PNG, type: 'image/webp' })).status, 403);
  const first = await s.api('POST', `${T}?sig=${'a'.repeat(32)}`, { token: owner.access_token, raw: PNG, type: 'image/webp' });
  assert.equal(first.status, 201);
  const second = await s.api('POST', `${T}?sig=${'b'.repeat(32)}`, { token: owner.access_token, raw: PNG, type: 'image/webp' });
  const reply = (await s.api('GET', `/v1/project/${projectId}`, { token: owner.access_token })).body;
  assert.equal(reply.project.thumbnail_sig, 'b'.repeat(32));
  const card = (await s.api('GET', '/v1/project', { token: viewer.access_token })).body.find((p) => p.uuid === projectId);
  assert.deepEqual(card.thumbnail_image, { uuid: second.body.uuid });
  assert.equal((await s.api('GET', `/v1/image/${first.body.uuid}`, { token: owner.access_token })).status, 404);
  assert.equal((await s.api('GET', `/v1/image/${second.body.uuid}`, { token: viewer.access_token })).headers.get('content-type'), 'image/webp');
});

test('feedback: listed newest first, checked, and capped per day with 429', async () => {
  const F = '/v1/feedback';
  const empty = await s.api('GET', F, { token: owner.access_token });
  assert.deepEqual(empty.body, { max_per_day: 2, used_today: 0, items: [] });
  assert.equal((await s.api('POST', F, { token: owner.access_token, body: { type: 'Rant', message: 'x' } })).status, 400);
  assert.equal((await s.api('POST', F, { token: owner.access_token, body: { type: 'Bug', message: '  ' } })).status, 400);
  assert.equal((await s.api('POST', F, { token: owner.access_token, body: { type: 'Bug', message: 'x'.repeat(1001) } })).status, 400);
  assert.equal((await s.api('POST', F)).status, 401);
  assert.equal((await s.api('POST', F, { token: owner.access_token, body: { type: 'Bug', message: 'first' } })).status, 201);
  assert.equal((await s.api('POST', F, { token: owner.access_token, body: { type: 'Idea', message: 'second' } })).status, 201);
  const capped = await s.api('POST', F, { token: owner.access_token, body: { type: 'Idea', message: 'third' } });
  assert.equal(capped.status, 429);
  assert.ok(capped.body.message);
  const state = (await s.api('GET', F, { token: owner.access_token })).body;
  assert.equal(state.used_today, 2);
  assert.deepEqual(state.items.map((i) => [i.kind, i.message]), [['Idea', 'second'], ['Bug', 'first']]);
  assert.equal((await s.api('GET', F, { token: viewer.access_token })).body.used_today, 0, 'the cap is per person');
});
