// The editor bound to real projects of the local web service in Chromium:
// who may open what (the access screens and the request-access flow),
// comment threads shared between two people and read on a public view, and
// leaving right after a rename.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPeople, CLOSING, person, makeProject, share, until, recordFrames, serviceDoc, accessGate,
} from '../helpers/editor-session.mjs';
import { startForFile } from '../helpers/browser.mjs';
import { waitInPage } from '../helpers/wait.mjs';

let browser;
let service;
let open;

startForFile(startPeople, (started) => ({ browser, service, open } = started));


describe('access screens', () => {
  test('someone else’s project without a role: the denied screen, a request, then a pending one', async () => {
    const owner = await person(service, 'Olga Owner');
    const stranger = await person(service, 'Stan Stranger');
    const id = await makeProject(owner, 'Private');
    // The service answers 403 for the project itself; that refusal is the expected path.
    const s = await open(stranger, id, { expected: [...CLOSING, /http 403/, /http 409/, /status of 40[39]/] });
    assert.equal(await s.page.evaluate(() => document.body.dataset.boot), 'gate');
    assert.deepEqual(await accessGate(s.page), {
      kind: 'denied',
      title: 'You don’t have access to this project',
      line: 'Ask the owner for access — they’ll see your request and can let you in.',
      actions: [['Request access', null], ['Back to dashboard', '/dashboard.html']],
    });
    // Nothing of the project loaded behind the screen.
    assert.equal(await s.page.evaluate(async () => (await import('/assets/js/state.js')).state.projectId ?? null), null);

    await s.page.click('.access-request');
    await s.page.waitForFunction(() => document.querySelector('.access-card')?.dataset.kind === 'sent');
    assert.deepEqual(await accessGate(s.page), {
      kind: 'sent',
      title: 'Request sent',
      line: 'The owner will review your request. You’ll be able to open the project once they grant access.',
      actions: [['Back to dashboard', '/dashboard.html']],
    });
    const records = (await owner.call('GET', `/v1/project/${id}/collaborators`)).body;
    assert.deepEqual(records.map((r) => [r.email_address, r.kind, r.status]), [[stranger.email, 'Request', 'Pending']]);

    // Asking again from a fresh page: the service says it is pending.
    await s.page.reload();
    await s.page.waitForFunction(() => document.body.dataset.boot === 'gate');
    await s.page.click('.access-request');
    await s.page.waitForFunction(() => document.querySelector('.access-card')?.dataset.kind === 'pending');
    assert.deepEqual(await accessGate(s.page), {
      kind: 'pending',
      title: 'Request already pending',
      line: 'If you were just granted access, reload to open the project.',
      actions: [['Reload', null], ['Back to dashboard', '/dashboard.html']],
    });
    assert.deepEqual(s.problems, []);
    await s.page.close();
  });

  test('a deleted project and a signed-out visit show their screens', async () => {
    const owner = await person(service, 'Dora Deleter');
    const id = await makeProject(owner, 'Gone soon');
    assert.equal((await owner.call('DELETE', `/v1/project/${id}`)).status, 200);
    const d = await open(owner, id, { expected: [...CLOSING, /http 404/, /status of 404/] });
    assert.deepEqual(await accessGate(d.page), {
      kind: 'notfound',
      title: 'Project not found',
      line: 'This project doesn’t exist, or it was deleted.',
      actions: [['Back to dashboard', '/dashboard.html']],
    });
    assert.deepEqual(d.problems, []);
    await d.page.close();

    const out = await open(null, 'p-42', { expected: CLOSING });
    assert.deepEqual(await accessGate(out.page), {
      kind: 'signin',
      title: 'Sign in to view this project',
      line: 'This project is private. Sign in to request access to it.',
      actions: [['Sign in', `/auth.html?next=${encodeURIComponent('/editor.html?id=p-42')}`]],
    });
    await out.page.close();
  });
});

