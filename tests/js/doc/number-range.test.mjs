import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inspect } from 'node:util';
import {
  MAX_COORD, holdNumber, holdNodeNumbers, holdNodesNumbers, nodeNumberProblem, inRange, rangeText, plainlyHeld,
} from '../../../desktop/dist/assets/js/number-range.js';

test('a number is held to its kind’s range; texts that read as numbers count, other values stay', () => {
  const cases = [
    [12.5, 'position', 12.5],
    [-12, 'position', -12],
    [1e300, 'position', MAX_COORD],
    [-Infinity, 'position', -MAX_COORD],
    [NaN, 'position', 0],
    ['1e400', 'position', MAX_COORD],
    ['-2e6', 'position', -MAX_COORD],
    ['40', 'position', '40'],
    [-5, 'size', 0],
    [Infinity, 'size', MAX_COORD],
    [MAX_COORD, 'size', MAX_COORD],
    [3, 'fraction', 1],
    [-0.5, 'fraction', 0],
    [0.4, 'fraction', 0.4],
    ['wide', 'size', 'wide'],
    ['', 'size', ''],
    [null, 'size', null],
    [undefined, 'size', undefined],
    [true, 'size', true],
  ];
  for (const [value, kind, want] of cases) assert.equal(holdNumber(value, kind), want, `${String(value)} as ${kind}`);
});

test('range checks and their texts', () => {
  assert.equal(inRange(MAX_COORD, 'size'), true);
  assert.equal(inRange(MAX_COORD + 1, 'size'), false);
  assert.equal(inRange(-1, 'size'), false);
  assert.equal(inRange(-MAX_COORD, 'position'), true);
  assert.equal(inRange('5', 'position'), false);
  assert.equal(inRange(NaN, 'position'), false);
  assert.equal(rangeText('width', 'size'), '"width" is out of range — a size runs from 0 to 1,000,000 px');
  assert.equal(rangeText('x', 'position'), '"x" is out of range — a position runs from −1,000,000 to 1,000,000 px');
});

test('a node’s sizes, positions, sides, corners, shadows and opacity are clamped in place; its other fields stay', () => {
  const node = {
    id: 'n1', type: 'container', x: 1e300, y: -3, w: 1e400, h: -1, screenH: 800, gap: -1e9, rotation: 1e20,
    padding: { t: 1e300, r: 2, b: '7', l: -Infinity }, margin: null, radii: { tl: -4, tr: 1e300 },
    shadows: [{ x: 1e300, y: 1, blur: -2, spread: 4, alpha: 9 }, null], opacity: -1, strokeOpacity: 0.5,
    fontSizeOverride: null, text: '1e300', children: ['n2'],
  };
  assert.deepEqual(nodeNumberProblem(node), { field: 'x', kind: 'position' });
  assert.equal(holdNodeNumbers(node), true);
  assert.deepEqual(node, {
    id: 'n1', type: 'container', x: MAX_COORD, y: -3, w: MAX_COORD, h: 0, screenH: 800, gap: -MAX_COORD, rotation: MAX_COORD,
    padding: { t: MAX_COORD, r: 2, b: '7', l: -MAX_COORD }, margin: null, radii: { tl: 0, tr: MAX_COORD },
    shadows: [{ x: MAX_COORD, y: 1, blur: 0, spread: 4, alpha: 9 }, null], opacity: 0, strokeOpacity: 0.5,
    fontSizeOverride: null, text: '1e300', children: ['n2'],
  });
  assert.equal(nodeNumberProblem(node), null);
  assert.equal(holdNodeNumbers(node), false);
});

test('the first number out of range is named by its field', () => {
  const cases = [
    [{ w: 10, h: 2e6 }, { field: 'h', kind: 'size' }],
    [{ padding: { t: 1, r: -2e6 } }, { field: 'padding.r', kind: 'position' }],
    [{ radii: { bl: -1 } }, { field: 'radii.bl', kind: 'size' }],
    [{ shadows: [{}, { blur: 1e7 }] }, { field: 'shadows[1].blur', kind: 'size' }],
    [{ opacity: 1.5 }, { field: 'opacity', kind: 'fraction' }],
    [{ fontSize: '1e999' }, { field: 'fontSize', kind: 'size' }],
    [{ x: 5, text: 'Infinity' }, null],
    [JSON.parse('{"__proto__":{"x":1e300}}'), null],
  ];
  for (const [node, want] of cases) assert.deepEqual(nodeNumberProblem(node), want, JSON.stringify(node));
});

test('a list of nodes: counts the nodes changed, passes over entries that are not nodes', () => {
  const nodes = [{ x: 1 }, { x: 2e6 }, null, 'n3', { w: -1, h: -1 }];
  assert.equal(holdNodesNumbers(nodes), 2);
  assert.deepEqual(nodes, [{ x: 1 }, { x: MAX_COORD }, null, 'n3', { w: 0, h: 0 }]);
  assert.equal(holdNodesNumbers({ nodes }), 0);
});

