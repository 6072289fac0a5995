// The inspector's rules that need no page: reading typed values, which
// sections a node gets, sizing modes, and the tap-action rules it shares
// with Connect mode.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, makeNode } from '../../../desktop/dist/assets/js/state.js';
import {
  parseNumber, parseOptional, percentToUnit, unitToPercent, routeInput, rotateBy, sectionsFor,
  sizeModes, applySizeMode, combineSides, setAutoWidth, setInitial, DEFAULT_SHADOW, gridFolds,
} from '../../../desktop/dist/assets/js/props-rules.js';
import {
  linkTarget, linkTo, unlink, ensureNavigate, addRoute, removeRoute, linkingScreens, screensOf,
} from '../../../desktop/dist/assets/js/data.js';
import { freshProject, add } from '../doc/fixtures.mjs';

beforeEach(() => freshProject());

test('typed numbers: units and percent signs are read past, empty and unreadable fields are 0', () => {
  const cases = [
    ['12', 12, 12], ['12px', 12, 12], ['50%', 50, 50], [' 3.5 ', 3.5, 3.5], ['-4', -4, -4], ['.5', 0.5, 0.5],
    ['1e2', 100, 100], ['', 0, null], ['   ', 0, null], ['abc', 0, 0], ['px12', 0, 0], [null, 0, null], ['Infinity', 0, 0],
  ];
  for (const [text, n, optional] of cases) {
    assert.equal(parseNumber(text), n, `parseNumber(${JSON.stringify(text)})`);
    assert.equal(parseOptional(text), optional, `parseOptional(${JSON.stringify(text)})`);
  }
});

test('percent fields: typed percent to a 0–1 fraction kept within bounds, and back', () => {
  const cases = [['50', 0.5], ['50%', 0.5], ['150', 1], ['-20', 0], ['', 0], ['abc', 0], ['12.5', 0.125]];
  for (const [text, want] of cases) assert.equal(percentToUnit(text), want, JSON.stringify(text));
  assert.equal(unitToPercent(0.25), 25);
  assert.equal(unitToPercent(undefined), 100, 'a missing opacity shows 100');
  assert.equal(unitToPercent(undefined, 25), 25, 'a shadow without alpha shows 25');
  assert.equal(unitToPercent(0.333), 33);
});

test('routes typed: trimmed, with a leading slash when not empty', () => {
  const cases = [['profile', '/profile'], ['  /home ', '/home'], ['', ''], ['   ', ''], ['a/b', '/a/b'], ['/User', '/User']];
  for (const [text, want] of cases) assert.equal(routeInput(text), want, JSON.stringify(text));
});

test('rotating by ±90 stays within 0 to 359', () => {
  const cases = [[0, -90, 270], [300, 90, 30], [270, 90, 0], [45.5, 90, 135.5], [undefined, 90, 90], [-450, 90, 0]];
  for (const [from, by, want] of cases) assert.equal(rotateBy(from, by), want, `${from} ${by}`);
});

