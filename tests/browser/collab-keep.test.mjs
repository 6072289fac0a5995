// Changes the service has not confirmed survive this machine's worst
// moments, between a real editor page in Chromium and the real local web
// service: a page whose renderer crashes with edits made while the service
// was down gets them back at the next open, and leaving when this machine
// can't keep them warns and stays.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serveStatic, startInOrder, pointAtService, STUB_DESKTOP_API } from '../helpers/browser.mjs';
import { blockOutside } from '../helpers/offline.mjs';
import { freePort } from '../helpers/window.mjs';
import {
  launchPeople, openEditor, person, makeProject, socketOpen, addBox, edit, serviceDoc, until, notices,
} from '../helpers/editor-session.mjs';
import { startServer } from '../service/harness.mjs';

// A page that loses its service on purpose logs failed requests and sockets.
const AWAY = [/net::ERR/, /WebSocket/, /Failed to load resource/, /Failed to fetch/, /requestfailed/, /http 50\d/];

let service;
let statics;
let browser;
let stop;
let port;
let dataDir;

// The service on a port and a data folder of this suite's own, so it can stop and start again as the same service.
const startOwn = () => startServer({ args: ['--port', String(port), '--data', dataDir] });

before(async () => {
  port = await freePort();
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-keep-'));
  ({ stop } = await startInOrder(async (own) => {
    own(() => fs.rmSync(dataDir, { recursive: true, force: true }));
    service = await startOwn();
    own(() => service?.stop());
    statics = await serveStatic();
    own(() => statics.close());
    browser = await launchPeople();
    own(() => browser.close());
    await blockOutside(browser);
    return {};
  }));
});

after(() => stop?.());

const served = { get url() { return service.url; } };
const open = (who, id) => openEditor(browser, statics, served, who, `?id=${encodeURIComponent(id)}`, { expected: AWAY });
const storedNode = async (owner, id, nid) => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nid);
const keptEntry = (page, id) => page.evaluate((pid) => localStorage.getItem(`qv_unsent_${pid}`), id);

// Moves a box the way a finished drag does, and sends at once.
const moveBox = (page, nid, x) => edit(page, ({ state }, a) => {
  state.nodes.find((n) => n.id === a.nid).x = a.x;
}, { nid, x }).then(() => page.evaluate(async () => (await import('/assets/js/collab.js')).flushCollab()));

// A project open in a page with one stored box: {owner, id, page, box}.
async function openWithBox(name) {
  const owner = await person(service, name);
  const id = await makeProject(owner, name);
  const { page } = await open(owner, id);
  await socketOpen(page);
  const box = await addBox(page, 'Typed', 60, 60);
  assert.ok(await until(async () => !!(await storedNode(owner, id, box)), 15000), 'the box is stored');
  return { owner, id, page, box };
}

describe('a crash with unsent edits', () => {
  test('the renderer crashes after edits made while the service was down: the next open restores them, says so and stores them', async () => {
    const { owner, id, page, box } = await openWithBox('Cara Crash');
    await service.stop();
    await moveBox(page, box, 432);
    await moveBox(page, box, 433);
    // Kept as soon as the save failed; past that moment the page may die at any time.
    await until(async () => (await keptEntry(page, id))?.includes('433'), 5000);
    const context = page.context();
    const crashed = new Promise((resolve) => page.once('crash', resolve));
    const cdp = await context.newCDPSession(page);
    cdp.send('Page.crash').catch(() => {});
    await crashed;

    service = await startOwn();
    const again = await context.newPage();
    await again.addInitScript(STUB_DESKTOP_API);
    await pointAtService(again, service.url);
    await again.goto(`${statics.url}/editor.html?id=${encodeURIComponent(id)}`);
    await again.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
    assert.ok(await until(async () => (await notices(again)).some((t) => t.includes('Changes restored')), 15000), 'the person is told');
    assert.ok(await until(async () => (await storedNode(owner, id, box))?.x === 433, 20000), 'the last edit is stored');
    assert.ok(await until(async () => (await keptEntry(again, id)) === null, 10000), 'nothing left once it is stored');
    await again.close();
    await page.close();
  });
});
