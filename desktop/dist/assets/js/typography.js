// Text styles: named font, size, weight, line height, letter spacing and
// colour that text nodes refer to by id. Only a solid colour variable colours a
// style; a gradient or a missing colour leaves the page's default text colour.

import { state, nextIdFor } from './state.js';
import { saveHistory } from './history.js';
import { hooks, registerBoard } from './hooks.js';
import { ddTrigger } from './dropdown.js';
import { typoError } from './validate.js';
import { colorCss, swatchBg, hexToRgb, alphaOf } from './colors-rules.js';
import { colourIsDark } from './play-rules.js';
import { ensureFontLoaded } from './google-fonts.js';
import { fontFamilyCss } from './google-fonts-rules.js';

export { typoError, anyTypoError } from './validate.js';

export const WEIGHTS = ['300', '400', '500', '600', '700'];

const SAMPLES = [
  'The quick brown fox jumps over the lazy dog',
  'The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs — how vexingly quick daft zebras jump!',
  'AaBbCcDd Ee 0123456789',
];

const isSolid = (c) => !!c && c.fillType !== 'linear' && c.fillType !== 'radial';

/** The style's colour variable when it is solid, else undefined. */
export function styleColor(style, doc = state) {
  const c = (doc.colors || []).find((x) => x.id === style?.colorId);
  return isSolid(c) ? c : undefined;
}

/** The style as individual CSS properties; color is null for the page's default text colour. */
export function styleCss(style, doc = state) {
  const c = styleColor(style, doc);
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return {
    fontFamily: fontFamilyCss(style?.fontFamily),
    fontSize: n(style?.fontSize) + 'px',
    fontWeight: WEIGHTS.includes(String(style?.fontWeight)) ? String(style.fontWeight) : '400',
    lineHeight: String(n(style?.lineHeight)),
    letterSpacing: n(style?.letterSpacing) + 'px',
    color: c ? colorCss(c) : null,
  };
}

/**
 * Whether a style's samples need a light backdrop to be read on the dark
 * card: its solid colour is dark and at least half opaque. False without a
 * colour (the card's own light text is used).
 */
export function sampleOnLight(style, doc = state) {
  const c = styleColor(style, doc);
  if (!c?.fill || c.fill === 'transparent') return false;
  const { r, g, b } = hexToRgb(c.fill);
  return colourIsDark(r, g, b, alphaOf(c.alpha)) === true;
}

/** The card's summary: family, size, weight and line height joined by " · ". */
export function styleSummary(style) {
  return [style?.fontFamily ?? '', `${style?.fontSize ?? 0}px`, String(style?.fontWeight ?? ''), `lh ${style?.lineHeight ?? 0}`].join(' · ');
}

function applyStyle(el, style) {
  ensureFontLoaded(style?.fontFamily, el.ownerDocument);
  const css = styleCss(style);
  for (const [k, v] of Object.entries(css)) if (v !== null) el.style[k] = v;
}

/** Adds style<k>: IBM Plex Sans 16/400, line height 1.4, no colour; selects it and commits. */
export function addTypo() {
  if (state.readonly) return null;
  const id = nextIdFor('nextTypoId');
  const t = {
    id, name: 'style' + id.slice(1), fontFamily: 'IBM Plex Sans', fontSize: 16,
    fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: null,
  };
  state.typography.push(t);
  state.selectedTypoId = id;
  saveHistory();
  return t;
}

/** Deletes a style; a deleted selection moves to the first remaining style. Commits. */
export function deleteTypo(id) {
  if (state.readonly) return false;
  const i = state.typography.findIndex((t) => t.id === id);
  if (i < 0) return false;
  state.typography.splice(i, 1);
  if (state.selectedTypoId === id) state.selectedTypoId = state.typography[0]?.id ?? null;
  saveHistory();
  return true;
}

// ---- view ----

function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function btn(doc, cls, text, tk, data = {}) {
  const b = el(doc, 'button', cls, text);
  b.type = 'button';
  b.dataset.tk = tk;
  for (const [k, v] of Object.entries(data)) {
    if (k === 'title') b.title = v; else b.dataset[k] = v;
  }
  return b;
}

function warn(doc, msg, id) {
  const w = el(doc, 'span', 'tk-warn', '⚠');
  w.dataset.warnTypo = id;
  if (msg) w.title = msg; else w.hidden = true;
  return w;
}

function selectedTypo() {
  return state.typography.find((t) => t.id === state.selectedTypoId);
}

/** Redraws the Typography board and its side panel; nothing on a page without them. */
export function renderTypography(doc = globalThis.document) {
  renderBoard(doc);
  renderPanel(doc);
}

