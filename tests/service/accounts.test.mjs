import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from './harness.mjs';

let s;
before(async () => {
  s = await startServer();
});
after(() => s.stop());

const lastCode = async (email) => (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`)).body.code;

test('sign-up, e-mail code and sign-in give a working session', async () => {
  const up = await s.api('POST', '/v1/auth/sign-up', {
    body: { full_name: 'Ada Byron', email_address: 'Ada@Example.com', password: 'secret1', confirm_password: 'secret1' },
  });
  assert.equal(up.status, 201);
  const wrong = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: up.body.user_id, verification_code: '000000x' } });
  assert.equal(wrong.status, 400);
  const signedUp = await s.api('POST', '/v1/auth/validate-email', {
    body: { user_id: up.body.user_id, verification_code: await lastCode('ada@example.com') },
  });
  assert.equal(signedUp.status, 200);
  for (const key of ['access_token', 'access_token_valid_till', 'refresh_token', 'user_id', 'role']) assert.ok(signedUp.body[key], key);

  const signIn = await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: 'ada@example.com', password: 'secret1' } });
  assert.equal(signIn.status, 200);
  const me = await s.api('GET', '/v1/auth/me', { token: signIn.body.auth_payload.access_token });
  assert.equal(me.status, 200);
  assert.deepEqual(
    { full_name: me.body.full_name, email_address: me.body.email_address, biography: me.body.biography, profile_picture: me.body.profile_picture },
    { full_name: 'Ada Byron', email_address: 'ada@example.com', biography: null, profile_picture: null },
  );
  const again = await s.api('POST', '/v1/auth/sign-up', {
    body: { full_name: 'Ada', email_address: 'ada@example.com', password: 'secret1', confirm_password: 'secret1' },
  });
  assert.equal(again.status, 409);
});

test('passwords and codes are stored only as hashes', async () => {
  const p = await s.signUp('hash@example.com', 'Hash Person', 'Plain-Zebra-4471');
  await s.api('POST', '/v1/auth/forgot-password', { body: { user_id: p.user_id } });
  const code = await lastCode('hash@example.com');
  const stored = fs
    .readdirSync(s.dataDir)
    .filter((f) => f.startsWith('service.sqlite'))
    .map((f) => fs.readFileSync(path.join(s.dataDir, f)).toString('latin1'))
    .join('');
  assert.ok(stored.length > 0);
  assert.ok(!stored.includes('Plain-Zebra-4471'));
  assert.ok(!stored.includes(p.refresh_token));
  assert.ok(!stored.includes(p.access_token));
  assert.ok(!stored.includes(`:${code}`) && !stored.includes(`"${code}"`));
});

test('account calls refuse bad input with the right status and a message', async () => {
  const person = await s.signUp('errors@example.com');
  const cases = [
    ['sign-up, short password', '/v1/auth/sign-up', { full_name: 'X', email_address: 'x@example.com', password: '12345', confirm_password: '12345' }, 400],
    ['sign-up, passwords differ', '/v1/auth/sign-up', { full_name: 'X', email_address: 'x@example.com', password: '123456', confirm_password: '654321' }, 400],
    ['sign-up, no name', '/v1/auth/sign-up', { full_name: ' ', email_address: 'x@example.com', password: '123456', confirm_password: '123456' }, 400],
    ['sign-up, bad e-mail', '/v1/auth/sign-up', { full_name: 'X', email_address: 'nope', password: '123456', confirm_password: '123456' }, 400],
    ['sign-in, wrong password', '/v1/auth/sign-in', { email_or_username: 'errors@example.com', password: 'wrong-one' }, 401],
    ['sign-in, unknown account', '/v1/auth/sign-in', { email_or_username: 'ghost@example.com', password: 'whatever' }, 401],
    ['sign-in, empty', '/v1/auth/sign-in', {}, 400],
    ['validate, unknown id', '/v1/auth/validate-email', { user_id: 'nobody', verification_code: '123456' }, 404],
    ['validate, already verified', '/v1/auth/validate-email', { user_id: person.user_id, verification_code: '123456' }, 409],
    ['resend, already verified', '/v1/auth/resend-verification-code', { user_id: person.user_id }, 409],
    ['social, unknown token', '/v1/auth/social-login', { provider: 'GitHub', token: 'made-up' }, 401],
    ['social, missing token', '/v1/auth/social-login', { provider: 'GitHub' }, 400],
    ['refresh, unknown token', '/v1/auth/refresh', { refresh_token: 'made-up', user_id: person.user_id, role: 'User' }, 401],
    ['refresh, no token', '/v1/auth/refresh', {}, 400],
    ['forgot, unknown id', '/v1/auth/forgot-password', { user_id: 'nobody' }, 404],
  ];
  for (const [name, path, body, status] of cases) {
    const r = await s.api('POST', path, { body });
    assert.equal(r.status, status, name);
    assert.equal(typeof r.body.message, 'string', name);
    assert.ok(r.body.message.length > 0, name);
  }
  const notJson = await s.api('POST', '/v1/auth/sign-in', { raw: '{nope', type: 'application/json' });
  assert.equal(notJson.status, 400);
  assert.equal((await s.api('GET', '/v1/auth/user/ghost%40example.com')).status, 404);
  assert.equal((await s.api('GET', '/v1/auth/me')).status, 401);
  assert.equal((await s.api('GET', '/v1/auth/me', { token: 'forged' })).status, 401);
});

test('wrong codes are limited, then even the right code is refused', async () => {
  const up = await s.api('POST', '/v1/auth/sign-up', {
    body: { full_name: 'Guess Er', email_address: 'guess@example.com', password: 'secret1', confirm_password: 'secret1' },
  });
  const code = await lastCode('guess@example.com');
  const wrong = code === '111111' ? '222222' : '111111';
  for (let i = 0; i < 5; i++) {
    assert.equal((await s.api('POST', '/v1/auth/validate-email', { body: { user_id: up.body.user_id, verification_code: wrong } })).status, 400);
  }
  const right = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: up.body.user_id, verification_code: code } });
  assert.equal(right.status, 429);
  // A new code starts over.
  await s.api('POST', '/v1/auth/resend-verification-code', { body: { user_id: up.body.user_id } });
  const fresh = await s.api('POST', '/v1/auth/validate-email', {
    body: { user_id: up.body.user_id, verification_code: await lastCode('guess@example.com') },
  });
  assert.equal(fresh.status, 200);
});

test('an expired access token is refused until a refresh renews it; sign-out ends the session', async () => {
  const p = await s.signUp('refresh@example.com');
  assert.equal((await s.api('GET', '/v1/auth/me', { token: p.access_token })).status, 200);
  await s.call('POST', '/__test/expire-tokens', { body: { email: 'refresh@example.com' } });
  const stale = await s.api('GET', '/v1/auth/me', { token: p.access_token });
  assert.equal(stale.status, 401);

  const other = await s.signUp('other-refresh@example.com');
  const mismatched = await s.api('POST', '/v1/auth/refresh', { body: { refresh_token: p.refresh_token, user_id: other.user_id, role: 'User' } });
  assert.equal(mismatched.status, 401, 'a refresh token only renews its own person');

  const renewed = await s.api('POST', '/v1/auth/refresh', { body: { refresh_token: p.refresh_token, user_id: p.user_id, role: p.role } });
  assert.equal(renewed.status, 200);
  assert.notEqual(renewed.body.access_token, p.access_token);
  assert.ok(Date.parse(renewed.body.access_token_valid_till) > Date.now());
  assert.equal((await s.api('GET', '/v1/auth/me', { token: renewed.body.access_token })).status, 200);

  const out = await s.api('POST', '/v1/auth/sign-out', { token: renewed.body.access_token, body: { refresh_token: p.refresh_token } });
  assert.equal(out.status, 200);
  assert.equal((await s.api('GET', '/v1/auth/me', { token: renewed.body.access_token })).status, 401);
  assert.equal((await s.api('POST', '/v1/auth/refresh', { body: { refresh_token: p.refresh_token } })).status, 401);
  // Without any token, sign-out still answers with a body.
  const bare = await s.api('POST', '/v1/auth/sign-out');
  assert.equal(bare.status, 200);
  assert.equal(bare.body.ok, true);
});

test('password reset: look up, code, secret, new password; old sessions end', async () => {
  const p = await s.signUp('reset@example.com', 'Re Set', 'oldpass1');
  const lookup = await s.api('GET', `/v1/auth/user/${encodeURIComponent('reset@example.com')}`);
  assert.equal(lookup.body.user_id, p.user_id);
  assert.equal((await s.api('POST', '/v1/auth/forgot-password', { body: { user_id: p.user_id } })).status, 200);
  const bad = await s.api('POST', '/v1/auth/verify-reset-code', { body: { user_id: p.user_id, validation_code: 'abc' } });
  assert.equal(bad.status, 400);
  const ok = await s.api('POST', '/v1/auth/verify-reset-code', {
    body: { user_id: p.user_id, validation_code: await lastCode('reset@example.com') },
  });
  assert.equal(ok.status, 200);
  const forged = await s.api('POST', '/v1/auth/reset-password', {
    body: { user_id: p.user_id, secret_key: 'forged', new_password: 'newpass1', confirm_password: 'newpass1' },
  });
  assert.equal(forged.status, 401);
  const mismatch = await s.api('POST', '/v1/auth/reset-password', {
    body: { user_id: p.user_id, secret_key: ok.body.secret_key, new_password: 'newpass1', confirm_password: 'newpass2' },
  });
  assert.equal(mismatch.status, 400);
  const done = await s.api('POST', '/v1/auth/reset-password', {
    body: { user_id: p.user_id, secret_key: ok.body.secret_key, new_password: 'newpass1', confirm_password: 'newpass1' },
  });
  assert.equal(done.status, 200);
  assert.equal((await s.api('GET', '/v1/auth/me', { token: p.access_token })).status, 401);
  assert.equal((await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: 'reset@example.com', password: 'oldpass1' } })).status, 401);
  assert.equal((await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: 'reset@example.com', password: 'newpass1' } })).status, 200);
});

test('profile edits and the avatar round trip', async () => {
  const p = await s.signUp('profile@example.com', 'Pro File');
  const t = p.access_token;
  const edited = await s.api('PATCH', '/v1/auth/me', { token: t, body: { biography: 'Draws things' } });
  assert.equal(edited.status, 200);
  assert.equal(edited.body.full_name, 'Pro File', 'fields not sent stay');
  assert.equal(edited.body.biography, 'Draws things');
  assert.equal((await s.api('PATCH', '/v1/auth/me', { token: t, body: { full_name: '' } })).status, 400);
  assert.equal((await s.api('PATCH', '/v1/auth/me', { token: t, body: { biography: 'x'.repeat(501) } })).status, 400);

  const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  assert.equal((await s.api('PUT', '/v1/auth/me/avatar', { token: t, raw: png, type: 'text/html' })).status, 400);
  assert.equal((await s.api('PUT', '/v1/auth/me/avatar', { token: t, raw: Buffer.alloc(2 * 1024 * 1024 + 1), type: 'image/png' })).status, 413);
  const up = await s.api('PUT', '/v1/auth/me/avatar', { token: t, raw: png, type: 'image/png' });
  assert.equal(up.status, 200);
  const id = up.body.profile_picture.uuid;
  assert.equal((await s.api('GET', '/v1/auth/me', { token: t })).body.profile_picture.uuid, id);
  const img = await s.api('GET', `/v1/image/${id}`, { token: t });
  assert.equal(img.status, 200);
  assert.equal(img.headers.get('content-type'), 'image/png');
  assert.deepEqual(img.bytes, png);
  const stranger = await s.signUp('stranger@example.com');
  assert.equal((await s.api('GET', `/v1/image/${id}`, { token: stranger.access_token })).status, 403);
  const removed = await s.api('DELETE', '/v1/auth/me/avatar', { token: t });
  assert.deepEqual(removed.body, { profile_picture: null });
  assert.equal((await s.api('GET', `/v1/image/${id}`, { token: t })).status, 404);
});

test('social sign-in: the provider page hands a one-shot token to the local callback', async () => {
  // The app's callback server, played by a tiny server that keeps the posted form.
  const posted = [];
  const callback = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      posted.push({ path: req.url, form: new URLSearchParams(body) });
      res.end('ok');
    });
  });
  await new Promise((r) => callback.listen(0, '127.0.0.1', r));
  const port = callback.address().port;
  try {
    const pageRes = await s.call('GET', `/auth/social?provider=GitHub&port=${port}&state=abc123`);
    assert.equal(pageRes.status, 200);
    assert.match(pageRes.bytes.toString(), /Sign in with GitHub/);
    assert.equal((await s.call('GET', `/auth/social?provider=GitHub&port=99999&state=abc123`)).status, 400);
    assert.equal((await s.call('GET', `/auth/social?provider=Myspace&port=${port}&state=abc123`)).status, 400);

    const form = (fields) =>
      fetch(`${s.url}/auth/social`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams(fields).toString(),
      }).then((r) => r.text());
    // The answer is a plain form aimed at the callback; post it the way the browser would.
    const handBack = await form({ provider: 'GitHub', port: String(port), state: 'abc123', email: 'social@example.com', full_name: 'So Cial', action: 'continue' });
    assert.ok(handBack.includes(`action="http://127.0.0.1:${port}/callback"`));
    const fields = Object.fromEntries([...handBack.matchAll(/name="([^"]+)" value="([^"]*)"/g)].map((m) => [m[1], m[2]]));
    await fetch(`http://127.0.0.1:${port}/callback`, { method: 'POST', body: new URLSearchParams(fields).toString() });
    assert.equal(posted.at(-1).path, '/callback');
    assert.equal(posted.at(-1).form.get('state'), 'abc123');
    const token = posted.at(-1).form.get('token');
    assert.ok(token);

    const wrongProvider = await s.api('POST', '/v1/auth/social-login', { body: { provider: 'Google', token } });
    assert.equal(wrongProvider.status, 401);
    const session = await s.api('POST', '/v1/auth/social-login', { body: { provider: 'GitHub', token } });
    assert.equal(session.status, 200);
    const me = await s.api('GET', '/v1/auth/me', { token: session.body.access_token });
    assert.equal(me.body.email_address, 'social@example.com');
    assert.equal(me.body.full_name, 'So Cial');
    const reused = await s.api('POST', '/v1/auth/social-login', { body: { provider: 'GitHub', token } });
    assert.equal(reused.status, 401, 'the token works once');

    const cancelled = await form({ provider: 'GitHub', port: String(port), state: 'abc123', action: 'cancel' });
    assert.match(cancelled, /name="error" value="[^"]+"/);
    assert.doesNotMatch(cancelled, /name="token"/);
  } finally {
    callback.close();
  }
});
