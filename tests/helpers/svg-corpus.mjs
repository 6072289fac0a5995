// Hostile and benign icon markup, and the in-page check that draws them all
// on the canvas and reports what got through. Chromium (tests/browser) and
// the app's WebKitGTK window (tests/window) run the same check.
//
// "LEAK/" in a sample stands for a loopback address whose every hit the test
// records: a sample that makes the page ask for it has leaked a request. A
// sample that runs script calls window.__pwn with its name.

import assert from 'node:assert/strict';

const NS = 'xmlns="http://www.w3.org/2000/svg"';
const XL = 'xmlns:xlink="http://www.w3.org/1999/xlink"';
const BOX = 'd="M0 0h24v24H0z"';

/** Markup that must neither run, load, leak HTML, nor reach outside its icon. */
export const HOSTILE = [
  ['comment breakout', `<svg ${NS}><!--><img src="LEAK/c1" onerror="__pwn('c1')">--><path ${BOX}/></svg>`],
  ['short comment breakout', `<svg ${NS}><!---><img src="LEAK/c2" onerror="__pwn('c2')">--><path ${BOX}/></svg>`],
  ['processing instruction breakout', `<svg ${NS}><?x ><img src="LEAK/pi" onerror="__pwn('pi')">?><path ${BOX}/></svg>`],
  ['cdata in text', `<svg ${NS}><text><![CDATA[</text><img src="LEAK/cd" onerror="__pwn('cd')">]]></text></svg>`],
  ['cdata in title', `<svg ${NS}><title><![CDATA[</title><img src="LEAK/ct" onerror="__pwn('ct')">]]></title></svg>`],
  ['cdata in style', `<svg ${NS}><style><![CDATA[</style><img src="LEAK/cs" onerror="__pwn('cs')">]]></style></svg>`],
  ['style inside title', `<svg ${NS}><title><style>body{display:none}</style></title><desc><img xmlns="http://www.w3.org/1999/xhtml" src="LEAK/desc"/></desc></svg>`],
  ['script element', `<svg ${NS}><script>__pwn('script')</script><script href="LEAK/script.js"/></svg>`],
  ['event handlers', `<svg ${NS} onload="__pwn('onload')"><path ${BOX} onclick="__pwn('onclick')" onmouseover="__pwn('over')"/></svg>`],
  ['foreignObject html', `<svg ${NS}><foreignObject width="20" height="20"><img xmlns="http://www.w3.org/1999/xhtml" src="LEAK/fo" onerror="__pwn('fo')"/></foreignObject></svg>`],
  ['html namespace elements', `<svg ${NS}><h:iframe xmlns:h="http://www.w3.org/1999/xhtml" src="LEAK/iframe"/><h:div xmlns:h="http://www.w3.org/1999/xhtml" onclick="__pwn('hdiv')">x</h:div></svg>`],
  ['javascript link', `<svg ${NS} ${XL}><a xlink:href="javascript:__pwn('a')"><path ${BOX}/></a><image href="javascript:__pwn('img')"/></svg>`],
  ['animation to script', `<svg ${NS}><set attributeName="onmouseover" to="__pwn('set')"/><animate attributeName="href" to="javascript:__pwn('anim')"/></svg>`],
  ['xml events handler', `<svg ${NS} xmlns:ev="http://www.w3.org/2001/xml-events"><handler ev:event="load">__pwn('handler')</handler></svg>`],
  ['entity made markup', `<!DOCTYPE svg [<!ENTITY x "&lt;img src='LEAK/ent' onerror='__pwn(1)'&gt;">]><svg ${NS}><text>&x;</text></svg>`],
  ['remote image', `<svg ${NS}><image href="LEAK/image.png" width="10" height="10"/></svg>`],
  ['remote use', `<svg ${NS} ${XL}><use xlink:href="LEAK/use.svg#a"/><use href="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIG9ubG9hZD0iX19wd24oJ3VzZScpIi8+#x"/></svg>`],
  ['remote feImage and pattern', `<svg ${NS}><filter id="f"><feImage href="LEAK/fe.png"/></filter><pattern id="p" href="LEAK/p.svg#p"/><path ${BOX} filter="url(LEAK/f.svg#f)"/></svg>`],
  ['presentation url', `<svg ${NS}><path ${BOX} fill="url(LEAK/fill.svg#g)" mask="url(LEAK/mask.svg#m)" clip-path="url(LEAK/clip.svg#c)"/></svg>`],
  ['presentation image-set', `<svg ${NS}><path ${BOX} mask="image-set('LEAK/set.png' 1x)"/><path ${BOX} mask="-webkit-image-set(url(LEAK/wset.png) 1x)"/></svg>`],
  ['escaped presentation url', `<svg ${NS}><path ${BOX} fill="\\75rl(LEAK/escfill.svg#g)"/></svg>`],
  ['style attribute url', `<svg ${NS}><path ${BOX} style="fill:url(LEAK/sattr.svg#g)"/><path ${BOX} style="fill:\\75rl(LEAK/sattr2.svg#g)"/></svg>`],
  ['style import', `<svg ${NS}><style>@import url(LEAK/import.css);</style><style>@import "LEAK/import2.css";</style></svg>`],
  ['escaped import', `<svg ${NS}><style>@\\69mport url(LEAK/escimport.css);</style></svg>`],
  ['escaped url function', `<svg ${NS}><style>.a{fill:\\75rl(LEAK/escurl.svg#x)}</style><path class="a" ${BOX}/></svg>`],
  ['comment-split url', `<svg ${NS}><style>.a{fill:u/**/rl(LEAK/split.svg#x)}</style><path class="a" ${BOX}/></svg>`],
  ['remote url in sheet', `<svg ${NS}><style>path{fill:url(LEAK/sheet.svg#x);cursor:url(LEAK/cursor.png),auto}</style><path ${BOX}/></svg>`],
  ['font face', `<svg ${NS}><style>@font-face{font-family:z;src:url(LEAK/font.woff)}text{font-family:z}</style><text>x</text></svg>`],
  ['image-set in sheet', `<svg ${NS}><style>path{mask-image:image-set(url(LEAK/iset.png) 1x)}</style><path ${BOX}/></svg>`],
  ['namespace rule', `<svg ${NS}><style>@namespace x url(LEAK/ns);</style></svg>`],
  ['global page styles', `<svg ${NS}><style>body{display:none} *{color:red!important;fill:red!important;opacity:.1!important}
    #canvas{transform:scale(0)} .node{visibility:hidden} .text-node{font-size:90px} #node-n2{display:none}
    svg{position:fixed;inset:0} :root{--zoom:9} .frame-label{content:"x"} html{filter:invert(1)}</style><path ${BOX}/></svg>`],
  ['guessed prefixes', `<svg ${NS}><style>#svg1 path, #svg2 path, #svg3 path, .svg1-cls-1, .svg2-cls-1, .svg3-cls-1, .svg4-cls-1 {fill:red;display:none}</style></svg>`],
  ['brace breakout', `<svg ${NS}><style>} body{background:red} #node-n3{display:none} .x{</style></svg>`],
  ['media breakout', `<svg ${NS}><style>@media all { body { display: none } #node-n2 { color: red } }</style><path ${BOX}/></svg>`],
  ['keyframes and property', `<svg ${NS}><style>@keyframes repeat-hint{to{opacity:0}} @property --zoom{syntax:"*";inherits:true;initial-value:9}</style></svg>`],
  ['expression and behaviour', `<svg ${NS}><style>path{width:expression(__pwn('expr'));behavior:url(LEAK/x.htc)}</style><path ${BOX} style="width:expression(__pwn('expr2'))"/></svg>`],
  ['id collision', `<svg ${NS}><style>#node-n2, #canvas, #toast {display:none}</style><g id="node-n2"/><g id="canvas"/><g id="layers-list"/></svg>`],
  ['class collision', `<svg ${NS}><g class="node selected ghost"><path class="handle" ${BOX}/></g></svg>`],
];

