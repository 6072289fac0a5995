// The curated Google Fonts families, their categories, the families the
// system has, and a family name as a CSS value: plain data and functions,
// which the font picker, the text styles board and the canvas share.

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

/** Families the system has; never requested. */
export const LOCAL_FAMILIES = ['system-ui', 'Arial', 'Helvetica', 'Georgia', 'Times New Roman', 'Courier New', 'sans-serif', 'serif', 'monospace'];

/**
 * A family name as a CSS font-family value: characters that could end the
 * value (quotes, backslash, semicolon, braces, angle brackets, controls) are
 * dropped, and a name holding white space is single-quoted.
 */
export function fontFamilyCss(family) {
  const clean = String(family ?? '').replace(/['"\\;{}<>\u0000-\u001f\u007f]/g, '').trim();
  return /\s/.test(clean) ? `'${clean}'` : clean;
}

/** The families listed for a category (`all` for any) whose name contains the search text, ignoring case. */
export function filterFonts(category, search) {
  const q = String(search ?? '').trim().toLowerCase();
  return GOOGLE_FONTS.filter((f) => (category === 'all' || f.category === category)
    && f.family.toLowerCase().includes(q));
}
