// The properties panel's markup: one builder per section, each a string of
// markup for the node shown, the sections in the order props-rules.js gives.
//
// Texts from anywhere (layer, screen, colour, style and data names, font
// families) reach the markup only through `esc` or as text; style values
// (swatches) are set property by property by props.js after the markup is
// in place. Every control carries the data attributes props.js finds it by:
// typed fields `data-f` (plus `data-i` for the n-th shadow or route),
// buttons, switches and check boxes `data-act`, dropdowns `data-pp`.

import { state, getNode, getComponent, getMasterNode, getColorById, getTypoById, isInstance } from './state.js';
import {
  scopeFor, pathOptions, pathType, canRepeat, aliasOf, OPS, isUnary, enumByName, MODE_SHORT, TRANS_SHORT, screensOf, linkingScreens,
} from './data.js';
import { frameNameError, routeOf, frameRouteError } from './validate.js';
import { componentName, instancesOf } from './operations.js';
import { gridFolds, num, unitToPercent, sectionsFor, sizeModes } from './props-rules.js';
import { CORNERS } from './props-edit-rules.js';
import { ensureFontLoaded } from './google-fonts.js';
import { fontFamilyCss } from './google-fonts-rules.js';
import { ddTrigger } from './dropdown.js';
import { isAutoWidth } from './nodes.js';
import { esc } from './utils.js';

// ---- constants -----------------------------------------------------------------

export const STROKE_STYLES = Object.freeze(['solid', 'dashed', 'dotted', 'double']);
export const FIT_OPTIONS = Object.freeze([
  { value: 'cover', label: 'cover' }, { value: 'contain', label: 'contain' }, { value: 'fill', label: 'fill' },
  { value: 'fitWidth', label: 'fit width' }, { value: 'fitHeight', label: 'fit height' },
]);
export const LAYOUT_CHOICES = Object.freeze([
  { value: 'none', icon: 'layout-none', title: 'None' }, { value: 'row', icon: 'row', title: 'Row' },
  { value: 'column', icon: 'column', title: 'Column' }, { value: 'wrap', icon: 'wrap', title: 'Wrap' },
  { value: 'stack', icon: 'stack', title: 'Stack' },
]);
export const SIZE_MODE_TYPES = Object.freeze(['container', 'image']);
export const TEXT_WEIGHTS = Object.freeze(['300', '400', '500', '600', '700', '800']);
const ALIGN_H_CHOICES = [['left', 'left', 'Align left'], ['center', 'center-horizontal', 'Align center'], ['right', 'right', 'Align right']];
const ALIGN_V_CHOICES = [['top', 'top', 'Align top'], ['center', 'center-vertical', 'Align middle'], ['bottom', 'bottom', 'Align bottom']];

/** Panel-only state for the page's life: expanded swatch grids, four-sided padding and margin. */
export const panel = { fillExpanded: false, strokeExpanded: false, boxExpanded: { pad: false, mar: false } };

// ---- markup helpers --------------------------------------------------------------

const attr = (name, value) => (value === undefined || value === null || value === false ? '' : ` ${name}="${esc(value)}"`);

// The font declarations previewing a text style in its dropdown: its family
// (quoted as the tokens code does), a known weight, and its size capped at 18.
function stylePreviewFont(style) {
  const family = fontFamilyCss(style?.fontFamily);
  const weight = /^[1-9]00$/.test(String(style?.fontWeight)) ? String(style.fontWeight) : '400';
  const size = num(style?.fontSize, NaN) > 0 ? Math.min(18, Number(style.fontSize)) : 13;
  return `font-family: ${family ? family + ', ' : ''}sans-serif; font-weight: ${weight}; font-size: ${size}px`;
}

function section(id, title, body, head = '') {
  return `<section class="pp-sec" data-sec="${esc(id)}"><div class="pp-head"><span class="pp-title">${esc(title)}</span>${head}</div>${body}</section>`;
}

