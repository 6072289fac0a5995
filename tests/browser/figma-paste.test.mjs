// Figma paste in real Chromium on the editor page, against the real local web
// service: clipboard HTML (a ZIP with a picture, Zstandard chunks) lands at
// the paste point as one undo step with the new roots selected, the picture is
// uploaded and referenced, and a broken payload shows its notice and changes
// nothing. The page's own decompression streams and the vendored Zstandard
// module do the work.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serveStatic, openPage, pointAtService } from '../helpers/browser.mjs';
import { signedInProject, bindProject } from '../helpers/editor-session.mjs';
import { startServer } from '../service/harness.mjs';
import { figDoc, figmaChunks, solid, rgb, at } from '../js/figma/schema.mjs';
import { figPayload, zipArchive, clipboardHtml, solidPng, networkBlob } from '../js/figma/payload.mjs';
import { editorBooted } from '../helpers/canvas.mjs';

let browser;
let statics;
let service;
let auth;
let projectId;

before(async () => {
  service = await startServer();
  statics = await serveStatic();
  browser = await launchBrowser();
  await pointAtService(browser, service.url);
  ({ auth, projectId } = await signedInProject(service, { email: 'figma@example.com', name: 'Fig Ma', password: 'figma-pass1', project: 'Pasted' }));
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
});

async function openEditor(expected = []) {
  const { page, problems } = await openPage(browser, `${statics.url}/editor.html`, { allow: expected });
  await page.waitForFunction(editorBooted);
  await bindProject(page, auth, projectId);
  return { page, problems };
}

async function copiedSelection() {
  const hash = Uint8Array.from({ length: 20 }, (_, i) => 200 - i);
  const hex = Buffer.from(hash).toString('hex');
  const doc = figDoc();
  const card = doc.add('FRAME', { name: 'Profile Card', size: { x: 320, y: 200 }, transform: at(40, 80),
    fillPaints: [solid(rgb(0.1, 0.1, 0.18))], stackMode: 'VERTICAL', stackSpacing: 10 });
  doc.add('RECTANGLE', { name: 'Avatar', size: { x: 64, y: 64 }, fillPaints: [{ type: 'IMAGE', image: { hash } }] }, card);
  doc.add('TEXT', { name: 'Name', textData: { characters: 'Ada <b>Lovelace</b>' }, fontName: { family: 'Inter', style: 'Bold' } }, card);
  const blob = doc.blob(networkBlob({ verts: [[0, 0], [16, 0], [8, 14]], segs: [[0, 1], [1, 2], [2, 0]], regions: [{ loops: [[0, 1, 2]] }] }));
  doc.add('VECTOR', { name: 'Badge', size: { x: 16, y: 14 }, transform: at(400, 80), vectorData: { vectorNetworkBlob: blob }, fillPaints: [solid(rgb(1, 0.8, 0))] });
  const zip = zipArchive([
    { name: 'selection.fig', data: figPayload(figmaChunks(doc.message), 'zstd'), deflate: true },
    { name: `images/${hex}`, data: await solidPng(3, 2, [30, 200, 120]) },
  ], 'copied from Figma');
  return clipboardHtml(zip, 4);
}

test('clipboard HTML pastes at the paste point as one undo step, selected, with its picture uploaded', async () => {
  const { page, problems } = await openEditor();
  const html = await copiedSelection();
  const out = await page.evaluate(async (clip) => {
    const [{ pasteFigmaHtml }, { state, getNode }, history] = await Promise.all([
      import('/assets/js/figpaste.js'), import('/assets/js/state.js'), import('/assets/js/history.js')]);
    const steps = state.history.length;
    const nodesBefore = state.nodes.length;
    let commits = 0;
    document.addEventListener('doc:commit', () => commits++);
    const res = await pasteFigmaHtml(clip, 500, 300);
    const roots = res.result.rootIds.map(getNode);
    const picture = state.nodes.find((n) => n.name === 'Avatar');
    const inline = picture.src.slice(0, 22);
    await res.uploads;
    const after = {
      handled: res.handled, count: res.result.count, added: state.nodes.length - nodesBefore, steps: state.history.length - steps, commits,
      selected: [...state.selected], rootIds: res.result.rootIds,
      roots: roots.map((n) => [n.type, n.name, n.x, n.y]), inline, src: picture.src,
      text: state.nodes.find((n) => n.name === 'Name').text, badge: roots[1].svg.startsWith('<svg viewBox="0 0 16 14"'),
      toast: document.getElementById('toast').textContent, vendor: !!performance.getEntriesByName(location.origin + '/assets/js/vendor/fzstd.js').length,
    };
    history.undo();
    after.afterUndo = state.nodes.length - nodesBefore;
    return after;
  }, html);
  assert.equal(out.handled, true);
  assert.deepEqual(out.roots, [['frame', 'profile_card', 500, 300], ['icon', 'Badge', 860, 300]]);
  assert.deepEqual([out.count, out.added], [4, 4]);
  assert.equal(out.steps, 1, 'one undo step');
  assert.deepEqual(out.selected, out.rootIds);
  assert.equal(out.text, 'Ada <b>Lovelace</b>', 'names and texts stay data');
  assert.equal(out.badge, true);
  assert.equal(out.vendor, true, 'the Zstandard module came from the web content');
  assert.equal(out.inline, 'data:image/png;base64,');
  assert.match(out.src, /^img:[0-9a-f-]{36}$/);
  assert.equal(out.toast, 'Pasted 4 layers from Figma — 2 colors, 1 text style, 1 icon');
  assert.equal(out.afterUndo, 0, 'one undo takes the whole paste away');
  const stored = await service.api('GET', `/v1/image/${out.src.slice(4)}`, { token: auth.access_token });
  assert.equal(stored.status, 200);
  assert.equal(stored.headers.get('content-type'), 'image/png');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a broken payload shows its notice and changes nothing', async () => {
  const { page, problems } = await openEditor([/Figma paste:/]);
  const good = await copiedSelection();
  const cut = good.replace(/\(figma\)([\s\S]*?)\(\/figma\)/, (m, b64) => `(figma)${b64.replace(/\s/g, '').slice(0, 200)}(/figma)`);
  const out = await page.evaluate(async (clips) => {
    const [{ pasteFigmaHtml }, { state }, { captureState }] = await Promise.all([
      import('/assets/js/figpaste.js'), import('/assets/js/state.js'), import('/assets/js/history.js')]);
    const results = [];
    for (const clip of clips) {
      const before = captureState();
      const steps = state.history.length;
      const res = await pasteFigmaHtml(clip, 0, 0);
      results.push({ handled: res.handled, failed: !!res.error, same: captureState() === before, steps: state.history.length - steps,
        toast: document.getElementById('toast').textContent });
    }
    return results;
  }, [cut, '<!--(figma)ZmlnLWtpd2kAAAAA(/figma)-->', '<!--(figma)@@@(/figma)-->']);
  for (const r of out.slice(0, 2)) {
    assert.deepEqual(r, { handled: true, failed: true, same: true, steps: 0, toast: 'Couldn’t import the Figma clipboard — try Copy as SVG/PNG' });
  }
  assert.equal(out[2].handled, false, 'text that is no base64 block is not a Figma payload');
  assert.deepEqual(problems, []);
  await page.close();
});
