// The editor's entry module against the real editor page (its scripts not run).
import { test, before, after, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { installDom, key, mouse } from './dom.mjs';

const html = await readFile(new URL('../../../desktop/dist/editor.html', import.meta.url), 'utf8');
let page;
let app;
let hooksMod;

before(async () => {
  page = installDom(html);
  globalThis.location = page.window.location;
  globalThis.localStorage = page.window.localStorage;
  mock.timers.enable({ apis: ['setTimeout'] });
  app = await import('../../../desktop/dist/assets/js/app.js');
  hooksMod = await import('../../../desktop/dist/assets/js/hooks.js');
  const { FIRST_PAINT_WAIT_MS } = await import('../../../desktop/dist/assets/js/render.js');
  // The boot finishes in the frame after the canvas is painted; this page has no frames, so its wait runs out.
  app.startEditor();
  mock.timers.tick(FIRST_PAINT_WAIT_MS);
  // Then the modules the first drawing did not need load and start; the page marks the boot's end.
  for (let i = 0; i < 100000 && !page.document.body.dataset.boot; i++) await new Promise((resolve) => setImmediate(resolve));
});

after(() => {
  mock.timers.reset();
  delete globalThis.location;
  delete globalThis.localStorage;
  page.restore();
});

const $ = (id) => page.document.getElementById(id);

test('start-up seeds the pages, shows the ready notice and opens Design once', () => {
  const names = [...page.document.querySelectorAll('#pages-list .page-name')].map((el) => el.textContent);
  assert.deepEqual(names, ['Phone', 'Web']);
  assert.equal($('toast').textContent, 'Brimvale ready — press V to select, R for container, T for text');
  assert.ok($('toast').classList.contains('show'));
  assert.ok(page.document.body.classList.contains('design-mode'));
  app.startEditor();
  assert.equal(page.document.querySelectorAll('#pages-list .page-item').length, 2, 'a second start adds nothing');
});

test('opening a tab shows only its surfaces and redraws them', () => {
  const drawn = [];
  hooksMod.setHooks({ render: () => drawn.push('canvas'), redraw: () => drawn.push('canvas'), boards: { model: () => drawn.push('model'), color: () => drawn.push('color') } });
  const visible = () => ['design-view', 'pages-card', 'model-board', 'mock-board', 'api-board', 'color-board', 'typo-board',
    'color-panel', 'typo-panel'].filter((id) => !$(id).hidden);
  const rows = [
    ['model', false, ['model-board'], 'model'],
    ['color', false, ['color-board', 'color-panel'], 'color'],
    ['typography', false, ['typo-board', 'typo-panel'], null],
    ['design', true, ['design-view', 'pages-card'], 'canvas'],
    ['bogus', true, ['design-view', 'pages-card'], 'canvas'],
  ];
  for (const [mode, design, shown, redraw] of rows) {
    drawn.length = 0;
    $('frame-menu').hidden = false;
    const open = app.openMode(mode);
    assert.equal(page.document.body.classList.contains('design-mode'), design, mode);
    assert.deepEqual(visible(), shown, mode);
    const active = [...page.document.querySelectorAll('.mode-tab.active')].map((t) => t.dataset.mode);
    assert.deepEqual(active, [open], mode);
    assert.deepEqual(drawn, redraw ? [redraw] : [], mode);
    assert.equal($('frame-menu').hidden, true, 'menus close on a tab change');
  }
});

test('the sidebar buttons collapse and reopen the left column', () => {
  mouse($('sidebar-toggle'), 'click');
  assert.ok(page.document.body.classList.contains('sidebar-collapsed'));
  mouse($('sidebar-open'), 'click');
  assert.ok(!page.document.body.classList.contains('sidebar-collapsed'));
});

test('dialogs close by their buttons, the backdrop or Escape, and reset their form', () => {
  const closers = [
    ['share-close', () => mouse($('share-close'), 'click')],
    ['share-cancel', () => mouse($('share-cancel'), 'click')],
    ['backdrop', () => mouse($('share-modal'), 'mousedown')],
    ['Escape', () => key(page.document.body, 'Escape')],
  ];
  for (const [name, act] of closers) {
    $('share-modal').hidden = false;
    $('share-email').value = 'a@b.co';
    mouse($('share-modal').querySelector('.modal'), 'mousedown');
    assert.equal($('share-modal').hidden, false, `${name}: a press inside the box keeps it`);
    act();
    assert.equal($('share-modal').hidden, true, name);
    assert.equal($('share-email').value, '', `${name} resets the form`);
  }
  $('icon-modal').hidden = false;
  $('export-modal').hidden = false;
  key(page.document.body, 'Escape');
  assert.equal($('export-modal').hidden, false, 'Escape closes one dialog at a time');
  assert.equal($('icon-modal').hidden, true);
  key(page.document.body, 'Escape');
  assert.equal($('export-modal').hidden, true);
});

test('the name field edits the project name', () => {
  const field = $('project-name');
  assert.equal(field.value, 'Untitled');
  field.value = 'Shop';
  field.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  return import('../../../desktop/dist/assets/js/state.js').then(({ state }) => assert.equal(state.projectName, 'Shop'));
});

test('logging out asks first and only goes on after yes', async () => {
  const calls = [];
  hooksMod.setHooks({ logout: () => calls.push('out') });
  for (const [answer, want] of [['Escape', []], ['Enter', ['out']]]) {
    calls.length = 0;
    mouse($('nav-logout'), 'click');
    const dialog = $('confirm-modal');
    assert.equal(dialog.hidden, false);
    assert.equal(dialog.querySelector('.confirm-title').textContent, 'Log out?');
    assert.equal(dialog.querySelector('.confirm-ok').textContent, 'Log out');
    assert.ok(dialog.querySelector('.confirm-ok').classList.contains('btn-danger'));
    key(page.document.body, answer);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(calls, want, answer);
  }
});
