// Independent checks over an exported file list: Dart syntax through a real
// Dart grammar, and cross-file consistency (imports, assets, declared names).

import Parser from '@sengac/tree-sitter';
import Dart from '@sengac/tree-sitter-dart';

const parser = new Parser();
parser.setLanguage(Dart);

// Reserved and built-in words of Dart, written out here independently of the generator.
export const RESERVED = new Set(('assert break case catch class const continue default do else enum extends false '
  + 'final finally for if in is new null rethrow return super switch this throw true try var void while with '
  + 'async await yield abstract as covariant deferred dynamic export extension external factory Function get '
  + 'implements import interface late library mixin operator part required set static typedef').split(' '));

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
  for (const f of dart) {
    const src = f.content;
    // Names are looked for in code only: literals and whole-line comments are blanked first.
    const code = src.replace(/^\s*\/\/.*$/gm, '').replace(/'(?:[^'\\\n]|\\.)*'/g, "''").replace(/"(?:[^"\\\n]|\\.)*"/g, '""');
    const tree = parser.parse(src);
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
  return problems;
}
