import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, mouse } from './dom.mjs';
import { ToastManager, REMOVE_AFTER_MS, toast as pageToast, installToastGlobal } from '../../../desktop/dist/assets/js/toast.js';

let page;
beforeEach(() => {
  page = installDom();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
});
afterEach(() => {
  mock.timers.reset();
  page.restore();
});

const live = (m) => m.live.map((e) => e.el);
const isLive = (m, el) => live(m).includes(el);

test('each type lasts its own time; unknown types are info', () => {
  const cases = [
    ['success', 3500, 'status'],
    ['error', 6000, 'alert'],
    ['warning', 5000, 'status'],
    ['info', 4000, 'status'],
    ['nonsense', 4000, 'status'],
  ];
  for (const [type, ms, role] of cases) {
    const m = new ToastManager();
    const { el } = m.setNotification({ type, message: 'm' });
    assert.equal(el.getAttribute('role'), role, type);
    assert.equal(el.classList.contains(`bv-toast-${type === 'nonsense' ? 'info' : type}`), true, type);
    mock.timers.tick(ms - 1);
    assert.ok(isLive(m, el), `${type} still shown just before ${ms} ms`);
    mock.timers.tick(1);
    assert.ok(!isLive(m, el), `${type} gone at ${ms} ms`);
    assert.ok(el.classList.contains('leaving'));
  }
});

test('a given duration wins over the type default', () => {
  const m = new ToastManager();
  const { el } = m.error('x', { duration: 1200 });
  mock.timers.tick(1199);
  assert.ok(isLive(m, el));
  mock.timers.tick(1);
  assert.ok(!isLive(m, el));
});

test('duration 0 or Infinity has no bar and stays until closed', () => {
  for (const duration of [0, Infinity]) {
    const m = new ToastManager();
    const { el } = m.success('kept', { duration });
    assert.equal(el.querySelector('.bv-toast-bar'), null);
    mock.timers.tick(3_600_000);
    assert.ok(isLive(m, el), `duration ${duration} keeps the toast`);
    mouse(el.querySelector('.bv-toast-close'), 'click');
    assert.ok(!isLive(m, el));
  }
});

test('a sixth toast evicts the oldest at once', () => {
  const m = new ToastManager();
  const shown = [];
  for (let i = 0; i < 6; i++) shown.push(m.info(`t${i}`, { duration: 0 }).el);
  assert.equal(m.live.length, 5);
  assert.ok(!isLive(m, shown[0]));
  assert.ok(shown[0].classList.contains('leaving'));
  assert.deepEqual(live(m), shown.slice(1));
  const small = new ToastManager({ max: 2 });
  const a = small.info('a').el;
  small.info('b');
  small.info('c');
  assert.equal(small.live.length, 2);
  assert.ok(!isLive(small, a));
});

test('hovering stops the clock and freezes the bar; leaving resumes with the time left', () => {
  const m = new ToastManager();
  const { el } = m.info('hover me'); // 4000 ms
  const bar = el.querySelector('.bv-toast-bar');
  assert.ok(bar, 'a timed toast has a bar');
  assert.equal(bar.style.transform, 'scaleX(0)');
  mock.timers.tick(1000);
  mouse(el, 'mouseenter');
  assert.equal(bar.style.transform, 'scaleX(0.75)');
  assert.equal(bar.style.transition, 'none');
  mock.timers.tick(60_000);
  assert.ok(isLive(m, el), 'kept while the pointer rests on it');
  mouse(el, 'mouseleave');
  assert.equal(bar.style.transform, 'scaleX(0)');
  assert.match(bar.style.transition, /3000ms linear/);
  mock.timers.tick(2999);
  assert.ok(isLive(m, el));
  mock.timers.tick(1);
  assert.ok(!isLive(m, el));
});

test('a dismissed toast leaves once and is removed after the collapse at the latest', () => {
  const m = new ToastManager();
  const h = m.warning('bye', { duration: 0 });
  h.dismiss();
  h.dismiss();
  assert.equal(m.live.length, 0);
  assert.ok(h.el.isConnected, 'still collapsing');
  mock.timers.tick(REMOVE_AFTER_MS);
  assert.ok(!h.el.isConnected);
});

test('title and message are shown as text, never as markup', () => {
  const m = new ToastManager();
  const msg = '<img src=x onerror="alert(1)"> & "quoted"';
  const { el } = m.setNotification({ type: 'error', title: '<b>Title</b>', message: msg });
  assert.equal(el.querySelector('img'), null);
  assert.equal(el.querySelector('b'), null);
  assert.equal(el.querySelector('.bv-toast-title').textContent, '<b>Title</b>');
  assert.equal(el.querySelector('.bv-toast-msg').textContent, msg);
  const plain = m.info('no title').el;
  assert.equal(plain.querySelector('.bv-toast-title'), null);
  const fixed = m.setNotification({ message: 'x', dismissible: false }).el;
  assert.equal(fixed.querySelector('.bv-toast-close'), null);
});

test('one style sheet per page; a container taken out of the page is made again', () => {
  const m = new ToastManager({ position: 'bottom-left' });
  const first = m.info('a', { duration: 0 }).el;
  const second = m.info('b', { duration: 0 }).el;
  assert.equal(page.document.querySelectorAll('#toast-styles').length, 1);
  const box = first.parentElement;
  assert.ok(box.classList.contains('bottom-left'));
  assert.equal(box.getAttribute('aria-live'), 'polite');
  assert.equal(box.lastElementChild, second, 'newest sits lowest in a bottom corner');
  box.remove();
  const third = m.info('c', { duration: 0 }).el;
  assert.ok(third.isConnected);
  assert.notEqual(third.parentElement, box);
  new ToastManager().info('d');
  assert.equal(page.document.querySelectorAll('#toast-styles').length, 1);
  const top = new ToastManager({ position: 'top-right' });
  top.info('1', { duration: 0 });
  const newest = top.info('2', { duration: 0 }).el;
  assert.equal(newest.parentElement.firstElementChild, newest, 'newest on top in a top corner');
});

test('with reduced motion a timed toast shows no bar but still times out', () => {
  globalThis.matchMedia = () => ({ matches: true });
  try {
    const m = new ToastManager();
    const { el } = m.success('calm');
    assert.equal(el.querySelector('.bv-toast-bar'), null);
    mock.timers.tick(3500);
    assert.ok(!isLive(m, el));
  } finally {
    delete globalThis.matchMedia;
  }
});

test('the page global is the default stack unless the page has its own', () => {
  assert.equal(installToastGlobal(), pageToast);
  assert.equal(page.window.toast, pageToast);
  const own = { mine: true };
  page.window.toast = own;
  assert.equal(installToastGlobal(), own);
});