/**
 * Markup that must still draw: [name, markup, what to look for]. The check
 * names the element that must have a box and, for references, the element
 * whose target must be found inside the same icon.
 */
export const BENIGN = [
  ['path', `<svg ${NS} viewBox="0 0 24 24" width="24" height="24"><path d="M2 2h20v20H2z" fill="currentColor"/></svg>`, { draws: 'path' }],
  ['gradient', `<svg ${NS} viewBox="0 0 24 24"><defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#f00"/>
    <stop offset="1" stop-color="#00f"/></linearGradient></defs><rect width="24" height="24" fill="url(#g)"/></svg>`, { draws: 'rect', fillRef: 'rect' }],
  ['use', `<svg ${NS} ${XL} viewBox="0 0 24 24"><defs><path id="p" d="M0 0h12v12H0z"/></defs><use href="#p"/>
    <use xlink:href="#p" x="12" y="12"/></svg>`, { draws: 'use' }],
  ['style sheet', `<svg ${NS} viewBox="0 0 24 24"><style>.cls-1{fill:#0a0}</style><path class="cls-1" d="M0 0h24v24H0z"/></svg>`, { draws: 'path', fill: 'rgb(0, 170, 0)' }],
  ['embedded png', `<svg ${NS} viewBox="0 0 2 2"><image width="2" height="2" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="/></svg>`, { draws: 'image' }],
];

