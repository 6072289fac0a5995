// Connect mode with the real mouse and keyboard in Chromium: wiring an
// element to a screen, selecting an arrow and changing or removing its link,
// each one undo step; presses that must change nothing; the side panels
// hidden; links to deleted screens drawn as nothing. A screenshot of the
// mode is kept in test-artifacts/prototype.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startEditorForFile, ROOT } from '../helpers/browser.mjs';
import { loadDesign } from '../helpers/canvas.mjs';
import { prototypeDesign, protoNode, PROTOTYPE_VIEW } from '../helpers/prototype-design.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/prototype');

let page;

before(() => mkdir(ARTIFACTS, { recursive: true }));
startEditorForFile({ allow: [/fonts\.googleapis/] }, (started) => ({ page } = started));

const inPage = (fn, arg) => page.evaluate(fn, arg);

// Loads a design at the test view, selects nothing and picks the connect tool with a real click.
async function start(design = prototypeDesign()) {
  await loadDesign(page, design);
  await inPage(async (view) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    Object.assign(state, view);
    hooks.applyTransform();
    hooks.setTool('select');
    state.selected.clear();
    hooks.render();
  }, PROTOTYPE_VIEW);
  await page.click('#tool-connect');
}

beforeEach(() => start());

const doc = () => inPage(async () => {
  const { state } = await import('/assets/js/state.js');
  return {
    actions: Object.fromEntries(state.nodes.filter((n) => n.action).map((n) => [n.id, n.action])),
    places: Object.fromEntries(state.nodes.map((n) => [n.id, [n.parentId, n.x, n.y]])),
    count: state.nodes.length,
    steps: state.history.length,
    index: state.historyIndex,
    selected: [...state.selected],
  };
});
const undo = () => inPage(async () => (await import('/assets/js/history.js')).undo());
const redo = () => inPage(async () => (await import('/assets/js/history.js')).redo());
const frame = () => inPage(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

async function at(id, fx = 0.5, fy = 0.5) {
  const b = await page.locator(`#node-${id}`).boundingBox();
  return { x: b.x + b.width * fx, y: b.y + b.height * fy };
}
async function drag(from, to, steps = 10) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await frame();
  await page.mouse.up();
}
// The arrows drawn: source, dashed or not, selected or not.
const arrows = () => inPage(() => [...document.querySelectorAll('#flow-layer .flow-line')].map((l) => ({
  src: l.dataset.src, conditional: l.classList.contains('conditional'), selected: l.classList.contains('selected'),
})));
// A client point halfway along the arrow of `src` (the `nth` one of that source).
const onArrow = (src, nth = 0) => inPage(([s, i]) => {
  const line = [...document.querySelectorAll('#flow-layer .flow-line')].filter((l) => l.dataset.src === s)[i];
  const p = line.getPointAtLength(line.getTotalLength() / 2);
  const m = line.getScreenCTM();
  return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f };
}, [src, nth]);
const popover = () => inPage(() => {
  const pop = document.getElementById('flow-popover');
  return {
    shown: !pop.hidden,
    target: document.getElementById('flow-pop-target').textContent,
    mode: document.querySelector('#flow-pop-mode .dd-label')?.textContent ?? null,
    trans: document.querySelector('#flow-pop-trans .dd-label')?.textContent ?? null,
  };
});

test('the side panels hide in Connect mode and every drawn link is an arrow', async () => {
  const hidden = await inPage(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
    };
    return {
      body: document.body.classList.contains('connect-mode'),
      panels: Object.fromEntries(['props-panel', 'profile-card', 'action-bar', 'claude-panel', 'design-view', 'pages-card'].map((id) => [id, shown(id)])),
      toolbar: shown('toolbar'),
      canvas: shown('canvas-wrap'),
      active: document.getElementById('tool-connect').classList.contains('active'),
    };
  });
  assert.equal(hidden.body, true);
  assert.deepEqual(hidden.panels, { 'props-panel': false, 'profile-card': false, 'action-bar': false, 'claude-panel': false, 'design-view': false, 'pages-card': false });
  assert.equal(hidden.toolbar && hidden.canvas && hidden.active, true);
  // Links to a screen on the web page are not drawn here; the row has a default and a conditional link.
  assert.deepEqual((await arrows()).map((a) => `${a.src}${a.conditional ? '?' : ''}`).sort(),
    ['more', 'next', 'restart', 'row', 'row?', 'swap']);
  const dots = await inPage(() => document.querySelectorAll('#flow-layer .flow-dot').length);
  assert.equal(dots, 6);
  // Arrows leave their source toward the target: Next (on Home) points right to Detail.
  const ends = await inPage(() => {
    const d = document.querySelector('#flow-layer .flow-line[data-src="next"]').getAttribute('d').match(/-?[\d.]+/g).map(Number);
    return { sx: d[0], ex: d[6] };
  });
  assert.ok(ends.ex > ends.sx, 'the arrow runs rightward');
  await page.click('#tool-select');
  const off = await inPage(() => ({ layer: getComputedStyle(document.getElementById('flow-layer')).display, body: document.body.classList.contains('connect-mode') }));
  assert.deepEqual(off, { layer: 'none', body: false });
});

