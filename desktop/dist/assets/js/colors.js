// The Color board (colour tiles, theme chips and the role table), its side
// panel with the picker, and the toolbar's theme switch. The colours' model,
// conversions and edits are in colors-rules.js; this module draws them,
// keeps the picker's own state and turns gestures into edits.

import { state, makeColorValue, SCHEME_ROLES } from './state.js';
import { hooks, registerBoard, setHooks } from './hooks.js';
import { ddTrigger } from './dropdown.js';
import { colorError } from './validate.js';
import { stillBuilt, noteBuilt } from './utils.js';
import {
  NEW_COLOR, CHECKER, hexToRgb, byte, rgbToHex, rgbToHsv, hsvToRgb, clamp01, alphaOf, rgba, swatchBg,
  linearStopPoint, linearPosAt, angleAt, radialStopPoint, radialPosAt,
  selectedColor, writeBack, loadThemeValues, commitColor, addColor, deleteColor, setRole,
} from './colors-rules.js';

// The roles and their order are the export's (one table in state.js), so the tab and the generated theme agree.
export { SCHEME_ROLES };
export { colorError, anyColorError } from './validate.js';

const trimmed = (s) => String(s ?? '').trim();

// ---- theme preview ----

/** Previews a theme (no commit); nothing when it is already previewed or does not exist. */
export function applyTheme(themeId) {
  if (themeId === state.activeThemeId) return false;
  if (!(state.themes || []).some((t) => t.id === themeId)) return false;
  writeBack(selectedColor());
  loadThemeValues(themeId);
  hooks.render();
  renderThemeSwitch();
  hooks.renderProps?.();
  renderColors();
  return true;
}

// ---- picker state (module state, never saved) ----

// `hex` is the colour the hue, saturation and value were last read from or
// written as, so a value changed from elsewhere (a theme preview, undo, a
// collaborator) is read again while a grey keeps the hue the person chose.
// `dragging` is true while a drag in the picker or on a gradient's handles runs: a change landing
// then redraws the panel under it, and the rest of the drag reads a square that is no longer there.
const picker = { mode: 'hex', stop: 0, h: 0, s: 0, v: 0, target: null, hex: null, dragging: false };

/** The picker's module state, for the view and for tests. */
export function pickerState() {
  return picker;
}

// The hex and alpha the picker edits: the solid colour, or the selected stop.
function editTarget(c) {
  if (!c) return null;
  if (c.fillType === 'linear' || c.fillType === 'radial') {
    const stops = c.gradient?.stops || [];
    if (picker.stop >= stops.length) picker.stop = 0;
    const s = stops[picker.stop];
    if (!s) return null;
    return { get hex() { return s.color; }, set hex(v) { s.color = v; },
      get alpha() { return alphaOf(s.alpha); }, set alpha(v) { s.alpha = v; }, key: `${c.id}:stop:${picker.stop}:${c.fillType}` };
  }
  return { get hex() { return c.fill; }, set hex(v) { c.fill = v; },
    get alpha() { return alphaOf(c.alpha); }, set alpha(v) { c.alpha = v; }, key: `${c.id}:solid` };
}

function syncHsv(t, force = false) {
  if (!t || (!force && picker.target === t.key && picker.hex === t.hex)) return;
  picker.target = t.key;
  picker.hex = t.hex;
  const { r, g, b } = hexToRgb(t.hex);
  Object.assign(picker, rgbToHsv(r, g, b));
}

// ---- view ----

const MOON = '☾';
const SUN = '☀';
const capFirst = (s) => s.charAt(0).toUpperCase() + s.slice(1);

/** Rebuilds the toolbar's theme switch: one button per theme, the previewed one active. */
export function renderThemeSwitch(doc = globalThis.document) {
  const el = doc?.getElementById('theme-switch');
  if (!el) return;
  const themes = state.themes || [];
  // Redrawn after every received change; the buttons rarely differ.
  const look = JSON.stringify([state.activeThemeId ?? null, themes.map((t) => [t.id, t.brightness, t.name])]);
  if (stillBuilt(el, look)) return;
  el.textContent = '';
  for (const t of themes) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'theme-btn' + (t.id === state.activeThemeId ? ' active' : '');
    b.dataset.theme = t.id;
    b.textContent = t.brightness === 'dark' ? MOON : SUN;
    const name = trimmed(t.name) ? capFirst(trimmed(t.name)) : 'Theme';
    b.setAttribute('data-tooltip', name + ' theme');
    b.setAttribute('aria-label', name + ' theme');
    el.appendChild(b);
  }
  noteBuilt(el, look);
}