// A typed field. `label` is the short caption inside the field; opts: i, title, placeholder, id, readonly, invalid, cls, number.
function field(key, value, label = '', opts = {}) {
  const input = `<input class="pp-input${opts.invalid ? ' invalid' : ''}" type="text"${attr('data-f', key)}${attr('data-i', opts.i)}`
    + `${attr('id', opts.id)}${attr('placeholder', opts.placeholder)}${opts.readonly ? ' readonly tabindex="-1"' : ''}`
    + `${opts.number === false ? '' : ' inputmode="decimal"'} spellcheck="false" autocomplete="off" value="${esc(value)}">`;
  return `<label class="pp-field${opts.cls ? ' ' + esc(opts.cls) : ''}${opts.invalid ? ' invalid' : ''}"${attr('title', opts.title)}>`
    + `${label ? `<span class="pp-lbl">${esc(label)}</span>` : ''}${input}</label>`;
}

function button(act, label, opts = {}) {
  return `<button type="button" class="${esc(opts.cls || 'pp-btn')}${opts.active ? ' active' : ''}"${attr('data-act', act)}`
    + `${attr('data-v', opts.v)}${attr('data-i', opts.i)}${attr('data-slot', opts.slot)}${attr('title', opts.title)}${attr('aria-label', opts.aria)}`
    + `${opts.disabled ? ' disabled' : ''}>${opts.html ?? esc(label)}</button>`;
}

const iconImg = (file) => `<img src="/assets/icons/${file}.svg" alt="">`;
const note = (text, cls = '') => `<div class="pp-note${cls ? ' ' + cls : ''}">${esc(text)}</div>`;
const row = (...parts) => `<div class="pp-row">${parts.join('')}</div>`;
const errorLine = (key, text) => `<div class="pp-error" data-err="${esc(key)}"${text ? '' : ' hidden'}>${esc(text || '')}</div>`;

function dd(key, value, options, data = {}) {
  return ddTrigger({ value, options, data: { pp: key, ...data }, triggerClass: 'pp-dd' });
}

function checkbox(act, on, label) {
  return `<label class="pp-check"><input type="checkbox"${attr('data-act', act)}${on ? ' checked' : ''}><span>${esc(label)}</span></label>`;
}

function toggleSwitch(act, on, label) {
  return `<div class="pp-switch-row"><span>${esc(label)}</span><label class="switch"><input type="checkbox"${attr('data-act', act)}${on ? ' checked' : ''}><span class="slider"></span></label></div>`;
}

const isSolid = (c) => !!c && c.fillType !== 'linear' && c.fillType !== 'radial';

// What one build of the panel's markup gathers as it goes: one object, set
// up and cleared by `buildSections`.
const building = {
  // The picked swatch of each grid ({slot, i, v}) of the section being built,
  // collected instead of written into the markup, so two nodes of other
  // colours give the same markup and the panel only moves the mark; null
  // outside a build (the swatches then mark themselves).
  swatchMarks: null,
  // The data scope of the node shown, worked out once for the sections that need it: {id, scope}.
  scopeMemo: null,
};

// A swatch grid: a "none" swatch, then one per colour; `grid` names the fold state (fill, stroke) when it folds.
function swatches(slot, current, colors, noneLabel, opts = {}) {
  const known = colors.some((c) => c.id === current);
  const inline = building.swatchMarks === null;
  if (!inline) building.swatchMarks.push({ slot, i: opts.i === undefined ? null : String(opts.i), v: known ? current : '' });
  const none = noneLabel.length > 6 ? 'pp-swatch pp-swatch-none pp-swatch-wide' : 'pp-swatch pp-swatch-none';
  const items = [button('swatch', noneLabel, { cls: none, active: inline && !known, slot, v: '', i: opts.i, title: noneLabel })];
  for (const c of colors) {
    items.push(`<button type="button" class="pp-swatch${inline && c.id === current ? ' active' : ''}" data-act="swatch"${attr('data-slot', slot)}`
      + `${attr('data-v', c.id)}${attr('data-i', opts.i)}${attr('title', c.name)}></button>`);
  }
  const folds = !!opts.grid && gridFolds(colors.length);
  const open = folds && panel[`${opts.grid}Expanded`];
  let html = `<div class="pp-swatches${folds && !open ? ' folded' : ''}">${items.join('')}</div>`;
  if (folds) html += button('grid-toggle', open ? 'Show less' : 'Show all', { cls: 'pp-link', v: opts.grid });
  return html;
}

// ---- sections --------------------------------------------------------------------