test('a drag from an element to a screen links it in one undo step and never moves it', async () => {
  const before = await doc();
  await drag(await at('plain'), await at('settings', 0.5, 0.7));
  const after = await doc();
  assert.deepEqual(after.actions.plain, { type: 'navigate', targetFrameId: 'settings', mode: 'push', transition: 'platform' });
  assert.deepEqual(after.places, before.places, 'the canvas did not also drag the element');
  assert.equal(after.steps, before.steps + 1);
  assert.deepEqual(after.selected, ['plain']);
  assert.deepEqual(await popover(), { shown: true, target: '→ Settings', mode: 'Push', trans: 'Platform' });
  assert.ok((await arrows()).some((a) => a.src === 'plain' && a.selected));
  const marked = await inPage(() => document.querySelectorAll('.flow-target, .flow-temp').length);
  assert.equal(marked, 0, 'the drop mark and the temporary wire are gone');
  await undo();
  assert.equal((await doc()).actions.plain, undefined, 'one undo takes the link away');
  await redo();
  // Wiring again to another screen changes only the target, keeping a mode of replace.
  await inPage(async () => {
    const { getNode } = await import('/assets/js/state.js');
    const { saveHistory } = await import('/assets/js/history.js');
    getNode('plain').action.mode = 'replace';
    saveHistory();
  });
  await drag(await at('plain'), await at('done', 0.5, 0.8));
  assert.deepEqual((await doc()).actions.plain, { type: 'navigate', targetFrameId: 'done', mode: 'replace', transition: 'platform' });
});

test('presses that change nothing: a drop off any screen, a screen background, a click on a linked element', async () => {
  const before = await doc();
  // A drop on the empty canvas drops the wire.
  await drag(await at('plain'), { x: 1360, y: 700 });
  let now = await doc();
  assert.equal(now.steps, before.steps);
  assert.equal(now.actions.plain, undefined);
  assert.deepEqual(now.places, before.places);
  // A press on a screen's background starts no wire and moves nothing.
  await drag(await at('home', 0.5, 0.97), await at('detail', 0.5, 0.3));
  now = await doc();
  assert.equal(now.steps, before.steps);
  assert.deepEqual(now.places, before.places, 'the screen did not move either');
  assert.equal(await inPage(() => document.querySelectorAll('.flow-temp, .flow-target').length), 0);
  // A press and release within 4 px on a linked button selects its link without changing it.
  const p = await at('next');
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 3, p.y, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual(await popover(), { shown: true, target: '→ Detail', mode: 'Push', trans: 'Platform' });
  assert.equal((await doc()).steps, before.steps);
  // Then a press on a screen's background deselects it.
  await page.mouse.click(...Object.values(await at('done', 0.5, 0.9)));
  assert.equal((await popover()).shown, false);
  assert.equal((await arrows()).some((a) => a.selected), false);
});