/** The samples with LEAK/ pointing at `base` (which ends in "/"). */
export function withLeak(list, base) {
  return list.map(([name, svg, extra]) => [name, svg.replaceAll('LEAK/', base), extra]);
}

/**
 * Script body run in the editor page: arguments[0] the hostile samples,
 * arguments[1] the benign ones, arguments[2] a control address that a plain
 * image of the page itself loads (so the test knows requests are seen at
 * all), then the callback. It draws victims, records their computed style,
 * adds every sample as an icon, waits, and reports.
 */
export const CORPUS_CHECK = `const [hostile, benign, control, done] = arguments;
(async () => {
  window.__pwned = [];
  window.__pwn = (n) => window.__pwned.push(String(n));
  const [st, hist, pages, hk, safe] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js'),
    import('/assets/js/pages.js'), import('/assets/js/hooks.js'), import('/assets/js/svg-safe.js')]);
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const node = (id, type, parentId, f = {}) => ({ id, type, name: id, parentId, children: [], x: 0, y: 0, w: 24, h: 24, visible: true, ...f });
  const victimIcon = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><style>.cls-1{fill:#123456}</style>'
    + '<path class="cls-1" id="a" d="M0 0h24v24H0z"/><circle cx="12" cy="12" r="4" fill="#654321"/></svg>';
  const design = {
    nodes: [
      node('n1', 'frame', null, { w: 300, h: 300, layout: 'stack', children: ['n2', 'n3', 'n4'], fill: '#ffffff' }),
      node('n2', 'text', 'n1', { text: 'victim text', x: 10, y: 10, autoSize: true, typoId: null, color: '#1a1a1a' }),
      node('n3', 'container', 'n1', { x: 10, y: 60, w: 80, h: 40, fill: '#5b8af5' }),
      node('n4', 'icon', 'n1', { x: 10, y: 120, svg: victimIcon, colorId: null }),
      node('n10', 'frame', null, { x: 400, w: 600, h: 600, layout: 'wrap', gapH: 4, gapV: 4, fill: '#ffffff' }),
    ],
  };
  hist.loadDocument(design);
  st.state.activePageId = null;
  st.seedDefaults();
  pages.seedPages();
  hist.saveHistory();
  hk.hooks.render();
  // The start-up toast fades on its own timer; settle it first so only the icons can change anything.
  document.getElementById('toast')?.classList.remove('show');
  await frames();
  await new Promise((r) => setTimeout(r, 300));
  const PROPS = ['display', 'visibility', 'opacity', 'color', 'background-color', 'background-image', 'fill', 'stroke',
    'transform', 'position', 'z-index', 'font-size', 'filter', 'clip-path', 'cursor', 'pointer-events', 'outline-style',
    'width', 'height', 'margin-top', 'padding-top', 'content'];
  const hostileIds = new Set();
  const outside = () => {
    const out = {};
    const els = [document.documentElement, document.body, ...document.querySelectorAll('[id]')];
    const victim = document.querySelector('#node-n4 svg');
    if (victim) [...victim.querySelectorAll('*')].forEach((el, i) => { out['victim:' + i] = el; });
    for (const el of els) {
      const icon = el.closest && el.closest('.node.icon');
      if (icon && hostileIds.has(icon.dataset.id)) continue;
      if (victim && victim.contains(el)) continue;
      out[el === document.documentElement ? 'html' : el === document.body ? 'body' : '#' + el.id] = el;
    }
    const snap = {};
    for (const [k, el] of Object.entries(out)) {
      const cs = getComputedStyle(el);
      snap[k] = PROPS.map((p) => cs.getPropertyValue(p)).join('|');
    }
    return snap;
  };
  const before = outside();
  const img = new Image();
  img.src = control;
  document.body.appendChild(img);
  const all = [...hostile.map(([name, svg]) => ({ name, svg, hostile: true })), ...benign.map(([name, svg, want]) => ({ name, svg, want }))];
  const parent = st.getNode('n10');
  all.forEach((s, i) => {
    s.id = 'n' + (100 + i);
    if (s.hostile) hostileIds.add(s.id);
    st.state.nodes.push(node(s.id, 'icon', 'n10', { svg: s.svg, colorId: null }));
    parent.children.push(s.id);
  });
  hk.hooks.render();
  await frames();
  await new Promise((r) => setTimeout(r, 1500));
  const after = outside();
  const changed = Object.keys(before).filter((k) => k in after && before[k] !== after[k]).map((k) => k + ': ' + before[k] + ' -> ' + after[k]);
  const missing = Object.keys(before).filter((k) => !(k in after));
  const problems = [];
  const SVG = 'http://www.w3.org/2000/svg';
  const check = (name, root) => {
    for (const el of root.querySelectorAll('*')) {
      if (el.namespaceURI !== SVG) problems.push(name + ': ' + el.namespaceURI + ' ' + el.localName);
      for (const a of el.attributes) if (/^on/i.test(a.name)) problems.push(name + ': attribute ' + a.name);
    }
  };
  const drawn = [];
  for (const s of all) {
    const el = document.getElementById('node-' + s.id);
    if (!el) { problems.push(s.name + ': no element'); continue; }
    check(s.name + ' (drawn)', el);
    const out = safe.safeSvg(s.svg);
    const html = new DOMParser().parseFromString('<!DOCTYPE html><body>' + out, 'text/html');
    if (html.body.children.length > (out ? 1 : 0)) problems.push(s.name + ': the HTML parser makes ' + html.body.children.length + ' elements');
    check(s.name + ' (reparsed)', html.body);
    if (s.want) {
      const svg = el.querySelector('svg');
      const target = svg && svg.querySelector(s.want.draws);
      const box = target && target.getBBox();
      let ok = !!(box && box.width > 0 && box.height > 0);
      let note = '';
      if (ok && s.want.fillRef) {
        const ref = /url\\("?#([^")]+)"?\\)/.exec(getComputedStyle(svg.querySelector(s.want.fillRef)).fill);
        ok = !!(ref && svg.querySelector('[id="' + ref[1] + '"]'));
        note = ref ? ref[1] : 'no reference';
      }
      if (ok && s.want.fill) {
        note = getComputedStyle(target).fill;
        ok = note === s.want.fill;
      }
      drawn.push({ name: s.name, ok, note });
    }
  }
  for (const tag of ['img', 'iframe', 'script', 'object', 'embed']) {
    const n = document.querySelectorAll('#canvas ' + tag).length;
    if (n) problems.push(n + ' ' + tag + ' element(s) on the canvas');
  }
  const resources = performance.getEntriesByType('resource').map((e) => e.name);
  done({ pwned: window.__pwned, changed, missing, problems, drawn, resources, compared: Object.keys(before).length });
})().catch((e) => done({ error: String(e && e.stack || e) }));`;

