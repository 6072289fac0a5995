// Flutter export: turns the design document into Dart source files and packs
// them into one zip. `buildExport` is the pure part (document in, ordered
// file list out) and `buildCodeZip` packs it; the download that hands the zip
// to the person is the view's (export-download.js).
//
// Names typed in the editor become file paths and identifiers here. Paths are
// reduced to lower-case letters, digits and "_" (so no entry can climb out of
// its folder), and every path and identifier is made unique per export, so two
// screens or types that share a name still get their own files and classes.
// Below: naming, the file table, the writers of model, enum, provider, theme
// and mock files, then screens, routes and components, then the export run.

import { state, SCHEME_ROLES } from './state.js';
import { modelError, enumError, EXPORT_TYPE_NAMES } from './validate.js';
import { makeZip } from './zip.js';
import { storableSvg, SVG_NS } from './svg-safe.js';
import {
  makeGenEnv, exportNames, generateScreenBody, generateComponentBody, notifierNames, providerIdent,
  dartStr, d, numLit, hexToArgb, hashStr, camelIdent, uniqueIdent, validIdent, isHexColor, DART_RESERVED,
  trimmed, fieldIdents, ENUM_PREFIX,
} from './widgetgen.js';

export { dartStr, d, hexToArgb, hashStr };
// The colour roles belong to the theme code; the colours board lists them from the same table.
export { SCHEME_ROLES };

const PRIMS = ['String', 'int', 'double', 'bool'];
const WEIGHTS = new Set(['100', '200', '300', '400', '500', '600', '700', '800', '900']);

/** What an icon file holds when the sanitiser rejects the icon's markup: a drawing of nothing, as on the canvas. */
export const EMPTY_ICON = `<svg xmlns="${SVG_NS}"/>`;

/**
 * An icon file's text: the icon's markup sanitised again, since a document
 * from before, from a design file or from a collaborator may hold raw
 * markup; `EMPTY_ICON` when nothing of it may be drawn (or no XML parser is
 * at hand to tell).
 */
export function iconFile(markup) {
  return storableSvg(markup) || EMPTY_ICON;
}

/** routeNames: screen frame id to its route constant, replaced by every export that has screens. */
export let routeNames = new Map();

// ---------------------------------------------------------------- naming

/** Package name of a project name: lower-case, "_" for other runs, "app" when empty, "app_" before a digit or a reserved word. */
export function pkgName(projectName) {
  let s = String(projectName || 'app').trim().toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
  if (!s) s = 'app';
  // A package name must also be a Dart identifier, so a reserved word gets the same prefix as a digit.
  if (/^[0-9]/.test(s) || DART_RESERVED.has(s)) s = 'app_' + s;
  return s;
}

/** snake_case of a design name (ImageModel gives image_model, UIState ui_state). */
export function snake(name) {
  return String(name ?? '')
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1_$2')
    .replace(/[\s-]+/g, '_')
    .toLowerCase();
}

/** A file or folder name from a design name: snake_case reduced to a-z, 0-9 and "_"; `fallback` when empty. */
export function fileName(name, fallback) {
  const s = snake(name);
  if (/^[a-z0-9_]+$/.test(s)) return s;
  return s.replace(/[^a-z0-9_]+/g, '_').replace(/_+/g, '_').replace(/^_+|_+$/g, '') || fallback;
}

/** Words of a screen name: a break before a capital that follows a lower-case letter or digit, then runs of letters and digits. */
export function words(name) {
  return String(name ?? '').replace(/([a-z0-9])([A-Z])/g, '$1 $2').split(/[^A-Za-z0-9]+/).filter(Boolean);
}

/** PascalCase of a name's words; `Screen` when there are none. */
export function pascalWords(name) {
  const w = words(name);
  return w.length ? w.map((x) => x[0].toUpperCase() + x.slice(1)).join('') : 'Screen';
}

/** camelCase of a name's words; `screen` when there are none. */
export function camelWords(name) {
  const p = pascalWords(name);
  return p[0].toLowerCase() + p.slice(1);
}

/** A screen's route path: its trimmed `routePath`, else a slug of its name ("/screen" when empty). */
export function routeOf(frame) {
  const rp = String(frame?.routePath ?? '').trim();
  if (rp) return rp;
  const slug = String(frame?.name ?? 'screen').toLowerCase().trim().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return '/' + (slug || 'screen');
}

const ROUTE_RE = /^\/?[a-z0-9:]+(?:-[a-z0-9]+)*(?:\/[a-z0-9:]+(?:-[a-z0-9]+)*)*$/;

/** Whether a route can be exported: empty, "/", or lower-case segments (":" allowed for parameters). */
export function routeExportable(route) {
  const r = String(route ?? '').trim();
  if (r === '' || r === '/') return true;
  return ROUTE_RE.test(r) && !/\s/.test(r) && !/[A-Z]/.test(r);
}

/** The route as written into the app: always with a leading "/". */
export function exportRoute(route) {
  const r = String(route ?? '').trim();
  return r.startsWith('/') ? r : '/' + r;
}

// ---------------------------------------------------------------- document queries

function byIdMap(doc) {
  const m = new Map();
  for (const n of doc.nodes || []) if (n && n.id != null) m.set(n.id, n);
  return m;
}

function isScreen(node, byId) {
  if (!node || node.type !== 'frame') return false;
  if (node.parentId == null) return true;
  const p = byId.get(node.parentId);
  return !!p && p.type === 'section';
}

function typeRefs(type, out) {
  if (!type || !type.base) return out;
  out.add(type.base);
  for (const a of Array.isArray(type.args) ? type.args : []) typeRefs(a, out);
  return out;
}

