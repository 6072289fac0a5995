// The editor page in real headless Chromium: a clean load, the fixed document,
// the shell's geometry per body class and the stacking order of its layers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startBrowser, startForFile, openPage, ROOT } from '../helpers/browser.mjs';
import { editorBooted } from '../helpers/canvas.mjs';

const W = 1440;
const H = 900;
const ARTIFACTS = path.join(ROOT, 'test-artifacts');

let server;
let browser;

startForFile(startBrowser, (started) => ({ server, browser } = started));

// Opens the editor with transitions off so geometry reads are final at once.
async function openEditor(hash = '', opts = {}) {
  const { page, problems } = await openPage(browser, `${server.url}/editor.html${hash}`, opts);
  await page.waitForFunction(editorBooted);
  await page.addStyleTag({ content: '*,*::before,*::after{transition:none!important;animation:none!important}' });
  return { page, problems };
}

// Bounding boxes of the given ids; null for an element that is not rendered
// (display none on it or an ancestor), whatever its size.
function boxes(page, ids) {
  return page.evaluate((list) => {
    const out = {};
    for (const id of list) {
      const el = document.getElementById(id);
      if (!el) { out[id] = 'missing'; continue; }
      const r = el.getBoundingClientRect();
      const shown = el.checkVisibility();
      out[id] = shown ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height } : null;
    }
    return out;
  }, ids);
}

// The last request the editor makes at start is the interface faces' sheet
// (answered empty by the harness): once it is applied and the faces are
// settled, anything that was going to fail at start has failed.
async function fontsSettled(page) {
  await page.waitForFunction(() => document.getElementById('brimvale-fonts')?.sheet);
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
}

const near = (a, b, msg) => assert.ok(Math.abs(a - b) <= 0.5, `${msg}: ${a} != ${b}`);

test('the editor loads with no console error or failed request, with and without the desktop host', async () => {
  for (const desktop of [true, false]) {
    const { page, problems } = await openEditor('', { desktop });
    await fontsSettled(page);
    assert.deepEqual(problems, [], `desktop ${desktop}`);
    assert.equal(await page.title(), 'Brimvale');
    await page.close();
  }
});

