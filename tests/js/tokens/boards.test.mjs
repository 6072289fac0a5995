import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, type, change, click } from './dom.mjs';
import { freshProject, state, model, T } from './fixtures.mjs';
import { initModels } from '../../../desktop/dist/assets/js/models.js';
import { initMock } from '../../../desktop/dist/assets/js/mock.js';
import { initApi, renderApi, addProvider, addEndpoint, anyProviderError } from '../../../desktop/dist/assets/js/api.js';
import { updateExportButton } from '../../../desktop/dist/assets/js/app-export.js';
import { initFontPicker, resetRequestedFonts, SEARCH_DELAY_MS, ensureFontLoaded } from '../../../desktop/dist/assets/js/google-fonts.js';
import { filterFonts, GOOGLE_FONTS, fontFamilyCss } from '../../../desktop/dist/assets/js/google-fonts-rules.js';
import { initTypography } from '../../../desktop/dist/assets/js/typography.js';
import { initColors, applyTheme, pickerState } from '../../../desktop/dist/assets/js/colors.js';
import { ddTrigger, initDropdowns, closeDropdown } from '../../../desktop/dist/assets/js/dropdown.js';

test('a model rename is live while typing and commits once, on change', () => {
  const page = installDom();
  try {
    freshProject();
    const user = model('User', [['friends', 'List<User>']]);
    initModels();
    const doc = page.document;
    const input = doc.querySelector('input[data-tk="model-name"]');
    const entries = state.history.length;
    input.dispatchEvent(new page.window.FocusEvent('focusin', { bubbles: true }));
    type(input, 'person');
    assert.equal(user.name, 'person', 'the name follows the typing');
    const warn = doc.querySelector(`[data-warn="model:${user.id}"]`);
    assert.equal(warn.hidden, false);
    assert.equal(warn.title, 'Must be PascalCase (start with a capital letter)');
    assert.equal(state.history.length, entries, 'typing commits nothing');
    assert.equal(doc.activeElement, input, 'no redraw while typing');
    type(input, 'Person');
    assert.equal(warn.hidden, true);
    change(input);
    assert.equal(state.history.length, entries + 1);
    assert.deepEqual(user.properties[0].type, T('List<Person>'), 'the rename reached the references');
    const trigger = doc.querySelector('.dd-trigger[data-tk="type"][data-pos="0"]');
    assert.equal(trigger.getAttribute('data-dd-value'), 'Person', 'the board was redrawn with the new name');
  } finally {
    page.restore();
  }
});

test('model board buttons and a type choice are one step each', () => {
  const page = installDom();
  try {
    freshProject();
    initModels();
    initDropdowns();
    const doc = page.document;
    const steps = () => state.history.length;
    let n = steps();
    click(doc.querySelector('[data-tk="add-model"]'));
    assert.equal(steps(), ++n);
    click(doc.querySelector('[data-tk="add-prop"]'));
    assert.equal(steps(), ++n);
    click(doc.querySelector('[data-tk="toggle-req"]'));
    assert.equal(state.models[0].properties[0].required, false);
    assert.equal(doc.querySelector('[data-tk="toggle-req"]').textContent, 'optional');
    assert.equal(steps(), ++n);
    click(doc.querySelector('.dd-trigger[data-tk="type"]'));
    const item = [...doc.querySelectorAll('.dd-menu .dd-item')].find((i) => i.dataset.val === 'Map');
    click(item);
    assert.deepEqual(state.models[0].properties[0].type, T('Map<String,String>'));
    assert.equal(steps(), ++n);
    assert.equal(doc.querySelectorAll('.dd-trigger[data-tk="type"]').length, 3, 'a map shows key and value pickers');
    click(doc.querySelector('[data-tk="dup-model"]'));
    assert.deepEqual(state.models.map((m) => m.name), ['Model1', 'Model2']);
    assert.equal(steps(), ++n);
  } finally {
    closeDropdown();
    page.restore();
  }
});

test('the export button follows the gate and is never disabled', () => {
  const page = installDom();
  try {
    freshProject();
    const btn = page.document.getElementById('btn-export-code');
    updateExportButton();
    assert.equal(btn.classList.contains('has-error'), false);
    assert.equal(btn.getAttribute('data-tooltip'), 'Export');
    state.colors[0].name = 'White';
    updateExportButton();
    assert.equal(btn.classList.contains('has-error'), true);
    assert.equal(btn.getAttribute('data-tooltip'), 'Fix errors to export');
    assert.equal(btn.disabled, false);
    state.colors[0].name = 'white';
    updateExportButton();
    assert.equal(btn.classList.contains('has-error'), false);
    assert.equal(btn.getAttribute('data-tooltip'), 'Export');
  } finally {
    page.restore();
  }
});

