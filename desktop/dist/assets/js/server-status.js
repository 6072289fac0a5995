// Watch on the web service's health. When a call cannot reach the service,
// one shared health check decides whether the service is down; if it is, a
// full-page cover says so, counts down to the next check and tries again,
// and when the service answers again the page recovers (by default: reload).
//
// Nothing here touches the page until a check finds the service down.
// Any sign that the service answers again ends the cover at once: a health
// check, a successful call, or the in-page event `server:answered` (the
// collaboration socket fires it when it opens).
//
// Loading this module also connects the service client's failures to the
// page: a failed call asks this watch whether the service is down, and its
// error text is shown as a toast.
import { installFetcherGlobal, setFetchNotices } from './fetcher.js';
import { toast } from './toast.js';

/** A health check gives up after this long and counts as down. */
export const CHECK_TIMEOUT_MS = 8000;
/** Seconds between checks while the cover is shown. */
export const RETRY_SECONDS = 60;

/** True while the cover is shown (the service is known to be down). */
export let serverIsDown = false;

// The watch and its cover, for the page's life.
const cover = {
  inFlight: null, // the health check running now; every caller joins it
  options: { detail: '', onRecover: null }, // what watchServer was given, merged
  screen: null, // the cover's elements, built the first time it shows
  countdown: null, // the interval counting down to the next check
  dueAt: 0, // when the cover checks again (ms)
  onlineBound: false, // the browser's `online` is listened to once
  screenChecking: false, // a check from the cover runs; another waits for it to end
  // Counts the signs of the service answering; a check that started before
  // the latest one cannot call the service down.
  answers: 0,
  answeredBound: false, // `server:answered` is listened to once
};

const CLOUD_OFF =
  '<svg viewBox="0 0 24 24" width="56" height="56" fill="none" stroke="currentColor" stroke-width="1.6" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M7 18h10.5a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.7 9.2 4.4 4.4 0 0 0 7 18z"/>' +
  '<path d="M3 3l18 18"/></svg>';

/** True for the statuses that mean the service itself may be down: none (-1), 502, 503, 504. */
export function isServerDownStatus(status) {
  return status === -1 || status === 502 || status === 503 || status === 504;
}

function base() {
  return (typeof window !== 'undefined' && window.projectDomain) || '';
}