// Holds one of app.js's deeper imports until the project's own request has gone out (or `HOLD_MS` passed),
// and notes whether it had: the boot must not wait for every module before asking for the project.
const HOLD_MS = 5000;
function holdRenderer(id) {
  const seen = { askedWhileHeld: null };
  const prepare = async (page) => {
    let asked;
    const projectAsked = new Promise((resolve) => {
      asked = resolve;
    });
    page.on('request', (req) => {
      if (new URL(req.url()).pathname === `/api/v1/project/${id}`) asked(true);
    });
    await page.route('**/assets/js/render.js', async (route) => {
      seen.askedWhileHeld = await Promise.race([projectAsked, new Promise((r) => setTimeout(() => r(false), HOLD_MS))]);
      await route.continue();
    });
  };
  return { seen, prepare };
}

describe('boot', () => {
  test('the project is asked for while the editor’s modules still load; the answer binds the page or shows its screen', async () => {
    const owner = await person(service, 'Eve Early');
    const stranger = await person(service, 'Sid Stranger');
    const id = await makeProject(owner, 'Early', { nodes: [{ id: 'b1', type: 'container', name: 'Box', x: 10, y: 10, w: 80, h: 60, children: [] }] });
    const cases = [
      [owner, 'project', null],
      [stranger, 'gate', 'denied'],
    ];
    for (const [who, boot, gate] of cases) {
      const { seen, prepare } = holdRenderer(id);
      const expected = gate ? [...CLOSING, /http 403/, /status of 403/] : CLOSING;
      const s = await open(who, id, { expected, prepare });
      assert.equal(seen.askedWhileHeld, true, `${who.name}: the project request went out before render.js arrived`);
      assert.equal(await s.page.evaluate(() => document.body.dataset.boot), boot);
      assert.equal((await accessGate(s.page))?.kind ?? null, gate);
      if (!gate) await s.page.waitForSelector('#node-b1');
      // One request for the project: the page's and the boot's calls share it.
      assert.equal(await s.page.evaluate((path) => performance.getEntriesByType('resource')
        .filter((e) => new URL(e.name).pathname === path).length, `/api/v1/project/${id}`), 1);
      assert.deepEqual(s.problems, []);
      await s.page.close();
    }
  });
});

// Chooses a tool on the toolbar.
function chooseTool(page, tool) {
  return page.click(`#tool-${tool}`);
}

// Chooses the Comment tool and clicks the canvas at (x, y) in the window.
async function commentAt(page, x, y) {
  await chooseTool(page, 'comment');
  await page.mouse.click(x, y);
}

const pins = (page) => page.evaluate(() => [...document.querySelectorAll('.comment-layer .comment-pin')]
  .map((p) => ({ label: p.textContent, resolved: p.classList.contains('resolved') })));
const thread = (page) => page.evaluate(() => ({
  title: document.getElementById('cmt-title').textContent,
  messages: [...document.querySelectorAll('#cmt-thread .cmt-msg')]
    .map((m) => [m.querySelector('.cmt-author').textContent, m.querySelector('.cmt-text').textContent]),
}));