test('font search redraws 120 ms after the last keystroke', (t) => {
  const page = installDom();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  try {
    resetRequestedFonts();
    initFontPicker();
    const doc = page.document;
    let picked = null;
    doc.dispatchEvent(new page.window.CustomEvent('font:open', { detail: { current: 'Lora', onPick: (f) => { picked = f; } } }));
    const modal = doc.getElementById('font-modal');
    const results = doc.getElementById('font-results');
    assert.equal(modal.hidden, false);
    assert.equal(results.children.length, 120);
    assert.ok(doc.querySelector('.font-tile.current[data-family="Lora"]'));
    const search = doc.getElementById('font-search');
    type(search, 'mo');
    t.mock.timers.tick(SEARCH_DELAY_MS - 1);
    type(search, 'mono');
    t.mock.timers.tick(SEARCH_DELAY_MS - 1);
    assert.equal(results.children.length, 120, 'nothing redrawn before the delay ends');
    t.mock.timers.tick(1);
    assert.deepEqual([...results.children].map((c) => c.dataset.family), filterFonts('all', 'mono').map((f) => f.family));
    assert.equal(results.children.length, 9, 'eight Mono families and Monoton');
    click(doc.querySelector('[data-cat="mono"]'));
    assert.equal(results.children.length, 8, 'the chip applies at once');
    assert.equal(doc.querySelectorAll('.font-cat.active').length, 1);
    type(search, 'zzz');
    t.mock.timers.tick(SEARCH_DELAY_MS);
    assert.equal(results.textContent, 'No fonts match — try another name or category.');
    type(search, '');
    t.mock.timers.tick(SEARCH_DELAY_MS);
    click(results.querySelector('[data-family="Fira Code"]'));
    assert.equal(picked, 'Fira Code');
    assert.equal(modal.hidden, true);
  } finally {
    page.restore();
  }
});

test('font stylesheets: each family once, none for local families, one link per batch', () => {
  const page = installDom();
  try {
    resetRequestedFonts();
    initFontPicker();
    const doc = page.document;
    const links = () => [...doc.head.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.href);
    const open = () => doc.dispatchEvent(new page.window.CustomEvent('font:open', { detail: { current: '' } }));
    open();
    assert.equal(links().length, 1, 'the whole list in one stylesheet');
    assert.equal(new URL(links()[0]).searchParams.getAll('family').length, 120);
    assert.match(links()[0], /\/css2\?family=Inter&family=Roboto&family=Open%20Sans&.*&display=swap$/);
    open();
    assert.equal(links().length, 1, 'opening twice requests nothing twice');
    assert.equal(ensureFontLoaded('Arial'), false);
    assert.equal(ensureFontLoaded(''), false);
    assert.equal(ensureFontLoaded('Inter'), false);
    assert.equal(ensureFontLoaded('Exo 2'), true);
    assert.match(links()[1], /css2\?family=Exo%202&display=swap$/);
    doc.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    assert.equal(doc.getElementById('font-modal').hidden, true);
    assert.equal(GOOGLE_FONTS.length, 120);
  } finally {
    page.restore();
  }
});

test('a family name as a CSS value: what could end the value is dropped, a name with spaces is quoted', () => {
  const cases = [
    ['Inter', 'Inter'], ['Open Sans', "'Open Sans'"], ['  Lora  ', 'Lora'],
    ["Evil'; } body { color: red", "'Evil  body  color: red'"], ['"Roboto"\\', 'Roboto'],
    ['A\u0000B\nC', 'ABC'], ['<b>', 'b'], [null, ''], [undefined, ''],
  ];
  for (const [name, css] of cases) assert.equal(fontFamilyCss(name), css, JSON.stringify(name));
});

