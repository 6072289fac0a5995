// What every view of the dashboard shares: its one-line notice, a small
// element builder, and the ways off the page (the editor, sign in).
// Importing it touches nothing.

/** How long a dashboard notice stays, in ms. */
export const TOAST_MS = 2400;

let toastTimer = null;

/** The dashboard's own one-line notice: shows `text` until 2,400 ms after the last one. */
export function notify(text) {
  const el = typeof document === 'undefined' ? null : document.getElementById('home-toast');
  if (!el) return;
  el.textContent = String(text ?? '');
  el.classList.add('show');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.remove('show');
  }, TOAST_MS);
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
