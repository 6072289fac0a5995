// Designs that the export gate used to let through although their export did
// not compile. One row per case: the checks find the fault in the text the
// export used to write for the design (kept here, minimised, as a regression
// fixture), and now either the gate refuses the design with its exact message
// or the gate passes and the export is clean.

import test from 'node:test';
import assert from 'node:assert/strict';
import { buildExport, pkgName } from '../../../desktop/dist/assets/js/codegen.js';
import {
  anyError, modelError, enumError, propError, frameRouteError,
} from '../../../desktop/dist/assets/js/validate.js';
import { checkExport } from './dartcheck.mjs';
import { doc, tree, flat } from './fixtures.mjs';

const T = (base, ...args) => ({ base, args });
const S = T('String');
const field = (id, name, type = S, required = true) => ({ id, name, type, required });
const single = (id, name, modelId, data) => ({ id, name, modelId, kind: 'single', data });
// A screen that reads the given paths as texts, so its mock sets are exported.
const screenReading = (...paths) => flat(tree('frame', { id: 'f1', name: 'home', layout: 'column' }, paths.map((p) => tree('text', { bind: { text: p } }))));
const compares = (path, value) => flat(tree('frame', { id: 'f1', name: 'home' }, [tree('text', { showIf: { path, op: '==', value } })]));