function card(doc, t) {
  const c = el(doc, 'div', 'tk-card tk-typo' + (t.id === state.selectedTypoId ? ' selected' : ''));
  c.dataset.tk = 'typo-card';
  c.dataset.typo = t.id;
  const head = el(doc, 'div', 'tk-card-head');
  const name = el(doc, 'span', 'tk-typo-name', t.name ?? '');
  head.append(name, warn(doc, typoError(t), t.id), btn(doc, 'tk-icon-btn', '×', 'del-typo', { typo: t.id, title: 'Delete style' }));
  c.append(head, el(doc, 'div', 'tk-typo-summary', styleSummary(t)));
  const light = sampleOnLight(t);
  SAMPLES.forEach((s, i) => {
    const p = el(doc, 'div', 'tk-typo-sample' + (i === 0 ? ' one-line' : '') + (light ? ' on-light' : ''), s);
    applyStyle(p, t);
    c.appendChild(p);
  });
  return c;
}

function renderBoard(doc) {
  const board = doc?.getElementById('typo-board');
  if (!board) return;
  board.textContent = '';
  const root = el(doc, 'div', 'tk-board');
  const head = el(doc, 'div', 'tk-head');
  head.append(el(doc, 'h2', '', 'Typography'), btn(doc, 'tk-btn', '+ New', 'add-typo'));
  root.appendChild(head);
  if (!state.typography.length) root.appendChild(el(doc, 'p', 'tk-empty', 'No text styles yet — click “+ New” to create one.'));
  for (const t of state.typography) root.appendChild(card(doc, t));
  board.appendChild(root);
}

function numField(doc, tk, label, value, attrs) {
  const row = el(doc, 'label', 'tk-field');
  row.appendChild(el(doc, 'span', 'tk-sub', label));
  const i = el(doc, 'input', 'tk-input tk-num');
  i.type = 'number';
  i.dataset.tk = tk;
  i.value = String(value ?? 0);
  for (const [k, v] of Object.entries(attrs)) i.setAttribute(k, v);
  row.appendChild(i);
  return row;
}

function renderPanel(doc) {
  const panel = doc?.getElementById('typo-panel');
  if (!panel) return;
  panel.textContent = '';
  panel.appendChild(el(doc, 'div', 'tk-panel-title', 'Type'));
  const t = selectedTypo();
  if (!t) {
    const e = el(doc, 'div', 'tk-panel-empty');
    e.append(el(doc, 'div', '', 'Select a style'), el(doc, 'div', '', 'to edit it'));
    panel.appendChild(e);
    return;
  }
  const nameRow = el(doc, 'div', 'tk-row');
  const name = el(doc, 'input', 'tk-input tk-title');
  name.dataset.tk = 'typo-name';
  name.spellcheck = false;
  name.value = t.name ?? '';
  const err = typoError(t);
  if (err) name.classList.add('invalid');
  nameRow.append(name, warn(doc, err, 'panel'), btn(doc, 'tk-icon-btn', '×', 'del-typo', { typo: t.id, title: 'Delete style' }));
  panel.appendChild(nameRow);

  const fam = btn(doc, 'tk-family', t.fontFamily ?? '', 'family');
  fam.style.fontFamily = fontFamilyCss(t.fontFamily);
  ensureFontLoaded(t.fontFamily, doc);
  panel.appendChild(fam);

  panel.appendChild(numField(doc, 'size', 'Size', t.fontSize, { min: '1' }));
  const w = el(doc, 'div', 'tk-field');
  w.appendChild(el(doc, 'span', 'tk-sub', 'Weight'));
  const slot = el(doc, 'span');
  slot.innerHTML = ddTrigger({ value: String(t.fontWeight ?? '400'), options: WEIGHTS.map((x) => ({ value: x, label: x })), data: { tk: 'weight' }, triggerClass: 'tk-dd' });
  w.appendChild(slot);
  panel.appendChild(w);
  panel.appendChild(numField(doc, 'line-height', 'Line height', t.lineHeight, { min: '0', step: '0.1' }));
  panel.appendChild(numField(doc, 'letter-spacing', 'Letter spacing', t.letterSpacing, { step: '0.1' }));

  panel.appendChild(el(doc, 'div', 'tk-sub', 'Color'));
  if (!state.colors.length) {
    panel.appendChild(el(doc, 'p', 'tk-hint', 'No colors created yet.'));
    panel.appendChild(btn(doc, 'tk-add', '+ Create a color', 'goto-color'));
    return;
  }
  const grid = el(doc, 'div', 'tk-swatches');
  const none = btn(doc, 'tk-swatch-btn tk-none' + (t.colorId ? '' : ' active'), 'None', 'typo-color', { color: '' });
  grid.appendChild(none);
  for (const c of state.colors.filter(isSolid)) {
    const b = btn(doc, 'tk-swatch-btn' + (t.colorId === c.id ? ' active' : ''), '', 'typo-color', { color: c.id, title: c.name ?? '' });
    b.style.background = swatchBg(c);
    grid.appendChild(b);
  }
  panel.appendChild(grid);
}

