// The properties panel and the pickers in the real app window (WebKitGTK):
// a selected element shows its sections, a typed edit is one undo step, the
// icon picker inserts a sanitised icon from a loopback stand-in, and the
// photo picker shows its error state when its service cannot be reached.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, openEditorPage, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { LOAD_DESIGN } from '../helpers/canvas.mjs';
import { inspectorDesign } from '../helpers/inspector-design.mjs';
import { startStandIn } from '../helpers/stock-stand-in.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/inspector');

describe('the inspector and pickers in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;
  let stand;

  before(async () => {
    stand = await startStandIn();
    app = await startApp();
    await openEditorPage(app);
    await app.execute(`window.iconService = arguments[0]; window.photoService = 'http://127.0.0.1:9/photos';`, [stand.icons]);
    const loaded = await app.execAsync(LOAD_DESIGN, [inspectorDesign()]);
    assert.equal(loaded.error, undefined, loaded.error);
  });

  after(async () => {
    await app?.close();
    await stand?.close();
  });

  test('a selected container shows its sections and a typed name is one undo step', async () => {
    const got = await app.execAsync(`const done = arguments[0];
      Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]).then(([st, hk]) => {
        st.state.selected = new Set(['panel']);
        hk.hooks.render();
        const steps = st.state.history.length;
        const field = document.querySelector('#props-fields [data-f="name"]');
        field.focus();
        for (const v of ['c', 'ca', 'card_list']) {
          field.value = v;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
        const typing = st.state.history.length - steps;
        field.dispatchEvent(new Event('change', { bubbles: true }));
        field.blur();
        done({
          sections: [...document.querySelectorAll('#props-fields [data-sec]')].map((s) => s.dataset.sec),
          selects: document.querySelectorAll('select').length,
          typing, steps: st.state.history.length - steps, name: st.getNode('panel').name,
          visible: !document.getElementById('props-fields').hidden,
        });
      });`);
    assert.deepEqual(got.sections, ['name', 'layout', 'alignment', 'position', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data']);
    assert.equal(got.visible, true);
    assert.equal(got.selects, 0);
    assert.deepEqual([got.typing, got.steps, got.name], [0, 1, 'card_list']);
    await app.screenshot(path.join(ARTIFACTS, 'window-panel.png'));
  });

  test('the icon picker inserts a sanitised icon; the photo picker shows its error state offline', async () => {
    await app.execute(`document.getElementById('tool-icon').click();`);
    const tiles = await waitFor(() => app.execute(`return [...document.querySelectorAll('#icon-results .icon-tile')].map((t) => t.title);`)
      .then((t) => (t.length ? t : null)), 10000);
    assert.deepEqual(tiles, ['mdi:home', 'ic:sharp-home', 'ic:round-home', 'tabler:home', 'mdi:home-broken']);
    await app.execute(`document.querySelector('#icon-results .icon-tile[title="ic:sharp-home"]').click();`);
    const icon = await waitFor(() => app.execAsync(`const done = arguments[0];
      import('/assets/js/state.js').then(({ state }) => {
        const n = state.nodes.find((x) => x.iconId === 'ic:sharp-home');
        done(n ? { svg: n.svg, w: n.w, h: n.h, parent: n.parentId, drawn: !!document.querySelector('#node-' + n.id + ' svg') } : null);
      });`), 10000);
    assert.ok(icon, 'the icon was inserted');
    assert.deepEqual([icon.w, icon.h, icon.parent, icon.drawn], [80, 40, 'panel', true]);
    assert.doesNotMatch(icon.svg, /script|onload|onclick|127\.0\.0\.1/);
    assert.equal(await app.execute(`return window.__pwned === undefined;`), true);

    await app.execute(`document.getElementById('tool-image').click();`);
    const msg = await waitFor(() => app.execute(`return document.querySelector('#image-results .picker-msg')?.textContent || null;`)
      .then((t) => (t && t !== 'Searching…' ? t : null)), 10000);
    assert.equal(msg, 'Could not reach the image service — check your connection.');
    await app.screenshot(path.join(ARTIFACTS, 'window-photo-picker-down.png'));
    await app.execute(`document.getElementById('image-close').click();`);
  });
});
