// The Flutter export in the real app: the editor page builds the zip and
// clicks its download link, and the host saves it in the Downloads folder as
// a whole, valid archive, with nothing half-written left beside it and the
// window still on the app.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startApp, openEditorPage, APP_BINARY, clickElement, inApp } from '../helpers/window.mjs';
import { LOAD_DESIGN } from '../helpers/canvas.mjs';
import { buildExport } from '../../desktop/dist/assets/js/codegen.js';
import { doc, color, tree, flat } from '../js/export/fixtures.mjs';
import { waitFor } from '../helpers/wait.mjs';

// A small shop: one model, two colours in both themes, one screen with a text.
function shopDoc() {
  const home = tree('frame', { id: 'f1', name: 'home', pageId: 'pg1', routePath: '/home', isInitial: true, colorId: 'c1' }, [
    tree('text', { id: 't1', text: 'Welcome to “My Shop” — 50% off', colorId: 'c2' }),
  ]);
  return doc({
    projectName: 'My Shop',
    nodes: flat(home),
    colors: [color('c1', 'surface', '#101010', '#FAFAFA'), color('c2', 'ink', '#FFFFFF', '#111111')],
    colorRoles: { surface: 'c1' },
    models: [{ id: 'm1', name: 'Product', properties: [
      { id: 'p1', name: 'title', type: { base: 'String', args: [] } },
      { id: 'p2', name: 'price', type: { base: 'double', args: [] } },
    ] }],
  });
}

const ENTRIES = ['lib/model/product.dart', 'lib/view/home.dart', 'lib/route.dart', 'lib/constants/colors.dart', 'lib/themes.dart'];

// Loads the design into the editor's store and runs the export the way the
// Export button does; resolves the export's result.
const EXPORT_SCRIPT = `const [design, done] = arguments;
  Promise.all([import('/assets/js/state.js'), import('/assets/js/export-download.js')])
    .then(([{ state }, { exportModelsCode }]) => {
      Object.assign(state, design);
      done({ result: exportModelsCode(null) });
    })
    .catch((e) => done({ error: String(e && e.stack || e) }));`;

function unzip(args) {
  return spawnSync('unzip', args, { encoding: 'utf8', maxBuffer: 16 << 20 });
}

/** Entry names of a zip, in archive order, as `unzip -Z1` lists them. */
function entryNames(file) {
  const r = unzip(['-Z1', file]);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter(Boolean);
}

