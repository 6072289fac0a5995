// The icon sanitiser's decisions as plain functions, and its tree walk over
// jsdom's XML parser. The same hostile samples run against real engines in
// tests/browser and tests/window.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import {
  safeSvg, safeSvgElement, clearSvgCache, svgCacheSize, cleanCss, cleanAttribute, isSafeLink, isLocalUrl,
  isSafeCss, ELEMENTS, ATTRIBUTES, CACHE_MAX, SVG_NS, LINK_BUDGET, linkedElements, storableSvg,
} from '../../../desktop/dist/assets/js/svg-safe.js';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';

const NS = `xmlns="${SVG_NS}"`;
const XL = 'xmlns:xlink="http://www.w3.org/1999/xlink"';
const dom = lendXmlParser();
beforeEach(() => clearSvgCache());

// The output parsed back as XML, for structural checks.
function parsed(out) {
  return new dom.window.DOMParser().parseFromString(out, 'image/svg+xml').documentElement;
}

test('the allow-lists hold what draws and nothing that runs or loads', () => {
  assert.equal(ELEMENTS.size, 52);
  assert.equal(ATTRIBUTES.size, 142);
  for (const name of ['script', 'foreignObject', 'a', 'animate', 'set', 'animateTransform', 'iframe', 'handler']) {
    assert.equal(ELEMENTS.has(name), false, name);
  }
  for (const name of ATTRIBUTES) assert.doesNotMatch(name, /^on/i, name);
});

test('links: fragments and embedded rasters only', () => {
  const cases = [
    ['#grad', true], ['  #a.b:c-d_e  ', true], ['#', false], ['#a b', false], ['grad', false],
    ['data:image/png;base64,iVBORw0KGgo=', true], ['DATA:IMAGE/WEBP;BASE64,AAAA', true],
    ['data:image/jpeg;base64,AA AA\n==', true], ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/png,rawbytes', false], ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['http://127.0.0.1/x.png', false], ['javascript:alert(1)', false], ['other.svg#a', false], ['', false],
  ];
  for (const [v, want] of cases) assert.equal(isSafeLink(v), want, v);
});

test('url() references: one local fragment as the whole value', () => {
  const cases = [
    ['url(#g)', true], ['URL( "#g" )', true], ["url('#g')", true], ['url(#g) red', false],
    ['url("#g\')', false], ['url(other.svg#g)', false], ['url(#)', false], ['fill:url(#g)', false],
  ];
  for (const [v, want] of cases) assert.equal(isLocalUrl(v), want, v);
});

test('the coarse CSS check', () => {
  const cases = [
    ['.a{fill:red}', true], ['.a{fill:url(#g)}', true], ['.a{fill:url( #g)}', false],
    ['@IMPORT "x.css";', false], ['.a{width:expression (1)}', false], ['.a{b:JavaScript:x}', false],
    ['.a{fill:url(#g)} .b{fill:url(x)}', false],
  ];
  for (const [css, want] of cases) assert.equal(isSafeCss(css), want, css);
});

test('style sheets are scoped below the icon root, with ids, classes and references prefixed', () => {
  const cases = [
    ['.cls-1{fill:#fff}', '#p .p-cls-1{fill:#fff}'],
    ['path, #a > .b:not(.c){stroke:red}', '#p path, #p #p-a > .p-b:not(.p-c){stroke:red}'],
    ['.a{fill:url(#g)}', '#p .p-a{fill:url(#p-g)}'],
    ['/* note */ .a { fill : rgb(1, 2, 3) ; }', '#p .p-a{ fill : rgb(1, 2, 3) ; }'],
    ['@media (min-width: 1px) { body { display: none } }', '@media (min-width: 1px) {#p body{ display: none }}'],
    ['svg{transform:rotate(45deg) translateX(2px)}', '#p svg{transform:rotate(45deg) translateX(2px)}'],
    ['a[title="x, y"]{fill:red}', '#p a[title="x, y"]{fill:red}'],
  ];
  for (const [css, want] of cases) assert.equal(cleanCss(css, 'p'), want, css);
});

