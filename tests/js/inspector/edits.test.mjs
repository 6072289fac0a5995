// What each inspector control does to its node, as tables: typed fields
// (clamping, percentages, sides, corners, shadows, overrides), dropdown
// picks (clearing, bindings, conditions, routes that are gone) and the
// buttons that edit the node.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { FIELD_EDITS, CHOICE_EDITS, ACTION_EDITS, RENDER_ON_COMMIT } from '../../../desktop/dist/assets/js/props-edit-rules.js';
import { freshProject, add } from '../doc/fixtures.mjs';

beforeEach(() => freshProject());

const SHADOWS = () => [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }, { x: 1, y: 1, blur: 2, spread: 0, colorId: null, alpha: 0.5 }];
const ROUTES = () => ({ type: 'navigate', targetFrameId: null, mode: 'push', transition: 'platform', routes: [{ when: { path: 'a', op: 'truthy' }, target: null }] });
const pick = (node, keys) => Object.fromEntries(keys.map((k) => [k, node[k]]));

test('typed fields: each key writes its value, clamped, and says when the change shows beyond the node', () => {
  const typo = () => state.typography[0].id;
  const cases = [
    // type, fields before, key, text, index, expected fields after, answer
    ['container', {}, 'w', '0', NaN, { w: 1 }, undefined],
    ['container', {}, 'h', '-8', NaN, { h: 1 }, undefined],
    ['container', {}, 'w', '240.5px', NaN, { w: 240.5 }, undefined],
    ['frame', { w: 390 }, 'w', '50', NaN, { w: 390 }, undefined],
    ['frame', { h: 844 }, 'h', '50', NaN, { h: 844 }, undefined],
    ['container', {}, 'x', '-12px', NaN, { x: -12 }, undefined],
    ['container', {}, 'y', 'abc', NaN, { y: 0 }, undefined],
    ['container', {}, 'gap', '-5', NaN, { gap: 0 }, undefined],
    ['container', {}, 'gapH', '6', NaN, { gapH: 6 }, undefined],
    ['container', {}, 'gapV', '-1', NaN, { gapV: 0 }, undefined],
    ['container', {}, 'opacity', '150', NaN, { opacity: 1 }, undefined],
    ['container', {}, 'opacity', '40%', NaN, { opacity: 0.4 }, undefined],
    ['container', {}, 'radius', '-3', NaN, { radius: 0 }, undefined],
    ['container', {}, 'rotation', '-45', NaN, { rotation: -45 }, undefined],
    ['container', {}, 'strokeW', '-2', NaN, { strokeW: 0 }, undefined],
    ['frame', {}, 'route', ' home ', NaN, { routePath: '/home' }, undefined],
    ['container', { padding: { t: 1, r: 2, b: 3, l: 4 } }, 'pad-h', '7', NaN, { padding: { t: 1, r: 7, b: 3, l: 7 } }, undefined],
    ['container', { padding: { t: 1, r: 2, b: 3, l: 4 } }, 'pad-v', '-7', NaN, { padding: { t: 0, r: 2, b: 0, l: 4 } }, undefined],
    ['container', {}, 'mar-r', '5', NaN, { margin: { t: 0, r: 5, b: 0, l: 0 } }, undefined],
    ['container', { margin: { t: 9, r: 9, b: 9, l: 9 } }, 'mar-b', '-1', NaN, { margin: { t: 9, r: 9, b: 0, l: 9 } }, undefined],
    ['container', {}, 'corner-tr', '5', NaN, { radii: { tl: 0, tr: 5, br: 0, bl: 0 } }, undefined],
    ['container', { radii: { tl: 3, tr: 3, br: 3, bl: 3 } }, 'corner-bl', '-5', NaN, { radii: { tl: 3, tr: 3, br: 3, bl: 0 } }, undefined],
    ['container', { shadows: SHADOWS() }, 'sh-blur', '-4', 0, { shadows: [{ ...SHADOWS()[0], blur: 0 }, SHADOWS()[1]] }, undefined],
    ['container', { shadows: SHADOWS() }, 'sh-alpha', '40', 1, { shadows: [SHADOWS()[0], { ...SHADOWS()[1], alpha: 0.4 }] }, undefined],
    ['container', { shadows: SHADOWS() }, 'sh-spread', '-3', 1, { shadows: [SHADOWS()[0], { ...SHADOWS()[1], spread: -3 }] }, undefined],
    ['container', { shadows: SHADOWS() }, 'sh-x', '9', 5, { shadows: SHADOWS() }, undefined],
    ['container', { shadows: SHADOWS() }, 'sh-y', '9', NaN, { shadows: SHADOWS() }, undefined],
    ['container', {}, 'name', 'Card', NaN, { name: 'Card' }, 'render'],
    ['text', {}, 'text', 'Hello', NaN, { text: 'Hello' }, 'render'],
    ['text', { typoId: null, fontSize: 14 }, 'fontSize', '0', NaN, { fontSize: 14 }, undefined],
    ['text', { typoId: null, fontSize: 14 }, 'fontSize', '', NaN, { fontSize: 14 }, undefined],
    ['text', { typoId: null, fontSize: 14 }, 'fontSize', '18', NaN, { fontSize: 18 }, undefined],
    ['text', { typoId: typo, fontSizeOverride: 20 }, 'fontSize', '', NaN, { fontSizeOverride: null }, undefined],
    ['text', { typoId: typo, fontSizeOverride: 20 }, 'fontSize', '-2', NaN, { fontSizeOverride: null }, undefined],
    ['text', { typoId: typo, fontSize: 14 }, 'fontSize', '22', NaN, { fontSizeOverride: 22, fontSize: 14 }, undefined],
    ['container', { showIf: { path: 'a', op: 'eq' } }, 'show-value', 'x', NaN, { showIf: { path: 'a', op: 'eq', value: 'x' } }, undefined],
    ['container', {}, 'show-value', 'x', NaN, { showIf: undefined }, undefined],
    ['container', { action: ROUTES() }, 'route-value', '3', 0,
      { action: { ...ROUTES(), routes: [{ when: { path: 'a', op: 'truthy', value: '3' }, target: null }] } }, undefined],
    ['container', { action: ROUTES() }, 'route-value', '3', 4, { action: ROUTES() }, undefined],
  ];
  for (const [type, before, key, text, i, want, answer] of cases) {
    freshProject();
    const fields = Object.fromEntries(Object.entries(before).map(([k, v]) => [k, typeof v === 'function' ? v() : v]));
    const node = add(type, fields);
    const got = FIELD_EDITS[key](node, text, i);
    const label = `${type} ${key} ${JSON.stringify(text)} [${i}]`;
    assert.deepEqual(pick(node, Object.keys(want)), want, label);
    assert.equal(got, answer, `${label} answers`);
  }
  assert.deepEqual([...RENDER_ON_COMMIT], ['show-value']);
});

