// Pasting and dropping onto the canvas in real Chromium, against the real
// local web service: SVG markup without a namespace and a Figma copy pasted
// with Ctrl+V, PNG files dropped into a column
// (uploaded through the image client, the upload folded into the drop's
// undo step), and a viewer's paste and drop changing nothing.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serveStatic, openPage, pointAtService } from '../helpers/browser.mjs';
import { signedInProject, bindProject } from '../helpers/editor-session.mjs';
import { openEditor, loadDesign, interactionDesign, INTERACTION_VIEW, withoutCounters } from '../helpers/canvas.mjs';
import { startServer } from '../service/harness.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { figDoc, figmaChunks, solid, rgb, at } from '../js/figma/schema.mjs';
import { figPayload, clipboardHtml, solidPng } from '../js/figma/payload.mjs';

let browser;
let statics;
let service;
let auth;
let projectId;
let page;
let problems;

before(async () => {
  service = await startServer();
  statics = await serveStatic();
  browser = await launchBrowser();
  await pointAtService(browser, service.url);
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: statics.url });
  ({ auth, projectId } = await signedInProject(service, { email: 'drop@example.com', name: 'Drop Per', password: 'drop-pass1', project: 'Dropped' }));
  ({ page, problems } = await openEditor(openPage, browser, statics.url, { allow: [/Figma paste:/] }));
  await bindProject(page, auth, projectId);
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
  assert.deepEqual(problems, [], 'the page logged no errors');
});

beforeEach(async () => {
  await loadDesign(page, interactionDesign());
  await page.evaluate(async (view) => {
    const [{ state }, history, viewport] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/viewport.js')]);
    state.readonly = false;
    Object.assign(state, view);
    viewport.applyTransform();
    history.saveHistory();
    document.getElementById('toast').textContent = '';
  }, INTERACTION_VIEW);
});

const doc = () => page.evaluate(async () => {
  const [{ state }, { captureState }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
  return {
    nodes: Object.fromEntries(state.nodes.map((n) => [n.id, JSON.parse(JSON.stringify(n))])),
    steps: state.history.length, index: state.historyIndex, selected: [...state.selected], snapshot: captureState(),
  };
});
const toast = () => page.evaluate(() => document.getElementById('toast').textContent);
const undo = () => page.evaluate(async () => (await import('/assets/js/history.js')).undo());
const redo = () => page.evaluate(async () => (await import('/assets/js/history.js')).redo());
const added = (before, after) => Object.keys(after.nodes).filter((id) => !before.nodes[id]);
// The world point at the centre of the canvas viewport, where pastes land.
const viewCentre = () => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  const wrap = document.getElementById('canvas-wrap');
  return { x: Math.round((wrap.clientWidth / 2 - state.panX) / state.zoom), y: Math.round((wrap.clientHeight / 2 - state.panY) / state.zoom) };
});
// Dispatches a paste event carrying these flavours, as the browser does for a system paste.
const pasteEvent = (flavours) => page.evaluate((f) => {
  const data = new DataTransfer();
  for (const [type, text] of Object.entries(f)) data.setData(type, text);
  document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
}, flavours);
// Puts these flavours on the system clipboard through a copy, then pastes them with Ctrl+V: the browser's own paste event.
async function systemPaste(flavours) {
  await page.evaluate((f) => {
    const put = (e) => {
      for (const [type, text] of Object.entries(f)) e.clipboardData.setData(type, text);
      e.preventDefault();
    };
    document.addEventListener('copy', put, { once: true, capture: true });
    if (!document.execCommand('copy')) throw new Error('the copy did not run');
  }, flavours);
  await page.keyboard.press('Control+V');
}
// Drags files over the canvas and drops them at a client point, through the page's own drag events.
async function dropFiles(files, point) {
  await page.evaluate(async ({ list, p }) => {
    const data = new DataTransfer();
    for (const f of list) data.items.add(new File([Uint8Array.from(f.bytes)], f.name, { type: f.type }));
    const target = document.elementFromPoint(p.x, p.y);
    const fire = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: data, clientX: p.x, clientY: p.y, bubbles: true, cancelable: true }));
    fire('dragenter');
    fire('dragover');
    window.__dropShown = { line: !document.getElementById('drop-line')?.hidden, target: document.querySelector('.drop-target')?.id ?? null };
    fire('drop');
  }, { list: files.map((f) => ({ ...f, bytes: [...f.bytes] })), p: point });
}
// Waits until the dropped or pasted pictures are uploaded and referenced.
const uploaded = (id) => waitInPage(page, async (nid) => {
  const { getNode } = await import('/assets/js/state.js');
  return /^img:/.test(getNode(nid)?.src ?? '');
}, id);