function nameSection(node) {
  const check = node.type === 'frame' || node.type === 'section';
  const err = check ? frameNameError(node.name) : null;
  let body = field('name', node.name ?? '', '', { placeholder: 'Layer name', invalid: !!err, number: false, cls: 'pp-wide' });
  if (check) body += errorLine('name', err);
  if (node.parentId != null) body += `<div class="pp-note pp-parent">in <span>${esc(getNode(node.parentId)?.name ?? '?')}</span></div>`;
  return section('name', 'Name', body);
}

function screenSection(node) {
  const err = frameRouteError(node);
  const links = linkingScreens(node);
  const line = links === 0 ? 'No other screens navigate here.'
    : `${links} other ${links === 1 ? 'screen navigates' : 'screens navigate'} here.`;
  const body = field('route', routeOf(node), 'Route', { placeholder: '/home', invalid: !!err, number: false, cls: 'pp-wide' })
    + errorLine('route', err)
    + checkbox('initial', !!node.isInitial, 'Start screen (app opens here)')
    + note(line, 'pp-links');
  return section('screen', 'Screen', body);
}

function gapFields(node, kind) {
  if (kind === 'wrap') return row(field('gapH', num(node.gapH, 8), 'Gap H'), field('gapV', num(node.gapV, 8), 'Gap V'));
  if (kind === 'row' || kind === 'column') return row(field('gap', num(node.gap, 8), 'Gap'));
  return '';
}

function layoutSection(node) {
  const current = node.layout || 'none';
  const buttons = LAYOUT_CHOICES.map((c) => button('layout', '', {
    cls: 'pp-icon-btn', active: c.value === current, v: c.value, title: c.title, aria: c.title, html: iconImg(c.icon),
  })).join('');
  let body = `<div class="pp-group">${buttons}</div>${gapFields(node, current)}`;
  if (node.type === 'container' && (current === 'row' || current === 'column')) {
    const on = !!node.scroll && node.scroll !== 'none';
    const text = current === 'row'
      ? 'Scrolls horizontally (hold Shift + wheel). Needs a fixed width and overflowing content.'
      : 'Scrolls vertically. Needs a fixed height and overflowing content.';
    body += toggleSwitch('scroll', on, 'Scroll') + (on ? note(text) : '');
  }
  return section('layout', 'Layout', body);
}

function alignmentSection(node) {
  const al = node.alignment || {};
  const group = (act, choices, current) => `<div class="pp-group">${choices.map(([v, icon, title]) => button(act, '', {
    cls: 'pp-icon-btn', active: v === current, v, title, aria: title, html: iconImg(`alignment/${icon}`),
  })).join('')}</div>`;
  return section('alignment', 'Alignment', row(group('align-h', ALIGN_H_CHOICES, al.h || 'left'), group('align-v', ALIGN_V_CHOICES, al.v || 'top')));
}

function positionSection(node) {
  return section('position', 'Position', row(
    field('x', Math.round(num(node.x)), 'X', { id: 'p-x' }),
    field('y', Math.round(num(node.y)), 'Y', { id: 'p-y' }),
  ));
}

function componentSection(node) {
  let body;
  if (isInstance(node)) {
    const master = getMasterNode(node.componentId);
    if (!master) {
      body = note('Its component was deleted.');
    } else {
      body = `<div class="pp-note">Instance of <b>${esc(componentName(getComponent(node.componentId)))}</b></div>`
        + note('Its design and size come from the component — edit the component to change every instance.')
        + row(button('goto-component', 'Go to component'), button('detach', 'Detach', { title: 'Turn into a regular, editable copy' }));
    }
  } else {
    const n = instancesOf(node.componentId).length;
    body = `<div class="pp-note"><b>${esc(componentName(getComponent(node.componentId)))}</b> · ${n} ${n === 1 ? 'instance' : 'instances'}</div>`
      + note('Changes here show in every instance. Renaming this layer renames the component.')
      + row(button('place-instance', 'Place an instance'));
  }
  return section('component', 'Component', body);
}

const MODE_TEXT = { fill: 'Fill container', hug: 'Hug children' };

