// Play with the real mouse and keyboard in Chromium: taps through screens
// and back in order, Restart, replace and clear links, a conditional route
// per repeated item, the back gesture from the edge, drag-scrolling a tall
// screen, a web page in the browser shell (full and 16:9), a tap to another
// page and the editor's page restored on close, and no editor chrome in the
// copies. Screenshots of the phone and the browser are kept in
// test-artifacts/prototype.
import { test, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startEditorForFile, ROOT } from '../helpers/browser.mjs';
import { loadDesign } from '../helpers/canvas.mjs';
import { prototypeDesign, protoNode, PROTOTYPE_VIEW } from '../helpers/prototype-design.mjs';
import { waitInPage } from '../helpers/wait.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/prototype');

let page;

before(() => mkdir(ARTIFACTS, { recursive: true }));
startEditorForFile({ allow: [/fonts\.googleapis/] }, (started) => ({ page } = started));

const inPage = (fn, arg) => page.evaluate(fn, arg);
const frame = () => inPage(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

// Home gets an element whose condition fails on the canvas, so Play must leave it out.
function design() {
  const d = prototypeDesign([protoNode('secret', 'container', 'home', { x: 40, y: 660, w: 300, h: 40, fill: '#f04438', showIf: { path: 'users', op: 'empty' } })]);
  d.nodes.find((n) => n.id === 'home').children.push('secret');
  return d;
}

async function load(d = design(), selected = []) {
  await inPage(async () => (await import('/assets/js/play.js')).closePlay());
  await loadDesign(page, d);
  await inPage(async ([view, sel]) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    hooks.setTool('select');
    Object.assign(state, view);
    hooks.applyTransform();
    state.selected = new Set(sel);
    hooks.render();
  }, [PROTOTYPE_VIEW, selected]);
}

beforeEach(() => load());

const play = () => inPage(async () => {
  const { playState } = await import('/assets/js/play.js');
  const s = playState();
  return s && {
    current: s.current, stack: s.stack, web: s.web, webFull: s.webFull,
    title: document.getElementById('play-title').textContent,
    back: document.getElementById('play-back').disabled,
    open: !document.getElementById('play-overlay').hidden,
  };
});
// The client centre of the first element in the played screen copied from node `id`.
async function inPlay(id, nth = 0, fy = 0.5) {
  const b = await page.locator(`#play-screen [data-id="${id}"]`).nth(nth).boundingBox();
  assert.ok(b, `${id} is shown in Play`);
  return { x: b.x + b.width / 2, y: b.y + b.height * fy };
}
async function tap(id, nth = 0) {
  const p = await inPlay(id, nth);
  await page.mouse.click(p.x, p.y);
  await frame();
}
async function drag(from, to, steps = 12) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  await frame();
}
const screenBox = () => page.locator('#play-screen').boundingBox();

test('play from a selected screen: three screens forward, back in order, Restart', async () => {
  await load(design(), ['next']);
  await page.click('#tool-play');
  assert.deepEqual(await play(), { current: 'home', stack: [], web: false, webFull: true, title: 'Home', back: true, open: true });
  assert.equal(await inPage(() => document.body.classList.contains('playing')), true);
  await tap('next');
  assert.deepEqual((await play()).stack, ['home']);
  // Detail's button sits below the fold: scroll there first.
  await inPage(() => { document.getElementById('play-screen').scrollTop = 1e6; });
  await tap('more');
  let s = await play();
  assert.deepEqual([s.current, s.stack, s.title, s.back], ['settings', ['home', 'detail'], 'Settings', false]);
  await tap('goback'); // a back action
  assert.equal((await play()).current, 'detail');
  await page.click('#play-back');
  assert.deepEqual(await play(), { current: 'home', stack: [], web: false, webFull: true, title: 'Home', back: true, open: true });
  await page.keyboard.press('Backspace');
  assert.equal((await play()).current, 'home', 'back on an empty stack does nothing');
  await tap('next');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await play()).current, 'home', 'ArrowLeft goes back');
  await tap('next');
  await page.click('#play-restart');
  s = await play();
  assert.deepEqual([s.current, s.stack], ['home', []]);
});

