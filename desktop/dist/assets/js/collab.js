// Live collaboration: the open project's committed changes go to the web
// service over one WebSocket, and everyone else's come back on it.
//
// The unit of exchange is the document slice: a "doc_update" message carries
// the whole value of each slice that changed, or a list slice's ops. Beside
// the live document the page keeps `confirmed`: per slice key, the value as
// the service stored it at `version` (its JSON text, or a list kept per item,
// confirmed-list.js). A slice is unsent while its live value differs from
// the confirmed one and from what is already on its way. Which items may
// differ is marked from the commits (unsent-items.js), so a flush compares
// those only; outside changes, undo and redo, and books those marks do not
// follow make the page compare whole slices.
//
// Sending. A flush sends every unsent slice with `base` = the confirmed
// version and, for list slices, `changed` = the ids this page changed since
// (slice-merge.js), so the service can take only those items over what
// others stored meanwhile. Each message has a `ref`; the service answers
// "doc_ack" once it stored the message (confirmed then takes what was sent,
// unless the service sent back a merged slice) or "doc_error" when it could
// not (the slices count as unsent again, the person is told, and the page
// tries again later). An answer that says the service stored exactly what
// was sent is confirmed per item. Commits are coalesced: a flush runs
// FLUSH_DELAY_MS after the last change the history's commit channel delivers
// (outside changes excepted: those are what this module itself applied).
// While no socket is open, a flush saves over HTTP instead.
//
// Receiving. An update at a version not newer than the confirmed one is
// stale and ignored. Otherwise each slice received becomes confirmed, and
// the live slice is rebased onto it: this page's own pending changes (live
// against the old confirmed value) are kept on top. A change by ops that
// meets nothing of this page's pending in its slices is taken in per item.
// Updates from an older service carry no version; they are rebased the same
// way without version bookkeeping. While the person holds the mouse button
// or edits a text on the canvas, received slices wait (latest value per key,
// confirmed at once, the live rebase later) and nothing is sent until they
// are in. Received slices go into the store through the history's
// `applyOutside`, so they record no undo step and are not sent back.
//
// Connecting. The socket asks with `since` = the confirmed version; when the
// store moved on, the service first sends its whole state, which is rebased
// like any update. A socket that closes leaves its unanswered sends unsent,
// and in doubt: they may be stored, and others may have changed the same
// fields after them. So the next socket first sends an update that changes
// nothing, whose answer comes after that whole state, and a save over HTTP
// first reads the stored document; this page's edits go out rebased on it,
// and a value still as such a send carried it gives way to a stored one that
// is neither that nor the old confirmed one (collab-rules.js settledByOthers).
//
// Keeping. What the service has not confirmed is kept in local storage for
// the project and the signed-in person (kept-entry.js) as soon as a send fails or stays unanswered
// for KEEP_AFTER_MS, and again on leaving whatever HTTP could not save, so a
// crash or a killed app loses nothing typed. The entry goes once everything
// is confirmed; at the next open it is put back on the stored document,
// under what the page changed before this session started, and sent.
// Before this session starts, the page keeps the same entry itself when it
// goes (early-keep.js).
//
// The session's books (what is confirmed, on its way or unsent, and how a
// received slice is rebased) are kept by the rules in collab-rules.js; this
// module owns the socket, the timers, the store and the notices.
//
// Viewers and public views only receive. A socket that is refused again and
// again is usually an expired access token: the page asks the service for
// the project through the HTTP client, whose shared refresh renews the
// token, and reconnects; when the session or the access is gone for good,
// live updates stop and the person is told.
import { state, KEYS, repairCounters, holdNumbers } from './state.js';
import { serializeDocument, keepLiveNodes, subscribe, applyOutside, drawOutside, pruneNode } from './history.js';
import { hooks } from './hooks.js';
import { getAuth, signedInId } from './session.js';
import { toast } from './toast.js';
import { sliceKind } from './slice-merge.js';
import {
  socketUrl, sliceTexts, listText, updateText, readMessage,
  readKeptFor, writeKeptFor, restoreUnder, failureReason,
  RETRY_MS, REFUSALS_BEFORE_PROBE, nextRetryMs, afterClose, probeVerdict, roleChanged,
  renamedEntry, withoutSlices, changedFor, unsentSlices as unsentOf, noteSend, ackSend, dropSend,
  forgetSends, noteStored, settleStored, takeVersion, confirmReceived, holdReceived, rebasedSlice,
  wireChange, expandItems, ownItems, doubtBases, doubtSends, settleDoubt,
} from './collab-rules.js';
import { entryText } from './confirmed-list.js';
import { markWhole, markStep, unsentItems, ackedItems, receivedItems, markTaken, wireItems } from './unsent-items.js';

/** A flush runs this long after the last commit, so a burst goes out as one message. */
export const FLUSH_DELAY_MS = 200;
/** Delay before a new connection after a socket could not open or dropped. */
export const RECONNECT_MS = 2000;
/** While received slices wait for a gesture to end, how often the page looks again. */
export const HOLD_POLL_MS = 100;
/** How often leaving looks whether the socket has handed its queued bytes to the network, or had its answers. */
export const DRAIN_POLL_MS = 10;
/** How long leaving waits at most for the answers to sends already on their way. */
export const ANSWER_WAIT_MS = 1000;
/** A send still unanswered after this long is kept on this computer too. */
export const KEEP_AFTER_MS = 1000;

export const STOP_TEXTS = Object.freeze({
  title: 'Live updates stopped',
  session: 'Your session has ended. Sign in again to see others’ changes and save yours.',
  access: 'You no longer have access to this project.',
  deleted: 'This project was deleted.',
  link: 'This public link was turned off.',
});

