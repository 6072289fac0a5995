import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model, enumOf, T } from './fixtures.mjs';
import { modelError, enumError, propError, enumValError, anyModelError, anyEnumError, validModelNames } from '../../../desktop/dist/assets/js/models.js';
import { colorError, anyColorError } from '../../../desktop/dist/assets/js/colors.js';
import { typoError } from '../../../desktop/dist/assets/js/typography.js';
import { provNameError, apiNameError } from '../../../desktop/dist/assets/js/api.js';
import { frameNameError, routeError, routeOf, anyFrameError, anyError, errorAreas, gateAfter } from '../../../desktop/dist/assets/js/validate.js';

// [name, expected] for a rule that sees only the name.
const CAMEL = [
  ['', 'Name can’t be empty'],
  ['   ', 'Name can’t be empty'],
  ['9lives', 'Can’t start with a number'],
  ['9 lives', 'Can’t start with a number'],
  ['my color', 'No spaces allowed'],
  ['my-color', 'Only letters and numbers allowed'],
  ['café', 'Only letters and numbers allowed'],
  ['Primary', 'Must be camelCase (start with a lowercase letter)'],
  ['primary2', null],
  ['  primary  ', null],
];

test('colour names: rule order and the duplicate check', () => {
  freshProject();
  for (const [name, want] of CAMEL) {
    assert.equal(colorError({ name }), want, JSON.stringify(name));
  }
  assert.equal(colorError({ name: 'class' }), null, 'Dart keywords pass for colours');
  const a = { id: 'x1', name: 'brand' }; const b = { id: 'x2', name: ' brand ' };
  state.colors.push(a, b);
  assert.equal(colorError(a), 'Another color has this name');
  assert.equal(colorError(b), 'Another color has this name');
  assert.equal(anyColorError(), true);
  b.name = 'brand2';
  assert.equal(colorError(a), null);
  assert.equal(anyColorError(), false);
});

test('text style names: same rules, own duplicate message', () => {
  freshProject();
  for (const [name, want] of CAMEL) assert.equal(typoError({ name }), want, JSON.stringify(name));
  const a = { id: 'ta', name: 'body' };
  state.typography.push(a);
  assert.equal(typoError(a), 'Another style has this name');
  assert.equal(typoError(state.typography[0]), 'Another style has this name');
});

test('model and enum names: PascalCase, taken types, then clashes', () => {
  freshProject();
  const cases = [
    ['', 'Name can’t be empty'],
    ['1User', 'Can’t start with a number'],
    ['My User', 'No spaces allowed'],
    ['User_1', 'Only letters and numbers allowed'],
    ['user', 'Must be PascalCase (start with a capital letter)'],
    ['Widget', '“Widget” is already a Dart / Flutter type'],
    ['Column', '“Column” is already a Dart / Flutter type'],
    ['String', '“String” is already a Dart / Flutter type'],
    ['Class', null],
  ];
  for (const [name, want] of cases) {
    assert.equal(modelError({ name }), want, 'model ' + name);
    assert.equal(enumError({ name, values: [{ id: 'v', name: 'on' }] }), want, 'enum ' + name);
  }
  // Every type name the exported code declares or imports is taken too, from the one list the export's names use.
  for (const [name, want] of [['SizedBox', '“SizedBox” is already a Dart / Flutter type'], ['GoRouter', '“GoRouter” is already a Dart / Flutter type'],
    ['BuildContext', '“BuildContext” is already a Dart / Flutter type'], ['Ref', '“Ref” is already a Dart / Flutter type'],
    ['Provider', '“Provider” is already a Dart / Flutter type'], ['Padding', '“Padding” is already a Dart / Flutter type'],
    ['MapEntry', '“MapEntry” is already a Dart / Flutter type'], ['AppRoutes', '“AppRoutes” is already used by the exported code'],
    ['VColors', '“VColors” is already used by the exported code'], ['VTextStyle', '“VTextStyle” is already used by the exported code']]) {
    assert.equal(modelError({ name }), want, 'model ' + name);
    assert.equal(enumError({ name, values: [{ id: 'v', name: 'on' }] }), want, 'enum ' + name);
  }
  assert.equal(enumError({ name: 'Kind', values: [] }), 'No values', 'Dart has no empty enum');
  const m1 = model('Status'); const e1 = enumOf('Status', ['on']);
  assert.equal(modelError(m1), 'An enum already has this name');
  assert.equal(enumError(e1), 'A model already has this name');
  const m2 = model('Status');
  assert.equal(modelError(m2), 'Another model has this name', 'another model wins over the enum clash');
  const e2 = enumOf('Status', ['off']);
  assert.equal(enumError(e2), 'Another enum has this name');
  assert.deepEqual(validModelNames(), []);
});

