// The canvas renderer in real Chromium: documents in, drawn elements out.
// Layout is the browser's, so sizes and placement are measured here rather
// than predicted. The page runs as in a plain browser (no desktop host). A
// gallery of screenshots goes to test-artifacts/canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startEditor, ROOT } from '../helpers/browser.mjs';
import { loadDesign } from '../helpers/canvas.mjs';
import { MAX_TREE_DEPTH } from '../../desktop/dist/assets/js/tree-depth.js';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/canvas');
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDxbqgNwAAAABJRU5ErkJggg==';
const ICON = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24"><path d="M12 2l3 7h7l-6 4 2 7-6-4-6 4 2-7-6-4h7z" fill="currentColor"/></svg>';

let page;
let problems;
let stop;

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  ({ page, problems, stop } = await startEditor({ desktop: false, allow: [/fonts\.googleapis/] }));
});

after(() => stop?.());

// Builders: a node with its parent set from the tree; roots go on page pg1.
let seq = 0;
function n(type, fields = {}, kids = []) {
  const node = { id: fields.id || `x${++seq}`, type, name: fields.name ?? type, parentId: null, x: 0, y: 0, w: 100, h: 50, visible: true, ...fields };
  if (type !== 'image' && type !== 'instance') node.children = [];
  for (const k of kids) {
    k.parentId = node.id;
    node.children.push(k.id);
  }
  Object.defineProperty(node, 'kids', { value: kids, enumerable: false });
  return node;
}
function design(roots, extra = {}) {
  const nodes = [];
  const walk = (node) => { nodes.push(node); for (const k of node.kids) walk(k); };
  for (const r of roots) {
    r.pageId = 'pg1';
    walk(r);
  }
  return {
    nodes, pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [], ...extra,
  };
}

// Loads a design, applies view settings, renders, then runs `probe` in the page.
async function draw(d, { selected = [], tool = 'select', readonly = false } = {}, probe = () => null, arg = null) {
  await loadDesign(page, d);
  await page.evaluate(async ([sel, t, ro]) => {
    const { state } = await import('/assets/js/state.js');
    const { hooks } = await import('/assets/js/hooks.js');
    state.selected = new Set(sel);
    state.tool = t;
    state.readonly = ro;
    hooks.render();
  }, [selected, tool, readonly]);
  return page.evaluate(probe, arg);
}

const box = (id) => {
  const el = document.getElementById('node-' + id);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
};

test('ids, data-id, classes, labels and mirrors', async () => {
  const master = n('container', { id: 'm', name: 'Card', componentId: 'cmp1', layout: 'column', w: 120, h: 60 }, [
    n('text', { id: 'mt', text: 'In card' }),
  ]);
  const d = design([
    n('section', { id: 's', name: 'Flows', x: 0, y: 0, w: 900, h: 900 }, [
      n('frame', { id: 'f', name: '<b>home</b>', x: 20, y: 40, w: 390, h: 600, layout: 'stack' }, [
        n('text', { id: 't', text: 'Tap', action: { type: 'navigate', targetFrameId: 'f2' } }),
        n('instance', { id: 'i', componentId: 'cmp1', y: 100 }),
        n('instance', { id: 'j', componentId: 'gone', y: 200 }),
      ]),
      n('frame', { id: 'f2', name: '', x: 450, y: 40, w: 390, h: 600 }),
    ]),
    master,
  ], { components: [{ id: 'cmp1', name: 'Card', rootId: 'm' }] });
  const got = await draw(d, { selected: ['f'] }, () => {
    const el = (id) => document.getElementById(id);
    const cls = (id) => [...el(id).classList].sort().join(' ');
    const inst = el('node-i');
    return {
      f: [el('node-f').dataset.id, cls('node-f')],
      t: cls('node-t'),
      s: cls('node-s'),
      m: cls('node-m'),
      i: cls('node-i'),
      j: cls('node-j'),
      jKids: el('node-j').children.length,
      mirrors: [...inst.querySelectorAll('.ghost')].map((g) => [g.id, g.dataset.playId, [...g.classList].sort().join(' '), g.textContent]),
      labels: [...document.querySelectorAll('#canvas .frame-label')].map((l) => [l.id, l.textContent, [...l.classList].sort().join(' '), l.parentElement.id]),
      // Sections are painted behind everything else.
      order: [...document.querySelectorAll('#canvas > .node')].map((x) => x.id),
      ids: new Set([...document.querySelectorAll('#canvas [id]')].map((x) => x.id)).size === document.querySelectorAll('#canvas [id]').length,
    };
  });
  assert.deepEqual(got.f, ['f', 'frame node selected']);
  assert.equal(got.t, 'has-action node text-node');
  assert.equal(got.s, 'node section');
  assert.equal(got.m, 'container is-component node');
  assert.equal(got.i, 'instance is-instance node');
  assert.equal(got.j, 'instance instance-missing is-instance node');
  assert.equal(got.jKids, 0);
  assert.deepEqual(got.mirrors, [['', 'mt', 'ghost node text-node', 'In card']]);
  assert.deepEqual(got.labels, [
    ['frame-label-f', '<b>home</b>', 'frame-label selected', 'node-s'],
    ['frame-label-f2', 'Frame', 'frame-label', 'node-s'],
    ['frame-label-s', 'Flows', 'frame-label section-label', 'canvas'],
  ], 'beside their nodes, names as text, "Frame" for none');
  assert.deepEqual(got.order, ['node-s', 'node-m']);
  assert.equal(got.ids, true, 'no id is drawn twice');
});