// W or H with its sizing caret (containers, images and a wrapping text's width).
function modeField(node, axis) {
  const key = axis === 'w' ? 'wMode' : 'hMode';
  const mode = ['fill', 'hug'].includes(node[key]) ? node[key] : 'fixed';
  const label = axis.toUpperCase();
  const input = mode === 'fixed'
    ? `<input class="pp-input" type="text" data-f="${axis}" inputmode="decimal" spellcheck="false" autocomplete="off" value="${esc(Math.round(num(node[axis])))}">`
    : `<input class="pp-input pp-mode-text" type="text" readonly tabindex="-1" value="${esc(node.type === 'text' && mode === 'hug' ? 'Hug (auto width)' : MODE_TEXT[mode])}">`;
  const caret = `<button type="button" class="dd-trigger pp-caret" data-pp="${axis}mode" title="Sizing"`
    + ` data-dd-value="${esc(mode)}" data-dd-options="${esc(JSON.stringify(sizeModes(node, axis)))}">`
    + '<img class="dd-caret" src="/assets/icons/arrow-down.svg" alt=""></button>';
  return `<div class="pp-field input-affix"><span class="pp-lbl">${label}</span>${input}${caret}</div>`;
}

function sizeSection(node) {
  const t = node.type;
  const ro = (axis, title) => field(axis, Math.round(num(node[axis])), axis.toUpperCase(), { readonly: true, title });
  let body;
  if (t === 'section') body = row(field('w', Math.round(num(node.w)), 'W'), field('h', Math.round(num(node.h)), 'H'));
  else if (t === 'frame') body = row(ro('w', 'Frame size is fixed'), ro('h', 'Frame size is fixed'));
  else if (SIZE_MODE_TYPES.includes(t)) body = row(modeField(node, 'w'), modeField(node, 'h'));
  else if (t === 'text') {
    body = row(isAutoWidth(node) ? ro('w', 'Auto width fits the text') : modeField(node, 'w'), ro('h', 'Text height fits its content'));
  } else body = row(ro('w', 'Resize it on the canvas'), ro('h', 'Resize it on the canvas'));
  return section('size', 'Size', body);
}

function boxSection(node, which) {
  const key = which === 'pad' ? 'padding' : 'margin';
  const box = node[key] || {};
  const open = panel.boxExpanded[which];
  const toggle = button('box-toggle', '', {
    cls: 'pp-head-btn' + (open ? ' active' : ''), v: which, title: open ? 'Combine to horizontal / vertical' : 'Edit each side',
    aria: open ? 'Combine to horizontal / vertical' : 'Edit each side', html: '⊞',
  });
  const body = open
    ? row(field(`${which}-t`, num(box.t), 'T', { title: 'Top' }), field(`${which}-r`, num(box.r), 'R', { title: 'Right' }),
      field(`${which}-b`, num(box.b), 'B', { title: 'Bottom' }), field(`${which}-l`, num(box.l), 'L', { title: 'Left' }))
    : row(field(`${which}-h`, num(box.l), 'H', { title: 'Horizontal' }), field(`${which}-v`, num(box.t), 'V', { title: 'Vertical' }));
  return section(which === 'pad' ? 'padding' : 'margin', which === 'pad' ? 'Padding' : 'Margin', body, toggle);
}

function appearanceSection(node) {
  const t = node.type;
  let body = row(field('opacity', unitToPercent(node.opacity), 'Opacity %', { title: 'Opacity' }));
  if (t !== 'text' && t !== 'icon' && t !== 'instance') {
    const corners = node.radiusMode === 'corners';
    const circle = node.shape === 'circle';
    const toggle = button('corners', '', {
      cls: 'pp-icon-toggle' + (corners ? ' active' : ''), title: corners ? 'Uniform radius' : 'Independent corners',
      aria: corners ? 'Uniform radius' : 'Independent corners', html: '⌜⌝',
    });
    body += row(field('radius', num(node.radius), 'Radius', { readonly: corners || circle }), toggle);
    if (corners && !circle) {
      const radii = node.radii || {};
      body += row(...CORNERS.map((c) => field(`corner-${c.key}`, num(radii[c.key]), c.key.toUpperCase(), { title: c.title })));
    }
  }
  body += row(
    field('rotation', Math.round(num(node.rotation)), 'Rotation °', { title: 'Rotation' }),
    button('rotate', '↻', { cls: 'pp-icon-toggle', v: '90', title: 'Rotate +90°', aria: 'Rotate +90°' }),
    button('rotate', '↺', { cls: 'pp-icon-toggle', v: '-90', title: 'Rotate −90°', aria: 'Rotate −90°' }),
    button('flip', '⇋', { cls: 'pp-icon-toggle', v: 'flipH', active: !!node.flipH, title: 'Flip horizontal', aria: 'Flip horizontal' }),
    button('flip', '⇵', { cls: 'pp-icon-toggle', v: 'flipV', active: !!node.flipV, title: 'Flip vertical', aria: 'Flip vertical' }),
  );
  return section('appearance', 'Appearance', body);
}

