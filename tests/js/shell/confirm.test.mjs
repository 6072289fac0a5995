import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, key, mouse } from './dom.mjs';
import { confirmModal } from '../../../desktop/dist/assets/js/confirm.js';

let page;
beforeEach(() => { page = installDom(); });
afterEach(() => page.restore());

const overlay = () => page.document.getElementById('confirm-modal');
const q = (sel) => overlay().querySelector(sel);

// Resolves to the answer, or 'pending' when the dialog has not answered yet.
async function settled(promise) {
  const marker = Symbol('pending');
  const r = await Promise.race([promise, new Promise((res) => setImmediate(() => res(marker)))]);
  return r === marker ? 'pending' : r;
}

test('each way of answering gives its result and closes the dialog', async () => {
  const cases = [
    ['Enter', () => key(page.document.activeElement, 'Enter'), true],
    ['Enter from the page body', () => key(page.document.body, 'Enter'), true],
    ['confirm button', () => mouse(q('.confirm-ok'), 'click'), true],
    ['Escape', () => key(page.document.body, 'Escape'), false],
    ['Cancel', () => mouse(q('.confirm-cancel'), 'click'), false],
    ['press on the backdrop', () => mouse(overlay(), 'mousedown'), false],
  ];
  for (const [name, act, want] of cases) {
    const answer = confirmModal({ title: 't' });
    assert.equal(overlay().hidden, false, name);
    act();
    assert.equal(await answer, want, name);
    assert.equal(overlay().hidden, true, `${name} hides the dialog`);
  }
});

test('a press inside the box but outside its buttons does nothing', async () => {
  const answer = confirmModal({ message: '<p class="m">body</p>' });
  mouse(q('.confirm-message p'), 'mousedown');
  mouse(q('.confirm-box'), 'mousedown');
  assert.equal(await settled(answer), 'pending');
  assert.equal(overlay().hidden, false);
  key(page.document.body, 'Enter');
  assert.equal(await answer, true);
});

test('labels: title as text, message as HTML, confirm label, danger style, defaults', async () => {
  let answer = confirmModal({ title: '<i>x</i>', message: 'Delete <strong>A&amp;B</strong>?', confirmLabel: 'Delete', danger: true });
  assert.equal(q('.confirm-title').textContent, '<i>x</i>');
  assert.equal(q('.confirm-title i'), null);
  assert.equal(q('.confirm-message strong').textContent, 'A&B');
  const ok = q('.confirm-ok');
  assert.equal(ok.textContent, 'Delete');
  assert.ok(ok.classList.contains('btn-danger') && !ok.classList.contains('btn-primary'));
  assert.equal(page.document.activeElement, ok, 'the confirm button takes the focus');
  assert.equal(q('[role="dialog"]').getAttribute('aria-modal'), 'true');
  key(page.document.body, 'Escape');
  await answer;

  answer = confirmModal();
  assert.equal(q('.confirm-title').textContent, 'Are you sure?');
  assert.equal(q('.confirm-message').innerHTML, '');
  assert.equal(q('.confirm-ok').textContent, 'Confirm');
  assert.ok(q('.confirm-ok').classList.contains('btn-primary'));
  assert.ok(!q('.confirm-ok').classList.contains('btn-danger'));
  assert.equal(q('.confirm-cancel').textContent, 'Cancel');
  key(page.document.body, 'Escape');
  assert.equal(await answer, false);
  assert.equal(page.document.querySelectorAll('#confirm-modal').length, 1, 'one dialog per page');
});

test('Enter and Escape are kept from the page while open, and released after', async () => {
  const seen = [];
  page.document.addEventListener('keydown', (e) => seen.push(e.key));
  const answer = confirmModal();
  const ev = key(page.document.body, 'Escape');
  assert.equal(ev.defaultPrevented, true);
  assert.equal(await answer, false);
  assert.deepEqual(seen, []);
  key(page.document.body, 'Enter');
  key(page.document.body, 'Escape');
  assert.deepEqual(seen, ['Enter', 'Escape'], 'listeners are removed once answered');
  // Other keys still reach the page while the dialog is open.
  const again = confirmModal();
  key(page.document.body, 'a');
  assert.deepEqual(seen, ['Enter', 'Escape', 'a']);
  key(page.document.body, 'Enter');
  assert.equal(await again, true);
});

test('a second question while one is open relabels the dialog and both get the next answer', async () => {
  const first = confirmModal({ title: 'First' });
  const second = confirmModal({ title: 'Second', confirmLabel: 'Go' });
  assert.equal(q('.confirm-title').textContent, 'Second');
  assert.equal(q('.confirm-ok').textContent, 'Go');
  mouse(q('.confirm-ok'), 'click');
  assert.deepEqual(await Promise.all([first, second]), [true, true]);
  // One answer per question: a later press of the old buttons settles nothing new.
  const third = confirmModal({ title: 'Third' });
  key(page.document.body, 'Escape');
  assert.equal(await third, false);
});
