// Documents whose elements nest past the editor's limit, in real Chromium
// against the real local web service: a stored project that deep (or with
// an element inside itself) opens on a screen that says so, never a blank
// or empty editor; such an update from a collaborator is dropped while the
// page goes on; a design file that deep is refused on the dashboard; a
// document at the limit opens and draws, and a paste that would go past it
// adds nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, pointAtService } from '../helpers/browser.mjs';
import { startPeople, person, makeProject, serviceDoc, accessGate, CLOSING } from '../helpers/editor-session.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { MAX_TREE_DEPTH, DEPTH_TEXTS, MAX_NODES, COUNT_TEXTS } from '../../desktop/dist/assets/js/tree-depth.js';
import { ACCESS_SCREENS } from '../../desktop/dist/assets/js/app-rules.js';
import { MESSAGES } from '../../desktop/dist/assets/js/design-file.js';

let env;

before(async () => {
  env = await startPeople();
});

after(() => env?.stop());

const PAGES = [{ id: 'pg1', name: 'Phone', kind: 'phone' }];

/** A chain of `count` free-positioning containers n1 > n2 > …, linked both ways, on the first page. */
function chain(count) {
  const nodes = [];
  for (let i = 1; i <= count; i++) {
    nodes.push({
      id: `n${i}`, type: 'container', name: `Level ${i}`, parentId: i === 1 ? null : `n${i - 1}`,
      children: i < count ? [`n${i + 1}`] : [], x: i === 1 ? 40 : 1, y: i === 1 ? 40 : 1, w: 300, h: 300, layout: 'stack',
      ...(i === 1 ? { pageId: 'pg1' } : {}),
    });
  }
  return nodes;
}

const documentOf = (nodes) => ({ nodes, nextId: nodes.length + 1, pages: PAGES, nextPageId: 2 });

/** `count` small boxes side by side on the first page, none inside another. */
const flat = (count) => Array.from({ length: count }, (_, i) => ({
  id: `n${i + 1}`, type: 'container', name: `Box ${i + 1}`, parentId: null, pageId: 'pg1', children: [], x: (i % 200) * 12, y: Math.floor(i / 200) * 12, w: 10, h: 10,
}));

/**
 * Opens the editor on project `id` as `who`. `content` stands in for the
 * stored document in the service's answer (as a service that kept such a
 * document from before would answer); with `socket` the collaboration socket
 * is routed through the test, and `toPage(text)` hands the page a message as
 * if the service had sent it.
 */
async function openProject(who, id, { content = null, socket = false } = {}) {
  const { page, problems } = await openPage(env.browser, `${env.statics.url}/assets/icons/logo.svg`, { allow: [...CLOSING] });
  await pointAtService(page, env.service.url);
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = who.auth;
  await page.evaluate((auth) => localStorage.setItem('qv_auth', JSON.stringify(auth)),
    { access_token, access_token_valid_till, refresh_token, user_id, role });
  if (content) {
    await page.route(`**/api/v1/project/${id}`, async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      const res = await route.fetch();
      const body = await res.json();
      body.document = { ...(body.document || {}), content };
      return route.fulfill({ response: res, json: body });
    });
  }
  const sent = [];
  let toPage = null;
  if (socket) {
    await page.routeWebSocket(/\/api\/v1\/ws\/project\//, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        sent.push(m);
        server.send(m);
      });
      toPage = (text) => ws.send(text);
    });
  }
  await page.goto(`${env.statics.url}/editor.html?id=${encodeURIComponent(id)}`);
  await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 30000 });
  return { page, problems, sent, toPage: (text) => toPage(text) };
}