const CASES = [
  {
    name: 'a field whose name starts with "_" becomes a public parameter mapped to the field',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', '_id'), field('p2', 'id'), field('p3', '_')] }],
      mockSets: [single('k1', 'me', 'm1', { _id: 'a', id: 'b', _: 'c' })], nodes: screenReading('me.id'),
    }),
    wrote: [{ name: 'lib/model/user.dart', content: 'class User {\n  String _id;\n\n  User({\n    required this._id,\n  });\n}\n' }],
    fault: 'named parameter _id is private',
  },
  {
    name: 'fields named like a type the class uses, or like a word a member declaration claims, get a member name of their own',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', 'int', T('int')), field('p2', 'get'), field('p3', 'age', T('int'))] }],
      mockSets: [single('k1', 'me', 'm1', { int: 1, get: 'a', age: 2 })], nodes: screenReading('me.get', 'me.int'),
    }),
    wrote: [{ name: 'lib/model/user.dart', content: 'class User {\n  int int;\n  int age;\n\n  User({\n    required this.int,\n    required this.age,\n  });\n}\n' }],
    fault: 'int shadows an imported type',
  },
  {
    name: 'a model named like a type the generated code imports',
    doc: () => doc({
      models: [{ id: 'm1', name: 'Provider', properties: [] }],
      providers: [{ id: 'p1', name: 'feed', output: { type: 'single', model: 'Provider' }, load: '', apis: [] }],
    }),
    gate: (d) => modelError(d.models[0], d),
    message: '“Provider” is already a Dart / Flutter type',
    wrote: [
      { name: 'lib/model/provider.dart', content: 'class Provider {\n  Provider();\n}\n' },
      { name: 'lib/provider/feed.dart', content: "import 'package:riverpod_annotation/riverpod_annotation.dart';\nimport 'package:my_app/model/provider.dart';\n\n"
        + "part 'feed.g.dart';\n\n@Riverpod(keepAlive: true)\nclass FeedNotifier extends _$FeedNotifier {\n  @override\n  FutureOr<Provider?> build() async {\n    return null;\n  }\n}\n" },
    ],
    fault: 'Provider is imported from both',
  },
  {
    name: 'screen and section names starting with "_" and mock sets named like no identifier',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', 'x')] }],
      mockSets: [single('k1', 'my data', 'm1', { x: 'a' }), { id: 'k2', name: 'class', modelId: 'm1', kind: 'list', data: [{ x: 'b' }] }],
      nodes: flat(tree('frame', { id: 'f1', name: '_home' }, [tree('text', { bind: { text: 'my data.x' } }),
        tree('column', { repeat: { source: 'class', as: 'class' } }, [tree('text', { bind: { text: 'class.x' } })])]),
      tree('section', { id: 's1', name: '_auth' }, [tree('frame', { id: 'f2', name: '_', routePath: '/sign-in' })])),
    }),
  },
  {
    name: 'a List field without its type argument',
    doc: () => doc({ models: [{ id: 'm1', name: 'User', properties: [field('p1', 'tags', T('List'))] }] }),
    gate: (d) => propError(d.models[0], d.models[0].properties[0], d),
    message: 'No type',
    wrote: [{ name: 'lib/model/user.dart', content: 'class User {\n  List<> tags;\n\n  User({\n    required this.tags,\n  });\n}\n' }],
    fault: 'lib/model/user.dart: empty type arguments',
  },
  {
    name: 'a Map field with only its key type',
    doc: () => doc({ models: [{ id: 'm1', name: 'User', properties: [field('p1', 'scores', T('Map', S))] }] }),
    gate: (d) => propError(d.models[0], d.models[0].properties[0], d),
    message: 'No type',
    wrote: [{ name: 'lib/model/user.dart', content: 'class User {\n  Map<String, > scores;\n}\n' }],
    fault: 'lib/model/user.dart: ERROR',
  },
  {
    name: 'an enum without values',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', 'kind', T('Kind'))] }],
      enums: [{ id: 'e1', name: 'Kind', values: [] }],
    }),
    gate: (d) => enumError(d.enums[0], d),
    message: 'No values',
    wrote: [{ name: 'lib/model/kind.dart', content: 'enum Kind {\n}\n' }],
    fault: 'lib/model/kind.dart: MISSING',
  },
  {
    name: 'a required model field left null at the nesting limit is written as that model’s empty instance',
    doc: () => doc({
      models: [
        { id: 'm1', name: 'A', properties: [field('p1', 'b', T('B'))] },
        { id: 'm2', name: 'B', properties: [field('p2', 'c', T('C'))] },
        { id: 'm3', name: 'C', properties: [field('p3', 'd', T('D'))] },
        { id: 'm4', name: 'D', properties: [field('p4', 'name'), field('p5', 'tags', T('Set', T('int'))), field('p6', 'note', S, false)] },
      ],
      mockSets: [single('k1', 'a', 'm1', { b: { c: { d: null } } })], nodes: screenReading('a.b.c.d.name'),
    }),
    wrote: [
      { name: 'lib/model/c.dart', content: 'class C {\n  D d;\n\n  C({\n    required this.d,\n  });\n}\n' },
      { name: 'lib/mock/a.dart', content: "final a = A(\n  b: B(\n    c: C(\n      d: null\n    )\n  )\n);\n" },
    ],
    fault: 'null passed to C.d',
  },
  {
    name: 'a field added after the mock data was made is written with its type’s empty value',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', 'name'), field('p2', 'age', T('int')), field('p3', 'role', T('Role'))] }],
      enums: [{ id: 'e1', name: 'Role', values: [{ id: 'v1', name: 'admin' }] }],
      mockSets: [single('k1', 'me', 'm1', { name: 'Ann' })], nodes: screenReading('me.name'),
    }),
    wrote: [
      { name: 'lib/model/user.dart', content: 'class User {\n  String name;\n  int age;\n\n  User({\n    required this.name,\n    required this.age,\n  });\n}\n' },
      { name: 'lib/mock/me.dart', content: "final me = User(\n  name: 'Ann',\n  age: null\n);\n" },
    ],
    fault: 'null passed to User.age',
  },
  {
    name: 'required model fields that loop back to their own model',
    doc: () => doc({
      models: [{ id: 'm1', name: 'Node', properties: [field('p1', 'label'), field('p2', 'next', T('Node'))] }],
      mockSets: [single('k1', 'n', 'm1', { label: 'a', next: { label: 'b', next: { label: 'c', next: null } } })], nodes: screenReading('n.label'),
    }),
    gate: (d) => propError(d.models[0], d.models[0].properties[1], d),
    message: 'Required fields can’t loop back to this model — make one optional',
    wrote: [
      { name: 'lib/model/node.dart', content: 'class Node {\n  String label;\n  Node next;\n\n  Node({\n    required this.label,\n    required this.next,\n  });\n}\n' },
      { name: 'lib/mock/n.dart', content: "final n = Node(\n  label: 'a',\n  next: Node(\n    label: 'b',\n    next: null\n  )\n);\n" },
    ],
    fault: 'null passed to Node.next',
  },
  {
    name: 'two screens with the same route path',
    doc: () => doc({ nodes: flat(tree('frame', { id: 'f1', name: 'home' }), tree('frame', { id: 'f2', name: 'start', routePath: 'home' })) }),
    gate: (d) => frameRouteError(d.nodes[1], d),
    message: 'Another screen has this route',
    wrote: [{ name: 'lib/route.dart', content: "class AppRoutes {\n  static final String home = '/home';\n  static final String start = '/home';\n}\n" }],
    fault: 'share the path /home',
  },
  {
    name: 'an enum compared in a screen and named like a Flutter class the view imports',
    doc: () => doc({
      models: [{ id: 'm1', name: 'Device', properties: [field('p1', 'orientation', T('Orientation'))] }],
      enums: [{ id: 'e1', name: 'Orientation', values: [{ id: 'v1', name: 'portrait' }, { id: 'v2', name: 'landscape' }] }],
      mockSets: [single('k1', 'device', 'm1', { orientation: 'portrait' })], nodes: compares('device.orientation', 'landscape'),
    }),
    wrote: [
      { name: 'lib/model/orientation.dart', content: 'enum Orientation {\n  portrait,\n  landscape,\n}\n' },
      { name: 'lib/view/home.dart', content: "import 'package:flutter/material.dart';\nimport 'package:my_app/model/orientation.dart';\n\n"
        + 'final shown = Orientation.landscape;\n' },
    ],
    fault: 'Orientation is imported from both',
  },
  {
    name: 'mock sets named like Flutter’s top-level functions, read in a screen',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User', properties: [field('p1', 'name')] }],
      mockSets: [single('k1', 'runApp', 'm1', { name: 'a' }), single('k2', 'debugPrint', 'm1', { name: 'b' })],
      nodes: screenReading('runApp.name', 'debugPrint.name'),
    }),
    wrote: [
      { name: 'lib/mock/run_app.dart', content: "final runApp = User(\n  name: 'a'\n);\n" },
      { name: 'lib/mock/debug_print.dart', content: "final debugPrint = User(\n  name: 'b'\n);\n" },
      { name: 'lib/view/home.dart', content: "import 'package:flutter/material.dart';\nimport 'package:my_app/mock/debug_print.dart';\n"
        + "import 'package:my_app/mock/run_app.dart';\n\nfinal shown = [runApp.name, debugPrint.name];\n" },
    ],
    fault: 'runApp is imported from both',
  },
  {
    name: 'components named like Flutter or Riverpod widgets, in a screen that reads a provider',
    doc: () => {
      const names = ['Navigator', 'Hero', 'Spacer', 'Tooltip', 'Consumer', 'WidgetRef'];
      const masters = names.map((n, i) => tree('container', { id: `c${i}`, name: n, componentId: `cmp${i}` }, [tree('text', { text: n })]));
      return doc({
        models: [{ id: 'm1', name: 'User', properties: [field('p1', 'name')] }],
        mockSets: [single('k1', 'me', 'm1', { name: 'a' })],
        providers: [{ id: 'pr1', name: 'feed', output: { type: 'single', model: 'User' }, load: '', apis: [], preview: 'me' }],
        components: names.map((n, i) => ({ id: `cmp${i}`, name: n, rootId: `c${i}` })),
        nodes: flat(...masters, tree('frame', { id: 'f1', name: 'home', layout: 'column' }, [
          tree('text', { bind: { text: 'feed.name' } }), ...names.map((n, i) => tree('instance', { componentId: `cmp${i}` }))])),
      });
    },
    wrote: [
      { name: 'lib/widget/navigator.dart', content: "import 'package:flutter/material.dart';\n\nclass Navigator extends StatelessWidget {\n  const Navigator({super.key});\n}\n" },
      { name: 'lib/widget/spacer.dart', content: "import 'package:flutter/material.dart';\n\nclass Spacer extends StatelessWidget {\n  const Spacer({super.key});\n}\n" },
      { name: 'lib/view/home.dart', content: "import 'package:flutter/material.dart';\nimport 'package:my_app/widget/navigator.dart';\n"
        + "import 'package:my_app/widget/spacer.dart';\nimport 'package:flutter_riverpod/flutter_riverpod.dart';\n\n"
        + 'final shown = [Navigator(), Spacer()];\n' },
    ],
    fault: 'Navigator is imported from both',
  },
  {
    name: 'names with Unicode spaces at either end are written trimmed, as they are checked',
    doc: () => doc({
      models: [{ id: 'm1', name: 'User\u00a0', properties: [field('p1', '\ufeffname'), field('p2', 'kind\u2028', T('Kind\u3000')), field('p3', 'best', T('User\u00a0'), false)] }],
      enums: [{ id: 'e1', name: 'Kind\u3000', values: [{ id: 'v1', name: '\u2029admin' }, { id: 'v2', name: 'guest\u00a0' }] }],
      mockSets: [single('k1', 'me', 'm1', { '\ufeffname': 'Ann', 'kind\u2028': '\u2029admin', best: null })],
      nodes: flat(tree('frame', { id: 'f1', name: 'home' }, [tree('text', { bind: { text: 'me.name' }, showIf: { path: 'me.kind', op: '==', value: 'admin' } })])),
    }),
    wrote: [{ name: 'lib/model/user.dart', content: 'class User\u00a0 {\n  String \ufeffname;\n}\n' }],
    fault: 'lib/model/user.dart: ERROR',
  },
  {
    name: 'a header value of 24 digits is written as a string',
    doc: () => doc({
      providers: [{ id: 'p1', name: 'feed', output: { type: 'single', model: '' }, load: '', apis: [{
        id: 'a1', name: 'fetch', method: 'GET', version: '', route: 'items', body: '',
        headers: [{ id: 'h1', key: 'X-Id', value: '123456789012345678901234' }], params: [{ id: 'q1', key: 'n', value: '-9007199254740993' }],
        output: { type: 'single', model: '' },
      }] }],
    }),
    wrote: [{ name: 'lib/provider/feed.dart', content: "final headers = {\n  'X-Id': 123456789012345678901234,\n};\n" }],
    fault: 'integer literal 123456789012345678901234 does not fit in 64 bits',
  },
];

