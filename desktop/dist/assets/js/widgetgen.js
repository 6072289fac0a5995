// Flutter widget generator: one screen frame or component master becomes one
// Dart widget expression. The tree is first built as widget calls
// { name, pos, props, child, children } (plus raw blocks and collection-for
// items), then printed. While building, a generation context records what the
// text needs (imports, the hex-colour helper, icon and image assets) so the
// project generator can write import lines and zip entries.
//
// Everything that lands in Dart source from the person's own text goes through
// `dartStr` (string literals) or through the identifier table of `exportNames`,
// so a name or text typed in the editor can never break out of its place.

import { state } from './state.js';
import { isAutoWidth } from './nodes.js';
import { rootScope, aliasOf } from './data.js';
import { isImageRef, refId, exportImageData } from './images.js';
import { FLUTTER_NAMES, EXPORT_TYPE_NAMES, WIDGET_CLASS_NAMES, FLUTTER_TOP_LEVEL } from './validate.js';

// Words Dart reserves outright; no generated name and no field read in a path may be one.
const RESERVED_WORDS = ['assert', 'break', 'case', 'catch', 'class', 'const', 'continue', 'default',
  'do', 'else', 'enum', 'extends', 'false', 'final', 'finally', 'for', 'if', 'in', 'is', 'new',
  'null', 'rethrow', 'return', 'super', 'switch', 'this', 'throw', 'true', 'try', 'var', 'void',
  'while', 'with', 'async', 'await', 'yield'];

// Reserved words plus built-in and contextual identifiers: names we make up never take one.
export const DART_RESERVED = new Set([...RESERVED_WORDS,
  'abstract', 'as', 'covariant', 'deferred', 'dynamic', 'export', 'extension', 'external',
  'factory', 'Function', 'get', 'implements', 'import', 'interface', 'late', 'library', 'mixin',
  'operator', 'part', 'required', 'set', 'static', 'typedef', 'sync', 'hide', 'show', 'on',
  'base', 'sealed', 'when', 'inline', 'native', 'patch', 'augment']);

// Members every Dart object has; a generated member of the same name would clash.
const OBJECT_MEMBERS = ['hashCode', 'runtimeType', 'toString', 'noSuchMethod'];

// Component class names the generator would otherwise confuse with Flutter widgets; the list of
// every type name the exported code declares or imports lives with the gate, which reads it too.
export { FLUTTER_NAMES };

const WIDGET_CLASS_NAMES_SET = new Set(WIDGET_CLASS_NAMES);
const FLUTTER_TOP_LEVEL_SET = new Set(FLUTTER_TOP_LEVEL);

/** The import prefix of the model files whose enums a screen compares with, so no enum name can clash there. */
export const ENUM_PREFIX = 'model_enums';

const ALIGN_MAIN = { left: 'start', center: 'center', right: 'end', top: 'start', bottom: 'end' };
const ALIGN_2D = {
  'left-top': 'topLeft', 'center-top': 'topCenter', 'right-top': 'topRight',
  'left-center': 'centerLeft', 'center-center': 'center', 'right-center': 'centerRight',
  'left-bottom': 'bottomLeft', 'center-bottom': 'bottomCenter', 'right-bottom': 'bottomRight',
};
const FIT = { cover: 'cover', contain: 'contain', fill: 'fill', fitWidth: 'fitWidth', fitHeight: 'fitHeight' };
export const IMG_EXT = {
  'image/png': 'png', 'image/jpeg': 'jpg', 'image/jpg': 'jpg', 'image/gif': 'gif',
  'image/webp': 'webp', 'image/bmp': 'bmp', 'image/svg+xml': 'svg',
};
const WEIGHTS = new Set(['100', '200', '300', '400', '500', '600', '700', '800', '900']);
// Components written in place stop here, which ends self-containing components.
const MAX_INLINE = 8;
const ORDERING = ['>', '<', '>=', '<='];
const HEX = /^#?[0-9a-fA-F]{3,8}$/;
const IDENT = /^[A-Za-z][A-Za-z0-9_]*$/;

// ---------------------------------------------------------------- literals

/** A finite number as a Dart literal; whole numbers past 2^53 are written as doubles, since Dart ints stop at 2^63. */
export function numLit(n) {
  if (!Number.isFinite(n)) return '0';
  if (Number.isInteger(n) && !Number.isSafeInteger(n)) return n.toExponential();
  return String(Object.is(n, -0) ? 0 : n);
}

/** A number as Dart text: non-numbers and non-finite values count as 0; at most two decimals. */
export function d(v) {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  if (Number.isInteger(n)) return numLit(n);
  return numLit(Math.round(n * 100) / 100);
}

/** Single-quoted Dart string literal of any text: backslash, quote, `$` and control characters escaped. */
export function dartStr(text) {
  const s = text == null ? '' : String(text);
  let out = "'";
  for (let i = 0; i < s.length; i++) {
    const ch = s[i];
    const c = s.charCodeAt(i);
    if (ch === '\\') out += '\\\\';
    else if (ch === "'") out += "\\'";
    else if (ch === '$') out += '\\$';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (c < 0x20 || c === 0x7f) out += '\\x' + c.toString(16).padStart(2, '0');
    else if (c >= 0xd800 && c <= 0xdfff) {
      const next = s.charCodeAt(i + 1);
      if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) { out += ch + s[i + 1]; i++; }
      // A lone surrogate cannot be written as UTF-8; keep it as an escape.
      else out += '\\u' + c.toString(16).padStart(4, '0');
    } else out += ch;
  }
  return out + "'";
}

/** True for a hex colour text: "#" optional, then 3 to 8 hex digits. */
export function isHexColor(v) {
  return typeof v === 'string' && HEX.test(v.trim());
}