test('free children are absolute at x, y; laid-out and single children follow the layout', async () => {
  const d = design([
    n('stack', { id: 'st', x: 10, y: 20, w: 300, h: 200, strokeW: 0 }, [n('container', { id: 'a', x: 30, y: 40, w: 50, h: 20 })]),
    n('container', { id: 'r', x: 400, y: 20, w: 300, h: 100, layout: 'row', gap: 10, padding: { t: 5, l: 5 } }, [
      n('container', { id: 'b', x: 999, y: 999, w: 50, h: 20 }), n('container', { id: 'c', w: 60, h: 30 }),
    ]),
    n('container', { id: 'one', x: 10, y: 300, w: 200, h: 100, alignment: { h: 'center', v: 'bottom' } }, [
      n('container', { id: 'only', x: 70, y: 70, w: 40, h: 20 }),
    ]),
  ]);
  const got = await draw(d, {}, () => {
    const st = (id) => getComputedStyle(document.getElementById('node-' + id));
    const b = (id) => document.getElementById('node-' + id).getBoundingClientRect();
    const rel = (id, parent) => ({ x: Math.round(b(id).x - b(parent).x), y: Math.round(b(id).y - b(parent).y) });
    return {
      a: [st('a').position, rel('a', 'st')],
      b: [st('b').position, rel('b', 'r')], c: rel('c', 'r'),
      only: [st('only').position, rel('only', 'one')],
    };
  });
  assert.deepEqual(got.a, ['absolute', { x: 30, y: 40 }]);
  assert.deepEqual(got.b, ['relative', { x: 5, y: 5 }], 'x, y ignored in a row');
  assert.deepEqual(got.c, { x: 65, y: 5 }, 'after the first child and the gap');
  assert.deepEqual(got.only, ['relative', { x: 80, y: 80 }], 'a single child aligned centre-bottom');
});

test('fill children share free space in rows, take a line in wraps; texts keep their content size', async () => {
  const kids = () => [n('container', { w: 50, h: 20 }), n('container', { id: `mid${++seq}`, w: 10, h: 20, wMode: 'fill' }), n('container', { w: 50, h: 20 })];
  const rowKids = kids();
  const wrapKids = kids();
  const d = design([
    n('container', { id: 'row', x: 0, y: 0, w: 300, h: 40, layout: 'row', gap: 10 }, rowKids),
    n('container', { id: 'wrap', x: 0, y: 100, w: 300, h: 200, layout: 'wrap', gapH: 10, gapV: 10 }, wrapKids),
    n('container', { id: 'trow', x: 400, y: 0, w: 300, h: 40, layout: 'row' }, [n('text', { id: 'tr', text: 'Hi', autoSize: true, wMode: 'fill' })]),
    n('container', { id: 'tcol', x: 400, y: 100, w: 300, h: 300, layout: 'column' }, [n('text', { id: 'tc', text: 'Hi', autoSize: true, hMode: 'fill' })]),
    n('container', { id: 'holder', x: 0, y: 400, w: 200, h: 150, padding: { t: 10, r: 10, b: 10, l: 10 } }, [n('stack', { id: 'legacy', w: 20, h: 20 })]),
  ]);
  const got = await draw(d, {}, ([rowIds, wrapIds]) => {
    const b = (id) => document.getElementById('node-' + id).getBoundingClientRect();
    return {
      row: rowIds.map((id) => Math.round(b(id).width)),
      wrap: wrapIds.map((id) => [Math.round(b(id).width), Math.round(b(id).y - b('wrap').y)]),
      tr: Math.round(b('tr').width), tc: Math.round(b('tc').height),
      legacy: [Math.round(b('legacy').width), Math.round(b('legacy').height)],
    };
  }, [rowKids.map((k) => k.id), wrapKids.map((k) => k.id)]);
  assert.deepEqual(got.row, [50, 180, 50], 'the middle child takes the free width');
  assert.deepEqual(got.wrap, [[50, 0], [300, 30], [50, 60]], 'in a wrap it takes a whole line');
  assert.ok(got.tr > 5 && got.tr < 60, `auto-width text keeps its content width (${got.tr})`);
  assert.ok(got.tc > 5 && got.tc < 40, `text keeps its content height in a column (${got.tc})`);
  assert.deepEqual(got.legacy, [180, 130], 'a legacy stack fills its single-child container');
});

