// Data models and enums: renames carried through everything that names them,
// and the models board. Types are trees {base, args}; models and enums are
// referred to by name, mock sets by model id. The type vocabulary lives in
// data.js and the naming checks in validate.js, so the export and its gate
// share them without this board; they are re-exported here as well. The
// board code at the end of the file is the only part that touches the DOM.

import { state, nextIdFor } from './state.js';
import { saveHistory } from './history.js';
import { registerBoard } from './hooks.js';
import { ddTrigger } from './dropdown.js';
import { esc } from './utils.js';
import { PRIMITIVES, COLLECTIONS, modelByName, isKnownBase, scopeFor, pathType } from './data.js';
import { modelError, enumError, propError, enumValError } from './validate.js';

export {
  PRIMITIVES, COLLECTIONS, typeToString, modelByName, enumByName, argCount, isKnownBase, parseType,
} from './data.js';
export {
  DART_KEYWORDS, TAKEN_TYPES, ENUM_MEMBERS, camelNameError, modelError, enumError, propError, enumValError,
  anyModelError, anyEnumError, validModelNames,
} from './validate.js';

// How far a rename walks into mock data; generated data nests far less.
const WALK_DEPTH = 12;

function renameInType(type, from, to) {
  if (!type || typeof type !== 'object') return;
  if (type.base === from) type.base = to;
  for (const a of Array.isArray(type.args) ? type.args : []) renameInType(a, from, to);
}

