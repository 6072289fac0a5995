// The canvas's pointer rules as tables: selection levels and the double-click
// timing, where a drag or a new node lands (receiving node, beside or into,
// insertion index and line), snapping at two zooms, resize arithmetic per
// handle, the corner radius, the Alt measurement and the context menu's rows.
// What the browser makes of them is checked in tests/browser.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { canAcceptChild } from '../../../desktop/dist/assets/js/nodes.js';
import {
  clickPath, clickTarget, drillTarget, notePress, receivingNode, besideTarget, goesBefore, insertionPoint,
  outermostAccepting, ancestorsVia, drawnBox, rectsOverlap, movingNodes, worldRect, rangeGap, snapMove,
  snapResize, measureGuides, nodeAxes, resizeBox, radiusFromPointer, menuItems, modifierLabel, DOUBLE_CLICK_MS,
  topmostAt, clipRect, composeLinear, turnOf, inTurn,
} from '../../../desktop/dist/assets/js/canvas-rules.js';
import { freshProject, add } from '../doc/fixtures.mjs';

const ids = (list) => list.map((n) => n?.id ?? null);
const sel = (...nodes) => new Set(nodes.map((n) => n.id));
const close = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} != ${b}`);
const rect = (left, top, w, h) => ({ left, top, right: left + w, bottom: top + h, width: w, height: h });

// A screen holding two cards (each a column with a text and an icon), a
// section holding a screen with a box and a text, and a loose group on the canvas.
function design() {
  const screen = add('frame', { layout: 'stack', w: 390, h: 800 });
  const card = add('container', { parent: screen, layout: 'column', name: 'card' });
  const title = add('text', { parent: card });
  const icon = add('icon', { parent: card });
  const card2 = add('container', { parent: screen, layout: 'column', name: 'card2' });
  const title2 = add('text', { parent: card2 });
  const icon2 = add('icon', { parent: card2 });
  const section = add('section', { w: 1000, h: 1000 });
  const inner = add('frame', { parent: section, layout: 'stack' });
  const box = add('container', { parent: inner });
  const boxed = add('text', { parent: box });
  const group = add('container', { layout: 'row' });
  const loose = add('text', { parent: group });
  return { screen, card, title, icon, card2, title2, icon2, section, inner, box, boxed, group, loose };
}

beforeEach(() => freshProject());

test('click paths run from just inside the screen or section down to the node', () => {
  const d = design();
  const cases = [
    [d.title, [d.card, d.title]],
    [d.screen, [d.screen]],
    [d.section, [d.section]],
    [d.inner, [d.inner]],
    [d.boxed, [d.box, d.boxed]],
    [d.loose, [d.group, d.loose]],
    [null, []],
  ];
  for (const [node, want] of cases) assert.deepEqual(ids(clickPath(node)), ids(want), node?.id);
});

test('a click selects the outermost level, the selection itself, or its level; Ctrl or Cmd the node', () => {
  const d = design();
  const none = new Set();
  const cases = [
    ['nothing selected: the card', d.title, {}, none, d.card],
    ['Ctrl: the text at once', d.title, { ctrlKey: true }, none, d.title],
    ['Cmd: the text at once', d.title, { metaKey: true }, sel(d.card), d.title],
    ['the selected card is dragged by its content', d.title, {}, sel(d.card), d.card],
    ['a selected text inside stays', d.title, {}, sel(d.title), d.title],
    ['another card’s icon at the card level', d.icon2, {}, sel(d.card), d.card2],
    ['a text selected: another card’s text picks that card, on the level the path shares', d.title2, {}, sel(d.title), d.card2],
    ['a screen: itself', d.screen, {}, sel(d.title), d.screen],
    ['two selected: the outermost again', d.title, {}, sel(d.card, d.card2), d.card],
    ['a selection on another page level: outermost', d.boxed, {}, sel(d.title), d.box],
    ['a loose group on the canvas', d.loose, {}, none, d.group],
  ];
  for (const [why, node, mods, selected, want] of cases) assert.equal(clickTarget(node, mods, selected)?.id, want.id, why);
});

test('a double click drills one level deeper along the path, only from a single selection on it', () => {
  const d = design();
  const cases = [
    [d.title, sel(d.card), d.title],
    [d.title, sel(d.title), null],
    [d.title, new Set(), null],
    [d.title, sel(d.card, d.icon), null],
    [d.title, sel(d.card2), null],
    [d.boxed, sel(d.box), d.boxed],
  ];
  for (const [node, selected, want] of cases) assert.equal(drillTarget(node, selected)?.id ?? null, want?.id ?? null);
});

test('two presses on the same node within 350 ms make a double click, which clears the record', () => {
  const cases = [
    [null, 'n1', 1000, false],
    [{ id: 'n1', time: 1000 }, 'n1', 1000 + DOUBLE_CLICK_MS - 1, true],
    [{ id: 'n1', time: 1000 }, 'n1', 1000 + DOUBLE_CLICK_MS, false],
    [{ id: 'n1', time: 1000 }, 'n2', 1100, false],
    [{ id: 'n1', time: 1000 }, 'n1', 900, false],
  ];
  for (const [last, id, now, double] of cases) {
    const r = notePress(last, id, now);
    assert.equal(r.double, double, JSON.stringify([last, id, now]));
    assert.deepEqual(r.last, double ? null : { id, time: now });
  }
  // A third press right after a double click starts over.
  let last = notePress(null, 'n1', 0).last;
  last = notePress(last, 'n1', 100).last;
  assert.equal(notePress(last, 'n1', 200).double, false);
});

test('a drag lands in the innermost node that takes it, never in itself, a full box, or a component with a frame', () => {
  const d = design();
  const full = add('container', { parent: d.screen });
  const held = add('text', { parent: full });
  const master = add('container', { parent: d.screen, layout: 'column', componentId: 'cmp1' });
  state.components.push({ id: 'cmp1', name: 'master', rootId: master.id });
  const masterText = add('text', { parent: master });
  const nested = add('frame', { parent: d.card, w: 50, h: 50 });
  const holder = add('container', { parent: d.screen });
  const framed = add('frame', { parent: holder });
  const chip = add('container', { parent: d.screen });
  const cases = [
    ['onto a card’s text: the card', d.title, d.icon2, d.card],
    ['onto itself: its parent', d.card, d.card, d.screen],
    ['onto its own child: past itself', d.title, d.card, d.screen],
    ['a full single-child box refuses another', held, d.icon, d.screen],
    ['the box takes back its own child', held, held, full],
    ['a master takes a container', masterText, chip, master],
    ['a master refuses a frame', masterText, nested, d.screen],
    ['a master refuses a box holding a frame', masterText, holder, d.screen],
    ['a section takes only frames', d.inner, d.box, d.inner],
    ['a section takes a frame', d.section, d.screen, d.section],
    ['a stack frame takes another frame', d.inner, d.screen, d.inner],
    ['nothing under the pointer: the canvas', null, d.title, null],
  ];
  for (const [why, over, dragged, want] of cases) assert.equal(receivingNode(over, dragged)?.id ?? null, want?.id ?? null, why);
  assert.equal(framed.parentId, holder.id);
});

test('the tree rules keep frames out of component masters for every caller', () => {
  const screen = add('frame');
  const master = add('container', { parent: screen, layout: 'row', componentId: 'cmp1' });
  const inner = add('container', { parent: master, layout: 'stack' });
  const holder = add('container', { layout: 'column' });
  add('frame', { parent: holder });
  const plain = add('container', { layout: 'row' });
  const cases = [
    [master, null, 'frame', false], [inner, null, 'frame', false], [master, null, 'container', true],
    [inner, holder.id, null, false], [plain, holder.id, null, true], [plain, null, 'frame', true],
    [master, plain.id, null, true],
  ];
  for (const [node, childId, childType, want] of cases) {
    assert.equal(canAcceptChild(node, childId, childType), want, `${node.id} ← ${childId ?? childType}`);
  }
});

test('beside or into: within a quarter (at least 6 px) of either end along the layout', () => {
  const r = rect(100, 200, 80, 40);
  const cases = [
    ['y', 140, 205, true], ['y', 140, 210, true], ['y', 140, 211, false], ['y', 140, 229, false], ['y', 140, 230, true],
    ['x', 119, 220, true], ['x', 121, 220, false], ['x', 160, 220, true], ['x', 159, 220, false],
    [null, 100, 200, false],
  ];
  for (const [axis, x, y, want] of cases) assert.equal(besideTarget(axis, r, x, y), want, `${axis} ${x},${y}`);
  assert.equal(besideTarget('x', rect(0, 0, 12, 10), 5, 5), true, 'a small item is all edge');
});

test('goes before a child: column by its middle, row by its middle, wrap by line then middle', () => {
  const r = rect(100, 100, 50, 20);
  const cases = [
    ['column', 0, 109, true], ['column', 0, 110, false], ['row', 124, 0, true], ['row', 125, 0, false],
    ['wrap', 500, 99, true], ['wrap', 110, 105, true], ['wrap', 130, 105, false], ['wrap', 110, 121, false],
  ];
  for (const [kind, x, y, want] of cases) assert.equal(goesBefore(kind, r, x, y), want, `${kind} ${x},${y}`);
});

test('insertion index and line in a column, a row and a wrap', () => {
  const parent = rect(0, 0, 200, 300);
  const column = [{ id: 'a', rect: rect(10, 10, 100, 40) }, { id: 'b', rect: rect(10, 60, 120, 40) }, { id: 'c', rect: rect(10, 110, 100, 40) }];
  // The parent's children without the dragged node; one of them is not drawn.
  const order = ['a', 'hidden', 'b', 'c'];
  const cases = [
    ['column', column, 50, 20, 0, { x: 10, y: 8, w: 100, h: 0 }],
    ['column', column, 50, 40, 2, { x: 10, y: 55, w: 120, h: 0 }],
    ['column', column, 50, 95, 3, { x: 10, y: 105, w: 100, h: 0 }],
    ['column', column, 50, 290, 4, { x: 10, y: 152, w: 100, h: 0 }],
    // No child drawn: the end of the list, with the line inside the parent's edge.
    ['column', [], 50, 50, 4, { x: 4, y: 4, w: 192, h: 0 }],
  ];
  const row = [{ id: 'a', rect: rect(10, 10, 40, 30) }, { id: 'b', rect: rect(60, 10, 40, 30) }];
  cases.push(
    ['row', row, 5, 20, 0, { x: 8, y: 10, w: 0, h: 30 }],
    ['row', row, 40, 20, 2, { x: 55, y: 10, w: 0, h: 30 }],
    ['row', row, 150, 20, 4, { x: 102, y: 10, w: 0, h: 30 }],
    ['row', [], 50, 50, 4, { x: 4, y: 4, w: 0, h: 292 }],
  );
  // A wrap with a and b on the first line, c on the second.
  const wrap = [{ id: 'a', rect: rect(0, 0, 90, 30) }, { id: 'b', rect: rect(100, 0, 90, 30) }, { id: 'c', rect: rect(0, 40, 90, 30) }];
  cases.push(
    ['wrap', wrap, 120, 10, 2, { x: 95, y: 0, w: 0, h: 30 }],
    ['wrap', wrap, 150, 10, 3, { x: -2, y: 40, w: 0, h: 30 }],
    ['wrap', wrap, 20, 50, 3, { x: -2, y: 40, w: 0, h: 30 }],
    ['wrap', wrap, 80, 50, 4, { x: 92, y: 40, w: 0, h: 30 }],
  );
  for (const [kind, candidates, x, y, index, line] of cases) {
    const got = insertionPoint(kind, candidates, order, parent, x, y);
    assert.deepEqual(got, { index, line }, `${kind} at ${x},${y}`);
  }
});

test('the topmost recorded box under a point: last in paint order, inside its clip, under no label or panel', () => {
  const screen = rect(0, 0, 100, 200);
  const inScreen = clipRect(rect(-1000, -1000, 3000, 3000), screen);
  const boxes = [
    { id: 'screen', rect: screen, clip: rect(-1000, -1000, 3000, 3000) },
    { id: 'card', rect: rect(10, 10, 80, 40), clip: inScreen },
    { id: 'text', rect: rect(20, 20, 30, 10), clip: inScreen },
    // A child scrolled out past the screen's bottom edge: clipped away there.
    { id: 'below', rect: rect(10, 180, 80, 60), clip: inScreen },
    // A later sibling overlapping the card: it lies above.
    { id: 'over', rect: rect(60, 30, 30, 30), clip: inScreen },
    { id: null, rect: rect(0, -20, 60, 16), clip: rect(-1000, -1000, 3000, 3000) },
  ];
  const panels = [rect(300, 0, 50, 400)];
  const cases = [
    [25, 25, 'text'], [15, 15, 'card'], [70, 40, 'over'], [70, 20, 'card'], [50, 190, 'below'],
    [50, 210, null], [5, 100, 'screen'], [10, -10, null], [99.5, 5, 'screen'], [100, 5, null],
    [200, 100, null], [310, 100, null],
  ];
  for (const [x, y, want] of cases) assert.equal(topmostAt(boxes, panels, x, y), want, `${x}, ${y}`);
  // A panel over a node hides it.
  assert.equal(topmostAt(boxes, [rect(0, 0, 40, 40)], 25, 25), null);
  assert.equal(topmostAt([], [], 0, 0), null);
});

// The linear part of CSS `rotate(deg)` followed by optional flips.
function turned(deg, { flipH = false, flipV = false } = {}) {
  const r = (deg * Math.PI) / 180;
  let m = { a: Math.cos(r), b: Math.sin(r), c: -Math.sin(r), d: Math.cos(r) };
  if (flipH) m = composeLinear(m, { a: -1, b: 0, c: 0, d: 1 });
  if (flipV) m = composeLinear(m, { a: 1, b: 0, c: 0, d: -1 });
  return m;
}

// The client bounding rectangle of a w × h box centred on (cx, cy) under `m`.
function boundsOf(cx, cy, w, h, m) {
  const corners = [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([sx, sy]) => [
    cx + m.a * (sx * w) / 2 + m.c * (sy * h) / 2, cy + m.b * (sx * w) / 2 + m.d * (sy * h) / 2]);
  const xs = corners.map((p) => p[0]);
  const ys = corners.map((p) => p[1]);
  return { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) };
}

test('a rotated box holds the points of its drawn shape, not of its bounding rectangle', () => {
  // A 160 × 60 box centred on (200, 200), over a screen that takes every other point.
  const screen = rect(0, 0, 400, 400);
  const everywhere = rect(-1000, -1000, 3000, 3000);
  // [rotation, flips, point offset from the centre, the box holds it]
  const cases = [
    [0, {}, [70, 0], true], [0, {}, [0, 29], true], [0, {}, [0, 45], false], [0, {}, [85, 0], false],
    // 45°: (-40, 40) lies in the bounding square (±77.8) but off the drawn diamond.
    [45, {}, [50, 50], true], [45, {}, [-40, 40], false], [45, {}, [60, 60], false], [45, {}, [-20, 20], true],
    [45, { flipH: true }, [50, 50], true], [45, { flipH: true }, [-40, 40], false],
    [90, {}, [0, 70], true], [90, {}, [50, 0], false], [90, { flipV: true }, [0, -79], true],
    [135, {}, [-50, 50], true], [135, {}, [50, 50], false],
    [-30, {}, [69, -40], true], [-30, {}, [40, 60], false],
  ];
  for (const [deg, flips, [dx, dy], inside] of cases) {
    const m = turned(deg, flips);
    const bounds = boundsOf(200, 200, 160, 60, m);
    const turn = turnOf(bounds, 160, 60, m);
    const boxes = [
      { id: 'screen', rect: screen, clip: everywhere },
      { id: 'box', rect: bounds, clip: everywhere, turn },
    ];
    const what = `${deg}° ${JSON.stringify(flips)} at (${dx}, ${dy})`;
    assert.equal(topmostAt(boxes, [], 200 + dx, 200 + dy), inside ? 'box' : 'screen', what);
  }
  // Square to the screen: no turn, the bounding rectangle is the shape.
  for (const m of [null, turned(0), turned(180), turned(90, { flipH: true }), turned(0, { flipV: true })]) {
    assert.equal(turnOf(rect(0, 0, 10, 10), 10, 10, m), null);
  }
  // A box flattened to a line holds nothing; a null turn holds everything.
  assert.equal(inTurn(turnOf(rect(0, 0, 10, 10), 10, 10, { a: 1, b: 1, c: 1, d: 1 }), 5, 5), false);
  assert.equal(inTurn(null, 5, 5), true);
});

test('a child inside a rotated clipping screen is met only inside the screen as drawn', () => {
  const everywhere = rect(-1000, -1000, 3000, 3000);
  const m = turned(45);
  // A 100 × 100 screen turned 45° about (200, 200) clips a child that overhangs it.
  const screenBounds = boundsOf(200, 200, 100, 100, m);
  const screenTurn = turnOf(screenBounds, 100, 100, m);
  const childBounds = boundsOf(240, 200, 100, 100, m);
  const boxes = [
    { id: 'screen', rect: screenBounds, clip: everywhere, turn: screenTurn },
    { id: 'child', rect: childBounds, clip: clipRect(everywhere, screenBounds), turn: turnOf(childBounds, 100, 100, m), clipTurns: [screenTurn] },
  ];
  const cases = [[240, 200, 'child'], [200, 200, 'child'], [160, 200, 'screen'], [275, 200, null], [200, 140, 'screen'], [200, 125, null]];
  for (const [x, y, want] of cases) assert.equal(topmostAt(boxes, [], x, y), want, `${x}, ${y}`);
});

test('a new node goes to the outermost accepting node under the point, the first met among equals', () => {
  const d = design();
  const other = add('frame', { w: 200, h: 200 });
  const chains = (...nodes) => nodes.map((n) => [n, ...ancestorsVia(n)]);
  const cases = [
    ['over nested boxes: the screen', chains(d.title), 'container', d.screen],
    ['a section takes only a frame', chains(d.boxed), 'container', d.inner],
    ['a frame goes into the section', chains(d.boxed), 'frame', d.section],
    ['two screens under the point: the topmost', chains(other, d.icon), 'text', other],
    ['a loose text on the canvas: its row', chains(d.loose), 'image', d.group],
    ['nothing accepting', chains(d.loose).map((c) => c.slice(0, 1)), 'container', null],
    ['nothing under the point', [], 'text', null],
  ];
  for (const [why, list, type, want] of cases) assert.equal(outermostAccepting(list, type)?.id ?? null, want?.id ?? null, why);
});

test('drawn boxes, marquee overlap and what a multi-drag moves', () => {
  assert.deepEqual(drawnBox({ x: 50, y: 80 }, { x: 10, y: 20 }), { x: 10, y: 20, w: 40, h: 60 });
  assert.deepEqual(drawnBox({ x: 5, y: 5 }, { x: 8, y: 5 }), { x: 5, y: 5, w: 10, h: 10 });
  const a = rect(0, 0, 10, 10);
  const cases = [[rect(9, 9, 5, 5), true], [rect(10, 0, 5, 5), false], [rect(-5, -5, 5, 5), false], [rect(2, 2, 1, 1), true]];
  for (const [b, want] of cases) assert.equal(rectsOverlap(a, b), want);
  const d = design();
  d.icon.locked = true;
  assert.deepEqual(ids(movingNodes(new Set([d.card.id, d.title.id, d.icon.id, d.loose.id, 'gone']))), [d.card.id, d.loose.id],
    'the locked icon and the text moving with its card stay put');
});

test('a moved box snaps to edges and centres within 6 screen px, at zoom 1 and zoom 2', () => {
  const target = worldRect(200, 0, 100, 50);
  const box = (x, y = 100) => ({ x, y, w: 50, h: 40 });
  const cases = [
    // zoom, box x, expected dx: the left edge meets the target's right edge (300)
    [1, 305, -5], [1, 306, -6], [1, 307, 0], [1, 294, 6], [2, 303, -3], [2, 304, 0], [2, 297, 3], [2, 296.5, 0],
    // centres: box centre 250 = target centre 250
    [1, 223, 2],
  ];
  for (const [zoom, x, dx] of cases) {
    const s = snapMove(box(x), [target], zoom);
    close(s.dx, dx, `zoom ${zoom} x ${x}`);
  }
  const flush = snapMove(box(303), [target], 1);
  assert.deepEqual(flush.guides, [{ type: 'v', x: 300, a: 0, b: 140, dist: 50 }], 'the vertical gap between them');
  const overlapping = snapMove(box(303, 20), [target], 1);
  assert.equal(overlapping.guides[0].dist, -1, 'no badge when they overlap vertically');
  const both = snapMove({ x: 302, y: 52, w: 50, h: 40 }, [target], 1);
  assert.deepEqual([both.dx, both.dy], [-2, -2]);
  assert.deepEqual(both.guides.map((g) => g.type), ['v', 'h']);
});

test('ties keep the first target found; the nearest wins otherwise', () => {
  const first = worldRect(0, 0, 100, 20);
  const second = worldRect(0, 500, 100, 20);
  const nearer = worldRect(0, 800, 101.5, 20);
  const box = { x: 101, y: 300, w: 10, h: 10 };
  assert.equal(snapMove(box, [first, second], 1).guides[0].a, 0, 'the first in document order');
  assert.equal(snapMove(box, [second, first], 1).guides[0].a, 300);
  assert.equal(snapMove(box, [first, nearer], 1).dx, 0.5, 'a strictly nearer line wins');
  assert.equal(snapMove(box, [first, worldRect(0, 800, 102, 20)], 1).dx, -1, 'as near keeps the first');
  assert.equal(rangeGap(0, 10, 10, 20), 0);
  assert.equal(rangeGap(30, 40, 0, 10), 20);
  assert.equal(rangeGap(0, 10, 5, 20), -1);
});

test('a resized box snaps its moving edges only, and never below 10 px', () => {
  const target = worldRect(200, 0, 100, 100);
  const cases = [
    ['e reaches the left edge', { x: 100, y: 20, w: 96, h: 40 }, 'e', 1, { x: 100, y: 20, w: 100, h: 40 }],
    ['e at zoom 2 within 3', { x: 100, y: 20, w: 97.5, h: 40 }, 'e', 2, { x: 100, y: 20, w: 100, h: 40 }],
    ['e at zoom 2 beyond 3', { x: 100, y: 20, w: 96, h: 40 }, 'e', 2, { x: 100, y: 20, w: 96, h: 40 }],
    ['w moves x and keeps the right edge', { x: 303, y: 20, w: 50, h: 40 }, 'w', 1, { x: 300, y: 20, w: 53, h: 40 }],
    ['s meets the bottom', { x: 0, y: 50, w: 10, h: 47 }, 's', 1, { x: 0, y: 50, w: 10, h: 50 }],
    ['n meets the centre line', { x: 0, y: 52, w: 10, h: 40 }, 'n', 1, { x: 0, y: 50, w: 10, h: 42 }],
    ['a snap under 10 px is dropped', { x: 195, y: 20, w: 12, h: 40 }, 'w', 1, { x: 195, y: 20, w: 12, h: 40 }],
  ];
  for (const [why, box, handle, zoom, want] of cases) {
    const { guides, ...got } = snapResize(box, handle, [target], zoom);
    for (const k of ['x', 'y', 'w', 'h']) close(got[k], want[k], `${why}: ${k}`);
    const snapped = ['x', 'y', 'w', 'h'].some((k) => got[k] !== box[k]);
    assert.equal(guides.length > 0, snapped, `${why}: guides`);
  }
});

test('resizing per handle: the far edge stays, Shift keeps the ratio on corners, Alt works from the centre, 10 px at least', () => {
  const press = { x: 100, y: 100, w: 200, h: 100 };
  const up = nodeAxes({});
  const cases = [
    ['e', 30, 99, false, false, { x: 100, y: 100, w: 230, h: 100 }],
    ['w', 30, 0, false, false, { x: 130, y: 100, w: 170, h: 100 }],
    ['n', 0, -20, false, false, { x: 100, y: 80, w: 200, h: 120 }],
    ['s', 50, 20, false, false, { x: 100, y: 100, w: 200, h: 120 }],
    ['se', 40, 10, false, false, { x: 100, y: 100, w: 240, h: 110 }],
    ['nw', -10, -10, false, false, { x: 90, y: 90, w: 210, h: 110 }],
    ['e', -196, 0, false, false, { x: 100, y: 100, w: 10, h: 100 }],
    ['w', 500, 0, false, false, { x: 290, y: 100, w: 10, h: 100 }],
    ['se', 40, 0, true, false, { x: 100, y: 100, w: 240, h: 120 }],
    ['se', 0, 50, true, false, { x: 100, y: 100, w: 300, h: 150 }],
    ['nw', 100, 100, true, false, { x: 280, y: 190, w: 20, h: 10 }],
    ['e', 40, 30, true, false, { x: 100, y: 100, w: 240, h: 100 }],
    ['e', 30, 0, false, true, { x: 70, y: 100, w: 260, h: 100 }],
    ['se', 10, 20, false, true, { x: 90, y: 80, w: 220, h: 140 }],
    ['n', 0, 40, false, true, { x: 100, y: 140, w: 200, h: 20 }],
    ['n', 0, 80, false, true, { x: 100, y: 145, w: 200, h: 10 }],
  ];
  for (const [handle, dx, dy, shift, alt, want] of cases) {
    const got = resizeBox(press, handle, dx, dy, up, shift, alt);
    for (const k of ['x', 'y', 'w', 'h']) close(got[k], want[k], `${handle} ${dx},${dy} shift ${shift} alt ${alt}: ${k}`);
  }
});

test('a rotated or flipped node resizes along its own axes and keeps its opposite edge on screen', () => {
  // Rotated 90°: the node's width runs down the screen.
  const node = { x: 0, y: 0, w: 100, h: 40, rotation: 90 };
  const axes = nodeAxes(node);
  const got = resizeBox(node, 'e', 5, 30, axes);
  close(got.w, 130, 'the width follows the pointer downwards');
  close(got.h, 40, 'the height stays');
  // Its local x axis points down the screen: the west edge sits above the centre and stays.
  close(got.x + got.w / 2, 50, 'the centre stays on its vertical line');
  close(got.y + got.h / 2 - got.w / 2, 20 - 50, 'the far edge stays on screen');
  const flipped = nodeAxes({ flipH: true });
  close(resizeBox({ x: 0, y: 0, w: 100, h: 40 }, 'e', 20, 0, flipped).w, 80, 'a flipped node’s east handle is on the left of the screen');
  const axesAt = (rotation) => nodeAxes({ rotation });
  for (const r of [0, 30, 135, -70]) {
    const a = axesAt(r);
    close(a.ux * a.ux + a.uy * a.uy, 1, `unit x at ${r}`);
    close(a.ux * a.vx + a.uy * a.vy, 0, `orthogonal at ${r}`);
  }
});

test('the corner radius follows the pointer from the pressed corner, at most half the shorter side', () => {
  const box = { w: 100, h: 60 };
  const cases = [
    ['far outside', 'nw', 500, 500, 30],
    ['at the corner', 'nw', -50, -30, 0],
    ['10 px in along the diagonal', 'nw', -40, -20, 10],
    ['the se corner', 'se', 40, 20, 10],
    ['the ne corner', 'ne', 40, -20, 10],
  ];
  for (const [why, corner, ox, oy, want] of cases) assert.equal(radiusFromPointer(box, corner, ox, oy), want, why);
  assert.equal(radiusFromPointer({ w: 100, h: 60, rotation: 180 }, 'nw', 40, 20), 10, 'rotated half a turn');
});

test('the Alt measurement: four segments to an enclosing box, else one across each gap', () => {
  const outer = worldRect(0, 0, 400, 300);
  const inner = worldRect(100, 50, 100, 100);
  assert.deepEqual(measureGuides(inner, outer), [
    { type: 'h', y: 100, a: 0, b: 100, dist: 100 },
    { type: 'h', y: 100, a: 200, b: 400, dist: 200 },
    { type: 'v', x: 150, a: 0, b: 50, dist: 50 },
    { type: 'v', x: 150, a: 150, b: 300, dist: 150 },
  ]);
  const a = worldRect(0, 0, 100, 100);
  assert.deepEqual(measureGuides(a, worldRect(150, 50, 50, 100)), [{ type: 'h', y: 75, a: 100, b: 150, dist: 50 }]);
  assert.deepEqual(measureGuides(a, worldRect(150, 120, 10, 10)), [
    { type: 'h', y: 50, a: 100, b: 150, dist: 50 },
    { type: 'v', x: 50, a: 100, b: 120, dist: 20 },
  ]);
  assert.deepEqual(measureGuides(a, worldRect(50, 50, 100, 100)), [], 'overlapping boxes have no gap to show');
});

test('context menu rows for the canvas, a node, an instance and several nodes', () => {
  const info = (extra = {}) => ({
    clipboard: false, docHasNodes: true, mod: 'Ctrl+', canBeComponent: () => true, hasMaster: () => true,
    canReorder: () => false, ...extra,
  });
  const rows = (list) => list.map((r) => (r === 'sep' ? '—' : `${r.label}${r.shortcut ? ' ' + r.shortcut : ''}`));
  assert.deepEqual(menuItems(null, info({ docHasNodes: false })), [], 'empty canvas, empty clipboard, empty document');
  assert.deepEqual(rows(menuItems(null, info({ clipboard: true }))), ['Paste Ctrl+V', 'Select all Ctrl+A', 'Zoom to fit 0']);
  const child = { id: 'n2', type: 'container', parentId: 'n1' };
  assert.deepEqual(rows(menuItems([child], info({ canReorder: () => true, mod: '⌘' }))), [
    'Copy ⌘C', 'Duplicate ⌘D', 'Select parent', '—', 'Create component', 'Bring to front', 'Send to back', '—', 'Delete Del']);
  const inst = { id: 'n3', type: 'instance', componentId: 'cmp1', parentId: null };
  assert.deepEqual(rows(menuItems([inst], info({ clipboard: true }))), [
    'Copy Ctrl+C', 'Paste Ctrl+V', 'Duplicate Ctrl+D', '—', 'Go to component', 'Detach instance', '—', 'Delete Del']);
  const frame = { id: 'n4', type: 'frame', parentId: null };
  const many = menuItems([frame, child], info({ canBeComponent: () => false }));
  assert.deepEqual(rows(many), ['Copy Ctrl+C', 'Duplicate Ctrl+D', '—', 'Delete Del'], 'no doubled separator');
  assert.equal(many.at(-1).cls, 'ctx-danger');
  const master = { id: 'n5', type: 'container', componentId: 'cmp1', parentId: null };
  assert.ok(!rows(menuItems([master], info())).includes('Create component'), 'a master is already a component');
  const cases = [['MacIntel', '⌘'], ['iPhone', '⌘'], ['iPad', '⌘'], ['Linux x86_64', 'Ctrl+'], ['Win32', 'Ctrl+'], [undefined, 'Ctrl+']];
  for (const [platform, want] of cases) assert.equal(modifierLabel(platform), want);
});
