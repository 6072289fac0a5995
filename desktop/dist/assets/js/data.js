// Data binding: the one set of rules that the canvas, Play, the inspector, the
// Claude tools and the export share. A scope maps a name to {type, value,
// source}; names come from mock sets and from providers (through their preview
// set), and repeats add an alias for their item. Paths are names joined by dots
// that never index into lists. Every rule answers with a value, null or a
// message; nothing throws on broken paths left behind by renames.
//
// The type vocabulary of models and enums (type trees, their Dart text, the
// look-up of a model or enum by name) is here too, since every binding rule
// reads types; models.js re-exports it.

import { state, getNode } from './state.js';

// ---- types ----

export const PRIMITIVES = ['String', 'int', 'double', 'bool'];
export const COLLECTIONS = ['List', 'Set', 'Map'];

/** Dart text of a type tree; "" for no type. */
export function typeToString(type) {
  if (!type || !type.base) return '';
  const a = Array.isArray(type.args) ? type.args : [];
  if (type.base === 'List' || type.base === 'Set') return `${type.base}<${typeToString(a[0])}>`;
  if (type.base === 'Map') return `Map<${typeToString(a[0])}, ${typeToString(a[1])}>`;
  return type.base;
}

/** The model with that exact name, or undefined. */
export function modelByName(name, doc = state) {
  return (doc.models || []).find((m) => m && m.name === name);
}

/** The enum with that exact name, or undefined. */
export function enumByName(name, doc = state) {
  return (doc.enums || []).find((e) => e && e.name === name);
}

/** How many type arguments a base takes. */
export function argCount(base) {
  if (base === 'List' || base === 'Set') return 1;
  if (base === 'Map') return 2;
  return 0;
}

/** True for a primitive, a collection, or the name of an existing model or enum. */
export function isKnownBase(base, doc = state) {
  return PRIMITIVES.includes(base) || COLLECTIONS.includes(base)
    || !!modelByName(base, doc) || !!enumByName(base, doc);
}

/**
 * Reads a type written as Dart text ("Map<String, List<User>>") into a tree.
 * Answers {type} or {error} with the message; never throws.
 */
export function parseType(text, doc = state) {
  const src = String(text ?? '');
  const s = src.replace(/\s+/g, '');
  let i = 0;
  let missingClose = false;
  const fail = () => ({ error: `Can't read type "${src}"` + (missingClose ? ' — missing ">"' : '') });
  const node = () => {
    const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(s.slice(i));
    if (!m) return { bad: true };
    i += m[0].length;
    const t = { base: m[0], args: [] };
    if (s[i] === '<') {
      i++;
      for (;;) {
        const arg = node();
        if (arg.bad || arg.error) return arg;
        t.args.push(arg.type);
        if (s[i] === ',') { i++; continue; }
        if (s[i] === '>') { i++; break; }
        if (i >= s.length) missingClose = true;
        return { bad: true };
      }
    }
    const want = argCount(t.base);
    if (t.args.length !== want) {
      const words = want === 0 ? 'no' : String(want);
      return { error: `${t.base} takes ${words} type argument(s) in "${src}"` };
    }
    if (!isKnownBase(t.base, doc)) {
      return { error: `Unknown type "${t.base}" in "${src}" — a primitive, List/Set/Map, or a model/enum name` };
    }
    return { type: t };
  };
  const r = node();
  if (r.error) return { error: r.error };
  if (r.bad || i !== s.length) return fail();
  return { type: r.type };
}

// ---- binding ----

export const OPS = [
  { value: 'truthy', label: 'is true / set', unary: true },
  { value: 'falsy', label: 'is false / not set', unary: true },
  { value: '==', label: 'equals' },
  { value: '!=', label: 'does not equal' },
  { value: '>', label: 'is greater than' },
  { value: '<', label: 'is less than' },
  { value: '>=', label: 'is at least' },
  { value: '<=', label: 'is at most' },
  { value: 'empty', label: 'is empty', unary: true },
  { value: 'notEmpty', label: 'is not empty', unary: true },
];
export const OP_VALUES = OPS.map((o) => o.value);

export const SLOT_HINT = {
  text: 'a text, number, bool or enum field',
  src: 'a String field holding an image URL',
  fill: 'a String field holding a hex color',
  color: 'a String field holding a hex color',
  list: 'a list',
  cond: 'a field that isn’t a whole model object',
};

