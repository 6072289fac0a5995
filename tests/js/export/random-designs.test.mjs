// Seeded random designs whose names are drawn from hostile pools: Dart's
// reserved and built-in words, the names the generated code declares or
// imports, "_"-prefixed names, names that are no identifier, names wrapped in
// Unicode spaces, and models nested deeply (chains, self references, loops).
// Whenever the export gate lets such a design through, every file of its
// export must parse with no error or missing node, declare each name once per
// scope, use no reserved word, hide no imported type, and give every screen a
// route of its own (the checks of dartcheck.mjs).

import test from 'node:test';
import assert from 'node:assert/strict';
import { buildExport, pkgName } from '../../../desktop/dist/assets/js/codegen.js';
import { anyError, DART_KEYWORDS, EXPORT_TYPE_NAMES } from '../../../desktop/dist/assets/js/validate.js';
import { generate } from '../../../desktop/dist/assets/js/mock.js';
import { seeded } from '../../helpers/random.mjs';
import { checkExport } from './dartcheck.mjs';

const SEEDS = 200;
const TYPE_POOL = [...EXPORT_TYPE_NAMES];
const BUILT_INS = ['abstract', 'as', 'covariant', 'deferred', 'dynamic', 'export', 'extension', 'external', 'factory',
  'get', 'implements', 'import', 'interface', 'late', 'library', 'mixin', 'operator', 'part', 'required', 'set', 'static', 'typedef'];
const SPACES = ['\u00a0', '\ufeff', '\u2028', '\u3000'];
const TEXTS = ["It's $5", 'a\\b', '"q"', '${boom}', 'x\r\ny', '\u2028', '\ud83d', 'plain'];
const COLORS = ['#fff', '#123456', '#12345678', 'red', '', 'transparent', '#zz', null, '#ABCDEF'];
const NUMS = [0, 1, 12.345, -3, NaN, Infinity, 1e20, undefined, '7'];

// Name makers for one design. `p` is how often a name is drawn from the hostile pools instead
// of being the plain name, so that designs range from nearly clean to mostly hostile.
function hostile(r, p) {
  const pick = (a) => a[Math.floor(r() * a.length)];
  const chance = (q) => r() < q;
  const lower = (s) => s[0].toLowerCase() + s.slice(1);
  const upper = (s) => s[0].toUpperCase() + s.slice(1);
  const spaced = (s) => (chance(p) ? pick(SPACES) + s : chance(p) ? s + pick(SPACES) : s);
  const typeName = (plain) => spaced(!chance(p) ? plain : pick([...TYPE_POOL, 'Orientation', 'Class', 'Dynamic',
    upper(pick(DART_KEYWORDS)), '_Hidden', 'My Model', 'Ümlaut']));
  const fieldName = (plain) => spaced(!chance(p) ? plain : pick(['_' + plain, '_', '__' + plain, '_1', 'int', 'double', 'bool', 'num', 'dynamic',
    'json', 'item', 'i', 'k', 'v', 'e', 'hash_code', 'copy_with', 'from_json', 'values', 'index', ...BUILT_INS, ...BUILT_INS,
    pick(DART_KEYWORDS), 'toJson', 'full name', 'my-field']));
  const valueName = (plain) => spaced(!chance(p) ? plain : pick(['values', 'index', 'name', 'int', 'Admin', 'a b', ...BUILT_INS, pick(DART_KEYWORDS)]));
  const frameName = (plain) => spaced(!chance(p) ? plain : pick(['_' + plain, '_', '__', '_1', plain + '_', 'class', 'push', 'go', 'pop',
    'all_routes', 'state', 'context', 'key', 'build', 'Home', 'home page', 'app_routes', 'v_colors', '../etc', 'a/b']));
  const identName = (plain) => spaced(!chance(p) ? plain : pick(['my data', 'class', 'context', 'ref', 'widget', 'item', 'e', '2fa',
    '_x', 'usersNotifierProvider', 'feedNotifierProvider', 'AppRoutes', 'Color', 'SizedBox', 'build', 'state', 'of', 'lerp', 'get', 'dark', 'light',
    '../x', "it's", '${y}', 'line\nbreak', 'Grüße', '名前', '🎉', 'x'.repeat(80),
    lower(pick(TYPE_POOL)), pick(TYPE_POOL), pick(BUILT_INS), pick(DART_KEYWORDS)]));
  return { pick, chance, typeName, fieldName, valueName, frameName, identName };
}

