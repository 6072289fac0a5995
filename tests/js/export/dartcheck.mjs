// Independent checks over an exported file list: Dart syntax through a real
// Dart grammar, cross-file consistency (imports, assets, declared names), and
// the compile errors a grammar cannot see: names declared twice in one scope,
// reserved or shadowing names, names two imports both provide, private named
// parameters, null passed where a constructor wants a value, integer literals
// Dart cannot hold, and two routes with one path.

import Parser from '@sengac/tree-sitter';
import Dart from '@sengac/tree-sitter-dart';

const parser = new Parser();
parser.setLanguage(Dart);

// Reserved and built-in words of Dart, written out here independently of the generator.
const RESERVED_WORDS = ('assert break case catch class const continue default do else enum extends false '
  + 'final finally for if in is new null rethrow return super switch this throw true try var void while with '
  + 'async await yield').split(' ');
// Built-in identifiers: fine as variable or member names, never as the name of a type or an import prefix.
const BUILT_IN = ('abstract as covariant deferred dynamic export extension external factory Function get '
  + 'implements import interface late library mixin operator part required set static typedef').split(' ');
export const RESERVED = new Set([...RESERVED_WORDS, ...BUILT_IN]);

// Names the generated code takes from Dart, Flutter and the packages it uses.
export const EXTERNAL = new Set(('Scaffold SafeArea Container Row Column Wrap Stack Positioned Expanded SizedBox '
  + 'Text TextStyle TextAlign FontWeight Opacity Transform GestureDetector Visibility BoxDecoration Border '
  + 'BorderRadius Radius BoxShadow Offset LinearGradient RadialGradient GradientRotation DecorationImage '
  + 'NetworkImage AssetImage EdgeInsets Alignment Color Colors ColorFilter BlendMode BoxFit BoxShape '
  + 'MainAxisAlignment CrossAxisAlignment MainAxisSize SvgPicture StatefulWidget StatelessWidget State '
  + 'ConsumerStatefulWidget ConsumerState Widget BuildContext Theme ThemeData ThemeExtension ColorScheme '
  + 'Brightness GoRouter GoRoute String List Set Map MapEntry FutureOr Future Riverpod int double bool num '
  + 'dynamic').split(' '));

/** Every ERROR or MISSING node of a Dart source (or of an already parsed tree), as short descriptions. */
export function syntaxProblems(src, tree = parser.parse(src)) {
  const out = [];
  // The grammar marks every tree that holds an error or a missing node; a clean one needs no walk.
  if (!tree.rootNode.hasError) return out;
  const walk = (n) => {
    if (n.type === 'ERROR' || n.isMissing) out.push(`${n.isMissing ? 'MISSING' : 'ERROR'} at ${n.startPosition.row + 1}:${n.startPosition.column + 1} ${JSON.stringify(n.text.slice(0, 60))}`);
    for (const c of n.children) walk(c);
  };
  walk(tree.rootNode);
  return out;
}

function unescapeDart(body) {
  return body.replace(/\\(x[0-9a-fA-F]{2}|u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|.)/gs, (m, e) => {
    if (e[0] === 'x') return String.fromCharCode(parseInt(e.slice(1), 16));
    if (e[0] === 'u' && e.length > 1) return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16));
    return { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', v: '\v' }[e] ?? e;
  });
}

/** String literals of a source: { value, interpolated, text } per single-line literal. */
export function stringLiterals(src, tree = parser.parse(src)) {
  const out = [];
  const walk = (n) => {
    if (n.type === 'string_literal') {
      const interpolated = n.children.some((c) => c.type === 'template_substitution');
      const t = n.text;
      const q = t[0];
      out.push({ text: t, interpolated, value: interpolated ? null : unescapeDart(t.slice(1, -1)), quote: q });
      return;
    }
    for (const c of n.children) walk(c);
  };
  walk(tree.rootNode);
  return out;
}