test('the quick check passes only nodes the careful walk would leave as they are', () => {
  const base = {
    id: 'n1', type: 'container', x: -MAX_COORD, y: 4, w: MAX_COORD, h: 0, gap: -8, rotation: 90, opacity: 1, strokeOpacity: 0,
    padding: { t: 1, r: 2, b: 3, l: 4 }, radii: { tl: 0, tr: 8 }, margin: null, fontSizeOverride: null, text: '1e300',
  };
  // [what differs, fields over the plain node, passed by the quick check, changed by holding]
  const cases = [
    ['nothing', {}, true, false],
    ['no shadows in a list', { shadows: [] }, true, false],
    ['a field inherited, not its own', JSON.parse('{"__proto__":{"fontSize":1e300}}'), false, false],
    ['a position past the bound', { x: 1e300 }, false, true],
    ['a negative size', { w: -1 }, false, true],
    ['an opacity above one', { opacity: 1.5 }, false, true],
    ['not a number', { h: NaN }, false, true],
    ['a text out of range', { fontSize: '1e400' }, false, true],
    ['a text within range', { fontSize: '12' }, false, false],
    ['a side past the bound', { padding: { t: 1, l: -Infinity } }, false, true],
    ['a corner past the bound', { radii: { tr: 1e300 } }, false, true],
    ['a box that is a text', { margin: 'wide' }, false, false],
    ['a shadow within range', { shadows: [{ x: 1, blur: 2 }] }, false, false],
    ['a shadow past the bound', { shadows: [{ blur: -2 }] }, false, true],
  ];
  for (const [what, over, plain, changed] of cases) {
    const node = Object.assign(structuredClone(base), over);
    assert.equal(plainlyHeld(node), plain, what);
    if (plain) assert.equal(nodeNumberProblem(node), null, what);
    assert.equal(holdNodeNumbers(node), changed, what);
    assert.equal(plainlyHeld(node) || nodeNumberProblem(node) === null, true, `${what}: held`);
  }
});

test('the quick check never passes a node with any slot the careful walk finds out of range, whatever the slot holds', () => {
  const values = [undefined, null, 0, -0, 1, -1, 0.5, 1.5, MAX_COORD, -MAX_COORD, MAX_COORD + 1, -MAX_COORD - 1, NaN, Infinity, -Infinity,
    '12', '-0', '1e400', ' 2e6 ', '', 'wide', true, [], [1e300], {}, { t: 1e300 }];
  const fields = ['x', 'y', 'gap', 'gapH', 'gapV', 'rotation', 'w', 'h', 'screenH', 'strokeW', 'radius', 'fontSize', 'fontSizeOverride',
    'opacity', 'strokeOpacity'];
  const boxes = { padding: ['t', 'r', 'b', 'l'], margin: ['t', 'r', 'b', 'l'], radii: ['tl', 'tr', 'br', 'bl'] };
  // Each value in each place a number is read from: as a field, a side of a box, the box itself, inherited, in a shadow.
  const nodes = [];
  for (const v of values) {
    const is = ` = ${inspect(v)}`;
    for (const key of fields) nodes.push([key + is, { [key]: v }], [`${key} inherited${is}`, Object.create({ [key]: v })]);
    for (const [box, sides] of Object.entries(boxes)) {
      nodes.push([box + is, { [box]: v }]);
      for (const side of sides) nodes.push([`${box}.${side}${is}`, { [box]: { [side]: v } }], [`${box}.${side} of a list${is}`, { [box]: Object.assign([], { [side]: v }) }]);
    }
    for (const key of ['x', 'y', 'spread', 'blur']) nodes.push([`shadow ${key}${is}`, { shadows: [{ [key]: v }] }]);
  }
  for (const [where, node] of nodes) {
    if (plainlyHeld(node)) assert.equal(nodeNumberProblem(node), null, where);
  }
  // And it does pass the plain ones, or it saves nothing.
  assert.equal(plainlyHeld({ x: -0, w: 0, opacity: 1, padding: { t: -MAX_COORD }, radii: [], shadows: [] }), true);
});

test('a loaded document has its sizes and positions held to the range', async () => {
  const { state } = await import('../../../desktop/dist/assets/js/state.js');
  const { loadDocument } = await import('../../../desktop/dist/assets/js/history.js');
  loadDocument(JSON.parse('{"nodes":[{"id":"n1","type":"frame","parentId":null,"children":[],"x":1e300,"y":4,"w":1e400,"h":-3}]}'));
  assert.deepEqual(state.nodes.map((n) => [n.x, n.y, n.w, n.h]), [[MAX_COORD, 4, MAX_COORD, 0]]);
});
