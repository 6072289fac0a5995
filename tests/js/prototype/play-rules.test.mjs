// Play's rules without a page: the start screen, which element's tap acts,
// where a tap goes for each repeated item, the navigation stack, the device
// sizes and placement, the address bar, the back gesture's numbers, the
// status bar test, the keys Play takes and the screens it builds ahead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model } from '../tokens/fixtures.mjs';
import { repeatScopes, rootScope } from '../../../desktop/dist/assets/js/data.js';
import {
  lookupOf, screensOf, startScreen, tapActionOf, elementTap, firstTap, destinationOf, openNav, navigate, back, restart,
  animationClass, phoneScreen, fitScale, webFull, webWindow, webScreenHeight, projectSlug, faviconLetter, edgeAt,
  pastDragStart, startsBackGesture, dragAxis, gestureDistance, addSample, swipeSpeed, releaseGoesBack, gesturePaint,
  arrowTop, colourIsDark, parseRgb, pointIsDark, pageOfNode, PHONE_PAD, reachableScreens, blurPieces,
  screensToBuild, tapLeadsTo, pageKind, screenTitle, addressOf, deviceLayout, deviceTransform, windowButton, scrollsAlong,
  dragScroll, swipeArrowTop, settlePaint, keyCommand, barSamplePoints, backgroundLayer, blurAround,
} from '../../../desktop/dist/assets/js/play-rules.js';

const frame = (id, fields = {}) => ({ id, type: 'frame', parentId: null, pageId: 'pg1', w: 393, h: 852, ...fields });

function twoPages() {
  return {
    nodes: [
      { id: 'S', type: 'section', parentId: null, pageId: 'pg2' },
      frame('w1', { parentId: 'S', pageId: undefined }),
      frame('w2', { parentId: 'S', pageId: undefined, isInitial: true }),
      frame('p1'),
      { id: 'btn', type: 'container', parentId: 'p1' },
      frame('p2', { isInitial: true }),
    ],
  };
}

test('the start screen: the selection\'s screen, then the open page\'s start or first screen, then any', () => {
  const doc = twoPages();
  const cases = [
    [['btn'], 'pg2', 'p1'], // one selected node: its screen, even on another page
    [['btn', 'p2'], 'pg1', 'p2'], // two selected: the open page's start screen
    [['S'], 'pg1', 'p2'], // a selection without a screen counts as none
    [[], 'pg2', 'w2'],
    [[], 'pg9', 'w2'], // no screen on the open page: the first start screen anywhere
  ];
  for (const [sel, page, want] of cases) assert.equal(startScreen(doc, new Set(sel), page)?.id, want, `${sel} on ${page}`);
  const plain = { nodes: [frame('a', { pageId: 'pg2' }), frame('b', { pageId: 'pg2' })] };
  assert.equal(startScreen(plain, new Set(), 'pg2').id, 'a', 'no start screen: the first');
  assert.equal(startScreen(plain, new Set(), 'pg1').id, 'a', 'nothing on this page and no start screen: the first of all');
  assert.equal(startScreen({ nodes: [{ id: 'c', type: 'container', parentId: null }] }, new Set(), 'pg1'), null);
  assert.deepEqual(screensOf(doc).map((s) => s.id), ['w1', 'w2', 'p1', 'p2']);
  assert.equal(pageOfNode(doc.nodes[1], lookupOf(doc)), 'pg2', 'a screen in a section is on its section\'s page');
});

test('a tap action needs an existing destination; back always acts', () => {
  const at = lookupOf({ nodes: [frame('A')] });
  const cases = [
    [{ type: 'back' }, true],
    [{ type: 'navigate', targetFrameId: 'A' }, true],
    [{ type: 'navigate', targetFrameId: 'deleted' }, false], // a deleted screen: nothing happens
    [{ type: 'navigate', targetFrameId: null, routes: [{ target: 'deleted' }, { target: 'A' }] }, true],
    [{ type: 'navigate', targetFrameId: null, routes: [] }, false],
    [{ type: 'none', targetFrameId: 'A' }, false],
    [null, false],
  ];
  for (const [action, want] of cases) assert.equal(!!tapActionOf({ id: 'x', action }, at), want, JSON.stringify(action));
});

