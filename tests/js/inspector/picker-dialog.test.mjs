// What the icon and photo pickers share, in jsdom: the message line, the
// preview tile, the search field's wait and Enter, seeding the first term
// once, and noticing the dialog close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  showMessage, previewTile, wireSearchField, showPicker, whenHidden,
} from '../../../desktop/dist/assets/js/picker-dialog.js';

const page = () => new JSDOM('<!doctype html><body><div id="m" hidden><input id="q"><div id="r"><b>old</b></div></div></body>').window.document;
const key = (doc, type, init) => new doc.defaultView.KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });

test('a message replaces the results with one line, its text never read as markup', () => {
  const doc = page();
  const results = doc.getElementById('r');
  showMessage(results, '<img src=x onerror=alert(1)> No icons');
  assert.equal(results.children.length, 1);
  assert.equal(results.firstElementChild.outerHTML, '<p class="picker-msg">&lt;img src=x onerror=alert(1)&gt; No icons</p>');
});

test('a preview tile is a button holding a lazy, unlabelled image with no source yet', () => {
  const doc = page();
  const { tile, img } = previewTile(doc, 'photo-tile');
  assert.equal(tile.outerHTML, '<button type="button" class="photo-tile"><img alt=""></button>');
  assert.equal(img.parentNode, tile);
  // jsdom keeps `loading` as a plain property, not an attribute.
  assert.equal(img.loading, 'lazy');
});

test('the search runs once, the wait after the last keystroke; Enter runs it at once without submitting', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const doc = page();
  const search = doc.getElementById('q');
  const picker = { timer: null };
  let runs = 0;
  wireSearchField(search, picker, 250, () => { runs += 1; });
  search.dispatchEvent(new doc.defaultView.Event('input'));
  t.mock.timers.tick(200);
  search.dispatchEvent(new doc.defaultView.Event('input'));
  t.mock.timers.tick(249);
  assert.equal(runs, 0, 'a keystroke starts the wait again');
  t.mock.timers.tick(1);
  assert.equal(runs, 1);
  const enter = key(doc, 'keydown', { key: 'Enter' });
  search.dispatchEvent(enter);
  assert.equal(runs, 2);
  assert.equal(enter.defaultPrevented, true);
  search.dispatchEvent(key(doc, 'keydown', { key: 'a' }));
  assert.equal(runs, 2, 'another key runs nothing');
  // Enter while a keystroke waits: that wait ends, so the search is not run a second time.
  search.dispatchEvent(new doc.defaultView.Event('input'));
  search.dispatchEvent(key(doc, 'keydown', { key: 'Enter' }));
  assert.equal(runs, 3);
  t.mock.timers.tick(250);
  assert.equal(runs, 3, 'no second search after Enter');
});

test('opening shows the dialog with the field selected, and fills in the first term only once', () => {
  const doc = page();
  const modal = doc.getElementById('m');
  const search = doc.getElementById('q');
  const picker = { seeded: false };
  showPicker(modal, search, picker, 'home');
  assert.equal(modal.hidden, false);
  assert.equal(search.value, 'home');
  assert.equal(doc.activeElement, search);
  assert.deepEqual([search.selectionStart, search.selectionEnd], [0, 4]);
  search.value = 'star';
  modal.hidden = true;
  showPicker(modal, search, picker, 'home');
  assert.equal(search.value, 'star', 'the person’s own term stays');
});

test('closing is noticed each time the dialog is hidden, and only then', async () => {
  const doc = page();
  const modal = doc.getElementById('m');
  let forgotten = 0;
  whenHidden(modal, () => { forgotten += 1; });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  modal.hidden = false;
  await settle();
  assert.equal(forgotten, 0);
  modal.hidden = true;
  await settle();
  assert.equal(forgotten, 1);
  modal.hidden = false;
  modal.setAttribute('title', 'x');
  await settle();
  modal.hidden = true;
  await settle();
  assert.equal(forgotten, 2);
});
