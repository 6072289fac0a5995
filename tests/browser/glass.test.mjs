// The glass surfaces in Chromium, with and without the host's word that GL
// is software here: blurred as designed by default, and with the root's
// `no-backdrop-blur` class the same translucent colour with no blur anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startForFile, openPage } from '../helpers/browser.mjs';

let server;
let browser;

startForFile(startBrowser, (started) => ({ server, browser } = started));

// The glass of every surface that has one in the editor as it opens, with the confirmation dialog shown too.
const LOOK = async () => {
  const { confirmModal } = await import('/assets/js/confirm.js');
  confirmModal({ title: 'Look' });
  const out = {};
  for (const el of document.querySelectorAll('.glass, #confirm-modal')) {
    const s = getComputedStyle(el);
    const key = el.id || el.className;
    out[key] = { backdrop: s.backdropFilter, background: s.backgroundColor };
  }
  return out;
};

test('glass blurs by default and keeps only its colour on the host’s word', async () => {
  const looks = [];
  for (const software of [false, true]) {
    const { page, problems } = await openPage(browser, `${server.url}/editor.html`);
    await page.waitForFunction(() => document.body.dataset.started === '1');
    if (software) await page.evaluate(() => document.documentElement.classList.add('no-backdrop-blur'));
    looks.push(await page.evaluate(LOOK));
    assert.deepEqual(problems, []);
    await page.close();
  }
  const [gpu, soft] = looks;
  const names = Object.keys(gpu);
  assert.ok(names.length >= 5, `glass surfaces found: ${names.join(', ')}`);
  assert.deepEqual(Object.keys(soft), names);
  for (const name of names) {
    assert.notEqual(gpu[name].backdrop, 'none', `${name} blurs by default`);
    assert.equal(soft[name].backdrop, 'none', `${name} has no blur on the host's word`);
    assert.equal(soft[name].background, gpu[name].background, `${name} keeps its colour`);
  }
  assert.match(gpu['glass'] ? gpu['glass'].backdrop : Object.values(gpu)[0].backdrop, /blur\(18px\)/);
});