test('clicking an arrow: change mode, change transition and remove, each one undo step', async () => {
  await page.mouse.click(...Object.values(await onArrow('more')));
  assert.deepEqual(await popover(), { shown: true, target: '→ Settings', mode: 'Push', trans: 'Platform' });
  assert.ok((await arrows()).find((a) => a.src === 'more').selected);
  const base = await doc();

  await page.click('#flow-pop-mode .dd-trigger');
  await page.click('.dd-menu .dd-item[data-val="clear"]');
  let now = await doc();
  assert.equal(now.actions.more.mode, 'clear');
  assert.equal(now.steps, base.steps + 1);
  assert.equal((await popover()).mode, 'Clear stack');

  await page.click('#flow-pop-trans .dd-trigger');
  await page.click('.dd-menu .dd-item[data-val="slideRight"]');
  now = await doc();
  assert.deepEqual(now.actions.more, { type: 'navigate', targetFrameId: 'settings', mode: 'clear', transition: 'slideRight' });
  assert.equal(now.steps, base.steps + 2);

  await page.click('#flow-pop-del');
  now = await doc();
  assert.deepEqual(now.actions.more, { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' });
  assert.equal(now.steps, base.steps + 3);
  assert.equal((await popover()).shown, false);
  assert.equal((await arrows()).some((a) => a.src === 'more'), false);
  assert.equal(now.count, base.count, 'only the link went');

  await undo();
  assert.equal((await doc()).actions.more.transition, 'slideRight');
  await undo();
  assert.equal((await doc()).actions.more.transition, 'platform');
  await undo();
  assert.equal((await doc()).actions.more.mode, 'push');
});

test('Delete removes a selected link, not the element; Escape deselects; a field keeps its keys', async () => {
  await page.mouse.click(...Object.values(await onArrow('swap')));
  const base = await doc();
  await page.keyboard.press('Delete');
  let now = await doc();
  assert.equal(now.actions.swap.type, 'none');
  assert.equal(now.count, base.count, 'the canvas\'s own Delete did not run');
  assert.equal(now.steps, base.steps + 1);

  await page.mouse.click(...Object.values(await onArrow('restart')));
  await page.keyboard.press('Escape');
  assert.equal((await popover()).shown, false);
  assert.equal(await inPage(() => document.body.classList.contains('connect-mode')), true, 'Escape took the link, not the tool');

  await page.mouse.click(...Object.values(await onArrow('restart')));
  await inPage(() => document.getElementById('project-name').focus());
  await page.keyboard.press('Backspace');
  now = await doc();
  assert.equal(now.actions.restart.type, 'navigate', 'typing in a field leaves the link alone');
});

test('the popover follows a pan while its link is selected; with none selected the page asks for no frames', async () => {
  const place = () => inPage(() => {
    const pop = document.getElementById('flow-popover');
    return { shown: !pop.hidden, left: parseFloat(pop.style.left), top: parseFloat(pop.style.top) };
  });
  // Frames asked for by the page over a while, its own loops included.
  const framesAsked = () => inPage(() => new Promise((resolve) => {
    const raf = window.requestAnimationFrame;
    let asked = 0;
    window.requestAnimationFrame = (fn) => {
      asked += 1;
      return raf.call(window, fn);
    };
    setTimeout(() => {
      window.requestAnimationFrame = raf;
      resolve(asked);
    }, 300);
  }));
  await page.mouse.click(...Object.values(await onArrow('more')));
  await frame();
  const before = await place();
  assert.equal(before.shown, true);
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.panX += 40;
    state.panY -= 25;
    hooks.applyTransform();
  });
  await frame();
  assert.deepEqual(await place(), { shown: true, left: before.left + 40, top: before.top - 25 });
  assert.ok(await framesAsked() > 0, 'a shown popover keeps following');

  await page.keyboard.press('Escape');
  await frame();
  assert.equal(await framesAsked(), 0);
  await page.mouse.click(...Object.values(await onArrow('more')));
  await frame();
  assert.equal((await place()).shown, true, 'selecting again shows it again');
  await inPage(async () => (await import('/assets/js/hooks.js')).hooks.setTool('select'));
  await frame();
  assert.equal((await place()).shown, false);
  assert.equal(await framesAsked(), 0, 'leaving Connect mode stops the loop');
});

test('the conditional route of a repeated row is dashed and its popover says so', async () => {
  const routesOnly = prototypeDesign();
  routesOnly.nodes.find((n) => n.id === 'row').action.targetFrameId = null;
  await start(routesOnly);
  const rows = (await arrows()).filter((a) => a.src === 'row');
  assert.deepEqual(rows.map((a) => a.conditional), [true]);
  await page.mouse.click(...Object.values(await onArrow('row')));
  assert.equal((await popover()).target, '→ Settings (conditional)');
});

