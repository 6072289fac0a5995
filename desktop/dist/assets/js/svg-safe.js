// Icon markup sanitiser: keeps what draws a picture and drops everything else.
//
// Icon markup comes from anyone (a pasted Figma selection, a design file, a
// collaborator, Claude's tools, a dropped file) and is drawn into the editor
// page, which runs with the page's powers. So the markup is parsed as XML and
// rebuilt from an allow-list:
//
// - Only SVG elements of `ELEMENTS` and attributes of `ATTRIBUTES` survive.
//   Every other child (comments, processing instructions, foreign elements) is
//   dropped; CDATA becomes plain text. `title`, `desc` and `style` keep text
//   only, so the serialised text stays inert even if something later hands it
//   to the HTML parser (those elements are where HTML parsing resumes).
// - Links point inside the drawing (`#id`) or at an embedded raster image.
// - CSS loads nothing: no backslash escapes, an allow-list of functions, no
//   at-rule but `@media`, `url()` only as a same-document fragment.
// - An icon cannot reach outside itself. Every id and class inside it gets a
//   per-icon prefix (`svg<k>-`, references rewritten), its root gets the id
//   `svg<k>`, and every rule of its style sheet is scoped below that root.
//
// - An icon draws in bounded time. A `use` (or an `feImage` pointing at an
//   element) draws another part of the icon again, and so does a `url(#id)`
//   naming a clip path, mask, filter, pattern or marker; a chain of them grows
//   exponentially: a kilobyte of nested links can ask for millions of
//   instances. The elements every link expands to are counted, transitively,
//   and an icon past `LINK_BUDGET` or with a link cycle is rejected whole.
//
// Results are cached by input text (at most `CACHE_MAX`, oldest out first);
// the renderer asks `safeSvgElement` for a copy of the cached tree, so an icon
// reaches the page by importing nodes, never through `innerHTML`.
// `storableSvg` gives the same cleaning without the prefixes: the form that
// is kept in the document and written into the Flutter export.
//
// The decisions (links, CSS, attribute values) are plain functions of text;
// only `safeSvg` itself needs an XML parser, which it takes from the page.

export const SVG_NS = 'http://www.w3.org/2000/svg';
export const XLINK_NS = 'http://www.w3.org/1999/xlink';

/** Most results kept by the cache. */
export const CACHE_MAX = 500;

/**
 * Most elements an icon may draw through links (`use`, `feImage`) beyond its
 * own: real icons reuse a shape tens or hundreds of times, and drawing this
 * many copies stays well under a second.
 */
export const LINK_BUDGET = 2000;

/** The SVG elements that survive, by local name. */
export const ELEMENTS = Object.freeze(new Set([
  'svg', 'g', 'defs', 'symbol', 'use', 'title', 'desc', 'path', 'rect', 'circle', 'ellipse', 'line',
  'polyline', 'polygon', 'text', 'tspan', 'textPath', 'linearGradient', 'radialGradient', 'stop',
  'pattern', 'clipPath', 'mask', 'marker', 'filter', 'feBlend', 'feColorMatrix', 'feComponentTransfer',
  'feComposite', 'feConvolveMatrix', 'feDiffuseLighting', 'feDisplacementMap', 'feDistantLight',
  'feDropShadow', 'feFlood', 'feFuncA', 'feFuncB', 'feFuncG', 'feFuncR', 'feGaussianBlur', 'feImage',
  'feMerge', 'feMergeNode', 'feMorphology', 'feOffset', 'fePointLight', 'feSpecularLighting',
  'feSpotLight', 'feTile', 'feTurbulence', 'image', 'style',
]));

