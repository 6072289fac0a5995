// Live collaboration between real editor pages in Chromium through the real
// local web service: edits travel both ways, bursts go as one message, a
// dropped socket and an expired token recover, a Viewer and a public view
// only receive, and the share dialog's changes reach the people it names.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPeople, CLOSING, person, makeProject, share, socketOpen, edit, addBox, drawn, serviceDoc, sleep, until, notices, recordFrames,
  dropAfterNextSend,
} from '../helpers/editor-session.mjs';
import { startForFile } from '../helpers/browser.mjs';
import { waitInPage } from '../helpers/wait.mjs';

let browser;
let service;
let open;

startForFile(startPeople, (started) => ({ browser, service, open } = started));

const updates = (list) => list.filter((m) => m.type === 'doc_update');

// Picks `value` in the dropdown behind `trigger`. Any scroll in the page closes
// an open menu (a list that grows as its answer arrives scrolls), so the menu
// is opened again until its item shows.
async function pick(page, trigger, value) {
  const item = page.locator(`.dd-menu .dd-item[data-val="${value}"]`);
  for (let tries = 0; ; tries++) {
    if (!(await item.isVisible())) await page.click(trigger);
    try {
      await item.waitFor({ state: 'visible', timeout: 2000 });
      await item.click({ timeout: 2000 });
      return;
    } catch (err) {
      if (tries >= 4) throw err;
    }
  }
}