function refreshLive(doc) {
  const t = selectedTypo();
  if (!t) return;
  for (const w of doc.querySelectorAll('#typo-board [data-warn-typo]')) {
    const s = state.typography.find((x) => x.id === w.dataset.warnTypo);
    const e = s && typoError(s);
    if (e) { w.hidden = false; w.title = e; } else { w.hidden = true; w.removeAttribute('title'); }
  }
  const pw = doc.querySelector('#typo-panel [data-warn-typo="panel"]');
  if (pw) {
    const e = typoError(t);
    if (e) { pw.hidden = false; pw.title = e; } else { pw.hidden = true; pw.removeAttribute('title'); }
    doc.querySelector('#typo-panel [data-tk="typo-name"]')?.classList.toggle('invalid', !!e);
  }
  const c = [...doc.querySelectorAll('#typo-board [data-tk="typo-card"]')].find((x) => x.dataset.typo === t.id);
  if (c) c.replaceWith(card(doc, t));
}

/** Wires the Typography board and panel once; nothing on a page without them. */
export function initTypography(doc = globalThis.document) {
  if (!doc) return;
  const board = doc.getElementById('typo-board');
  const panel = doc.getElementById('typo-panel');
  if (board && !board.dataset.tkWired) {
    board.dataset.tkWired = '1';
    board.addEventListener('click', (e) => {
      const b = e.target.closest?.('[data-tk]');
      if (!b || state.readonly) return;
      if (b.dataset.tk === 'add-typo') addTypo();
      else if (b.dataset.tk === 'del-typo') deleteTypo(b.dataset.typo);
      else if (b.dataset.tk === 'typo-card') {
        if (state.selectedTypoId === b.dataset.typo) return;
        state.selectedTypoId = b.dataset.typo;
      } else return;
      renderTypography(doc);
    });
  }
  if (panel && !panel.dataset.tkWired) {
    panel.dataset.tkWired = '1';
    panel.addEventListener('input', (e) => {
      const t = selectedTypo();
      const f = e.target;
      if (!t || state.readonly) return;
      const n = Number.isFinite(parseFloat(f.value)) ? parseFloat(f.value) : 0;
      switch (f.dataset.tk) {
        case 'typo-name': t.name = f.value; break;
        case 'size': t.fontSize = n; break;
        case 'line-height': t.lineHeight = n; break;
        case 'letter-spacing': t.letterSpacing = n; break;
        default: return;
      }
      refreshLive(doc);
    });
    panel.addEventListener('change', (e) => {
      if (state.readonly || !['typo-name', 'size', 'line-height', 'letter-spacing'].includes(e.target.dataset?.tk)) return;
      saveHistory();
      hooks.render();
    });
    panel.addEventListener('click', (e) => {
      const b = e.target.closest?.('button[data-tk]');
      const t = selectedTypo();
      if (!b || b.classList.contains('dd-trigger')) return;
      if (b.dataset.tk === 'goto-color') { hooks.openTab?.('color'); return; }
      if (!t || state.readonly) return;
      if (b.dataset.tk === 'del-typo') deleteTypo(t.id);
      else if (b.dataset.tk === 'typo-color') { t.colorId = b.dataset.color || null; saveHistory(); }
      else if (b.dataset.tk === 'family') {
        doc.dispatchEvent(new doc.defaultView.CustomEvent('font:open', {
          detail: {
            current: t.fontFamily,
            onPick: (family) => {
              if (state.readonly) return;
              t.fontFamily = family;
              ensureFontLoaded(family, doc);
              saveHistory();
              renderTypography(doc);
              hooks.render();
            },
          },
        }));
        return;
      } else return;
      renderTypography(doc);
      hooks.render();
    });
    panel.addEventListener('dd:change', (e) => {
      const t = selectedTypo();
      if (!t || state.readonly || e.target.dataset.tk !== 'weight') return;
      t.fontWeight = WEIGHTS.includes(e.detail.value) ? e.detail.value : t.fontWeight;
      saveHistory();
      renderTypography(doc);
      hooks.render();
    });
  }
  registerBoard('typography', () => renderTypography(doc));
  renderTypography(doc);
}
