// The comment pins on a page: every canvas redraw asks for them again, and
// only what changed may be written (a write that changes nothing still makes
// the page restyle the layer on every received change). The open thread's
// popover follows its pin through the editor's frame scheduler.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { initComments, resetComments, commentThreads, drawPins, closeThread } from '../../../desktop/dist/assets/js/comments.js';
import { placePopover } from '../../../desktop/dist/assets/js/comments-rules.js';
import { frames } from '../../../desktop/dist/assets/js/frame.js';
import { installDom, mouse } from './dom.mjs';

const page = installDom(`<!DOCTYPE html><body>
  <div id="canvas-wrap"><div id="canvas"></div></div>
  <div id="comment-popover" hidden><span id="cmt-title"></span><button id="cmt-resolve"></button>
    <button id="cmt-delete"></button><button id="cmt-close"></button><div id="cmt-thread"></div>
    <textarea id="cmt-input"></textarea><button id="cmt-send"></button></div></body>`);
after(() => page.restore());

test('pins are written only when what they show changed, and a pin taken out from outside comes back', () => {
  const doc = page.document;
  resetComments();
  initComments();
  state.tool = 'comment';
  mouse(doc.getElementById('canvas'), 'mousedown');
  const layer = doc.querySelector('#canvas .comment-layer');
  const pinOf = () => layer.querySelector('.comment-pin');
  assert.equal(layer.hidden, false);
  assert.ok(pinOf().classList.contains('active'), 'the new thread is open');
  const redraw = () => doc.dispatchEvent(new page.window.Event('flow:render'));
  const cases = [
    // [what, change, what the layer should see written, whether the pin is a new element]
    ['a redraw with nothing changed', () => {}, [], false],
    ['another tool', () => { state.tool = 'select'; }, ['attributes:hidden'], false],
    ['the same tool again', () => {}, [], false],
    ['a thread resolved', () => { commentThreads()[0].resolved = true; }, ['childList'], true],
    ['a pin moved', () => { commentThreads()[0].x += 5; }, ['childList'], true],
    ['a pin taken out by someone else', () => { pinOf().remove(); }, ['childList'], true],
  ];
  for (const [what, change, want, rebuilt] of cases) {
    const before = pinOf();
    change();
    const watch = new page.window.MutationObserver(() => {});
    watch.observe(layer, { attributes: true, childList: true, subtree: true });
    redraw();
    const seen = [...new Set(watch.takeRecords().map((r) => (r.attributeName ? `${r.type}:${r.attributeName}` : r.type)))];
    watch.disconnect();
    assert.deepEqual(seen, want, what);
    assert.equal(layer.hidden, state.tool !== 'comment', what);
    const pin = pinOf();
    assert.ok(pin, what);
    if (rebuilt) assert.notEqual(pin, before, what);
    else assert.equal(pin, before, what);
    const t = commentThreads()[0];
    assert.equal(pin.classList.contains('resolved'), !!t.resolved, what);
    assert.equal(pin.style.left, `${t.x}px`, what);
  }
  drawPins();
  assert.equal(layer.querySelectorAll('.comment-pin').length, 1);
});

test('the open popover follows its pin once per frame, reading where the pin is before the frame\'s writes, until it closes', async () => {
  const doc = page.document;
  closeThread();
  // Whatever frame the page asked for before runs first; the frames after it are driven by hand.
  await new Promise((resolve) => frames.read(resolve));
  const asked = [];
  const tick = () => { for (const fn of asked.splice(0)) fn(); };
  const hadFrames = Object.getOwnPropertyDescriptor(globalThis, 'requestAnimationFrame');
  globalThis.requestAnimationFrame = (fn) => asked.push(fn);
  try {
    resetComments();
    state.tool = 'comment';
    mouse(doc.getElementById('canvas'), 'mousedown');
    const pop = doc.getElementById('comment-popover');
    const pin = doc.querySelector('#canvas .comment-pin.active');
    assert.equal(pop.hidden, false);
    const log = [];
    let rect = { left: 100, top: 50, right: 120, bottom: 70, width: 20, height: 20 };
    pin.getBoundingClientRect = () => {
      log.push('pin read');
      return rect;
    };
    const win = { w: page.window.innerWidth, h: page.window.innerHeight };
    const spot = () => placePopover(rect, { w: 0, h: 0 }, win);
    const placed = () => ({ left: pop.style.left, top: pop.style.top });
    const want = () => ({ left: `${spot().left}px`, top: `${spot().top}px` });
    const cases = [
      ['the pin moves right and down', { left: 300, top: 200, right: 320, bottom: 220, width: 20, height: 20 }],
      ['the pin near the right edge puts the popover on its left', { left: win.w - 30, top: 80, right: win.w - 10, bottom: 100, width: 20, height: 20 }],
    ];
    for (const [what, next] of cases) {
      const before = placed();
      rect = next;
      log.length = 0;
      frames.read(() => log.push(placed().left === before.left ? 'another view reads' : 'placed among the reads'));
      frames.write(() => log.push('another view writes'));
      assert.equal(asked.length, 1, `${what}: one frame asked for the popover and the other view`);
      tick();
      assert.deepEqual(log, ['pin read', 'another view reads', 'another view writes'], what);
      assert.deepEqual(placed(), want(), what);
    }
    closeThread();
    tick();
    assert.equal(pop.hidden, true);
    assert.equal(asked.length, 0, 'a closed popover asks for no more frames');
  } finally {
    if (hadFrames) Object.defineProperty(globalThis, 'requestAnimationFrame', hadFrames);
    else delete globalThis.requestAnimationFrame;
    state.tool = 'select';
  }
});
