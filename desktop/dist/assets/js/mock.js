// Mock data: sample values made up from each field's type, biased by the
// field's name so the data looks real, and written back out as Dart source.
// The random source is a parameter (Math.random by default) so that tests can
// pin every value; nothing about the draw is stored with the data.

import { state, nextIdFor } from './state.js';
import { hooks, registerBoard } from './hooks.js';
import { saveHistory } from './history.js';
import { ddTrigger } from './dropdown.js';
import { esc } from './utils.js';
import { modelByName, enumByName } from './models.js';

/** Address of the placeholder-image service used for picture fields. */
export const IMAGE_SERVICE = 'https://picsum.photos';

const FIRST = ['Olivia', 'Liam', 'Emma', 'Noah', 'Ava', 'Mateo', 'Sofia', 'Lucas', 'Mia', 'Ethan', 'Amara', 'Kenji', 'Zara', 'Leo', 'Nina'];
const LAST = ['Smith', 'Garcia', 'Chen', 'Müller', 'Okafor', 'Rossi', 'Kim', 'Novak', 'Silva', 'Dubois', 'Larsen', 'Patel', 'Haddad'];
const WORDS = ['amber', 'harbor', 'meadow', 'pixel', 'summit', 'velvet', 'orbit', 'cedar', 'lumen', 'echo', 'maple', 'drift', 'quartz', 'willow', 'ember'];
const DOMAINS = ['example.com', 'mail.test', 'inbox.dev', 'post.io', 'sample.org'];
const CITIES = ['Lisbon', 'Osaka', 'Toronto', 'Nairobi', 'Berlin', 'Austin', 'Melbourne', 'Bogotá'];
const COUNTRIES = ['Portugal', 'Japan', 'Canada', 'Kenya', 'Germany', 'Brazil', 'Australia'];
export const STATUSES = ['active', 'pending', 'inactive', 'archived'];
export const SAMPLE_COLORS = ['#1ECC7A', '#5b8af5', '#f5576c', '#f7971e'];

/** The pool sizes, for tests that check a value came from its pool. */
export const POOLS = { FIRST, LAST, WORDS, DOMAINS, CITIES, COUNTRIES };

// Top-level objects are depth 0; a model field at depth 2 or more is null.
const MAX_MODEL_DEPTH = 2;
const MAX_COUNT = 50;
const DEFAULT_COUNT = 5;
const DAY_MS = 86400000;

const int = (rand, a, b) => a + Math.floor(rand() * (b - a + 1));
const pick = (rand, pool) => pool[Math.floor(rand() * pool.length)];
const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
function words(rand, a, b) {
  const n = int(rand, a, b);
  let out = pick(rand, WORDS);
  for (let i = 1; i < n; i++) out += ' ' + pick(rand, WORDS);
  return out;
}
function hex(rand, n) {
  let out = '';
  for (let i = 0; i < n; i++) out += HEX_DIGITS[Math.floor(rand() * 16)];
  return out;
}
const HEX_DIGITS = '0123456789abcdef';
const has = (f, ...keys) => keys.some((k) => f.includes(k));

// Members are defined, not assigned, so a field named __proto__ is only a field.
function put(obj, key, value) {
  if (key === '__proto__') Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
  else obj[key] = value;
}

// The text rules in order: which field names they match and what they make.
const TEXT_RULES = [
  [(f) => has(f, 'email'), (r) => `${pick(r, FIRST).toLowerCase()}.${pick(r, LAST).toLowerCase()}@${pick(r, DOMAINS)}`],
  [(f) => has(f, 'first'), (r) => pick(r, FIRST)],
  [(f) => has(f, 'last', 'surname'), (r) => pick(r, LAST)],
  [(f) => has(f, 'name'), (r) => `${pick(r, FIRST)} ${pick(r, LAST)}`],
  [(f) => has(f, 'user'), (r) => (pick(r, FIRST) + pick(r, LAST)).toLowerCase()],
  [(f) => has(f, 'phone', 'mobile'), (r) => `+1${int(r, 200, 999)}${int(r, 1000000, 9999999)}`],
  [(f) => has(f, 'city'), (r) => pick(r, CITIES)],
  [(f) => has(f, 'country'), (r) => pick(r, COUNTRIES)],
  [(f) => has(f, 'address', 'street'), (r) => `${int(r, 1, 999)} ${cap(pick(r, WORDS))} St`],
  [(f) => has(f, 'avatar', 'image', 'photo', 'picture'), (r) => `${IMAGE_SERVICE}/seed/${int(r, 1, 999)}/200`],
  [(f) => has(f, 'url', 'link', 'website'), (r) => `https://${pick(r, DOMAINS)}`],
  [(f) => has(f, 'color', 'colour'), (r) => pick(r, SAMPLE_COLORS)],
  [(f) => has(f, 'uuid') || f.endsWith('id'), (r) => `${hex(r, 8)}-${hex(r, 4)}-4${hex(r, 3)}`],
  [(f) => has(f, 'date', 'time') || f.endsWith('_at'), (r, now) => new Date(now - int(r, 0, 365) * DAY_MS).toISOString().slice(0, 10)],
  [(f) => has(f, 'status', 'state'), (r) => pick(r, STATUSES)],
  [(f) => has(f, 'title'), (r) => cap(words(r, 2, 4))],
  [(f) => has(f, 'slug'), (r) => words(r, 1, 2).replace(' ', '-')],
  [(f) => has(f, 'desc', 'bio', 'about', 'content', 'body', 'text', 'message', 'note'), (r) => cap(words(r, 6, 12)) + '.'],
  [() => true, (r) => cap(words(r, 1, 2))],
];