for (const [name, nodes, kind] of [
  ['20,000 levels deep', chain(20000), 'deep'],
  ['with more elements than the editor edits', flat(MAX_NODES + 1), 'many'],
  ['with an element inside itself', (() => {
    const nodes = chain(3);
    nodes[0].parentId = 'n3';
    delete nodes[0].pageId;
    return nodes;
  })(), 'loop'],
]) {
  test(`a stored project ${name} opens on a screen that says why, with the way back, and nothing is sent`, async () => {
    const owner = await person(env.service, 'Deep Owner');
    const id = await makeProject(owner, 'Nested', documentOf(chain(2)));
    const before = await serviceDoc(owner, id);
    const s = await openProject(owner, id, { content: documentOf(nodes), socket: true });
    assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'gate');
    assert.deepEqual(await accessGate(s.page), {
      kind,
      title: ACCESS_SCREENS[kind].title,
      line: ACCESS_SCREENS[kind].line,
      actions: [['Back to dashboard', '/dashboard.html']],
    });
    assert.equal(ACCESS_SCREENS.deep.line, `Its elements are nested more than ${MAX_TREE_DEPTH} levels deep — more than Brimvale can draw. Nothing in it was changed.`);
    // Not an empty editor behind the screen: nothing loaded, nothing editable, nothing drawn.
    assert.deepEqual(await s.page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      return { nodes: state.nodes.length, bound: state.projectId ?? null, readonly: state.readonly === true, drawn: document.querySelectorAll('#canvas .node').length };
    }), { nodes: 0, bound: null, readonly: true, drawn: 0 });
    assert.deepEqual(s.sent, [], 'no socket opened, nothing sent');
    assert.deepEqual(await serviceDoc(owner, id), before);
    assert.deepEqual(s.problems, []);
    await s.page.close();
  });
}

test('a public view of a project 20,000 levels deep shows the screen without actions and loads nothing', async () => {
  const owner = await person(env.service, 'Public Owner');
  const id = await makeProject(owner, 'Public deep', documentOf(chain(2)));
  const link = await owner.call('POST', `/v1/project/${id}/public-link`, { enabled: true });
  const token = link.body.public_token;
  const { page, problems } = await openPage(env.browser, `${env.statics.url}/assets/icons/logo.svg`, { allow: [...CLOSING] });
  await page.route(`**/api/v1/public/${token}`, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.document = { ...(body.document || {}), content: documentOf(chain(20000)) };
    return route.fulfill({ response: res, json: body });
  });
  await page.goto(`${env.service.url}/view/${token}`);
  await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => document.body.dataset.boot), 'gate');
  assert.deepEqual(await accessGate(page), { kind: 'deep', title: ACCESS_SCREENS.deep.title, line: ACCESS_SCREENS.deep.line, actions: [] });
  assert.deepEqual(await page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes.length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a collaborator’s update 20,000 levels deep is dropped and the page goes on with the next one', async () => {
  const owner = await person(env.service, 'Live Owner');
  const id = await makeProject(owner, 'Live', documentOf(chain(3)));
  const s = await openProject(owner, id, { socket: true });
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'project');
  await waitInPage(s.page, async () => (await import('/assets/js/collab.js')).collabStatus()?.open === true);
  const update = (slices) => JSON.stringify({ type: 'doc_update', payload: { slices } });
  s.toPage(update({ nodes: chain(20000), nextId: 20001 }));
  // The next sound update: a name changed on the third level.
  const renamed = chain(3);
  renamed[2].name = 'After the deep one';
  s.toPage(update({ nodes: renamed, nextId: 4 }));
  await waitInPage(s.page, async () => (await import('/assets/js/state.js')).getNode('n3')?.name === 'After the deep one');
  assert.deepEqual(await s.page.evaluate(async () => {
    const { state } = await import('/assets/js/state.js');
    return { nodes: state.nodes.length, drawn: document.querySelectorAll('#canvas .node').length, layers: document.querySelectorAll('#layers-list .layer-item').length };
  }), { nodes: 3, drawn: 3, layers: 3 });
  assert.deepEqual(s.problems, []);
  await s.page.close();
});

