// The Figma paste mapping on a real seeded document: layers onto node types,
// colours and text styles (reused when they match), gradients, strokes,
// shadows, pictures, instances, vector shapes as icons, placement, names,
// the bounds of one paste, and the paste handler's entry as one undo step.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, toasts } from '../doc/fixtures.mjs';
import { state, getNode, getColorById, getTypoById } from '../../../desktop/dist/assets/js/state.js';
import {
  importFigma, pasteFigmaHtml, figmaToast, camelName, fontWeightOf, cutName, parseVectorNetwork, PASTE_LIMITS, TEXTS,
} from '../../../desktop/dist/assets/js/figpaste.js';
import { figDoc, figmaChunks, solid, rgb, at, px, pct, INTERNAL } from './schema.mjs';
import { figPayload, zipArchive, clipboardHtml, networkBlob, PNG_BYTES } from './payload.mjs';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';
import { saveHistory } from '../../../desktop/dist/assets/js/history.js';
import { MAX_NODES, COUNT_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';
import { MAX_COORD } from '../../../desktop/dist/assets/js/number-range.js';

const payload = (doc, compression = 'raw') => figPayload(figmaChunks(doc.message), compression);
const paste = (doc, x = 0, y = 0) => importFigma(payload(doc), x, y);
const byName = (name) => state.nodes.find((n) => n.name === name);
const kids = (node) => node.children.map(getNode);
const colorByName = (name) => state.colors.find((c) => c.name === name);

// Icon markup must pass the sanitiser, which takes its XML parser from the page.
lendXmlParser();

beforeEach(() => freshProject());

describe('frames, layout and placement', () => {
  test('a top-level frame with auto layout becomes a screen; nested frames become containers with their layout', async () => {
    const doc = figDoc();
    const screen = doc.add('FRAME', {
      name: 'Home Screen', size: { x: 375, y: 812 }, transform: at(0, 0), fillPaints: [solid(rgb(1, 1, 1))],
      stackMode: 'VERTICAL', stackSpacing: 12, stackHorizontalPadding: 16, stackVerticalPadding: 24,
      stackPrimaryAlignItems: 'CENTER', stackCounterAlignItems: 'MAX',
    });
    const row = doc.add('FRAME', {
      name: 'Row', size: { x: 300, y: 40 }, transform: at(16, 24), stackMode: 'HORIZONTAL', stackSpacing: 6,
      stackHorizontalPadding: 4, stackPaddingRight: 10, stackPrimarySizing: 'RESIZE_TO_FIT_WITH_IMPLICIT_SIZE',
      stackCounterSizing: 'RESIZE_TO_FIT',
    }, screen);
    doc.add('RECTANGLE', { name: 'Grow', size: { x: 20, y: 20 }, stackChildPrimaryGrow: 1 }, row);
    doc.add('FRAME', { name: 'Chips', size: { x: 300, y: 80 }, stackMode: 'HORIZONTAL', stackWrap: 'WRAP', stackSpacing: 5, stackChildAlignSelf: 'STRETCH' }, screen);
    const free = doc.add('GROUP', { name: 'Free', size: { x: 50, y: 50 } }, screen);
    doc.add('ELLIPSE', { name: 'Dot', size: { x: 10, y: 10 }, transform: at(7, 9) }, free);
    doc.add('FRAME', { name: 'Empty', size: { x: 5, y: 5 } }, screen);

    const result = await paste(doc, 100, 200);
    const home = getNode(result.rootIds[0]);
    assert.equal(home.type, 'frame');
    assert.deepEqual([home.name, home.routePath, home.x, home.y, home.w, home.h], ['home_screen', '/home-screen', 100, 200, 375, 812]);
    assert.deepEqual([home.layout, home.gap, home.padding, home.alignment], ['column', 12, { t: 24, r: 16, b: 24, l: 16 }, { h: 'right', v: 'center' }]);
    assert.equal(home.colorId, 'c1', 'white is the seeded colour');
    assert.equal(home.wMode, 'fixed', 'screens never hug');

    const [r, chips, group, empty] = kids(home);
    assert.deepEqual([r.type, r.layout, r.gap, r.padding, r.wMode, r.hMode], ['container', 'row', 6, { t: 0, r: 10, b: 0, l: 4 }, 'hug', 'hug']);
    assert.equal(kids(r)[0].wMode, 'fill', 'growing along the row fills it');
    assert.deepEqual([chips.layout, chips.gapH, chips.gapV, chips.wMode], ['wrap', 5, 5, 'fill'], 'stretching across a column fills its width');
    assert.deepEqual([group.layout, kids(group)[0].shape, kids(group)[0].x, kids(group)[0].y], ['stack', 'circle', 7, 9]);
    assert.equal(empty.layout, 'none');
    assert.equal(empty.fill, 'transparent');
    assert.equal(empty.colorId, null);
    assert.equal(result.count, 7);

    const again = await paste(doc, 0, 0);
    assert.deepEqual([getNode(again.rootIds[0]).name, getNode(again.rootIds[0]).routePath], ['home_screen_2', '/home-screen-2']);
  });

  test('layers keep their placement relative to each other, with the top-left corner at the paste point', async () => {
    const doc = figDoc();
    doc.add('RECTANGLE', { name: 'a', transform: at(100, 50), size: { x: 10, y: 10 } });
    doc.add('TEXT', { name: 'b', transform: at(300, 50), textData: { characters: 'b' } });
    doc.add('VECTOR', { name: 'c', transform: at(100, 250), size: { x: 10, y: 10 } });
    const result = await paste(doc, 1000, 2000);
    assert.deepEqual(result.rootIds.map((id) => [getNode(id).x, getNode(id).y]), [[1000, 2000], [1200, 2000], [1000, 2200]]);
  });

  test('frame names become snake case screens with unique names and routes', async () => {
    for (const [figmaName, name, route] of [['Home Screen', 'home_screen', '/home-screen'], ['myProfilePage', 'my_profile_page', '/my-profile-page'],
      ['404 Page', 'frame_404_page', '/frame-404-page'], ['!!!', 'frame', '/frame'], ['Home Screen', 'home_screen_2', '/home-screen-2']]) {
      const doc = figDoc();
      doc.add('FRAME', { name: figmaName, size: { x: 10, y: 10 } });
      const node = getNode((await paste(doc)).rootIds[0]);
      assert.deepEqual([node.name, node.routePath], [name, route], figmaName);
    }
  });

  test('hidden, locked, translucent and rotated layers keep that; long names are cut by characters', async () => {
    const doc = figDoc();
    const long = 'a'.repeat(59) + '😀tail';
    doc.add('RECTANGLE', { name: long, visible: false, locked: true, opacity: 0.456, transform: at(0, 0, 30), size: { x: 10, y: 10 } });
    const node = getNode((await paste(doc)).rootIds[0]);
    assert.equal(node.name, 'a'.repeat(59) + '😀');
    assert.equal(node.name.length, 61, 'the surrogate pair is whole');
    assert.deepEqual([node.visible, node.locked, node.opacity, node.rotation], [false, true, 0.46, 30]);
    assert.equal(cutName('x😀😀', 2), 'x😀');
    assert.equal(cutName('short'), 'short');
  });

  test('new ids never repeat one in use, even with a stale counter', async () => {
    const doc = figDoc();
    const f = doc.add('FRAME', { name: 'F', size: { x: 10, y: 10 } });
    for (let i = 0; i < 5; i++) doc.add('RECTANGLE', { name: `r${i}` }, f);
    state.nodes.push({ id: 'n3', type: 'text', parentId: null }, { id: 'n5', type: 'text', parentId: null });
    state.nextId = 1;
    await paste(doc);
    const ids = state.nodes.map((n) => n.id);
    assert.equal(new Set(ids).size, ids.length);
    assert.deepEqual(ids.slice(-6), ['n1', 'n2', 'n4', 'n6', 'n7', 'n8']);
  });

  test('unsupported layers are skipped with their subtrees; a copy of nothing usable is refused', async () => {
    const doc = figDoc();
    const frame = doc.add('FRAME', { name: 'F', size: { x: 10, y: 10 } });
    const sticky = doc.add('STICKY', { name: 'note' }, frame);
    doc.add('TEXT', { name: 'in note' }, sticky);
    doc.add('CONNECTOR', { name: 'line' }, frame);
    const result = await paste(doc);
    assert.deepEqual([result.count, result.skipped], [1, 2]);

    const nothing = figDoc();
    nothing.add('STICKY', { name: 'note' });
    const before = state.nodes.length;
    await assert.rejects(paste(nothing), { message: TEXTS.nothing });
    assert.equal(state.nodes.length, before);
  });
});

describe('text and text styles', () => {
  const text = (doc, name, fields, parent) => doc.add('TEXT', { name, textData: { characters: name }, fontName: { family: 'Inter', style: 'Regular' }, fontSize: 14, ...fields }, parent);

  test('texts with the same look share one new style; other looks get their own; a matching document style is reused', async () => {
    const doc = figDoc();
    const f = doc.add('FRAME', { name: 'F', size: { x: 100, y: 100 }, stackMode: 'VERTICAL' });
    text(doc, 'one', { fillPaints: [solid(rgb(0.2, 0.4, 0.6))], lineHeight: pct(150), letterSpacing: pct(10) }, f);
    text(doc, 'two', { fillPaints: [solid(rgb(0.2, 0.4, 0.6))], lineHeight: pct(150), letterSpacing: pct(10) }, f);
    text(doc, 'bold', { fontName: { family: 'Inter', style: 'Black Italic' }, lineHeight: px(28), fontSize: 20 }, f);
    text(doc, 'thin', { fontName: { family: 'Inter', style: 'Thin' }, textAlignHorizontal: 'CENTER', textAutoResize: 'HEIGHT' }, f);
    text(doc, 'body', { fontName: { family: 'IBM Plex Sans', style: 'Regular' }, lineHeight: { value: 1.4, units: 'RAW' }, fillPaints: [solid(rgb(0, 0, 0))] }, f);
    doc.add('TEXT', { name: 'fallback' }, f);
    const result = await paste(doc);
    const [one, two, bold, thin, body, fallback] = kids(getNode(result.rootIds[0]));
    assert.equal(one.typoId, two.typoId);
    assert.deepEqual({ ...getTypoById(one.typoId), id: 0 }, {
      id: 0, name: 'inter14w400', fontFamily: 'Inter', fontSize: 14, fontWeight: '400', lineHeight: 1.5, letterSpacing: 1.4, colorId: one.typoId && getTypoById(one.typoId).colorId,
    });
    assert.equal(getColorById(getTypoById(one.typoId).colorId).fill, '#336699');
    assert.equal(one.color, '#336699');
    assert.deepEqual([getTypoById(bold.typoId).fontWeight, getTypoById(bold.typoId).lineHeight, bold.fontSize], ['700', 1.4, 20]);
    assert.equal(getTypoById(bold.typoId).name, 'inter20w700');
    assert.deepEqual([getTypoById(thin.typoId).fontWeight, thin.alignment.h, thin.autoSize, thin.wMode], ['300', 'center', false, 'fixed']);
    assert.equal(body.typoId, 't1', 'the seeded body style matches and is reused');
    assert.deepEqual([fallback.text, getTypoById(fallback.typoId).fontFamily, fallback.fontSize], ['fallback', 'IBM Plex Sans', 14]);
    assert.equal(result.newTypos, 4);
    // A second paste finds every style it needs.
    assert.equal((await paste(doc)).newTypos, 0);
  });

  test('weights, line heights and names from the table', () => {
    for (const [style, weight] of [['Black Italic', 700], ['Thin', 300], ['SemiBold', 600], ['Medium Italic', 500], ['650', 700], ['Bold', 700], ['Whatever', 400], [undefined, 400]]) {
      assert.equal(fontWeightOf(style), weight, String(style));
    }
    for (const [text, name] of [['Labels/Primary', 'labelsPrimary'], ['IBM Plex Sans', 'ibmPlexSans'], ['', 'font'], ['9 Lives', 'f9Lives'], ['ÄÖ', 'f'], [undefined, 'font']]) {
      assert.equal(camelName(text), name, text);
    }
  });
});

describe('colours', () => {
  test('solid fills become colour variables named by hex, reused by value; translucent ones carry their alpha', async () => {
    const doc = figDoc();
    const f = doc.add('FRAME', { name: 'F', size: { x: 10, y: 10 }, stackMode: 'VERTICAL' });
    doc.add('RECTANGLE', { name: 'white', fillPaints: [solid(rgb(1, 1, 1))] }, f);
    doc.add('RECTANGLE', { name: 'dark', fillPaints: [solid(rgb(30 / 255, 30 / 255, 46 / 255))] }, f);
    doc.add('RECTANGLE', { name: 'dark2', fillPaints: [solid(rgb(30 / 255, 30 / 255, 46 / 255))] }, f);
    doc.add('RECTANGLE', { name: 'half', fillPaints: [solid(rgb(0, 0, 0), { opacity: 0.5 })] }, f);
    doc.add('RECTANGLE', { name: 'top', fillPaints: [solid(rgb(0, 0, 1)), solid(rgb(1, 0, 0)), solid(rgb(0, 1, 0), { visible: false })] }, f);
    const result = await paste(doc);
    assert.equal(byName('white').colorId, 'c1');
    assert.equal(byName('dark').colorId, byName('dark2').colorId);
    const dark = getColorById(byName('dark').colorId);
    assert.deepEqual([dark.name, dark.fill, dark.alpha, dark.fillType], ['c1e1e2e', '#1e1e2e', 1, 'solid']);
    assert.deepEqual(Object.keys(dark.values), ['th1', 'th2']);
    const half = getColorById(byName('half').colorId);
    assert.deepEqual([half.name, half.alpha, half.values.th2.alpha], ['c000000a50', 0.5, 0.5]);
    assert.equal(getColorById(byName('top').colorId).fill, '#ff0000', 'the last visible paint is the top one');
    assert.equal(result.newColors, 3);
    assert.equal(state.nextColorId, 6);
  });

  test('a Figma colour variable with Dark and Light modes becomes one colour with both values, reused on the next paste', async () => {
    const doc = figDoc();
    const set = doc.add('VARIABLE_SET', { name: 'Colors', key: 'set-key', variableSetModes: [
      { id: { sessionID: 7, localID: 1 }, name: 'Light' }, { id: { sessionID: 7, localID: 2 }, name: 'Dark mode' },
    ] }, INTERNAL);
    doc.add('VARIABLE', {
      name: 'Labels/Primary', key: 'var-key', variableSetID: { guid: set.guid },
      variableDataValues: { entries: [
        { modeID: { sessionID: 7, localID: 1 }, variableData: { value: { colorValue: rgb(0, 0, 0) } } },
        { modeID: { sessionID: 7, localID: 2 }, variableData: { value: { colorValue: rgb(1, 1, 1, 0.8) } } },
      ] },
    }, INTERNAL);
    const bound = (opacity) => solid(rgb(0.5, 0.5, 0.5), { opacity, colorVar: { value: { alias: { assetRef: { key: 'var-key' } } } } });
    doc.add('RECTANGLE', { name: 'uses', fillPaints: [bound(1)] });
    doc.add('RECTANGLE', { name: 'unbound', fillPaints: [solid(rgb(0.5, 0.5, 0.5), { colorVar: { value: { alias: { assetRef: { key: 'nope' } } } } })] });
    const result = await paste(doc);
    const color = getColorById(byName('uses').colorId);
    assert.equal(color.name, 'labelsPrimary');
    assert.deepEqual([color.values.th1.fill, color.values.th1.alpha, color.values.th2.fill, color.values.th2.alpha], ['#ffffff', 0.8, '#000000', 1]);
    assert.deepEqual([color.fill, color.alpha], ['#ffffff', 0.8], 'the mirror shows the previewed dark theme');
    assert.equal(getColorById(byName('unbound').colorId).name, 'c808080');
    assert.equal(result.newColors, 2);
    const again = await paste(doc);
    assert.equal(again.newColors, 0);
    assert.equal(getNode(again.rootIds[0]).colorId, color.id);
  });

  test('gradients, strokes and drop shadows', async () => {
    const doc = figDoc();
    const f = doc.add('FRAME', { name: 'F', size: { x: 10, y: 10 }, stackMode: 'VERTICAL' });
    const stops = [{ color: rgb(1, 0, 0), position: 0 }, { color: rgb(0, 0, 1, 0.5), position: 1 }];
    doc.add('RECTANGLE', { name: 'down', size: { x: 100, y: 50 }, fillPaints: [{ type: 'GRADIENT_LINEAR', stops, opacity: 0.5 }] }, f);
    const linear = (name, transform) => doc.add('RECTANGLE', { name, size: { x: 100, y: 50 }, fillPaints: [{ type: 'GRADIENT_LINEAR', stops, transform }] }, f);
    linear('right', at(0, 0));
    linear('skewed', { m00: 1, m01: 0, m02: 0, m10: 1, m11: 1, m12: 0 });
    linear('flat', { m00: 1, m01: 2, m02: 0, m10: 0.5, m11: 1, m12: 0 });
    doc.add('RECTANGLE', { name: 'radial', fillPaints: [{ type: 'GRADIENT_RADIAL', stops: [stops[0]] }] }, f);
    doc.add('RECTANGLE', {
      name: 'stroked', strokePaints: [solid(rgb(0, 1, 0))], strokeWeight: 2.6, dashPattern: [4, 2], cornerRadius: 7.6,
      effects: [
        { type: 'DROP_SHADOW', color: rgb(0, 0, 0, 0.25), offset: { x: 0, y: 4 }, radius: 8, spread: 1 },
        { type: 'DROP_SHADOW', color: rgb(1, 0, 0, 0.5), offset: { x: 1, y: 2 }, radius: 3, visible: false },
        { type: 'INNER_SHADOW', color: rgb(1, 0, 0, 1), offset: { x: 1, y: 2 }, radius: 3 },
        { type: 'DROP_SHADOW', color: rgb(0, 0, 1, 0.333), offset: { x: 1.4, y: -2.6 }, radius: 3 },
      ],
    }, f);
    doc.add('RECTANGLE', { name: 'corners', rectangleCornerRadiiIndependent: true, rectangleTopLeftCornerRadius: 4, rectangleBottomRightCornerRadius: 9 }, f);
    await paste(doc);
    const down = byName('down');
    assert.deepEqual([down.fillType, down.fill, down.colorId, down.gradient], ['linear', '#ff0000', null, {
      angle: 180, stops: [{ color: '#ff0000', alpha: 0.5, pos: 0 }, { color: '#0000ff', alpha: 0.25, pos: 100 }],
    }]);
    assert.deepEqual(['right', 'skewed', 'flat'].map((n) => byName(n).gradient.angle), [90, 63, 180]);
    assert.deepEqual([byName('radial').fillType, byName('radial').gradient.stops.at(-1)], ['radial', { color: '#ffffff', alpha: 1, pos: 100 }]);
    const s = byName('stroked');
    assert.deepEqual([s.stroke, getColorById(s.strokeColorId).fill, s.strokeW, s.strokeStyle, s.radius], ['#00ff00', '#00ff00', 3, 'dashed', 8]);
    assert.deepEqual(s.shadows, [
      { x: 0, y: 4, blur: 8, spread: 1, colorId: null, alpha: 0.25 },
      { x: 1, y: -3, blur: 3, spread: 0, colorId: s.shadows[1].colorId, alpha: 0.33 },
    ]);
    assert.equal(getColorById(s.shadows[1].colorId).fill, '#0000ff');
    assert.deepEqual([byName('corners').radiusMode, byName('corners').radii], ['corners', { tl: 4, tr: 0, br: 9, bl: 0 }]);
  });
});

describe('pictures', () => {
  const hash = Uint8Array.from({ length: 20 }, (_, i) => i * 11);
  const hex = [...hash].map((b) => b.toString(16).padStart(2, '0')).join('');
  const imagePaint = (h, mode) => ({ type: 'IMAGE', image: { hash: h }, imageScaleMode: mode });

  test('image fills become image nodes with the ZIP picture inline; missing or non-picture bytes leave them empty', async () => {
    const doc = figDoc();
    const framed = doc.add('FRAME', { name: 'Photo', size: { x: 40, y: 30 }, fillPaints: [imagePaint(hash, 'FIT')], cornerRadius: 4 });
    doc.add('TEXT', { name: 'caption' }, framed);
    doc.add('RECTANGLE', { name: 'Gone', fillPaints: [imagePaint(Uint8Array.from([1, 2, 3]), 'STRETCH')] });
    const fake = Uint8Array.from({ length: 20 }, () => 0xab);
    doc.add('RECTANGLE', { name: 'Fake', fillPaints: [imagePaint(fake, 'TILE')] });
    const zip = zipArchive([
      { name: 'payload.fig', data: payload(doc, 'zlib'), deflate: true },
      { name: `images/${hex}`, data: PNG_BYTES, deflate: true },
      { name: `images/${'ab'.repeat(20)}`, data: new TextEncoder().encode('<script>alert(1)</script>') },
    ], 'Figma clipboard');
    const result = await importFigma(zip, 0, 0);
    const photo = byName('Photo');
    assert.equal(photo.type, 'image');
    assert.equal(photo.src, `data:image/png;base64,${Buffer.from(PNG_BYTES).toString('base64')}`);
    assert.deepEqual([photo.fit, photo.radius, 'children' in photo], ['contain', 4, false]);
    assert.deepEqual([byName('Gone').src, byName('Gone').fit, byName('Fake').src], ['', 'fill', '']);
    assert.deepEqual([result.count, result.missingImages], [3, 2]);
  });
});

describe('components and instances', () => {
  test('an instance pastes with its master’s children and fills, at its own size and place', async () => {
    const doc = figDoc();
    const master = doc.add('SYMBOL', { name: 'Button', size: { x: 80, y: 30 }, fillPaints: [solid(rgb(0, 0, 1))], cornerRadius: 6 }, INTERNAL);
    doc.add('TEXT', { name: 'Label', textData: { characters: 'OK' } }, master);
    doc.add('INSTANCE', { name: 'Button 1', size: { x: 120, y: 40 }, transform: at(5, 6), symbolData: { symbolID: master.guid } });
    const result = await paste(doc);
    const inst = getNode(result.rootIds[0]);
    assert.deepEqual([inst.type, inst.name, inst.w, inst.h, inst.radius, getColorById(inst.colorId).fill], ['container', 'Button 1', 120, 40, 6, '#0000ff']);
    assert.deepEqual(kids(inst).map((n) => n.text), ['OK']);
    assert.equal(state.components.length, 0, 'no component of the document is made');
  });

  test('a component that contains itself is expanded once and the paste says so', async () => {
    const doc = figDoc();
    const a = doc.add('SYMBOL', { name: 'A', size: { x: 10, y: 10 } }, INTERNAL);
    const b = doc.add('SYMBOL', { name: 'B', size: { x: 10, y: 10 } }, INTERNAL);
    doc.add('INSTANCE', { name: 'b in a', symbolData: { symbolID: b.guid } }, a);
    doc.add('INSTANCE', { name: 'a in b', symbolData: { symbolID: a.guid } }, b);
    doc.add('INSTANCE', { name: 'a in b again', symbolData: { symbolID: a.guid } }, b);
    doc.add('INSTANCE', { name: 'top', symbolData: { symbolID: a.guid } });
    const result = await paste(doc);
    assert.deepEqual(result.cutOff, ['cycle']);
    assert.equal(result.count, 4);
    assert.match(figmaToast(result), /A component that contains itself was pasted without its repeats\.$/);
  });

  test('a copy past the node cap is cut off there with a notice', async () => {
    const doc = figDoc();
    const master = doc.add('SYMBOL', { name: 'Cell', size: { x: 10, y: 10 } }, INTERNAL);
    for (let i = 0; i < 150; i++) doc.add('RECTANGLE', { name: `r${i}` }, master);
    const list = doc.add('FRAME', { name: 'List', size: { x: 10, y: 10 } });
    for (let i = 0; i < 150; i++) doc.add('INSTANCE', { name: `cell${i}`, symbolData: { symbolID: master.guid } }, list);
    const result = await paste(doc);
    assert.equal(result.count, PASTE_LIMITS.nodes);
    assert.deepEqual(result.cutOff, ['size']);
    assert.equal(figmaToast(result), 'Pasted 20000 layers from Figma. Only the first 20,000 layers were pasted.');
  });
});

describe('vector shapes as icons', () => {
  const paths = (svg) => [...svg.matchAll(/<path d="([^"]*)"([^/]*)\/>/g)].map((m) => [m[1], m[2].trim()]);
  const tri = { verts: [[0, 0], [10, 0], [5, 8]] };
  const FILL = 'fill="currentColor"';
  const STROKE = (w) => `fill="none" stroke="currentColor" stroke-width="${w}" stroke-linecap="round" stroke-linejoin="round"`;
  const red = [solid(rgb(1, 0, 0))];
  const cases = [
    ['a closed triangle, segments stored in any direction', 'VECTOR', { ...tri, segs: [[1, 0], [1, 2], [0, 2]], regions: [{ loops: [[0, 1, 2]] }] }, { fillPaints: red },
      [['M0 0L10 0L5 8L0 0Z', FILL]]],
    ['a curve writes C, straight segments L', 'VECTOR', { ...tri, segs: [[0, 1, 2, -3, 0, 0], [1, 2]], regions: [] }, {},
      [['M0 0C2 -3 10 0 10 0L5 8', STROKE(1)]]],
    ['a region with fill and stroke is drawn filled only, even-odd kept', 'STAR', { ...tri, segs: [[0, 1], [1, 2], [2, 0]], regions: [{ winding: 1, loops: [[0, 1, 2]] }] },
      { fillPaints: red, strokePaints: red, strokeWeight: 3 }, [['M0 0L10 0L5 8L0 0Z', `${FILL} fill-rule="evenodd" clip-rule="evenodd"`]]],
    ['a region with only a stroke is drawn as strokes', 'REGULAR_POLYGON', { ...tri, segs: [[0, 1], [1, 2], [2, 0]], regions: [{ loops: [[0, 1, 2]] }] },
      { strokePaints: red, strokeWeight: 2.5 }, [['M0 0L10 0L5 8L0 0Z', STROKE(2.5)]]],
    ['an open pen path without a stroke is stroked at width 1', 'VECTOR', { verts: [[0, 0], [1, 1], [2, 0], [9, 9], [8, 8]], segs: [[0, 1], [2, 1], [3, 4]] }, {},
      [['M0 0L1 1L2 0M9 9L8 8', STROKE(1)]]],
  ];
  for (const [name, type, net, fields, expected] of cases) {
    test(name, async () => {
      const doc = figDoc();
      const blob = doc.blob(networkBlob(net));
      doc.add(type, { name: 'shape', size: { x: 10, y: 8 }, vectorData: { vectorNetworkBlob: blob }, ...fields });
      const result = await paste(doc);
      const node = getNode(result.rootIds[0]);
      assert.equal(node.type, 'icon');
      assert.equal(result.icons, 1);
      assert.match(node.svg, /^<svg viewBox="0 0 10 8" overflow="visible" fill="none" xmlns="http:\/\/www.w3.org\/2000\/svg">/);
      assert.deepEqual(paths(node.svg), expected);
      assert.equal(node.iconId, '');
    });
  }

  test('a line gives one stroked path in its own space; a boolean operation draws its children where they sit', async () => {
    const doc = figDoc();
    doc.add('LINE', { name: 'line', size: { x: 40, y: 0 }, strokePaints: [solid(rgb(0, 0, 0))] });
    const op = doc.add('BOOLEAN_OPERATION', { name: 'union', size: { x: 30, y: 30 }, fillPaints: [{ type: 'GRADIENT_LINEAR', stops: [{ color: rgb(0, 0.5, 0), position: 0 }] }] });
    const square = doc.blob(networkBlob({ verts: [[0, 0], [10, 0], [10, 10]], segs: [[0, 1], [1, 2], [2, 0]], regions: [{ loops: [[0, 1, 2]] }] }));
    doc.add('RECTANGLE', { name: 'hidden', visible: false, vectorData: { vectorNetworkBlob: square } }, op);
    doc.add('VECTOR', { name: 'a', transform: at(20, 5), vectorData: { vectorNetworkBlob: square } }, op);
    doc.add('LINE', { name: 'b', size: { x: 5, y: 0 }, transform: at(0, 30, 90) }, op);
    const result = await paste(doc);
    const [line, union] = result.rootIds.map(getNode);
    assert.deepEqual(paths(line.svg), [['M0 0L40 0', STROKE(1)]]);
    assert.equal(line.colorId, 'c2', 'black is the seeded colour');
    assert.deepEqual(paths(union.svg), [['M20 5L30 5L30 15L20 5Z', FILL], ['M0 30L0 35', STROKE(1)]]);
    assert.equal(getColorById(union.colorId).fill, '#008000', 'a gradient tints with its first stop');
    assert.equal(kids(union).length, 0, 'an icon holds no children');
  });

  test('a shape without a path or with a damaged network becomes a box, and the damage is reported', async () => {
    const doc = figDoc();
    const badVertex = doc.blob(networkBlob({ verts: [[0, 0]], segs: [[0, 5]] }));
    const tooMany = doc.blob(networkBlob({ verts: [[0, 0], [1, 1]], segs: [[0, 1]] }).subarray(0, 30));
    const badRegion = doc.blob(networkBlob({ verts: [[0, 0], [1, 1]], segs: [[0, 1]], regions: [{ loops: [[0]] }] }).subarray(0, 60));
    for (const [name, blob] of [['vertex', badVertex], ['counts', tooMany], ['region', badRegion]]) {
      doc.add('VECTOR', { name, size: { x: 5, y: 5 }, vectorData: { vectorNetworkBlob: blob }, fillPaints: [solid(rgb(1, 0, 0))] });
    }
    doc.add('POLYGON', { name: 'no path', size: { x: 5, y: 5 } });
    // Coordinates that are no numbers would write "NaN" into the markup: it is not stored.
    const nan = doc.blob(networkBlob({ verts: [[0, 0], [NaN, 1]], segs: [[0, 1]] }));
    doc.add('VECTOR', { name: 'not a number', size: { x: 5, y: 5 }, vectorData: { vectorNetworkBlob: nan } });
    const result = await paste(doc);
    assert.deepEqual(result.rootIds.map((id) => getNode(id).type), ['container', 'container', 'container', 'container', 'container']);
    assert.deepEqual([result.icons, result.vectors], [0, 5]);
    assert.deepEqual(result.warnings, ['malformed vector network: vertex', 'malformed vector network: counts', 'malformed vector network: region']);
    assert.equal(getNode(result.rootIds[0]).colorId, getNode(result.rootIds[0]).colorId && colorByName('cff0000').id);
    assert.throws(() => parseVectorNetwork(new Uint8Array(8)), { message: 'malformed vector network' });
  });
});

describe('all or nothing, and the paste entry', () => {
  test('a failure half-way leaves nodes, colours, styles and counters as they were', async () => {
    const doc = figDoc();
    const f = doc.add('FRAME', { name: 'F', size: { x: 10, y: 10 } });
    doc.add('RECTANGLE', { name: 'r', fillPaints: [solid(rgb(0.1, 0.2, 0.3))] }, f);
    doc.add('TEXT', { name: 't' }, f);
    const before = JSON.stringify(state);
    const styles = state.typography;
    state.typography = Object.assign([...styles], { push() { throw new Error('full'); } });
    await assert.rejects(paste(doc), { message: 'full' });
    state.typography = styles;
    assert.equal(JSON.stringify(state), before);
  });

  test('clipboard HTML pastes as one undo step with the new roots selected and its notice', async () => {
    const doc = figDoc();
    doc.add('RECTANGLE', { name: 'one', transform: at(10, 10), fillPaints: [solid(rgb(0.9, 0.1, 0.1))] });
    doc.add('TEXT', { name: 'two', transform: at(30, 10), fontName: { family: 'Inter', style: 'Bold' } });
    doc.add('VECTOR', { name: 'three', transform: at(10, 40) });
    const steps = state.history.length;
    const out = await pasteFigmaHtml(clipboardHtml(payload(doc, 'zstd'), 3), 50, 60);
    assert.equal(out.handled, true);
    assert.equal(state.history.length, steps + 1);
    assert.deepEqual([...state.selected], out.result.rootIds);
    assert.deepEqual(out.result.rootIds.map((id) => [getNode(id).x, getNode(id).y]), [[50, 60], [70, 60], [50, 90]]);
    assert.equal(toasts.at(-1), 'Pasted 3 layers from Figma — 1 color, 1 text style, 1 vector as boxes');
    await out.uploads;
  });

  test('HTML without a Figma block is not handled; a broken payload is handled with its notice and changes nothing', async () => {
    assert.deepEqual(await pasteFigmaHtml('<p>hello</p>', 0, 0), { handled: false });
    const before = JSON.stringify(state);
    const steps = state.history.length;
    const broken = [
      '<!--(figma)ZmlnLWtpd2k=(/figma)-->',
      '<!--(figma)abcde(/figma)-->',
      clipboardHtml(new TextEncoder().encode('fog-kiwi and more')),
    ];
    for (const html of broken) {
      const logged = console.error;
      console.error = () => {};
      try {
        const out = await pasteFigmaHtml(html, 0, 0);
        assert.equal(out.handled, true);
        assert.ok(out.error instanceof Error);
      } finally {
        console.error = logged;
      }
      assert.equal(toasts.at(-1), 'Couldn’t import the Figma clipboard — try Copy as SVG/PNG');
    }
    assert.equal(JSON.stringify(state), before);
    assert.equal(state.history.length, steps);
  });

  test('a paste that would make the design hold more elements than the editor edits adds nothing, says so and records no step', async () => {
    for (let i = state.nodes.length; i < MAX_NODES - 1; i++) state.nodes.push({ id: `s${i}`, type: 'container', parentId: null, x: i, y: 0, w: 10, h: 10, children: [] });
    saveHistory();
    const doc = figDoc();
    doc.add('RECTANGLE', { name: 'one', transform: at(10, 10) });
    doc.add('RECTANGLE', { name: 'two', transform: at(30, 10) });
    const before = JSON.stringify(state.nodes);
    const steps = state.history.length;
    const out = await pasteFigmaHtml(clipboardHtml(payload(doc), 2), 50, 60);
    assert.deepEqual([out.handled, out.refused], [true, true]);
    assert.equal(toasts.at(-1), COUNT_TEXTS.added);
    assert.equal(JSON.stringify(state.nodes), before);
    assert.equal(state.history.length, steps);
    // One layer still fits.
    doc.message.nodeChanges.pop();
    const one = await pasteFigmaHtml(clipboardHtml(payload(doc), 1), 50, 60);
    assert.equal(one.result.count, 1);
    assert.equal(state.nodes.length, MAX_NODES);
    await one.uploads;
  });

  test('sizes and places past the editor’s range are held to it', async () => {
    const doc = figDoc();
    doc.add('RECTANGLE', { name: 'home', transform: at(0, 0), size: { x: 10, y: 10 } });
    const far = doc.add('FRAME', { name: 'far', transform: at(3e38, 3e38), size: { x: 3e38, y: Infinity }, cornerRadius: 1e30 });
    doc.add('RECTANGLE', { name: 'inner', transform: at(-1e30, NaN), size: { x: -5, y: 2e6 } }, far);
    const out = await pasteFigmaHtml(clipboardHtml(payload(doc), 3), 50, 60);
    const node = (name) => byName(name);
    assert.deepEqual([node('home').x, node('home').y, node('home').w], [50, 60, 10]);
    assert.deepEqual([node('far').x, node('far').y, node('far').w, node('far').radius], [MAX_COORD, MAX_COORD, MAX_COORD, MAX_COORD]);
    assert.ok(node('far').h > 0 && node('far').h <= MAX_COORD);
    assert.deepEqual([node('inner').x, node('inner').w, node('inner').h], [-MAX_COORD, 1, MAX_COORD]);
    assert.ok(Number.isFinite(node('inner').y));
    await out.uploads;
  });

  test('the notice names each count, in order and in the plural only past one', () => {
    const base = { count: 1, newColors: 0, newTypos: 0, icons: 0, vectors: 0 };
    for (const [fields, text] of [
      [{}, 'Pasted 1 layer from Figma'],
      [{ count: 12, newColors: 2, newTypos: 1, icons: 3, vectors: 1 }, 'Pasted 12 layers from Figma — 2 colors, 1 text style, 3 icons, 1 vector as boxes'],
      [{ count: 2, vectors: 2 }, 'Pasted 2 layers from Figma — 2 vectors as boxes'],
    ]) assert.equal(figmaToast({ ...base, ...fields }), text);
  });
});