test('a tap bubbles outward to the first element with an action; instances fall back to their master', () => {
  const nodes = [
    frame('A'), frame('B'),
    { id: 'card', type: 'container', action: { type: 'navigate', targetFrameId: 'B' } },
    { id: 'label', type: 'text' },
    { id: 'root', type: 'container', action: { type: 'back' } },
    { id: 'inst', type: 'instance', componentId: 'cmp1' },
    { id: 'inst2', type: 'instance', componentId: 'cmp1', action: { type: 'navigate', targetFrameId: 'A' } },
    { id: 'dead', type: 'container', action: { type: 'navigate', targetFrameId: 'gone' } },
  ];
  const at = lookupOf({ nodes });
  const masterOf = (n) => (n.componentId === 'cmp1' ? at('root') : null);
  const cases = [
    [['label', 'card', 'A'], 1, 'navigate'], // a text in a card follows the card
    [['inst'], 0, 'back'], // an instance without its own action takes its master's
    [['inst2'], 0, 'navigate'], // its own action first
    [['dead', 'label'], null, null], // a link to a deleted screen does nothing
    [['missing', 'card'], 1, 'navigate'],
  ];
  for (const [chain, index, type] of cases) {
    const hit = firstTap(chain, at, masterOf);
    assert.equal(hit?.index ?? null, index, chain.join('>'));
    assert.equal(hit?.action.type ?? null, type, chain.join('>'));
  }
  assert.equal(elementTap(at('inst'), at), null, 'without a master lookup an instance has nothing');
});

test('the screens a shown screen can open: every existing target and route, masters included', () => {
  const nodes = [
    frame('A'), frame('B'), frame('C'), frame('D'),
    { id: 'toB', type: 'container', action: { type: 'navigate', targetFrameId: 'B' } },
    { id: 'routed', type: 'container', action: { type: 'navigate', targetFrameId: 'gone', routes: [{ target: 'C' }, { target: 'gone' }, null, { target: 'B' }] } },
    { id: 'master', type: 'container', action: { type: 'navigate', targetFrameId: 'D' } },
    { id: 'inst', type: 'instance', componentId: 'cmp1' },
    { id: 'own', type: 'instance', componentId: 'cmp1', action: { type: 'back' } },
    { id: 'back', type: 'container', action: { type: 'back' } },
    { id: 'dead', type: 'container', action: { type: 'navigate', targetFrameId: 'gone' } },
  ];
  const at = lookupOf({ nodes });
  const masterOf = (n) => (n.componentId === 'cmp1' ? at('master') : null);
  const cases = [
    [['toB'], ['B']],
    [['routed'], ['C', 'B']], // a deleted default and a deleted route are left out
    [['toB', 'routed'], ['B', 'C']], // each screen once
    [['inst'], ['D']], // an instance without an action of its own goes where its master does
    [['own', 'back', 'dead', 'missing'], []], // back, deleted targets and unknown ids open nothing
  ];
  for (const [ids, want] of cases) assert.deepEqual(reachableScreens(ids, at, masterOf), want, ids.join(','));
});

