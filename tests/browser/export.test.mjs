// The code export in a real browser: the page modules load as they are served,
// the click on the temporary link becomes a download named <package>_code.zip,
// and the saved file is a sound archive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, serveStatic, openPage } from '../helpers/browser.mjs';
import { openEditor, loadDesign, designNode } from '../helpers/canvas.mjs';
import { generateScreenBody } from '../../desktop/dist/assets/js/widgetgen.js';
import { doc } from '../js/export/fixtures.mjs';

let browser;
let server;

before(async () => {
  server = await serveStatic({ mounts: { '/export-fixture/': 'tests/browser/export-fixture' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('exporting downloads a zip that unzip accepts', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/export-fixture/index.html`);
  await page.waitForFunction(() => window.__ready === true);
  const [download, result] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.__export())]);
  assert.deepEqual(result, { ok: true, models: 0, enums: 0, providers: 0, screens: 1, theme: 1 });
  assert.equal(download.suggestedFilename(), 'browser_export_code.zip');
  const dir = await mkdtemp(path.join(tmpdir(), 'bv-dl-'));
  try {
    const file = path.join(dir, 'out.zip');
    await download.saveAs(file);
    assert.match(execFileSync('unzip', ['-t', file], { encoding: 'utf8' }), /No errors detected/);
    const names = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(names.filter((n) => !n.startsWith('assets/images/')), ['lib/view/home.dart', 'lib/route.dart',
      'lib/constants/colors.dart', 'lib/themes.dart']);
    assert.equal(names.filter((n) => n.startsWith('assets/images/')).length, 1);
    const view = execFileSync('unzip', ['-p', file, 'lib/view/home.dart'], { encoding: 'utf8' });
    assert.ok(view.includes("'Grüße — it\\'s \\$5'"));
  } finally { await rm(dir, { recursive: true, force: true }); }
  assert.equal(await page.evaluate(() => document.querySelectorAll('a').length), 0);
  assert.deepEqual(problems, []);
});

// Reads printed Dart widget code into calls {name, pos, named}; strings stay
// as their source text, lists as arrays, anything else as its token text.
function parseDart(src) {
  let i = 0;
  const skip = () => { while (/\s/.test(src[i] ?? '')) i += 1; };
  const eat = (ch) => {
    skip();
    assert.equal(src[i], ch, `expected ${ch} at ${i}: ${src.slice(i, i + 40)}`);
    i += 1;
  };
  function value() {
    skip();
    if (src[i] === "'") {
      const start = i;
      for (i += 1; src[i] !== "'"; i += 1) if (src[i] === '\\') i += 1;
      i += 1;
      return src.slice(start, i);
    }
    if (src[i] === '[') {
      i += 1;
      const items = [];
      for (skip(); src[i] !== ']'; skip()) {
        items.push(value());
        skip();
        if (src[i] === ',') i += 1;
      }
      i += 1;
      return items;
    }
    const token = /^[-\w.]+/.exec(src.slice(i))[0];
    i += token.length;
    skip();
    if (src[i] !== '(') return token;
    i += 1;
    const call = { name: token, pos: [], named: {} };
    for (skip(); src[i] !== ')'; skip()) {
      const key = /^(\w+)\s*:(?!:)/.exec(src.slice(i));
      if (key) {
        i += key[0].length;
        call.named[key[1]] = value();
      } else call.pos.push(value());
      skip();
      if (src[i] === ',') i += 1;
    }
    eat(')');
    return call;
  }
  return value();
}

// Where Flutter puts the Text showing `text`, from the body's top-left: every
// Positioned offset on the way down, and every Container's padding with the
// width of its border (a Container insets its child by both).
function flutterOffset(code, text) {
  const n = (v) => parseFloat(v ?? 0) || 0;
  const inset = (call) => {
    if (!call || typeof call !== 'object') return { x: 0, y: 0 };
    if (call.name === 'EdgeInsets.symmetric') return { x: n(call.named.horizontal), y: n(call.named.vertical) };
    if (call.name === 'EdgeInsets.only') return { x: n(call.named.left), y: n(call.named.top) };
    if (call.name === 'EdgeInsets.all') return { x: n(call.pos[0]), y: n(call.pos[0]) };
    throw new Error(`unread padding ${call.name}`);
  };
  function walk(v) {
    if (Array.isArray(v)) {
      for (const item of v) {
        const got = walk(item);
        if (got) return got;
      }
      return null;
    }
    if (!v || typeof v !== 'object') return null;
    if (v.name === 'Text' && v.pos[0] === `'${text}'`) return { x: 0, y: 0 };
    const below = walk(v.named.child) ?? walk(v.named.body) ?? walk(v.named.children);
    if (!below) return null;
    if (v.name === 'Positioned') return { x: below.x + n(v.named.left), y: below.y + n(v.named.top) };
    if (v.name === 'Container') {
      const pad = inset(v.named.padding);
      const border = n(v.named.decoration?.named?.border?.named?.width);
      return { x: below.x + pad.x + border, y: below.y + pad.y + border };
    }
    return below;
  }
  return walk(parseDart(code));
}

test('a stack with padding places its children where the export places them', async () => {
  const design = doc({
    nodes: [
      designNode('home', 'frame', null, { pageId: 'pg1', w: 390, h: 600, screenH: 600, layout: 'stack', fill: '#ffffff',
        padding: { t: 20, r: 20, b: 20, l: 20 }, children: ['box', 'top'] }),
      designNode('box', 'container', 'home', { x: 30, y: 40, w: 200, h: 120, layout: 'stack', strokeW: 3,
        padding: { t: 12, r: 0, b: 0, l: 8 }, children: ['inner'] }),
      designNode('inner', 'text', 'box', { x: 5, y: 6, text: 'inner', fontSize: 14, autoSize: true }),
      designNode('top', 'text', 'home', { x: 50, y: 300, text: 'top', fontSize: 14, autoSize: true }),
    ],
  });
  const { code } = generateScreenBody(design.nodes[0], { doc: design });
  const { page } = await openEditor(openPage, browser, server.url, { allow: [/fonts\.googleapis/] });
  try {
    await loadDesign(page, design);
    for (const id of ['top', 'inner']) {
      // The text's drawn top-left from the screen's inner corner, in design px.
      const drawn = await page.evaluate((nodeId) => {
        const screen = document.getElementById('node-home');
        const s = screen.getBoundingClientRect();
        const t = document.getElementById(`node-${nodeId}`).getBoundingClientRect();
        const z = s.width / screen.offsetWidth;
        return { x: Math.round((t.left - s.left) / z - screen.clientLeft), y: Math.round((t.top - s.top) / z - screen.clientTop) };
      }, id);
      assert.deepEqual(flutterOffset(code, id), drawn, `${id}: the export places it where the canvas draws it`);
    }
  } finally {
    await page.close();
  }
});