test('CSS that could load, escape its scope or be read two ways is refused whole', () => {
  const bad = [
    '.a{fill:\\75rl(http://x/a.svg#b)}', '@\\69mport url(http://x/a.css);', '@import "a.css";',
    '@font-face{font-family:x;src:local(Arial)}', '@namespace url(http://x);', '@keyframes spin{to{opacity:0}}',
    '@property --zoom{syntax:"*";inherits:false}', '.a{mask-image:image-set("x.png" 1x)}',
    '.a{mask-image:-webkit-image-set("x.png" 1x)}', '.a{fill:url(http://x/a.svg#b)}', '.a{fill:url("#b")}',
    '.a{background:var(--x)}', '.a{content:attr(title)}', '.a{fill:u/**/rl(x)}', '.a{fill:1url(x)}',
    '} body{display:none} .x{', '.a{fill:red', '.a{.b{fill:red}}', '.a{fill:red}}', ':is({) {fill:red}',
    '.a{fill:red;@media x{}}', '</style><img src=x>', '.a{fill:"unterminated}', '/* open', '@media x{@media y{}}',
    '.a{width:expression(alert(1))}', ', .a{fill:red}', '.a{cursor:url(#x),auto} .b{behavior:url(x.htc)}',
  ];
  for (const css of bad) assert.equal(cleanCss(css, 'p'), null, css);
});

test('style attributes: declarations only, and no reference at all', () => {
  assert.equal(cleanCss('fill: red; opacity: .5', 'p', 'declarations'), 'fill: red; opacity: .5');
  const cases = [
    ['fill:red;stroke:blue', 'fill:red;stroke:blue'],
    ['fill:url(#g)', null], ['fill:url(#g);stroke:red', null], ['a{fill:red}', null],
    ['fill:image(x.png)', null], ['fill:\\72ed', null], ['@import x', null],
  ];
  for (const [v, want] of cases) assert.equal(cleanAttribute('style', v, 'p'), want, v);
});

test('attribute values: the allow-list, links, references, functions and escapes', () => {
  const cases = [
    ['onload', 'x()', null], ['onclick', '1', null], ['title', 'x', null], ['xml:base', 'http://x/', null],
    ['d', ' M0 0h1 ', 'M0 0h1'], ['fill', 'url(#g)', 'url(#p-g)'], ['fill', "url( '#g' )", 'url(#p-g)'],
    ['fill', 'url(#g) red', null], ['filter', 'url(http://x/f.svg#f)', null], ['mask', 'image-set("x" 1x)', null],
    ['fill', 'rgb(1,2,3)', 'rgb(1,2,3)'], ['transform', 'translate(1 2) rotate(3)', 'translate(1 2) rotate(3)'],
    ['fill', 'expression(alert(1))', null], ['fill', 'r\\65 d', null], ['href', '#a', '#p-a'],
    ['xlink:href', '#a', '#p-a'], ['href', 'http://x/a.svg#a', null], ['href', 'javascript:alert(1)', null],
    ['href', 'data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'], ['id', 'node-n1', 'p-node-n1'],
    ['class', ' a  b ', 'p-a p-b'], ['XLINK:HREF', '#a', null],
  ];
  for (const [name, value, want] of cases) assert.equal(cleanAttribute(name, value, 'p'), want, `${name}=${value}`);
});

test('script, embedded documents, links out and event handlers go; the drawing stays', () => {
  const out = safeSvg(`<svg ${NS} ${XL} onload="x()" viewBox="0 0 24 24">
    <script>alert(1)</script>
    <foreignObject><div xmlns="http://www.w3.org/1999/xhtml"><img src="x"/></div></foreignObject>
    <a href="#x"><path d="M1 1"/></a>
    <path d="M0 0h24v24z" onclick="x()" fill="currentColor"/>
    <use href="#p1"/><use xlink:href="other.svg#p1"/>
    <image href="data:image/png;base64,iVBORw0KGgo="/><image href="http://127.0.0.1/a.png"/>
    <animate attributeName="href" to="javascript:alert(1)"/>
  </svg>`);
  const root = parsed(out);
  const names = [...root.querySelectorAll('*')].map((e) => e.localName);
  assert.deepEqual(names, ['path', 'use', 'use', 'image']);
  assert.equal(root.getAttribute('onload'), null);
  assert.equal(root.querySelector('path').getAttribute('onclick'), null);
  assert.equal(root.querySelector('path').getAttribute('fill'), 'currentColor');
  const [local, remote] = root.querySelectorAll('use');
  assert.equal(local.getAttribute('href'), `#${root.id}-p1`);
  assert.equal(remote.attributes.length, 0, 'a link into another file is dropped');
  assert.match(out, /data:image\/png/);
  assert.doesNotMatch(out, /script|foreignObject|127\.0\.0\.1|javascript|animate/);
});

