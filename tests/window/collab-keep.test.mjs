// The app's window closed while the web service is down: the last edit and
// rename are kept on this computer, and the next start sends both once the
// project is opened again.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, storeSession, skipWithoutService, configuredServicePort, inApp } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { person, makeProject, serviceDoc, until } from '../helpers/editor-session.mjs';

const skip = skipWithoutService();

async function openProject(app, id) {
  await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
  const booted = await until(async () => (await app.execute('return document.body?.dataset.boot || null')) === 'project', 20000);
  assert.ok(booted, 'the editor bound the project');
}

describe('closing the window while the service is down', { skip }, () => {
  let service;
  let dataDir;
  let home;
  let app;
  const startOwn = () => startServer({ args: ['--port', configuredServicePort(), '--data', dataDir] });

  before(async () => {
    dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-keep-svc-'));
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-keep-home-'));
    service = await startOwn();
  });

  after(async () => {
    await app?.close();
    await service?.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('keeps the edit and the rename, and the next start sends both', async () => {
    const owner = await person(service, 'Kit Keeper');
    const id = await makeProject(owner, 'Kept in the window');
    app = await startApp({ home });
    await storeSession(app, owner.auth);
    await openProject(app, id);
    assert.ok(await until(async () => inApp(app, 'async () => (await import("/assets/js/collab.js")).collabStatus()?.open === true')));
    const nid = await inApp(app, `async ({ state, makeNode }, { saveHistory }, { hooks }) => {
      const n = makeNode('container', 60, 60, 120, 80, null);
      state.nodes.push(n);
      saveHistory();
      hooks.render();
      return n.id;
    }`);
    assert.ok(await until(async () => (await serviceDoc(owner, id))?.nodes?.some((n) => n.id === nid)), 'the box is stored');

    await service.stop();
    await inApp(app, `async ({ state }, { saveHistory }, _h, n) => {
      state.nodes.find((x) => x.id === n).x = 888;
      saveHistory();
      const f = document.getElementById('project-name');
      f.value = 'Renamed with the service down';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    }`, nid);
    const { sent } = await app.closeWindowAndWait(10000);
    assert.equal(sent, 1);
    await app.waitForExit(10000);
    await app.close();

    service = await startOwn();
    app = await startApp({ home });
    await openProject(app, id);
    const stored = await until(async () => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nid)?.x === 888, 20000);
    assert.ok(stored, 'the kept edit reached the service');
    const renamed = await until(async () => (await owner.call('GET', `/v1/project/${id}`)).body?.project?.name === 'Renamed with the service down', 20000);
    assert.ok(renamed, 'the kept rename reached the service');
    assert.equal(await app.execute('return document.getElementById("project-name").value'), 'Renamed with the service down');
  });
});
