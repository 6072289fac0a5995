// The renderer's style rules as plain functions: colours, gradients,
// borders, shadows, transforms, placement and sizing, layout, handles.
// What the browser makes of them is checked in tests/browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  solidFillCss, gradientCss, cssUrl, fillStyle, strokeStyle, radiusCss, shadowCss, transformCss, sidesCss,
  placementStyle, layoutStyle, scrollStyle, scrollEnabled, textStyle, iconTint, resizeHandles, hasRadiusHandles,
  radiusHandlePoints, dragTransformCss, typeClass, foldTop, paintOrder, num,
} from '../../../desktop/dist/assets/js/render-rules.js';

const color = (id, fill, extra = {}) => ({ id, name: id, fillType: 'solid', fill, alpha: 1, ...extra });
const doc = {
  colors: [
    color('c1', '#abc', { alpha: 0.5 }),
    color('c2', '#123456'),
    color('cg', '#000000', { fillType: 'linear', gradient: { angle: 45, stops: [{ color: '#ff0000', pos: 100 }, { color: '#00ff00', pos: 0, alpha: 0.25 }] } }),
  ],
  typography: [
    { id: 't1', name: 'body', fontFamily: 'IBM Plex Sans', fontSize: 14, fontWeight: '500', lineHeight: 1.5, letterSpacing: 0.2, colorId: 'c2' },
    { id: 't2', name: 'plain', fontFamily: 'Inter', fontSize: 20, fontWeight: '700', lineHeight: 1.2, letterSpacing: 0, colorId: 'cg' },
  ],
};
const noPicture = () => '';

test('solid colours: hex unchanged at full alpha, rgba below it, everything else rebuilt from numbers', () => {
  const cases = [
    [undefined, 1, 'transparent'], ['', 0.5, 'transparent'], ['transparent', 0.5, 'transparent'],
    ['#5b8af5', 1, '#5b8af5'], ['#5b8af5', undefined, '#5b8af5'], ['#5b8af5', 2, '#5b8af5'],
    ['#abc', 0.5, 'rgba(170, 187, 204, 0.5)'], ['#abc', 1, '#abc'], ['#11223380', 0.5, 'rgba(17, 34, 51, 0.5)'],
    ['#5b8af5', 0, 'rgba(91, 138, 245, 0)'], ['#5b8af5', '0.25', 'rgba(91, 138, 245, 0.25)'],
    ['#zzzzzz', 0.5, 'rgba(0, 0, 0, 0.5)'], ['red', 1, 'red'],
    ['red;background:url(http://x/a.png)', 1, 'rgb(0, 0, 186)'], ['#fff) url(x', 0.5, 'rgba(255, 0, 0, 0.5)'],
  ];
  for (const [fill, alpha, want] of cases) assert.equal(solidFillCss(fill, alpha), want, `${fill} @ ${alpha}`);
});

test('gradients: stops sorted by position, per-stop alpha, radial as a circle, defaults without a gradient', () => {
  const cases = [
    [doc.colors[2], 'linear-gradient(45deg, rgba(0, 255, 0, 0.25) 0%, #ff0000 100%)'],
    [{ fillType: 'radial', gradient: { stops: [{ color: '#fff', pos: 50 }, { color: '#000', pos: 10 }] } },
      'radial-gradient(circle at center, #000 10%, #fff 50%)'],
    [{ fillType: 'linear' }, 'linear-gradient(90deg)'],
    [{ fillType: 'linear', gradient: { angle: 'x', stops: [{ color: 'url(http://x)', pos: 'y' }] } }, 'linear-gradient(90deg, rgb(0, 0, 0) 0%)'],
  ];
  for (const [src, want] of cases) assert.equal(gradientCss(src), want);
});

test('image addresses are quoted and escaped', () => {
  const cases = [
    ['', ''], [null, ''], ['https://x/a.png', 'url("https://x/a.png")'],
    ['a"), url("http://evil/x', 'url("a\\"), url(\\"http://evil/x")'], ['a\\b', 'url("a\\\\b")'],
    ['a\nb', 'url("a\\a b")'],
  ];
  for (const [src, want] of cases) assert.equal(cssUrl(src), want, String(src));
});

