// The dashboard's "App updates" card. In the desktop app it shows the running
// version, checks quietly for a newer release when the dashboard opens and
// again on request, and installs on request while the download's progress
// fills a bar. In a plain browser there is no desktopApi and the card stays
// hidden.
//
// Checking and installing share one busy flag: a click while either runs is
// ignored. The release notes are the update feed's text and go in as text.
// The page subscribes to `update-progress` before it asks for the install, so
// no progress event can arrive unheard.

export const FIRST_STATUS = 'Checks for a new version when the app starts';
export const CHECKING = 'Checking for updates…';
export const LATEST = 'You’re on the latest version';
export const DOWNLOADING = 'Downloading the update…';
export const INSTALLING = 'Installing — Brimvale will restart';
export const BADGE_TITLE = 'An update is available';
export const PROGRESS_EVENT = 'update-progress';

/** The percentage a progress payload shows: null when its total is missing, null or 0; else downloaded ÷ total × 100 rounded half up, at most 100. */
export function progressPercent(payload) {
  const total = payload?.total;
  if (typeof total !== 'number' || !(total > 0)) return null;
  const downloaded = Number(payload.downloaded) || 0;
  return Math.min(100, Math.floor((downloaded / total) * 100 + 0.5));
}

/** The status line while downloading: the percentage below 100, the restart notice at 100. */
export function progressStatus(percent) {
  return percent >= 100 ? INSTALLING : `${DOWNLOADING} ${percent}%`;
}

/** The status line's class: "acct-row-sub", then the kind ("error" or "available") when there is one. */
export function statusClass(kind) {
  return kind ? `acct-row-sub ${kind}` : 'acct-row-sub';
}

/** What a check result shows: the badge text, whether the release block shows, its heading and notes (trimmed; '' when none). */
export function releaseView(result) {
  if (!result || result.available !== true) return { badge: '', visible: false, title: '', notes: '' };
  const notes = typeof result.notes === 'string' ? result.notes.trim() : '';
  return { badge: '1', visible: true, title: `Version ${result.version} is available`, notes };
}

/** The text a rejection shows: the desktop side's text unchanged. */
export function rejectionText(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

function elements(doc) {
  const get = (id) => doc.getElementById(id);
  return {
    card: get('update-card'),
    badge: get('update-badge'),
    version: get('app-version'),
    status: get('update-status'),
    check: get('update-check'),
    available: get('update-available'),
    title: get('update-title'),
    notes: get('update-notes'),
    track: get('update-progress'),
    bar: get('update-progress-bar'),
    install: get('update-install'),
  };
}

function setStatus(els, text, kind) {
  if (!els.status) return;
  els.status.textContent = text;
  els.status.className = statusClass(kind);
}

function showRelease(els, result) {
  const view = releaseView(result);
  if (els.badge) {
    els.badge.textContent = view.badge;
    els.badge.hidden = !view.badge;
  }
  if (els.available) els.available.hidden = !view.visible;
  if (els.title) els.title.textContent = view.title;
  if (els.notes) {
    els.notes.textContent = view.notes;
    els.notes.hidden = !view.notes;
  }
}

function setDisabled(button, disabled) {
  if (button) button.disabled = disabled;
}

/**
 * Starts the card: nothing happens without desktopApi or the card element.
 * Shows the card, fills in the version, wires the two buttons and starts a
 * quiet check. Returns {check, install, quietCheck}: functions that start
 * each action and the quiet check's promise, for callers that wait; null
 * when it stopped.
 */
export function initUpdates(doc = globalThis.document, api = globalThis.desktopApi) {
  if (!api || !doc) return null;
  const els = elements(doc);
  if (!els.card) return null;
  let busy = false;

  els.card.hidden = false;
  if (els.badge) {
    els.badge.title = BADGE_TITLE;
    els.badge.hidden = !els.badge.textContent;
  }
  if (els.version) {
    let asked;
    try {
      asked = Promise.resolve(api.core.invoke('app_version'));
    } catch (error) {
      asked = Promise.reject(error);
    }
    asked
      .then((v) => { els.version.textContent = typeof v === 'string' ? v : ''; })
      .catch(() => { els.version.textContent = ''; });
  }

  async function check(quiet) {
    if (busy) return;
    busy = true;
    setDisabled(els.check, true);
    if (!quiet) setStatus(els, CHECKING);
    try {
      const result = await api.core.invoke('update_check');
      if (result && result.available === true) {
        setStatus(els, `Brimvale ${result.version} is ready to install`, 'available');
        showRelease(els, result);
      } else {
        setStatus(els, LATEST);
        showRelease(els, null);
      }
    } catch (error) {
      // A quiet check that fails says nothing: the status stays as it was.
      if (!quiet) setStatus(els, rejectionText(error), 'error');
    } finally {
      busy = false;
      setDisabled(els.check, false);
    }
  }

  function onProgress(payload) {
    const percent = progressPercent(payload);
    if (percent === null) return;  // no size: the bar keeps sliding
    els.track?.classList.remove('indeterminate');
    if (els.bar) els.bar.style.width = `${percent}%`;
    setStatus(els, progressStatus(percent));
  }

  async function install() {
    if (busy) return;
    busy = true;
    setDisabled(els.check, true);
    setDisabled(els.install, true);
    if (els.track) {
      els.track.hidden = false;
      els.track.classList.add('indeterminate');
    }
    if (els.bar) els.bar.style.width = '';
    setStatus(els, DOWNLOADING);
    let unlisten = null;
    try {
      unlisten = await api.event.listen(PROGRESS_EVENT, (event) => onProgress(event?.payload));
      // On success this never answers: the app ends and the installer starts it again.
      await api.core.invoke('update_install');
    } catch (error) {
      setStatus(els, rejectionText(error), 'error');
      if (els.track) {
        els.track.hidden = true;
        els.track.classList.remove('indeterminate');
      }
      setDisabled(els.check, false);
      setDisabled(els.install, false);
      busy = false;
    } finally {
      if (typeof unlisten === 'function') unlisten();
    }
  }

  els.check?.addEventListener('click', () => { check(false); });
  els.install?.addEventListener('click', () => { install(); });
  const quietCheck = check(true);
  return { check: () => check(false), install, quietCheck };
}