test('head order, body class, entry module and the fixed texts of the shell', async () => {
  const { page } = await openEditor();
  const head = await page.evaluate(() => {
    const items = [...document.head.querySelectorAll('script[src], link[rel="stylesheet"]')]
      .filter((el) => !el.id && !el.dataset.fontLink) // the fonts links are added later by the page itself
      .map((el) => el.getAttribute('src') || el.getAttribute('href'));
    const last = document.body.lastElementChild;
    return { items, last: last.tagName + ' ' + last.type + ' ' + last.getAttribute('src'), classes: document.body.className };
  });
  assert.deepEqual(head.items, ['/app-config.js', '/assets/css/base.css', '/assets/css/components.css', '/assets/css/canvas.css']);
  assert.equal(head.last, 'SCRIPT module /assets/js/app.js');
  assert.match(head.classes, /\bdesign-mode\b/);

  const fixed = [
    ['tool-select', 'data-tooltip', 'Select (V)'],
    ['tool-hand', 'data-tooltip', 'Hand (H)'],
    ['tool-frame', 'data-tooltip', 'Frame (F)'],
    ['tool-connect', 'data-tooltip', 'Connect — link to a screen'],
    ['tool-comment', 'data-tooltip', 'Comment (C)'],
    ['project-name', 'placeholder', 'Project name'],
    ['sidebar-toggle', 'data-tooltip', 'Collapse sidebar'],
    ['sidebar-open', 'data-tooltip', 'Open sidebar'],
    ['tool-play', 'data-tooltip', 'Play — preview the selected screen'],
    ['pages-list', 'aria-label', 'Pages'],
    ['ai-prompt', 'placeholder', 'Describe a screen or a change…'],
    ['ai-prompt', 'aria-label', 'Message Claude'],
    ['ai-prompt', 'spellcheck', 'false'],
    ['cmt-input', 'placeholder', 'Add a comment…'],
    ['icon-search', 'placeholder', 'Search icons — e.g. home, user, arrow'],
    ['font-search', 'placeholder', 'Search fonts — e.g. Inter, Poppins, Lora'],
    ['image-search', 'placeholder', 'Search photos — e.g. mountain, office, texture'],
    ['image-search', 'autocomplete', 'off'],
    ['share-close', 'aria-label', 'Close'],
    ['pb-max', 'title', 'Restore down'],
  ];
  const got = await page.evaluate((rows) => rows.map(([id, attr]) => document.getElementById(id)?.getAttribute(attr) ?? null), fixed);
  fixed.forEach(([id, attr, want], i) => assert.equal(got[i], want, `${id} ${attr}`));

  const texts = await page.evaluate(() => ({
    tabs: [...document.querySelectorAll('#mode-tabs .mode-tab')].map((t) => [t.dataset.mode, t.dataset.tooltip]),
    noSel: document.getElementById('no-selection').innerText,
    name: document.getElementById('project-name').value,
    closers: [...document.querySelectorAll('.modal-close')].map((b) => b.textContent),
    zoomLabel: document.getElementById('zoom-label'),
    activeTool: document.querySelector('#toolbar .tool-btn.active').id,
  }));
  assert.deepEqual(texts.tabs, [['design', 'Design'], ['color', 'Color'], ['typography', 'Typography'],
    ['model', 'Model'], ['mock', 'Mock Data'], ['api', 'Provider']]);
  assert.equal(texts.noSel.replace(/\s+/g, ' ').trim(), 'Select an element to edit its properties');
  assert.equal(texts.name, 'Untitled');
  assert.deepEqual(texts.closers, ['×', '×', '×', '×', '×']);
  assert.equal(texts.zoomLabel, null);
  assert.equal(texts.activeTool, 'tool-select');
  await page.close();
});

const SHELL_IDS = ['layers-panel', 'right-rail', 'claude-panel', 'toolbar', 'tool-select', 'toast', 'ruler-h-canvas',
  'ruler-v-canvas', 'ruler-corner', 'canvas', 'props-panel', 'profile-card', 'action-bar', 'actions-card', 'design-view',
  'pages-card', 'top-card', 'nav-card', 'sidebar-open', 'model-board', 'tools-create', 'tool-hand', 'tool-connect',
  'tool-icon', 'nav-home', 'tool-ai', 'btn-export-code', 'profile-share'];

