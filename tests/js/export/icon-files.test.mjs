// Icon files in the Flutter export: whatever markup a document holds (from a
// paste before it was cleaned, a design file, a collaborator), the file
// written to assets/icons/ is the sanitised drawing, never script.
import test from 'node:test';
import assert from 'node:assert/strict';
import { buildExport, iconFile, EMPTY_ICON } from '../../../desktop/dist/assets/js/codegen.js';
import { iconAssetPath } from '../../../desktop/dist/assets/js/widgetgen.js';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';
import { doc, tree, flat } from './fixtures.mjs';

const dom = lendXmlParser();

const NS = 'xmlns="http://www.w3.org/2000/svg"';
const HOSTILE = `<svg ${NS} xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 24 24" onload="alert(1)">
  <script>alert(2)</script><script xlink:href="https://evil.example/x.js"/>
  <foreignObject><body xmlns="http://www.w3.org/1999/xhtml"><img src="x" onerror="alert(3)"/></body></foreignObject>
  <a href="javascript:alert(4)"><path d="M0 0h4v4z"/></a>
  <set attributeName="onmouseover" to="alert(5)"/>
  <image href="https://evil.example/track.png"/>
  <path id="p" d="M2 2h20v20H2z" fill="currentColor" onclick="alert(6)"/><use href="#p"/></svg>`;
const BOMB = `<svg ${NS}><defs><path id="l0" d="M0 0h1v1z"/>${[1, 2, 3, 4, 5].map((i) => `<g id="l${i}">${`<use href="#l${i - 1}"/>`.repeat(10)}</g>`).join('')}</defs><use href="#l5"/></svg>`;

function exportIcons(icons) {
  const screen = tree('frame', { id: 's', name: 'home', pageId: 'pg1', layout: 'column', routePath: '/home', isInitial: true },
    icons.map((svg, i) => tree('icon', { id: `i${i}`, svg, w: 24, h: 24 })));
  const d = doc({ nodes: flat(screen) });
  const { files } = buildExport(d, null, {});
  return icons.map((svg, i) => files.find((f) => f.name === iconAssetPath(d.nodes.find((n) => n.id === `i${i}`))).content);
}

test('an exported icon holds the drawing and nothing that runs, loads or animates', () => {
  const [file] = exportIcons([HOSTILE]);
  assert.doesNotMatch(file, /script|onload|onclick|onerror|onmouseover|foreignObject|javascript|evil\.example|<a[\s>]|<set[\s>]|<image/i);
  const root = new dom.window.DOMParser().parseFromString(file, 'image/svg+xml').documentElement;
  assert.equal(root.localName, 'svg');
  assert.equal(root.getAttribute('viewBox'), '0 0 24 24');
  assert.equal(root.querySelector('path[id="p"]').getAttribute('fill'), 'currentColor');
  assert.equal(root.querySelector('use').getAttribute('href'), '#p', 'references keep their own names in the file');
});

test('markup the canvas would not draw exports as an empty drawing', () => {
  const cases = [
    ['a use bomb', BOMB],
    ['no SVG namespace', '<svg onload="alert(1)"><path d="M0 0"/></svg>'],
    ['not well-formed', `<svg ${NS}><script>alert(1)</script><path`],
    ['HTML', '<html><body><script>alert(1)</script></body></html>'],
  ];
  const files = exportIcons(cases.map(([, svg]) => svg));
  cases.forEach(([name], i) => assert.equal(files[i], EMPTY_ICON, name));
});

test('without an XML parser to check it, no icon markup is written', () => {
  const Parser = globalThis.DOMParser;
  delete globalThis.DOMParser;
  try {
    assert.equal(iconFile(`<svg ${NS}><path d="M0 0"/></svg>`), EMPTY_ICON);
  } finally {
    globalThis.DOMParser = Parser;
  }
  const clean = iconFile(`<svg ${NS}><path d="M0 0"/></svg>`);
  assert.match(clean, /<path d="M0 0"\/>/);
  assert.equal(iconFile(clean), clean, 'an icon stored clean is written as it is');
});