test('replace keeps the stack, clear empties it', async () => {
  await page.click('#tool-play');
  await tap('next');
  await inPage(() => { document.getElementById('play-screen').scrollTop = 1e6; });
  await tap('more');
  await tap('swap'); // Settings → Done, replacing Settings
  let s = await play();
  assert.deepEqual([s.current, s.stack], ['done', ['home', 'detail']]);
  await page.keyboard.press('Backspace');
  assert.equal((await play()).current, 'detail', 'back skips the replaced screen');
  await inPage(() => { document.getElementById('play-screen').scrollTop = 1e6; });
  await tap('more');
  await tap('swap');
  await tap('restart'); // clear stack to Home
  s = await play();
  assert.deepEqual([s.current, s.stack, s.back], ['home', [], true]);
  assert.equal(await inPage(() => document.getElementById('pb-back').disabled), true);
});

test('a conditional route goes to a different screen per repeated item', async () => {
  await page.click('#tool-play');
  // Ann is a vip: her row goes to Settings; Bo's row takes the default, Done.
  const names = await inPage(() => [...document.querySelectorAll('#play-screen [data-id="row-t"]')].map((e) => e.textContent));
  assert.deepEqual(names, ['Ann', 'Bo']);
  await tap('row-t', 0);
  assert.equal((await play()).current, 'settings');
  await page.click('#play-back');
  await tap('row-t', 1);
  assert.equal((await play()).current, 'done');
});

test('no route and no default: a notice, and the screen stays', async () => {
  const d = design();
  d.nodes.find((n) => n.id === 'row').action.targetFrameId = null;
  await load(d);
  await page.click('#tool-play');
  await tap('row-t', 1);
  assert.equal((await play()).current, 'home');
  assert.equal(await inPage(() => document.getElementById('toast').textContent), 'No route matches this data');
});

test('Play shows no editor chrome and plays what the canvas shows', async () => {
  await load(design(), ['header']);
  const canvas = await inPage(() => ({
    handles: document.querySelectorAll('#node-home .sel-handles').length,
    hidden: document.querySelectorAll('#node-home .cond-hidden').length,
  }));
  assert.deepEqual(canvas, { handles: 1, hidden: 1 }, 'the canvas has them to strip');
  await page.click('#tool-play');
  const got = await inPage(() => {
    const screen = document.getElementById('play-screen');
    const copy = screen.firstElementChild;
    return {
      chrome: screen.querySelectorAll('.sel-handles, .handle, .frame-label, .cond-hidden, .screen-fold, .selected, .is-instance, .flow-target, [id]').length,
      secret: screen.querySelectorAll('[data-id="secret"]').length,
      copyPlace: [copy.style.position, copy.style.left, copy.style.top, copy.style.transform],
      taps: [...screen.querySelectorAll('.has-action')].map((e) => e.dataset.id).sort(),
      size: [screen.clientWidth, screen.clientHeight],
      ids: document.querySelectorAll('[id="node-home"]').length,
    };
  });
  assert.equal(got.chrome, 0);
  assert.equal(got.secret, 0, 'an element whose condition fails is absent');
  assert.deepEqual(got.copyPlace, ['relative', '0px', '0px', 'none']);
  assert.deepEqual(got.taps, ['next', 'row', 'row', 'toweb']);
  assert.deepEqual(got.size, [390, 760]);
  assert.equal(got.ids, 1);
  // Keys never reach the design behind: Backspace went to Play, the selected header stays.
  await page.keyboard.press('Delete');
  await page.keyboard.press('Escape');
  assert.equal(await play(), null, 'Escape closes');
  const still = await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    return [state.nodes.some((n) => n.id === 'header'), document.body.classList.contains('playing')];
  });
  assert.deepEqual(still, [true, false]);
});