export const ROLE_CHANGED = Object.freeze({
  title: 'Your role changed',
  message: 'Your role on this project changed — reload the page to continue.',
});

export const SAVE_TEXTS = Object.freeze({
  failedTitle: 'Changes aren’t saved',
  failedFallback: 'The service could not store the change.',
  failedTail: 'Brimvale keeps them and tries again.',
  savedTitle: 'Changes saved',
  saved: 'Your changes are saved again.',
  restoredTitle: 'Changes restored',
  restored: 'Changes you made while the service was away are back, and Brimvale is sending them now.',
});

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// ---- the live session --------------------------------------------------------------

function defaultEnv() {
  const doc = globalThis.document;
  const win = doc?.defaultView ?? globalThis;
  return {
    doc,
    win,
    WebSocket: win.WebSocket,
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (t) => win.clearTimeout(t),
    origin: win.location?.origin ?? '',
    base: () => win.projectDomain || '',
    token: () => getAuth()?.access_token ?? '',
    who: signedInId,
    storage: () => {
      try {
        return win.localStorage ?? null;
      } catch {
        return null;
      }
    },
    // The project module is loaded only when first needed (the HTTP save and the access probe).
    save: async (id, patch, base, changed, items) => (await import('./projects.js')).saveProjectDoc(id, patch, base ?? null, changed, items),
    probe: async (id, publicToken) => {
      const projects = await import('./projects.js');
      return publicToken ? projects.getPublicProject(publicToken) : projects.getProject(id);
    },
    notify: (title, message) => toast.warning(message, { title, duration: 0 }),
    // A notice that stays until `dismiss` is called on what it returns.
    alert: (title, message) => toast.error(message, { title, duration: 0 }),
    tell: (title, message) => toast.success(message, { title }),
    inform: (title, message) => toast.info(message, { title, duration: 8000 }),
    log: (...args) => globalThis.console?.warn?.(...args),
  };
}

let live = null;

function fire(env, name) {
  const doc = env.doc;
  if (!doc || typeof doc.dispatchEvent !== 'function') return;
  const Ctor = doc.defaultView?.Event ?? globalThis.Event;
  doc.dispatchEvent(new Ctor(name));
}

function blank(id, publicToken, env) {
  return {
    id,
    publicToken: publicToken || null,
    receiveOnly: !!publicToken || !!state.readonly,
    role: null,
    env,
    // Whose the kept entry is: the person signed in when the page started, read once. Signing out or
    // in as someone else in another window changes local storage under the open page, whose changes
    // (and the entry it put back) stay the first person's.
    who: env.who?.() ?? null,
    confirmed: new Map(), // key → text as stored at `version`
    version: null,
    parsed: new Map(), // key → {text, value}: the confirmed value, parsed once, never handed to the store
    flying: new Map(), // key → {text, ref}: the latest send of that slice on this socket
    sends: new Map(), // ref → Map key → text
    stored: new Map(), // key → text saved over HTTP and not yet seen confirmed
    sentIds: new Map(), // ref → Map key → the ids a send's ops named
    doubt: new Map(), // key → {sends, after}: sends unanswered on a closed socket, maybe stored
    asking: null, // the ref of the update that asks where the store stands, until answered
    caughtUp: false, // the stored document was read over HTTP since sends were last left in doubt
    gotAt: new Map(), // key → version of the last received value
    dirty: new Map(), // key → true | Set of ids: what may differ from confirmed (unsent-items.js)
    moved: new Set(), // list keys whose order may differ from the confirmed order
    seenParts: new WeakMap(), // undo step → how many of its parts are marked
    held: null, // {slices, bases: Map key → confirmed text before} while a gesture holds them
    restoring: null, // () => the start document, while the kept entry waits for a gesture to end
    nextRef: 0,
    socket: null,
    flushTimer: null,
    reconnectTimer: null,
    holdTimer: null,
    retryTimer: null,
    keepTimer: null,
    retryMs: RETRY_MS,
    failure: null, // the notice shown while a write is refused
    closed: false,
    left: false,
    stopped: null,
    pointerDown: false,
    refusals: 0,
    probing: null,
    listeners: [],
    sent: 0,
    restored: false,
    saving: null, // the HTTP save on its way, a promise of whether it saved
    resyncing: false, // the socket was closed to ask for the whole document
    takingItems: false, // a received change is being taken in per item
    outside: null, // the change from outside the history last delivered, until it is drawn
  };
}

function listen(s, target, type, fn, capture = false) {
  if (!target || typeof target.addEventListener !== 'function') return;
  target.addEventListener(type, fn, capture);
  s.listeners.push(() => target.removeEventListener(type, fn, capture));
}

/**
 * Starts live collaboration for the page, once: `id` the bound project
 * (null for a public view), `serverContent` the document as the service
 * held it before seeding, so what seeding changed is sent when the socket
 * opens. Options: `version` (the stored version of `serverContent`; null
 * when unknown), `publicToken` (receive only), `role` (the person's role at
 * load, so a changed role can be noticed), `env` (tests replace the
 * browser's services), `first` (the page's first step, whose text is the
 * document as seeded; `serverContent` when not given). Changes kept from an
 * earlier visit are put back first, under what the page changed since
 * `first`: seeding is nobody's edit. A second call replaces the first.
 */
