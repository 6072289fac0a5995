// Keys under a cover in Chromium: while the server-down screen, an access
// screen or a confirm box covers the editor, typing, Delete, Escape and
// undo reach none of the editor's shortcuts (the "d" of a typed word once
// chose the Section tool behind the server-down screen).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startForFile, openPage } from '../helpers/browser.mjs';
import { openEditor, loadInteractionDesign } from '../helpers/canvas.mjs';

let browser;
let server;

startForFile(() => startBrowser(), (started) => ({ browser, server } = started));

// The web service the static pages name does not answer: its check fails, as when the server is down.
const DOWN = [/fonts\.googleapis/, /\/api\/v1\/health/, /ERR_CONNECTION_REFUSED/];

// Each cover, put up the way the editor puts it up.
const COVERS = [
  ['the server-down screen', async () => { await (await import('/assets/js/server-status.js')).checkServer(); }],
  ['the sign-in screen', async () => { (await import('/assets/js/app-access.js')).showAccess('signin', 'p-1'); }],
  ['the no-access screen', async () => { (await import('/assets/js/app-access.js')).showAccess('denied', 'p-1'); }],
  ['a confirm box', async () => { (await import('/assets/js/confirm.js')).confirmModal({ title: 'Delete it?' }); }],
];

// What a shortcut would change: the tool, the nodes, the selection, the undo position.
const editorState = (page) => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  return { tool: state.tool, nodes: JSON.stringify(state.nodes), selected: [...state.selected], index: state.historyIndex, zoom: state.zoom };
});

test('no key typed under a cover reaches the editor', async () => {
  for (const [what, cover] of COVERS) {
    const { page, problems } = await openEditor(openPage, browser, server.url, { allow: DOWN });
    await loadInteractionDesign(page);
    // A selected box, so Delete or an arrow would change it.
    await page.evaluate(async () => {
      const [{ state }, { render }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/render.js')]);
      state.selected.add('free');
      render();
    });
    const before = await editorState(page);
    await page.evaluate(cover);
    await page.waitForFunction(() => [...document.querySelectorAll('[aria-modal="true"]')].some((el) => !el.closest('[hidden]')));
    // No space or Enter: on a cover's focused button they answer it, and the cover goes.
    await page.keyboard.type('hello-world.d');
    for (const key of ['Delete', 'ArrowLeft', 'Backspace', 'Control+z', 'Control+d', 'Control+a', '0', 'Tab']) await page.keyboard.press(key);
    assert.deepEqual(await editorState(page), before, `${what}: the editor is as it was`);
    assert.deepEqual(problems, [], `${what}: the page logged no errors`);
    await page.close();
  }
});