function declared(src) {
  const out = { classes: new Set(), names: [] };
  const grab = (re, into) => { for (const m of src.matchAll(re)) into.push(m[1]); };
  const cls = [];
  grab(/^(?:abstract )?class (\w+)/gm, cls);
  grab(/^enum (\w+)/gm, cls);
  for (const c of cls) out.classes.add(c);
  out.names.push(...cls);
  grab(/static const Color (\w+) =/g, out.names);
  grab(/^ {2}final (?:Color|String) (\w+);/gm, out.names);
  grab(/static const (\w+) = VColorsTheme/g, out.names);
  grab(/static TextStyle get (\w+)/g, out.names);
  grab(/static final String (\w+) =/g, out.names);
  grab(/^final (\w+) = /gm, out.names);
  grab(/^ {4}final (\w+) = ref\.watch/gm, out.names);
  grab(/^ {2}Future<[^>]*>?>? (\w+)\(\) async/gm, out.names);
  grab(/for \(final (\w+) in/g, out.names);
  return out;
}

// What each library the generated files import provides, as far as these checks
// need to know: enough to see two imports offering one name, or a generated
// declaration hiding a type the code means to take from a library.
const CORE = new Set(('String int double bool num dynamic Object List Set Map MapEntry Iterable Future Stream Null '
  + 'Never Record Enum Symbol Type Function Uri DateTime Duration Error Exception Comparable BigInt').split(' '));
const FLUTTER = new Set([...[...EXTERNAL].filter((n) => /^[A-Z]/.test(n) && !CORE.has(n)
  && !['SvgPicture', 'GoRouter', 'GoRoute', 'Riverpod', 'FutureOr', 'ConsumerStatefulWidget', 'ConsumerState'].includes(n)),
...('Center Padding Align Card Chip Divider Badge Title Material Form Table Checkbox Radio Switch Slider Tab Drawer '
  + 'Dialog Banner Placeholder Icon Icons Image Key Size Route Orientation Axis Tooltip Navigator MaterialApp Hero Spacer '
  + 'runApp debugPrint').split(' ')]);
const RIVERPOD = new Set(('Ref Provider FutureProvider StreamProvider StateProvider StateNotifierProvider NotifierProvider '
  + 'AsyncNotifierProvider StreamNotifierProvider ChangeNotifierProvider Notifier AsyncNotifier StreamNotifier '
  + 'StateNotifier AsyncValue AsyncData AsyncError AsyncLoading ProviderContainer ProviderScope ProviderObserver '
  + 'ProviderSubscription Override Family Consumer ConsumerWidget ConsumerStatefulWidget ConsumerState WidgetRef '
  + 'Riverpod ProviderFor FutureOr').split(' '));
const LIBRARIES = {
  'package:flutter/material.dart': FLUTTER,
  'package:flutter_svg/flutter_svg.dart': new Set(['SvgPicture']),
  'package:flutter_screenutil/flutter_screenutil.dart': new Set(['ScreenUtil', 'ScreenUtilInit']),
  'package:go_router/go_router.dart': new Set(['GoRouter', 'GoRoute', 'GoRouterState']),
  'package:flutter_riverpod/flutter_riverpod.dart': RIVERPOD,
  'package:riverpod_annotation/riverpod_annotation.dart': RIVERPOD,
};
// What Riverpod's generator writes into a provider file's part, beside the state type it copies.
const RIVERPOD_PART_USES = ['AsyncNotifierProvider', 'AsyncNotifier', 'ProviderFor'];

const INT64_MAX = 2n ** 63n - 1n;

const idText = (n) => n.text;
function firstChild(n, type) { return n.children.find((c) => c.type === type) || null; }

// Declared names of one file by scope, plus the facts the cross-file checks need.
function analyse(tree) {
  const scopes = []; // { kind, names: Map(name -> kind) }
  const out = { problems: [], top: new Map(), declared: [], classes: new Map(), calls: [], ints: [], refs: [] };
  const open = (kind) => { const s = { kind, names: new Map() }; scopes.push(s); return s; };
  const declare = (name, kind, node, scope = scopes[scopes.length - 1]) => {
    if (!name) return;
    // Several imports may share one prefix; any other name is declared once per scope.
    if (kind === 'prefix' && scope.names.get(name) === 'prefix') return;
    if (scope.names.has(name)) out.problems.push(`${name} declared twice in one ${scope.kind} scope (line ${node.startPosition.row + 1})`);
    scope.names.set(name, kind);
    out.declared.push({ name, kind, scope: scope.kind, line: node.startPosition.row + 1 });
    if (scope.kind === 'library') out.top.set(name, kind);
  };
  const params = (list, scope, cls) => {
    if (!list) return;
    const walkParams = (n, named) => {
      for (const c of n.children) {
        if (c.type === 'optional_formal_parameters') { walkParams(c, c.children[0]?.type === '{'); continue; }
        if (c.type !== 'formal_parameter' && c.type !== 'super_formal_parameter') continue;
        const cp = firstChild(c, 'constructor_param');
        const idNode = cp ? firstChild(cp, 'identifier') : [...c.children].reverse().find((x) => x.type === 'identifier');
        if (!idNode) continue;
        for (const t of c.children) if (t !== idNode && t.type !== 'constructor_param') walk(t);
        const name = idText(idNode);
        const lambda = scope.kind === 'lambda';
        declare(name, lambda ? 'lambda' : 'parameter', idNode, scope);
        if (named && name.startsWith('_')) out.problems.push(`named parameter ${name} is private (line ${idNode.startPosition.row + 1})`);
        if (cls) {
          const required = c.previousSibling?.type === 'required';
          cls.params.set(name, { required, field: cp ? name : null, nullable: !cp && !!firstChild(c, 'nullable_type'), named });
        }
      }
    };
    walkParams(list, false);
  };
  let currentClass = null;
  const walk = (n) => {
    switch (n.type) {
      case 'import_specification': {
        const id = firstChild(n, 'identifier');
        if (id) declare(idText(id), 'prefix', id);
        return;
      }
      case 'class_definition': case 'enum_declaration': {
        const id = firstChild(n, 'identifier');
        declare(idText(id), 'type', id);
        const saved = currentClass;
        currentClass = { name: idText(id), fields: new Map(), params: new Map(), hasCtor: false };
        out.classes.set(currentClass.name, currentClass);
        for (const c of n.children) if (c.type === 'class_body' || c.type === 'enum_body') { open('class'); for (const k of c.children) walk(k); scopes.pop(); }
        currentClass = saved;
        return;
      }
      case 'enum_constant': { const id = firstChild(n, 'identifier'); if (id) declare(idText(id), 'member', id); return; }
      case 'declaration': case 'method_signature': case 'getter_signature': case 'constructor_signature':
      case 'factory_constructor_signature': case 'constant_constructor_signature': case 'function_signature': {
        if (n.type === 'declaration') {
          // A field list, or a constructor or method signature wrapped in a declaration.
          const list = firstChild(n, 'initialized_identifier_list');
          if (list) {
            const nullable = !!firstChild(n, 'nullable_type');
            for (const ii of list.children) if (ii.type === 'initialized_identifier') {
              const id = firstChild(ii, 'identifier');
              declare(idText(id), 'member', id);
              if (currentClass) currentClass.fields.set(idText(id), { nullable });
              for (const c of ii.children) if (c !== id) walk(c);
            }
            for (const c of n.children) if (c !== list) walk(c);
            return;
          }
          for (const c of n.children) walk(c);
          return;
        }
        if (n.type === 'method_signature') { for (const c of n.children) walk(c); return; }
        const ids = n.children.filter((c) => c.type === 'identifier');
        const isCtor = n.type.includes('constructor');
        if (isCtor && ids.length > 1) declare(idText(ids[1]), 'member', ids[1]);
        else if (!isCtor && ids[0]) declare(idText(ids[0]), scopes[scopes.length - 1].kind === 'library' ? 'function' : 'member', ids[0]);
        const fn = open('function');
        const unnamedCtor = isCtor && ids.length === 1 && currentClass && idText(ids[0]) === currentClass.name;
        if (unnamedCtor) currentClass.hasCtor = true;
        params(firstChild(n, 'formal_parameter_list'), fn, unnamedCtor ? currentClass : null);
        // The return type and the parameters' types are references too.
        for (const c of n.children) if (c.type !== 'identifier' && c.type !== 'formal_parameter_list') walk(c);
        // The body is the next sibling (possibly after initializers); its outer block shares this scope.
        let b = n.nextSibling;
        while (b && b.type === 'initializers') b = b.nextSibling;
        if (b && b.type === 'function_body') { bodyInto(b); b.__done = true; }
        scopes.pop();
        return;
      }
      case 'function_body': if (n.__done) return; break;
      case 'function_expression': {
        const fn = open('lambda');
        params(firstChild(n, 'formal_parameter_list'), fn, null);
        for (const c of n.children) if (c.type !== 'formal_parameter_list') walk(c);
        scopes.pop();
        return;
      }
      case 'block': { open('block'); for (const c of n.children) walk(c); scopes.pop(); return; }
      case 'for_element': case 'for_statement': {
        open('loop');
        for (const c of n.children) walk(c);
        scopes.pop();
        return;
      }
      case 'for_loop_parts': {
        const id = firstChild(n, 'identifier');
        if (id) declare(idText(id), 'local', id);
        for (const c of n.children) if (c !== id) walk(c);
        return;
      }
      case 'static_final_declaration': case 'initialized_variable_definition': {
        const id = firstChild(n, 'identifier');
        const kind = scopes[scopes.length - 1].kind === 'library' ? 'variable' : scopes[scopes.length - 1].kind === 'class' ? 'member' : 'local';
        if (id) declare(idText(id), kind, id);
        for (const c of n.children) if (c !== id) walk(c);
        return;
      }
      case 'type_arguments':
        if (!n.children.some((c) => c.type !== '<' && c.type !== '>' && c.type !== ',')) out.problems.push(`empty type arguments (line ${n.startPosition.row + 1})`);
        break;
      case 'decimal_integer_literal': case 'hex_integer_literal':
        out.ints.push(n);
        return;
      case 'identifier': case 'type_identifier': {
        const p = n.parent;
        const prev = n.previousSibling;
        if (p.type === 'label' || p.type === 'unconditional_assignable_selector' || p.type === 'conditional_assignable_selector') return;
        if (prev && (prev.type === '.' || prev.type === '?.')) return;
        out.refs.push(n);
        // A call of a class: the name, then an argument list.
        const next = n.nextSibling;
        const args = next && next.type === 'selector' ? firstChild(firstChild(next, 'argument_part') || next, 'arguments')
          : next && next.type === 'arguments' ? next : null;
        if (args) out.calls.push({ name: idText(n), args });
        return;
      }
      default: break;
    }
    for (const c of n.children) walk(c);
  };
  const bodyInto = (body) => {
    for (const c of body.children) {
      if (c.type === 'block') { for (const k of c.children) walk(k); } else walk(c);
    }
  };
  open('library');
  for (const c of tree.rootNode.children) walk(c);
  return out;
}

function importsOf(src) {
  const out = [];
  for (const m of src.matchAll(/^import '([^']+)'(?: as (\w+))?;/gm)) out.push({ uri: m[1], prefix: m[2] || null });
  return out;
}

// Compile errors a grammar cannot see, across the files of one export.
function semanticProblems(dart, pkg, parsed) {
  const problems = [];
  const info = new Map();
  for (const f of dart) info.set(f.name, analyse(parsed.get(f.name)));
  // What each project file offers to the files that import it: its public top-level names,
  // plus the provider variable Riverpod's generator adds through the file's part.
  const offers = new Map();
  for (const f of dart) {
    const names = new Set([...info.get(f.name).top.keys()].filter((n) => !n.startsWith('_')));
    if (/^part '/m.test(f.content)) {
      for (const m of f.content.matchAll(/^class (\w+)Notifier extends _\$\1Notifier/gm)) names.add(m[1][0].toLowerCase() + m[1].slice(1) + 'NotifierProvider');
    }
    offers.set(f.name, names);
  }
  const classes = new Map();
  for (const f of dart) for (const [k, v] of info.get(f.name).classes) classes.set(k, v);
  for (const f of dart) {
    const a = info.get(f.name);
    for (const p of a.problems) problems.push(`${f.name}: ${p}`);
    const sources = [{ from: 'dart:core', names: CORE }];
    for (const imp of importsOf(f.content)) {
      if (imp.prefix) continue;
      const own = imp.uri.startsWith(`package:${pkg}/`) ? 'lib/' + imp.uri.slice(`package:${pkg}/`.length) : null;
      if (own && offers.has(own)) sources.push({ from: own, names: offers.get(own) });
      else if (LIBRARIES[imp.uri]) sources.push({ from: imp.uri, names: LIBRARIES[imp.uri] });
    }
    const part = /^part '/m.test(f.content) ? RIVERPOD_PART_USES : [];
    for (const d of a.declared) {
      if (RESERVED_WORDS.includes(d.name)) problems.push(`${f.name}: ${d.name} is a reserved word (line ${d.line})`);
      else if ((d.kind === 'type' || d.kind === 'prefix') && BUILT_IN.includes(d.name)) problems.push(`${f.name}: ${d.name} cannot name a type (line ${d.line})`);
      if (d.kind === 'lambda') continue;
      if (EXTERNAL.has(d.name) || CORE.has(d.name)) {
        problems.push(`${f.name}: ${d.name} shadows an imported type (line ${d.line})`);
      }
    }
    // A name used without a prefix that two imports both offer is a compile error; the file's own
    // declarations (at any level) take precedence, and dart:core yields to any explicit import.
    const local = new Set(a.declared.map((d) => d.name));
    const seen = new Set();
    for (const n of [...a.refs.map((r) => r.text), ...part]) {
      if (seen.has(n) || local.has(n)) continue;
      seen.add(n);
      const from = sources.filter((s) => s.from !== 'dart:core' && s.names.has(n)).map((s) => s.from);
      if (from.length > 1) problems.push(`${f.name}: ${n} is imported from both ${from.join(' and ')}`);
      else if (from.length === 1 && CORE.has(n) && from[0].startsWith('lib/')) problems.push(`${f.name}: ${n} from ${from[0]} hides dart:core's ${n}`);
    }
    for (const lit of a.ints) {
      let v;
      try { v = BigInt(lit.text.replace(/_/g, '')); } catch { continue; }
      const neg = lit.parent?.type === 'unary_expression' && lit.parent.text.startsWith('-');
      if (v > INT64_MAX + (neg ? 1n : 0n)) problems.push(`${f.name}: integer literal ${lit.text} does not fit in 64 bits (line ${lit.startPosition.row + 1})`);
    }
    // Calls of the export's own classes: every named argument exists, none passes null where
    // the parameter cannot hold it, and none that is required is left out.
    for (const { name, args } of a.calls) {
      const cls = classes.get(name);
      if (!cls || !cls.hasCtor) continue;
      const given = new Set();
      for (const na of args.children.filter((c) => c.type === 'named_argument')) {
        const label = idText(firstChild(firstChild(na, 'label'), 'identifier'));
        given.add(label);
        const prm = cls.params.get(label);
        if (!prm || !prm.named) { problems.push(`${f.name}: ${name} has no named parameter ${label} (line ${na.startPosition.row + 1})`); continue; }
        const value = na.children[na.children.length - 1];
        const nullable = prm.field ? cls.fields.get(prm.field)?.nullable : prm.nullable;
        if (value.type === 'null_literal' && !nullable) problems.push(`${f.name}: null passed to ${name}.${label}, which cannot hold it (line ${na.startPosition.row + 1})`);
      }
      for (const [pn, prm] of cls.params) if (prm.named && prm.required && !given.has(pn)) problems.push(`${f.name}: ${name}(...) misses required ${pn} (line ${args.startPosition.row + 1})`);
    }
  }
  const route = dart.find((f) => f.name === 'lib/route.dart');
  if (route) {
    const paths = new Map();
    for (const m of route.content.matchAll(/static final String (\w+) = '((?:[^'\\\n]|\\.)*)';/g)) {
      const p = unescapeDart(m[2]);
      if (paths.has(p)) problems.push(`lib/route.dart: ${m[1]} and ${paths.get(p)} share the path ${p}`);
      else paths.set(p, m[1]);
    }
  }
  return problems;
}