/** The attributes that survive, by qualified name as written. */
export const ATTRIBUTES = Object.freeze(new Set([
  'id', 'class', 'style', 'transform', 'viewBox', 'preserveAspectRatio', 'width', 'height', 'x', 'y',
  'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'fx', 'fy', 'fr', 'd', 'points', 'pathLength',
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'stroke-opacity', 'opacity', 'color',
  'display', 'visibility', 'overflow', 'clip-path', 'clip-rule', 'mask', 'filter', 'marker-start',
  'marker-mid', 'marker-end', 'vector-effect', 'shape-rendering', 'paint-order', 'offset', 'stop-color',
  'stop-opacity', 'gradientUnits', 'gradientTransform', 'spreadMethod', 'patternUnits',
  'patternContentUnits', 'patternTransform', 'clipPathUnits', 'maskUnits', 'maskContentUnits',
  'markerWidth', 'markerHeight', 'markerUnits', 'refX', 'refY', 'orient', 'filterUnits',
  'primitiveUnits', 'in', 'in2', 'result', 'stdDeviation', 'dx', 'dy', 'mode', 'values', 'type',
  'operator', 'k1', 'k2', 'k3', 'k4', 'radius', 'scale', 'xChannelSelector', 'yChannelSelector',
  'flood-color', 'flood-opacity', 'lighting-color', 'baseFrequency', 'numOctaves', 'seed', 'stitchTiles',
  'tableValues', 'slope', 'intercept', 'amplitude', 'exponent', 'surfaceScale', 'diffuseConstant',
  'specularConstant', 'specularExponent', 'kernelMatrix', 'order', 'divisor', 'bias', 'targetX',
  'targetY', 'edgeMode', 'preserveAlpha', 'azimuth', 'elevation', 'pointsAtX', 'pointsAtY', 'pointsAtZ',
  'limitingConeAngle', 'font-family', 'font-size', 'font-weight', 'font-style', 'text-anchor',
  'dominant-baseline', 'alignment-baseline', 'letter-spacing', 'word-spacing', 'text-decoration',
  'textLength', 'lengthAdjust', 'startOffset', 'method', 'spacing', 'href', 'xlink:href', 'xmlns',
  'xmlns:xlink', 'version', 'enable-background', 'mix-blend-mode', 'isolation',
]));

/**
 * CSS functions that draw or select and never load: colours, maths,
 * transforms, filters, easing, and the selector functions. Anything else
 * (`image-set`, `image`, `cross-fade`, `element`, `attr`, `var`, `env`,
 * `src`, `local`, …) makes the value unsafe. `url` is handled on its own.
 */
export const CSS_FUNCTIONS = Object.freeze(new Set([
  'rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color',
  'calc', 'min', 'max', 'clamp',
  'matrix', 'matrix3d', 'translate', 'translatex', 'translatey', 'translatez', 'translate3d',
  'scale', 'scalex', 'scaley', 'scalez', 'scale3d', 'rotate', 'rotatex', 'rotatey', 'rotatez',
  'rotate3d', 'skew', 'skewx', 'skewy', 'perspective',
  'blur', 'brightness', 'contrast', 'drop-shadow', 'grayscale', 'hue-rotate', 'invert', 'opacity',
  'saturate', 'sepia', 'cubic-bezier', 'steps',
  'not', 'is', 'where', 'has', 'nth-child', 'nth-last-child', 'nth-of-type', 'nth-last-of-type', 'lang', 'dir',
]));

