// A fresh jsdom page installed as the global document for one test.
import { JSDOM } from 'jsdom';

export function installDom(html = '<!DOCTYPE html><html><head></head><body></body></html>') {
  const dom = new JSDOM(html, { url: 'http://127.0.0.1/editor.html', pretendToBeVisual: true });
  const saved = {};
  const names = ['window', 'document', 'Event', 'KeyboardEvent', 'MouseEvent', 'HTMLElement', 'matchMedia'];
  for (const name of names) saved[name] = Object.getOwnPropertyDescriptor(globalThis, name);
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.Event = dom.window.Event;
  globalThis.KeyboardEvent = dom.window.KeyboardEvent;
  globalThis.MouseEvent = dom.window.MouseEvent;
  globalThis.HTMLElement = dom.window.HTMLElement;
  return {
    dom,
    window: dom.window,
    document: dom.window.document,
    restore() {
      for (const name of names) {
        if (saved[name]) Object.defineProperty(globalThis, name, saved[name]);
        else delete globalThis[name];
      }
      dom.window.close();
    },
  };
}

export function key(target, k) {
  const ev = new target.ownerDocument.defaultView.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  target.dispatchEvent(ev);
  return ev;
}

export function mouse(target, type) {
  const ev = new target.ownerDocument.defaultView.MouseEvent(type, { bubbles: true, cancelable: true });
  target.dispatchEvent(ev);
  return ev;
}