export function initCollab(id, serverContent, { version = null, publicToken = null, role = null, env = null, first = null } = {}) {
  if (live) stopCollab();
  const e = { ...defaultEnv(), ...(env || {}) };
  const s = blank(id, publicToken, e);
  s.role = role;
  s.version = Number.isSafeInteger(version) && version >= 0 ? version : null;
  live = s;
  s.confirmed = sliceTexts(serverContent);
  markWhole(s);
  const doc = e.doc;
  const win = e.win;
  s.listeners.push(subscribe((change) => {
    // What came from outside is what this page received: nothing to send back, but what the
    // page holds is compared whole once more, as is everything after an undo or a redo,
    // which take steps back only where nobody changed them since.
    // (A change this module took in per item marks what it took itself.)
    if (change.origin === 'outside') s.outside = change;
    if (change.origin === 'outside' && s.takingItems) return;
    // An amendment of the first entry is kept by no step (it has nothing to undo): nothing names it.
    if (['outside', 'undo', 'redo'].includes(change.origin) || (change.origin === 'amend' && change.index === 0)) markWhole(s);
    else markStep(s, change.step);
    if (change.origin === 'outside') return;
    scheduleFlush(s);
    // A text edit ends with its commit: what waited for it may go in now.
    if (waiting(s)) e.setTimeout(() => releaseHeld(s), 0);
  }));
  listen(s, doc, 'mousedown', () => {
    s.pointerDown = true;
  }, true);
  listen(s, doc, 'mouseup', () => {
    s.pointerDown = false;
    // After the gesture's own release handlers have committed it.
    if (waiting(s)) e.setTimeout(() => releaseHeld(s), 0);
  }, true);
  listen(s, win, 'pagehide', () => {
    const away = !s.left && !(s.socket && s.socket.readyState === 1);
    s.closed = true;
    takeHeld(s);
    // The page goes without leaving first and the service is away: keep what it does not have.
    if (away) keepUnsent(s);
    // Going, the page compares whole slices, as when hidden: a value typed and not committed goes too.
    markWhole(s);
    flushNow(s);
  });
  listen(s, doc, 'visibilitychange', () => {
    if (doc.visibilityState !== 'hidden') return;
    // Hidden, the page compares whole slices: a change no commit named goes out too.
    markWhole(s);
    flushNow(s);
  });
  if (!s.receiveOnly) restoreAfterGesture(s, () => (first === null ? serverContent : JSON.parse(String(first))));
  connect(s);
  return s;
}

/** Ends the live session (for tests and pages that bind again): listeners, timers and the socket go. */
export function stopCollab() {
  const s = live;
  if (!s) return;
  live = null;
  s.closed = true;
  for (const off of s.listeners) off();
  for (const t of [s.flushTimer, s.reconnectTimer, s.holdTimer, s.retryTimer, s.keepTimer]) if (t) s.env.clearTimeout(t);
  try {
    s.socket?.close();
  } catch {
    // Already closed.
  }
}

/** What the live session looks like now (for tests and the benchmark); null when none runs. */
export function collabStatus() {
  const s = live;
  if (!s) return null;
  return {
    open: !!s.socket && s.socket.readyState === 1,
    receiveOnly: s.receiveOnly,
    inFlight: [...s.flying.keys()],
    // A save over HTTP on its way: what it carries counts as neither unsent nor in flight meanwhile.
    saving: !!s.saving,
    held: s.held ? Object.keys(s.held.slices) : [],
    stopped: s.stopped,
    sent: s.sent,
    version: s.version,
    unsent: unsentKeys(s),
    failing: !!s.failure,
    restored: s.restored,
  };
}

function connect(s) {
  if (s.closed || live !== s) return;
  const e = s.env;
  const url = socketUrl({
    // A page that asks for the whole document without knowing its version asks since 0.
    base: e.base(), origin: e.origin, projectId: s.id, publicToken: s.publicToken, token: e.token(), since: s.version ?? (s.resyncing ? 0 : null),
  });
  let ws;
  try {
    if (!url || typeof e.WebSocket !== 'function') throw new Error('no socket');
    ws = new e.WebSocket(url);
  } catch {
    noteRefusal(s);
    return;
  }
  s.socket = ws;
  let opened = false;
  ws.onopen = () => {
    if (s.socket !== ws) return;
    opened = true;
    s.resyncing = false;
    fire(e, 'server:answered');
    s.refusals = 0;
    if (!askWhereStored(s, ws)) flushNow(s);
  };
  ws.onmessage = (ev) => {
    if (s.socket === ws) receive(s, ev.data);
  };
  ws.onerror = () => {
    try {
      ws.close();
    } catch {
      // The close handler does the rest.
    }
  };
  ws.onclose = (ev) => {
    if (s.socket !== ws) return;
    s.socket = null;
    const unanswered = s.sends.size > 0;
    // Nothing sent on this socket without an answer is known to be stored: it is unsent again.
    forgetSends(s);
    if (unanswered) s.caughtUp = false;
    if (unanswered && !s.closed) keepUnsent(s);
    if (s.closed) return;
    // Closed to ask for the whole document: at once (a socket that then fails to open waits as usual).
    if (s.resyncing && opened) {
      scheduleReconnect(s, 0);
      return;
    }
    const next = afterClose(ev?.code, opened);
    if (next === 'probe') probe(s);
    else if (next === 'refused') noteRefusal(s);
    else scheduleReconnect(s);
  };
}

function scheduleReconnect(s, ms = RECONNECT_MS) {
  if (s.closed) return;
  if (s.reconnectTimer) s.env.clearTimeout(s.reconnectTimer);
  s.reconnectTimer = s.env.setTimeout(() => {
    s.reconnectTimer = null;
    connect(s);
  }, ms);
}

// A connection that closed before it opened: after a few in a row, ask why.
function noteRefusal(s) {
  s.refusals += 1;
  if (s.refusals >= REFUSALS_BEFORE_PROBE) probe(s);
  else scheduleReconnect(s);
}