const ORDERING = ['>', '<', '>=', '<='];
// Ancestor walks stop here, so a parent cycle in a damaged document cannot hang the page.
const MAX_DEPTH = 256;
// How deep pathOptions follows nested models.
const OPTION_DEPTH = 3;

const HEX = /^#[0-9a-fA-F]{3,8}$/;
const isHex = (v) => typeof v === 'string' && HEX.test(v);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isListType = (t) => !!t && (t.base === 'List' || t.base === 'Set');
const plain = (t) => !!t && !(Array.isArray(t.args) && t.args.length);
const modelType = (m) => ({ base: m.name, args: [] });
const newScope = () => Object.create(null);

function modelOfType(type, doc = state) {
  return plain(type) ? modelByName(type.base, doc) : undefined;
}

/** True for a frame or container laid out as a row, column or wrap. */
export function canRepeat(node) {
  return !!node && (node.type === 'frame' || node.type === 'container')
    && ['row', 'column', 'wrap'].includes(node.layout);
}

/** The name a repeat's copies see their item by; "item" by default. */
export function aliasOf(node) {
  const a = node?.repeat?.as;
  return typeof a === 'string' && a.trim() ? a.trim() : 'item';
}

function setKind(set) {
  return set.kind === 'list' ? 'list' : 'single';
}

/** Mock sets that could stand in for a provider: same model, same kind, in order. */
export function previewCandidates(provider, doc = state) {
  const m = modelByName(provider?.output?.model, doc);
  if (!m) return [];
  const kind = provider.output.type === 'list' ? 'list' : 'single';
  return (doc.mockSets || []).filter((s) => s && s.modelId === m.id && setKind(s) === kind);
}

/** The mock set shown for a provider: its chosen fitting preview, else the only fitting set, else null. */
export function providerPreview(provider, doc = state) {
  const fits = previewCandidates(provider, doc);
  if (provider?.preview) {
    const chosen = fits.find((s) => s.id === provider.preview);
    if (chosen) return chosen;
  }
  return fits.length === 1 ? fits[0] : null;
}

/** Names reachable from anywhere in the design: mock sets first, then providers not shadowed by one. */
export function rootScope(doc = state) {
  const scope = newScope();
  for (const set of doc.mockSets || []) {
    const m = set && (doc.models || []).find((x) => x.id === set.modelId);
    const name = String(set?.name ?? '').trim();
    if (!m || !name) continue;
    scope[name] = set.kind === 'list'
      ? { type: { base: 'List', args: [modelType(m)] }, value: Array.isArray(set.data) ? set.data : [], source: 'mock' }
      : { type: modelType(m), value: set.data, source: 'mock' };
  }
  for (const p of doc.providers || []) {
    const name = String(p?.name ?? '').trim();
    const m = modelByName(p?.output?.model, doc);
    if (!name || !m || Object.hasOwn(scope, name)) continue;
    const pv = providerPreview(p, doc);
    scope[name] = p.output.type === 'list'
      ? { type: { base: 'List', args: [modelType(m)] }, value: Array.isArray(pv?.data) ? pv.data : [], source: 'provider' }
      : { type: modelType(m), value: pv ? pv.data : undefined, source: 'provider' };
  }
  return scope;
}

function withName(scope, name, entry) {
  const s = newScope();
  for (const k of Object.keys(scope)) s[k] = scope[k];
  s[name] = entry;
  return s;
}

/** One scope per item of the node's repeat list; [] when it has no repeat, a non-list source, or no list value. */
export function repeatScopes(node, scope) {
  const src = node?.repeat?.source;
  if (!src) return [];
  const t = pathType(scope, src).type;
  if (!isListType(t)) return [];
  const v = resolve(scope, src);
  if (!Array.isArray(v)) return [];
  const alias = aliasOf(node);
  const itemType = t.args?.[0];
  return v.map((item) => withName(scope, alias, { type: itemType, value: item }));
}

/** The scope a node sees: the root scope plus, for each repeating ancestor, its first item (or just the alias's type). */
export function scopeFor(node, doc = state) {
  let scope = rootScope(doc);
  if (!node) return scope;
  // The live document has an id index; another one is looked up through a map made once.
  let lookup = getNode;
  if (doc !== state) {
    const byId = new Map();
    for (const n of doc.nodes || []) if (n) byId.set(n.id, n);
    lookup = (id) => byId.get(id);
  }
  const chain = [];
  let p = lookup(node.parentId);
  while (p && chain.length < MAX_DEPTH && !chain.includes(p)) {
    chain.push(p);
    p = lookup(p.parentId);
  }
  for (const anc of chain.reverse()) {
    if (!anc.repeat) continue;
    const items = repeatScopes(anc, scope);
    if (items.length) { scope = items[0]; continue; }
    const t = anc.repeat.source ? pathType(scope, anc.repeat.source).type : undefined;
    if (isListType(t)) scope = withName(scope, aliasOf(anc), { type: t.args?.[0] });
  }
  return scope;
}