test('a conditional route in a repeated row goes to a different screen per item', () => {
  freshProject();
  const user = model('User', { name: 'String', vip: 'bool', age: 'int' });
  state.mockSets.push({ id: 'mock1', name: 'users', modelId: user.id, kind: 'list', data: [
    { name: 'Ann', vip: true, age: 40 },
    { name: 'Bo', vip: false, age: 17 },
    { name: 'Cy', vip: false, age: 30 },
  ] });
  state.nodes.push(frame('home'), frame('vip'), frame('kids'), frame('plain'));
  const list = { id: 'list', type: 'container', layout: 'column', repeat: { source: 'users', as: 'u' } };
  const items = repeatScopes(list, rootScope());
  assert.equal(items.length, 3);
  const action = {
    type: 'navigate', targetFrameId: 'plain', mode: 'push', transition: 'platform',
    routes: [
      { when: { path: 'u.vip', op: 'truthy' }, target: 'vip' },
      { when: { path: 'u.age', op: '<', value: '18' }, target: 'kids' },
    ],
  };
  assert.deepEqual(items.map((s) => destinationOf(action, s, state)), ['vip', 'kids', 'plain']);
  // Without a default target an item no route takes goes nowhere (Play says so).
  assert.deepEqual(items.map((s) => destinationOf({ ...action, targetFrameId: null }, s, state)), ['vip', 'kids', null]);
  // A route to a deleted screen is passed over.
  const gone = { ...action, routes: [{ when: { path: 'u.vip', op: 'truthy' }, target: 'deleted' }, ...action.routes.slice(1)] };
  assert.deepEqual(items.map((s) => destinationOf(gone, s, state)), ['plain', 'kids', 'plain']);
  assert.equal(destinationOf({ type: 'back' }, items[0], state), null);
});

test('push, replace, clear, back and restart keep the stack in order', () => {
  let nav = openNav('A');
  nav = navigate(nav, 'B', 'push');
  assert.deepEqual(nav, { start: 'A', current: 'B', stack: ['A'] });
  nav = navigate(nav, 'C', 'replace');
  assert.deepEqual(nav, { start: 'A', current: 'C', stack: ['A'] });
  const cleared = navigate(nav, 'D', 'clear');
  assert.deepEqual(cleared, { start: 'A', current: 'D', stack: [] });
  assert.equal(back(cleared), null, 'nothing to go back to');
  nav = back(nav);
  assert.deepEqual(nav, { start: 'A', current: 'A', stack: [] }, 'Push A→B, Replace B→C, Back returns to A');
  nav = navigate(navigate(navigate(nav, 'B', 'push'), 'C', 'push'), 'D', undefined);
  assert.deepEqual(nav.stack, ['A', 'B', 'C'], 'an unknown mode pushes');
  assert.deepEqual([back(nav).current, back(back(nav)).current, back(back(back(nav))).current], ['C', 'B', 'A']);
  assert.deepEqual(restart(nav), { start: 'A', current: 'A', stack: [] });
});

test('animation classes by transition and direction', () => {
  const cases = [
    ['platform', false, 'play-anim-fwd'], ['platform', true, 'play-anim-back'], ['slideRight', false, 'play-anim-fwd'],
    ['fade', false, 'play-anim-fade'], ['fade', true, 'play-anim-fade'], ['none', false, ''], [undefined, true, 'play-anim-back'],
  ];
  for (const [t, wayBack, want] of cases) assert.equal(animationClass(t, wayBack), want, `${t} ${wayBack}`);
});

test('device sizes: phone screen height, fitting, full and windowed browser', () => {
  assert.deepEqual(phoneScreen({ w: 393, h: 1200, screenH: 852 }), { w: 393, h: 852 });
  assert.deepEqual(phoneScreen({ w: 393, h: 1200 }), { w: 393, h: 1200 });
  assert.deepEqual(phoneScreen({ w: 393, h: 600, screenH: 852 }), { w: 393, h: 600 });
  // The phone fits the stage less 48 px, never enlarged.
  assert.equal(fitScale(2000, 2000, 393, 852, PHONE_PAD), 1);
  assert.equal(fitScale(1440, 844, 393, 852, PHONE_PAD), (844 - 48) / (852 + 44));
  // A 1440-wide design in a 1920 view plays at real size in a window the size of the view.
  assert.deepEqual(webFull(1920, 1080, 1440), { w: 1920, h: 1080, scale: 1 });
  // Wider than the view: scaled down, the window grows so it still fills the view.
  assert.deepEqual(webFull(960, 540, 1920), { w: 1920, h: 1080, scale: 0.5 });
  const win = webWindow(1920, 1080, 1440);
  assert.deepEqual([win.w, win.h], [1440, 810]);
  assert.equal(win.scale, Math.min(1, (1920 - 48) / 1440, (1080 - 48) / 810));
  assert.equal(webScreenHeight(810, 76), 734);
  assert.equal(webScreenHeight(50, 76), 0);
});

