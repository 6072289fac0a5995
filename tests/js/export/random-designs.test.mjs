// Seeded random designs, names drawn from a pool of awkward ones, each exported
// and put through the same Dart and cross-file checks as the hand-made fixtures.

import test from 'node:test';
import assert from 'node:assert/strict';
import { buildExport, pkgName } from '../../../desktop/dist/assets/js/codegen.js';
import { checkExport } from './dartcheck.mjs';

function rng(seed) {
  let s = seed >>> 0;
  return () => { s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x9e3779b9) >>> 0; return s / 2 ** 32; };
}

const NAMES = ['home', 'home', 'Home', 'class', 'push', 'pop', 'of', 'build', 'context', 'state', 'key', '', ' ', '../x', 'a/b', 'C:\\win',
  "it's", '$x', '${y}', 'line\nbreak', 'cr\rhere', 'Grüße', '名前', '🎉', '2fa', '__', 'SizedBox', 'Card', 'Text', 'User', 'AppRoutes',
  'VColors', 'hashCode', 'toString', 'dark', 'light', 'item', 'value', 'null', 'true', 'x'.repeat(80)];
const TEXTS = ["It's $5", 'a\\b', '"q"', '${boom}', 'x\r\ny', '\u2028', '\ud83d', 'plain'];
const COLORS = ['#fff', '#123456', '#12345678', 'red', '', 'transparent', '#zz', null, '#ABCDEF'];
const NUMS = [0, 1, 12.345, -3, NaN, Infinity, 1e20, undefined, '7'];

