// The properties panel in real Chromium, on the running editor page as a
// plain browser opens it: which sections each node type gets, every kind of
// edit being one document change and one undo step, sizes frozen in world
// units at any zoom, viewers, no native select anywhere, and a hostile
// corpus of names and font families that runs nothing and asks nothing of
// anyone but the font service. Screenshots of each group of sections go to
// test-artifacts/inspector.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, serveStatic, openPage, ROOT } from '../helpers/browser.mjs';
import { openEditor, loadDesign } from '../helpers/canvas.mjs';
import { inspectorDesign, BY_TYPE } from '../helpers/inspector-design.mjs';
import { waitInPage } from '../helpers/wait.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/inspector');

let server;
let browser;
let page;
let problems;
// Every request that left the page for somewhere other than the app's own server.
const outside = [];

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  server = await serveStatic();
  browser = await launchBrowser();
  await browser.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
    const url = route.request().url();
    outside.push(url);
    if (new URL(url).hostname === 'fonts.googleapis.com') return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
    return route.abort();
  });
  ({ page, problems } = await openEditor(openPage, browser, server.url, { desktop: false, allow: [/fonts\.googleapis/] }));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Loads a design, selects `id` (with the view settings given) and renders.
async function show(design, id, view = {}) {
  await loadDesign(page, design);
  await page.evaluate(async ([sel, v]) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    Object.assign(state, v);
    state.selected = new Set(sel ? [sel] : []);
    hooks.render();
  }, [id, view]);
}

async function select(id) {
  await page.evaluate(async (sel) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.selected = new Set([sel]);
    hooks.render();
  }, id);
}

// The document as text and the number of undo steps.
const snapshot = () => page.evaluate(async () => {
  const { state } = await import('/assets/js/state.js');
  const { captureState } = await import('/assets/js/history.js');
  return { doc: captureState(), steps: state.history.length, index: state.historyIndex };
});
const nodeOf = (id) => page.evaluate(async (x) => {
  const { getNode } = await import('/assets/js/state.js');
  return JSON.parse(JSON.stringify(getNode(x)));
}, id);
const sections = () => page.$$eval('#props-fields [data-sec]', (els) => els.map((e) => e.dataset.sec));

// Two frames: a scroll's event is sent on the next frame, and any scroll closes an open menu.
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Closes an open menu with a click outside it that lands on nothing else: a
// click on the canvas would also clear the selection.
const closeMenu = () => page.click('#props-panel .card-title');

// Picks a dropdown option of the panel by the trigger's selector and the option's value.
async function pick(triggerSel, value) {
  await page.locator(`#props-fields ${triggerSel}`).scrollIntoViewIfNeeded();
  await settle();
  await page.click(`#props-fields ${triggerSel}`);
  await page.click(`.dd-menu .dd-item[data-val="${value}"]`);
}

