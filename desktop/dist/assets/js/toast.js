// Stacked notifications for every page: a type with its accent and icon, an
// optional title, auto-dismissal with a progress bar that freezes while the
// pointer rests on the toast, and at most `max` toasts at once (oldest first
// out). Beside them, the one-line notice that the editor and the dashboard
// each keep in an element of their own. Nothing touches the page until the
// first toast or notice is shown.

export const TYPES = {
  success: { accent: 'var(--accent, #1ecc7a)', duration: 3500, icon: 'check' },
  error: { accent: 'var(--red, #f55b5b)', duration: 6000, icon: 'alert' },
  warning: { accent: 'var(--yellow, #f5d05b)', duration: 5000, icon: 'alert' },
  info: { accent: 'var(--accent, #4d7cff)', duration: 4000, icon: 'info' },
};

export const POSITIONS = ['top-right', 'top-left', 'bottom-right', 'bottom-left'];

/** Latest moment a dismissed toast stays in the page when no transition end arrives. */
export const REMOVE_AFTER_MS = 400;

const ICONS = {
  check: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg>',
  alert: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3.5L2.5 20h19z"/><path d="M12 10v4.5"/><circle cx="12" cy="17.2" r="0.6" fill="currentColor"/></svg>',
  info: '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle cx="12" cy="7.6" r="0.6" fill="currentColor"/></svg>',
};

const STYLES = `
.bv-toasts{position:fixed;z-index:2147483000;display:flex;flex-direction:column;gap:10px;width:min(360px,calc(100vw - 32px));pointer-events:none}
.bv-toasts.top-right{top:16px;right:16px}.bv-toasts.top-left{top:16px;left:16px}
.bv-toasts.bottom-right{bottom:16px;right:16px}.bv-toasts.bottom-left{bottom:16px;left:16px}
.bv-toast{position:relative;display:flex;gap:10px;align-items:flex-start;padding:12px 12px 14px 14px;border-radius:12px;border:1px solid rgba(255,255,255,.09);border-left:3px solid var(--bv-accent);background:rgba(24,25,30,.94);-webkit-backdrop-filter:blur(18px);backdrop-filter:blur(18px);box-shadow:0 10px 30px rgba(0,0,0,.4);color:var(--text,#edeef2);font:13px/1.45 var(--font,'IBM Plex Sans',system-ui,sans-serif);overflow:hidden;pointer-events:auto;max-height:240px;transition:opacity .28s ease,transform .28s ease,max-height .28s ease,margin .28s ease,padding .28s ease,border-width .28s ease}
.bv-toasts.top-right .bv-toast,.bv-toasts.bottom-right .bv-toast{animation:bv-toast-in-r .28s ease}
.bv-toasts.top-left .bv-toast,.bv-toasts.bottom-left .bv-toast{animation:bv-toast-in-l .28s ease}
@keyframes bv-toast-in-r{from{opacity:0;transform:translateX(24px)}to{opacity:1;transform:none}}
@keyframes bv-toast-in-l{from{opacity:0;transform:translateX(-24px)}to{opacity:1;transform:none}}
.bv-toast.leaving{opacity:0;max-height:0;margin:0;padding-top:0;padding-bottom:0;border-width:0}
.bv-toast-icon{flex:none;color:var(--bv-accent);display:flex;margin-top:1px}
.bv-toast-body{flex:1;min-width:0;overflow-wrap:anywhere}
.bv-toast-title{font-weight:600;margin-bottom:2px}
.bv-toast-msg{color:var(--text-2,#b4b7bf)}
.bv-toast-title+.bv-toast-msg:empty{display:none}
.bv-toast-close{flex:none;width:22px;height:22px;border:0;border-radius:6px;background:none;color:var(--text-2,#9a9da6);font-size:17px;line-height:1;cursor:pointer}
.bv-toast-close:hover{background:rgba(255,255,255,.08);color:var(--text,#edeef2)}
.bv-toast-bar{position:absolute;left:0;bottom:0;height:2px;width:100%;background:var(--bv-accent);opacity:.7;transform-origin:left center}
@media (prefers-reduced-motion:reduce){.bv-toast{animation:none!important;transition:opacity .2s ease}.bv-toast.leaving{max-height:none;margin:0;padding:12px 12px 14px 14px;border-width:1px;border-left-width:3px}.bv-toast-bar{display:none}}
`;