// Each row: the body classes (and tab) to apply, then checks on the boxes.
const GEOMETRY = [
  ['design (at load)', '', [], (b) => {
    near(b['layers-panel'].left, 36, 'left column left'); near(b['layers-panel'].top, 36, 'left column top');
    near(b['layers-panel'].width, 300, 'left column width'); near(b['layers-panel'].bottom, H - 28, 'left column bottom');
    near(b['right-rail'].right, W - 18, 'rail right'); near(b['right-rail'].top, 36, 'rail top');
    near(b['right-rail'].width, 300, 'rail width'); near(b['right-rail'].bottom, H - 28, 'rail bottom');
    assert.ok(b['claude-panel'].left >= W, 'closed Claude panel sits beyond the right edge');
    near(b['claude-panel'].width, 380, 'Claude panel width');
    near(b.toolbar.bottom, H - 20, 'toolbar bottom'); near((b.toolbar.left + b.toolbar.right) / 2, W / 2, 'toolbar centre');
    near(b['tool-select'].width, 38, 'tool button width'); near(b['tool-select'].height, 38, 'tool button height');
    near(b.toast.bottom, H - 76, 'toast bottom'); near((b.toast.left + b.toast.right) / 2, W / 2, 'toast centre');
    assert.deepEqual([b['ruler-h-canvas'].left, b['ruler-h-canvas'].top, b['ruler-h-canvas'].width, b['ruler-h-canvas'].height], [26, 0, W - 26, 26]);
    assert.deepEqual([b['ruler-v-canvas'].left, b['ruler-v-canvas'].top, b['ruler-v-canvas'].width, b['ruler-v-canvas'].height], [0, 26, 26, H - 26]);
    assert.deepEqual([b['ruler-corner'].width, b['ruler-corner'].height], [26, 26]);
    near(b['nav-card'].top - b['top-card'].bottom, 12, 'left cards 12 px apart');
    near(b['action-bar'].top - b['profile-card'].bottom, 10, 'rail cards 10 px apart');
    near(b['props-panel'].bottom, H - 28, 'properties panel takes the rest of the rail');
    near(b['design-view'].bottom, H - 28, 'Layers view takes the rest of the column');
    assert.equal(b['sidebar-open'], null); assert.equal(b['model-board'], null);
  }],
  ['Claude open', 'claude-open', [], (b) => {
    near(b['claude-panel'].right, W - 18, 'Claude panel right'); near(b['claude-panel'].top, 36, 'Claude panel top');
    near(b['claude-panel'].bottom, H - 28, 'Claude panel bottom');
    near(b['right-rail'].right, W - 18 - 392, 'rail moved left by 380 + 12');
    assert.ok(b['right-rail'].right <= b['claude-panel'].left, 'both stay visible');
  }],
  ['sidebar collapsed', 'sidebar-collapsed', [], (b) => {
    assert.equal(b['layers-panel'], null);
    near(b['sidebar-open'].left, 36, 'opener left'); near(b['sidebar-open'].top, 36, 'opener top');
  }],
  ['Model tab', '', ['model'], (b, s) => {
    for (const id of ['toolbar', 'props-panel', 'profile-card', 'action-bar', 'claude-panel', 'canvas', 'ruler-h-canvas', 'ruler-v-canvas', 'ruler-corner', 'design-view', 'pages-card']) {
      assert.equal(b[id], null, `${id} hidden outside Design`);
    }
    assert.ok(b['layers-panel'].bottom < H - 28, 'left column shrinks to its content');
    assert.ok(b['layers-panel'].height <= H - 64);
    assert.deepEqual([b['model-board'].left, b['model-board'].top, b['model-board'].right, b['model-board'].bottom], [0, 0, W, H]);
    assert.deepEqual(s.boardPadding, ['36px', '20px', '20px', '352px']);
    assert.equal(s.design, false);
  }],
  ['Model tab, sidebar collapsed', 'sidebar-collapsed', ['model'], (b, s) => {
    assert.equal(s.boardPadding[3], '20px');
    assert.ok(b['sidebar-open']);
  }],
  ...['connect-mode', 'comment-mode'].map((cls) => [cls, cls, [], (b) => {
    for (const id of ['props-panel', 'profile-card', 'action-bar', 'claude-panel', 'design-view', 'pages-card']) {
      assert.equal(b[id], null, `${id} hidden in ${cls}`);
    }
    for (const id of ['toolbar', 'top-card', 'nav-card', 'canvas']) assert.ok(b[id], `${id} stays in ${cls}`);
  }]),
  ['viewer', 'role-viewer', [], (b, s) => {
    assert.equal(b['tools-create'], null);
    // Hand to Connect is the same step as any two neighbouring groups.
    near(b['tool-connect'].left - b['tool-hand'].right, s.groupStep, 'no gap left by the creation tools');
    assert.equal(s.ctxShown, false, 'no context menu for a viewer');
  }],
  ['public view', 'public-view sidebar-collapsed', [], (b, s) => {
    for (const id of ['layers-panel', 'sidebar-open', 'profile-card', 'tool-ai', 'btn-export-code', 'profile-share', 'claude-panel']) {
      assert.equal(b[id], null, `${id} hidden in a public view`);
    }
    near(b['actions-card'].right, W - 18, 'action cards sit at the right end');
    assert.ok(b['tool-hand']);
  }],
];

