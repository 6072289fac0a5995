import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  state, resetState, KEYS, COUNTERS, repairCounters, nextNodeId, makeNode, seedDefaults, repairScreens,
  routeFromName, makeColorValue, getMasterNode, isInstance, isMaster, sliceShapeOk, holdIdIndex,
} from '../../../desktop/dist/assets/js/state.js';
import { loadDocument, serializeDocument, saveHistory } from '../../../desktop/dist/assets/js/history.js';
import { seedPages } from '../../../desktop/dist/assets/js/pages.js';

test('KEYS lists the 32 slices in document order and COUNTERS covers every counter', () => {
  assert.equal(KEYS.length, 32);
  assert.equal(KEYS[0], 'nodes');
  assert.equal(KEYS[31], 'nextParamId');
  for (const row of COUNTERS) assert.ok(KEYS.includes(row.key), row.key);
});

test('counter repair', async (t) => {
  const cases = [
    { name: 'stale nextId is raised past the highest node', slices: { nodes: [{ id: 'n9' }, { id: 'n2' }], nextId: 5 }, want: { nextId: 10 } },
    { name: 'a counter above the highest id is kept', slices: { colors: [{ id: 'c12' }], nextColorId: 40 }, want: { nextColorId: 40 } },
    { name: 'a missing counter of an empty list becomes 1', slices: { themes: [], nextThemeId: undefined }, want: { nextThemeId: 1 } },
    { name: 'ids of another form are ignored', slices: { nodes: [{ id: 'n7b' }, { id: 'x9' }, { id: 'n3' }], pages: [{ id: 'pgX' }], nextId: 1, nextPageId: 1 }, want: { nextId: 4, nextPageId: 1 } },
    { name: 'a prefix of another prefix does not leak', slices: { colors: [{ id: 'cmp8' }], components: [{ id: 'c5' }] }, want: { nextColorId: 1, nextComponentId: 1 } },
    {
      name: 'nested counters walk every parent',
      slices: {
        models: [{ id: 'm1', properties: [{ id: 'p3' }] }, { id: 'm2', properties: [{ id: 'p11' }] }],
        enums: [{ id: 'e1', values: [{ id: 'ev4' }] }],
        providers: [{ id: 'pr2', apis: [{ id: 'a6', headers: [{ id: 'h9' }], params: [{ id: 'q2' }] }, { id: 'a1' }] }],
      },
      want: { nextModelId: 3, nextPropId: 12, nextEnumValId: 5, nextProviderId: 3, nextApiId: 7, nextHeaderId: 10, nextParamId: 3 },
    },
    { name: 'a fractional counter is invalid', slices: { nodes: [{ id: 'n2' }], nextId: 7.5 }, want: { nextId: 3 } },
    { name: 'an infinite counter is invalid', slices: { nodes: [{ id: 'n2' }], nextId: Infinity }, want: { nextId: 3 } },
    { name: 'a text counter is invalid', slices: { nodes: [{ id: 'n2' }], nextId: '50' }, want: { nextId: 3 } },
    { name: 'a counter is never lowered', slices: { nodes: [{ id: 'n2' }], nextId: 900 }, want: { nextId: 900 } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      resetState();
      Object.assign(state, c.slices);
      repairCounters();
      for (const [k, v] of Object.entries(c.want)) assert.equal(state[k], v, k);
    });
  }
});

test('nextNodeId skips taken ids when the counter is stale', () => {
  resetState();
  state.nodes = [{ id: 'n5' }, { id: 'n6' }, { id: 'n9' }];
  state.nextId = 4;
  assert.deepEqual([nextNodeId(), nextNodeId(), nextNodeId(), nextNodeId()], ['n4', 'n7', 'n8', 'n10']);
  repairCounters();
  assert.equal(state.nextId, 11);
});

