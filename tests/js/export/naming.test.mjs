// Tables of the naming and literal rules the export is built on.

import test from 'node:test';
import assert from 'node:assert/strict';
import {
  pkgName, snake, pascalWords, camelWords, routeOf, routeExportable, exportRoute, dartValueLit,
  screenItems, dartPaths, hashStr, d, hexToArgb, dartStr, collectExportables,
} from '../../../desktop/dist/assets/js/codegen.js';
import { componentClass, exportNames, iconAssetPath } from '../../../desktop/dist/assets/js/widgetgen.js';
import { doc, color, tree, flat } from './fixtures.mjs';

test('package names', () => {
  for (const [name, want] of [['My App', 'my_app'], ['2048 Game', 'app_2048_game'], ['', 'app'], [null, 'app'],
    ['!!!', 'app'], ['3D Studio', 'app_3d_studio'], ['  Fit--Track  ', 'fit_track'], ['Café Crème', 'caf_cr_me'],
    ['../x', 'x'], ['Class', 'app_class'], ['import', 'app_import'], ['classic', 'classic']]) {
    assert.equal(pkgName(name), want, String(name));
  }
});

test('snake_case file names', () => {
  for (const [name, want] of [['ImageModel', 'image_model'], ['UIState', 'ui_state'], ['userList', 'user_list'],
    ['auth_flow', 'auth_flow'], ['sign in-page', 'sign_in_page'], ['HTTPServer2Go', 'http_server2_go']]) {
    assert.equal(snake(name), want, name);
  }
});

test('PascalCase and camelCase screen names', () => {
  for (const [name, pascal, camel] of [['sign_in', 'SignIn', 'signIn'], ['frame_1', 'Frame1', 'frame1'],
    ['home', 'Home', 'home'], ['', 'Screen', 'screen'], ['__', 'Screen', 'screen'], ['myHome page', 'MyHomePage', 'myHomePage']]) {
    assert.equal(pascalWords(name), pascal, name);
    assert.equal(camelWords(name), camel, name);
  }
});

test('djb2 hashes in base 36', () => {
  assert.equal(hashStr(''), '45h');
  assert.equal(hashStr('abc'), '3772q3');
  // Code units, not bytes: an astral character counts as two.
  assert.notEqual(hashStr('😀'), hashStr('😁'));
});

test('numbers keep at most two decimals; anything else is 0', () => {
  for (const [v, want] of [[0.3333, '0.33'], [2.999, '3'], [12.5, '12.5'], [16, '16'], [-0.4, '-0.4'],
    ['12', '0'], [undefined, '0'], [NaN, '0'], [Infinity, '0'], [-Infinity, '0'], [-0.001, '0'], [-0, '0'], [1e21, '1e+21'],
    [1e20, '1e+20'], [2 ** 53 - 1, '9007199254740991'], [-(2 ** 60), '-1.152921504606847e+18']]) {
    assert.equal(d(v), want, String(v));
  }
});

test('hex colours become ARGB literals; unreadable ones become black, never text', () => {
  for (const [hex, a, want] of [['#1ECC7A', 0.5, 'Color(0x801ECC7A)'], ['#abc', 1, 'Color(0xFFAABBCC)'],
    ['#abc', undefined, 'Color(0xFFAABBCC)'], ['1ecc7a', 1, 'Color(0xFF1ECC7A)'], ['#12345678', 1, 'Color(0xFF123456)'],
    ['#12', 1, 'Color(0xFF120000)'], ['red', 1, 'Color(0xFF000000)'], ['#ff0000', 2, 'Color(0xFFFF0000)'],
    ['#ff0000', NaN, 'Color(0xFFFF0000)'], ["#f'); x()", 1, 'Color(0xFF000000)']]) {
    assert.equal(hexToArgb(hex, a), want, `${hex} ${a}`);
  }
});

