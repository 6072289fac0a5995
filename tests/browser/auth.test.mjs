// The sign-in page in real Chromium against the real local web service:
// signing up with the code from the service's outbox, signing in, the
// service's own refusal text, the three steps of a password reset, resending
// codes, which `next` addresses are followed, and a stored session skipping
// the page. Every request any page makes is checked to go to the page's own
// origin or the web service, and nowhere else.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, serveStatic, openPage, pointAtService } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';

let browser;
let statics;
let service;
const elsewhere = [];
let people = 0;

before(async () => {
  service = await startServer();
  statics = await serveStatic();
  browser = await launchBrowser();
  await pointAtService(browser, service.url);
  // Anything not for the page's own origin or the service is recorded and refused.
  await browser.route(
    (url) => url.origin !== statics.url && url.origin !== service.url && url.protocol !== 'data:' && url.protocol !== 'blob:',
    (route) => {
      elsewhere.push(route.request().url());
      return route.abort();
    },
  );
  // Where signing in leads: stand-ins, so only the sign-in page's own requests are looked at.
  await browser.route(
    (url) => url.origin === statics.url && (url.pathname === '/dashboard.html' || url.pathname === '/editor.html'),
    (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>landed</title>' }),
  );
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
  assert.deepEqual(elsewhere, [], 'requests beyond the app and the web service');
});

beforeEach(() => assert.deepEqual(elsewhere, []));

const freshEmail = () => `person${++people}-${process.pid}@example.com`;

/** The last code the service "mailed" to `email` for `purpose` ("verify" or "reset"), read from its outbox. */
function outboxCode(email, purpose) {
  const lines = fs.readFileSync(path.join(service.dataDir, 'outbox.jsonl'), 'utf8').trim().split('\n');
  const mail = lines.map((l) => JSON.parse(l)).filter((m) => m.to === email && m.purpose === purpose);
  assert.ok(mail.length, `no ${purpose} code for ${email}`);
  return { code: mail[mail.length - 1].code, count: mail.length };
}

/** A verified account made through the service's API. */
const account = async (password = 'first-pass1') => ({ ...(await service.signUp(freshEmail(), 'Sam Sample', password)), password });

/** Opens the sign-in page with an empty session; `expected` lists refusals the test provokes. */
async function openAuth(query = '', { expected = [], desktop = true } = {}) {
  // Forget any session from an earlier test first: with one, the page would not stay.
  const { page, problems } = await openPage(browser, `${statics.url}/assets/icons/logo.svg`, { allow: expected, desktop });
  await page.evaluate(() => localStorage.clear());
  await page.goto(`${statics.url}/auth.html${query}`);
  await page.locator('#auth-form').waitFor();
  return { page, problems };
}

async function typeCode(page, prefix, code) {
  for (let i = 0; i < code.length; i++) await page.locator(`#${prefix}-${i}`).fill(code[i]);
}

const banner = (page) => page.locator('#auth-banner');
const session = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('qv_auth') || 'null'));

async function signIn(page, email, password) {
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', password);
  await page.click('#auth-submit');
}

async function expectSignedIn(page, email, pathname = '/dashboard.html') {
  await page.waitForURL((url) => url.pathname === pathname);
  const stored = await session(page);
  assert.deepEqual(Object.keys(stored).sort(), ['access_token', 'access_token_valid_till', 'refresh_token', 'role', 'user_id']);
  const me = await service.api('GET', '/v1/auth/me', { token: stored.access_token });
  assert.equal(me.body.email_address, email);
}