test('shell geometry per body class', async () => {
  const { page } = await openEditor();
  const base = await boxes(page, ['tool-icon', 'tool-connect']);
  const groupStep = base['tool-connect'].left - base['tool-icon'].right;
  for (const [name, classes, [mode], check] of GEOMETRY) {
    await page.evaluate(({ classes, mode }) => {
      document.body.className = 'design-mode';
      for (const c of classes.split(' ').filter(Boolean)) document.body.classList.add(c);
      location.hash = mode || 'design';
      document.getElementById('ctx-menu').hidden = false;
    }, { classes, mode });
    await page.waitForFunction((m) => !!document.querySelector(`.mode-tab.active[data-mode="${m}"]`), mode || 'design');
    const b = await boxes(page, SHELL_IDS);
    const s = await page.evaluate(() => {
      const cs = getComputedStyle(document.getElementById('model-board'));
      return {
        boardPadding: [cs.paddingTop, cs.paddingRight, cs.paddingBottom, cs.paddingLeft],
        design: document.body.classList.contains('design-mode'),
        ctxShown: getComputedStyle(document.getElementById('ctx-menu')).display !== 'none',
      };
    });
    await page.evaluate(() => { document.getElementById('ctx-menu').hidden = true; });
    try {
      check(b, { ...s, groupStep });
    } catch (e) {
      e.message = `${name}: ${e.message}`;
      throw e;
    }
  }
  await page.close();
});

test('stacking order of the shell layers', async () => {
  const { page } = await openEditor();
  const z = await page.evaluate(() => {
    const zi = (id) => getComputedStyle(document.getElementById(id)).zIndex;
    return Object.fromEntries(['canvas', 'ruler-h-canvas', 'ruler-corner', 'model-board', 'selection-box', 'snap-guides',
      'layers-panel', 'right-rail', 'claude-panel', 'toolbar', 'sidebar-open', 'play-overlay', 'share-modal',
      'comment-popover', 'flow-popover', 'ctx-menu', 'frame-menu', 'toast'].map((id) => [id, Number(zi(id))]));
  });
  assert.deepEqual(z, {
    canvas: 1, 'ruler-h-canvas': 20, 'ruler-corner': 21, 'model-board': 30, 'selection-box': 50, 'snap-guides': 60,
    'layers-panel': 70, 'right-rail': 70, 'claude-panel': 70, toolbar: 100, 'sidebar-open': 150, 'play-overlay': 200,
    'share-modal': 400, 'comment-popover': 400, 'flow-popover': 400, 'ctx-menu': 1000, 'frame-menu': 1000, toast: 2000,
  });

  // Layers the canvas modules add later take their place by class or id alone.
  const inner = await page.evaluate(() => {
    const world = document.getElementById('canvas');
    const label = Object.assign(document.createElement('div'), { className: 'frame-label' });
    const pin = Object.assign(document.createElement('button'), { className: 'comment-pin' });
    const flow = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    flow.id = 'flow-layer';
    const drop = Object.assign(document.createElement('div'), { id: 'drop-line' });
    world.append(label, flow, pin);
    document.body.append(drop);
    const zi = (el) => Number(getComputedStyle(el).zIndex);
    const out = { label: zi(label), flow: zi(flow), pin: zi(pin), drop: zi(drop) };
    for (const el of [label, flow, pin, drop]) el.remove();
    return out;
  });
  assert.deepEqual(inner, { label: 40, flow: 50, pin: 55, drop: 900 });

  // What actually paints on top, probed by hit-testing the upper element's centre.
  const PROBES = [
    ['toast above a dialog', ['share-modal'], 'toast', 'toast'],
    ['context menu above a dialog', ['export-modal'], 'ctx-menu', 'ctx-menu'],
    ['frame menu above a dialog', ['image-modal'], 'frame-menu', 'frame-menu'],
    ['dialog above the toolbar', ['icon-modal'], 'toolbar', 'icon-modal'],
    ['dialog above Play', ['play-overlay', 'font-modal'], 'right-rail', 'font-modal'],
    ['Play above the panels', ['play-overlay'], 'layers-panel', 'play-overlay'],
    ['toolbar above the world layer', [], 'tool-select', 'tool-select'],
    ['comment popover above Play', ['play-overlay', 'comment-popover'], 'comment-popover', 'comment-popover'],
  ];
  for (const [name, open, probe, want] of PROBES) {
    const top = await page.evaluate(({ open, probe }) => {
      for (const id of open) document.getElementById(id).hidden = false;
      const ctx = document.getElementById('ctx-menu');
      const fm = document.getElementById('frame-menu');
      const cp = document.getElementById('comment-popover');
      Object.assign(ctx.style, { left: '620px', top: '380px' });
      Object.assign(fm.style, { left: '620px', top: '380px' });
      Object.assign(cp.style, { left: '560px', top: '300px' });
      ctx.replaceChildren(Object.assign(document.createElement('div'), { className: 'ctx-item', textContent: 'Copy' }));
      fm.replaceChildren(Object.assign(document.createElement('div'), { className: 'menu-item', textContent: 'iPhone 17' }));
      if (probe === 'ctx-menu' || probe === 'frame-menu') document.getElementById(probe).hidden = false;
      const toast = document.getElementById('toast');
      toast.textContent = 'Saved';
      toast.classList.add('show');
      toast.style.pointerEvents = 'auto'; // only so the probe can hit it
      const r = document.getElementById(probe).getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const path = [];
      for (let el = hit; el; el = el.parentElement) if (el.id) path.push(el.id);
      for (const id of [...open, 'ctx-menu', 'frame-menu']) document.getElementById(id).hidden = true;
      toast.classList.remove('show');
      toast.style.pointerEvents = '';
      return path;
    }, { open, probe });
    assert.ok(top.includes(want), `${name}: hit ${top.join(' < ')}`);
  }
  await page.close();
});

