import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model, enumOf, seeded, replay } from './fixtures.mjs';
import {
  fakeText, fakeValue, generate, defaultName, toDart, dartString, listCount, POOLS, STATUSES, SAMPLE_COLORS, IMAGE_SERVICE, writeAt,
} from '../../../desktop/dist/assets/js/mock.js';

const DAY = 86400000;

test('pools have the documented sizes', () => {
  assert.deepEqual(Object.fromEntries(Object.entries(POOLS).map(([k, v]) => [k, v.length])),
    { FIRST: 15, LAST: 13, WORDS: 15, DOMAINS: 5, CITIES: 8, COUNTRIES: 7 });
});

test('fake text follows the first matching name rule', () => {
  const { FIRST, LAST, WORDS, DOMAINS, CITIES, COUNTRIES } = POOLS;
  const lower = (a) => a.map((x) => x.toLowerCase());
  const any = (pool) => `(?:${pool.map((x) => x.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|')})`;
  const cap = (w) => w[0].toUpperCase() + w.slice(1);
  const word = any(WORDS); const capWord = any(WORDS.map(cap));
  const rules = [
    ['work_email', new RegExp(`^${any(lower(FIRST))}\\.${any(lower(LAST))}@${any(DOMAINS)}$`)],
    ['first_name', new RegExp(`^${any(FIRST)}$`)],
    ['surname', new RegExp(`^${any(LAST)}$`)],
    ['last_name', new RegExp(`^${any(LAST)}$`)],
    ['username', new RegExp(`^${any(FIRST)} ${any(LAST)}$`)],
    ['user_handle', new RegExp(`^${any(lower(FIRST))}${any(lower(LAST))}$`)],
    ['mobile', /^\+1[2-9]\d{2}\d{7}$/],
    ['home_city', new RegExp(`^${any(CITIES)}$`)],
    ['country', new RegExp(`^${any(COUNTRIES)}$`)],
    ['street', new RegExp(`^\\d{1,3} ${capWord} St$`)],
    ['avatar', new RegExp(`^${IMAGE_SERVICE.replace(/[.]/g, '\\.')}/seed/\\d{1,3}/200$`)],
    ['website', new RegExp(`^https://${any(DOMAINS)}$`)],
    ['colour', new RegExp(`^${any(SAMPLE_COLORS)}$`)],
    ['paid', /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}$/],
    ['order_id', /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}$/],
    ['created_at', /^\d{4}-\d{2}-\d{2}$/],
    ['state', new RegExp(`^${any(STATUSES)}$`)],
    ['title', new RegExp(`^${capWord}( ${word}){1,3}$`)],
    ['slug', new RegExp(`^${word}(-${word})?$`)],
    ['bio', new RegExp(`^${capWord}( ${word}){5,11}\\.$`)],
    ['label', new RegExp(`^${capWord}( ${word})?$`)],
  ];
  for (let seed = 1; seed <= 40; seed++) {
    const rand = seeded(seed);
    for (const [field, re] of rules) {
      const v = fakeText(field, rand);
      assert.match(v, re, `${field} (seed ${seed}) gave ${v}`);
    }
  }
});

test('dates lie 0 to 365 days before now, from the UTC form', () => {
  const now = Date.UTC(2026, 0, 10, 23, 30);
  assert.equal(fakeText('date', replay(0), now), '2026-01-10');
  assert.equal(fakeText('date', replay(0.9999999), now), '2025-01-10');
});

test('numbers by field name, with exact ends', () => {
  const cases = [
    // field, low end, high end
    ['age', 18, 80], ['page_count', 18, 80], ['year', 1990, 2024], ['stock', 0, 200],
    ['qty', 0, 200], ['total', 1, 5000], ['price', 1, 5000], ['valid', 1, 9999],
    ['id', 1, 9999], ['score', 0, 1000],
  ];
  for (const [field, lo, hi] of cases) {
    assert.equal(fakeValue({ base: 'int' }, field, 0, replay(0)), lo, field + ' low');
    assert.equal(fakeValue({ base: 'int' }, field, 0, replay(0.9999999)), hi, field + ' high');
  }
  assert.equal(fakeValue({ base: 'double' }, 'rating', 0, replay(0.9999999)), 5);
  assert.equal(fakeValue({ base: 'double' }, 'rating', 0, replay(0.5)), 2.5);
  assert.equal(fakeValue({ base: 'double' }, 'price', 0, replay(0.5, 0.5)), 1250.5);
  assert.equal(fakeValue({ base: 'double' }, 'weight', 0, replay(0.123456)), 123.46);
  assert.equal(fakeValue({ base: 'bool' }, 'x', 0, replay(0.49)), true);
  assert.equal(fakeValue({ base: 'bool' }, 'x', 0, replay(0.5)), false);
});