function design(seed) {
  const r = rng(seed);
  const pick = (a) => a[Math.floor(r() * a.length)];
  const chance = (p) => r() < p;
  const str = { base: 'String', args: [] };
  const models = [
    { id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name', type: str }, { id: 'p2', name: 'age', type: { base: 'int', args: [] } },
      { id: 'p3', name: 'role', type: { base: 'Role', args: [] }, required: false }, { id: 'p4', name: 'tags', type: { base: 'List', args: [str] } },
      { id: 'p5', name: 'friend', type: { base: 'User', args: [] }, required: false }] },
  ];
  const enums = [{ id: 'e1', name: 'Role', values: [{ id: 'v1', name: 'admin' }, { id: 'v2', name: 'guest' }] }];
  const mockSets = [{ id: 'k1', name: pick(NAMES), modelId: 'm1', kind: 'list', data: [{ name: pick(TEXTS), age: pick(NUMS), role: pick(['admin', 'nope', null]), tags: [pick(TEXTS)], friend: null }] },
    { id: 'k2', name: pick(NAMES), modelId: 'm1', kind: 'single', data: { name: pick(TEXTS), age: 3, role: 'guest', tags: [], friend: { name: 'f', age: 1, tags: [] } } }];
  const providers = [{ id: 'pr1', name: pick(NAMES), output: { type: pick(['list', 'single']), model: pick(['User', '', 'json', 'Gone']) }, load: 'a1', apis: [
    { id: 'a1', name: pick(NAMES), method: pick(['GET', 'POST', 'PATCH', 'BOGUS']), version: pick(['v1', 'v2', '', 'vv', '99999999999999999999']),
      route: pick(NAMES), body: pick(['{"a": "$b"}', 'not json', '', '[1, 2]']), headers: [{ id: 'h1', key: pick(NAMES), value: pick(TEXTS) }],
      params: [{ id: 'q1', key: pick(NAMES), value: pick(['"x"', "'y'", '"$z"', '3']) }], output: { type: pick(['list', 'single']), model: pick(['User', 'json', '']) } },
    { id: 'a2', name: pick(NAMES), method: 'GET', route: '', headers: [], params: [], body: '', output: { type: 'single', model: '' } }] }];
  const roots = mockSets.map((s) => s.name.trim()).filter(Boolean).concat([providers[0].name.trim()]);
  const path = () => pick(roots) + pick(['', '.name', '.age', '.role', '.tags', '.friend.name', '.nope', '[0]']);
  const nodes = [];
  let k = 0;
  const frames = [];
  const components = [];
  const make = (type, parent, extra = {}) => {
    const n = { id: `n${++k}`, type, name: pick(NAMES), parentId: parent ? parent.id : null, x: pick(NUMS), y: pick(NUMS), w: pick(NUMS), h: pick(NUMS),
      visible: !chance(0.05), ...extra };
    if (type !== 'image' && type !== 'instance') n.children = [];
    if (parent) parent.children.push(n.id);
    nodes.push(n);
    return n;
  };
  const fill = (n, depth) => {
    const count = depth > 3 ? 0 : Math.floor(r() * 4);
    for (let i = 0; i < count; i++) {
      const type = pick(['text', 'text', 'image', 'icon', 'container', 'row', 'column', 'wrap', 'stack', 'instance']);
      const c = make(type, n, {
        layout: pick([undefined, 'none', 'row', 'column', 'wrap', 'stack']), wMode: pick(['fixed', 'fill', 'hug', undefined]), hMode: pick(['fixed', 'fill', 'hug']),
        fill: pick(COLORS), colorId: pick(['c1', 'c2', 'gone', null]), stroke: pick(COLORS), strokeW: pick(NUMS), radius: pick(NUMS), opacity: pick(NUMS), rotation: pick(NUMS),
        fillType: pick(['solid', 'linear', 'radial']), gradient: chance(0.5) ? { angle: pick(NUMS), stops: [{ color: pick(COLORS), pos: pick(NUMS), alpha: pick(NUMS) }] } : undefined,
        padding: { t: pick(NUMS), r: pick(NUMS), b: pick(NUMS), l: pick(NUMS) }, shadows: chance(0.3) ? [{ x: pick(NUMS), blur: pick(NUMS), colorId: pick(['c1', null]) }] : [],
        text: pick(TEXTS), typoId: pick(['t1', null, 'gone']), fontWeightOverride: pick([null, '700', 'bold']), fontSizeOverride: pick([null, 20, NaN]),
        autoSize: chance(0.5), src: pick(['', 'https://x/a\'$b.png', 'img:abc', 'img:', 'data:image/png;base64,AAAA', 'data:text/plain,hi']),
        svg: pick(['', '<svg/>']), iconId: pick(['', 'mdi:home', '../../etc']), componentId: type === 'instance' ? pick(['cmp1', 'cmp2', 'gone']) : undefined,
        bind: chance(0.4) ? { text: path(), color: path(), src: path(), fill: path() } : undefined,
        showIf: chance(0.3) ? { path: path(), op: pick(['truthy', 'falsy', '==', '!=', '>', '<=', 'empty', 'notEmpty', 'bogus']), value: pick(['admin', '3', "it's", '', 'x y']) } : undefined,
        repeat: chance(0.3) ? { source: path(), as: pick(['item', '', 'context', 'class', 'u']) } : undefined,
        action: chance(0.4) ? { type: pick(['navigate', 'back', 'none']), mode: pick(['push', 'replace', 'clear']), targetFrameId: `n${Math.floor(r() * 40)}`,
          routes: chance(0.5) ? [{ when: { path: path(), op: pick(['truthy', '==']), value: 'admin' }, target: `n${Math.floor(r() * 40)}` }] : undefined } : undefined,
      });
      if (c.children) fill(c, depth + 1);
    }
  };
  const sections = [];
  for (let s = 0; s < 4; s++) {
    const inSection = chance(0.4);
    const parent = inSection ? (sections[0] || sections[sections.push(make('section', null)) - 1]) : null;
    const f = make('frame', parent, { routePath: pick(['', '/a', 'about', '/profile/:uid/:key', '/x/:class', '/Bad Route', '/' + s]), isInitial: chance(0.2),
      layout: pick(['column', 'row', 'stack', undefined]), fill: pick(COLORS) });
    frames.push(f);
    fill(f, 0);
  }
  for (const id of ['cmp1', 'cmp2']) {
    const m = make('container', null, { componentId: id, layout: 'column' });
    fill(m, 2);
    components.push({ id, name: pick(NAMES), rootId: m.id });
  }
  return {
    projectName: pick(NAMES), nodes, components, models, enums, mockSets, providers,
    themes: [{ id: 'th1', name: pick(NAMES), brightness: 'dark' }, { id: 'th2', name: pick(NAMES), brightness: pick(['light', 'odd']) }],
    colors: [{ id: 'c1', name: pick(NAMES), values: { th1: { fillType: 'solid', fill: pick(COLORS), alpha: pick(NUMS) } } },
      { id: 'c2', name: pick(NAMES), values: { th2: { fillType: 'linear', gradient: { stops: [] } } } }],
    colorRoles: { primary: 'c1', surface: pick(['c2', 'gone']), bogusRole: 'c1' },
    typography: [{ id: 't1', name: pick(NAMES), fontFamily: pick(TEXTS), fontSize: pick(NUMS), fontWeight: pick(['400', '450', 7]), lineHeight: pick(NUMS), letterSpacing: pick(NUMS), colorId: pick(['c1', 'gone']) }],
  };
}

test('random designs with awkward names export valid, consistent Dart', () => {
  for (let seed = 1; seed <= 60; seed++) {
    const d = design(seed);
    const { files, result } = buildExport(d, null, { imageData: (id) => (id === 'abc' ? 'data:image/gif;base64,R0lGOD' : null) });
    assert.equal(result.ok, true, `seed ${seed}`);
    const problems = checkExport(files, pkgName(d.projectName));
    assert.deepEqual(problems, [], `seed ${seed}`);
  }
});