/** What can be exported: valid models, their valid enums, all providers, screens with exportable routes, theme flags. */
export function collectExportables(doc = state) {
  const models = (doc.models || []).filter((m) => m && modelError(m, doc) == null);
  const refs = new Set();
  for (const m of models) for (const p of m.properties || []) if (p) typeRefs(p.type, refs);
  const enums = (doc.enums || []).filter((e) => e && enumError(e, doc) == null && refs.has(e.name));
  const providers = (doc.providers || []).filter(Boolean);
  const byId = byIdMap(doc);
  const screens = (doc.nodes || []).filter((n) => isScreen(n, byId) && routeExportable(routeOf(n)));
  const hasTheme = (doc.colors || []).length > 0 && (doc.themes || []).length > 0;
  const hasTypography = hasTheme && (doc.typography || []).length > 0;
  return { models, enums, providers, screens, hasTheme, hasTypography };
}

function uniquePath(path, taken) {
  let p = path;
  for (let k = 2; taken.has(p); k++) p = path.replace(/\.dart$/, `_${k}.dart`);
  taken.add(p);
  return p;
}

/**
 * Screen items in document order: route constant, class, path, parameters and
 * view file (below lib/view, without extension), all unique in this export.
 */
export function screenItems(frames, doc = state, names = null) {
  const byId = byIdMap(doc);
  const nm = names || exportNames(doc);
  const constTaken = new Set(['push', 'go', 'pop', 'allRoutes', 'hashCode', 'runtimeType', 'toString', 'noSuchMethod']);
  const classTaken = new Set([...nm.typeNames, ...nm.components.values(), ...EXPORT_TYPE_NAMES]);
  const files = new Set();
  return frames.map((frame) => {
    let cname = camelWords(frame.name);
    if (/^[0-9]/.test(cname)) cname = 'screen' + cname;
    while (constTaken.has(cname) || !validIdent(cname)) cname += '_';
    constTaken.add(cname);
    let cls = pascalWords(frame.name) + 'Screen';
    if (/^[0-9]/.test(cls)) cls = 'S' + cls;
    while (classTaken.has(cls) || !validIdent(cls)) cls += 'X';
    classTaken.add(cls);
    const path = exportRoute(routeOf(frame));
    const params = [];
    const seen = new Set();
    for (const m of path.matchAll(/:([A-Za-z0-9_]+)/g)) {
      if (seen.has(m[1])) continue;
      seen.add(m[1]);
      params.push(m[1]);
    }
    // Path parameters become fields and locals beside the widget's and the builder's own names.
    const paramTaken = new Set(['key', 'context', 'state', 'createState', 'createElement', 'build',
      'hashCode', 'runtimeType', 'toString', 'noSuchMethod']);
    const fields = params.map((p) => uniqueIdent(camelIdent(p, 'param'), paramTaken));
    const parent = frame.parentId != null ? byId.get(frame.parentId) : null;
    const dir = parent && parent.type === 'section' ? fileName(parent.name, 'section') + '/' : '';
    const file = uniquePath(dir + fileName(frame.name, 'screen') + '.dart', files).replace(/\.dart$/, '');
    return { frame, cname, cls, path, params, fields, file };
  });
}

/** The paths an item of the export dialog lands at. */
export function dartPaths(kind, name, doc = state) {
  if (kind === 'screens') {
    const frames = collectExportables(doc).screens;
    const items = screenItems(frames, doc);
    const it = items.find((i) => i.frame.name === name);
    if (it) return [`lib/view/${it.file}.dart`];
    const byId = byIdMap(doc);
    const f = (doc.nodes || []).find((n) => n && n.type === 'frame' && n.name === name);
    if (!f) return [];
    const parent = f.parentId != null ? byId.get(f.parentId) : null;
    const dir = parent && parent.type === 'section' ? fileName(parent.name, 'section') + '/' : '';
    return [`lib/view/${dir}${fileName(f.name, 'screen')}.dart`];
  }
  if (kind === 'theme') {
    const out = ['lib/constants/colors.dart'];
    if ((doc.typography || []).length) out.push('lib/constants/typography.dart');
    out.push('lib/themes.dart');
    return out;
  }
  if (kind === 'providers') return [`lib/provider/${fileName(name, 'provider')}.dart`];
  return [`lib/model/${fileName(name, 'model')}.dart`];
}

// ---------------------------------------------------------------- file table

// One table of file paths per export, so two items with the same snake name never share a file.
function makeFiles(doc) {
  const taken = new Set();
  const types = new Map();
  for (const m of doc.models || []) if (m && !types.has(m.name)) types.set(m.name, uniquePath(`model/${fileName(trimmed(m.name), 'model')}.dart`, taken));
  for (const e of doc.enums || []) if (e && !types.has(e.name)) types.set(e.name, uniquePath(`model/${fileName(trimmed(e.name), 'enum')}.dart`, taken));
  const providers = new Map();
  for (const p of doc.providers || []) if (p) providers.set(p.id, uniquePath(`provider/${fileName(trimmed(p.name), 'provider')}.dart`, taken));
  const mocks = new Map();
  for (const s of doc.mockSets || []) {
    const key = String(s?.name ?? '').trim();
    if (s && key && !mocks.has(key)) mocks.set(key, uniquePath(`mock/${fileName(key, 'mock')}.dart`, taken));
  }
  return { types, providers, mocks, widgets: new Map(), taken };
}

// ---------------------------------------------------------------- model, enum, provider

const isPrimType = (t) => !!t && PRIMS.includes(t.base) && !(t.args && t.args.length);

// Dart text of a type tree with every name trimmed, as the checks read it.
function dartType(type) {
  if (!type || !type.base) return '';
  const a = Array.isArray(type.args) ? type.args : [];
  if (type.base === 'List' || type.base === 'Set') return `${type.base}<${dartType(a[0])}>`;
  if (type.base === 'Map') return `Map<${dartType(a[0])}, ${dartType(a[1])}>`;
  return trimmed(type.base);
}

function typeKind(t, doc) {
  if (!t || !t.base) return 'other';
  if (PRIMS.includes(t.base)) return 'prim';
  if (t.base === 'List' || t.base === 'Set' || t.base === 'Map') return t.base;
  if ((doc.enums || []).some((e) => e && e.name === t.base)) return 'enum';
  if ((doc.models || []).some((m) => m && m.name === t.base)) return 'model';
  return 'other';
}

