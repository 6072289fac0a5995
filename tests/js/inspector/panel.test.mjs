// The panel in jsdom: what it shows for a selection, one undo step per
// field edit however many keystrokes it took, and a value being typed that
// survives a collaborator's change arriving mid-edit.
import '../../helpers/check-commits.mjs';
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { takeNamedMisses } from '../../../desktop/dist/assets/js/history.js';
import { setHooks, hooks } from '../../../desktop/dist/assets/js/hooks.js';
import { initHandles } from '../../../desktop/dist/assets/js/utils.js';
import { renderProps, initProps } from '../../../desktop/dist/assets/js/props.js';
import { panel } from '../../../desktop/dist/assets/js/props-sections.js';
import { sectionsFor } from '../../../desktop/dist/assets/js/props-rules.js';
import { applyFont } from '../../../desktop/dist/assets/js/dropdown.js';
import { frames } from '../../../desktop/dist/assets/js/frame.js';
import { freshProject, add, select } from '../doc/fixtures.mjs';

let dom;
let fields;
const saved = {};

beforeEach(() => {
  dom = new JSDOM('<!DOCTYPE html><body><div id="no-selection">Select an element</div><div id="props-fields" hidden></div><div id="toast"></div></body>',
    { pretendToBeVisual: true });
  for (const n of ['window', 'document', 'requestAnimationFrame']) saved[n] = Object.getOwnPropertyDescriptor(globalThis, n);
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
  freshProject();
  initHandles();
  initProps();
  // The renderer, as far as the panel sees it: every full render rebuilds the panel.
  setHooks({ render: () => hooks.renderProps(), updateNodeEl: () => {} });
  fields = document.getElementById('props-fields');
  panel.boxExpanded.pad = false;
});