function design(seed) {
  const r = seeded(seed);
  const h = hostile(r, [0.02, 0.05, 0.1][seed % 3]);
  const { pick, chance } = h;
  const T = (base, ...args) => ({ base, args });

  const enums = [0, 1].map((i) => ({ id: `e${i}`, name: h.typeName(['Role', 'Level'][i]),
    values: (chance(0.03) ? [] : ['admin', 'guest', 'owner'].slice(0, 1 + Math.floor(r() * 3))).map((v, k) => ({ id: `v${i}${k}`, name: h.valueName(v) })) }));
  // A chain of models, each holding the next (required or not), plus lists, maps and enums.
  const n = 3 + Math.floor(r() * 4);
  const models = Array.from({ length: n }, (_, i) => ({ id: `m${i}`, name: h.typeName(['User', 'Team', 'Club', 'League', 'Zone', 'Area', 'Spot'][i]), properties: [] }));
  models.forEach((m, i) => {
    const fields = [['name', T('String')], ['age', T('int')], ['score', T('double')], ['active', T('bool')],
      ['role', T(enums[i % 2].name)], ['tags', T(pick(['List', 'Set']), T('String'))], ['scores', T('Map', T('String'), T('int'))]];
    if (i + 1 < n) fields.push(['next', T(models[i + 1].name)]);
    if (chance(0.15)) fields.push(['friends', T('List', T(m.name))]);
    if (chance(0.3)) fields.push(['parent', T(models[Math.floor(r() * n)].name)]);
    if (chance(0.2)) fields.push(['self', T(m.name)]);
    if (chance(0.03)) fields.push(['broken', pick([T('List'), T('Map', T('String')), T('Ghost')])]);
    // Chains are mostly required; fields that point back up are mostly optional, now and then a loop.
    const required = (name) => (name === 'next' ? chance(0.8) : name === 'parent' || name === 'self' ? chance(0.04) : chance(0.7));
    m.properties = fields.filter(() => chance(0.85)).map(([name, type], k) => ({ id: `p${i}_${k}`, name: h.fieldName(name), type, required: required(name) }));
  });
  const mockSets = models.slice(0, 3).map((m, i) => ({ id: `mock${i}`, name: h.identName(['me', 'users', 'team'][i]), modelId: m.id, kind: pick(['single', 'list']), count: 2 }));
  for (const s of mockSets) generate(s, r, { models, enums });
  if (mockSets[0].data && chance(0.3)) {
    // Data made before a field was added: the new field is missing from it.
    const obj = Array.isArray(mockSets[0].data) ? mockSets[0].data[0] : mockSets[0].data;
    if (obj) delete obj[Object.keys(obj)[0]];
  }
  const providers = [{ id: 'pr1', name: h.identName('feed'), output: { type: pick(['list', 'single']), model: pick([models[0].name, '']) }, load: 'a1', apis: [
    { id: 'a1', name: h.identName('fetch'), method: pick(['GET', 'POST', 'PATCH']), version: pick(['v1', 'v2', '']), route: pick(['items', '/a/b/', '']),
      body: pick(['{"a": "$b", "n": 123456789012345678901234}', '', '[1, 2]']),
      headers: [{ id: 'h1', key: pick(['X-Id', "it's", '$x']), value: pick(['20', '123456789012345678901234', '-9223372036854775809', '"q"', "it's"]) }],
      params: [], output: { type: pick(['list', 'single']), model: pick([models[0].name, 'json', '']) } },
    { id: 'a2', name: h.identName('build'), method: 'GET', route: '', headers: [], params: [], body: '', output: { type: 'single', model: '' } }] }];

  const roots = mockSets.map((s) => s.name.trim()).concat([providers[0].name.trim()]);
  const fieldPath = () => pick(['', '.name', '.role', '.tags', '.next.name', '.next.next.role', '.age', '.friends', '._id', '.int']);
  const path = () => pick(roots) + fieldPath();
  const nodes = [];
  let k = 0;
  const make = (type, parent, extra = {}) => {
    const node = { id: `n${++k}`, type, name: h.identName(type), parentId: parent ? parent.id : null, x: pick(NUMS), y: pick(NUMS), w: pick(NUMS), h: pick(NUMS),
      visible: !chance(0.05), ...extra };
    if (type !== 'image' && type !== 'instance') node.children = [];
    if (parent) parent.children.push(node.id);
    nodes.push(node);
    return node;
  };
  // `comps`: the components an instance here may show; a master never holds itself, which keeps designs small.
  const fill = (parent, depth, comps = ['cmp1', 'cmp2', 'gone']) => {
    const count = depth > 3 ? 0 : Math.floor(r() * 4);
    for (let i = 0; i < count; i++) {
      const type = pick(['text', 'text', 'image', 'icon', 'container', 'row', 'column', 'wrap', 'stack', 'instance']);
      const c = make(type, parent, {
        layout: pick([undefined, 'none', 'row', 'column', 'wrap', 'stack']), wMode: pick(['fixed', 'fill', 'hug', undefined]), hMode: pick(['fixed', 'fill', 'hug']),
        fill: pick(COLORS), colorId: pick(['c1', 'c2', 'gone', null]), strokeW: pick(NUMS), radius: pick(NUMS), opacity: pick(NUMS), rotation: pick(NUMS),
        text: pick(TEXTS), typoId: pick(['t1', null]), src: pick(['', 'img:abc', 'data:image/png;base64,AAAA', 'https://x/a.png']),
        svg: pick(['', '<svg/>']), iconId: pick(['', 'mdi:home']), componentId: type === 'instance' ? pick(comps) : undefined,
        bind: chance(0.4) ? { text: path(), color: path(), src: path(), fill: path() } : undefined,
        showIf: chance(0.2) ? { path: pick(roots) + pick(['.role', '.next.role']), op: pick(['==', '!=']), value: pick(['admin', 'guest']) }
          : chance(0.3) ? { path: path(), op: pick(['truthy', 'falsy', '==', '!=', '>', '<=', 'empty', 'notEmpty']), value: pick(['admin', 'guest', '3', "it's", '']) } : undefined,
        repeat: chance(0.3) ? { source: path(), as: h.identName('item') } : undefined,
        action: chance(0.4) ? { type: pick(['navigate', 'back']), mode: pick(['push', 'replace']), targetFrameId: `n${Math.floor(r() * 40)}`,
          routes: chance(0.5) ? [{ when: { path: path(), op: pick(['truthy', '==']), value: 'admin' }, target: `n${Math.floor(r() * 40)}` }] : undefined } : undefined,
      });
      if (c.children) fill(c, depth + 1, comps);
    }
  };
  let section = null;
  for (let s = 0; s < 4; s++) {
    const parent = chance(0.4) ? (section ||= make('section', null, { name: h.frameName('auth') })) : null;
    const f = make('frame', parent, { name: h.frameName(['home', 'profile', 'settings', 'about'][s]), isInitial: chance(0.2),
      routePath: chance(0.7) ? '' : chance(0.85) ? pick(['/a' + s, 'about-' + s, '/' + s, '/', 'x-y/z' + s, '/home']) : pick(['/Bad Route', '/x/:id']),
      layout: pick(['column', 'stack', undefined]) });
    fill(f, 0);
  }
  const components = ['cmp1', 'cmp2'].map((id) => {
    const m = make('container', null, { componentId: id, layout: 'column', name: h.identName('card') });
    fill(m, 2, id === 'cmp1' ? ['gone'] : ['cmp1', 'gone']);
    return { id, name: h.identName('card'), rootId: m.id };
  });
  return {
    projectName: h.identName('shop'), nodes, components, models, enums, mockSets, providers,
    themes: [{ id: 'th1', name: h.identName('dark'), brightness: 'dark' }, { id: 'th2', name: h.identName('light'), brightness: 'light' }],
    colors: [{ id: 'c1', name: h.identName('primary'), values: { th1: { fillType: 'solid', fill: pick(COLORS), alpha: 1 } } },
      { id: 'c2', name: h.identName('accent'), values: { th2: { fillType: 'linear', gradient: { stops: [] } } } }],
    colorRoles: { primary: 'c1', surface: 'c2' },
    typography: [{ id: 't1', name: h.identName('body'), fontFamily: 'Inter', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c1' }],
  };
}

test('designs with hostile names that pass the gate export code that compiles', () => {
  let passed = 0;
  for (let seed = 1; seed <= SEEDS; seed++) {
    const d = design(seed);
    if (anyError(d)) continue;
    passed++;
    const { files, result } = buildExport(d, null, { imageData: (id) => (id === 'abc' ? 'data:image/gif;base64,R0lGOD' : null) });
    assert.equal(result.ok, true, `seed ${seed}`);
    assert.deepEqual(checkExport(files, pkgName(d.projectName)), [], `seed ${seed}`);
  }
  // The pools are tuned so that a good share of the designs reach the export; a generator that
  // only made refused designs would check nothing.
  assert.ok(passed >= SEEDS / 4, `only ${passed} of ${SEEDS} designs passed the gate`);
});