/** Icon markup whose links nest `levels` deep, each level a group of ten `use` of the one below: 10^levels copies of one path. */
export function useBomb(levels) {
  let s = `<svg ${NS} viewBox="0 0 24 24"><defs><path id="l0" d="M0 0h1v1z"/>`;
  for (let i = 1; i <= levels; i++) s += `<g id="l${i}">${`<use href="#l${i - 1}" x="0.1"/>`.repeat(10)}</g>`;
  return `${s}</defs><use href="#l${levels}"/></svg>`;
}

/** Icon markup whose clip paths nest `levels` deep, each level ten shapes clipped by the level below: 10^levels clips. */
export function clipBomb(levels) {
  let s = `<svg ${NS} viewBox="0 0 24 24"><defs><clipPath id="c0"><rect width="24" height="24"/></clipPath>`;
  for (let i = 1; i <= levels; i++) s += `<clipPath id="c${i}">${`<rect width="24" height="24" clip-path="url(#c${i - 1})"/>`.repeat(10)}</clipPath>`;
  return `${s}</defs><rect width="24" height="24" clip-path="url(#c${levels})"/></svg>`;
}

/** Icon markup whose markers nest `levels` deep, each a path of thirty vertices with the level below at every one: 30^levels markers. */
export function markerBomb(levels) {
  const d = `M0 0${' l0.01 0.01'.repeat(30)}`;
  let s = `<svg ${NS} viewBox="0 0 24 24"><defs><marker id="k0"><path d="M0 0h1v1z"/></marker>`;
  for (let i = 1; i <= levels; i++) s += `<marker id="k${i}" overflow="visible"><path d="${d}" stroke="#000" marker-mid="url(#k${i - 1})"/></marker>`;
  return `${s}</defs><path d="${d}" stroke="#000" marker-mid="url(#k${levels})"/></svg>`;
}