test('dropdown picks: an empty value clears, bindings and conditions keep their other parts, a route that is gone changes nothing', () => {
  const typo = () => state.typography[0].id;
  const cases = [
    // type, fields before, key, value, index, expected fields after, answer
    ['text', { typoId: null, fontWeight: '700' }, 'weight', '', NaN, { fontWeight: '400' }, undefined],
    ['text', { typoId: typo, fontWeightOverride: '700' }, 'weight', '', NaN, { fontWeightOverride: null }, undefined],
    ['text', { typoId: typo }, 'weight', '300', NaN, { fontWeightOverride: '300' }, undefined],
    ['text', { typoId: 'x' }, 'typo', '', NaN, { typoId: null }, undefined],
    ['text', { colorId: 'c' }, 'tcolor', '', NaN, { colorId: null }, undefined],
    ['image', {}, 'fit', 'contain', NaN, { fit: 'contain' }, undefined],
    ['container', {}, 'strokeStyle', 'dashed', NaN, { strokeStyle: 'dashed' }, undefined],
    ['container', { name: 'Row' }, 'repeat', 'items', NaN, { repeat: { source: 'items', as: 'item' } }, undefined],
    ['container', { repeat: { source: 'items', as: 'it' } }, 'repeat', '', NaN, { repeat: undefined }, undefined],
    ['text', { bind: { color: 'c' } }, 'bind-text', 'user.name', NaN, { bind: { color: 'c', text: 'user.name' } }, undefined],
    ['text', { bind: { text: 't', color: 'c' } }, 'bind-color', '', NaN, { bind: { text: 't' } }, undefined],
    ['image', { bind: { src: 's' } }, 'bind-src', '', NaN, { bind: undefined }, undefined],
    ['container', {}, 'bind-fill', 'f', NaN, { bind: { fill: 'f' } }, undefined],
    ['container', {}, 'show-path', 'a', NaN, { showIf: { op: 'truthy', path: 'a' } }, undefined],
    ['container', { showIf: { op: 'eq', path: 'a', value: '1' } }, 'show-path', 'b', NaN, { showIf: { op: 'eq', path: 'b', value: '1' } }, undefined],
    ['container', { showIf: { op: 'eq', path: 'a' } }, 'show-path', '', NaN, { showIf: undefined }, undefined],
    ['container', { showIf: { op: 'truthy', path: 'a' } }, 'show-op', 'eq', NaN, { showIf: { op: 'eq', path: 'a' } }, undefined],
    ['container', {}, 'show-op', 'eq', NaN, { showIf: undefined }, undefined],
    ['container', { action: { type: 'navigate', routes: [{}] } }, 'route-op', 'eq', 0,
      { action: { type: 'navigate', routes: [{ when: { path: '', op: 'eq' } }] } }, undefined],
    ['container', { action: ROUTES() }, 'route-path', 'b', 0,
      { action: { ...ROUTES(), routes: [{ when: { path: 'b', op: 'truthy' }, target: null }] } }, undefined],
    ['container', { action: ROUTES() }, 'route-target', '', 0, { action: ROUTES() }, undefined],
    ['container', { action: ROUTES() }, 'route-target', 'f1', 0, { action: { ...ROUTES(), routes: [{ when: { path: 'a', op: 'truthy' }, target: 'f1' }] } }, undefined],
    ['container', { action: ROUTES() }, 'route-target', 'f1', 3, { action: ROUTES() }, false],
    ['container', { action: ROUTES() }, 'route-path', 'b', NaN, { action: ROUTES() }, false],
  ];
  for (const [type, before, key, value, i, want, answer] of cases) {
    freshProject();
    const fields = Object.fromEntries(Object.entries(before).map(([k, v]) => [k, typeof v === 'function' ? v() : v]));
    const node = add(type, fields);
    const got = CHOICE_EDITS[key](node, value, i);
    const label = `${type} ${key} ${JSON.stringify(value)} [${i}]`;
    assert.deepEqual(pick(node, Object.keys(want)), want, label);
    assert.equal(got, answer, `${label} answers`);
  }
});