// Asks the service for the project over HTTP. Its client renews an expired
// token on the way (the one shared refresh), so an answer means the next
// socket carries a good token; a refusal says whether the session or the
// access is gone.
function probe(s) {
  if (s.probing || s.closed) return;
  s.refusals = 0;
  s.probing = (async () => {
    let r;
    try {
      r = await s.env.probe(s.id, s.publicToken);
    } catch {
      r = { ok: false, status: -1 };
    }
    s.probing = null;
    if (s.closed || live !== s) return;
    const verdict = probeVerdict(r, s.publicToken);
    if (verdict.kind === 'reconnect') {
      if (roleChanged(s.role, verdict.role, s.publicToken)) {
        s.role = verdict.role;
        s.env.notify(ROLE_CHANGED.title, ROLE_CHANGED.message);
      }
      scheduleReconnect(s, 0);
      return;
    }
    if (verdict.kind === 'stop') stop(s, verdict.reason);
    // Anything else is the service being away: keep trying; the server watch tells the person.
    else scheduleReconnect(s);
  })();
}

function stop(s, reason) {
  s.stopped = reason;
  s.closed = true;
  if (s.reconnectTimer) s.env.clearTimeout(s.reconnectTimer);
  s.reconnectTimer = null;
  s.env.notify(STOP_TEXTS.title, STOP_TEXTS[reason]);
}

function scheduleFlush(s, ms = FLUSH_DELAY_MS) {
  if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
  s.flushTimer = s.env.setTimeout(() => {
    s.flushTimer = null;
    flushNow(s);
  }, ms);
}

// ---- what is unsent ----------------------------------------------------------------

// The slices whose live text is neither confirmed nor on its way (`unconfirmed`:
// just not confirmed), comparing whole slices: {patch, texts}, or null.
function unsentSlices(s, doc = serializeDocument(), unconfirmed = false) {
  return unsentOf(s, doc, unconfirmed);
}

const WIRE_ITEMS = wireItems(pruneNode);

// What is unsent as the marks tell it (unsent-items.js): {slices, items, texts}, null, or
// undefined when only whole slices can tell. `narrow` only while nothing is on its way.
function unsentMarked(s, narrow = false) {
  // A step amended while its commit was being delivered grew after the commit was marked.
  markStep(s, state.history[state.historyIndex]);
  return unsentItems(s, state, WIRE_ITEMS, narrow);
}

// The keys of the slices unsent and not on their way, in `KEYS` order.
function unsentKeys(s) {
  const marked = unsentMarked(s);
  if (marked === undefined) return Object.keys(unsentSlices(s)?.patch ?? {});
  return marked ? KEYS.filter((key) => marked.texts.has(key)) : [];
}

// ---- sending -----------------------------------------------------------------------

/**
 * Sends what is unsent now: over the socket when it is open, else saved over
 * HTTP. Resolves when the HTTP save has answered (at once for the socket);
 * never rejects. Viewers and public views send nothing.
 */
export function flushCollab() {
  return live ? flushNow(live) : Promise.resolve();
}

// `read`: the stored document was just asked for (catchUpOverHttp), so a save goes whatever came of it.
function flushNow(s, read = false) {
  if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
  s.flushTimer = null;
  if (s.receiveOnly || s.stopped) return Promise.resolve();
  // Received slices or the kept entry still wait for a gesture: our changes are measured against them once they are in.
  if (waiting(s) && !s.closed) return Promise.resolve();
  // One send on its way at a time, so the store takes this page's changes in the order they were made;
  // its answer sends what is left.
  if (s.saving) return s.saving.then(() => flushNow(s, read));
  if (s.sends.size) return Promise.resolve();
  const ws = s.socket;
  if (ws && ws.readyState === 1) {
    // Most flushes: only what the commits named is compared, and lists go as their ops. During a
    // gesture the marks stay as they are: it may yet put its items back without a commit.
    const marked = unsentMarked(s, !holding(s));
    if (marked === null) {
      settled(s);
      return Promise.resolve();
    }
    if (marked && sendUpdate(s, ws, marked, marked.texts)) return Promise.resolve();
  }
  const open = ws && ws.readyState === 1;
  if (!open && !read && s.doubt.size && s.version !== null && !s.caughtUp) return catchUpOverHttp(s).then(() => flushNow(s, true));
  const unsent = unsentSlices(s);
  if (!unsent) {
    settled(s);
    return Promise.resolve();
  }
  const { patch, texts } = unsent;
  const change = wireChange(s, patch);
  if (ws && ws.readyState === 1 && sendUpdate(s, ws, change, texts)) return Promise.resolve();
  return saveOverHttp(s, change, texts);
}

// Sends unanswered on the socket before may be stored, and others may have changed the same fields
// since: nothing goes before that is known. An update that changes nothing is answered only after
// the document the page missed (the service sends that first), so the page's edits go out rebased
// on it. False when there is nothing in doubt (or the socket would not take it).
function askWhereStored(s, ws) {
  if (!s.doubt.size || s.version === null || s.receiveOnly || s.stopped) return false;
  const ref = ++s.nextRef;
  try {
    ws.send(updateText({}, { base: s.version, ref }));
  } catch {
    return false;
  }
  noteSend(s, ref, new Map(), null, true);
  s.asking = ref;
  return true;
}

// Before a save over HTTP while sends are in doubt: the stored document, read once and taken in as
// a new socket's catch-up would be, so the save goes rebased on it (as askWhereStored does on a socket).
function catchUpOverHttp(s) {
  const run = async () => {
    let r;
    try {
      r = await s.env.probe(s.id, s.publicToken);
    } catch {
      return;
    }
    const stored = r?.ok ? r.data?.document : null;
    if (live !== s || !stored || typeof stored !== 'object') return;
    s.caughtUp = true;
    receive(s, JSON.stringify({ type: 'doc_update', payload: { slices: stored.content, version: stored.version, full: true } }));
  };
  const saving = run().finally(() => {
    if (s.saving === saving) s.saving = null;
  });
  s.saving = saving;
  return saving;
}