function shapeSection(node) {
  const circle = node.shape === 'circle';
  return section('shape', 'Shape', `<div class="pp-group">${button('shape', 'Rectangle', { v: 'rect', active: !circle })}${button('shape', 'Circle', { v: 'circle', active: circle })}</div>`);
}

function legacySection(node) {
  const title = { row: 'Layout (row)', column: 'Layout (column)', wrap: 'Layout (wrap)' }[node.type];
  return section('legacy-layout', title, gapFields(node, node.type));
}

function imageSection(node) {
  return section('image', 'Image', row(`<span class="pp-lbl">Fit</span>`, dd('fit', node.fit || 'cover', FIT_OPTIONS)));
}

function iconSection() {
  return section('icon', 'Icon', row(button('replace-icon', 'Replace icon…')));
}

function iconColorSection(node) {
  const solid = state.colors.filter(isSolid);
  const body = solid.length ? swatches('icon', node.colorId, solid, 'Default (white)') : note('No solid colors yet — icons show white.');
  return section('icon-color', 'Color', body);
}

function fillSection(node) {
  const body = state.colors.length
    ? swatches('fill', node.colorId, state.colors, 'None', { grid: 'fill' })
    : note('No colors created yet.') + button('create-color', '+ Create a color', { cls: 'pp-link' });
  return section('fill', 'Fill', body);
}

function strokeSection(node) {
  const body = swatches('stroke', node.strokeColorId, state.colors.filter(isSolid), 'None', { grid: 'stroke' })
    + row(field('strokeW', num(node.strokeW), 'Size'),
      `<span class="pp-lbl">Style</span>`, dd('strokeStyle', node.strokeStyle || 'solid', STROKE_STYLES.map((s) => ({ value: s, label: s }))));
  return section('stroke', 'Stroke', body);
}

function shadowSection(node) {
  const list = Array.isArray(node.shadows) ? node.shadows : [];
  const solid = state.colors.filter(isSolid);
  const add = button('shadow-add', '+', { cls: 'pp-head-btn', title: 'Add shadow', aria: 'Add shadow' });
  const cards = list.map((s, i) => `<div class="pp-card" data-i="${i}">`
    + `<div class="pp-card-head"><span>Shadow ${i + 1}</span>${button('shadow-del', '×', { cls: 'pp-x', i, title: 'Remove shadow', aria: 'Remove shadow' })}</div>`
    + row(field('sh-x', num(s?.x), 'X', { i, title: 'X offset' }), field('sh-y', num(s?.y), 'Y', { i, title: 'Y offset' }),
      field('sh-blur', num(s?.blur), 'B', { i, title: 'Blur' }), field('sh-spread', num(s?.spread), 'S', { i, title: 'Spread' }))
    + swatches('shadow', s?.colorId, solid, 'Black (default)', { i })
    + row(field('sh-alpha', unitToPercent(s?.alpha, 25), 'Opacity %', { i, title: 'Opacity' }))
    + '</div>').join('');
  return section('shadow', 'Shadow', cards, add);
}

function textSection(node) {
  const auto = isAutoWidth(node);
  let body = `<textarea class="pp-textarea" rows="3" data-f="text" spellcheck="false">${esc(node.text ?? '')}</textarea>`
    + `<div class="pp-group pp-stack">${button('text-auto', 'Auto width — grows with the text, no wrapping', { v: 'width', active: auto })}`
    + `${button('text-auto', 'Auto height — fixed width, the text wraps and the height grows', { v: 'height', active: !auto })}</div>`;
  if (!auto) body += note('Drag the side handles to change the wrap width.');
  return section('text', 'Text', body);
}

