// What every view of the dashboard shares: its one-line notice, a small
// element builder, and the ways off the page (the editor, sign in).
// Importing it touches nothing.
import { oneLineNotice } from './toast.js';

/** How long a dashboard notice stays, in ms. */
export const TOAST_MS = 2400;

const homeToast = oneLineNotice(() => (typeof document === 'undefined' ? null : document.getElementById('home-toast')), TOAST_MS);

/** The dashboard's own one-line notice: shows `text` until 2,400 ms after the last one; nothing on a page without `#home-toast`. */
export function notify(text) {
  homeToast(text);
}

/** A new element with an optional class and text; no text leaves it empty. */
export function make(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

/** Leaves the dashboard for `url`. */
export const go = (url) => location.assign(url);

/** Leaves for the sign-in page, as every view does without a session or on a 401. */
export const signIn = () => go('/auth.html');
