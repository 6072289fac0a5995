// The properties panel: the selected element, field by field.
//
// `renderProps()` rebuilds the whole panel from the document for the first
// selected node. The panel keeps no document state; its own state is only
// which swatch grids are expanded and whether padding and margin show four
// sides or two. Every control is found by data attributes: typed fields by
// `data-f` (plus `data-i` for the n-th shadow or route), buttons, switches
// and check boxes by `data-act`, dropdowns by `data-pp`. One set of
// listeners on the panel container handles them all.
//
// One edit is one undo step. A typed field changes the node on every
// keystroke (the canvas follows through `updateNodeEl`, or a full render
// when the text or a name shows elsewhere) and commits once, when the field
// changes or loses the focus. Buttons, switches and dropdowns commit at
// once and redraw.
//
// The panel may be rebuilt while a field is being typed in: by the full
// render a typed name asks for, or by a collaborator's change arriving. The
// focused field is then found again in the new panel by its key, keeps its
// text and caret, and when the rebuild replaced the node with a version
// that lacks the typed value (a collaborator's), the value is applied again,
// so nothing typed is lost and the pending commit still follows.
//
// Texts from anywhere (layer, screen, colour, style and data names, font
// families) reach the markup only through `esc` or as text; style values
// (swatches) are set property by property after the markup is in place.
// The naming checks of screens, sections and routes are the export gate's
// own, re-exported here.
//
// What needs no page (reading typed values, which sections a node gets, the
// sizing modes) is in props-rules.js.

import { state, getNode, getComponent, getMasterNode, getColorById, getTypoById, isInstance, isMaster } from './state.js';
import { saveHistory } from './history.js';
import { hooks, setHooks } from './hooks.js';
import {
  scopeFor, pathOptions, pathType, canRepeat, aliasOf, OPS, isUnary, enumByName,
  MODE_SHORT, TRANS_SHORT, addRoute, removeRoute, screensOf, linkingScreens,
} from './data.js';
import { frameNameError, routeError, anyFrameError, routeOf, frameRouteError, aliasError } from './validate.js';
import { renameComponent, detachInstance, placeInstance, goToNode, componentName, instancesOf } from './operations.js';
import { swatchBg, colorCss } from './colors-rules.js';
import {
  DEFAULT_SHADOW, gridFolds, num, parseNumber, parseOptional, percentToUnit, unitToPercent, routeInput, rotateBy,
  sectionsFor, sizeModes, applySizeMode, combineSides, setAutoWidth, setInitial,
} from './props-rules.js';
import { ensureFontLoaded } from './google-fonts.js';
import { fontFamilyCss } from './google-fonts-rules.js';
import { ddTrigger } from './dropdown.js';
import { isAutoWidth } from './nodes.js';
import { $, esc, showToast } from './utils.js';

export { frameNameError, routeError, anyFrameError, routeOf, MODE_SHORT, TRANS_SHORT };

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
export const CORNERS = Object.freeze([
  { key: 'tl', title: 'Top-left' }, { key: 'tr', title: 'Top-right' },
  { key: 'br', title: 'Bottom-right' }, { key: 'bl', title: 'Bottom-left' },
]);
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

// While the panel is built, the picked swatch of each grid ({slot, i, v}) is
// collected here instead of written into the markup, so two nodes of other
// colours give the same markup and the panel only moves the mark.
let swatchMarks = null;

