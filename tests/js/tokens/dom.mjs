// A jsdom page with the editor's board elements, installed as the global
// document for one test; restore() puts the globals back.
import { JSDOM } from 'jsdom';

const BODY = `
<button id="btn-export-code" data-tooltip="Export"></button>
<div id="theme-switch"></div>
<div id="color-panel"></div><div id="typo-panel"></div>
<div id="model-board"></div><div id="mock-board"></div><div id="api-board"></div>
<div id="color-board"></div><div id="typo-board"></div>
<div id="font-modal" hidden><div class="box"><button id="font-close">×</button><div id="font-cats"></div>
<input id="font-search"><div id="font-results"></div></div></div>`;

export function installDom() {
  const dom = new JSDOM(`<!DOCTYPE html><html><head></head><body>${BODY}</body></html>`, { pretendToBeVisual: true });
  const names = ['window', 'document', 'Event', 'CustomEvent'];
  const saved = Object.fromEntries(names.map((n) => [n, Object.getOwnPropertyDescriptor(globalThis, n)]));
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.Event = dom.window.Event;
  globalThis.CustomEvent = dom.window.CustomEvent;
  return {
    window: dom.window,
    document: dom.window.document,
    restore() {
      for (const n of names) {
        if (saved[n]) Object.defineProperty(globalThis, n, saved[n]);
        else delete globalThis[n];
      }
      dom.window.close();
    },
  };
}

/** Types a value into a field: sets it and fires input. */
export function type(el, value) {
  el.focus();
  el.value = value;
  el.dispatchEvent(new el.ownerDocument.defaultView.Event('input', { bubbles: true }));
}

/** Fires change, as leaving the field does. */
export function change(el) {
  el.dispatchEvent(new el.ownerDocument.defaultView.Event('change', { bubbles: true }));
}

export function click(el) {
  el.dispatchEvent(new el.ownerDocument.defaultView.MouseEvent('click', { bubbles: true, cancelable: true }));
}
