// A new person's first minutes in the real app window (WebKitGTK): screens
// made by Claude's tools and from the frame menu, undone with Ctrl+Z, leave
// no label on the canvas; the rulers are painted again after a visit to a
// board (this engine drops the picture of a hidden drawing surface); a
// pressed button's tooltip does not stay over the menu it opened.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, openEditorPage, clickElement, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { decodePng } from '../helpers/png.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/new-user');

describe('a new person in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await openEditorPage(app);
  });

  after(async () => {
    await app?.close();
  });

  const look = () => app.execAsync(`const done = arguments[0];
    import('/assets/js/state.js').then(({ state }) => done({
      labels: [...document.querySelectorAll('#canvas .frame-label')].map((l) => l.id),
      frames: state.nodes.filter((n) => n.type === 'frame').map((n) => n.id),
      step: state.historyIndex,
    }));`);
  const press = (key) => app.actions([{ type: 'key', id: 'keys', actions: [
    { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: '\uE009' },
  ] }]);
  const click = (selector) => clickElement(app, selector);
  const tool = (name, args) => app.execAsync(`const [n, a, done] = arguments;
    import('/assets/js/claude-tools.js').then((m) => m.run(n, a)).then((r) => done(r), (e) => done({ ok: false, summary: String(e) }));`, [name, args]);
  // Undoes one step with Ctrl+Z and waits until the document is back at `step`.
  async function undoTo(step) {
    await press('z');
    const now = await waitFor(async () => {
      const l = await look();
      return l.step === step ? l : null;
    }, 10000);
    assert.ok(now, `undo reached step ${step}`);
    return now;
  }

  test('screens made by Claude and from the frame menu leave no label behind when undone', async () => {
    const start = await look();
    const made = await tool('create_screen', { name: 'login', children: [{ type: 'text', text: 'Welcome' }, { type: 'button', text: 'Sign in' }] });
    assert.equal(made.ok, true, made.summary);
    await click('#tool-frame');
    await click('#frame-menu [data-preset="0"]');
    const both = await waitFor(async () => {
      const l = await look();
      return l.frames.length === start.frames.length + 2 ? l : null;
    }, 10000);
    assert.ok(both, 'two screens were made');
    assert.deepEqual(both.labels.sort(), both.frames.map((id) => `frame-label-${id}`).sort());
    const one = await undoTo(both.step - 1);
    assert.deepEqual(one.labels, one.frames.map((id) => `frame-label-${id}`), 'the menu screen took its label along');
    const none = await undoTo(both.step - 2);
    assert.deepEqual(none.labels, start.labels, 'and Claude’s screen too');
    await app.screenshot(path.join(ARTIFACTS, 'window-undone.png'));
  });

  // Bright pixels along the top and the left ruler of a window screenshot.
  async function rulerInk() {
    const shot = decodePng(await app.screenshot());
    const ink = (x0, x1, y0, y1) => {
      let n = 0;
      for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (Math.max(...shot.pixel(x, y).slice(0, 3)) > 70) n++;
      return n;
    };
    return { top: ink(30, shot.width - 10, 0, 24), left: ink(0, 24, 30, shot.height - 10) };
  }

  test('the rulers are painted again after a visit to a board', async () => {
    const before = await rulerInk();
    assert.ok(before.top > 50 && before.left > 50, `the rulers show at first: ${JSON.stringify(before)}`);
    for (const board of ['color', 'model']) {
      await click(`#mode-tabs .mode-tab[data-mode="${board}"]`);
      await waitFor(() => app.execute(`return !document.body.classList.contains('design-mode');`), 10000);
      await click('#mode-tabs .mode-tab[data-mode="design"]');
      await waitFor(() => app.execute(`return document.body.classList.contains('design-mode');`), 10000);
      // The window paints on its own schedule: look until the rulers show, or time out.
      const after = await waitFor(async () => {
        const ink = await rulerInk();
        return ink.top > 50 && ink.left > 50 ? ink : null;
      }, 5000, 250);
      assert.ok(after, `${board}: the rulers show again`);
    }
    await app.screenshot(path.join(ARTIFACTS, 'window-rulers.png'));
  });

  test('the Frame button’s tooltip does not stay over the menu it opened', async () => {
    const at = await app.execute(`const b = document.getElementById('tool-frame').getBoundingClientRect();
      return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];`);
    const tip = () => app.execute(`return getComputedStyle(document.getElementById('tool-frame'), '::after').opacity`);
    // One sequence: the engine's pointer starts afresh with every call.
    const hoverThenPress = (press) => app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: at[0], y: at[1], duration: 0 }, { type: 'pause', duration: 700 },
      ...(press ? [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] : []),
    ] }]);
    await hoverThenPress(false);
    assert.equal(await tip(), '1', 'hovered, the tooltip shows');
    await hoverThenPress(true);
    assert.ok(await waitFor(() => app.execute(`return !document.getElementById('frame-menu').hidden`), 5000), 'the menu opened');
    // The tooltip fades out, so it is read again until the fade has ended.
    assert.ok(await waitFor(async () => (await tip()) === '0', 5000), 'the pointer rests on the pressed button, yet its tooltip is gone');
    await click('#tool-frame');
    assert.ok(await waitFor(() => app.execute(`return document.getElementById('frame-menu').hidden`), 5000), 'the menu closed');
  });
});
