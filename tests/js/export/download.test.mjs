// The one step that touches the page: the archive is handed to a temporary
// link with the download attribute, clicked, removed, and its URL released later.

import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { routeNames } from '../../../desktop/dist/assets/js/codegen.js';
import { exportModelsCode } from '../../../desktop/dist/assets/js/export-download.js';
import { doc, tree, flat, color } from './fixtures.mjs';

test('an export downloads <package>_code.zip through a temporary link and releases its URL after a second', async (t) => {
  const dom = new JSDOM('<!doctype html><body></body>');
  globalThis.document = dom.window.document;
  t.after(() => { delete globalThis.document; });
  const d0 = doc({ projectName: 'Fit Track', nodes: flat(tree('frame', { id: 'f1', name: 'home' })), colors: [color('c1', 'ink', '#000')] });
  const saved = {};
  for (const k of Object.keys(d0)) { saved[k] = state[k]; state[k] = d0[k]; }
  t.after(() => { for (const k of Object.keys(saved)) state[k] = saved[k]; });

  const made = [];
  const revoked = [];
  const create = URL.createObjectURL;
  const revoke = URL.revokeObjectURL;
  URL.createObjectURL = (blob) => { made.push(blob); return `blob:test/${made.length}`; };
  URL.revokeObjectURL = (u) => revoked.push(u);
  t.after(() => { URL.createObjectURL = create; URL.revokeObjectURL = revoke; });
  t.mock.timers.enable({ apis: ['setTimeout'] });

  const clicks = [];
  document.addEventListener('click', (e) => {
    clicks.push({ download: e.target.download, href: e.target.href, inPage: document.body.contains(e.target) });
    e.preventDefault();
  });
  const result = exportModelsCode(null);
  assert.deepEqual(result, { ok: true, models: 0, enums: 0, providers: 0, screens: 1, theme: 1 });
  assert.deepEqual(clicks, [{ download: 'fit_track_code.zip', href: 'blob:test/1', inPage: true }]);
  assert.equal(document.querySelectorAll('a').length, 0);
  assert.equal(made[0].type, 'application/zip');
  const bytes = new Uint8Array(await made[0].arrayBuffer());
  assert.deepEqual([...bytes.slice(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
  assert.deepEqual([...routeNames], [['f1', 'home']]);
  t.mock.timers.tick(999);
  assert.deepEqual(revoked, []);
  t.mock.timers.tick(1);
  assert.deepEqual(revoked, ['blob:test/1']);
});

test('nothing to export starts no download', (t) => {
  const dom = new JSDOM('<!doctype html><body></body>');
  globalThis.document = dom.window.document;
  t.after(() => { delete globalThis.document; });
  const saved = {};
  const d0 = doc({ themes: [] });
  for (const k of Object.keys(d0)) { saved[k] = state[k]; state[k] = d0[k]; }
  t.after(() => { for (const k of Object.keys(saved)) state[k] = saved[k]; });
  let clicked = false;
  document.addEventListener('click', () => { clicked = true; });
  assert.deepEqual(exportModelsCode({ screens: new Set(['x']) }), { ok: false });
  assert.equal(clicked, false);
});

test('the gate is asked as the zip is built: a design with errors downloads nothing, whatever came before', (t) => {
  const dom = new JSDOM('<!doctype html><body></body>');
  globalThis.document = dom.window.document;
  t.after(() => { delete globalThis.document; });
  const saved = {};
  const d0 = doc({ nodes: flat(tree('frame', { id: 'f1', name: 'home' })), colors: [color('c1', 'ink', '#000')] });
  for (const k of Object.keys(d0)) { saved[k] = state[k]; state[k] = d0[k]; }
  t.after(() => { for (const k of Object.keys(saved)) state[k] = saved[k]; });
  let clicks = 0;
  document.addEventListener('click', (e) => { clicks += 1; e.preventDefault(); });
  // Each area the gate reads, broken in turn.
  const breaks = [
    ['a colour name', () => { state.colors[0].name = 'bad name'; }, () => { state.colors[0].name = 'ink'; }],
    ['a screen name', () => { state.nodes[0].name = 'Bad Name'; }, () => { state.nodes[0].name = 'home'; }],
  ];
  for (const [what, spoil, mend] of breaks) {
    spoil();
    const refused = exportModelsCode(null);
    assert.deepEqual([refused.ok, refused.refused], [false, true], what);
    assert.equal(clicks, 0, `${what}: nothing downloads`);
    mend();
  }
  t.mock.timers.enable({ apis: ['setTimeout'] });
  assert.equal(exportModelsCode(null).ok, true);
  assert.equal(clicks, 1);
});