async function healthy() {
  const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = ctrl ? setTimeout(() => ctrl.abort(), CHECK_TIMEOUT_MS) : null;
  try {
    const res = await fetch(`${base()}/api/v1/health`, { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
    // Read to the end: an answer left unread keeps its request open in the browser.
    await res.text().catch(() => '');
    return res.status >= 200 && res.status <= 299;
  } catch {
    return false;
  } finally {
    if (timer) clearTimeout(timer);
  }
}

/** Runs (or joins) the health check; down shows the cover, up while it is shown recovers. Resolves to up. */
export function checkServer() {
  if (!cover.inFlight) {
    const seen = cover.answers;
    cover.inFlight = healthy().then((healthUp) => {
      cover.inFlight = null;
      const up = healthUp || cover.answers !== seen;
      if (!up) showScreen();
      else if (serverIsDown) recover();
      return up;
    });
  }
  return cover.inFlight;
}

/** What a failed call asks: false at once while the cover is shown, else the answer of a check. */
export function reportUnreachable() {
  if (serverIsDown) return Promise.resolve(false);
  return checkServer();
}

function showErrorToast(text) {
  if (typeof document !== 'undefined') toast.error(text);
}

/** The service was seen answering (a call succeeded, a socket opened): the cover, when shown, goes at once. */
export function serviceAnswered() {
  cover.answers += 1;
  if (serverIsDown) recover();
}

setFetchNotices({ showError: showErrorToast, reportUnreachable, answered: serviceAnswered });

/**
 * Starts watching: merges {detail, onRecover}, checks at once, re-checks
 * when the browser is back online and stands down on `server:answered`. Every page starts the watch as it loads,
 * so this is also where `window.Fetcher` is set for scripts that are not modules.
 */
export function watchServer(opts = {}) {
  installFetcherGlobal();
  cover.options = { ...cover.options, ...opts };
  if (!cover.onlineBound && typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    cover.onlineBound = true;
    window.addEventListener('online', () => {
      if (serverIsDown) checkFromScreen();
    });
  }
  if (!cover.answeredBound && typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
    cover.answeredBound = true;
    document.addEventListener('server:answered', () => serviceAnswered());
  }
  return checkServer();
}

function hasDom() {
  return typeof document !== 'undefined' && document.body;
}

function buildScreen() {
  const root = document.createElement('div');
  root.className = 'server-down-screen';
  root.setAttribute('role', 'alertdialog');
  root.setAttribute('aria-modal', 'true');
  root.setAttribute('aria-labelledby', 'server-down-title');
  const card = document.createElement('div');
  card.className = 'server-card';
  const icon = document.createElement('div');
  icon.className = 'server-icon';
  icon.innerHTML = CLOUD_OFF;
  const title = document.createElement('h2');
  title.id = 'server-down-title';
  title.textContent = 'Brimvale’s server is down';
  const line = document.createElement('p');
  line.textContent = 'We’re working on it and it’ll be back soon.';
  const detail = document.createElement('p');
  detail.className = 'server-detail';
  const status = document.createElement('p');
  status.className = 'server-status';
  status.setAttribute('aria-live', 'polite');
  const spinner = document.createElement('span');
  spinner.className = 'spinner';
  spinner.hidden = true;
  const text = document.createElement('span');
  text.className = 'server-status-text';
  status.append(spinner, document.createTextNode(' '), text);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-primary';
  button.textContent = 'Try again now';
  button.addEventListener('click', () => checkFromScreen());
  card.append(icon, title, line, detail, status, button);
  root.append(card);
  return { root, detail, spinner, text, button };
}

// The cover is modal: Tab never leaves its button.
function trapTab(ev) {
  if (ev.key === 'Tab' && cover.screen) {
    ev.preventDefault();
    cover.screen.button.focus();
  }
}

function setStatus(message, busy) {
  if (!cover.screen) return;
  cover.screen.text.textContent = message;
  cover.screen.spinner.hidden = !busy;
}

function showScreen() {
  if (serverIsDown) return;
  serverIsDown = true;
  if (!hasDom()) return;
  if (!cover.screen) cover.screen = buildScreen();
  cover.screen.detail.textContent = cover.options.detail || '';
  cover.screen.detail.hidden = !cover.options.detail;
  cover.screen.button.disabled = false;
  if (!cover.screen.root.isConnected) document.body.append(cover.screen.root);
  document.body.classList.add('server-down');
  document.addEventListener('keydown', trapTab, true);
  cover.screen.button.focus();
  startCountdown();
}

function stopCountdown() {
  if (cover.countdown) clearInterval(cover.countdown);
  cover.countdown = null;
}

function startCountdown() {
  stopCountdown();
  cover.dueAt = Date.now() + RETRY_SECONDS * 1000;
  const tick = () => {
    const left = Math.ceil((cover.dueAt - Date.now()) / 1000);
    if (left <= 0) checkFromScreen();
    else setStatus(`Checking again in ${left}s`, false);
  };
  tick();
  cover.countdown = setInterval(tick, 1000);
}

async function checkFromScreen() {
  if (cover.screenChecking) return;
  cover.screenChecking = true;
  stopCountdown();
  setStatus('Checking…', true);
  if (cover.screen) cover.screen.button.disabled = true;
  try {
    const up = await checkServer();
    if (!up && serverIsDown) {
      if (cover.screen) cover.screen.button.disabled = false;
      startCountdown();
    }
  } finally {
    cover.screenChecking = false;
  }
}

function recover() {
  serverIsDown = false;
  stopCountdown();
  if (!hasDom()) {
    if (cover.options.onRecover) cover.options.onRecover();
    return;
  }
  if (cover.options.onRecover) {
    if (cover.screen) cover.screen.root.remove();
    document.body.classList.remove('server-down');
    document.removeEventListener('keydown', trapTab, true);
    cover.options.onRecover();
    return;
  }
  setStatus('Back up — reloading…', true);
  if (cover.screen) cover.screen.button.disabled = true;
  if (typeof location !== 'undefined' && typeof location.reload === 'function') location.reload();
}
