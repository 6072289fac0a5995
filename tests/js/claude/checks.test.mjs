// Design checks on fixed measurements: contrast, overflow, content below or
// cut off at the fold, small tap targets, and the summaries built on them.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, makeNode } from '../../../desktop/dist/assets/js/state.js';
import {
  parseColor, contrastRatio, neededRatio, backdropOf, lintScreen, withChecks, checkDesign, commitChecked, domMeasure,
} from '../../../desktop/dist/assets/js/claude-checks.js';
import { hooks, setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { freshProject } from '../doc/fixtures.mjs';

beforeEach(() => freshProject());

test('computed colours: rgb(), rgba(), and color(srgb …) with or without alpha', () => {
  const cases = [
    ['rgb(255, 0, 0)', [255, 0, 0]],
    ['rgba(0, 0, 0, 0.3)', [0, 0, 0, 0.3]],
    ['rgb(10 20 30 / 50%)', [10, 20, 30, 0.5]],
    ['color(srgb 1 0 0)', [255, 0, 0]],
    ['color(srgb 0.6 0.6 0.6 / 0.25)', [153, 153, 153, 0.25]],
    ['color(srgb 50% 0% 100%)', [127.5, 0, 255]],
    ['color(display-p3 1 0 0)', null],
    ['transparent', null],
    ['rgb(1, 2)', null],
  ];
  for (const [text, want] of cases) {
    const got = parseColor(text);
    if (want === null) assert.equal(got, null, text);
    else got.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-9, `${text}: ${got}`));
  }
  // The same grey read either way gives the same ratio.
  const white = [255, 255, 255];
  assert.equal(contrastRatio(parseColor('color(srgb 0.6 0.6 0.6)'), white).toFixed(1), contrastRatio(parseColor('rgb(153, 153, 153)'), white).toFixed(1));
});

test('contrast ratio, the large-text rule and the backdrop walk', () => {
  assert.equal(contrastRatio([0x99, 0x99, 0x99], [255, 255, 255]).toFixed(1), '2.8');
  assert.equal(contrastRatio([0, 0, 0], [255, 255, 255]).toFixed(0), '21');
  assert.ok(contrastRatio([255, 255, 255], [0x25, 0x63, 0xeb]) >= 4.5);
  assert.deepEqual([neededRatio(16, '400'), neededRatio(24, '400'), neededRatio(18.66, '700'), neededRatio(18.66, '600')], [4.5, 3, 3, 4.5]);
  assert.deepEqual(backdropOf([]), [255, 255, 255]);
  assert.equal(backdropOf([{ image: 'linear-gradient(red, blue)', color: [0, 0, 0] }]), null);
  assert.equal(backdropOf([{ image: 'none', color: [0, 0, 0, 0.3] }, { image: 'url(x.png)', color: null }]), null);
  assert.deepEqual(backdropOf([{ image: 'none', color: [0, 0, 0, 0.3] }, { image: 'none', color: [10, 20, 30, 0.8] }]), [10, 20, 30]);
  assert.deepEqual(backdropOf([{ image: 'none', color: [0, 0, 0, 0] }]), [255, 255, 255]);
});

// A screen at (0,0) 393×852 and nodes with rectangles given by hand.
function fixture() {
  const scr = makeNode('frame', 0, 0, 393, 852, null);
  scr.name = 'home';
  state.nodes.push(scr);
  const rects = new Map([[scr.id, { left: 0, top: 0, right: 393, bottom: 852 }]]);
  const texts = new Map();
  const backdrops = new Map();
  const add = (type, parent, rect, fields = {}) => {
    const n = makeNode(type, 0, 0, 10, 10, parent.id);
    Object.assign(n, fields);
    state.nodes.push(n);
    parent.children.push(n.id);
    if (rect) rects.set(n.id, rect);
    return n;
  };
  const measure = {
    zoom: 1,
    rect: (n) => rects.get(n.id) ?? null,
    text: (n) => texts.get(n.id) ?? null,
    backdrop: (n) => (backdrops.has(n.id) ? backdrops.get(n.id) : [255, 255, 255]),
  };
  return { scr, add, texts, backdrops, measure, rects };
}