test('a link to a deleted screen draws nothing and logs nothing', async () => {
  const d = prototypeDesign([protoNode('stray', 'container', 'home', { x: 40, y: 640, w: 300, h: 40, fill: '#fda29b',
    action: { type: 'navigate', targetFrameId: 'n404', mode: 'push', transition: 'platform' } })]);
  d.nodes.find((n) => n.id === 'home').children.push('stray');
  await start(d);
  assert.equal((await arrows()).some((a) => a.src === 'stray'), false);
  // Pressing it selects nothing to edit: it has no link target worth a popover? It has one, but the target is gone.
  const p = await at('stray');
  await page.mouse.click(p.x, p.y);
  const pop = await popover();
  assert.equal(pop.target, '→ screen');
  assert.equal(pop.shown, false, 'the popover hides when the target is not drawn');
});

test('arrows follow what moved: a screen, an element in it, an element its neighbour pushed', async () => {
  // A column screen below Home: growing its first box pushes the linked one down without touching it.
  const d = prototypeDesign([
    protoNode('col', 'frame', null, { pageId: 'pg1', x: 0, y: 900, w: 390, h: 600, screenH: 600, layout: 'column', fill: '#ffffff', children: ['pusher', 'linked'] }),
    protoNode('pusher', 'container', 'col', { h: 50, fill: '#eeeeee' }),
    protoNode('linked', 'container', 'col', { h: 56, fill: '#1a73e8', action: { type: 'navigate', targetFrameId: 'detail', mode: 'push', transition: 'platform' } }),
  ]);
  await start(d);
  const paths = () => inPage(() => [...document.querySelectorAll('#flow-layer .flow-line')].map((l) => `${l.dataset.src} ${l.getAttribute('d')}`));
  // Every arrow measured from scratch: leaving Connect mode forgets what was measured.
  const fromScratch = () => inPage(async () => {
    const { hooks } = await import('/assets/js/hooks.js');
    hooks.setTool('select');
    hooks.setTool('connect');
    return [...document.querySelectorAll('#flow-layer .flow-line')].map((l) => `${l.dataset.src} ${l.getAttribute('d')}`);
  });
  const cases = [
    ['a screen moves', 'settings', 'x', 120, ['more', 'row', 'swap']], // into it, and out of it
    ['an element moves in its screen', 'next', 'y', 200, ['next']],
    ['a neighbour grows', 'pusher', 'h', 100, ['linked']],
  ];
  for (const [what, id, key, by, moved] of cases) {
    const before = await paths();
    await inPage(async ([nodeId, k, delta]) => {
      const { getNode } = await import('/assets/js/state.js');
      const { updateNodeEl } = await import('/assets/js/render.js');
      const { drawFlow } = await import('/assets/js/flow.js');
      const node = getNode(nodeId);
      node[k] += delta;
      updateNodeEl(node);
      drawFlow();
    }, [id, key, by]);
    const after = await paths();
    assert.deepEqual(after, await fromScratch(), what);
    const changed = after.filter((p, i) => p !== before[i]).map((p) => p.split(' ')[0]);
    assert.deepEqual([...new Set(changed)].sort(), moved, what);
  }
});

test('a viewer can select a link and see it, but not make, change or remove one', async () => {
  await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    state.readonly = true;
  });
  try {
    const base = await doc();
    await drag(await at('plain'), await at('settings', 0.5, 0.7));
    await page.mouse.click(...Object.values(await onArrow('next')));
    assert.equal((await popover()).shown, true);
    await page.click('#flow-pop-mode .dd-trigger');
    await page.click('.dd-menu .dd-item[data-val="replace"]');
    await page.click('#flow-pop-del');
    await page.keyboard.press('Delete');
    const now = await doc();
    assert.deepEqual(now.actions, base.actions);
    assert.equal(now.steps, base.steps);
    assert.equal((await popover()).mode, 'Push', 'the dropdown shows the unchanged mode again');
  } finally {
    await inPage(async () => {
      (await import('/assets/js/state.js')).state.readonly = false;
    });
  }
});

test('screenshot of Connect mode is kept as a test artefact', async () => {
  await page.mouse.click(...Object.values(await onArrow('next')));
  await frame();
  const png = await page.screenshot({ path: path.join(ARTIFACTS, 'connect.png') });
  assert.ok(png.length > 10_000);
});
