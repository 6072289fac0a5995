// The icon sanitiser against hostile markup in real Chromium: every sample
// is drawn on the canvas as an icon, then nothing may have run, no request
// may have left the page, no HTML element or handler may sit in any icon
// (also when the output is read back by the HTML parser), no icon style may
// change anything outside its icon, and the benign icons still draw.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchBrowser, serveStatic, openPage } from '../helpers/browser.mjs';
import { openEditor, loadDesign, designNode } from '../helpers/canvas.mjs';
import { HOSTILE, BENIGN, CORPUS_CHECK, withLeak } from '../helpers/svg-corpus.mjs';

let server;
let browser;
let leak;
const hits = [];

// A loopback server that records every request; the control image gets a real PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
async function startLeakServer() {
  const srv = createServer((req, res) => {
    hits.push(req.url);
    if (req.url.startsWith('/control')) res.writeHead(200, { 'content-type': 'image/png' }).end(PNG);
    else res.writeHead(404).end();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${srv.address().port}/leak/`, control: `http://127.0.0.1:${srv.address().port}/control.png`, close: () => new Promise((r) => srv.close(r)) };
}

before(async () => {
  server = await serveStatic();
  leak = await startLeakServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await leak?.close();
});

function runCheck(page) {
  return page.evaluate(([script, args]) => new Promise((resolve) => {
    // eslint-disable-next-line no-new-func
    new Function(script)(...args, resolve);
  }), [CORPUS_CHECK, [withLeak(HOSTILE, leak.base), BENIGN, leak.control]]);
}

test('hostile icons run nothing, load nothing and touch nothing outside themselves; benign icons draw', async () => {
  const { page, problems } = await openEditor(openPage, browser, server.url, { allow: [/fonts\.googleapis/] });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const report = await runCheck(page);
  assert.equal(report.error, undefined, report.error);
  assert.deepEqual(report.pwned, [], 'no script ran');
  assert.ok(hits.some((u) => u.startsWith('/control')), 'the control image reached the recording server');
  assert.deepEqual(hits.filter((u) => !u.startsWith('/control')), [], 'no sample made a request');
  assert.deepEqual(requests.filter((u) => u.startsWith(leak.base)), []);
  assert.deepEqual(report.problems, []);
  assert.ok(report.compared > 50, `compared ${report.compared} elements outside the icons`);
  assert.deepEqual(report.missing, []);
  assert.deepEqual(report.changed, [], 'no style outside an icon changed');
  assert.deepEqual(report.drawn.filter((d) => !d.ok), [], 'every benign icon draws');
  assert.equal(report.drawn.length, BENIGN.length);
  assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
  await page.screenshot({ path: 'test-artifacts/canvas/hostile-icons.png' });
  await page.close();
});

test('an icon nested past what the parser takes is rejected or kept whole, never thrown', async () => {
  const { page } = await openEditor(openPage, browser, server.url, { allow: [/fonts\.googleapis/] });
  const out = await page.evaluate(async () => {
    const { safeSvg } = await import('/assets/js/svg-safe.js');
    const deep = (n) => `<svg xmlns="http://www.w3.org/2000/svg">${'<g>'.repeat(n)}<path d="M0 0"/>${'</g>'.repeat(n)}</svg>`;
    return [100, 20000].map((n) => {
      const s = safeSvg(deep(n));
      return { n, empty: s === '', whole: s.includes('<path d="M0 0"/>') };
    });
  });
  assert.deepEqual(out[0], { n: 100, empty: false, whole: true });
  assert.ok(out[1].empty || out[1].whole, JSON.stringify(out[1]));
  await page.close();
});

// Each level a group of ten links to the level below: 10^levels copies of one path.
function useBomb(levels) {
  let s = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><defs><path id="l0" d="M0 0h1v1z"/>';
  for (let i = 1; i <= levels; i++) s += `<g id="l${i}">${`<use href="#l${i - 1}" x="0.1"/>`.repeat(10)}</g>`;
  return `${s}</defs><use href="#l${levels}"/></svg>`;
}

test('a nested use bomb on the canvas draws as an empty box beside icons that reuse a shape', { timeout: 120000 }, async () => {
  const { page } = await openEditor(openPage, browser, server.url, { allow: [/fonts\.googleapis/] });
  const benign = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z"/></svg>';
  const bomb = useBomb(4);
  assert.ok(bomb.length < 1200, 'a one-kilobyte icon asking for 10,000 copies');
  const design = {
    nodes: [
      designNode('f', 'frame', null, { w: 400, h: 200, layout: 'stack', fill: '#ffffff', children: ['benign', 'reuse', 'bomb'] }),
      designNode('benign', 'icon', 'f', { x: 10, y: 10, w: 48, h: 48, svg: benign, colorId: null }),
      designNode('reuse', 'icon', 'f', { x: 70, y: 10, w: 48, h: 48, svg: useBomb(2), colorId: null }),
      designNode('bomb', 'icon', 'f', { x: 130, y: 10, w: 48, h: 48, svg: bomb, colorId: null }),
    ],
  };
  await loadDesign(page, design);
  // Two frames painted after the render: the canvas is drawn and the page answers.
  const drawn = await page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const box = (id) => document.querySelector(`#node-${id}`);
    return {
      benign: box('benign').querySelector('svg path')?.getBBox().width ?? 0,
      reuse: box('reuse').querySelectorAll('svg use').length,
      bomb: { box: box('bomb')?.getBoundingClientRect().width ?? 0, inside: box('bomb')?.querySelectorAll('*').length ?? -1 },
    };
  });
  assert.ok(drawn.benign > 10, 'the benign icon draws');
  assert.equal(drawn.reuse, 10 + 10 + 1, 'an icon within the link budget keeps every use');
  assert.ok(drawn.bomb.box > 0, 'the bomb keeps its box on the canvas');
  assert.equal(drawn.bomb.inside, 0, 'and draws nothing inside it');
  await page.close();
});