// Field name (lower case) to its text rule; names repeat across thousands of rows.
const ruleCache = new Map();
const RULE_CACHE_MAX = 2048;

function textRule(f) {
  let make = ruleCache.get(f);
  if (!make) {
    make = TEXT_RULES.find(([test]) => test(f))[1];
    if (ruleCache.size >= RULE_CACHE_MAX) ruleCache.clear();
    ruleCache.set(f, make);
  }
  return make;
}

/** A made-up text for a String field, chosen by the field's name. */
export function fakeText(field, rand = Math.random, now = Date.now()) {
  return textRule(String(field ?? '').toLowerCase())(rand, now);
}

function fakeInt(f, rand) {
  if (f.includes('age')) return int(rand, 18, 80);
  if (f.includes('year')) return int(rand, 1990, 2024);
  if (has(f, 'count', 'qty', 'quantity', 'stock')) return int(rand, 0, 200);
  if (has(f, 'price', 'amount', 'total')) return int(rand, 1, 5000);
  if (f === 'id' || f.endsWith('id')) return int(rand, 1, 9999);
  return int(rand, 0, 1000);
}

function fakeDouble(f, rand) {
  if (has(f, 'price', 'amount')) return Math.round(int(rand, 1, 5000) * rand() * 100) / 100;
  if (f.includes('rating')) return int(rand, 0, 50) / 10;
  return Math.round(rand() * 1000 * 100) / 100;
}

// One generation's random source, clock and name look-ups.
function context(rand, doc, now) {
  return {
    rand, now,
    models: new Map((doc.models || []).map((m) => [m.name, m]).reverse()),
    enums: new Map((doc.enums || []).map((e) => [e.name, e]).reverse()),
  };
}

function fake(ctx, type, field, depth) {
  if (!type || !type.base) return null;
  const { rand } = ctx;
  const args = Array.isArray(type.args) ? type.args : [];
  switch (type.base) {
    case 'String': return fakeText(field, rand, ctx.now);
    case 'int': return fakeInt(String(field ?? '').toLowerCase(), rand);
    case 'double': return fakeDouble(String(field ?? '').toLowerCase(), rand);
    case 'bool': return rand() < 0.5;
    case 'List': case 'Set': {
      const n = int(rand, 2, 4);
      const out = new Array(n);
      for (let i = 0; i < n; i++) out[i] = fake(ctx, args[0], field, depth);
      return out;
    }
    case 'Map': {
      const out = {};
      const n = rand() < 0.5 ? 2 : 3;
      for (let i = 0; i < n; i++) {
        const k = fake(ctx, args[0], 'key', depth);
        put(out, String(k), fake(ctx, args[1], field, depth));
      }
      return out;
    }
    default: break;
  }
  const en = ctx.enums.get(type.base);
  if (en) return en.values?.length ? pick(rand, en.values).name : null;
  const m = ctx.models.get(type.base);
  if (m) return depth >= MAX_MODEL_DEPTH ? null : object(ctx, m, depth + 1);
  return null;
}

function object(ctx, model, depth) {
  const obj = {};
  for (const p of model?.properties || []) put(obj, p.name, fake(ctx, p.type, p.name, depth));
  return obj;
}