test('comments, processing instructions and CDATA never survive as markup', () => {
  const samples = [
    `<svg ${NS}><!--><img src=x onerror=alert(1)>--><path d="M0 0"/></svg>`,
    `<svg ${NS}><!---><img src=x onerror=alert(2)>--><path d="M0 0"/></svg>`,
    `<svg ${NS}><?x ><img src=x onerror=alert(3)>?><path d="M0 0"/></svg>`,
    `<svg ${NS}><text><![CDATA[<img src=x onerror=alert(4)>]]></text></svg>`,
    `<svg ${NS}><title><![CDATA[</title><img src=x onerror=alert(5)>]]></title></svg>`,
  ];
  for (const s of samples) {
    const out = safeSvg(s);
    assert.ok(out, s);
    assert.doesNotMatch(out, /<!--|<\?|CDATA|<img/, s);
    // The HTML parser, given the output, makes nothing but SVG.
    const doc = new dom.window.DOMParser().parseFromString(`<body>${out}</body>`, 'text/html');
    assert.equal(doc.body.children.length, 1, s);
    for (const el of doc.body.querySelectorAll('*')) assert.equal(el.namespaceURI, SVG_NS, `${s}: ${el.localName}`);
  }
  const cdata = parsed(safeSvg(`<svg ${NS}><text><![CDATA[a < b]]></text></svg>`));
  assert.equal(cdata.querySelector('text').textContent, 'a < b');
});

test('title, desc and style keep their text and nothing else', () => {
  const out = safeSvg(`<svg ${NS}><title>Home<style>body{display:none}</style></title>
    <desc><g/>house</desc><style><![CDATA[.a{fill:red}]]><g/></style></svg>`);
  const root = parsed(out);
  assert.equal(root.querySelector('title').textContent, 'Home');
  assert.equal(root.querySelector('title').children.length, 0);
  assert.equal(root.querySelector('desc').textContent, 'house');
  assert.equal(root.querySelector('style').textContent, `#${root.id} .${root.id}-a{fill:red}`);
});

test('references: a gradient by url(#id) and a use by fragment survive, prefixed alike', () => {
  const out = safeSvg(`<svg ${NS} id="Layer_1"><defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient>
    <path id="p" d="M0 0h5v5z"/></defs><rect fill="url(#g)" width="4" height="4"/><path fill="url(other.svg#g)"/>
    <path style="fill:url(#g);stroke:red" d="M0 0"/><use href="#p"/></svg>`);
  const root = parsed(out);
  const pre = root.id;
  assert.match(pre, /^svg\d+$/);
  assert.ok(root.querySelector(`[id="${pre}-g"]`));
  assert.equal(root.querySelector('rect').getAttribute('fill'), `url(#${pre}-g)`);
  const [, remote, styled] = root.querySelectorAll('path');
  assert.equal(remote.hasAttribute('fill'), false);
  assert.equal(styled.hasAttribute('style'), false, 'a reference among other declarations is removed');
  assert.equal(root.querySelector('use').getAttribute('href'), `#${pre}-p`);
});

test('rejected documents give the empty text', () => {
  const cases = [
    '', null, undefined, '<svg><path d="M0 0"/></svg>', '<html><body>x</body></html>',
    `<svg ${NS}><path d="M0 0"`, `<svg ${NS}><parsererror/></svg>`,
    '<svg xmlns="http://www.w3.org/1999/xhtml"/>', 'plain text',
  ];
  for (const c of cases) assert.equal(safeSvg(c), '', String(c));
});

