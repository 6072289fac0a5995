// The dashboard and sign-in entry modules: version lookup, the return
// address rule, and that names and texts go in as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { appVersion, renderHome } from '../../../desktop/dist/assets/js/home.js';
import { nextAddress, renderAuth, NOT_YET } from '../../../desktop/dist/assets/js/auth.js';

test('appVersion asks the host and survives its absence or refusal', async () => {
  const calls = [];
  const ok = { core: { invoke: async (cmd) => { calls.push(cmd); return '0.2.0'; } } };
  assert.equal(await appVersion(ok), '0.2.0');
  assert.deepEqual(calls, ['app_version']);
  assert.equal(await appVersion(undefined), null);
  assert.equal(await appVersion({ core: { invoke: async () => { throw 'nope'; } } }), null);
  assert.equal(await appVersion({ core: { invoke: async () => 7 } }), null);
});

test('the return address stays on the page origin', () => {
  const origin = 'brimvale://localhost';
  const cases = [
    ['', '/dashboard.html'],
    ['?next=/editor.html%3Fid%3Dp1%23api', '/editor.html?id=p1#api'],
    ['?next=brimvale://localhost/editor.html?id=7', '/editor.html?id=7'],
    ['?next=https://evil.example/x', '/dashboard.html'],
    ['?next=//evil.example/x', '/dashboard.html'],
  ];
  for (const [search, want] of cases) assert.equal(nextAddress(search, origin), want, search);
});

test('the pages draw their texts as text', () => {
  const dom = new JSDOM('<main id="home"></main><main id="auth"></main>');
  const doc = dom.window.document;
  renderHome(doc.getElementById('home'), '<b>9</b>');
  assert.equal(doc.getElementById('home-version').textContent, 'Brimvale <b>9</b>');
  assert.equal(doc.querySelector('#home b'), null);
  assert.equal(doc.getElementById('home-open-editor').getAttribute('href'), '/editor.html');
  renderHome(doc.getElementById('home'), null);
  assert.equal(doc.querySelectorAll('#home-version').length, 1, 'a redraw replaces, never appends');

  renderAuth(doc.getElementById('auth'), '/editor.html?id=1');
  assert.equal(doc.getElementById('auth-note').textContent, NOT_YET);
  assert.equal(doc.getElementById('auth-back').getAttribute('href'), '/editor.html?id=1');
});
