// The curated Google Fonts families and the font picker dialog. Each family's
// stylesheet is requested once per page, on demand; families the system has
// are never fetched.

/** Address of the Google Fonts stylesheet service (a setting). */
export const FONT_SERVICE = 'https://fonts.googleapis.com';

/** How long the search waits after the last keystroke before redrawing, in ms. */
export const SEARCH_DELAY_MS = 120;

const LIST = {
  sans: ['Inter', 'Roboto', 'Open Sans', 'Lato', 'Montserrat', 'Poppins', 'Nunito', 'Nunito Sans', 'Work Sans', 'Rubik', 'Mulish', 'Manrope', 'DM Sans', 'Karla', 'Source Sans 3', 'Noto Sans', 'PT Sans', 'Barlow', 'Kanit', 'Heebo', 'Figtree', 'Onest', 'Plus Jakarta Sans', 'Space Grotesk', 'Outfit', 'Sora', 'Lexend', 'Albert Sans', 'Hanken Grotesk', 'Instrument Sans', 'Schibsted Grotesk', 'Cabin', 'Josefin Sans', 'Quicksand', 'Titillium Web', 'Fira Sans', 'Oxygen', 'Ubuntu', 'Assistant', 'IBM Plex Sans', 'Overpass', 'Red Hat Display', 'Urbanist', 'Epilogue', 'Be Vietnam Pro', 'Chivo', 'Signika', 'Mukta'],
  serif: ['Merriweather', 'Playfair Display', 'Lora', 'PT Serif', 'Noto Serif', 'Source Serif 4', 'Roboto Slab', 'Bitter', 'Crimson Text', 'Libre Baskerville', 'EB Garamond', 'Cormorant Garamond', 'Spectral', 'Zilla Slab', 'Domine', 'Frank Ruhl Libre', 'Newsreader', 'Fraunces', 'DM Serif Display', 'Petrona', 'Cardo', 'Vollkorn', 'Alegreya', 'Instrument Serif', 'Bodoni Moda'],
  display: ['Oswald', 'Bebas Neue', 'Anton', 'Archivo Black', 'Righteous', 'Alfa Slab One', 'Abril Fatface', 'Fjalla One', 'Teko', 'Passion One', 'Bungee', 'Staatliches', 'Unbounded', 'Bricolage Grotesque', 'Syne', 'Comfortaa', 'Chakra Petch', 'Orbitron', 'Russo One', 'Monoton'],
  hand: ['Dancing Script', 'Pacifico', 'Caveat', 'Satisfy', 'Great Vibes', 'Sacramento', 'Shadows Into Light', 'Permanent Marker', 'Kalam', 'Indie Flower', 'Lobster', 'Cookie', 'Homemade Apple', 'Gochi Hand', 'Patrick Hand'],
  mono: ['JetBrains Mono', 'Fira Code', 'Source Code Pro', 'Roboto Mono', 'IBM Plex Mono', 'Space Mono', 'Inconsolata', 'DM Mono', 'Ubuntu Mono', 'Overpass Mono', 'Courier Prime', 'Martian Mono'],
};

/** The 120 curated families {family, category}, in picker order. */
export const GOOGLE_FONTS = Object.freeze(Object.entries(LIST)
  .flatMap(([category, names]) => names.map((family) => Object.freeze({ family, category }))));

/** Category chips of the picker, in order. */
export const FONT_CATEGORIES = [
  { id: 'all', label: 'All' }, { id: 'sans', label: 'Sans' }, { id: 'serif', label: 'Serif' },
  { id: 'display', label: 'Display' }, { id: 'hand', label: 'Handwriting' }, { id: 'mono', label: 'Mono' },
];

const TILE_LABEL = { sans: 'Sans', serif: 'Serif', display: 'Display', hand: 'Script', mono: 'Mono' };
const TILE_SAMPLE = 'The quick brown fox jumps over';

/** Families the system has; never requested. */
export const LOCAL_FAMILIES = ['system-ui', 'Arial', 'Helvetica', 'Georgia', 'Times New Roman', 'Courier New', 'sans-serif', 'serif', 'monospace'];

const requested = new Set();

/** Forgets which families were requested (a fresh page; used by tests). */
export function resetRequestedFonts() {
  requested.clear();
}

/**
 * A family name as a CSS font-family value: characters that could end the
 * value (quotes, backslash, semicolon, braces, angle brackets, controls) are
 * dropped, and a name holding white space is single-quoted.
 */
export function fontFamilyCss(family) {
  const clean = String(family ?? '').replace(/['"\\;{}<>\u0000-\u001f\u007f]/g, '').trim();
  return /\s/.test(clean) ? `'${clean}'` : clean;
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

/** The families listed for a category (`all` for any) whose name contains the search text, ignoring case. */
export function filterFonts(category, search) {
  const q = String(search ?? '').trim().toLowerCase();
  return GOOGLE_FONTS.filter((f) => (category === 'all' || f.category === category)
    && f.family.toLowerCase().includes(q));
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