const BARE_SVG = '<?xml version="1.0" encoding="UTF-8"?>\n<!-- exported -->\n<svg width="48" height="24" viewBox="0 0 48 24"><rect width="48" height="24" rx="4" fill="#e33"/></svg>\n';

test('SVG without a namespace pasted with Ctrl+V is drawn at the view centre as one undo step', async () => {
  const before = await doc();
  await page.evaluate((text) => navigator.clipboard.writeText(text), BARE_SVG);
  await page.keyboard.press('Control+V');
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  const after = await doc();
  const made = added(before, after);
  assert.equal(made.length, 1);
  const icon = after.nodes[made[0]];
  const centre = await viewCentre();
  assert.deepEqual([icon.type, icon.x, icon.y, icon.w, icon.h, icon.parentId, icon.colorId], ['icon', centre.x, centre.y, 48, 24, null, null]);
  assert.ok(icon.svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="48"'), 'the namespace was added');
  assert.equal(await toast(), 'Pasted SVG');
  assert.deepEqual(after.selected, made);
  const drawn = await page.evaluate((id) => document.querySelector(`#node-${id} svg rect`)?.getBBox().width, made[0]);
  assert.equal(drawn, 48, 'the icon is drawn');
  assert.equal(after.steps, before.steps + 1);
  await undo();
  assert.equal(withoutCounters((await doc()).snapshot), withoutCounters(before.snapshot));
});

test('SVG the sanitiser cannot read adds nothing and never claims it was pasted', async () => {
  const before = await doc();
  await pasteEvent({ 'text/plain': '<svg width="10"><rect></svg>' });
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  const after = await doc();
  assert.equal(await toast(), 'Couldn’t read the pasted SVG — nothing was added');
  assert.deepEqual([after.snapshot, after.steps], [before.snapshot, before.steps]);
});

// SVG that carries script every way the format allows, beside a drawing that must survive.
const HOSTILE_SVG = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="20" onload="__pwn(1)">'
  + '<script>__pwn(2)</script><foreignObject><img xmlns="http://www.w3.org/1999/xhtml" src="x" onerror="__pwn(3)"/></foreignObject>'
  + '<a xlink:href="javascript:__pwn(4)"><rect width="5" height="5"/></a><set attributeName="onclick" to="__pwn(5)"/>'
  + '<rect id="r" width="40" height="20" fill="#3a6" onclick="__pwn(6)"/><use href="#r"/></svg>';
const RAW = /script|onload|onerror|onclick|foreignObject|javascript|<a[\s>]|<set[\s>]/i;

test('pasted and dropped SVG is stored sanitised: no script, handler or link out enters the document', async () => {
  await page.evaluate(() => { window.__pwned = []; window.__pwn = (n) => window.__pwned.push(n); });
  const before = await doc();
  await pasteEvent({ 'text/plain': HOSTILE_SVG });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Pasted SVG');
  const pasted = await doc();
  const [pastedId] = added(before, pasted);
  const list = await page.locator('#node-list').boundingBox();
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await dropFiles([{ name: 'badge.svg', type: 'image/svg+xml', bytes: new TextEncoder().encode(HOSTILE_SVG) }],
    { x: list.x + list.width / 2, y: list.y + list.height + 60 });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Added 1 file');
  const dropped = await doc();
  const [droppedId] = added(pasted, dropped);
  for (const [how, icon] of [['pasted', pasted.nodes[pastedId]], ['dropped', dropped.nodes[droppedId]]]) {
    assert.equal(icon.type, 'icon', how);
    assert.deepEqual([icon.w, icon.h], [40, 20], `${how}: sized from the markup as given`);
    assert.doesNotMatch(icon.svg, RAW, how);
    assert.match(icon.svg, /<rect id="r" width="40" height="20" fill="#3a6"\/><use href="#r"\/>/, `${how}: the drawing is kept`);
    assert.doesNotMatch(dropped.snapshot, RAW, `${how}: nor anywhere in the saved document`);
    const drawn = await page.evaluate((id) => document.querySelector(`#node-${id} svg rect[width="40"]`)?.getBBox().width, icon.id);
    assert.equal(drawn, 40, `${how}: drawn on the canvas`);
  }
  assert.deepEqual(await page.evaluate(() => window.__pwned), []);
});

// A Figma selection: a frame with a text, and a second frame beside it.
function figmaCopy() {
  const doc = figDoc();
  const card = doc.add('FRAME', { name: 'Promo Card', size: { x: 200, y: 120 }, transform: at(40, 80), fillPaints: [solid(rgb(0.2, 0.3, 0.9))] });
  doc.add('TEXT', { name: 'Headline', textData: { characters: 'Sale' }, fontName: { family: 'Inter', style: 'Bold' } }, card);
  doc.add('FRAME', { name: 'Badge', size: { x: 40, y: 40 }, transform: at(260, 100), fillPaints: [solid(rgb(1, 0.8, 0))] });
  return clipboardHtml(figPayload(figmaChunks(doc.message), 'zstd'), 4);
}

test('Ctrl+V with a Figma copy on the clipboard inserts it at the paste point as one undo step; a broken one changes nothing', async () => {
  // Something on the editor's own clipboard, which a Figma paste must never fall through to.
  await page.evaluate(async () => {
    const [{ state }, ops] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/operations.js')]);
    state.selected = new Set(['peer']);
    ops.copySelected();
    state.selected = new Set();
  });
  const before = await doc();
  const html = figmaCopy();
  await systemPaste({ 'text/html': html, 'text/plain': 'Promo Card' });
  await page.waitForFunction(() => /from Figma/.test(document.getElementById('toast').textContent));
  const after = await doc();
  const made = added(before, after);
  const roots = made.map((id) => after.nodes[id]).filter((n) => n.parentId === null);
  const centre = await viewCentre();
  assert.deepEqual(roots.map((n) => [n.name, n.x, n.y]), [['promo_card', centre.x, centre.y], ['badge', centre.x + 220, centre.y + 20]]);
  assert.equal(made.length, 3);
  assert.deepEqual(after.selected, roots.map((n) => n.id));
  assert.equal(after.steps, before.steps + 1, 'one undo step');
  assert.match(await toast(), /^Pasted 3 layers from Figma/);
  await undo();
  assert.equal(withoutCounters((await doc()).snapshot), withoutCounters(before.snapshot), 'one undo takes the whole paste away');

  const settled = await doc();
  const cut = html.replace(/\(figma\)([\s\S]*?)\(\/figma\)/, (m, b64) => `(figma)${b64.replace(/\s/g, '').slice(0, 120)}(/figma)`);
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await pasteEvent({ 'text/html': cut });
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.equal(await toast(), 'Couldn’t import the Figma clipboard — try Copy as SVG/PNG');
  const broken = await doc();
  assert.deepEqual([broken.snapshot, broken.steps, broken.index], [settled.snapshot, settled.steps, settled.index], 'nothing changed, nothing else was pasted');
});

test('PNG files dropped on a column go in at the pointer, narrowed to it, uploaded, as one undo step; other files are counted', async () => {
  const before = await doc();
  const a = await page.locator('#node-A').boundingBox();
  const b = await page.locator('#node-B').boundingBox();
  const point = { x: a.x + 100, y: (a.y + a.height + b.y) / 2 };
  const png = await solidPng(640, 320, [20, 160, 90]);
  await dropFiles([
    { name: 'hero.photo.png', type: 'image/png', bytes: png },
    { name: 'notes.pdf', type: 'application/pdf', bytes: new TextEncoder().encode('%PDF-1.4') },
  ], point);
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.deepEqual(await page.evaluate(() => window.__dropShown), { line: true, target: 'node-col' }, 'the drop target showed while dragging');
  assert.equal(await toast(), 'Added 1 file — 1 skipped (PNG, JPG, GIF, WebP or SVG only)');
  const dropped = await doc();
  const made = added(before, dropped);
  assert.equal(made.length, 1);
  const img = dropped.nodes[made[0]];
  assert.deepEqual([img.type, img.name, img.parentId, img.w, img.h], ['image', 'hero.photo', 'col', 240, 120], 'narrowed to the column’s inner width');
  assert.deepEqual(dropped.nodes.col.children, ['A', made[0], 'B', 'C']);
  assert.equal(dropped.steps, before.steps + 1);
  await uploaded(made[0]);
  const up = await doc();
  const ref = up.nodes[made[0]].src;
  assert.match(ref, /^img:[0-9a-f-]{36}$/);
  assert.equal(up.steps, before.steps + 1, 'the upload is folded into the drop’s step');
  const stored = await service.api('GET', `/v1/image/${ref.slice(4)}`, { token: auth.access_token });
  assert.equal(stored.status, 200);
  assert.equal(stored.headers.get('content-type'), 'image/png');
  await undo();
  assert.equal(withoutCounters((await doc()).snapshot), withoutCounters(before.snapshot), 'one undo takes the drop away');
  await redo();
  assert.equal((await doc()).nodes[made[0]].src, ref, 'and redo brings back the uploaded reference');
});

test('three pictures dropped on empty canvas fan out 20 px apart, centred on the drop point', async () => {
  const before = await doc();
  const list = await page.locator('#node-list').boundingBox();
  const point = { x: list.x + list.width / 2, y: list.y + list.height + 60 };
  const png = await solidPng(100, 50, [200, 30, 30]);
  await dropFiles(['one', 'two', 'three'].map((name) => ({ name: `${name}.png`, type: 'image/png', bytes: png })), point);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Added 3 files');
  const after = await doc();
  const made = added(before, after).map((id) => after.nodes[id]);
  const world = await page.evaluate(async (p) => {
    const { clientToWorld } = await import('/assets/js/canvas-measure.js');
    return clientToWorld(p.x, p.y);
  }, point);
  assert.deepEqual(made.map((n) => [n.name, n.parentId, n.x, n.y, n.w, n.h]), [0, 1, 2].map((i) => [
    ['one', 'two', 'three'][i], null, Math.round(world.x - 50 + 20 * i), Math.round(world.y - 25 + 20 * i), 100, 50]));
  await Promise.all(made.map((n) => uploaded(n.id)));
  assert.equal((await doc()).steps, before.steps + 1);
});

test('a viewer’s paste and drop change nothing', async () => {
  await page.evaluate(async () => {
    (await import('/assets/js/state.js')).state.readonly = true;
  });
  const before = await doc();
  const html = figmaCopy();
  const png = await solidPng(4, 4, [0, 0, 0]);
  await pasteEvent({ 'text/plain': BARE_SVG });
  await pasteEvent({ 'text/html': html });
  const a = await page.locator('#node-A').boundingBox();
  await dropFiles([{ name: 'x.png', type: 'image/png', bytes: png }], { x: a.x + 10, y: a.y + 10 });
  // The page then opens the same Figma copy and reads the same picture, the slow steps of a paste
  // and a drop, and draws a frame: a paste or drop that got past the viewer's check has landed by now.
  await page.evaluate(async ({ h, bytes }) => {
    const { openFigBuffer, extractFigmaHtml } = await import('/assets/js/figkiwi.js');
    const { imagePart } = await import('/assets/js/tools.js');
    await openFigBuffer(extractFigmaHtml(h));
    await imagePart(new File([Uint8Array.from(bytes)], 'x.png', { type: 'image/png' }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
  }, { h: html, bytes: [...png] });
  const after = await doc();
  assert.deepEqual([after.snapshot, after.steps], [before.snapshot, before.steps]);
  assert.equal(await toast(), '');
});