describe('two editors on one project', () => {
  let owner;
  let editor;
  let id;
  let a;
  let b;

  before(async () => {
    owner = await person(service, 'Ada Owner');
    editor = await person(service, 'Ben Editor');
    id = await makeProject(owner, 'Together');
    await share(owner, id, editor, 'Editor');
    a = await open(owner, id, { expected: CLOSING });
    b = await open(editor, id, { expected: CLOSING });
    await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
  });

  after(async () => {
    await a?.page.close();
    await b?.page.close();
  });

  test('both open the project bound, with its name, and an edit in A appears in B', async () => {
    for (const p of [a.page, b.page]) {
      assert.equal(await p.evaluate(() => document.body.dataset.boot), 'project');
      assert.equal(await p.inputValue('#project-name'), 'Together');
      assert.equal(await p.evaluate(() => document.getElementById('toast').textContent), 'Project loaded');
    }
    const nid = await addBox(a.page, 'From A');
    await drawn(b.page, nid);
    assert.equal(await b.page.evaluate((n) => document.getElementById(`node-${n}`) !== null, nid), true);
    // And back: B moves it, A sees the move.
    await edit(b.page, ({ state }, n) => {
      state.nodes.find((x) => x.id === n).x = 333;
    }, nid);
    await waitInPage(a.page, async (n) => (await import('/assets/js/state.js')).state.nodes.find((x) => x.id === n)?.x === 333, nid);
    // Nothing came back to its sender: B's own move never arrived at B.
    const echoed = updates(b.frames.received).some((m) => m.payload.slices.nodes?.some((x) => x.id === nid && x.x === 333));
    assert.equal(echoed, false);
    const stored = await until(async () => (await serviceDoc(owner, id))?.nodes?.find((x) => x.id === nid)?.x === 333);
    assert.ok(stored, 'the service keeps the latest value');
    assert.deepEqual(a.problems, []);
    assert.deepEqual(b.problems, []);
  });

  test('five quick commits arrive as one message with the last value', async () => {
    const sentBefore = updates(a.frames.sent).length;
    const gotBefore = updates(b.frames.received).length;
    // Five commits 20 ms apart, well inside the send delay.
    await a.page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      const { saveHistory } = await import('/assets/js/history.js');
      for (let i = 1; i <= 5; i++) {
        state.apiBaseUrl = `https://api.example/v${i}`;
        saveHistory();
        await new Promise((r) => setTimeout(r, 20));
      }
    });
    await waitInPage(b.page, async () => (await import('/assets/js/state.js')).state.apiBaseUrl === 'https://api.example/v5');
    await sleep(400);
    const sent = updates(a.frames.sent).slice(sentBefore);
    const got = updates(b.frames.received).slice(gotBefore);
    assert.equal(sent.length, 1, JSON.stringify(sent.map((m) => Object.keys(m.payload.slices))));
    assert.deepEqual(Object.keys(sent[0].payload.slices), ['apiBaseUrl']);
    assert.equal(got.length, 1);
    assert.equal(got[0].payload.slices.apiBaseUrl, 'https://api.example/v5');
  });

  test('an uploaded picture takes the place of its inline data within its own step, and B gets the reference', async () => {
    const nid = await edit(a.page, ({ state, makeNode }) => {
      const canvas = document.createElement('canvas');
      canvas.width = 6;
      canvas.height = 4;
      canvas.getContext('2d').fillRect(0, 0, 6, 4);
      const n = makeNode('image', 60, 60, 120, 80, null);
      n.src = canvas.toDataURL('image/png');
      state.nodes.push(n);
      return n.id;
    });
    // The inline picture has gone out and is stored: only the fold can send the reference now.
    await drawn(b.page, nid);
    await waitInPage(a.page, async () => {
      const status = (await import('/assets/js/collab.js')).collabStatus();
      return !status.inFlight.length && !status.unsent.length;
    });
    const steps = await a.page.evaluate(() => import('/assets/js/state.js').then(({ state }) => state.history.length));
    await a.page.evaluate(async () => (await import('/assets/js/images.js')).finalizeImages());
    const ref = await waitInPage(b.page, async (n) => {
      const src = (await import('/assets/js/state.js')).state.nodes.find((x) => x.id === n)?.src;
      return typeof src === 'string' && src.startsWith('img:') ? src : null;
    }, nid);
    const mine = await a.page.evaluate(async (n) => {
      const { state } = await import('/assets/js/state.js');
      const step = JSON.parse(String(state.history[state.historyIndex]));
      return { steps: state.history.length, src: state.nodes.find((x) => x.id === n).src, inStep: step.nodes.find((x) => x.id === n).src };
    }, nid);
    assert.deepEqual(mine, { steps, src: ref, inStep: ref }, 'no step of its own; the step holds the reference');
    assert.equal((await serviceDoc(owner, id)).nodes.find((x) => x.id === nid).src, ref);
  });

  test('a dropped socket reconnects, asks where the store stands and leaves nothing unsent', async () => {
    const socketsBefore = a.frames.sockets.length;
    // The socket drops right after the send, before its answer can arrive.
    await dropAfterNextSend(a.page);
    await edit(a.page, ({ state }) => {
      state.apiBaseUrl = 'https://api.example/after-drop';
    });
    await until(async () => updates(a.frames.sent).some((m) => m.payload.slices.apiBaseUrl === 'https://api.example/after-drop'));
    const fresh = await until(async () => {
      const s = a.frames.sockets.slice(socketsBefore).find((x) => x.sent.length);
      return s ?? null;
    }, 10000);
    assert.ok(fresh, 'A opened a new socket and sent on it');
    // The send may have been stored: the new socket first asks where the store stands, and sends
    // again only what the store lacks (here nothing: the send had arrived).
    const asked = updates(fresh.sent)[0];
    assert.deepEqual([asked.payload.slices, asked.payload.items], [{}, undefined]);
    await waitInPage(a.page, async () => {
      const status = (await import('/assets/js/collab.js')).collabStatus();
      return status.open && !status.inFlight.length && !status.unsent.length;
    });
    assert.equal((await serviceDoc(owner, id)).apiBaseUrl, 'https://api.example/after-drop');
    await socketOpen(b.page);
    const nid = await addBox(a.page, 'After the drop');
    await drawn(b.page, nid);
  });

  test('an expired token is renewed and the socket reconnects', async () => {
    const before = await a.page.evaluate(() => JSON.parse(localStorage.getItem('qv_auth')).access_token);
    assert.equal((await service.call('POST', '/__test/expire-tokens', { body: { email: owner.email } })).status, 200);
    const socketsBefore = a.frames.sockets.length;
    await service.call('POST', '/__test/drop-sockets');
    await a.page.waitForFunction((old) => JSON.parse(localStorage.getItem('qv_auth')).access_token !== old, before, { timeout: 20000 });
    const after = await a.page.evaluate(() => JSON.parse(localStorage.getItem('qv_auth')).access_token);
    await socketOpen(a.page);
    // The page may report the socket open before its frames reach this side.
    const fresh = await until(async () => a.frames.sockets.slice(socketsBefore).find((x) => new URL(x.url).searchParams.get('token') === after));
    assert.ok(fresh, 'the new socket carries the renewed token');
    await socketOpen(b.page);
    const nid = await addBox(a.page, 'With a new token');
    await drawn(b.page, nid);
    assert.deepEqual(await a.page.evaluate(async () => (await import('/assets/js/collab.js')).collabStatus().stopped), null);
  });
});

