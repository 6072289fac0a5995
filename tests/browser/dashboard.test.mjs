// The dashboard in real Chromium against the real local web service: the
// project list and its order, new project, pins, deleting (also refused),
// design files out and back in, invitations, the profile, feedback at its
// daily cap, the server-down cover, and names from the service that try to
// run as markup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchBrowser, serveStatic, openPage, pointAtService } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

const HOSTILE = '<img src=x onerror="window.__pwned=1">Evil & co';

let browser;
let statics;
let service;
let people = 0;

before(async () => {
  service = await startServer();
  statics = await serveStatic();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
});

/** A new signed-up person on `svc` with a helper for their own calls. */
async function person(name = 'Dana Dashboard', svc = service) {
  people += 1;
  const email = `person${people}-${Date.now()}@example.com`;
  const auth = await svc.signUp(email, name, 'dash-pass1');
  const call = async (method, p, body, extra = {}) => {
    const r = await svc.api(method, p, { token: auth.access_token, body, ...extra });
    return r;
  };
  return { email, auth, call, name };
}

async function project(owner, name, content) {
  const r = await owner.call('POST', '/v1/project', { name });
  assert.equal(r.status, 201, JSON.stringify(r.body));
  if (content) assert.equal((await owner.call('PUT', `/v1/project/${r.body.uuid}`, { content, version: 1 })).status, 200);
  // Modification times are in milliseconds; keep every project apart: the clock has moved past
  // this project's time once it reads later than the answer's arrival.
  const stamp = Date.now();
  await waitFor(() => Date.now() > stamp, 1000, 1);
  return r.body.uuid;
}

/**
 * Opens the dashboard signed in as `who` against `svc`. `expected` lists the
 * problems the test provokes on purpose; `desktop` false opens it without the
 * stand-in page API, as a plain browser does. `storage` (key → value) is put
 * in local storage before the page opens.
 */
async function open(who, { hash = '', expected = [], svc = service, desktop = true, storage = {} } = {}) {
  const { page, problems } = await openPage(browser, `${statics.url}/assets/icons/logo.svg`, { allow: expected, desktop });
  await pointAtService(page, svc.url);
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = who.auth;
  const entries = { ...storage, qv_auth: { access_token, access_token_valid_till, refresh_token, user_id, role } };
  await page.evaluate((all) => {
    for (const [key, value] of Object.entries(all)) localStorage.setItem(key, JSON.stringify(value));
  }, entries);
  await page.goto(`${statics.url}/dashboard.html${hash}`);
  return { page, problems };
}

const cardNames = (page) => page.locator('#project-grid .project-card .project-name').allTextContents();
const toastText = (page) => page.locator('#home-toast').textContent();
// Leaving the page cuts its health check short, and the editor asks for its faces from outside.
const LEAVING = [/api\/v1\/health net::ERR_ABORTED/, /fonts\.googleapis\.com/, /Failed to load resource: net::ERR_FAILED/];
const waitToast = (page, text) => page.waitForFunction((t) => document.getElementById('home-toast').textContent === t, text);

