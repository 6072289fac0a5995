// The panels every redraw refreshes (the Pages card, the theme switch, the
// components list, the empty inspector, the Layers rows) leave their
// elements alone when nothing they show changed, and build again when it
// did or when someone else wrote into them.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory } from '../../../desktop/dist/assets/js/history.js';
import { initHandles, stillBuilt, noteBuilt } from '../../../desktop/dist/assets/js/utils.js';
import { renderPages, addPage, renamePage } from '../../../desktop/dist/assets/js/pages.js';
import { switchPage } from '../../../desktop/dist/assets/js/nodes.js';
import { renderThemeSwitch } from '../../../desktop/dist/assets/js/colors.js';
import { renderLayers, resetLayers } from '../../../desktop/dist/assets/js/layers.js';
import { ROW_H, OVERSCAN } from '../../../desktop/dist/assets/js/layers-rules.js';
import { renderProps } from '../../../desktop/dist/assets/js/props.js';
import { freshProject, add } from '../doc/fixtures.mjs';
import { installDom } from '../shell/dom.mjs';

const HTML = `<!DOCTYPE html><body>
  <ul id="pages-list"></ul><button id="page-add"></button>
  <div id="theme-switch"></div>
  <div id="layers-list"></div><div id="components-panel" hidden><div id="components-list"></div></div>
  <div id="props-content"><div id="no-selection"></div><div id="props-fields"></div></div>
  <div id="toast"></div></body>`;

let page;
beforeEach(() => {
  page = installDom(HTML);
  initHandles();
  freshProject();
  resetLayers();
});
afterEach(() => {
  page?.restore();
  page = null;
});

// Someone else's writes since the last note, seen on the next microtask by the observer.
const settle = () => new Promise((r) => setTimeout(r, 0));

test('a noted element counts as still built only for the same look and without outside writes', async () => {
  const el = page.document.createElement('div');
  page.document.body.appendChild(el);
  assert.equal(stillBuilt(el, 'a'), false, 'never noted');
  el.append(page.document.createElement('span'), page.document.createElement('span'));
  noteBuilt(el, 'a');
  const cases = [
    ['the same look', () => {}, 'a', true],
    ['another look', () => {}, 'b', false],
    ['a child restyled', () => { el.firstChild.className = 'x'; }, 'a', false],
    ['text written inside', () => { el.firstChild.textContent = 'typed'; }, 'a', false],
    ['a child added', () => { el.appendChild(page.document.createElement('i')); }, 'a', false],
    ['a child taken out', () => { el.lastChild.remove(); }, 'a', false],
    ['a child swapped', () => { el.replaceChild(page.document.createElement('span'), el.firstChild); }, 'a', false],
  ];
  for (const [what, write, look, want] of cases) {
    write();
    await settle();
    assert.equal(stillBuilt(el, look), want, what);
    noteBuilt(el, 'a');
  }
});

test('the Pages card keeps its items until a page, the open page or the role changes', async () => {
  const list = page.document.getElementById('pages-list');
  renderPages();
  const first = [...list.children];
  assert.equal(first.length, state.pages.length);
  renderPages();
  assert.deepEqual([...list.children], first, 'nothing changed: the same items');
  const { page: added } = addPage('Second', 'web');
  renderPages();
  const last = state.pages.length - 1;
  assert.equal(list.children.length, state.pages.length);
  assert.notEqual(list.children[0], first[0]);
  const changes = [
    ['a rename', () => renamePage(added.id, 'Renamed'), (items) => items[last].querySelector('.page-name').textContent === 'Renamed'],
    ['another open page', () => switchPage(state.pages[0].id === state.activePageId ? added.id : state.pages[0].id),
      (items) => items[state.pages.findIndex((p) => p.id === state.activePageId)].classList.contains('active')],
    ['the role', () => { state.readonly = true; }, (items) => !items[0].querySelector('.page-opts')],
    ['a rename box left in an item', () => { list.children[0].querySelector('.page-name').replaceWith(page.document.createElement('input')); },
      (items) => !items[0].querySelector('input')],
  ];
  for (const [what, change, shows] of changes) {
    const before = [...list.children];
    change();
    await settle();
    renderPages();
    const now = [...list.children];
    assert.notEqual(now[0], before[0], `${what}: built again`);
    assert.ok(shows(now), `${what}: shows the change`);
    renderPages();
    assert.deepEqual([...list.children], now, `${what}: then kept`);
  }
});