test('field names and types, in rule order', () => {
  freshProject();
  const user = model('User', { name: 'String' });
  enumOf('Role', ['admin']);
  const f = (name, type = 'String') => ({ id: 'pf', name, type: T(type) });
  const cases = [
    [f(''), 'Name can’t be empty'],
    [f('2fa'), 'Can’t start with a number'],
    [f('full name'), 'No spaces allowed'],
    [f('toJson'), 'Must be snake_case (use lowercase)'],
    [f('full-name'), 'Only lowercase letters, numbers and underscores'],
    [f('class'), '“class” is a Dart keyword'],
    [f('name'), 'Duplicate field name'],
    [{ id: 'pf', name: 'age' }, 'No type'],
    [f('age', 'Thing'), 'Type “Thing” doesn’t exist (deleted or renamed?)'],
    [f('tags', 'Map<String,List<Ghost>>'), 'Type “Ghost” doesn’t exist (deleted or renamed?)'],
    [f('roles', 'List<Role>'), null],
    [f('friends', 'Set<User>'), null],
  ];
  for (const [field, want] of cases) assert.equal(propError(user, field), want, JSON.stringify(field));
  assert.equal(anyModelError(), false);
  user.properties.push(f('bad', 'Ghost'));
  assert.equal(anyModelError(), true);
});

test('enum values: camelCase, keywords, enum members, duplicates', () => {
  freshProject();
  const e = enumOf('Role', ['admin', 'guest']);
  const v = (name) => ({ id: 'vx', name });
  const cases = [
    ['', 'Name can’t be empty'],
    ['1st', 'Can’t start with a number'],
    ['super user', 'No spaces allowed'],
    ['super_user', 'Only letters and numbers allowed'],
    ['Admin', 'Must be camelCase (start with a lowercase letter)'],
    ['default', '“default” is a Dart keyword'],
    ['values', '“values” is used by every Dart enum'],
    ['index', '“index” is used by every Dart enum'],
    ['admin', 'Duplicate value'],
    ['owner', null],
  ];
  for (const [name, want] of cases) assert.equal(enumValError(e, v(name)), want, name);
  assert.equal(anyEnumError(), false);
  e.values[1].name = 'admin';
  assert.equal(anyEnumError(), true);
});

test('provider and endpoint names', () => {
  freshProject();
  for (const [name, want] of CAMEL) {
    assert.equal(provNameError({ name }), want, 'provider ' + name);
    assert.equal(apiNameError({ apis: [] }, { name }), want, 'endpoint ' + name);
  }
  assert.equal(provNameError({ name: 'class' }), '“class” is a Dart keyword');
  assert.equal(apiNameError({ apis: [] }, { name: 'return' }), '“return” is a Dart keyword');
  const shop = model('Shop');
  state.mockSets.push({ id: 'mock1', name: 'shop', modelId: shop.id, kind: 'single', data: {} });
  const p1 = { id: 'pr1', name: 'shop', apis: [] };
  const p2 = { id: 'pr2', name: 'users', apis: [] };
  const p3 = { id: 'pr3', name: ' users', apis: [] };
  state.providers.push(p1, p2, p3);
  assert.equal(provNameError(p1), 'A mock data set has this name');
  assert.equal(provNameError(p2), 'Another provider has this name');
  const a1 = { id: 'a1', name: 'list' }; const a2 = { id: 'a2', name: 'list' };
  const owner = { apis: [a1, a2] };
  assert.equal(apiNameError(owner, a1), 'Duplicate endpoint name');
  assert.equal(apiNameError({ apis: [a1] }, a1), null, 'same name in another provider is fine');
});