function warnEl(doc, msg) {
  const w = doc.createElement('span');
  w.className = 'tk-warn';
  if (msg) w.title = msg; else w.hidden = true;
  w.textContent = '⚠';
  return w;
}

function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(doc, cls, text, tk, extra = {}) {
  const b = el(doc, 'button', cls, text);
  b.type = 'button';
  b.dataset.tk = tk;
  for (const [k, v] of Object.entries(extra)) {
    if (k === 'title') b.title = v; else b.dataset[k] = v;
  }
  return b;
}

function handleMarkup(doc, c) {
  const wrap = el(doc, 'div', 'tk-handles');
  if (c.fillType === 'linear') {
    const angle = c.gradient?.angle ?? 90;
    const a = linearStopPoint(angle, 0); const b = linearStopPoint(angle, 100);
    const line = el(doc, 'div', 'tk-grad-line');
    line.dataset.tk = 'grad-line';
    line.style.left = a.x * 100 + '%';
    line.style.top = a.y * 100 + '%';
    line.style.width = Math.hypot(b.x - a.x, b.y - a.y) * 100 + '%';
    line.style.transform = `rotate(${Math.atan2(b.y - a.y, b.x - a.x)}rad)`;
    wrap.appendChild(line);
  }
  (c.gradient?.stops || []).forEach((s, i) => {
    const p = c.fillType === 'linear' ? linearStopPoint(c.gradient.angle ?? 90, Number(s.pos) || 0) : radialStopPoint(Number(s.pos) || 0);
    const h = el(doc, 'div', 'tk-grad-stop' + (i === picker.stop ? ' active' : ''));
    h.dataset.tk = 'grad-stop';
    h.dataset.index = String(i);
    h.style.left = p.x * 100 + '%';
    h.style.top = p.y * 100 + '%';
    h.style.background = rgba(s.color, s.alpha);
    wrap.appendChild(h);
  });
  return wrap;
}

/** Redraws the Color board and the side panel; nothing on a page without them. */
export function renderColors(doc = globalThis.document) {
  renderBoard(doc);
  renderPanel(doc);
}

function renderBoard(doc) {
  const board = doc?.getElementById('color-board');
  if (!board) return;
  board.textContent = '';
  const root = el(doc, 'div', 'tk-board');
  const chips = el(doc, 'div', 'tk-theme-chips');
  for (const t of state.themes || []) {
    const chip = button(doc, 'tk-chip' + (t.id === state.activeThemeId ? ' active' : ''), '', 'theme-chip', { theme: t.id });
    const icon = el(doc, 'span', 'tk-chip-icon', t.brightness === 'dark' ? MOON : SUN);
    icon.title = (t.brightness === 'dark' ? 'Dark' : 'Light') + ' theme';
    chip.append(icon, el(doc, 'span', 'tk-chip-name', t.name ?? ''));
    chips.appendChild(chip);
  }
  root.appendChild(chips);
  const head = el(doc, 'div', 'tk-head');
  head.append(el(doc, 'h2', '', 'Colors'), button(doc, 'tk-btn', '+ New Color', 'add-color'));
  root.appendChild(head);
  if (!state.colors.length) {
    root.appendChild(el(doc, 'p', 'tk-empty', 'No colors yet — click "+ New Color" to create one.'));
  } else {
    const grid = el(doc, 'div', 'tk-grid tk-color-grid');
    for (const c of state.colors) {
      const tile = el(doc, 'div', 'tk-tile' + (c.id === state.selectedColorId ? ' selected' : ''));
      tile.dataset.tk = 'color-tile';
      tile.dataset.color = c.id;
      const sw = el(doc, 'div', 'tk-swatch');
      sw.style.background = swatchBg(c);
      if (c.id === state.selectedColorId && (c.fillType === 'linear' || c.fillType === 'radial')) {
        sw.classList.add('tk-swatch-edit');
        sw.appendChild(handleMarkup(doc, c));
      }
      // always a text node first, even for an empty name, so typing can update it in place
      const name = el(doc, 'div', 'tk-tile-name');
      name.appendChild(doc.createTextNode(c.name ?? ''));
      const w = warnEl(doc, colorError(c));
      w.dataset.warnColor = c.id;
      name.appendChild(w);
      tile.append(sw, name, button(doc, 'tk-icon-btn tk-tile-del', '×', 'del-color', { color: c.id, title: 'Delete color' }));
      grid.appendChild(tile);
    }
    root.appendChild(grid);
    root.appendChild(el(doc, 'h3', 'tk-sub', 'Theme Roles'));
    root.appendChild(el(doc, 'p', 'tk-hint', 'Map Material color-scheme roles to your colors for the generated theme.'));
    const roles = el(doc, 'div', 'tk-roles');
    const options = [{ value: '', label: 'None' }, ...state.colors.map((c) => ({ value: c.id, label: c.name ?? '' }))];
    for (const r of SCHEME_ROLES) {
      const row = el(doc, 'div', 'tk-role');
      row.appendChild(el(doc, 'span', 'tk-role-label', r.label));
      const slot = el(doc, 'span', 'tk-role-dd');
      slot.innerHTML = ddTrigger({ value: state.colorRoles?.[r.id] || '', options, data: { tk: 'role', role: r.id }, triggerClass: 'tk-dd' });
      row.appendChild(slot);
      roles.appendChild(row);
    }
    root.appendChild(roles);
  }
  board.appendChild(root);
}

