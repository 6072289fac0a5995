// Thumbnails in real Chromium against the real local service: the picture of
// a loaded document is drawn at its size and is not blank, it is uploaded
// with its fingerprint, a second leave with nothing changed sends nothing,
// an edit makes the next leave send again, and a slow upload never holds
// leaving past its bound.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, serveStatic, openPage } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';
import { BOOT_PROJECT, runScript, editorBooted } from '../helpers/canvas.mjs';

let browser;
let statics;
let service;
let me;

before(async () => {
  service = await startServer();
  statics = await serveStatic({ config: `window.projectDomain = ${JSON.stringify(service.url)};\n` });
  browser = await launchBrowser();
  me = await service.signUp('thumbs@example.com', 'Theo Thumbs');
});

after(async () => {
  await browser?.close();
  await statics?.close();
  await service?.stop();
});

const call = (method, p, body) => service.api(method, p, { token: me.access_token, body });

/** A project whose document holds a phone screen and a landscape one, each with a coloured box and a text. */
async function projectWithScreens(name) {
  const made = await call('POST', '/v1/project', { name });
  // One green pixel, shown through a reference: the picture must carry its bytes.
  const green = Buffer.from('R0lGODlhAQABAIAAAAD/AP///yH5BAEAAAEALAAAAAABAAEAAAICRAEAOw==', 'base64');
  const image = await service.api('POST', `/v1/project/${made.body.uuid}/image`, { token: me.access_token, raw: green, type: 'image/gif' });
  const content = {
    nodes: [
      { id: 'n1', type: 'frame', name: 'home', parentId: null, children: ['n2', 'n3', 'n6'], x: 0, y: 0, w: 393, h: 852, fill: '#ffffff', layout: 'stack' },
      { id: 'n2', type: 'container', name: 'hero', parentId: 'n1', children: [], x: 20, y: 40, w: 353, h: 300, fill: '#e0245e' },
      { id: 'n3', type: 'text', name: 'title', parentId: 'n1', children: [], x: 20, y: 380, w: 300, h: 40, text: 'Welcome home', fontSize: 32, color: '#111111' },
      { id: 'n6', type: 'image', name: 'photo', parentId: 'n1', x: 20, y: 440, w: 353, h: 200, src: `img:${image.body.uuid}`, fit: 'cover' },
      { id: 'n4', type: 'frame', name: 'desk', parentId: null, children: ['n5'], x: 600, y: 0, w: 1440, h: 1024, fill: '#1e88e5', layout: 'stack' },
      { id: 'n5', type: 'container', name: 'panel', parentId: 'n4', children: [], x: 100, y: 100, w: 600, h: 400, fill: '#fdd835' },
    ],
    nextId: 7,
  };
  assert.equal((await call('PUT', `/v1/project/${made.body.uuid}`, { content, version: 1 })).status, 200);
  return made.body.uuid;
}

/**
 * Opens the editor signed in and loads the project the way the editor's boot
 * does (document, seeding, first commit), draws it with the canvas renderer
 * and starts thumbnails. `window.tb` holds the modules the test drives.
 */
async function openEditor(id) {
  const { page, problems } = await openPage(browser, `${statics.url}/assets/icons/logo.svg`, { desktop: false, allow: [/fonts\.googleapis/] });
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = me;
  await page.evaluate((auth) => localStorage.setItem('qv_auth', JSON.stringify(auth)), { access_token, access_token_valid_till, refresh_token, user_id, role });
  await page.goto(`${statics.url}/editor.html`);
  await page.waitForFunction(editorBooted);
  const uploads = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().includes('/thumbnail?sig=')) uploads.push(r); });
  const { project } = await runScript(page, BOOT_PROJECT, id);
  await page.evaluate(async () => {
    const [{ state }, { saveHistory }, { hooks }, thumbnail] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/hooks.js'), import('/assets/js/thumbnail.js'),
    ]);
    /** One finished edit, as the editor makes it: change, commit, draw. */
    const edit = (change) => {
      change(state);
      saveHistory();
      hooks.render();
    };
    window.tb = { state, thumbnail, edit };
  });
  return { page, problems, uploads, project };
}

/** Reads a picture back in the page: its size, and how its pixels compare with the backdrop at a few points. */
async function inspect(page, bytes, type) {
  return page.evaluate(async ({ b64, type }) => {
    const bin = atob(b64);
    const arr = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([arr], { type }));
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    const px = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    // Pixels of a backdrop-only picture, for comparison.
    const plain = document.createElement('canvas');
    plain.width = 720;
    plain.height = 486;
    const p = plain.getContext('2d');
    const g = p.createLinearGradient(0, 0, 720, 486);
    g.addColorStop(0, '#4a4d55');
    g.addColorStop(1, '#2a2c31');
    p.fillStyle = g;
    p.fillRect(0, 0, 720, 486);
    const plainData = p.getImageData(0, 0, 720, 486).data;
    const data = ctx.getImageData(0, 0, c.width, c.height).data;
    let differing = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - plainData[i]) + Math.abs(data[i + 1] - plainData[i + 1]) + Math.abs(data[i + 2] - plainData[i + 2]) > 30) differing++;
    }
    // The photo's middle: its place on the phone screen (x 20, y 440, 353 × 200), scaled to 210 px wide.
    const k = 210 / 393;
    return { w: bmp.width, h: bmp.height, corner: px(2, 2), photo: px(Math.round(82 + (20 + 176) * k), Math.round(34 + (440 + 100) * k)), differing, total: data.length / 4 };
  }, { b64: Buffer.from(bytes).toString('base64'), type });
}

