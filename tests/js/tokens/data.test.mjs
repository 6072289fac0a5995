import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model, enumOf } from './fixtures.mjs';
import {
  rootScope, scopeFor, repeatScopes, pathType, resolve, pathError, pathOptions, evalCond, condError, isUnary,
  asText, viewOf, boundColor, routeTarget, providerPreview, previewCandidates, canRepeat, aliasOf,
  resetScopes, registerScope, scopeOfElement, OP_VALUES,
} from '../../../desktop/dist/assets/js/data.js';

// A small shop: User with an Address list, Role enum, and mock sets.
function shop() {
  freshProject();
  enumOf('Role', ['admin', 'guest']);
  const address = model('Address', { city: 'String', zip: 'int' });
  const user = model('User', {
    name: 'String', age: 'int', score: 'double', active: 'bool', role: 'Role', home: 'Address',
    address: 'List<Address>', tags: 'List<String>', avatar: 'String', meta: 'Map<String,int>',
  });
  const alice = {
    name: 'Alice', age: 31, score: 4.5, active: true, role: 'admin', home: { city: 'Oslo', zip: 150 },
    address: [{ city: 'Rome', zip: 1 }], tags: ['a', 'b'], avatar: '#ff0000', meta: { k: 1 },
  };
  state.mockSets.push(
    { id: 'mock1', name: 'user', modelId: user.id, kind: 'single', count: 5, data: alice },
    { id: 'mock2', name: ' users ', modelId: user.id, kind: 'list', count: 3, data: [alice, { ...alice, name: 'Bob', age: 0 }, { ...alice, name: '' }] },
    { id: 'mock3', name: 'orphans', modelId: 'm404', kind: 'list', data: [] },
  );
  return { user, address, alice };
}

test('root scope: mock sets, then providers not shadowed by one', () => {
  const { user } = shop();
  state.mockSets.push({ id: 'mock4', name: 'shop', modelId: user.id, kind: 'list', data: 'not a list' });
  state.providers.push(
    { id: 'pr1', name: 'shop', output: { type: 'single', model: 'User' }, apis: [] },
    { id: 'pr2', name: 'feed', output: { type: 'list', model: 'User' }, apis: [], preview: 'mock2' },
    { id: 'pr3', name: 'me', output: { type: 'single', model: 'User' }, apis: [] },
    { id: 'pr4', name: 'ghost', output: { type: 'single', model: 'Ghost' }, apis: [] },
  );
  const s = rootScope();
  assert.deepEqual(Object.keys(s), ['user', 'users', 'shop', 'feed', 'me']);
  assert.equal(s.shop.source, 'mock', 'a mock set wins over a provider of the same name');
  assert.deepEqual(s.shop.value, [], 'list data that is not a list counts as empty');
  assert.equal(s.feed.source, 'provider');
  assert.equal(s.feed.value.length, 3);
  assert.equal(s.me.value, state.mockSets[0].data, 'the one fitting single set previews');
  assert.deepEqual(s.users.type, { base: 'List', args: [{ base: 'User', args: [] }] });
});

test('provider preview: chosen when it fits, else the only fitting set', () => {
  const { user } = shop();
  const p = { id: 'pr1', name: 'feed', output: { type: 'list', model: 'User' }, apis: [] };
  assert.equal(providerPreview(p).id, 'mock2');
  state.mockSets.push({ id: 'mock9', name: 'more', modelId: user.id, kind: 'list', data: [] });
  assert.equal(providerPreview(p), null, 'two fit and none chosen');
  assert.deepEqual(previewCandidates(p).map((s) => s.id), ['mock2', 'mock9']);
  p.preview = 'mock9';
  assert.equal(providerPreview(p).id, 'mock9');
  p.preview = 'mock1';
  assert.equal(providerPreview(p), null, 'a single set does not fit a list provider');
  assert.equal(providerPreview({ output: { type: 'list', model: '' } }), null);
});

test('pathType answers the type or the first problem', () => {
  shop();
  const s = rootScope();
  const cases = [
    ['user.home.city', { type: { base: 'String', args: [] } }],
    ['users', { type: { base: 'List', args: [{ base: 'User', args: [] }] } }],
    ['', { error: 'empty path' }],
    ['..', { error: 'empty path' }],
    ['users[0].name', { error: 'paths can\'t index into a list ("users[0].name") — repeat over the list, or make a single-item mock set for the one item' }],
    ['nobody.name', { error: '"nobody" isn\'t in scope here (available: user, users)' }],
    ['user.address.city', { error: 'List<Address> has no fields ("city" in user.address.city)' }],
    ['user.name.first', { error: 'String has no fields ("first" in user.name.first)' }],
    ['user.email', { error: 'Address has no field "email" (it has city, zip)'.replace('Address', 'User').replace('city, zip', 'name, age, score, active, role, home, address, tags, avatar, meta') }],
    ['user.constructor', { error: 'User has no field "constructor" (it has name, age, score, active, role, home, address, tags, avatar, meta)' }],
  ];
  for (const [path, want] of cases) assert.deepEqual(pathType(s, path), want, path);
  assert.deepEqual(pathType({}, 'x'), { error: '"x" isn\'t in scope here (available: no mock data yet)' });
});