const q = (s) => `"${s}"`;

/** {type} of a path in a scope, or {error} with the first problem. */
export function pathType(scope, path, doc = state) {
  const p = String(path ?? '');
  const parts = p.split('.').filter((x) => x !== '');
  if (!parts.length) return { error: 'empty path' };
  if (/[[\]]/.test(p)) {
    return { error: `paths can't index into a list (${q(p)}) — repeat over the list, or make a single-item mock set for the one item` };
  }
  const sc = scope || newScope();
  if (!Object.hasOwn(sc, parts[0])) {
    const names = Object.keys(sc);
    return { error: `${q(parts[0])} isn't in scope here (available: ${names.length ? names.join(', ') : 'no mock data yet'})` };
  }
  let type = sc[parts[0]].type;
  for (const field of parts.slice(1)) {
    const m = modelOfType(type, doc);
    if (!m) return { error: `${typeToString(type)} has no fields (${q(field)} in ${p})` };
    const f = (m.properties || []).find((x) => x.name === field);
    if (!f) {
      return { error: `${m.name} has no field ${q(field)} (it has ${(m.properties || []).map((x) => x.name).join(', ')})` };
    }
    type = f.type;
  }
  return { type };
}

/** The value at a path, or undefined when a step meets nothing; own members only. */
export function resolve(scope, path) {
  const parts = String(path ?? '').split('.').filter((x) => x !== '');
  if (!parts.length || !scope || !Object.hasOwn(scope, parts[0])) return undefined;
  let v = scope[parts[0]].value;
  for (const k of parts.slice(1)) {
    if (v === null || typeof v !== 'object' || !Object.hasOwn(v, k)) return undefined;
    v = v[k];
  }
  return v;
}

function isScalar(t, doc) {
  return plain(t) && (PRIMITIVES.includes(t.base) || !!enumByName(t.base, doc));
}

/** Whether a slot (text, src, fill, color, list, cond) takes a value of that type. */
export function slotAccepts(slot, type, doc = state) {
  if (!type) return false;
  switch (slot) {
    case 'text': return isScalar(type, doc) || (isListType(type) && isScalar(type.args?.[0], doc));
    case 'src': case 'fill': case 'color': return plain(type) && type.base === 'String';
    case 'list': return isListType(type);
    case 'cond': return !modelOfType(type, doc);
    default: return false;
  }
}

/** The path's problem for a slot, or null. */
export function pathError(scope, path, slot, doc = state) {
  const r = pathType(scope, path, doc);
  if (r.error) return r.error;
  if (!slotAccepts(slot, r.type, doc)) return `${path} is ${typeToString(r.type)}; this needs ${SLOT_HINT[slot]}`;
  return null;
}

/** Every path in scope that fits a slot, depth first, following nested models three levels down. */
export function pathOptions(scope, slot, doc = state) {
  const out = [];
  const walk = (path, type, source, depth) => {
    if (slotAccepts(slot, type, doc)) out.push({ path, type: typeToString(type), source });
    const m = modelOfType(type, doc);
    if (m && depth < OPTION_DEPTH) {
      for (const f of m.properties || []) walk(`${path}.${f.name}`, f.type, source, depth + 1);
    }
  };
  for (const name of Object.keys(scope || {})) {
    const e = scope[name];
    walk(name, e.type, e.source || 'item', 0);
  }
  return out;
}

/** True for the operators that take no value. */
export function isUnary(op) {
  return OPS.some((o) => o.value === op && o.unary);
}

const LEADING_NUMBER = /^\s*[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?/;

function asNumber(v) {
  if (typeof v === 'number') return v;
  const m = LEADING_NUMBER.exec(String(v ?? ''));
  return m ? Number(m[0]) : NaN;
}

const isEmptyValue = (v) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0);

