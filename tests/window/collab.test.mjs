// The app and a browser page on one project: the app opens the project from
// its dashboard, edits travel both ways live through the local web service,
// and closing the window right after an edit and a rename loses neither.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, storeSession, skipWithoutService, configuredServicePort, inApp } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { serveStatic } from '../helpers/browser.mjs';
import {
  launchPeople, CLOSING, person, makeProject, share, openEditor, socketOpen, addBox, drawn, serviceDoc, until,
} from '../helpers/editor-session.mjs';
import { waitInPage } from '../helpers/wait.mjs';

const skip = skipWithoutService();

describe('the app and a browser page on one project', { skip }, () => {
  let service;
  let statics;
  let browser;
  let app;

  before(async () => {
    service = await startServer({ args: ['--port', configuredServicePort()] });
    statics = await serveStatic();
    browser = await launchPeople();
    await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
    app = await startApp();
  });

  after(async () => {
    await app?.close();
    await browser?.close();
    await statics?.close();
    await service?.stop();
  });

  test('opened from the dashboard, edits go both ways live and closing the window keeps the last ones', async () => {
    const owner = await person(service, 'Wren Window');
    const guest = await person(service, 'Bea Browser');
    const id = await makeProject(owner, 'Window and browser');
    await share(owner, id, guest, 'Editor');

    await storeSession(app, owner.auth);
    await app.navigate('brimvale://localhost/dashboard.html');
    await until(async () => (await app.execute('return document.querySelectorAll("#project-grid .project-card").length')) === 1);
    await app.execute('document.querySelector("#project-grid .project-card .project-name").click()');
    const booted = await until(async () => (await app.execute('return document.body?.dataset.boot || null')) === 'project', 20000);
    assert.ok(booted, 'the editor bound the project');
    assert.equal(await app.url(), `brimvale://localhost/editor.html?id=${id}`);
    assert.equal(await app.execute('return document.getElementById("project-name").value'), 'Window and browser');
    assert.ok(await until(async () => inApp(app, 'async () => (await import("/assets/js/collab.js")).collabStatus()?.open === true')));

    const b = await openEditor(browser, statics, service, guest, `?id=${encodeURIComponent(id)}`,
      { expected: CLOSING });
    await socketOpen(b.page);

    // The app draws a container; the browser page shows it.
    const fromApp = await inApp(app, `async ({ state, makeNode }, { saveHistory }, { hooks }) => {
      const n = makeNode('container', 60, 60, 120, 80, null);
      n.name = 'Drawn in the app';
      state.nodes.push(n);
      saveHistory();
      hooks.render();
      return n.id;
    }`);
    await drawn(b.page, fromApp);

    // The browser page draws one; the app shows it.
    const fromBrowser = await addBox(b.page, 'Drawn in the browser', 300, 60);
    const shown = await until(async () => app.execute('return !!document.getElementById(arguments[0])', [`node-${fromBrowser}`]));
    assert.ok(shown, 'the app drew the browser page’s container');

    // An edit and a rename, then the window closes at once: both reach the service.
    await inApp(app, `async ({ state }, { saveHistory }, _h, nid) => {
      state.nodes.find((n) => n.id === nid).x = 777;
      saveHistory();
      const f = document.getElementById('project-name');
      f.value = 'Renamed as it closed';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    }`, fromApp);
    const { sent } = await app.closeWindowAndWait(10000);
    assert.equal(sent, 1);
    await app.waitForExit(10000);
    const doc = await serviceDoc(owner, id);
    assert.equal(doc.nodes.find((n) => n.id === fromApp)?.x, 777);
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.name, 'Renamed as it closed');
    // The browser page got the last edit too.
    await waitInPage(b.page, async (nid) => (await import('/assets/js/state.js')).state.nodes.find((n) => n.id === nid)?.x === 777, fromApp);
    await b.page.close();
  });
});