for (const c of CASES) {
  test(c.name, () => {
    const d = c.doc();
    const pkg = pkgName(d.projectName);
    if (c.wrote) {
      const before = checkExport(c.wrote, pkg);
      assert.ok(before.some((p) => p.includes(c.fault)), `the checks miss "${c.fault}" in what the export used to write:\n${before.join('\n')}`);
    }
    if (c.message) {
      assert.equal(anyError(d), true, 'the gate refuses the design');
      assert.equal(c.gate(d), c.message);
    } else {
      assert.equal(anyError(d), false, 'the gate lets the design through');
      const exported = buildExport(d, null, {});
      assert.equal(exported.result.ok, true);
      assert.deepEqual(checkExport(exported.files, pkg), []);
    }
  });
}

test('the exported names follow the trimmed text, the public parameters and the aliased enums', () => {
  const row = (start) => CASES.find((c) => c.name.startsWith(start));
  const byName = (d) => Object.fromEntries(buildExport(d, null, {}).files.map((f) => [f.name, f.content]));
  const under = byName(row('a field whose name starts').doc());
  // The field keeps its name and its JSON key; only the constructor and copyWith take the public name.
  assert.match(under['lib/model/user.dart'], /String _id;\n {2}String id;\n {2}String _;\n\n {2}User\(\{\n {4}required String id_,\n {4}required this\.id,\n {4}required String field,\n {2}\}\) : _id = id_,\n {8}_ = field;/);
  assert.match(under['lib/model/user.dart'], /id_: json\['_id'\],/);
  assert.match(under['lib/model/user.dart'], /'_id': _id,/);
  assert.match(under['lib/mock/me.dart'], /final me = User\(\n {2}id_: 'a',\n {2}id: 'b',\n {2}field: 'c'\n\);/);
  const typed = byName(row('fields named like a type').doc());
  assert.match(typed['lib/model/user.dart'], /int int_;\n {2}String get_;\n {2}int age;/);
  assert.match(typed['lib/model/user.dart'], /'int': int_,\n {6}'get': get_,/);
  assert.match(typed['lib/view/home.dart'], /me\.get_,[\s\S]*'\$\{me\.int_\}'/);
  const spaces = byName(row('names with Unicode spaces').doc());
  assert.ok(spaces['lib/model/user.dart'].startsWith("import 'package:my_app/model/kind.dart';\n\nclass User {\n  String name;\n  Kind kind;\n  User? best;"));
  assert.equal(spaces['lib/model/kind.dart'], 'enum Kind {\n  admin,\n  guest,\n}\n');
  assert.match(spaces['lib/view/home.dart'], /visible: me\.kind == model_enums\.Kind\.admin,/);
  assert.match(spaces['lib/mock/me.dart'], /final me = User\(\n {2}name: 'Ann',\n {2}kind: Kind\.admin,\n {2}best: null\n\);/);
  const deep = byName(row('a required model field left null').doc());
  assert.match(deep['lib/mock/a.dart'], /d: D\(\n {8}name: '',\n {8}tags: \{\},\n {8}note: null\n {6}\)/);
  const mocks = byName(row('mock sets named like Flutter').doc());
  assert.match(mocks['lib/mock/run_app.dart'], /^final runApp_ = User\(/m);
  assert.match(mocks['lib/mock/debug_print.dart'], /^final debugPrint_ = User\(/m);
  assert.match(mocks['lib/view/home.dart'], /runApp_\.name[\s\S]*debugPrint_\.name/);
  const widgets = byName(row('components named like Flutter').doc());
  for (const cls of ['NavigatorWidget', 'HeroWidget', 'SpacerWidget', 'TooltipWidget', 'ConsumerWidgetWidget', 'WidgetRefWidget']) {
    assert.match(widgets['lib/view/home.dart'], new RegExp(`\\b${cls}\\(\\)`), cls);
  }
  const header = byName(row('a header value').doc());
  assert.match(header['lib/provider/feed.dart'], /'X-Id': '123456789012345678901234',/);
  assert.match(header['lib/provider/feed.dart'], /'n': '-9007199254740993',/);
});
