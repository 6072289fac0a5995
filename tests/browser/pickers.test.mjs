// The icon and photo pickers in real Chromium against loopback stand-ins of
// the icon service and the photo catalogue (the static photo host is routed
// to canned answers): searching, inserting, swapping, falling back to a
// smaller photo size, refusing SVG as a photo, and the error states when the
// services cannot be reached. Screenshots go to test-artifacts/inspector.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { launchBrowser, serveStatic, openPage, ROOT } from '../helpers/browser.mjs';
import { openEditor, loadDesign } from '../helpers/canvas.mjs';
import { inspectorDesign } from '../helpers/inspector-design.mjs';
import { startStandIn, flickrAnswer, PNG, HOSTILE_ICON } from '../helpers/stock-stand-in.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/inspector');

let server;
let stand;
let browser;
let page;
let problems;
const flickr = [];
const outside = [];

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  stand = await startStandIn();
  server = await serveStatic();
  browser = await launchBrowser();
  await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
    const url = route.request().url();
    const host = new URL(url).hostname;
    if (host.endsWith('staticflickr.com')) {
      flickr.push(url);
      return route.fulfill(flickrAnswer(url));
    }
    if (host === 'fonts.googleapis.com') return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
    outside.push(url);
    return route.abort();
  });
  await browser.route('**/app-config.js', (route) => route.fulfill({
    contentType: 'text/javascript',
    body: `window.projectDomain = "http://127.0.0.1:9";\nwindow.iconService = ${JSON.stringify(stand.icons)};\nwindow.photoService = ${JSON.stringify(stand.photos)};\n`,
  }));
  // Broken answers are part of the stand-ins' script; a page error or console error is not.
  ({ page, problems } = await openEditor(openPage, browser, server.url, {
    desktop: false, allow: [/fonts\.googleapis/, /missing\.png|nocors|_b\.jpg|-broken\.svg|127\.0\.0\.1:9\//, /Failed to load resource|CORS|Access-Control/],
  }));
  await loadDesign(page, inspectorDesign());
});

after(async () => {
  await browser?.close();
  await server?.close();
  await stand?.close();
});

async function select(ids) {
  await page.evaluate(async (sel) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.selected = new Set(sel);
    hooks.render();
  }, ids);
}
const doc = () => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  return { steps: state.history.length, nodes: JSON.parse(JSON.stringify(state.nodes)), selected: [...state.selected] };
});
const toast = () => page.textContent('#toast');
const searches = (q) => stand.hits.filter((h) => h.startsWith('/icons/search?') && new URL(h, 'http://x').searchParams.get('query') === q);
const tiles = () => page.$$eval('#icon-results .icon-tile', (els) => els.map((e) => e.title));

