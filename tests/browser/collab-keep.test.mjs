// Changes the service has not confirmed survive this machine's worst
// moments, between a real editor page in Chromium and the real local web
// service: a page whose renderer crashes with edits made while the service
// was down gets them back at the next open, and leaving when this machine
// can't keep them warns and stays.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pointAtService, STUB_DESKTOP_API } from '../helpers/browser.mjs';
import { interactionDesign } from '../helpers/canvas.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { LEAVING } from '../../desktop/dist/assets/js/claude-tools.js';
import {
  startRestartablePeople, person, makeProject, share, socketOpen, addBox, edit, serviceDoc, until, notices, keptEntry,
} from '../helpers/editor-session.mjs';

let suite;
before(async () => {
  suite = await startRestartablePeople();
});
after(() => suite?.stop());

const storedNode = async (owner, id, nid) => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nid);

// Moves a box the way a finished drag does, and sends at once.
const moveBox = (page, nid, x) => edit(page, ({ state }, a) => {
  state.nodes.find((n) => n.id === a.nid).x = a.x;
}, { nid, x }).then(() => page.evaluate(async () => (await import('/assets/js/collab.js')).flushCollab()));

// A project open in a page with one stored box: {owner, id, page, box}.
async function openWithBox(name) {
  const owner = await person(suite.service, name);
  const id = await makeProject(owner, name);
  const { page } = await suite.open(owner, id);
  await socketOpen(page);
  const box = await addBox(page, 'Typed', 60, 60);
  assert.ok(await until(async () => !!(await storedNode(owner, id, box)), 15000), 'the box is stored');
  return { owner, id, page, box };
}

// Signs `who` in on the browser of `page` (a person from `person`; null signs everyone out), as a sign-in page would.
async function signInHere(page, who) {
  await page.goto(`${suite.statics.url}/assets/icons/logo.svg`);
  const auth = who && (({ access_token, access_token_valid_till, refresh_token, user_id, role }) =>
    ({ access_token, access_token_valid_till, refresh_token, user_id, role }))(who.auth);
  await page.evaluate((a) => (a ? localStorage.setItem('qv_auth', JSON.stringify(a)) : localStorage.removeItem('qv_auth')), auth);
}

// Opens project `id` as `who` in a new page of `context`: the same browser, so the same local storage.
// `prepare` gets the page before it navigates; without `waitBoot` it resolves once the navigation has.
async function openHere(context, who, id, { prepare, waitBoot = true } = {}) {
  const page = await context.newPage();
  await page.addInitScript(STUB_DESKTOP_API);
  await pointAtService(page, suite.service.url);
  await signInHere(page, who);
  if (prepare) await prepare(page);
  await page.goto(`${suite.statics.url}/editor.html?id=${encodeURIComponent(id)}`);
  if (waitBoot) await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
  return page;
}

// Whether the page told the person that kept changes came back.
const restoredShown = async (page) => (await notices(page)).some((t) => t.includes('Changes restored'));

describe('a crash with unsent edits', () => {
  test('the renderer crashes after edits made while the service was down: the next open restores them, says so and stores them', async () => {
    const { owner, id, page, box } = await openWithBox('Cara Crash');
    await suite.service.stop();
    await moveBox(page, box, 432);
    await moveBox(page, box, 433);
    // Kept as soon as the save failed; past that moment the page may die at any time.
    await until(async () => (await keptEntry(page, id))?.includes('433'), 5000);
    const context = page.context();
    const crashed = new Promise((resolve) => page.once('crash', resolve));
    const cdp = await context.newCDPSession(page);
    cdp.send('Page.crash').catch(() => {});
    await crashed;

    await suite.startService();
    const again = await openHere(context, owner, id);
    assert.ok(await until(() => restoredShown(again), 15000), 'the person is told');
    assert.ok(await until(async () => (await storedNode(owner, id, box))?.x === 433, 20000), 'the last edit is stored');
    assert.ok(await until(async () => (await keptEntry(again, id)) === null, 10000), 'nothing left once it is stored');
    await again.close();
    await page.close();
  });
});

