// The glass surfaces in Chromium, with and without the host's word that GL
// is software here: blurred as designed by default, and with the root's
// `no-backdrop-blur` class no blur anywhere, the panels and rulers nearly
// opaque in the same colour (a design behind them would show through their
// text), the dialog's dimming overlay as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startForFile, openPage } from '../helpers/browser.mjs';
import { editorBooted } from '../helpers/canvas.mjs';

let server;
let browser;

startForFile(startBrowser, (started) => ({ server, browser } = started));

// The glass of every surface that has one in the editor as it opens, with the confirmation dialog shown too.
const LOOK = async () => {
  const { confirmModal } = await import('/assets/js/confirm.js');
  confirmModal({ title: 'Look' });
  const out = {};
  for (const el of document.querySelectorAll('.glass, #confirm-modal, .ruler, #ruler-corner')) {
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
    await page.waitForFunction(editorBooted);
    if (software) await page.evaluate(() => document.documentElement.classList.add('no-backdrop-blur'));
    looks.push(await page.evaluate(LOOK));
    assert.deepEqual(problems, []);
    await page.close();
  }
  const [gpu, soft] = looks;
  const names = Object.keys(gpu);
  assert.ok(names.length >= 5, `glass surfaces found: ${names.join(', ')}`);
  assert.deepEqual(Object.keys(soft), names);
  // [r, g, b, alpha] of a computed colour.
  const rgba = (css) => {
    const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number);
    return [r, g, b, a];
  };
  for (const name of names) {
    assert.notEqual(gpu[name].backdrop, 'none', `${name} blurs by default`);
    assert.equal(soft[name].backdrop, 'none', `${name} has no blur on the host's word`);
    if (name === 'confirm-modal') {
      assert.equal(soft[name].background, gpu[name].background, 'the overlay keeps its dimming');
      continue;
    }
    const [was, now] = [rgba(gpu[name].background), rgba(soft[name].background)];
    assert.deepEqual(now.slice(0, 3), was.slice(0, 3), `${name} keeps its colour`);
    assert.ok(was[3] < 0.95, `${name} is translucent with the blur (${was[3]})`);
    assert.ok(now[3] >= 0.95, `${name} is nearly opaque without it (${now[3]})`);
  }
  assert.match(gpu['glass'] ? gpu['glass'].backdrop : Object.values(gpu)[0].backdrop, /blur\(18px\)/);
});