/** `Color(0xAARRGGBB)` of a hex colour and an alpha in 0..1 (1 when absent); unreadable hex gives black. */
export function hexToArgb(hex, alpha = 1) {
  let h = String(hex ?? '').trim().replace(/^#/, '');
  if (!/^[0-9a-fA-F]*$/.test(h)) h = '';
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  h = h.slice(0, 6).padEnd(6, '0').toUpperCase();
  let a = typeof alpha === 'number' && Number.isFinite(alpha) ? alpha : 1;
  a = Math.min(1, Math.max(0, a));
  const aa = Math.round(a * 255).toString(16).toUpperCase().padStart(2, '0');
  return `Color(0x${aa}${h})`;
}

/** djb2 over UTF-16 code units, in base 36; "" gives "45h". */
export function hashStr(text) {
  const s = String(text ?? '');
  let h = 5381;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 33) + s.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

// ---------------------------------------------------------------- identifiers

/** A design name as the checks read it and the export writes it: trimmed of every Unicode space. */
export const trimmed = (name) => String(name ?? '').trim();

// Field names that cannot stand as a member of the generated class: the syntax of a member
// declaration claims them, or a member of that name would hide a type the class uses.
const UNFIT_MEMBERS = new Set(['get', 'set', 'operator', ...[...EXPORT_TYPE_NAMES].filter((n) => /^[a-z]/.test(n))]);

/**
 * How each field of a model appears in Dart, in property order: `key` (its
 * trimmed name, the JSON key and the name data paths use), `member` (the
 * class's field: the key itself unless it is unfit as a member, which gets
 * "_" appended) and `param` (the named constructor parameter: the member,
 * except that a private member, one starting with "_", gets a public name
 * made from it, since named parameters cannot be private).
 */
export function fieldIdents(model) {
  const props = (model?.properties || []).filter(Boolean);
  const keys = props.map((p) => trimmed(p.name));
  const taken = new Set(keys.filter((k) => !UNFIT_MEMBERS.has(k)));
  const members = keys.map((k) => {
    if (!UNFIT_MEMBERS.has(k)) return k;
    let m = k + '_';
    while (taken.has(m)) m += '_';
    taken.add(m);
    return m;
  });
  const params = new Set(members.filter((m) => !m.startsWith('_')));
  return props.map((p, i) => {
    const member = members[i];
    let param = member;
    if (member.startsWith('_')) {
      param = member.replace(/^_+/, '');
      if (!param) param = 'field';
      else if (/^[0-9]/.test(param)) param = 'field' + param;
      while (params.has(param) || RESERVED_WORDS.includes(param) || UNFIT_MEMBERS.has(param) || DART_RESERVED.has(param)) param += '_';
      params.add(param);
    }
    return { prop: p, key: keys[i], member, param };
  });
}

/** Whether `name` can stand as a generated Dart name: ASCII, no leading underscore, not reserved. */
export function validIdent(name) {
  return typeof name === 'string' && IDENT.test(name) && !DART_RESERVED.has(name);
}

/**
 * A lowerCamel identifier from any text: pieces of ASCII letters and digits,
 * joined with each later piece capitalised; a leading digit gets `fallback` in
 * front; nothing left gives `fallback`.
 */
export function camelIdent(text, fallback) {
  const parts = String(text ?? '').split(/[^A-Za-z0-9]+/).filter(Boolean);
  if (!parts.length) return fallback;
  let s = parts.map((p, i) => (i === 0 ? p : p[0].toUpperCase() + p.slice(1))).join('');
  s = s[0].toLowerCase() + s.slice(1);
  if (/^[0-9]/.test(s)) s = fallback + s;
  return s;
}

/** `base`, or `base` with "_" appended until it is valid and not in `taken`; the result is added to `taken`. */
export function uniqueIdent(base, taken, extraBad = null) {
  let s = base;
  while (!validIdent(s) || taken.has(s) || (extraBad && extraBad.has(s))) s += '_';
  taken.add(s);
  return s;
}

/**
 * The component's class name: master name, else component name, else
 * "Component", pieces capitalised and joined; a leading digit gets "C", a
 * Flutter widget name gets "Widget".
 */
export function componentClass(component, doc = state) {
  const master = component && findNode(doc, component.rootId);
  const raw = (master && master.name) || (component && component.name) || 'Component';
  let s = String(raw).split(/[^A-Za-z0-9]+/).filter(Boolean).map((p) => p[0].toUpperCase() + p.slice(1)).join('');
  if (!s) s = 'Component';
  if (/^[0-9]/.test(s)) s = 'C' + s;
  if (FLUTTER_NAMES.includes(s)) s += 'Widget';
  return s;
}

function findNode(doc, id) {
  if (doc.__index) return doc.__index.get(id);
  return (doc.nodes || []).find((n) => n && n.id === id);
}

/**
 * One table of every Dart name the export derives from design names, shared
 * by all files of one export so that a colour, style, theme, mock set,
 * provider or component has the same identifier everywhere and no two collide
 * or take a reserved word.
 */
export function exportNames(doc = state) {
  const names = {
    colors: new Map(), themes: new Map(), typos: new Map(), mocks: new Map(), providers: new Map(),
    components: new Map(), endpoints: new Map(), typeNames: new Set(),
  };
  for (const m of doc.models || []) if (m && trimmed(m.name)) names.typeNames.add(trimmed(m.name));
  for (const e of doc.enums || []) if (e && trimmed(e.name)) names.typeNames.add(trimmed(e.name));

  const colorTaken = new Set(['of', 'copyWith', 'lerp', 'type', 'other', 't', 'context', ...OBJECT_MEMBERS]);
  for (const c of doc.colors || []) if (c) names.colors.set(c.id, uniqueIdent(camelIdent(c.name, 'color'), colorTaken));
  // Theme constants live in the same class as the colour fields, so they share one namespace.
  const themeTaken = new Set(colorTaken);
  for (const t of doc.themes || []) if (t) names.themes.set(t.id, uniqueIdent(camelIdent(t.name, 'theme'), themeTaken));
  const typoTaken = new Set(OBJECT_MEMBERS);
  for (const t of doc.typography || []) if (t) names.typos.set(t.id, uniqueIdent(camelIdent(t.name, 'style'), typoTaken));

  // Mock sets and providers are read by name in screens; the screen's own locals stay free.
  const rootTaken = new Set(['context', 'ref', 'widget', 'mounted', 'setState', 'initState', 'dispose',
    'build', 'print', 'identical', ...OBJECT_MEMBERS]);
  for (const s of doc.mockSets || []) {
    const key = String(s?.name ?? '').trim();
    // A mock set is a top-level name of its own file, imported beside Flutter's, so it also
    // keeps clear of Flutter's top-level names (a provider is a local of the screen and may take them).
    if (s && key && !names.mocks.has(key)) names.mocks.set(key, uniqueIdent(camelIdent(key, 'mock'), rootTaken, FLUTTER_TOP_LEVEL_SET));
  }
  for (const p of doc.providers || []) {
    if (!p || names.providers.has(p.id)) continue;
    // The notifier class made from the name must not take a model's or enum's name either.
    let id = camelIdent(String(p.name ?? '').trim(), 'provider');
    // Nor a type the code imports, and its provider variable must not take a mock set's name.
    const clash = (x) => { const nn = notifierNames(x); return names.typeNames.has(nn.cls) || EXPORT_TYPE_NAMES.has(nn.cls) || rootTaken.has(nn.provider); };
    while (!validIdent(id) || rootTaken.has(id) || clash(id)) id += '_';
    rootTaken.add(id);
    names.providers.set(p.id, id);
  }
  // Endpoint methods sit in the notifier beside what Riverpod gives it.
  for (const p of doc.providers || []) {
    const taken = new Set(['build', 'state', 'ref', 'future', 'update', 'listenSelf', 'runBuild',
      'updateShouldNotify', 'utils', 'response', 'printLine', ...OBJECT_MEMBERS]);
    for (const a of p?.apis || []) if (a) names.endpoints.set(a.id, uniqueIdent(camelIdent(a.name, 'endpoint'), taken));
  }
  // Component classes sit beside models, enums and the notifier classes in the screens that import them.
  const classTaken = new Set([...names.typeNames, ...[...names.providers.values()].map((id) => notifierNames(id).cls)]);
  for (const c of doc.components || []) {
    if (!c) continue;
    let cls = componentClass(c, doc);
    while (EXPORT_TYPE_NAMES.has(cls) || WIDGET_CLASS_NAMES_SET.has(cls) || DART_RESERVED.has(cls)) cls += 'Widget';
    while (classTaken.has(cls) || !validIdent(cls)) cls += 'X';
    classTaken.add(cls);
    names.components.set(c.id, cls);
  }
  return names;
}

/** The Dart name a provider is read by in screens. */
export function providerIdent(names, provider) {
  return names.providers.get(provider.id) || 'provider';
}

/** `<Name>Notifier` of a provider's identifier, and the generated provider variable. */
export function notifierNames(ident) {
  const cls = ident[0].toUpperCase() + ident.slice(1) + 'Notifier';
  return { cls, provider: cls[0].toLowerCase() + cls.slice(1) + 'Provider' };
}

// ---------------------------------------------------------------- printing

function W(name, props = [], extra = {}) {
  return { name, pos: extra.pos || [], props, child: extra.child, children: extra.children };
}

const INDENTS = [];
const ind = (n) => INDENTS[n] ?? (INDENTS[n] = '  '.repeat(n));

/** Dart text of a widget call at an indentation level; null prints as `const SizedBox()`. */
export function printW(w, level = 0) {
  if (w == null) return 'const SizedBox()';
  if (typeof w === 'string') return w;
  const out = { text: '' };
  emitW(w, level, out);
  return out.text;
}

// printW's text appended to `out.text`: a screen's widget tree is deep,
// and joining each level's text into its parent's copied every line once per level.
function emitW(w, level, out) {
  if (w == null) {
    out.text += 'const SizedBox()';
    return;
  }
  if (typeof w === 'string') {
    out.text += w;
    return;
  }
  if (w.raw) {
    out.text += w.raw.map((l, i) => (i === 0 ? l : ind(level) + l)).join('\n');
    return;
  }
  if (w.forEach) {
    const f = w.forEach;
    out.text += `for (final ${f.as} in ${f.src})`;
    if (f.children.length === 1) {
      out.text += ' ';
      emitW(f.children[0], level, out);
      return;
    }
    out.text += ' ...[';
    for (const c of f.children) {
      out.text += '\n' + ind(level + 1);
      emitW(c, level + 1, out);
      out.text += ',';
    }
    out.text += '\n' + ind(level) + ']';
    return;
  }
  const pos = w.pos || [];
  const props = w.props || [];
  const kids = w.children;
  if (!pos.length && !props.length && w.child === undefined && !kids) {
    out.text += `${w.name}()`;
    return;
  }
  out.text += `${w.name}(`;
  const inner = ind(level + 1);
  for (const p of pos) {
    out.text += '\n' + inner;
    emitW(p, level + 1, out);
    out.text += ',';
  }
  for (const [k, v] of props) {
    out.text += '\n' + inner + `${k}: `;
    emitW(v, level + 1, out);
    out.text += ',';
  }
  if (w.child !== undefined) {
    out.text += '\n' + inner + 'child: ';
    emitW(w.child, level + 1, out);
    out.text += ',';
  }
  if (kids) {
    out.text += '\n' + inner + 'children: [';
    for (const c of kids) {
      out.text += '\n' + ind(level + 2);
      emitW(c, level + 2, out);
      out.text += ',';
    }
    out.text += '\n' + inner + '],';
  }
  out.text += '\n' + ind(level) + ')';
}

// ---------------------------------------------------------------- context

function indexDoc(doc) {
  const byId = new Map();
  for (const n of doc.nodes || []) if (n && n.id != null) byId.set(n.id, n);
  return {
    doc, byId,
    colors: new Map((doc.colors || []).filter(Boolean).map((c) => [c.id, c])),
    typos: new Map((doc.typography || []).filter(Boolean).map((t) => [t.id, t])),
    comps: new Map((doc.components || []).filter(Boolean).map((c) => [c.id, c])),
    models: new Map((doc.models || []).filter(Boolean).map((m) => [m.name, m])),
    enums: new Map((doc.enums || []).filter(Boolean).map((e) => [e.name, e])),
    standalone: new Map(), fields: new Map(),
  };
}

/**
 * Shared per-export state: the document's lookups, the identifier table and
 * the image lookup (image id to fetched data URI, or null; by default the
 * bytes the page fetched before the export).
 */
export function makeGenEnv(doc = state, { names = null, imageData = null } = {}) {
  const idx = indexDoc(doc);
  idx.names = names || exportNames(doc);
  idx.imageData = typeof imageData === 'function' ? imageData : exportImageData;
  idx.rootScope = buildRootScope(idx);
  return idx;
}

function buildRootScope(env) {
  const scope = new Map();
  const rs = rootScope(env.doc);
  for (const key of Object.keys(rs)) {
    const e = rs[key];
    if (e.source === 'mock') scope.set(key, { type: e.type, set: key, ident: env.names.mocks.get(key) });
    else {
      const p = (env.doc.providers || []).find((x) => x && String(x.name ?? '').trim() === key);
      if (p) scope.set(key, { type: e.type, provider: p, ident: providerIdent(env.names, p) });
    }
  }
  return scope;
}

/** A fresh generation context: flags, assets and what the tree read. */
export function newCtx(env, routeName = null) {
  return {
    env, routeName,
    screenutil: false, colors: false, typo: false, svg: false, hexColor: false, routes: false,
    icons: new Map(), images: new Map(),
    mocks: new Set(), providers: [], enums: new Set(), components: new Set(),
    scope: new Map(env.rootScope), aliases: new Set(), inline: 0,
  };
}

// ---------------------------------------------------------------- data paths

// Field and enum value names come from the design as declared; any name Dart accepts as a member will do.
const memberName = (n) => typeof n === 'string' && IDENT.test(n) && !RESERVED_WORDS.includes(n);

function fieldIdentsOf(env, model) {
  let f = env.fields.get(model);
  if (!f) { f = fieldIdents(model); env.fields.set(model, f); }
  return f;
}

const isModelType = (env, t) => !!t && !(t.args && t.args.length) && env.models.has(t.base);
const isEnumType = (env, t) => !!t && !(t.args && t.args.length) && env.enums.has(t.base);
const isListType = (t) => !!t && (t.base === 'List' || t.base === 'Set');

/** { expr, type, nullable } of a data path in the context's scope, or null when it does not resolve. */
export function dataPath(ctx, path) {
  const raw = String(path ?? '');
  if (/[[\]]/.test(raw)) return null;
  const parts = raw.split('.').filter((p) => p !== '');
  if (!parts.length || !ctx.scope.has(parts[0])) return null;
  const root = ctx.scope.get(parts[0]);
  let expr = root.ident;
  let nullable = false;
  if (root.set != null) ctx.mocks.add(root.set);
  if (root.provider) {
    if (!ctx.providers.includes(root.provider)) ctx.providers.push(root.provider);
    nullable = true;
  }
  let type = root.type;
  for (const field of parts.slice(1)) {
    if (!isModelType(ctx.env, type)) return null;
    const m = ctx.env.models.get(type.base);
    const fi = fieldIdentsOf(ctx.env, m).find((x) => x.key === field);
    // A field that cannot be a Dart name never made it into the model class, and a private one
    // cannot be read from another file.
    if (!fi || !memberName(fi.member) || fi.member.startsWith('_')) return null;
    expr += (nullable ? '?.' : '.') + fi.member;
    if (fi.prop.required === false) nullable = true;
    type = fi.prop.type;
  }
  return { expr, type, nullable };
}

function boundTextExpr(ctx, p) {
  const { expr: e, type: t, nullable: n } = p;
  if (t && t.base === 'String' && !(t.args && t.args.length)) return n ? `${e} ?? ''` : e;
  if (isEnumType(ctx.env, t)) return n ? `${e}?.name ?? ''` : `${e}.name`;
  if (isListType(t)) {
    const item = t.args && t.args[0];
    const tail = isEnumType(ctx.env, item) ? "map((e) => e.name).join(', ')" : "join(', ')";
    return n ? `${e}?.${tail} ?? ''` : `${e}.${tail}`;
  }
  return n ? `'\${${e} ?? ''}'` : `'\${${e}}'`;
}

/** A colour read from data: `_hexColor(e)`, and the screen file gets that helper. */
export function boundHexColor(ctx, p) {
  ctx.hexColor = true;
  return `_hexColor(${p.expr})`;
}

function numberLit(v) {
  const n = typeof v === 'number' ? v : Number(String(v ?? '').trim());
  if (String(v ?? '').trim() === '' || !Number.isFinite(n)) return null;
  return numLit(n);
}

/** Dart test of a condition { path, op, value }, or null when it does not convert. */
export function condExpr(ctx, cond) {
  if (!cond || !cond.path) return null;
  const op = cond.op;
  const known = ['truthy', 'falsy', 'empty', 'notEmpty', '==', '!=', ...ORDERING];
  if (!known.includes(op)) return null;
  const p = dataPath(ctx, cond.path);
  if (!p) return null;
  const { expr: e, type: t, nullable: n } = p;
  const base = t && t.base;
  const stringy = base === 'String' || isListType(t);
  const emptyTest = stringy ? (n ? `(${e}?.isEmpty ?? true)` : `${e}.isEmpty`) : `${e} == null`;
  let truthy;
  if (base === 'bool') truthy = `${e} == true`;
  else if (base === 'int' || base === 'double') truthy = `(${e} ?? 0) != 0`;
  else if (stringy) truthy = `!${emptyTest}`;
  else truthy = `${e} != null`;
  if (op === 'truthy') return truthy;
  if (op === 'falsy') return `!(${truthy})`;
  if (op === 'empty') return emptyTest;
  if (op === 'notEmpty') return emptyTest.startsWith('(') ? `!${emptyTest}` : `!(${emptyTest})`;
  if (op === '==' || op === '!=') {
    let lit;
    if (isEnumType(ctx.env, t)) {
      const en = ctx.env.enums.get(base);
      const v = String(cond.value ?? '').trim();
      // Only a real value of the enum can become `Enum.value` in source; the enum is reached
      // through the prefix of its import, so its name cannot clash with a Flutter class.
      if (!(en.values || []).some((x) => x && trimmed(x.name) === v) || !memberName(v)) return null;
      ctx.enums.add(base);
      lit = `${ENUM_PREFIX}.${trimmed(base)}.${v}`;
    } else if (base === 'int' || base === 'double') {
      lit = numberLit(cond.value);
      if (lit == null) return null;
    } else if (base === 'bool') {
      lit = cond.value === true || String(cond.value).trim() === 'true' ? 'true' : 'false';
    } else lit = dartStr(cond.value);
    return `${e} ${op} ${lit}`;
  }
  // Ordering needs a number on both sides; anything else would not compile.
  const num = numberLit(cond.value);
  if (num == null) return null;
  let left;
  if (isListType(t)) left = n ? `(${e}?.length ?? 0)` : `${e}.length`;
  else if (base === 'int' || base === 'double') left = n ? `(${e} ?? 0)` : e;
  else return null;
  return `${left} ${op} ${num}`;
}

// ---------------------------------------------------------------- colours

function literalColor(hex, alpha = 1) {
  if (hex == null || hex === 'transparent' || !isHexColor(hex)) return 'Colors.transparent';
  return hexToArgb(hex, alpha);
}

function colorVar(ctx, id) {
  if (id == null || !ctx.env.colors.has(id)) return null;
  ctx.colors = true;
  return `VColors.of(context).${ctx.env.names.colors.get(id)}`;
}

const LEGACY = ['row', 'column', 'wrap', 'stack'];

// A field the node lacks reads as its type's default, as everywhere else in the editor.
function fillOf(node) { return node.fill !== undefined ? node.fill : node.type === 'frame' ? '#ffffff' : 'transparent'; }
function strokeOf(node) { return node.stroke !== undefined ? node.stroke : LEGACY.includes(node.type) ? '#c7c7c7' : 'transparent'; }
function strokeWOf(node) { return node.strokeW !== undefined ? node.strokeW : LEGACY.includes(node.type) ? 1 : 0; }
function textColorOf(node) { return node.color !== undefined ? node.color : '#1a1a1a'; }

function solidColor(ctx, node) {
  const v = colorVar(ctx, node.colorId);
  if (v) return v;
  const fill = fillOf(node);
  if (fill != null && fill !== 'transparent' && isHexColor(fill)) return hexToArgb(fill, 1);
  return null;
}

// ---------------------------------------------------------------- sizes

const sw = (ctx, v) => { ctx.screenutil = true; return `${d(v)}.w`; };
const sh = (ctx, v) => { ctx.screenutil = true; return `${d(v)}.h`; };
const sr = (ctx, v) => { ctx.screenutil = true; return `${d(v)}.r`; };
const num0 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function sizeProps(ctx, node, skip) {
  const out = [];
  const wm = node.wMode || 'fixed';
  const hm = node.hMode || 'fixed';
  if (skip !== 'w') {
    if (wm === 'fixed') out.push(['width', sw(ctx, node.w)]);
    else if (wm === 'fill') out.push(['width', 'double.infinity']);
  }
  if (skip !== 'h') {
    if (hm === 'fixed') out.push(['height', sh(ctx, node.h)]);
    else if (hm === 'fill') out.push(['height', 'double.infinity']);
  }
  return out;
}

function edgeInsets(ctx, e) {
  if (!e) return null;
  const t = num0(e.t); const r = num0(e.r); const b = num0(e.b); const l = num0(e.l);
  if (!t && !r && !b && !l) return null;
  if (l === r && t === b) {
    const parts = [];
    if (l) parts.push(`horizontal: ${sw(ctx, l)}`);
    if (t) parts.push(`vertical: ${sh(ctx, t)}`);
    return `EdgeInsets.symmetric(${parts.join(', ')})`;
  }
  return `EdgeInsets.only(left: ${sw(ctx, l)}, top: ${sh(ctx, t)}, right: ${sw(ctx, r)}, bottom: ${sh(ctx, b)})`;
}

function radiusExpr(ctx, node) {
  if (node.shape === 'circle') return null;
  if (node.radiusMode === 'corners') {
    const r = node.radii || {};
    const tl = num0(r.tl); const tr = num0(r.tr); const br = num0(r.br); const bl = num0(r.bl);
    if (!tl && !tr && !br && !bl) return null;
    return `BorderRadius.only(topLeft: Radius.circular(${sr(ctx, tl)}), topRight: Radius.circular(${sr(ctx, tr)}), `
      + `bottomRight: Radius.circular(${sr(ctx, br)}), bottomLeft: Radius.circular(${sr(ctx, bl)}))`;
  }
  const rad = num0(node.radius);
  return rad > 0 ? `BorderRadius.circular(${sr(ctx, rad)})` : null;
}

function gradientExpr(node) {
  const g = node.gradient || { angle: 90, stops: [] };
  const stops = (Array.isArray(g.stops) ? g.stops : []).filter(Boolean).slice()
    .sort((a, b) => num0(a.pos) - num0(b.pos));
  const colors = `[${stops.map((s) => literalColor(s.color, s.alpha ?? 1)).join(', ')}]`;
  const pos = `[${stops.map((s) => d(num0(s.pos) / 100)).join(', ')}]`;
  if (node.fillType === 'radial') return `RadialGradient(colors: ${colors}, stops: ${pos})`;
  const angle = typeof g.angle === 'number' ? g.angle : 90;
  return `LinearGradient(colors: ${colors}, stops: ${pos}, transform: GradientRotation(${d(angle * Math.PI / 180)}))`;
}

function decorationExpr(ctx, node) {
  const props = [];
  const bound = node.bind && node.bind.fill ? dataPath(ctx, node.bind.fill) : null;
  if (bound) props.push(['color', boundHexColor(ctx, bound)]); else {
    const v = colorVar(ctx, node.colorId);
    if (v) props.push(['color', v]);
    else if (node.fillType === 'linear' || node.fillType === 'radial') props.push(['gradient', gradientExpr(node)]);
    else {
      const c = solidColor(ctx, node);
      if (c) props.push(['color', c]);
    }
  }
  if (num0(strokeWOf(node)) > 0) {
    const stroke = strokeOf(node);
    const c = colorVar(ctx, node.strokeColorId)
      || (stroke && stroke !== 'transparent' && isHexColor(stroke) ? hexToArgb(stroke, 1) : 'Colors.black');
    props.push(['border', `Border.all(color: ${c}, width: ${sw(ctx, strokeWOf(node))})`]);
  }
  if (node.shape === 'circle') props.push(['shape', 'BoxShape.circle']);
  else {
    const r = radiusExpr(ctx, node);
    if (r) props.push(['borderRadius', r]);
  }
  const shadows = Array.isArray(node.shadows) ? node.shadows.filter(Boolean) : [];
  if (shadows.length) {
    const list = shadows.map((s) => {
      const c = colorVar(ctx, s.colorId) || hexToArgb('#000000', s.alpha ?? 0.25);
      return `BoxShadow(color: ${c}, offset: Offset(${sw(ctx, s.x)}, ${sh(ctx, s.y)}), `
        + `blurRadius: ${sr(ctx, s.blur)}, spreadRadius: ${sr(ctx, s.spread)})`;
    });
    props.push(['boxShadow', `[${list.join(', ')}]`]);
  }
  return props.length ? W('BoxDecoration', props) : null;
}

// ---------------------------------------------------------------- tree

function flexKind(node) {
  if (['row', 'column', 'wrap'].includes(node.type)) return node.type;
  if ((node.type === 'frame' || node.type === 'container') && ['row', 'column', 'wrap'].includes(node.layout)) return node.layout;
  return null;
}

function isStackNode(node) {
  return node.type === 'stack' || node.type === 'section'
    || ((node.type === 'frame' || node.type === 'container') && node.layout === 'stack');
}

function isSingle(node) {
  return (node.type === 'frame' || node.type === 'container') && (!node.layout || node.layout === 'none');
}

function visibleChildren(ctx, node) {
  const out = [];
  for (const id of Array.isArray(node.children) ? node.children : []) {
    const c = ctx.env.byId.get(id);
    if (c && c.visible !== false) out.push(c);
  }
  return out;
}

function repeated(ctx, node, buildChild) {
  const kids = visibleChildren(ctx, node);
  const src = node.repeat && node.repeat.source;
  const p = src ? dataPath(ctx, src) : null;
  if (!p || !isListType(p.type)) return kids.map(buildChild);
  const rawAlias = aliasOf(node);
  const bad = new Set([...[...ctx.scope.values()].map((e) => e.ident), 'context', 'ref', 'widget']);
  const alias = uniqueIdent(camelIdent(rawAlias, 'item'), new Set(ctx.aliases), bad);
  const saved = ctx.scope.get(rawAlias);
  ctx.scope.set(rawAlias, { type: (p.type.args && p.type.args[0]) || { base: 'dynamic' }, ident: alias });
  ctx.aliases.add(alias);
  const children = kids.map(buildChild);
  ctx.aliases.delete(alias);
  if (saved) ctx.scope.set(rawAlias, saved); else ctx.scope.delete(rawAlias);
  return [{ forEach: { as: alias, src: p.nullable ? `${p.expr} ?? []` : p.expr, children } }];
}

function fillsMain(ctx, child, axis) {
  let n = child;
  if (child.type === 'instance') {
    const comp = ctx.env.comps.get(child.componentId);
    n = comp && ctx.env.byId.get(comp.rootId);
    if (!n) return false;
  }
  return axis === 'row' ? n.wMode === 'fill' : n.hMode === 'fill';
}

function buildFlex(ctx, node, kind) {
  const row = kind === 'row';
  const al = node.alignment || {};
  const hv = ALIGN_MAIN[al.h] || 'start';
  const vv = ALIGN_MAIN[al.v] || 'start';
  const props = [
    ['mainAxisAlignment', `MainAxisAlignment.${row ? hv : vv}`],
    ['crossAxisAlignment', `CrossAxisAlignment.${row ? vv : hv}`],
  ];
  if ((row && node.wMode === 'hug') || (!row && node.hMode === 'hug')) props.push(['mainAxisSize', 'MainAxisSize.min']);
  const gap = node.gap ?? 8;
  if (num0(gap) !== 0) props.push(['spacing', row ? sw(ctx, gap) : sh(ctx, gap)]);
  const children = repeated(ctx, node, (c) => {
    if (fillsMain(ctx, c, kind)) return W('Expanded', [], { child: buildNode(ctx, c, { skip: row ? 'w' : 'h' }) });
    return buildNode(ctx, c);
  });
  return W(row ? 'Row' : 'Column', props, { children });
}

function buildWrap(ctx, node) {
  const props = [];
  const gh = node.gapH ?? 8;
  const gv = node.gapV ?? 8;
  if (num0(gh) !== 0) props.push(['spacing', sw(ctx, gh)]);
  if (num0(gv) !== 0) props.push(['runSpacing', sh(ctx, gv)]);
  return W('Wrap', props, { children: repeated(ctx, node, (c) => buildNode(ctx, c)) });
}

function buildStack(ctx, node) {
  const children = visibleChildren(ctx, node).map((c) => W('Positioned', [
    ['left', sw(ctx, c.x)], ['top', sh(ctx, c.y)],
  ], { child: buildNode(ctx, c) }));
  return W('Stack', [], { children });
}

function buildBox(ctx, node, { root = false, skip = null } = {}) {
  const kind = flexKind(node);
  const stack = !kind && isStackNode(node);
  let content = null;
  if (kind === 'row' || kind === 'column') content = buildFlex(ctx, node, kind);
  else if (kind === 'wrap') content = buildWrap(ctx, node);
  else if (stack) content = buildStack(ctx, node);
  else {
    const first = visibleChildren(ctx, node)[0];
    content = first ? buildNode(ctx, first) : null;
  }
  const props = root ? [] : sizeProps(ctx, node, skip);
  // A stack's children stand at their x, y from its corner, as the canvas
  // draws them: its padding moves none of them, so it is not written.
  const pad = stack ? null : edgeInsets(ctx, node.padding);
  if (pad) props.push(['padding', pad]);
  if (node.type === 'container') {
    const m = edgeInsets(ctx, node.margin);
    if (m) props.push(['margin', m]);
  }
  if (isSingle(node) && content) {
    const al = node.alignment || {};
    const key = `${al.h || 'left'}-${al.v || 'top'}`;
    if (key !== 'left-top' && ALIGN_2D[key]) props.push(['alignment', `Alignment.${ALIGN_2D[key]}`]);
  }
  if (!root) {
    const dec = decorationExpr(ctx, node);
    if (dec) props.push(['decoration', dec]);
  }
  if (!props.length) return content;
  return W('Container', props, content ? { child: content } : {});
}

function buildText(ctx, node) {
  const boundColor = node.bind && node.bind.color ? dataPath(ctx, node.bind.color) : null;
  const bc = boundColor ? boundHexColor(ctx, boundColor) : null;
  const typo = node.typoId != null ? ctx.env.typos.get(node.typoId) : null;
  let style;
  if (typo) {
    ctx.typo = true;
    const base = `VTextStyle.${ctx.env.names.typos.get(typo.id)}`;
    const props = [];
    if (typeof node.fontSizeOverride === 'number' && Number.isFinite(node.fontSizeOverride)) {
      ctx.screenutil = true;
      props.push(['fontSize', `${d(node.fontSizeOverride)}.sp`]);
    }
    if (node.fontWeightOverride != null && WEIGHTS.has(String(node.fontWeightOverride))) {
      props.push(['fontWeight', `FontWeight.w${node.fontWeightOverride}`]);
    }
    const c = bc || colorVar(ctx, node.colorId) || colorVar(ctx, typo.colorId);
    if (c) props.push(['color', c]);
    style = props.length ? W(`${base}.copyWith`, props) : base;
  } else {
    ctx.screenutil = true;
    const fs = num0(node.fontSize) || 14;
    const fw = WEIGHTS.has(String(node.fontWeight)) ? String(node.fontWeight) : '400';
    const props = [['fontSize', `${d(fs)}.sp`], ['fontWeight', `FontWeight.w${fw}`]];
    const tc = textColorOf(node);
    const own = tc && tc !== 'transparent' && isHexColor(tc) ? hexToArgb(tc, 1) : null;
    const c = bc || colorVar(ctx, node.colorId) || own;
    if (c) props.push(['color', c]);
    style = W('TextStyle', props);
  }
  const boundText = node.bind && node.bind.text ? dataPath(ctx, node.bind.text) : null;
  const text = boundText ? boundTextExpr(ctx, boundText) : dartStr(node.text ?? 'Text');
  const props = [['style', style]];
  const h = node.alignment && node.alignment.h;
  if (h === 'center') props.push(['textAlign', 'TextAlign.center']);
  else if (h === 'right') props.push(['textAlign', 'TextAlign.right']);
  let w = W('Text', props, { pos: [text] });
  if (!isAutoWidth(node) && node.wMode !== 'hug') w = W('SizedBox', [['width', sw(ctx, node.w)]], { child: w });
  return w;
}

function registerImage(ctx, src) {
  let uri = src;
  if (isImageRef(src)) { const id = refId(src); uri = id ? ctx.env.imageData(id) : null; }
  if (typeof uri !== 'string') return null;
  const m = /^data:([^;,]*)((?:;[^;,]*)*);base64,(.*)$/s.exec(uri);
  if (!m) return null;
  const type = (m[1] || 'image/png').toLowerCase();
  const ext = IMG_EXT[type] || 'png';
  const b64 = m[3];
  let bytes;
  try {
    const bin = atob(b64.replace(/\s+/g, ''));
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  } catch { return null; }
  const path = `assets/images/image_${hashStr(b64)}.${ext}`;
  ctx.images.set(path, bytes);
  return path;
}

function buildImage(ctx, node, skip) {
  const props = sizeProps(ctx, node, skip);
  const dec = [];
  const r = radiusExpr(ctx, node);
  if (r) dec.push(['borderRadius', r]);
  const fit = `BoxFit.${FIT[node.fit] || 'cover'}`;
  const bound = node.bind && node.bind.src ? dataPath(ctx, node.bind.src) : null;
  let asset;
  if (bound) {
    dec.push(['image', `DecorationImage(image: NetworkImage(${bound.nullable ? `${bound.expr} ?? ''` : bound.expr}), fit: ${fit})`]);
  } else if ((asset = node.src ? registerImage(ctx, node.src) : null)) {
    dec.push(['image', `DecorationImage(image: AssetImage(${dartStr(asset)}), fit: ${fit})`]);
  } else if (node.src && !isImageRef(node.src)) {
    dec.push(['image', `DecorationImage(image: NetworkImage(${dartStr(node.src)}), fit: ${fit})`]);
  } else {
    const fill = fillOf(node);
    const c = colorVar(ctx, node.colorId)
      || (fill && fill !== 'transparent' && isHexColor(fill) ? hexToArgb(fill, 1) : 'Color(0x1AFFFFFF)');
    dec.push(['color', c]);
  }
  props.push(['decoration', W('BoxDecoration', dec)]);
  return W('Container', props);
}

/** The asset path of an icon: its Iconify id (or a hash of its SVG) made file-safe. */
export function iconAssetPath(node) {
  const raw = node.iconId ? String(node.iconId) : 'icon_' + hashStr(node.svg || '');
  const name = raw.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '') || 'icon';
  return `assets/icons/${name}.svg`;
}

