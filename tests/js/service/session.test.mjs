import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeForFile } from './fake-service.mjs';
import { getAuth, refreshToken, logout, initialsAvatar, initialsOf, avatarHue, avatarSrc, AUTH_KEY } from '../../../desktop/dist/assets/js/session.js';
import { authed, getMe, getProject, respondInvite, uploadAvatar } from '../../../desktop/dist/assets/js/projects.js';

let fake;
let page;
const SESSION = { access_token: 'old', access_token_valid_till: 't0', refresh_token: 'r1', user_id: 'u1', role: 'User', extra: 'kept' };

fakeForFile(SESSION, (f, p) => {
  fake = f;
  page = p;
});

const bearerOf = (r) => r.headers.authorization ?? null;

test('a 401 renews the token once and repeats the call once with it', async () => {
  fake.on('GET', '/api/v1/auth/me', (req) =>
    bearerOf(req) === 'Bearer fresh' ? { status: 200, body: { full_name: 'Ann' } } : { status: 401, body: { message: 'expired' } },
  );
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh', access_token_valid_till: 't1' } });
  const r = await getMe();
  assert.deepEqual([r.ok, r.data], [true, { full_name: 'Ann' }]);
  assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.path} ${bearerOf(q)}`), [
    'GET /api/v1/auth/me Bearer old',
    'POST /api/v1/auth/refresh null',
    'GET /api/v1/auth/me Bearer fresh',
  ]);
  // The refresh payload, and what is stored afterwards.
  assert.deepEqual(JSON.parse(fake.requests[1].body), { refresh_token: 'r1', user_id: 'u1', role: 'User' });
  assert.deepEqual(getAuth(), { ...SESSION, access_token: 'fresh', access_token_valid_till: 't1' });
});

test('a failed refresh returns the first 401; a 401 after a refresh is final', async () => {
  fake.on('GET', '/api/v1/auth/me', { status: 401, body: { message: 'first' } });
  fake.on('POST', '/api/v1/auth/refresh', { status: 401, body: { message: 'refresh refused' } });
  const r = await getMe();
  assert.deepEqual([r.status, r.error], [401, 'first']);
  assert.equal(fake.count('GET', '/api/v1/auth/me'), 1);
  assert.deepEqual(getAuth(), SESSION, 'a refused refresh leaves the stored session as it was');

  fake.reset();
  let n = 0;
  fake.on('GET', '/api/v1/auth/me', () => ({ status: 401, body: { message: `try ${++n}` } }));
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh' } });
  const again = await getMe();
  assert.deepEqual([again.status, again.error], [401, 'try 2']);
  assert.equal(fake.count('GET', '/api/v1/auth/me'), 2, 'no third try');
});

test('without a session nothing is sent to refresh and calls carry no bearer header', async () => {
  page.storage.removeItem(AUTH_KEY);
  fake.on('GET', '/api/v1/invites', { status: 401, body: { message: 'sign in' } });
  const r = await authed('get', { endpoint: '/v1/invites' });
  assert.equal(r.status, 401);
  assert.deepEqual(fake.requests.map((q) => [q.path, bearerOf(q)]), [['/api/v1/invites', null]]);
  assert.equal(await refreshToken(), null);
  for (const bad of ['not json', '"text"', '[1]', '']) {
    page.storage.setItem(AUTH_KEY, bad);
    assert.equal(getAuth(), null, JSON.stringify(bad));
  }
});

test('concurrent 401s share one refresh, and a rotated refresh token is kept', async () => {
  fake.on('GET', '/api/v1/auth/me', (req) => (bearerOf(req) === 'Bearer fresh' ? { status: 200, body: {} } : { status: 401, body: {} }));
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh', access_token_valid_till: 't1', refresh_token: 'r2' } });
  const results = await Promise.all([getMe(), getMe(), getMe()]);
  assert.ok(results.every((r) => r.ok));
  assert.equal(fake.count('POST', '/api/v1/auth/refresh'), 1);
  assert.equal(getAuth().refresh_token, 'r2');
});

test('a storage that refuses writes still yields the new token', async () => {
  fake.on('POST', '/api/v1/auth/refresh', { status: 200, body: { access_token: 'fresh' } });
  page.storage.failWrites = true;
  assert.equal(await refreshToken(), 'fresh');
});

test('ids are encoded into paths so they cannot retarget a call', async () => {
  fake.on('GET', '/api/v1/project/..%2Fauth%2Fme', { status: 200, body: { project: {} } });
  const r = await getProject('../auth/me');
  assert.equal(r.ok, true);
  await respondInvite('p/1', 'i?x=1', 'Accepted');
  assert.deepEqual(fake.requests.map((q) => q.path), ['/api/v1/project/..%2Fauth%2Fme', '/api/v1/project/p%2F1/collaborators/i%3Fx%3D1']);
});

test('logout sends the session tokens, forgets the session and goes to sign in', async () => {
  fake.on('POST', '/api/v1/auth/sign-out', { status: 500, body: { message: 'ignored' } });
  let went = null;
  await logout({ go: (url) => (went = url) });
  const [out] = fake.requests;
  assert.equal(out.path, '/api/v1/auth/sign-out');
  assert.equal(bearerOf(out), 'Bearer old');
  assert.deepEqual(JSON.parse(out.body), { refresh_token: 'r1' });
  assert.equal(page.storage.getItem(AUTH_KEY), null);
  assert.equal(went, '/auth.html');
});

test('initials and hue of the avatar', () => {
  // Hues worked out by hand from h = (h × 31 + code unit) mod 360.
  const cases = [
    ['Ada', 'A', 142],
    [' Ada', 'A', 174], // the untrimmed name counts
    ['ada lovelace byron', 'AB', null],
    ['  ', '?', null],
    ['', '?', 0],
    ['😀', '😀', 277], // one step per character: its first code unit 0xD83D
    ['émile zola', 'ÉZ', null],
  ];
  for (const [name, initials, hue] of cases) {
    assert.equal(initialsOf(name), initials, name);
    if (hue !== null) assert.equal(avatarHue(name), hue, name);
  }
  const uri = initialsAvatar('Ada Lovelace');
  assert.ok(uri.startsWith('data:image/svg+xml,'));
  const svg = decodeURIComponent(uri.slice('data:image/svg+xml,'.length));
  assert.match(svg, /width="72" height="72"/);
  assert.match(svg, new RegExp(`fill="hsl\\(${avatarHue('Ada Lovelace')}, 45%, 45%\\)"`));
  assert.match(svg, />AL<\/text>/);
  assert.match(decodeURIComponent(initialsAvatar('<b> &x').split(',')[1]), />&lt;&amp;<\/text>/, 'initials are escaped');
});

test('avatarSrc fetches a picture once per id; a failure falls back and is not retried', async () => {
  fake.on('GET', '/api/v1/image/pic1', { status: 200, body: Buffer.from([1, 2, 3]), type: 'image/png' });
  fake.on('GET', '/api/v1/image/gone', { status: 404, body: { message: 'no' } });
  const profile = { full_name: 'Ann Lee', profile_picture: { uuid: 'pic1' } };
  const [a, b] = await Promise.all([avatarSrc(profile), avatarSrc(profile)]);
  assert.ok(a.startsWith('blob:'));
  assert.equal(a, b);
  assert.equal(fake.count('GET', '/api/v1/image/pic1'), 1);
  const broken = { full_name: 'Ann Lee', profile_picture: { uuid: 'gone' } };
  assert.equal(await avatarSrc(broken), initialsAvatar('Ann Lee'));
  assert.equal(await avatarSrc(broken), initialsAvatar('Ann Lee'));
  assert.equal(fake.count('GET', '/api/v1/image/gone'), 1);
  assert.equal(await avatarSrc({ full_name: 'No Pic', profile_picture: null }), initialsAvatar('No Pic'));
});

test('uploadAvatar: its record for success, refusal and a non-image file', async () => {
  fake.on('PUT', '/api/v1/auth/me/avatar', (req) =>
    req.headers['content-type'] === 'image/png' ? { status: 200, body: { profile_picture: { uuid: 'new' } } } : { status: 400, body: 'plain', type: 'text/plain' },
  );
  const ok = await uploadAvatar(new Blob([new Uint8Array([1])], { type: 'image/png' }));
  assert.deepEqual(ok, { ok: true, status: 200, data: { profile_picture: { uuid: 'new' } }, error: null });
  const refused = await uploadAvatar(new Blob([new Uint8Array([1])], { type: 'image/gif' }));
  assert.deepEqual(refused, { ok: false, status: 400, data: null, error: 'Upload failed' });
  const text = await uploadAvatar(new Blob(['hi'], { type: 'text/html' }));
  assert.equal(text.ok, false);
  assert.equal(fake.count('PUT', '/api/v1/auth/me/avatar'), 2, 'a non-image file is never sent');
});
