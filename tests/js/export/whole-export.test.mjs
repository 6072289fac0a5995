// Whole exports of small designs, checked file by file with a Dart grammar and
// across files (imports, assets, declared names), plus the hostile-text cases:
// every piece of typed text must come back unchanged from its string literal.

import test from 'node:test';
import assert from 'node:assert/strict';
import { buildExport } from '../../../desktop/dist/assets/js/codegen.js';
import { checkExport, stringLiterals } from './dartcheck.mjs';
import { doc, color, tree, flat, appDoc, GIF } from './fixtures.mjs';

const str = { base: 'String', args: [] };
const images = { abc: GIF };
const lookup = (id) => images[id] || null;

test('a design with sections, same-named screens, components, data and assets exports consistent Dart', () => {
  const d = appDoc();
  const { result, files, zipName } = buildExport(d, null, { imageData: lookup });
  assert.equal(zipName, 'my_app_code.zip');
  assert.deepEqual(result, { ok: true, models: 2, enums: 1, providers: 1, screens: 6, theme: 1 });
  assert.deepEqual(checkExport(files, 'my_app'), []);
  const names = files.map((f) => f.name);
  for (const n of ['lib/view/home.dart', 'lib/view/home_2.dart', 'lib/view/auth_flow/sign_in.dart', 'lib/view/a/home.dart',
    'lib/view/b/home.dart', 'lib/view/profile.dart', 'lib/route.dart', 'lib/widget/card_widget.dart',
    'lib/mock/me.dart', 'lib/provider/users.dart', 'assets/icons/mdi_home.svg', 'lib/themes.dart']) {
    assert.ok(names.includes(n), `missing ${n}`);
  }
  // The in-place component reads data, so it never gets a file of its own.
  assert.ok(!names.some((n) => n.includes('badge')));
  const file = (n) => files.find((f) => f.name === n).content;
  const route = file('lib/route.dart');
  assert.match(route, /static final String home = '\/home';\n {2}static final String home_ = '\/web-home';/);
  assert.match(route, /initialLocation: home,/);
  assert.match(route, /final uid = state\.pathParameters\['uid'\]!;\n {10}return ProfileScreen\(uid: uid\);/);
  const home = file('lib/view/home.dart');
  assert.match(home, /class HomeScreen extends ConsumerStatefulWidget/);
  assert.match(home, /final users = ref\.watch\(usersNotifierProvider\)\.valueOrNull;/);
  assert.match(home, /for \(final u in users \?\? \[\]\) \.\.\.\[/);
  assert.match(home, /u\.coach\?\.name \?\? ''/);
  assert.match(home, /if \(!\(me\.tags\.isEmpty\)\) \{\n\s+AppRoutes\.push\(AppRoutes\.signIn\);\n\s+\} else if \(me\.role == model_enums\.Role\.member\) \{\n\s+AppRoutes\.push\(AppRoutes\.profile\);\n\s+\} else \{\n\s+AppRoutes\.push\(AppRoutes\.home_\);/);
  assert.match(home, /Visibility\(\n\s+visible: me\.role == model_enums\.Role\.admin,/);
  assert.match(home, /CardWidget\(\)/);
  assert.match(home, /Color _hexColor\(String\? hex\)/);
  assert.match(file('lib/view/home_2.dart'), /class HomeScreenX extends StatefulWidget/);
  // A component file imports the components it uses and the routes it taps to, never itself.
  const cardFile = file('lib/widget/card_widget.dart');
  assert.match(cardFile, /import 'package:my_app\/route\.dart';\nimport 'package:my_app\/widget\/chip_widget\.dart';\n\nclass CardWidget extends StatelessWidget \{/);
  assert.match(cardFile, /AppRoutes\.push\(AppRoutes\.signIn\)/);
  assert.ok(names.indexOf('lib/widget/chip_widget.dart') > names.indexOf('lib/widget/card_widget.dart'));
  assert.ok(names.includes('assets/icons/mdi_star.svg'));
  // One picture used on two screens is one asset; the fetched reference is its own; a missing one falls back.
  const imgs = names.filter((n) => n.startsWith('assets/images/'));
  assert.equal(imgs.length, 2);
  assert.ok(imgs.some((n) => n.endsWith('.gif')));
  assert.match(home, /color: Color\(0x1AFFFFFF\)/);
  const png = files.find((f) => f.name.endsWith('.png')).content;
  assert.deepEqual([...png.slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  // Mock data brings its models and enums along.
  assert.match(file('lib/mock/me.dart'), /^import 'package:my_app\/model\/coach\.dart';\nimport 'package:my_app\/model\/role\.dart';\nimport 'package:my_app\/model\/user\.dart';\n\n\/\/ Mock data from the Mock Data tab\.\nfinal me = User\(/);
  assert.match(file('lib/themes.dart'), /scaffoldBackgroundColor: Color\(0xFF101010\),\n {2}colorScheme: const ColorScheme\.dark\(\n {4}primary: Color\(0xFF1ECC7A\),\n {4}surface: Color\(0xFF101010\),/);
});

test('a selection exports only the picked items, and nothing picked exports nothing', () => {
  const d = appDoc();
  const none = buildExport(d, { models: new Set(), screens: new Set() });
  assert.deepEqual(none.result, { ok: false });
  assert.equal(none.files.length, 0);
  const onlyTheme = buildExport(d, { theme: new Set(['App colors, type & theme']) });
  assert.deepEqual(onlyTheme.files.map((f) => f.name), ['lib/constants/colors.dart', 'lib/constants/typography.dart', 'lib/themes.dart']);
  const one = buildExport(d, { screens: new Set(['sign_in']) });
  assert.deepEqual(one.result, { ok: true, models: 0, enums: 0, providers: 0, screens: 1, theme: 0 });
  assert.deepEqual(one.files.map((f) => f.name), ['lib/view/auth_flow/sign_in.dart', 'lib/route.dart']);
});

const HOSTILE_TEXT = "It's \"$5\" \\ ${boom}\r\nline ../../etc — Grüße 🎉\u2028end";
const HOSTILE_URL = "https://x.test/a'b$c.png";
const HOSTILE_FONT = "Ev'il $Font\nX";

export function hostileDoc() {
  const master = tree('container', { id: 'sb', name: 'SizedBox', componentId: 'cmpS' }, [tree('text', { text: 'box' })]);
  const master2 = tree('container', { id: 'ps', name: 'Positioned', componentId: 'cmpP' }, [tree('text', { text: 'p' })]);
  const s1 = tree('frame', { id: 'f1', name: '../etc', routePath: '', layout: 'column', fill: 'red', w: NaN }, [
    tree('text', { text: HOSTILE_TEXT, fontSize: Infinity, color: 'javascript:1' }),
    tree('image', { src: HOSTILE_URL }),
    tree('text', { text: 'cond', showIf: { path: 'context.name', op: '==', value: "it's $x" } }),
    tree('text', { text: 'enum', showIf: { path: 'context.kind', op: '==', value: 'not a value' } }),
    tree('text', { text: 'num', showIf: { path: 'context.name', op: '>', value: 'abc' } }),
    tree('text', { text: 'go', action: { type: 'navigate', targetFrameId: 'f2' } }),
    master, master2,
    tree('instance', { componentId: 'cmpS' }),
    tree('text', { text: 'styled', typoId: 't1' }),
    tree('container', { colorId: 'cClass', strokeW: 2, stroke: '#zzz', radius: NaN, opacity: NaN, rotation: Infinity }, []),
  ]);
  const s2 = tree('frame', { id: 'f2', name: 'push', routePath: 'about' }, []);
  const s3 = tree('frame', { id: 'f3', name: 'class', routePath: '/class' }, []);
  const sec = tree('section', { id: 'sx', name: '../../x' }, [tree('frame', { id: 'f4', name: '..', routePath: '/x' }, [])]);
  return doc({
    projectName: '../Evil "Proj"',
    nodes: flat(s1, s2, s3, sec),
    components: [{ id: 'cmpS', name: 'SizedBox', rootId: 'sb' }, { id: 'cmpP', name: 'Positioned', rootId: 'ps' }],
    themes: [{ id: 'th1', name: 'class', brightness: 'dark' }, { id: 'th2', name: "light\n}; void main() {", brightness: 'light' }],
    colors: [color('cClass', 'class', '#123456'), color('cOf', 'of', 'not-hex'), color('cT', 'light', '#fff')],
    colorRoles: { primary: 'cClass', surface: 'gone' },
    typography: [{ id: 't1', name: 'hashCode', fontFamily: HOSTILE_FONT, fontSize: NaN, fontWeight: '450', lineHeight: Infinity, letterSpacing: NaN, colorId: 'cOf' }],
    models: [{ id: 'm1', name: 'Thing', properties: [{ id: 'p1', name: 'name', type: str }, { id: 'p2', name: 'kind', type: { base: 'Kind', args: [] } }] }],
    enums: [{ id: 'e1', name: 'Kind', values: [{ id: 'ev1', name: 'one' }] }],
    mockSets: [{ id: 'mk1', name: 'context', modelId: 'm1', kind: 'single', data: { name: HOSTILE_TEXT, kind: 'one' } }],
    providers: [{ id: 'pr1', name: 'build', output: { type: 'single', model: '' }, load: null, apis: [
      { id: 'a1', name: 'state', method: 'POST', version: 'v99999999999999999999', route: "../x'$y\n", body: '{"a$": "q\'\\\\$z", "n": [1, true, null], "big": 12345678901234567890, "tiny": 1e-400}',
        headers: [{ id: 'h1', key: "X-'$Key", value: '"${exit(0)}"' }, { id: 'h2', key: 'Auth', value: "Bearer it's" }],
        params: [{ id: 'q1', key: 'n', value: '20' }, { id: 'q2', key: 'q', value: '"abc"' }], output: { type: 'single', model: 'json' } },
      { id: 'a2', name: 'build', method: 'GET', version: '2', route: '', headers: [], params: [], body: '', output: { type: 'list', model: '' } },
    ] }],
  });
}

test('hostile names and texts still give valid, consistent Dart and safe entry names', () => {
  const { files, zipName, result } = buildExport(hostileDoc());
  assert.equal(zipName, 'evil_proj_code.zip');
  assert.equal(result.ok, true);
  assert.deepEqual(checkExport(files, 'evil_proj'), []);
  const names = files.map((f) => f.name);
  for (const n of names) assert.match(n, /^(lib|assets)\/[a-z0-9_/]+\.(dart|svg|png)$/);
  assert.ok(names.includes('lib/view/etc.dart'));
  assert.ok(names.includes('lib/view/x/screen.dart'));
  const route = files.find((f) => f.name === 'lib/route.dart').content;
  assert.match(route, /static final String push_ = '\/about';/);
  assert.match(route, /static final String class_ = '\/class';/);
  // Numbers Dart could not hold as integer literals are written as doubles.
  const prov = files.find((f) => f.name === 'lib/provider/build.dart').content;
  assert.match(prov, /'big': 1\.2345678901234567e\+19,\n\s+'tiny': 0,/);
  const widgetFiles = names.filter((n) => n.startsWith('lib/widget/'));
  assert.deepEqual(widgetFiles, ['lib/widget/sized_box_widget.dart', 'lib/widget/positioned_widget.dart']);
});

test('every typed text comes back unchanged from its string literal, and only our own literals interpolate', () => {
  const { files } = buildExport(hostileDoc());
  const values = new Set();
  const interpolating = [];
  for (const f of files.filter((x) => x.name.endsWith('.dart'))) {
    for (const s of stringLiterals(f.content)) {
      if (s.interpolated) interpolating.push(s.text); else values.add(s.value);
    }
  }
  for (const typed of [HOSTILE_TEXT, HOSTILE_URL, HOSTILE_FONT, "it's $x", "/../x'$y", "X-'$Key", '${exit(0)}',
    "Bearer it's", 'a$', "q'\\$z"]) {
    assert.ok(values.has(typed), `no literal holds ${JSON.stringify(typed)}`);
  }
  const ours = ["'FF$h'", "'Api endpoint error : ${response.status_code} : ${response.error}'"];
  assert.ok(interpolating.length > 0);
  for (const s of interpolating) assert.ok(ours.includes(s), `unexpected interpolation ${s}`);
});

test('the checks themselves catch broken output', () => {
  const files = [
    { name: 'lib/a.dart', content: "import 'package:p/missing.dart';\nclass A { final x = 'it's'; }\n" },
    { name: 'lib/b.dart', content: "final y = Nope(VColors.gone, AppRoutes.away, SvgPicture.asset('assets/icons/none.svg'));\nfinal class_ = 1;\n" },
    { name: 'lib/b.dart', content: '' },
    { name: '../evil.dart', content: '' },
  ];
  const p = checkExport(files, 'p').join('\n');
  for (const want of ['duplicate entries: lib/b.dart', 'unsafe entry name ../evil.dart', 'lib/a.dart: imports missing missing.dart',
    'lib/a.dart: ERROR', 'undeclared class Nope', 'undeclared colour gone', 'undeclared route away', 'missing asset assets/icons/none.svg']) {
    assert.ok(p.includes(want), `not caught: ${want}\n${p}`);
  }
});

test('an exported archive passes unzip -t and holds exactly the generated entries', async () => {
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const { zipBytes } = await import('../../../desktop/dist/assets/js/zip.js');
  const { files } = buildExport(appDoc(), null, { imageData: lookup });
  const dir = mkdtempSync(join(tmpdir(), 'bv-export-'));
  try {
    writeFileSync(join(dir, 'x.zip'), zipBytes(files));
    assert.match(execFileSync('unzip', ['-t', join(dir, 'x.zip')], { encoding: 'utf8' }), /No errors detected/);
    const listed = execFileSync('unzip', ['-Z1', join(dir, 'x.zip')], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listed, files.map((f) => f.name));
  } finally { rmSync(dir, { recursive: true, force: true }); }
});