function buildIcon(ctx, node) {
  if (!node.svg) return W('SizedBox', [['width', sw(ctx, node.w)], ['height', sh(ctx, node.h)]]);
  const path = iconAssetPath(node);
  ctx.svg = true;
  ctx.icons.set(path, String(node.svg));
  const props = [['width', sw(ctx, node.w)], ['height', sh(ctx, node.h)], ['fit', 'BoxFit.contain']];
  const tint = colorVar(ctx, node.colorId);
  if (tint) props.push(['colorFilter', `ColorFilter.mode(${tint}, BlendMode.srcIn)`]);
  return W('SvgPicture.asset', props, { pos: [dartStr(path)] });
}

function tapExpr(ctx, action) {
  if (!action || !ctx.routeName) return null;
  if (action.type === 'back') { ctx.routes = true; return '() => AppRoutes.pop()'; }
  if (action.type !== 'navigate') return null;
  const verb = action.mode === 'replace' || action.mode === 'clear' ? 'go' : 'push';
  const call = (target) => {
    const c = target != null ? ctx.routeName(target) : null;
    return c ? `AppRoutes.${verb}(AppRoutes.${c});` : null;
  };
  const kept = [];
  for (const r of Array.isArray(action.routes) ? action.routes : []) {
    if (!r || !r.when || !r.when.path) continue;
    const c = call(r.target);
    if (!c) continue;
    const cond = condExpr(ctx, r.when);
    if (cond) kept.push([cond, c]);
  }
  const own = call(action.targetFrameId);
  // Only a call that is written needs the routes import.
  if (!kept.length && !own) return null;
  ctx.routes = true;
  if (!kept.length) return `() => ${own.slice(0, -1)}`;
  const lines = ['() {'];
  kept.forEach(([cond, c], i) => {
    lines.push(`${i === 0 ? '  if' : '  } else if'} (${cond}) {`);
    lines.push(`    ${c}`);
  });
  if (own) { lines.push('  } else {'); lines.push(`    ${own}`); }
  lines.push('  }', '}');
  return { raw: lines };
}

