import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';

let s;
let owner;
let editor;
let viewer;
let outsider;

before(async () => {
  s = await startServer();
  ({ owner, editor, viewer, outsider } = await s.signUpRoles());
});
after(() => s.stop());

/** A project of `owner` shared with `editor` (Editor) and `viewer` (Viewer), both accepted. */
async function sharedProject(name = 'Shared') {
  const created = await s.api('POST', '/v1/project', { token: owner.access_token, body: { name } });
  assert.equal(created.status, 201);
  const id = created.body.uuid;
  await s.shareAccepted(owner, id, [[editor, 'Editor'], [viewer, 'Viewer']]);
  return id;
}

test('a save merges slices: sent slices replace, others stay', async () => {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Merge' } })).body.uuid;
  const first = await s.api('PUT', `/v1/project/${id}`, {
    token: owner.access_token,
    body: { content: { nodes: [{ id: 'n1', type: 'frame' }], nextId: 2, colors: [{ id: 'c1' }] }, version: null },
  });
  assert.equal(first.status, 200);
  const second = await s.api('PUT', `/v1/project/${id}`, {
    token: owner.access_token,
    body: { content: { nextId: 5, apiBaseUrl: 'https://api.example.com', notASlice: 1 }, version: 1 },
  });
  assert.equal(second.status, 200);
  assert.ok(second.body.version > first.body.version);
  const got = await s.api('GET', `/v1/project/${id}`, { token: owner.access_token });
  assert.equal(got.status, 200);
  assert.deepEqual(got.body.document.content, {
    nodes: [{ id: 'n1', type: 'frame' }],
    nextId: 5,
    colors: [{ id: 'c1' }],
    apiBaseUrl: 'https://api.example.com',
  });
  assert.equal(got.body.role, 'Owner');
  assert.equal(got.body.project.name, 'Merge');
  assert.equal(got.body.project.public_token, null);
  for (const bad of [{ content: [] }, { content: 'x' }, {}, { content: {}, version: 'one' }]) {
    assert.equal((await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: bad })).status, 400, JSON.stringify(bad));
  }
});

test('each role may do exactly its share of the project routes', async () => {
  const id = await sharedProject('Roles');
  const who = { owner, editor, viewer, outsider };
  // [call, expected status for owner, editor, viewer, outsider]
  const table = [
    ['GET project', 'GET', '', undefined, [200, 200, 200, 403]],
    ['PUT document', 'PUT', '', { content: { nextId: 3 }, version: null }, [200, 200, 403, 403]],
    ['PATCH name', 'PATCH', '', { name: 'Renamed' }, [200, 200, 403, 403]],
    ['pin', 'POST', '/pin', { pinned: true }, [200, 200, 200, 403]],
    ['public link', 'POST', '/public-link', { enabled: false }, [200, 403, 403, 403]],
    ['list collaborators', 'GET', '/collaborators', undefined, [200, 200, 200, 403]],
    ['list comments', 'GET', '/comments', undefined, [200, 200, 200, 403]],
  ];
  for (const [name, method, suffix, body, statuses] of table) {
    const names = ['owner', 'editor', 'viewer', 'outsider'];
    for (let i = 0; i < names.length; i++) {
      const r = await s.api(method, `/v1/project/${id}${suffix}`, { token: who[names[i]].access_token, body });
      assert.equal(r.status, statuses[i], `${name} as ${names[i]}: ${JSON.stringify(r.body)}`);
      assert.ok(r.body !== undefined && r.body !== null, 'every answer is JSON');
    }
  }
  const roleOf = async (p) => (await s.api('GET', `/v1/project/${id}`, { token: p.access_token })).body.role;
  assert.equal(await roleOf(editor), 'Editor');
  assert.equal(await roleOf(viewer), 'Viewer');
  // Only the owner may delete; nobody gets far without a token.
  assert.equal((await s.api('DELETE', `/v1/project/${id}`, { token: editor.access_token })).status, 403);
  assert.equal((await s.api('GET', `/v1/project/${id}`)).status, 401);
  assert.equal((await s.api('GET', '/v1/project/no-such-project', { token: owner.access_token })).status, 404);
  assert.equal((await s.api('DELETE', `/v1/project/${id}`, { token: owner.access_token })).status, 200);
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).status, 404);
});