describe('a crash before the socket started', () => {
  test('an edit made while the socket\'s module loads is kept at its commit: after a crash the next open puts it back and stores it', async () => {
    const owner = await person(suite.service, 'Gus Gap');
    const id = await makeProject(owner, 'Gap', interactionDesign());
    // One browser for both opens: its first page holds it open.
    const holder = await suite.browser.newPage();
    const context = holder.context();
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    try {
      const page = await openHere(context, owner, id, {
        waitBoot: false,
        prepare: (p) => p.route('**/assets/js/collab.js', async (route) => {
          await held;
          await route.continue().catch(() => {});
        }),
      });
      await waitInPage(page, async () => {
        const { state } = await import('/assets/js/state.js');
        return state.historyIndex >= 0 && !!document.getElementById('node-free');
      }, null, 15000);
      // Moved and committed as a drag does, while the socket's module is still on its way.
      await page.evaluate(async () => {
        const [{ getNode }, { saveHistory }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
        getNode('free').x = 123;
        saveHistory();
      });
      assert.equal(await page.evaluate(() => document.body.dataset.boot ?? null), null, 'the socket has not started');
      assert.ok(await until(async () => (await keptEntry(page, id))?.includes('"x":123'), 5000), 'kept at its commit');
      const crashed = new Promise((resolve) => page.once('crash', resolve));
      const cdp = await context.newCDPSession(page);
      cdp.send('Page.crash').catch(() => {});
      await crashed;
      release();

      const again = await openHere(context, owner, id);
      assert.ok(await until(async () => (await storedNode(owner, id, 'free'))?.x === 123, 20000), 'the edit is stored');
      assert.ok(await until(async () => (await keptEntry(again, id)) === null, 10000), 'nothing left once it is stored');
      await again.close();
      await page.close();
    } finally {
      release();
      await holder.close();
    }
  });
});

const shownX = (page, nid) => page.evaluate(async (n) => (await import('/assets/js/state.js')).getNode(n).x, nid);

describe('two people on one computer', () => {
  test('each keeps their own changes made while the service was down; each gets back and stores only their own', async () => {
    const ann = await person(suite.service, 'Ann Desk');
    const ben = await person(suite.service, 'Ben Desk');
    const id = await makeProject(ann, 'Shared desk');
    await share(ann, id, ben, 'Editor');
    // One browser for both, as on one computer: its first page holds it open.
    const holder = await suite.browser.newPage();
    const context = holder.context();
    let away = false;
    const serviceAway = async (down) => {
      await (down ? suite.service.stop() : suite.startService());
      away = down;
    };
    try {
      let page = await openHere(context, ann, id);
      await socketOpen(page);
      const first = await addBox(page, 'First', 60, 60);
      const second = await addBox(page, 'Second', 260, 60);
      assert.ok(await until(async () => !!(await storedNode(ann, id, first)) && !!(await storedNode(ann, id, second)), 15000), 'both stored');
      await serviceAway(true);
      await moveBox(page, first, 432);
      assert.ok(await until(async () => (await keptEntry(page, id))?.includes('432'), 5000), 'Ann’s move kept');
      await page.close();

      // Ben signs in here: Ann’s move is not his, and his own keeping leaves hers.
      await serviceAway(false);
      page = await openHere(context, ben, id);
      await socketOpen(page);
      assert.deepEqual([await shownX(page, first), await restoredShown(page)], [60, false], 'nothing of Ann’s put back for Ben');
      await serviceAway(true);
      await moveBox(page, second, 505);
      assert.ok(await until(async () => (await keptEntry(page, id))?.includes('505'), 5000), 'Ben’s move kept');
      assert.match(await keptEntry(page, id, ann) ?? '', /432/, 'Ann’s entry is still there');
      await page.close();

      // Ann comes back: her move comes back, is stored and goes from this computer; Ben’s waits for him.
      await serviceAway(false);
      page = await openHere(context, ann, id);
      assert.ok(await until(() => restoredShown(page), 15000), 'Ann is told');
      assert.ok(await until(async () => (await storedNode(ann, id, first))?.x === 432, 20000), 'Ann’s move is stored');
      assert.ok(await until(async () => (await keptEntry(page, id)) === null, 10000), 'Ann’s entry goes once stored');
      assert.match(await keptEntry(page, id, ben) ?? '', /505/, 'Ben’s entry waits for him');
      assert.equal((await storedNode(ann, id, second)).x, 260, 'Ben’s move did not go out as Ann’s');
      await page.close();

      page = await openHere(context, ben, id);
      assert.ok(await until(() => restoredShown(page), 15000), 'Ben is told');
      assert.ok(await until(async () => (await storedNode(ann, id, second))?.x === 505, 20000), 'Ben’s move is stored');
      assert.ok(await until(async () => (await keptEntry(page, id)) === null, 10000), 'Ben’s entry goes once stored');
      assert.equal((await storedNode(ann, id, first)).x, 432, 'Ann’s move stands');
      await page.close();
    } finally {
      if (away) await suite.startService();
      await holder.close();
    }
  });
});

// The text kept under the key of nobody known (and of entries kept before they were per person), or null.
const sharedEntry = (page, id) => page.evaluate(async (pid) => localStorage.getItem((await import('/assets/js/kept-entry.js')).keptKey(pid)), id);

describe('signing in or out in another window', () => {
  test('a page open for one person keeps their changes for them: another person’s entry is neither written over nor dropped', async () => {
    const ann = await person(suite.service, 'Ann Window');
    const ben = await person(suite.service, 'Ben Window');
    // [name, who is signed in from the other window then (null: nobody)]
    for (const [name, then] of [['Ben signs in', ben], ['everyone signs out', null]]) {
      const id = await makeProject(ann, `Windows: ${name}`);
      await share(ann, id, ben, 'Editor');
      const other = await suite.browser.newPage();
      const context = other.context();
      let away = false;
      try {
        const page = await openHere(context, ann, id);
        await socketOpen(page);
        const box = await addBox(page, 'Box', 60, 60);
        assert.ok(await until(async () => !!(await storedNode(ann, id, box)), 15000), `${name}: stored`);
        // Ben kept a change of his own here at an earlier visit.
        const bens = await page.evaluate(async ({ pid, who, nid }) => {
          const [{ keptKey, keptText }, { serializeDocument }] = await Promise.all(['/assets/js/kept-entry.js', '/assets/js/history.js'].map((m) => import(m)));
          const doc = serializeDocument();
          doc.nodes.find((n) => n.id === nid).x = 505;
          const text = keptText({ who, base: 1, slices: { nodes: doc.nodes }, changed: { nodes: [nid] } });
          localStorage.setItem(keptKey(pid, who), text);
          return text;
        }, { pid: id, who: String(ben.auth.user_id), nid: box });
        await signInHere(other, then);
        await suite.service.stop();
        away = true;
        await moveBox(page, box, 432);
        assert.ok(await until(async () => (await keptEntry(page, id, ann))?.includes('"x":432'), 5000), `${name}: Ann’s move kept for her`);
        assert.deepEqual([await keptEntry(page, id, ben), await sharedEntry(page, id)], [bens, null], `${name}: Ben’s entry as it was, nothing kept for nobody`);
        if (then) {
          // The service back: the page sends the move (on the token now stored) and drops only Ann’s entry.
          await suite.startService();
          away = false;
          assert.ok(await until(async () => (await storedNode(ann, id, box))?.x === 432, 20000), `${name}: the move is stored`);
          assert.ok(await until(async () => (await keptEntry(page, id, ann)) === null, 10000), `${name}: Ann’s entry goes once stored`);
          assert.equal(await keptEntry(page, id, ben), bens, `${name}: Ben’s entry waits for him`);
        }
        await page.close();
      } finally {
        if (away) await suite.startService();
        await other.close();
      }
    }
  });
});

describe('leaving when this computer can’t keep the changes', () => {
  test('local storage refused while the service is down: leaving and closing warn and stay, until the person chooses to lose them', async () => {
    const { id, page, box } = await openWithBox('Rita Refused');
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    await suite.service.stop();
    try {
      await moveBox(page, box, 505);
      const warning = () => page.evaluate(() => {
        const modal = document.getElementById('confirm-modal');
        return modal && !modal.hidden ? modal.textContent : null;
      });
      const answer = (button) => page.click(`#confirm-modal .${button}`);
      const editorUrl = page.url();

      // The server-down cover lies over the editor's buttons; the warning must lie over the cover.
      const home = () => page.evaluate(() => document.getElementById('nav-home').click());
      // Back to the dashboard: the warning, and the page stays past the time a notice used to show.
      await home();
      assert.match(await until(warning, 15000) ?? '', /won’t keep your changes.*Leave anyway/);
      await page.waitForTimeout(4000);
      assert.equal(page.url(), editorUrl);
      await answer('confirm-cancel');
      assert.equal(page.url(), editorUrl);

      // Closing the window: the hook tells the desktop side to keep it, and nothing asks to close.
      assert.equal(await page.evaluate(() => window.__brimvaleBeforeClose()), 'stay');
      assert.match(await until(warning, 5000) ?? '', /won’t keep your changes/);
      const closes = () => page.evaluate(() => window.__desktopCalls.filter((c) => c.cmd === 'close_window').length);
      assert.equal(await closes(), 0);
      // Leaving anyway is the person's choice: then the window closes.
      await answer('confirm-ok');
      assert.ok(await until(async () => (await closes()) === 1, 5000), 'asked to close once the person chose to');

      await home();
      await until(warning, 15000);
      await answer('confirm-ok');
      await page.waitForURL(/dashboard\.html/, { timeout: 15000 });
      assert.equal(await keptEntry(page, id), null, 'nothing was kept: storage refused it');
    } finally {
      await suite.startService();
      await page.close();
    }
  });

  test('staying after the warning, from "All projects" or from closing the window: the session goes on and Claude may change the design again, so once the service is back all of it is stored', async () => {
    // [the way out, how the page is asked to go]
    const ways = [
      ['All projects', (page) => page.evaluate(() => { document.getElementById('nav-home').click(); })],
      ['closing the window', (page) => page.evaluate(() => { window.__brimvaleBeforeClose(); })],
    ];
    for (const [way, go] of ways) {
      const { owner, id, page, box } = await openWithBox('Stella Stays');
      await page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
        window.__toolReplies = [];
        window.__desktopReplies.tool_reply = (args) => { window.__toolReplies.push(args); };
      });
      await suite.service.stop();
      let up = false;
      try {
        await moveBox(page, box, 606);
        const warning = () => page.evaluate(() => {
          const modal = document.getElementById('confirm-modal');
          return modal && !modal.hidden ? modal.textContent : null;
        });
        const editorUrl = page.url();
        await go(page);
        assert.match(await until(warning, 15000) ?? '', /won’t keep your changes/, way);
        await page.click('#confirm-modal .confirm-cancel');
        assert.equal(page.url(), editorUrl, way);
        await page.evaluate(() => window.__desktopEmit('brimvale-tool', { id: 9, method: 'call', name: 'create_screen', arguments: { name: 'after_staying' } }));
        const reply = await until(() => page.evaluate(() => window.__toolReplies.find((r) => r.id === 9)?.result ?? null), 5000);
        assert.equal(reply?.ok, true, `${way}: ${reply?.summary}`);

        await suite.startService();
        up = true;
        assert.ok(await until(async () => (await storedNode(owner, id, box))?.x === 606, 20000), `${way}: the change made before the warning is stored`);
        assert.ok(await until(async () => (await serviceDoc(owner, id))?.nodes?.some((n) => n.name === 'after_staying'), 15000), `${way}: Claude's change after staying is stored`);
        assert.ok(await until(() => page.evaluate(async () => (await import('/assets/js/collab.js')).collabStatus()?.open), 15000), `${way}: the socket is open again`);
        await moveBox(page, box, 607);
        assert.ok(await until(async () => (await storedNode(owner, id, box))?.x === 607, 15000), `${way}: an edit made after staying is stored`);
        assert.equal(page.url(), editorUrl, way);
      } finally {
        if (!up) await suite.startService();
        await page.close();
      }
    }
  });
});