function wrapEffects(ctx, node, w) {
  const rot = num0(node.rotation);
  if (rot !== 0) w = W('Transform.rotate', [['angle', d(rot * Math.PI / 180)]], { child: w });
  const op = node.opacity;
  if (typeof op === 'number' && Number.isFinite(op) && op < 1) w = W('Opacity', [['opacity', d(Math.max(0, op))]], { child: w });
  const tap = tapExpr(ctx, node.action);
  if (tap) w = W('GestureDetector', [['onTap', tap]], { child: w });
  if (node.showIf && node.showIf.path) {
    const c = condExpr(ctx, node.showIf);
    if (c) w = W('Visibility', [['visible', c]], { child: w });
  }
  return w;
}

/** Whether a component can be a class of its own: its master exists and nothing in it reads data. */
export function componentStandalone(componentId, env) {
  const e = env && env.byId ? env : makeGenEnv(env || state);
  if (e.standalone.has(componentId)) return e.standalone.get(componentId);
  e.standalone.set(componentId, false); // a component containing itself is never standalone
  const comp = e.comps.get(componentId);
  const master = comp && e.byId.get(comp.rootId);
  let ok = !!master;
  const stack = master ? [master] : [];
  while (ok && stack.length) {
    const n = stack.pop();
    if ((n.bind && Object.values(n.bind).some(Boolean)) || n.showIf || n.repeat
      || (n.action && Array.isArray(n.action.routes) && n.action.routes.length)) ok = false;
    // An instance of a data-reading component would be written in place here and read data too.
    else if (n.type === 'instance' && e.comps.has(n.componentId) && !componentStandalone(n.componentId, e)) ok = false;
    else for (const id of n.children || []) { const c = e.byId.get(id); if (c) stack.push(c); }
  }
  e.standalone.set(componentId, ok);
  return ok;
}