test('fills: colour variable or own fill, gradients as an image layer, an image over its paint', () => {
  const cases = [
    [{ type: 'frame' }, { backgroundColor: '#ffffff' }],
    [{ type: 'container', fill: '#5b8af5', colorId: 'c1' }, { backgroundColor: 'rgba(170, 187, 204, 0.5)' }],
    [{ type: 'container', fill: '#5b8af5', colorId: 'gone' }, { backgroundColor: '#5b8af5' }],
    [{ type: 'row', fill: '#5b8af5', colorId: 'c2' }, { backgroundColor: '#5b8af5' }],
    [{ type: 'container', colorId: 'cg' }, {
      backgroundColor: 'transparent', backgroundImage: gradientCss(doc.colors[2]), backgroundSize: '100% 100%',
    }],
    [{ type: 'image', src: 'a.png', fit: 'contain', fill: 'transparent' }, {
      backgroundColor: 'transparent', backgroundImage: 'url("a.png")', backgroundSize: 'contain',
      backgroundPosition: 'center', backgroundRepeat: 'no-repeat',
    }],
    [{ type: 'image', src: 'a.png', fit: 'bogus', colorId: 'cg' }, {
      backgroundColor: 'transparent', backgroundImage: `url("a.png"), ${gradientCss(doc.colors[2])}`,
      backgroundSize: 'cover, 100% 100%', backgroundPosition: 'center', backgroundRepeat: 'no-repeat',
    }],
    [{ type: 'image', src: 'a.png', fit: 'fitWidth', colorId: 'c2' }, {
      backgroundColor: '#123456', backgroundImage: 'url("a.png")', backgroundSize: '100% auto',
      backgroundPosition: 'center', backgroundRepeat: 'no-repeat',
    }],
  ];
  for (const [node, want] of cases) {
    const got = Object.fromEntries(Object.entries(fillStyle(node, doc, (s) => s ?? '')).filter(([, v]) => v !== ''));
    assert.deepEqual(got, want, JSON.stringify(node));
  }
  const loading = fillStyle({ type: 'image', src: 'img:abc' }, doc, noPicture);
  assert.equal(loading.backgroundImage, '', 'an image still loading shows no picture');
});

test('borders: container and image colours come only from a solid colour variable', () => {
  const cases = [
    [{ type: 'container', strokeW: 0, stroke: '#f00' }, ['', '', '']],
    [{ type: 'container', strokeW: 2, stroke: '#f00' }, ['2px', 'solid', 'transparent']],
    [{ type: 'container', strokeW: 2, strokeColorId: 'c1', strokeStyle: 'dotted' }, ['2px', 'dotted', 'rgba(170, 187, 204, 0.5)']],
    [{ type: 'image', strokeW: 1, strokeColorId: 'cg' }, ['1px', 'solid', 'transparent']],
    [{ type: 'frame', strokeW: 3, stroke: '#336699', strokeOpacity: 0.5, strokeStyle: 'bogus' }, ['3px', 'solid', 'rgba(51, 102, 153, 0.5)']],
    [{ type: 'row' }, ['1px', 'dashed', '#c7c7c7']],
    [{ type: 'text', strokeW: 1, stroke: 'transparent', strokeOpacity: 0.2 }, ['1px', 'solid', 'transparent']],
  ];
  for (const [node, [w, s, c]] of cases) {
    assert.deepEqual(strokeStyle(node, doc), { borderWidth: w, borderStyle: s, borderColor: c }, JSON.stringify(node));
  }
});

test('corners, sides and shadows', () => {
  assert.equal(radiusCss({ shape: 'circle', radius: 4 }), '50%');
  assert.equal(radiusCss({ radiusMode: 'corners', radii: { tl: 1, tr: 2, br: 3 } }), '1px 2px 3px 0px');
  assert.equal(radiusCss({ radius: 12 }), '12px');
  assert.equal(radiusCss({}), '0px');
  assert.equal(sidesCss({ t: 1, r: 2, b: 3, l: 4 }), '1px 2px 3px 4px');
  assert.equal(sidesCss(undefined), '0px 0px 0px 0px');
  const shadows = [
    [[], ''],
    [[{ x: 0, y: 4, blur: 12, spread: 0, alpha: 0.25 }], '0px 4px 12px 0px rgba(0, 0, 0, 0.25)'],
    [[{ y: 2, colorId: 'c2' }, { x: 1, colorId: 'cg', alpha: 0.5 }], '0px 2px 0px 0px #123456, 1px 0px 0px 0px rgba(0, 0, 0, 0.5)'],
    [[{ x: 'a', colorId: 'c1' }], '0px 0px 0px 0px #abc'],
  ];
  for (const [list, want] of shadows) assert.equal(shadowCss({ shadows: list }, doc), want);
});

