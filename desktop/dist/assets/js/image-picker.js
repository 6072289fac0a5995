// The photo picker dialog: searches the photo catalogue page by page, puts
// one photo (a click) or several (Shift-click, then "Add images") on the
// canvas, and hands "Upload from device" to the editor's file input, whose
// pictures are placed here too. Loading and placing are stock-images.js's;
// this module is the dialog.
//
// Titles and addresses from the catalogue reach the page only as attributes
// set through the DOM. A picture that is SVG is refused: the export writes
// photos as raster assets.

import { state } from './state.js';
import {
  searchPhotos, candidates, firstDataUri, placePhotos, rasterDataUri, SvgRefused, imageType, sniffImageType, looksLikeMarkup,
} from './stock-images.js';
import { showToast } from './utils.js';
import { hooks } from './hooks.js';
import { readFileAs } from './device-pictures.js';
import { showMessage, previewTile, wireSearchField, showPicker, whenHidden } from './picker-dialog.js';

/** How long the search waits after the last keystroke, in ms. */
export const SEARCH_DELAY_MS = 300;
/** Distance from the grid's bottom (px) at which the next page is fetched. */
export const PAGE_AHEAD_PX = 240;
/** Size of a device picture whose own size cannot be read. */
export const UNKNOWN_SIDE = 200;

export const TEXTS = Object.freeze({
  empty: 'Type to search free stock photos.',
  searching: 'Searching…',
  busy: 'The image service is busy right now — please try again in a moment.',
  none: 'No images found — try another search.',
  failed: 'Could not reach the image service — check your connection.',
  adding: 'Adding image…',
  added: 'Image added',
  oneFailed: 'That image couldn’t be loaded — try another',
  svgRefused: 'SVG files can’t be added as pictures — the exported app needs a PNG, JPEG, GIF or WebP. Use a raster picture instead.',
  unreadable: 'That file couldn’t be read as a picture.',
});

const picker = {
  query: '',
  page: 0,
  pageCount: 0,
  loading: false,
  counter: 0,
  seeded: false,
  timer: null,
  selection: new Map(),
  doc: null,
  opts: {},
};

function els(doc) {
  return {
    modal: doc.getElementById('image-modal'),
    upload: doc.getElementById('image-upload'),
    search: doc.getElementById('image-search'),
    results: doc.getElementById('image-results'),
    bar: doc.getElementById('image-action-bar'),
    count: doc.getElementById('image-selcount'),
    clear: doc.getElementById('image-clear-sel'),
    add: doc.getElementById('image-add-sel'),
    input: doc.getElementById('image-input'),
    button: doc.getElementById('tool-image'),
  };
}

function drawBar(e) {
  const n = picker.selection.size;
  if (e.bar) e.bar.hidden = n === 0;
  if (e.count) e.count.textContent = `${n} selected`;
  for (const tile of e.results.querySelectorAll('.photo-tile')) {
    tile.classList.toggle('selected', picker.selection.has(tile.dataset.key));
  }
}

function clearSelection(e) {
  picker.selection.clear();
  drawBar(e);
}

function brokenTile(tile) {
  tile.textContent = 'Couldn’t load';
  tile.title = 'This image couldn’t be loaded';
  tile.disabled = true;
  tile.classList.add('broken');
}

// A tile per result with a preview address; a failed preview tries the next one.
function appendTiles(e, results) {
  const doc = e.results.ownerDocument;
  for (const hit of results) {
    const previews = candidates(hit, true);
    if (!previews.length) continue;
    const placing = candidates(hit);
    const { tile, img } = previewTile(doc, 'photo-tile');
    tile.title = typeof hit.title === 'string' ? hit.title : '';
    tile.dataset.key = placing[0] || previews[0];
    tile.photo = { srcs: placing.length ? placing : previews, w: hit.width, h: hit.height };
    let next = 0;
    img.addEventListener('error', () => {
      next += 1;
      if (next < previews.length) {
        img.src = previews[next];
        return;
      }
      picker.selection.delete(tile.dataset.key);
      brokenTile(tile);
      drawBar(e);
    });
    img.src = previews[0];
    e.results.appendChild(tile);
  }
}

/**
 * Runs a new search for the field's text now: the multi-selection and the
 * paging start over, page 1 is fetched (with retries) and the grid replaced.
 * An answer that arrives after a newer search started is dropped.
 */
export async function runSearch(doc = picker.doc) {
  const e = els(doc);
  if (!e.results) return;
  clearTimeout(picker.timer);
  clearSelection(e);
  picker.query = e.search.value.trim();
  picker.page = 0;
  picker.pageCount = 0;
  picker.loading = false;
  const mine = ++picker.counter;
  if (!picker.query) {
    showMessage(e.results, TEXTS.empty);
    return;
  }
  showMessage(e.results, TEXTS.searching);
  picker.loading = true;
  const found = await searchPhotos(picker.query, 1, picker.opts);
  if (mine !== picker.counter) return;
  picker.loading = false;
  if (found.kind === 'busy') showMessage(e.results, TEXTS.busy);
  else if (found.kind === 'failed') showMessage(e.results, TEXTS.failed);
  else if (!found.results.length) showMessage(e.results, TEXTS.none);
  else {
    picker.page = 1;
    picker.pageCount = found.pageCount;
    e.results.textContent = '';
    appendTiles(e, found.results);
    e.results.scrollTop = 0;
  }
}

