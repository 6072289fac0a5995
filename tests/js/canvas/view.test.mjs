// Pan and zoom arithmetic, ruler ticks and the per-page memory of the view.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { state, resetState } from '../../../desktop/dist/assets/js/state.js';
import { seedPages } from '../../../desktop/dist/assets/js/nodes.js';
import {
  zoomAbout, fitTransform, boundsOf, parseSavedViewport, viewportKey, saveViewport, saveViewportSoon,
  restoreViewport, SAVE_DELAY_MS, MIN_ZOOM, MAX_ZOOM,
} from '../../../desktop/dist/assets/js/viewport.js';
import { spawnSync } from 'node:child_process';
import { rulerStep, rulerTicks, RW, MAX_RULER_TICKS } from '../../../desktop/dist/assets/js/rulers.js';

const close = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} != ${b}`);

test('zooming about a point keeps the world point under it, within the zoom bounds', () => {
  const views = [{ panX: 60, panY: 60, zoom: 1 }, { panX: -300, panY: 42.5, zoom: 0.3 }, { panX: 10, panY: -20, zoom: 7.5 }];
  const points = [[0, 0], [400, 300], [1234.5, 17]];
  for (const view of views) {
    for (const [cx, cy] of points) {
      for (const f of [1.1, 0.9, 3, 0.01]) {
        const next = zoomAbout(view, f, cx, cy);
        const want = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, view.zoom * f));
        close(next.zoom, want, 'zoom');
        close((cx - next.panX) / next.zoom, (cx - view.panX) / view.zoom, `world x at ${cx} ×${f}`);
        close((cy - next.panY) / next.zoom, (cy - view.panY) / view.zoom, `world y at ${cy} ×${f}`);
      }
    }
  }
  assert.deepEqual(zoomAbout({ panX: 1, panY: 2, zoom: 8 }, 1.1, 50, 50), { panX: 1, panY: 2, zoom: 8 }, 'at 8 a zoom in changes nothing');
  assert.deepEqual(zoomAbout({ panX: 1, panY: 2, zoom: 1 }, NaN, 50, 50), { panX: 1, panY: 2, zoom: 1 });
});

test('fitting the view: centred with 60 px around, at most 4, finite for tiny views and empty bounds', () => {
  const cases = [
    [{ x: 0, y: 0, w: 100, h: 100 }, 1440, 900, 4],
    [{ x: 0, y: 0, w: 1320, h: 200 }, 1440, 900, 1],
    [{ x: -500, y: 100, w: 2000, h: 3000 }, 1440, 900, 0.26],
    [{ x: 0, y: 0, w: 100, h: 100 }, 100, 900, MIN_ZOOM],
    [{ x: 0, y: 0, w: 100, h: 100 }, 120, 120, MIN_ZOOM],
    [{ x: 5, y: 5, w: 0, h: 0 }, 1440, 900, 4],
    [{ x: 5, y: 5, w: 0, h: 0 }, 120, 50, MIN_ZOOM],
    [{ x: 0, y: 0, w: 0, h: 300 }, 1440, 900, 2.6],
    [{ x: 0, y: 0, w: 1e9, h: 1e9 }, 1440, 900, MIN_ZOOM],
  ];
  for (const [b, vw, vh, zoom] of cases) {
    const v = fitTransform(b, vw, vh);
    const label = `${JSON.stringify(b)} in ${vw}×${vh}`;
    close(v.zoom, zoom, label);
    assert.ok(Number.isFinite(v.panX) && Number.isFinite(v.panY), label);
    close(v.panX + (b.x + b.w / 2) * v.zoom, vw / 2, `${label}: centred across`);
    close(v.panY + (b.y + b.h / 2) * v.zoom, vh / 2, `${label}: centred down`);
  }
  assert.deepEqual(boundsOf([{ x: 10, y: 20, w: 30, h: 40 }, { x: -5, y: 50, w: 5, h: '10' }]), { x: -5, y: 20, w: 45, h: 40 });
  assert.equal(boundsOf([]), null);
});

test('ruler steps at each zoom band', () => {
  const cases = [[8, 10], [4.01, 10], [4, 20], [2.5, 20], [2, 50], [1, 50], [0.5, 100], [0.25, 100], [0.2, 200], [0.05, 200]];
  for (const [zoom, step] of cases) assert.equal(rulerStep(zoom), step, `zoom ${zoom}`);
});

test('ruler ticks sit over their world coordinates, with labels every fifth step', () => {
  const cases = [
    // zoom, pan, length, first values, labelled values among them
    [1, 60, 500, [0, 50, 100, 150, 200, 250], [0, 250]],
    [0.25, 60, 800, [-100, 0, 100, 200, 300, 400, 500], [0, 500]],
    [4.5, -100, 200, [30, 40, 50, 60, 70], [50]],
    [4, -100, 200, [40, 60, 80], []],
    [1, 500, 300, [-450, -400, -350, -300, -250, -200], [-250]],
  ];
  for (const [zoom, pan, length, firstValues, labelled] of cases) {
    const ticks = rulerTicks(zoom, pan, length);
    assert.deepEqual(ticks.slice(0, firstValues.length).map((t) => t.value), firstValues, `zoom ${zoom} pan ${pan}`);
    for (const t of ticks) {
      close(t.pos, t.value * zoom + pan - RW, 'position');
      assert.ok(t.pos >= 0 && t.pos <= length);
      assert.equal(t.label, t.value % (5 * rulerStep(zoom)) === 0, `label at ${t.value}`);
    }
    for (const v of labelled) assert.ok(ticks.find((t) => t.value === v)?.label, `${v} labelled`);
  }
  const zero = rulerTicks(1, 60, 500).find((t) => t.value === 0);
  assert.equal(zero.pos + RW, 60, 'at zoom 1 and pan 60 the 0 tick is 60 px into the viewport');
  assert.deepEqual(rulerTicks(NaN, 0, 100), []);
  assert.deepEqual(rulerTicks(1, Infinity, 100), []);
});

// Views no person pans to, but a document with huge numbers or a bad saved view can bring.
const EXTREME_VIEWS = [
  // zoom, pan, length
  [1, 1e300, 1200],
  [1, -1e300, 1200],
  [0.5, 1e20, 1200],
  [1e-300, 60, 1200],
  [1e-3, 60, 1200],
  [8, 60, 1e300],
  [1e300, 60, 1200],
  [Number.MIN_VALUE, -1e300, 1200],
];

test('ruler ticks end whatever the pan and zoom, never more than the cap', () => {
  // In a child process with a time limit: a tick loop that never ends must fail the test, not hang it.
  const script = `import { rulerTicks } from ${JSON.stringify(new URL('../../../desktop/dist/assets/js/rulers.js', import.meta.url).href)};
    const out = ${JSON.stringify(EXTREME_VIEWS)}.map(([z, p, l]) => rulerTicks(z, p, l));
    process.stdout.write(JSON.stringify(out));`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { timeout: 10000, encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(run.signal, null, 'the tick loops ended');
  assert.equal(run.status, 0, run.stderr);
  const answers = JSON.parse(run.stdout);
  EXTREME_VIEWS.forEach(([zoom, pan, length], i) => {
    const ticks = answers[i];
    const label = `zoom ${zoom} pan ${pan} length ${length}`;
    assert.ok(ticks.length <= MAX_RULER_TICKS, `${label}: ${ticks.length} ticks`);
    for (const t of ticks) assert.ok(Number.isFinite(t.value) && t.pos >= 0 && t.pos <= length, `${label}: ${JSON.stringify(t)}`);
    const values = ticks.map((t) => t.value);
    assert.equal(new Set(values).size, values.length, `${label}: every tick its own value`);
  });
  // Far but still readable: the ticks keep their places.
  const far = rulerTicks(1, -1e12, 500);
  assert.ok(far.length > 0);
  for (const t of far) close(t.pos, t.value - 1e12 - RW, 'a far tick');
});

// A local storage stand-in; `broken` makes every call throw.
function fakeStorage({ broken = false } = {}) {
  const map = new Map();
  const guard = () => { if (broken) throw new Error('storage blocked'); };
  return {
    map,
    getItem: (k) => { guard(); return map.has(k) ? map.get(k) : null; },
    setItem: (k, v) => { guard(); map.set(k, String(v)); },
  };
}

let saved;
beforeEach(() => {
  resetState();
  seedPages();
  saved = Object.getOwnPropertyDescriptor(globalThis, 'localStorage');
});
afterEach(() => {
  if (saved) Object.defineProperty(globalThis, 'localStorage', saved);
  else delete globalThis.localStorage;
  mock.timers.reset();
});
const useStorage = (s) => Object.defineProperty(globalThis, 'localStorage', { value: s, configurable: true, writable: true });

test('saved views: parsed only with finite numbers and a positive zoom', () => {
  const cases = [
    ['{"panX":1,"panY":2,"zoom":0.5}', { panX: 1, panY: 2, zoom: 0.5 }],
    ['{"panX":1,"panY":2,"zoom":0}', null], ['{"panX":1,"panY":2,"zoom":"1"}', null],
    ['{"panX":null,"panY":2,"zoom":1}', null], ['{"panX":1,"panY":2}', null], ['[1,2,3]', null],
    ['not json', null], [null, null], ['{"panX":1e400,"panY":2,"zoom":1}', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseSavedViewport(text), want, String(text));
  assert.equal(viewportKey('p1', 'pg2'), 'qv_viewport_p1:pg2');
  assert.equal(viewportKey('p1'), 'qv_viewport_p1');
});

test('views are saved per project and page, and restored for the open page', () => {
  const store = fakeStorage();
  useStorage(store);
  const [first, second] = state.pages;
  assert.equal(saveViewport(), false, 'nothing without a project');
  assert.equal(restoreViewport(), false);
  state.projectId = 'p1';
  Object.assign(state, { panX: 11, panY: 22, zoom: 0.5 });
  assert.equal(saveViewport(), true);
  assert.deepEqual(JSON.parse(store.map.get(`qv_viewport_p1:${first.id}`)), { panX: 11, panY: 22, zoom: 0.5 });
  Object.assign(state, { panX: 0, panY: 0, zoom: 2 });
  saveViewport(second.id);
  Object.assign(state, { panX: 5, panY: 5, zoom: 1 });
  assert.equal(restoreViewport(), true);
  assert.deepEqual([state.panX, state.panY, state.zoom], [11, 22, 0.5]);
  state.activePageId = second.id;
  assert.equal(restoreViewport(), true);
  assert.deepEqual([state.panX, state.panY, state.zoom], [0, 0, 2]);
});

test('a view saved before pages opens on the first page only; bad or unreadable views are ignored', () => {
  const store = fakeStorage();
  useStorage(store);
  state.projectId = 'p1';
  const [first, second] = state.pages;
  store.setItem('qv_viewport_p1', '{"panX":7,"panY":8,"zoom":3}');
  state.activePageId = second.id;
  assert.equal(restoreViewport(), false, 'not on the second page');
  state.activePageId = first.id;
  assert.equal(restoreViewport(), true);
  assert.deepEqual([state.panX, state.panY, state.zoom], [7, 8, 3]);
  for (const bad of ['{"panX":1,"panY":1,"zoom":0}', '{"panX":1,"panY":1,"zoom":"big"}']) {
    store.setItem(`qv_viewport_p1:${second.id}`, bad);
    state.activePageId = second.id;
    Object.assign(state, { panX: 60, panY: 60, zoom: 1 });
    assert.equal(restoreViewport(), false, bad);
    assert.deepEqual([state.panX, state.panY, state.zoom], [60, 60, 1], 'state left alone');
  }
  useStorage(fakeStorage({ broken: true }));
  assert.equal(restoreViewport(), false);
  assert.doesNotThrow(() => saveViewport());
});

test('saving soon waits 400 ms after the last call and saves the page open then', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const store = fakeStorage();
  useStorage(store);
  state.projectId = 'p1';
  const [first, second] = state.pages;
  saveViewportSoon();
  mock.timers.tick(SAVE_DELAY_MS - 1);
  saveViewportSoon();
  mock.timers.tick(SAVE_DELAY_MS - 1);
  assert.equal(store.map.size, 0);
  state.activePageId = second.id;
  mock.timers.tick(1);
  assert.deepEqual([...store.map.keys()], [`qv_viewport_p1:${second.id}`]);
  assert.ok(first);
});