test('transforms run rotate, then flip X, then flip Y', () => {
  const cases = [
    [{}, ''], [{ rotation: 30 }, 'rotate(30deg)'], [{ flipH: true }, 'scaleX(-1)'],
    [{ rotation: -15, flipH: true, flipV: true }, 'rotate(-15deg) scaleX(-1) scaleY(-1)'],
    [{ flipV: true, rotation: 'x' }, 'scaleY(-1)'], [{ flipH: 'yes' }, ''],
  ];
  for (const [node, want] of cases) assert.equal(transformCss(node), want, JSON.stringify(node));
  assert.equal(dragTransformCss({ rotation: 90 }, 5, -3), 'translate(5px, -3px) rotate(90deg)');
  assert.equal(dragTransformCss({}, 0, 0), 'translate(0px, 0px)');
});

const row = { type: 'container', layout: 'row' };
const column = { type: 'column' };
const wrap = { type: 'container', layout: 'wrap' };
const single = { type: 'container', layout: 'none' };
const stack = { type: 'stack' };

test('placement: flex children relative, single children relative, everything else absolute at x, y', () => {
  const pick = (s) => [s.position, s.left, s.top, s.flex, s.minWidth, s.minHeight, s.width, s.height];
  const box = { type: 'container', x: 5, y: 7, w: 40, h: 30 };
  const cases = [
    [box, null, ['absolute', '5px', '7px', '', '', '', '40px', '30px']],
    [box, stack, ['absolute', '5px', '7px', '', '', '', '40px', '30px']],
    [box, { type: 'section' }, ['absolute', '5px', '7px', '', '', '', '40px', '30px']],
    [box, single, ['relative', '', '', '0 0 auto', '', '', '40px', '30px']],
    [box, row, ['relative', '', '', '0 0 auto', '', '', '40px', '30px']],
    [{ ...box, wMode: 'fill' }, row, ['relative', '', '', '1 1 0', '0', '', 'auto', '30px']],
    [{ ...box, wMode: 'fill' }, column, ['relative', '', '', '0 0 auto', '', '', '100%', '30px']],
    [{ ...box, hMode: 'fill' }, column, ['relative', '', '', '1 1 0', '', '0', '40px', 'auto']],
    [{ ...box, wMode: 'fill' }, wrap, ['relative', '', '', '0 0 auto', '', '', '100%', '30px']],
    [{ ...box, wMode: 'hug', hMode: 'fill' }, null, ['absolute', '5px', '7px', '', '', '', 'fit-content', '100%']],
    [{ type: 'stack', w: 40, h: 30 }, single, ['relative', '', '', '0 0 auto', '', '', '100%', '100%']],
    [{ type: 'stack', x: 1, y: 2, w: 40, h: 30 }, row, ['relative', '', '', '0 0 auto', '', '', '40px', '30px']],
  ];
  for (const [node, parent, want] of cases) assert.deepEqual(pick(placementStyle(node, parent)), want, `${JSON.stringify(node)} in ${parent?.type}`);
});