test('one pass over a screen reports each problem where it starts', () => {
  const { scr, add, texts, backdrops, measure } = fixture();
  const grey = add('text', scr, { left: 20, top: 20, right: 200, bottom: 40 }, { text: 'A faint caption that runs on for a while' });
  texts.set(grey.id, { color: [0x99, 0x99, 0x99], fontSize: 16, fontWeight: '400' });
  const big = add('text', scr, { left: 20, top: 50, right: 200, bottom: 80 }, { text: 'Big' });
  texts.set(big.id, { color: [0x99, 0x99, 0x99], fontSize: 24, fontWeight: '400' });
  const ok = add('text', scr, { left: 20, top: 90, right: 200, bottom: 110 }, { text: 'On blue' });
  texts.set(ok.id, { color: [255, 255, 255], fontSize: 16, fontWeight: '400' });
  backdrops.set(ok.id, [0x25, 0x63, 0xeb]);
  const onPhoto = add('text', scr, { left: 20, top: 120, right: 200, bottom: 140 }, { text: 'Over a photo' });
  texts.set(onPhoto.id, { color: [0xee, 0xee, 0xee], fontSize: 16, fontWeight: '400' });
  backdrops.set(onPhoto.id, null);
  const row = add('container', scr, { left: 20, top: 150, right: 373, bottom: 200 }, { name: 'Row' });
  add('container', row, { left: 20, top: 150, right: 200, bottom: 200 }, { name: 'A' });
  const b = add('container', row, { left: 200, top: 150, right: 393, bottom: 200 }, { name: 'B' });
  add('container', b, { left: 300, top: 150, right: 420, bottom: 160 }, { name: 'inside B' });
  add('container', scr, { left: 20, top: 210, right: 120, bottom: 250 }, { name: 'Primary Button' });
  add('text', scr, { left: 20, top: 260, right: 120, bottom: 280 }, { name: 'button label', text: 'Tap' });
  add('container', scr, { left: 20, top: 300, right: 120, bottom: 340 }, { name: 'Link', action: { type: 'navigate', targetFrameId: scr.id } });
  add('container', scr, { left: 20, top: 400, right: 120, bottom: 500 }, { name: 'Hidden', visible: false });
  add('container', scr, { left: 20, top: 500, right: 120, bottom: 600 }, { name: 'Not drawn' }).id;
  add('container', scr, { left: 20, top: 800, right: 120, bottom: 870 }, { name: 'Cut' });
  add('container', scr, { left: 20, top: 851, right: 120, bottom: 900 }, { name: 'Almost below' });
  add('container', scr, { left: 20, top: 852, right: 120, bottom: 900 }, { name: 'Below' });

  const issues = lintScreen(scr, { ...measure, rect: (n) => (n.name === 'Not drawn' || n.name === 'Hidden' ? null : measure.rect(n)) });
  assert.deepEqual(issues.map((i) => [i.name, i.problem]), [
    [grey.name, 'text "A faint caption that runs on f" has 2.8:1 contrast against its background (needs 4.5:1)'],
    [big.name, 'text "Big" has 2.8:1 contrast against its background (needs 3:1)'],
    ['B', 'sticks out 20px past "Row" — shrink it or its siblings, let siblings share the row with width "fill", or use a wrap layout'],
    ['Primary Button', 'tap target is 40px tall (44px minimum)'],
    ['Link', 'tap target is 40px tall (44px minimum)'],
    ['Cut', 'is cut off at the bottom of the screen (18px hidden) — tighten spacing, or make the screen taller so it scrolls'],
    ['Almost below', 'is cut off at the bottom of the screen (48px hidden) — tighten spacing, or make the screen taller so it scrolls'],
    ['Below', 'is below the bottom of the screen and can\'t be seen — tighten spacing, or make the screen taller so it scrolls'],
  ]);
  assert.ok(issues.every((i) => i.screen === 'home'));
});

test('zoom: distances are reported in design pixels', () => {
  const { scr, add, measure, rects } = fixture();
  rects.set(scr.id, { left: 0, top: 0, right: 786, bottom: 1704 });
  add('container', scr, { left: 0, top: 0, right: 826, bottom: 60 }, { name: 'Wide' });
  add('container', scr, { left: 0, top: 100, right: 100, bottom: 180 }, { name: 'cta' });
  const issues = lintScreen(scr, { ...measure, zoom: 2 });
  assert.deepEqual(issues.map((i) => i.problem), [
    'sticks out 20px past the screen — shrink it or its siblings, let siblings share the row with width "fill", or use a wrap layout',
    'tap target is 40px tall (44px minimum)',
  ]);
});