test('a document at the limit opens and draws every level; a paste that would go past it adds nothing', async () => {
  const owner = await person(env.service, 'Limit Owner');
  const nodes = chain(MAX_TREE_DEPTH);
  nodes.push({ id: 'box', type: 'container', name: 'Loose box', parentId: null, children: ['inner'], x: 600, y: 40, w: 100, h: 100, layout: 'column', pageId: 'pg1' });
  nodes.push({ id: 'inner', type: 'text', name: 'Inner', parentId: 'box', text: 'Hi', x: 0, y: 0, w: 40, h: 20 });
  const id = await makeProject(owner, 'At the limit', documentOf(nodes));
  const s = await openProject(owner, id);
  assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'project');
  assert.deepEqual(await s.page.evaluate((deepest) => {
    const el = document.getElementById(`node-${deepest}`);
    let levels = 0;
    for (let at = el; at && at.id !== 'canvas'; at = at.parentElement) if (at.classList.contains('node')) levels += 1;
    const box = el.getBoundingClientRect();
    return { drawn: document.querySelectorAll('#canvas .node').length, levels, sized: box.width > 0 && box.height > 0, layers: document.querySelectorAll('#layers-list .layer-item').length };
  }, `n${MAX_TREE_DEPTH}`), { drawn: MAX_TREE_DEPTH + 2, levels: MAX_TREE_DEPTH, sized: true, layers: MAX_TREE_DEPTH + 2 });

  // Copy the loose box (two levels), select the deepest level and paste: it would reach two levels past the limit.
  const paste = (select) => s.page.evaluate(async (sel) => {
    const { state } = await import('/assets/js/state.js');
    state.selected = new Set([sel]);
    const ev = new Event('paste', { bubbles: true, cancelable: true });
    document.dispatchEvent(ev);
  }, select);
  await s.page.evaluate(async () => {
    const { state } = await import('/assets/js/state.js');
    const { copySelected } = await import('/assets/js/operations.js');
    state.selected = new Set(['box']);
    copySelected();
    document.getElementById('toast').textContent = '';
  });
  const steps = await s.page.evaluate(async () => (await import('/assets/js/state.js')).state.history.length);
  await paste(`n${MAX_TREE_DEPTH}`);
  await s.page.waitForFunction((t) => document.getElementById('toast').textContent === t, DEPTH_TEXTS.added);
  assert.deepEqual(await s.page.evaluate(async () => {
    const { state } = await import('/assets/js/state.js');
    return { nodes: state.nodes.length, steps: state.history.length, drawn: document.querySelectorAll('#canvas .node').length };
  }), { nodes: MAX_TREE_DEPTH + 2, steps, drawn: MAX_TREE_DEPTH + 2 });
  // Two levels up from the bottom there is room: the same paste goes in.
  await paste(`n${MAX_TREE_DEPTH - 2}`);
  await waitInPage(s.page, async (n) => (await import('/assets/js/state.js')).state.nodes.length === n, MAX_TREE_DEPTH + 4);
  assert.deepEqual(s.problems, []);
  await s.page.close();
});

for (const [what, nodes, text] of [
  ['20,000 levels deep', chain(20000), MESSAGES.tooDeep],
  ['with more elements than the editor edits', flat(MAX_NODES + 1), COUNT_TEXTS.refused],
]) {
  test(`a design file ${what} is refused on the dashboard with its text, and no project is left`, async () => {
    const reader = await person(env.service, 'Ivy Importer');
    const { page, problems } = await openPage(env.browser, `${env.statics.url}/assets/icons/logo.svg`, { allow: [...CLOSING] });
    await pointAtService(page, env.service.url);
    const { access_token, access_token_valid_till, refresh_token, user_id, role } = reader.auth;
    await page.evaluate((auth) => localStorage.setItem('qv_auth', JSON.stringify(auth)),
      { access_token, access_token_valid_till, refresh_token, user_id, role });
    await page.goto(`${env.statics.url}/dashboard.html`);
    await page.waitForSelector('#project-grid .home-empty');
    const file = {
      format: 'brimvale-design', version: 1, name: 'Deep', exported_at: new Date().toISOString(), content: documentOf(nodes), images: {},
    };
    await page.setInputFiles('#import-input', { name: 'Deep.brimvale', mimeType: 'application/octet-stream', buffer: Buffer.from(JSON.stringify(file)) });
    await page.waitForFunction((t) => document.getElementById('home-toast').textContent === t, text);
    assert.deepEqual((await reader.call('GET', '/v1/project')).body, []);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
