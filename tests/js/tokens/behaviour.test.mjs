import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model, enumOf, T } from './fixtures.mjs';
import { undo } from '../../../desktop/dist/assets/js/history.js';
import { applyTheme } from '../../../desktop/dist/assets/js/colors.js';
import { addTheme, removeTheme, addColor, deleteColor, commitColor, setRole, colorCss, swatchBg, hexToRgb, rgbToHex, rgbToHsv, hsvToRgb,
  linearStopPoint, linearPosAt, angleAt, radialPosAt, radialStopPoint, gradientCss } from '../../../desktop/dist/assets/js/colors-rules.js';
import { commitName, duplicateModel, copyName, addModel, addField, addEnum, renameTypeRefs, renameFieldRefs, renameEnumValueRefs } from '../../../desktop/dist/assets/js/models.js';
import { addTypo, deleteTypo, styleCss } from '../../../desktop/dist/assets/js/typography.js';

const [DARK, LIGHT] = ['th1', 'th2'];

test('a fresh project: first colour is color3, blue in both themes', () => {
  freshProject();
  const c = addColor();
  assert.equal(c.name, 'color3');
  assert.equal(c.id, 'c3');
  assert.equal(c.values[DARK].fill, '#5b8af5');
  assert.equal(c.values[LIGHT].fill, '#5b8af5');
  assert.equal(c.fill, '#5b8af5');
  assert.equal(state.selectedColorId, 'c3');
});

test('an edit in the dark theme survives switching to light and back', () => {
  freshProject();
  const c = state.colors[0];
  assert.equal(state.activeThemeId, DARK);
  c.fill = '#123456';
  commitColor();
  assert.equal(c.values[DARK].fill, '#123456');
  assert.equal(applyTheme(LIGHT), true);
  assert.equal(c.fill, '#ffffff', 'light shows its own value');
  assert.equal(c.values[DARK].fill, '#123456');
  c.fill = '#abcdef';
  commitColor();
  applyTheme(DARK);
  assert.equal(c.fill, '#123456');
  assert.equal(c.values[LIGHT].fill, '#abcdef');
});

test('a live edit not yet committed is kept when the theme changes', () => {
  freshProject();
  const c = state.colors[0];
  c.gradient.stops[0].color = '#010203';
  c.fill = '#0000ff';
  applyTheme(LIGHT);
  applyTheme(DARK);
  assert.equal(c.fill, '#0000ff');
  assert.equal(c.gradient.stops[0].color, '#010203');
  c.gradient.stops[0].color = '#999999';
  assert.equal(c.values[DARK].gradient.stops[0].color, '#010203', 'values hold a deep copy');
});

test('applying a theme makes no undo step; the next commit carries it', () => {
  freshProject();
  const entries = state.history.length;
  assert.equal(applyTheme(LIGHT), true);
  assert.equal(applyTheme(LIGHT), false, 'already previewed');
  assert.equal(applyTheme('th404'), false, 'unknown theme');
  assert.equal(state.history.length, entries);
  addColor();
  assert.equal(JSON.parse(state.history.at(-1)).activeThemeId, LIGHT);
});

test('a theme without a value for a colour gets a copy of its first value', () => {
  freshProject();
  state.themes.push({ id: 'th3', name: 'sepia', brightness: 'light' });
  const c = state.colors[1];
  applyTheme('th3');
  assert.deepEqual(c.values.th3, c.values[DARK]);
  assert.notEqual(c.values.th3, c.values[DARK]);
  assert.equal(c.fill, '#000000');
});

test('themes: a new one copies the previewed values; removing keeps at least one', () => {
  freshProject();
  const c = state.colors[0];
  c.fill = '#111111';
  commitColor();
  applyTheme(LIGHT);
  c.values[LIGHT].fill = '#eeeeee';
  const sepia = addTheme('sepia', 'light');
  assert.equal(sepia.id, 'th3');
  assert.equal(c.values.th3.fill, '#eeeeee', 'copied from the previewed light value');
  assert.notEqual(c.values.th3, c.values[LIGHT]);
  assert.equal(state.activeThemeId, LIGHT, 'a new theme is not previewed');
  assert.equal(removeTheme(LIGHT), true);
  assert.equal(c.values[LIGHT], undefined);
  assert.equal(state.activeThemeId, DARK, 'the first remaining theme is previewed');
  assert.equal(c.fill, '#111111');
  assert.equal(removeTheme('th404'), false);
  assert.equal(removeTheme('th3'), true);
  assert.equal(removeTheme(DARK), false, 'a project keeps one theme');
  assert.deepEqual(state.themes.map((t) => t.id), [DARK]);
});

