// Application updates in the real app window against the local web service's
// feed: the dashboard's "App updates" card shows the release (its notes as
// text), "Update & restart" shows the download's progress, a tampered
// installer is refused and leaves nothing behind, and a valid one runs the
// stand-in installer, after which the app exits. The test build trusts the
// fixtures' test key (scripts/test builds it so).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import path from 'node:path';
import { startApp, storeSession, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

const FIXTURES = path.join(ROOT, 'tests/fixtures/update');
const INSTALLER = readFileSync(path.join(FIXTURES, 'installer'));
const SIGNATURE = readFileSync(path.join(FIXTURES, 'installer.minisig')).toString('base64');
const NOTES = 'Faster start.\n<img src=x onerror="window.__ran = 1"><b>Bold</b> claims';

// The key the build was configured with, from its CMake cache.
function builtKey() {
  const cache = path.join(path.dirname(APP_BINARY), 'CMakeCache.txt');
  if (!existsSync(cache)) return null;
  return /^BRIMVALE_UPDATE_PUBKEY:STRING=(.*)$/m.exec(readFileSync(cache, 'utf8'))?.[1] ?? null;
}
const TEST_KEY = readFileSync(path.join(FIXTURES, 'test.pub'), 'utf8').split('\n')[1];

const skip = (!existsSync(APP_BINARY) && `${APP_BINARY} is not built`)
  || (builtKey() !== null && builtKey() !== TEST_KEY && 'the build does not trust the test key (scripts/test builds it so)');

describe('app updates in the app window', { skip }, () => {
  let service;
  let app;
  let temp;
  let record;

  // Publishes a release whose installer is `bytes`, signed or not, under `name`;
  // `url` names another place to download it from.
  function publish(name, bytes, url = `${service.url}/downloads/${name}`) {
    mkdirSync(path.join(service.dataDir, 'downloads'), { recursive: true });
    writeFileSync(path.join(service.dataDir, 'downloads', name), bytes);
    const entry = { url, signature: SIGNATURE };
    writeFileSync(path.join(service.dataDir, 'latest.json'), JSON.stringify({
      version: '9.9.9', notes: NOTES, pub_date: '2026-01-02T03:04:05Z', platforms: { 'linux-x86_64': entry },
    }));
  }

  const text = (id) => app.execute('return document.getElementById(arguments[0]).textContent', [id]);
  const hidden = (id) => app.execute('return document.getElementById(arguments[0]).hidden', [id]);
  const click = (id) => app.execute('document.getElementById(arguments[0]).click()', [id]);

  before(async () => {
    service = await startServer();
    temp = mkdtempSync(path.join(tmpdir(), 'brimvale-update-window-'));
    mkdirSync(path.join(temp, 'tmp'));
    record = path.join(temp, 'installer-args.txt');
    // A large installer that is not the signed one: several progress events.
    publish('tampered.run', Buffer.concat([INSTALLER, Buffer.alloc(3 * 1024 * 1024, 7)]));
    app = await startApp({
      env: { BRIMVALE_SERVICE_URL: service.url, TMPDIR: path.join(temp, 'tmp'), BRIMVALE_INSTALLER_RECORD: record },
    });
    const me = await service.signUp('updates@example.com', 'Una Update');
    await storeSession(app, me);
    await app.navigate('brimvale://localhost/dashboard.html#settings');
    await waitFor(() => app.execute('return document.body.dataset.started === "1"'));
  });

  after(async () => {
    await app?.close();
    await service?.stop();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  test('the card shows the release from the feed, its notes as text', async () => {
    assert.equal(await hidden('update-card'), false);
    const status = await waitFor(async () => {
      const s = await text('update-status');
      return s.startsWith('Brimvale 9.9.9') ? s : null;
    });
    assert.equal(status, 'Brimvale 9.9.9 is ready to install');
    assert.equal(await app.execute('return document.getElementById("update-status").className'), 'acct-row-sub available');
    assert.equal(await text('app-version'), '0.2.0');
    assert.equal(await text('update-badge'), '1');
    assert.equal(await hidden('update-available'), false);
    assert.equal(await text('update-title'), 'Version 9.9.9 is available');
    assert.equal(await text('update-notes'), NOTES);
    assert.equal(await app.execute('return document.querySelector("#update-notes img, #update-notes b")'), null);
    assert.equal(await app.execute('return window.__ran'), null);
  });

  test('a tampered installer is downloaded with progress, then refused and removed', async () => {
    await app.execute(`window.__statuses = [];
      const el = document.getElementById('update-status');
      new MutationObserver(() => window.__statuses.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
      window.__events = [];
      window.desktopApi.event.listen('update-progress', (e) => window.__events.push(e.payload));`);
    await click('update-install');
    const refused = await waitFor(async () => {
      const s = await text('update-status');
      return s.startsWith('The update') ? s : null;
    }, 30000);
    assert.equal(refused, 'The update\'s signature doesn\'t match, so it wasn\'t installed.');
    assert.equal(await app.execute('return document.getElementById("update-status").className'), 'acct-row-sub error');

    const size = INSTALLER.length + 3 * 1024 * 1024;
    const events = await app.execute('return window.__events');
    assert.ok(events.length >= 2, `${events.length} progress events`);
    assert.deepEqual(events.at(-1), { downloaded: size, total: size });
    const statuses = await app.execute('return window.__statuses');
    assert.equal(statuses[0], 'Downloading the update…');
    assert.ok(statuses.includes('Installing — Brimvale will restart'), statuses.join(' | '));
    assert.equal(await app.execute('return document.getElementById("update-progress-bar").style.width'), '100%');

    // The buttons are back, the track is gone, and nothing of the download is left.
    assert.equal(await hidden('update-progress'), true);
    assert.equal(await app.execute('return document.getElementById("update-install").disabled'), false);
    assert.deepEqual(readdirSync(path.join(temp, 'tmp')), []);
    assert.equal(existsSync(record), false);

    // The update was taken: installing again needs a new check.
    await click('update-install');
    const again = await waitFor(async () => {
      const s = await text('update-status');
      return s === 'Check for updates first.' ? s : null;
    });
    assert.equal(again, 'Check for updates first.');
  });

  test('a valid installer runs the stand-in installer and the app exits', async () => {
    // The app exits as soon as the installer starts, which would cut off a
    // page call still on its way back; so the installer's download is held
    // until the click that starts it has been answered.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const holder = createServer(async (req, res) => {
      await released;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': INSTALLER.length });
      res.end(INSTALLER);
    });
    await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
    try {
      publish('brimvale-9.9.9.run', INSTALLER, `http://127.0.0.1:${holder.address().port}/brimvale-9.9.9.run`);
      await click('update-check');
      await waitFor(async () => (await text('update-status')) === 'Brimvale 9.9.9 is ready to install');
      await click('update-install');
      release();
      // Margins for a busy machine: each wait ends at its signal.
      const args = await waitFor(async () => (existsSync(record) ? readFileSync(record, 'utf8') : null), 90000);
      assert.equal(args, '--passive\n--restart\n');
      await app.waitForExit(90000);
    } finally {
      release();
      holder.closeAllConnections?.();
      await new Promise((resolve) => holder.close(resolve));
    }
    // The installer ran from its own private folder under the temporary folder.
    const folders = readdirSync(path.join(temp, 'tmp'));
    assert.equal(folders.length, 1);
    assert.match(folders[0], /^brimvale-update-/);
    assert.deepEqual(readdirSync(path.join(temp, 'tmp', folders[0])), ['brimvale-installer']);
  });
});
