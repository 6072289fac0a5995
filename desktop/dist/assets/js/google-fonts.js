// The font picker dialog and the fonts' stylesheets. Each family's
// stylesheet is requested once per page, on demand; families the system has
// are never fetched. The family list and names live in google-fonts-rules.js.

import { FONT_CATEGORIES, LOCAL_FAMILIES, fontFamilyCss, filterFonts } from './google-fonts-rules.js';

/** Address of the Google Fonts stylesheet service (a setting). */
export const FONT_SERVICE = 'https://fonts.googleapis.com';

/** How long the search waits after the last keystroke before redrawing, in ms. */
export const SEARCH_DELAY_MS = 120;

const TILE_LABEL = { sans: 'Sans', serif: 'Serif', display: 'Display', hand: 'Script', mono: 'Mono' };
const TILE_SAMPLE = 'The quick brown fox jumps over';

const requested = new Set();

/** Forgets which families were requested (a fresh page; used by tests). */
export function resetRequestedFonts() {
  requested.clear();
}

function needsRequest(family) {
  return !!family && !requested.has(family) && !LOCAL_FAMILIES.includes(family);
}

function addLink(doc, query) {
  const link = doc.createElement('link');
  link.rel = 'stylesheet';
  link.href = `${FONT_SERVICE}/css2?${query}&display=swap`;
  link.dataset.fontLink = '1';
  doc.head.appendChild(link);
}

/** Requests a family's stylesheet once; nothing for an empty name, a requested or a local family. */
export function ensureFontLoaded(family, doc = globalThis.document) {
  const f = String(family ?? '').trim();
  if (!needsRequest(f)) return false;
  requested.add(f);
  if (doc?.head) addLink(doc, 'family=' + encodeURIComponent(f));
  return true;
}

/** Requests every family not yet requested in one stylesheet; answers the families it asked for. */
export function ensureFontsLoaded(families, doc = globalThis.document) {
  const fresh = [...new Set(families.map((f) => String(f ?? '').trim()))].filter(needsRequest);
  if (!fresh.length) return [];
  for (const f of fresh) requested.add(f);
  if (doc?.head) addLink(doc, fresh.map((f) => 'family=' + encodeURIComponent(f)).join('&'));
  return fresh;
}

const picker = { onPick: null, category: 'all', timer: null, current: '' };

function els(doc) {
  return {
    modal: doc.getElementById('font-modal'),
    cats: doc.getElementById('font-cats'),
    search: doc.getElementById('font-search'),
    results: doc.getElementById('font-results'),
    close: doc.getElementById('font-close'),
  };
}

function drawResults(doc) {
  const { results, search } = els(doc);
  if (!results) return;
  const list = filterFonts(picker.category, search?.value);
  ensureFontsLoaded(list.map((f) => f.family), doc);
  results.textContent = '';
  if (!list.length) {
    const p = doc.createElement('p');
    p.className = 'font-empty';
    p.textContent = 'No fonts match — try another name or category.';
    results.appendChild(p);
    return;
  }
  for (const f of list) {
    const tile = doc.createElement('button');
    tile.type = 'button';
    tile.className = 'font-tile' + (f.family === picker.current ? ' current' : '');
    tile.dataset.family = f.family;
    const name = doc.createElement('div');
    name.className = 'font-tile-name';
    name.textContent = f.family;
    name.style.fontFamily = fontFamilyCss(f.family);
    const sample = doc.createElement('div');
    sample.className = 'font-tile-sample';
    sample.textContent = TILE_SAMPLE;
    sample.style.fontFamily = fontFamilyCss(f.family);
    const cat = doc.createElement('span');
    cat.className = 'font-tile-cat';
    cat.textContent = TILE_LABEL[f.category];
    tile.append(name, sample, cat);
    results.appendChild(tile);
  }
}

function drawCats(doc) {
  const { cats } = els(doc);
  if (!cats) return;
  cats.textContent = '';
  for (const c of FONT_CATEGORIES) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'chip font-cat' + (c.id === picker.category ? ' active' : '');
    b.dataset.cat = c.id;
    b.textContent = c.label;
    cats.appendChild(b);
  }
}

function isOpen(doc) {
  const { modal } = els(doc);
  return !!modal && !modal.hidden;
}

function closePicker(doc) {
  const { modal } = els(doc);
  if (modal) modal.hidden = true;
  clearTimeout(picker.timer);
  picker.onPick = null;
}

function openPicker(doc, detail) {
  const { modal, search, results } = els(doc);
  if (!modal) return;
  picker.onPick = typeof detail?.onPick === 'function' ? detail.onPick : null;
  picker.current = String(detail?.current ?? '');
  picker.category = 'all';
  if (search) search.value = '';
  drawCats(doc);
  modal.hidden = false;
  drawResults(doc);
  const cur = results && [...results.querySelectorAll('.font-tile')].find((t) => t.dataset.family === picker.current);
  cur?.scrollIntoView?.({ block: 'center' });
  search?.focus();
}

/** Wires the font picker dialog and the `font:open` event; nothing on a page without the dialog. */
export function initFontPicker({ doc = globalThis.document, delay = SEARCH_DELAY_MS } = {}) {
  if (!doc) return;
  const { modal, cats, search, results, close } = els(doc);
  if (!modal || modal.dataset.tkWired) return;
  modal.dataset.tkWired = '1';
  doc.addEventListener('font:open', (e) => openPicker(doc, e.detail));
  search?.addEventListener('input', () => {
    clearTimeout(picker.timer);
    picker.timer = setTimeout(() => drawResults(doc), delay);
  });
  cats?.addEventListener('click', (e) => {
    const b = e.target.closest?.('[data-cat]');
    if (!b) return;
    picker.category = b.dataset.cat;
    for (const c of cats.querySelectorAll('[data-cat]')) c.classList.toggle('active', c === b);
    drawResults(doc);
  });
  results?.addEventListener('click', (e) => {
    const t = e.target.closest?.('[data-family]');
    if (!t) return;
    const family = t.dataset.family;
    const onPick = picker.onPick;
    ensureFontLoaded(family, doc);
    closePicker(doc);
    onPick?.(family);
  });
  close?.addEventListener('click', () => closePicker(doc));
  modal.addEventListener('click', (e) => { if (e.target === modal) closePicker(doc); });
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !isOpen(doc)) return;
    e.stopImmediatePropagation();
    e.preventDefault();
    closePicker(doc);
  }, true);
}
