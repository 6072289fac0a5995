// The editor when the web service fails it, in Chromium against the real
// local service: a project that cannot be loaded is covered by a screen
// with "Try again" (never an empty canvas to draw into), and the
// server-down cover goes as soon as live editing is back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPeople, CLOSING, person, makeProject, socketOpen } from '../helpers/editor-session.mjs';
import { startForFile } from '../helpers/browser.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { RETRY_SECONDS } from '../../desktop/dist/assets/js/server-status.js';

let browser;
let service;
let open;

startForFile(startPeople, (started) => ({ browser, service, open } = started));

const box = (id, name) => ({ id, type: 'container', name, parentId: null, children: [], x: 40, y: 40, w: 120, h: 80 });

// Answers the project's own GET with `failures` in turn, then lets it through to the service.
async function failLoads(id, failures) {
  const left = [...failures];
  await browser.route(`**/api/v1/project/${id}`, (route) => {
    if (route.request().method() !== 'GET' || !left.length) return route.continue();
    const next = left.shift();
    if (next === 'gone') return route.abort('connectionrefused');
    return route.fulfill({ status: next, contentType: 'application/json', body: JSON.stringify({ message: 'The database is busy' }) });
  });
  return left;
}

const failedCard = (page) => page.evaluate(() => {
  const card = document.querySelector('.access-gate .access-card');
  return card && {
    kind: card.dataset.kind,
    title: card.querySelector('h1').textContent,
    line: card.querySelector('p').textContent,
    detail: card.querySelector('.access-detail')?.textContent ?? null,
    actions: [...card.querySelectorAll('.access-actions a, .access-actions button')].map((a) => [a.textContent, a.getAttribute('href')]),
  };
});

// What the person could reach behind the cover: the element at the canvas's centre, and the store.
const behind = (page) => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  const r = document.getElementById('canvas-wrap')?.getBoundingClientRect() ?? { left: 0, top: 0, width: 800, height: 600 };
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return {
    covered: !!hit?.closest('.access-gate'),
    projectId: state.projectId ?? null,
    nodes: state.nodes.length,
    toast: document.getElementById('toast')?.textContent ?? '',
  };
});

const nodeNames = (page) => page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes.map((n) => n.name));

test('a project whose load fails shows a screen with "Try again", which loads it in place', async () => {
  const owner = await person(service, 'Fay Failing');
  const id = await makeProject(owner, 'Flaky', { nodes: [box('n1', 'Kept')] });
  const left = await failLoads(id, [500, 'gone']);
  const s = await open(owner, id, { expected: [...CLOSING, /http 500/, /status of 500/, /ERR_CONNECTION_REFUSED/, /Failed to fetch/] });
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'failed');
  assert.deepEqual(await failedCard(s.page), {
    kind: 'failed',
    title: 'Couldn’t load this project',
    line: 'Your project is safe on Brimvale’s server; this window couldn’t open it just now.',
    detail: 'The database is busy',
    actions: [['Try again', null], ['Back to dashboard', '/dashboard.html']],
  });
  const first = await behind(s.page);
  assert.equal(first.covered, true, 'the canvas cannot be reached');
  assert.equal(first.projectId, null);
  assert.equal(first.nodes, 0, 'no scratch document was seeded');
  assert.doesNotMatch(first.toast, /Brimvale ready/);
  assert.equal(await s.page.evaluate(() => document.activeElement?.textContent), 'Try again');

  // The service goes away: trying again keeps the screen, now with the failure's text.
  await s.page.click('.access-retry');
  await waitInPage(s.page, () => document.querySelector('.access-retry')?.textContent === 'Try again'
    && document.querySelector('.access-detail')?.textContent !== 'The database is busy');
  assert.equal(left.length, 0);
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'failed');
  assert.equal((await failedCard(s.page)).kind, 'failed');
  assert.equal((await behind(s.page)).nodes, 0);

  // Back again: the project loads in place, bound and drawn.
  await s.page.click('.access-retry');
  await s.page.waitForFunction(() => document.body.dataset.boot === 'project', null, { timeout: 15000 });
  assert.equal(await s.page.locator('.access-gate').count(), 0);
  const loaded = await behind(s.page);
  assert.equal(loaded.projectId, id);
  assert.equal(loaded.toast, 'Project loaded');
  assert.deepEqual(await nodeNames(s.page), ['Kept']);
  await socketOpen(s.page);
  assert.deepEqual(s.problems, []);
  await s.page.close();
});

test('the server-down cover goes once the collaboration socket is open again', async () => {
  const owner = await person(service, 'Sol Socket');
  const id = await makeProject(owner, 'Live', { nodes: [box('n1', 'Live box')] });
  const s = await open(owner, id, { expected: [...CLOSING, /http 503/, /status of 503/, /ERR_CONNECTION_REFUSED/] });
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'project');
  await socketOpen(s.page);

  await service.call('POST', '/__test/health', { body: { up: false } });
  let back = false;
  try {
    await service.call('POST', '/__test/drop-sockets');
    // The socket cannot come back, asks the service why, and the watch covers the page.
    await s.page.locator('.server-down-screen').waitFor({ state: 'visible', timeout: 20000 });
    await service.call('POST', '/__test/health', { body: { up: true } });
    back = true;
    const upAt = Date.now();
    await s.page.locator('.server-down-screen').waitFor({ state: 'detached', timeout: (RETRY_SECONDS - 20) * 1000 });
    assert.ok(Date.now() - upAt < (RETRY_SECONDS - 20) * 1000);
  } finally {
    if (!back) await service.call('POST', '/__test/health', { body: { up: true } });
  }
  await socketOpen(s.page);
  assert.equal(await s.page.evaluate(() => document.body.classList.contains('server-down')), false);
  // The editor carried on: still bound, nothing reloaded.
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'project');
  assert.deepEqual(await nodeNames(s.page), ['Live box']);
  await s.page.close();
});