test('text sizing: auto width never wraps; fixed or fill width wraps; a text never fills a column', () => {
  const pick = (s) => [s.width, s.height, s.whiteSpace, s.wordBreak, s.flex];
  const cases = [
    [{ type: 'text', w: 80, autoSize: true }, null, ['auto', 'auto', 'pre', '', '']],
    [{ type: 'text', w: 80 }, null, ['80px', 'auto', 'pre-wrap', 'break-word', '']],
    [{ type: 'text', w: 80, autoSize: false }, null, ['80px', 'auto', 'pre-wrap', 'break-word', '']],
    [{ type: 'text', w: 80, autoSize: false, wMode: 'fill' }, single, ['100%', 'auto', 'pre-wrap', 'break-word', '0 0 auto']],
    [{ type: 'text', autoSize: true, wMode: 'fill' }, row, ['auto', 'auto', 'pre', '', '0 0 auto']],
    [{ type: 'text', autoSize: false, wMode: 'fill' }, row, ['auto', 'auto', 'pre-wrap', 'break-word', '1 1 0']],
    [{ type: 'text', autoSize: false, w: 50, hMode: 'fill' }, column, ['50px', 'auto', 'pre-wrap', 'break-word', '0 0 auto']],
  ];
  for (const [node, parent, want] of cases) assert.deepEqual(pick(placementStyle(node, parent)), want, JSON.stringify(node));
  assert.equal(placementStyle({ type: 'container', opacity: 0.4 }, null).opacity, '0.4');
  assert.equal(placementStyle({ type: 'container', opacity: 1 }, null).opacity, '');
  assert.equal(placementStyle({ type: 'container', rotation: 10, flipV: true }, null).transform, 'rotate(10deg) scaleY(-1)');
});

test('layout: single-child alignment, row and column axes, wrap gaps, hidden nodes', () => {
  const pick = (s) => Object.fromEntries(Object.entries(s).filter(([, v]) => v !== ''));
  const cases = [
    [{ type: 'frame' }, { display: 'flex', justifyContent: 'flex-start', alignItems: 'flex-start' }],
    [{ type: 'container', alignment: { h: 'right', v: 'center' } }, { display: 'flex', justifyContent: 'flex-end', alignItems: 'center' }],
    [{ type: 'container', visible: false }, { display: 'none', justifyContent: 'flex-start', alignItems: 'flex-start' }],
    [{ type: 'container', layout: 'row', gap: 12, alignment: { h: 'center', v: 'bottom' } }, {
      display: 'flex', flexDirection: 'row', flexWrap: 'nowrap', gap: '12px',
      justifyContent: 'center', alignItems: 'flex-end',
    }],
    [{ type: 'column', alignment: { h: 'center', v: 'bottom' } }, {
      display: 'flex', flexDirection: 'column', flexWrap: 'nowrap', gap: '8px',
      justifyContent: 'flex-end', alignItems: 'center',
    }],
    [{ type: 'frame', layout: 'wrap', gapH: 4, gapV: 6, alignment: { h: 'right' } }, {
      display: 'flex', alignContent: 'flex-start', flexDirection: 'row', flexWrap: 'wrap', rowGap: '6px', columnGap: '4px',
    }],
    [{ type: 'container', layout: 'stack' }, {}],
    [{ type: 'text', visible: false }, { display: 'none' }],
    [{ type: 'text' }, {}],
  ];
  for (const [node, want] of cases) assert.deepEqual(pick(layoutStyle(node)), want, JSON.stringify(node));
  const inst = { type: 'instance', visible: false };
  assert.equal(layoutStyle(inst, { type: 'container', layout: 'row' }).display, 'none', 'an instance hides by its own flag');
  assert.equal(layoutStyle({ type: 'instance' }, { type: 'container', layout: 'row' }).flexDirection, 'row', 'and lays out as its master');
});

test('scrolling: a scrolling row across, a column down, a wrap or stack not at all', () => {
  const cases = [
    [{ type: 'container', layout: 'row', scroll: true }, ['auto', 'hidden', true]],
    [{ type: 'container', layout: 'column', scroll: 'vertical' }, ['hidden', 'auto', true]],
    [{ type: 'container', layout: 'wrap', scroll: true }, ['', '', false]],
    [{ type: 'container', layout: 'row', scroll: 'none' }, ['', '', false]],
    [{ type: 'container', layout: 'row', scroll: false }, ['', '', false]],
    [{ type: 'row', scroll: true }, ['', '', false]],
  ];
  for (const [node, [x, y, on]] of cases) {
    assert.deepEqual(Object.values(scrollStyle(node)), [x, y, on], JSON.stringify(node));
  }
  assert.deepEqual([true, 'horizontal', 'none', false, undefined, 0].map((v) => scrollEnabled({ scroll: v })), [true, true, false, false, false, false]);
});