// Elements where an HTML parser would resume HTML parsing: text only inside.
const TEXT_ONLY = new Set(['title', 'desc', 'style']);
const LINK_ATTRS = new Set(['href', 'xlink:href']);
const FRAGMENT = /^#[A-Za-z0-9_.:-]+$/;
const DATA_IMAGE = /^data:image\/(?:png|jpg|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]+$/i;
const LOCAL_URL = /^url\(\s*(['"]?)#([A-Za-z0-9_.:-]+)\1\s*\)$/i;
const FUNCTION_CALL = /([-\w\u0080-\uffff]+)\(/g;

/** A link that stays inside the drawing (`#id`) or is an embedded PNG, JPEG, GIF or WebP; false for anything else. */
export function isSafeLink(value) {
  const v = String(value ?? '').trim();
  return FRAGMENT.test(v) || DATA_IMAGE.test(v);
}

/** True when the whole value is one same-document reference such as `url(#grad)`. */
export function isLocalUrl(value) {
  return LOCAL_URL.test(String(value ?? '').trim());
}

/**
 * The coarse CSS check: no `@import`, no `expression(`, no `javascript:`,
 * and every `url(` directly followed by `#`. `cleanCss` applies it too.
 */
export function isSafeCss(text) {
  const t = String(text ?? '').toLowerCase();
  if (t.includes('@import') || /expression\s*\(/.test(t) || t.includes('javascript:')) return false;
  for (let i = t.indexOf('url('); i >= 0; i = t.indexOf('url(', i + 4)) {
    if (t[i + 4] !== '#') return false;
  }
  return true;
}

// ---- CSS tokens -------------------------------------------------------------
//
// A small tokenizer for the subset that survives: no backslash anywhere (so no
// escapes), no `<`, strings on one line, comments read as white space. The
// text written back is built from these tokens, so what the browser reads is
// exactly what was checked.

const isNameChar = (c) => /[-\w\u0080-\uffff]/.test(c);
const isNameStart = (c) => /[A-Za-z_\u0080-\uffff]/.test(c);

function tokenize(css) {
  const out = [];
  const n = css.length;
  let i = 0;
  const name = (from) => {
    let j = from;
    while (j < n && isNameChar(css[j])) j++;
    return j;
  };
  while (i < n) {
    const c = css[i];
    if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      if (end < 0) return null;
      out.push({ t: 'ws', s: ' ' });
      i = end + 2;
    } else if (/\s/.test(c)) {
      while (i < n && /\s/.test(css[i])) i++;
      out.push({ t: 'ws', s: ' ' });
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && css[j] !== c && css[j] !== '\n' && css[j] !== '\r' && css[j] !== '\f') j++;
      if (css[j] !== c) return null;
      out.push({ t: 'str', s: css.slice(i, j + 1) });
      i = j + 1;
    } else if (c === '#') {
      const j = name(i + 1);
      if (j === i + 1) return null;
      out.push({ t: 'hash', v: css.slice(i + 1, j), s: css.slice(i, j) });
      i = j;
    } else if (c === '@') {
      const j = name(i + 1);
      if (j === i + 1) return null;
      out.push({ t: 'at', v: css.slice(i + 1, j).toLowerCase(), s: css.slice(i, j) });
      i = j;
    } else if (/\d/.test(c) || ((c === '.' || c === '+' || c === '-') && /\d/.test(css[i + 1] ?? ''))
      || ((c === '+' || c === '-') && css[i + 1] === '.' && /\d/.test(css[i + 2] ?? ''))) {
      const m = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(css.slice(i));
      let j = i + m[0].length;
      if (css[j] === '%') j++;
      else j = name(j);
      if (css[j] === '(') return null; // a dimension glued to a bracket reads differently in browsers
      out.push({ t: 'num', s: css.slice(i, j) });
      i = j;
    } else if (isNameStart(c) || (c === '-' && (isNameStart(css[i + 1] ?? '') || css[i + 1] === '-'))) {
      const j = name(i);
      const word = css.slice(i, j);
      if (css[j] === '(') {
        const fn = word.toLowerCase();
        if (fn === 'url') {
          const close = css.indexOf(')', j + 1);
          if (close < 0) return null;
          const inner = css.slice(j + 1, close);
          if (!FRAGMENT.test(inner)) return null;
          out.push({ t: 'url', v: inner.slice(1) });
          i = close + 1;
        } else {
          if (!CSS_FUNCTIONS.has(fn)) return null;
          out.push({ t: '(', s: word + '(' });
          i = j + 1;
        }
      } else {
        out.push({ t: 'ident', v: word, s: word });
        i = j;
      }
    } else if ('{}()[];:,'.includes(c)) {
      out.push({ t: c, s: c });
      i++;
    } else if (c === '\\' || c === '<' || c < ' ' || c === '\u007f') {
      return null;
    } else {
      out.push({ t: 'delim', s: c });
      i++;
    }
  }
  return out;
}

const OPENERS = { '(': ')', '[': ']' };

// A name inside the icon with that prefix; without a prefix names stay as written.
const named = (prefix, name) => (prefix ? `${prefix}-${name}` : name);

// Writes tokens back; `#id`, `.class` (in selectors) and `url(#id)` get the prefix.
function emit(tokens, prefix, selector) {
  let s = '';
  for (let k = 0; k < tokens.length; k++) {
    const tok = tokens[k];
    if (tok.t === 'url') s += `url(#${named(prefix, tok.v)})`;
    else if (selector && tok.t === 'hash') s += `#${named(prefix, tok.v)}`;
    else if (selector && tok.t === 'delim' && tok.s === '.' && tokens[k + 1]?.t === 'ident') {
      s += `.${named(prefix, tokens[k + 1].v)}`;
      k++;
    } else s += tok.s;
  }
  return s;
}

// Reads tokens from `i` up to (not including) one of the stop types at bracket
// depth 0; braces and at-rules inside are refused. Answers {end, part} or null.
function until(tokens, i, stops) {
  const depth = [];
  let j = i;
  for (; j < tokens.length; j++) {
    const t = tokens[j].t;
    if (!depth.length && stops.includes(t)) return { end: j, part: tokens.slice(i, j) };
    if (t === '{' || t === '}' || t === 'at') return null;
    if (t === ';' && depth.length) return null;
    if (t === '(' || t === '[') depth.push(OPENERS[t]);
    else if (t === ')' || t === ']') {
      if (depth.pop() !== t) return null;
    }
  }
  return stops.includes('eof') && !depth.length ? { end: j, part: tokens.slice(i, j) } : null;
}

function trimWs(part) {
  let a = 0;
  let b = part.length;
  while (a < b && part[a].t === 'ws') a++;
  while (b > a && part[b - 1].t === 'ws') b--;
  return part.slice(a, b);
}

// Every selector of the list placed below the icon's root.
function scopeSelectors(prelude, prefix) {
  const parts = [];
  let cur = [];
  let depth = 0;
  for (const tok of prelude) {
    if (tok.t === '(' || tok.t === '[') depth++;
    else if (tok.t === ')' || tok.t === ']') depth--;
    if (tok.t === ',' && depth === 0) {
      parts.push(cur);
      cur = [];
    } else cur.push(tok);
  }
  parts.push(cur);
  const out = [];
  for (const p of parts) {
    const sel = trimWs(p);
    if (!sel.length) return null;
    out.push(prefix ? `#${prefix} ${emit(sel, prefix, true)}` : emit(sel, prefix, true));
  }
  return out.join(', ');
}

function parseRules(tokens, i, prefix, nested) {
  let s = '';
  for (;;) {
    while (i < tokens.length && tokens[i].t === 'ws') i++;
    if (i >= tokens.length) return nested ? null : { end: i, s };
    const tok = tokens[i];
    if (tok.t === '}') return nested ? { end: i, s } : null;
    if (tok.t === 'at') {
      if (tok.v !== 'media' || nested) return null;
      const pre = until(tokens, i + 1, ['{']);
      if (!pre) return null;
      const inner = parseRules(tokens, pre.end + 1, prefix, true);
      if (!inner) return null;
      s += `@media${emit(pre.part, prefix, false)}{${inner.s}}`;
      i = inner.end + 1;
      continue;
    }
    const pre = until(tokens, i, ['{']);
    if (!pre) return null;
    const selectors = scopeSelectors(pre.part, prefix);
    if (!selectors) return null;
    const body = until(tokens, pre.end + 1, ['}']);
    if (!body) return null;
    s += `${selectors}{${emit(body.part, prefix, false)}}`;
    i = body.end + 1;
  }
}

/**
 * A style sheet (`kind` "sheet") or a `style` attribute's declarations
 * (`kind` "declarations") made safe for the icon with that prefix: rules
 * scoped below the icon's root `#<prefix>`, ids, classes and `url(#id)`
 * references prefixed (with an empty prefix, neither scoped nor prefixed).
 * Answers null when the text is not safe; the caller then drops the whole
 * sheet or attribute.
 */
export function cleanCss(text, prefix, kind = 'sheet') {
  const css = String(text ?? '');
  if (!isSafeCss(css)) return null;
  const tokens = tokenize(css);
  if (!tokens) return null;
  if (kind === 'declarations') {
    const decl = until(tokens, 0, ['eof']);
    return decl ? emit(trimWs(decl.part), prefix, false) : null;
  }
  const sheet = parseRules(tokens, 0, prefix, false);
  return sheet ? sheet.s : null;
}

/**
 * The value an allowed attribute keeps in the icon with that prefix, or null
 * when the attribute must go. Links and `url(#id)` are rewritten to the
 * prefixed ids; backslashes and functions outside `CSS_FUNCTIONS` make any
 * value unsafe, since presentation attributes are read as CSS.
 */
export function cleanAttribute(name, value, prefix) {
  if (!ATTRIBUTES.has(name)) return null;
  if (name === 'xmlns' || name === 'xmlns:xlink') return String(value ?? '');
  const v = String(value ?? '').trim();
  if (v.includes('\\')) return null;
  if (LINK_ATTRS.has(name)) {
    if (FRAGMENT.test(v)) return `#${named(prefix, v.slice(1))}`;
    return DATA_IMAGE.test(v) ? v : null;
  }
  if (name === 'id') return v ? named(prefix, v) : null;
  if (name === 'class') return v.split(/\s+/).filter(Boolean).map((c) => named(prefix, c)).join(' ');
  if (name === 'style') {
    if (/url\(/i.test(v)) return null;
    return cleanCss(v, prefix, 'declarations');
  }
  if (/url\(/i.test(v)) {
    const m = LOCAL_URL.exec(v);
    return m ? `url(#${named(prefix, m[2])})` : null;
  }
  for (const m of v.matchAll(FUNCTION_CALL)) {
    if (!CSS_FUNCTIONS.has(m[1].toLowerCase())) return null;
  }
  return v;
}

// ---- the tree ---------------------------------------------------------------

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;
const CDATA_NODE = 4;

function allowedElement(el) {
  return el.namespaceURI === SVG_NS && ELEMENTS.has(el.localName);
}

function cleanAttributes(el, prefix) {
  for (const attr of [...el.attributes]) {
    const keep = cleanAttribute(attr.name, attr.value, prefix);
    if (keep === null) el.removeAttributeNode(attr);
    else if (keep !== attr.value) attr.value = keep;
  }
}

// Leaves only text inside (CDATA read as text); the element's text, joined.
function keepTextOnly(el) {
  let text = '';
  for (const child of [...el.childNodes]) {
    if (child.nodeType === TEXT_NODE || child.nodeType === CDATA_NODE) text += child.data;
    el.removeChild(child);
  }
  return text;
}

/**
 * Cleans an SVG root element in place for the icon with that prefix (the
 * root's id becomes the prefix; with an empty prefix the root has no id and
 * other ids, classes and links keep their names). Works on any DOM; walks iteratively, so a deeply nested
 * input cannot exhaust the stack.
 */
export function cleanTree(root, prefix) {
  const stack = [root];
  while (stack.length) {
    const el = stack.pop();
    cleanAttributes(el, prefix);
    if (TEXT_ONLY.has(el.localName)) {
      const text = keepTextOnly(el);
      if (el.localName === 'style') {
        const css = cleanCss(text, prefix, 'sheet');
        if (css === null) {
          el.remove();
          continue;
        }
        el.appendChild(el.ownerDocument.createTextNode(css));
      } else if (text) {
        el.appendChild(el.ownerDocument.createTextNode(text));
      }
      continue;
    }
    for (const child of [...el.childNodes]) {
      if (child.nodeType === ELEMENT_NODE) {
        if (!allowedElement(child)) {
          child.remove();
          continue;
        }
        stack.push(child);
      } else if (child.nodeType === CDATA_NODE) {
        child.replaceWith(el.ownerDocument.createTextNode(child.data));
      } else if (child.nodeType !== TEXT_NODE) {
        child.remove();
      }
    }
  }
  // A picture without a safe link draws nothing; drop it (after links were cleaned).
  for (const img of [...root.querySelectorAll('image, feImage')]) {
    if (!img.hasAttribute('href') && !img.hasAttribute('xlink:href')) img.remove();
  }
  // The root's own id never survives (the drawn copy takes the prefix), so a
  // link to the root draws nothing, in the stored form as on the canvas.
  if (prefix) root.setAttribute('id', prefix);
  else root.removeAttribute('id');
  return root;
}

// Elements that draw the element their link points at (a pattern draws the
// children of the pattern it names when it has none of its own).
const LINK_DRAWS = new Set(['use', 'feImage', 'pattern']);
// Properties whose `url(#id)` draws the target's content again where they apply.
const URL_DRAWS = ['clip-path', 'mask', 'filter', 'fill', 'stroke', 'marker-start', 'marker-mid', 'marker-end'];
// Targets whose content is drawn for each element that refers to them (a
// gradient only lends its colours).
const DRAWN_BY_REFERENCE = new Set(['clipPath', 'mask', 'filter', 'pattern', 'marker']);
// A mid marker is drawn at every vertex; each vertex takes at least one number, or is a close (z).
const VERTEX_MARKS = /[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|[zZ]/g;

function vertexCount(el) {
  const shape = el.getAttribute('d') ?? el.getAttribute('points') ?? '';
  return Math.max(2, shape.match(VERTEX_MARKS)?.length ?? 0);
}

// How often `el` draws the target of a reference through `property`.
const timesDrawn = (el, property) => (property === 'marker-mid' ? vertexCount(el) : 1);

// The declarations of a cleaned style sheet that draw a referenced target:
// [selector, property, id] for each `url(#id)` in a rule (rules inside
// `@media` included, whatever the media).
function sheetReferences(text) {
  const tokens = tokenize(text) ?? [];
  const out = [];
  let prelude = [];
  let selector = null;
  let property = null;
  for (const tok of tokens) {
    if (selector === null) {
      if (tok.t === '{') {
        const head = trimWs(prelude);
        if (head[0]?.t !== 'at') selector = head.map((t) => t.s).join('');
        prelude = [];
      } else if (tok.t === '}') prelude = [];
      else prelude.push(tok);
      continue;
    }
    if (tok.t === '}') {
      selector = null;
      property = null;
    } else if (tok.t === ';') property = null;
    else if (property === null && tok.t === 'ident') property = tok.v.toLowerCase();
    else if (tok.t === 'url' && property !== null) out.push([selector, property, tok.v]);
  }
  return out;
}

// Element → [[target, times], …] for every link and reference that draws part of the icon again;
// null once they draw more than `limit` elements in all (each draws at least one), so a style
// sheet that gives every element a reference many times over is refused before it is listed.
function drawingLinks(root, byId, elements, limit) {
  const links = new Map();
  let drawn = 0;
  const add = (el, target, times) => {
    drawn += times;
    if (!links.has(el)) links.set(el, []);
    links.get(el).push([target, times]);
  };
  for (const el of elements) {
    if (drawn > limit) return null;
    if (LINK_DRAWS.has(el.localName)) {
      for (const name of LINK_ATTRS) {
        const v = el.getAttribute(name);
        const target = v && v[0] === '#' ? byId.get(v.slice(1)) : undefined;
        if (target && (el.localName !== 'pattern' || target.localName === 'pattern')) add(el, target, 1);
      }
    }
    for (const property of URL_DRAWS) {
      const m = LOCAL_URL.exec(el.getAttribute(property)?.trim() ?? '');
      const target = m ? byId.get(m[2]) : undefined;
      if (target && DRAWN_BY_REFERENCE.has(target.localName)) add(el, target, timesDrawn(el, property));
    }
    if (el.localName !== 'style') continue;
    const scope = root.getAttribute('id') ? `#${root.getAttribute('id')} ` : null;
    for (const [scoped, property, id] of sheetReferences(el.textContent)) {
      const target = byId.get(id);
      // Any property counts (the `marker` shorthand and prefixed forms draw too); a marker one at every vertex.
      if (!target || !DRAWN_BY_REFERENCE.has(target.localName)) continue;
      // Matched below the root itself, which not every DOM's selector engine does for an id on the root.
      const selector = scope && scoped.startsWith(scope) ? scoped.slice(scope.length).split(`, ${scope}`).join(', ') : scoped;
      let matched;
      try {
        matched = [...(root.matches(selector) ? [root] : []), ...root.querySelectorAll(selector)];
      } catch {
        // A selector this DOM cannot read is one the page's style engine drops as well.
        continue;
      }
      for (const user of matched) {
        add(user, target, property.includes('marker') ? vertexCount(user) : 1);
        if (drawn > limit) return null;
      }
    }
  }
  return links;
}

/**
 * How many elements a cleaned icon draws through its links beyond its own
 * elements: every `use`, `feImage` or pattern that links to an element of the
 * icon draws that element's subtree again, and so does every `url(#id)` of a
 * clip path, mask, filter, pattern or marker (in an attribute or a style
 * sheet; a mid marker once per vertex), with the links inside it, and so on.
 * Counting stops once past `limit` (the answer is then some number above
 * it); a link cycle (an element that would draw itself) answers Infinity.
 * Works on any DOM, iteratively.
 */
export function linkedElements(root, limit = LINK_BUDGET) {
  const byId = new Map();
  const elements = [];
  for (const walk = [root]; walk.length;) {
    const el = walk.pop();
    elements.push(el);
    const id = el.getAttribute('id');
    if (id && !byId.has(id)) byId.set(id, el);
    // Children pushed last first, so elements are met in document order and the first id wins.
    for (let c = el.lastElementChild; c; c = c.previousElementSibling) walk.push(c);
  }
  const own = elements.length;
  const links = drawingLinks(root, byId, elements, limit);
  if (!links) return limit + 1;
  const cap = own + limit + 1;
  // size(el) = 1 + the sizes of its children + the sizes of what its links draw, each as often as it is drawn.
  const size = new Map();
  const open = new Set();
  const frame = (el, times) => ({ el, times, child: el.firstElementChild, targets: links.get(el) ?? [], t: 0, sum: 1 });
  const stack = [frame(root, 1)];
  open.add(root);
  while (stack.length) {
    const top = stack[stack.length - 1];
    let next = null;
    let times = 1;
    if (top.child) {
      next = top.child;
      top.child = top.child.nextElementSibling;
    } else if (top.t < top.targets.length) {
      [next, times] = top.targets[top.t++];
    }
    if (next) {
      if (open.has(next)) return Infinity;
      const known = size.get(next);
      if (known !== undefined) {
        top.sum += known * times;
        if (top.sum >= cap) return cap - own;
      } else {
        open.add(next);
        stack.push(frame(next, times));
      }
      continue;
    }
    stack.pop();
    open.delete(top.el);
    size.set(top.el, top.sum);
    const parent = stack[stack.length - 1];
    if (parent) {
      parent.sum += top.sum * top.times;
      if (parent.sum >= cap) return cap - own;
    }
  }
  return size.get(root) - own;
}

// ---- parsing, cache ---------------------------------------------------------

const cache = new Map();
let nextIcon = 1;

function parseRoot(text) {
  const Parser = globalThis.DOMParser;
  if (typeof Parser !== 'function') return null;
  let doc;
  try {
    doc = new Parser().parseFromString(text, 'image/svg+xml');
  } catch {
    return null;
  }
  const root = doc?.documentElement;
  if (!root || root.localName !== 'svg' || root.namespaceURI !== SVG_NS) return null;
  if (doc.getElementsByTagNameNS('*', 'parsererror').length) return null;
  return root;
}

// The cleaned root of the markup, or null when it is rejected.
function cleaned(text, prefix) {
  const root = parseRoot(text);
  if (!root) return null;
  try {
    cleanTree(root, prefix);
    return linkedElements(root) > LINK_BUDGET ? null : root;
  } catch {
    // A parser that gives up (absurd nesting, say) rejects the icon.
    return null;
  }
}

function serialize(root) {
  try {
    return root ? new globalThis.XMLSerializer().serializeToString(root) : '';
  } catch {
    return '';
  }
}

function compute(text) {
  const root = cleaned(text, `svg${nextIcon++}`);
  const out = serialize(root);
  return out ? { text: out, root } : { text: '', root: null };
}

function lookup(markup) {
  if (markup === undefined || markup === null) return null;
  const text = String(markup);
  if (text === '') return null;
  const hit = cache.get(text);
  if (hit) return hit;
  const entry = compute(text);
  if (cache.size >= CACHE_MAX) cache.delete(cache.keys().next().value);
  cache.set(text, entry);
  return entry;
}

/**
 * The sanitised markup as text: "" for empty or missing input, markup that
 * is not well-formed XML, or a document whose root is not an SVG element in
 * the SVG namespace. The same input always gives the identical text.
 */
export function safeSvg(markup) {
  return lookup(markup)?.text ?? '';
}

/**
 * A fresh copy of the sanitised icon, imported into `doc`, ready to append;
 * null when `safeSvg` would give "". The copy comes from the cached tree, so
 * the markup is parsed once, as XML, and never by the HTML parser.
 */
export function safeSvgElement(markup, doc = globalThis.document) {
  const entry = lookup(markup);
  if (!entry?.root || !doc) return null;
  return doc.importNode(entry.root, true);
}

/**
 * The sanitised markup as it is kept in a document and written into an
 * export: the cleaning of `safeSvg` without the per-icon prefixes, so the
 * same input always gives the same text and the text cleans to itself.
 * "" for everything `safeSvg` rejects; not cached.
 */
export function storableSvg(markup) {
  if (markup === undefined || markup === null) return '';
  const text = String(markup);
  return text === '' ? '' : serialize(cleaned(text, ''));
}

/** Empties the cache (tests, and a page that wants its memory back). */
export function clearSvgCache() {
  cache.clear();
}

/** How many results the cache holds. */
export function svgCacheSize() {
  return cache.size;
}