test('the blurred backdrop: bands around the device and squares in its corners, clamped to the view', () => {
  const area = (boxes) => boxes.reduce((s, [, , w, h]) => s + w * h, 0);
  const view = { w: 1440, h: 900 };
  const device = { left: 520, top: 80, right: 920, bottom: 880 };
  const pieces = blurPieces(view, device, 50);
  assert.deepEqual(pieces, [
    [0, 0, 1440, 80], [0, 880, 1440, 20], [0, 80, 520, 800], [920, 80, 520, 800],
    [520, 80, 50, 50], [870, 80, 50, 50], [520, 830, 50, 50], [870, 830, 50, 50],
  ]);
  // The four bands cover exactly the view less the device's box.
  assert.equal(area(pieces.slice(0, 4)), 1440 * 900 - 400 * 800);
  const cases = [
    // A device filling the view: nothing to blur.
    [{ left: 0, top: 0, right: 1440, bottom: 900 }, 0, 0],
    // A corner radius larger than half the device is cut to it.
    [{ left: 700, top: 400, right: 740, bottom: 420 }, 100, 10],
    // A device partly off the view is clamped to it.
    [{ left: -100, top: -50, right: 500, bottom: 2000 }, 20, 20],
  ];
  for (const [box, radius, corner] of cases) {
    const got = blurPieces(view, box, radius);
    assert.equal(got.length, 8);
    for (const [x, y, w, h] of got) assert.ok(x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= 1440 && y + h <= 900, JSON.stringify([box, x, y, w, h]));
    assert.equal(got[4][2], corner, JSON.stringify(box));
  }
  assert.deepEqual(blurPieces({ w: 1440, h: 900 }, { left: -100, top: -50, right: 500, bottom: 2000 }, 0).slice(0, 4),
    [[0, 0, 1440, 0], [0, 900, 1440, 0], [0, 0, 0, 900], [500, 0, 940, 900]]);
});

test('address bar: project slug and tab letter', () => {
  const cases = [['My Shop!', 'my-shop', 'M'], ['  ', 'app', 'A'], ['***', 'app', '*'], ['Ünïcode App', 'n-code-app', 'Ü'], [undefined, 'app', 'A']];
  for (const [name, slug, letter] of cases) {
    assert.equal(projectSlug(name), slug, name);
    assert.equal(faviconLetter(name), letter, name);
  }
});

test('drag, edge and back-gesture rules', () => {
  // Edges are 40 device px at any drawing scale.
  const cases = [[10, 'left'], [40, 'left'], [41, null], [200, null], [353, 'right'], [393, 'right'], [400, null]];
  for (const [x, want] of cases) assert.equal(edgeAt(100 + x, 100, 393, 1), want, `x ${x}`);
  assert.equal(edgeAt(100 + 30, 100, 196.5, 0.5), null, '30 client px at half scale is 60 device px');
  assert.equal(pastDragStart(3, 3), false);
  assert.equal(pastDragStart(0, 5), true);
  assert.equal(startsBackGesture('left', 10, 3), true);
  assert.equal(startsBackGesture('left', -10, 3), false, 'outward');
  assert.equal(startsBackGesture('right', -10, 3), true);
  assert.equal(startsBackGesture('left', 5, 8), false, 'more vertical than horizontal');
  assert.equal(startsBackGesture(null, 10, 0), false);
  assert.equal(dragAxis(3, 3), 'y');
  assert.equal(dragAxis(4, 3), 'x');
  assert.equal(gestureDistance('left', 50, 0.5), 100);
  assert.equal(gestureDistance('right', -45, 1), 45);
  assert.equal(gestureDistance('left', -20, 1), 0);
});