// Sends a change ({slices, items}) on the open socket; false when the socket would not take it.
function sendUpdate(s, ws, change, texts) {
  const ref = ++s.nextRef;
  try {
    ws.send(updateText(change.slices, { base: s.version, items: change.items, ref }));
  } catch {
    return false;
  }
  s.sent += 1;
  const blank = !Object.keys(change.slices ?? {}).length && !Object.keys(change.items ?? {}).length;
  noteSend(s, ref, texts, change.items, blank);
  keepIfUnanswered(s, ref);
  return true;
}

// Saves a change ({slices, items}) over HTTP; resolves to whether it was saved. Only one is on its way at a time.
function saveOverHttp(s, change, texts) {
  const run = async () => {
    const base = s.version;
    // Numbered like a send on the socket, so it can end the doubt over sends before it.
    const ref = ++s.nextRef;
    // On its way: a flush meanwhile does not send it again.
    noteStored(s, texts);
    let r;
    try {
      r = await s.env.save(s.id, change.slices, base, null, change.items);
    } catch {
      r = { ok: false, status: -1 };
    }
    if (r?.ok) settleDoubt(s, ref, texts.keys());
    const answer = r?.ok ? readSaved(r.data) : null;
    if (answer && base !== null && answer.version === base + 1 && s.version === base) {
      // Nobody wrote in between: what the save came to is applied like an acknowledgement's.
      for (const [key, text] of texts) if (s.stored.get(key) === text) s.stored.delete(key);
      tookOwn(s, answer, texts);
    } else {
      settleStored(s, texts, base, !!r?.ok, r?.data?.version);
    }
    if (r?.ok) {
      savedAgain(s);
      return true;
    }
    // Not saved: these count as unsent again, and are kept here meanwhile.
    if (!s.closed) keepUnsent(s);
    if (r?.status >= 500) refused(s, r.error);
    return false;
  };
  const saving = run().then((ok) => {
    if (s.saving === saving) s.saving = null;
    // What changed meanwhile goes next; after a failure it waits for the next change or the socket.
    if (ok) settled(s);
    return ok;
  });
  s.saving = saving;
  return saving;
}

// The answer of a save by ops as an acknowledgement reads it: {version, change} or null.
function readSaved(data) {
  if (!data || typeof data !== 'object' || !Number.isSafeInteger(data.version) || !('items' in data)) return null;
  const msg = readMessage(JSON.stringify({ type: 'doc_ack', payload: { ref: 0, ...data } }));
  return msg.kind === 'ack' && msg.change ? { version: msg.version, change: msg.change } : null;
}

/**
 * What this page's own update came to as stored (`answer` {version,
 * change}), sent as `texts` (key → the slice's text when sent): the stored
 * slices become confirmed, and the live ones take them, keeping only what
 * this page changed since it sent (measured against what it sent). False
 * when the ops can't be applied (the page then asks for the whole document).
 */
function tookOwn(s, answer, texts) {
  const { slices, problem } = expandItems(s, answer.change.items);
  if (problem) return false;
  Object.assign(slices, answer.change.slices);
  takeVersion(s, answer.version);
  const bases = confirmReceived(s, slices, answer.version);
  for (const key of Object.keys(slices)) {
    if (!texts.has(key)) continue;
    const text = entryText(texts.get(key));
    bases.set(key, text);
    if (s.held) s.held.bases.set(key, text);
  }
  if (holding(s) || waiting(s)) {
    holdReceived(s, slices, bases);
    if (holding(s)) watchHold(s);
    else takeHeld(s);
  } else {
    rebaseLive(s, slices, bases);
  }
  return true;
}

// What this page's own update came to: per item when it is exactly what was sent, else taken in whole.
function tookOwnAnswer(s, msg, texts) {
  if (ackedItems(s, msg.change, texts, msg.version, state, WIRE_ITEMS, holding(s))) return true;
  return tookOwn(s, msg, texts);
}

// Asks for the whole stored document: the socket is opened again at once, saying which version this page holds.
function resync(s) {
  const ws = s.socket;
  if (!ws) return;
  s.resyncing = true;
  try {
    ws.close();
  } catch {
    // The close handler does the rest.
  }
}

// A write the service refused: the person is told (once, until saved) and the page tries again later.
function refused(s, message) {
  const text = `${failureReason(message, SAVE_TEXTS.failedFallback)} ${SAVE_TEXTS.failedTail}`;
  if (!s.failure || s.failure.text !== text) {
    try {
      s.failure?.notice?.dismiss?.();
    } catch {
      // Already gone.
    }
    s.failure = { text, notice: s.env.alert(SAVE_TEXTS.failedTitle, text) };
  }
  if (s.retryTimer || s.closed) return;
  const wait = s.retryMs;
  s.retryMs = nextRetryMs(s.retryMs);
  s.retryTimer = s.env.setTimeout(() => {
    s.retryTimer = null;
    flushNow(s);
  }, wait);
}

function savedAgain(s) {
  s.retryMs = RETRY_MS;
  if (!s.failure) return;
  try {
    s.failure.notice?.dismiss?.();
  } catch {
    // Already gone.
  }
  s.failure = null;
  s.env.tell(SAVE_TEXTS.savedTitle, SAVE_TEXTS.saved);
}

// After an answer: once nothing is unsent or on its way, a kept entry has done its work;
// a change left over (a slice rebased while ours was on its way) goes out.
function settled(s) {
  if (s.receiveOnly || s.stopped) return;
  if (s.sends.size || waiting(s)) return;
  if (!unsentKeys(s).length) {
    if (!s.stored.size) dropKeptSlices(s);
    return;
  }
  if (!s.flushTimer && !s.retryTimer && !s.closed) scheduleFlush(s);
}