test('frame and section names', () => {
  const cases = [
    ['', 'Name can’t be empty'],
    ['  ', 'Name can’t be empty'],
    ['home page', 'No spaces — use snake_case, e.g. home_page'],
    ['Home Page', 'No spaces — use snake_case, e.g. home_page'],
    ['HomePage', 'Lowercase only — use snake_case, e.g. home_page'],
    ['2nd_page', 'Can’t start with a number'],
    ['home-page', 'Use snake_case, e.g. home_page'],
    ['home.page', 'Use snake_case, e.g. home_page'],
    ['home_page', null],
    ['_private', null],
    [' frame_2 ', null],
  ];
  for (const [name, want] of cases) assert.equal(frameNameError(name), want, JSON.stringify(name));
});

test('routes', () => {
  const cases = [
    ['', null], ['/', null], ['  /  ', null],
    ['/user profile', 'No spaces — use dashes, e.g. /user-profile'],
    ['/User', 'Lowercase only, e.g. /user-profile'],
    ['/user_profile', 'Use dashed-case, e.g. /user-profile'],
    ['/user--profile', 'Use dashed-case, e.g. /user-profile'],
    ['/user-', 'Use dashed-case, e.g. /user-profile'],
    ['//home', 'Use dashed-case, e.g. /user-profile'],
    ['/home/', 'Use dashed-case, e.g. /user-profile'],
    ['/users/:id', 'Use dashed-case, e.g. /user-profile'],
    ['/user-profile', null],
    ['user-profile/settings-2', null],
  ];
  for (const [route, want] of cases) assert.equal(routeError(route), want, JSON.stringify(route));
});

test('effective routes and the frame gate', () => {
  assert.equal(routeOf({ name: 'My Home!', routePath: '' }), '/my-home');
  assert.equal(routeOf({ name: '', routePath: '  ' }), '/screen');
  assert.equal(routeOf({ name: 'x', routePath: ' /a ' }), '/a');
  freshProject();
  state.nodes.push({ id: 'n1', type: 'frame', name: 'home', routePath: '/home', parentId: null, children: ['n2'] });
  state.nodes.push({ id: 'n2', type: 'frame', name: 'inner', routePath: '', parentId: 'n1', children: [] });
  state.nodes.push({ id: 'n3', type: 'container', name: 'Container_1', parentId: 'n1', children: [] });
  assert.equal(anyFrameError(), false, 'a container may carry any name');
  state.nodes[1].name = 'Inner';
  assert.equal(anyFrameError(), true, 'nested frames count');
  state.nodes[1].name = 'inner';
  state.nodes[0].routePath = '/Home';
  assert.equal(anyFrameError(), true, 'a bad route counts');
  state.nodes[0].routePath = '';
  state.nodes[0].name = 'home';
  state.nodes.push({ id: 'n4', type: 'section', name: 'Auth Flow', parentId: null, children: [] });
  assert.equal(anyFrameError(), true, 'section names count');
});

test('the gate after a change that names what it touched: the same answer, and the screens read again only when what it reads of a touched frame or section changed', () => {
  // [name, the change (answers the ids it touched), whether a frame's name or route is read again]
  const rows = [
    ['a box moved', () => { state.nodes[3].x += 1; return ['n4']; }, false],
    ['a screen moved', () => { state.nodes[0].x = 500; return ['n1']; }, false],
    ['a box renamed badly (a box may be named anything)', () => { state.nodes[3].name = 'Bad name!'; return ['n4']; }, false],
    ['a screen renamed badly', () => { state.nodes[0].name = 'Home!'; return ['n1']; }, true],
    ['a box made a screen on another’s route', () => { Object.assign(state.nodes[3], { type: 'frame', name: 'home', parentId: null }); return ['n4']; }, true],
    ['a screen taken away', () => { state.nodes.splice(2, 1); return ['n3']; }, true],
    ['a board broken', () => { state.colors[0].name = 'White'; return []; }, false],
  ];
  for (const [name, change, framesRead] of rows) {
    freshProject();
    const screen = (id, route) => ({ id, type: 'frame', name: 'home', routePath: route, parentId: null, children: [] });
    // Reads of a name or route of a node the change did not touch.
    let reads = 0;
    let touched = [];
    const spy = { get: (target, key, receiver) => {
      if ((key === 'name' || key === 'routePath') && !touched.includes(target.id)) reads += 1;
      return Reflect.get(target, key, receiver);
    } };
    state.nodes.push(...[screen('n1', '/home'), screen('n2', '/b'), screen('n3', '/home'), { id: 'n4', type: 'container', name: 'Box', parentId: null, children: [] }]
      .map((n) => new Proxy(n, spy)));
    state.nodes.splice(2, 1, new Proxy(screen('n3', '/c'), spy));
    const before = gateAfter(null, null);
    assert.equal(before.bad, anyError(), name);
    touched = change();
    reads = 0;
    const after = gateAfter(before, touched);
    assert.equal(reads > 0, framesRead, `${name}: screens read again`);
    assert.equal(after.bad, anyError(), `${name}: the gate`);
  }
});