describe('Claude while the person leaves', () => {
  test('opening another project at the end of Claude\'s turn leaves this one as the person would: a rename the service missed is sent first', async () => {
    const { owner, id, page } = await openWithBox('Otto Opening');
    const other = await makeProject(owner, 'Other');
    // The service misses the first rename; the page holds it to send again when it leaves.
    let missed = null;
    const renameMissed = new Promise((resolve) => { missed = resolve; });
    await page.route((url) => url.pathname.endsWith(`/v1/project/${id}`), (route) => {
      if (route.request().method() !== 'PATCH' || !missed) return route.continue();
      const done = missed;
      missed = null;
      return route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"busy"}' }).then(done);
    });
    await page.fill('#project-name', 'Renamed here');
    await renameMissed;
    await page.evaluate(() => {
      window.__toolReplies = [];
      window.__desktopReplies.tool_reply = (args) => { window.__toolReplies.push(args); };
    });
    await page.evaluate((pid) => window.__desktopEmit('brimvale-tool', { id: 8, method: 'call', name: 'open_project', arguments: { id: pid } }), other);
    const reply = await until(() => page.evaluate(() => window.__toolReplies.find((r) => r.id === 8)?.result ?? null), 5000);
    assert.deepEqual(reply, { ok: true, summary: 'Opening "Other" when this turn ends' });
    await page.waitForURL((url) => url.searchParams.get('id') === other, { timeout: 15000 });
    const stored = await owner.call('GET', `/v1/project/${id}`);
    assert.equal(stored.body?.project?.name, 'Renamed here', 'the rename reached the service before the page went');
    await page.close();
  });

  test('a tool call that comes while the page says what it kept changes nothing and says so: nothing answered as done is lost', async () => {
    const { id, page, box } = await openWithBox('Lena Leaving');
    await suite.service.stop();
    try {
      await moveBox(page, box, 606);
      await until(async () => (await keptEntry(page, id))?.includes('606'), 5000);
      await page.evaluate(() => {
        window.__toolReplies = [];
        window.__desktopReplies.tool_reply = (args) => { window.__toolReplies.push(args); };
      });
      await page.evaluate(() => document.getElementById('nav-home').click());
      // The page has sent or kept what it holds and shows so before it goes.
      assert.ok(await until(async () => (await notices(page)).some((t) => t.includes('kept on this computer')), 15000));
      await page.evaluate(() => window.__desktopEmit('brimvale-tool', { id: 7, method: 'call', name: 'create_screen', arguments: { name: 'late_screen' } }));
      const reply = await until(() => page.evaluate(() => window.__toolReplies.find((r) => r.id === 7)?.result ?? null), 5000);
      await page.waitForURL(/dashboard\.html/, { timeout: 15000 });
      const kept = await keptEntry(page, id);
      assert.ok(kept?.includes('606'), 'the person’s edit is kept');
      assert.ok(!reply.ok || kept.includes('late_screen'), `answered "${reply.summary}", yet the screen is neither stored nor kept`);
      assert.deepEqual(reply, { ok: false, summary: LEAVING });
    } finally {
      await suite.startService();
      await page.close();
    }
  });
});