test('sign up, verify with the code from the outbox, and land on the dashboard', async () => {
  const { page, problems } = await openAuth();
  const email = freshEmail();
  await page.click('#auth-tab-signup');
  assert.equal(await page.locator('#auth-title').textContent(), 'Create your account');
  assert.equal(await page.locator('#auth-name').isVisible(), true);
  assert.equal(await page.locator('#auth-forgot').isVisible(), false);
  await page.fill('#auth-name', 'Nia New');
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', 'abcde');
  await page.click('#auth-submit');
  assert.equal(await banner(page).textContent(), 'Password must be at least 6 characters.');

  await page.fill('#auth-password', 'abcdef1');
  await page.click('#auth-submit');
  await page.locator('#auth-verify').waitFor();
  assert.equal(await page.locator('#auth-title').textContent(), 'Verify your email');
  assert.equal(await page.locator('#auth-line').textContent(), `Enter the 6-digit code we sent to ${email}.`);
  assert.equal(await page.locator('#auth-line b').textContent(), email);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'auth-verify-digit-0');

  // A pasted code with blanks fills all six boxes.
  const { code } = outboxCode(email, 'verify');
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text', text);
    document.getElementById('auth-verify-digit-0').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, code.split('').join(' '));
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#auth-verify input')].map((b) => b.value).join('')), code);
  await page.click('#auth-verify-submit');
  await expectSignedIn(page, email);
  assert.deepEqual(problems, []);
  await page.close();
});

test('sign in with a password; a wrong one shows the service’s own text', async () => {
  const person = await account();
  const { page, problems } = await openAuth('', { expected: [/http 401: .*\/sign-in/, /status of 401/] });
  assert.equal(await page.locator('#auth-title').textContent(), 'Welcome back');
  await signIn(page, person.email, 'not-the-password');
  await banner(page).waitFor();
  assert.equal(await banner(page).textContent(), 'Incorrect email or password');
  assert.equal(await banner(page).getAttribute('class'), 'auth-banner error');
  assert.equal(await page.inputValue('#auth-email'), person.email, 'the form stays filled');
  assert.equal(await session(page), null);

  await signIn(page, person.email, person.password);
  await expectSignedIn(page, person.email);
  assert.deepEqual(problems, []);
  await page.close();
});

test('forgot password: request a code, verify it, set a new password, then sign in with it', async () => {
  const person = await account();
  const { page, problems } = await openAuth();
  await page.fill('#auth-email', person.email);
  await page.click('#auth-forgot');
  assert.equal(await page.locator('#auth-title').textContent(), 'Reset password');
  assert.equal(await page.inputValue('#auth-reset-email'), person.email, 'the typed e-mail is carried over');
  assert.equal(await page.locator('#auth-reset-resend').isVisible(), false);
  await page.click('#auth-reset-send');
  await page.locator('#auth-reset-code').waitFor();
  assert.equal(await page.locator('#auth-title').textContent(), 'Check your email');
  assert.equal(await page.locator('#auth-line').textContent(), `Enter the 6-digit code we sent to ${person.email}.`);

  // Resend replaces the code; the newest one is the one that works.
  const first = outboxCode(person.email, 'reset');
  await page.click('#auth-reset-resend');
  await page.waitForFunction(() => document.getElementById('auth-banner').textContent === 'A new code is on its way.');
  assert.equal(await banner(page).getAttribute('class'), 'auth-banner success');
  const second = outboxCode(person.email, 'reset');
  assert.equal(second.count, first.count + 1);

  await typeCode(page, 'auth-reset-digit', second.code);
  await page.click('#auth-reset-verify');
  await page.locator('#auth-reset-new').waitFor();
  assert.equal(await page.locator('#auth-title').textContent(), 'Set a new password');

  const calls = [];
  page.on('request', (r) => r.url().startsWith(service.url) && r.method() !== 'OPTIONS' && calls.push(new URL(r.url()).pathname));
  await page.fill('#auth-new-password', 'second-pass2');
  await page.fill('#auth-confirm-password', 'second-pass3');
  await page.click('#auth-reset-save');
  assert.equal(await page.locator('#auth-mismatch').isVisible(), true);
  assert.deepEqual(calls, [], 'nothing is sent while the passwords differ');

  await page.fill('#auth-confirm-password', 'second-pass2');
  await page.click('#auth-reset-save');
  await page.locator('#auth-form').waitFor();
  assert.equal(await page.locator('#auth-line').textContent(), 'Password updated — sign in with your new password.');
  assert.equal(await page.locator('#auth-title').textContent(), 'Welcome back');

  await signIn(page, person.email, 'second-pass2');
  await expectSignedIn(page, person.email);
  assert.equal((await service.api('POST', '/v1/auth/sign-in', { body: { email_or_username: person.email, password: person.password } })).status, 401);
  assert.deepEqual(problems, []);
  await page.close();
});