afterEach(() => {
  for (const [n, d] of Object.entries(saved)) {
    if (d) Object.defineProperty(globalThis, n, d);
    else delete globalThis[n];
  }
  dom.window.close();
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

const fire = (el, type) => el.dispatchEvent(new dom.window.Event(type, { bubbles: true }));
function typeInto(el, ...keystrokes) {
  el.focus();
  for (const v of keystrokes) {
    el.value = v;
    fire(el, 'input');
  }
}
const leave = (el) => { fire(el, 'change'); el.blur(); };
const field = (key, i) => fields.querySelector(`[data-f="${key}"]${i === undefined ? '' : `[data-i="${i}"]`}`);
const tick = () => new Promise((r) => setTimeout(r, 5));

test('empty selection shows the empty state; a node shows its sections; a missing node changes nothing', () => {
  renderProps();
  assert.equal(fields.hidden, true);
  assert.equal(document.getElementById('no-selection').hidden, false);
  const box = add('container', { name: 'card' });
  select(box);
  renderProps();
  assert.equal(fields.hidden, false);
  assert.equal(document.getElementById('no-selection').hidden, true);
  assert.deepEqual([...fields.querySelectorAll('[data-sec]')].map((s) => s.dataset.sec), sectionsFor(box));
  const before = fields.innerHTML;
  state.selected = new Set(['n404']);
  renderProps();
  assert.equal(fields.innerHTML, before);
});

test('each typed field is one document change and one undo step, however many keystrokes', () => {
  const frame = add('frame', { name: 'home' });
  const box = add('container', { parent: frame, shadows: [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }] });
  const text = add('text', { text: 'Hi', typoId: state.typography[0].id });
  const cases = [
    [frame, 'name', ['h', 'ho', 'home_page'], (n) => n.name === 'home_page'],
    [frame, 'route', ['p', 'profile'], (n) => n.routePath === '/profile'],
    [box, 'x', ['1', '12', '12px'], (n) => n.x === 12],
    [box, 'w', ['3', '30', '300'], (n) => n.w === 300],
    [box, 'w', ['-5'], (n) => n.w === 1],
    [box, 'pad-h', ['1', '16'], (n) => n.padding.l === 16 && n.padding.r === 16 && n.padding.t === 0],
    [box, 'opacity', ['5', '50%'], (n) => n.opacity === 0.5],
    [box, 'rotation', ['4', '45'], (n) => n.rotation === 45],
    [box, 'sh-blur', ['2', '20'], (n) => n.shadows[0].blur === 20, 0],
    [box, 'sh-alpha', ['8', '80'], (n) => n.shadows[0].alpha === 0.8, 0],
    [text, 'text', ['H', 'He', 'Hello\nthere'], (n) => n.text === 'Hello\nthere'],
    [text, 'fontSize', ['2', '24'], (n) => n.fontSizeOverride === 24],
    [text, 'fontSize', [''], (n) => n.fontSizeOverride === null],
  ];
  for (const [node, key, keys, check, i] of cases) {
    select(node);
    renderProps();
    const steps = state.history.length;
    const el = field(key, i);
    assert.ok(el, `${node.type} has the ${key} field`);
    typeInto(el, ...keys);
    assert.equal(state.history.length, steps, `${key}: typing commits nothing`);
    leave(el);
    assert.equal(state.history.length, steps + 1, `${key}: leaving commits one step`);
    assert.ok(check(getNode(node.id)), `${key}: the node took ${JSON.stringify(keys.at(-1))}`);
  }
});

test('a value typed while a collaborator’s change arrives is kept, and committed once', async () => {
  const box = add('container', { name: 'mine', x: 10 });
  select(box);
  renderProps();
  const steps = state.history.length;
  typeInto(field('name'), 'mi', 'my card');
  field('name').setSelectionRange(2, 2);
  // A peer's nodes slice arrives: every node replaced, this one renamed and moved by them.
  state.collabApplying = true;
  state.nodes = JSON.parse(JSON.stringify(state.nodes));
  Object.assign(getNode(box.id), { name: 'theirs', x: 99 });
  hooks.render();
  state.collabApplying = false;
  const el = field('name');
  assert.equal(el.value, 'my card', 'the field keeps the typed text');
  assert.equal(document.activeElement, el, 'and the focus');
  assert.equal(el.selectionStart, 2, 'and the caret');
  assert.equal(getNode(box.id).name, 'my card', 'the typed value is applied to the new node');
  assert.equal(getNode(box.id).x, 99, 'the peer’s other change stays');
  await tick();
  leave(field('name'));
  assert.equal(state.history.length, steps + 1);
  assert.equal(JSON.parse(String(state.history.at(-1))).nodes.find((n) => n.id === box.id).name, 'my card');
});

test('a rebuild without a pending edit leaves a collaborator’s value alone', () => {
  const box = add('container', { x: 10 });
  select(box);
  renderProps();
  field('x').focus();
  state.nodes = JSON.parse(JSON.stringify(state.nodes));
  getNode(box.id).x = 77;
  hooks.render();
  assert.equal(field('x').value, '77');
  assert.equal(getNode(box.id).x, 77);
});

test('buttons and dropdown picks commit once and redraw', () => {
  const box = add('container', { rotation: 300 });
  select(box);
  renderProps();
  const click = (sel) => fields.querySelector(sel).dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true }));
  const cases = [
    ['[data-act="rotate"][data-v="90"]', (n) => n.rotation === 30],
    ['[data-act="layout"][data-v="row"]', (n) => n.layout === 'row'],
    ['[data-act="shadow-add"]', (n) => n.shadows.length === 1 && n.shadows[0].blur === 12],
    ['[data-act="flip"][data-v="flipH"]', (n) => n.flipH === true],
    ['[data-act="shape"][data-v="circle"]', (n) => n.shape === 'circle'],
    [`[data-act="swatch"][data-slot="fill"][data-v="${state.colors[1].id}"]`, (n) => n.colorId === state.colors[1].id],
  ];
  for (const [sel, check] of cases) {
    const steps = state.history.length;
    click(sel);
    assert.equal(state.history.length, steps + 1, sel);
    assert.ok(check(getNode(box.id)), sel);
  }
  const steps = state.history.length;
  const trigger = fields.querySelector('[data-pp="strokeStyle"]');
  trigger.dispatchEvent(new dom.window.CustomEvent('dd:change', { bubbles: true, detail: { value: 'dotted' } }));
  assert.equal(getNode(box.id).strokeStyle, 'dotted');
  assert.equal(state.history.length, steps + 1);
});