/** Fetches and appends the next page, unless one is loading, nothing was found yet, or the last page is shown. */
export async function nextPage(doc = picker.doc) {
  const e = els(doc);
  if (picker.loading || picker.page < 1 || picker.page >= picker.pageCount) return;
  const mine = picker.counter;
  picker.loading = true;
  const found = await searchPhotos(picker.query, picker.page + 1, picker.opts);
  if (mine !== picker.counter) return;
  picker.loading = false;
  // A failed page is dropped quietly; the next scroll asks again.
  if (found.kind !== 'ok') return;
  picker.page += 1;
  appendTiles(e, found.results);
}

/** Opens the dialog, seeding the search with "nature" the first time. */
export function openImagePicker(doc = picker.doc) {
  const e = els(doc);
  if (!e.modal || state.readonly) return;
  showPicker(e.modal, e.search, picker, 'nature');
  runSearch(doc);
}

function forget(e) {
  clearTimeout(picker.timer);
  if (e.results) clearSelection(e);
}

/** Closes the dialog and empties the multi-selection. */
export function closeImagePicker(doc = picker.doc) {
  const e = els(doc);
  forget(e);
  if (e.modal) e.modal.hidden = true;
}

async function addOne(doc, photo) {
  closeImagePicker(doc);
  showToast(TEXTS.adding);
  const src = await firstDataUri(photo.srcs, picker.opts);
  if (!src) {
    showToast(TEXTS.oneFailed);
    return;
  }
  if (placePhotos([{ src, w: photo.w, h: photo.h }]).length) showToast(TEXTS.added);
}

/** Loads every multi-selected photo at once, places those that loaded together and reports how it went. */
export async function addSelected(doc = picker.doc) {
  const photos = [...picker.selection.values()];
  closeImagePicker(doc);
  if (!photos.length) return;
  const n = photos.length;
  showToast(`Adding ${n} ${n === 1 ? 'image' : 'images'}…`);
  const srcs = await Promise.all(photos.map((p) => firstDataUri(p.srcs, picker.opts)));
  const loaded = photos.map((p, i) => ({ src: srcs[i], w: p.w, h: p.h })).filter((p) => p.src);
  const failed = n - loaded.length;
  if (!loaded.length) {
    showToast(n === 1 ? 'That image couldn’t be loaded — try others' : 'Those images couldn’t be loaded — try others');
    return;
  }
  placePhotos(loaded);
  const k = loaded.length;
  showToast(`Added ${k} ${k === 1 ? 'image' : 'images'}${failed ? ` — ${failed} couldn’t be loaded` : ''}`);
}

async function naturalSize(doc, src) {
  const size = await hooks.naturalSize(src, doc);
  return { w: size.w || UNKNOWN_SIDE, h: size.h || UNKNOWN_SIDE };
}

const isSvgFile = (file) => imageType(file?.type) === 'image/svg+xml' || /\.svgz?$/i.test(String(file?.name ?? ''));

/**
 * Places a picture chosen on the device like a photo (its own size, at
 * most 320 on the longer side; 200 × 200 when unknown) and reports it. An
 * SVG file is refused with a notice; so is a file that cannot be read.
 */
export async function placeDeviceFile(file, doc = picker.doc) {
  if (!file || state.readonly) return null;
  if (isSvgFile(file)) {
    showToast(TEXTS.svgRefused, 5000);
    return null;
  }
  let src;
  try {
    const bytes = await readFileAs(file, 'bytes');
    if (!sniffImageType(bytes) && !imageType(file.type) && !looksLikeMarkup(bytes)) throw new Error('not a picture');
    src = rasterDataUri(bytes, file.type);
  } catch (err) {
    showToast(err instanceof SvgRefused ? TEXTS.svgRefused : TEXTS.unreadable, 5000);
    return null;
  }
  const size = await naturalSize(doc, src);
  const [node] = placePhotos([{ src, w: size.w, h: size.h }]);
  if (node) showToast(`Added "${file.name}"`);
  return node ?? null;
}

/**
 * Wires the dialog and the editor's file input when their markup is on the
 * page, else does nothing. `opts` (fetchFn, sleep) replace the network and
 * the retry waits in tests.
 */
export function initImagePicker({ doc = globalThis.document, delay = SEARCH_DELAY_MS, ...opts } = {}) {
  const e = doc ? els(doc) : {};
  if (!e.modal || !e.results || !e.search) return;
  picker.doc = doc;
  picker.opts = opts;
  e.button?.addEventListener('click', () => openImagePicker(doc));
  wireSearchField(e.search, picker, delay, () => runSearch(doc));
  e.results.addEventListener('scroll', () => {
    const r = e.results;
    if (r.scrollHeight - r.scrollTop - r.clientHeight <= PAGE_AHEAD_PX) nextPage(doc);
  });
  e.results.addEventListener('click', (ev) => {
    const tile = ev.target.closest('.photo-tile');
    if (!tile || tile.disabled || !tile.photo) return;
    if (ev.shiftKey || picker.selection.size) {
      if (picker.selection.has(tile.dataset.key)) picker.selection.delete(tile.dataset.key);
      else picker.selection.set(tile.dataset.key, tile.photo);
      drawBar(e);
      return;
    }
    addOne(doc, tile.photo);
  });
  e.clear?.addEventListener('click', () => clearSelection(e));
  e.add?.addEventListener('click', () => addSelected(doc));
  e.upload?.addEventListener('click', () => {
    closeImagePicker(doc);
    e.input?.click();
  });
  e.input?.addEventListener('change', () => {
    const file = e.input.files?.[0];
    // Cleared, so the same file can be chosen again.
    e.input.value = '';
    if (file) placeDeviceFile(file, doc);
  });
  // Closing empties the multi-selection however it happens.
  whenHidden(e.modal, () => forget(e));
}