test('a held id index takes the same node ids as scanning, whatever happens to the list between takes', async (t) => {
  const take = 'take';
  // Steps between takes; the counter is stale (4) so taken ids must be skipped.
  const cases = [
    { name: 'takes in a row', steps: [take, take, take, take] },
    { name: 'a node with a later id pushed at the end', steps: [take, (l) => l.push({ id: 'n8' }), take, take, take, take] },
    { name: 'the list replaced by one holding later ids', steps: [take, () => { state.nodes = [{ id: 'n5' }, { id: 'n7' }, { id: 'n8' }]; }, take, take, take] },
    { name: 'a node removed from the middle', steps: [take, (l) => l.splice(1, 1), take, take, take] },
    { name: 'a node inserted into the middle', steps: [take, (l) => l.splice(1, 0, { id: 'n7' }), take, take, take] },
    { name: 'the last node swapped for another', steps: [take, (l) => { l[l.length - 1] = { id: 'n7' }; }, take, take, take] },
    { name: 'one removed and one pushed', steps: [take, (l) => { l.splice(0, 1); l.push({ id: 'n7' }); }, take, take, take] },
    { name: 'the list emptied', steps: [take, (l) => { l.length = 0; }, take, take] },
    { name: 'ids of other forms pushed', steps: [take, (l) => l.push({ id: 'n010' }, { id: 'n11x' }, { id: 'x12' }, { id: 'n' }, { id: 13 }), take, take, take, take, take, take, take] },
    { name: 'an id with a huge number', steps: [take, (l) => l.push({ id: 'n7' }, { id: `n${'9'.repeat(30)}` }), take, take, take] },
    { name: 'an id with a later number in the middle', steps: [(l) => { l[1] = { id: 'n12' }; }, take, take, take, take, take, take, take, take, take] },
  ];
  const play = (steps, hold) => {
    resetState();
    state.nodes = [{ id: 'n5' }, { id: 'n6' }, { id: 'n9' }];
    state.nextId = 4;
    const release = hold ? holdIdIndex(['nextId']) : () => {};
    const ids = [];
    try {
      for (const step of steps) {
        if (step !== take) step(state.nodes);
        else {
          const id = nextNodeId();
          ids.push(id);
          state.nodes.push({ id });
        }
      }
    } finally {
      release();
    }
    return ids;
  };
  for (const c of cases) {
    await t.test(c.name, () => {
      const scanned = play(c.steps, false);
      assert.deepEqual(play(c.steps, true), scanned);
      assert.equal(new Set(scanned).size, scanned.length);
    });
  }
  assert.throws(() => holdIdIndex(['nextPropId']), /top-level/);
});

test('a fresh project is seeded exactly', () => {
  resetState();
  loadDocument({});
  seedDefaults();
  seedPages();
  saveHistory();
  const doc = JSON.parse(JSON.stringify(serializeDocument()));
  const white = makeColorValue('#ffffff');
  const black = makeColorValue('#000000');
  assert.deepEqual(doc, {
    nodes: [], nextId: 1, nextFrameNum: 1, nextContainerNum: 1,
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }], nextPageId: 3,
    components: [], nextComponentId: 1,
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }, { id: 'th2', name: 'light', brightness: 'light' }],
    nextThemeId: 3, activeThemeId: 'th1',
    colors: [
      { id: 'c1', name: 'white', values: { th1: white, th2: white }, ...white },
      { id: 'c2', name: 'black', values: { th1: black, th2: black }, ...black },
    ],
    nextColorId: 3, selectedColorId: 'c1', colorRoles: {},
    typography: [{ id: 't1', name: 'body', fontFamily: 'IBM Plex Sans', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c2' }],
    nextTypoId: 2, selectedTypoId: 't1',
    models: [], nextModelId: 1, nextPropId: 1, enums: [], nextEnumId: 1, nextEnumValId: 1,
    mockSets: [], nextMockId: 1, providers: [], nextProviderId: 1, apiBaseUrl: '', nextApiId: 1, nextHeaderId: 1, nextParamId: 1,
  });
  assert.equal(Object.keys(doc).join(), KEYS.join());
  assert.equal(state.activePageId, 'pg1');
  assert.equal(state.history.length, 1);
});

test('seeding repairs themes and colour values but adds no second body style', () => {
  resetState();
  loadDocument({
    themes: [{ id: 'th4', name: 'light', brightness: 'dark' }, { id: 'th7', name: 'dark', brightness: 'light' }],
    activeThemeId: 'th99',
    colors: [],
    typography: [{ id: 't3', name: 'body', fontFamily: 'Inter', fontSize: 12, fontWeight: '400', lineHeight: 1.2, letterSpacing: 0, colorId: null }],
  });
  seedDefaults();
  assert.deepEqual(state.themes.map((t) => [t.id, t.brightness]), [['th4', 'light'], ['th7', 'dark']]);
  assert.equal(state.activeThemeId, 'th4');
  assert.deepEqual(state.colors.map((c) => c.id), ['c1', 'c2']);
  assert.deepEqual(state.typography.map((t) => t.name), ['body']);
  assert.equal(state.selectedTypoId, null);

  resetState();
  loadDocument({
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }, { id: 'th2', name: 'light', brightness: 'light' }],
    activeThemeId: 'th2',
    colors: [{ id: 'c1', name: 'brand', fill: '#123456', fillType: 'solid', alpha: 0.5, gradient: { angle: 0, stops: [] }, values: { th1: makeColorValue('#000000') } }],
  });
  seedDefaults();
  assert.deepEqual(state.colors[0].values.th2, { fillType: 'solid', fill: '#123456', alpha: 0.5, gradient: { angle: 0, stops: [] } });
  assert.equal(state.colors.length, 1, 'existing colours stop the seeding');
  assert.equal(state.typography.length, 0);
});

