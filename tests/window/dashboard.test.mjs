// The dashboard in the real app window against the local web service at the
// address the build gave the pages: signed in through the service's test
// switches, it lists a project created over HTTP, and opening the project
// takes the window to the editor on it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CONFIG = path.join(ROOT, 'desktop/dist/app-config.js');

async function waitFor(check, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await check().catch(() => null);
    if (v) return v;
    if (Date.now() > until) return v;
    await sleep(100);
  }
}

/** The port of the web service address the build wrote into the pages' configuration. */
function configuredPort() {
  const m = /window\.projectDomain = "http:\/\/127\.0\.0\.1:(\d+)"/.exec(readFileSync(CONFIG, 'utf8'));
  return m ? m[1] : null;
}

const skip = (!existsSync(APP_BINARY) && `${APP_BINARY} is not built`)
  || (!existsSync(CONFIG) && 'the build has not written app-config.js')
  || (!configuredPort() && 'the build points the pages at a service that is not on this computer');

describe('the dashboard in the app', { skip }, () => {
  let service;
  let app;

  before(async () => {
    service = await startServer({ args: ['--port', configuredPort()] });
    app = await startApp();
  });

  after(async () => {
    await app?.close();
    await service?.stop();
  });

  test('lists a project created over HTTP and opens it in the editor', async () => {
    const me = await service.signUp('window@example.com', 'Wendy Window');
    const made = await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'From the service' } });
    assert.equal(made.status, 201);
    const id = made.body.uuid;

    // Signed in the way the sign-in page leaves it: the session in local storage.
    const { access_token, access_token_valid_till, refresh_token, user_id, role } = me;
    await app.execute('localStorage.setItem("qv_auth", arguments[0])',
      [JSON.stringify({ access_token, access_token_valid_till, refresh_token, user_id, role })]);
    await app.navigate('brimvale://localhost/dashboard.html');
    const names = await waitFor(async () => {
      const got = await app.execute('return [...document.querySelectorAll("#project-grid .project-name")].map((n) => n.textContent)');
      return got.length ? got : null;
    });
    assert.deepEqual(names, ['From the service']);
    assert.equal(await app.execute('return document.title'), 'Brimvale — Home');

    await app.execute('document.querySelector("#project-grid .project-card .project-name").click()');
    const url = await waitFor(async () => {
      const u = await app.url();
      return u.includes('/editor.html') ? u : null;
    });
    assert.equal(url, `brimvale://localhost/editor.html?id=${id}`);
  });
});
