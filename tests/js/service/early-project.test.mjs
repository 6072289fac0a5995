import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { fakeForFile } from './fake-service.mjs';
import { AUTH_KEY } from '../../../desktop/dist/assets/js/session.js';

let fake;
let page;
const SESSION = { access_token: 'old', refresh_token: 'r1', user_id: 'u1', role: 'User' };

fakeForFile(SESSION, (f, p) => {
  fake = f;
  page = p;
});

// A fresh copy of the module for each test, as each page load gets one.
let loads = 0;
const freshModule = () => import(`../../../desktop/dist/assets/js/early-project.js?page=${++loads}`);
const projectPath = '/api/v1/project/p1';

// The plain script at the top of editor.html that sends the project request before any module arrives,
// run as the page runs it: with the address's query, the stored session and the page's fetch.
const EDITOR_HTML = fs.readFileSync(new URL('../../../desktop/dist/editor.html', import.meta.url), 'utf8');
const PAGE_SCRIPT = [...EDITOR_HTML.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1])
  .find((body) => body.includes('/api/v1/project/'));
function runPageScript(search) {
  const had = Object.getOwnPropertyDescriptor(globalThis, 'location');
  Object.defineProperty(globalThis, 'location', { value: { search }, configurable: true });
  try {
    new Function(PAGE_SCRIPT)();
  } finally {
    if (had) Object.defineProperty(globalThis, 'location', had);
    else delete globalThis.location;
  }
  return globalThis.window.brimvaleProjectRequest ?? null;
}

test('the page and the boot both ask; the service is asked once and the boot takes that answer once', async () => {
  fake.on('GET', projectPath, { status: 200, body: { role: 'Owner', project: { name: 'Shop' } } });
  const { requestProjectEarly, takeEarlyProject } = await freshModule();
  const first = requestProjectEarly('?id=p1', false);
  assert.equal(requestProjectEarly('?id=p1', false), first);
  assert.equal(takeEarlyProject('other'), null);
  const taken = takeEarlyProject('p1');
  assert.equal(taken, first);
  // Whichever of the two calls runs last, after the boot took the answer, does not ask again.
  assert.equal(requestProjectEarly('?id=p1', false), null);
  assert.equal(takeEarlyProject('p1'), null, 'a later load (the retry) asks the service itself');
  const r = await taken;
  assert.deepEqual([r.ok, r.data.role], [true, 'Owner']);
  assert.equal(fake.count('GET', projectPath), 1);
  assert.equal(fake.requests[0].headers.authorization, 'Bearer old');
});

test('no early request without an id, without a session or on a public view, from the module or the page’s first script', async () => {
  const cases = [
    ['no id', '', false, true],
    ['no session', '?id=p1', false, false],
    ['public view', '?id=p1', true, true],
  ];
  for (const [name, search, isPublic, signedIn] of cases) {
    if (!signedIn) page.storage.removeItem(AUTH_KEY);
    globalThis.window.BRIMVALE_PUBLIC = isPublic ? 'token' : undefined;
    assert.equal(runPageScript(search), null, name);
    const { requestProjectEarly, takeEarlyProject } = await freshModule();
    assert.equal(requestProjectEarly(search, isPublic), null, name);
    assert.equal(takeEarlyProject('p1'), null, name);
    page.storage.setItem(AUTH_KEY, JSON.stringify(SESSION));
  }
  assert.equal(fake.requests.length, 0);
});

test('a refused early request is the boot’s answer as it was: renewed once on a 401, refusals passed on', async () => {
  const cases = [
    [403, { status: 403, body: { message: 'No access' } }, 'No access'],
    [404, { status: 404, body: { message: 'Not found' } }, 'Not found'],
  ];
  for (const [status, answer, error] of cases) {
    fake.reset();
    fake.on('GET', projectPath, answer);
    const { requestProjectEarly, takeEarlyProject } = await freshModule();
    requestProjectEarly('?id=p1', false);
    const r = await takeEarlyProject('p1');
    assert.deepEqual([r.ok, r.status, r.error], [false, status, error]);
  }
  fake.reset();
  fake.on('GET', projectPath, (req) => (req.headers.authorization === 'Bearer fresh'
    ? { status: 200, body: { role: 'Editor' } } : { status: 401, body: { message: 'expired' } }));
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh' } });
  const { requestProjectEarly, takeEarlyProject } = await freshModule();
  requestProjectEarly('?id=p1', false);
  const r = await takeEarlyProject('p1');
  assert.deepEqual([r.ok, r.data.role], [true, 'Editor']);
  assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.path}`), [`GET ${projectPath}`, 'POST /api/v1/auth/refresh', `GET ${projectPath}`]);
});

test('the page’s first script sends the boot’s own request, which the early module takes over: the service is asked once', async () => {
  fake.on('GET', projectPath, { status: 200, body: { role: 'Owner', project: { name: 'Shop' } } });
  const sent = runPageScript('?id=p1');
  assert.deepEqual([sent.id, sent.token], ['p1', 'old']);
  await sent.response;
  assert.equal(fake.count('GET', projectPath), 1);
  // The same request as the service client's own.
  const { getProject } = await import('../../../desktop/dist/assets/js/projects.js');
  await getProject('p1');
  const [page, client] = fake.requests;
  for (const name of ['authorization', 'accept', 'content-type']) assert.equal(page.headers[name], client.headers[name], name);
  assert.deepEqual([page.method, page.path, page.query], [client.method, client.path, client.query]);
  fake.reset();
  fake.on('GET', projectPath, { status: 200, body: { role: 'Owner', project: { name: 'Shop' } } });
  const again = runPageScript('?id=p1');
  const { requestProjectEarly, takeEarlyProject } = await freshModule();
  requestProjectEarly('?id=p1', false, again);
  const r = await takeEarlyProject('p1');
  assert.deepEqual([r.ok, r.data.project.name], [true, 'Shop']);
  assert.equal(fake.count('GET', projectPath), 1);
});

test('a page request for another project or token is not taken; a refused one is renewed as the boot’s own', async () => {
  fake.on('GET', projectPath, { status: 200, body: { role: 'Owner' } });
  fake.on('GET', '/api/v1/project/p2', { status: 200, body: { role: 'Viewer' } });
  const cases = [
    ['another project', { id: 'p2', token: 'old', response: fetch(`${fake.url}/api/v1/project/p2`) }],
    ['another token', { id: 'p1', token: 'stale', response: Promise.resolve(new Response('{"role":"Viewer"}')) }],
  ];
  for (const [name, sent] of cases) {
    const { requestProjectEarly, takeEarlyProject } = await freshModule();
    requestProjectEarly('?id=p1', false, sent);
    const r = await takeEarlyProject('p1');
    assert.deepEqual([r.ok, r.data.role], [true, 'Owner'], name);
  }
  assert.equal(fake.count('GET', projectPath), 2);
  fake.reset();
  fake.on('GET', projectPath, (req) => (req.headers.authorization === 'Bearer fresh'
    ? { status: 200, body: { role: 'Editor' } } : { status: 401, body: { message: 'expired' } }));
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh' } });
  const sent = runPageScript('?id=p1');
  const { requestProjectEarly, takeEarlyProject } = await freshModule();
  requestProjectEarly('?id=p1', false, sent);
  const r = await takeEarlyProject('p1');
  assert.deepEqual([r.ok, r.data.role], [true, 'Editor']);
  assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.path} ${q.headers.authorization}`),
    [`GET ${projectPath} Bearer old`, 'POST /api/v1/auth/refresh undefined', `GET ${projectPath} Bearer fresh`]);
});
