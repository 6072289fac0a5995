// The one-line notices: the editor's toast (#toast) and the dashboard's own
// notice (#home-toast) are one mechanism with two elements and two times.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { oneLineNotice } from '../../../desktop/dist/assets/js/toast.js';
import { showToast } from '../../../desktop/dist/assets/js/utils.js';
import { notify } from '../../../desktop/dist/assets/js/home-view.js';

const PAGE = '<!DOCTYPE html><html><head></head><body><div id="toast"></div><div id="home-toast"></div></body></html>';

const NOTICES = [
  { name: 'the editor toast', id: 'toast', show: showToast, ms: 2000 },
  { name: 'the dashboard notice', id: 'home-toast', show: notify, ms: 2400 },
];

let page = null;
beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(() => {
  // The notices outlive a test: let their waits end before the fake clock goes.
  mock.timers.runAll();
  mock.timers.reset();
  page?.restore();
  page = null;
});

test('without a page neither notice does anything or throws', () => {
  for (const { name, show } of NOTICES) assert.doesNotThrow(() => show('x'), name);
});

const onPage = () => {
  page = installDom(PAGE);
};

const shown = (id) => page.document.getElementById(id).classList.contains('show');

test('each notice shows its text as text, restarts on a second call and hides its own time after the last', () => {
  onPage();
  for (const { name, id, show, ms } of NOTICES) {
    const el = page.document.getElementById(id);
    show('<b>first</b>');
    assert.equal(el.textContent, '<b>first</b>', name);
    assert.equal(el.querySelector('b'), null, name);
    assert.ok(shown(id), name);
    mock.timers.tick(ms - 500);
    show('second');
    assert.equal(el.textContent, 'second', name);
    mock.timers.tick(ms - 1);
    assert.ok(shown(id), `${name}: the second call restarted the wait`);
    mock.timers.tick(1);
    assert.ok(!shown(id), `${name}: hidden ${ms} ms after the last call`);
    show(null);
    assert.equal(el.textContent, '', `${name}: null shows as empty`);
    mock.timers.tick(ms);
  }
});

test('the two notices keep their own elements and waits', () => {
  onPage();
  const [editor, home] = NOTICES;
  editor.show('saved');
  mock.timers.tick(1000);
  home.show('Project deleted');
  assert.equal(page.document.getElementById('toast').textContent, 'saved');
  assert.equal(page.document.getElementById('home-toast').textContent, 'Project deleted');
  mock.timers.tick(editor.ms - 1000);
  assert.ok(!shown(editor.id), 'the editor toast hides on its own time');
  assert.ok(shown(home.id), 'the dashboard notice did not end with it');
  mock.timers.tick(home.ms - (editor.ms - 1000));
  assert.ok(!shown(home.id));
});

test('oneLineNotice looks its element up at each call and takes a time per call', () => {
  onPage();
  let el = null;
  const show = oneLineNotice(() => el, 5);
  assert.doesNotThrow(() => show('nowhere'));
  el = page.document.getElementById('toast');
  show(42);
  assert.equal(el.textContent, '42');
  mock.timers.tick(4);
  assert.ok(el.classList.contains('show'));
  mock.timers.tick(1);
  assert.ok(!el.classList.contains('show'));
  show('longer', 50);
  mock.timers.tick(49);
  assert.ok(el.classList.contains('show'), 'a call may pass its own time');
  mock.timers.tick(1);
  assert.ok(!el.classList.contains('show'));
});