// A swatch grid: a "none" swatch, then one per colour; `grid` names the fold state (fill, stroke) when it folds.
function swatches(slot, current, colors, noneLabel, opts = {}) {
  const known = colors.some((c) => c.id === current);
  const inline = swatchMarks === null;
  if (!inline) swatchMarks.push({ slot, i: opts.i === undefined ? null : String(opts.i), v: known ? current : '' });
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

// While the panel is built, the data scope of the node shown, worked out once for the sections that need it.
let scopeMemo = null;
function scopeOf(node) {
  if (scopeMemo && scopeMemo.id === node.id) return scopeMemo.scope;
  const scope = scopeFor(node);
  if (scopeMemo) Object.assign(scopeMemo, { id: node.id, scope });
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

/** The panel's markup for a node: its sections in order. */
export function panelHtml(node) {
  return sectionsFor(node).map((id) => SECTION_BUILDERS[id](node)).join('');
}

// ---- typed fields ----------------------------------------------------------------
//
// Each typed field's live write: (node, text, input) → 'render' when the
// change shows beyond the node's own element (a full render follows on the
// next frame), else nothing (the element is restyled in place).

const side = (node, key, sides, value) => {
  const box = { t: 0, r: 0, b: 0, l: 0, ...(node[key] || {}) };
  for (const s of sides) box[s] = Math.max(0, value);
  node[key] = box;
};
const shadowAt = (node, i) => (Array.isArray(node.shadows) && node.shadows[i] ? node.shadows[i] : null);
const setShadow = (prop, fn) => (node, text, el) => {
  const s = shadowAt(node, Number(el?.dataset?.i));
  if (s) s[prop] = fn(text);
};
const routeAt = (node, i) => node.action?.routes?.[i] ?? null;

const FIELDS = {
  name(node, text) {
    node.name = text;
    if (isMaster(node)) renameComponent(node.componentId, text);
    return 'render';
  },
  route(node, text) { node.routePath = routeInput(text); },
  gap(node, text) { node.gap = Math.max(0, parseNumber(text)); },
  gapH(node, text) { node.gapH = Math.max(0, parseNumber(text)); },
  gapV(node, text) { node.gapV = Math.max(0, parseNumber(text)); },
  x(node, text) { node.x = parseNumber(text); },
  y(node, text) { node.y = parseNumber(text); },
  w(node, text) { if (node.type !== 'frame') node.w = Math.max(1, parseNumber(text)); },
  h(node, text) { if (node.type !== 'frame') node.h = Math.max(1, parseNumber(text)); },
  opacity(node, text) { node.opacity = percentToUnit(text); },
  radius(node, text) { node.radius = Math.max(0, parseNumber(text)); },
  rotation(node, text) { node.rotation = parseNumber(text); },
  strokeW(node, text) { node.strokeW = Math.max(0, parseNumber(text)); },
  'sh-x': setShadow('x', parseNumber),
  'sh-y': setShadow('y', parseNumber),
  'sh-blur': setShadow('blur', (t) => Math.max(0, parseNumber(t))),
  'sh-spread': setShadow('spread', parseNumber),
  'sh-alpha': setShadow('alpha', percentToUnit),
  text(node, text) {
    node.text = text;
    return 'render';
  },
  fontSize(node, text) {
    const n = parseOptional(text);
    if (getTypoById(node.typoId)) node.fontSizeOverride = n !== null && n > 0 ? n : null;
    else if (n !== null && n > 0) node.fontSize = n;
  },
  'show-value'(node, text) { if (node.showIf) node.showIf.value = text; },
  'route-value'(node, text, el) {
    const r = routeAt(node, Number(el?.dataset?.i));
    if (r) r.when = { ...(r.when || {}), value: text };
  },
};
for (const which of ['pad', 'mar']) {
  const key = which === 'pad' ? 'padding' : 'margin';
  FIELDS[`${which}-h`] = (node, text) => side(node, key, ['l', 'r'], parseNumber(text));
  FIELDS[`${which}-v`] = (node, text) => side(node, key, ['t', 'b'], parseNumber(text));
  for (const s of ['t', 'r', 'b', 'l']) FIELDS[`${which}-${s}`] = (node, text) => side(node, key, [s], parseNumber(text));
}
for (const c of CORNERS) {
  FIELDS[`corner-${c.key}`] = (node, text) => {
    node.radii = { tl: 0, tr: 0, br: 0, bl: 0, ...(node.radii || {}), [c.key]: Math.max(0, parseNumber(text)) };
  };
}

// Fields whose committed value the canvas shows only after a full render (a display condition).
const RENDER_ON_COMMIT = new Set(['show-value']);

// ---- buttons, switches and dropdowns --------------------------------------------

function freezeSize(node, axis, mode) {
  applySizeMode(node, axis, mode, hooks.measureNode(node.id));
}

// Each returns false when it changed nothing worth a commit.
const ACTIONS = {
  layout(node, el) { node.layout = el.dataset.v; },
  scroll(node, el) { node.scroll = !!el.checked; },
  initial(node, el) { setInitial(node, el.checked); },
  'align-h'(node, el) { node.alignment = { h: 'left', v: 'top', ...(node.alignment || {}), h: el.dataset.v }; },
  'align-v'(node, el) { node.alignment = { h: 'left', v: 'top', ...(node.alignment || {}), v: el.dataset.v }; },
  'goto-component'(node) {
    const master = getMasterNode(node.componentId);
    if (master) goToNode(master.id);
    return false;
  },
  detach(node) { return !!detachInstance(node); },
  'place-instance'(node) {
    state.selected.clear();
    placeInstance(node.componentId);
    return false;
  },
  'box-toggle'(node, el) {
    const which = el.dataset.v;
    const open = !panel.boxExpanded[which];
    panel.boxExpanded[which] = open;
    if (!open) {
      const key = which === 'pad' ? 'padding' : 'margin';
      node[key] = combineSides(node[key]);
      return true;
    }
    return 'view';
  },
  corners(node) {
    if (node.radiusMode === 'corners') node.radiusMode = 'uniform';
    else {
      const r = num(node.radius);
      node.radii = { tl: r, tr: r, br: r, bl: r };
      node.radiusMode = 'corners';
    }
  },
  rotate(node, el) { node.rotation = rotateBy(node.rotation, Number(el.dataset.v)); },
  flip(node, el) { node[el.dataset.v] = !node[el.dataset.v]; },
  shape(node, el) { node.shape = el.dataset.v === 'circle' ? 'circle' : 'rect'; },
  'replace-icon'(node, el) {
    el.ownerDocument.dispatchEvent(new el.ownerDocument.defaultView.CustomEvent('icon:replace', { detail: { id: node.id } }));
    return false;
  },
  swatch(node, el) {
    const v = el.dataset.v || null;
    const slot = el.dataset.slot;
    if (slot === 'stroke') node.strokeColorId = v;
    else if (slot === 'shadow') {
      const s = shadowAt(node, Number(el.dataset.i));
      if (!s) return false;
      s.colorId = v;
    } else node.colorId = v;
  },
  'grid-toggle'(node, el) {
    const key = `${el.dataset.v}Expanded`;
    panel[key] = !panel[key];
    return 'view';
  },
  'create-color'() { hooks.openTab?.('color'); return false; },
  'create-style'() { hooks.openTab?.('typography'); return false; },
  'shadow-add'(node) { node.shadows = [...(Array.isArray(node.shadows) ? node.shadows : []), { ...DEFAULT_SHADOW }]; },
  'shadow-del'(node, el) {
    if (!Array.isArray(node.shadows)) return false;
    node.shadows = node.shadows.filter((_, i) => i !== Number(el.dataset.i));
  },
  'text-auto'(node, el) { setAutoWidth(node, el.dataset.v === 'width'); },
  'route-add'(node) { addRoute(node); },
  'route-del'(node, el) { return removeRoute(node, Number(el.dataset.i)); },
};

const bindSlot = (slot) => (node, value) => {
  const bind = { ...(node.bind || {}) };
  if (value) bind[slot] = value;
  else delete bind[slot];
  if (Object.keys(bind).length) node.bind = bind;
  else delete node.bind;
};

const routeCond = (fn) => (node, value, el) => {
  const r = routeAt(node, Number(el.dataset.i));
  if (!r) return false;
  r.when = { path: '', op: 'truthy', ...(r.when || {}) };
  fn(r.when, value);
};

const CHOICES = {
  wmode(node, value) { freezeSize(node, 'w', value); },
  hmode(node, value) { freezeSize(node, 'h', value); },
  fit(node, value) { node.fit = value; },
  strokeStyle(node, value) { node.strokeStyle = value; },
  typo(node, value) { node.typoId = value || null; },
  weight(node, value) {
    if (getTypoById(node.typoId)) node.fontWeightOverride = value || null;
    else node.fontWeight = value || '400';
  },
  tcolor(node, value) { node.colorId = value || null; },
  repeat(node, value) {
    if (value) node.repeat = { source: value, as: aliasOf(node) };
    else delete node.repeat;
  },
  'bind-text': bindSlot('text'),
  'bind-color': bindSlot('color'),
  'bind-src': bindSlot('src'),
  'bind-fill': bindSlot('fill'),
  'show-path'(node, value) {
    if (value) node.showIf = { op: 'truthy', ...(node.showIf || {}), path: value };
    else delete node.showIf;
  },
  'show-op'(node, value) { if (node.showIf) node.showIf.op = value; },
  'show-value'(node, value) { if (node.showIf) node.showIf.value = value; },
  'route-path': routeCond((when, value) => { when.path = value; }),
  'route-op': routeCond((when, value) => { when.op = value; }),
  'route-value': routeCond((when, value) => { when.value = value; }),
  'route-target'(node, value, el) {
    const r = routeAt(node, Number(el.dataset.i));
    if (!r) return false;
    r.target = value || null;
  },
};

// ---- the panel -------------------------------------------------------------------

let shownId = null;
let shownKey = '';
// The markup of each section the panel shows, in order.
let shownParts = [];
// The type of the node the panel shows: sections are patched in place only for another node of the same type.
let shownType = null;
// The picked swatches the panel shows, as compared.
let shownMarks = '';
let renders = 0;
let rebuilding = false;
// True while the panel's own edits redraw the canvas: the panel already shows them, so it is kept.
let holdPanel = false;
// The typed field with a change not yet committed: {nodeId, key}.
let pending = null;

const keyOf = (el) => `${el.dataset.f}:${el.dataset.i ?? ''}`;
const firstSelected = () => {
  for (const id of state.selected) return id;
  return undefined;
};

/** The node the panel shows: the first of the selection, or undefined. */
export function shownNode() {
  const id = firstSelected();
  return id === undefined ? undefined : getNode(id);
}

function captureFocus(fields) {
  const a = fields.ownerDocument.activeElement;
  if (!a || !fields.contains(a) || !a.dataset?.f) return null;
  return { key: keyOf(a), value: a.value, start: a.selectionStart, end: a.selectionEnd, nodeId: shownId };
}

function restoreFocus(fields, node, kept) {
  if (!kept || kept.nodeId !== node.id) return;
  const el = [...fields.querySelectorAll('[data-f]')].find((x) => keyOf(x) === kept.key);
  if (!el || el.readOnly) return;
  if (pending && pending.nodeId === node.id && pending.key === kept.key && el.value !== kept.value) {
    // The rebuilt panel shows a document that lacks what was typed (a collaborator's change): type it again.
    el.value = kept.value;
    const before = JSON.stringify(node);
    FIELDS[el.dataset.f]?.(node, kept.value, el);
    if (JSON.stringify(node) !== before) {
      hooks.updateNodeEl?.(node);
      scheduleRender();
    }
  }
  el.focus({ preventScroll: true });
  try {
    el.setSelectionRange(kept.start, kept.end);
  } catch {
    // fields without a caret
  }
}

function decorate(root) {
  for (const el of root.querySelectorAll('.pp-swatch[data-v]:not([data-v=""])')) {
    el.style.background = swatchBg(getColorById(el.dataset.v));
  }
  if (state.readonly) {
    for (const el of root.querySelectorAll('input, textarea, button')) el.disabled = true;
    for (const el of root.querySelectorAll('.dd-trigger')) el.tabIndex = -1;
  }
}

// A swatch's colour is set on the element, not in the markup: a swatch that
// still names the same colour keeps it when its section is patched.
const isDecorated = (el) => el.classList.contains('pp-swatch');

function syncAttributes(old, fresh) {
  for (const name of old.getAttributeNames()) {
    if (fresh.hasAttribute(name)) continue;
    if (name === 'style' && isDecorated(old)) continue;
    old.removeAttribute(name);
  }
  for (const name of fresh.getAttributeNames()) {
    const value = fresh.getAttribute(name);
    if (old.getAttribute(name) !== value) old.setAttribute(name, value);
  }
  // A field's shown value and a box's tick follow the markup even after the person changed them.
  if (old.tagName === 'INPUT' || old.tagName === 'TEXTAREA') {
    if (old.value !== fresh.value) {
      const focused = old.ownerDocument.activeElement === old;
      const [start, end] = focused ? [old.selectionStart, old.selectionEnd] : [null, null];
      old.value = fresh.value;
      if (focused && start !== null) {
        try {
          old.setSelectionRange(start, end);
        } catch {
          // fields without a caret
        }
      }
    }
    if (old.checked !== fresh.checked) old.checked = fresh.checked;
  }
}

// Brings the shown section `old` to the freshly parsed `fresh` in place:
// where both have the same shape the elements stay and only attributes and
// texts change (so style, layout and the swatches' colours are kept);
// where the shape differs that part is swapped for the new one.
function morph(old, fresh) {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
    old.replaceWith(fresh);
    if (fresh.nodeType === 1) decorate(fresh);
    return;
  }
  if (old.nodeType !== 1) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  const swatchChanged = isDecorated(old) && old.dataset.v !== fresh.dataset.v;
  syncAttributes(old, fresh);
  if (swatchChanged) {
    old.style.background = old.dataset.v ? swatchBg(getColorById(old.dataset.v)) : '';
  }
  const a = old.childNodes;
  const b = fresh.childNodes;
  if (a.length !== b.length) {
    old.replaceChildren(...b);
    decorate(old);
    return;
  }
  for (let i = b.length - 1; i >= 0; i--) morph(a[i], b[i]);
}

// Marks the picked swatch of each grid: `marks` holds, per section in order, its grids' {slot, i, v}.
function markSwatches(fields, marks) {
  marks.forEach((list, k) => {
    const sec = fields.children[k];
    if (!sec || !list.length) return;
    const picked = new Map(list.map((m) => [`${m.slot}|${m.i}`, m.v]));
    for (const el of sec.getElementsByClassName('pp-swatch')) {
      const v = picked.get(`${el.getAttribute('data-slot')}|${el.getAttribute('data-i')}`);
      const on = v !== undefined && el.getAttribute('data-v') === v;
      if (el.classList.contains('active') !== on) el.classList.toggle('active', on);
    }
  });
}

// Puts the sections' markup into the panel. With `reuse`, a section whose
// markup is what the panel already shows at that place stays as it is (so
// does its focus); the others are patched to their new markup.
function place(fields, parts, reuse, patch) {
  if (!reuse) {
    fields.innerHTML = parts.map((p) => p[1]).join('');
    decorate(fields);
    return;
  }
  const tpl = fields.ownerDocument.createElement('template');
  parts.forEach(([sec, html], i) => {
    const old = fields.children[i];
    if (old && shownParts[i] === html) return;
    tpl.innerHTML = html;
    const el = tpl.content.firstElementChild;
    if (patch && old && old.dataset.sec === sec && !state.readonly) {
      morph(old, el);
      return;
    }
    if (old) old.replaceWith(el);
    else fields.appendChild(el);
    decorate(el);
  });
  while (fields.children.length > parts.length) fields.lastElementChild.remove();
}

/**
 * Rebuilds the panel for the first selected node. With an empty selection
 * the fields hide and the empty state shows; a selected id that names no
 * node leaves the panel as it is. Sections that would come out as they are
 * stay untouched; a field being typed in keeps its text and caret across a
 * rebuild.
 */
export function renderProps() {
  renders += 1;
  const fields = $('props-fields');
  if (!fields) return;
  const empty = $('no-selection');
  const id = firstSelected();
  if (id === undefined) {
    shownId = null;
    shownType = null;
    shownMarks = '';
    shownKey = '';
    shownParts = [];
    // Written only when it differs: a received change redraws with nothing selected, and each write costs a style pass.
    if (fields.firstChild) {
      rebuilding = true;
      try {
        fields.textContent = '';
      } finally {
        rebuilding = false;
      }
    }
    if (!fields.hidden) fields.hidden = true;
    if (empty?.hidden) empty.hidden = false;
    return;
  }
  const node = getNode(id);
  if (!node || (holdPanel && node.id === shownId)) return;
  scopeMemo = { id: null, scope: null };
  let parts;
  const marks = [];
  try {
    parts = sectionsFor(node).map((sec) => {
      swatchMarks = [];
      const html = SECTION_BUILDERS[sec](node);
      marks.push(swatchMarks);
      return [sec, html];
    });
  } finally {
    scopeMemo = null;
    swatchMarks = null;
  }
  const markKey = JSON.stringify(marks);
  // What the markup does not hold: the swatches' colours and read-only mode.
  const key = `${state.readonly ? 1 : 0}|${state.colors.map(colorCss).join('|')}`;
  // While a typed value waits for its commit the whole panel is rebuilt, which applies the value again.
  const reuse = key === shownKey && !pending && !fields.hidden && fields.children.length === shownParts.length;
  const same = reuse && parts.length === shownParts.length && parts.every((p, i) => p[1] === shownParts[i]);
  if (same && node.id === shownId && markKey === shownMarks) return;
  if (same && node.id === shownId) {
    // Only a picked colour moved: nothing to parse or lay out again.
    markSwatches(fields, marks);
    shownMarks = markKey;
    return;
  }
  const kept = captureFocus(fields);
  rebuilding = true;
  try {
    place(fields, parts, reuse, node.type === shownType);
  } finally {
    rebuilding = false;
  }
  markSwatches(fields, marks);
  shownMarks = markKey;
  shownId = node.id;
  shownType = node.type;
  shownKey = key;
  shownParts = parts.map((p) => p[1]);
  fields.hidden = false;
  if (empty) empty.hidden = true;
  if (!kept || !fields.contains(fields.ownerDocument.activeElement)) restoreFocus(fields, node, kept);
}

// A full redraw: the canvas (which rebuilds the panel too), or the panel alone when no canvas is registered.
function refresh() {
  const before = renders;
  hooks.render();
  if (renders === before) renderProps();
}

// Redraws the canvas for an edit the panel already shows, keeping the panel (and the field being typed in).
function redrawCanvas() {
  holdPanel = true;
  try {
    hooks.render();
  } finally {
    holdPanel = false;
  }
}

let renderQueued = false;
function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  const raf = globalThis.requestAnimationFrame || ((fn) => setTimeout(fn, 16));
  raf(() => {
    renderQueued = false;
    redrawCanvas();
  });
}