/** Whether a condition holds in a scope; no condition, no path or an unknown operator holds. */
export function evalCond(cond, scope) {
  if (!cond || !cond.path) return true;
  const v = resolve(scope, cond.path);
  const empty = isEmptyValue(v);
  switch (cond.op) {
    case 'truthy': return !empty && v !== false && v !== 0;
    case 'falsy': return empty || v === false || v === 0;
    case 'empty': return empty;
    case 'notEmpty': return !empty;
    case '==': case '!=': {
      const eq = typeof v === 'number' ? v === asNumber(cond.value) : String(v ?? '') === String(cond.value ?? '');
      return cond.op === '==' ? eq : !eq;
    }
    case '>': return asNumber(v) > asNumber(cond.value);
    case '<': return asNumber(v) < asNumber(cond.value);
    case '>=': return asNumber(v) >= asNumber(cond.value);
    case '<=': return asNumber(v) <= asNumber(cond.value);
    default: return true;
  }
}

/** The first problem of a condition in a scope, or null. */
export function condError(scope, cond, doc = state) {
  if (!isObj(cond)) return 'a condition is { path, op, value }';
  if (!OP_VALUES.includes(cond.op)) return 'op is one of truthy, falsy, ==, !=, >, <, >=, <=, empty, notEmpty';
  const pe = pathError(scope, cond.path, 'cond', doc);
  if (pe) return pe;
  if (isUnary(cond.op)) return null;
  if (cond.value === undefined || cond.value === null || cond.value === '') return `${q(cond.op)} needs a value to compare with`;
  const t = pathType(scope, cond.path, doc).type;
  const en = plain(t) ? enumByName(t.base, doc) : undefined;
  if (en) {
    const names = (en.values || []).map((v) => v.name);
    if (!names.includes(String(cond.value))) return `${cond.path} is a ${en.name}: compare with one of ${names.join(', ')}`;
  }
  if (ORDERING.includes(cond.op) && !(plain(t) && (t.base === 'int' || t.base === 'double')) && !isListType(t)) {
    return `${q(cond.op)} compares numbers; ${cond.path} is ${typeToString(t)}`;
  }
  return null;
}

/** Text of a bound value: "" for nothing or an object, items joined by ", " for a list. */
export function asText(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map(asText).join(', ');
  if (typeof value === 'object') return '';
  return String(value);
}

/** The node as its bindings show it in a scope: a read-through view, or the node itself without bindings. */
export function viewOf(node, scope) {
  const b = node?.bind;
  if (!isObj(b)) return node;
  const view = Object.create(node);
  if (b.text) {
    const v = resolve(scope, b.text);
    if (v !== undefined) view.text = asText(v);
  }
  if (b.src) {
    const v = resolve(scope, b.src);
    if (typeof v === 'string' && v !== '') view.src = v;
  }
  if (b.fill) {
    const v = resolve(scope, b.fill);
    if (isHex(v)) {
      view.fill = v;
      view.colorId = null;
      view.fillType = 'solid';
      view.alpha = 1;
    }
  }
  return view;
}

/** The hex colour a text's colour binding gives, or null. */
export function boundColor(node, scope) {
  const p = node?.bind?.color;
  if (!p) return null;
  const v = resolve(scope, p);
  return isHex(v) ? v : null;
}

/** Where a tap goes: the first conditional route that holds, else the action's own target, else null. */
export function routeTarget(action, scope, doc = state) {
  if (!action || action.type !== 'navigate') return null;
  const exists = (id) => !!id && (doc.nodes || []).some((n) => n && n.id === id);
  for (const r of Array.isArray(action.routes) ? action.routes : []) {
    if (r && exists(r.target) && evalCond(r.when, scope)) return r.target;
  }
  return exists(action.targetFrameId) ? action.targetFrameId : null;
}

let drawnScopes = [];

/** Forgets the scopes of the last render's repeated copies. */
export function resetScopes() {
  drawnScopes = [];
}

/** The scopes remembered since the last reset, oldest first (the live list: read it, never change it). */
export function drawnScopeList() {
  return drawnScopes;
}

/** Remembers a drawn copy's scope; answers its index as text for `data-scope`. */
export function registerScope(scope) {
  drawnScopes.push(scope);
  return String(drawnScopes.length - 1);
}

/** The scope of the nearest drawn copy at or above an element; the root scope when there is none. */
export function scopeOfElement(el) {
  const host = el?.closest ? el.closest('[data-scope]') : null;
  if (host) {
    const raw = host.getAttribute('data-scope');
    const i = /^\d+$/.test(raw || '') ? Number(raw) : -1;
    if (i >= 0 && i < drawnScopes.length) return drawnScopes[i];
  }
  return rootScope();
}

