// A request that changes something is weighed against the caller's access as
// it is when the change is made, not only as it was when its headers came: a
// body may take minutes to arrive. Here each request's headers are in and
// checked ("100 Continue" answered) before the caller's access is taken away
// through the routes; only then does its body follow, and nothing of it may
// be stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../../webservice/app.mjs';
import { serviceClient } from './harness.mjs';

let running;
let s;
let people;
let dataDir;

before(async () => {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-body-access-'));
  running = await startService({ dataDir, port: 0, testSwitches: true });
  s = serviceClient(running.url);
  people = await s.signUpRoles();
});
after(async () => {
  await running.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

/** A fresh session for each person, and a project shared with the editor and the viewer, the outsider invited. */
async function setUp() {
  const c = {};
  for (const [name, person] of Object.entries(people)) {
    const signIn = await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: person.email, password: person.password } });
    c[name] = { ...person, ...signIn.body.auth_payload };
  }
  const owner = { token: c.owner.access_token };
  c.projectId = (await s.api('POST', '/v1/project', { ...owner, body: { name: 'Shared' } })).body.uuid;
  await s.shareAccepted(c.owner, c.projectId, [[c.editor, 'Editor'], [c.viewer, 'Viewer']]);
  const invited = await s.api('POST', `/v1/project/${c.projectId}/collaborators`, { ...owner, body: { email_address: c.outsider.email, role: 'Viewer' } });
  c.invite = invited.body.uuid;
  const records = (await s.api('GET', `/v1/project/${c.projectId}/collaborators`, owner)).body;
  c.record = (person) => records.find((r) => r.email_address === person.email).uuid;
  c.thread = (await s.api('POST', `/v1/project/${c.projectId}/comments`, { ...owner, body: { x: 1, y: 2, text: 'First' } })).body.uuid;
  return c;
}

// Ways access goes, each through its route.
const demoted = (who) => (c) => s.api('PUT', `/v1/project/${c.projectId}/collaborators/${c.record(c[who])}`, { token: c.owner.access_token, body: { role: 'Viewer' } });
const removed = (who) => (c) => s.api('DELETE', `/v1/project/${c.projectId}/collaborators/${c.record(c[who])}`, { token: c.owner.access_token });
const signedOut = (who) => (c) => s.api('POST', '/v1/auth/sign-out', { token: c[who].access_token, body: { refresh_token: c[who].refresh_token } });
const projectDeleted = (c) => s.api('DELETE', `/v1/project/${c.projectId}`, { token: c.owner.access_token });
// Ways the record a request names goes: it is looked up once the body is in.
const threadDeleted = (c) => s.api('DELETE', `/v1/project/${c.projectId}/comments/${c.thread}`, { token: c.owner.access_token });
const inviteWithdrawn = (c) => s.api('DELETE', `/v1/project/${c.projectId}/collaborators/${c.invite}`, { token: c.owner.access_token });

// [what, who calls, [method, path, options] of the call, how access, or what the call names, goes meanwhile, the status then]
const project = (c, tail = '') => `/v1/project/${c.projectId}${tail}`;
const cases = [
  ['an Editor made a Viewer sets their own role back', 'editor', (c) => ['PUT', project(c, `/collaborators/${c.record(c.editor)}`), { body: { role: 'Editor' } }], demoted('editor'), 403],
  ['an Editor made a Viewer invites someone', 'editor', (c) => ['POST', project(c, '/collaborators'), { body: { email_address: 'friend@example.com', role: 'Editor' } }], demoted('editor'), 403],
  ['an Editor removed saves the design', 'editor', (c) => ['PUT', project(c), { body: { content: { nextId: 7 } } }], removed('editor'), 403],
  ['an Editor removed renames the project', 'editor', (c) => ['PATCH', project(c), { body: { name: 'Taken' } }], removed('editor'), 403],
  ['an Editor signed out uploads an image', 'editor', (c) => ['POST', project(c, '/image'), { raw: PNG, type: 'image/png' }], signedOut('editor'), 401],
  ['an Editor removed sets the thumbnail', 'editor', (c) => ['POST', project(c, '/thumbnail?sig=abc'), { raw: PNG, type: 'image/png' }], removed('editor'), 403],
  ['the owner signed out turns the public link on', 'owner', (c) => ['POST', project(c, '/public-link'), { body: { enabled: true } }], signedOut('owner'), 401],
  ['a Viewer removed comments', 'viewer', (c) => ['POST', project(c, '/comments'), { body: { x: 5, y: 5, text: 'Late' } }], removed('viewer'), 403],
  ['a Viewer removed replies', 'viewer', (c) => ['POST', project(c, `/comments/${c.thread}/messages`), { body: { text: 'Late' } }], removed('viewer'), 403],
  ['a Viewer removed resolves a thread', 'viewer', (c) => ['PATCH', project(c, `/comments/${c.thread}`), { body: { resolved: true } }], removed('viewer'), 403],
  ['a Viewer signed out pins the project', 'viewer', (c) => ['POST', project(c, '/pin'), { body: { pinned: true } }], signedOut('viewer'), 401],
  ['a project deleted while its rename comes in', 'editor', (c) => ['PATCH', project(c), { body: { name: 'Gone' } }], projectDeleted, 404],
  ['a thread deleted while a reply to it comes in', 'viewer', (c) => ['POST', project(c, `/comments/${c.thread}/messages`), { body: { text: 'Late' } }], threadDeleted, 404],
  ['a thread deleted while it is resolved', 'viewer', (c) => ['PATCH', project(c, `/comments/${c.thread}`), { body: { resolved: true } }], threadDeleted, 404],
  ['a collaborator removed while their role is set', 'editor', (c) => ['PUT', project(c, `/collaborators/${c.record(c.viewer)}`), { body: { role: 'Editor' } }], removed('viewer'), 404],
  ['an invitation withdrawn while it is accepted', 'outsider', (c) => ['PATCH', project(c, `/collaborators/${c.invite}`), { body: { status: 'Accepted' } }], inviteWithdrawn, 404],
  ['a person signed out accepts an invitation', 'outsider', (c) => ['PATCH', project(c, `/collaborators/${c.invite}`), { body: { status: 'Accepted' } }], signedOut('outsider'), 401],
  ['a person signed out creates a project', 'editor', () => ['POST', '/v1/project', { body: { name: 'Late' } }], signedOut('editor'), 401],
  ['a person signed out renames themselves', 'editor', () => ['PATCH', '/v1/auth/me', { body: { full_name: 'Late Name' } }], signedOut('editor'), 401],
  ['a person signed out sets their picture', 'editor', () => ['PUT', '/v1/auth/me/avatar', { raw: PNG, type: 'image/png' }], signedOut('editor'), 401],
  ['a person signed out sends feedback', 'editor', () => ['POST', '/v1/feedback', { body: { type: 'Idea', message: 'Late' } }], signedOut('editor'), 401],
];