test('each icon gets its own prefix; the cache answers repeats and drops the oldest entry first', () => {
  const a = `<svg ${NS}><path id="x" class="c" d="M0 0"/></svg>`;
  const b = `<svg ${NS}> <path id="x" class="c" d="M0 0"/></svg>`;
  const first = safeSvg(a);
  const other = safeSvg(b);
  assert.notEqual(parsed(first).id, parsed(other).id);
  assert.notEqual(parsed(first).querySelector('path').id, parsed(other).querySelector('path').id);
  assert.equal(safeSvg(a), first, 'a hit, which does not make the entry younger');
  assert.equal(svgCacheSize(), 2);
  // Filling the cache needs no real parsing: a parser that rejects everything is quick.
  globalThis.DOMParser = class { parseFromString() { return { documentElement: null }; } };
  try {
    for (let i = 0; i < CACHE_MAX - 1; i++) assert.equal(safeSvg(`<svg ${NS}><rect width="${i}"/></svg>`), '');
  } finally {
    globalThis.DOMParser = dom.window.DOMParser;
  }
  assert.equal(svgCacheSize(), CACHE_MAX);
  assert.equal(safeSvg(b), other, 'b is younger than a, so it is still cached');
  const again = safeSvg(a);
  assert.notEqual(again, first, 'a was the oldest, so it was computed again, with a new prefix');
  assert.equal(svgCacheSize(), CACHE_MAX);
});

test('the element copy is imported into the page document and is a fresh tree each time', () => {
  const doc = new JSDOM('<!DOCTYPE html><body></body>').window.document;
  const markup = `<svg ${NS} width="24"><path d="M0 0"/></svg>`;
  const one = safeSvgElement(markup, doc);
  const two = safeSvgElement(markup, doc);
  assert.equal(one.ownerDocument, doc);
  assert.equal(one.namespaceURI, SVG_NS);
  assert.notEqual(one, two);
  assert.equal(safeSvgElement('<svg/>', doc), null);
  assert.equal(safeSvgElement('', doc), null);
});

// Each level a group of ten links to the level below: 10^levels copies of the one path.
function useBomb(levels, { attr = 'href', fan = 10 } = {}) {
  let s = `<svg ${NS} ${XL} viewBox="0 0 24 24"><defs><path id="l0" d="M0 0h1v1z"/>`;
  for (let i = 1; i <= levels; i++) s += `<g id="l${i}">${`<use ${attr}="#l${i - 1}"/>`.repeat(fan)}</g>`;
  return `${s}</defs><use ${attr}="#l${levels}"/></svg>`;
}
// `n` links to one group of ten paths.
const reuse = (n) => `<svg ${NS}><defs><g id="a">${'<path d="M0 0h1v1z"/>'.repeat(10)}</g></defs>${'<use href="#a"/>'.repeat(n)}</svg>`;

test('links are counted by what they draw, transitively, and a cycle counts as endless', () => {
  const root = (markup) => new dom.window.DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
  const cases = [
    ['no links', `<svg ${NS}><path d="M0 0"/></svg>`, 0],
    ['one use of a path', `<svg ${NS}><path id="p" d="M0 0"/><use href="#p"/></svg>`, 1],
    ['one use of a group of two', `<svg ${NS}><g id="g"><path/><path/></g><use href="#g"/></svg>`, 3],
    ['a use of a use', `<svg ${NS}><path id="p"/><use id="u" href="#p"/><use href="#u"/></svg>`, 1 + 2],
    ['a link to nothing', `<svg ${NS}><use href="#gone"/></svg>`, 0],
    ['gradients and text paths draw nothing of their target', `<svg ${NS}><linearGradient id="a"><stop/></linearGradient>
      <linearGradient id="b" href="#a"/><path id="p"/><text><textPath href="#p">x</textPath></text></svg>`, 0],
    ['feImage of a group', `<svg ${NS}><g id="g"><path/></g><filter><feImage href="#g"/></filter></svg>`, 2],
    // Links inside defs count as drawn too: level 2 draws level 1 ten times, level 1 the path ten times.
    ['two levels of ten', useBomb(2), 221 + 10 * 21 + 10],
    ['a use of itself', `<svg ${NS}><use id="u" href="#u"/></svg>`, Infinity],
    ['a use inside its target', `<svg ${NS}><g id="a"><path/><g><use href="#a"/></g></g></svg>`, Infinity],
    ['two groups drawing each other', `<svg ${NS} ${XL}><g id="a"><use xlink:href="#b"/></g><g id="b"><use href="#a"/></g></svg>`, Infinity],
    ['a filter drawing its own user', `<svg ${NS}><filter id="f"><feImage href="#g"/></filter><g id="g" filter="url(#f)"><filter><feImage href="#g"/></filter></g></svg>`, Infinity],
  ];
  for (const [name, markup, want] of cases) assert.equal(linkedElements(root(markup)), want, name);
  // Past the limit the count stops; the answer is only known to be above it.
  const big = linkedElements(root(useBomb(12)), 100);
  assert.ok(big > 100 && big < 1000, String(big));
});