function instanceWidget(ctx, node, skip = null) {
  const comp = ctx.env.comps.get(node.componentId);
  const master = comp && ctx.env.byId.get(comp.rootId);
  if (!master) return W('SizedBox');
  let w;
  if (componentStandalone(comp.id, ctx.env)) {
    ctx.components.add(comp.id);
    w = `${ctx.env.names.components.get(comp.id)}()`;
  } else if (ctx.inline >= MAX_INLINE) {
    return W('SizedBox');
  } else {
    ctx.inline++;
    w = buildNode(ctx, master, { asBody: true, skip });
    ctx.inline--;
  }
  return wrapEffects(ctx, node, w);
}

function buildNode(ctx, node, o = {}) {
  if (node.type === 'instance') return instanceWidget(ctx, node, o.skip);
  if (node.componentId && !o.asBody && ctx.env.comps.has(node.componentId)) {
    const comp = ctx.env.comps.get(node.componentId);
    if (comp.rootId === node.id && componentStandalone(comp.id, ctx.env)) {
      ctx.components.add(comp.id);
      return `${ctx.env.names.components.get(comp.id)}()`;
    }
  }
  let w;
  if (node.type === 'text') w = buildText(ctx, node);
  else if (node.type === 'image') w = buildImage(ctx, node, o.skip);
  else if (node.type === 'icon') w = buildIcon(ctx, node);
  else w = buildBox(ctx, node, { skip: o.skip });
  return wrapEffects(ctx, node, w);
}

/** { code, ctx } of a screen frame: a Scaffold around the frame's content. */
export function generateScreenBody(frame, { routeName = null, env = null, doc = state } = {}) {
  const e = env || makeGenEnv(doc);
  const ctx = newCtx(e, routeName);
  const props = [];
  const bg = solidColor(ctx, frame);
  if (bg) props.push(['backgroundColor', bg]);
  const root = buildBox(ctx, frame, { root: true }) || W('SizedBox');
  props.push(['body', W('SafeArea', [], { child: root })]);
  return { code: printW(W('Scaffold', props), 2), ctx };
}

/** { code, ctx } of a component's master with its own effects; `SizedBox()` without a master. */
export function generateComponentBody(componentId, { routeName = null, env = null, doc = state } = {}) {
  const e = env || makeGenEnv(doc);
  const ctx = newCtx(e, routeName);
  const comp = e.comps.get(componentId);
  const master = comp && e.byId.get(comp.rootId);
  if (!master) return { code: 'SizedBox()', ctx };
  const w = buildNode(ctx, master, { asBody: true });
  return { code: printW(w, 2), ctx };
}