test('withChecks and check_design summaries', () => {
  const { scr, add, measure, rects } = fixture();
  const loose = makeNode('container', 900, 0, 50, 50, null);
  state.nodes.push(loose);
  const small = add('container', scr, { left: 0, top: 0, right: 50, bottom: 20 }, { name: 'btn' });
  const base = { ok: true, summary: 'Updated "x" (fill)' };
  assert.equal(withChecks(base, [loose], measure), base, 'a loose element has no screen to check');
  const checked = withChecks(base, [small], measure);
  assert.equal(checked.summary, 'Updated "x" (fill) — 1 issue to fix (see issues)');
  assert.equal(checked.issues[0].id, small.id);

  const other = makeNode('frame', 1000, 0, 393, 852, null);
  other.name = 'other';
  state.nodes.push(other);
  // Siblings, a child further down and a node on another screen: each screen checked once, in the order met.
  const row = add('container', scr, { left: 0, top: 100, right: 300, bottom: 180 }, { name: 'row' });
  const inRow = add('container', row, { left: 0, top: 100, right: 40, bottom: 120 }, { name: 'cta' });
  rects.set(other.id, { left: 1000, top: 0, right: 1393, bottom: 852 });
  const far = add('container', other, { left: 1000, top: 0, right: 1050, bottom: 20 }, { name: 'go button' });
  const both = withChecks(base, [far, small, row, inRow], measure);
  assert.deepEqual(both.issues.map((i) => [i.screen, i.name]), [['other', 'go button'], ['home', 'btn'], ['home', 'cta']]);
  assert.deepEqual(checkDesign({}, measure).summary, '3 issues on 2 screens');
  small.name = 'plain';
  inRow.name = 'plain too';
  far.name = 'plain as well';
  assert.deepEqual(checkDesign({}, measure), { ok: true, summary: 'No issues on 2 screens', issues: [] });
  assert.throws(() => checkDesign({ id: small.id }, measure), { message: '"plain" isn\'t a screen' });
  assert.throws(() => checkDesign({ id: 'n999' }, measure), { message: 'No element with id "n999" — call get_design for current ids' });
});

test('a drawn rectangle is read only from an element that has layout boxes', () => {
  const box = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top });
  // [what, the element's bounding box, how many layout boxes it has, the rectangle read]
  const cases = [
    ['a laid-out element', box(10, 20, 30, 40), 1, { left: 10, top: 20, right: 40, bottom: 60 }],
    ['an element that is not displayed', box(0, 0, 0, 0), 0, null],
    ['an empty element at the very corner that is laid out', box(0, 0, 0, 0), 1, { left: 0, top: 0, right: 0, bottom: 0 }],
    ['a zero-width element elsewhere', box(5, 0, 0, 0), 1, { left: 5, top: 0, right: 5, bottom: 0 }],
    ['a line at the corner', box(0, 0, 100, 0), 1, { left: 0, top: 0, right: 100, bottom: 0 }],
  ];
  const saveDoc = globalThis.document;
  try {
    for (const [what, rect, boxes, want] of cases) {
      const el = { getBoundingClientRect: () => rect, getClientRects: () => Array.from({ length: boxes }, () => rect) };
      globalThis.document = { getElementById: (id) => (id === 'node-n1' ? el : null), defaultView: {} };
      const m = domMeasure();
      assert.deepEqual(m.rect({ id: 'n1' }), want, what);
      assert.equal(m.rect({ id: 'n2' }), null, 'no element');
    }
  } finally {
    globalThis.document = saveDoc;
  }
});

test('a tool commit measures its screens once, after the canvas is drawn and before the panels refresh', () => {
  const { scr } = fixture();
  const n = makeNode('container', 0, 0, 50, 20, scr.id);
  n.name = 'btn';
  state.nodes.push(n);
  scr.children.push(n.id);
  const saved = hooks.redraw;
  const log = [];
  // The measuring reads the drawing through the document; a fake one records when that happens.
  const el = (top, bottom) => ({
    getClientRects: () => [{}],
    getBoundingClientRect: () => ({ left: 0, top, right: 50, bottom }),
  });
  const elements = new Map([[`node-${scr.id}`, el(0, 852)], [`node-${n.id}`, el(0, 20)]]);
  const saveDoc = globalThis.document;
  globalThis.document = { getElementById: (id) => { log.push('measure'); return elements.get(id) ?? null; }, defaultView: {} };
  const redraws = [
    // The editor's redraw: the canvas, then the caller's step, then the panels.
    (drawn) => { log.push('canvas'); drawn?.(); log.push('panels'); },
    // A redraw that takes no step (a stand-in): the step still runs once, after it.
    () => { log.push('canvas'); log.push('panels'); },
  ];
  try {
    for (const [i, redraw] of redraws.entries()) {
      log.length = 0;
      setHooks({ redraw });
      const issues = commitChecked([n.id], [n]);
      assert.deepEqual(issues.map((x) => [x.id, x.problem]), [[n.id, 'tap target is 20px tall (44px minimum)']], `redraw ${i}`);
      const squeezed = log.filter((x, k) => x !== 'measure' || log[k - 1] !== 'measure');
      assert.deepEqual(squeezed, i === 0 ? ['canvas', 'measure', 'panels'] : ['canvas', 'panels', 'measure'], `redraw ${i}`);
      assert.deepEqual([...state.selected], [n.id]);
    }
  } finally {
    setHooks({ redraw: saved });
    globalThis.document = saveDoc;
  }
});