test('deleting a colour: roles that used it become null, selection moves, one step', () => {
  freshProject();
  const blue = addColor();
  setRole('primary', blue.id);
  setRole('secondary', 'c2');
  setRole('bogus', blue.id);
  assert.equal(state.colorRoles.bogus, undefined);
  const entries = state.history.length;
  deleteColor(blue.id);
  assert.equal(state.colorRoles.primary, null);
  assert.equal(state.colorRoles.secondary, 'c2');
  assert.equal(state.selectedColorId, 'c1');
  assert.equal(state.history.length, entries + 1);
  undo();
  assert.equal(state.colorRoles.primary, blue.id);
});

test('colour CSS never carries stored text through', () => {
  const cases = [
    [null, 'transparent'],
    [{ fill: 'transparent' }, 'transparent'],
    [{ fill: '#ff0000' }, 'rgba(255, 0, 0, 1)'],
    [{ fill: '#f00', alpha: 0.5 }, 'rgba(255, 0, 0, 0.5)'],
    [{ fill: 'red; background: url(x)', alpha: 2 }, 'rgba(0, 0, 0, 1)'],
    [{ fillType: 'linear', gradient: { angle: 45, stops: [{ color: '#ffffff', pos: 100 }, { color: '#000', alpha: 0.5, pos: 0 }] } },
      'linear-gradient(45deg, rgba(0, 0, 0, 0.5) 0%, rgba(255, 255, 255, 1) 100%)'],
    [{ fillType: 'radial', gradient: { stops: [{ color: '#0000ff', pos: '0); x: (' }] } }, 'radial-gradient(circle at center, rgba(0, 0, 255, 1) 0%)'],
    [{ fillType: 'linear', gradient: { angle: '1deg); color: red', stops: [] } }, 'linear-gradient(90deg, )'],
  ];
  for (const [c, want] of cases) assert.equal(colorCss(c), want, JSON.stringify(c));
  assert.equal(swatchBg({ fill: '#00ff00', alpha: 0.25 }),
    'linear-gradient(rgba(0, 255, 0, 0.25), rgba(0, 255, 0, 0.25)), repeating-conic-gradient(#5a5a5a 0 25%, #888 0 50%) 0/12px 12px');
  assert.match(swatchBg({ fillType: 'radial', gradient: { stops: [] } }), /^radial-gradient\(circle at center, \), repeating-conic/);
  assert.equal(gradientCss({}), 'linear-gradient(90deg, )');
});

test('picker conversions', () => {
  assert.deepEqual(hexToRgb('#5b8af5'), { r: 0x5b, g: 0x8a, b: 0xf5 });
  assert.deepEqual(hexToRgb('abc'), { r: 0xaa, g: 0xbb, b: 0xcc });
  assert.deepEqual(hexToRgb('#11223344'), { r: 0x11, g: 0x22, b: 0x33 });
  assert.deepEqual(hexToRgb('#zz'), { r: 0, g: 0, b: 0 });
  assert.equal(rgbToHex(300, -5, 127.5), '#ff0080');
  assert.deepEqual(rgbToHsv(255, 0, 0), { h: 0, s: 1, v: 1 });
  assert.deepEqual(rgbToHsv(0, 0, 0), { h: 0, s: 0, v: 0 });
  const { h, s, v } = rgbToHsv(0x5b, 0x8a, 0xf5);
  const back = hsvToRgb(h, s, v);
  assert.equal(rgbToHex(back.r, back.g, back.b), '#5b8af5');
  assert.equal(rgbToHex(...Object.values(hsvToRgb(120, 1, 1))), '#00ff00');
});