test('nodes that share a look keep their own values, and a redraw takes every change', async () => {
  // Pairs that differ in one value, or hold the same values in other properties.
  const box = (id, fields) => n('container', { id, w: 60, h: 20, ...fields });
  const pad = { t: 4, r: 8, b: 4, l: 8 };
  const d = design([n('frame', { id: 'f', w: 300, h: 600, layout: 'column', gap: 4 }, [
    box('padded', { padding: pad }), box('spaced', { margin: pad }),
    box('ink1', { fill: '#112233', radius: 8 }), box('ink2', { fill: '#112234', radius: 8 }),
    box('dash', { strokeW: 2, strokeStyle: 'dashed', stroke: '#000000' }), box('line', { strokeW: 2, strokeStyle: 'solid', stroke: '#000000' }),
    n('text', { id: 't14', text: 'same', fontSize: 14 }), n('text', { id: 't15', text: 'same', fontSize: 15 }),
    box('twin1', { fill: '#445566' }), box('twin2', { fill: '#445566' }),
  ])]);
  const look = () => {
    const out = {};
    for (const el of document.querySelectorAll('#canvas .node[data-id]')) {
      const cs = getComputedStyle(el);
      out[el.dataset.id] = {
        id: el.id, padding: cs.paddingLeft, margin: cs.marginLeft, fill: cs.backgroundColor, radius: cs.borderTopLeftRadius,
        border: cs.borderTopStyle, size: cs.fontSize, text: el.textContent, css: el.style.cssText,
      };
    }
    return out;
  };
  const drawn = await draw(d, {}, look);
  assert.deepEqual([drawn.padded.padding, drawn.padded.margin, drawn.spaced.padding, drawn.spaced.margin], ['8px', '0px', '0px', '8px']);
  assert.deepEqual([drawn.ink1.fill, drawn.ink2.fill, drawn.ink1.radius], ['rgb(17, 34, 51)', 'rgb(17, 34, 52)', '8px']);
  assert.deepEqual([drawn.dash.border, drawn.line.border], ['dashed', 'solid']);
  assert.deepEqual([drawn.t14.size, drawn.t15.size, drawn.t14.text, drawn.t15.text], ['14px', '15px', 'same', 'same']);
  assert.equal(drawn.twin1.css, drawn.twin2.css, 'one look, one style');
  assert.deepEqual([drawn.twin1.id, drawn.twin2.id], ['node-twin1', 'node-twin2']);
  // One of two twins changes: the next full render draws the change on it alone.
  const again = await page.evaluate(async () => {
    const [{ getNode }, { hooks }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]);
    getNode('twin2').fill = '#aabbcc';
    hooks.render();
    return ['twin1', 'twin2'].map((id) => getComputedStyle(document.getElementById('node-' + id)).backgroundColor);
  });
  assert.deepEqual(again, ['rgb(68, 85, 102)', 'rgb(170, 187, 204)']);
});

test('scrolling containers, fills, gradients, borders and shadows as the browser computes them', async () => {
  const d = design([
    n('container', { id: 'sw', layout: 'wrap', scroll: true }),
    n('container', { id: 'sr', y: 60, layout: 'row', scroll: true }),
    n('container', { id: 'sc', y: 120, layout: 'column', scroll: 'vertical' }),
    n('container', { id: 'var', y: 180, colorId: 'c1', fill: '#ff0000' }),
    n('container', { id: 'grad', y: 240, fillType: 'radial', gradient: { stops: [{ color: '#ff0000', pos: 0 }, { color: '#0000ff', pos: 100 }] } }),
    n('image', { id: 'img', y: 300, src: PNG, fit: 'contain', strokeW: 2, strokeColorId: 'c2', shadows: [{ x: 1, y: 2, blur: 3, spread: 0, alpha: 0.5 }] }),
    n('frame', { id: 'fr', x: 200, w: 100, h: 100, fill: 'red;background-image:url(http://127.0.0.1:9/x.png)' }),
  ], {
    colors: [
      { id: 'c1', name: 'half', fillType: 'solid', fill: '#abc', alpha: 0.5 },
      { id: 'c2', name: 'ink', fillType: 'solid', fill: '#123456', alpha: 1 },
    ],
  });
  const got = await draw(d, {}, () => {
    const el = (id) => document.getElementById('node-' + id);
    const cs = (id) => getComputedStyle(el(id));
    return {
      sw: [el('sw').classList.contains('scrolls'), cs('sw').overflowX],
      sr: [el('sr').classList.contains('scrolls'), cs('sr').overflowX, cs('sr').overflowY],
      sc: [el('sc').classList.contains('scrolls'), cs('sc').overflowX, cs('sc').overflowY],
      var: cs('var').backgroundColor,
      grad: cs('grad').backgroundImage,
      img: [cs('img').backgroundImage.slice(0, 26), cs('img').backgroundSize, cs('img').borderTopColor, cs('img').borderTopWidth, cs('img').boxShadow],
      fr: [cs('fr').backgroundColor, cs('fr').backgroundImage],
    };
  });
  assert.deepEqual(got.sw, [false, 'visible'], 'a wrap never scrolls');
  assert.deepEqual(got.sr, [true, 'auto', 'hidden']);
  assert.deepEqual(got.sc, [true, 'hidden', 'auto']);
  assert.equal(got.var, 'rgba(170, 187, 204, 0.5)', 'three-digit hex at alpha 0.5 expanded');
  assert.equal(got.grad, 'radial-gradient(circle, rgb(255, 0, 0) 0%, rgb(0, 0, 255) 100%)');
  assert.deepEqual(got.img, ['url("data:image/png;base64', 'contain', 'rgb(18, 52, 86)', '2px', 'rgba(0, 0, 0, 0.5) 1px 2px 3px 0px']);
  assert.deepEqual(got.fr, ['rgb(0, 0, 186)', 'none'], 'a fill that is not a colour reaches CSS only as numbers');
});