function numberField(doc, tk, value, attrs = {}) {
  const i = el(doc, 'input', 'tk-input tk-num');
  i.type = 'number';
  i.dataset.tk = tk;
  i.value = String(value);
  for (const [k, v] of Object.entries(attrs)) i.setAttribute(k, v);
  return i;
}

function renderPanel(doc) {
  const panel = doc?.getElementById('color-panel');
  if (!panel) return;
  panel.textContent = '';
  const c = selectedColor();
  if (!c) {
    const e = el(doc, 'div', 'tk-panel-empty');
    e.append(el(doc, 'div', '', 'Select a color'), el(doc, 'div', '', 'to edit it'));
    panel.appendChild(e);
    return;
  }
  const t = editTarget(c);
  syncHsv(t);
  const nameRow = el(doc, 'div', 'tk-row');
  const name = el(doc, 'input', 'tk-input tk-title');
  name.dataset.tk = 'color-name';
  name.placeholder = 'colorName';
  name.spellcheck = false;
  name.value = c.name ?? '';
  const err = colorError(c);
  if (err) name.classList.add('invalid');
  const w = warnEl(doc, err);
  w.dataset.warnPanel = '1';
  nameRow.append(name, w, button(doc, 'tk-icon-btn', '×', 'del-color', { color: c.id, title: 'Delete color' }));
  panel.appendChild(nameRow);

  const types = el(doc, 'div', 'tk-seg');
  for (const [v, label] of [['solid', 'Solid'], ['linear', 'Linear'], ['radial', 'Radial']]) {
    types.appendChild(button(doc, 'tk-seg-btn' + ((c.fillType || 'solid') === v ? ' active' : ''), label, 'fill-type', { type: v }));
  }
  panel.appendChild(types);

  if (c.fillType === 'linear' || c.fillType === 'radial') {
    if (c.fillType === 'linear') {
      const row = el(doc, 'div', 'tk-row');
      row.append(el(doc, 'label', 'tk-sub', 'Angle'), numberField(doc, 'grad-angle', c.gradient?.angle ?? 90));
      panel.appendChild(row);
    }
    const stops = c.gradient?.stops || [];
    const list = el(doc, 'div', 'tk-stops');
    stops.forEach((s, i) => {
      const row = el(doc, 'div', 'tk-stop' + (i === picker.stop ? ' active' : ''));
      const sw = button(doc, 'tk-stop-swatch', '', 'stop-select', { index: String(i) });
      sw.style.background = swatchBg({ fillType: 'solid', fill: s.color, alpha: s.alpha });
      const pos = numberField(doc, 'stop-pos', Number(s.pos) || 0, { min: '0', max: '100' });
      pos.dataset.index = String(i);
      row.append(sw, pos);
      if (stops.length > 2) row.appendChild(button(doc, 'tk-icon-btn', '×', 'stop-del', { index: String(i), title: 'Remove stop' }));
      list.appendChild(row);
    });
    panel.appendChild(list);
    panel.appendChild(button(doc, 'tk-add', '+ Add stop', 'stop-add'));
  }
  if (!t) return;

  const sv = el(doc, 'div', 'tk-sv');
  sv.dataset.tk = 'sv';
  const { r: hr, g: hg, b: hb } = hsvToRgb(picker.h, 1, 1);
  sv.style.backgroundColor = `rgb(${byte(hr)}, ${byte(hg)}, ${byte(hb)})`;
  const knob = el(doc, 'div', 'tk-sv-knob');
  knob.style.left = picker.s * 100 + '%';
  knob.style.top = (1 - picker.v) * 100 + '%';
  sv.appendChild(knob);
  const hue = el(doc, 'div', 'tk-track tk-hue');
  hue.dataset.tk = 'hue';
  const hk = el(doc, 'div', 'tk-track-knob');
  hk.style.left = (picker.h / 360) * 100 + '%';
  hue.appendChild(hk);
  const alpha = el(doc, 'div', 'tk-track tk-alpha');
  alpha.dataset.tk = 'alpha';
  alpha.style.background = `linear-gradient(90deg, ${rgba(t.hex, 0)}, ${rgba(t.hex, 1)}), ${CHECKER}`;
  const ak = el(doc, 'div', 'tk-track-knob');
  ak.style.left = t.alpha * 100 + '%';
  alpha.appendChild(ak);
  panel.append(sv, hue, alpha);

  const fields = el(doc, 'div', 'tk-row tk-fields');
  fields.appendChild(button(doc, 'tk-mode-btn', picker.mode === 'hex' ? 'HEX' : 'RGB', 'mode'));
  if (picker.mode === 'hex') {
    const hex = el(doc, 'input', 'tk-input tk-hex');
    hex.dataset.tk = 'hex';
    hex.spellcheck = false;
    hex.value = String(t.hex ?? '');
    fields.appendChild(hex);
  } else {
    const { r, g, b } = hexToRgb(t.hex);
    for (const [k, v] of [['r', r], ['g', g], ['b', b]]) {
      const f = numberField(doc, 'rgb', v, { min: '0', max: '255' });
      f.dataset.channel = k;
      fields.appendChild(f);
    }
  }
  const ap = numberField(doc, 'alpha-pct', Math.round(t.alpha * 100), { min: '0', max: '100' });
  fields.append(ap, el(doc, 'span', 'tk-unit', '%'));
  panel.appendChild(fields);
}