test('string literals escape everything that could end or interpolate them', () => {
  for (const [text, want] of [["It's $5", "'It\\'s \\$5'"], ['a\\b', "'a\\\\b'"], ['l1\nl2\r', "'l1\\nl2\\r'"],
    ['tab\t\u0001', "'tab\\t\\x01'"], ['${x}', "'\\${x}'"], ['😀', "'😀'"], ['\ud800', "'\\ud800'"], [null, "''"]]) {
    assert.equal(dartStr(text), want, JSON.stringify(text));
  }
});

test('header and query values', () => {
  for (const [v, want] of [['20', '20'], [' -3.5 ', '-3.5'], ['true', 'true'], ['null', 'null'], ['"abc"', '"abc"'],
    ["'abc'", "'abc'"], ['Bearer abc123', "'Bearer abc123'"], ["it's", "'it\\'s'"], ['"${exit(0)}"', "'\\${exit(0)}'"],
    ['"a" + "b"', "'\"a\" + \"b\"'"], ["'a\\'", "'a\\\\'"], ['1e5', "'1e5'"], ['', "''"]]) {
    assert.equal(dartValueLit(v), want, v);
  }
});

test('routes: derived paths, the export test, and the leading slash', () => {
  for (const [frame, want] of [[{ routePath: ' /a ' }, '/a'], [{ name: 'My Home!' }, '/my-home'], [{ name: '' }, '/screen'],
    [{}, '/screen'], [{ name: '__' }, '/screen']]) {
    assert.equal(routeOf(frame), want, JSON.stringify(frame));
  }
  for (const [r, ok] of [['', true], ['/', true], ['/home', true], ['home', true], ['/profile/:uid', true],
    ['/a-b/c-d-e', true], ['/Home', false], ['/a b', false], ['/a//b', false], ['/a-', false], ['/a_b', false],
    ['../x', false], ['/x/', false]]) {
    assert.equal(routeExportable(r), ok, r);
  }
  assert.equal(exportRoute('about'), '/about');
  assert.equal(exportRoute('/about'), '/about');
});

test('screen items: unique constants and classes, per-section files, parameters', () => {
  const f = (id, name, routePath = '', parentId = null) => tree('frame', { id, name, routePath, parentId });
  const secA = tree('section', { id: 'sa', name: 'a' }, [f('h3', 'home', '/a')]);
  const secB = tree('section', { id: 'sb', name: 'b' }, [f('h4', 'home', '/b')]);
  const d0 = doc({ nodes: flat(f('h1', 'home'), f('h2', 'home_'), f('hp', 'home_page'), secA, secB, f('p', 'profile', '/profile/:uid/:key')) });
  const items = screenItems(collectExportables(d0).screens, d0);
  assert.deepEqual(items.map((i) => [i.cname, i.cls, i.file]), [
    ['home', 'HomeScreen', 'home'], ['home_', 'HomeScreenX', 'home_'], ['homePage', 'HomePageScreen', 'home_page'],
    ['home__', 'HomeScreenXX', 'a/home'], ['home___', 'HomeScreenXXX', 'b/home'], ['profile', 'ProfileScreen', 'profile'],
  ]);
  assert.deepEqual(items[5].params, ['uid', 'key']);
  // `key` is the widget's own constructor parameter, so the field takes another name.
  assert.deepEqual(items[5].fields, ['uid', 'key_']);
  assert.deepEqual(dartPaths('screens', 'home_page', d0), ['lib/view/home_page.dart']);
  assert.deepEqual(dartPaths('providers', 'workoutPlans', d0), ['lib/provider/workout_plans.dart']);
  assert.deepEqual(dartPaths('models', 'ImageModel', d0), ['lib/model/image_model.dart']);
  assert.deepEqual(dartPaths('theme', '', d0), ['lib/constants/colors.dart', 'lib/themes.dart']);
});

