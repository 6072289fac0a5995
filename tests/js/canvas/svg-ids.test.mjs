// A drawn icon's own ids: a sanitised copy moved to a prefix of its own, with
// every reference moved along and nothing else touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { safeSvgElement, SVG_NS } from '../../../desktop/dist/assets/js/svg-safe.js';
import { retagIcon } from '../../../desktop/dist/assets/js/svg-ids.js';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';

lendXmlParser();
const doc = new JSDOM('<!DOCTYPE html><body></body>').window.document;
const attrs = (root) => [root, ...root.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => `${a.localName}=${a.value}`));

test('a retagged copy moves every id, class, link, url() and style-sheet reference, and nothing else', () => {
  const markup = `<svg xmlns="${SVG_NS}" xmlns:xlink="http://www.w3.org/1999/xlink"><style>.dot { fill: url(#grad); } #bar, #bar2 { opacity: .5 }</style>`
    + '<linearGradient id="grad"/><rect id="bar" class="dot big" fill="url(#grad)" stroke="#fff"/>'
    + '<use href="#bar"/><use xlink:href="#grad"/><text>#svg1-x .svg1 url(#grad)</text></svg>';
  const plain = safeSvgElement(markup, doc);
  const p = plain.id;
  assert.match(p, /^svg[0-9]+$/);
  const q = `${p}_7`;
  const tagged = retagIcon(safeSvgElement(markup, doc), 7);
  assert.equal(tagged.id, q);
  assert.deepEqual(attrs(tagged), attrs(plain).map((a) => a.split(p).join(q)));
  assert.ok(attrs(tagged).includes(`fill=url(#${q}-grad)`));
  assert.ok(attrs(tagged).includes(`href=#${q}-bar`));
  assert.ok(attrs(tagged).includes('stroke=#fff'));
  assert.equal(tagged.querySelector('style').textContent, plain.querySelector('style').textContent.split(p).join(q));
  assert.equal(tagged.querySelector('text').textContent, '#svg1-x .svg1 url(#grad)', 'text is drawn as written');
  // The cached tree is untouched: a later copy has the shared prefix again.
  assert.equal(safeSvgElement(markup, doc).id, p);
});

test('another prefix that starts the same is not touched, and a root without a sanitiser prefix stays as it is', () => {
  const root = doc.createElementNS(SVG_NS, 'svg');
  root.setAttribute('id', 'svg1');
  const inner = doc.createElementNS(SVG_NS, 'rect');
  inner.setAttribute('id', 'svg12-a');
  inner.setAttribute('fill', 'url(#svg12-g)');
  root.appendChild(inner);
  retagIcon(root, 3);
  assert.deepEqual(attrs(root), ['id=svg1_3', 'id=svg12-a', 'fill=url(#svg12-g)']);
  const odd = doc.createElementNS(SVG_NS, 'svg');
  odd.setAttribute('id', 'logo');
  assert.deepEqual(attrs(retagIcon(odd, 3)), ['id=logo']);
  assert.equal(retagIcon(null, 3), null);
});