test('a nested use bomb is rejected in a few milliseconds; icons that reuse shapes within the budget are kept', () => {
  const bombs = [
    ['ten per level, four levels', useBomb(4)],
    ['ten per level, nine levels (10^9 copies)', useBomb(9)],
    ['xlink links', useBomb(6, { attr: 'xlink:href' })],
    ['two per level, forty levels', useBomb(40, { fan: 2 })],
    ['just past the budget', reuse(Math.ceil(LINK_BUDGET / 11) + 1)],
    ['a cycle', `<svg ${NS}><g id="a"><path d="M0 0"/><use href="#a"/></g></svg>`],
  ];
  for (const [name, markup] of bombs) {
    assert.ok(markup.length < 4000, `${name}: a small input`);
    assert.equal(safeSvg(markup), '', name);
    assert.equal(storableSvg(markup), '', name);
    assert.equal(safeSvgElement(markup, dom.window.document), null, name);
  }
  const kept = [
    ['a symbol used three times', `<svg ${NS} ${XL}><symbol id="s" viewBox="0 0 2 2"><circle r="1"/></symbol>
      <use href="#s"/><use xlink:href="#s" x="4"/><use href="#s" x="8"/></svg>`, 3],
    ['two levels of ten', useBomb(2), 10],
    ['just within the budget', reuse(Math.floor(LINK_BUDGET / 11)), Math.floor(LINK_BUDGET / 11)],
  ];
  for (const [name, markup, uses] of kept) {
    const out = safeSvg(markup);
    assert.ok(out, name);
    assert.equal(parsed(out).querySelectorAll(':scope > use, use').length >= uses, true, name);
    assert.ok(storableSvg(markup), name);
  }
});

test('the stored form: the same cleaning without prefixes, the same every time, and it cleans to itself', () => {
  const hostile = `<svg ${NS} ${XL} onload="x()" viewBox="0 0 24 24" id="Layer_1">
    <script>alert(1)</script><foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject>
    <style>.cls-1{fill:url(#g)} body{display:none}</style>
    <defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient><path id="p" d="M0 0h5v5z"/></defs>
    <path class="cls-1" d="M0 0h24v24z" onclick="x()"/><use xlink:href="#p"/><use href="http://127.0.0.1/x.svg#p"/>
    <image href="javascript:alert(1)"/></svg>`;
  const out = storableSvg(hostile);
  assert.doesNotMatch(out, /script|foreignObject|onload|onclick|javascript|127\.0\.0\.1|<image/);
  const root = parsed(out);
  assert.equal(root.hasAttribute('id'), false, 'the root loses its own id, as on the canvas');
  assert.equal(root.querySelector('path').id, 'p');
  assert.equal(root.querySelector('path.cls-1').getAttribute('class'), 'cls-1');
  assert.equal(root.querySelector('use').getAttribute('xlink:href'), '#p');
  assert.equal(root.querySelector('style').textContent, '.cls-1{fill:url(#g)}body{display:none}');
  assert.equal(storableSvg(hostile), out, 'the same input gives the same text');
  assert.equal(storableSvg(out), out, 'the stored form is already clean');
  for (const c of ['', null, undefined, '<svg><path/></svg>', `<svg ${NS}><path`]) assert.equal(storableSvg(c), '', String(c));
  assert.equal(svgCacheSize(), 0, 'the stored form is not cached');
  // A link to the root's own id dangles in both forms, so both keep the icon.
  const selfLink = `<svg ${NS} id="a"><path d="M0 0"/><use href="#a"/></svg>`;
  assert.ok(safeSvg(selfLink));
  assert.match(storableSvg(selfLink), /<use href="#a"\/>/);
});