test('collapsing four-sided padding copies left to right and top to bottom in one step', () => {
  const box = add('container', { padding: { t: 4, r: 20, b: 8, l: 10 } });
  select(box);
  panel.boxExpanded.pad = true;
  renderProps();
  const steps = state.history.length;
  fields.querySelector('[data-act="box-toggle"][data-v="pad"]').click();
  assert.deepEqual(getNode(box.id).padding, { t: 4, r: 10, b: 4, l: 10 });
  assert.equal(state.history.length, steps + 1);
  assert.ok(field('pad-h'), 'two fields again');
  fields.querySelector('[data-act="box-toggle"][data-v="pad"]').click();
  assert.equal(state.history.length, steps + 1, 'opening four sides changes nothing');
  assert.ok(field('pad-t') && field('pad-r') && field('pad-b') && field('pad-l'));
});

test('an "each as" alias that the export could not write is put back', () => {
  state.models = [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name', type: { base: 'String', args: [] } }] }];
  state.mockSets = [{ id: 'mock1', name: 'users', modelId: 'm1', kind: 'list', count: 1, data: [{ name: 'Ann' }] }];
  const list = add('container', { layout: 'column', repeat: { source: 'users', as: 'item' } });
  select(list);
  renderProps();
  for (const bad of ['class', 'context', 'ref', 'users', 'Item']) {
    const steps = state.history.length;
    typeInto(field('alias'), bad);
    assert.ok(field('alias').classList.contains('invalid'), `${bad} is marked while typed`);
    leave(field('alias'));
    assert.equal(field('alias').value, 'item', `${bad} is put back`);
    assert.equal(getNode(list.id).repeat.as, 'item');
    assert.equal(state.history.length, steps);
  }
  typeInto(field('alias'), 'person');
  leave(field('alias'));
  assert.equal(getNode(list.id).repeat.as, 'person');
});

test('outside names reach the panel as text only', () => {
  const evil = '"><img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
  state.colors[0].name = evil;
  state.typography[0].name = evil;
  state.typography[0].fontFamily = "x'; background: url(http://127.0.0.1:9/leak); font-family: 'y";
  const frame = add('frame', { name: evil });
  const text = add('text', { parent: frame, name: evil });
  select(text);
  renderProps();
  assert.equal(fields.querySelectorAll('img:not([src^="/assets/"]), script').length, 0, 'no element came from a name');
  assert.equal(fields.querySelector('.pp-parent span').textContent, evil, 'the parent name is shown as text');
  assert.equal(field('name').value, evil);
  const opts = JSON.parse(fields.querySelector('[data-pp="typo"]').getAttribute('data-dd-options'));
  const preview = document.createElement('span');
  applyFont(preview, opts[1].font);
  assert.deepEqual(Array.from({ length: preview.style.length }, (_, i) => preview.style.item(i)).sort(), ['font-family', 'font-size', 'font-weight'], 'the family adds no declaration of its own');
  assert.equal(preview.style.backgroundImage, '');
  assert.equal(opts[1].label, evil);
});

// The panel as it shows now: its markup and what its fields and boxes hold.
const shown = () => ({
  html: fields.innerHTML,
  values: [...fields.querySelectorAll('input, textarea')].map((el) => (el.type === 'checkbox' ? el.checked : el.value)),
});

test('a panel patched from one node to another shows what a panel built for it alone does', () => {
  state.colors.push({ id: 'grad', name: 'sunset', fillType: 'linear', fill: '#ff6b6b', alpha: 1,
    gradient: { angle: 90, stops: [{ color: '#ff6b6b', pos: 0 }, { color: '#5b8af5', pos: 100 }] } });
  const frame = add('frame', { name: 'home', layout: 'column' });
  const a = add('container', { parent: frame, name: 'first', colorId: state.colors[0].id, x: 10, radius: 4, shadows: [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }] });
  const b = add('container', { parent: frame, name: 'second', colorId: 'grad', x: 20, radius: 0, clip: true });
  const t1 = add('text', { parent: a, name: 'label', text: 'Hi', typoId: state.typography[0]?.id ?? null });
  const t2 = add('text', { parent: b, name: 'caption', text: 'Yo', autoSize: true });
  const other = add('frame', { name: 'away', routePath: '/away' });
  const cases = [
    ['two containers with other colours, sizes and shadows', a, b],
    ['and back', b, a],
    ['two texts', t1, t2],
    ['two screens', frame, other],
    ['a container, then a text', a, t2],
  ];
  for (const [what, from, to] of cases) {
    select(to);
    state.selected = new Set();
    renderProps();
    select(to);
    renderProps();
    const fresh = shown();
    select(from);
    renderProps();
    select(to);
    renderProps();
    assert.deepEqual(shown(), fresh, what);
  }
});