// Repaints what a live change affects without rebuilding the focused fields.
function refreshLive(doc) {
  const c = selectedColor();
  for (const tile of doc.querySelectorAll('#color-board [data-tk="color-tile"]')) {
    const col = state.colors.find((x) => x.id === tile.dataset.color);
    if (!col) continue;
    const sw = tile.querySelector('.tk-swatch');
    if (sw) sw.style.background = swatchBg(col);
    const nm = tile.querySelector('.tk-tile-name');
    if (nm && nm.firstChild && nm.firstChild.nodeType === 3) nm.firstChild.nodeValue = col.name ?? '';
    const w = tile.querySelector('[data-warn-color]');
    if (w) {
      const e = colorError(col);
      if (e) { w.hidden = false; w.title = e; } else { w.hidden = true; w.removeAttribute('title'); }
    }
  }
  const pw = doc.querySelector('#color-panel [data-warn-panel]');
  const name = doc.querySelector('#color-panel [data-tk="color-name"]');
  if (c && pw) {
    const e = colorError(c);
    if (e) { pw.hidden = false; pw.title = e; } else { pw.hidden = true; pw.removeAttribute('title'); }
    name?.classList.toggle('invalid', !!e);
  }
  hooks.render();
}

// Applies the picker's hue, saturation and value to the edited hex.
function applyHsv(t) {
  const { r, g, b } = hsvToRgb(picker.h, picker.s, picker.v);
  t.hex = rgbToHex(r, g, b);
  picker.hex = t.hex;
}

// A pointer gesture over a unit square: listeners live only while it runs,
// the store changes on every move, and the one commit happens on release.
function drag(e, area, onMove) {
  const doc = area.ownerDocument;
  const win = doc.defaultView;
  const at = (ev) => {
    const r = area.getBoundingClientRect();
    return {
      x: r.width ? clamp01((ev.clientX - r.left) / r.width) : 0,
      y: r.height ? clamp01((ev.clientY - r.top) / r.height) : 0,
      rawX: r.width ? (ev.clientX - r.left) / r.width : 0,
      rawY: r.height ? (ev.clientY - r.top) / r.height : 0,
    };
  };
  e.preventDefault();
  picker.dragging = true;
  onMove(at(e));
  const move = (ev) => { onMove(at(ev)); };
  const up = () => {
    picker.dragging = false;
    win.removeEventListener('pointermove', move);
    win.removeEventListener('pointerup', up);
    win.removeEventListener('pointercancel', up);
    commitColor();
    renderColors(doc);
  };
  win.addEventListener('pointermove', move);
  win.addEventListener('pointerup', up);
  win.addEventListener('pointercancel', up);
}

