// Google and GitHub sign-in in the real app: the opener is a stand-in
// browser (BRIMVALE_OPENER) that loads the local web service's provider page
// and submits it, so the provider page posts the token to the app's loopback
// callback exactly as it would from a real browser. The command returns the
// token, the sign-in page exchanges it with the service and lands on the
// dashboard; a cancel hides the page's banner; a second sign-in replaces the
// first.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile, rm, readFile, chmod } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, APP_BINARY } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

/** True when nothing accepts connections on 127.0.0.1:`port` any more. */
function portClosed(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => { socket.destroy(); resolve(false); });
    socket.on('error', () => resolve(true));
  });
}

const HERE = path.dirname(fileURLToPath(import.meta.url));

describe('social sign-in in the real window', { skip: !existsSync(APP_BINARY) && 'build/brimvale is missing' }, () => {
  let app;
  let service;
  let dir;

  const browserFile = (name) => path.join(dir, name);
  const opened = async () => (existsSync(browserFile('opened.log')) ? (await readFile(browserFile('opened.log'), 'utf8')).trim().split('\n') : []);
  const posted = async () => (existsSync(browserFile('posted.log')) ? (await readFile(browserFile('posted.log'), 'utf8')).trim().split('\n') : []);
  const setBrowser = async ({ mode = 'continue', email = 'social@example.com' } = {}) => {
    await writeFile(browserFile('mode'), mode);
    await writeFile(browserFile('email'), email);
    await rm(browserFile('release'), { force: true });
  };

  before(async () => {
    service = await startServer();
    dir = await mkdtemp(path.join(tmpdir(), 'brimvale-fake-browser-'));
    // The app starts its opener directly: a wrapper names this node and the script.
    const opener = browserFile('open');
    await writeFile(opener, `#!/bin/sh\nexec "${process.execPath}" "${path.join(HERE, 'fake-browser.mjs')}" "$@"\n`);
    await chmod(opener, 0o755);
    app = await startApp({ env: { BRIMVALE_OPENER: opener, FAKE_BROWSER_DIR: dir } });
  });

  after(async () => {
    await app?.close();
    await service?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  /** The sign-in page, signed out, talking to the service under test. */
  async function openSignIn() {
    await app.execute('localStorage.clear()');
    await app.navigate('brimvale://localhost/auth.html');
    assert.ok(await waitFor(() => app.execute(`return !!document.getElementById('auth-google')`)), 'the sign-in page drew its form');
    // The build names another address; this page is pointed at the service of this test.
    await app.execute(`window.projectDomain = ${JSON.stringify(service.url)};`);
  }

  const bannerState = () => app.execute(`const b = document.getElementById('auth-banner');
    return { shown: !b.hidden, text: b.textContent,
      waiting: [...document.querySelectorAll('.auth-provider.waiting')].map((x) => x.dataset.provider) };`);

  async function signedInAs() {
    const url = await waitFor(async () => {
      const u = await app.url();
      return u.endsWith('/dashboard.html') && u;
    });
    assert.equal(url, 'brimvale://localhost/dashboard.html');
    const stored = JSON.parse(await app.execute(`return localStorage.getItem('qv_auth')`));
    const me = await service.api('GET', '/v1/auth/me', { token: stored.access_token });
    assert.equal(me.status, 200);
    return me.body.email_address;
  }

  test('the command opens the provider page through the opener and returns the posted token', async () => {
    await setBrowser();
    const before = (await opened()).length;
    const got = await app.invoke('social_sign_in', { provider: 'GitHub', domain: `${service.url}/` });
    assert.equal(got.ok, true, JSON.stringify(got));
    assert.match(got.value, /^\S{16,}$/);
    const urls = await opened();
    assert.equal(urls.length, before + 1);
    const escaped = service.url.replace(/[.]/g, '\\.');
    assert.match(urls.at(-1), new RegExp(`^${escaped}/auth/social\\?provider=github&port=\\d+&state=[0-9a-f]{32}$`));
    // The token is the provider page's grant: the service exchanges it once.
    const session = await service.api('POST', '/v1/auth/social-login', { body: { provider: 'GitHub', token: got.value } });
    assert.equal(session.status, 200);
    assert.equal(typeof session.body.access_token, 'string');
  });

  test('a refused provider or an address that is not secure opens nothing', async () => {
    const before = (await opened()).length;
    for (const [args, text] of [
      [{ provider: 'Myspace', domain: service.url }, 'Unknown sign-in provider'],
      [{ provider: 'Google', domain: 'http://svc.example' }, 'The server address isn\'t secure'],
    ]) {
      assert.deepEqual(await app.invoke('social_sign_in', args), { ok: false, error: text });
    }
    // A browser the app starts after these is the signal that any earlier
    // start would have been logged by now: only that one may be new.
    const done = (await posted()).length;
    const marker = 'http://127.0.0.1:9/after-refusals';
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: marker }), { ok: true, value: null });
    assert.ok(await waitFor(async () => (await opened()).includes(marker)), 'the marker browser did not start');
    assert.deepEqual((await opened()).slice(before), [marker]);
    // Its failed fetch is logged too; wait for it so later counts start clean.
    assert.ok(await waitFor(async () => (await posted()).length === done + 1));
  });

  test('the Google button signs in through the browser and lands on the dashboard', async () => {
    await setBrowser({ email: 'gia.google@example.com' });
    await openSignIn();
    await app.execute(`document.getElementById('auth-google').click();`);
    assert.equal(await signedInAs(), 'gia.google@example.com');
    assert.match((await opened()).at(-1), /\/auth\/social\?provider=google&/);
  });

  test('a cancel from the desktop side hides the page’s banner and ends the waiting mark', async () => {
    await setBrowser({ mode: 'hold' });
    await openSignIn();
    const before = (await opened()).length;
    await app.execute(`document.getElementById('auth-github').click();`);
    assert.ok(await waitFor(async () => (await opened()).length === before + 1), 'the browser was opened');
    assert.deepEqual(await bannerState(), { shown: true, text: 'Finish signing in with GitHub in your browser…', waiting: ['GitHub'] });

    assert.deepEqual(await app.invoke('social_sign_in_cancel'), { ok: true, value: null });
    const after = await waitFor(async () => {
      const s = await bannerState();
      return !s.shown && s.waiting.length === 0 && s;
    }, 3000);
    assert.deepEqual(after, { shown: false, text: '', waiting: [] });
    // Let the held browser finish: it finds nobody waiting any more.
    const done = (await posted()).length;
    await writeFile(browserFile('release'), '');
    assert.ok(await waitFor(async () => (await posted()).length === done + 1));
    assert.match((await posted()).at(-1), /^failed /);
  });

  test('a second sign-in replaces the first, whose end says nothing', async () => {
    await setBrowser({ mode: 'hold', email: 'second@example.com' });
    await openSignIn();
    const before = (await opened()).length;
    await app.execute(`document.getElementById('auth-google').click();`);
    assert.ok(await waitFor(async () => (await opened()).length === before + 1));
    await app.execute(`document.getElementById('auth-github').click();`);
    assert.ok(await waitFor(async () => (await opened()).length === before + 2));
    // The first wait has ended with "cancelled" once its callback port is
    // closed; the page must keep quiet about it.
    const firstPort = Number(/[?&]port=(\d+)/.exec((await opened()).at(-2))[1]);
    assert.ok(await waitFor(() => portClosed(firstPort)), 'the first callback server still listens');
    assert.deepEqual(await bannerState(), { shown: true, text: 'Finish signing in with GitHub in your browser…', waiting: ['GitHub'] });

    // Both browser tabs go on: the first one's callback server is gone, the second signs in.
    const done = (await posted()).length;
    await writeFile(browserFile('release'), '');
    assert.equal(await signedInAs(), 'second@example.com');
    assert.ok(await waitFor(async () => (await posted()).length === done + 2));
    const last = (await posted()).slice(-2);
    assert.equal(last.filter((l) => l.startsWith('200 ')).length, 1, last.join('\n'));
    assert.equal(last.filter((l) => l.startsWith('failed ')).length, 1, last.join('\n'));
  });
});