test('repeats draw one editable set and copies per item; an empty list draws the template dimmed', async () => {
  const model = { id: 'm1', name: 'Item', properties: [
    { id: 'p1', name: 'title', type: { base: 'String', args: [] } },
    { id: 'p2', name: 'hot', type: { base: 'bool', args: [] } },
  ] };
  const items = [{ title: 'One', hot: true }, { title: 'Two', hot: false }, { title: 'Three', hot: true }];
  const list = n('container', { id: 'list', layout: 'column', w: 200, h: 300, repeat: { source: 'items', as: 'item' } }, [
    n('text', { id: 'title', text: 'x', bind: { text: 'item.title' } }),
    n('text', { id: 'flag', text: 'hot', showIf: { path: 'item.hot', op: 'truthy' } }),
  ]);
  const empty = n('container', { id: 'none', x: 300, layout: 'column', w: 200, h: 100, repeat: { source: 'nothing', as: 'item' } }, [
    n('text', { id: 'tmpl', text: 'template' }),
  ]);
  const d = design([list, empty], {
    models: [model],
    mockSets: [
      { id: 'mock1', name: 'items', modelId: 'm1', kind: 'list', count: 3, data: items },
      { id: 'mock2', name: 'nothing', modelId: 'm1', kind: 'list', count: 0, data: [] },
    ],
  });
  const got = await draw(d, {}, () => {
    const real = document.getElementById('node-title');
    const copies = [...document.querySelectorAll('#node-list > .repeat-copy')];
    return {
      real: [real.textContent, real.dataset.scope !== undefined, real.classList.contains('ghost')],
      copies: copies.map((c) => [c.dataset.id, c.textContent, c.id, c.dataset.scope !== undefined && c.dataset.scope !== real.dataset.scope]),
      flags: [...document.querySelectorAll('#node-list > [data-id="flag"]')].map((c) => c.classList.contains('repeat-copy')),
      scopes: new Set([...document.querySelectorAll('#node-list [data-scope]')].map((c) => c.dataset.scope)).size,
      empty: [document.getElementById('node-none').classList.contains('repeat-empty'), document.querySelectorAll('#node-none > .node').length],
    };
  });
  assert.deepEqual(got.real, ['One', true, false]);
  assert.deepEqual(got.copies, [['title', 'Two', '', true], ['title', 'Three', '', true], ['flag', 'hot', '', true]],
    'copies of the second and third items; the second item\'s flag fails its condition and is not drawn');
  assert.deepEqual(got.flags, [false, true], 'the first item\'s flag is real, the third\'s a copy');
  assert.equal(got.scopes, 3);
  assert.deepEqual(got.empty, [true, 1]);
});

test('conditions, folds and the selection overlay', async () => {
  const d = design([
    n('frame', { id: 'f852', w: 390, h: 852, screenH: 852 }, [n('text', { id: 'hid', text: 'gone', showIf: { path: 'nothing.here', op: 'truthy' } })]),
    n('frame', { id: 'f1200', x: 400, w: 390, h: 1200, screenH: 852 }),
    n('frame', { id: 'fnew', x: 800, w: 390, h: 700 }),
    n('text', { id: 'auto', x: 0, y: 1300, text: 'auto', autoSize: true }),
    n('container', { id: 'hug', y: 1400, w: 10, h: 40, wMode: 'hug' }, [n('container', { w: 80, h: 40 })]),
    n('container', { id: 'lock', y: 1500, locked: true }),
    n('instance', { id: 'inst', y: 1600, componentId: 'gone' }),
  ]);
  const sel = ['f852', 'auto', 'hug', 'lock', 'inst'];
  const probe = () => {
    const el = (id) => document.getElementById('node-' + id);
    const handles = (id) => {
      const o = el(id).querySelector(':scope > .sel-handles');
      if (!o) return null;
      return [...o.children].map((h) => h.dataset.handle || `r-${h.dataset.radius}`);
    };
    const fold = (id) => el(id).querySelector(':scope > .screen-fold')?.style.top ?? null;
    return {
      hid: el('hid').classList.contains('cond-hidden'),
      folds: [fold('f852'), fold('f1200'), fold('fnew')],
      handles: Object.fromEntries(['f852', 'auto', 'hug', 'lock', 'inst'].map((id) => [id, [el(id).classList.contains('selected'), handles(id)]])),
      radius: [...el('hug').querySelectorAll('.radius-handle')].map((h) => [h.dataset.radius, h.style.left, h.style.top]),
    };
  };
  const got = await draw(d, { selected: sel }, probe);
  assert.equal(got.hid, true);
  assert.deepEqual(got.folds, [null, '852px', null]);
  assert.deepEqual(got.handles, {
    f852: [true, ['s']], auto: [true, []], hug: [true, ['n', 's', 'r-nw', 'r-ne', 'r-sw', 'r-se']], lock: [true, null], inst: [true, []],
  });
  assert.deepEqual(got.radius, [['nw', '10px', '10px'], ['ne', '70px', '10px'], ['sw', '10px', '30px'], ['se', '70px', '30px']]);
  for (const view of [{ tool: 'connect' }, { readonly: true }]) {
    const only = await draw(d, { selected: sel, ...view }, probe);
    for (const id of sel) assert.deepEqual(only.handles[id], [true, null], `${JSON.stringify(view)} ${id}`);
  }
  const comment = await draw(d, { selected: sel, tool: 'comment' }, probe);
  for (const id of sel) assert.deepEqual(comment.handles[id], [false, null], `comment tool ${id}`);
});