// ---- tap actions ----
//
// The inspector's interaction section and Connect mode edit the same
// `action` field; these rules are theirs (and Claude's tools'). None of them
// commits: the caller does.

/** Stack modes of a navigation, by value, with their short labels. */
export const MODE_SHORT = Object.freeze({ push: 'Push', replace: 'Replace', clear: 'Clear stack' });
/** Transitions of a navigation, by value, with their short labels. */
export const TRANS_SHORT = Object.freeze({ platform: 'Platform', fade: 'Fade', slideRight: 'Slide', none: 'None' });

const NO_ACTION = () => ({ type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' });
const own = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

/** Where a node's link arrow points: its navigate target, else the target of its first route that has one; null otherwise. */
export function linkTarget(node) {
  const a = node?.action;
  if (!isObj(a) || a.type !== 'navigate') return null;
  if (a.targetFrameId) return a.targetFrameId;
  for (const r of Array.isArray(a.routes) ? a.routes : []) if (r && r.target) return r.target;
  return null;
}

/** The node's action, made a navigate action (no target, push, platform) when it is not one; routes are kept. */
export function ensureNavigate(node) {
  if (!isObj(node.action)) node.action = NO_ACTION();
  const a = node.action;
  if (a.type !== 'navigate') {
    a.type = 'navigate';
    a.targetFrameId = null;
    a.mode = 'push';
    a.transition = 'platform';
  }
  if (!own(a, 'mode') || !MODE_SHORT[a.mode]) a.mode = 'push';
  if (!own(a, 'transition') || !TRANS_SHORT[a.transition]) a.transition = 'platform';
  return a;
}

/** Makes a tap navigate to that screen, keeping the mode, transition and routes. */
export function linkTo(node, targetId) {
  const a = isObj(node.action) ? node.action : (node.action = NO_ACTION());
  a.type = 'navigate';
  a.targetFrameId = targetId;
  if (!MODE_SHORT[a.mode]) a.mode = 'push';
  if (!TRANS_SHORT[a.transition]) a.transition = 'platform';
  return a;
}

/** Removes a node's link and its routes: the action goes back to none. */
export function unlink(node) {
  node.action = NO_ACTION();
  return node.action;
}

/** Appends an empty conditional route (a navigate action is made when needed); the new route. */
export function addRoute(node) {
  const a = ensureNavigate(node);
  if (!Array.isArray(a.routes)) a.routes = [];
  const route = { when: { path: '', op: 'truthy' }, target: null };
  a.routes.push(route);
  return route;
}

/** Removes one conditional route; the list goes when its last route does. False when there is no such route. */
export function removeRoute(node, index) {
  const routes = node?.action?.routes;
  if (!Array.isArray(routes) || index < 0 || index >= routes.length) return false;
  routes.splice(index, 1);
  if (!routes.length) delete node.action.routes;
  return true;
}

/** The screens of a document: frames at the top level or directly in a section, in document order. */
export function screensOf(doc = state) {
  const byId = new Map();
  for (const n of doc.nodes || []) if (n) byId.set(n.id, n);
  return (doc.nodes || []).filter((n) => n && n.type === 'frame'
    && (n.parentId == null || byId.get(n.parentId)?.type === 'section'));
}

/**
 * How many other screens hold a layer whose tap navigates to this frame:
 * each linking layer counts for the screen it sits in (conditional routes
 * do not count), the frame itself never.
 */
export function linkingScreens(frame, doc = state) {
  if (!frame) return 0;
  const byId = new Map();
  for (const n of doc.nodes || []) if (n) byId.set(n.id, n);
  const screenOf = (node) => {
    let screen = null;
    const seen = new Set();
    for (let n = node; n && !seen.has(n) && seen.size < MAX_DEPTH; n = byId.get(n.parentId)) {
      seen.add(n);
      const parent = n.parentId == null ? null : byId.get(n.parentId);
      if (n.type === 'frame' && (n.parentId == null || parent?.type === 'section')) screen = n;
    }
    return screen;
  };
  const found = new Set();
  for (const n of doc.nodes || []) {
    const a = n?.action;
    if (!isObj(a) || a.type !== 'navigate' || a.targetFrameId !== frame.id) continue;
    const s = screenOf(n);
    if (s && s !== frame) found.add(s.id);
  }
  return found.size;
}