describe('people who may only look', () => {
  let owner;
  let viewer;
  let id;

  before(async () => {
    owner = await person(service, 'Olive Owner');
    viewer = await person(service, 'Vic Viewer');
    id = await makeProject(owner, 'Look only');
    await share(owner, id, viewer, 'Viewer');
  });

  test('a Viewer sees the edits, its own edits are refused, its socket sends nothing', async () => {
    const a = await open(owner, id, { expected: CLOSING });
    const b = await open(viewer, id, { expected: CLOSING });
    await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
    assert.equal(await b.page.evaluate(() => document.body.classList.contains('role-viewer')), true);
    assert.equal(await b.page.evaluate(async () => (await import('/assets/js/state.js')).state.readonly), true);
    const nid = await addBox(a.page, 'Owner drew this');
    await drawn(b.page, nid);

    // The editing entry points of the page refuse: the frame menu, the name field.
    assert.equal(await b.page.evaluate(async () => (await import('/assets/js/app.js')).addPresetFrame({ name: 'X', w: 10, h: 10 })), null);
    await b.page.evaluate(() => {
      const f = document.getElementById('project-name');
      f.value = 'Renamed by a viewer';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(await b.page.inputValue('#project-name'), 'Look only');
    // Even a change that reached the store some other way never leaves the page.
    await edit(b.page, ({ state }) => {
      state.apiBaseUrl = 'https://viewer.example';
    });
    await b.page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await sleep(600);
    assert.deepEqual(b.frames.sent, [], 'the viewer socket sends nothing');
    assert.notEqual((await serviceDoc(owner, id)).apiBaseUrl, 'https://viewer.example');
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.name, 'Look only');
    assert.deepEqual(b.problems, []);
    await a.page.close();
    await b.page.close();
  });

  test('the public view link opens read only without signing in, receives live and sends nothing', async () => {
    const link = await owner.call('POST', `/v1/project/${id}/public-link`, { enabled: true });
    const token = link.body.public_token;
    const a = await open(owner, id, { expected: CLOSING });
    const { page, problems } = await (async () => {
      const p = await browser.newPage();
      const issues = [];
      p.on('pageerror', (err) => issues.push(String(err)));
      return { page: p, problems: issues };
    })();
    const frames = recordFrames(page);
    await page.goto(`${service.url}/view/${token}`);
    await page.waitForFunction(() => document.body.dataset.boot === 'public', null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('qv_auth')), null);
    const look = await page.evaluate(() => ({
      classes: ['public-view', 'role-viewer'].map((c) => document.body.classList.contains(c)),
      title: document.title,
      nameReadOnly: document.getElementById('project-name').readOnly,
      share: getComputedStyle(document.getElementById('profile-share')).display,
      tabs: [...document.querySelectorAll('.mode-tab')].filter((t) => getComputedStyle(t).display !== 'none').map((t) => t.dataset.mode),
    }));
    assert.deepEqual(look, { classes: [true, true], title: 'Look only — Brimvale', nameReadOnly: true, share: 'none', tabs: ['design'] });
    await socketOpen(page);
    const nid = await addBox(a.page, 'Live for the public');
    await drawn(page, nid);
    await sleep(400);
    assert.deepEqual(frames.sent, []);
    assert.deepEqual(problems, []);
    await owner.call('POST', `/v1/project/${id}/public-link`, { enabled: false });
    // The link turned off: the view is told that live updates stopped.
    await until(async () => (await notices(page)).some((t) => t.includes('Live updates stopped') && t.includes('turned off')));
    assert.ok((await notices(page)).some((t) => t.includes('This public link was turned off.')));
    await page.close();
    await a.page.close();
  });
});