function repaintPicker(doc) {
  // keep the gesture's element alive: only knobs and swatches move
  const c = selectedColor();
  const t = editTarget(c);
  if (!t) return;
  const panel = doc.getElementById('color-panel');
  const knob = panel?.querySelector('.tk-sv-knob');
  if (knob) { knob.style.left = picker.s * 100 + '%'; knob.style.top = (1 - picker.v) * 100 + '%'; }
  const sv = panel?.querySelector('.tk-sv');
  if (sv) {
    const { r, g, b } = hsvToRgb(picker.h, 1, 1);
    sv.style.backgroundColor = `rgb(${byte(r)}, ${byte(g)}, ${byte(b)})`;
  }
  const hk = panel?.querySelector('.tk-hue .tk-track-knob');
  if (hk) hk.style.left = (picker.h / 360) * 100 + '%';
  const ak = panel?.querySelector('.tk-alpha .tk-track-knob');
  if (ak) ak.style.left = t.alpha * 100 + '%';
  const hex = panel?.querySelector('[data-tk="hex"]');
  if (hex && hex !== doc.activeElement) hex.value = String(t.hex ?? '');
  const board = doc.getElementById('color-board');
  const sw = board?.querySelector('.tk-tile.selected .tk-swatch');
  if (sw && c) {
    sw.style.background = swatchBg(c);
    const h = sw.querySelector('.tk-handles');
    if (h && (c.fillType === 'linear' || c.fillType === 'radial')) h.replaceWith(handleMarkup(doc, c));
  }
  refreshLive(doc);
}