// Each level a `wrapper` of `fan` shapes that use the level below through `ref` (an attribute, or a class a style sheet gives it).
function refBomb(levels, { wrapper, ref, shape = '<rect width="24" height="24"', sheet = false, fan = 10 }) {
  let s = `<svg ${NS} viewBox="0 0 24 24">${sheet ? `<style>${Array.from({ length: levels + 1 }, (_, i) => `.r${i}{${ref}:url(#m${i})}`).join('')}</style>` : ''}`;
  s += `<defs><${wrapper} id="m0"><rect width="24" height="24"/></${wrapper}>`;
  const use = (i) => (sheet ? `class="r${i}"` : `${ref}="url(#m${i})"`);
  for (let i = 1; i <= levels; i++) s += `<${wrapper} id="m${i}">${`${shape} ${use(i - 1)}/>`.repeat(fan)}</${wrapper}>`;
  return `${s}</defs>${shape} ${use(levels)}/></svg>`;
}
const ZIGZAG = `<path d="M0 0${'l1 1'.repeat(30)}"`;

test('clip paths, masks, filters, patterns and markers count what they draw, from attributes and style sheets alike', () => {
  const root = (markup) => new dom.window.DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
  const cases = [
    ['a clip path of two shapes', `<svg ${NS}><clipPath id="c"><rect/><circle/></clipPath><path clip-path="url(#c)"/></svg>`, 3],
    ['a mask from the style sheet, for both its users', `<svg ${NS}><style>.m{mask:url(#m)}</style><mask id="m"><rect/></mask><path class="m"/><path class="m"/></svg>`, 4],
    ['a pattern fill', `<svg ${NS}><pattern id="p"><rect/></pattern><path fill="url(#p)"/></svg>`, 2],
    ['a pattern drawing another one', `<svg ${NS}><pattern id="p"><rect/></pattern><pattern id="q" href="#p"/><path fill="url(#q)"/></svg>`, 2 + 3],
    ['a mid marker at every vertex (a number is the least a vertex takes)', `<svg ${NS}><marker id="k"><path/></marker><polyline points="0 0 1 1 2 2" marker-mid="url(#k)"/></svg>`, 2 * 6],
    ['a gradient fill draws nothing more', `<svg ${NS}><style>path{stroke:url(#g)}</style><linearGradient id="g"><stop/></linearGradient><path fill="url(#g)"/></svg>`, 0],
    ['a clip path clipped by itself', `<svg ${NS}><clipPath id="c"><rect clip-path="url(#c)"/></clipPath></svg>`, Infinity],
  ];
  for (const [name, markup, want] of cases) assert.equal(linkedElements(root(markup)), want, name);
});

test('a bomb through clip paths, masks, patterns, markers or the style sheet is rejected; one reference of each is kept', () => {
  // [name, levels, options]: ten per level, or one path with a mid marker at each of its thirty vertices.
  const kinds = [
    ['clip paths', 4, { wrapper: 'clipPath', ref: 'clip-path' }],
    ['masks', 4, { wrapper: 'mask', ref: 'mask' }],
    ['patterns', 4, { wrapper: 'pattern', ref: 'fill' }],
    ['markers', 3, { wrapper: 'marker', ref: 'marker-mid', shape: ZIGZAG, fan: 1 }],
    ['clip paths from the style sheet', 4, { wrapper: 'clipPath', ref: 'clip-path', sheet: true }],
    ['markers from the style sheet', 3, { wrapper: 'marker', ref: 'marker-mid', shape: ZIGZAG, fan: 1, sheet: true }],
    ['markers from the style sheet’s shorthand', 3, { wrapper: 'marker', ref: 'marker', shape: ZIGZAG, fan: 1, sheet: true }],
    ['masks from a prefixed property', 4, { wrapper: 'mask', ref: '-webkit-mask', sheet: true }],
  ];
  for (const [name, levels, opts] of kinds) {
    const bomb = refBomb(levels, opts);
    assert.ok(bomb.length < 4000, `${name}: a small input`);
    assert.equal(safeSvg(bomb), '', name);
    assert.equal(storableSvg(bomb), '', name);
    assert.ok(safeSvg(refBomb(0, opts)), `${name}: one reference`);
  }
});
