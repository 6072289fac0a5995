// The Figma paste in the real app: the editor page served from the embedded
// content decodes clipboard HTML with WebKit's own decompression streams and
// the embedded Zstandard module, adds the copy as one undo step, and refuses
// a broken payload with its notice, changing nothing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startApp, openEditorPage, APP_BINARY } from '../helpers/window.mjs';
import { figDoc, figmaChunks, solid, rgb, at } from '../js/figma/schema.mjs';
import { COMPRESSIONS, figContainer, zipArchive, clipboardHtml, networkBlob } from '../js/figma/payload.mjs';

function copied() {
  const doc = figDoc();
  const frame = doc.add('FRAME', { name: 'Sign In', size: { x: 390, y: 844 }, transform: at(0, 0), stackMode: 'VERTICAL',
    fillPaints: [solid(rgb(0.05, 0.05, 0.1))] });
  doc.add('TEXT', { name: 'Title', textData: { characters: 'Welcome back' }, fontName: { family: 'Inter', style: 'SemiBold' }, fontSize: 28 }, frame);
  const blob = doc.blob(networkBlob({ verts: [[0, 0], [20, 0], [10, 18]], segs: [[0, 1], [1, 2], [2, 0]], regions: [{ loops: [[0, 1, 2]] }] }));
  doc.add('STAR', { name: 'Logo', size: { x: 20, y: 18 }, transform: at(420, 0), vectorData: { vectorNetworkBlob: blob }, fillPaints: [solid(rgb(1, 0.5, 0))] });
  const [schema, message] = figmaChunks(doc.message);
  // Each chunk another way: zlib, Zstandard; the container itself deflated in a ZIP.
  const fig = figContainer([COMPRESSIONS.zlib(schema), COMPRESSIONS.zstd(message)]);
  return clipboardHtml(zipArchive([{ name: 'clip.fig', data: fig, deflate: true }], 'figma'), 3);
}

const PASTE_SCRIPT = `const [clips, done] = arguments;
  Promise.all([import('/assets/js/figpaste.js'), import('/assets/js/state.js'), import('/assets/js/history.js')])
    .then(async ([{ pasteFigmaHtml }, { state, getNode }, { captureState }]) => {
      const out = [];
      for (const clip of clips) {
        const before = captureState();
        const steps = state.history.length;
        const res = await pasteFigmaHtml(clip, 100, 200);
        out.push({
          handled: res.handled, failed: !!res.error, steps: state.history.length - steps, same: captureState() === before,
          roots: res.result ? res.result.rootIds.map((id) => { const n = getNode(id); return [n.type, n.name, n.x, n.y]; }) : null,
          selected: [...state.selected].length, toast: document.getElementById('toast').textContent,
        });
      }
      done({ out });
    })
    .catch((e) => done({ error: String(e && e.stack || e) }));`;

describe('the Figma paste in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await openEditorPage(app);
  });
  after(async () => { await app?.close(); });

  test('a copy decodes with the page\'s own decompression and lands as one undo step; a broken one changes nothing', async () => {
    const broken = '<!--(figma)' + Buffer.from('fig-kiwi\0\0\0\0\x05\0\0\0xxxxx').toString('base64') + '(/figma)-->';
    const ran = await app.execAsync(PASTE_SCRIPT, [[copied(), broken]]);
    assert.equal(ran.error, undefined, ran.error);
    const [good, bad] = ran.out;
    assert.deepEqual(good.roots, [['frame', 'sign_in', 100, 200], ['icon', 'Logo', 520, 200]]);
    assert.deepEqual([good.handled, good.steps, good.selected], [true, 1, 2]);
    assert.equal(good.toast, 'Pasted 3 layers from Figma — 2 colors, 1 text style, 1 icon');
    assert.deepEqual(bad, { handled: true, failed: true, steps: 0, same: true, roots: null, selected: 2,
      toast: 'Couldn’t import the Figma clipboard — try Copy as SVG/PNG' });
  });
});