function decodeExpr(t, x, doc) {
  const k = typeKind(t, doc);
  const args = Array.isArray(t?.args) ? t.args : [];
  if (k === 'prim') return t.base === 'double' ? `(${x} as num).toDouble()` : x;
  if (k === 'enum') return `${trimmed(t.base)}.values.byName(${x})`;
  if (k === 'model') return `${trimmed(t.base)}.fromJson(${x})`;
  if (k === 'List' || k === 'Set') {
    const a = args[0];
    if (isPrimType(a)) return `${k}<${a.base}>.from(${x})`;
    return `(${x} as List).map((i) => ${decodeExpr(a, 'i', doc)}).${k === 'Set' ? 'toSet' : 'toList'}()`;
  }
  if (k === 'Map') {
    const v = args[1];
    if (isPrimType(v)) return `Map<${dartType(args[0])}, ${v.base}>.from(${x})`;
    return `(${x} as Map<String, dynamic>).map((k, v) => MapEntry(k, ${decodeExpr(v, 'v', doc)}))`;
  }
  return x;
}

function encodeExpr(t, p, optional, doc) {
  const k = typeKind(t, doc);
  const args = Array.isArray(t?.args) ? t.args : [];
  const dot = optional ? '?.' : '.';
  if (k === 'prim' || k === 'other') return p;
  if (k === 'enum') return `${p}${dot}name`;
  if (k === 'model') return `${p}${dot}toJson()`;
  if (k === 'List' || k === 'Set') {
    const a = args[0];
    if (isPrimType(a)) return k === 'Set' ? `${p}${dot}toList()` : p;
    return `${p}${dot}map((i) => ${encodeExpr(a, 'i', false, doc)}).toList()`;
  }
  if (isPrimType(args[1])) return p;
  return `${p}${dot}map((k, v) => MapEntry(k, ${encodeExpr(args[1], 'v', false, doc)}))`;
}

function typeImports(types, self, pkg, doc, files) {
  const names = new Set();
  for (const t of types) typeRefs(t, names);
  const out = [...names].filter((n) => n !== self && files.types.has(n)).sort(byTrimmed);
  return out.map((n) => `import 'package:${pkg}/${files.types.get(n)}';`);
}

function lines(arr) { return arr.join('\n') + '\n'; }

