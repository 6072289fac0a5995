// The sign-in entry module: the return address rule, and that texts go in as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { nextAddress, renderAuth, NOT_YET } from '../../../desktop/dist/assets/js/auth.js';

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

test('the sign-in page draws its texts as text', () => {
  const dom = new JSDOM('<main id="auth"></main>');
  const doc = dom.window.document;
  renderAuth(doc.getElementById('auth'), '/editor.html?id=1');
  assert.equal(doc.getElementById('auth-note').textContent, NOT_YET);
  assert.equal(doc.getElementById('auth-back').getAttribute('href'), '/editor.html?id=1');
});
