// The export gate: every naming check of the document in one place, so the
// export button, the export dialog and Claude's export tool agree. The screen
// and section rules live here too; the inspector re-exports them.

import { state } from './state.js';
import { anyModelError, anyEnumError } from './models.js';
import { anyColorError } from './colors.js';
import { anyTypoError } from './typography.js';
import { anyProviderError } from './api.js';

/** Problem with a frame or section name (trimmed), or null. */
export function frameNameError(name) {
  const n = String(name ?? '').trim();
  if (!n) return 'Name can’t be empty';
  if (/\s/.test(n)) return 'No spaces — use snake_case, e.g. home_page';
  if (/[A-Z]/.test(n)) return 'Lowercase only — use snake_case, e.g. home_page';
  if (/^[0-9]/.test(n)) return 'Can’t start with a number';
  if (!/^[a-z_][a-z0-9_]*$/.test(n)) return 'Use snake_case, e.g. home_page';
  return null;
}

/** Problem with a route (trimmed), or null; empty and "/" pass. */
export function routeError(route) {
  const r = String(route ?? '').trim();
  if (r === '' || r === '/') return null;
  if (/\s/.test(r)) return 'No spaces — use dashes, e.g. /user-profile';
  if (/[A-Z]/.test(r)) return 'Lowercase only, e.g. /user-profile';
  if (!/^\/?[a-z0-9]+(?:-[a-z0-9]+)*(?:\/[a-z0-9]+(?:-[a-z0-9]+)*)*$/.test(r)) {
    return 'Use dashed-case, e.g. /user-profile';
  }
  return null;
}

/** The route a frame is exported under: its own route, else one made from its name. */
export function routeOf(frame) {
  const own = String(frame?.routePath ?? '').trim();
  if (own) return own;
  const slug = String(frame?.name ?? '').toLowerCase().trim()
    .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return '/' + (slug || 'screen');
}

/** True while any frame (nested ones too) or section breaks the name or route rules. */
export function anyFrameError(nodes = state.nodes) {
  for (const n of nodes || []) {
    if (!n) continue;
    if (n.type === 'frame') {
      if (frameNameError(n.name) || routeError(routeOf(n))) return true;
    } else if (n.type === 'section') {
      if (frameNameError(n.name)) return true;
    }
  }
  return false;
}

/** True when any area of the document has a naming problem that blocks the export. */
export function anyError() {
  return anyModelError() || anyEnumError() || anyColorError() || anyTypoError()
    || anyProviderError() || anyFrameError();
}

/** Marks the export button while the gate is closed; it is never disabled, so its tooltip shows. */
export function updateExportButton(doc = globalThis.document) {
  const btn = doc?.getElementById('btn-export-code');
  if (!btn) return;
  const bad = anyError();
  btn.classList.toggle('has-error', bad);
  btn.setAttribute('data-tooltip', bad ? 'Fix errors to export' : 'Export');
}