function byTrimmed(a, b) {
  const x = trimmed(a); const y = trimmed(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

/**
 * Dart text of a model class with JSON conversion. Fields keep their names;
 * a private one ("_id") is set through a public constructor parameter ("id"),
 * since named parameters cannot be private, and keeps its JSON key.
 */
export function generateModelFile(model, { pkg = 'app', doc = state, files = null } = {}) {
  const f = files || makeFiles(doc);
  const name = trimmed(model.name);
  const fields = fieldIdents(model);
  const out = [];
  const imports = typeImports(fields.map((x) => x.prop.type), model.name, pkg, doc, f);
  if (imports.length) out.push(...imports, '');
  const opt = (x) => x.prop.required === false;
  out.push(`class ${name} {`);
  if (fields.length) {
    for (const x of fields) out.push(`  ${dartType(x.prop.type)}${opt(x) ? '?' : ''} ${x.member};`);
    out.push('', `  ${name}({`);
    for (const x of fields) {
      const req = opt(x) ? '' : 'required ';
      out.push(x.param === x.member ? `    ${req}this.${x.member},` : `    ${req}${dartType(x.prop.type)}${opt(x) ? '?' : ''} ${x.param},`);
    }
    const mapped = fields.filter((x) => x.param !== x.member).map((x) => `${x.member} = ${x.param}`);
    if (mapped.length) out.push(`  }) : ${mapped.join(',\n        ')};`);
    else out.push('  });');
  } else out.push(`  ${name}();`);
  out.push('');
  if (fields.length) {
    out.push(`  ${name} copyWith({`);
    for (const x of fields) out.push(`    ${dartType(x.prop.type)}? ${x.param},`);
    out.push('  }) {', `    return ${name}(`);
    for (const x of fields) out.push(`      ${x.param}: ${x.param} ?? this.${x.member},`);
    out.push('    );', '  }');
  } else out.push(`  ${name} copyWith() {`, `    return ${name}();`, '  }');
  out.push('', `  factory ${name}.fromJson(Map<String, dynamic> json) {`, fields.length ? `    return ${name}(` : `    return ${name}();`);
  for (const x of fields) {
    const p = x.prop;
    const j = `json[${dartStr(x.key)}]`;
    let dec = decodeExpr(p.type, j, doc);
    const plainNullable = p.type && ['String', 'int', 'bool'].includes(p.type.base) && !(p.type.args && p.type.args.length);
    if (opt(x) && !plainNullable) dec = `${j} == null ? null : ${dec}`;
    out.push(`      ${x.param}: ${dec},`);
  }
  if (fields.length) out.push('    );');
  out.push('  }', '', '  Map<String, dynamic> toJson() {', fields.length ? '    return {' : '    return {};');
  for (const x of fields) out.push(`      ${dartStr(x.key)}: ${encodeExpr(x.prop.type, x.member, opt(x), doc)},`);
  if (fields.length) out.push('    };');
  out.push('  }', '');
  out.push(`  static List<${name}> fromJsonList(List<dynamic> json) {`,
    `    return json.map((item) => ${name}.fromJson(item)).toList();`, '  }', '}');
  return lines(out);
}

/** Dart text of an enum, its name and values trimmed. */
export function generateEnumFile(en) {
  return lines([`enum ${trimmed(en.name)} {`, ...(en.values || []).filter(Boolean).map((v) => `  ${trimmed(v.name)},`), '}']);
}

/** A header or query value: literals kept as typed when harmless, anything else a quoted, escaped string. */
export function dartValueLit(value) {
  const v = String(value ?? '').trim();
  // A whole number is kept only while every Dart platform holds it exactly (the web's
  // numbers stop at 2^53); a longer one is an identifier or a token, so it goes in as text.
  if (/^-?\d+$/.test(v) && !Number.isSafeInteger(Number(v))) return dartStr(v);
  if (/^-?\d+(\.\d+)?$/.test(v) || v === 'true' || v === 'false' || v === 'null') return v;
  const q = v[0];
  if (v.length >= 2 && (q === "'" || q === '"') && v[v.length - 1] === q) {
    const inner = v.slice(1, -1);
    if (!inner.includes(q)) {
      // A literal is kept only when nothing inside can interpolate code; else its text is re-quoted.
      return /[\\$\x00-\x1f\x7f]/.test(inner) ? dartStr(inner) : v;
    }
  }
  return dartStr(v);
}

// JSON body written back as a Dart literal, every string escaped; null when the text is not JSON.
function jsonToDart(text, level) {
  let value;
  try { value = JSON.parse(text); } catch { return null; }
  const pad = (n) => '  '.repeat(n);
  const walk = (v, l) => {
    if (v === null) return 'null';
    if (typeof v === 'string') return dartStr(v);
    if (typeof v === 'number') return numLit(v);
    if (typeof v === 'boolean') return String(v);
    if (Array.isArray(v)) {
      if (!v.length) return '[]';
      return `[\n${v.map((x) => `${pad(l + 1)}${walk(x, l + 1)},`).join('\n')}\n${pad(l)}]`;
    }
    const keys = Object.keys(v);
    if (!keys.length) return '{}';
    return `{\n${keys.map((k) => `${pad(l + 1)}${dartStr(k)}: ${walk(v[k], l + 1)},`).join('\n')}\n${pad(l)}}`;
  };
  return walk(value, level);
}

// The output's model name, or null for raw JSON or a model that is gone.
function outputModel(out, doc) {
  const m = out && out.model;
  if (!m || m === 'json') return null;
  return (doc.models || []).some((x) => x && x.name === m) ? m : null;
}

/** Dart text of a provider: a Riverpod notifier with one method per endpoint. */
export function generateProviderFile(provider, { pkg = 'app', doc = state, files = null, names = null } = {}) {
  const f = files || makeFiles(doc);
  // A provider outside the document is named as if it were its last one, so its methods still get names.
  const known = (doc.providers || []).includes(provider);
  const nm = names && known ? names : exportNames(known ? doc : { ...doc, providers: [...(doc.providers || []), provider] });
  const ident = providerIdent(nm, provider);
  const { cls } = notifierNames(ident);
  const file = (f.providers.get(provider.id) || `provider/${fileName(provider.name, 'provider')}.dart`).replace(/^provider\//, '');
  const apis = (provider.apis || []).filter(Boolean);
  const used = new Set();
  const pm = outputModel(provider.output, doc);
  if (pm) used.add(pm);
  for (const a of apis) { const m = outputModel(a.output, doc); if (m) used.add(m); }
  const out = [
    `import 'package:${pkg}/utils/print_helper.dart';`,
    `import 'package:${pkg}/utils.dart' as utils;`,
    "import 'package:riverpod_annotation/riverpod_annotation.dart';",
    ...[...used].sort(byTrimmed).map((m) => `import 'package:${pkg}/${f.types.get(m) || `model/${fileName(trimmed(m), 'model')}.dart`}';`),
    '', `part '${file.replace(/\.dart$/, '')}.g.dart';`, '',
    '@Riverpod(keepAlive: true)',
    `class ${cls} extends _$${cls} {`,
  ];
  const isList = (o) => o && o.type === 'list';
  const stateType = !pm ? 'dynamic' : isList(provider.output) ? `List<${trimmed(pm)}>?` : `${trimmed(pm)}?`;
  const load = apis.find((a) => a.id === provider.load);
  // Same model name (no model on either side counts too) and same kind; the types then agree.
  const modelOf = (o) => String(o?.model ?? '');
  const loads = load && modelOf(load.output) === modelOf(provider.output) && isList(load.output) === isList(provider.output);
  out.push('  @override', `  FutureOr<${stateType}> build() async {`,
    `    return ${loads ? `${nm.endpoints.get(load.id)}()` : 'null'};`, '  }');
  for (const a of apis) {
    const raw = outputModel(a.output, doc);
    const m = raw && trimmed(raw);
    const list = isList(a.output);
    const rt = !m ? (list ? 'List<dynamic>?' : 'dynamic') : list ? `List<${m}>?` : `${m}?`;
    const result = !m ? (list ? 'return response.data as List;' : 'return response.data;')
      : list ? `return ${m}.fromJsonList(response.data as List);` : `return ${m}.fromJson(response.data);`;
    const method = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].includes(a.method) ? a.method : 'GET';
    const route = String(a.route ?? '').trim().replace(/^\/+|\/+$/g, '');
    out.push('', `  Future<${rt}> ${nm.endpoints.get(a.id)}() async {`,
      `    final response = await utils.CustomHttp.${method.toLowerCase()}(`,
      `      endpoint: ${dartStr('/' + route)},`);
    const vm = /^[vV]?(\d+)$/.exec(String(a.version ?? '').trim());
    if (vm) {
      const n = Number(vm[1]);
      if (n !== 1 && Number.isSafeInteger(n)) out.push(`      version: ${n},`);
    }
    for (const [label, list2] of [['headers', a.headers], ['queries', a.params]]) {
      const rows = (Array.isArray(list2) ? list2 : []).filter((h) => h && String(h.key ?? '').trim());
      if (!rows.length) continue;
      out.push(`      ${label}: {`);
      for (const h of rows) out.push(`        ${dartStr(String(h.key).trim())}: ${dartValueLit(h.value)},`);
      out.push('      },');
    }
    if (['POST', 'PUT', 'PATCH'].includes(method) && String(a.body ?? '').trim()) {
      const body = jsonToDart(String(a.body).trim(), 3);
      if (body != null) out.push(`      body: ${body},`);
    }
    out.push('    );', '', '    if (!response.ok) {',
      "      printLine('Api endpoint error : ${response.status_code} : ${response.error}');",
      '      return null;', '    }', '', `    ${result}`, '  }');
  }
  out.push('}');
  return lines(out);
}

// ---------------------------------------------------------------- colours, themes, typography

/** Plain `Color(0x...)` of one theme's value of a colour: a gradient gives its first stop. */
export function dartColorValue(value) {
  if (!value) return 'Color(0x00000000)';
  if (value.fillType === 'linear' || value.fillType === 'radial') {
    const s = value.gradient && Array.isArray(value.gradient.stops) ? value.gradient.stops[0] : null;
    return s ? hexToArgb(isHexColor(s.color) ? s.color : '#000000', s.alpha ?? 1) : hexToArgb('#000000', 1);
  }
  return hexToArgb(isHexColor(value.fill) ? value.fill : '#000000', value.alpha ?? 1);
}

// Comments quote design names; a line break there would end the comment early.
const commentText = (s) => String(s ?? '').replace(/[\x00-\x1f\x7f\u2028\u2029]+/g, ' ');

/** Dart text of lib/constants/colors.dart: static constants of the first theme and a theme extension. */
export function generateColorsFile(colors, themes, { names = null } = {}) {
  const nm = names || exportNames({ colors, themes });
  const cs = (colors || []).filter(Boolean);
  const ts = (themes || []).filter(Boolean);
  const first = ts[0];
  const cn = (c) => nm.colors.get(c.id);
  const tn = (t) => nm.themes.get(t.id);
  const val = (c, t) => dartColorValue(t && c.values ? c.values[t.id] : null);
  const out = ["import 'package:flutter/material.dart';", '',
    `// Static constants from the "${commentText(first ? first.name : '')}" theme, for direct references.`,
    'abstract class VColors {'];
  for (const c of cs) out.push(`  static const Color ${cn(c)} = ${val(c, first)};`);
  if (cs.length) out.push('');
  out.push('  // Context-aware access — use in widgets for proper light/dark support.',
    '  static VColorsTheme of(BuildContext context) => VColorsTheme.of(context);', '}', '',
    '// ThemeExtension — register in ThemeData to enable runtime theming.',
    'class VColorsTheme extends ThemeExtension<VColorsTheme> {');
  for (const c of cs) out.push(`  final Color ${cn(c)};`);
  if (cs.length) {
    out.push('', '  const VColorsTheme({');
    for (const c of cs) out.push(`    required this.${cn(c)},`);
    out.push('  });', '');
  } else out.push('  const VColorsTheme();', '');
  for (const t of ts) {
    if (cs.length) {
      out.push(`  static const ${tn(t)} = VColorsTheme(`);
      for (const c of cs) out.push(`    ${cn(c)}: ${val(c, t)},`);
      out.push('  );', '');
    } else out.push(`  static const ${tn(t)} = VColorsTheme();`, '');
  }
  out.push('  static VColorsTheme of(BuildContext context) =>',
    `      Theme.of(context).extension<VColorsTheme>() ?? ${first ? tn(first) : 'const VColorsTheme()'};`, '',
    '  @override');
  if (cs.length) {
    out.push('  VColorsTheme copyWith({');
    for (const c of cs) out.push(`    Color? ${cn(c)},`);
    out.push('  }) {', '    return VColorsTheme(');
    for (const c of cs) out.push(`      ${cn(c)}: ${cn(c)} ?? this.${cn(c)},`);
    out.push('    );', '  }');
  } else out.push('  VColorsTheme copyWith() {', '    return const VColorsTheme();', '  }');
  out.push('', '  @override', '  VColorsTheme lerp(VColorsTheme? other, double t) {', '    if (other == null) return this;');
  if (cs.length) {
    out.push('    return VColorsTheme(');
    for (const c of cs) out.push(`      ${cn(c)}: Color.lerp(${cn(c)}, other.${cn(c)}, t)!,`);
    out.push('    );');
  } else out.push('    return this;');
  out.push('  }', '}');
  return lines(out);
}

/** Dart text of lib/themes.dart: one ThemeData per theme with its colour scheme from the role mapping. */
export function generateThemesFile(colors, themes, roles, { pkg = 'app', names = null } = {}) {
  const nm = names || exportNames({ colors, themes });
  const cs = (colors || []).filter(Boolean);
  const byId = new Map(cs.map((c) => [c.id, c]));
  const r = roles || {};
  const out = ["import 'package:flutter/material.dart';", `import 'package:${pkg}/constants/colors.dart';`];
  for (const t of (themes || []).filter(Boolean)) {
    const dark = t.brightness !== 'light';
    const val = (id) => dartColorValue(byId.get(id).values ? byId.get(id).values[t.id] : null);
    out.push('', `final ${nm.themes.get(t.id)} = ThemeData(`,
      `  brightness: Brightness.${dark ? 'dark' : 'light'},`, '  useMaterial3: true,',
      `  extensions: const [VColorsTheme.${nm.themes.get(t.id)}],`);
    if (byId.has(r.surface)) out.push(`  scaffoldBackgroundColor: ${val(r.surface)},`);
    const mapped = SCHEME_ROLES.filter((role) => byId.has(r[role.id]));
    if (mapped.length) {
      out.push(`  colorScheme: const ColorScheme.${dark ? 'dark' : 'light'}(`);
      for (const role of mapped) out.push(`    ${role.id}: ${val(r[role.id])},`);
      out.push('  ),');
    }
    out.push(');');
  }
  return lines(out);
}

const shortNum = (v, dflt) => (typeof v === 'number' && Number.isFinite(v) ? numLit(v) : String(dflt));

/** Dart text of lib/constants/typography.dart: one TextStyle getter per style. */
export function generateTypographyFile(styles, { pkg = 'app', colors = state.colors, names = null } = {}) {
  const nm = names || exportNames({ typography: styles, colors });
  const colorIds = new Set((colors || []).filter(Boolean).map((c) => c.id));
  const ss = (styles || []).filter(Boolean);
  const out = ["import 'package:flutter/material.dart';", "import 'package:flutter_screenutil/flutter_screenutil.dart';"];
  if (ss.some((s) => colorIds.has(s.colorId))) out.push(`import 'package:${pkg}/constants/colors.dart';`);
  out.push('', 'abstract class VTextStyle {');
  ss.forEach((s, i) => {
    if (i) out.push('');
    out.push(`  static TextStyle get ${nm.typos.get(s.id)} => TextStyle(`,
      `    fontFamily: ${dartStr(s.fontFamily ?? '')},`,
      `    fontSize: ${shortNum(s.fontSize, 14)}.sp,`,
      `    fontWeight: FontWeight.w${WEIGHTS.has(String(s.fontWeight)) ? s.fontWeight : '400'},`);
    if (colorIds.has(s.colorId)) out.push(`    color: VColors.${nm.colors.get(s.colorId)},`);
    if (typeof s.letterSpacing === 'number' && Number.isFinite(s.letterSpacing) && s.letterSpacing !== 0) {
      out.push(`    letterSpacing: ${numLit(s.letterSpacing)},`);
    }
    out.push(`    height: ${shortNum(s.lineHeight, 1.4)},`, '  );');
  });
  out.push('}');
  return lines(out);
}

// ---------------------------------------------------------------- mock data

// Mock values never write null where the Dart type cannot hold it: a missing or null value
// of a non-nullable type (a field added after the data was made, a model past the nesting
// bound, a list item) is written as that type's empty value, and a model's empty instance
// has the empty values of its required fields. `path` holds the models being emptied, so a
// loop of required fields (which the gate refuses) still ends.
function mockValue(v, type, level, doc, nullable = false, path = new Set()) {
  const pad = (n) => '  '.repeat(n);
  const k = typeKind(type, doc);
  const args = Array.isArray(type?.args) ? type.args : [];
  if (v === null || v === undefined) return nullable ? 'null' : emptyValue(type, level, doc, path);
  if (k === 'prim') {
    if (type.base === 'String') return dartStr(v);
    if (type.base === 'bool') return v === true ? 'true' : 'false';
    const n = typeof v === 'number' ? v : Number(v);
    if (!Number.isFinite(n)) return '0';
    // An int field only takes a whole number Dart can hold as an integer literal.
    if (type.base === 'int') return String(Math.max(-Number.MAX_SAFE_INTEGER, Math.min(Number.MAX_SAFE_INTEGER, Math.trunc(n))));
    return numLit(n);
  }
  if (k === 'List' || k === 'Set') {
    const [o, c] = k === 'List' ? ['[', ']'] : ['{', '}'];
    if (!Array.isArray(v) || !v.length) return o + c;
    return `${o}\n${v.map((x) => pad(level + 1) + mockValue(x, args[0], level + 1, doc, false, path)).join(',\n')}\n${pad(level)}${c}`;
  }
  if (k === 'Map') {
    if (!v || typeof v !== 'object' || !Object.keys(v).length) return '{}';
    return `{\n${Object.keys(v).map((key) => `${pad(level + 1)}${mockValue(key, args[0], level + 1, doc, false, path)}: ${mockValue(v[key], args[1], level + 1, doc, false, path)}`).join(',\n')}\n${pad(level)}}`;
  }
  if (k === 'enum') {
    const en = doc.enums.find((e) => e && e.name === type.base);
    const vals = (en.values || []).filter(Boolean);
    const hit = vals.find((x) => x.name === v || trimmed(x.name) === trimmed(v)) || vals[0];
    return hit ? `${trimmed(en.name)}.${trimmed(hit.name)}` : 'null';
  }
  if (k === 'model') {
    if (typeof v !== 'object' || Array.isArray(v)) return nullable ? 'null' : emptyValue(type, level, doc, path);
    const m = doc.models.find((x) => x && x.name === type.base);
    return mockObject(v, m, level, doc, path);
  }
  return typeof v === 'string' ? dartStr(v) : typeof v === 'number' ? numLit(v) : typeof v === 'boolean' ? String(v) : dartStr(String(v));
}

function emptyValue(type, level, doc, path) {
  const k = typeKind(type, doc);
  if (k === 'prim') return { String: "''", int: '0', double: '0', bool: 'false' }[type.base];
  if (k === 'List') return '[]';
  if (k === 'Set' || k === 'Map') return '{}';
  if (k === 'enum') return mockValue('', type, level, doc, true, path);
  if (k === 'model' && !path.has(type.base)) {
    const m = doc.models.find((x) => x && x.name === type.base);
    return mockObject({}, m, level, doc, new Set([...path, type.base]));
  }
  return 'null';
}

function mockObject(obj, model, level, doc, path = new Set()) {
  const pad = (n) => '  '.repeat(n);
  const name = trimmed(model.name);
  const fields = fieldIdents(model);
  if (!fields.length) return `${name}()`;
  const body = fields.map((x) => {
    const raw = x.prop.name;
    const v = Object.hasOwn(obj, raw) ? obj[raw] : Object.hasOwn(obj, x.key) ? obj[x.key] : null;
    return `${pad(level + 1)}${x.param}: ${mockValue(v, x.prop.type, level + 1, doc, x.prop.required === false, path)}`;
  }).join(',\n');
  return `${name}(\n${body}\n${pad(level)})`;
}

/** Dart text of one mock set as a top-level variable named `ident`. */
export function mockDart(set, ident, doc = state) {
  const model = (doc.models || []).find((m) => m && m.id === set.modelId);
  if (!model || set.data == null) return '// model was deleted — pick another';
  if (set.kind === 'list') {
    const items = Array.isArray(set.data) ? set.data : [];
    if (!items.length) return `final ${ident} = <${trimmed(model.name)}>[];`;
    return `final ${ident} = [\n${items.map((o) => '  ' + mockObject(o || {}, model, 1, doc)).join(',\n')}\n];`;
  }
  return `final ${ident} = ${mockObject(set.data || {}, model, 0, doc)};`;
}

function closeTypes(modelName, doc) {
  const out = new Set();
  const queue = [modelName];
  while (queue.length) {
    const n = queue.shift();
    if (out.has(n)) continue;
    const m = (doc.models || []).find((x) => x && x.name === n);
    const e = (doc.enums || []).find((x) => x && x.name === n);
    if (!m && !e) continue;
    out.add(n);
    if (m) for (const p of m.properties || []) if (p) for (const r of typeRefs(p.type, new Set())) queue.push(r);
  }
  return out;
}

// ---------------------------------------------------------------- screens, routes, widgets

const HEX_HELPER = [
  'Color _hexColor(String? hex) {',
  "  final h = (hex ?? '').replaceFirst('#', '');",
  "  final v = int.tryParse(h.length == 6 ? 'FF$h' : h, radix: 16);",
  '  return v == null ? Colors.transparent : Color(v);',
  '}',
];

function commonImports(ctx, pkg) {
  const out = ["import 'package:flutter/material.dart';"];
  if (ctx.svg) out.push("import 'package:flutter_svg/flutter_svg.dart';");
  if (ctx.screenutil) out.push("import 'package:flutter_screenutil/flutter_screenutil.dart';");
  if (ctx.colors) out.push(`import 'package:${pkg}/constants/colors.dart';`);
  if (ctx.typo) out.push(`import 'package:${pkg}/constants/typography.dart';`);
  return out;
}

function viewFile(item, body, ctx, env, pkg, files) {
  const out = commonImports(ctx, pkg);
  for (const s of [...ctx.mocks].sort()) if (files.mocks.has(s)) out.push(`import 'package:${pkg}/${files.mocks.get(s)}';`);
  // Enums compared with come through one prefix, so an enum named like a Flutter class cannot clash here.
  for (const e of [...ctx.enums].sort(byTrimmed)) if (files.types.has(e)) out.push(`import 'package:${pkg}/${files.types.get(e)}' as ${ENUM_PREFIX};`);
  if (ctx.routes) out.push(`import 'package:${pkg}/route.dart';`);
  out.push(...[...ctx.components].map((id) => `import 'package:${pkg}/widget/${files.widgets.get(id)}';`).sort());
  const provs = ctx.providers.filter((p) => (env.doc.providers || []).includes(p));
  if (provs.length) {
    out.push("import 'package:flutter_riverpod/flutter_riverpod.dart';");
    for (const p of provs) out.push(`import 'package:${pkg}/${files.providers.get(p.id)}';`);
  }
  const cls = item.cls;
  const consumer = provs.length > 0;
  out.push('', `class ${cls} extends ${consumer ? 'ConsumerStatefulWidget' : 'StatefulWidget'} {`);
  if (item.fields.length) {
    for (const f of item.fields) out.push(`  final String ${f};`);
    out.push('', `  const ${cls}({`, '    super.key,', ...item.fields.map((f) => `    required this.${f},`), '  });');
  } else out.push(`  const ${cls}({super.key});`);
  const st = consumer ? 'ConsumerState' : 'State';
  out.push('', '  @override', `  ${st}<${cls}> createState() => _${cls}State();`, '}', '',
    `class _${cls}State extends ${st}<${cls}> {`,
    '  @override', '  void initState() {', '    super.initState();', '  }', '',
    '  @override', '  void dispose() {', '    super.dispose();', '  }', '',
    '  @override', '  Widget build(BuildContext context) {');
  for (const p of provs) {
    const ident = providerIdent(env.names, p);
    out.push(`    final ${ident} = ref.watch(${notifierNames(ident).provider}).valueOrNull;`);
  }
  out.push(`    return ${body};`, '  }', '}');
  if (ctx.hexColor) out.push('', ...HEX_HELPER);
  return lines(out);
}

function routeFile(items, pkg) {
  const out = items.map((i) => `import 'package:${pkg}/view/${i.file}.dart';`);
  out.push("import 'package:go_router/go_router.dart';", '', 'class AppRoutes {', '  AppRoutes._();', '');
  for (const i of items) out.push(`  static final String ${i.cname} = ${dartStr(i.path)};`);
  const start = items.find((i) => i.frame.isInitial) || items[0];
  out.push('', '  static void push(String route) => allRoutes.push(route);',
    '  static void go(String route) => allRoutes.go(route);', '',
    '  static void pop() {', '    if (allRoutes.canPop()) {', '      allRoutes.pop();', '    } else {',
    `      allRoutes.go(${start.cname});`, '    }', '  }', '',
    '  static final allRoutes = GoRouter(', `    initialLocation: ${start.cname},`, '    routes: [');
  for (const i of items) {
    out.push('      GoRoute(', `        path: ${i.cname},`);
    if (!i.params.length) out.push(`        builder: (context, state) => const ${i.cls}(),`);
    else {
      out.push('        builder: (context, state) {');
      i.params.forEach((p, k) => out.push(`          final ${i.fields[k]} = state.pathParameters[${dartStr(p)}]!;`));
      out.push(`          return ${i.cls}(${i.fields.map((f) => `${f}: ${f}`).join(', ')});`, '        },');
    }
    out.push('      ),');
  }
  out.push('    ],', '  );', '}');
  return lines(out);
}

function widgetFile(cls, compId, body, ctx, pkg, files) {
  const out = commonImports(ctx, pkg);
  if (ctx.routes) out.push(`import 'package:${pkg}/route.dart';`);
  out.push(...[...ctx.components].filter((id) => id !== compId)
    .map((id) => `import 'package:${pkg}/widget/${files.widgets.get(id)}';`).sort());
  out.push('', `class ${cls} extends StatelessWidget {`, `  const ${cls}({super.key});`, '',
    '  @override', '  Widget build(BuildContext context) {', `    return ${body};`, '  }', '}');
  if (ctx.hexColor) out.push('', ...HEX_HELPER);
  return lines(out);
}

// ---------------------------------------------------------------- the export

const pick = (sel, key) => {
  const s = sel && sel[key];
  if (!s) return new Set();
  return s instanceof Set ? s : new Set(Array.isArray(s) ? s : Object.keys(s));
};

/**
 * The whole export as { result, files, zipName } without touching the page:
 * `files` is the ordered list of { name, content } entries. `imageData` maps an
 * image id to its fetched data URI (or null). Nothing exportable gives
 * result { ok: false } and no files.
 */
export function buildExport(doc = state, selection = null, { projectName, imageData = null } = {}) {
  const pkg = pkgName(projectName !== undefined ? projectName : doc.projectName);
  const ex = collectExportables(doc);
  const wantTheme = ex.hasTheme && (!selection || pick(selection, 'theme').size > 0);
  let { models, enums, providers, screens } = ex;
  if (selection) {
    const sm = pick(selection, 'models'); const se = pick(selection, 'enums');
    const sp = pick(selection, 'providers'); const ss = pick(selection, 'screens');
    models = models.filter((m) => sm.has(m.name));
    enums = enums.filter((e) => se.has(e.name));
    providers = providers.filter((p) => sp.has(p.name));
    screens = screens.filter((s) => ss.has(s.name));
  }
  if (!models.length && !enums.length && !providers.length && !screens.length && !wantTheme) {
    return { result: { ok: false }, files: [], zipName: `${pkg}_code.zip` };
  }
  const names = exportNames(doc);
  const files = makeFiles(doc);
  const out = [];
  const written = new Set();
  const put = (name, content) => { out.push({ name: 'lib/' + name, content }); written.add(name); };
  const putTypeFile = (n) => {
    const path = files.types.get(n);
    if (!path || written.has(path)) return;
    const m = (doc.models || []).find((x) => x && x.name === n);
    if (m) put(path, generateModelFile(m, { pkg, doc, files }));
    else {
      const e = (doc.enums || []).find((x) => x && x.name === n);
      if (e) put(path, generateEnumFile(e));
    }
  };
  for (const m of models) putTypeFile(m.name);
  for (const e of enums) putTypeFile(e.name);
  for (const p of providers) put(files.providers.get(p.id), generateProviderFile(p, { pkg, doc, files, names }));

  const icons = new Map();
  const images = new Map();
  if (screens.length) {
    const env = makeGenEnv(doc, { names, imageData });
    const items = screenItems(screens, doc, names);
    routeNames = new Map(items.map((i) => [i.frame.id, i.cname]));
    const routeName = (id) => routeNames.get(id) || null;
    for (const c of doc.components || []) {
      if (c) files.widgets.set(c.id, uniquePath(`widget/${fileName(names.components.get(c.id), 'component')}.dart`, files.taken).replace(/^widget\//, ''));
    }
    const mocksRead = new Set();
    const queue = [];
    const gather = (ctx) => {
      for (const [k, v] of ctx.icons) { icons.delete(k); icons.set(k, v); }
      for (const [k, v] of ctx.images) { images.delete(k); images.set(k, v); }
      for (const s of ctx.mocks) mocksRead.add(s);
      for (const c of ctx.components) queue.push(c);
    };
    for (const item of items) {
      const { code, ctx } = generateScreenBody(item.frame, { routeName, env });
      put(`view/${item.file}.dart`, viewFile(item, code, ctx, env, pkg, files));
      gather(ctx);
    }
    put('route.dart', routeFile(items, pkg));
    const done = new Set();
    while (queue.length) {
      const id = queue.shift();
      if (done.has(id) || !env.comps.has(id)) continue;
      done.add(id);
      const { code, ctx } = generateComponentBody(id, { routeName, env });
      put(`widget/${files.widgets.get(id)}`, widgetFile(names.components.get(id), id, code, ctx, pkg, files));
      gather(ctx);
    }
    for (const setName of mocksRead) {
      const set = [...(doc.mockSets || [])].reverse().find((s) => s && String(s.name ?? '').trim() === setName);
      const model = set && (doc.models || []).find((m) => m && m.id === set.modelId);
      if (!model) continue;
      const types = closeTypes(model.name, doc);
      const imports = [...types].sort(byTrimmed).filter((n) => files.types.has(n))
        .map((n) => `import 'package:${pkg}/${files.types.get(n)}';`);
      put(files.mocks.get(setName),
        lines([...imports, '', '// Mock data from the Mock Data tab.', mockDart(set, names.mocks.get(setName), doc)]));
      for (const n of [...types].sort(byTrimmed)) putTypeFile(n);
    }
  }
  for (const [k, v] of icons) out.push({ name: k, content: iconFile(v) });
  for (const [k, v] of images) out.push({ name: k, content: v });
  if (wantTheme) {
    put('constants/colors.dart', generateColorsFile(doc.colors, doc.themes, { names }));
    if ((doc.typography || []).length) {
      put('constants/typography.dart', generateTypographyFile(doc.typography, { pkg, colors: doc.colors, names }));
    }
    put('themes.dart', generateThemesFile(doc.colors, doc.themes, doc.colorRoles || {}, { pkg, names }));
  }
  return {
    result: { ok: true, models: models.length, enums: enums.length, providers: providers.length, screens: screens.length, theme: wantTheme ? 1 : 0 },
    files: out,
    zipName: `${pkg}_code.zip`,
  };
}

/**
 * Builds the export of the open document (or of `selection`) and packs it:
 * {result, blob, zipName}, or {result} alone when there is nothing to export
 * (`result.ok` false).
 */
export function buildCodeZip(selection = null) {
  const { result, files, zipName } = buildExport(state, selection);
  if (!result.ok) return { result };
  return { result, blob: makeZip(files), zipName };
}
