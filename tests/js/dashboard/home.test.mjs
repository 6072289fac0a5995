// The dashboard's rules that need no page: sections from the fragment, the
// order and filtering of projects, relative times, the settings with their
// defaults and ranges, and the checks on photo, name, password and feedback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage } from '../service/fake-service.mjs';
import {
  sectionFromHash, relativeTime, feedbackTime, visibleProjects, emptyText, firstChar, roleLabel, editorUrl,
  SETTINGS, SETTINGS_KEY, DEFAULT_SETTINGS, readSettings, writeSettings, settingNumber,
  avatarFileError, fullNameError, passwordFormError, feedbackAllowance, feedbackStateFrom,
} from '../../../desktop/dist/assets/js/home-rules.js';

test('sections come from the fragment, URI-decoded; anything else is projects', () => {
  const cases = [
    ['', 'projects'], ['#', 'projects'], ['#account', 'account'], ['account', 'account'],
    ['#requests', 'requests'], ['#%66eedback', 'feedback'], ['#nope', 'projects'], ['#%E0%A4%A', 'projects'],
    ['#Settings', 'projects'], [undefined, 'projects'],
  ];
  for (const [hash, want] of cases) assert.equal(sectionFromHash(hash), want, String(hash));
});

test('relative times', () => {
  const now = 1_700_000_000_000;
  const ago = (s) => now - s * 1000;
  const cases = [
    [null, 'just now'], [undefined, 'just now'], [ago(0), 'just now'], [ago(59), 'just now'],
    [ago(90), '1 minute ago'], [ago(120), '2 minutes ago'], [ago(3600), '1 hour ago'],
    [ago(3 * 86400), '3 days ago'], [ago(8 * 86400), '1 week ago'], [ago(40 * 86400), '1 month ago'],
    [ago(400 * 86400), '1 year ago'], [ago(800 * 86400), '2 years ago'], [now + 5000, 'just now'],
  ];
  for (const [ms, want] of cases) assert.equal(relativeTime(ms, now), want, String(ms));
});

test('feedback times', () => {
  const now = Date.UTC(2025, 5, 20, 12);
  const cases = [
    [now - 30_000, 'just now'], [now - 5 * 60_000, '5 min ago'], [now - 3 * 3600_000, '3 hr ago'],
    [now - 86400_000, '1 day ago'], [now - 6 * 86400_000, '6 days ago'],
    [now - 30 * 86400_000, new Date(now - 30 * 86400_000).toLocaleDateString('en-GB')],
  ];
  for (const [ms, want] of cases) assert.equal(feedbackTime(ms, now, 'en-GB'), want, String(now - ms));
});

test('projects: pinned first, newest first, search ignores case, the filter keeps owned or shared', () => {
  const list = [
    { uuid: 'a', name: 'alpha', owned: true, pinned: false, modified_at: 10 },
    { uuid: 'b', name: 'Bravo', owned: true, pinned: true, modified_at: 5 },
    { uuid: 'c', name: 'charlie', owned: false, pinned: true, modified_at: 20 },
    { uuid: 'd', name: 'Delta', owned: false, pinned: false },
    { uuid: 'e', name: 'echo', owned: true, pinned: false, modified_at: 30 },
    null,
  ];
  const ids = (opts) => visibleProjects(list, opts).map((p) => p.uuid);
  assert.deepEqual(ids({}), ['c', 'b', 'e', 'a', 'd']);
  assert.deepEqual(ids({ filter: 'owned' }), ['b', 'e', 'a']);
  assert.deepEqual(ids({ filter: 'shared' }), ['c', 'd']);
  assert.deepEqual(ids({ search: '  ALPH ' }), ['a']);
  assert.deepEqual(ids({ search: 'R', filter: 'shared' }), ['c']);
  assert.deepEqual(list.map((p) => p?.uuid), ['a', 'b', 'c', 'd', 'e', undefined], 'the loaded list keeps its order');
  assert.deepEqual(visibleProjects(null), []);
});

test('what an empty grid says', () => {
  assert.equal(emptyText({ search: ' Zed ' }), 'No projects match “Zed”.');
  assert.equal(emptyText({ filter: 'shared' }), 'No projects have been shared with you yet.');
  assert.equal(emptyText({ filter: 'owned' }), 'No projects yet. Click “New project” to start.');
});