// The commit of a typed field. It never rebuilds the panel: the blur that
// causes it may come from a press on another control of the panel, whose
// click must still find that control.
function commitPending() {
  if (!pending) return;
  const key = pending.key.split(':')[0];
  pending = null;
  saveHistory();
  if (RENDER_ON_COMMIT.has(key)) redrawCanvas();
}

// Keeps the warnings under a typed name or route current without a rebuild.
function refreshCheck(fields, node, key) {
  const show = (errKey, input, text) => {
    input.classList.toggle('invalid', !!text);
    input.closest('.pp-field')?.classList.toggle('invalid', !!text);
    const line = fields.querySelector(`[data-err="${errKey}"]`);
    if (line) {
      line.textContent = text || '';
      line.hidden = !text;
    }
  };
  const input = fields.querySelector(`[data-f="${key}"]`);
  if (!input) return;
  if (key === 'name' && (node.type === 'frame' || node.type === 'section')) show('name', input, frameNameError(node.name));
  if (key === 'route' || (key === 'name' && node.type === 'frame')) {
    const route = fields.querySelector('[data-f="route"]');
    if (route) show('route', route, frameRouteError(node));
  }
  if (key === 'alias') show('alias', input, aliasError(input.value));
}

function onInput(e) {
  const el = e.target;
  const key = el?.dataset?.f;
  if (!key || rebuilding || state.readonly || el.readOnly) return;
  const node = shownNode();
  if (!node) return;
  const fields = e.currentTarget;
  if (key === 'alias') {
    refreshCheck(fields, node, key);
    return;
  }
  const write = FIELDS[key];
  if (!write) return;
  pending = { nodeId: node.id, key: keyOf(el) };
  const how = write(node, el.value, el);
  refreshCheck(fields, node, key);
  hooks.updateNodeEl?.(node);
  if (how === 'render') scheduleRender();
}