test('the project list shows owned and shared projects with pins per person', async () => {
  const id = await sharedProject('Listed');
  await s.api('POST', `/v1/project/${id}/pin`, { token: viewer.access_token, body: { pinned: true } });
  const mine = (await s.api('GET', '/v1/project', { token: owner.access_token })).body.find((p) => p.uuid === id);
  const theirs = (await s.api('GET', '/v1/project', { token: viewer.access_token })).body.find((p) => p.uuid === id);
  assert.deepEqual([mine.owned, mine.pinned, mine.name], [true, false, 'Listed']);
  assert.deepEqual([theirs.owned, theirs.pinned], [false, true]);
  assert.equal(typeof mine.modified_at, 'number');
  assert.equal(mine.thumbnail_image, null);
  const outsiders = (await s.api('GET', '/v1/project', { token: outsider.access_token })).body;
  assert.ok(Array.isArray(outsiders));
  assert.ok(!outsiders.some((p) => p.uuid === id));
  assert.equal((await s.api('POST', `/v1/project/${id}/pin`, { token: viewer.access_token, body: { pinned: 'yes' } })).status, 400);
  assert.equal((await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: '' } })).status, 400);
  assert.equal((await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'x'.repeat(121) } })).status, 400);
  // A name cut to 120 characters by a page fits, whatever the characters.
  const wide = await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: '🎨'.repeat(120) } });
  assert.equal(wide.status, 201);
  assert.equal(wide.body.name, '🎨'.repeat(120));
  assert.equal((await s.api('PATCH', `/v1/project/${wide.body.uuid}`, { token: owner.access_token, body: { name: '🎨'.repeat(121) } })).status, 400);
});

test('access requests: pending once, answered by someone who may share, then 409', async () => {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Ask' } })).body.uuid;
  const asker = await s.signUp('asker@example.com', 'Asa Asker');
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: asker.access_token })).status, 403);
  const req = await s.api('POST', `/v1/project/${id}/request-access`, { token: asker.access_token });
  assert.equal(req.status, 201);
  const again = await s.api('POST', `/v1/project/${id}/request-access`, { token: asker.access_token });
  assert.equal(again.status, 409);
  assert.equal(again.body.message, 'Request already pending');
  assert.equal((await s.api('POST', `/v1/project/${id}/request-access`, { token: owner.access_token })).status, 409);
  assert.equal((await s.api('POST', '/v1/project/nope/request-access', { token: asker.access_token })).status, 404);

  const list = (await s.api('GET', `/v1/project/${id}/collaborators`, { token: owner.access_token })).body;
  const rec = list.find((r) => r.email_address === 'asker@example.com');
  assert.deepEqual([rec.kind, rec.status], ['Request', 'Pending']);
  // The asker cannot let themself in.
  const self = await s.api('PATCH', `/v1/project/${id}/collaborators/${rec.uuid}`, { token: asker.access_token, body: { status: 'Accepted' } });
  assert.equal(self.status, 403);
  const bad = await s.api('PATCH', `/v1/project/${id}/collaborators/${rec.uuid}`, { token: owner.access_token, body: { status: 'Maybe' } });
  assert.equal(bad.status, 400);
  const ok = await s.api('PATCH', `/v1/project/${id}/collaborators/${rec.uuid}`, { token: owner.access_token, body: { status: 'Accepted' } });
  assert.equal(ok.status, 200);
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: asker.access_token })).body.role, 'Viewer');
  assert.equal((await s.api('POST', `/v1/project/${id}/request-access`, { token: asker.access_token })).status, 409);
});