test('resolve walks own members only', () => {
  shop();
  const s = rootScope();
  assert.equal(resolve(s, 'user.home.city'), 'Oslo');
  assert.equal(resolve(s, 'user.nothing.deeper'), undefined);
  assert.equal(resolve(s, 'user.constructor'), undefined);
  assert.equal(resolve(s, 'user.__proto__'), undefined);
  assert.equal(resolve(s, 'toString'), undefined);
  assert.equal(resolve(s, 'user.name.length'), undefined, 'no walking into a text');
});

test('slot checks use the slot hints', () => {
  shop();
  const s = rootScope();
  const cases = [
    ['user.name', 'text', null], ['user.role', 'text', null], ['user.tags', 'text', null],
    ['user.home', 'text', 'user.home is Address; this needs a text, number, bool or enum field'],
    ['user.address', 'text', 'user.address is List<Address>; this needs a text, number, bool or enum field'],
    ['user.age', 'src', 'user.age is int; this needs a String field holding an image URL'],
    ['user.avatar', 'fill', null],
    ['user.age', 'color', 'user.age is int; this needs a String field holding a hex color'],
    ['users', 'list', null],
    ['user', 'list', 'user is User; this needs a list'],
    ['user.address', 'cond', null],
    ['user.home', 'cond', 'user.home is Address; this needs a field that isn’t a whole model object'],
  ];
  for (const [path, slot, want] of cases) assert.equal(pathError(s, path, slot), want, `${path} as ${slot}`);
});

test('path options walk depth first, three levels of models', () => {
  freshProject();
  model('Node', { label: 'String', next: 'Node' });
  state.mockSets.push({ id: 'mock1', name: 'head', modelId: state.models[0].id, kind: 'single', data: {} });
  const opts = pathOptions(rootScope(), 'text');
  assert.deepEqual(opts.map((o) => o.path), ['head.label', 'head.next.label', 'head.next.next.label']);
  assert.ok(opts.every((o) => o.type === 'String' && o.source === 'mock'));
  const item = pathOptions({ it: { type: { base: 'String', args: [] }, value: 'x' } }, 'src');
  assert.deepEqual(item, [{ path: 'it', type: 'String', source: 'item' }]);
});

test('evalCond', () => {
  const s = {
    n0: { value: 0 }, n5: { value: 5 }, f: { value: false }, e: { value: '' }, l: { value: [] }, t: { value: 'abc' },
    s7: { value: '7 apples' }, lst: { value: [1] }, nul: { value: null },
  };
  const c = (path, op, value) => evalCond({ path, op, value }, s);
  const cases = [
    [c('n0', 'truthy'), false], [c('f', 'truthy'), false], [c('e', 'truthy'), false], [c('l', 'truthy'), false],
    [c('t', 'truthy'), true], [c('n0', 'falsy'), true], [c('missing', 'falsy'), true],
    [c('nul', 'empty'), true], [c('l', 'empty'), true], [c('lst', 'notEmpty'), true], [c('n0', 'empty'), false],
    [c('n5', '==', '5'), true], [c('n5', '==', '5.0'), true], [c('n5', '!=', '5'), false],
    [c('t', '==', 'abc'), true], [c('s7', '==', '7'), false],
    [c('s7', '>', '6'), true], [c('t', '>', '-1'), false], [c('t', '<', '1'), false],
    [c('n5', '>=', '5'), true], [c('n5', '<=', '4.9'), false], [c('n5', '<', 'abc'), false],
    [c('n5', 'bogus'), true], [evalCond(null, s), true], [evalCond({ op: 'falsy' }, s), true],
  ];
  cases.forEach(([got, want], i) => assert.equal(got, want, 'case ' + i));
});

test('condError messages in order', () => {
  shop();
  const s = rootScope();
  const cases = [
    [null, 'a condition is { path, op, value }'],
    ['x', 'a condition is { path, op, value }'],
    [{ path: 'user.age', op: 'is' }, 'op is one of truthy, falsy, ==, !=, >, <, >=, <=, empty, notEmpty'],
    [{ path: 'user.home', op: 'truthy' }, 'user.home is Address; this needs a field that isn’t a whole model object'],
    [{ path: 'user.nope', op: '==' }, 'User has no field "nope" (it has name, age, score, active, role, home, address, tags, avatar, meta)'],
    [{ path: 'user.age', op: 'truthy' }, null],
    [{ path: 'user.age', op: '==' }, '"==" needs a value to compare with'],
    [{ path: 'user.age', op: '>', value: '' }, '">" needs a value to compare with'],
    [{ path: 'user.role', op: '==', value: 'owner' }, 'user.role is a Role: compare with one of admin, guest'],
    [{ path: 'user.role', op: '==', value: 'guest' }, null],
    [{ path: 'user.name', op: '>', value: '3' }, '">" compares numbers; user.name is String'],
    [{ path: 'user.score', op: '<=', value: '3' }, null],
    [{ path: 'user.tags', op: '>=', value: '1' }, null],
    [{ path: 'user.name', op: '==', value: 0 }, null],
  ];
  for (const [cond, want] of cases) assert.equal(condError(s, cond), want, JSON.stringify(cond));
  assert.deepEqual(OP_VALUES.filter(isUnary), ['truthy', 'falsy', 'empty', 'notEmpty']);
});