/**
 * Cross-file problems of an export: duplicate entries, Dart syntax, package
 * imports and asset paths that are not in the archive, references to routes,
 * colours, styles and classes that nothing declares, and bad declared names.
 */
export function checkExport(files, pkg) {
  const problems = [];
  const names = files.map((f) => f.name);
  const have = new Set(names);
  if (have.size !== names.length) problems.push('duplicate entries: ' + names.filter((n, i) => names.indexOf(n) !== i).join(', '));
  for (const n of names) if (n.includes('..') || n.startsWith('/') || n.includes('\\')) problems.push('unsafe entry name ' + n);
  const dart = files.filter((f) => f.name.endsWith('.dart'));
  const classes = new Set();
  const text = (n) => (dart.find((f) => f.name === n) || { content: '' }).content;
  for (const f of dart) for (const c of declared(f.content).classes) classes.add(c);
  const routeDecl = new Set(['_', 'push', 'go', 'pop', 'allRoutes', ...declared(text('lib/route.dart')).names]);
  const colorDecl = new Set(['of', ...declared(text('lib/constants/colors.dart')).names]);
  const styleDecl = new Set(declared(text('lib/constants/typography.dart')).names);
  const parsed = new Map();
  for (const f of dart) {
    const src = f.content;
    // Names are looked for in code only: literals and whole-line comments are blanked first.
    const code = src.replace(/^\s*\/\/.*$/gm, '').replace(/'(?:[^'\\\n]|\\.)*'/g, "''").replace(/"(?:[^"\\\n]|\\.)*"/g, '""');
    const tree = parser.parse(src);
    parsed.set(f.name, tree);
    for (const p of syntaxProblems(src, tree)) problems.push(`${f.name}: ${p}`);
    for (const m of src.matchAll(/^import 'package:([^/']+)\/([^']+)'/gm)) {
      if (m[1] !== pkg) continue;
      if (m[2] === 'utils.dart' || m[2] === 'utils/print_helper.dart') continue;
      if (!have.has('lib/' + m[2])) problems.push(`${f.name}: imports missing ${m[2]}`);
    }
    for (const s of stringLiterals(src, tree)) {
      if (s.value && s.value.startsWith('assets/') && !have.has(s.value)) problems.push(`${f.name}: missing asset ${s.value}`);
    }
    for (const m of code.matchAll(/AppRoutes\.(\w+)/g)) if (!routeDecl.has(m[1])) problems.push(`${f.name}: undeclared route ${m[1]}`);
    for (const m of code.matchAll(/VColors(?:\.of\(context\))?\.(\w+)/g)) if (!colorDecl.has(m[1])) problems.push(`${f.name}: undeclared colour ${m[1]}`);
    for (const m of code.matchAll(/VTextStyle\.(\w+)/g)) if (!styleDecl.has(m[1])) problems.push(`${f.name}: undeclared style ${m[1]}`);
    for (const m of code.matchAll(/(?<![\w.'])([A-Z]\w*)(?=\(|\.|<)/g)) {
      const n = m[1];
      if (!classes.has(n) && !EXTERNAL.has(n) && !['VColors', 'VColorsTheme', 'VTextStyle', 'AppRoutes'].includes(n)) {
        problems.push(`${f.name}: undeclared class ${n}`);
      }
    }
    for (const n of declared(src).names) {
      if (!/^_?[A-Za-z][A-Za-z0-9_]*$/.test(n) || RESERVED.has(n)) problems.push(`${f.name}: bad identifier ${n}`);
    }
  }
  problems.push(...semanticProblems(dart, pkg, parsed));
  return problems;
}
