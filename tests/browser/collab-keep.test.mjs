// Changes the service has not confirmed survive this machine's worst
// moments, between a real editor page in Chromium and the real local web
// service: a page whose renderer crashes with edits made while the service
// was down gets them back at the next open, and leaving when this machine
// can't keep them warns and stays.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pointAtService, STUB_DESKTOP_API } from '../helpers/browser.mjs';
import {
  startRestartablePeople, person, makeProject, socketOpen, addBox, edit, serviceDoc, until, notices,
} from '../helpers/editor-session.mjs';

let suite;
before(async () => {
  suite = await startRestartablePeople();
});
after(() => suite?.stop());

const storedNode = async (owner, id, nid) => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nid);
const keptEntry = (page, id) => page.evaluate((pid) => localStorage.getItem(`qv_unsent_${pid}`), id);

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
    const again = await context.newPage();
    await again.addInitScript(STUB_DESKTOP_API);
    await pointAtService(again, suite.service.url);
    await again.goto(`${suite.statics.url}/editor.html?id=${encodeURIComponent(id)}`);
    await again.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
    assert.ok(await until(async () => (await notices(again)).some((t) => t.includes('Changes restored')), 15000), 'the person is told');
    assert.ok(await until(async () => (await storedNode(owner, id, box))?.x === 433, 20000), 'the last edit is stored');
    assert.ok(await until(async () => (await keptEntry(again, id)) === null, 10000), 'nothing left once it is stored');
    await again.close();
    await page.close();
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
});