test('drag-scrolling a tall screen scrolls and does not tap', async () => {
  await page.click('#tool-play');
  await tap('next');
  const box = await screenBox();
  const size = await inPage(() => { const el = document.getElementById('play-screen'); return [el.clientHeight, el.scrollHeight]; });
  assert.deepEqual(size, [760, 1600], 'the screen is its screen height, the rest scrolls');
  const k = await inPage(async () => (await import('/assets/js/play.js')).playState().scale);
  // A vertical drag of 3 px counts as a tap: Detail's background has none, so nothing happens.
  const mid = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await drag(mid, { x: mid.x, y: mid.y - 3 }, 2);
  assert.equal(await inPage(() => document.getElementById('play-screen').scrollTop), 0);
  await drag(mid, { x: mid.x, y: mid.y - 300 });
  const top = await inPage(() => document.getElementById('play-screen').scrollTop);
  assert.ok(Math.abs(top - 300 / k) <= 2, `the content follows the pointer at device size (${top})`);
  assert.equal(await inPage(() => document.getElementById('play-screen').classList.contains('dragging')), false);
  // A drag that ends on a button does not tap it.
  await inPage(() => { document.getElementById('play-screen').scrollTop = 1e6; });
  const more = await inPlay('more');
  await drag({ x: more.x, y: more.y - 200 }, more);
  assert.equal((await play()).current, 'detail');
});

test('the back gesture from the left edge goes back; a short slow drag springs back', async () => {
  await page.click('#tool-play');
  await tap('next');
  const b = await screenBox();
  const y = b.y + b.height / 2;
  // 50 px, slowly: springs back.
  await page.mouse.move(b.x + 8, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(b.x + 8 + i * 5, y);
    // Pacing the input, not waiting for the page: the drag's slowness is what is being tried.
    await page.waitForTimeout(40);
  }
  const mid = await inPage(() => ({
    swiping: document.getElementById('play-screen').classList.contains('swiping'),
    arrow: !!document.querySelector('#play-device .play-back-arrow.left'),
    under: document.querySelector('#play-device .play-under [data-id="next"]') !== null,
  }));
  assert.deepEqual(mid, { swiping: true, arrow: true, under: true }, 'Home shows under Detail while swiping');
  await page.mouse.up();
  // The gesture ends by taking the arrow and the screen beneath away, in the same step that would go back.
  const gone = () => waitInPage(page, () => document.querySelectorAll('.play-back-arrow, .play-under').length === 0);
  await gone();
  assert.equal((await play()).current, 'detail');
  // 150 px: armed, goes back.
  await drag({ x: b.x + 8, y }, { x: b.x + 158, y }, 15);
  await gone();
  const s = await play();
  assert.deepEqual([s.current, s.stack], ['home', []]);
  assert.equal(await inPage(() => document.getElementById('play-screen').style.transform), '');
});

