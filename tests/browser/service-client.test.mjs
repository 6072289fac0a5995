// The page's client of the web service in real Chromium against the real
// local service: token renewal after the access token expires, the
// server-down cover with its count-down and recovery, and an image uploaded
// from the page and shown again through its reference.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serveStatic, openPage, pointAtService } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';
import fs from 'node:fs';

let browser;
let statics;
let service;
let person;

before(async () => {
  service = await startServer();
  statics = await serveStatic({ mounts: { '/service-fixture/': 'tests/browser/service-fixture' } });
  browser = await launchBrowser();
  fs.mkdirSync('test-artifacts', { recursive: true });
  // The page configuration names the service under test instead of the default address.
  await pointAtService(browser, service.url);
  person = await service.signUp('browser@example.com', 'Bea Browser', 'browser-pass1');
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
});

/** Opens the fixture page; `expected` lists the refusals the test provokes on purpose. */
async function open(expected = []) {
  const { page, problems } = await openPage(browser, `${statics.url}/service-fixture/page.html`, { allow: expected });
  await page.waitForFunction(() => window.svcReady === true);
  const calls = [];
  page.on('response', (res) => {
    if (res.url().startsWith(service.url) && res.request().method() !== 'OPTIONS') {
      calls.push(`${res.request().method()} ${new URL(res.url()).pathname} ${res.status()}`);
    }
  });
  return { page, problems, calls };
}

async function signInInPage(page) {
  const ok = await page.evaluate(async ({ email, password }) => {
    const r = await window.svc.fetcher.Fetcher.post({
      endpoint: '/v1/auth/sign-in',
      body: { email_or_username: email, password },
      showError: false,
    });
    if (r.ok) window.svc.session.setAuth(r.data.auth_payload);
    return r.ok;
  }, { email: person.email, password: person.password });
  assert.equal(ok, true);
}

test('after the access token expires, the next call renews it and succeeds', async () => {
  const { page, problems, calls } = await open([/http 401: .*\/api\/v1\/auth\/me/, /status of 401 \(Unauthorized\)/]);
  await signInInPage(page);
  const first = await page.evaluate(() => window.svc.projects.getMe());
  assert.equal(first.ok, true);
  assert.equal(first.data.email_address, person.email);
  const before = await page.evaluate(() => window.svc.session.getAuth());

  await service.call('POST', '/__test/expire-tokens', { body: { email: person.email } });
  calls.length = 0;
  const again = await page.evaluate(() => window.svc.projects.getMe());
  assert.equal(again.ok, true, JSON.stringify(again));
  assert.deepEqual(calls, ['GET /api/v1/auth/me 401', 'POST /api/v1/auth/refresh 200', 'GET /api/v1/auth/me 200']);
  const after = await page.evaluate(() => window.svc.session.getAuth());
  assert.notEqual(after.access_token, before.access_token);
  assert.deepEqual({ ...after, access_token: 0, access_token_valid_till: 0 }, { ...before, access_token: 0, access_token_valid_till: 0 }, 'the rest of the session is kept');
  assert.deepEqual(problems, []);
  await page.close();
});