/** Renames a model or enum in every field type and every provider and endpoint output; nothing when from is empty or equals to. */
export function renameTypeRefs(from, to, doc = state) {
  if (!from || from === to) return;
  for (const m of doc.models || []) {
    for (const p of m.properties || []) renameInType(p.type, from, to);
  }
  for (const pr of doc.providers || []) {
    if (pr.output && pr.output.model === from) pr.output.model = to;
    for (const a of pr.apis || []) {
      if (a.output && a.output.model === from) a.output.model = to;
    }
  }
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * Walks every mock set's data along its types, calling visit(type, value, replace)
 * for each value; replace(v) stores v where the value was. Sets whose model is
 * gone or whose data is null are skipped; the walk stops 12 levels down.
 */
export function walkMockData(visit, doc = state) {
  const walk = (type, value, replace, depth) => {
    if (depth > WALK_DEPTH || !type) return;
    visit(type, value, replace);
    const args = Array.isArray(type.args) ? type.args : [];
    if ((type.base === 'List' || type.base === 'Set') && Array.isArray(value)) {
      value.forEach((item, i) => walk(args[0], item, (v) => { value[i] = v; }, depth + 1));
    } else if (type.base === 'Map' && isPlainObject(value)) {
      for (const k of Object.keys(value)) walk(args[1], value[k], (v) => { value[k] = v; }, depth + 1);
    } else if (isPlainObject(value)) {
      const model = modelByName(type.base, doc);
      if (!model) return;
      for (const f of model.properties || []) {
        if (Object.hasOwn(value, f.name)) walk(f.type, value[f.name], (v) => { value[f.name] = v; }, depth + 1);
      }
    }
  };
  for (const set of doc.mockSets || []) {
    const model = (doc.models || []).find((m) => m.id === set.modelId);
    if (!model || set.data == null) continue;
    const type = set.kind === 'list'
      ? { base: 'List', args: [{ base: model.name, args: [] }] }
      : { base: model.name, args: [] };
    walk(type, set.data, (v) => { set.data = v; }, 0);
  }
}

// Every stored data path of a node, each with a setter that writes it back.
function nodePaths(node) {
  const out = [];
  const b = node.bind;
  if (isPlainObject(b)) {
    for (const k of ['text', 'src', 'fill', 'color']) {
      if (typeof b[k] === 'string') out.push({ path: b[k], set: (p) => { b[k] = p; } });
    }
  }
  if (isPlainObject(node.showIf) && typeof node.showIf.path === 'string') {
    const c = node.showIf;
    out.push({ path: c.path, set: (p) => { c.path = p; } });
  }
  if (isPlainObject(node.repeat) && typeof node.repeat.source === 'string') {
    const r = node.repeat;
    out.push({ path: r.source, set: (p) => { r.source = p; } });
  }
  for (const c of nodeConditions(node)) {
    if (c !== node.showIf && typeof c.path === 'string') out.push({ path: c.path, set: (p) => { c.path = p; } });
  }
  return out;
}

// The node's display condition and every conditional route's condition.
function nodeConditions(node) {
  const out = [];
  if (isPlainObject(node.showIf)) out.push(node.showIf);
  const routes = node.action && Array.isArray(node.action.routes) ? node.action.routes : [];
  for (const r of routes) if (r && isPlainObject(r.when)) out.push(r.when);
  return out;
}

// Nodes ordered by how many ancestors they have (stable); cycles count as shallow.
function outermostFirst(nodes) {
  const byId = new Map();
  for (const n of nodes) if (n) byId.set(n.id, n);
  const depth = new Map();
  const depthOf = (n) => {
    if (depth.has(n)) return depth.get(n);
    let d = 0;
    const seen = new Set([n]);
    for (let p = byId.get(n.parentId); p && !seen.has(p); p = byId.get(p.parentId)) { seen.add(p); d++; }
    depth.set(n, d);
    return d;
  };
  return nodes.filter(Boolean).map((n, i) => [depthOf(n), i, n]).sort((a, b) => a[0] - b[0] || a[1] - b[1]).map((x) => x[2]);
}

/** Carries a field rename of a model into the mock data and every data path; the field itself is renamed by the caller. */
export function renameFieldRefs(model, from, to, doc = state) {
  if (!model || !from || from === to) return;
  walkMockData((type, value) => {
    if (type.base === model.name && isPlainObject(value) && Object.hasOwn(value, from)) {
      const v = value[from];
      delete value[from];
      // defined, not assigned: a field named __proto__ must stay a field
      Object.defineProperty(value, to, { value: v, enumerable: true, writable: true, configurable: true });
    }
  }, doc);
  // Ancestors first: a repeat's source must already read the new name for its
  // children's alias to be in scope when their paths are rewritten.
  for (const node of outermostFirst(doc.nodes || [])) {
    const paths = nodePaths(node);
    if (!paths.length) continue;
    const scope = scopeFor(node, doc);
    for (const { path, set } of paths) {
      const parts = path.split('.').filter((p) => p !== '');
      if (!parts.length || !Object.hasOwn(scope, parts[0])) continue;
      let type = scope[parts[0]].type;
      let changed = false;
      for (let i = 1; i < parts.length; i++) {
        const m = type && !(type.args && type.args.length) ? modelByName(type.base, doc) : null;
        if (!m) break;
        if (m === model && parts[i] === from) { parts[i] = to; changed = true; }
        const f = (m.properties || []).find((p) => p.name === parts[i]);
        if (!f) break;
        type = f.type;
      }
      if (changed) set(parts.join('.'));
    }
  }
}

/** Carries an enum value rename into the mock data and into conditions that compare an E-typed path with it. */
export function renameEnumValueRefs(en, from, to, doc = state) {
  if (!en || !from || from === to) return;
  walkMockData((type, value, replace) => {
    if (type.base === en.name && value === from) replace(to);
  }, doc);
  for (const node of doc.nodes || []) {
    const conds = nodeConditions(node).filter((c) => c.value === from && typeof c.path === 'string');
    if (!conds.length) continue;
    const scope = scopeFor(node, doc);
    for (const c of conds) {
      const t = pathType(scope, c.path, doc).type;
      if (t && t.base === en.name && !(t.args && t.args.length)) c.value = to;
    }
  }
}

/** The first free copy name: trailing digits stripped, then the smallest number from 2 that no model or enum bears. */
export function copyName(name, doc = state) {
  const src = String(name ?? '');
  const stem = src.replace(/[0-9]+$/, '') || src;
  const taken = new Set([...(doc.models || []), ...(doc.enums || [])].map((x) => x.name));
  for (let k = 2; ; k++) if (!taken.has(stem + k)) return stem + k;
}

function cloneType(t) {
  return t ? { base: t.base, args: (Array.isArray(t.args) ? t.args : []).map(cloneType) } : t;
}

/** A fresh type for a chosen base: List and Set of String, Map of String to String, else no arguments. */
export function freshType(base) {
  if (base === 'List' || base === 'Set') return { base, args: [{ base: 'String', args: [] }] };
  if (base === 'Map') return { base, args: [{ base: 'String', args: [] }, { base: 'String', args: [] }] };
  return { base, args: [] };
}

/** A copy of the type with the subtree at pos (argument indices) replaced by a fresh type of base. */
export function replaceTypeAt(type, pos, base) {
  if (!pos.length) return freshType(base);
  const copy = cloneType(type) || { base: '', args: [] };
  let t = copy;
  for (let i = 0; i < pos.length - 1; i++) {
    t = t.args?.[pos[i]];
    if (!t) return copy;
  }
  if (!t.args || pos[pos.length - 1] >= t.args.length) return copy;
  t.args[pos[pos.length - 1]] = freshType(base);
  return copy;
}

// ---- document edits (each a finished action: one commit) ----

// The number of the next free id of a counter (ids already in use are skipped).
const num = (key) => Number(nextIdFor(key).replace(/^[a-z]+/, ''));

/** Adds a model {m<k>, Model<k>, no fields} and commits. */
export function addModel() {
  if (state.readonly) return null;
  const k = num('nextModelId');
  const m = { id: 'm' + k, name: 'Model' + k, properties: [] };
  state.models.push(m);
  saveHistory();
  return m;
}

/** Adds a required String field named "field" to the model and commits. */
export function addField(model) {
  if (state.readonly || !model) return null;
  const p = { id: 'p' + num('nextPropId'), name: 'field', type: { base: 'String', args: [] }, required: true };
  (model.properties ||= []).push(p);
  saveHistory();
  return p;
}

/** Adds an enum {e<k>, Enum<k>, [valueOne]} and commits. */
export function addEnum() {
  if (state.readonly) return null;
  const k = num('nextEnumId');
  const e = { id: 'e' + k, name: 'Enum' + k, values: [{ id: 'ev' + num('nextEnumValId'), name: 'valueOne' }] };
  state.enums.push(e);
  saveHistory();
  return e;
}

/** Adds a value named "value" to the enum and commits. */
export function addEnumValue(en) {
  if (state.readonly || !en) return null;
  const v = { id: 'ev' + num('nextEnumValId'), name: 'value' };
  (en.values ||= []).push(v);
  saveHistory();
  return v;
}

/** Deep-copies a model right after its source under a free name, with new ids, and commits. */
export function duplicateModel(id) {
  if (state.readonly) return null;
  const i = state.models.findIndex((m) => m.id === id);
  if (i < 0) return null;
  const src = state.models[i];
  const copy = JSON.parse(JSON.stringify(src));
  copy.id = 'm' + num('nextModelId');
  copy.name = copyName(src.name);
  for (const p of copy.properties || []) p.id = 'p' + num('nextPropId');
  state.models.splice(i + 1, 0, copy);
  saveHistory();
  return copy;
}

/** Removes a model, field, enum or value by id and commits; nothing that named it changes. */
export function removeModel(id) { removeFrom(state.models, id); }
export function removeEnum(id) { removeFrom(state.enums, id); }
export function removeField(model, id) { if (model) removeFrom(model.properties, id); }
export function removeEnumValue(en, id) { if (en) removeFrom(en.values, id); }

function removeFrom(list, id) {
  if (state.readonly || !Array.isArray(list)) return;
  const i = list.findIndex((x) => x.id === id);
  if (i < 0) return;
  list.splice(i, 1);
  saveHistory();
}

/**
 * Finishes a name edit: carries the rename into references when the new name is
 * valid (and, for types, not taken), then commits whatever was typed.
 */
export function commitName(kind, item, oldName, owner = null) {
  const now = item?.name;
  if (oldName && now !== oldName) {
    if (kind === 'model' || kind === 'enum') {
      const ok = kind === 'model' ? !modelError(item) : !enumError(item);
      const clash = [...state.models, ...state.enums].some((x) => x !== item && x.name === now);
      if (ok && !clash) renameTypeRefs(oldName, now);
    } else if (kind === 'field') {
      if (!propError(owner, item)) renameFieldRefs(owner, oldName, now);
    } else if (kind === 'value') {
      if (!enumValError(owner, item)) renameEnumValueRefs(owner, oldName, now);
    }
  }
  saveHistory();
}

// ---- the Model board ----

const focusNames = new WeakMap();

function warn(msg, key) {
  return `<span class="tk-warn" data-warn="${esc(key)}"${msg ? ` title="${esc(msg)}"` : ' hidden'}>⚠</span>`;
}

function typeOptions(current) {
  const opts = [];
  const known = isKnownBase(current);
  if (current && !known) opts.push({ value: current, label: current, cls: 'tk-bad' });
  for (const b of PRIMITIVES) opts.push({ value: b, label: b, group: 'Primitive' });
  for (const b of COLLECTIONS) opts.push({ value: b, label: b, group: 'Collection' });
  for (const m of state.models) opts.push({ value: m.name, label: m.name, group: 'Models' });
  for (const e of state.enums) opts.push({ value: e.name, label: e.name, group: 'Enums' });
  return opts;
}

function typePicker(type, modelId, propId, pos = []) {
  const base = type?.base || '';
  const dd = ddTrigger({
    value: base, options: typeOptions(base), triggerClass: 'tk-type',
    data: { tk: 'type', model: modelId, prop: propId, pos: pos.join('.') },
  });
  const args = Array.isArray(type?.args) ? type.args : [];
  if (base === 'List' || base === 'Set') {
    return `${dd}<span class="tk-angle">&lt;</span>${typePicker(args[0], modelId, propId, [...pos, 0])}<span class="tk-angle">&gt;</span>`;
  }
  if (base === 'Map') {
    return `${dd}<span class="tk-angle">&lt;</span>${typePicker(args[0], modelId, propId, [...pos, 0])}`
      + `<span class="tk-angle">,</span>${typePicker(args[1], modelId, propId, [...pos, 1])}<span class="tk-angle">&gt;</span>`;
  }
  return dd;
}

function enumCard(e) {
  const err = enumError(e);
  const rows = (e.values || []).map((v) => {
    const ve = enumValError(e, v);
    return `<div class="tk-row" data-value="${esc(v.id)}">`
      + `<input class="tk-input${ve ? ' invalid' : ''}" data-tk="value-name" data-enum="${esc(e.id)}" data-value="${esc(v.id)}" placeholder="value" value="${esc(v.name)}" spellcheck="false">`
      + warn(ve, 'value:' + v.id)
      + `<button class="tk-icon-btn" data-tk="del-value" data-enum="${esc(e.id)}" data-value="${esc(v.id)}" title="Remove value">×</button></div>`;
  }).join('');
  return `<div class="tk-card" data-enum="${esc(e.id)}"><div class="tk-card-head">`
    + `<input class="tk-input tk-title${err ? ' invalid' : ''}" data-tk="enum-name" data-enum="${esc(e.id)}" placeholder="EnumName" value="${esc(e.name)}" spellcheck="false">`
    + warn(err, 'enum:' + e.id)
    + `<button class="tk-icon-btn" data-tk="del-enum" data-enum="${esc(e.id)}" title="Delete enum">×</button></div>`
    + rows + `<button class="tk-add" data-tk="add-value" data-enum="${esc(e.id)}">+ Add value</button></div>`;
}

function modelCard(m) {
  const err = modelError(m);
  const rows = (m.properties || []).map((p) => {
    const pe = propError(m, p);
    const req = p.required !== false;
    return `<div class="tk-row" data-prop="${esc(p.id)}">`
      + `<input class="tk-input${pe ? ' invalid' : ''}" data-tk="prop-name" data-model="${esc(m.id)}" data-prop="${esc(p.id)}" placeholder="name" value="${esc(p.name)}" spellcheck="false">`
      + warn(pe, 'prop:' + p.id)
      + `<span class="tk-typepick">${typePicker(p.type, m.id, p.id)}</span>`
      + `<button class="tk-toggle${req ? ' on' : ''}" data-tk="toggle-req" data-model="${esc(m.id)}" data-prop="${esc(p.id)}" title="${req ? 'Required — click to make optional' : 'Optional — click to make required'}">${req ? 'required' : 'optional'}</button>`
      + `<button class="tk-icon-btn" data-tk="del-prop" data-model="${esc(m.id)}" data-prop="${esc(p.id)}" title="Remove property">×</button></div>`;
  }).join('');
  return `<div class="tk-card" data-model="${esc(m.id)}"><div class="tk-card-head">`
    + `<input class="tk-input tk-title${err ? ' invalid' : ''}" data-tk="model-name" data-model="${esc(m.id)}" placeholder="ModelName" value="${esc(m.name)}" spellcheck="false">`
    + warn(err, 'model:' + m.id)
    + `<button class="tk-icon-btn" data-tk="dup-model" data-model="${esc(m.id)}" title="Duplicate model">❐</button>`
    + `<button class="tk-icon-btn" data-tk="del-model" data-model="${esc(m.id)}" title="Delete model">×</button></div>`
    + rows + `<button class="tk-add" data-tk="add-prop" data-model="${esc(m.id)}">+ Add property</button></div>`;
}

function board(doc = globalThis.document) {
  return doc?.getElementById('model-board') || null;
}

/** Redraws the Model board; nothing on a page without it. */
export function renderModels() {
  const el = board();
  if (!el) return;
  el.innerHTML = '<div class="tk-board">'
    + '<div class="tk-head"><h2>Enums</h2><button class="tk-btn" data-tk="add-enum">+ New Enum</button></div>'
    + (state.enums.length ? `<div class="tk-grid">${state.enums.map(enumCard).join('')}</div>`
      : '<p class="tk-empty">No enums yet — click “+ New Enum” to create one.</p>')
    + '<div class="tk-head"><h2>Models</h2><button class="tk-btn" data-tk="add-model">+ New Model</button></div>'
    + (state.models.length ? `<div class="tk-grid">${state.models.map(modelCard).join('')}</div>`
      : '<p class="tk-empty">No models yet — click “+ New Model” to create one.</p>')
    + '</div>';
}

function setWarn(w, msg) {
  if (msg) { w.hidden = false; w.title = msg; } else { w.hidden = true; w.removeAttribute('title'); }
  const input = w.previousElementSibling;
  if (input && input.tagName === 'INPUT') input.classList.toggle('invalid', !!msg);
}

// Refreshes every warning that a name change can affect, keeping focus in place.
function refreshWarnings(el) {
  const msgs = new Map();
  for (const m of state.models) {
    msgs.set('model:' + m.id, modelError(m));
    for (const p of m.properties || []) msgs.set('prop:' + p.id, propError(m, p));
  }
  for (const e of state.enums) {
    msgs.set('enum:' + e.id, enumError(e));
    for (const v of e.values || []) msgs.set('value:' + v.id, enumValError(e, v));
  }
  for (const w of el.querySelectorAll('[data-warn]')) {
    if (msgs.has(w.dataset.warn)) setWarn(w, msgs.get(w.dataset.warn));
  }
}

function targetOf(t) {
  const model = state.models.find((m) => m.id === t.dataset.model);
  const en = state.enums.find((e) => e.id === t.dataset.enum);
  const prop = model?.properties?.find((p) => p.id === t.dataset.prop);
  const value = en?.values?.find((v) => v.id === t.dataset.value);
  switch (t.dataset.tk) {
    case 'model-name': return { kind: 'model', item: model };
    case 'enum-name': return { kind: 'enum', item: en };
    case 'prop-name': return { kind: 'field', item: prop, owner: model };
    case 'value-name': return { kind: 'value', item: value, owner: en };
    default: return null;
  }
}

/** Wires the Model board once; nothing on a page without it. */
export function initModels() {
  const el = board();
  if (!el || el.dataset.tkWired) return;
  el.dataset.tkWired = '1';
  el.addEventListener('focusin', (e) => {
    const t = e.target.closest?.('input[data-tk]');
    const tg = t && targetOf(t);
    if (tg?.item) focusNames.set(tg.item, tg.item.name);
  });
  el.addEventListener('input', (e) => {
    const t = e.target.closest?.('input[data-tk]');
    const tg = t && targetOf(t);
    if (!tg?.item || state.readonly) return;
    if (!focusNames.has(tg.item)) focusNames.set(tg.item, tg.item.name);
    tg.item.name = t.value;
    refreshWarnings(el);
  });
  el.addEventListener('change', (e) => {
    const t = e.target.closest?.('input[data-tk]');
    const tg = t && targetOf(t);
    if (!tg?.item || state.readonly) return;
    const old = focusNames.has(tg.item) ? focusNames.get(tg.item) : tg.item.name;
    tg.item.name = t.value;
    focusNames.set(tg.item, t.value);
    commitName(tg.kind, tg.item, old, tg.owner);
    renderModels();
  });
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches?.('input[data-tk]')) e.target.blur();
  });
  el.addEventListener('click', (e) => {
    const b = e.target.closest?.('button[data-tk]');
    if (!b || b.classList.contains('dd-trigger') || state.readonly) return;
    const model = state.models.find((m) => m.id === b.dataset.model);
    const en = state.enums.find((x) => x.id === b.dataset.enum);
    switch (b.dataset.tk) {
      case 'add-model': addModel(); break;
      case 'add-enum': addEnum(); break;
      case 'add-prop': addField(model); break;
      case 'add-value': addEnumValue(en); break;
      case 'dup-model': duplicateModel(b.dataset.model); break;
      case 'del-model': removeModel(b.dataset.model); break;
      case 'del-enum': removeEnum(b.dataset.enum); break;
      case 'del-prop': removeField(model, b.dataset.prop); break;
      case 'del-value': removeEnumValue(en, b.dataset.value); break;
      case 'toggle-req': {
        const p = model?.properties?.find((x) => x.id === b.dataset.prop);
        if (!p) return;
        p.required = p.required === false;
        saveHistory();
        break;
      }
      default: return;
    }
    renderModels();
  });
  el.addEventListener('dd:change', (e) => {
    const t = e.target;
    if (t.dataset.tk !== 'type' || state.readonly) return;
    const model = state.models.find((m) => m.id === t.dataset.model);
    const p = model?.properties?.find((x) => x.id === t.dataset.prop);
    if (!p) return;
    const pos = t.dataset.pos ? t.dataset.pos.split('.').map(Number) : [];
    p.type = replaceTypeAt(p.type, pos, e.detail.value);
    saveHistory();
    renderModels();
  });
  registerBoard('model', renderModels);
  renderModels();
}