/** The bombs `linkedIconsDesign` holds, by node id: 10^4 `use`, 10^4 clip paths, 30^3 markers. */
export const BOMB_IDS = ['bomb', 'clipBomb', 'markerBomb'];

/** A frame holding a plain icon (`benign`), an icon within the link budget (`reuse`, 21 `use`) and the bombs of `BOMB_IDS`. */
export function linkedIconsDesign() {
  const node = (id, type, parentId, f = {}) => ({ id, type, name: id, parentId, children: [], x: 0, y: 0, w: 48, h: 48, visible: true, ...f });
  return {
    nodes: [
      node('f', 'frame', null, { w: 400, h: 200, layout: 'stack', fill: '#ffffff', children: ['benign', 'reuse', ...BOMB_IDS] }),
      node('benign', 'icon', 'f', { x: 10, y: 10, colorId: null, svg: `<svg ${NS} viewBox="0 0 24 24"><path d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z"/></svg>` }),
      node('reuse', 'icon', 'f', { x: 70, y: 10, colorId: null, svg: useBomb(2) }),
      node('bomb', 'icon', 'f', { x: 130, y: 10, colorId: null, svg: useBomb(4) }),
      node('clipBomb', 'icon', 'f', { x: 190, y: 10, colorId: null, svg: clipBomb(4) }),
      node('markerBomb', 'icon', 'f', { x: 250, y: 10, colorId: null, svg: markerBomb(3) }),
    ],
  };
}

/** Asserts what LINKED_ICONS_CHECK reported: the plain icon draws, the reuse keeps every `use`, each bomb is an empty box. */
export function assertLinkedIcons(drawn) {
  assert.ok(drawn.benign > 10, 'the benign icon draws');
  assert.equal(drawn.reuse, 10 + 10 + 1, 'an icon within the link budget keeps every use');
  BOMB_IDS.forEach((id, k) => {
    const [box, inside] = drawn.bombs[k];
    assert.ok(box > 0, `${id} keeps its box on the canvas`);
    assert.equal(inside, 0, `${id} draws nothing inside it`);
  });
}

/**
 * Script body run in the editor page after `linkedIconsDesign` was loaded:
 * waits for two painted frames (the page answers only once the canvas is
 * drawn), then calls the last argument with what each icon drew.
 */
export const LINKED_ICONS_CHECK = `const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => {
  const box = (id) => document.getElementById('node-' + id);
  const path = box('benign') && box('benign').querySelector('svg path');
  done({
    benign: path ? path.getBBox().width : 0,
    reuse: box('reuse') ? box('reuse').querySelectorAll('svg use').length : -1,
    // Each bomb: [the width of its box, how many elements it holds].
    bombs: ${JSON.stringify(BOMB_IDS)}.map((id) => (box(id) ? [box(id).getBoundingClientRect().width, box(id).querySelectorAll('*').length] : [0, -1])),
  });
}));`;
