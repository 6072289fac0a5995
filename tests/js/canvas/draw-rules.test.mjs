// The canvas drawing's plain rules as tables: a drawing's context over the
// document, masters and children found through it, which instance gets a
// body (depth and budget), an instance taking its master's size, the values
// a fresh element is spared, CSS names, the key of a shared look and the
// icon id numbers. How the drawing looks is checked in tests/browser.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  makeContext, masterOf, childNodes, hasBody, copyMasterSize, freshNeeds, cssName, styleKey, iconTag,
  MAX_INSTANCE_DEPTH, MIRROR_BUDGET,
} from '../../../desktop/dist/assets/js/canvas-draw-rules.js';

const saved = { nodes: state.nodes, components: state.components };
after(() => Object.assign(state, saved));

// A master card with two children (one id dangling), an instance of it, a node without an id, and a
// component whose root is gone.
function design() {
  state.nodes = [
    { id: 'card', type: 'container', children: ['t', 'gone', 'i'] },
    { id: 't', type: 'text' },
    { id: 'i', type: 'icon' },
    { id: 'inst', type: 'instance', componentId: 'c1' },
    // A node without an id stands for no master.
    { type: 'text' },
    null,
    'junk',
  ];
  state.components = [{ id: 'c1', rootId: 'card' }, { id: 'c2', rootId: 'lost' }, null];
}

test('a drawing\'s context indexes the document\'s nodes and masters, with the full budget and empty queues', () => {
  design();
  const ctx = makeContext(true);
  assert.deepEqual([...ctx.byId.keys()], ['card', 't', 'i', 'inst', undefined]);
  assert.deepEqual([...ctx.masters], [['c1', 'card'], ['c2', 'lost']]);
  assert.equal(ctx.budget, MIRROR_BUDGET);
  assert.deepEqual(ctx.texts, []);
  assert.equal(makeContext(false).texts, null);
  const known = new Map([['x', { id: 'x' }]]);
  assert.equal(makeContext(true, known).byId, known);
  // Two contexts share no queue.
  const other = makeContext(true);
  other.bodies.push(1);
  other.path.add('card');
  assert.deepEqual([ctx.bodies, [...ctx.path]], [[], []]);
});

test('masters and children are found through the context, and missing ones are left out', () => {
  design();
  const ctx = makeContext(true);
  const cases = [['c1', 'card'], ['c2', null], ['c3', null], [null, null], ['', null]];
  for (const [componentId, want] of cases) assert.equal(masterOf(ctx, componentId), want === null ? null : ctx.byId.get(want), String(componentId));
  assert.deepEqual(childNodes(ctx.byId.get('card'), ctx).map((n) => n.id), ['t', 'i']);
  for (const children of [undefined, null, 'card', {}]) assert.deepEqual(childNodes({ children }, ctx), []);
});

test('an instance gets a body while its master exists, is no instance, and depth and budget allow', () => {
  const master = { type: 'container' };
  const cases = [
    [master, 0, 5, true],
    [master, MAX_INSTANCE_DEPTH, 1, true],
    [master, MAX_INSTANCE_DEPTH + 1, 5, false],
    [master, 0, 0, false],
    [{ type: 'instance' }, 0, 5, false],
    [null, 0, 5, false],
  ];
  for (const [m, depth, budget, want] of cases) assert.equal(hasBody(m, depth, { budget }), want, `${m?.type} ${depth} ${budget}`);
});

test('an instance takes its master\'s size and sizing modes (fixed when unset); nothing without a master', () => {
  const node = { w: 1, h: 2, wMode: 'fill', hMode: 'hug' };
  copyMasterSize(node, { w: 100, h: 50 });
  assert.deepEqual(node, { w: 100, h: 50, wMode: 'fixed', hMode: 'fixed' });
  copyMasterSize(node, { w: 10, h: 5, wMode: 'hug', hMode: 'fill' });
  assert.deepEqual(node, { w: 10, h: 5, wMode: 'hug', hMode: 'fill' });
  copyMasterSize(node, null);
  assert.deepEqual(node, { w: 10, h: 5, wMode: 'hug', hMode: 'fill' });
});

test('a fresh element is spared empty values and the ones it has already; CSS names are kebab case', () => {
  const cases = [
    ['margin', '0px 0px 0px 0px', false],
    ['margin', '4px 0px 0px 0px', true],
    ['fontWeight', '400', false],
    ['fontWeight', '700', true],
    ['width', 'auto', false],
    ['width', '', false],
    ['color', '', false],
    ['color', 'rgb(0, 0, 0)', true],
  ];
  for (const [key, value, want] of cases) assert.equal(freshNeeds(key, value), want, `${key}: ${value}`);
  for (const [key, want] of [['borderRadius', 'border-radius'], ['color', 'color'], ['webkitLineClamp', 'webkit-line-clamp']]) {
    assert.equal(cssName(key), want);
    assert.equal(cssName(key), want, 'asked again');
  }
});

test('two looks share a key exactly when their rule letters and values match', () => {
  const look = (placement, box) => ['p', placement, true, 'b', box, true];
  const key = styleKey(look({ left: '1px', top: '2px' }, { color: 'red' }));
  assert.equal(styleKey(look({ left: '1px', top: '2px' }, { color: 'red' })), key);
  const others = [
    look({ left: '1px', top: '3px' }, { color: 'red' }),
    look({ left: '1px' }, { top: '2px', color: 'red' }),
    ['p', { left: '1px', top: '2px' }, true, 'c', { color: 'red' }, false],
    look({ left: '1px', top: '2px' }, { color: 'red', width: '' }),
  ];
  for (const groups of others) assert.notEqual(styleKey(groups), key, JSON.stringify(groups));
});

test('each icon place keeps its id number; mirrored icons count per root, and no number is given twice', () => {
  const ctx = { root: 'r1', ghostIcons: 0 };
  const a = iconTag('node-a', ctx);
  const b = iconTag('node-b', ctx);
  assert.notEqual(a, b);
  assert.equal(iconTag('node-a', ctx), a, 'the same element again');
  const g0 = iconTag('', ctx);
  const g1 = iconTag('', ctx);
  assert.equal(ctx.ghostIcons, 2);
  assert.equal(new Set([a, b, g0, g1]).size, 4);
  // The next drawing of the root counts its mirrored icons from the start again and meets the same numbers.
  ctx.ghostIcons = 0;
  assert.deepEqual([iconTag('', ctx), iconTag('', ctx)], [g0, g1]);
  assert.notEqual(iconTag('', { root: 'r2', ghostIcons: 0 }), g0, 'another root');
});