// ---- receiving ---------------------------------------------------------------------

function receive(s, data) {
  const msg = readMessage(data);
  if (msg.kind === 'ignore') return;
  if (msg.kind === 'malformed') {
    s.env.log(`collaboration: a received message was dropped (${msg.reason})`);
    return;
  }
  if (msg.kind === 'ack') {
    if (msg.change) ownStored(s, msg);
    else acked(s, msg.ref, msg.version);
    return;
  }
  if (msg.kind === 'error') {
    failed(s, msg.ref, msg.message);
    return;
  }
  if (msg.items) {
    // Ops apply to the version just before theirs; after a gap the page asks for the whole document.
    if (s.version !== null && msg.version <= s.version) return;
    if (s.version === null || msg.version !== s.version + 1) {
      resync(s);
      return;
    }
    if (!holding(s) && !waiting(s) && takeItems(s, msg)) return;
    const { slices, problem } = expandItems(s, msg.items);
    if (problem) {
      s.env.log(`collaboration: a received change was dropped (${problem})`);
      resync(s);
      return;
    }
    Object.assign(msg.slices, slices);
  }
  // Not newer than what this page already holds as stored: stale.
  if (!takeVersion(s, msg.version)) return;
  if (!Object.keys(msg.slices).length) return;
  const bases = confirmReceived(s, msg.slices, msg.version);
  if (holding(s) || waiting(s)) {
    holdReceived(s, msg.slices, bases);
    // The gesture may have ended between two looks: then everything goes in together.
    if (holding(s)) watchHold(s);
    else takeHeld(s);
    return;
  }
  if (rebaseLive(s, msg.slices, bases)) settled(s);
}

// Someone else's change by ops taken in per item, when nothing of this page's is pending where it
// lands (unsent-items.js); false when it must be taken in whole.
function takeItems(s, msg) {
  // Marks left whole (by a change taken in whole, or on a page that never sends) are narrowed
  // first, once, so what follows is taken in per item again.
  if (!s.sends.size && !s.saving) unsentMarked(s, true);
  const got = receivedItems(s, { slices: msg.slices, items: msg.items }, state, WIRE_ITEMS);
  if (!got) return false;
  takeVersion(s, msg.version);
  for (const [key, value] of got.confirmed) {
    s.confirmed.set(key, value);
    s.parsed.delete(key);
    s.gotAt.set(key, msg.version);
    s.stored.delete(key);
  }
  const keys = KEYS.filter((key) => hasOwn(got.live, key));
  const had = state.nodes;
  const nextId = state.nextId;
  s.takingItems = true;
  try {
    // New lists of the page's own copies go in and nothing is changed in place: the history reads only those.
    applyOutside(() => {
      for (const key of keys) state[key] = got.live[key];
      for (const id of got.removed) state.selected.delete(id);
      const brought = broughtNodes(had);
      // The node counter was right for the nodes the page had: only those that came can pass it.
      repairCounters(state.nextId === nextId ? brought : undefined);
      holdNumbers(brought);
    }, { replaces: true });
  } finally {
    s.takingItems = false;
  }
  // Every other node is the object it was: the drawing compares only these.
  tookIn(s, [...(got.named.get('nodes') ?? [])]);
  markTaken(s, got, state, WIRE_ITEMS);
  settled(s);
  return true;
}

function acked(s, ref, version) {
  if (!ackSend(s, ref, version)) return;
  if (s.asking === ref) {
    // Where the store stands is known (what it held came first): what is unsent goes now, or once
    // an HTTP save on its way has answered.
    s.asking = null;
    flushNow(s);
    return;
  }
  savedAgain(s);
  settled(s);
}

// The acknowledgement of an update by ops, with what it came to as stored.
function ownStored(s, msg) {
  const texts = s.sends.get(msg.ref);
  if (!texts) return;
  if (s.version !== null && msg.version <= s.version) {
    // A whole document came first, with this already in it.
    dropSend(s, msg.ref);
  } else if (s.version === null || msg.version !== s.version + 1 || (settleDoubt(s, msg.ref, texts.keys()), !tookOwnAnswer(s, msg, texts))) {
    resync(s);
    return;
  } else {
    ackSend(s, msg.ref, msg.version);
  }
  savedAgain(s);
  settled(s);
}

function failed(s, ref, message) {
  if (!dropSend(s, ref)) return;
  keepUnsent(s);
  refused(s, message);
}

// A gesture is under way: the mouse button is down, the canvas runs a pointer gesture (it may
// have been pressed before this session listened), or a text is being edited on the canvas.
function holding(s) {
  if (s.pointerDown) return true;
  try {
    return !!(hooks.gestureRunning?.() || hooks.isEditingText?.());
  } catch {
    return false;
  }
}

// Something waits for the gesture to end: received slices, or the kept entry.
const waiting = (s) => !!(s.held || s.restoring);

function watchHold(s) {
  if (s.holdTimer) return;
  s.holdTimer = s.env.setTimeout(() => {
    s.holdTimer = null;
    releaseHeld(s);
  }, HOLD_POLL_MS);
}

function releaseHeld(s) {
  if (!waiting(s) || live !== s) return;
  if (holding(s)) {
    watchHold(s);
    return;
  }
  takeHeld(s);
}

// Puts the kept entry and then held slices in now, whatever the gesture, and sends what that leaves unsent.
function takeHeld(s) {
  if (!waiting(s)) return;
  if (s.restoring) {
    const startOf = s.restoring;
    s.restoring = null;
    restoreKept(s, startOf);
  }
  if (!s.held) {
    settled(s);
    return;
  }
  const { slices, bases } = s.held;
  s.held = null;
  rebaseLive(s, slices, bases);
  settled(s);
}

