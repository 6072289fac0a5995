// The comment threads' rules as plain functions: what each pin shows, the
// popover's title and place beside its pin, message times, avatar letters,
// and the page's copy of a service thread. comments.js draws them.

/** The popover keeps this far from its pin and at least EDGE from the window's sides. */
export const POP_GAP = 10;
export const EDGE = 8;
/** Size assumed for a popover not measured yet. */
export const POP_FALLBACK = Object.freeze({ w: 260, h: 200 });
/** The text area grows with its text up to this height in px. */
export const INPUT_MAX_H = 120;

export const TEXTS = Object.freeze({
  newTitle: 'New comment',
  reply: 'Reply…',
  add: 'Add a comment…',
  resolve: 'Resolve',
  reopen: 'Reopen',
  postFailed: 'Couldn’t post comment',
  updateFailed: 'Couldn’t update comment',
  deleteFailed: 'Couldn’t delete comment',
});

/** Whether a thread has messages (a thread without any is a draft). */
export const hasMessages = (t) => Array.isArray(t.messages) && t.messages.length > 0;

/**
 * What each pin shows, by page-local id: "✓" for a resolved thread, its
 * number among the unresolved threads with messages (list order) for the
 * others, and "" for a draft.
 */
export function pinLabels(threads) {
  const out = new Map();
  let n = 0;
  for (const t of threads) {
    if (t.resolved) out.set(t.id, '✓');
    else if (hasMessages(t)) out.set(t.id, String(++n));
    else out.set(t.id, '');
  }
  return out;
}

/** The popover's title: "Comment <n>" counting every thread with messages up to this one, or "New comment" for a draft. */
export function threadTitle(threads, id) {
  let n = 0;
  for (const t of threads) {
    if (hasMessages(t)) n++;
    if (t.id === id) return hasMessages(t) ? `Comment ${n}` : TEXTS.newTitle;
  }
  return TEXTS.newTitle;
}

/** "just now" under a minute, "<m>m ago" under an hour, "<h>h ago" under a day, else the date in the locale. */
export function relativeTime(ts, now = Date.now(), locale = undefined) {
  const s = Math.max(0, (now - Number(ts)) / 1000);
  if (!Number.isFinite(s)) return '';
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return new Date(Number(ts)).toLocaleDateString(locale);
}

/**
 * Where the popover goes beside a pin (client rectangles): to the right,
 * POP_GAP away, or to the left when its right edge would come within EDGE
 * of the window's; top aligned with the pin's, raised so its bottom stays
 * EDGE above the window's; never nearer than EDGE to the left or top.
 */
export function placePopover(pin, pop, win) {
  const w = pop.w > 0 ? pop.w : POP_FALLBACK.w;
  const h = pop.h > 0 ? pop.h : POP_FALLBACK.h;
  let left = pin.right + POP_GAP;
  if (left + w > win.w - EDGE) left = pin.left - POP_GAP - w;
  let top = Math.min(pin.top, win.h - EDGE - h);
  left = Math.max(EDGE, left);
  top = Math.max(EDGE, top);
  return { left, top };
}

/** The page's copy of a service thread, under the page-local id `id`. */
export function fromService(thread, id) {
  const messages = Array.isArray(thread?.messages) ? thread.messages : [];
  return {
    id,
    serverId: typeof thread?.uuid === 'string' ? thread.uuid : null,
    x: Number(thread?.x) || 0,
    y: Number(thread?.y) || 0,
    resolved: !!thread?.resolved,
    messages: messages.map((m) => ({ author: String(m?.author_name ?? ''), text: String(m?.text ?? ''), ts: Number(m?.created_at) || 0 })),
  };
}

/** The letter of a message's avatar: the author's first character upper-cased, "?" when empty. */
export function avatarLetter(name) {
  const first = Array.from(String(name ?? '').trim())[0];
  return first ? first.toUpperCase() : '?';
}