test('sections per node type, in panel order', () => {
  const frame = add('frame');
  const section = add('section');
  const inFrame = add('container', { parent: frame });
  const row = add('container', { layout: 'row' });
  const stackBox = add('container', { layout: 'stack' });
  const master = add('container', { componentId: 'cmp1' });
  const cases = [
    [frame, ['name', 'screen', 'layout', 'alignment', 'position', 'size', 'padding', 'fill', 'data']],
    [section, ['name', 'position', 'size']],
    [inFrame, ['name', 'layout', 'alignment', 'position', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data']],
    [row, ['name', 'layout', 'alignment', 'position', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data']],
    [stackBox, ['name', 'layout', 'position', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data']],
    [master, ['name', 'layout', 'alignment', 'position', 'component', 'size', 'padding', 'margin', 'appearance', 'shape', 'fill', 'stroke', 'shadow', 'interactions', 'data']],
    [add('text'), ['name', 'position', 'size', 'appearance', 'text', 'style', 'interactions', 'data']],
    [add('image'), ['name', 'position', 'size', 'appearance', 'image', 'fill', 'stroke', 'shadow', 'interactions', 'data']],
    [add('icon'), ['name', 'position', 'size', 'appearance', 'icon', 'icon-color', 'interactions', 'data']],
    [{ ...makeNode('instance', 0, 0, 10, 10), type: 'instance', componentId: 'cmp1' }, ['name', 'position', 'component', 'appearance', 'interactions', 'data']],
    [add('row'), ['name', 'alignment', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data']],
    [add('column'), ['name', 'alignment', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data']],
    [add('wrap'), ['name', 'position', 'size', 'appearance', 'legacy-layout', 'interactions', 'data']],
    [add('stack'), ['name', 'position', 'size', 'appearance', 'interactions', 'data']],
  ];
  for (const [node, want] of cases) assert.deepEqual(sectionsFor(node), want, `${node.type} ${node.layout}`);
  assert.deepEqual(sectionsFor(null), []);
});

test('sizing modes: fill needs a parent that does not hug, hug needs children and none that fills', () => {
  const frame = add('frame');
  const lone = add('container');
  const hugging = add('container', { parent: frame, layout: 'row', wMode: 'hug' });
  const child = add('container', { parent: hugging });
  const filler = add('container', { parent: hugging, hMode: 'fill' });
  const modes = (node, axis) => Object.fromEntries(sizeModes(node, axis).map((o) => [o.value, o.disabled ? o.title : 'ok']));
  assert.deepEqual(modes(lone, 'w'), { fixed: 'ok', fill: 'Needs a parent', hug: 'No children to hug' });
  assert.deepEqual(modes(child, 'w'), { fixed: 'ok', fill: 'Parent is hugging its width', hug: 'No children to hug' });
  assert.deepEqual(modes(child, 'h'), { fixed: 'ok', fill: 'ok', hug: 'No children to hug' });
  assert.deepEqual(modes(hugging, 'w'), { fixed: 'ok', fill: 'ok', hug: 'ok' });
  assert.deepEqual(modes(hugging, 'h'), { fixed: 'ok', fill: 'ok', hug: 'A child is filling this height' });
  assert.ok(filler);
  const text = add('text', { parent: hugging });
  assert.deepEqual(sizeModes(text, 'w').map((o) => [o.value, o.label, o.title ?? null]),
    [['fixed', 'Fixed', null], ['fill', 'Fill container', 'Parent is hugging its width'], ['hug', 'Hug (auto width)', null]]);
});

test('picking a size mode freezes the axis at its drawn size in world units first', () => {
  const box = add('container', { w: 100, h: 50, wMode: 'fill' });
  applySizeMode(box, 'w', 'fixed', { w: 240, h: 50 });
  assert.deepEqual([box.w, box.wMode], [240, 'fixed']);
  applySizeMode(box, 'h', 'hug', null);
  assert.deepEqual([box.h, box.hMode], [50, 'hug'], 'an undrawn node keeps its stored size');
  const text = add('text', { autoSize: false, w: 120 });
  applySizeMode(text, 'w', 'hug', { w: 64, h: 20 });
  assert.deepEqual([text.w, text.wMode, text.autoSize], [64, 'hug', true]);
  applySizeMode(text, 'w', 'fill', { w: 300, h: 20 });
  assert.deepEqual([text.w, text.wMode, text.autoSize], [300, 'fill', false]);
});

test('combining four sides copies left to right and top to bottom', () => {
  assert.deepEqual(combineSides({ t: 4, r: 20, b: 8, l: 10 }), { t: 4, r: 10, b: 4, l: 10 });
  assert.deepEqual(combineSides(undefined), { t: 0, r: 0, b: 0, l: 0 });
});

test('auto width and wrapping text; a narrow text widens to 200 when it starts wrapping', () => {
  const narrow = add('text', { w: 30, autoSize: true, wMode: 'hug' });
  setAutoWidth(narrow, false);
  assert.deepEqual([narrow.autoSize, narrow.wMode, narrow.w], [false, 'fixed', 200]);
  const wide = add('text', { w: 90, autoSize: true });
  setAutoWidth(wide, false);
  assert.equal(wide.w, 90);
  setAutoWidth(wide, true);
  assert.deepEqual([wide.autoSize, wide.wMode], [true, 'hug']);
});

test('the start screen is one frame across pages and nesting', () => {
  const a = add('frame', { isInitial: true, pageId: 'pg1' });
  const b = add('frame', { pageId: 'pg2' });
  const nested = add('frame', { parent: add('container'), isInitial: true });
  setInitial(b, true);
  assert.deepEqual([a.isInitial, b.isInitial, nested.isInitial], [false, true, false]);
  setInitial(b, false);
  assert.equal(b.isInitial, false);
});

test('a new shadow starts at 0, 4, 12, 0, black, opacity 25', () => {
  assert.deepEqual({ ...DEFAULT_SHADOW }, { x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 });
});

test('linking screens count screens holding a navigating layer, not routes nor the frame itself', () => {
  const target = add('frame', { name: 'target' });
  const section = add('section');
  const a = add('frame', { parent: section });
  const b = add('frame');
  const inA1 = add('container', { parent: a });
  const inA2 = add('text', { parent: inA1 });
  const nestedFrame = add('frame', { parent: inA1 });
  const inNested = add('container', { parent: nestedFrame });
  const inB = add('container', { parent: b });
  const self = add('container', { parent: target });
  const onCanvas = add('container');
  for (const n of [inA1, inA2, inNested, self, onCanvas]) linkTo(n, target.id);
  inB.action = { type: 'navigate', targetFrameId: null, routes: [{ when: { path: 'x', op: 'truthy' }, target: target.id }] };
  assert.equal(linkingScreens(target), 1, 'screen a only: its layers and its nested frame count once; routes and the frame itself do not');
  linkTo(inB, target.id);
  assert.equal(linkingScreens(target), 2);
  assert.deepEqual(screensOf().map((s) => s.id), [target.id, a.id, b.id]);
});

test('tap actions: link, unlink and conditional routes', () => {
  const btn = add('container');
  assert.equal(linkTarget(btn), null);
  btn.action.mode = 'replace';
  linkTo(btn, 'n99');
  assert.deepEqual(btn.action, { type: 'navigate', targetFrameId: 'n99', mode: 'replace', transition: 'platform' });
  const other = add('container');
  const r = addRoute(other);
  assert.deepEqual(other.action, { type: 'navigate', targetFrameId: null, mode: 'push', transition: 'platform', routes: [r] });
  assert.deepEqual(r, { when: { path: '', op: 'truthy' }, target: null });
  assert.equal(linkTarget(other), null);
  r.target = 'n5';
  assert.equal(linkTarget(other), 'n5', 'a node with only routes points at its first route target');
  const back = add('container', { action: { type: 'back' } });
  ensureNavigate(back);
  assert.deepEqual(back.action, { type: 'navigate', targetFrameId: null, mode: 'push', transition: 'platform' });
  addRoute(other);
  assert.equal(removeRoute(other, 5), false);
  assert.equal(removeRoute(other, 0), true);
  assert.equal(other.action.routes.length, 1);
  removeRoute(other, 0);
  assert.equal('routes' in other.action, false, 'removing the last route deletes the list');
  unlink(btn);
  assert.deepEqual(btn.action, { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' });
  assert.equal(state.nodes.length > 0, true);
});

test('a swatch grid folds once it needs a fourth row of eight', () => {
  const cases = [[0, false], [14, false], [22, false], [23, true], [60, true]];
  for (const [count, want] of cases) assert.equal(gridFolds(count), want, String(count));
});