function wirePanel(panel) {
  const doc = panel.ownerDocument;
  panel.addEventListener('pointerdown', (e) => {
    const area = e.target.closest?.('[data-tk="sv"], [data-tk="hue"], [data-tk="alpha"]');
    const c = selectedColor();
    const t = editTarget(c);
    if (!area || !t || state.readonly) return;
    const kind = area.dataset.tk;
    drag(e, area, ({ x, y }) => {
      if (kind === 'sv') { picker.s = x; picker.v = 1 - y; applyHsv(t); }
      else if (kind === 'hue') { picker.h = x * 360; applyHsv(t); }
      else t.alpha = x;
      repaintPicker(doc);
    });
  });
  panel.addEventListener('input', (e) => {
    const f = e.target;
    const c = selectedColor();
    if (!c || state.readonly) return;
    const t = editTarget(c);
    switch (f.dataset.tk) {
      case 'color-name': c.name = f.value; break;
      case 'hex':
        if (!/^#[0-9a-fA-F]{3,8}$/.test(f.value) || !t) return;
        t.hex = f.value;
        syncHsv(t, true);
        break;
      case 'rgb': {
        if (!t) return;
        const get = (k) => Number(panel.querySelector(`[data-tk="rgb"][data-channel="${k}"]`)?.value || 0);
        t.hex = rgbToHex(get('r'), get('g'), get('b'));
        syncHsv(t, true);
        break;
      }
      case 'alpha-pct': if (!t) return; t.alpha = Math.min(100, Math.max(0, Number(f.value) || 0)) / 100; break;
      case 'grad-angle': if (!c.gradient) return; c.gradient.angle = Number(f.value) || 0; break;
      case 'stop-pos': {
        const s = c.gradient?.stops?.[Number(f.dataset.index)];
        if (!s) return;
        s.pos = Math.min(100, Math.max(0, Number(f.value) || 0));
        break;
      }
      default: return;
    }
    repaintPicker(doc);
  });
  panel.addEventListener('change', (e) => {
    const tk = e.target.dataset?.tk;
    if (state.readonly || !['color-name', 'hex', 'rgb', 'alpha-pct', 'grad-angle', 'stop-pos'].includes(tk)) return;
    commitColor();
    renderColors(doc);
  });
  panel.addEventListener('click', (e) => {
    const b = e.target.closest?.('button[data-tk]');
    if (!b || b.classList.contains('dd-trigger')) return;
    const c = selectedColor();
    if (b.dataset.tk === 'mode') { picker.mode = picker.mode === 'hex' ? 'rgb' : 'hex'; renderPanel(doc); return; }
    if (!c || state.readonly) return;
    switch (b.dataset.tk) {
      case 'del-color': deleteColor(b.dataset.color); break;
      case 'fill-type':
        c.fillType = b.dataset.type;
        // older colours may lack a gradient; give them the default two stops
        if (!c.gradient || !Array.isArray(c.gradient.stops)) c.gradient = makeColorValue(c.fill || NEW_COLOR).gradient;
        picker.stop = 0;
        picker.target = null;
        commitColor();
        break;
      case 'stop-select': picker.stop = Number(b.dataset.index) || 0; picker.target = null; break;
      case 'stop-add': {
        const stops = (c.gradient ||= { angle: 90, stops: [] }).stops ||= [];
        const last = stops[stops.length - 1];
        stops.push({ color: last?.color || '#ffffff', alpha: 1, pos: 100 });
        picker.stop = stops.length - 1;
        picker.target = null;
        commitColor();
        break;
      }
      case 'stop-del': {
        const stops = c.gradient?.stops || [];
        const i = Number(b.dataset.index);
        if (stops.length <= 2 || !(i >= 0 && i < stops.length)) return;
        stops.splice(i, 1);
        if (picker.stop >= stops.length) picker.stop = stops.length - 1;
        picker.target = null;
        commitColor();
        break;
      }
      default: return;
    }
    renderColors(doc);
    hooks.render();
  });
}

function wireBoard(board) {
  const doc = board.ownerDocument;
  board.addEventListener('pointerdown', (e) => {
    const h = e.target.closest?.('[data-tk="grad-stop"], [data-tk="grad-line"]');
    const c = selectedColor();
    if (!h || !c || state.readonly) return;
    const area = h.closest('.tk-swatch');
    if (!area) return;
    e.stopPropagation();
    if (h.dataset.tk === 'grad-stop') {
      const i = Number(h.dataset.index);
      picker.stop = i;
      picker.target = null;
      drag(e, area, ({ rawX, rawY }) => {
        const s = c.gradient?.stops?.[i];
        if (!s) return;
        s.pos = c.fillType === 'linear' ? linearPosAt(c.gradient.angle ?? 90, rawX, rawY) : radialPosAt(rawX, rawY);
        repaintPicker(doc);
      });
    } else {
      drag(e, area, ({ rawX, rawY }) => {
        c.gradient.angle = angleAt(rawX, rawY);
        repaintPicker(doc);
      });
    }
  });
  board.addEventListener('click', (e) => {
    if (state.readonly && !e.target.closest?.('[data-tk="theme-chip"]')) return;
    const b = e.target.closest?.('[data-tk]');
    if (!b || b.classList.contains('dd-trigger')) return;
    switch (b.dataset.tk) {
      case 'theme-chip': applyTheme(b.dataset.theme); return;
      case 'add-color': addColor(); break;
      case 'del-color': deleteColor(b.dataset.color); break;
      case 'color-tile':
        if (state.selectedColorId === b.dataset.color) return;
        writeBack(selectedColor());
        state.selectedColorId = b.dataset.color;
        picker.stop = 0;
        picker.target = null;
        break;
      default: return;
    }
    renderColors(doc);
    hooks.render();
  });
  board.addEventListener('dd:change', (e) => {
    const t = e.target;
    if (t.dataset.tk !== 'role') return;
    setRole(t.dataset.role, e.detail.value);
    renderColors(doc);
  });
}

/** Wires the Color board, its side panel and the toolbar's theme switch once. */
export function initColors(doc = globalThis.document) {
  if (!doc) return;
  const board = doc.getElementById('color-board');
  const panel = doc.getElementById('color-panel');
  if (board && !board.dataset.tkWired) { board.dataset.tkWired = '1'; wireBoard(board); }
  if (panel && !panel.dataset.tkWired) { panel.dataset.tkWired = '1'; wirePanel(panel); }
  const sw = doc.getElementById('theme-switch');
  if (sw && !sw.dataset.tkWired) {
    sw.dataset.tkWired = '1';
    sw.addEventListener('click', (e) => {
      const b = e.target.closest?.('[data-theme]');
      if (b) applyTheme(b.dataset.theme);
    });
  }
  registerBoard('color', () => renderColors(doc));
  setHooks({ renderThemeSwitch: () => renderThemeSwitch(doc), boardGestureRunning: () => picker.dragging });
  renderThemeSwitch(doc);
  renderColors(doc);
}