test('back gesture release: armed, flicked or springing back', () => {
  const drag = (points) => points.reduce((s, [d, t]) => addSample(s, d, t), []);
  const slow = drag([[0, 0], [10, 100], [20, 200], [30, 300], [40, 400], [50, 500]]);
  assert.equal(slow.length, 5, 'keeps five samples');
  assert.equal(swipeSpeed(slow), 0.1);
  const flick = drag([[0, 0], [25, 20], [50, 40]]);
  assert.ok(swipeSpeed(flick) > 0.6);
  assert.equal(swipeSpeed(drag([[0, 5], [40, 5]])), 0, 'times that do not increase');
  const cases = [
    [gesturePaint(100, 'left').armed, 0, 1, true], // a drag of 100 px
    [gesturePaint(50, 'left').armed, swipeSpeed(slow), 1, false], // 50 px released slowly springs back
    [gesturePaint(50, 'left').armed, swipeSpeed(flick), 1, true], // a fast flick of 50 px
    [true, 0, 0, false], // nothing to go back to
  ];
  for (const [armed, speed, depth, want] of cases) assert.equal(releaseGoesBack(armed, speed, depth), want);
});

test('back gesture paint at no, half and full travel from either side', () => {
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  const zero = gesturePaint(0, 'left');
  assert.deepEqual([zero.shift, zero.scale, zero.radius, zero.underScale, zero.shade, zero.arrowInset, zero.arrowScale, zero.arrowOpacity, zero.armed],
    [0, 1, 0, 0.94, 0.4, 4, 0.55, 0, false]);
  const half = gesturePaint(45, 'right');
  assert.ok(close(half.shift, -9) && close(half.scale, 0.96) && close(half.shade, 0.2) && close(half.arrowOpacity, 0.8));
  const full = gesturePaint(200, 'left');
  assert.deepEqual([full.p, full.shift, full.radius, full.underScale, full.shade, full.arrowInset, full.arrowOpacity, full.armed], [1, 18, 30, 1, 0, 16, 1, true]);
  assert.deepEqual([arrowTop(5, 800), arrowTop(400, 800), arrowTop(790, 800)], [40, 400, 760]);
});

test('status bar darkness: pictures are dark, faint colours are passed over', () => {
  assert.deepEqual(parseRgb('rgba(10, 20, 30, 0.25)'), { r: 10, g: 20, b: 30, a: 0.25 });
  assert.deepEqual(parseRgb('rgb(1 2 3 / 50%)'), { r: 1, g: 2, b: 3, a: 0.5 });
  assert.equal(parseRgb('transparent'), null);
  assert.equal(colourIsDark(0, 0, 0, 0.49), null);
  assert.equal(colourIsDark(0, 0, 0, 0.5), true);
  assert.equal(colourIsDark(255, 255, 255), false);
  // 0.55 of full brightness is the line.
  assert.equal(colourIsDark(140, 140, 140), true);
  assert.equal(colourIsDark(141, 141, 141), false);
  const cases = [
    [[{ colour: 'rgba(0, 0, 0, 0)' }, { colour: 'rgb(20, 20, 40)' }], true], // a clear layer over a dark header
    [[{ colour: 'rgba(0, 0, 0, 0.3)' }, { colour: 'rgb(255, 255, 255)' }], false],
    [[{ image: true, colour: 'rgb(255, 255, 255)' }], true],
    [[], false],
  ];
  for (const [layers, want] of cases) assert.equal(pointIsDark(layers), want, JSON.stringify(layers));
});

test('the screens built ahead: what the shown one opens and the one Back returns to, each once, never the shown one', () => {
  const nodes = [
    frame('A'), frame('B'), frame('C'),
    { id: 'toB', type: 'container', action: { type: 'navigate', targetFrameId: 'B' } },
    { id: 'toA', type: 'container', action: { type: 'navigate', targetFrameId: 'A' } },
    { id: 'toC', type: 'container', action: { type: 'navigate', targetFrameId: 'C' } },
  ];
  const at = lookupOf({ nodes });
  const cases = [
    // [ids on the shown screen, shown, stack, wanted]
    [['toB'], 'A', [], ['B']],
    [['toB', 'toA'], 'A', [], ['B']], // a link to itself builds nothing
    [['toB'], 'C', ['A'], ['B', 'A']], // the top of the stack too
    [['toB'], 'C', ['A', 'B'], ['B']], // a screen linked and on top of the stack, once
    [[], 'B', ['A', 'C'], ['C']], // only the top of the stack
    [['toC'], 'C', ['C'], []], // the shown screen is never built ahead, not even as the one Back returns to
    [['missing'], 'A', undefined, []],
  ];
  for (const [ids, current, stack, want] of cases) assert.deepEqual(screensToBuild(ids, current, stack, at), want, `${ids} on ${current} over ${stack}`);
});

