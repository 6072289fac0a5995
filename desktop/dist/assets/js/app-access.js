// The access screens of the editor page: the cover it shows instead of a
// project the person may not open (signing in, a turned-off link, a project
// that is gone, access denied or asked for, a document the canvas cannot
// draw) and the cover of a project that failed to load. Built when shown;
// nothing happens on import.

import { showToast } from './utils.js';
import { requestAccess } from './projects.js';
import { TEXTS, ACCESS_SCREENS, signInHref, accessActions } from './app-rules.js';

function actionLink(text, href, primary = false) {
  const a = document.createElement('a');
  a.className = primary ? 'btn btn-primary' : 'btn';
  a.href = href;
  a.textContent = text;
  return a;
}

const backToDashboard = () => actionLink(TEXTS.allProjects, '/dashboard.html');

function fillGate(card, kind, actions, title = null) {
  const screen = ACCESS_SCREENS[kind];
  const icon = document.createElement('img');
  icon.className = 'access-icon';
  icon.alt = '';
  icon.src = `/assets/icons/access/${screen.icon}.svg`;
  const h1 = document.createElement('h1');
  h1.textContent = title || screen.title;
  const line = document.createElement('p');
  line.textContent = screen.line;
  const row = document.createElement('div');
  row.className = 'access-actions';
  row.append(...actions);
  card.replaceChildren(icon, h1, line, ...(actions.length ? [row] : []));
  card.dataset.kind = kind;
}

async function askForAccess(card, button, id) {
  button.disabled = true;
  button.textContent = TEXTS.sending;
  const r = await requestAccess(id);
  if (r.ok) {
    fillGate(card, 'sent', [backToDashboard()]);
  } else if (r.status === 409) {
    const reload = document.createElement('button');
    reload.type = 'button';
    reload.className = 'btn btn-primary';
    reload.textContent = 'Reload';
    reload.addEventListener('click', () => location.reload());
    fillGate(card, 'pending', [reload, backToDashboard()], r.error || null);
  } else {
    button.disabled = false;
    button.textContent = TEXTS.requestAccess;
    showToast(r.error || TEXTS.requestFailed);
  }
}

// The page's cover and its card, not yet on the page; `role` is the dialog's role.
function coverGate(role) {
  const gate = document.createElement('div');
  gate.className = 'access-gate';
  gate.setAttribute('role', role);
  gate.setAttribute('aria-modal', 'true');
  const card = document.createElement('div');
  card.className = 'access-card card glass';
  gate.append(card);
  return { gate, card };
}

/** Covers the page with an access screen ("signin", "link", "notfound", "denied", or "many", "deep" and "loop" for a document it can't draw). */
export function showAccess(kind, id = null) {
  const { gate, card } = coverGate('dialog');
  const actions = accessActions(kind, id).map((way) => {
    if (way === 'signin') return actionLink('Sign in', signInHref(id), true);
    if (way === 'back') return backToDashboard();
    const ask = document.createElement('button');
    ask.type = 'button';
    ask.className = 'btn btn-primary access-request';
    ask.textContent = TEXTS.requestAccess;
    ask.addEventListener('click', () => askForAccess(card, ask, id));
    return ask;
  });
  fillGate(card, kind, actions);
  document.body.append(gate);
  document.body.dataset.boot = 'gate';
}

/**
 * Covers the page of a project that failed to load: the service's reason
 * (none: no detail line), "Try again" running `load` once more in place, and
 * the way back to the dashboard. `load` resolves like a project boot: {failed,
 * error} shows the new reason, anything else takes the cover away and hands
 * a loaded project to `loaded`.
 */
export function showLoadFailed(reason, { load, loaded: onLoaded }) {
  const { gate, card } = coverGate('alertdialog');
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn btn-primary access-retry';
  retry.textContent = TEXTS.tryAgain;
  const fill = (why) => {
    fillGate(card, 'failed', [retry, backToDashboard()]);
    const detail = document.createElement('p');
    detail.className = 'access-detail';
    detail.textContent = why || '';
    detail.hidden = !why;
    card.querySelector('.access-actions').before(detail);
  };
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    retry.textContent = TEXTS.trying;
    const loaded = await load();
    retry.disabled = false;
    retry.textContent = TEXTS.tryAgain;
    if (loaded?.failed) {
      fill(loaded.error);
      retry.focus();
      return;
    }
    // Loaded, or another screen (or the sign-in page) took over.
    gate.remove();
    if (loaded) onLoaded(loaded);
  });
  fill(reason);
  document.body.append(gate);
  document.body.dataset.boot = 'failed';
  retry.focus();
}
