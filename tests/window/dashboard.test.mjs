// The dashboard in the real app window against the local web service (the
// test build follows the service a test names): signed in through the
// service's test switches, it lists a project created over HTTP, opening the
// project takes the window to the editor on it (a right or middle click does
// not), the editor draws and uploads the project's picture under WebKitGTK,
// and an editor left for the dashboard is not kept in memory for going back.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startApp, storeSession, clickElement, APP_BINARY } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { BOOT_PROJECT } from '../helpers/canvas.mjs';

const skip = !existsSync(APP_BINARY) && `${APP_BINARY} is not built`;

describe('the dashboard in the app', { skip }, () => {
  let service;
  let app;

  before(async () => {
    service = await startServer();
    app = await startApp({ env: { BRIMVALE_SERVICE_URL: service.url } });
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
    await storeSession(app, me);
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

  test('a right or middle click on a card in WebKitGTK leaves the dashboard where it is', async () => {
    const me = await service.signUp('clicks@example.com', 'Carl Clicks');
    assert.equal((await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Not by the right' } })).status, 201);
    await storeSession(app, me);
    await app.navigate('brimvale://localhost/dashboard.html');
    assert.ok(await waitFor(() => app.execute('return !!document.querySelector("#project-grid .project-card")')));
    // What the page was told, kept across a page change for the message.
    await app.execute(`window.__stayed = 'same page'; sessionStorage.setItem('clicks', '');
      for (const t of ['mousedown', 'mouseup', 'click']) {
        document.addEventListener(t, (e) => sessionStorage.setItem('clicks', sessionStorage.getItem('clicks') + ' ' + t + e.button), true);
      }`);
    const at = await app.execute(`const b = document.querySelector('#project-grid .project-card').getBoundingClientRect();
      return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];`);
    for (const button of [1, 2]) {
      await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: 'viewport', x: at[0], y: at[1], duration: 0 },
        { type: 'pointerDown', button }, { type: 'pointerUp', button },
      ] }]);
    }
    // Both clicks have reached the page (a click that leaves would have left by its press and release).
    const seen = () => app.execute("return sessionStorage.getItem('clicks')");
    const reached = (t) => /mousedown1/.test(t) && /mousedown2/.test(t) && (t.match(/mouseup/g) ?? []).length === 2;
    assert.ok(await waitFor(async () => reached(await seen())), `events seen: ${await seen()}`);
    assert.match(await app.url(), /\/dashboard\.html$/, `events seen: ${await app.execute("return sessionStorage.getItem('clicks')")}`);
    // A frame later the page is still the one that took the clicks.
    assert.equal(await app.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(window.__stayed)));'), 'same page');
  });

  test('the editor in WebKitGTK draws a project’s picture and uploads it with the type it really has', async () => {
    const me = await service.signUp('webkit@example.com', 'Walt Webkit');
    const made = await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Pictured in WebKit' } });
    const id = made.body.uuid;
    const content = {
      nodes: [
        { id: 'n1', type: 'frame', name: 'home', parentId: null, children: ['n2'], x: 0, y: 0, w: 393, h: 852, fill: '#ffffff', layout: 'stack' },
        { id: 'n2', type: 'container', name: 'hero', parentId: 'n1', children: [], x: 20, y: 40, w: 353, h: 300, fill: '#e0245e' },
      ],
      nextId: 3,
    };
    assert.equal((await service.api('PUT', `/v1/project/${id}`, { token: me.access_token, body: { content, version: 1 } })).status, 200);
    await storeSession(app, me);
    await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
    await waitFor(() => app.execute('return document.body.dataset.started === "1"'));
    // Loaded as the editor's boot will: document, seeding, first commit, the canvas, thumbnails; then leaving.
    const booted = await app.execAsync(BOOT_PROJECT, [id]);
    assert.equal(booted.error, undefined, booted.error);
    const left = await app.execAsync(`const [done] = arguments;
      (async () => {
        const thumbnail = await import('/assets/js/thumbnail.js');
        await window.__brimvaleBeforeClose();
        // Leaving waits a bounded time; the upload goes on past it, so a loaded machine still gets there.
        await thumbnail.updateThumbnail();
        return thumbnail.serviceFingerprint();
      })().then(done, (e) => done('failed: ' + e));`);
    assert.match(String(left), /^[0-9a-f]{32}$/);
    const listed = (await service.api('GET', '/v1/project', { token: me.access_token })).body.find((p) => p.uuid === id);
    const picture = await service.api('GET', `/v1/image/${listed.thumbnail_image.uuid}`, { token: me.access_token });
    const webp = picture.bytes.subarray(8, 12).toString() === 'WEBP';
    const png = picture.bytes.subarray(1, 4).toString() === 'PNG';
    assert.ok(webp || png, 'a WebP or PNG picture');
    assert.equal(picture.headers.get('content-type'), webp ? 'image/webp' : 'image/png');
    assert.equal((await service.api('GET', `/v1/project/${id}`, { token: me.access_token })).body.project.thumbnail_sig, left);
  });

  test('an editor left for the dashboard is dropped, not kept whole for going back', async () => {
    const me = await service.signUp('leaving@example.com', 'Lee Leaving');
    const id = (await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Left behind' } })).body.uuid;
    await storeSession(app, me);
    await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
    assert.ok(await waitFor(() => app.execute('return document.body?.dataset.boot === "project"'), 30000), 'the editor opened the project');
    await app.execute('window.__leftHere = true');
    await clickElement(app, '#nav-home');
    assert.ok(await waitFor(() => app.execute('return location.pathname === "/dashboard.html" && document.body?.dataset.started === "1"'), 30000),
      'the editor\'s own button went to the dashboard');
    // Going back finds the editor only if the engine kept the page, with everything it held.
    await app.execute('history.back()');
    assert.ok(await waitFor(() => app.execute('return location.pathname === "/editor.html" && document.readyState === "complete"'), 30000));
    assert.equal(await app.execute('return window.__leftHere ?? null'), null, 'the editor came back from memory instead of loading anew');
  });
});