test('a new sizing mode freezes the axis at its drawn size first', () => {
  const node = add('container', { w: 100, h: 50 });
  setHooks({ measureNode: (id) => (id === node.id ? { w: 180, h: 64 } : null) });
  CHOICE_EDITS.wmode(node, 'fixed');
  CHOICE_EDITS.hmode(node, 'hug');
  assert.deepEqual(pick(node, ['w', 'h', 'wMode', 'hMode']), { w: 180, h: 64, wMode: 'fixed', hMode: 'hug' });
});

test('buttons and switches: each edit of the node, and false where there was nothing to change', () => {
  const cases = [
    // type, fields before, action, control, expected fields after, answer
    ['container', {}, 'layout', { v: 'row' }, { layout: 'row' }, undefined],
    ['container', {}, 'scroll', { checked: true }, { scroll: true }, undefined],
    ['container', { alignment: { h: 'left', v: 'bottom' } }, 'align-h', { v: 'center' }, { alignment: { h: 'center', v: 'bottom' } }, undefined],
    ['container', {}, 'align-v', { v: 'center' }, { alignment: { h: 'left', v: 'center' } }, undefined],
    ['container', { radius: 6 }, 'corners', {}, { radiusMode: 'corners', radii: { tl: 6, tr: 6, br: 6, bl: 6 } }, undefined],
    ['container', { radiusMode: 'corners', radii: { tl: 1, tr: 2, br: 3, bl: 4 } }, 'corners', {},
      { radiusMode: 'uniform', radii: { tl: 1, tr: 2, br: 3, bl: 4 } }, undefined],
    ['container', { rotation: 270 }, 'rotate', { v: '90' }, { rotation: 0 }, undefined],
    ['container', { rotation: 0 }, 'rotate', { v: '-90' }, { rotation: 270 }, undefined],
    ['container', { flipH: true }, 'flip', { v: 'flipH' }, { flipH: false }, undefined],
    ['container', {}, 'flip', { v: 'flipV' }, { flipV: true }, undefined],
    ['container', {}, 'shape', { v: 'circle' }, { shape: 'circle' }, undefined],
    ['container', { shape: 'circle' }, 'shape', { v: 'oval' }, { shape: 'rect' }, undefined],
    ['container', { colorId: 'a' }, 'swatch', { v: '', slot: 'fill' }, { colorId: null }, undefined],
    ['container', { colorId: 'a' }, 'swatch', { v: 'c', slot: 'stroke' }, { strokeColorId: 'c', colorId: 'a' }, undefined],
    ['container', { shadows: SHADOWS() }, 'swatch', { v: 'c', slot: 'shadow', i: 1 },
      { shadows: [SHADOWS()[0], { ...SHADOWS()[1], colorId: 'c' }] }, undefined],
    ['container', { shadows: SHADOWS() }, 'swatch', { v: 'c', slot: 'shadow', i: 2 }, { shadows: SHADOWS() }, false],
    ['container', {}, 'shadow-add', {}, { shadows: [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }] }, undefined],
    ['container', { shadows: SHADOWS() }, 'shadow-del', { i: 0 }, { shadows: [SHADOWS()[1]] }, undefined],
    ['container', { shadows: null }, 'shadow-del', { i: 0 }, { shadows: null }, false],
    ['text', { w: 20, autoSize: true }, 'text-auto', { v: 'height' }, { w: 200, autoSize: false, wMode: 'fixed' }, undefined],
    ['text', { w: 120, autoSize: false }, 'text-auto', { v: 'width' }, { w: 120, autoSize: true, wMode: 'hug' }, undefined],
  ];
  for (const [type, before, name, control, want, answer] of cases) {
    freshProject();
    const node = add(type, before);
    const got = ACTION_EDITS[name](node, { v: undefined, checked: false, i: NaN, slot: undefined, ...control });
    const label = `${type} ${name} ${JSON.stringify(control)}`;
    assert.deepEqual(pick(node, Object.keys(want)), want, label);
    assert.equal(got, answer, `${label} answers`);
  }
});

test('the start-screen switch marks one frame and clears the others', () => {
  const a = add('frame', { isInitial: true });
  const b = add('frame');
  ACTION_EDITS.initial(b, { checked: true });
  assert.deepEqual([a.isInitial, b.isInitial], [false, true]);
  ACTION_EDITS.initial(b, { checked: false });
  assert.deepEqual([a.isInitial, b.isInitial], [false, false]);
});