// The live value of a slice as it is saved: nodes pruned (only when their cached
// text differs from `than`, since pruning copies every node).
function savedValue(key, than) {
  if (key !== 'nodes') return state[key];
  if (than !== undefined && listText(state.nodes) === than) return null;
  return serializeDocument().nodes;
}

const COUNTERS = KEYS.filter((k) => sliceKind(k) === 'counter');
const counterValues = () => COUNTERS.map((k) => state[k]).join();

// The live slices rebased onto received ones: where the live text equals its
// base (the confirmed text before), the received value is taken as it is;
// otherwise this page's changes against that base are kept on top of it.
// True when something of this page's own is left to send (its changes, or
// counters pushed past the received ids).
function rebaseLive(s, slices, bases) {
  const keys = KEYS.filter((key) => hasOwn(slices, key));
  if (!keys.length) return false;
  let pending = false;
  const had = state.nodes;
  // Only slices are put in (merges make new lists, received items go in as copies), so the
  // history reads only what they brought.
  applyOutside(() => {
    const counters = counterValues();
    for (const key of keys) {
      const baseText = bases.get(key);
      // With sends in doubt the live value is needed even when it equals the base.
      const doubted = s.doubt.has(key);
      const mineOf = () => savedValue(key, doubted ? undefined : baseText);
      const { value: next, pending: mine } = rebasedSlice(
        key, slices[key], baseText, mineOf, state[key], (live) => doubtBases(s, key, live), () => doubtSends(s, key),
      );
      pending ||= mine;
      // Nodes that did not change keep their objects, so the canvas redraws only what did; the
      // rest are the page's own copies, never objects the books hold.
      state[key] = ownItems(key === 'nodes' ? keepLiveNodes(next) : next, state[key]);
    }
    repairCounters();
    holdNumbers(broughtNodes(had));
    // A counter pushed past the received ids is this page's to send.
    pending ||= counterValues() !== counters && COUNTERS.some((k) => s.confirmed.has(k) && String(state[k]) !== s.confirmed.get(k));
    if (keys.includes('nodes') && state.selected.size) {
      const ids = new Set(state.nodes.map((n) => n.id));
      for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
    }
  }, { replaces: true });
  tookIn(s);
  return pending;
}

// The nodes of the live list that `had` (the list before a change went in) did not hold: the
// copies the change brought. A new object where `had` held one of its id is one (ids are
// unique); only a node found nowhere near its place is looked for in all of `had`.
function broughtNodes(had) {
  const list = state.nodes;
  if (list === had || !Array.isArray(list)) return [];
  const was = Array.isArray(had) ? had : [];
  let old = null;
  const out = [];
  for (let j = 0; j < list.length; j++) {
    const node = list[j];
    if (node === was[j]) continue;
    const swapped = node !== null && typeof node === 'object' && was[j] !== null && typeof was[j] === 'object' && was[j].id === node.id;
    if (!swapped) {
      old ??= new Set(was);
      if (old.has(node)) continue;
    }
    out.push(node);
  }
  return out;
}

// After a change from outside went into the document and the history: the canvas is drawn
// again and the page told, once. Not inside the change: drawing folds measured sizes into
// nodes in place. `changed`, when known, the ids of the only nodes the change replaced.
function tookIn(s, changed = null) {
  const change = s.outside;
  s.outside = null;
  // The sizes and pages the drawing settles on the nodes the change brought go in with it.
  drawOutside(change?.nodes() ?? null, () => hooks.redraw(undefined, changed));
  fire(s.env, 'collab:applied');
}

// ---- leaving and the kept entry ------------------------------------------------------

// Keeps what is unconfirmed when send `ref` is still unanswered after KEEP_AFTER_MS;
// a later send still unanswered then gets its own look.
function keepIfUnanswered(s, ref) {
  if (s.keepTimer) return;
  s.keepTimer = s.env.setTimeout(() => {
    s.keepTimer = null;
    if (live !== s || s.closed) return;
    if (s.sends.has(ref)) keepUnsent(s);
    const newest = Math.max(...s.sends.keys());
    if (newest > ref) keepIfUnanswered(s, newest);
  }, KEEP_AFTER_MS);
}

function storage(s) {
  try {
    return s.env.storage?.() ?? null;
  } catch {
    return null;
  }
}

// This person's entry: another person's on this computer is theirs to send, and waits for them.
function readEntry(s) {
  try {
    const store = storage(s);
    return store ? readKeptFor(store, s.id, s.who) : null;
  } catch {
    return null;
  }
}

// Writes (or, for null, removes) this person's entry for the project; false when storage refused it.
function writeEntry(s, entry) {
  const store = storage(s);
  if (!store) return false;
  try {
    return writeKeptFor(store, s.id, s.who, entry);
  } catch {
    return false;
  }
}

// Keeps what the service has not confirmed (and any kept rename) for the next visit; true when it is kept.
function keepUnsent(s, doc = serializeDocument()) {
  if (s.receiveOnly || !s.id) return true;
  const unsent = unsentSlices(s, doc, true);
  if (!unsent) return true;
  return writeEntry(s, {
    who: s.who,
    base: s.version,
    slices: unsent.patch,
    changed: changedFor(s, unsent.patch),
    rename: readEntry(s)?.rename ?? null,
  });
}

function dropKeptSlices(s) {
  if (!s.id || s.receiveOnly) return;
  const old = readEntry(s);
  if (!old || !Object.keys(old.slices).length) return;
  writeEntry(s, withoutSlices(old));
}

