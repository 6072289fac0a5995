// A design tool that fails while it waits for a fetch keeps every change
// that reached the document meanwhile from elsewhere: the person's undo, a
// collaborator's slices, work restored from an earlier visit. One that fails
// after its commit leaves no trace, in the history or for collaborators.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, redo, applyOutside, captureState, subscribe } from '../../../desktop/dist/assets/js/history.js';
import { hooks, setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { run } from '../../../desktop/dist/assets/js/claude-tools.js';
import { remote } from '../../../desktop/dist/assets/js/claude-elements.js';
import { resetWorkPage } from '../../../desktop/dist/assets/js/claude-shared.js';
import { freshProject } from '../doc/fixtures.mjs';

beforeEach(() => {
  freshProject();
  resetWorkPage();
});

test('a failing tool keeps what an undo or an outside change did while it waited', async () => {
  const rows = [
    // [name, what happens while the tool waits, whether it survived the failure]
    ['a collaborator’s slices', () => applyOutside(() => { state.apiBaseUrl = 'https://theirs'; }), () => state.apiBaseUrl === 'https://theirs'],
    ['work restored from an earlier visit', () => applyOutside(() => { state.colors = [...state.colors, { id: 'c99', name: 'kept' }]; }),
      () => state.colors.some((c) => c.id === 'c99')],
    // The undo takes the screen the tool builds in away again.
    ['the person’s undo', () => undo(), (screenId) => getNode(screenId) === undefined],
  ];
  const real = remote.fetch;
  try {
    for (const [name, meanwhile, survived] of rows) {
      freshProject();
      resetWorkPage();
      state.apiBaseUrl = 'https://mine';
      saveHistory();
      const screen = await run('create_screen', { name: 'home' });
      assert.equal(screen.ok, true, screen.summary);
      let release;
      const gate = new Promise((r) => { release = r; });
      let reached;
      const waiting = new Promise((r) => { reached = r; });
      remote.fetch = async (url, ...rest) => {
        if (String(url).includes('slow')) {
          reached();
          await gate;
        }
        return real(url, ...rest);
      };
      const failing = run('add_elements', { parent_id: screen.id, elements: [{ type: 'image', url: 'http://127.0.0.1:9/slow.png' }, { type: 'nope' }] });
      // Until the call waits on its fetch; a call that ended without one fails here instead of hanging.
      assert.equal(await Promise.race([waiting.then(() => 'waiting'), failing.then(() => 'ended')]), 'waiting');
      meanwhile();
      release();
      const r = await failing;
      assert.equal(r.ok, false, name);
      assert.ok(survived(screen.id), `${name}: kept`);
      remote.fetch = real;
    }
  } finally {
    remote.fetch = real;
  }
});

test('a tool that fails after its commit leaves the document and the history exactly as before, and delivers nothing', async () => {
  const box = await run('create_screen', { name: 'home' });
  assert.equal(box.ok, true, box.summary);
  state.apiBaseUrl = 'https://redo-me';
  saveHistory();
  undo(); // a redo step the failing call must not cost
  const before = { doc: captureState(), history: [...state.history], index: state.historyIndex, texts: state.history.map(String) };
  const delivered = [];
  const off = subscribe((c) => delivered.push(c.origin));
  let events = 0;
  globalThis.document = new EventTarget();
  globalThis.document.addEventListener('doc:commit', () => { events += 1; });
  const real = hooks.panelsBeforePaint;
  // The repaint right after the commit fails.
  setHooks({ panelsBeforePaint: () => { throw new Error('repaint broke'); } });
  const logged = console.error;
  console.error = () => {};
  try {
    const r = await run('update_element', { id: box.id, properties: { name: 'renamed' } });
    assert.equal(r.ok, false);
    assert.match(r.summary, /update_element failed in the editor: repaint broke/);
  } finally {
    console.error = logged;
    setHooks({ panelsBeforePaint: real });
    off();
    delete globalThis.document;
  }
  assert.equal(captureState(), before.doc);
  assert.deepEqual(state.history, before.history, 'the same steps');
  assert.equal(state.historyIndex, before.index);
  assert.deepEqual(state.history.map(String), before.texts);
  assert.deepEqual(delivered, [], 'nothing delivered to collaboration');
  assert.equal(events, 0);
  assert.equal(redo(), true);
  assert.equal(state.apiBaseUrl, 'https://redo-me');
});
