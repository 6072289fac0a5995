// Element descriptions into nodes: the converters, applyProps and build, as
// tables of descriptions and the exact refusal each rule gives.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, getNode, makeNode } from '../../../desktop/dist/assets/js/state.js';
import {
  applyProps, build, colorRef, box, gradientOf, snakeName, svgAspect, remote, searchPhoto, fetchIcon,
} from '../../../desktop/dist/assets/js/claude-elements.js';
import { ToolError } from '../../../desktop/dist/assets/js/claude-shared.js';
import { RETRY_STEP_MS } from '../../../desktop/dist/assets/js/stock-images.js';
import { freshProject } from '../doc/fixtures.mjs';

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 24"><path d="M0 0h48v24z"/></svg>';

// Loopback stand-ins for the icon and photo services.
function standIns() {
  const calls = [];
  remote.fetch = async (url) => {
    calls.push(String(url));
    const u = new URL(url);
    if (u.pathname.endsWith('/mdi/home.svg')) return new Response(SVG, { status: 200 });
    if (u.pathname.endsWith('.svg')) return new Response('Not found', { status: 404 });
    if (u.pathname.startsWith('/v1/images')) {
      const q = u.searchParams.get('q');
      if (q === 'nothing') return Response.json({ results: [] });
      if (q === 'busy') return new Response('', { status: 503 });
      // A request that does not get through: always, or the first two times.
      if (q === 'offline' || (q === 'flaky' && calls.filter((c) => c.includes('q=flaky')).length <= 2)) {
        throw new TypeError('fetch failed');
      }
      return Response.json({ results: [{ url: 'https://photos.test/a.jpg' }] });
    }
    if (u.hostname === 'photos.test') {
      return new Response(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0, 0]), { status: 200, headers: { 'content-type': 'image/jpeg' } });
    }
    return new Response('', { status: 500 });
  };
  remote.sleep = async (ms) => { calls.push(`sleep ${ms}`); };
  remote.imageSize = async () => ({ w: 400, h: 200 });
  return calls;
}

let calls;
beforeEach(() => {
  freshProject();
  calls = standIns();
  state.colors.push({ id: 'c90', name: 'primary', values: {} });
  state.typography.push({ id: 't90', name: 'headline', fontFamily: 'Inter', fontSize: 24, fontWeight: '700', lineHeight: 1.2, letterSpacing: 0, colorId: null });
});

async function refusal(work) {
  try {
    await (typeof work === 'function' ? work() : work);
  } catch (err) {
    assert.ok(err instanceof ToolError, `not a ToolError: ${err && err.stack}`);
    return err.message;
  }
  return null;
}

function screen(fields = {}) {
  const f = makeNode('frame', 0, 0, 393, 852, null);
  Object.assign(f, { layout: 'column', name: 'home' }, fields);
  state.nodes.push(f);
  return f;
}