test('resend on the verification view sends a new code, and only the new one verifies', async () => {
  const { page, problems } = await openAuth('', { expected: [/http 400: .*\/validate-email/, /status of 400/] });
  const email = freshEmail();
  await page.click('#auth-tab-signup');
  await page.fill('#auth-name', 'Remy Resend');
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', 'resend-pass1');
  await page.click('#auth-submit');
  await page.locator('#auth-verify').waitFor();
  const old = outboxCode(email, 'verify');

  await page.click('#auth-verify-resend');
  await page.waitForFunction(() => document.getElementById('auth-banner').textContent === 'A new code is on its way.');
  const fresh = outboxCode(email, 'verify');
  assert.equal(fresh.count, old.count + 1);
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('#auth-verify input')].every((b) => b.value === '')), true);

  if (old.code !== fresh.code) {
    await typeCode(page, 'auth-verify-digit', old.code);
    await page.click('#auth-verify-submit');
    await page.waitForFunction(() => document.getElementById('auth-banner').className === 'auth-banner error');
    assert.equal(await banner(page).textContent(), 'That code isn’t right');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#auth-verify input')].map((b) => b.value).join('')), old.code, 'a failed code stays in the boxes');
  }
  await typeCode(page, 'auth-verify-digit', fresh.code);
  await page.click('#auth-verify-submit');
  await expectSignedIn(page, email);
  assert.deepEqual(problems, []);
  await page.close();
});

test('`next` is followed only to a path of the app’s own origin', async () => {
  const person = await account();
  const cases = [
    ['/editor.html?id=x', '/editor.html', '?id=x'],
    ['//evil.example', '/dashboard.html', ''],
    ['/\\evil.example', '/dashboard.html', ''],
    ['/\t/evil.example', '/dashboard.html', ''],
    ['/\n/evil.example', '/dashboard.html', ''],
    ['https://evil.example', '/dashboard.html', ''],
    ['javascript:alert(document.domain)', '/dashboard.html', ''],
    ['dashboard.html', '/dashboard.html', ''],
  ];
  for (const [next, pathname, search] of cases) {
    const { page } = await openAuth(`?next=${encodeURIComponent(next)}`);
    await signIn(page, person.email, person.password);
    await page.waitForURL((url) => url.origin === statics.url && url.pathname === pathname, { timeout: 10_000 });
    assert.equal(new URL(page.url()).search, search, JSON.stringify(next));
    await page.close();
  }
});

test('a stored session skips the page; one the service refuses is forgotten and the page stays', async () => {
  const person = await account();
  const { page, problems } = await openAuth('', { expected: [/http 401: .*\/auth\/(me|refresh)/, /status of 401/] });
  await signIn(page, person.email, person.password);
  await expectSignedIn(page, person.email);

  await page.goto(`${statics.url}/auth.html?next=${encodeURIComponent('/editor.html?id=p1')}`);
  await page.waitForURL((url) => url.pathname === '/editor.html' && url.search === '?id=p1');

  await page.evaluate(() => localStorage.setItem('qv_auth', JSON.stringify({ access_token: 'void', refresh_token: 'void', user_id: 'u', role: 'User' })));
  await page.goto(`${statics.url}/auth.html`);
  await page.locator('#auth-form').waitFor();
  assert.equal(new URL(page.url()).pathname, '/auth.html');
  assert.equal(await session(page), null);
  assert.deepEqual(problems, []);
  await page.close();
});

test('in a plain browser the provider buttons only say where they work', async () => {
  const { page, problems } = await openAuth('', { desktop: false });
  await page.click('#auth-github');
  assert.equal(await banner(page).textContent(), 'GitHub sign-in works in the Brimvale desktop app.');
  assert.equal(await banner(page).getAttribute('class'), 'auth-banner info');
  assert.deepEqual(problems, []);
  await page.close();
});