function escText(s) {
  return String(s ?? '').replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function reducedMotion() {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** A page's toast stack; no DOM work happens before the first `setNotification`. */
export class ToastManager {
  constructor({ position = 'top-right', max = 5, now = () => Date.now() } = {}) {
    this.position = POSITIONS.includes(position) ? position : 'top-right';
    this.max = Number.isFinite(max) && max >= 1 ? Math.floor(max) : 5;
    this.now = now;
    this.live = [];
    this.container = null;
  }

  ensureContainer() {
    const doc = document;
    if (!doc.getElementById('toast-styles')) {
      const style = doc.createElement('style');
      style.id = 'toast-styles';
      style.textContent = STYLES;
      doc.head.appendChild(style);
    }
    if (!this.container || !this.container.isConnected) {
      const box = doc.createElement('div');
      box.className = `bv-toasts ${this.position}`;
      box.setAttribute('aria-live', 'polite');
      doc.body.appendChild(box);
      this.container = box;
    }
    return this.container;
  }

  /**
   * Shows a toast and returns {el, dismiss}. Unknown types show as info; a
   * duration of 0 or Infinity keeps the toast until it is dismissed.
   */
  setNotification({ type = 'info', message = '', title = '', duration, dismissible = true } = {}) {
    const kind = Object.hasOwn(TYPES, type) ? type : 'info';
    const look = TYPES[kind];
    const ms = duration === undefined || duration === null || Number.isNaN(Number(duration)) ? look.duration : Number(duration);
    const timed = Number.isFinite(ms) && ms > 0;
    const box = this.ensureContainer();
    const doc = box.ownerDocument;

    const el = doc.createElement('div');
    el.className = `bv-toast bv-toast-${kind}`;
    el.style.setProperty('--bv-accent', look.accent);
    el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    el.innerHTML =
      `<span class="bv-toast-icon" aria-hidden="true">${ICONS[look.icon]}</span>` +
      '<div class="bv-toast-body">' +
      (title ? `<div class="bv-toast-title">${escText(title)}</div>` : '') +
      `<div class="bv-toast-msg">${escText(message)}</div></div>` +
      (dismissible ? '<button type="button" class="bv-toast-close" aria-label="Dismiss">×</button>' : '');

    const entry = { el, done: false, timer: null, remaining: timed ? ms : Infinity, total: ms, startedAt: 0, bar: null };
    const handle = { el, dismiss: () => this.dismiss(el) };
    entry.handle = handle;

    if (dismissible) el.querySelector('.bv-toast-close').addEventListener('click', () => this.dismiss(el));

    if (timed) {
      const showBar = !reducedMotion();
      if (showBar) {
        entry.bar = doc.createElement('div');
        entry.bar.className = 'bv-toast-bar';
        el.appendChild(entry.bar);
      }
      el.addEventListener('mouseenter', () => this.pause(entry));
      el.addEventListener('mouseleave', () => this.resume(entry));
    }

    // Newest toast sits nearest the screen edge it hangs from.
    if (this.position.startsWith('bottom')) box.appendChild(el);
    else box.insertBefore(el, box.firstChild);

    this.live.push(entry);
    if (timed) this.resume(entry);
    while (this.live.length > this.max) this.dismiss(this.live[0].el);
    return handle;
  }

  // Runs the countdown for the time left and lets the bar shrink with it.
  resume(entry) {
    if (entry.done || entry.timer || !Number.isFinite(entry.remaining)) return;
    entry.startedAt = this.now();
    entry.timer = setTimeout(() => this.dismiss(entry.el), entry.remaining);
    if (entry.bar) {
      const frac = entry.remaining / entry.total;
      entry.bar.style.transition = 'none';
      entry.bar.style.transform = `scaleX(${frac})`;
      void entry.bar.offsetWidth; // commit the start width before animating
      entry.bar.style.transition = `transform ${entry.remaining}ms linear`;
      entry.bar.style.transform = 'scaleX(0)';
    }
  }

  // Stops the countdown and freezes the bar at the fraction left.
  pause(entry) {
    if (entry.done || !entry.timer) return;
    clearTimeout(entry.timer);
    entry.timer = null;
    entry.remaining = Math.max(0, entry.remaining - (this.now() - entry.startedAt));
    if (entry.bar) {
      entry.bar.style.transition = 'none';
      entry.bar.style.transform = `scaleX(${entry.remaining / entry.total})`;
    }
  }

  success(message, options = {}) { return this.setNotification({ ...options, message, type: 'success' }); }
  error(message, options = {}) { return this.setNotification({ ...options, message, type: 'error' }); }
  warning(message, options = {}) { return this.setNotification({ ...options, message, type: 'warning' }); }
  info(message, options = {}) { return this.setNotification({ ...options, message, type: 'info' }); }

  /** Dismisses a live toast once; an element that is not live (or already leaving) is ignored. */
  dismiss(el) {
    const i = this.live.findIndex((e) => e.el === el);
    if (i < 0) return;
    const entry = this.live[i];
    this.live.splice(i, 1);
    entry.done = true;
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = null;
    el.classList.add('leaving');
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      el.remove();
    };
    el.addEventListener('transitionend', (ev) => { if (ev.target === el) remove(); });
    setTimeout(remove, REMOVE_AFTER_MS);
  }

  /** Dismisses every live toast. */
  clear() {
    for (const entry of [...this.live]) this.dismiss(entry.el);
  }
}

/**
 * A one-line notice in the element `getElement()` answers at each call:
 * `show(text, wait = ms)` puts `text` in as plain text (null and undefined
 * as empty) with the class `show`, and takes the class off `wait` ms after
 * the last call (each call restarts the wait). Does nothing while
 * `getElement()` answers null. Each notice has its own wait.
 */
export function oneLineNotice(getElement, ms) {
  let timer = null;
  return function show(text, wait = ms) {
    const el = getElement();
    if (!el) return;
    el.textContent = text === null || text === undefined ? '' : String(text);
    el.classList.add('show');
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      el.classList.remove('show');
    }, wait);
  };
}

/** The page's one toast stack with the default options. */
export const toast = new ToastManager();

/** Makes `window.toast` the page's stack unless the page already has one. */
export function installToastGlobal() {
  if (typeof window !== 'undefined' && !window.toast) window.toast = toast;
  return typeof window !== 'undefined' ? window.toast : toast;
}

export default toast;
