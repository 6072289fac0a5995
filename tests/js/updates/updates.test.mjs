// The "App updates" card with a fake desktopApi: the percentage rule, the
// quiet and asked-for checks, the release block, install with progress
// (subscribed before the install is asked for), refusals shown unchanged,
// clicks during work ignored, and remote notes kept as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  initUpdates, progressPercent, progressStatus, statusClass, releaseView,
  FIRST_STATUS, CHECKING, LATEST, DOWNLOADING, INSTALLING,
} from '../../../desktop/dist/assets/js/updates.js';

// The card's elements as the dashboard carries them.
const CARD = `
<button id="settings-button">Settings <span id="update-badge" class="badge" title="An update is available"></span></button>
<section id="update-card" hidden>
  <div>Brimvale <span id="app-version"></span></div>
  <div id="update-status" class="acct-row-sub">${FIRST_STATUS}</div>
  <button id="update-check">Check for updates</button>
  <div id="update-available" hidden>
    <div id="update-title"></div>
    <div id="update-notes"></div>
    <div id="update-progress" hidden><div id="update-progress-bar"></div></div>
    <button id="update-install">Update &amp; restart</button>
  </div>
</section>`;

function page() {
  const dom = new JSDOM(`<!doctype html><body>${CARD}</body>`);
  const doc = dom.window.document;
  const $ = (id) => doc.getElementById(id);
  return { doc, $ };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// A stand-in for the page API. Each command answers from `answers` (a value,
// or a function returning a value or a promise); the log records commands and
// subscriptions in the order they happened.
function fakeApi(answers = {}) {
  const log = [];
  const listeners = new Map();
  const api = {
    log,
    unsubscribed: 0,
    emit(name, payload) {
      for (const h of listeners.get(name) || []) h({ event: name, payload });
    },
    core: {
      invoke(cmd) {
        log.push(cmd);
        const a = cmd in answers ? answers[cmd] : undefined;
        if (typeof a === 'function') return Promise.resolve().then(a);
        return Promise.resolve(a);
      },
    },
    event: {
      async listen(name, handler) {
        log.push(`listen:${name}`);
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => { listeners.get(name).delete(handler); api.unsubscribed += 1; };
      },
    },
  };
  return api;
}

const FOUND = { available: true, version: '0.3.0', notes: '  Faster start.\nFewer bugs.  ', date: 1714557600 };

test('the percentage is rounded half up, capped at 100, and absent without a size', () => {
  const cases = [
    [{ downloaded: 0, total: 100 }, 0],
    [{ downloaded: 1, total: 8 }, 13],
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 2, total: 3 }, 67],
    [{ downloaded: 5, total: 1000 }, 1],
    [{ downloaded: 4, total: 1000 }, 0],
    [{ downloaded: 999, total: 1000 }, 100],
    [{ downloaded: 100, total: 100 }, 100],
    [{ downloaded: 300, total: 100 }, 100],
    [{ downloaded: 10, total: null }, null],
    [{ downloaded: 10, total: 0 }, null],
    [{ downloaded: 10 }, null],
    [{ downloaded: 10, total: '100' }, null],
    [null, null],
  ];
  for (const [payload, want] of cases) assert.equal(progressPercent(payload), want, JSON.stringify(payload));
  assert.equal(progressStatus(42), 'Downloading the update… 42%');
  assert.equal(progressStatus(100), INSTALLING);
  assert.equal(statusClass(), 'acct-row-sub');
  assert.equal(statusClass('error'), 'acct-row-sub error');
  assert.deepEqual(releaseView({ available: false }), { badge: '', visible: false, title: '', notes: '' });
  assert.deepEqual(releaseView({ ...FOUND, notes: null }), { badge: '1', visible: true, title: 'Version 0.3.0 is available', notes: '' });
});

test('without desktopApi the card stays hidden and nothing is asked', () => {
  const { doc, $ } = page();
  assert.equal(initUpdates(doc, undefined), null);
  assert.equal($('update-card').hidden, true);
  assert.equal($('update-status').textContent, FIRST_STATUS);
  // A page without the card does nothing either.
  const api = fakeApi();
  assert.equal(initUpdates(new JSDOM('<p></p>').window.document, api), null);
  assert.deepEqual(api.log, []);
});

test('a quiet check that finds a release shows it, notes as text', async () => {
  const { doc, $ } = page();
  const notes = '<img src=x onerror="window.ran=1">Faster &amp; smaller';
  const api = fakeApi({ app_version: '0.2.0', update_check: { ...FOUND, notes } });
  const card = initUpdates(doc, api);
  assert.equal($('update-card').hidden, false);
  assert.equal($('update-check').disabled, true, 'busy while checking');
  assert.equal($('update-status').textContent, FIRST_STATUS, 'a quiet check announces nothing');
  await card.quietCheck;
  await settle();
  assert.deepEqual(api.log, ['app_version', 'update_check']);
  assert.equal($('app-version').textContent, '0.2.0');
  assert.equal($('update-status').textContent, 'Brimvale 0.3.0 is ready to install');
  assert.equal($('update-status').className, 'acct-row-sub available');
  assert.equal($('update-badge').textContent, '1');
  assert.equal($('update-badge').hidden, false);
  assert.equal($('update-available').hidden, false);
  assert.equal($('update-title').textContent, 'Version 0.3.0 is available');
  assert.equal($('update-notes').textContent, notes);
  assert.equal($('update-notes').querySelector('img'), null, 'the notes were parsed as markup');
  assert.equal(doc.defaultView.ran, undefined);
  assert.equal($('update-check').disabled, false);
});