// The time limit only guards against a hang; how long it takes is measured in bench/canvas.mjs.
test('a master holding instances of itself stops at the depth limit or the mirror budget', { timeout: 60_000 }, async () => {
  const chain = n('container', { id: 'loop', name: 'Loop', componentId: 'cmp1', layout: 'column', w: 100, h: 40 }, [
    n('instance', { id: 'self', componentId: 'cmp1' }),
  ]);
  const got = await draw(design([chain], { components: [{ id: 'cmp1', name: 'Loop', rootId: 'loop' }] }), {}, () => {
    let depth = 0;
    let el = document.getElementById('node-self');
    while (el) {
      const next = el.querySelector(':scope > .node.instance');
      if (!next) break;
      depth++;
      el = next;
    }
    return { depth, missing: el.classList.contains('instance-missing'), total: document.querySelectorAll('#canvas .node').length };
  });
  assert.deepEqual([got.depth, got.missing], [17, true], 'bodies at depths 0 to 16, then the missing mark');
  const twice = n('container', { id: 'loop2', name: 'Twice', componentId: 'cmp2', layout: 'row', w: 100, h: 40 }, [
    n('instance', { id: 'a2', componentId: 'cmp2' }), n('instance', { id: 'b2', componentId: 'cmp2' }),
  ]);
  const wide = await draw(design([twice], { components: [{ id: 'cmp2', name: 'Twice', rootId: 'loop2' }] }), {}, async () => {
    const { MIRROR_BUDGET } = await import('/assets/js/canvas-draw-rules.js');
    // Each instance's level: how many instances hold it.
    const level = (el) => { let k = 0; for (let p = el.parentElement; p && p.id !== 'canvas'; p = p.parentElement) if (p.matches('.node.instance')) k++; return k; };
    const levels = (sel) => [...document.querySelectorAll(sel)].map(level);
    const drawn = levels('#canvas .node.instance:not(.instance-missing)');
    const missing = levels('#canvas .node.instance-missing');
    return {
      bodies: drawn.length,
      missing: missing.length,
      budget: MIRROR_BUDGET,
      deepestDrawn: Math.max(...drawn),
      shallowestMissing: Math.min(...missing),
      firstLevel: ['a2', 'b2'].map((id) => {
        const el = document.getElementById('node-' + id);
        return [el.classList.contains('instance-missing'), [...el.querySelectorAll(':scope > .node.instance')].map((c) => c.classList.contains('instance-missing'))];
      }),
    };
  });
  assert.equal(wide.bodies, wide.budget, 'exactly the budget of bodies is drawn, not 2^17');
  assert.ok(wide.missing > 0);
  // The budget goes level by level: both instances of the master and both copies inside each are drawn,
  // and no copy is drawn deeper than one left missing.
  assert.deepEqual(wide.firstLevel, [[false, [false, false]], [false, [false, false]]]);
  assert.ok(wide.deepestDrawn <= wide.shallowestMissing, `drawn down to level ${wide.deepestDrawn}, missing from level ${wide.shallowestMissing}`);
});

test('a master near the depth limit holding an instance of itself draws, its mirrors ending past the limit', { timeout: 60_000 }, async () => {
  // Levels L1 … L250, the master's root on top and an instance of it at the bottom: 251 levels, within the limit.
  let deepest = n('container', { id: 'deep250', layout: 'column', w: 100, h: 40 }, [n('instance', { id: 'again', componentId: 'cmpD' })]);
  for (let i = 249; i >= 1; i--) deepest = n('container', { id: `deep${i}`, layout: 'column', w: 100, h: 40, ...(i === 1 ? { componentId: 'cmpD' } : {}) }, [deepest]);
  const got = await draw(design([deepest], { components: [{ id: 'cmpD', name: 'Deep', rootId: 'deep1' }] }), {}, () => {
    const levels = (el) => { let k = 0; for (let p = el; p && p.id !== 'canvas'; p = p.parentElement) if (p.classList.contains('node')) k++; return k; };
    const all = [...document.querySelectorAll('#canvas .node')];
    return {
      deepest: Math.max(...all.map(levels)),
      drawnInstances: document.querySelectorAll('#canvas .node.instance:not(.instance-missing)').length,
      missing: [...document.querySelectorAll('#canvas .node.instance-missing')].map(levels),
    };
  });
  assert.equal(got.drawnInstances, 1, 'the instance in the document draws its body');
  // The instance at level 251 mirrors levels 2 … 250 below it, then its own mirrored copy at level 501.
  assert.deepEqual(got.missing, [251 + 249 + 1], 'the mirrored instance inside it is past the limit and shows as missing');
  assert.ok(got.deepest <= 2 * MAX_TREE_DEPTH, `nested ${got.deepest} levels`);
});