test('tooltips sit below in the side columns and above on the bottom bars; panels slide in 0.25 s', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/editor.html`);
  await page.waitForFunction(editorBooted);
  const t = await page.evaluate(() => {
    const after = (id) => getComputedStyle(document.getElementById(id), '::after');
    return {
      toolbar: [after('tool-hand').top, after('tool-hand').bottom],
      actions: [after('tool-play').top, after('tool-play').bottom],
      rail: [after('nav-logout').top, after('nav-logout').bottom],
      tabs: [after('nav-home').top],
      content: after('tool-hand').content,
      rail25: getComputedStyle(document.getElementById('right-rail')).transitionDuration,
      claude25: getComputedStyle(document.getElementById('claude-panel')).transitionDuration,
      toast02: getComputedStyle(document.getElementById('toast')).transitionDuration,
    };
  });
  assert.equal(t.content, '"Hand (H)"');
  // The resolved top of the label: negative is above its button, positive below.
  assert.ok(parseFloat(t.toolbar[0]) < 0, `toolbar tooltip above (${t.toolbar[0]})`);
  assert.ok(parseFloat(t.actions[0]) < 0, `actions tooltip above (${t.actions[0]})`);
  assert.ok(parseFloat(t.rail[0]) > 0, `rail tooltip below (${t.rail[0]})`);
  assert.ok(parseFloat(t.tabs[0]) > 0, `left column tooltip below (${t.tabs[0]})`);
  assert.equal(t.rail25, '0.25s');
  assert.equal(t.claude25, '0.25s');
  assert.equal(t.toast02, '0.2s');
  assert.deepEqual(problems, []);
  await page.close();
});

test('screenshot of the shell is kept as a test artefact', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/editor.html`);
  await page.waitForFunction(editorBooted);
  await fontsSettled(page);
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, 'editor-shell.png');
  const png = await page.screenshot({ path: file });
  assert.ok(png.length > 10_000, 'a real picture was written');
  assert.deepEqual(problems, []);
  await page.close();
});