test('sections shown per node type', async () => {
  const d = inspectorDesign();
  const want = {
    frame: ['name', 'screen', 'layout', 'alignment', 'position', 'size', 'padding', 'fill', 'data'],
    section: ['name', 'position', 'size'],
    container: ['name', 'layout', 'alignment', 'position', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data'],
    master: ['name', 'layout', 'alignment', 'position', 'component', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data'],
    row: ['name', 'alignment', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data'],
    column: ['name', 'alignment', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data'],
    wrap: ['name', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data'],
    stack: ['name', 'position', 'size', 'appearance', 'interactions', 'data'],
    text: ['name', 'position', 'size', 'appearance', 'text', 'style', 'interactions', 'data'],
    image: ['name', 'position', 'size', 'appearance', 'image', 'fill', 'stroke', 'shadow', 'interactions', 'data'],
    icon: ['name', 'position', 'size', 'appearance', 'icon', 'icon-color', 'interactions', 'data'],
    instance: ['name', 'position', 'component', 'appearance', 'interactions', 'data'],
  };
  await show(d, null);
  assert.equal(await page.isVisible('#no-selection'), true, 'nothing selected: the empty state');
  for (const [type, ids] of Object.entries(want)) {
    await select(BY_TYPE[type]);
    assert.deepEqual(await sections(), ids, type);
    assert.equal(await page.isVisible('#no-selection'), false);
    assert.equal(await page.locator('select').count(), 0, `${type}: no native select on the page`);
  }
  assert.deepEqual(problems, []);
});

test('texts the panel derives from the document', async () => {
  await show(inspectorDesign(), 'home');
  const screen = await page.textContent('#props-fields [data-sec="screen"]');
  assert.match(screen, /1 other screen navigates here\./);
  assert.equal(await page.inputValue('#props-fields [data-f="route"]'), '/home');
  await page.fill('#props-fields [data-f="route"]', '/User');
  assert.equal(await page.textContent('#props-fields [data-err="route"]'), 'Lowercase only, e.g. /user-profile');
  assert.equal(await page.getAttribute('#btn-export-code', 'data-tooltip'), 'Fix errors to export');
  await page.fill('#props-fields [data-f="name"]', 'Home');
  assert.equal(await page.textContent('#props-fields [data-err="name"]'), 'Lowercase only — use snake_case, e.g. home_page');
  await select('linker');
  const inter = await page.textContent('#props-fields [data-sec="interactions"]');
  assert.match(inter, /On tap → navigate to Home/, 'the typed name is the document’s at once');
  assert.match(inter, /Replace · Fade transition/);
  await select('inst');
  assert.match(await page.textContent('#props-fields [data-sec="component"]'), /Instance of card/);
  await select('card');
  assert.match(await page.textContent('#props-fields [data-sec="component"]'), /card · 1 instance/);
  await select('row-text');
  const data = await page.textContent('#props-fields [data-sec="data"]');
  assert.match(data, /Inside a repeat — use its item \(e\.g\. item\.…\) to show each copy’s own data\./);
});

// One edit: `act` does it through the page; `check` reads the node after it.
const EDITS = [
  ['name', 'panel', async () => { await page.fill('[data-f="name"]', 'card_list'); await page.press('[data-f="name"]', 'Tab'); }, (n) => n.name === 'card_list'],
  ['width', 'panel', async () => { await page.fill('[data-f="w"]', '240'); await page.press('[data-f="w"]', 'Enter'); }, (n) => n.w === 240],
  ['height with units', 'panel', async () => { await page.fill('[data-f="h"]', '180px'); await page.press('[data-f="h"]', 'Enter'); }, (n) => n.h === 180],
  ['padding, two fields', 'panel', async () => { await page.fill('[data-f="pad-h"]', '12'); await page.press('[data-f="pad-h"]', 'Tab'); },
    (n) => n.padding.l === 12 && n.padding.r === 12 && n.padding.t === 0],
  ['padding, four fields', 'panel', async () => {
    await page.click('[data-act="box-toggle"][data-v="pad"]');
    await page.fill('[data-f="pad-t"]', '7');
    await page.press('[data-f="pad-t"]', 'Tab');
  }, (n) => n.padding.t === 7 && n.padding.b === 0],
  ['fill, solid colour', 'panel', () => page.click('[data-act="swatch"][data-slot="fill"][data-v="c2"]'), (n) => n.colorId === 'c2'],
  ['fill, gradient colour', 'panel', () => page.click('[data-act="swatch"][data-slot="fill"][data-v="c3"]'), (n) => n.colorId === 'c3'],
  ['fill, own colour', 'panel', () => page.click('[data-act="swatch"][data-slot="fill"][data-v=""]'), (n) => n.colorId === null],
  ['stroke colour', 'panel', () => page.click('[data-act="swatch"][data-slot="stroke"][data-v="c1"]'), (n) => n.strokeColorId === 'c1'],
  ['stroke size', 'panel', async () => { await page.fill('[data-f="strokeW"]', '3'); await page.press('[data-f="strokeW"]', 'Enter'); }, (n) => n.strokeW === 3],
  ['stroke style', 'panel', () => pick('[data-pp="strokeStyle"]', 'dashed'), (n) => n.strokeStyle === 'dashed'],
  ['shadow added', 'panel', () => page.click('[data-act="shadow-add"]'), (n) => n.shadows.length === 2 && n.shadows[1].alpha === 0.25],
  ['shadow blur', 'panel', async () => { await page.fill('[data-f="sh-blur"][data-i="0"]', '20'); await page.press('[data-f="sh-blur"][data-i="0"]', 'Tab'); },
    (n) => n.shadows[0].blur === 20],
  ['shadow colour', 'panel', () => page.click('[data-act="swatch"][data-slot="shadow"][data-i="0"][data-v="c2"]'), (n) => n.shadows[0].colorId === 'c2'],
  ['shadow removed', 'panel', () => page.click('[data-act="shadow-del"][data-i="0"]'), (n) => n.shadows.length === 1],
  ['opacity in percent', 'panel', async () => { await page.fill('[data-f="opacity"]', '40%'); await page.press('[data-f="opacity"]', 'Enter'); }, (n) => n.opacity === 0.4],
  ['rotate −90', 'panel', () => page.click('[data-act="rotate"][data-v="-90"]'), (n) => n.rotation === 270],
  ['rotate +90', 'title', () => page.click('[data-act="rotate"][data-v="90"]'), (n) => n.rotation === 90],
  ['layout', 'panel', () => page.click('[data-act="layout"][data-v="row"]'), (n) => n.layout === 'row'],
  ['text style', 'title', () => pick('[data-pp="typo"]', 't2'), (n) => n.typoId === 't2'],
  ['text style weight', 'title', () => pick('[data-pp="weight"]', '600'), (n) => n.fontWeightOverride === '600'],
  ['text size override', 'title', async () => { await page.fill('[data-f="fontSize"]', '30'); await page.press('[data-f="fontSize"]', 'Tab'); },
    (n) => n.fontSizeOverride === 30],
  ['text content', 'title', async () => { await page.fill('[data-f="text"]', 'Hello there'); await page.locator('[data-f="text"]').blur(); },
    (n) => n.text === 'Hello there'],
  ['icon tint', 'star', () => page.click('[data-act="swatch"][data-slot="icon"][data-v="c1"]'), (n) => n.colorId === 'c1'],
  ['image fit', 'photo', () => pick('[data-pp="fit"]', 'contain'), (n) => n.fit === 'contain'],
  ['data binding', 'title', () => pick('[data-pp="show-path"]', 'users'), (n) => n.showIf?.path === 'users'],
];

test('every kind of edit changes the document once and adds exactly one undo step', async () => {
  await show(inspectorDesign(), 'panel');
  for (const [label, id, act, check] of EDITS) {
    await select(id);
    const before = await snapshot();
    await act();
    const after = await snapshot();
    assert.notEqual(after.doc, before.doc, `${label}: the document changed`);
    assert.equal(after.steps, before.steps + 1, `${label}: one undo step`);
    assert.equal(after.index, after.steps - 1);
    assert.ok(check(await nodeOf(id)), `${label}: the node took the value`);
  }
  // Undo walks back exactly one edit.
  await page.evaluate(async () => (await import('/assets/js/history.js')).undo());
  assert.equal((await nodeOf('title')).showIf, undefined);
  assert.deepEqual(problems, []);
});

test('a typed position is taken in by the next commit: X typed, another element picked on the canvas and rotated is one undo step', async () => {
  await show(inspectorDesign(), 'linker');
  const before = await snapshot();
  await page.fill('#p-x', '37');
  // The person picks another element on the canvas, then rotates it.
  await page.click('#node-card', { position: { x: 150, y: 70 } });
  await waitInPage(page, async () => (await import('/assets/js/state.js')).state.selected.has('card'));
  await page.click('[data-act="rotate"][data-v="90"]');
  const after = await snapshot();
  assert.deepEqual([(await nodeOf('linker')).x, (await nodeOf('card')).rotation], [37, 90]);
  assert.equal(after.steps, before.steps + 1, 'one undo step');
  await page.evaluate(async () => (await import('/assets/js/history.js')).undo());
  assert.deepEqual([(await nodeOf('linker')).x, (await nodeOf('card')).rotation ?? 0], [0, 0], 'one undo takes both back');
  // Rotating from 300° wraps to 30°.
  await page.evaluate(async () => {
    const { getNode } = await import('/assets/js/state.js');
    getNode('card').rotation = 300;
  });
  await select('card');
  await page.click('[data-act="rotate"][data-v="90"]');
  assert.equal((await nodeOf('card')).rotation, 30);
  assert.deepEqual(problems, []);
});

test('freezing a filling width uses its size in world units, at any zoom', async () => {
  for (const zoom of [1, 2, 0.5]) {
    await show(inspectorDesign(), 'fill', { zoom });
    const drawn = await page.evaluate(() => document.getElementById('node-fill').offsetWidth);
    const before = await snapshot();
    await pick('[data-pp="wmode"]', 'fixed');
    const n = await nodeOf('fill');
    assert.equal(n.wMode, 'fixed', `zoom ${zoom}`);
    assert.equal(n.w, drawn, `zoom ${zoom}: the stored width is the drawn width in world units`);
    assert.equal(n.w, 298, `zoom ${zoom}: the full inner width of its 300-wide parent with a 1 px border`);
    assert.equal((await snapshot()).steps, before.steps + 1);
  }
});

test('the mode menu refuses what the tree does not allow', async () => {
  await show(inspectorDesign(), 'photo');
  await page.locator('#props-fields [data-pp="hmode"]').scrollIntoViewIfNeeded();
  await settle();
  await page.click('#props-fields [data-pp="hmode"]');
  const items = await page.$$eval('.dd-menu .dd-item', (els) => els.map((e) => [e.dataset.val, e.classList.contains('disabled'), e.title]));
  assert.deepEqual(items, [['fixed', false, ''], ['fill', false, ''], ['hug', true, 'No children to hug']]);
  const before = await snapshot();
  await page.click('.dd-menu .dd-item[data-val="hug"]', { force: true });
  assert.equal(await page.isVisible('.dd-menu'), true, 'a refused choice keeps the menu open');
  assert.equal((await snapshot()).steps, before.steps);
  await page.keyboard.press('Escape');
  await closeMenu();
});

test('a viewer sees every value and can change none', async () => {
  await show(inspectorDesign(), 'panel', { readonly: true });
  const open = await page.$$eval('#props-fields input, #props-fields textarea, #props-fields button', (els) => els.filter((e) => !e.disabled).length);
  assert.equal(open, 0);
  assert.equal(await page.inputValue('#props-fields [data-f="w"]'), '300');
  await page.evaluate(async () => { (await import('/assets/js/state.js')).state.readonly = false; });
});

test('screenshots of each group of sections', async () => {
  const groups = [
    ['screen', 'home', 'screen'], ['box', 'panel', 'layout'], ['paint', 'panel', 'fill'], ['effects', 'panel', 'appearance'],
    ['text', 'title', 'text'], ['media', 'photo', 'image'], ['icon', 'star', 'icon'], ['component', 'inst', 'component'],
    ['legacy', 'oldwrap', 'legacy-layout'], ['interactions', 'linker', 'interactions'], ['data', 'list', 'data'],
  ];
  await show(inspectorDesign(), 'home');
  for (const [name, id, sec] of groups) {
    await select(id);
    const section = page.locator(`#props-fields [data-sec="${sec}"]`);
    assert.equal(await section.count(), 1, `${id} has a ${sec} section`);
    await section.scrollIntoViewIfNeeded();
    const panel = await page.locator('#props-panel').boundingBox();
    const head = await section.locator('.pp-head').boundingBox();
    assert.ok(head && head.y >= panel.y && head.y + head.height <= panel.y + panel.height,
      `the ${sec} section's heading is inside the panel the ${name} shot takes`);
    const shot = await page.locator('#props-panel').screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
    // A PNG of the panel: signature, then the header's width and height in device pixels.
    const scale = await page.evaluate(() => devicePixelRatio);
    assert.equal(shot.subarray(1, 4).toString(), 'PNG', `${name}.png is a picture`);
    const off = [shot.readUInt32BE(16) - panel.width * scale, shot.readUInt32BE(20) - panel.height * scale];
    assert.ok(off.every((d) => Math.abs(d) <= 1), `${name}.png is the panel's size (${off} px off)`);
    assert.deepEqual(await readFile(path.join(ARTIFACTS, `${name}.png`)), shot, `${name}.png is written`);
  }
});

// A 1×1 transparent GIF.
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

// Names that try to become markup, scripts, styles, requests or broken attributes.
function hostileNames(leak) {
  return [
    `<img src="${leak}/img" onerror="window.__pwned='img'">`,
    `"><script>window.__pwned='script'</script>`,
    `' onmouseover='window.__pwned="attr"`,
    `<svg onload="window.__pwned='svg'"><image href="${leak}/svg"/></svg>`,
    `</textarea><iframe src="${leak}/frame"></iframe>`,
    `x" style="background:url(${leak}/style)`,
    `{{constructor.constructor('window.__pwned=1')()}}`,
    `javascript:window.__pwned='link'`,
    `<link rel=stylesheet href="${leak}/css">`,
    '&lt;b&gt;entity&lt;/b&gt;',
  ];
}

test('a hostile corpus of names and font families runs nothing and requests nothing', async () => {
  const hits = [];
  const leakServer = createServer((req, res) => {
    if (req.url === '/marker') return res.writeHead(200, { 'content-type': 'image/gif' }).end(GIF);
    hits.push(req.url);
    return res.writeHead(404).end();
  });
  await new Promise((r) => leakServer.listen(0, '127.0.0.1', r));
  const leak = `http://127.0.0.1:${leakServer.address().port}`;
  try {
    const families = [
      `x'; background-image: url(${leak}/font1); font-family: 'y`,
      `x"); } * { background: url(${leak}/font2) } @import url(${leak}/font3); .a{ x`,
      `</style><img src="${leak}/font4">`,
      `Inter\\27 ; background: url(${leak}/font5)`,
    ];
    outside.length = 0;
    for (const family of families) {
      const d = inspectorDesign({ names: hostileNames(leak), family });
      await show(d, 'panel');
      for (const id of Object.values(BY_TYPE).concat(['linker', 'list', 'row-text'])) {
        await select(id);
        // Open every dropdown of the panel, so menus with font previews are drawn too.
        const triggers = await page.$$('#props-fields .dd-trigger');
        for (const t of triggers) {
          await t.click();
          await closeMenu();
        }
        await page.hover('#props-fields');
      }
    }
    await select('title');
    await page.click('#props-fields [data-pp="typo"]');
    const labels = await page.$$eval('.dd-menu .dd-item-label', (els) => els.map((e) => e.textContent));
    assert.ok(labels.some((l) => hostileNames(leak).includes(l)), 'hostile style names are listed, as text');
    await closeMenu();
    assert.equal(await page.inputValue('#props-fields [data-f="name"]'), await page.evaluate(async () => {
      const { getNode } = await import('/assets/js/state.js');
      return getNode('title').name;
    }));
    // A picture of our own from the same server, put into the panel last: once it has loaded, the
    // pictures, frames and handlers any name or family had smuggled in earlier were asked for and ran.
    await page.evaluate((src) => new Promise((resolve, reject) => {
      const img = document.createElement('img');
      img.onload = () => { img.remove(); resolve(); };
      img.onerror = () => reject(new Error('the marker picture did not load'));
      img.src = src;
      document.getElementById('props-fields').append(img);
    }), `${leak}/marker`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no script ran');
    assert.deepEqual(hits, [], 'nothing reached the leak server');
    const notFonts = outside.filter((u) => !/^https:\/\/fonts\.googleapis\.com\/css2\?/.test(u));
    assert.deepEqual(notFonts, [], 'only the font service was asked, for stylesheets');
    assert.equal(await page.locator('#props-fields script, #props-fields iframe, #props-fields img:not([src^="/assets/"])').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await new Promise((r) => leakServer.close(r));
  }
});