function commitAlias(node, el) {
  if (!node.repeat) return;
  const text = el.value.trim();
  const problem = aliasError(text);
  if (problem) {
    el.value = aliasOf(node);
    el.classList.remove('invalid');
    el.closest('.pp-field')?.classList.remove('invalid');
    const line = el.closest('.pp-sec')?.querySelector('[data-err="alias"]');
    if (line) line.hidden = true;
    showToast(`“${text}” can’t be the item’s name — ${problem}`);
    return;
  }
  if (text === node.repeat.as) return;
  node.repeat = { ...node.repeat, as: text };
  saveHistory();
  redrawCanvas();
}

function onChange(e) {
  if (rebuilding) return;
  const el = e.target;
  const node = shownNode();
  if (!node || state.readonly) return;
  if (el.dataset?.act && el.type === 'checkbox') {
    runAction(node, el);
    return;
  }
  if (el.dataset?.f === 'alias') {
    commitAlias(node, el);
    return;
  }
  if (el.dataset?.f) commitPending();
}

function onFocusOut(e) {
  if (rebuilding || !e.target?.dataset?.f) return;
  commitPending();
}

function runAction(node, el) {
  const act = ACTIONS[el.dataset.act];
  if (!act) return;
  commitPending();
  const result = act(node, el);
  if (result === false) return;
  if (result !== 'view') saveHistory();
  refresh();
}

