// The dashboard's rules, without the page: its sections, the order and
// filtering of project cards, relative times, the settings with their
// defaults and ranges, and the checks on photo, name, password and feedback.

export const SECTIONS = Object.freeze(['projects', 'requests', 'settings', 'account', 'billing', 'feedback']);
export const SETTINGS_KEY = 'Brimvale_settings';
export const AVATAR_MAX_BYTES = 2 * 1024 * 1024;
export const AVATAR_TYPES = Object.freeze(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
export const FEEDBACK_MAX = 1000;
export const FEEDBACK_KINDS = Object.freeze(['Bug', 'Idea', 'Question', 'Other']);
export const NEW_PROJECT_NAME = 'Untitled Project';
export const SERVER_DETAIL = 'Your projects are safe and will be right here.';

/** The editor's address for a project id (URI-encoded). */
export const editorUrl = (id) => `/editor.html?id=${encodeURIComponent(String(id ?? ''))}`;

/** The section a fragment names (URI-decoded); `projects` for anything else. */
export function sectionFromHash(hash) {
  let name = String(hash ?? '').replace(/^#/, '');
  try {
    name = decodeURIComponent(name);
  } catch {
    return 'projects';
  }
  return SECTIONS.includes(name) ? name : 'projects';
}

const UNITS = [
  [31536000, 'year'], [2592000, 'month'], [604800, 'week'], [86400, 'day'], [3600, 'hour'], [60, 'minute'],
];

/** "<n> <unit> ago" for the largest unit that fits at least once; "just now" under a minute or without a time. */
export function relativeTime(ms, now = Date.now()) {
  if (ms === null || ms === undefined || ms === '' || !Number.isFinite(Number(ms))) return 'just now';
  const seconds = (now - Number(ms)) / 1000;
  for (const [size, unit] of UNITS) {
    const n = Math.floor(seconds / size);
    if (n >= 1) return `${n} ${unit}${n > 1 ? 's' : ''} ago`;
  }
  return 'just now';
}

/** A feedback item's time: "just now", "<m> min ago", "<h> hr ago", "<d> day(s) ago", else the date in the locale. */
export function feedbackTime(ms, now = Date.now(), locale = undefined) {
  const t = Number(ms);
  if (!Number.isFinite(t)) return '';
  const s = (now - t) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} hr ago`;
  if (s < 604800) {
    const d = Math.floor(s / 86400);
    return `${d} ${d === 1 ? 'day' : 'days'} ago`;
  }
  return new Date(t).toLocaleDateString(locale);
}

/**
 * The projects to show: the search (trimmed, lower-cased) must occur in the
 * lower-cased name; the filter keeps all, the owned or the others; pinned
 * first, then the newest `modified_at` (missing counts as 0). A new list.
 */
export function visibleProjects(list, { filter = 'all', search = '' } = {}) {
  const needle = String(search ?? '').trim().toLowerCase();
  const kept = (Array.isArray(list) ? list : []).filter((p) => {
    if (!p || typeof p !== 'object') return false;
    if (needle && !String(p.name ?? '').toLowerCase().includes(needle)) return false;
    if (filter === 'owned') return !!p.owned;
    if (filter === 'shared') return !p.owned;
    return true;
  });
  const time = (p) => (Number.isFinite(Number(p.modified_at)) ? Number(p.modified_at) : 0);
  return kept.sort((a, b) => (b.pinned ? 1 : 0) - (a.pinned ? 1 : 0) || time(b) - time(a));
}

/** What an empty grid says for the search and filter. */
export function emptyText({ filter = 'all', search = '' } = {}) {
  const s = String(search ?? '').trim();
  if (s) return `No projects match “${s}”.`;
  if (filter === 'shared') return 'No projects have been shared with you yet.';
  return 'No projects yet. Click “New project” to start.';
}

/** The first character (code point) of a text, or "?" when there is none. */
export function firstChar(text) {
  const c = Array.from(String(text ?? ''))[0];
  return c === undefined ? '?' : c;
}

/** An invitation's role as shown: Viewer, Editor or Owner (any case); another role as given; Editor when missing. */
export function roleLabel(role) {
  if (role === null || role === undefined || role === '') return 'Editor';
  const known = { viewer: 'Viewer', editor: 'Editor', owner: 'Owner' }[String(role).toLowerCase()];
  return known || String(role);
}

/** A dropdown choice as the dropdowns take it. */
export const opt = (value, label) => ({ value, label });

/** The settings: key, control, label, default, and the choices or range; in the order of their cards. */
export const SETTINGS = Object.freeze([
  { key: 'frameSize', card: 'Editor & canvas', kind: 'dropdown', label: 'Default frame size', def: 'iphone15', options: [opt('iphone15', 'iPhone 15 · 393×852'), opt('pixel7', 'Pixel 7 · 412×915'), opt('ipad', 'iPad · 820×1180'), opt('desktop', 'Desktop · 1440×1024'), opt('custom', 'Custom')] },
  { key: 'units', card: 'Editor & canvas', kind: 'dropdown', label: 'Measurement units', def: 'px', options: [opt('px', 'Pixels (px)'), opt('dp', 'Density-independent (dp)')] },
  { key: 'showGrid', card: 'Editor & canvas', kind: 'switch', label: 'Show grid', def: true },
  { key: 'snapGrid', card: 'Editor & canvas', kind: 'switch', label: 'Snap to grid', def: true },
  { key: 'gridSize', card: 'Editor & canvas', kind: 'number', label: 'Grid size', unit: 'px', def: 8, min: 1, max: 64 },
  { key: 'nudge', card: 'Editor & canvas', kind: 'number', label: 'Nudge distance', unit: 'px', def: 1, min: 1, max: 64 },
  { key: 'autosave', card: 'Editor & canvas', kind: 'dropdown', label: 'Autosave', def: '30s', options: [opt('off', 'Off'), opt('15s', 'Every 15 seconds'), opt('30s', 'Every 30 seconds'), opt('1m', 'Every minute'), opt('5m', 'Every 5 minutes')] },
  { key: 'showRulers', card: 'Editor & canvas', kind: 'switch', label: 'Show rulers', def: true },
  { key: 'stateMgmt', card: 'Code generation', kind: 'dropdown', label: 'State management', def: 'riverpod', options: [opt('riverpod', 'Riverpod'), opt('provider', 'Provider'), opt('bloc', 'Bloc'), opt('setstate', 'setState')] },
  { key: 'naming', card: 'Code generation', kind: 'dropdown', label: 'Naming convention', def: 'camel', options: [opt('camel', 'camelCase'), opt('snake', 'snake_case')] },
  { key: 'constWidgets', card: 'Code generation', kind: 'switch', label: 'const constructors', def: true },
  { key: 'codeComments', card: 'Code generation', kind: 'switch', label: 'Include comments', def: true },
  { key: 'lineLength', card: 'Code generation', kind: 'number', label: 'Max line length', unit: 'cols', def: 80, min: 60, max: 160 },
  { key: 'notifRequests', card: 'Notifications', kind: 'switch', label: 'Collaboration requests', def: true },
  { key: 'notifComments', card: 'Notifications', kind: 'switch', label: 'Comments & mentions', def: true },
  { key: 'notifUpdates', card: 'Notifications', kind: 'switch', label: 'Product updates', def: false },
  { key: 'notifInApp', card: 'Notifications', kind: 'switch', label: 'In-app notifications', def: true },
]);

/** Every setting at its default. */
export const DEFAULT_SETTINGS = Object.freeze(Object.fromEntries(SETTINGS.map((s) => [s.key, s.def])));

/** The stored settings with the defaults filling missing keys; unreadable storage reads as none. */
export function readSettings(storage = globalThis.localStorage) {
  let stored = null;
  try {
    stored = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? 'null');
  } catch {
    stored = null;
  }
  const own = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const out = { ...DEFAULT_SETTINGS };
  for (const key of Object.keys(own)) if (key !== '__proto__') out[key] = own[key];
  return out;
}

/** Stores the whole settings object; a storage failure is ignored. */
export function writeSettings(settings, storage = globalThis.localStorage) {
  try {
    storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Settings then last only as long as the page.
  }
}

/** A number field's text as a setting: not a number gives the default; then clamped to the range. */
export function settingNumber(row, text) {
  const raw = String(text ?? '').trim();
  const n = raw === '' ? NaN : Number(raw);
  const value = Number.isFinite(n) ? n : row.def;
  return Math.min(row.max, Math.max(row.min, value));
}

/** Why a chosen picture cannot be the person's photo, or null. */
export function avatarFileError(file) {
  if (!file || !AVATAR_TYPES.includes(file.type)) return 'Use a JPG, PNG, GIF or WebP image';
  if (file.size > AVATAR_MAX_BYTES) return 'Image must be under 2MB';
  return null;
}

/** Why a full name (trimmed) cannot be saved, or null. */
export function fullNameError(name) {
  return Array.from(String(name ?? '').trim()).length < 6 ? 'Full name must be 6 characters or more' : null;
}

/** Why the change-password form cannot be sent, or null. */
export function passwordFormError({ current, next, again }) {
  if (!current || !next) return 'Fill in your current and new password';
  if (next.length < 8) return 'New password must be at least 8 characters';
  if (next !== again) return 'New passwords don’t match';
  return null;
}

/** The feedback allowance as shown: the line, whether sending is off, and the button's label. */
export function feedbackAllowance({ max_per_day: max, used_today: used }) {
  const left = Math.max(0, max - used);
  if (left === 0) return { line: 'Daily limit reached', disabled: true, label: 'Come back tomorrow' };
  return { line: `${left} of ${max} left today`, disabled: false, label: 'Send feedback' };
}

/** The feedback state from the service's answer: 5 a day and none used unless it says otherwise. */
export function feedbackStateFrom(data) {
  const d = data && typeof data === 'object' ? data : {};
  const num = (v, def) => (typeof v === 'number' && Number.isFinite(v) ? v : def);
  return {
    max_per_day: num(d.max_per_day, 5),
    used_today: num(d.used_today, 0),
    items: Array.isArray(d.items) ? d.items : [],
  };
}

// Cards drawn in the first frame: more than a large window shows at once.
// The rest follow once that frame is painted, so a long list shows its
// first cards without waiting for the style of hundreds it does not show.
export const FIRST_CARDS = 60;

/** The cards of `shown` in two parts: those of the first frame, and the rest. */
export function splitCards(shown, first = FIRST_CARDS) {
  return [shown.slice(0, first), shown.slice(first)];
}