test('a field typed in keeps its caret when its section is patched', () => {
  const a = add('container', { name: 'first', x: 10, colorId: state.colors[0].id });
  const b = add('container', { name: 'first', x: 10, colorId: state.colors[0].id });
  select(a);
  renderProps();
  const x = field('x');
  typeInto(x, '15'); // typed and committed: the field now holds its own value
  leave(x);
  assert.equal(getNode(a.id).x, 15);
  x.focus();
  x.setSelectionRange(1, 1);
  getNode(a.id).x = 123; // a collaborator's change, shown while the field has the focus
  renderProps();
  assert.equal(field('x'), x, 'the same field, patched');
  assert.equal(x.value, '123');
  assert.deepEqual([x.selectionStart, x.selectionEnd, document.activeElement === x], [1, 1, true]);
  const picked = () => [...fields.querySelectorAll('[data-act="swatch"][data-slot="fill"].active')].map((el) => el.dataset.v);
  // Another colour for the same node, then another node: the mark moves, one swatch at a time.
  getNode(a.id).colorId = state.colors[1].id;
  renderProps();
  assert.deepEqual(picked(), [state.colors[1].id]);
  select(b);
  renderProps();
  assert.deepEqual(picked(), [state.colors[0].id]);
  getNode(b.id).colorId = 'gone';
  renderProps();
  assert.deepEqual(picked(), [''], 'a colour that no longer exists shows as none');
});

test('a route list whose default destination was deleted says the tap then does nothing', () => {
  state.models = [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'vip', type: { base: 'bool', args: [] } }] }];
  state.mockSets = [{ id: 'mock1', name: 'user', modelId: 'm1', kind: 'single', count: 1, data: [{ vip: true }] }];
  const home = add('frame', { name: 'home' });
  const next = add('frame', { name: 'next' });
  const route = { when: { path: 'user.vip', op: 'truthy' }, target: next.id };
  const note = () => [...fields.querySelectorAll('[data-sec="interactions"] .pp-note')].map((n) => n.textContent).find((t) => t.startsWith('Checked in order'));
  const cases = [
    ['a default destination', next.id, 'Checked in order; if none match, the tap goes to its Connect target.'],
    ['none', null, 'Checked in order; if none match, the tap goes to its Connect target (none set, so nothing happens).'],
    ['a deleted one', 'n404', 'Checked in order; if none match, the tap goes to its Connect target (none set, so nothing happens).'],
  ];
  for (const [what, targetFrameId, want] of cases) {
    const btn = add('container', { parent: home, action: { type: 'navigate', targetFrameId, mode: 'push', transition: 'platform', routes: [route] } });
    select(btn);
    renderProps();
    assert.equal(note(), want, what);
  }
});

test('a typed name redraws the canvas once, on the next frame, after that frame\'s layout reads', () => {
  const asked = [];
  globalThis.requestAnimationFrame = (fn) => asked.push(fn);
  const log = [];
  setHooks({ render: () => { log.push('render'); hooks.renderProps(); } });
  const box = add('container', { name: 'card' });
  select(box);
  renderProps();
  typeInto(field('name'), 'c', 'ca', 'cart');
  // Another view asks to read the layout in the same frame, after the keystrokes.
  frames.read(() => log.push('read'));
  assert.deepEqual(log, [], 'nothing redraws before the frame');
  while (asked.length) asked.shift()();
  assert.deepEqual(log, ['read', 'render'], 'the keystrokes fold into one redraw, after the reads');
  assert.equal(getNode(box.id).name, 'cart');
  assert.equal(document.activeElement, field('name'), 'the field keeps the focus');
});