describe('comments between two people and on a public view', () => {
  test('a pin placed by A appears for B; reply, resolve and delete reach the service; a public view only reads', async () => {
    const owner = await person(service, 'Ana Author');
    const guest = await person(service, 'Rob Replier');
    const id = await makeProject(owner, 'Talk');
    await share(owner, id, guest, 'Editor');
    const a = await open(owner, id, { expected: CLOSING });
    const b = await open(guest, id, { expected: CLOSING });

    // A drops a pin and writes the first message.
    const box = await a.page.locator('#canvas-wrap').boundingBox();
    await commentAt(a.page, box.x + box.width / 2, box.y + box.height / 2);
    await a.page.waitForSelector('#comment-popover', { state: 'visible' });
    assert.equal((await thread(a.page)).title, 'New comment');
    await a.page.fill('#cmt-input', 'Make the header taller');
    await a.page.press('#cmt-input', 'Enter');
    await a.page.waitForFunction(() => document.querySelectorAll('#cmt-thread .cmt-msg').length === 1);
    let stored = (await owner.call('GET', `/v1/project/${id}/comments`)).body;
    assert.deepEqual(stored.map((t) => [t.resolved, t.messages.map((m) => m.text)]), [[false, ['Make the header taller']]]);

    // B sees it once the Comment tool is chosen, opens it and replies.
    await chooseTool(b.page, 'comment');
    await b.page.waitForFunction(() => document.querySelectorAll('.comment-layer .comment-pin').length === 1);
    assert.deepEqual(await pins(b.page), [{ label: '1', resolved: false }]);
    await b.page.click('.comment-layer .comment-pin');
    assert.deepEqual(await thread(b.page), { title: 'Comment 1', messages: [['Ana Author', 'Make the header taller']] });
    await b.page.fill('#cmt-input', 'Done — 72 px now');
    await b.page.click('#cmt-send');
    await b.page.waitForFunction(() => document.querySelectorAll('#cmt-thread .cmt-msg').length === 2);
    assert.deepEqual((await thread(b.page)).messages, [['Ana Author', 'Make the header taller'], ['Rob Replier', 'Done — 72 px now']]);

    // A resolves it: the service keeps the flag, B's pin shows a check once the threads load again.
    await a.page.click('#cmt-close');
    await chooseTool(a.page, 'select');
    await chooseTool(a.page, 'comment');
    await a.page.waitForFunction(() => document.querySelectorAll('.comment-layer .comment-pin').length === 1);
    await a.page.click('.comment-layer .comment-pin');
    await a.page.waitForFunction(() => document.querySelectorAll('#cmt-thread .cmt-msg').length === 2);
    await a.page.click('#cmt-resolve');
    assert.ok(await until(async () => (await owner.call('GET', `/v1/project/${id}/comments`)).body[0]?.resolved === true));
    await b.page.click('#cmt-close');
    await chooseTool(b.page, 'select');
    await chooseTool(b.page, 'comment');
    await b.page.waitForFunction(() => document.querySelector('.comment-layer .comment-pin')?.classList.contains('resolved'));
    assert.deepEqual(await pins(b.page), [{ label: '✓', resolved: true }]);

    // A public view reads the thread but offers nothing to write, and an empty click drops no pin.
    const link = await owner.call('POST', `/v1/project/${id}/public-link`, { enabled: true });
    const pub = await browser.newPage();
    const errors = [];
    pub.on('pageerror', (err) => errors.push(String(err)));
    recordFrames(pub);
    await pub.goto(`${service.url}/view/${link.body.public_token}`);
    await pub.waitForFunction(() => document.body.dataset.boot === 'public', null, { timeout: 15000 });
    await chooseTool(pub, 'comment');
    await pub.waitForFunction(() => document.querySelectorAll('.comment-layer .comment-pin').length === 1);
    const pbox = await pub.locator('#canvas-wrap').boundingBox();
    await pub.mouse.click(pbox.x + 40, pbox.y + pbox.height - 40);
    assert.equal(await pub.isVisible('#comment-popover'), false, 'an empty click opens nothing');
    await pub.click('.comment-layer .comment-pin');
    assert.deepEqual((await thread(pub)).messages, [['Ana Author', 'Make the header taller'], ['Rob Replier', 'Done — 72 px now']]);
    const hidden = await pub.evaluate(() => ['cmt-input', 'cmt-send', 'cmt-resolve', 'cmt-delete']
      .map((i) => getComputedStyle(document.getElementById(i)).display === 'none' || !document.getElementById(i).offsetParent));
    assert.deepEqual(hidden, [true, true, true, true]);
    assert.equal((await owner.call('GET', `/v1/project/${id}/comments`)).body.length, 1);
    assert.deepEqual(errors, []);
    await pub.close();

    // A deletes the thread: gone on the service and, after a reload of the threads, for B.
    await a.page.click('#cmt-delete');
    await a.page.waitForFunction(() => document.querySelectorAll('.comment-layer .comment-pin').length === 0);
    assert.deepEqual((await owner.call('GET', `/v1/project/${id}/comments`)).body, []);
    await chooseTool(b.page, 'select');
    await chooseTool(b.page, 'comment');
    await b.page.waitForFunction(() => document.querySelectorAll('.comment-layer .comment-pin').length === 0);
    assert.deepEqual(a.problems, []);
    assert.deepEqual(b.problems, []);
    await a.page.close();
    await b.page.close();
  });
});