// A gesture that began before the session started writes to the nodes it holds: the kept entry,
// which replaces them, waits for its end as received changes do.
function restoreAfterGesture(s, startOf) {
  if (!holding(s)) {
    restoreKept(s, startOf);
    return;
  }
  s.restoring = startOf;
  watchHold(s);
}

// Puts the changes kept from an earlier visit back under what the page changed since the document
// `startOf()` gives (the canvas takes edits before the session starts); they go out once the socket opens.
function restoreKept(s, startOf) {
  const entry = readEntry(s);
  if (!entry) return;
  const keys = KEYS.filter((key) => hasOwn(entry.slices, key));
  const start = keys.length ? startOf() : null;
  const back = new Map();
  for (const key of keys) {
    const value = restoreUnder(key, state[key], start?.[key], entry.slices[key], entry.changed[key], itemTextOf(key));
    if (!sameSlice(key, value, state[key])) back.set(key, value);
  }
  if (back.size) {
    const had = state.nodes;
    // The merges make new lists of the stored items and the kept ones: only slices are put in.
    applyOutside(() => {
      for (const [key, value] of back) state[key] = value;
      repairCounters();
      holdNumbers(broughtNodes(had));
    }, { replaces: true });
    tookIn(s);
  }
  // An entry the page's own edits replaced whole put nothing back, and a kept rename to the name
  // the project has brings nothing back either: nothing to tell.
  if (!back.size && (!entry.rename || entry.rename === state.projectName)) return;
  s.restored = true;
  s.env.inform(SAVE_TEXTS.restoredTitle, SAVE_TEXTS.restored);
}

// Whether a restored slice holds what the page's does, its items compared as saved.
function sameSlice(key, a, b) {
  if (sliceKind(key) !== 'list' || !Array.isArray(a) || !Array.isArray(b)) return JSON.stringify(a) === JSON.stringify(b);
  const text = itemTextOf(key);
  return a.length === b.length && a.every((item, i) => text(item) === text(b[i]));
}

// Nodes compare as saved: fields their type does not keep are no change.
const prunedText = (node) => JSON.stringify(pruneNode(node));
const itemTextOf = (key) => (key === 'nodes' ? prunedText : JSON.stringify);

// A session for the kept entry of a project when none runs for it.
const entryOwner = (id) => (live && live.id === id ? live : blank(id, null, defaultEnv()));

/** The project name a past visit could not send, or null (another person's is none). */
export function keptRename(id) {
  return readEntry(entryOwner(id))?.rename ?? null;
}

/** Keeps a rename the service did not take for the next visit (null drops it); true when it is kept. */
export function keepRename(id, name) {
  const s = entryOwner(id);
  const entry = renamedEntry(readEntry(s), s.who, name);
  return entry ? writeEntry(s, entry) : true;
}

/**
 * Leaving the project: no reconnects after this; what is unsent goes out
 * now over HTTP and the promise resolves once the service answered, or
 * after `timeout` ms. What the service did not take is kept for the next
 * visit. Resolves {unsaved, kept}: whether anything is not with the service,
 * and whether that is kept on this computer. Never rejects.
 */
export async function leaveCollab(timeout = 2000) {
  const s = live;
  if (!s) return { unsaved: false, kept: true };
  s.closed = true;
  for (const t of ['reconnectTimer', 'retryTimer']) {
    if (s[t]) s.env.clearTimeout(s[t]);
    s[t] = null;
  }
  if (s.receiveOnly || s.stopped) return { unsaved: false, kept: true };
  takeHeld(s);
  let timer;
  const bound = new Promise((resolve) => {
    timer = s.env.setTimeout(() => resolve(null), timeout);
  });
  const work = (async () => {
    await drained(s);
    // Answers on their way are worth a moment: what they confirm need not go again.
    await answered(s, Math.min(ANSWER_WAIT_MS, timeout / 2));
    if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
    s.flushTimer = null;
    // Sends on the socket count only once answered; over HTTP the answer comes with the save.
    forgetSends(s);
    if (s.saving) await s.saving;
    const unsent = unsentSlices(s);
    if (!unsent) return true;
    return saveOverHttp(s, wireChange(s, unsent.patch), unsent.texts);
  })();
  const saved = await Promise.race([work, bound]);
  s.env.clearTimeout(timer);
  s.left = true;
  if (saved && !unsentSlices(s)) {
    dropKeptSlices(s);
    return { unsaved: false, kept: true };
  }
  return { unsaved: true, kept: keepUnsent(s) };
}

/**
 * The person stays after leaving began (this computer could not keep what
 * the service lacks): the session goes on, so what they have and what they
 * do next reach the service once it is back, and others' changes reach them.
 */
export function resumeCollab() {
  const s = live;
  if (!s || !s.left || s.stopped) return;
  s.left = false;
  s.closed = false;
  if (!s.socket && !s.probing) scheduleReconnect(s, 0);
  flushNow(s);
}

// Resolves once no send on the open socket waits for its answer, or after `ms`.
function answered(s, ms) {
  return new Promise((resolve) => {
    let waited = 0;
    const look = () => {
      const ws = s.socket;
      if (!ws || ws.readyState !== 1 || !s.sends.size || waited >= ms) resolve();
      else {
        waited += DRAIN_POLL_MS;
        s.env.setTimeout(look, DRAIN_POLL_MS);
      }
    };
    look();
  });
}

// Resolves once the open socket (if any) has no bytes left queued.
function drained(s) {
  return new Promise((resolve) => {
    const look = () => {
      const ws = s.socket;
      if (!ws || ws.readyState !== 1 || !(ws.bufferedAmount > 0)) resolve();
      else s.env.setTimeout(look, DRAIN_POLL_MS);
    };
    look();
  });
}