describe('the dashboard', () => {
  test('lists the projects pinned first, then the newest, with search and filter', async () => {
    const me = await person();
    const other = await person('Olga Other');
    const a = await project(me, 'Alpha');
    const b = await project(me, 'Bravo');
    const c = await project(me, 'Charlie');
    const d = await project(me, 'Delta');
    await project(me, 'Echo');
    // Saving Alpha makes it the newest.
    assert.equal((await me.call('PUT', `/v1/project/${a}`, { content: { nodes: [] }, version: 1 })).status, 200);
    for (const id of [b, d]) assert.equal((await me.call('POST', `/v1/project/${id}/pin`, { pinned: true })).status, 200);
    const shared = await project(other, 'Shared one');
    const inv = await other.call('POST', `/v1/project/${shared}/collaborators`, { email_address: me.email, role: 'Viewer' });
    assert.equal((await me.call('PATCH', `/v1/project/${shared}/collaborators/${inv.body.uuid}`, { status: 'Accepted' })).status, 200);

    const { page, problems } = await open(me, { expected: LEAVING });
    await page.waitForSelector('#project-grid .project-card');
    assert.deepEqual(await cardNames(page), ['Delta', 'Bravo', 'Shared one', 'Alpha', 'Echo', 'Charlie']);
    assert.equal(await page.title(), 'Brimvale — Home');
    const first = page.locator('.project-card').first();
    assert.equal(await first.locator('.project-edited').textContent(), 'Edited just now');
    assert.equal(await first.locator('.project-letter').textContent(), 'D');
    assert.equal(await first.locator('.project-pin').getAttribute('title'), 'Unpin');
    // Export only on projects the person owns.
    assert.equal(await page.locator('.project-card', { hasText: 'Shared one' }).locator('.project-export').count(), 0);
    assert.equal(await first.locator('.project-export').getAttribute('title'), 'Export design file');

    await page.fill('#project-search', 'HARL');
    assert.deepEqual(await cardNames(page), ['Charlie']);
    await page.fill('#project-search', 'zzz');
    assert.equal(await page.locator('#project-grid').textContent(), 'No projects match “zzz”.');
    await page.fill('#project-search', '');
    await page.click('#project-filter [data-filter="shared"]');
    assert.deepEqual(await cardNames(page), ['Shared one']);
    await page.click('#project-filter [data-filter="owned"]');
    assert.deepEqual(await cardNames(page), ['Delta', 'Bravo', 'Alpha', 'Echo', 'Charlie']);

    // Opening a card goes to the editor on that project.
    await page.locator('.project-card', { hasText: 'Charlie' }).locator('.project-name').click();
    await page.waitForURL(`**/editor.html?id=${c}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a long list shows its first cards at once and all of them in order; a search meanwhile drops the rest', async () => {
    const me = await person();
    const names = [];
    for (let i = 0; i < 75; i++) {
      names.push(`Long ${String(i).padStart(2, '0')}`);
      await project(me, names.at(-1));
    }
    const newestFirst = [...names].reverse();
    const { page, problems } = await open(me);
    await page.waitForFunction(() => document.querySelectorAll('#project-grid .project-card').length === 75);
    assert.deepEqual(await cardNames(page), newestFirst);

    // A search typed in the same task that drew the first cards: the cards still to come belong to the old list.
    await page.fill('#project-search', 'Long 7');
    const counts = await page.evaluate(() => new Promise((resolve) => {
      const grid = document.getElementById('project-grid');
      const search = document.getElementById('project-search');
      const type = (text) => {
        search.value = text;
        search.dispatchEvent(new Event('input'));
      };
      type('');
      const first = grid.querySelectorAll('.project-card').length;
      type('Long 0');
      setTimeout(() => resolve({ first, after: grid.querySelectorAll('.project-card').length }), 300);
    }));
    assert.ok(counts.first > 0 && counts.first < 75, `first frame drew ${counts.first} cards`);
    assert.equal(counts.after, 10);
    assert.deepEqual(await cardNames(page), newestFirst.filter((n) => n.startsWith('Long 0')));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('new project opens the editor on it', async () => {
    const me = await person();
    const { page, problems } = await open(me, { expected: LEAVING });
    await page.waitForSelector('#project-grid .home-empty');
    assert.equal(await page.locator('#project-grid').textContent(), 'No projects yet. Click “New project” to start.');
    await page.click('#new-project');
    await page.waitForURL(/\/editor\.html\?id=/);
    const id = new URL(page.url()).searchParams.get('id');
    const list = await me.call('GET', '/v1/project');
    assert.deepEqual(list.body.map((p) => [p.uuid, p.name, p.owned]), [[id, 'Untitled Project', true]]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the empty list says so across the grid; a card opens on the main button only', async () => {
    const me = await person();
    const { page, problems } = await open(me, { expected: LEAVING });
    const empty = await page.waitForSelector('#project-grid .home-empty');
    const [box, grid, line] = await page.evaluate(() => {
      const el = document.querySelector('#project-grid .home-empty');
      const r = el.getBoundingClientRect();
      return [{ w: r.width, h: r.height }, document.getElementById('project-grid').getBoundingClientRect().width,
        parseFloat(getComputedStyle(el).lineHeight) + parseFloat(getComputedStyle(el).paddingTop) * 2];
    });
    assert.ok(Math.abs(box.w - grid) < 1, `the message spans the grid (${box.w} of ${grid} px)`);
    assert.ok(box.h <= line + 1, `the message is one line (${box.h} px)`);
    assert.ok(await empty.isVisible());
    const id = await project(me, 'Right and left');
    await page.evaluate(async () => (await import('/assets/js/home-projects.js')).loadProjects());
    const card = page.locator('#project-grid .project-card');
    await card.waitFor();
    // The middle and the right button open nothing, also when the engine ends
    // their press with a click (WebKitGTK's can even claim the main button).
    for (const button of [1, 2]) {
      await card.click({ button: button === 1 ? 'middle' : 'right' });
      await card.dispatchEvent('click', { button, bubbles: true });
      await card.dispatchEvent('mousedown', { button, bubbles: true });
      await card.dispatchEvent('click', { button: 0, bubbles: true });
    }
    await page.waitForTimeout(300);
    assert.match(page.url(), /dashboard\.html/);
    await card.click();
    await page.waitForURL(new RegExp(`/editor\\.html\\?id=${id}`));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('pin and unpin move the card and reach the service', async () => {
    const me = await person();
    await project(me, 'Older');
    await project(me, 'Newer');
    const { page, problems } = await open(me);
    await page.waitForSelector('.project-card');
    assert.deepEqual(await cardNames(page), ['Newer', 'Older']);
    await page.locator('.project-card', { hasText: 'Older' }).locator('.project-pin').click();
    assert.deepEqual(await cardNames(page), ['Older', 'Newer'], 'moves at once');
    await page.waitForFunction(() => document.querySelector('.project-card .project-pin').title === 'Unpin');
    const pinned = async () => (await me.call('GET', '/v1/project')).body.filter((p) => p.pinned).map((p) => p.name);
    assert.deepEqual(await waitFor(async () => { const p = await pinned(); return p.length && p; }), ['Older']);

    await page.locator('.project-card', { hasText: 'Older' }).locator('.project-pin').click();
    assert.deepEqual(await cardNames(page), ['Newer', 'Older']);
    assert.deepEqual(await waitFor(async () => { const p = await pinned(); return !p.length && p; }), []);

    // A refused pin flips back and says why.
    await page.route('**/pin', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"message":"Pins are resting"}' }));
    await page.locator('.project-card', { hasText: 'Older' }).locator('.project-pin').click();
    await waitToast(page, 'Pins are resting');
    assert.deepEqual(await cardNames(page), ['Newer', 'Older']);
    assert.deepEqual(problems.filter((p) => !/500/.test(p)), []);
    await page.close();
  });

  test('delete asks first, removes at once, and puts the card back when the service refuses', async () => {
    const me = await person();
    const owner = await person('Otto Owner');
    await project(me, 'Keep me');
    const doomed = await project(me, 'Doomed');
    const theirs = await project(owner, 'Not yours');
    const inv = await owner.call('POST', `/v1/project/${theirs}/collaborators`, { email_address: me.email, role: 'Editor' });
    await me.call('PATCH', `/v1/project/${theirs}/collaborators/${inv.body.uuid}`, { status: 'Accepted' });

    const { page, problems } = await open(me, { expected: [/http 403: .*\/api\/v1\/project\//, /status of 403/] });
    await page.waitForSelector('.project-card');
    const card = (name) => page.locator('.project-card', { hasText: name });

    await card('Doomed').locator('.project-delete').click();
    const dialog = page.locator('#confirm-modal');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await dialog.locator('.confirm-title').textContent(), 'Delete project?');
    assert.equal(await dialog.locator('.confirm-message').textContent(), '“Doomed” will be permanently deleted. This can’t be undone.');
    assert.equal(await dialog.locator('.confirm-message b').textContent(), 'Doomed');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await card('Doomed').count(), 1, 'Cancel keeps it');
    assert.equal((await me.call('GET', `/v1/project/${doomed}`)).status, 200);

    await card('Doomed').locator('.project-delete').click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await waitToast(page, 'Project deleted');
    assert.equal(await card('Doomed').count(), 0);
    assert.equal((await me.call('GET', `/v1/project/${doomed}`)).status, 404);

    // Only the owner may delete: the card goes at once and comes back when the service says no.
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(`**/api/v1/project/${theirs}`, async (route) => {
      if (route.request().method() === 'DELETE') await held;
      await route.continue();
    });
    const before = await cardNames(page);
    await card('Not yours').locator('.project-delete').click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => ![...document.querySelectorAll('.project-name')].some((n) => n.textContent === 'Not yours'));
    release();
    await waitToast(page, 'Only the project’s owner can do that');
    assert.deepEqual(await cardNames(page), before, 'the card is back in its place');
    assert.equal((await owner.call('GET', `/v1/project/${theirs}`)).status, 200);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a design file exported by one person is imported by another as their own, images uploaded again', async () => {
    const author = await person('Ada Author');
    const reader = await person('Rex Reader');
    const pid = await project(author, 'Shop / App: v2*');
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64');
    const gif = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');
    const up = async (bytes, type) => (await author.call('POST', `/v1/project/${pid}/image`, undefined, { raw: bytes, type })).body.uuid;
    const pngId = await up(png, 'image/png');
    const gifId = await up(gif, 'image/gif');
    const content = {
      nodes: [
        { id: 'n1', type: 'frame', name: 'home', parentId: null, children: ['n2', 'n3'], x: 0, y: 0, w: 393, h: 852 },
        { id: 'n2', type: 'image', name: 'Image', parentId: 'n1', src: `img:${pngId}`, x: 0, y: 0, w: 10, h: 10 },
        { id: 'n3', type: 'text', name: 'Text', parentId: 'n1', children: [], text: `caption img:${gifId}` },
      ],
      nextId: 4,
      mockSets: [{ id: 'mock1', name: 'people', data: [{ photo: `img:${gifId}` }] }],
    };
    assert.equal((await author.call('PUT', `/v1/project/${pid}`, { content, version: 1 })).status, 200);

    const out = await open(author);
    await out.page.waitForSelector('.project-card');
    const [download] = await Promise.all([
      out.page.waitForEvent('download'),
      out.page.locator('.project-card .project-export').click(),
    ]);
    assert.equal(download.suggestedFilename(), 'Shop App v2.brimvale');
    await waitToast(out.page, 'Exported Shop App v2.brimvale');
    const text = await readFile(await download.path(), 'utf8');
    const file = JSON.parse(text);
    assert.deepEqual(Object.keys(file), ['format', 'version', 'name', 'exported_at', 'content', 'images']);
    assert.equal(file.name, 'Shop / App: v2*');
    assert.deepEqual(file.content.nodes, content.nodes);
    assert.deepEqual(Object.keys(file.images).sort(), [pngId, gifId].sort());
    assert.deepEqual(Buffer.from(file.images[pngId].data, 'base64'), png);
    assert.equal(file.images[gifId].type, 'image/gif');
    assert.deepEqual(out.problems, []);
    await out.page.close();

    const { page, problems } = await open(reader);
    await page.waitForSelector('#project-grid .home-empty');
    // Not a design file: refused, nothing created.
    await page.setInputFiles('#import-input', { name: 'notes.json', mimeType: 'application/json', buffer: Buffer.from('{"hello":1}') });
    await waitToast(page, 'This isn’t a Brimvale design file');
    assert.deepEqual((await reader.call('GET', '/v1/project')).body, []);

    await page.setInputFiles('#import-input', { name: 'Shop.brimvale', mimeType: 'application/octet-stream', buffer: Buffer.from(text) });
    // An imported name loses its path separators.
    await waitToast(page, 'Imported “Shop App: v2*”');
    await page.waitForSelector('.project-card');
    assert.deepEqual(await cardNames(page), ['Shop App: v2*']);
    assert.equal(await page.locator('#import-design').textContent(), 'Import design');
    assert.equal(await page.locator('#import-design').isEnabled(), true);

    const list = (await reader.call('GET', '/v1/project')).body;
    assert.deepEqual(list.map((p) => [p.name, p.owned]), [['Shop App: v2*', true]]);
    const doc = (await reader.call('GET', `/v1/project/${list[0].uuid}`)).body;
    assert.equal(doc.role, 'Owner');
    const got = doc.document.content;
    const newPng = got.nodes[1].src.slice(4);
    const newGif = got.mockSets[0].data[0].photo.slice(4);
    assert.notEqual(newPng, pngId);
    assert.notEqual(newGif, gifId);
    assert.equal(got.nodes[2].text, `caption img:${gifId}`, 'a text that only mentions a reference stays');
    assert.deepEqual({ ...got, nodes: got.nodes.map((n) => ({ ...n, src: n.src && 'ref' })), mockSets: 0 },
      { ...content, nodes: content.nodes.map((n) => ({ ...n, src: n.src && 'ref' })), mockSets: 0 });
    // The reader's own copies hold the same bytes; the author's originals stay closed to them.
    const again = await reader.call('GET', `/v1/image/${newPng}`);
    assert.deepEqual([again.status, again.headers.get('content-type')], [200, 'image/png']);
    assert.deepEqual(again.bytes, png);
    assert.equal((await reader.call('GET', `/v1/image/${newGif}`)).headers.get('content-type'), 'image/gif');
    assert.equal((await reader.call('GET', `/v1/image/${pngId}`)).status, 403);

    // A file without a name of its own takes its file name, less what would disguise it.
    const nameless = JSON.parse(text);
    delete nameless.name;
    await page.setInputFiles('#import-input', { name: 'Invoice\u202egpj.exe.brimvale', mimeType: 'application/octet-stream', buffer: Buffer.from(JSON.stringify(nameless)) });
    await waitToast(page, 'Imported “Invoicegpj.exe”');
    assert.deepEqual((await reader.call('GET', '/v1/project')).body.map((p) => p.name).sort(), ['Invoicegpj.exe', 'Shop App: v2*']);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('invitations are listed as text, declined and accepted', async () => {
    const me = await person();
    const owner = await person('Ivy Inviter');
    const one = await project(owner, 'Garden');
    const two = await project(owner, HOSTILE);
    await owner.call('POST', `/v1/project/${one}/collaborators`, { email_address: me.email, role: 'Editor' });
    await owner.call('POST', `/v1/project/${two}/collaborators`, { email_address: me.email, role: 'Viewer' });

    const { page, problems } = await open(me, { hash: '#requests' });
    await page.waitForSelector('.invite-row');
    assert.equal(await page.locator('#requests-badge').textContent(), '2');
    assert.equal(await page.locator('#requests-list h2').textContent(), 'Pending invitations');
    const hostile = page.locator('.invite-row', { hasText: 'Evil & co' });
    assert.equal(await hostile.locator('.invite-name').textContent(), HOSTILE);
    assert.equal(await hostile.locator('.invite-avatar').textContent(), '<');
    assert.equal(await hostile.locator('.hint').textContent(), 'You\'re invited as Viewer');
    assert.equal(await page.locator('.invite-row img').count(), 0);

    await hostile.getByRole('button', { name: 'Decline' }).click();
    await waitToast(page, 'Invitation declined');
    await page.waitForFunction(() => document.querySelectorAll('.invite-row').length === 1);
    assert.equal(await page.locator('#requests-badge').textContent(), '1');

    await page.locator('.invite-row', { hasText: 'Garden' }).getByRole('button', { name: 'Accept' }).click();
    await waitToast(page, 'Invitation accepted — the project is now in your list');
    await page.waitForFunction(() => document.getElementById('requests-list').textContent === 'No pending invitations.');
    assert.equal(await page.locator('#requests-badge').textContent(), '');
    await page.click('.home-nav-btn[data-section="projects"]');
    await page.waitForSelector('.project-card');
    assert.deepEqual(await cardNames(page), ['Garden']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the profile: name and bio saved, a photo put up and taken down', async () => {
    const me = await person('Rosa Profile');
    const { page, problems } = await open(me, { hash: '#account' });
    await page.waitForFunction(() => document.getElementById('profile-full-name').value === 'Rosa Profile');
    assert.deepEqual(await page.locator('.home-sidebar .profile-email').textContent(), me.email);
    assert.match(await page.locator('.home-sidebar .profile-avatar').getAttribute('src'), /^data:image\/svg\+xml,/);
    assert.equal(await page.locator('#photo-remove').isHidden(), true);

    const sent = [];
    page.on('request', (r) => { if (r.url().includes('/api/v1/auth/me')) sent.push(r.method()); });
    await page.fill('#profile-full-name', '  Rosa  ');
    await page.click('#profile-form button[type=submit]');
    await waitToast(page, 'Full name must be 6 characters or more');
    await page.fill('#profile-full-name', '  Rosa Renamed ');
    await page.fill('#profile-bio', 'Draws screens.');
    await page.click('#profile-form button[type=submit]');
    await waitToast(page, 'Profile saved');
    assert.equal(await page.locator('.home-sidebar .profile-name').textContent(), 'Rosa Renamed');
    const me1 = (await me.call('GET', '/v1/auth/me')).body;
    assert.deepEqual([me1.full_name, me1.biography], ['Rosa Renamed', 'Draws screens.']);

    // A photo of 2 MB + 1 byte is refused without a request.
    await page.setInputFiles('#photo-input', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(2 * 1024 * 1024 + 1) });
    await waitToast(page, 'Image must be under 2MB');
    await page.setInputFiles('#photo-input', { name: 'x.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>') });
    await waitToast(page, 'Use a JPG, PNG, GIF or WebP image');
    assert.deepEqual(sent.filter((m) => m === 'PUT'), []);

    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/eL9GtQAAAABJRU5ErkJggg==', 'base64');
    await page.setInputFiles('#photo-input', { name: 'me.png', mimeType: 'image/png', buffer: png });
    await waitToast(page, 'Photo updated');
    await page.waitForFunction(() => [...document.querySelectorAll('.profile-avatar')].every((i) => i.src.startsWith('blob:')));
    assert.equal(await page.locator('#photo-remove').isVisible(), true);
    const pic = (await me.call('GET', '/v1/auth/me')).body.profile_picture;
    assert.deepEqual((await me.call('GET', `/v1/image/${pic.uuid}`)).bytes, png);

    await page.click('#photo-remove');
    await waitToast(page, 'Photo removed');
    await page.waitForFunction(() => [...document.querySelectorAll('.profile-avatar')].every((i) => i.src.startsWith('data:image/svg+xml')));
    assert.equal((await me.call('GET', '/v1/auth/me')).body.profile_picture, null);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('feedback counts down to the daily cap and then stops', async () => {
    const me = await person();
    for (let i = 0; i < 3; i++) assert.equal((await me.call('POST', '/v1/feedback', { type: 'Idea', message: `idea ${i}` })).status, 201);
    const { page, problems } = await open(me, { hash: '#feedback', expected: [/http 429: /, /status of 429/] });
    await page.waitForFunction(() => document.getElementById('feedback-left').textContent === '2 of 5 left today');
    assert.equal(await page.locator('.feedback-item').count(), 3);

    await page.click('#feedback-send');
    await waitToast(page, 'Write a little something first');
    await page.fill('#feedback-text', 'The grid is lovely.');
    assert.equal(await page.locator('#feedback-count').textContent(), '19 / 1000');
    await page.click('#feedback-type-slot .dd-trigger');
    await page.click('.dd-menu .dd-item[data-val="Question"]');
    await page.click('#feedback-send');
    await waitToast(page, 'Thanks for your feedback!');
    await page.waitForFunction(() => document.getElementById('feedback-left').textContent === '1 of 5 left today');
    assert.equal(await page.locator('#feedback-text').inputValue(), '');
    assert.equal(await page.locator('.feedback-item .feedback-kind').first().textContent(), 'Question');
    assert.equal(await page.locator('.feedback-item .feedback-message').first().textContent(), 'The grid is lovely.');

    await page.fill('#feedback-text', 'One more.');
    await page.click('#feedback-send');
    await page.waitForFunction(() => document.getElementById('feedback-left').textContent === 'Daily limit reached');
    const send = page.locator('#feedback-send');
    assert.equal(await send.textContent(), 'Come back tomorrow');
    assert.equal(await send.isDisabled(), true);
    // The service holds the line too.
    assert.equal((await me.call('POST', '/v1/feedback', { type: 'Bug', message: 'over' })).status, 429);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a name from the service runs nothing, on the card and in the delete question', async () => {
    const me = await person();
    await project(me, HOSTILE);
    const { page, problems } = await open(me);
    await page.waitForSelector('.project-card');
    assert.deepEqual(await cardNames(page), [HOSTILE]);
    assert.equal(await page.locator('#project-grid img[src="x"]').count(), 0);
    await page.locator('.project-card .project-delete').click();
    const msg = page.locator('#confirm-modal .confirm-message');
    await msg.waitFor({ state: 'visible' });
    assert.equal(await msg.locator('b').textContent(), HOSTILE);
    assert.equal(await msg.locator('img').count(), 0);
    await page.keyboard.press('Escape');
    await msg.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('when the service stops, the cover says the projects are safe', async () => {
    const own = await startServer();
    try {
      const me = await person('Sam Stopped', own);
      await project(me, 'Safe');
      const { page } = await open(me, { svc: own });
      await page.waitForSelector('.project-card');
      await own.stop();
      // The next call finds nobody there.
      await page.click('.home-nav-btn[data-section="requests"]');
      const cover = page.locator('.server-down-screen');
      await cover.waitFor({ state: 'visible' });
      assert.equal(await cover.locator('h2').textContent(), 'Brimvale’s server is down');
      assert.equal(await cover.locator('.server-detail').textContent(), 'Your projects are safe and will be right here.');
      await page.close();
    } finally {
      await own.stop();
    }
  });

  test('settings: stored whole, numbers clamped, an emptied field back to its default', async () => {
    const me = await person();
    // Stored before the page opens: a reload would cut its first calls short.
    const storage = { Brimvale_settings: { gridSize: 500, units: 'dp' } };
    const { page, problems } = await open(me, { hash: '#settings', expected: LEAVING, storage });
    const grid = page.locator('input[data-setting="gridSize"]');
    assert.equal(await grid.inputValue(), '500', 'a value stored by hand shows as stored');
    assert.equal(await page.locator('.dd-trigger[data-setting="units"] .dd-label').textContent(), 'Density-independent (dp)');
    await grid.fill('');
    await grid.blur();
    assert.equal(await grid.inputValue(), '8');
    const nudge = page.locator('input[data-setting="nudge"]');
    await nudge.fill('99');
    await nudge.blur();
    assert.equal(await nudge.inputValue(), '64');
    await page.click('.dd-trigger[data-setting="stateMgmt"]');
    await page.click('.dd-menu .dd-item[data-val="bloc"]');
    assert.equal(await page.locator('.dd-trigger[data-setting="stateMgmt"] .dd-label').textContent(), 'Bloc');
    await page.locator('input[data-setting="showGrid"]').evaluate((el) => el.click());
    await waitToast(page, 'Settings saved');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('Brimvale_settings')));
    assert.equal(Object.keys(stored).length, 17);
    assert.deepEqual([stored.gridSize, stored.nudge, stored.stateMgmt, stored.showGrid, stored.units, stored.lineLength], [8, 64, 'bloc', false, 'dp', 80]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('in a plain browser the app updates card stays hidden', async () => {
    const me = await person();
    const { page, problems } = await open(me, { hash: '#settings', expected: LEAVING, desktop: false });
    await page.waitForFunction(() => document.body.dataset.started === '1');
    await page.waitForSelector('#settings-cards .home-card');
    assert.equal(await page.evaluate(() => typeof window.desktopApi), 'undefined');
    assert.equal(await page.locator('#update-card').isHidden(), true);
    assert.equal(await page.locator('#update-badge').isHidden(), true);
    assert.equal(await page.locator('#update-status').textContent(), 'Checks for a new version when the app starts');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