test('a web screen on another page plays in the browser shell, full and 16:9, and closing restores the page', async () => {
  await load(design(), ['plain']);
  await page.click('#tool-play');
  await tap('toweb');
  const full = await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    const device = document.getElementById('play-device');
    const r = device.getBoundingClientRect();
    return {
      page: state.activePageId,
      web: device.classList.contains('web'),
      fill: document.getElementById('play-overlay').classList.contains('web-full'),
      rect: [r.width, r.height],
      url: document.getElementById('pb-url').textContent,
      tab: document.getElementById('pb-tab-title').textContent,
      icon: document.getElementById('pb-favicon').textContent,
      max: document.getElementById('pb-max').getAttribute('aria-label'),
      bg: document.getElementById('play-screen').style.background,
    };
  });
  assert.deepEqual(full, {
    page: 'pg2', web: true, fill: true, rect: [1440, 900], url: 'untitled.app/landing', tab: 'Landing', icon: 'U',
    max: 'Restore down', bg: 'rgb(11, 18, 32)',
  });
  await page.screenshot({ path: path.join(ARTIFACTS, 'play-browser-full.png') });
  await page.click('#pb-max');
  const windowed = await inPage(() => {
    const device = document.getElementById('play-device');
    const screen = document.getElementById('play-screen');
    return {
      fill: document.getElementById('play-overlay').classList.contains('web-full'),
      size: [device.offsetWidth, device.offsetHeight],
      screen: [screen.offsetWidth, screen.offsetHeight + document.getElementById('play-browser').offsetHeight],
      max: document.getElementById('pb-max').getAttribute('aria-label'),
    };
  });
  assert.deepEqual(windowed, { fill: false, size: [1440, 810], screen: [1440, 810], max: 'Maximize' });
  await page.screenshot({ path: path.join(ARTIFACTS, 'play-browser-16x9.png') });
  // The web screen's tap goes back to Home on the phone page.
  await tap('cta');
  const home = await inPage(async () => ({ page: (await import('/assets/js/state.js')).state.activePageId, web: document.getElementById('play-device').classList.contains('web') }));
  assert.deepEqual(home, { page: 'pg1', web: false });
  await tap('toweb');
  await page.click('#pb-close');
  const back = await inPage(async () => {
    const { state } = await import('/assets/js/state.js');
    return { page: state.activePageId, view: [state.panX, state.panY, state.zoom], selected: [...state.selected], drawn: !!document.getElementById('node-home') };
  });
  assert.deepEqual(back, { page: 'pg1', view: [PROTOTYPE_VIEW.panX, PROTOTYPE_VIEW.panY, PROTOTYPE_VIEW.zoom], selected: ['plain'], drawn: true });
});

// The shown screen's markup, without the entrance animation.
const shownMarkup = () => inPage(() => {
  const copy = document.getElementById('play-screen').firstElementChild.cloneNode(true);
  copy.classList.remove('play-anim-fwd', 'play-anim-back', 'play-anim-fade');
  return copy.outerHTML;
});
// Resolves once screen `id` has been built ahead.
const builtAhead = (id) => waitInPage(page, async (sid) => (await import('/assets/js/play.js')).playState()?.builtAhead.includes(sid), id);

test('a screen built ahead shows as a fresh copy would, and a change made meanwhile shows too', async () => {
  await load(design(), ['tall']);
  await page.click('#tool-play');
  const fresh = await shownMarkup(); // Detail, copied as Play opened on it
  await page.keyboard.press('Escape');
  await load();
  await page.click('#tool-play');
  await builtAhead('detail'); // among Home's links
  await tap('next');
  assert.equal(await shownMarkup(), fresh);
  // Back on Home, Detail is built again; then a collaborator recolours it in place.
  await page.keyboard.press('ArrowLeft');
  await builtAhead('detail');
  await inPage(async () => {
    const { getNode } = await import('/assets/js/state.js');
    const { updateNodeEl } = await import('/assets/js/render.js');
    const tall = getNode('tall');
    tall.fill = '#123456';
    updateNodeEl(tall);
  });
  await tap('next');
  assert.equal(await inPage(() => getComputedStyle(document.querySelector('#play-screen [data-id="tall"]')).backgroundColor), 'rgb(18, 52, 86)');
});

test('screens are built ahead even when idle time never comes', async () => {
  await inPage(() => {
    window.realIdle = [window.requestIdleCallback, window.cancelIdleCallback];
    // Only the time-out ever calls back, as on a machine too busy for idle time or a page that asks for no frames.
    window.requestIdleCallback = (fn, opts) => setTimeout(() => fn({ didTimeout: true, timeRemaining: () => 0 }), opts?.timeout ?? 2 ** 31 - 1);
    window.cancelIdleCallback = (id) => clearTimeout(id);
  });
  try {
    await page.click('#tool-play');
    await builtAhead('detail');
    await tap('next');
    assert.equal((await play()).current, 'detail');
  } finally {
    await inPage(async () => {
      (await import('/assets/js/play.js')).closePlay();
      [window.requestIdleCallback, window.cancelIdleCallback] = window.realIdle;
    });
  }
});

