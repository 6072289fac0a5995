// The page's XML parser for tests under node: the icon sanitiser and the SVG
// rules take DOMParser and XMLSerializer from the global scope, where a page
// has them; jsdom's stand in.
import { before, after } from 'node:test';
import { JSDOM } from 'jsdom';

/**
 * Lends jsdom's DOMParser and XMLSerializer to globalThis for the enclosing
 * suite (or the whole file, called at its top) and takes them back after it.
 * Returns an object whose `window` is that jsdom window while the suite runs.
 */
export function lendXmlParser() {
  const dom = { window: null };
  before(() => {
    dom.window = new JSDOM('<!DOCTYPE html><body></body>').window;
    globalThis.DOMParser = dom.window.DOMParser;
    globalThis.XMLSerializer = dom.window.XMLSerializer;
  });
  after(() => {
    delete globalThis.DOMParser;
    delete globalThis.XMLSerializer;
    dom.window.close();
  });
  return dom;
}
