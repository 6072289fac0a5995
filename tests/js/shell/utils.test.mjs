import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import * as utils from '../../../desktop/dist/assets/js/utils.js';

const { esc, showToast, closeMenus, $, initHandles, loadFonts, TOAST_MS } = utils;

test('esc replaces & < > and the double quote, and leaves the rest alone', () => {
  const cases = [
    ['plain', 'plain'],
    ['a & b', 'a &amp; b'],
    ['<script>x</script>', '&lt;script&gt;x&lt;/script&gt;'],
    ['say "hi"', 'say &quot;hi&quot;'],
    ["it's", "it's"],
    ['&amp;', '&amp;amp;'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    ['“typographic” — ünïcode', '“typographic” — ünïcode'],
    ['"><img src=x onerror=alert(1)>', '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, String(input));
});

test('without a page the helpers do nothing and never throw', () => {
  assert.equal($('toast'), null);
  assert.doesNotThrow(() => showToast('x'));
  assert.doesNotThrow(() => closeMenus());
  assert.equal(loadFonts(), null);
});

let page;
afterEach(() => {
  mock.timers.reset();
  page?.restore();
  page = null;
});

const SHELL = `<!DOCTYPE html><html><head></head><body>
  <div id="canvas-wrap"><div id="canvas"></div><div id="selection-box"></div></div>
  <div id="layers-list"></div><div id="props-fields"></div><div id="no-selection"></div>
  <div id="ctx-menu"></div><div id="frame-menu"></div><div id="toast"></div></body></html>`;

test('handles are looked up by initHandles; the missing zoom read-out stays null', () => {
  page = installDom(SHELL);
  initHandles();
  const ids = { canvasWrap: 'canvas-wrap', canvas: 'canvas', layersList: 'layers-list', propsFields: 'props-fields',
    noSelection: 'no-selection', ctxMenu: 'ctx-menu', frameMenu: 'frame-menu', selBox: 'selection-box', toastEl: 'toast' };
  for (const [name, id] of Object.entries(ids)) assert.equal(utils[name], page.document.getElementById(id), name);
  assert.equal(utils.zoomLabel, null);
});

test('the editor toast hides 2 s after the last call; each call restarts the wait', () => {
  page = installDom(SHELL);
  initHandles();
  mock.timers.enable({ apis: ['setTimeout'] });
  const el = page.document.getElementById('toast');
  showToast('<b>first</b>');
  assert.equal(el.textContent, '<b>first</b>');
  assert.equal(el.querySelector('b'), null);
  assert.ok(el.classList.contains('show'));
  mock.timers.tick(1500);
  showToast('second');
  assert.equal(el.textContent, 'second');
  mock.timers.tick(TOAST_MS - 1);
  assert.ok(el.classList.contains('show'), 'the second call restarted the 2 s');
  mock.timers.tick(1);
  assert.ok(!el.classList.contains('show'));
});

test('closeMenus hides the context and frame menus', () => {
  page = installDom(SHELL);
  initHandles();
  const ctx = page.document.getElementById('ctx-menu');
  const frame = page.document.getElementById('frame-menu');
  ctx.hidden = false;
  frame.hidden = false;
  closeMenus();
  assert.equal(ctx.hidden, true);
  assert.equal(frame.hidden, true);
});

test('loadFonts adds the faces once, and nothing for an empty address', () => {
  page = installDom();
  assert.equal(loadFonts(''), null);
  assert.equal(page.document.querySelectorAll('link').length, 0);
  const link = loadFonts();
  assert.equal(loadFonts(), link);
  assert.equal(page.document.querySelectorAll('link[rel="stylesheet"]').length, 1);
  assert.match(link.href, /IBM\+Plex\+Sans/);
});

test('watchWrites notes the children others wrote to; skip leaves out only the writes since the last take', () => {
  page = installDom(SHELL);
  const canvas = page.document.getElementById('canvas');
  const [a, b, c] = ['a', 'b', 'c'].map((id) => {
    const el = page.document.createElement('div');
    el.id = id;
    el.appendChild(page.document.createElement('span'));
    canvas.appendChild(el);
    return el;
  });
  const watch = utils.watchWrites(canvas);
  assert.deepEqual([...watch.take()], [], 'adding children is the owner\'s own write');
  a.firstChild.textContent = 'typed';
  assert.deepEqual([...watch.take()], [a], 'a write deep inside counts for the direct child');
  b.style.left = '4px';
  watch.skip();
  assert.deepEqual([...watch.take()], [a], 'the skipped write is left out, what was noted stays');
  c.remove();
  watch.forget();
  assert.deepEqual([...watch.take()], [], 'forget drops everything');
  c.title = 'later';
  canvas.removeChild(a);
  assert.deepEqual(new Set(watch.take()), new Set([a]), 'a child taken out counts; writes to an element outside do not');
  watch.stop();
});