test('letters, roles and the editor address', () => {
  assert.deepEqual(['Shop', '😀 x', '', null].map(firstChar), ['S', '😀', '?', '?']);
  const roles = [['viewer', 'Viewer'], ['EDITOR', 'Editor'], ['Owner', 'Owner'], ['Guest', 'Guest'], [undefined, 'Editor'], ['', 'Editor']];
  for (const [role, want] of roles) assert.equal(roleLabel(role), want, String(role));
  assert.equal(editorUrl('a b/c?d'), '/editor.html?id=a%20b%2Fc%3Fd');
});

test('settings: seventeen keys with their defaults, filled in around what is stored', () => {
  assert.equal(SETTINGS.length, 17);
  assert.deepEqual([...new Set(SETTINGS.map((s) => s.card))], ['Editor & canvas', 'Code generation', 'Notifications']);
  assert.deepEqual(SETTINGS.map((s) => s.card).filter((c) => c === 'Code generation').length, 5);
  const storage = new MemoryStorage();
  assert.deepEqual(readSettings(storage), DEFAULT_SETTINGS);
  storage.setItem(SETTINGS_KEY, JSON.stringify({ gridSize: 500, units: 'dp', extra: 1 }));
  const read = readSettings(storage);
  assert.equal(read.gridSize, 500, 'a stored value stays as stored until changed');
  assert.equal(read.units, 'dp');
  assert.equal(read.frameSize, 'iphone15');
  for (const junk of ['not json', '[1]', 'null']) {
    storage.setItem(SETTINGS_KEY, junk);
    assert.deepEqual(readSettings(storage), DEFAULT_SETTINGS, junk);
  }
  storage.failWrites = true;
  assert.doesNotThrow(() => writeSettings(read, storage));
  assert.deepEqual(readSettings({ getItem() { throw new Error('blocked'); } }), DEFAULT_SETTINGS);
});

test('a number setting: not a number is its default, then clamped', () => {
  const grid = SETTINGS.find((s) => s.key === 'gridSize');
  const line = SETTINGS.find((s) => s.key === 'lineLength');
  const cases = [[grid, '', 8], [grid, 'abc', 8], [grid, '0', 1], [grid, '65', 64], [grid, ' 12 ', 12], [grid, '2.5', 2.5],
    [line, '10', 60], [line, '500', 160], [line, '', 80]];
  for (const [row, text, want] of cases) assert.equal(settingNumber(row, text), want, `${row.key} ${text}`);
});

test('photo, name and password checks', () => {
  const file = (type, size) => ({ type, size });
  const photos = [
    [file('image/png', 10), null], [file('image/webp', 2 * 1024 * 1024), null],
    [file('image/png', 2 * 1024 * 1024 + 1), 'Image must be under 2MB'],
    [file('image/svg+xml', 10), 'Use a JPG, PNG, GIF or WebP image'], [file('', 1), 'Use a JPG, PNG, GIF or WebP image'], [null, 'Use a JPG, PNG, GIF or WebP image'],
  ];
  for (const [f, want] of photos) assert.equal(avatarFileError(f), want, JSON.stringify(f));
  assert.equal(fullNameError('  Rosa  '), 'Full name must be 6 characters or more');
  assert.equal(fullNameError(' Rosa B '), null);
  const pw = [
    [{ current: '', next: 'abcdefgh', again: 'abcdefgh' }, 'Fill in your current and new password'],
    [{ current: 'x', next: 'short', again: 'short' }, 'New password must be at least 8 characters'],
    [{ current: 'x', next: 'abcdefgh', again: 'abcdefgX' }, 'New passwords don’t match'],
    [{ current: 'x', next: 'abcdefgh', again: 'abcdefgh' }, null],
  ];
  for (const [form, want] of pw) assert.equal(passwordFormError(form), want, JSON.stringify(form));
});

test('feedback allowance and the state from the service', () => {
  assert.deepEqual(feedbackAllowance({ max_per_day: 5, used_today: 2 }), { line: '3 of 5 left today', disabled: false, label: 'Send feedback' });
  assert.deepEqual(feedbackAllowance({ max_per_day: 5, used_today: 5 }), { line: 'Daily limit reached', disabled: true, label: 'Come back tomorrow' });
  assert.deepEqual(feedbackAllowance({ max_per_day: 3, used_today: 9 }).line, 'Daily limit reached');
  assert.deepEqual(feedbackStateFrom(null), { max_per_day: 5, used_today: 0, items: [] });
  assert.deepEqual(feedbackStateFrom({ max_per_day: 2, used_today: '1', items: {} }), { max_per_day: 2, used_today: 0, items: [] });
});