describe('the share dialog', () => {
  test('adds a collaborator, changes the role and removes them; the removed person’s socket is closed', async () => {
    const owner = await person(service, 'Sia Sharer');
    const guest = await person(service, 'Gus Guest');
    const id = await makeProject(owner, 'Sharing');
    const a = await open(owner, id, { expected: CLOSING });
    await a.page.click('#profile-share');
    assert.equal(await a.page.evaluate(() => document.getElementById('share-modal').hidden), false);
    assert.equal(await a.page.evaluate(() => document.activeElement.id), 'share-email');
    assert.equal(await a.page.textContent('#share-role-slot .dd-label'), 'Editor');
    assert.equal(await a.page.isVisible('#share-public'), true, 'the owner sees the public link section');
    // Pick Viewer for the invitation, then send it.
    await a.page.fill('#share-email', `  ${guest.email} `);
    await pick(a.page, '#share-role-slot .dd-trigger', 'viewer');
    assert.equal(await a.page.textContent('#share-role-slot .dd-label'), 'Viewer');
    await a.page.click('#share-form button[type="submit"]');
    await a.page.waitForFunction((e) => document.getElementById('toast').textContent === `Invitation sent to ${e} as Viewer`, guest.email);
    await a.page.waitForSelector('#share-people-list .share-person');
    assert.equal(await a.page.inputValue('#share-email'), '');
    assert.equal(await a.page.textContent('#share-role-slot .dd-label'), 'Editor', 'the picker is reset');
    let records = (await owner.call('GET', `/v1/project/${id}/collaborators`)).body;
    assert.deepEqual(records.map((r) => [r.email_address, r.role, r.status]), [[guest.email, 'Viewer', 'Pending']]);
    assert.equal(await a.page.textContent('#share-people-list .share-badge'), 'Pending');

    // The guest accepts and opens the project; the owner makes them an Editor.
    await guest.call('PATCH', `/v1/project/${id}/collaborators/${records[0].uuid}`, { status: 'Accepted' });
    const g = await open(guest, id, { expected: CLOSING });
    await socketOpen(g.page);
    await a.page.click('#share-close');
    await a.page.click('#profile-share');
    await a.page.waitForFunction(() => document.querySelector('#share-people-list .share-badge')?.textContent === 'Accepted');
    await pick(a.page, '#share-people-list .dd-trigger', 'editor');
    await a.page.waitForFunction((e) => document.getElementById('toast').textContent === `${e} is now Editor`, guest.email);
    assert.equal(await a.page.textContent('#share-people-list .dd-label'), 'Editor');
    records = (await owner.call('GET', `/v1/project/${id}/collaborators`)).body;
    assert.equal(records[0].role, 'Editor');

    // Removing them closes their socket, and their page says so.
    await socketOpen(g.page);
    const guestSocket = g.frames.sockets.at(-1);
    await a.page.click('#share-people-list .share-remove');
    await a.page.waitForFunction(() => document.getElementById('toast').textContent === 'Collaborator removed');
    await until(async () => guestSocket.closed);
    assert.equal(guestSocket.closed, true);
    assert.deepEqual((await owner.call('GET', `/v1/project/${id}/collaborators`)).body, []);
    await until(async () => (await notices(g.page)).some((t) => t.includes('You no longer have access to this project.')));
    assert.ok((await notices(g.page)).some((t) => t.includes('Live updates stopped')));
    await a.page.waitForFunction(() => document.getElementById('share-people').hidden === true);
    assert.deepEqual(a.problems, []);
    await a.page.close();
    await g.page.close();
  });

  test('the public link switches on and off and shows its address', async () => {
    const owner = await person(service, 'Pia Public');
    const id = await makeProject(owner, 'Linked');
    const a = await open(owner, id, { expected: CLOSING });
    await a.page.click('#profile-share');
    assert.equal(await a.page.isChecked('#share-public-on'), false);
    assert.equal(await a.page.isVisible('#share-public-row'), false);
    await a.page.click('.share-public-toggle');
    await a.page.waitForFunction(() => document.getElementById('toast').textContent === 'Public link is on — anyone with it can view');
    const token = (await owner.call('GET', `/v1/project/${id}`)).body.project.public_token;
    assert.ok(token);
    assert.equal(await a.page.inputValue('#share-public-url'), `${service.url}/view/${token}`);
    await a.page.click('.share-public-toggle');
    await a.page.waitForFunction(() => document.getElementById('toast').textContent === 'Public link turned off');
    assert.equal(await a.page.isVisible('#share-public-row'), false);
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.public_token, null);
    await a.page.close();
  });
});
