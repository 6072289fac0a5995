// Sign-in page entry. Signing in through the web service arrives with the
// accounts capability; until then the page says so and leads back.
import { installToastGlobal } from './toast.js';
import { brandMark } from './utils.js';

export const NOT_YET = 'Signing in is not part of this Brimvale build yet. You can still design in a scratch project.';

/** The address to return to: the `next` parameter when it stays on this origin, else the dashboard. */
export function nextAddress(search, origin) {
  const next = new URLSearchParams(search).get('next');
  if (!next) return '/dashboard.html';
  try {
    // Compared by scheme and host: a custom scheme's origin reads as "null".
    const base = new URL(origin + '/');
    const url = new URL(next, base);
    const same = url.protocol === base.protocol && url.host === base.host;
    return same ? url.pathname + url.search + url.hash : '/dashboard.html';
  } catch {
    return '/dashboard.html';
  }
}

/** Fills `root` with the notice card. */
export function renderAuth(root, back) {
  const doc = root.ownerDocument;
  const card = doc.createElement('div');
  card.className = 'auth-card';
  const head = brandMark(doc, 'auth-head');
  const note = doc.createElement('p');
  note.id = 'auth-note';
  note.textContent = NOT_YET;
  const link = doc.createElement('a');
  link.className = 'btn btn-primary';
  link.id = 'auth-back';
  link.href = back;
  link.textContent = 'Back';
  card.append(head, note, link);
  root.replaceChildren(card);
}

if (typeof document !== 'undefined' && document.getElementById?.('auth')) {
  installToastGlobal();
  renderAuth(document.getElementById('auth'), nextAddress(location.search, location.origin));
}