test('the typography panel opens the picker and commits the chosen family', async () => {
  const page = installDom();
  try {
    freshProject();
    resetRequestedFonts();
    initFontPicker();
    initTypography();
    const doc = page.document;
    const n = state.history.length;
    click(doc.querySelector('#typo-panel [data-tk="family"]'));
    assert.equal(doc.getElementById('font-modal').hidden, false);
    click(doc.querySelector('#font-results [data-family="Lora"]'));
    assert.equal(state.typography[0].fontFamily, 'Lora');
    assert.equal(state.history.length, n + 1);
    assert.equal(doc.querySelector('#typo-panel [data-tk="family"]').textContent, 'Lora');
    const size = doc.querySelector('#typo-panel [data-tk="size"]');
    type(size, 'abc');
    assert.equal(state.typography[0].fontSize, 0, 'unreadable counts as 0 while typing');
    type(size, '20');
    assert.equal(state.history.length, n + 1);
    change(size);
    assert.equal(state.history.length, n + 2);
    assert.match(doc.querySelector('#typo-board .tk-typo-summary').textContent, /^Lora · 20px · 400 · lh 1\.4$/);
    // a duplicate name flags both cards; renaming one clears both, live
    state.typography.push({ id: 't9', name: 'body', fontFamily: 'Inter', fontSize: 12, fontWeight: '400', lineHeight: 1.2, letterSpacing: 0, colorId: null });
    initTypography();
    const cardWarns = () => [...doc.querySelectorAll('#typo-board [data-warn-typo]')].map((w) => (w.hidden ? null : w.title));
    const { renderTypography } = await import('../../../desktop/dist/assets/js/typography.js');
    renderTypography();
    assert.deepEqual(cardWarns(), ['Another style has this name', 'Another style has this name']);
    type(doc.querySelector('#typo-panel [data-tk="typo-name"]'), 'title');
    assert.deepEqual(cardWarns(), [null, null]);
    // gradient colours are not offered as a style colour
    state.colors[1].fillType = 'linear';
    renderTypography();
    const offered = [...doc.querySelectorAll('#typo-panel [data-tk="typo-color"]')].map((b) => b.dataset.color);
    assert.deepEqual(offered, ['', 'c1']);
  } finally {
    page.restore();
  }
});

test('mock count is clamped and regenerates while typing; commit on change', () => {
  const page = installDom();
  try {
    freshProject();
    const u = model('User', [['name', 'String']]);
    state.mockSets.push({ id: 'mock1', name: 'users', modelId: u.id, kind: 'list', count: 2, data: [{ name: 'a' }, { name: 'b' }] });
    initMock();
    const doc = page.document;
    const n = state.history.length;
    const count = doc.querySelector('[data-tk="mock-count"]');
    type(count, '80');
    assert.equal(state.mockSets[0].count, 50);
    assert.equal(state.mockSets[0].data.length, 50);
    type(count, 'x');
    assert.equal(state.mockSets[0].count, 1);
    assert.equal(state.history.length, n);
    change(count);
    assert.equal(state.history.length, n + 1);
    click(doc.querySelector('[data-tk="mock-kind"][data-kind="single"]'));
    assert.equal(state.mockSets[0].kind, 'single');
    assert.equal(Array.isArray(state.mockSets[0].data), false, 'switching the kind regenerates');
    assert.equal(state.history.length, n + 2);
    click(doc.querySelector('[data-tk="mock-kind"][data-kind="single"]'));
    assert.equal(state.history.length, n + 2, 'the same kind again changes nothing');
    click(doc.querySelector('[data-tk="mock-kind"][data-kind="list"]'));
    assert.equal(state.mockSets[0].data.length, 1, 'a list of the stored count');
    const field = doc.querySelector('[data-tk="mock-val"]');
    type(field, "O'Neil");
    change(field);
    assert.equal(state.mockSets[0].data[0].name, "O'Neil");
  } finally {
    page.restore();
  }
});

test('provider board: the address preview follows typing, the commit waits for change', () => {
  const page = installDom();
  try {
    freshProject();
    const p = addProvider();
    addEndpoint(p);
    initApi();
    const doc = page.document;
    const n = state.history.length;
    type(doc.querySelector('[data-tk="base-url"]'), 'https://api.test/');
    type(doc.querySelector('[data-tk="api-route"]'), '/users/<b>x</b>');
    const preview = doc.querySelector('[data-address]');
    assert.equal(preview.textContent, 'https://api.test/v1/users/<b>x</b>');
    assert.equal(preview.children.length, 0, 'markup in a route stays text');
    assert.equal(state.history.length, n);
    change(doc.querySelector('[data-tk="api-route"]'));
    assert.equal(state.history.length, n + 1);
    type(doc.querySelector('[data-tk="prov-name"]'), 'class');
    const w = doc.querySelector(`[data-warn="prov:${p.id}"]`);
    assert.equal(w.title, '“class” is a Dart keyword');
  } finally {
    page.restore();
  }
});