describe('leaving', () => {
  test('a rename typed just before "All projects" is on the service when the dashboard opens', async () => {
    const owner = await person(service, 'Lea Leaver');
    const id = await makeProject(owner, 'Old name');
    const a = await open(owner, id, { expected: CLOSING });
    // Typed, then left at once: well inside the 700 ms the rename normally waits.
    await a.page.fill('#project-name', 'New name');
    await a.page.click('#nav-home');
    await a.page.waitForURL(/\/dashboard\.html/, { timeout: 10000 });
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.name, 'New name');
    await a.page.close();
  });

  test('a rename the service failed is sent once more on "All projects"', async () => {
    const owner = await person(service, 'Rita Retry');
    const id = await makeProject(owner, 'Old name');
    const a = await open(owner, id, { expected: [...CLOSING, /status of 503/] });
    let refused = 0;
    await a.page.route(`**/api/v1/project/${id}`, (route) => {
      if (route.request().method() !== 'PATCH' || refused) return route.continue();
      refused += 1;
      return route.fulfill({ status: 503, contentType: 'application/json', body: '{"message":"Resting"}' });
    });
    const failed = a.page.waitForResponse((r) => r.request().method() === 'PATCH' && r.status() === 503);
    await a.page.fill('#project-name', 'Second try');
    await failed;
    // Once the failed rename is settled in the page, the name is still unsent.
    await a.page.evaluate(async () => (await import('/assets/js/app.js')).flushRename());
    await a.page.click('#nav-home');
    await a.page.waitForURL(/\/dashboard\.html/, { timeout: 10000 });
    assert.equal(refused, 1);
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.name, 'Second try');
    await a.page.close();
  });
});

describe('a picture from the device', () => {
  test('is placed at 320 × 240, uploaded, and its reference reaches the service', async () => {
    const owner = await person(service, 'Pim Picture');
    const id = await makeProject(owner, 'Pictures');
    const a = await open(owner, id, { expected: CLOSING });
    const png = Buffer.from((await a.page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 640;
      c.height = 480;
      const g = c.getContext('2d');
      g.fillStyle = '#c33';
      g.fillRect(0, 0, 640, 480);
      return c.toDataURL('image/png');
    })).split(',')[1], 'base64');
    // The image picker's dialog is where the button lives.
    await a.page.evaluate(() => { document.getElementById('image-modal').hidden = false; });
    const [chooser] = await Promise.all([a.page.waitForEvent('filechooser'), a.page.click('#image-upload')]);
    await chooser.setFiles({ name: 'photo.png', mimeType: 'image/png', buffer: png });
    await a.page.waitForFunction(() => document.getElementById('toast').textContent === 'Added "photo.png"');
    const placed = await a.page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      const n = state.nodes.find((x) => x.type === 'image');
      return { w: n.w, h: n.h, parentId: n.parentId, selected: [...state.selected].join() === n.id, id: n.id };
    });
    assert.deepEqual({ ...placed, id: undefined }, { w: 320, h: 240, parentId: null, selected: true, id: undefined });
    // Uploaded: the element holds a reference, and so does the service's copy.
    await waitInPage(a.page, async (nid) => (await import('/assets/js/state.js')).state.nodes.find((x) => x.id === nid)?.src.startsWith('img:'), placed.id);
    const stored = async () => (await serviceDoc(owner, id))?.nodes?.find((x) => x.id === placed.id)?.src ?? '';
    await until(async () => (await stored()).startsWith('img:'));
    const ref = await stored();
    assert.match(ref, /^img:/);
    const bytes = await owner.call('GET', `/v1/image/${encodeURIComponent(ref.slice(4))}`);
    assert.equal(bytes.status, 200);
    assert.deepEqual(a.problems, []);
    await a.page.close();
  });
});