test('collections, maps, enums and unknown types', () => {
  freshProject();
  const role = enumOf('Role', ['admin', 'guest']);
  const rand = seeded(7);
  for (let i = 0; i < 30; i++) {
    const list = fakeValue({ base: 'List', args: [{ base: 'int', args: [] }] }, 'age', 0, rand);
    assert.ok(list.length >= 2 && list.length <= 4);
    assert.ok(list.every((n) => n >= 18 && n <= 80));
    const map = fakeValue({ base: 'Map', args: [{ base: 'int', args: [] }, { base: 'Role', args: [] }] }, 'perm', 0, rand);
    const keys = Object.keys(map);
    assert.ok(keys.length >= 1 && keys.length <= 3, 'equal keys collapse');
    assert.ok(keys.every((k) => /^\d+$/.test(k)), 'keys are the text of the key type');
    assert.ok(Object.values(map).every((v) => v === 'admin' || v === 'guest'));
  }
  role.values = [];
  assert.equal(fakeValue({ base: 'Role', args: [] }, 'r', 0, rand), null);
  assert.equal(fakeValue({ base: 'Ghost', args: [] }, 'r', 0, rand), null);
});

test('models nest at most three deep, which also ends self-reference', () => {
  freshProject();
  const node = model('Node', { label: 'String', children: 'List<Node>', parent: 'Node' });
  const set = { id: 'mock1', name: '', modelId: node.id, kind: 'single', count: 5 };
  generate(set, seeded(3));
  const top = set.data;
  assert.equal(typeof top.parent, 'object');
  assert.ok(top.children.every((c) => c && typeof c === 'object'));
  const lvl1 = top.children[0];
  assert.ok(lvl1.children.every((c) => c && typeof c === 'object'));
  const lvl2 = lvl1.children[0];
  assert.ok(lvl2.children.length >= 2 && lvl2.children.every((c) => c === null), 'third level holds lists of null');
  assert.equal(lvl2.parent, null);
});

test('generate: counts, kinds and a missing model', () => {
  freshProject();
  const u = model('User', { name: 'String' });
  const cases = [[undefined, 5], [0, 5], [3, 3], [80, 50], [-4, 1], ['x', 5]];
  for (const [count, n] of cases) {
    const set = { id: 'mock1', modelId: u.id, kind: 'list', count };
    generate(set, seeded(1));
    assert.equal(set.data.length, n, String(count));
    assert.equal(listCount(count), n);
  }
  const single = { id: 'mock2', modelId: u.id, kind: 'single' };
  generate(single, seeded(1));
  assert.deepEqual(Object.keys(single.data), ['name']);
  const gone = { id: 'mock3', modelId: 'm404', kind: 'list', data: [1] };
  generate(gone, seeded(1));
  assert.equal(gone.data, null);
});

test('the same seed gives the same data; a field named __proto__ stays a field', () => {
  freshProject();
  const u = model('User', [['__proto__', 'String'], ['email', 'String'], ['tags', 'Set<String>']]);
  const a = { modelId: u.id, kind: 'list', count: 4 };
  const b = { modelId: u.id, kind: 'list', count: 4 };
  generate(a, seeded(42));
  generate(b, seeded(42));
  assert.deepEqual(a.data, b.data);
  assert.ok(Object.hasOwn(a.data[0], '__proto__'));
  assert.equal(Object.getPrototypeOf(a.data[0]), Object.prototype);
  assert.equal(JSON.parse(JSON.stringify(a.data))[0].__proto__, a.data[0].__proto__);
});

test('defaultName', () => {
  assert.equal(defaultName({ name: 'Order' }, 'single'), 'order');
  assert.equal(defaultName({ name: 'Order' }, 'list'), 'orderList');
  assert.equal(defaultName({ name: 'UserProfile' }, 'list'), 'userProfileList');
});