test('where a tap leads: back, a screen, or nowhere when no route holds', () => {
  const doc = { nodes: [frame('A'), frame('B')] };
  const cases = [
    [{ type: 'back', targetFrameId: 'A' }, { back: true, to: null }],
    [{ type: 'navigate', targetFrameId: 'B' }, { back: false, to: 'B' }],
    [{ type: 'navigate', targetFrameId: null, routes: [] }, { back: false, to: null }],
    [{ type: 'navigate', targetFrameId: 'gone' }, { back: false, to: null }],
  ];
  for (const [action, want] of cases) assert.deepEqual(tapLeadsTo(action, rootScope(), doc), want, JSON.stringify(action));
});

test('page kind, titles and the browser address', () => {
  const doc = { ...twoPages(), pages: [{ id: 'pg1', kind: 'phone' }, { id: 'pg2', kind: 'web' }, { id: 'pg3' }] };
  doc.nodes.push(frame('p3', { pageId: 'pg3' }), frame('p9', { pageId: 'pg9' }));
  const at = lookupOf(doc);
  const kinds = [['w1', 'web'], ['btn', 'phone'], ['p3', 'phone'], ['p9', 'phone']];
  for (const [id, want] of kinds) assert.equal(pageKind(doc, at(id), at), want, id);
  assert.equal(pageKind({ nodes: doc.nodes }, at('w1'), at), 'phone', 'a document without pages');
  const titles = [[{ name: '  Home ' }, 'Home'], [{ name: '   ' }, 'Screen'], [{}, 'Screen'], [null, 'Screen'], [{ name: 0 }, '0']];
  for (const [node, want] of titles) assert.equal(screenTitle(node), want, JSON.stringify(node));
  assert.equal(addressOf('My Shop!', '/landing'), 'my-shop.app/landing');
  assert.equal(addressOf('', '/'), 'app.app/');
});

test('device placement: a phone fits its screen, a browser is full or 16:9 and pinned only when full', () => {
  const phone = deviceLayout({ w: 393, h: 1200, screenH: 852 }, false, true, 1440, 844);
  assert.deepEqual(phone, {
    device: null, screen: { w: 393, h: 852 }, scale: fitScale(1440, 844, 393, 852, PHONE_PAD),
    place: { left: '', top: '', right: '', bottom: '', transformOrigin: '' },
  });
  const full = deviceLayout({ w: 1920 }, true, true, 960, 540);
  assert.deepEqual(full, {
    device: { w: 1920, h: 1080 }, screen: null, scale: 0.5,
    place: { left: '', top: '', right: 'auto', bottom: 'auto', transformOrigin: '0 0' },
  });
  const windowed = deviceLayout({ w: 1440 }, true, false, 1920, 1080);
  assert.deepEqual([windowed.device, windowed.scale, windowed.place.right], [{ w: 1440, h: 810 }, webWindow(1920, 1080, 1440).scale, '']);
  assert.deepEqual(deviceLayout({ w: 'wide' }, true, true, 800, 600).device, { w: 800, h: 600 }, 'no width: the view at scale 1');
  const transforms = [[1, ''], [1.5, ''], [0.5, 'scale(0.5)'], [0, 'scale(0)']];
  for (const [scale, want] of transforms) assert.equal(deviceTransform(scale), want, String(scale));
  assert.deepEqual([windowButton(true), windowButton(false)], [{ label: 'Restore down', restore: true }, { label: 'Maximize', restore: false }]);
});

