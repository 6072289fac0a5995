// What every view of the dashboard shares: its notice (a plain toast of the
// page's one toast stack), a small element builder, and the ways off the
// page (the editor, sign in). Importing it touches nothing.
import { toast } from './toast.js';

/** How long a dashboard notice stays, in ms. */
export const TOAST_MS = 2400;

/** Shows `text` (null or undefined as empty) as a plain notice for 2,400 ms; nothing without a page. */
export function notify(text) {
  if (typeof document === 'undefined') return;
  toast.info(String(text ?? ''), { duration: TOAST_MS });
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
