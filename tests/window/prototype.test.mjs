// Connect and Play in the real app window (WebKitGTK), driven by the
// engine's own pointer and keys: Connect draws the links as arrows, and the
// Play button opens the phone shell, where a tap goes to the next screen and
// Escape closes it again.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startApp, openEditorPage, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { prototypeDesign, PROTOTYPE_VIEW } from '../helpers/prototype-design.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/prototype');

describe('Connect and Play in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    app = await startApp();
    await openEditorPage(app, prototypeDesign());
    await app.execAsync(`const [view, done] = arguments;
      Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]).then(([{ state }, { hooks }]) => {
        Object.assign(state, view);
        hooks.applyTransform();
        hooks.render();
        done(true);
      });`, [PROTOTYPE_VIEW]);
  });

  after(async () => {
    await app?.close();
  });

  const centre = (selector) => app.execute(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];`, [selector]);
  // Clicks the centre of `selector` with the engine's own pointer, then waits until `took` (a
  // script's expression) is true: what the click turns on.
  const click = async (selector, took) => {
    const [x, y] = await centre(selector);
    await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x, y, duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }]);
    assert.equal(await waitFor(() => app.execute(`return ${took};`), 10000), true, `${selector} was clicked: ${took}`);
  };

  test('the Connect tool draws every link on the page as an arrow', async () => {
    await click('#tool-connect', `document.body.classList.contains('connect-mode')`);
    const got = await app.execute(`return {
      body: document.body.classList.contains('connect-mode'),
      lines: [...document.querySelectorAll('#flow-layer .flow-line')].map((l) => l.dataset.src).sort(),
      props: getComputedStyle(document.getElementById('props-panel')).display,
    };`);
    assert.deepEqual(got, { body: true, lines: ['more', 'next', 'restart', 'row', 'row', 'swap'], props: 'none' });
    await app.screenshot(path.join(ARTIFACTS, 'window-connect.png'));
    await click('#tool-select', `!document.body.classList.contains('connect-mode')`);
  });

  test('Play opens from the toolbar, taps to the next screen and closes on Escape', async () => {
    await click('#tool-play', `document.body.classList.contains('playing')`);
    const open = await app.execute(`return {
      shown: !document.getElementById('play-overlay').hidden,
      playing: document.body.classList.contains('playing'),
      title: document.getElementById('play-title').textContent,
      copy: document.querySelectorAll('#play-screen [data-id="next"]').length,
    };`);
    assert.deepEqual(open, { shown: true, playing: true, title: 'Home', copy: 1 });
    await click('#play-screen [data-id="next"]', `document.getElementById('play-title').textContent === 'Detail'`);
    const next = await app.execute(`return [document.getElementById('play-title').textContent, document.getElementById('play-back').disabled];`);
    assert.deepEqual(next, ['Detail', false]);
    await app.screenshot(path.join(ARTIFACTS, 'window-play.png'));
    await app.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }]);
    const closed = await waitFor(() => app.execute(`return document.getElementById('play-overlay').hidden && !document.body.classList.contains('playing');`), 3000);
    assert.equal(closed, true);
  });
});