/**
 * A made-up value of a type for a field. `depth` counts the model objects
 * above; models nest at most three deep, deeper model fields are null.
 */
export function fakeValue(type, field, depth = 0, rand = Math.random, doc = state, now = Date.now()) {
  return fake(context(rand, doc, now), type, field, depth);
}

/** A new object of a model: one member per field, named by the field. */
export function fakeObject(model, depth = 0, rand = Math.random, doc = state, now = Date.now()) {
  return object(context(rand, doc, now), model, depth);
}

function modelOf(set, doc = state) {
  return (doc.models || []).find((m) => m.id === set?.modelId);
}

/** Clamps a list count to 1–50; unset or 0 counts as 5. */
export function listCount(count) {
  const n = Math.round(Number(count)) || DEFAULT_COUNT;
  return Math.min(MAX_COUNT, Math.max(1, n));
}

/** Refills a set's data from its model, kind and count; null data when the model is gone. No commit. */
export function generate(set, rand = Math.random, doc = state) {
  const m = modelOf(set, doc);
  if (!m) { set.data = null; return set; }
  const ctx = context(rand, doc, Date.now());
  if (set.kind === 'list') {
    const n = listCount(set.count);
    set.data = Array.from({ length: n }, () => object(ctx, m, 0));
  } else {
    set.data = object(ctx, m, 0);
  }
  return set;
}

/** The model's name with a lower-case first letter, plus "List" for a list. */
export function defaultName(model, kind) {
  const n = String(model?.name ?? '');
  return n.charAt(0).toLowerCase() + n.slice(1) + (kind === 'list' ? 'List' : '');
}

