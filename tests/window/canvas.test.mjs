// The canvas in the real app window (WebKitGTK): a loaded design is drawn,
// listed in Layers and shown under the rulers; the hostile icon corpus
// runs nothing, loads nothing and reaches nothing outside its icons here too;
// and the engine's own pointer and key input selects, drags and undoes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { startApp, openEditorPage, APP_BINARY, ROOT } from '../helpers/window.mjs';
import { LOAD_DESIGN, interactionDesign, INTERACTION_VIEW } from '../helpers/canvas.mjs';
import { HOSTILE, BENIGN, CORPUS_CHECK, withLeak, linkedIconsDesign, LINKED_ICONS_CHECK, assertLinkedIcons } from '../helpers/svg-corpus.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts/canvas');

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

// Records every request; the control image gets a real picture.
async function recordingServer() {
  const hits = [];
  const srv = createServer((req, res) => {
    hits.push(req.url);
    if (req.url.startsWith('/control')) res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' }).end(PNG);
    else res.writeHead(404).end();
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${srv.address().port}`;
  return { hits, base: `${origin}/leak/`, control: `${origin}/control.png`, close: () => new Promise((r) => srv.close(r)) };
}

const node = (id, type, parentId, fields = {}) => ({
  id, type, name: id, parentId, x: 0, y: 0, w: 100, h: 40, visible: true,
  ...(type === 'image' || type === 'instance' ? {} : { children: [] }), ...fields,
});

const DESIGN = {
  nodes: [
    node('home', 'frame', null, { pageId: 'pg1', name: 'home', x: 0, y: 0, w: 390, h: 900, screenH: 844, layout: 'column', gap: 12,
      padding: { t: 24, r: 16, b: 16, l: 16 }, fill: '#ffffff', children: ['title', 'row', 'star'] }),
    node('title', 'text', 'home', { text: 'Welcome back', fontSize: 24, fontWeight: '600', color: '#1a1a1a', typoId: null, autoSize: true }),
    node('row', 'container', 'home', { layout: 'row', gap: 8, w: 10, h: 48, wMode: 'fill', fill: '#eef0f5', radius: 10, children: ['a', 'b'] }),
    node('a', 'container', 'row', { w: 10, h: 48, wMode: 'fill', fill: '#5b8af5', radius: 10 }),
    node('b', 'container', 'row', { w: 80, h: 48, fillType: 'linear', gradient: { angle: 90, stops: [{ color: '#ff6b6b', pos: 0 }, { color: '#f5a623', pos: 100 }] }, radius: 10 }),
    node('star', 'icon', 'home', { w: 32, h: 32, colorId: null, svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2l3 7h7l-6 4 2 7-6-4-6 4 2-7-6-4h7z" fill="currentColor"/></svg>' }),
  ],
  pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
  themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
};

describe('the canvas in the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;
  let rec;

  before(async () => {
    rec = await recordingServer();
    app = await startApp();
    await openEditorPage(app);
  });

  after(async () => {
    await app?.close();
    await rec?.close();
  });

  test('a loaded design is drawn, listed in Layers and framed by the rulers', async () => {
    const loaded = await app.execAsync(LOAD_DESIGN, [DESIGN]);
    assert.equal(loaded.error, undefined, loaded.error);
    const got = await app.execute(`
      const el = (id) => document.getElementById('node-' + id);
      const r = (id) => { const b = el(id).getBoundingClientRect(); return [Math.round(b.width), Math.round(b.height)]; };
      return {
        classes: ['home', 'title', 'row', 'star'].map((id) => el(id).className),
        label: document.getElementById('frame-label-home').textContent,
        fold: el('home').querySelector(':scope > .screen-fold').style.top,
        sizes: { home: r('home'), a: r('a'), b: r('b') },
        gradient: getComputedStyle(el('b')).backgroundImage.startsWith('linear-gradient('),
        icon: el('star').querySelector('svg').namespaceURI,
        iconBox: Math.round(el('star').querySelector('path').getBBox().width),
        layers: [...document.querySelectorAll('#layers-list .layer-item')].map((x) => x.dataset.id),
        ruler: document.getElementById('ruler-h-canvas').width,
        transform: document.getElementById('canvas').style.transform,
      };`);
    assert.deepEqual(got.classes, ['node frame', 'node text-node', 'node container', 'node icon']);
    assert.equal(got.label, 'home');
    assert.equal(got.fold, '844px');
    assert.deepEqual(got.sizes.home, [390, 900]);
    assert.deepEqual(got.sizes.b, [80, 48]);
    assert.equal(got.sizes.a[0], 358 - 8 - 80, 'the fill child takes the free width');
    assert.equal(got.gradient, true);
    assert.equal(got.icon, 'http://www.w3.org/2000/svg');
    assert.ok(got.iconBox > 10);
    assert.deepEqual(got.layers, ['home', 'title', 'row', 'a', 'b', 'star']);
    assert.ok(got.ruler > 1000, 'the horizontal ruler spans the viewport');
    assert.equal(got.transform, 'translate(60px, 60px) scale(1)');
    await app.screenshot(path.join(ARTIFACTS, 'window-editor.png'));
  });

  test('select, drag into a column and undo with the engine\'s own mouse and keys', async () => {
    const loaded = await app.execAsync(LOAD_DESIGN, [interactionDesign()]);
    assert.equal(loaded.error, undefined, loaded.error);
    const look = `return (async () => {
      const [{ state }, { captureState }, viewport, history] = await Promise.all([import('/assets/js/state.js'),
        import('/assets/js/history.js'), import('/assets/js/viewport.js'), import('/assets/js/history.js')]);
      if (arguments[0]) {
        Object.assign(state, arguments[0]);
        viewport.applyTransform();
        history.saveHistory();
      }
      const centre = (id) => { const b = document.getElementById('node-' + id).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2, b.y, b.height]; };
      const free = state.nodes.find((n) => n.id === 'free');
      return { free: [free.parentId, free.x, free.y], col: state.nodes.find((n) => n.id === 'col').children,
        selected: [...state.selected], steps: state.history.length, snapshot: captureState(),
        at: { free: centre('free'), A: centre('A'), B: centre('B') }, toast: document.getElementById('toast').textContent,
        marks: { line: document.getElementById('drop-line')?.hidden ?? true, guides: document.getElementById('snap-guides').children.length,
          targets: document.querySelectorAll('.drop-target, .drag-source').length } };
    })();`;
    const before = await app.execute(look, [INTERACTION_VIEW]);
    const [fx, fy] = before.at.free;
    const [ax, , aTop, aHeight] = before.at.A;
    const bTop = before.at.B[2];
    const gap = [Math.round(ax), Math.round((aTop + aHeight + bTop) / 2)];
    const move = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
    await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      move(fx, fy), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }]);
    const selected = await app.execute(look, [null]);
    assert.deepEqual(selected.selected, ['free'], 'a click selects');
    assert.equal(selected.steps, before.steps, 'and records nothing');
    const glide = [];
    for (let i = 1; i <= 10; i++) glide.push(move(fx + ((gap[0] - fx) * i) / 10, fy + ((gap[1] - fy) * i) / 10, 16));
    await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      move(fx, fy), { type: 'pointerDown', button: 0 }, ...glide, { type: 'pause', duration: 50 }, { type: 'pointerUp', button: 0 },
    ] }]);
    const dropped = await app.execute(look, [null]);
    assert.deepEqual(dropped.free[0], 'col');
    assert.deepEqual(dropped.col, ['A', 'free', 'B', 'C']);
    assert.equal(dropped.toast, 'Moved into "col"');
    assert.deepEqual(dropped.marks, { line: true, guides: 0, targets: 0 }, 'the drop line, guides and marks go with the release');
    assert.equal(dropped.steps, before.steps + 1);
    await app.screenshot(path.join(ARTIFACTS, 'window-dragged.png'));
    await app.actions([{ type: 'key', id: 'keys', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyUp', value: '\uE009' },
    ] }]);
    const undone = await app.execute(look, [null]);
    assert.equal(undone.snapshot, before.snapshot, 'Ctrl+Z restores the document exactly');
    assert.deepEqual(undone.col, ['A', 'B', 'C']);
  });

  test('hostile icons run nothing, load nothing and touch nothing outside themselves in WebKitGTK', async () => {
    const report = await app.execAsync(CORPUS_CHECK, [withLeak(HOSTILE, rec.base), BENIGN, rec.control]);
    assert.equal(report.error, undefined, report.error);
    assert.ok(rec.hits.some((u) => u.startsWith('/control')), 'the control image reached the recording server, so leaks would show');
    assert.deepEqual(report.pwned, [], 'no script ran');
    assert.deepEqual(rec.hits.filter((u) => !u.startsWith('/control')), [], 'no sample made a request');
    assert.deepEqual(report.problems, []);
    assert.ok(report.compared > 50, `compared ${report.compared} elements outside the icons`);
    assert.deepEqual(report.missing, []);
    assert.deepEqual(report.changed, [], 'no style outside an icon changed');
    assert.deepEqual(report.drawn.filter((d) => !d.ok), [], 'every benign icon draws');
    await app.screenshot(path.join(ARTIFACTS, 'window-hostile-icons.png'));
  });

  test('nested use, clip-path and marker bombs draw as empty boxes in WebKitGTK beside icons that reuse a shape', { timeout: 120000 }, async () => {
    const loaded = await app.execAsync(LOAD_DESIGN, [linkedIconsDesign()]);
    assert.equal(loaded.error, undefined, loaded.error);
    const drawn = await app.execAsync(LINKED_ICONS_CHECK, []);
    assertLinkedIcons(drawn);
  });
});
