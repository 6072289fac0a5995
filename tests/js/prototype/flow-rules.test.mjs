// Links and arrows of Connect mode as plain data: which node links where,
// which screen a node belongs to, where an arrow starts and ends, and the
// action a wire or a removal writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isScreen, screenOf, linkTarget, linksOf, exitPoint, arrowEnds, curve, curvePath,
  linkedAction, unlinkedAction, linkLabel, optionsOf, NAV_MODES, TRANSITIONS, OFF, popoverPlace,
} from '../../../desktop/dist/assets/js/flow-rules.js';

// A tree: section S holding screens A and B; C at the root; a frame F nested in A.
function tree() {
  const nodes = [
    { id: 'S', type: 'section', parentId: null },
    { id: 'A', type: 'frame', parentId: 'S', name: 'Home' },
    { id: 'card', type: 'container', parentId: 'A' },
    { id: 'F', type: 'frame', parentId: 'card' },
    { id: 'btn', type: 'text', parentId: 'F' },
    { id: 'B', type: 'frame', parentId: 'S', name: 'Detail' },
    { id: 'C', type: 'frame', parentId: null, name: '' },
    { id: 'loose', type: 'container', parentId: null },
    { id: 'orphan', type: 'text', parentId: 'gone' },
    { id: 'c1', type: 'container', parentId: 'c2' },
    { id: 'c2', type: 'container', parentId: 'c1' },
  ];
  const map = new Map(nodes.map((n) => [n.id, n]));
  return (id) => map.get(id);
}

test('screens are frames at the root or directly in a section', () => {
  const at = tree();
  const cases = [['A', true], ['B', true], ['C', true], ['F', false], ['S', false], ['card', false], ['loose', false]];
  for (const [id, want] of cases) assert.equal(isScreen(at(id), at), want, id);
  assert.equal(isScreen(null, at), false);
});

test('the screen of a node is its outermost screen ancestor or itself', () => {
  const at = tree();
  const cases = [
    ['btn', 'A'], // inside a nested frame: the outer screen wins
    ['F', 'A'],
    ['card', 'A'],
    ['A', 'A'],
    ['C', 'C'],
    ['S', null],
    ['loose', null],
    ['orphan', null], // a parent that is gone ends the climb
    ['c1', null], // a cycle ends the climb
  ];
  for (const [id, want] of cases) assert.equal(screenOf(at(id), at)?.id ?? null, want, id);
});

test('link target: the default target, else the first route that names one', () => {
  const r = (target) => ({ when: { path: 'x', op: 'truthy' }, target });
  const cases = [
    [{ type: 'navigate', targetFrameId: 'B', routes: [r('C')] }, 'B'],
    [{ type: 'navigate', targetFrameId: null, routes: [r(null), r('C'), r('A')] }, 'C'],
    [{ type: 'navigate', targetFrameId: null }, null],
    [{ type: 'back', targetFrameId: 'B' }, null],
    [{ type: 'none', targetFrameId: 'B' }, null],
    [undefined, null],
  ];
  for (const [action, want] of cases) assert.equal(linkTarget({ id: 'n', action }), want, JSON.stringify(action));
});

test('links drawn: default first, then routes dashed; missing screens and self-links draw nothing', () => {
  const at = tree();
  const node = { id: 'btn', action: { type: 'navigate', targetFrameId: 'B', routes: [{ target: 'C' }, { target: 'deleted' }, { target: 'btn' }, {}] } };
  assert.deepEqual(linksOf(node, at), [
    { src: 'btn', target: 'B', conditional: false },
    { src: 'btn', target: 'C', conditional: true },
  ]);
  assert.deepEqual(linksOf({ id: 'btn', action: { type: 'navigate', targetFrameId: 'deleted' } }, at), []);
  assert.deepEqual(linksOf({ id: 'B', action: { type: 'navigate', targetFrameId: 'B' } }, at), []);
  assert.deepEqual(linksOf({ id: 'btn', action: { type: 'back', targetFrameId: 'B' } }, at), []);
});

test('exit point of a rectangle toward a point', () => {
  const rect = { x: 0, y: 0, w: 100, h: 50 }; // centre (50, 25)
  const cases = [
    [{ x: 300, y: 25 }, { x: 100, y: 25 }], // straight right: the right side
    [{ x: -300, y: 25 }, { x: 0, y: 25 }], // left side
    [{ x: 50, y: 225 }, { x: 50, y: 50 }], // straight down: the bottom
    [{ x: 150, y: 125 }, { x: 75, y: 50 }], // diagonal steeper than the box: the bottom wins
    [{ x: 250, y: 75 }, { x: 100, y: 37.5 }], // shallow: the right side wins
    [{ x: 50, y: 25 }, { x: 50, y: 25 }], // the centre itself
  ];
  for (const [to, want] of cases) assert.deepEqual(exitPoint(rect, to), want, JSON.stringify(to));
});

test('arrow ends leave each rectangle on the side facing the other', () => {
  const src = { x: 0, y: 0, w: 100, h: 40 };
  const cases = [
    // target to the right: out of the source's right side, into the target's left side
    [{ x: 400, y: 0, w: 200, h: 40 }, { x: 100, y: 20 }, { x: 400, y: 20 }],
    // target to the left
    [{ x: -500, y: 0, w: 200, h: 40 }, { x: 0, y: 20 }, { x: -300, y: 20 }],
    // target below: bottom to top
    [{ x: 0, y: 300, w: 100, h: 40 }, { x: 50, y: 40 }, { x: 50, y: 300 }],
    // target above
    [{ x: 0, y: -300, w: 100, h: 40 }, { x: 50, y: 0 }, { x: 50, y: -260 }],
  ];
  for (const [dst, start, end] of cases) {
    assert.deepEqual(arrowEnds('s', src, 't', dst), { start, end }, JSON.stringify(dst));
  }
});

