// The icon picker dialog: searches the icon service and puts the chosen icon
// on the canvas as a new icon element, or swaps the drawing of an existing
// one (replace mode, opened by `icon:replace`). The searches, the markup
// check and the placing are stock-images.js's; this module is the dialog.
//
// Ids, titles and addresses from the service reach the page only as
// attributes set through the DOM, never as markup.

import { state } from './state.js';
import { STYLE_SOURCES, searchIcons, fetchIconSvg, iconSvgUrl, placeIcon, replaceIcon } from './stock-images.js';
import { showToast } from './utils.js';
import { showMessage, previewTile, wireSearchField, showPicker, whenHidden } from './picker-dialog.js';

/** How long the search waits after the last keystroke, in ms. */
export const SEARCH_DELAY_MS = 250;

export const TEXTS = Object.freeze({
  empty: 'Type to search thousands of open-source icons.',
  searching: 'Searching…',
  none: 'No icons found — try another term or a different style.',
  failed: 'Could not reach the icon service — check your connection.',
  loadFailed: 'Could not load that icon — try another',
  replaced: 'Icon replaced',
});

const picker = {
  style: 'all',
  replaceId: null,
  counter: 0,
  seeded: false,
  timer: null,
  fetchFn: undefined,
  doc: null,
};

function els(doc) {
  return {
    modal: doc.getElementById('icon-modal'),
    title: doc.getElementById('icon-modal-title'),
    styles: doc.getElementById('icon-styles'),
    search: doc.getElementById('icon-search'),
    results: doc.getElementById('icon-results'),
    button: doc.getElementById('tool-icon'),
  };
}

function drawChips(e) {
  e.styles.textContent = '';
  for (const s of STYLE_SOURCES) {
    const chip = e.styles.ownerDocument.createElement('button');
    chip.type = 'button';
    chip.className = 'chip' + (s.id === picker.style ? ' active' : '');
    chip.dataset.style = s.id;
    chip.textContent = s.label;
    e.styles.appendChild(chip);
  }
}

function drawTiles(e, ids) {
  const doc = e.results.ownerDocument;
  e.results.textContent = '';
  for (const id of ids) {
    const { tile, img } = previewTile(doc, 'icon-tile');
    tile.title = id;
    tile.dataset.icon = id;
    img.src = iconSvgUrl(id, { preview: true });
    e.results.appendChild(tile);
  }
}

/**
 * Runs a search for the field's text with the active style now. An answer
 * that arrives after a newer search started is dropped. Resolves when this
 * search has been drawn (or dropped).
 */
export async function runSearch(doc = picker.doc) {
  const e = els(doc);
  if (!e.results) return;
  clearTimeout(picker.timer);
  const query = e.search.value.trim();
  const mine = ++picker.counter;
  if (!query) {
    showMessage(e.results, TEXTS.empty);
    return;
  }
  showMessage(e.results, TEXTS.searching);
  const found = await searchIcons(query, picker.style, { fetchFn: picker.fetchFn });
  if (mine !== picker.counter) return;
  if (!found.ok) showMessage(e.results, TEXTS.failed);
  else if (!found.ids.length) showMessage(e.results, TEXTS.none);
  else drawTiles(e, found.ids);
}

/** Opens the dialog: to add an icon, or with `replaceId` to swap that icon element's drawing. */
export function openIconPicker(replaceId = null, doc = picker.doc) {
  const e = els(doc);
  if (!e.modal || state.readonly) return;
  picker.replaceId = replaceId;
  e.title.textContent = replaceId ? 'Replace icon' : 'Add icon';
  showPicker(e.modal, e.search, picker, 'home');
  runSearch(doc);
}

function forget() {
  clearTimeout(picker.timer);
  picker.replaceId = null;
}

/** Closes the dialog and leaves replace mode. */
export function closeIconPicker(doc = picker.doc) {
  const e = els(doc);
  forget();
  if (e.modal) e.modal.hidden = true;
}

async function choose(doc, id) {
  const found = await fetchIconSvg(id, { fetchFn: picker.fetchFn });
  if (!found.ok) {
    showToast(TEXTS.loadFailed);
    return;
  }
  const replacing = picker.replaceId;
  closeIconPicker(doc);
  if (replacing) {
    if (replaceIcon(replacing, found.svg, id)) showToast(TEXTS.replaced);
  } else if (placeIcon(found.svg, id)) {
    showToast('Added ' + id);
  }
}

/**
 * Wires the dialog when its markup is on the page, else does nothing:
 * the toolbar button, `icon:replace`, the style chips, the search field
 * and the tiles. `fetchFn` replaces the network for tests.
 */
export function initIconPicker({ doc = globalThis.document, delay = SEARCH_DELAY_MS, fetchFn } = {}) {
  const e = doc ? els(doc) : {};
  if (!e.modal || !e.results || !e.search || !e.styles) return;
  picker.doc = doc;
  picker.fetchFn = fetchFn;
  drawChips(e);
  e.button?.addEventListener('click', () => openIconPicker(null, doc));
  doc.addEventListener('icon:replace', (ev) => {
    if (ev.detail?.id) openIconPicker(String(ev.detail.id), doc);
  });
  e.styles.addEventListener('click', (ev) => {
    const chip = ev.target.closest('.chip');
    if (!chip) return;
    picker.style = chip.dataset.style;
    drawChips(e);
    runSearch(doc);
  });
  wireSearchField(e.search, picker, delay, () => runSearch(doc));
  e.results.addEventListener('click', (ev) => {
    const tile = ev.target.closest('.icon-tile');
    if (tile) choose(doc, tile.dataset.icon);
  });
  // Closing ends replace mode however it happens.
  whenHidden(e.modal, forget);
}