test('toDart writes exact source', () => {
  freshProject();
  const role = enumOf('Role', ['admin']);
  const addr = model('Address', { city: 'String' });
  const user = model('User', { name: 'String', age: 'int' });
  assert.equal(toDart({ name: 'user', modelId: user.id, kind: 'single', data: { name: 'Ann', age: 42 } }),
    "final user = User(\n  name: 'Ann',\n  age: 42\n);");
  const rich = model('Profile', {
    tags: 'Set<String>', scores: 'List<double>', home: 'Address', role: 'Role', meta: 'Map<String,int>', empty: 'List<int>', none: 'Address',
  });
  const data = [{ tags: ['a'], scores: [1.5, 2], home: { city: 'Oslo' }, role: 'admin', meta: { k: 1 }, empty: [], none: null }];
  assert.equal(toDart({ name: '  ', modelId: rich.id, kind: 'list', data }), [
    'final profileList = [',
    '  Profile(',
    '    tags: {',
    "      'a'",
    '    },',
    '    scores: [',
    '      1.5,',
    '      2',
    '    ],',
    '    home: Address(',
    "      city: 'Oslo'",
    '    ),',
    '    role: Role.admin,',
    '    meta: {',
    "      'k': 1",
    '    },',
    '    empty: [],',
    '    none: null',
    '  )',
    '];',
  ].join('\n'));
  assert.equal(toDart({ name: 'x', modelId: 'm404', kind: 'single', data: {} }), '// model was deleted — pick another');
  assert.equal(toDart({ name: 'x', modelId: user.id, kind: 'single', data: null }), '// model was deleted — pick another');
  void role; void addr;
});

test('toDart strings cannot end or interpolate the literal', () => {
  const cases = [
    ["it's", "'it\\'s'"],
    ['C:\\dir', "'C:\\\\dir'"],
    ['$name and ${x}', "'\\$name and \\${x}'"],
    ['a\nb\r\nc', "'a\\nb\\r\\nc'"],
    ['"quoted"', "'\"quoted\"'"],
    ["\\'; evil(); '", "'\\\\\\'; evil(); \\''"],
  ];
  for (const [src, want] of cases) assert.equal(dartString(src), want, JSON.stringify(src));
});

test('toDart writes a value bare only when it has the field\'s kind', () => {
  freshProject();
  enumOf('Role', ['admin']);
  const m = model('Row', { n: 'int', d: 'double', b: 'bool', r: 'Role', byNum: 'Map<int,String>', byFlag: 'Map<bool,int>' });
  const line = (field, value) => toDart({ name: 'x', modelId: m.id, kind: 'single', data: { [field]: value } })
    .split('\n').find((l) => l.startsWith(`  ${field}: `))?.slice(field.length + 4).replace(/,$/, '');
  const cases = [
    // field, stored value, written as
    ['n', 7, '7'],
    ['n', '1); evil(', "'1); evil('"],
    ['d', 2.5, '2.5'],
    ['d', 'Ann', "'Ann'"],
    ['b', false, 'false'],
    ['b', 'yes', "'yes'"],
    ['r', 'admin', 'Role.admin'],
    ['r', 'gone; evil()', "'gone; evil()'"],
  ];
  for (const [field, value, want] of cases) assert.equal(line(field, value), want, `${field} = ${JSON.stringify(value)}`);
  const map = toDart({ name: 'x', modelId: m.id, kind: 'single', data: { byNum: { 3: 'a', 'x y': 'b' }, byFlag: { true: 1 } } });
  assert.match(map, /\n {4}3: 'a',\n {4}'x y': 'b'\n/);
  assert.match(map, /\n {4}true: 1\n/);
});

test('writeAt follows own members and list indices only', () => {
  const set = { data: [{ name: 'a', tags: ['x', 'y'] }] };
  assert.equal(writeAt(set, [0, 'tags', 1], 'z'), true);
  assert.deepEqual(set.data[0].tags, ['x', 'z']);
  assert.equal(writeAt(set, [0, 'constructor'], 'boom'), false);
  assert.equal(writeAt(set, [3, 'name'], 'x'), false);
  assert.equal(writeAt(set, [0, '__proto__', 'polluted'], 1), false);
  assert.equal({}.polluted, undefined);
});