test('checks: failures, nothing new after a release, and a missing version', async () => {
  const { doc, $ } = page();
  let answer = () => { throw 'Couldn\'t reach the update server. Check your connection and try again.'; };
  const api = fakeApi({ app_version: () => { throw 'no version'; }, update_check: () => answer() });
  const card = initUpdates(doc, api);
  await card.quietCheck;
  await settle();
  // A quiet failure is silent; the version label stays empty.
  assert.equal($('update-status').textContent, FIRST_STATUS);
  assert.equal($('update-status').className, 'acct-row-sub');
  assert.equal($('app-version').textContent, '');

  // Asked for, the same failure shows its text unchanged as an error.
  const asked = card.check();
  assert.equal($('update-status').textContent, CHECKING);
  await asked;
  assert.equal($('update-status').textContent, 'Couldn\'t reach the update server. Check your connection and try again.');
  assert.equal($('update-status').className, 'acct-row-sub error');

  answer = () => ({ ...FOUND, notes: '   ' });
  await card.check();
  assert.equal($('update-badge').textContent, '1');
  assert.equal($('update-notes').hidden, true, 'notes of white space only are hidden');

  answer = () => ({ available: false });
  await card.check();
  assert.equal($('update-status').textContent, LATEST);
  assert.equal($('update-status').className, 'acct-row-sub');
  assert.equal($('update-badge').textContent, '');
  assert.equal($('update-badge').hidden, true);
  assert.equal($('update-available').hidden, true);
});

test('clicks during a check are ignored', async () => {
  const { doc, $ } = page();
  let release;
  const api = fakeApi({ update_check: () => new Promise((r) => { release = r; }) });
  const card = initUpdates(doc, api);
  $('update-check').dispatchEvent(new doc.defaultView.Event('click'));
  $('update-install').dispatchEvent(new doc.defaultView.Event('click'));
  await settle();
  assert.deepEqual(api.log.filter((c) => c !== 'app_version'), ['update_check']);
  release({ available: false });
  await card.quietCheck;
  $('update-check').dispatchEvent(new doc.defaultView.Event('click'));
  await settle();
  assert.deepEqual(api.log.filter((c) => c !== 'app_version'), ['update_check', 'update_check']);
});

test('install subscribes first, then shows each sized event as a percentage', async () => {
  const { doc, $ } = page();
  const api = fakeApi({ update_check: FOUND, update_install: () => new Promise(() => {}) });
  const card = initUpdates(doc, api);
  await card.quietCheck;
  $('update-install').dispatchEvent(new doc.defaultView.Event('click'));
  await settle();
  assert.deepEqual(api.log.slice(-2), ['listen:update-progress', 'update_install']);
  assert.equal($('update-check').disabled, true);
  assert.equal($('update-install').disabled, true);
  assert.equal($('update-progress').hidden, false);
  assert.ok($('update-progress').classList.contains('indeterminate'));
  assert.equal($('update-status').textContent, DOWNLOADING);

  // Without a size the bar keeps sliding and the status stays.
  api.emit('update-progress', { downloaded: 100, total: null });
  assert.ok($('update-progress').classList.contains('indeterminate'));
  assert.equal($('update-status').textContent, DOWNLOADING);

  api.emit('update-progress', { downloaded: 125, total: 1000 });
  assert.equal($('update-progress').classList.contains('indeterminate'), false);
  assert.equal($('update-progress-bar').style.width, '13%');
  assert.equal($('update-status').textContent, 'Downloading the update… 13%');
  api.emit('update-progress', { downloaded: 1000, total: 1000 });
  assert.equal($('update-progress-bar').style.width, '100%');
  assert.equal($('update-status').textContent, INSTALLING);

  // Busy: a check click does nothing while installing.
  $('update-check').dispatchEvent(new doc.defaultView.Event('click'));
  await settle();
  assert.equal(api.log.filter((c) => c === 'update_check').length, 1);
});

test('a refused install shows its text and gives the buttons back', async () => {
  const { doc, $ } = page();
  const text = 'The update\'s signature doesn\'t match, so it wasn\'t installed.';
  const api = fakeApi({ update_check: FOUND, update_install: () => { throw text; } });
  const card = initUpdates(doc, api);
  await card.quietCheck;
  await card.install();
  assert.equal($('update-status').textContent, text);
  assert.equal($('update-status').className, 'acct-row-sub error');
  assert.equal($('update-progress').hidden, true);
  assert.equal($('update-check').disabled, false);
  assert.equal($('update-install').disabled, false);
  assert.equal(api.unsubscribed, 1);
  // Pressed again, the desktop side answers for itself.
  await card.install();
  assert.equal(api.log.filter((c) => c === 'update_install').length, 2);
  assert.equal(api.unsubscribed, 2);
});