describe('thumbnails', () => {
  test('the picture of a loaded document is drawn, uploaded once, and again only after an edit', async () => {
    const id = await projectWithScreens('Pictured');
    const { page, problems, uploads, project } = await openEditor(id);
    assert.equal(project.thumbnail_sig, null);
    assert.equal(await page.locator('#node-n1').count(), 1, 'the canvas drew the screen');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('node-n6')).backgroundImage.includes('blob:'));

    await page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(uploads.length, 1);
    const sent = uploads[0];
    const sig = new URL(sent.url()).searchParams.get('sig');
    assert.match(sig, /^[0-9a-f]{32}$/);
    const type = sent.headers()['content-type'];
    const bytes = sent.postDataBuffer();
    assert.match(type, /^image\/(webp|png)$/);
    assert.equal(type, bytes.subarray(8, 12).toString() === 'WEBP' ? 'image/webp' : 'image/png', 'sent with its real type');

    const pic = await inspect(page, bytes, type);
    fs.mkdirSync('test-artifacts', { recursive: true });
    fs.writeFileSync(`test-artifacts/thumbnail.${type.slice(6)}`, bytes);
    assert.deepEqual([pic.w, pic.h], [720, 486]);
    assert.ok(pic.corner[0] > 60 && pic.corner[0] < 90, `the backdrop shows in the corner: ${pic.corner}`);
    assert.ok(pic.photo[1] > 180 && pic.photo[0] < 80 && pic.photo[2] < 80, `the referenced photo is in the picture: ${pic.photo}`);
    assert.ok(pic.differing > pic.total * 0.15, `the screens show: ${pic.differing} of ${pic.total} pixels differ from the backdrop`);

    // The service keeps it with its fingerprint.
    const stored = await call('GET', `/v1/project/${id}`);
    assert.equal(stored.body.project.thumbnail_sig, sig);
    const listed = (await call('GET', '/v1/project')).body.find((p) => p.uuid === id);
    assert.ok(listed.thumbnail_image?.uuid);
    assert.deepEqual((await call('GET', `/v1/image/${listed.thumbnail_image.uuid}`)).bytes, bytes);

    // Leaving again with nothing changed sends nothing.
    await page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(uploads.length, 1);

    // Moving a screen is no change of what it shows; editing it is.
    await page.evaluate(() => window.tb.edit((state) => { state.nodes.find((n) => n.id === 'n4').x += 200; }));
    await page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(uploads.length, 1);
    const stamped = await page.evaluate(() => {
      window.tb.edit((state) => { state.nodes.find((n) => n.id === 'n5').fill = '#43a047'; });
      return window.tb.state.nodes.find((n) => n.id === 'n4').editedAt;
    });
    assert.ok(stamped > 0, 'the edited screen is stamped');
    await page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(uploads.length, 2);
    const sig2 = new URL(uploads[1].url()).searchParams.get('sig');
    assert.notEqual(sig2, sig);
    assert.equal((await call('GET', `/v1/project/${id}`)).body.project.thumbnail_sig, sig2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a fresh visit to an unchanged project draws and sends nothing', async () => {
    const id = await projectWithScreens('Unchanged');
    const first = await openEditor(id);
    await first.page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(first.uploads.length, 1);
    await first.page.close();

    const again = await openEditor(id);
    assert.match(again.project.thumbnail_sig, /^[0-9a-f]{32}$/);
    await again.page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(again.uploads.length, 0);
    assert.deepEqual(again.problems, []);
    await again.page.close();
  });

  test('leaving waits for a slow upload only up to its bound; a failed upload is tried again next time', async () => {
    const id = await projectWithScreens('Slow');
    const { page, uploads } = await openEditor(id);
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/thumbnail?sig=*', async (route) => {
      await held;
      await route.fulfill({ status: 500, contentType: 'application/json', body: '{"message":"The upload failed"}' });
    });
    const settled = await page.evaluate(() => window.tb.thumbnail.flushThumbnail(300).then(() => 'left'));
    assert.equal(settled, 'left', 'leaving went on while the upload hung');
    // Asking while the update runs joins it (asked before the upload is let go): this ends with the refused upload.
    await page.evaluate(() => { window.tb.joined = window.tb.thumbnail.updateThumbnail(); });
    release();
    await page.evaluate(() => window.tb.joined);
    assert.equal(uploads.length, 1);
    await page.unroute('**/thumbnail?sig=*');
    // The refusal left the fingerprint as it was, so the next leave sends.
    await page.evaluate(() => window.tb.thumbnail.flushThumbnail());
    assert.equal(uploads.length, 2);
    assert.match((await call('GET', `/v1/project/${id}`)).body.project.thumbnail_sig, /^[0-9a-f]{32}$/);
    await page.close();
  });
});