test('the icon picker searches, inserts a sanitised icon and swaps an existing one', async () => {
  await select(['panel']);
  await page.click('#tool-icon');
  assert.equal(await page.isVisible('#icon-modal'), true);
  assert.equal(await page.textContent('#icon-modal-title'), 'Add icon');
  assert.equal(await page.inputValue('#icon-search'), 'home', 'seeded the first time');
  await page.waitForSelector('#icon-results .icon-tile');
  assert.deepEqual(await tiles(), ['mdi:home', 'ic:sharp-home', 'ic:round-home', 'tabler:home', 'mdi:home-broken'], 'malformed ids never become tiles');
  assert.deepEqual(await page.$$eval('.chip', (els) => els.map((e) => e.textContent)), ['All', 'Stroke', 'Fill', 'Sharp', 'Rounded', 'Duotone', 'Animated']);

  // Quick typing: one search, after the last keystroke.
  await page.click('#icon-search');
  await page.fill('#icon-search', '');
  await page.type('#icon-search', 'star', { delay: 40 });
  await page.waitForFunction(() => document.querySelector('#icon-results .icon-tile')?.title === 'mdi:star');
  assert.equal(searches('star').length, 1);
  assert.deepEqual(['s', 'st', 'sta'].map((q) => searches(q).length), [0, 0, 0], 'no search for a word still being typed');

  await page.click('.chip[data-style="sharp"]');
  await page.waitForFunction(() => document.querySelectorAll('#icon-results .icon-tile').length === 1);
  assert.deepEqual(await tiles(), ['ic:sharp-star'], 'the Sharp style shows only ic icons named sharp-');
  assert.ok(stand.hits.some((h) => h.includes('query=star') && h.includes('prefixes=ic')));

  const before = await doc();
  await page.click('#icon-results .icon-tile[title="ic:sharp-star"]');
  await page.waitForFunction(() => document.getElementById('icon-modal').hidden);
  const after = await doc();
  const added = after.nodes.find((n) => !before.nodes.some((b) => b.id === n.id));
  assert.ok(added, 'an icon node was added');
  assert.deepEqual([added.type, added.parentId, added.iconId, added.w, added.h], ['icon', 'panel', 'ic:sharp-star', 80, 40]);
  assert.deepEqual(after.selected, [added.id]);
  assert.equal(after.steps, before.steps + 1);
  assert.equal(await toast(), 'Added ic:sharp-star');
  const sanitised = await page.evaluate(async (raw) => (await import('/assets/js/svg-safe.js')).safeSvg(raw), HOSTILE_ICON('ic:sharp-star'));
  assert.equal(added.svg, sanitised, 'the stored markup is the sanitiser’s output');
  assert.doesNotMatch(added.svg, /script|onload|onclick|127\.0\.0\.1/);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // An answer without a drawing keeps the dialog open.
  await page.click('#tool-icon');
  await page.click('.chip[data-style="all"]');
  await page.waitForSelector('#icon-results .icon-tile[title="mdi:star-broken"]');
  const steps = (await doc()).steps;
  await page.click('#icon-results .icon-tile[title="mdi:star-broken"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Could not load that icon — try another');
  assert.equal(await page.isVisible('#icon-modal'), true);
  assert.equal((await doc()).steps, steps);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#icon-modal'), false);

  // Swapping from the properties panel keeps the node, its size, place and tint.
  await select(['star']);
  const beforeSwap = await doc();
  const old = beforeSwap.nodes.find((n) => n.id === 'star');
  await page.click('#props-fields [data-act="replace-icon"]');
  assert.equal(await page.textContent('#icon-modal-title'), 'Replace icon');
  await page.waitForSelector('#icon-results .icon-tile[title="tabler:star"]');
  await page.screenshot({ path: path.join(ARTIFACTS, 'icon-picker.png') });
  await page.click('#icon-results .icon-tile[title="tabler:star"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Icon replaced');
  const swapped = (await doc());
  const star = swapped.nodes.find((n) => n.id === 'star');
  assert.deepEqual([star.x, star.y, star.w, star.h, star.colorId, star.parentId], [old.x, old.y, old.w, old.h, old.colorId, old.parentId]);
  assert.equal(star.iconId, 'tabler:star');
  assert.notEqual(star.svg, old.svg);
  assert.equal(swapped.nodes.length, beforeSwap.nodes.length, 'no node added');
  assert.equal(swapped.steps, beforeSwap.steps + 1);
  assert.deepEqual(problems, []);
  assert.deepEqual(outside, []);
});

const photoTiles = () => page.$$eval('#image-results .photo-tile', (els) => els.map((e) => e.title));
const newNodes = (before, after) => after.nodes.filter((n) => !before.nodes.some((b) => b.id === n.id));

