// Connect mode's link popover in a page without layout: it follows the
// selected link's ends through the editor's frame scheduler, reading where
// the ends are before the frame's writes, and stops asking for frames once
// no link is selected.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { frames } from '../../../desktop/dist/assets/js/frame.js';
import { initFlow, selectConnection, deselectConnection } from '../../../desktop/dist/assets/js/flow.js';
import { popoverPlace } from '../../../desktop/dist/assets/js/flow-rules.js';
import { installDom } from '../shell/dom.mjs';

const page = installDom(`<!DOCTYPE html><body class="design-mode">
  <div id="canvas-wrap"><div id="canvas">
    <div class="node" id="node-A"><div class="node" id="node-go"></div></div><div class="node" id="node-B"></div>
  </div></div>
  <div id="flow-popover" hidden><span id="flow-pop-target"></span><div id="flow-pop-mode"></div><div id="flow-pop-trans"></div></div></body>`);
after(() => page.restore());

const screen = (id, x) => ({ id, type: 'frame', parentId: null, pageId: 'pg1', x, y: 0, w: 390, h: 800, children: [] });

test('the link popover follows its ends once per frame, reading them before the frame\'s writes, until the link is let go', async () => {
  const doc = page.document;
  // Whatever frame the page asked for before runs first; the frames after it are driven by hand.
  await new Promise((resolve) => frames.read(resolve));
  const asked = [];
  const tick = () => { for (const fn of asked.splice(0)) fn(); };
  globalThis.requestAnimationFrame = (fn) => asked.push(fn);
  try {
    state.nodes = [
      { ...screen('A', 0), children: ['go'] },
      { id: 'go', type: 'container', parentId: 'A', action: { type: 'navigate', targetFrameId: 'B', mode: 'push', transition: 'platform' } },
      screen('B', 600),
    ];
    state.tool = 'connect';
    initFlow();
    const log = [];
    const boxes = { go: { x: 40, y: 100 }, B: { x: 700, y: 300 } };
    for (const id of ['go', 'B']) {
      doc.getElementById('node-' + id).getBoundingClientRect = () => {
        log.push(`${id} read`);
        const { x, y } = boxes[id];
        return { left: x, top: y, right: x + 20, bottom: y + 20, width: 20, height: 20 };
      };
    }
    const pop = doc.getElementById('flow-popover');
    const placed = () => ({ left: pop.style.left, top: pop.style.top });
    const want = () => popoverPlace({ x: boxes.go.x + 10, y: boxes.go.y + 10 }, { x: boxes.B.x + 10, y: boxes.B.y + 10 }, 0);
    selectConnection('go');
    assert.equal(pop.hidden, false);
    assert.deepEqual(placed(), want(), 'placed at once when selected');
    const cases = [
      ['the target moves', () => { boxes.B = { x: 900, y: 500 }; }],
      ['the source moves', () => { boxes.go = { x: 10, y: 10 }; }],
    ];
    for (const [what, move] of cases) {
      const before = placed();
      move();
      log.length = 0;
      frames.read(() => log.push(placed().left === before.left ? 'another view reads' : 'placed among the reads'));
      frames.write(() => log.push('another view writes'));
      assert.equal(asked.length, 1, `${what}: one frame asked for the popover and the other view`);
      tick();
      assert.deepEqual(log.filter((l) => !l.endsWith(' read')), ['another view reads', 'another view writes'], what);
      assert.ok(log.indexOf('go read') < log.indexOf('another view writes') && log.indexOf('B read') < log.indexOf('another view writes'), `${what}: ${log}`);
      assert.deepEqual(placed(), want(), what);
    }
    deselectConnection();
    tick();
    tick();
    assert.equal(pop.hidden, true);
    assert.equal(asked.length, 0, 'no link selected: no frames asked');
  } finally {
    delete globalThis.requestAnimationFrame;
    state.tool = 'select';
  }
});