test('text styling: from the text style with overrides, or the node\'s own; colour precedence', () => {
  const cases = [
    [{ typoId: 't1' }, { fontFamily: "'IBM Plex Sans'", fontSize: '14px', fontWeight: '500', lineHeight: '1.5', letterSpacing: '0.2px', color: 'rgba(18, 52, 86, 1)' }],
    [{ typoId: 't1', fontSizeOverride: 30, fontWeightOverride: '300', colorId: 'c1' }, { fontSize: '30px', fontWeight: '300', color: 'rgba(170, 187, 204, 0.5)' }],
    [{ typoId: 't2' }, { fontFamily: 'Inter', color: '#1a1a1a' }],
    [{ typoId: 'gone', fontSize: 18, fontWeight: '600', color: '#ff0000' }, { fontFamily: '', fontSize: '18px', fontWeight: '600', lineHeight: '1.4', letterSpacing: 'normal', color: '#ff0000' }],
    [{}, { fontSize: '16px', fontWeight: '400', color: '#1a1a1a', textAlign: 'left' }],
    [{ fontWeight: 'heavy;x', alignment: { h: 'center' } }, { fontWeight: '400', textAlign: 'center' }],
    [{ colorId: 'cg', color: '#00ff00' }, { color: '#00ff00' }],
  ];
  for (const [node, want] of cases) {
    const got = textStyle({ type: 'text', ...node }, doc);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(node)}: ${k}`);
  }
  assert.equal(textStyle({ type: 'text', typoId: 't1' }, doc).family, 'IBM Plex Sans');
  assert.equal(iconTint({ colorId: 'c2' }, doc), '#123456');
  assert.equal(iconTint({ colorId: 'c1' }, doc), '#abc', 'the tint is the fill without its alpha');
  assert.equal(iconTint({ colorId: 'cg' }, doc), '#ffffff');
  assert.equal(iconTint({}, doc), '#ffffff');
});

test('selection handles by type and sizing mode', () => {
  const all = ['nw', 'n', 'ne', 'w', 'e', 'sw', 's', 'se'];
  const cases = [
    [{ type: 'frame', wMode: 'fill' }, ['s'], false],
    [{ type: 'instance' }, [], false],
    [{ type: 'text', autoSize: true }, [], false],
    [{ type: 'text', autoSize: false }, ['w', 'e'], false],
    [{ type: 'text' }, ['w', 'e'], false],
    [{ type: 'container' }, all, true],
    [{ type: 'container', wMode: 'hug' }, ['n', 's'], true],
    [{ type: 'container', hMode: 'fill' }, ['w', 'e'], true],
    [{ type: 'container', wMode: 'fill', hMode: 'hug' }, [], true],
    [{ type: 'image', shape: 'circle' }, all, false],
    [{ type: 'container', radiusMode: 'corners' }, all, false],
    [{ type: 'row' }, all, false],
  ];
  for (const [node, handles, radius] of cases) {
    assert.deepEqual(resizeHandles(node), handles, JSON.stringify(node));
    assert.equal(hasRadiusHandles(node), radius, JSON.stringify(node));
  }
  assert.deepEqual(radiusHandlePoints({ w: 100, h: 60, radius: 4 }), { nw: [10, 10], ne: [90, 10], sw: [10, 50], se: [90, 50] });
  assert.deepEqual(radiusHandlePoints({ w: 100, h: 60, radius: 50 }), { nw: [30, 30], ne: [70, 30], sw: [30, 30], se: [70, 30] });
});

test('classes, folds, paint order and numbers from the document', () => {
  assert.deepEqual(['text', 'frame', 'instance', 'bogus node'].map((type) => typeClass({ type })), ['text-node', 'frame', 'instance', '']);
  const cases = [[{ h: 852, screenH: 852 }, null], [{ h: 1200, screenH: 852 }, 852], [{ h: 852.4, screenH: 852 }, null], [{ h: 900 }, null]];
  for (const [node, want] of cases) assert.equal(foldTop(node), want, JSON.stringify(node));
  const roots = [{ id: 'a', type: 'frame' }, { id: 's1', type: 'section' }, { id: 'b', type: 'text' }, { id: 's2', type: 'section' }];
  assert.deepEqual(paintOrder(roots).map((n) => n.id), ['s1', 's2', 'a', 'b']);
  assert.deepEqual([3, '4', 'x', null, true, Infinity, undefined].map((v) => num(v, 9)), [3, 4, 9, 9, 9, 9, 9]);
});
