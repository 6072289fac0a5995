// The export gate in Chromium: an error that comes back by a path no page
// event follows (Claude's undo tool) marks the Export button at once, and the
// button, the dialog's "Export selected" and Claude's export_code each refuse
// at the moment they would export, so no zip leaves the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startEditorForFile } from '../helpers/browser.mjs';
import { loadDesign, designNode } from '../helpers/canvas.mjs';

let page;

startEditorForFile({ allow: [/fonts\.googleapis/] }, (started) => ({ page } = started));

// One screen and one colour variable, both well named.
function design() {
  const value = { fillType: 'solid', fill: '#111111', alpha: 1, gradient: { angle: 90, stops: [] } };
  return {
    nodes: [designNode('home', 'frame', null, { pageId: 'pg1', w: 390, h: 600, screenH: 600, fill: '#ffffff', routePath: '/home', isInitial: true })],
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1',
    colors: [{ id: 'c1', name: 'ink', values: { th1: value }, ...value }], typography: [], components: [],
  };
}

// The colour's name typed and committed the way the board commits a rename.
const rename = (name) => page.evaluate(async (n) => {
  const [{ state }, { saveHistory }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
  state.colors.find((c) => c.id === 'c1').name = n;
  saveHistory();
}, name);
// A tool call through the same dispatcher the bridge uses.
const claude = (name, args = {}) => page.evaluate(async ([n, a]) => (await import('/assets/js/claude-tools.js')).run(n, a), [name, args]);
const marked = () => page.evaluate(() => document.getElementById('btn-export-code').classList.contains('has-error'));
const dialogOpen = () => page.evaluate(() => !document.getElementById('export-modal').hidden);
const toast = () => page.evaluate(() => document.getElementById('toast').textContent);

// Collects the downloads the page starts from now on. The page itself
// counts the download links it clicks, so a refusal is read there at once
// instead of waiting for a download event that never comes.
async function downloads() {
  const seen = [];
  const on = (d) => seen.push(d.suggestedFilename());
  page.on('download', on);
  await page.evaluate(() => {
    window.__downloadClicks = 0;
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function counted() {
      if (this.hasAttribute('download')) window.__downloadClicks += 1;
      return click.call(this);
    };
  });
  const started = () => page.evaluate(() => window.__downloadClicks);
  return { seen, started, stop: () => page.off('download', on) };
}

test('an error brought back by Claude\'s undo marks the button and every way to export refuses it', async () => {
  await loadDesign(page, design());
  await rename('bad name');
  assert.equal(await marked(), true, 'a committed bad name marks the button');
  await rename('ink');
  assert.equal(await marked(), false, 'the mended name clears the mark');
  const dl = await downloads();
  try {
    assert.equal((await claude('undo')).ok, true);
    assert.equal(await page.evaluate(async () => (await import('/assets/js/state.js')).state.colors[0].name), 'bad name');
    assert.equal(await marked(), true, 'Claude\'s undo marks the button');

    await page.click('#btn-export-code');
    assert.equal(await dialogOpen(), false, 'the dialog stays closed');
    assert.equal(await toast(), 'Fix errors before exporting');

    // Mended again by Claude's redo: the dialog opens; then an undo while it is open.
    assert.equal((await claude('undo', { redo: true })).ok, true);
    assert.equal(await marked(), false, 'Claude\'s redo clears the mark');
    await page.click('#btn-export-code');
    assert.equal(await dialogOpen(), true, 'a sound design opens the dialog');
    assert.equal((await claude('undo')).ok, true);
    assert.equal(await marked(), true);
    await page.click('#export-confirm');
    await page.waitForFunction(() => document.getElementById('export-modal').hidden);
    assert.equal(await toast(), 'Fix errors before exporting');

    assert.deepEqual(await claude('export_code'), {
      ok: false,
      summary: 'Fix the errors first — in color variables (names must follow the naming rules and be unique)',
    });
    assert.equal(await dl.started(), 0, 'no download link was clicked');
    assert.deepEqual(dl.seen, [], 'no zip left the page');
  } finally {
    dl.stop();
  }
});

test('the mark follows a change from outside the history, and a sound design still exports', async () => {
  await loadDesign(page, design());
  assert.equal(await marked(), false);
  await page.evaluate(async () => {
    const [{ state }, { applyOutside }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
    applyOutside(() => { state.nodes[0].name = 'Home Page'; });
  });
  assert.equal(await marked(), true, 'a collaborator\'s bad screen name marks the button');
  await page.evaluate(async () => {
    const [{ state }, { applyOutside }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
    applyOutside(() => { state.nodes[0].name = 'home'; });
  });
  assert.equal(await marked(), false);
  await page.click('#btn-export-code');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-confirm')]);
  assert.equal(download.suggestedFilename(), 'untitled_code.zip');
  assert.match(await toast(), /^Exported 1 screen/);
});