test('component class names', () => {
  const d0 = doc({ nodes: flat(tree('container', { id: 'm1', name: 'card' }), tree('container', { id: 'm2', name: '2 col' }),
    tree('container', { id: 'm3', name: '' }), tree('container', { id: 'm4', name: 'user' }), tree('container', { id: 'm5', name: 'Card' })) });
  d0.models = [{ id: 'x', name: 'User', properties: [] }];
  d0.components = [{ id: 'c1', rootId: 'm1' }, { id: 'c2', rootId: 'm2' }, { id: 'c3', rootId: 'm3', name: 'Row' },
    { id: 'c4', rootId: 'm4' }, { id: 'c5', rootId: 'm5' }, { id: 'c6', rootId: 'gone' }];
  assert.deepEqual(d0.components.map((c) => componentClass(c, d0)), ['CardWidget', 'C2Col', 'RowWidget', 'User', 'CardWidget', 'Component']);
  const names = exportNames(d0);
  // In one export no two components share a class, and none takes a model's name.
  assert.deepEqual(d0.components.map((c) => names.components.get(c.id)), ['CardWidget', 'C2Col', 'RowWidget', 'UserX', 'CardWidgetX', 'Component']);
  // Nor a provider's notifier class, which a screen imports beside the component.
  d0.providers = [{ id: 'p1', name: 'card', apis: [] }];
  d0.nodes.push(tree('container', { id: 'm6', name: 'CardNotifier' }));
  d0.components.push({ id: 'c7', rootId: 'm6' });
  assert.equal(exportNames(d0).components.get('c7'), 'CardNotifierX');
});

test('identifiers made from colour, theme, style and mock names are valid and never collide', () => {
  const d0 = doc({
    colors: [color('c1', 'class', '#000'), color('c2', 'dark', '#000'), color('c3', 'lerp', '#000'), color('c4', 'brand color', '#000')],
    themes: [{ id: 'th1', name: 'dark' }, { id: 'th2', name: 'High contrast' }],
    typography: [{ id: 't1', name: 'toString' }, { id: 't2', name: '1st' }],
    mockSets: [{ id: 'k1', name: 'user list', modelId: 'm' }, { id: 'k2', name: 'context', modelId: 'm' }, { id: 'k3', name: 'provider:p2', modelId: 'm' }],
    models: [{ id: 'm', name: 'ShopNotifier', properties: [] }],
    providers: [{ id: 'p1', name: 'userList', apis: [{ id: 'a1', name: 'build' }, { id: 'a2', name: 'state' }, { id: 'a3', name: 'printLine' }, { id: 'a4', name: 'fetch' }] },
      { id: 'p2', name: 'shop', apis: [] }],
  });
  const n = exportNames(d0);
  assert.deepEqual([...n.colors.values()], ['class_', 'dark', 'lerp_', 'brandColor']);
  assert.deepEqual([...n.themes.values()], ['dark_', 'highContrast']);
  assert.deepEqual([...n.typos.values()], ['toString_', 'style1st']);
  assert.deepEqual([n.mocks.get('user list'), n.mocks.get('context'), n.providers.get('p1')], ['userList', 'context_', 'userList_']);
  assert.deepEqual([...n.endpoints.values()], ['build_', 'state_', 'printLine_', 'fetch']);
  // A mock set named like a provider's key does not take the provider's identifier.
  assert.equal(n.providers.get('p2'), 'shop_');
  assert.equal(n.mocks.get('provider:p2'), 'providerP2');
});

test('icon asset paths', () => {
  for (const [n, want] of [[{ iconId: 'mdi:home' }, 'assets/icons/mdi_home.svg'], [{ iconId: '../../X' }, 'assets/icons/x.svg'],
    [{ iconId: '::' }, 'assets/icons/icon.svg'], [{ svg: '<svg/>' }, `assets/icons/icon_${hashStr('<svg/>')}.svg`]]) {
    assert.equal(iconAssetPath(n), want);
  }
});