// One markup with its own ids and every kind of reference to them: a gradient by url(), a use link, a class and an id in its style sheet.
const LINKED = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 24 24">'
  + '<style>.dot { fill: url(#grad); } #bar { opacity: 0.5; }</style>'
  + '<defs><linearGradient id="grad"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient>'
  + '<clipPath id="clip"><rect width="12" height="24"/></clipPath></defs>'
  + '<g id="g"><rect id="bar" width="24" height="4" fill="url(#grad)" clip-path="url(#clip)"/><circle class="dot" cx="12" cy="12" r="6"/></g>'
  + '<use href="#g" y="6"/><use xlink:href="#bar" y="12"/></svg>';

test('one icon markup drawn many times puts each id on the canvas once, and every reference finds its own drawing', async () => {
  const master = n('container', { id: 'im', name: 'Badge', componentId: 'cmpI', layout: 'row', w: 60, h: 30 }, [n('icon', { id: 'mi', svg: LINKED, w: 24, h: 24 })]);
  const d = design([
    n('frame', { id: 'fi', name: 'icons', x: 0, y: 0, w: 390, h: 300, layout: 'column' }, [
      n('icon', { id: 'i1', svg: LINKED, w: 24, h: 24 }), n('icon', { id: 'i2', svg: LINKED, w: 24, h: 24 }),
      n('instance', { id: 'ii1', componentId: 'cmpI' }), n('instance', { id: 'ii2', componentId: 'cmpI' }),
    ]),
    master,
  ], { components: [{ id: 'cmpI', name: 'Badge', rootId: 'im' }] });
  const probe = () => {
    const canvas = document.getElementById('canvas');
    const ids = [...canvas.querySelectorAll('[id]')].map((el) => el.id);
    const icons = [...canvas.querySelectorAll('.node.icon > svg')];
    const refs = [];
    for (const svg of icons) {
      for (const el of svg.querySelectorAll('*')) {
        for (const attr of el.attributes) {
          const m = /^url\(#(.+)\)$/.exec(attr.value) || (attr.localName === 'href' ? /^#(.+)$/.exec(attr.value) : null);
          if (!m) continue;
          const target = document.getElementById(m[1]);
          refs.push(!!target && target.closest('svg') === svg);
        }
      }
    }
    const rule = (svg, sel) => getComputedStyle(svg.querySelector(sel));
    return {
      icons: icons.length,
      dupes: ids.filter((id, i) => ids.indexOf(id) !== i),
      refs,
      // The style sheet of each drawing still reaches its own elements.
      styled: icons.map((svg) => [rule(svg, 'circle').fill.includes(svg.id), rule(svg, 'rect[clip-path]').opacity]),
      prefixes: icons.map((svg) => svg.id),
    };
  };
  const got = await draw(d, {}, probe);
  assert.equal(got.icons, 5, 'two icons, two mirrored in instances, the master’s own');
  assert.deepEqual(got.dupes, []);
  assert.equal(got.refs.length, 5 * 4);
  assert.ok(got.refs.every(Boolean), JSON.stringify(got.refs));
  assert.deepEqual(got.styled, Array(5).fill([true, '0.5']));
  // A redraw gives every drawing the ids it had.
  const again = await draw(d, {}, probe);
  assert.deepEqual(again.prefixes, got.prefixes);
});

test('updateNodeEl restyles one element in place; texts and fill boxes fold their measured size back', async () => {
  const d = design([
    n('container', { id: 'p', x: 10, y: 10, w: 200, h: 200, layout: 'stack' }, [
      n('container', { id: 'child', x: 5, y: 5, w: 50, h: 50 }, [n('text', { id: 'deep', text: 'inner', autoSize: true })]),
    ]),
    n('container', { id: 'col', x: 300, w: 240, h: 100, layout: 'column' }, [n('container', { id: 'filler', w: 10, h: 30, wMode: 'fill' })]),
  ]);
  const got = await draw(d, { selected: ['child'] }, async () => {
    const { state, getNode } = await import('/assets/js/state.js');
    const { updateNodeEl } = await import('/assets/js/render.js');
    const inner = document.getElementById('node-deep');
    const node = getNode('child');
    node.x = 70;
    node.fill = '#00ff00';
    node.rotation = 45;
    updateNodeEl(node);
    const el = document.getElementById('node-child');
    return {
      same: document.getElementById('node-deep') === inner,
      style: [el.style.left, el.style.backgroundColor, el.style.transform],
      deep: [getNode('deep').w > 10, getNode('deep').h > 5, getNode('deep').w === inner.offsetWidth],
      filler: getNode('filler').w,
      history: state.history.length,
    };
  });
  assert.equal(got.same, true, 'children are not rebuilt');
  assert.deepEqual(got.style, ['70px', 'rgb(0, 255, 0)', 'rotate(45deg)']);
  assert.deepEqual(got.deep, [true, true, true]);
  assert.equal(got.filler, 240, 'a fill width folds back into w');
});

test('redrawing only the changed screens lays out and measures exactly as a full render', async () => {
  const d = () => design([
    n('frame', { id: 'f1', x: 0, w: 300, h: 400, screenH: 400, layout: 'stack' }, [
      n('container', { id: 'hug', x: 10, y: 10, w: 10, h: 10, wMode: 'hug', hMode: 'hug', layout: 'row', gap: 4, padding: { t: 6, r: 6, b: 6, l: 6 } }, [
        n('text', { id: 'word', text: 'Short', autoSize: true, fontSize: 16 }),
      ]),
    ]),
    n('frame', { id: 'f2', x: 400, w: 300, h: 400, screenH: 400, layout: 'column', gap: 8 }, [
      n('container', { id: 'fill', w: 10, h: 30, wMode: 'fill', fill: '#d0e0ff' }),
      n('instance', { id: 'inst', componentId: 'cmp1' }),
    ]),
    n('frame', { id: 'f3', x: 800, w: 300, h: 400, screenH: 400 }, [
      n('container', { id: 'card', componentId: 'cmp1', w: 10, h: 10, wMode: 'hug', hMode: 'hug', layout: 'column', fill: '#1e1f24' }, [
        n('text', { id: 'cardText', text: 'Card', autoSize: true, color: '#ffffff' }),
      ]),
    ]),
    n('frame', { id: 'f4', x: 1200, w: 300, h: 400, screenH: 400 }, [n('text', { id: 'still', text: 'Untouched', autoSize: true })]),
  ], { components: [{ id: 'cmp1', name: 'Card', rootId: 'card' }] });
  // [what, change, screens drawn again, nodes drawn]: a screen is patched where
  // it can be, yet every size it measures must come out as a full render's.
  const cases = [
    ['a text grows inside a hug box', "getNode('word').text = 'A much longer line of text'", ['f1'], ['word']],
    ['a word appended to a hug row: only it is drawn, and the row measures wider', "state.nodes.push({ id: 'word2', type: 'text', parentId: 'hug', children: [], x: 0, y: 0, w: 10, h: 10, text: 'and more words', autoSize: true, fontSize: 16, visible: true }); getNode('hug').children.push('word2')", ['f1'], ['word2']],
    ['a master grows: its instance in another screen follows', "getNode('cardText').text = 'A card with more words'", ['f2', 'f3'], ['card', 'cardText', 'f2', 'f3', 'fill', 'inst']],
    ['a fill child added to a column beside an instance', "state.nodes.push({ id: 'fill2', type: 'container', parentId: 'f2', children: [], x: 0, y: 0, w: 10, h: 20, wMode: 'fill', visible: true }); getNode('f2').children.push('fill2')", ['f2'], ['fill2']],
  ];
  for (const [what, change, redrawn, drawnIds] of cases) {
    await loadDesign(page, d());
    const got = await page.evaluate(async ([code]) => {
      const { state, getNode } = await import('/assets/js/state.js');
      const { render, redraw } = await import('/assets/js/render.js');
      const { hooks, setHooks } = await import('/assets/js/hooks.js');
      const roots = ['f1', 'f2', 'f3', 'f4'];
      // Every drawn node element gets its handlers once.
      const attach = hooks.attachNodeEvents;
      const drawnNow = [];
      setHooks({ attachNodeEvents: (el, x) => { drawnNow.push(x.id); attach(el, x); } });
      // A screen drawn again may keep the elements that come out equal: it counts as drawn again when any element changed.
      const drawing = (id) => {
        const out = [];
        const walk = (x) => { out.push(x); for (const c of x.childNodes) walk(c); };
        const el = document.getElementById('node-' + id);
        if (el) walk(el);
        return out;
      };
      const before = roots.map(drawing);
      // eslint-disable-next-line no-new-func
      new Function('state', 'getNode', code)(state, getNode);
      redraw();
      setHooks({ attachNodeEvents: attach });
      const picture = () => ({
        html: [...document.getElementById('canvas').children].filter((el) => el.matches('.node, .frame-label')).map((el) => el.outerHTML).join('\n'),
        nodes: JSON.stringify(state.nodes),
      });
      const incremental = picture();
      const again = roots.filter((id, i) => {
        const now = drawing(id);
        return now.length !== before[i].length || now.some((el, k) => el !== before[i][k]);
      });
      render();
      return { incremental, full: picture(), again, hug: getNode('hug').w, card: getNode('inst').w, drawn: drawnNow.sort() };
    }, [change]);
    assert.deepEqual(got.again, redrawn, `${what}: screens drawn again`);
    assert.deepEqual(got.drawn, drawnIds, `${what}: nodes drawn`);
    assert.equal(got.incremental.html, got.full.html, what);
    assert.equal(got.incremental.nodes, got.full.nodes, `${what}: measured sizes`);
    assert.ok(got.hug > 40 && got.card > 20, `${what}: sizes were measured (${got.hug}, ${got.card})`);
  }
});

test('each full render fires flow:render once; fitView fits, and leaves an empty page alone', async () => {
  const d = design([n('container', { id: 'sq', x: 50, y: 50, w: 100, h: 100 })]);
  const got = await draw(d, {}, async () => {
    const { state } = await import('/assets/js/state.js');
    const { render } = await import('/assets/js/render.js');
    const { fitView } = await import('/assets/js/viewport.js');
    const { switchPage } = await import('/assets/js/pages.js');
    let fired = 0;
    document.addEventListener('flow:render', () => { fired += 1; });
    render();
    fitView();
    const fit = { zoom: state.zoom, transform: document.getElementById('canvas').style.transform };
    switchPage('pg2');
    const before = [state.panX, state.panY, state.zoom];
    fitView();
    return { fired, fit, emptyUnchanged: JSON.stringify(before) === JSON.stringify([state.panX, state.panY, state.zoom]) };
  });
  assert.ok(got.fired >= 1);
  assert.equal(got.fit.zoom, 4);
  assert.match(got.fit.transform, /^translate\(.+px, ?.+px\) scale\(4\)$/);
  assert.equal(got.emptyUnchanged, true);
  assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
});

test('screenshot gallery of what the canvas draws', async () => {
  const model = { id: 'm1', name: 'Row', properties: [{ id: 'p1', name: 'label', type: { base: 'String', args: [] } }] };
  const card = n('container', { id: 'card', name: 'Card', componentId: 'cmp1', layout: 'column', gap: 6, w: 160, h: 80, fill: '#1e1f24', radius: 12, padding: { t: 10, r: 10, b: 10, l: 10 } }, [
    n('text', { text: 'Component', color: '#ffffff', autoSize: true }), n('icon', { svg: ICON, w: 24, h: 24, colorId: 'c1' }),
  ]);
  const screen = n('frame', { id: 'screen', name: 'gallery', x: 0, y: 0, w: 390, h: 1000, screenH: 844, layout: 'column', gap: 12, padding: { t: 16, r: 16, b: 16, l: 16 } }, [
    n('container', { name: 'solid', w: 10, h: 40, wMode: 'fill', fill: '#5b8af5', radius: 8 }),
    n('container', { name: 'linear', w: 10, h: 40, wMode: 'fill', fillType: 'linear', gradient: { angle: 90, stops: [{ color: '#ff6b6b', pos: 0 }, { color: '#5b8af5', pos: 100, alpha: 0.6 }] }, radius: 20 }),
    n('container', { name: 'radial', w: 60, h: 60, fillType: 'radial', shape: 'circle', gradient: { stops: [{ color: '#ffffff', pos: 0 }, { color: '#1ecc7a', pos: 100 }] } }),
    n('container', { name: 'shadow', w: 120, h: 40, fill: '#ffffff', radius: 6, shadows: [{ x: 0, y: 6, blur: 16, spread: 0, alpha: 0.35 }, { x: 0, y: 0, blur: 0, spread: 2, colorId: 'c1', alpha: 1 }] }),
    n('container', { name: 'row', w: 10, h: 50, wMode: 'fill', layout: 'row', gap: 8, fill: '#eef0f5', strokeW: 1, stroke: '#c7c7c7', strokeStyle: 'dashed' }, [
      n('container', { w: 40, h: 30, fill: '#f5a623' }), n('container', { w: 10, h: 30, wMode: 'fill', fill: '#7ed321' }), n('container', { w: 40, h: 30, fill: '#bd10e0' }),
    ]),
    n('container', { name: 'list', w: 10, h: 10, wMode: 'fill', hMode: 'hug', layout: 'column', gap: 4, repeat: { source: 'rows' } }, [
      n('text', { text: 'x', bind: { text: 'item.label' }, autoSize: true }),
    ]),
    n('instance', { id: 'inst1', componentId: 'cmp1' }),
    n('image', { name: 'picture', w: 120, h: 80, src: PNG, fit: 'cover', radius: 10 }),
  ]);
  const d = design([screen, n('container', { x: 420, y: 0, w: 10, h: 10 }, []), card], {
    colors: [{ id: 'c1', name: 'accent', fillType: 'solid', fill: '#1ecc7a', alpha: 1 }],
    components: [{ id: 'cmp1', name: 'Card', rootId: 'card' }],
    models: [model], mockSets: [{ id: 'mock1', name: 'rows', modelId: 'm1', kind: 'list', data: [{ label: 'First row' }, { label: 'Second row' }, { label: 'Third row' }] }],
  });
  card.x = 440;
  await draw(d, { selected: ['card'] }, async () => {
    const { state } = await import('/assets/js/state.js');
    const { applyTransform } = await import('/assets/js/viewport.js');
    Object.assign(state, { zoom: 0.8, panX: 380, panY: 60 });
    applyTransform();
  });
  await page.screenshot({ path: path.join(ARTIFACTS, 'gallery.png') });
  for (const zoom of [0.25, 1, 4]) {
    await page.evaluate(async (z) => {
      const { state } = await import('/assets/js/state.js');
      const { applyTransform } = await import('/assets/js/viewport.js');
      Object.assign(state, { zoom: z, panX: 380, panY: 60 });
      applyTransform();
    }, zoom);
    await page.screenshot({ path: path.join(ARTIFACTS, `rulers-zoom-${zoom}.png`) });
  }
  const drawn = await page.evaluate(() => document.querySelectorAll('#canvas .node').length);
  assert.ok(drawn > 15, `the gallery drew ${drawn} elements`);
});