test('makeNode defaults per type', async (t) => {
  const cases = [
    { type: 'frame', want: { name: 'frame_1', fill: '#ffffff', routePath: '/frame-1', screenH: 200, colorId: 'c1', stroke: 'transparent', strokeW: 0 } },
    { type: 'container', want: { name: 'Container_1', fill: 'transparent', colorId: 'c1', strokeStyle: 'solid' } },
    { type: 'section', want: { name: 'section_1', colorId: null } },
    { type: 'row', want: { name: 'Row', stroke: '#c7c7c7', strokeW: 1, strokeStyle: 'dashed' } },
    { type: 'stack', want: { name: 'Stack', stroke: '#c7c7c7' } },
    { type: 'text', want: { name: 'Text', text: 'Text', typoId: 't1', autoSize: true, fontSize: 16, color: '#1a1a1a', colorId: null } },
    { type: 'icon', want: { name: 'Icon', colorId: 'c1', autoSize: false, fontSize: 14, color: '#000000' } },
    { type: 'image', want: { name: 'Image', fit: 'cover', colorId: null } },
    { type: 'instance', want: { name: 'Container', fill: 'transparent', strokeW: 0 } },
  ];
  for (const c of cases) {
    await t.test(c.type, () => {
      resetState();
      seedDefaults();
      const n = makeNode(c.type, 10, 20, 100, 200, 'n99');
      assert.equal(n.type, c.type);
      assert.deepEqual([n.x, n.y, n.w, n.h, n.parentId], [10, 20, 100, 200, 'n99']);
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(n[k], v, k);
      assert.equal('children' in n, c.type !== 'image');
      assert.equal('screenH' in n, c.type === 'frame');
      assert.equal(n.gradient.stops[0].color, n.fill === 'transparent' ? '#5b8af5' : n.fill);
    });
  }
  resetState();
  assert.equal(makeNode('frame', 0, 0, 1, 1).colorId, null, 'no colour variable, no reference');
  assert.equal(makeNode('frame', 0, 0, 1, 1).name, 'frame_2', 'the counter moves on');
  assert.equal(state.nextFrameNum, 3);
});

test('routeFromName', () => {
  const table = [['frame_2', '/frame-2'], ['', '/screen'], ['My Home!', '/my-home'], ['---', '/screen'], ['  Détails  ', '/d-tails']];
  for (const [name, want] of table) assert.equal(routeFromName(name), want, name);
});

test('screen height repair', () => {
  resetState();
  const f = (h, screenH) => ({ id: `n${state.nodes.length + 1}`, type: 'frame', h, screenH });
  state.nodes = [f(900, 852), f(852, 852), f(1000, 932), f(700, 900), { id: 'n9', type: 'frame', h: 500 }];
  repairScreens();
  assert.deepEqual(state.nodes.map((n) => n.screenH), [852, 852, 932, 700, undefined]);

  resetState();
  state.nodes = [f(1000, 1200)];
  repairScreens();
  assert.equal(state.nodes[0].screenH, 852);

  resetState();
  state.nodes = [f(1000, 700), f(1000, 800), f(600, 900)];
  repairScreens();
  assert.equal(state.nodes[2].screenH, 600, 'a tie goes to the height seen first (700), capped by the frame');
});

test('component look-ups', () => {
  resetState();
  state.nodes = [{ id: 'n1', type: 'container', componentId: 'cmp1' }, { id: 'n2', type: 'instance', componentId: 'cmp1' }];
  state.components = [{ id: 'cmp1', name: 'Card', rootId: 'n1' }, { id: 'cmp2', name: 'Gone', rootId: 'n40' }];
  assert.equal(getMasterNode('cmp1').id, 'n1');
  assert.equal(getMasterNode('cmp2'), null);
  assert.equal(getMasterNode('cmp9'), null);
  assert.deepEqual([isMaster(state.nodes[0]), isInstance(state.nodes[0]), isMaster(state.nodes[1]), isInstance(state.nodes[1])], [true, false, false, true]);
  assert.deepEqual([isMaster(undefined), isInstance(null)], [false, false]);
});

test('slice shapes', () => {
  const table = [
    ['nodes', [], true], ['nodes', {}, false], ['nodes', [null], false], ['nodes', [[1]], false],
    ['nextId', 3, true], ['nextId', '3', false], ['nextId', 2.5, false], ['nextId', Infinity, false], ['nextId', NaN, false],
    ['nextFrameNum', 4, true], ['nextFrameNum', 1.5, false], ['nextContainerNum', -Infinity, false], ['activeThemeId', null, true], ['activeThemeId', 4, false],
    ['colorRoles', {}, true], ['colorRoles', [], false], ['colorRoles', null, false],
    ['apiBaseUrl', '', true], ['apiBaseUrl', null, false], ['selected', [], false],
  ];
  for (const [key, value, want] of table) assert.equal(sliceShapeOk(key, value), want, `${key} ${JSON.stringify(value)}`);
});