test('arrows need both ends drawn and refuse self-links', () => {
  const r = { x: 0, y: 0, w: 10, h: 10 };
  assert.equal(arrowEnds('a', r, 'b', null), null, 'target not drawn (another page)');
  assert.equal(arrowEnds('a', null, 'b', r), null, 'source not drawn');
  assert.equal(arrowEnds('a', r, 'a', r), null, 'a node linking to itself');
  // A button inside its own screen still gets an arrow out of itself.
  const inside = arrowEnds('btn', { x: 10, y: 10, w: 20, h: 20 }, 'A', { x: 0, y: 0, w: 400, h: 800 });
  assert.ok(inside && Number.isFinite(inside.start.x) && Number.isFinite(inside.end.y));
});

test('curve handles are horizontal, 40 to 160 long, pointing toward the end', () => {
  const cases = [
    [{ x: 0, y: 0 }, { x: 200, y: 50 }, 100, 1], // half the distance
    [{ x: 0, y: 0 }, { x: 20, y: 50 }, 40, 1], // at least 40
    [{ x: 0, y: 0 }, { x: 1000, y: 0 }, 160, 1], // at most 160
    [{ x: 0, y: 0 }, { x: -300, y: 0 }, 150, -1], // end to the left: handles point left
    [{ x: 0, y: 0 }, { x: 0, y: 300 }, 40, 1], // same x counts as right
  ];
  for (const [a, b, k, dir] of cases) {
    const c = curve(a, b);
    assert.deepEqual(c.c1, { x: a.x + dir * k, y: a.y });
    assert.deepEqual(c.c2, { x: b.x - dir * k, y: b.y });
  }
  assert.equal(curvePath({ x: 0, y: 0 }, { x: 200, y: 50 }), `M${OFF} ${OFF} C${OFF + 100} ${OFF} ${OFF + 100} ${OFF + 50} ${OFF + 200} ${OFF + 50}`);
  assert.equal(curvePath({ x: 1 / 3, y: 2 / 3 }, { x: 100, y: 0 }, 0), 'M0.33 0.67 C50.17 0.67 50.17 0 100 0', 'two decimals');
});

test('wiring writes navigate with the kept mode and transition; removal clears', () => {
  const routes = [{ when: { path: 'a', op: 'truthy' }, target: 'C' }];
  const cases = [
    [undefined, { type: 'navigate', targetFrameId: 'B', mode: 'push', transition: 'platform' }],
    [{ type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' }, { type: 'navigate', targetFrameId: 'B', mode: 'push', transition: 'platform' }],
    [{ type: 'navigate', targetFrameId: 'A', mode: 'replace', transition: 'fade', routes }, { type: 'navigate', targetFrameId: 'B', mode: 'replace', transition: 'fade', routes }],
    [{ type: 'back' }, { type: 'navigate', targetFrameId: 'B', mode: 'push', transition: 'platform' }],
  ];
  for (const [action, want] of cases) assert.deepEqual(linkedAction({ id: 'btn', action }, 'B'), want, JSON.stringify(action));
  assert.equal(linkedAction({ id: 'B' }, 'B'), null, 'no link to itself');
  assert.equal(linkedAction({ id: 'btn' }, null), null);
  assert.deepEqual(unlinkedAction(), { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' });
});

test('the popover names the target, or says screen and conditional', () => {
  const at = tree();
  const cases = [
    [{ type: 'navigate', targetFrameId: 'B' }, '→ Detail'],
    [{ type: 'navigate', targetFrameId: null, routes: [{ target: 'A' }] }, '→ Home (conditional)'],
    [{ type: 'navigate', targetFrameId: 'gone' }, '→ screen'],
    [{ type: 'navigate', targetFrameId: 'C' }, '→ screen'],
  ];
  for (const [action, want] of cases) assert.equal(linkLabel({ id: 'btn', action }, at), want);
});

test('mode and transition choices keep their labels and order', () => {
  assert.deepEqual(optionsOf(NAV_MODES).map((o) => o.label), ['Push', 'Replace', 'Clear stack']);
  assert.deepEqual(optionsOf(TRANSITIONS), [
    { value: 'platform', label: 'Platform' }, { value: 'fade', label: 'Fade' },
    { value: 'slideRight', label: 'Slide' }, { value: 'none', label: 'None' },
  ]);
});

test('the link popover sits centred below the midpoint of its ends, in whole px', () => {
  const cases = [
    // [a, b, width, left, top]
    [{ x: 100, y: 100 }, { x: 300, y: 200 }, 260, '70px', '162px'],
    [{ x: 300, y: 200 }, { x: 100, y: 100 }, 260, '70px', '162px'], // either way round
    [{ x: 0, y: 0 }, { x: 1, y: 1 }, 0, '1px', '13px'], // 0.5 rounds up
    [{ x: 10.2, y: 0 }, { x: 10.2, y: -40 }, 101, '-40px', '-8px'],
  ];
  for (const [a, b, width, left, top] of cases) assert.deepEqual(popoverPlace(a, b, width), { left, top }, JSON.stringify([a, b, width]));
});