test('the photo picker inserts one and several photos, falls back to a smaller size and pages on', async () => {
  await select([]);
  await page.click('#tool-image');
  assert.equal(await page.inputValue('#image-search'), 'nature');
  await page.waitForSelector('#image-results .photo-tile');
  assert.equal((await photoTiles()).length, 20);
  // The failed thumbnail falls back to the 320-pixel size of the photo's address.
  await page.waitForFunction(() => {
    const img = document.querySelector('#image-results .photo-tile[title="<b>fallback</b>"] img');
    return img && img.src.endsWith('_n.jpg') && img.complete && img.naturalWidth > 0;
  });
  await page.screenshot({ path: path.join(ARTIFACTS, 'photo-picker.png') });

  let before = await doc();
  await page.click('#image-results .photo-tile[title="<b>fallback</b>"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Image added');
  let after = await doc();
  let [one] = newNodes(before, after);
  assert.deepEqual([one.type, one.w, one.h, one.src], ['image', 320, 240, `data:image/png;base64,${PNG.toString('base64')}`]);
  assert.ok(flickr.some((u) => u.endsWith('_z.jpg')), 'placing asked for the 640-pixel size');
  assert.equal(after.steps, before.steps + 1);

  await page.click('#tool-image');
  await page.waitForSelector('#image-results .photo-tile[title="photo 1-0"]');
  for (const t of ['photo 1-0', 'no cors', 'photo 1-1']) await page.click(`#image-results .photo-tile[title="${t}"]`, { modifiers: ['Shift'] });
  assert.equal(await page.textContent('#image-selcount'), '3 selected');
  assert.equal(await page.isVisible('#image-action-bar'), true);
  before = await doc();
  await page.click('#image-add-sel');
  await page.waitForFunction(() => /^Added 2 images/.test(document.getElementById('toast').textContent));
  assert.equal(await toast(), 'Added 2 images — 1 couldn’t be loaded');
  after = await doc();
  const two = newNodes(before, after);
  assert.equal(two.length, 2);
  assert.deepEqual([two[1].x - two[0].x, two[1].y - two[0].y], [24, 24]);
  assert.deepEqual([two[0].w, two[0].h], [320, 240]);
  assert.deepEqual(after.selected, two.map((n) => n.id));
  assert.equal(after.steps, before.steps + 1);

  // A catalogue entry that is an SVG drawing is never placed as a photo.
  await page.click('#tool-image');
  await page.waitForSelector('#image-results .photo-tile[title="svg drawing"]');
  assert.equal(await page.isVisible('#image-action-bar'), false, 'reopening starts without a selection');
  before = await doc();
  await page.click('#image-results .photo-tile[title="svg drawing"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'That image couldn’t be loaded — try another');
  assert.equal((await doc()).nodes.length, before.nodes.length);

  // Scrolling near the bottom fetches page 2.
  await page.click('#tool-image');
  await page.waitForSelector('#image-results .photo-tile');
  await page.$eval('#image-results', (el) => { el.scrollTop = el.scrollHeight; });
  await page.waitForFunction(() => document.querySelectorAll('#image-results .photo-tile').length === 26);
  assert.ok(stand.hits.some((h) => h.startsWith('/photos/v1/images/?q=nature') && h.includes('page=2')));
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
  assert.deepEqual(outside, []);
});

test('upload from device places a picture and refuses an SVG file', async () => {
  await select([]);
  await page.click('#tool-image');
  const chooser = page.waitForEvent('filechooser');
  await page.click('#image-upload');
  assert.equal(await page.isVisible('#image-modal'), false);
  let before = await doc();
  await (await chooser).setFiles({ name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>') });
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('SVG files can’t be added as pictures'));
  assert.equal((await doc()).nodes.length, before.nodes.length);
  // An SVG named and typed as a PNG is caught by its content.
  await page.setInputFiles('#image-input', { name: 'sneaky.png', mimeType: 'image/png', buffer: Buffer.from('  <svg xmlns="http://www.w3.org/2000/svg"/>') });
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('SVG files can’t be added as pictures'));
  assert.equal((await doc()).nodes.length, before.nodes.length);
  before = await doc();
  await page.setInputFiles('#image-input', { name: 'pic.png', mimeType: 'image/png', buffer: PNG });
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Added "pic.png"');
  const [pic] = newNodes(before, await doc());
  assert.deepEqual([pic.type, pic.w, pic.h], ['image', 2, 2]);
  assert.match(pic.src, /^data:image\/png;base64,/);
});

test('both dialogs show their error state when the services are down', async () => {
  await page.evaluate(() => {
    window.iconService = 'http://127.0.0.1:9/icons';
    window.photoService = 'http://127.0.0.1:9/photos';
  });
  await page.click('#tool-icon');
  await page.waitForFunction(() => document.querySelector('#icon-results .picker-msg')?.textContent === 'Could not reach the icon service — check your connection.');
  await page.screenshot({ path: path.join(ARTIFACTS, 'icon-picker-down.png') });
  await page.keyboard.press('Escape');
  await page.click('#tool-image');
  await page.waitForFunction(() => document.querySelector('#image-results .picker-msg')?.textContent === 'Could not reach the image service — check your connection.');
  await page.screenshot({ path: path.join(ARTIFACTS, 'photo-picker-down.png') });
  await page.keyboard.press('Escape');
  // A catalogue that stays busy through the retries says so.
  await page.evaluate((photos) => { window.photoService = photos; }, stand.photos);
  await page.click('#tool-image');
  // Set without an input event, so only Enter searches: a debounced search
  // that fires first on a loaded machine would send its own three requests.
  await page.$eval('#image-search', (el) => { el.value = 'busy'; });
  await page.press('#image-search', 'Enter');
  await page.waitForFunction(() => document.querySelector('#image-results .picker-msg')?.textContent === 'The image service is busy right now — please try again in a moment.');
  assert.equal(stand.hits.filter((h) => h.includes('q=busy')).length, 3);
  await page.fill('#image-search', 'empty');
  await page.press('#image-search', 'Enter');
  await page.waitForFunction(() => document.querySelector('#image-results .picker-msg')?.textContent === 'No images found — try another search.');
  await page.fill('#image-search', '');
  await page.press('#image-search', 'Enter');
  assert.equal(await page.textContent('#image-results .picker-msg'), 'Type to search free stock photos.');
  await page.keyboard.press('Escape');
  assert.deepEqual(problems.filter((p) => !/127\.0\.0\.1:9\/|q=busy/.test(p)), []);
});
