// Two app windows on one project, two people: one renames a layer, the
// other renames another, the first presses Ctrl+Z once. Only the first
// person's rename goes back, in both windows and in the store.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, storeSession, skipWithoutService, configuredServicePort, inApp } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { person, makeProject, share, serviceDoc, until } from '../helpers/editor-session.mjs';

const skip = skipWithoutService();

// Opens the project in the window and waits until its live session is open.
async function openProject(app, who, id) {
  await storeSession(app, who.auth);
  await app.navigate(`brimvale://localhost/editor.html?id=${encodeURIComponent(id)}`);
  assert.ok(await until(async () => (await app.execute('return document.body?.dataset.boot || null')) === 'project', 45000), 'the editor bound the project');
  assert.ok(await until(async () => inApp(app, 'async () => (await import("/assets/js/collab.js")).collabStatus()?.open === true'), 20000));
}

// A committed rename, as the layer's name field ends with its change.
const rename = (app, nid, name) => inApp(app, `async ({ state }, { saveHistory }, { hooks }, [n, to]) => {
  state.nodes.find((x) => x.id === n).name = to;
  saveHistory();
  hooks.render();
}`, [nid, name]);

const names = (app, ids) => inApp(app, 'async ({ state }, _h, _o, ids) => ids.map((n) => state.nodes.find((x) => x.id === n)?.name ?? null)', ids);

describe('two app windows, one undo', { skip }, () => {
  let service;
  let apps = [];

  before(async () => {
    service = await startServer({ args: ['--port', configuredServicePort()] });
    apps = await Promise.all([startApp(), startApp()]);
  });

  after(async () => {
    await Promise.all(apps.map((a) => a?.close()));
    await service?.stop();
  });

  test('Ctrl+Z in one window takes back that person’s rename and keeps the other person’s', async () => {
    const [a, b] = apps;
    const ada = await person(service, 'Ada Window');
    const ben = await person(service, 'Ben Window');
    const id = await makeProject(ada, 'Two windows');
    await share(ada, id, ben, 'Editor');
    await openProject(a, ada, id);
    const ids = await inApp(a, `async ({ state, makeNode }, { saveHistory }, { hooks }) => {
      const made = ['First', 'Second'].map((name, i) => {
        const n = makeNode('container', 60 + i * 200, 60, 120, 80, null);
        n.name = name;
        state.nodes.push(n);
        return n.id;
      });
      saveHistory();
      hooks.render();
      return made;
    }`);
    await openProject(b, ben, id);
    assert.ok(await until(async () => (await names(b, ids)).join() === 'First,Second', 20000), 'the second window shows both layers');

    await rename(a, ids[0], 'Ada’s name');
    assert.ok(await until(async () => (await names(b, ids))[0] === 'Ada’s name', 20000));
    await rename(b, ids[1], 'Ben’s name');
    assert.ok(await until(async () => (await names(a, ids))[1] === 'Ben’s name', 20000));

    // Ctrl+Z, through the window's own keyboard input.
    await a.execute('document.activeElement?.blur?.()');
    await a.actions([{ type: 'key', id: 'keys', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyUp', value: '\uE009' },
    ] }]);
    const want = 'First,Ben’s name';
    assert.ok(await until(async () => (await names(a, ids)).join() === want, 20000), `the first window: ${await names(a, ids)}`);
    assert.ok(await until(async () => (await names(b, ids)).join() === want, 20000), `the second window: ${await names(b, ids)}`);
    assert.ok(await until(async () => {
      const doc = await serviceDoc(ada, id);
      return ids.map((n) => doc?.nodes?.find((x) => x.id === n)?.name).join() === want;
    }, 20000), 'the store keeps the other person’s rename');
  });
});