test('the theme switch and the components list are built again only when what they show changed', async () => {
  const doc = page.document;
  const themes = doc.getElementById('theme-switch');
  const comps = doc.getElementById('components-list');
  const box = add('container', { name: 'Card', componentId: 'cmp1' });
  state.components.push({ id: 'cmp1', name: 'Card', rootId: box.id });
  saveHistory();
  renderThemeSwitch(doc);
  renderLayers();
  const keep = () => [themes.firstChild, comps.firstChild];
  let was = keep();
  renderThemeSwitch(doc);
  renderLayers();
  assert.deepEqual(keep(), was, 'nothing changed');
  const changes = [
    ['another previewed theme', () => { state.activeThemeId = state.themes[1].id; }, 0, () => themes.children[1].classList.contains('active')],
    ['a theme renamed', () => { state.themes[0].name = 'night'; }, 0, () => themes.firstChild.getAttribute('aria-label') === 'Night theme'],
    ['an instance placed', () => { add('instance', { componentId: 'cmp1' }); }, 1, () => comps.querySelector('.comp-count').textContent === '1'],
    ['the component renamed', () => { state.components[0].name = 'Tile'; box.name = 'Tile'; }, 1, () => /Tile/.test(comps.textContent)],
  ];
  for (const [what, change, which, shows] of changes) {
    change();
    await settle();
    renderThemeSwitch(doc);
    renderLayers();
    const now = keep();
    assert.notEqual(now[which], was[which], `${what}: built again`);
    assert.equal(now[1 - which], was[1 - which], `${what}: the other kept`);
    assert.ok(shows(), `${what}: shows the change`);
    was = now;
  }
});

test('the empty inspector is written only when it was not already empty', async () => {
  const doc = page.document;
  const fields = doc.getElementById('props-fields');
  const empty = doc.getElementById('no-selection');
  state.selected = new Set();
  renderProps();
  assert.equal(fields.hidden, true);
  assert.equal(empty.hidden, false);
  const writes = [];
  new page.window.MutationObserver((records) => writes.push(...records)).observe(doc.body, { subtree: true, attributes: true, childList: true });
  renderProps();
  await settle();
  assert.deepEqual(writes, [], 'a second empty render writes nothing');
  fields.hidden = false;
  fields.appendChild(doc.createElement('input'));
  empty.hidden = true;
  renderProps();
  assert.deepEqual([fields.hidden, fields.children.length, empty.hidden], [true, 0, false], 'and clears what is there');
});

test('Layers rows built far from the view skip their content until scrolled near; rows near it never do', () => {
  const doc = page.document;
  const list = doc.getElementById('layers-list');
  const nodes = [];
  for (let i = 0; i < 120; i++) nodes.push(add('container', { name: `n${i}` }));
  saveHistory();
  renderLayers();
  // jsdom lays nothing out: the list counts as 40 rows tall.
  const nearRows = 40 + OVERSCAN;
  const rows = [...list.children];
  assert.equal(rows.length, 120);
  assert.deepEqual(rows.map((r) => r.classList.contains('layer-far')),
    rows.map((_, i) => i >= nearRows), 'rows past the view and its margin are far');
  // Scrolled down, a row built again near the view is an ordinary row.
  list.scrollTop = 100 * ROW_H;
  const row = rows[100];
  const node = nodes.find((n) => n.id === row.dataset.id);
  node.visible = false;
  renderLayers();
  const rebuilt = [...list.children][100];
  assert.notEqual(rebuilt, row);
  assert.equal(rebuilt.classList.contains('layer-far'), false);
  assert.ok(rebuilt.classList.contains('hidden'));
  // A row that only shows another name keeps its element, far or near as it was built.
  const kept = [...list.children][101];
  nodes.find((n) => n.id === kept.dataset.id).name = 'renamed';
  renderLayers();
  assert.equal([...list.children][101], kept);
  assert.equal(kept.classList.contains('layer-far'), true);
  assert.equal(kept.querySelector('.layer-name').textContent, 'renamed');
});