test('asText, viewOf and boundColor', () => {
  assert.deepEqual([null, undefined, [1, 'a', [2, 3]], { a: 1 }, 0, false].map(asText), ['', '', '1, a, 2, 3', '', '0', 'false']);
  shop();
  const s = rootScope();
  const node = { id: 'n1', type: 'text', text: 'Hi', fill: '#000000', colorId: 'c1', bind: { text: 'user.tags', fill: 'user.avatar', src: 'user.name', color: 'user.avatar' } };
  const v = viewOf(node, s);
  assert.equal(v.text, 'a, b');
  assert.equal(v.fill, '#ff0000');
  assert.equal(v.colorId, null);
  assert.equal(v.fillType, 'solid');
  assert.equal(v.src, 'Alice');
  assert.equal(v.id, 'n1', 'reads through to the node');
  assert.equal(node.text, 'Hi', 'the node itself is untouched');
  assert.equal(boundColor(node, s), '#ff0000');
  const keep = viewOf({ text: 'Hi', fill: '#000', bind: { text: 'user.missing', fill: 'user.name' } }, s);
  assert.equal(keep.text, 'Hi');
  assert.equal(keep.fill, '#000', 'a non-hex value leaves the fill');
  const plain = { text: 'x' };
  assert.equal(viewOf(plain, s), plain);
  assert.equal(boundColor({ bind: { color: 'user.name' } }, s), null);
});

test('repeats and a node\'s scope', () => {
  shop();
  const list = { id: 'n1', type: 'container', layout: 'column', parentId: null, children: ['n2'], repeat: { source: 'users', as: 'u' } };
  const inner = { id: 'n2', type: 'container', layout: 'row', parentId: 'n1', children: ['n3'], repeat: { source: 'u.address' } };
  const leaf = { id: 'n3', type: 'text', parentId: 'n2' };
  state.nodes.push(list, inner, leaf);
  assert.equal(repeatScopes(list, rootScope()).length, 3);
  assert.equal(aliasOf(list), 'u');
  assert.equal(aliasOf(inner), 'item');
  const s = scopeFor(leaf);
  assert.equal(resolve(s, 'u.name'), 'Alice', 'the template sees the first item');
  assert.equal(resolve(s, 'item.city'), 'Rome');
  assert.equal(scopeFor(list).u, undefined, 'a node\'s own repeat does not count');
  state.mockSets[1].data = [];
  const empty = scopeFor(leaf);
  assert.deepEqual(empty.u.type, { base: 'User', args: [] }, 'an empty repeat still gives the alias its type');
  assert.equal(empty.u.value, undefined);
  assert.equal(resolve(empty, 'u.name'), undefined);
  assert.deepEqual(pathType(empty, 'u.name').type, { base: 'String', args: [] });
  assert.deepEqual([canRepeat(list), canRepeat({ type: 'container', layout: 'stack' }), canRepeat({ type: 'text', layout: 'row' })], [true, false, false]);
});

test('a parent cycle does not hang scopeFor', () => {
  shop();
  state.nodes.push({ id: 'a', parentId: 'b', repeat: { source: 'users' } }, { id: 'b', parentId: 'a' });
  assert.ok(scopeFor(state.nodes[0]));
});

test('routeTarget tries routes, then the tap\'s own target', () => {
  shop();
  state.nodes.push({ id: 'n10', type: 'frame' }, { id: 'n11', type: 'frame' }, { id: 'n12', type: 'frame' });
  const s = rootScope();
  const action = {
    type: 'navigate', targetFrameId: 'n12',
    routes: [
      { when: { path: 'user.age', op: '>', value: '40' }, target: 'n10' },
      { when: { path: 'user.active', op: 'truthy' }, target: 'n404' },
      { when: { path: 'user.active', op: 'truthy' }, target: 'n11' },
    ],
  };
  assert.equal(routeTarget(action, s), 'n11');
  assert.equal(routeTarget({ ...action, routes: [] }, s), 'n12');
  assert.equal(routeTarget({ ...action, routes: [], targetFrameId: 'gone' }, s), null);
  assert.equal(routeTarget({ ...action, type: 'back' }, s), null);
});

test('drawn copies remember their scope by index', () => {
  shop();
  resetScopes();
  const a = { tag: 'a' };
  assert.equal(registerScope({ x: 1 }), '0');
  assert.equal(registerScope(a), '1');
  const el = (attr, parent = null) => ({ closest: (sel) => (attr !== null ? { getAttribute: () => attr } : parent) });
  assert.equal(scopeOfElement(el('1')), a);
  assert.deepEqual(Object.keys(scopeOfElement(el('7'))), ['user', 'users'], 'an index naming nothing gives the root scope');
  assert.deepEqual(Object.keys(scopeOfElement(el(null))), ['user', 'users']);
  resetScopes();
  assert.deepEqual(Object.keys(scopeOfElement(el('1'))), ['user', 'users']);
});