test('colour board: names escaped, delete and rename commit', () => {
  const page = installDom();
  try {
    freshProject();
    state.colors[0].name = '<img src=x onerror=alert(1)>';
    initColors();
    const doc = page.document;
    assert.equal(doc.querySelector('#color-board img[src="x"], #color-panel img[src="x"]'), null);
    assert.equal(doc.querySelector('#color-board .tk-tile-name').firstChild.nodeValue, '<img src=x onerror=alert(1)>');
    assert.equal(doc.querySelectorAll('#theme-switch button').length, 2);
    assert.equal(doc.querySelector('#theme-switch button.active').getAttribute('data-tooltip'), 'Dark theme');
    const n = state.history.length;
    const name = doc.querySelector('#color-panel [data-tk="color-name"]');
    type(name, 'black');
    const warns = [...doc.querySelectorAll('#color-board [data-warn-color]')];
    assert.deepEqual(warns.map((w) => w.title), ['Another color has this name', 'Another color has this name'], 'a rename flags the other tile too');
    change(name);
    assert.equal(state.history.length, n + 1);
    // a tile whose name was empty follows typing too
    const field = () => doc.querySelector('#color-panel [data-tk="color-name"]');
    type(field(), '');
    change(field());
    assert.equal(state.colors[0].name, '');
    type(field(), 'ink');
    assert.equal(doc.querySelector('#color-board .tk-tile.selected .tk-tile-name').firstChild.nodeValue, 'ink');
    change(field());
    assert.equal(state.history.length, n + 3);
    click(doc.querySelector('#theme-switch [data-theme="th2"]'));
    assert.equal(state.activeThemeId, 'th2');
    assert.equal(state.history.length, n + 3, 'previewing a theme is not a step');
    click(doc.querySelector('#color-board [data-tk="del-color"][data-color="c1"]'));
    assert.deepEqual(state.colors.map((c) => c.id), ['c2']);
    assert.equal(state.history.length, n + 4);
  } finally {
    page.restore();
  }
});

test('dropdown: open, disabled items, pick, close', () => {
  const page = installDom();
  try {
    const doc = page.document;
    initDropdowns();
    const host = doc.createElement('div');
    host.innerHTML = ddTrigger({
      value: 'b', data: { role: 'x"y', evilKey: 'v', 'bad key': 'z' },
      options: [{ value: 'a', label: 'A', group: 'One' }, { value: 'b', label: 'B <i>', meta: '14 · 400' }, { value: 'c', label: 'C', disabled: true, group: 'Two' }],
    });
    doc.body.appendChild(host);
    const trig = host.querySelector('.dd-trigger');
    assert.equal(trig.getAttribute('data-role'), 'x"y');
    assert.equal(trig.getAttribute('data-evil-key'), 'v');
    assert.equal(host.querySelector('i'), null);
    assert.equal(trig.querySelector('.dd-label').textContent, 'B <i>');
    assert.equal(trig.querySelector('.dd-meta').textContent, '14 · 400');
    const seen = [];
    host.addEventListener('dd:change', (e) => seen.push([e.target.getAttribute('data-role'), e.detail.value]));
    click(trig);
    const menu = doc.querySelector('.dd-menu');
    assert.equal(menu.style.display, 'block');
    assert.deepEqual([...menu.querySelectorAll('.dd-group')].map((g) => g.textContent), ['One', 'Two']);
    assert.equal(menu.querySelector('.dd-item.active').dataset.val, 'b');
    click(menu.querySelector('[data-val="c"]'));
    assert.equal(menu.style.display, 'block', 'a disabled item keeps the menu open');
    click(menu.querySelector('[data-val="a"]'));
    assert.equal(menu.style.display, 'none');
    assert.deepEqual(seen, [['x"y', 'a']]);
    assert.equal(trig.getAttribute('data-dd-value'), 'a');
    click(trig);
    click(trig);
    assert.equal(menu.style.display, 'none', 'clicking the open trigger closes it');
    click(trig);
    click(doc.body);
    assert.equal(menu.style.display, 'none', 'a click outside closes it');
    const broken = doc.createElement('button');
    broken.className = 'dd-trigger';
    broken.setAttribute('data-dd-value', '');
    broken.setAttribute('data-dd-options', '{nope');
    doc.body.appendChild(broken);
    click(broken);
    assert.equal(menu.style.display, 'none', 'unreadable options open nothing');
  } finally {
    closeDropdown();
    page.restore();
  }
});