test('converters: colours, sides, gradients, screen names, SVG aspect', async () => {
  assert.deepEqual(colorRef(' #fff ', 'fill'), { hex: '#fff' });
  assert.deepEqual(colorRef('transparent', 'fill'), { hex: 'transparent' });
  assert.deepEqual(colorRef('var:primary', 'fill'), { colorId: 'c90' });
  assert.deepEqual(colorRef('primary', 'fill'), { colorId: 'c90' });
  assert.equal(await refusal(async () => colorRef(3, 'fill')), 'fill must be a hex color, "transparent" or "var:<color name>"');
  assert.equal(await refusal(async () => colorRef('var:brand', 'stroke')),
    'stroke: no color variable "brand" (there are: white, black, primary) — or use a hex color');

  assert.deepEqual(box(8, 'padding'), { t: 8, r: 8, b: 8, l: 8 });
  assert.deepEqual(box([8, 16], 'padding'), { t: 8, r: 16, b: 8, l: 16 });
  assert.deepEqual(box({ t: 4 }, 'margin'), { t: 4, r: 0, b: 0, l: 0 });
  assert.equal(await refusal(async () => box('8px', 'margin')), 'margin must be a number, [vertical, horizontal] or {t,r,b,l}');
  assert.equal(await refusal(async () => box([1, 2, 3], 'padding')), 'padding must be a number, [vertical, horizontal] or {t,r,b,l}');

  assert.deepEqual(gradientOf({ type: 'radial', stops: [{ color: '#000' }, { color: '#fff', pos: 100, alpha: 0.5 }] }), {
    fillType: 'radial',
    gradient: { angle: 90, stops: [{ color: '#000', pos: 0, alpha: 1 }, { color: '#fff', pos: 100, alpha: 0.5 }] },
  });
  assert.match(await refusal(async () => gradientOf({ type: 'linear', stops: [{ color: '#000' }] })), /^A gradient is \{"type":"linear","angle":90,.* with at least two stops$/);
  assert.equal(await refusal(async () => gradientOf({ type: 'linear', stops: [{ color: 'red' }, { color: '#fff' }] })), 'Gradient stop colors must be hex');

  for (const [given, want] of [['Login Page', 'login_page'], ['LoginPage', 'login_page'], ['2fa Setup', 'screen_2fa_setup'], ['  --Cart__Items!  ', 'cart_items'], ['userID2Page', 'user_id2_page']]) {
    assert.equal(snakeName(given), want, given);
  }
  assert.equal(svgAspect(SVG), 2);
  assert.equal(svgAspect('<svg viewBox="0 0 0 10"/>'), 1);
  assert.equal(svgAspect('<svg/>'), 1);
});

test('applyProps: each rule refused with its exact text', async () => {
  const f = screen();
  const text = makeNode('text', 0, 0, 100, 20, f.id);
  text.typoId = null;
  const styled = makeNode('text', 0, 0, 100, 20, f.id);
  styled.typoId = 't90';
  const box1 = makeNode('container', 0, 0, 100, 100, f.id);
  box1.layout = 'column';
  box1.children = ['a', 'b'];
  const icon = makeNode('icon', 0, 0, 24, 24, f.id);
  const img = makeNode('image', 0, 0, 100, 100, f.id);
  state.nodes.push(text, styled, box1, icon, img);
  f.children = [text.id, styled.id, box1.id, icon.id, img.id];
  const cases = [
    [text, { colour: '#fff' }, 'Unknown property "colour" — use "props" for raw node fields'],
    [text, { colour: '#fff', bg: 1 }, 'Unknown properties "colour", "bg" — use "props" for raw node fields'],
    [box1, { text: 'x' }, '"text" doesn\'t apply to a container'],
    [text, { route: '/x' }, '"route" doesn\'t apply to a text'],
    [text, { text: 'Hi {{ user.name }}' }, '"text" doesn\'t fill in {{…}} templates — bind the field instead: "bind":{"text":"user.name"}'],
    [img, { url: 'https://x/{{item.photo}}' }, '"url" doesn\'t fill in {{…}} templates — bind the field instead: "bind":{"src":"item.photo"}'],
    [f, { name: 'Home!' }, null],
    [f, { name: '__' }, 'Name "__": Name can’t be empty'],
    [text, { textStyle: 'title' }, 'No text style "title" (there are: body, headline)'],
    [text, { fontSize: 0 }, 'fontSize must be a positive number'],
    [text, { fontWeight: 'bold' }, 'fontWeight is one of 300, 400, 500, 600, 700, 800'],
    [styled, { color: '#ff0000' }, 'Styled text is recolored with a color variable ("var:<name>"); a hex color only applies to text without a text style'],
    [icon, { color: '#000000' }, 'Icons are tinted by a color variable only — give "var:<color name>" (create one with edit_color if needed)'],
    [box1, { color: '#000' }, '"color" is for text and icons; use "fill" for a container'],
    [text, { fill: '#fff' }, 'A text has no fill'],
    [box1, { strokeStyle: 'wavy' }, 'strokeStyle is solid, dashed or dotted'],
    [box1, { radius: '4' }, 'radius is a number or {tl,tr,br,bl}'],
    [box1, { shadows: {} }, 'shadows is a list of {x,y,blur,spread,color,alpha}'],
    [box1, { shadows: [{ color: '#000' }] }, 'Shadow colors are color variables ("var:<name>"); leave color out for black'],
    [box1, { layout: 'grid' }, 'layout is one of none, row, column, wrap, stack'],
    [text, { layout: 'row' }, 'Only screens and containers take a layout, not a text'],
    [box1, { layout: 'none' }, 'Layout "none" holds one child; this has more — use column, row, wrap or stack'],
    [box1, { gap: '8' }, 'gap must be a number'],
    [img, { padding: 4 }, 'An image has no padding'],
    [box1, { align: 'middle' }, 'align is left, center or right (children of a column already fill its width)'],
    [box1, { valign: 'middle' }, 'valign is top, center or bottom'],
    [text, { repeat: 'users' }, 'Only a container (or screen) with a row, column or wrap layout can repeat — set its layout first'],
    [box1, { bind: [] }, 'bind is an object: { text, src, fill, color }'],
    [box1, { bind: { title: 'x' } }, 'bind has text, src, fill and color — not "title"'],
    [box1, { bind: { text: 'x' } }, 'bind.text doesn\'t apply to a container'],
    [f, { showIf: { path: 'x', op: 'truthy' } }, 'A screen is always there; put the condition on what\'s inside it'],
    [text, { height: 40 }, 'A text\'s height follows its content — set fontSize, or wrap it in a container with a height'],
    [box1, { width: -5 }, 'width is a px number, "fill" or "hug"'],
    [box1, { height: 'auto' }, 'height is a px number, "fill" or "hug"'],
    [icon, { size: 'big' }, 'size must be a number'],
    [box1, { x: 10 }, 'x/y only position elements in a stack, a section, or on the canvas — "home" lays out its children (use index, gap, padding or align)'],
    [box1, { opacity: 'half' }, 'opacity is 0–1'],
    [box1, { rotation: '90deg' }, 'rotation is degrees'],
    [f, { route: '/User Profile' }, 'Route "/User Profile": No spaces — use dashes, e.g. /user-profile'],
    [img, { fit: 'stretch' }, 'fit is cover, contain or fill'],
    [icon, { icon: 'Home' }, '"Home" isn\'t an Iconify id like "mdi:home" — use search_icons'],
    [icon, { icon: 'mdi:nope' }, 'Couldn\'t load icon "mdi:nope" — check the id with search_icons'],
    [box1, { props: [] }, '"props" is an object of raw node fields'],
    [icon, { props: { svg: '<svg/>' } }, '"svg" can\'t be set directly — use "icon"'],
    [box1, { props: { action: {} } }, '"action" can\'t be set directly — use set_interaction'],
    [img, { props: { src: 'x' } }, '"src" can\'t be set directly — use "url" or "search"'],
    [box1, { props: { parentId: null } }, '"parentId" can\'t be set directly — the editor manages it'],
    [box1, { props: { fill: 3 } }, '"fill" is a string, not a number'],
    [box1, { props: { fontSize: 3 } }, 'A container has no field "fontSize" — see get_element'],
    [box1, { props: { nonsense: 3 } }, 'A container has no field "nonsense" — see get_element'],
  ];
  for (const [node, props, want] of cases) {
    const before = JSON.stringify(getNode(node.id));
    const got = await refusal(applyProps(node, props));
    assert.equal(got, want, JSON.stringify(props));
    if (want && Object.keys(props).length === 1) assert.equal(JSON.stringify(getNode(node.id)), before, `${JSON.stringify(props)} changed the node`);
  }
});

test('applyProps: what each accepted property writes', async () => {
  const f = screen({ screenH: 852 });
  const cases = [
    ['text', { text: 'Hi', fontSize: 18, fontWeight: '800', color: '#123456' }, { text: 'Hi', fontSize: 18, fontWeight: '800', color: '#123456', colorId: null }],
    ['text', { textStyle: 'headline', fontSize: 30, fontWeight: '300', color: 'var:primary' }, { typoId: 't90', fontSizeOverride: 30, fontWeightOverride: '300', colorId: 'c90', fontSize: 16 }],
    ['text', { width: 'hug' }, { wMode: 'hug', autoSize: true }],
    ['text', { width: 120 }, { wMode: 'fixed', w: 120, autoSize: false }],
    ['container', { fill: 'var:primary' }, { colorId: 'c90' }],
    ['container', { background: '#ff0000' }, { fill: '#ff0000', colorId: null, fillType: 'solid' }],
    ['container', { fill: { type: 'linear', angle: 45, stops: [{ color: '#000', pos: 0 }, { color: '#fff', pos: 100 }] } }, { fillType: 'linear', colorId: null }],
    ['container', { stroke: '#333333' }, { stroke: '#333333', strokeW: 1, strokeColorId: null }],
    ['container', { stroke: 'var:primary', strokeWidth: 3 }, { strokeColorId: 'c90', strokeW: 3 }],
    ['container', { radius: { tl: 4, br: 'x' } }, { radii: { tl: 4, tr: 0, br: 0, bl: 0 }, radiusMode: 'corners' }],
    ['container', { shadows: [{ y: 2, blur: 8, color: 'var:primary' }, {}] }, { shadows: [{ x: 0, y: 2, blur: 8, spread: 0, colorId: 'c90', alpha: 0.25 }, { x: 0, y: 0, blur: 0, spread: 0, colorId: null, alpha: 0.25 }] }],
    ['container', { layout: 'wrap', gap: 6, padding: [8, 16], margin: { t: 4 } }, { layout: 'wrap', gap: 6, gapH: 6, gapV: 6, padding: { t: 8, r: 16, b: 8, l: 16 }, margin: { t: 4, r: 0, b: 0, l: 0 } }],
    ['container', { valign: 'bottom' }, { alignment: { h: 'left', v: 'bottom' } }],
    ['container', { opacity: 1.7, rotation: -90, flipH: 1, visible: 0, scroll: 'yes' }, { opacity: 1, rotation: 270, flipH: true, visible: false, scroll: true }],
    ['container', { width: 'fill', height: 40 }, { wMode: 'fill', hMode: 'fixed', h: 40 }],
    ['container', { props: { strokeOpacity: 0.5 } }, { strokeOpacity: 0.5 }],
    ['icon', { icon: 'mdi:home' }, { iconId: 'mdi:home', svg: SVG, w: 48 }],
    ['icon', { icon: 'mdi:home', size: 32 }, { w: 32, h: 32 }],
    ['image', { url: 'https://photos.test/a.jpg', width: 300 }, { src: 'data:image/jpeg;base64,/9j/4AAAAAA=', fill: 'transparent', w: 300, h: 150 }],
    ['image', { search: 'lake' }, { src: 'data:image/jpeg;base64,/9j/4AAAAAA=', w: 200, h: 100 }],
  ];
  for (const [type, props, want] of cases) {
    const node = makeNode(type, 0, 0, type === 'image' ? 200 : 100, type === 'icon' ? 24 : 100, f.id);
    if (type === 'text') node.typoId = null;
    state.nodes.push(node);
    f.children = [node.id];
    await applyProps(node, props);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(node[k], v, `${JSON.stringify(props)} → ${k}`);
  }
  await applyProps(f, { name: 'Sign Up', route: ' /sign-up ', initial: true, height: 600 });
  assert.deepEqual([f.name, f.routePath, f.isInitial, f.h, f.screenH], ['sign_up', '/sign-up', true, 600, 600]);
});

test('photo search: nothing found, and a busy service after three tries with the photo client\'s waits between them', async () => {
  assert.equal(await refusal(searchPhoto('nothing')), 'No stock photo found for "nothing" — try other words');
  assert.equal(await refusal(searchPhoto('busy')), 'The stock photo service is busy — try again, or give an image "url"');
  assert.equal(calls.filter((c) => c.includes('q=busy')).length, 3);
  assert.deepEqual(calls.filter((c) => c.startsWith('sleep')), [`sleep ${RETRY_STEP_MS}`, `sleep ${2 * RETRY_STEP_MS}`]);
  assert.equal(await fetchIcon('mdi:home'), SVG);
});

test('photo search: a request that does not get through is waited on and tried again like a busy answer', async () => {
  const waits = () => calls.filter((c) => c.startsWith('sleep'));
  assert.deepEqual(await searchPhoto('flaky'), ['https://photos.test/a.jpg']);
  assert.equal(calls.filter((c) => c.includes('q=flaky')).length, 3);
  assert.deepEqual(waits(), [`sleep ${RETRY_STEP_MS}`, `sleep ${2 * RETRY_STEP_MS}`]);
  calls.length = 0;
  assert.equal(await refusal(searchPhoto('offline')), 'The stock photo service is busy — try again, or give an image "url"');
  assert.equal(calls.filter((c) => c.includes('q=offline')).length, 3);
  assert.deepEqual(waits(), [`sleep ${RETRY_STEP_MS}`, `sleep ${2 * RETRY_STEP_MS}`]);
});

async function built(desc, parent = null, index = null) {
  const made = { count: 0 };
  const node = await build(desc, parent, index, made);
  return { node, made };
}

test('build: element descriptions into nodes', async () => {
  const f = screen();
  const row = (await built({ type: 'row', gap: 4 }, f)).node;
  const { node: btn, made } = await built({ type: 'button', text: 'Go', color: '#000000', fill: '#00ff00' }, row);
  assert.equal(made.count, 2);
  assert.deepEqual([btn.type, btn.layout, btn.wMode, btn.hMode, btn.fill, btn.radius, btn.name], ['container', 'none', 'hug', 'hug', '#00ff00', 10, 'Button']);
  const label = getNode(btn.children[0]);
  assert.deepEqual([label.text, label.color, label.fontWeight, label.fontSize, label.autoSize], ['Go', '#000000', '600', 15, true]);
  const colBtn = (await built({ type: 'button', name: 'Primary CTA' }, f)).node;
  assert.deepEqual([colBtn.wMode, colBtn.name], ['fill', 'Primary CTA']);

  const card = await built({ type: 'container', children: [{ type: 'text', text: 'a' }, { type: 'image' }, { type: 'column', layout: 'row' }] }, f);
  assert.equal(card.made.count, 4);
  const [t, img, inner] = card.node.children.map(getNode);
  assert.deepEqual([card.node.layout, card.node.wMode, card.node.hMode, card.node.gap, card.node.fill], ['column', 'fill', 'hug', 12, 'transparent']);
  assert.deepEqual([t.wMode, t.autoSize, t.hMode, t.color, t.fontSize], ['fill', false, 'hug', '#111827', 16]);
  assert.deepEqual([img.wMode, img.hMode, img.fill, img.radius, img.h], ['fill', 'fixed', '#e5e7eb', 8, 180]);
  assert.equal(inner.layout, 'row', 'an explicit layout wins over the type');

  // Inserted at an index, clamped to the end.
  const first = (await built({ type: 'text', text: 'first' }, f, 0)).node;
  assert.equal(f.children[0], first.id);
  const last = (await built({ type: 'text', text: 'last' }, f, 99)).node;
  assert.equal(f.children.at(-1), last.id);

  // Loose on the canvas: given x/y, else a free spot; no height means hug.
  const loose = (await built({ type: 'container', x: 5, y: 6 })).node;
  assert.deepEqual([loose.x, loose.y, loose.parentId, loose.hMode], [5, 6, null, 'hug']);

  state.components.push({ id: 'cmp9', name: 'Chip', rootId: card.node.id });
  card.node.componentId = 'cmp9';
  const inst = (await built({ type: 'instance', component_id: 'cmp9', name: 'chip 1', fill: '#fff' }, f)).node;
  assert.deepEqual([inst.type, inst.componentId, inst.name, inst.w, inst.fill], ['instance', 'cmp9', 'chip 1', card.node.w, undefined]);
});

test('build: refusals', async () => {
  const f = screen();
  const single = makeNode('container', 0, 0, 10, 10, f.id);
  single.layout = 'none';
  single.name = 'Holder';
  state.nodes.push(single);
  const only = makeNode('text', 0, 0, 10, 10, single.id);
  state.nodes.push(only);
  single.children = [only.id];
  const section = makeNode('section', 0, 0, 10, 10, null);
  state.nodes.push(section);
  const cases = [
    ['x', f, 'Each element must be an object with a "type"'],
    [{ type: 'section' }, f, 'Sections are made with create_section'],
    [{ type: 'frame' }, null, 'Top-level screens are made with create_screen'],
    [{ type: 'text' }, section, 'A section holds only screens'],
    [{ type: 'text' }, single, '"Holder" (layout "none") already holds its one child — give it a column/row/wrap/stack layout to hold more'],
    [{ type: 'instance', component_id: 'cmp404' }, f, 'No component "cmp404" — see get_design for component ids'],
    [{ type: 'video' }, f, 'Unknown element type "video" — container, text, image, icon, button, instance (or frame, nested)'],
    [{ type: 'icon' }, f, 'An icon element needs "icon", an Iconify id like "mdi:home" (see search_icons)'],
    [{ type: 'text', height: 30 }, f, 'A text\'s height follows its content — set fontSize, or wrap it in a container with a height'],
  ];
  for (const [desc, parent, want] of cases) assert.equal(await refusal(build(desc, parent, null, { count: 0 })), want, JSON.stringify(desc));
});