test('with the service down the cover counts down, and it goes once the service answers', async () => {
  const { page, problems } = await open([/http 503: /, /status of 503 \(Service Unavailable\)/]);
  await signInInPage(page);
  const up = await page.evaluate(() =>
    window.svc.serverStatus.watchServer({
      detail: 'Your projects are safe and will be right here.',
      onRecover: () => {
        window.recovered = (window.recovered || 0) + 1;
      },
    }),
  );
  assert.equal(up, true);
  assert.equal(await page.locator('.server-down-screen').count(), 0);

  await service.call('POST', '/__test/health', { body: { up: false } });
  try {
    const r = await page.evaluate(() => window.svc.projects.getMe());
    assert.deepEqual([r.ok, r.status, r.error], [false, 503, 'The server is down']);

    const cover = page.locator('.server-down-screen');
    await cover.waitFor({ state: 'visible' });
    assert.equal(await cover.getAttribute('role'), 'alertdialog');
    assert.equal(await cover.locator('h2').textContent(), 'Brimvale’s server is down');
    assert.ok((await cover.textContent()).includes('We’re working on it and it’ll be back soon.'));
    assert.ok((await cover.textContent()).includes('Your projects are safe and will be right here.'));
    assert.equal(await page.evaluate(() => document.body.classList.contains('server-down')), true);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try again now');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try again now', 'Tab stays on the button');

    // The count-down runs once a second.
    const status = cover.locator('.server-status-text');
    assert.match(await status.textContent(), /^Checking again in (60|59)s$/);
    await page.waitForFunction(() => /^Checking again in (5[0-8])s$/.test(document.querySelector('.server-status-text').textContent), null, { timeout: 10_000 });
    const box = await cover.boundingBox();
    const viewport = page.viewportSize();
    assert.deepEqual([box.width, box.height], [viewport.width, viewport.height], 'the cover fills the page');
    await page.screenshot({ path: 'test-artifacts/service-server-down.png' });

    // Trying again while still down starts a fresh count-down.
    await cover.getByRole('button', { name: 'Try again now' }).click();
    await page.waitForFunction(() => /^Checking again in (60|59)s$/.test(document.querySelector('.server-status-text').textContent));
    assert.equal(await cover.getByRole('button', { name: 'Try again now' }).isEnabled(), true);
  } finally {
    await service.call('POST', '/__test/health', { body: { up: true } });
  }
  await page.getByRole('button', { name: 'Try again now' }).click();
  await page.locator('.server-down-screen').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.recovered), 1);
  assert.equal(await page.evaluate(() => document.body.classList.contains('server-down')), false);
  assert.equal((await page.evaluate(() => window.svc.projects.getMe())).ok, true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an image added inline is uploaded, and shown again through its reference', async () => {
  // An earlier test expired this person's tokens: sign in afresh for the set-up calls.
  const signIn = await service.api('POST', '/v1/auth/sign-in', { body: { email_or_username: person.email, password: person.password } });
  const token = signIn.body.auth_payload.access_token;
  const project = await service.api('POST', '/v1/project', { token, body: { name: 'Pictures' } });
  assert.equal(project.status, 201);
  const id = project.body.uuid;
  const { page, problems } = await open();
  await signInInPage(page);
  const ref = await page.evaluate(async (projectId) => {
    const canvas = document.createElement('canvas');
    canvas.width = 7;
    canvas.height = 5;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#1ecc7a';
    ctx.fillRect(0, 0, 7, 5);
    const { state, images } = window.svc;
    state.projectId = projectId;
    state.nodes = [{ id: 'n1', type: 'image', src: canvas.toDataURL('image/png') }];
    let committed = 0;
    document.addEventListener('image:committed', () => committed++);
    await images.finalizeImages();
    return { src: state.nodes[0].src, committed, shown: images.resolvedSrc(state.nodes[0].src) };
  }, id);
  assert.match(ref.src, /^img:[0-9a-f-]{36}$/);
  assert.equal(ref.committed, 1);
  assert.match(ref.shown, /^blob:/, 'the local bytes show at once');

  // The service holds the picture for the project's members.
  const stored = await service.api('GET', `/v1/image/${ref.src.slice(4)}`, { token });
  assert.equal(stored.status, 200);
  assert.equal(stored.headers.get('content-type'), 'image/png');
  assert.deepEqual([...stored.bytes.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  await page.close();

  // A fresh page knows nothing of it: it loads the bytes through the reference.
  const fresh = await open();
  const size = await fresh.page.evaluate(async (src) => {
    const { images } = window.svc;
    const resolved = new Promise((r) => document.addEventListener('image:resolved', (e) => r(e.detail), { once: true }));
    const first = images.resolvedSrc(src);
    const id = await resolved;
    const img = new Image();
    img.src = images.resolvedSrc(src);
    await img.decode();
    return { first, id, w: img.naturalWidth, h: img.naturalHeight, url: img.src.slice(0, 5) };
  }, ref.src);
  assert.deepEqual(size, { first: '', id: ref.src.slice(4), w: 7, h: 5, url: 'blob:' });
  assert.deepEqual(problems, []);
  assert.deepEqual(fresh.problems, []);
  await fresh.page.close();
});
