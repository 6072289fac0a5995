// The icon sanitiser against hostile markup in real Chromium: every sample
// is drawn on the canvas as an icon, then nothing may have run, no request
// may have left the page, no HTML element or handler may sit in any icon
// (also when the output is read back by the HTML parser), no icon style may
// change anything outside its icon, and the benign icons still draw.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchBrowser, serveStatic, openPage } from '../helpers/browser.mjs';
import { openEditor, loadDesign } from '../helpers/canvas.mjs';
import { HOSTILE, BENIGN, CORPUS_CHECK, withLeak, useBomb, linkedIconsDesign, LINKED_ICONS_CHECK, assertLinkedIcons } from '../helpers/svg-corpus.mjs';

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

test('nested use, clip-path and marker bombs on the canvas draw as empty boxes beside icons that reuse a shape', { timeout: 120000 }, async () => {
  const { page } = await openEditor(openPage, browser, server.url, { allow: [/fonts\.googleapis/] });
  assert.ok(useBomb(4).length < 1200, 'a one-kilobyte icon asking for 10,000 copies');
  await loadDesign(page, linkedIconsDesign());
  const drawn = await page.evaluate((script) => new Promise((resolve) => {
    // eslint-disable-next-line no-new-func
    new Function(script)(resolve);
  }), LINKED_ICONS_CHECK);
  assertLinkedIcons(drawn);
  await page.close();
});
