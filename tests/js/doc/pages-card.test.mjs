import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { initPages, renderPages } from '../../../desktop/dist/assets/js/pages.js';
import { freshProject, toasts } from './fixtures.mjs';

let dom;
let doc;

beforeEach(() => {
  freshProject();
  dom = new JSDOM('<!doctype html><body><div id="pages-card"><button id="page-add">+</button><ul id="pages-list"></ul></div><div id="elsewhere"></div></body>');
  doc = dom.window.document;
  globalThis.document = doc;
  initPages();
});

afterEach(() => {
  delete globalThis.document;
  dom.window.close();
});

const items = () => [...doc.querySelectorAll('#pages-list .page-item')];
const names = () => items().map((li) => li.querySelector('.page-name')?.textContent ?? li.querySelector('input')?.value);
const key = (el, k) => el.dispatchEvent(new dom.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

test('the card lists every page with kind and marks the open one', () => {
  state.pages.push({ id: 'pg3', name: '<img src=x onerror=alert(1)>', kind: 'tablet' });
  renderPages();
  assert.deepEqual(names(), ['Phone', 'Web', '<img src=x onerror=alert(1)>']);
  assert.equal(doc.querySelector('#pages-list img'), null, 'a name is text, never markup');
  assert.deepEqual(items().map((li) => li.querySelector('.page-kind').textContent), ['Phone', 'Web', 'Phone']);
  assert.deepEqual(items().map((li) => li.classList.contains('active')), [true, false, false]);
  assert.equal(doc.getElementById('pages-list').getAttribute('aria-label'), 'Pages');
  assert.equal(items()[0].querySelector('.page-opts').getAttribute('aria-label'), 'Page options');
});

test('click, Enter and Space open a page without a commit', () => {
  const len = state.history.length;
  items()[1].click();
  assert.equal(state.activePageId, 'pg2');
  assert.equal(items()[1].classList.contains('active'), true);
  key(items()[0], 'Enter');
  assert.equal(state.activePageId, 'pg1');
  key(items()[1], ' ');
  assert.equal(state.activePageId, 'pg2');
  assert.equal(state.history.length, len);
});

test('F2 renames in place: Enter saves, Escape cancels, blur saves', () => {
  const len = state.history.length;
  key(items()[0], 'F2');
  let input = items()[0].querySelector('input');
  assert.equal(input.getAttribute('aria-label'), 'Page name');
  assert.equal(input.maxLength, 40);
  assert.equal(doc.activeElement, input);
  input.value = 'Mobile';
  key(input, 'Enter');
  assert.deepEqual(names(), ['Mobile', 'Web']);
  assert.equal(state.history.length, len + 1);

  key(items()[1], 'F2');
  input = items()[1].querySelector('input');
  input.value = 'Desktop';
  key(input, 'Escape');
  assert.deepEqual(names(), ['Mobile', 'Web']);
  assert.equal(items()[1].querySelector('input'), null);
  assert.equal(state.history.length, len + 1);

  items()[1].dispatchEvent(new dom.window.MouseEvent('dblclick', { bubbles: true }));
  input = items()[1].querySelector('input');
  input.value = 'Site';
  input.dispatchEvent(new dom.window.FocusEvent('blur'));
  assert.deepEqual(names(), ['Mobile', 'Site']);
  assert.equal(state.history.length, len + 2);
});

test('a rename error shows as a notice and the list is redrawn', () => {
  key(items()[1], 'F2');
  const input = items()[1].querySelector('input');
  input.value = 'phone';
  key(input, 'Enter');
  assert.deepEqual(toasts, ["There's already a page with that name"]);
  assert.deepEqual(names(), ['Phone', 'Web']);
});

test('viewers get no options button and cannot rename', () => {
  state.readonly = true;
  initPages();
  assert.equal(doc.querySelector('.page-opts'), null);
  assert.equal(doc.getElementById('page-add').hidden, true);
  key(items()[0], 'F2');
  assert.equal(items()[0].querySelector('input'), null);
  items()[1].click();
  assert.equal(state.activePageId, 'pg2', 'viewers still open pages');
});

test('a viewer known only after the card was wired loses the add button at the next redraw', () => {
  assert.equal(doc.getElementById('page-add').hidden, false);
  state.readonly = true;
  renderPages();
  assert.equal(doc.getElementById('page-add').hidden, true);
  assert.equal(doc.querySelector('.page-opts'), null);
});

test('the options menu offers Rename and a Delete disabled on the last page', async () => {
  items()[0].querySelector('.page-opts').click();
  const menu = doc.querySelector('.page-popover');
  assert.deepEqual([...menu.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]), [['Rename', false], ['Delete page', false]]);
  [...menu.querySelectorAll('button')][1].click();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(state.pages.map((p) => p.id), ['pg2']);
  assert.deepEqual(names(), ['Web']);
  items()[0].querySelector('.page-opts').click();
  const del = [...doc.querySelectorAll('.page-popover button')][1];
  assert.deepEqual([del.disabled, del.title], [true, 'A project needs at least one page']);
  key(doc.body, 'Escape');
  assert.equal(doc.querySelector('.page-popover'), null);
});

test('the add form: a failed add keeps it open with the error, a good one adds and opens the page', () => {
  const add = doc.getElementById('page-add');
  add.click();
  const form = doc.querySelector('.page-popover form, form.page-popover');
  const input = form.querySelector('input[type="text"]');
  assert.equal(input.placeholder, 'e.g. Admin dashboard');
  assert.equal(form.querySelector('input[value="phone"]').checked, true);
  assert.deepEqual([...form.querySelectorAll('button')].map((b) => b.textContent), ['Cancel', 'Add page']);
  input.value = 'web';
  form.querySelector('button[type="submit"]').click();
  assert.equal(form.querySelector('.page-add-error').textContent, "There's already a page with that name");
  assert.ok(form.isConnected);
  input.value = 'Admin';
  form.querySelector('input[value="web"]').checked = true;
  form.querySelector('button[type="submit"]').click();
  assert.equal(form.isConnected, false);
  assert.deepEqual(state.pages.at(-1), { id: 'pg3', name: 'Admin', kind: 'web' });
  assert.deepEqual(names(), ['Phone', 'Web', 'Admin']);
  assert.equal(state.activePageId, 'pg3');

  add.click();
  assert.ok(doc.querySelector('form.page-popover'));
  key(doc.body, 'Escape');
  assert.equal(doc.querySelector('form.page-popover'), null, 'Escape closes it');
  add.click();
  doc.getElementById('elsewhere').dispatchEvent(new dom.window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(doc.querySelector('form.page-popover'), null, 'a click outside closes it');
});