test('invitations: listed for the invitee, answered only by them, roles changed and removed', async () => {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Invites' } })).body.uuid;
  const guest = await s.signUp('guest@example.com', 'Gus Guest');
  const cases = [
    [{ email_address: 'not-an-email', role: 'Editor' }, 400],
    [{ email_address: 'guest@example.com', role: 'Owner' }, 400],
    [{ email_address: 'owner@example.com', role: 'Editor' }, 409],
  ];
  for (const [body, status] of cases) {
    assert.equal((await s.api('POST', `/v1/project/${id}/collaborators`, { token: owner.access_token, body })).status, status, JSON.stringify(body));
  }
  const inv = await s.api('POST', `/v1/project/${id}/collaborators`, {
    token: owner.access_token,
    body: { email_address: 'Guest@Example.com', role: 'Editor' },
  });
  assert.equal(inv.status, 201);
  assert.deepEqual([inv.body.email_address, inv.body.kind, inv.body.status, inv.body.role], ['guest@example.com', 'Invite', 'Pending', 'Editor']);
  const dup = await s.api('POST', `/v1/project/${id}/collaborators`, { token: owner.access_token, body: { email_address: 'guest@example.com', role: 'Viewer' } });
  assert.equal(dup.status, 409);

  const invites = (await s.api('GET', '/v1/invites', { token: guest.access_token })).body;
  assert.deepEqual(invites, [{ uuid: inv.body.uuid, project_id: id, project_name: 'Invites', role: 'Editor' }]);
  assert.deepEqual((await s.api('GET', '/v1/invites', { token: outsider.access_token })).body, []);
  // Nobody answers an invitation for someone else, not even the owner.
  const forOther = await s.api('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: owner.access_token, body: { status: 'Accepted' } });
  assert.equal(forOther.status, 403);
  const missing = await s.api('PATCH', `/v1/project/${id}/collaborators/nope`, { token: guest.access_token, body: { status: 'Accepted' } });
  assert.equal(missing.status, 404);
  await s.api('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: guest.access_token, body: { status: 'Accepted' } });
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: guest.access_token })).body.role, 'Editor');
  assert.deepEqual((await s.api('GET', '/v1/invites', { token: guest.access_token })).body, []);

  const demoted = await s.api('PUT', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: owner.access_token, body: { role: 'Viewer' } });
  assert.equal(demoted.status, 200);
  assert.equal((await s.api('PUT', `/v1/project/${id}`, { token: guest.access_token, body: { content: { nextId: 9 } } })).status, 403);
  assert.equal((await s.api('PUT', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: guest.access_token, body: { role: 'Editor' } })).status, 403);
  assert.equal((await s.api('PUT', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: owner.access_token, body: { role: 'Boss' } })).status, 400);
  assert.equal((await s.api('DELETE', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: owner.access_token })).status, 200);
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: guest.access_token })).status, 403);
});

test('public link: owner turns it on, anyone reads the project through it, off ends it', async () => {
  const id = await sharedProject('Public');
  await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: { nodes: [{ id: 'n1' }] } } });
  const on = await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: true } });
  assert.equal(on.status, 200);
  const token = on.body.public_token;
  assert.match(token, /^[A-Za-z0-9_-]+$/);
  const sameAgain = await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: true } });
  assert.equal(sameAgain.body.public_token, token, 'turning it on twice keeps the link');
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.project.public_token, token);
  assert.equal((await s.api('GET', `/v1/project/${id}`, { token: editor.access_token })).body.project.public_token, null);
  assert.equal((await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: {} })).status, 400);

  const view = await s.api('GET', `/v1/public/${encodeURIComponent(token)}`);
  assert.equal(view.status, 200);
  assert.equal(view.body.project.name, 'Public');
  assert.deepEqual(view.body.document.content, { nodes: [{ id: 'n1' }] });
  assert.equal((await s.api('GET', `/v1/public/${encodeURIComponent(token)}/comments`)).status, 200);

  const off = await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: false } });
  assert.deepEqual(off.body, { public_token: null });
  assert.equal((await s.api('GET', `/v1/public/${encodeURIComponent(token)}`)).status, 404);
});

test('ids in the path are taken whole: an encoded slash does not reach another route', async () => {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Paths' } })).body.uuid;
  const sneaky = encodeURIComponent(`${id}/pin`);
  const r = await s.api('GET', `/v1/project/${sneaky}`, { token: owner.access_token });
  assert.equal(r.status, 404);
  assert.equal((await s.api('GET', '/v1/project/%E0%A4%A', { token: owner.access_token })).status, 400);
});
