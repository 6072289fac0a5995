// The comment pins on a page: every canvas redraw asks for them again, and
// only what changed may be written (a write that changes nothing still makes
// the page restyle the layer on every received change).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { initComments, resetComments, commentThreads, drawPins } from '../../../desktop/dist/assets/js/comments.js';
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