test('the gate checks every area', () => {
  freshProject();
  assert.equal(anyError(), false);
  assert.deepEqual(errorAreas(), []);
  const breakers = [
    ['color variables', () => { state.colors[0].name = 'White'; }],
    ['text styles', () => { state.typography[0].name = ''; }],
    ['models', () => { model('widget'); }],
    ['enums', () => { enumOf('Mode', ['values']); }],
    ['providers', () => { state.providers.push({ id: 'pr9', name: 'feed', output: { type: 'single', model: 'json' }, apis: [] }); }],
    ['screen or section names/routes', () => { state.nodes.push({ id: 'n9', type: 'frame', name: 'Home', parentId: null, children: [] }); }],
  ];
  for (const [area, brk] of breakers) {
    freshProject();
    brk();
    assert.equal(anyError(), true, area);
    assert.deepEqual(errorAreas(), [area], area);
  }
  // All at once: the refusal names the canvas first, then the boards.
  freshProject();
  for (const [, brk] of breakers) brk();
  assert.deepEqual(errorAreas(), ['screen or section names/routes', 'color variables', 'text styles', 'models', 'enums', 'providers']);
});

// The gate's indexed checks must agree with the per-item checks the boards show.
test('the gate agrees with the item checks on random designs', async () => {
  const { seeded } = await import('./fixtures.mjs');
  const { validModelNames: valid } = await import('../../../desktop/dist/assets/js/models.js');
  const rand = seeded(99);
  const pick = (a) => a[Math.floor(rand() * a.length)];
  const typeNames = ['User', 'User', ' User', 'Order', 'order', 'Widget', 'Status', '', 'A b'];
  const fieldNames = ['name', 'name', 'class', 'Name', 'full_name', ''];
  const bases = ['String', 'int', 'User', 'Order', 'Status', 'Ghost', 'List', 'Map'];
  const colorNames = ['red', 'red', ' red', 'Blue', 'green', ''];
  for (let round = 0; round < 300; round++) {
    freshProject();
    const nm = Math.floor(rand() * 4);
    for (let i = 0; i < nm; i++) {
      const fields = Array.from({ length: Math.floor(rand() * 3) }, () => {
        const b = pick(bases);
        return [pick(fieldNames), b === 'List' ? `List<${pick(bases.slice(0, 6))}>` : b === 'Map' ? 'Map<String,Ghost>' : b];
      });
      model(pick(typeNames), fields);
    }
    const ne = Math.floor(rand() * 3);
    for (let i = 0; i < ne; i++) enumOf(pick(typeNames), [pick(['on', 'values', 'on'])]);
    state.colors = Array.from({ length: Math.floor(rand() * 4) }, (_, i) => ({ id: 'c' + i, name: pick(colorNames) }));
    const models = state.models;
    assert.equal(anyModelError(), models.some((m) => modelError(m) || m.properties.some((p) => propError(m, p))), 'models, round ' + round);
    assert.equal(anyEnumError(), state.enums.some((e) => enumError(e) || e.values.some((v) => enumValError(e, v))), 'enums, round ' + round);
    assert.equal(anyColorError(), state.colors.some((c) => colorError(c)), 'colours, round ' + round);
    assert.deepEqual(valid(), models.filter((m) => !modelError(m)).map((m) => m.name), 'valid names, round ' + round);
  }
});