/** A Dart single-quoted string literal; escapes everything that would end or interpolate it. */
export function dartString(s) {
  return "'" + String(s)
    .replace(/\\/g, '\\\\')
    .replace(/'/g, "\\'")
    .replace(/\$/g, '\\$')
    .replace(/\r/g, '\\r')
    .replace(/\n/g, '\\n') + "'";
}

const pad = (i) => '  '.repeat(i);

function dartValue(type, v, i, doc) {
  if (v === null || v === undefined) return 'null';
  const base = type?.base;
  const args = Array.isArray(type?.args) ? type.args : [];
  if (base === 'String') return dartString(v);
  // Only a value of the field's own kind is written bare; data left over from
  // before a type change falls through to a quoted literal below.
  if ((base === 'int' || base === 'double') && typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (base === 'bool' && typeof v === 'boolean') return String(v);
  if (base === 'List' || base === 'Set') {
    const [open, close] = base === 'List' ? ['[', ']'] : ['{', '}'];
    if (!Array.isArray(v) || !v.length) return open + close;
    return `${open}\n${v.map((x) => pad(i + 1) + dartValue(args[0], x, i + 1, doc)).join(',\n')}\n${pad(i)}${close}`;
  }
  if (base === 'Map') {
    const keys = v && typeof v === 'object' && !Array.isArray(v) ? Object.keys(v) : [];
    if (!keys.length) return '{}';
    const lines = keys.map((k) => `${pad(i + 1)}${dartValue(args[0], keyValue(args[0], k), i + 1, doc)}: ${dartValue(args[1], v[k], i + 1, doc)}`);
    return `{\n${lines.join(',\n')}\n${pad(i)}}`;
  }
  const en = enumByName(base, doc);
  if (en && (en.values || []).some((x) => x.name === v)) return `${en.name}.${v}`;
  const m = modelByName(base, doc);
  if (m && typeof v === 'object' && !Array.isArray(v)) return dartObject(m, v, i, doc);
  return typeof v === 'string' ? dartString(v) : String(v);
}

// Map keys are stored as text; a number or bool key type reads them back.
function keyValue(type, k) {
  const base = type?.base;
  if (base === 'int' || base === 'double') {
    const n = Number(k);
    return k.trim() !== '' && Number.isFinite(n) ? n : k;
  }
  if (base === 'bool') return k === 'true' ? true : k === 'false' ? false : k;
  return k;
}

function dartObject(model, obj, i, doc) {
  const lines = (model.properties || []).map((p) => {
    const v = Object.hasOwn(obj, p.name) ? obj[p.name] : null;
    return `${pad(i + 1)}${p.name}: ${dartValue(p.type, v, i + 1, doc)}`;
  });
  return `${model.name}(\n${lines.join(',\n')}\n${pad(i)})`;
}

/** The set as Dart source; a notice comment when its model or data is gone. */
export function toDart(set, doc = state) {
  const m = modelOf(set, doc);
  if (!m || set.data == null) return '// model was deleted — pick another';
  const name = String(set.name ?? '').trim() || defaultName(m, set.kind);
  if (set.kind === 'list') {
    const items = Array.isArray(set.data) ? set.data : [];
    return `final ${name} = [\n${items.map((o) => pad(1) + dartValue({ base: m.name, args: [] }, o, 1, doc)).join(',\n')}\n];`;
  }
  return `final ${name} = ${dartValue({ base: m.name, args: [] }, set.data, 0, doc)};`;
}

// ---- edits ----

/** Adds a single set of the first model, generated, and commits; null without models. */
export function addMockSet(rand = Math.random) {
  if (state.readonly || !state.models.length) return null;
  const m = state.models[0];
  const set = { id: nextIdFor('nextMockId'), name: defaultName(m, 'single'), modelId: m.id, kind: 'single', count: DEFAULT_COUNT, data: null };
  generate(set, rand);
  state.mockSets.push(set);
  saveHistory();
  return set;
}

/** Reads a typed value for a field type: whole numbers for int, numbers for double, 0 when unreadable. */
export function readTyped(base, text) {
  if (base === 'int') { const n = parseInt(String(text), 10); return Number.isFinite(n) ? n : 0; }
  if (base === 'double') { const n = parseFloat(String(text)); return Number.isFinite(n) ? n : 0; }
  return String(text);
}

/** Writes a value at a path (member names and item indices) inside a set's data; false when the path is gone. */
export function writeAt(set, path, value) {
  let o = set.data;
  for (let i = 0; i < path.length - 1; i++) {
    if (o === null || typeof o !== 'object' || !Object.hasOwn(o, path[i])) return false;
    o = o[path[i]];
  }
  const last = path[path.length - 1];
  if (o === null || typeof o !== 'object' || path.length === 0) return false;
  if (Array.isArray(o)) {
    if (!Number.isInteger(last) || last < 0 || last >= o.length) return false;
    o[last] = value;
  } else {
    if (!Object.hasOwn(o, last)) return false;
    o[last] = value;
  }
  return true;
}

// ---- the Mock Data board ----

function controlFor(set, type, value, path) {
  const p = esc(JSON.stringify(path));
  const base = type?.base;
  const en = base && enumByName(base);
  const m = base && modelByName(base);
  const args = Array.isArray(type?.args) ? type.args : [];
  if (base === 'bool') {
    return ddTrigger({
      value: String(value === true), triggerClass: 'tk-mock-dd',
      options: [{ value: 'true', label: 'true' }, { value: 'false', label: 'false' }],
      data: { tk: 'mock-bool', set: set.id, path: JSON.stringify(path) },
    });
  }
  if (en) {
    return ddTrigger({
      value: value ?? '', triggerClass: 'tk-mock-dd',
      options: (en.values || []).map((v) => ({ value: v.name, label: `${en.name}.${v.name}` })),
      data: { tk: 'mock-enum', set: set.id, path: JSON.stringify(path) },
    });
  }
  if (base === 'int' || base === 'double') {
    return `<input class="tk-mock-in tk-num" type="number" data-tk="mock-val" data-kind="${base}" data-set="${esc(set.id)}" data-path="${p}" value="${esc(value ?? '')}">`;
  }
  if ((base === 'List' || base === 'Set') && Array.isArray(value)) {
    const [o, c] = base === 'List' ? ['[', ']'] : ['{', '}'];
    return `<span class="tk-code">${o}</span><div class="tk-mock-block">${value.map((x, i) => `<div class="tk-mock-line">${controlFor(set, args[0], x, [...path, i])},</div>`).join('')}</div><span class="tk-code">${c}</span>`;
  }
  if (base === 'Map' && value && typeof value === 'object' && !Array.isArray(value)) {
    return `<span class="tk-code">{</span><div class="tk-mock-block">${Object.keys(value).map((k) => `<div class="tk-mock-line"><span class="tk-code">${esc(k)}:</span> ${controlFor(set, args[1], value[k], [...path, k])},</div>`).join('')}</div><span class="tk-code">}</span>`;
  }
  if (m && value && typeof value === 'object' && !Array.isArray(value)) return objectFor(set, m, value, path);
  if (m && value == null) return '<span class="tk-code">null</span>';
  return `<input class="tk-mock-in" type="text" data-tk="mock-val" data-kind="String" data-set="${esc(set.id)}" data-path="${p}" value="${esc(value ?? '')}" spellcheck="false">`;
}

function objectFor(set, model, obj, path) {
  const lines = (model.properties || []).map((f) => `<div class="tk-mock-line"><span class="tk-code tk-fname">${esc(f.name)}:</span> ${controlFor(set, f.type, Object.hasOwn(obj, f.name) ? obj[f.name] : null, [...path, f.name])},</div>`);
  return `<span class="tk-code">${esc(model.name)}(</span><div class="tk-mock-block">${lines.join('')}</div><span class="tk-code">)</span>`;
}

function setCard(set) {
  const m = modelOf(set);
  const id = esc(set.id);
  const modelDd = ddTrigger({
    value: set.modelId ?? '', triggerClass: 'tk-dd',
    options: state.models.map((x) => ({ value: x.id, label: x.name })),
    data: { tk: 'mock-model', set: set.id },
  });
  const kind = set.kind === 'list' ? 'list' : 'single';
  const kindToggle = '<span class="tk-seg tk-kind">'
    + [['single', 'Single'], ['list', 'List']].map(([v, label]) => `<button type="button" class="tk-seg-btn${kind === v ? ' active' : ''}" data-tk="mock-kind" data-kind="${v}" data-set="${id}">${label}</button>`).join('')
    + '</span>';
  let body;
  if (!m || set.data == null) {
    body = '<div class="tk-code tk-muted">// model was deleted — pick another</div>';
  } else if (set.kind === 'list') {
    const items = Array.isArray(set.data) ? set.data : [];
    body = '<span class="tk-code">[</span><div class="tk-mock-block">'
      + items.map((o, i) => `<div class="tk-mock-item">${objectFor(set, m, o && typeof o === 'object' ? o : {}, [i])}<button class="tk-icon-btn" data-tk="mock-del-item" data-set="${id}" data-index="${i}" title="Remove item">×</button></div>`).join('')
      + `<button class="tk-add" data-tk="mock-add-item" data-set="${id}" title="Add item">+ add item</button></div><span class="tk-code">]</span>`;
  } else {
    body = objectFor(set, m, set.data && typeof set.data === 'object' ? set.data : {}, []);
  }
  return `<div class="tk-card tk-mock" data-set="${id}"><div class="tk-card-head">`
    + `<input class="tk-input tk-title" data-tk="mock-name" data-set="${id}" placeholder="variableName" value="${esc(set.name ?? '')}" spellcheck="false">`
    + `<button class="tk-icon-btn" data-tk="mock-del" data-set="${id}" title="Delete mock">×</button></div>`
    + `<div class="tk-mock-controls"><label>Model</label>${modelDd}${kindToggle}`
    + (set.kind === 'list' ? `<label>Count</label><input class="tk-input tk-num" type="number" min="1" max="50" data-tk="mock-count" data-set="${id}" value="${esc(listCount(set.count))}">` : '')
    + `<button class="tk-btn" data-tk="mock-regen" data-set="${id}" title="Generate new values">↻ Regenerate</button>`
    + `<button class="tk-btn" data-tk="mock-copy" data-set="${id}" title="Copy Dart code"><img class="tk-btn-icon" src="/assets/icons/copy.svg" alt="">Copy</button></div>`
    + `<div class="tk-mock-code">${body}</div></div>`;
}

function board(doc = globalThis.document) {
  return doc?.getElementById('mock-board') || null;
}

/** Redraws the Mock Data board; nothing on a page without it. */
export function renderMock() {
  const el = board();
  if (!el) return;
  if (!state.models.length) {
    el.innerHTML = '<div class="tk-board"><div class="tk-head"><h2>Mock Data</h2></div>'
      + '<p class="tk-empty">No models yet — create one in the Model tab first.</p>'
      + '<button class="tk-btn" data-tk="goto-model">Go to Model tab</button></div>';
    return;
  }
  el.innerHTML = '<div class="tk-board"><div class="tk-head"><h2>Mock Data</h2>'
    + '<button class="tk-btn" data-tk="mock-add">+ New Mock</button></div>'
    + (state.mockSets.length ? state.mockSets.map(setCard).join('')
      : '<p class="tk-empty">No mock data yet — click “+ New Mock” to generate some.</p>')
    + '</div>';
}

function setOf(t) {
  return state.mockSets.find((s) => s.id === t.dataset.set);
}

function parsePath(raw) {
  try {
    const p = JSON.parse(raw || '[]');
    return Array.isArray(p) ? p : [];
  } catch {
    return [];
  }
}

function typeAtPath(set, path) {
  const m = modelOf(set);
  if (!m) return null;
  let type = set.kind === 'list' ? { base: 'List', args: [{ base: m.name, args: [] }] } : { base: m.name, args: [] };
  for (const step of path) {
    if (type.base === 'List' || type.base === 'Set') { type = type.args?.[0]; continue; }
    if (type.base === 'Map') { type = type.args?.[1]; continue; }
    const mm = modelByName(type.base);
    const f = mm?.properties?.find((x) => x.name === step);
    if (!f) return null;
    type = f.type;
  }
  return type;
}

/** Wires the Mock Data board once; nothing on a page without it. */
export function initMock() {
  const el = board();
  if (!el || el.dataset.tkWired) return;
  el.dataset.tkWired = '1';
  el.addEventListener('input', (e) => {
    const t = e.target;
    const set = setOf(t);
    if (!set || state.readonly) return;
    if (t.dataset.tk === 'mock-name') set.name = t.value;
    else if (t.dataset.tk === 'mock-val') writeAt(set, parsePath(t.dataset.path), readTyped(t.dataset.kind, t.value));
    else if (t.dataset.tk === 'mock-count') {
      const n = Math.round(Number(t.value));
      set.count = Number.isFinite(n) && t.value !== '' ? Math.min(MAX_COUNT, Math.max(1, n)) : 1;
      generate(set);
      const card = t.closest('.tk-mock');
      const code = card?.querySelector('.tk-mock-code');
      if (code) {
        const tmp = el.ownerDocument.createElement('div');
        tmp.innerHTML = setCard(set);
        code.replaceWith(tmp.querySelector('.tk-mock-code'));
      }
    }
  });
  el.addEventListener('change', (e) => {
    const t = e.target;
    if (!setOf(t) || state.readonly) return;
    if (['mock-name', 'mock-val', 'mock-count'].includes(t.dataset.tk)) {
      saveHistory();
      if (t.dataset.tk === 'mock-count') renderMock();
    }
  });
  el.addEventListener('click', (e) => {
    const b = e.target.closest?.('button[data-tk]');
    if (!b || b.classList.contains('dd-trigger')) return;
    if (b.dataset.tk === 'goto-model') { hooks.openTab?.('model'); return; }
    if (b.dataset.tk === 'mock-copy') {
      const set = setOf(b);
      if (!set) return;
      let pending;
      try { pending = hooks.writeClipboard(toDart(set)); } catch { return; }
      Promise.resolve(pending).then(() => hooks.toast('Dart code copied'), () => {});
      return;
    }
    if (state.readonly) return;
    const set = setOf(b);
    switch (b.dataset.tk) {
      case 'mock-add': addMockSet(); break;
      case 'mock-del': {
        const i = state.mockSets.indexOf(set);
        if (i < 0) return;
        state.mockSets.splice(i, 1);
        saveHistory();
        break;
      }
      case 'mock-regen': if (!set) return; generate(set); saveHistory(); break;
      case 'mock-kind': {
        const kind = b.dataset.kind === 'list' ? 'list' : 'single';
        if (!set || kind === (set.kind === 'list' ? 'list' : 'single')) return;
        set.kind = kind;
        generate(set);
        saveHistory();
        break;
      }
      case 'mock-add-item': {
        const m = set && modelOf(set);
        if (!m || !Array.isArray(set.data)) return;
        set.data.push(fakeObject(m));
        saveHistory();
        break;
      }
      case 'mock-del-item': {
        const i = Number(b.dataset.index);
        if (!set || !Array.isArray(set.data) || !(i >= 0 && i < set.data.length)) return;
        set.data.splice(i, 1);
        saveHistory();
        break;
      }
      default: return;
    }
    renderMock();
  });
  el.addEventListener('dd:change', (e) => {
    const t = e.target;
    const set = setOf(t);
    if (!set || state.readonly) return;
    const v = e.detail.value;
    switch (t.dataset.tk) {
      case 'mock-model': set.modelId = v; generate(set); break;
      case 'mock-bool': writeAt(set, parsePath(t.dataset.path), v === 'true'); break;
      case 'mock-enum': {
        const path = parsePath(t.dataset.path);
        if (!typeAtPath(set, path)) return;
        writeAt(set, path, v);
        break;
      }
      default: return;
    }
    saveHistory();
    renderMock();
  });
  registerBoard('mock', renderMock);
  renderMock();
}