function onClick(e) {
  const el = e.target?.closest?.('[data-act]');
  if (!el || !e.currentTarget.contains(el) || el.tagName !== 'BUTTON' || el.disabled) return;
  const node = shownNode();
  if (!node || state.readonly) return;
  runAction(node, el);
}

function onChoice(e) {
  const el = e.target?.closest?.('[data-pp]');
  const choose = el && CHOICES[el.dataset.pp];
  const node = shownNode();
  if (!choose || !node || state.readonly) return;
  commitPending();
  if (choose(node, String(e.detail?.value ?? ''), el) === false) return;
  saveHistory();
  refresh();
}

let wiredOn = null;

/**
 * Wires the panel once (later calls on the same panel do nothing) and
 * registers `renderProps` for the renderer to call after every full render.
 */
export function initProps() {
  setHooks({ renderProps });
  const fields = $('props-fields');
  if (!fields || wiredOn === fields) return;
  wiredOn = fields;
  fields.addEventListener('input', onInput);
  fields.addEventListener('change', onChange);
  fields.addEventListener('focusout', onFocusOut);
  fields.addEventListener('click', onClick);
  fields.addEventListener('dd:change', onChoice);
  fields.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target?.dataset?.f && e.target.tagName === 'INPUT') e.target.blur();
  });
}