test('drag-scrolling: which element scrolls and where a drag takes it', () => {
  const scrolls = [
    ['auto', 900, 600, true], ['scroll', 900, 600, true], ['hidden', 900, 600, false],
    ['visible', 900, 600, false], ['auto', 600, 600, false], ['scroll', 599, 600, false],
  ];
  for (const [overflow, size, box, want] of scrolls) assert.equal(scrollsAlong(overflow, size, box), want, `${overflow} ${size}/${box}`);
  const drags = [
    // [start, axis, dx, dy, scale, want]
    [100, 'y', 40, -30, 1, 130], // up scrolls down; the other axis is ignored
    [100, 'y', 0, -30, 0.5, 160], // at half scale the content follows the pointer at device size
    [100, 'x', -50, 10, 1, 150],
    [0, 'x', 20, 0, 2, -10],
  ];
  for (const [start, axis, dx, dy, scale, want] of drags) assert.equal(dragScroll(start, axis, dx, dy, scale), want, `${axis} ${dx},${dy} @${scale}`);
});

test('the back gesture\'s arrow follows the pointer in device px, and a gesture that goes back settles inward and out', () => {
  const arrows = [
    [500, 100, 1, 800, 400], [500, 100, 0.5, 800, 760], [110, 100, 1, 800, 40], [300, 100, 0, 800, 200],
  ];
  for (const [y, top, scale, h, want] of arrows) assert.equal(swipeArrowTop(y, top, scale, h), want, `${y} from ${top} @${scale}`);
  assert.deepEqual(settlePaint('left'), { shift: 60, scale: 0.86, opacity: 0, underScale: 1, shade: 0, arrowOpacity: 0 });
  assert.equal(settlePaint('right').shift, -60);
});

test('keys Play takes: Escape closes, ArrowLeft and Backspace go back, the scrolling keys are kept from the page', () => {
  const cases = [
    ['Escape', 'close'], ['ArrowLeft', 'back'], ['Backspace', 'back'], [' ', 'quiet'], ['Spacebar', 'quiet'],
    ['ArrowUp', 'quiet'], ['ArrowDown', 'quiet'], ['ArrowRight', 'quiet'], ['Tab', 'quiet'], ['Enter', null], ['a', null], [undefined, null],
  ];
  for (const [key, want] of cases) assert.equal(keyCommand(key), want, String(key));
});

test('status bar sample points and background layers', () => {
  assert.deepEqual(barSamplePoints({ left: 100, top: 50, width: 200, bottom: 450 }, 0.5), { bar: { x: 115, y: 62 }, indicator: { x: 200, y: 445 } });
  assert.deepEqual(barSamplePoints({ left: 0, top: 0, width: 393, bottom: 852 }, 1), { bar: { x: 30, y: 24 }, indicator: { x: 196.5, y: 842 } });
  const layers = [
    ['none', false], ['', false], [undefined, false], ['url("a.png")', true],
    ['linear-gradient(red, blue)', false], ['radial-gradient(red, blue)', false], ['url("a.png"), linear-gradient(red, blue)', false],
  ];
  for (const [image, want] of layers) assert.deepEqual(backgroundLayer(image, 'rgb(1, 2, 3)'), { image: want, colour: 'rgb(1, 2, 3)' }, String(image));
});

test('the blurred backdrop from client rectangles: the device taken relative to the overlay, its corners scaled and rounded up', () => {
  const overlay = { left: 10, top: 20, width: 1440, height: 900 };
  const device = { left: 530, top: 100, right: 930, bottom: 900 };
  assert.deepEqual(blurAround(overlay, device, 50, 1), blurPieces({ w: 1440, h: 900 }, { left: 520, top: 80, right: 920, bottom: 880 }, 50));
  const corners = [[50, 0.5, 25], [45, 0.33, 15], [NaN, 1, 0], [undefined, 1, 0]];
  for (const [radius, scale, want] of corners) assert.equal(blurAround(overlay, device, radius, scale)[4][2], want, `${radius} @${scale}`);
});
