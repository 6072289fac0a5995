// Where the canvas's gestures put things, as tables: world positions through
// the stored tree (cycles and missing parents included), which nodes are
// placed freely, the snap guides' marks and their key, the insertion line,
// the selection box and the marquee's threshold, a repeat's hint, what a
// drawn section takes in and a node landing by its centre (the shared
// centredAt, counted from the parent's origin as a drop does). The marks as the
// browser shows them are checked in tests/browser/canvas-interaction.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  worldPosition, isFree, guideMarks, dropLineBox, selectionBox, marqueeRect, unionRect, hintPlace, framesInside,
} from '../../../desktop/dist/assets/js/canvas-place-rules.js';
import { centredAt } from '../../../desktop/dist/assets/js/app-rules.js';

const lookupOf = (...nodes) => {
  const map = new Map(nodes.map((n) => [n.id, n]));
  return (id) => map.get(id);
};

test('a node\'s world position adds its ancestors\' positions and stops at a missing parent or a cycle', () => {
  const screen = { id: 's', parentId: null, x: 100, y: 50 };
  const box = { id: 'b', parentId: 's', x: 10, y: '20' };
  const text = { id: 't', parentId: 'b', x: 3, y: null };
  const lost = { id: 'l', parentId: 'gone', x: 7, y: 8 };
  const a = { id: 'a', parentId: 'c', x: 1, y: 1 };
  const c = { id: 'c', parentId: 'a', x: 2, y: 2 };
  const broken = { id: 'n', parentId: null, x: 'wide', y: undefined };
  const lookup = lookupOf(screen, box, text, lost, a, c, broken);
  const cases = [
    [screen, { x: 100, y: 50 }],
    [box, { x: 110, y: 70 }],
    [text, { x: 113, y: 70 }],
    [lost, { x: 7, y: 8 }],
    [a, { x: 3, y: 3 }],
    [broken, { x: 0, y: 0 }],
  ];
  for (const [node, want] of cases) assert.deepEqual(worldPosition(node, lookup), want, node.id);
});

test('a node is placed freely on the canvas and in a stack, not in a row, a column or under a missing parent', () => {
  const stack = { id: 'st', parentId: null, type: 'container', layout: 'stack' };
  const row = { id: 'r', parentId: null, type: 'container', layout: 'row' };
  const lookup = lookupOf(stack, row);
  const cases = [
    [{ id: 'x', parentId: null }, true],
    [{ id: 'x' }, true],
    [{ id: 'x', parentId: 'st' }, true],
    [{ id: 'x', parentId: 'r' }, false],
    [{ id: 'x', parentId: 'gone' }, false],
  ];
  for (const [node, want] of cases) assert.equal(isFree(node, lookup), want, JSON.stringify(node));
});

test('guide marks sit in viewport px at the view, with a centred badge per gap and one key per guides and view', () => {
  const view = { zoom: 2, panX: 10, panY: -5 };
  const v = { type: 'v', x: 50, a: 10, b: 40, dist: 12.4 };
  const h = { type: 'h', y: 30, a: 20, b: 10, dist: -1 };
  // Touching boxes show their gap of 0.
  assert.deepEqual(guideMarks([{ ...v, dist: 0 }], view).marks.map((m) => m.text), ['', '0']);
  const { key, marks } = guideMarks([v, h], view);
  assert.deepEqual(marks, [
    { cls: 'snap-guide snap-v', box: ['110px', '15px', '', '60px', ''], text: '' },
    { cls: 'snap-dist', box: ['110px', '45px', '', '', 'translate(-50%, -50%)'], text: '12' },
    // A reversed range draws no negative length.
    { cls: 'snap-guide snap-h', box: ['50px', '55px', '0px', '', ''], text: '' },
  ]);
  assert.equal(guideMarks([], view).key, '');
  assert.deepEqual(guideMarks([], view).marks, []);
  assert.equal(guideMarks([v, h], { ...view }).key, key);
  for (const other of [[v], [h, v], [{ ...v, dist: 13 }, h]]) assert.notEqual(guideMarks(other, view).key, key);
  for (const moved of [{ ...view, zoom: 1 }, { ...view, panX: 11 }, { ...view, panY: 0 }]) {
    assert.notEqual(guideMarks([v, h], moved).key, key);
  }
});

