// A design tool that fails while it waits for a fetch keeps every change
// that reached the document meanwhile from elsewhere: the person's undo, a
// collaborator's slices, work restored from an earlier visit.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, applyOutside } from '../../../desktop/dist/assets/js/history.js';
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