function styleSection(node) {
  const styles = state.typography;
  if (!styles.length) {
    return section('style', 'Style', note('No text styles yet.') + button('create-style', '+ Create a style', { cls: 'pp-link' }));
  }
  const style = getTypoById(node.typoId);
  const options = [{ value: '', label: 'None', meta: 'own size' }];
  for (const t of styles) {
    ensureFontLoaded(t.fontFamily);
    options.push({ value: t.id, label: String(t.name ?? ''), meta: `${t.fontSize} · ${t.fontWeight}`, font: stylePreviewFont(t) });
  }
  const size = style
    ? field('fontSize', node.fontSizeOverride ?? '', 'Size', { placeholder: String(num(style.fontSize, 16)) })
    : field('fontSize', num(node.fontSize, 16), 'Size');
  const weights = style
    ? [{ value: '', label: `Style (${style.fontWeight})` }, ...TEXT_WEIGHTS.map((w) => ({ value: w, label: w }))]
    : TEXT_WEIGHTS.map((w) => ({ value: w, label: w }));
  const weight = style ? (node.fontWeightOverride || '') : String(node.fontWeight || '400');
  const colors = [{ value: '', label: style ? 'Style color' : 'Default' }, ...state.colors.map((c) => ({ value: c.id, label: String(c.name ?? '') }))];
  const color = getColorById(node.colorId) ? node.colorId : '';
  const body = row(dd('typo', style ? style.id : '', options))
    + row(size, dd('weight', weight, weights))
    + row(`<span class="pp-lbl">Color</span>`, dd('tcolor', color, colors));
  return section('style', 'Style', body);
}

// ---- data pickers ----

function pathChoices(scope, slot, current) {
  const offered = pathOptions(scope, slot);
  const opts = [{ value: '', label: '—' }];
  if (current && !offered.some((o) => o.path === current)) opts.push({ value: current, label: `⚠ ${current}` });
  for (const o of offered) opts.push({ value: o.path, label: o.source === 'provider' ? `${o.path} · provider` : o.path });
  return opts;
}

const OP_OPTIONS = OPS.map((o) => ({ value: o.value, label: o.label }));

// The value control of a condition: none without a path or for a unary operator; a dropdown for enums and bools.
function valueControl(scope, cond, key, i) {
  if (!cond?.path || isUnary(cond.op || 'truthy')) return '';
  const t = pathType(scope, cond.path).type;
  const plain = t && !(Array.isArray(t.args) && t.args.length);
  const en = plain ? enumByName(t.base) : undefined;
  const value = cond.value ?? '';
  if (en) return dd(key, value, [{ value: '', label: '—' }, ...(en.values || []).map((v) => ({ value: String(v.name ?? ''), label: String(v.name ?? '') }))], { i });
  if (plain && t.base === 'bool') return dd(key, value, [{ value: '', label: '—' }, { value: 'true', label: 'true' }, { value: 'false', label: 'false' }], { i });
  return field(key, value, '', { i, placeholder: 'value', number: false, cls: 'pp-wide' });
}

function condRows(scope, cond, prefix, i) {
  let html = '';
  if (cond?.path) html += row(dd(`${prefix}-op`, cond.op || 'truthy', OP_OPTIONS, { i }), valueControl(scope, cond, `${prefix}-value`, i));
  return html;
}

function scopeOf(node) {
  if (building.scopeMemo && building.scopeMemo.id === node.id) return building.scopeMemo.scope;
  const scope = scopeFor(node);
  if (building.scopeMemo) Object.assign(building.scopeMemo, { id: node.id, scope });
  return scope;
}

function interactionsSection(node) {
  const a = node.action || {};
  const target = a.type === 'navigate' && a.targetFrameId ? getNode(a.targetFrameId) : null;
  let body;
  if (target) {
    body = `<div class="pp-note">On tap → navigate to <b>${esc(target.name ?? '')}</b></div>`
      + note(`${MODE_SHORT[a.mode] || 'Push'} · ${TRANS_SHORT[a.transition] || 'Platform'} transition`)
      + note('Edit or remove it with the Connect tool.');
  } else {
    body = note('Pick the Connect tool, then drag from this layer to a screen to link them.');
  }
  const scope = scopeOf(node);
  const screens = Object.keys(scope).length && a.type !== 'back' ? screensOf() : [];
  if (screens.length) {
    const routes = Array.isArray(a.routes) ? a.routes : [];
    const targets = [{ value: '', label: '—' }, ...screens.map((s) => ({ value: s.id, label: String(s.name ?? '') }))];
    let cards = '';
    routes.forEach((r, i) => {
      cards += `<div class="pp-card" data-i="${i}">`
        + row(`<span class="pp-lbl">If</span>`, dd('route-path', r?.when?.path || '', pathChoices(scope, 'cond', r?.when?.path), { i }),
          button('route-del', '×', { cls: 'pp-x', i, title: 'Remove route', aria: 'Remove route' }))
        + condRows(scope, r?.when, 'route', i)
        + row(`<span class="pp-lbl">Go to</span>`, dd('route-target', r?.target && getNode(r.target) ? r.target : '', targets, { i }))
        + '</div>';
    });
    if (routes.length) {
      // A default destination that was deleted counts as none: the tap would do nothing.
      const fallback = a.targetFrameId && getNode(a.targetFrameId);
      cards += note(`Checked in order; if none match, the tap goes to its Connect target${fallback ? '' : ' (none set, so nothing happens)'}.`);
    }
    body += `<div class="pp-subhead">Conditional routes</div>${cards}${button('route-add', '+ Add route', { cls: 'pp-link' })}`;
  }
  return section('interactions', 'Interactions', body);
}