test('gradient handle geometry', () => {
  const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} vs ${b}`);
  const p0 = linearStopPoint(90, 0); const p1 = linearStopPoint(90, 100);
  near(p0.x, 0); near(p0.y, 0.5); near(p1.x, 1); near(p1.y, 0.5);
  near(linearPosAt(90, 0.25, 0.9), 25);
  near(linearPosAt(90, -1, 0.5), 0);
  const d = linearStopPoint(45, 100);
  near(d.x, 1); near(d.y, 0);
  near(linearPosAt(45, 1, 0), 100);
  assert.equal(angleAt(0.5, 0.1), 0, 'straight up from the centre is 0');
  assert.equal(angleAt(0.9, 0.5), 90);
  assert.equal(angleAt(0.1, 0.5), 270);
  assert.equal(angleAt(0.5, 0.9), 180);
  near(radialPosAt(0.75, 0.5), 50);
  near(radialPosAt(0, 0), 100);
  assert.deepEqual(radialStopPoint(100), { x: 1, y: 0.5 });
});

test('renaming model User to Person renames types, outputs, paths and nested mock objects', () => {
  freshProject();
  const user = model('User', [['name', 'String'], ['best_friend', 'User']]);
  const team = model('Team', [['members', 'List<User>'], ['lead', 'Map<String,User>']]);
  enumOf('Person', ['x']).name = 'Role';
  state.providers.push({ id: 'pr1', name: 'people', output: { type: 'list', model: 'User' }, apis: [{ id: 'a1', name: 'get', output: { type: 'single', model: 'User' } }] });
  state.mockSets.push({ id: 'mock1', name: 'team', modelId: team.id, kind: 'single', data: { members: [{ name: 'A', best_friend: { name: 'B', best_friend: null } }], lead: { x: { name: 'C', best_friend: null } } } });
  state.nodes.push({ id: 'n1', type: 'text', parentId: null, bind: { text: 'team.members' } });
  const before = state.history.length;
  user.name = 'Person';
  commitName('model', user, 'User');
  assert.deepEqual(user.properties[1].type, T('Person'));
  assert.deepEqual(team.properties.map((p) => p.type), [T('List<Person>'), T('Map<String,Person>')]);
  assert.equal(state.providers[0].output.model, 'Person');
  assert.equal(state.providers[0].apis[0].output.model, 'Person');
  assert.equal(state.mockSets[0].modelId, team.id, 'mock sets refer by id');
  assert.equal(state.history.length, before + 1);
  // a field rename follows the renamed type through nested objects and paths
  const nameField = user.properties[0];
  nameField.name = 'full_name';
  state.nodes.push({ id: 'n2', type: 'text', parentId: null, bind: { text: 'team.lead' }, showIf: { path: 'team.members', op: 'notEmpty' } });
  state.mockSets.push({ id: 'mock2', name: 'me', modelId: user.id, kind: 'single', data: { name: 'Z', best_friend: { name: 'Y', best_friend: null } } });
  state.nodes.push({ id: 'n3', type: 'text', parentId: null, bind: { text: 'me.best_friend.name', color: 'me.name' },
    action: { type: 'navigate', routes: [{ when: { path: 'me.name', op: '==', value: 'Z' }, target: 'n1' }] } });
  commitName('field', nameField, 'name', user);
  const m = state.mockSets[0].data;
  assert.deepEqual(m.members[0], { best_friend: { best_friend: null, full_name: 'B' }, full_name: 'A' });
  assert.deepEqual(m.lead.x, { best_friend: null, full_name: 'C' });
  assert.equal(state.nodes[2].bind.text, 'me.best_friend.full_name');
  assert.equal(state.nodes[2].bind.color, 'me.full_name');
  assert.equal(state.nodes[2].action.routes[0].when.path, 'me.full_name');
  assert.equal(state.nodes[0].bind.text, 'team.members', 'paths that do not reach the field stay');
});

test('a field rename reaches paths under a repeat over the renamed field', () => {
  freshProject();
  const node = model('Node', [['label', 'String'], ['children', 'List<Node>']]);
  state.mockSets.push({ id: 'mock1', name: 'tree', modelId: node.id, kind: 'single', data: { label: 'root', children: [{ label: 'a', children: [] }] } });
  // the child comes first in the list; its alias only exists once the parent's source is renamed
  state.nodes.push(
    { id: 'n2', type: 'text', parentId: 'n1', bind: { text: 'item.label' }, showIf: { path: 'item.children', op: 'notEmpty' } },
    { id: 'n1', type: 'container', layout: 'column', parentId: null, children: ['n2'], repeat: { source: 'tree.children' } },
  );
  node.properties[1].name = 'kids';
  commitName('field', node.properties[1], 'children', node);
  assert.equal(state.nodes[1].repeat.source, 'tree.kids');
  assert.equal(state.nodes[0].showIf.path, 'item.kids');
  assert.deepEqual(state.mockSets[0].data, { label: 'root', kids: [{ label: 'a', kids: [] }] });
});

test('a rename onto a taken or invalid name is committed but not carried', () => {
  freshProject();
  const user = model('User');
  enumOf('Status', ['on']);
  model('Holder', [['who', 'User']]);
  user.name = 'Status';
  commitName('model', user, 'User');
  assert.deepEqual(state.models[1].properties[0].type, T('User'));
  user.name = 'user';
  commitName('model', user, 'User');
  assert.deepEqual(state.models[1].properties[0].type, T('User'));
  assert.equal(JSON.parse(state.history.at(-1)).models[0].name, 'user');
  renameTypeRefs('', 'X');
  renameTypeRefs('User', 'User');
  assert.deepEqual(state.models[1].properties[0].type, T('User'));
});

test('renaming an enum value renames mock data and matching conditions', () => {
  freshProject();
  const role = enumOf('Role', ['admin', 'guest']);
  const u = model('User', [['role', 'Role'], ['roles', 'List<Role>'], ['label', 'String']]);
  state.mockSets.push({ id: 'mock1', name: 'me', modelId: u.id, kind: 'single', data: { role: 'admin', roles: ['guest', 'admin'], label: 'admin' } });
  state.nodes.push({ id: 'n1', type: 'text', parentId: null, showIf: { path: 'me.role', op: '==', value: 'admin' } });
  state.nodes.push({ id: 'n2', type: 'text', parentId: null, showIf: { path: 'me.label', op: '==', value: 'admin' } });
  role.values[0].name = 'owner';
  commitName('value', role.values[0], 'admin', role);
  assert.deepEqual(state.mockSets[0].data, { role: 'owner', roles: ['guest', 'owner'], label: 'admin' });
  assert.equal(state.nodes[0].showIf.value, 'owner');
  assert.equal(state.nodes[1].showIf.value, 'admin', 'a String path keeps its value');
});

test('renames carried into a document other than the open one use that document\'s names', () => {
  freshProject();
  const user = { id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'full_name', type: T('String') }, { id: 'p2', name: 'role', type: T('Role') }] };
  const role = { id: 'e1', name: 'Role', values: [{ id: 'ev1', name: 'owner' }] };
  const doc = {
    models: [user], enums: [role], providers: [],
    mockSets: [{ id: 'mock1', name: 'me', modelId: 'm1', kind: 'single', data: { name: 'Ann', role: 'admin' } }],
    nodes: [{ id: 'n1', type: 'text', parentId: null, bind: { text: 'me.name' }, showIf: { path: 'me.role', op: '==', value: 'admin' } }],
  };
  renameFieldRefs(user, 'name', 'full_name', doc);
  renameEnumValueRefs(role, 'admin', 'owner', doc);
  assert.deepEqual(doc.mockSets[0].data, { full_name: 'Ann', role: 'owner' });
  assert.equal(doc.nodes[0].bind.text, 'me.full_name');
  assert.equal(doc.nodes[0].showIf.value, 'owner');
  assert.equal(state.mockSets.length, 0, 'the open document is untouched');
});

test('duplicating a model picks the first free name, new ids, right after the source', () => {
  const cases = [
    [['Model2', 'Model3', 'Model4'], 'Model3', 'Model5'],
    [['Model3'], 'Model3', 'Model2'],
    [['User'], 'User', 'User2'],
    [['User', 'User2'], 'User2', 'User3'],
    [['42'], '42', '422'],
  ];
  for (const [names, src, want] of cases) {
    freshProject();
    for (const n of names) model(n, [['a', 'String']]);
    assert.equal(copyName(src), want);
  }
  freshProject();
  const a = addModel();
  addField(a);
  addModel();
  const copy = duplicateModel(a.id);
  assert.deepEqual(state.models.map((m) => m.name), ['Model1', 'Model3', 'Model2']);
  assert.equal(state.models[1], copy);
  assert.equal(copy.id, 'm3');
  assert.equal(copy.properties[0].id, 'p2');
  assert.notEqual(copy.properties[0], a.properties[0]);
  const e = addEnum();
  assert.deepEqual(e, { id: 'e1', name: 'Enum1', values: [{ id: 'ev1', name: 'valueOne' }] });
  assert.equal(copyName('Enum1'), 'Enum2');
});

test('text styles: new, delete moves the selection, CSS never breaks out', () => {
  freshProject();
  const t = addTypo();
  assert.deepEqual(t, { id: 't2', name: 'style2', fontFamily: 'IBM Plex Sans', fontSize: 16, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: null });
  assert.equal(state.selectedTypoId, 't2');
  deleteTypo('t2');
  assert.equal(state.selectedTypoId, 't1');
  const css = styleCss({ fontFamily: "Evil'; color: red; x: '", fontSize: '12', fontWeight: '900', lineHeight: 'x', letterSpacing: 1, colorId: 'c1' });
  assert.equal(css.fontFamily, "'Evil color: red x:'");
  assert.equal(css.fontWeight, '400');
  assert.equal(css.lineHeight, '0');
  assert.equal(css.color, 'rgba(255, 255, 255, 1)');
  state.colors[0].fillType = 'linear';
  assert.equal(styleCss({ fontFamily: 'Inter', colorId: 'c1' }).color, null, 'a gradient colour leaves the default colour');
  assert.equal(styleCss({ fontFamily: 'Inter', colorId: 'c404' }).color, null);
});
