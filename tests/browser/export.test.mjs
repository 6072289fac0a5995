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