// The first enclosing repeat whose alias the node's scope holds, outermost first.
function enclosingAlias(node, scope) {
  const chain = [];
  const seen = new Set();
  for (let p = node.parentId == null ? null : getNode(node.parentId); p && !seen.has(p); p = p.parentId == null ? null : getNode(p.parentId)) {
    seen.add(p);
    chain.unshift(p);
  }
  for (const p of chain) {
    if (!p.repeat) continue;
    const alias = aliasOf(p);
    if (Object.hasOwn(scope, alias) && !scope[alias].source) return alias;
  }
  return null;
}

function dataSection(node) {
  const scope = scopeOf(node);
  if (!Object.keys(scope).length) return section('data', 'Data', note('Add mock data in the Mock Data tab to fill this element from it.'));
  const t = node.type;
  const bind = node.bind || {};
  const picker = (label, key, slot, current) => row(`<span class="pp-lbl">${esc(label)}</span>`, dd(key, current || '', pathChoices(scope, slot, current)));
  let body = '';
  if (canRepeat(node)) {
    body += picker('Repeat', 'repeat', 'list', node.repeat?.source);
    if (node.repeat) {
      const alias = aliasOf(node);
      body += row(field('alias', alias, 'Each as', { number: false, cls: 'pp-wide' })) + errorLine('alias', null);
    }
  }
  if (t === 'text') body += picker('Text', 'bind-text', 'text', bind.text) + picker('Color', 'bind-color', 'color', bind.color);
  if (t === 'image') body += picker('Image', 'bind-src', 'src', bind.src);
  if (t === 'container' || t === 'image') body += picker('Fill', 'bind-fill', 'fill', bind.fill);
  if (t !== 'frame') body += picker('Show if', 'show-path', 'cond', node.showIf?.path) + condRows(scope, node.showIf, 'show');
  if (node.repeat) body += note('Design the first copy; the others follow it, one per item.');
  else if (t !== 'frame') {
    const alias = enclosingAlias(node, scope);
    if (alias) body += note(`Inside a repeat — use its item (e.g. ${alias}.…) to show each copy’s own data.`);
  }
  return section('data', 'Data', body);
}

const SECTION_BUILDERS = {
  name: nameSection, screen: screenSection, layout: layoutSection, alignment: alignmentSection, position: positionSection,
  component: componentSection, size: sizeSection, padding: (n) => boxSection(n, 'pad'), margin: (n) => boxSection(n, 'mar'),
  appearance: appearanceSection, shape: shapeSection, 'legacy-layout': legacySection, image: imageSection, icon: iconSection,
  'icon-color': iconColorSection, fill: fillSection, stroke: strokeSection, shadow: shadowSection, text: textSection,
  style: styleSection, interactions: interactionsSection, data: dataSection,
};

/**
 * The panel's sections for a node, built for patching: `parts` as
 * [section id, markup] in order, and `marks`, per section, the picked
 * swatch of each of its grids ({slot, i, v}), left out of the markup.
 */
export function buildSections(node) {
  building.scopeMemo = { id: null, scope: null };
  let parts;
  const marks = [];
  try {
    parts = sectionsFor(node).map((sec) => {
      building.swatchMarks = [];
      const html = SECTION_BUILDERS[sec](node);
      marks.push(building.swatchMarks);
      return [sec, html];
    });
  } finally {
    building.scopeMemo = null;
    building.swatchMarks = null;
  }
  return { parts, marks };
}