describe('the Flutter export in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;
  let editorUrl;
  const design = shopDoc();
  const expected = buildExport(design, null);

  before(async () => {
    app = await startApp();
    await openEditorPage(app);
    editorUrl = await app.url();
    assert.match(editorUrl, /^brimvale:\/\/localhost\/editor\.html(#|$)/);
    // Gone after any reload or navigation away.
    await app.execute(`window.__marker = 'same page';`);
  });
  after(async () => { await app?.close(); });

  const listing = () => (existsSync(app.downloadsDir) ? readdirSync(app.downloadsDir).sort() : []);
  const zipIsWhole = (file) => existsSync(file) && unzip(['-tq', file]).status === 0;

  // Waits until the folder holds exactly `names` and every one is a whole zip.
  async function waitForDownloads(names) {
    const settled = await waitFor(() => {
      const now = listing();
      return now.length === names.length && now.every((n, i) => n === names[i])
        && names.every((n) => zipIsWhole(path.join(app.downloadsDir, n)));
    }, 15000);
    assert.ok(settled, `expected exactly ${JSON.stringify(names)} in ${app.downloadsDir}, found ${JSON.stringify(listing())}`);
  }

  test('saves <package>_code.zip in Downloads, whole, with the export\'s files, and the window stays on the editor', async () => {
    assert.equal(expected.zipName, 'my_shop_code.zip');
    assert.deepEqual(expected.files.map((f) => f.name), ENTRIES);

    const ran = await app.execAsync(EXPORT_SCRIPT, [design]);
    assert.equal(ran.error, undefined, ran.error);
    assert.deepEqual(ran.result, { ok: true, models: 1, enums: 0, providers: 0, screens: 1, theme: 1 });

    await waitForDownloads(['my_shop_code.zip']);
    const zip = path.join(app.downloadsDir, 'my_shop_code.zip');
    const tested = unzip(['-t', zip]);
    assert.equal(tested.status, 0, tested.stdout + tested.stderr);
    assert.match(tested.stdout, /No errors detected/);
    const listed = unzip(['-l', zip]);
    assert.equal(listed.status, 0, listed.stderr);
    for (const name of ENTRIES) assert.ok(listed.stdout.includes(name), `${name} missing from:\n${listed.stdout}`);
    assert.deepEqual(entryNames(zip), ENTRIES);
    // The bytes made it through the blob and the host unchanged, typographic text included.
    for (const f of expected.files) {
      const r = unzip(['-p', zip, f.name]);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, f.content, `${f.name} differs from what the export built`);
    }
    assert.match(unzip(['-p', zip, 'lib/view/home.dart']).stdout, /Welcome to “My Shop” — 50% off/);

    assert.equal(await app.url(), editorUrl);
    assert.equal(await app.execute('return window.__marker'), 'same page');
  });

  test('a second export is saved beside the first, which stays as it was', async () => {
    const first = path.join(app.downloadsDir, 'my_shop_code.zip');
    assert.ok(existsSync(first), 'the first export is not there to keep');
    const before = await readFile(first);
    const ran = await app.execAsync(EXPORT_SCRIPT, [design]);
    assert.equal(ran.error, undefined, ran.error);
    assert.equal(ran.result.ok, true);

    await waitForDownloads(['my_shop_code (1).zip', 'my_shop_code.zip']);
    assert.deepEqual(await readFile(first), before);
    assert.deepEqual(entryNames(path.join(app.downloadsDir, 'my_shop_code (1).zip')), ENTRIES);
    assert.equal(await app.url(), editorUrl);
    assert.equal(await app.execute('return window.__marker'), 'same page');
  });

  test('an error brought back by Claude\'s undo closes the gate: the mark shows and Export downloads nothing', async () => {
    const before = listing();
    const loaded = await app.execAsync(LOAD_DESIGN, [design]);
    assert.equal(loaded.error, undefined, loaded.error);
    // A colour renamed badly and mended, each committed as the board commits it.
    const rename = (name) => inApp(app, `async ({ state }, { saveHistory }, hooks, name) => {
      state.colors.find((c) => c.id === 'c2').name = name;
      saveHistory();
    }`, name);
    // Claude's undo tool, through the dispatcher the bridge uses: no key event on the page.
    const claude = (args) => inApp(app, `async (st, hi, ho, args) => (await import('/assets/js/claude-tools.js')).run('undo', args)`, args);
    const look = () => app.execute(`return {
      marked: document.getElementById('btn-export-code').classList.contains('has-error'),
      dialog: !document.getElementById('export-modal').hidden,
      toast: document.getElementById('toast').textContent,
    }`);
    await rename('bad name');
    await rename('ink');
    assert.equal((await look()).marked, false);
    assert.equal((await claude({})).ok, true);
    assert.equal((await look()).marked, true, 'the undo marks the button');
    await clickElement(app, '#btn-export-code');
    assert.deepEqual(await look(), { marked: true, dialog: false, toast: 'Fix errors before exporting' });

    // Mended by Claude's redo the dialog opens; an undo while it is open, and "Export selected" refuses.
    assert.equal((await claude({ redo: true })).ok, true);
    await clickElement(app, '#btn-export-code');
    assert.equal((await look()).dialog, true, 'a sound design opens the dialog');
    assert.equal((await claude({})).ok, true);
    await clickElement(app, '#export-confirm');
    assert.ok(await waitFor(async () => !(await look()).dialog, 5000), 'the dialog closes');
    assert.deepEqual(await look(), { marked: true, dialog: false, toast: 'Fix errors before exporting' });
    assert.deepEqual(listing(), before, 'no zip was saved');
    // Downloads are saved in the order they start: once a later, sound export is in the folder,
    // a zip the refused one had started would be there too.
    const ran = await app.execAsync(EXPORT_SCRIPT, [design]);
    assert.equal(ran.error, undefined, ran.error);
    assert.equal(ran.result.ok, true);
    await waitForDownloads([...before, 'my_shop_code (2).zip'].sort());
  });
});