test('the picker reads the colour again when a theme preview changes it', () => {
  const page = installDom();
  try {
    freshProject();
    const c = state.colors[0];
    c.values.th1 = { ...c.values.th1, fillType: 'solid', fill: '#ff0000', alpha: 1 };
    c.values.th2 = { ...c.values.th2, fillType: 'solid', fill: '#0000ff', alpha: 0.5 };
    c.fill = '#ff0000';
    state.selectedColorId = c.id;
    initColors();
    const doc = page.document;
    const knob = () => doc.querySelector('#color-panel .tk-hue .tk-track-knob').style.left;
    assert.equal(pickerState().h, 0);
    assert.equal(knob(), '0%');
    applyTheme('th2');
    assert.equal(pickerState().h, 240, 'hue of the light value');
    assert.equal(knob(), `${(240 / 360) * 100}%`);
    assert.equal(doc.querySelector('#color-panel [data-tk="hex"]').value, '#0000ff');
    assert.equal(doc.querySelector('#color-panel [data-tk="alpha-pct"]').value, '50');
  } finally {
    page.restore();
  }
});

test('provider board: source rows, their hints, and a deleted output model kept behind a warning', () => {
  const page = installDom();
  try {
    freshProject();
    const u = model('User', [['name', 'String']]);
    const p = addProvider();
    p.name = 'people';
    p.output = { type: 'list', model: 'User' };
    const listEp = addEndpoint(p);
    listEp.output = { type: 'list', model: 'User' };
    const oneEp = addEndpoint(p);
    oneEp.output = { type: 'single', model: 'User' };
    p.load = listEp.id;
    state.mockSets.push({ id: 'mock1', name: 'users', modelId: u.id, kind: 'list', count: 1, data: [{ name: 'a' }] });
    initApi();
    const doc = page.document;
    const trigger = (tk, owner) => doc.querySelector(`.dd-trigger[data-tk="${tk}"][data-owner="${owner}"]`);
    const options = (t) => JSON.parse(t.getAttribute('data-dd-options')).map((o) => [o.value, o.label]);
    const hints = () => [...doc.querySelectorAll(`[data-provider="${p.id}"] > .tk-row .tk-hint`)].map((h) => h.textContent);
    assert.deepEqual(options(trigger('prov-load', p.id)), [['', '— none —'], [listEp.id, listEp.name]]);
    assert.deepEqual(options(trigger('prov-preview', p.id)), [['', 'Auto (users)'], ['mock1', 'users']]);
    assert.deepEqual(hints(), ['build() returns this endpoint’s result', 'shown for this provider in the design tab']);

    const n = state.history.length;
    trigger('api-type', listEp.id).dispatchEvent(new page.window.CustomEvent('dd:change', { bubbles: true, detail: { value: 'single' } }));
    assert.equal(p.load, null, 'the load stops being a candidate');
    assert.equal(state.history.length, n + 1);
    state.mockSets.length = 0;
    p.output.type = 'single';
    renderApi();
    assert.deepEqual(hints(), ['build() returns this endpoint’s result', 'create a single User in Mock Data to preview it']);
    p.output.type = 'list';
    for (const a of p.apis) a.output = { type: 'single', model: 'json' };
    renderApi();
    assert.deepEqual(hints(), ['add an endpoint whose output is List<User>', 'create a list User in Mock Data to preview it']);

    // the model is deleted: outputs keep naming it, flagged, and the gate closes
    state.models.length = 0;
    oneEp.output.model = 'User';
    renderApi();
    assert.deepEqual(options(trigger('prov-model', p.id)), [['', '— none —'], ['User', '⚠ User']]);
    assert.equal(trigger('prov-model', p.id).querySelector('.dd-label').textContent, '⚠ User');
    assert.deepEqual(options(trigger('api-model', oneEp.id)), [['', '— none —'], ['json', 'JSON (dynamic)'], ['User', '⚠ User']]);
    assert.deepEqual(options(trigger('api-model', listEp.id)), [['', '— none —'], ['json', 'JSON (dynamic)']]);
    assert.ok([...doc.querySelectorAll('#api-board .tk-hint')].some((h) => h.textContent === 'No error-free models yet — create a valid model to use as an output.'));
    assert.equal(anyProviderError(), true);
  } finally {
    page.restore();
  }
});