test('the insertion line is at least 2 px thick and centred across its place', () => {
  const cases = [
    [{ x: 10, y: 20, w: 100, h: 0 }, ['10px', '19px', '100px', '2px']],
    [{ x: 10, y: 20, w: 0, h: 80 }, ['9px', '20px', '2px', '80px']],
    [{ x: 5, y: 5, w: 1, h: 1 }, ['5px', '4px', '2px', '2px']],
    [{ x: 5, y: 5, w: 3, h: 4 }, ['4px', '5px', '3px', '4px']],
  ];
  for (const [line, want] of cases) assert.deepEqual(dropLineBox(line), want, JSON.stringify(line));
});

test('the selection box spans two client points in either order, from the viewport\'s corner', () => {
  const r = { left: 100, top: 40 };
  const want = { left: '20px', top: '30px', width: '50px', height: '70px' };
  assert.deepEqual(selectionBox(120, 70, 170, 140, r), want);
  assert.deepEqual(selectionBox(170, 140, 120, 70, r), want);
  assert.deepEqual(selectionBox(170, 70, 120, 140, r), want);
});

test('a marquee counts only past 4 px on both axes', () => {
  const cases = [
    [[10, 10, 15, 15], { left: 10, top: 10, right: 15, bottom: 15 }],
    [[15, 20, 10, 10], { left: 10, top: 10, right: 15, bottom: 20 }],
    [[10, 10, 14, 50], null],
    [[10, 10, 50, 6], null],
    [[10, 10, 10, 10], null],
  ];
  for (const [[sx, sy, ex, ey], want] of cases) assert.deepEqual(marqueeRect(sx, sy, ex, ey), want, `${sx},${sy} → ${ex},${ey}`);
});

test('a repeat\'s hint covers its copies, placed inside the element past its border and scroll, at the zoom', () => {
  const box = unionRect([
    { left: 30, top: 50, right: 80, bottom: 60 },
    { left: 25, top: 55, right: 90, bottom: 65 },
    { left: 20, top: 70, right: 60, bottom: 110 },
  ]);
  assert.deepEqual(box, { left: 20, top: 50, right: 90, bottom: 110 });
  const el = { clientLeft: 1, clientTop: 2, scrollLeft: 0, scrollTop: 30 };
  assert.deepEqual(hintPlace(box, { left: 10, top: 10 }, 2, el), { left: '4px', top: '48px', width: '35px', height: '30px' });
});

test('a drawn section takes in the screens lying entirely inside it, never itself or other nodes', () => {
  const area = { L: 0, T: 0, R: 500, B: 500 };
  const roots = [
    { id: 'in', type: 'frame', x: 10, y: 10, w: 100, h: 200 },
    { id: 'edge', type: 'frame', x: 0, y: 0, w: 500, h: 500 },
    { id: 'across', type: 'frame', x: 450, y: 10, w: 100, h: 100 },
    { id: 'out', type: 'frame', x: 600, y: 600, w: 10, h: 10 },
    { id: 'box', type: 'container', x: 10, y: 10, w: 10, h: 10 },
    { id: 'sec', type: 'frame', x: 10, y: 10, w: 10, h: 10 },
    { id: 'odd', type: 'frame', x: 'left', y: 5, w: null, h: 5 },
  ];
  assert.deepEqual(framesInside(roots, 'sec', area).map((f) => f.id), ['in', 'edge', 'odd']);
});

test('a node lands with its centre on the point, rounded, counted from its parent\'s origin', () => {
  const cases = [
    [{ x: 100, y: 100 }, { w: 40, h: 20 }, { x: 0, y: 0 }, { x: 80, y: 90 }],
    [{ x: 100, y: 100 }, { w: 40, h: 20 }, { x: 30, y: -10 }, { x: 50, y: 100 }],
    [{ x: 10.4, y: 10.6 }, { w: 1, h: 1 }, { x: 0, y: 0 }, { x: 10, y: 10 }],
  ];
  for (const [landing, size, origin, want] of cases) {
    assert.deepEqual(centredAt(landing.x - origin.x, landing.y - origin.y, size.w, size.h), want);
  }
});