test('the blur behind Play lies around the device, not under it', async () => {
  await page.click('#tool-play');
  const got = await inPage(() => {
    const d = document.getElementById('play-device').getBoundingClientRect();
    const pieces = [...document.querySelectorAll('#play-blur > i')].map((el) => {
      const r = el.getBoundingClientRect();
      return { r, blur: getComputedStyle(el).backdropFilter };
    });
    const near = (a, b) => Math.abs(a - b) <= 1;
    return {
      overlay: getComputedStyle(document.getElementById('play-overlay')).backdropFilter,
      blurred: pieces.every((p) => p.blur === 'blur(6px)'),
      bands: [near(pieces[0].r.bottom, d.top), near(pieces[1].r.top, d.bottom), near(pieces[2].r.right, d.left), near(pieces[3].r.left, d.right)],
      width: Math.round(pieces[0].r.width) === window.innerWidth,
      corners: pieces.slice(4).every((p) => p.r.width > 10 && p.r.left >= d.left - 1 && p.r.right <= d.right + 1),
      glass: getComputedStyle(document.getElementById('toolbar')).backdropFilter,
    };
  });
  assert.deepEqual(got, { overlay: 'none', blurred: true, bands: [true, true, true, true], width: true, corners: true, glass: 'none' });
});

test('a window resize fits the device again and the blur follows it', async () => {
  await page.click('#tool-play');
  const fit = () => inPage(async () => {
    const { playState } = await import('/assets/js/play.js');
    const { fitScale, PHONE_PAD } = await import('/assets/js/play-rules.js');
    const device = document.getElementById('play-device');
    const stage = document.getElementById('play-stage').getBoundingClientRect();
    const d = device.getBoundingClientRect();
    const below = document.querySelectorAll('#play-blur > i')[1].getBoundingClientRect();
    const { scale } = playState();
    return {
      scale,
      fits: scale === fitScale(stage.width, stage.height, 390, 760, PHONE_PAD),
      drawn: Math.abs(d.height - device.offsetHeight * scale) <= 1, // drawn at that scale
      blur: Math.abs(below.top - d.bottom) <= 1,
    };
  });
  const before = await fit();
  assert.deepEqual([before.fits, before.drawn, before.blur], [true, true, true]);
  const size = page.viewportSize();
  try {
    await page.setViewportSize({ width: size.width, height: 600 });
    await waitInPage(page, async (was) => (await import('/assets/js/play.js')).playState().scale < was, before.scale);
    const after = await fit();
    assert.deepEqual([after.fits, after.drawn, after.blur], [true, true, true], `scale ${before.scale} → ${after.scale}`);
  } finally {
    await page.setViewportSize(size);
  }
});

test('screenshot of Play on the phone is kept as a test artefact', async () => {
  await page.click('#tool-play');
  await frame();
  const bars = await inPage(() => [document.getElementById('play-statusbar').classList.contains('on-dark'), document.getElementById('play-home-ind').classList.contains('on-dark')]);
  assert.deepEqual(bars, [true, false], 'white status bar over the dark header, black home indicator over white');
  const png = await page.screenshot({ path: path.join(ARTIFACTS, 'play-phone.png') });
  assert.ok(png.length > 10_000);
});

test('a link to a deleted screen does nothing; no frame at all gives a notice', async () => {
  const d = design();
  d.nodes.find((n) => n.id === 'next').action.targetFrameId = 'n404';
  await load(d);
  await page.click('#tool-play');
  await tap('next');
  assert.equal((await play()).current, 'home');
  await load({ ...design(), nodes: [protoNode('box', 'container', null, { pageId: 'pg1' })] });
  await page.click('#tool-play');
  assert.equal(await play(), null);
  assert.equal(await inPage(() => document.getElementById('toast').textContent), 'Add a frame to preview');
});