const TABLES = ['projects', 'collaborators', 'pins', 'images', 'comment_threads', 'comment_messages', 'feedback'];

/** Everything the calls above could change. */
function stored(c) {
  const { db } = running.svc.storage;
  const rows = (table) => db.prepare(`SELECT * FROM ${table} ORDER BY rowid`).all();
  return {
    ...Object.fromEntries(TABLES.map((table) => [table, rows(table)])),
    users: db.prepare('SELECT id, full_name, avatar_id FROM users ORDER BY id').all(),
    slices: db.prepare('SELECT key, value FROM doc_slices WHERE project_id = ?').all(c.projectId),
  };
}

test('a write whose caller lost access, or whose project or record went, while its body was on its way is refused, and nothing of it is stored', async () => {
  for (const [what, who, call, change, status] of cases) {
    const c = await setUp();
    const [method, p, options] = call(c);
    const held = await s.held(method, '/api' + p, { ...options, token: c[who].access_token });
    const done = await change(c);
    assert.ok(done.status < 300, `${what}: the change meanwhile went through (${done.status})`);
    const before = stored(c);
    const answer = await held.send();
    assert.equal(answer.status, status, `${what}: ${JSON.stringify(answer.body)}`);
    assert.equal(typeof answer.body?.message, 'string', what);
    await running.svc.storage.docs.settled();
    assert.deepEqual(stored(c), before, `${what}: nothing was stored`);
  }
});

test('a write whose caller keeps access through its body is taken', async () => {
  const c = await setUp();
  const held = await s.held('PATCH', `/api${project(c)}`, { token: c.editor.access_token, body: { name: 'Renamed' } });
  const answer = await held.send();
  assert.equal(answer.status, 200);
  assert.equal(running.svc.storage.project(c.projectId).name, 'Renamed');
});

// [what, who calls (none: no token), [method, path, options] of the call, the status]: each body is one the
// service would refuse too, so an answer about the body would show it was read before the caller was weighed.
const unread = [
  ['a Viewer saves the design', 'viewer', (c) => ['PUT', project(c), {}], 403],
  ['a Viewer renames the project', 'viewer', (c) => ['PATCH', project(c), {}], 403],
  ['an Editor turns the public link on', 'editor', (c) => ['POST', project(c, '/public-link'), {}], 403],
  ['an outsider comments', 'outsider', (c) => ['POST', project(c, '/comments'), {}], 403],
  ['an Editor uploads an image to a project that is not there', 'editor', () => ['POST', '/v1/project/nowhere/image', { type: 'text/plain' }], 404],
  ['nobody creates a project', null, () => ['POST', '/v1/project', {}], 401],
  ['nobody sets a picture', null, () => ['PUT', '/v1/auth/me/avatar', { type: 'text/plain' }], 401],
  ['nobody sends feedback', null, () => ['POST', '/v1/feedback', {}], 401],
];

test('a caller without access is refused before their body is read: the refusal is about access, not the body', async () => {
  const c = await setUp();
  for (const [what, who, call, status] of unread) {
    const [method, p, { type = 'application/json' }] = call(c);
    const answer = await s.api(method, p, { token: who && c[who].access_token, raw: '{"not json', type });
    assert.equal(answer.status, status, `${what}: ${JSON.stringify(answer.body)}`);
  }
});
