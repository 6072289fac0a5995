// The page-free parts of live collaboration: the socket's address, the
// messages in both directions, which slices differ from what the service
// holds, and the entry that keeps unsent changes on this computer when the
// page is left while the service cannot take them.
//
// Messages. Page → service: "doc_update" {slices, items, base, ref}, where
// `base` is the version of the page's confirmed state, `slices` the other
// slices that changed since, whole, `items` per list slice the ops that make
// its confirmed value this page's (slice-ops.js: only the fields that
// changed), and `ref` numbers the message on its socket. (A whole list
// slice with `changed`, the ids changed, is still understood by the
// service.) Service → page: "doc_update" {slices, items?, version, full?}
// (an older service sends no version; `items` are ops to apply to the
// version just before), "doc_ack" {ref, version, slices?, items?} (with what
// an update by ops came to as stored) and "doc_error" {ref, message}.
//
// The kept entry (local storage, one per project: kept-entry.js) holds the
// unsent slices whole, the version they were based on and their changed ids,
// and a rename the service did not take.
//
// A session's books are the plain data of a live session (collab.js) that
// decide what is unsent, confirmed or on its way: `confirmed` (key → the
// slice's text as stored at `version`, or for a list a ConfirmedList, kept
// per item: confirmed-list.js), `parsed` (key → {text, value}, the
// confirmed value parsed once), `flying` (key → {text, ref}, the latest send
// of that slice on the socket; a list sent by ops stands as its SentItems
// wherever a send's text is kept), `sends` (ref → Map key → text), `stored`
// (key → text saved over HTTP and not yet seen confirmed), `gotAt` (key →
// the version of the last received value), `held` ({slices, bases}, received
// slices waiting for a gesture, or null), `sentIds` (ref → Map key → the ids
// a send's ops named), `doubt` (key → {sends: [{text, ids}], after}: sends
// that went unanswered on a socket that closed, so may or may not be stored,
// until a send after ref `after` is answered), `version`, and `dirty`,
// `moved` and `seenParts`, the marks of what may differ from `confirmed`
// (unsent-items.js).
import { KEYS } from './state.js';
import { nodeText } from './history.js';
import { sliceKind, changedIds, rebaseSlice, indexById, idOf, isRecordList, setField } from './slice-merge.js';
import { listOps, applyOps, opsProblem } from './slice-ops.js';
import { itemText, rememberTexts, copyOf, ConfirmedList, SentItems, entryText } from './confirmed-list.js';
import { sliceProblem, sliceTexts, diffSlices } from './kept-entry.js';

// The kept entry's rules live where a page that has not started its socket yet can read them too.
export {
  KEPT_PREFIX, PERSON_KEPT_PREFIX, MAX_KEPT_CHARS, MAX_KEPT_NAME, sliceProblem, sliceTexts, diffSlices, keptKey, readKept,
  keptText, readKeptFor, writeKeptFor, restoreUnder, othersEntry,
} from './kept-entry.js';

export const UPDATE_TYPE = 'doc_update';
export const ACK_TYPE = 'doc_ack';
export const ERROR_TYPE = 'doc_error';

/** The longest service text a failure notice shows. */
export const MAX_REASON = 300;

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isVersion = (v) => Number.isSafeInteger(v) && v >= 0;

/**
 * The socket's address: `wss:` for an https base, else `ws:`; the base is
 * `base`, else `origin`. A public view connects through its view token,
 * anything else through the project id and the access token (empty when
 * none). `since`, when a version, asks the service for its state when it
 * moved on since then.
 */
export function socketUrl({ base, origin, projectId, publicToken, token, since = null }) {
  let url;
  try {
    url = new URL(base || origin);
  } catch {
    return null;
  }
  const scheme = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const tail = isVersion(since) ? `since=${since}` : '';
  if (publicToken) return `${scheme}//${url.host}/api/v1/ws/public/${encodeURIComponent(publicToken)}${tail ? `?${tail}` : ''}`;
  return `${scheme}//${url.host}/api/v1/ws/project/${encodeURIComponent(projectId ?? '')}?token=${encodeURIComponent(token ?? '')}${tail ? `&${tail}` : ''}`;
}

/** The JSON text of a list of nodes, each node's text reused from the history's cache when it is still good. */
export function listText(nodes) {
  return `[${nodes.map((n) => nodeText(n)).join(',')}]`;
}

/**
 * The text of one update message carrying `slices`; `extra` adds `items`,
 * `base`, `changed` and `ref` when they are given.
 */
export function updateText(slices, extra = null) {
  const payload = { slices };
  if (extra) {
    if (extra.items && Object.keys(extra.items).length) payload.items = extra.items;
    if (isVersion(extra.base)) payload.base = extra.base;
    if (extra.changed && Object.keys(extra.changed).length) payload.changed = extra.changed;
    if (Number.isSafeInteger(extra.ref)) payload.ref = extra.ref;
  }
  return JSON.stringify({ type: UPDATE_TYPE, payload });
}

/**
 * Reads one received text: {kind: 'update', slices} with only the `KEYS`
 * slices (plus `items`, `version` and `full` when the service sent them),
 * {kind: 'ack', ref, version, change?} (`change` {slices, items} when it
 * says what ops came to), {kind: 'error', ref, message}, {kind: 'ignore'} for
 * presence and other types, or {kind: 'malformed', reason} for text that is
 * not JSON, an update with a slice that fails the document checks (the
 * whole message is then dropped), or an answer without its numbers.
 */
export function readMessage(text) {
  let msg;
  try {
    msg = JSON.parse(typeof text === 'string' ? text : String(text));
  } catch {
    return { kind: 'malformed', reason: 'not JSON' };
  }
  if (!isPlainObject(msg)) return { kind: 'ignore' };
  const payload = isPlainObject(msg.payload) ? msg.payload : {};
  if (msg.type === ACK_TYPE) {
    if (!Number.isSafeInteger(payload.ref) || !isVersion(payload.version)) return { kind: 'malformed', reason: 'an answer without ref or version' };
    const out = { kind: 'ack', ref: payload.ref, version: payload.version };
    if (!hasOwn(payload, 'items')) return out;
    const change = readChange(payload);
    if (typeof change === 'string') return { kind: 'malformed', reason: change };
    out.change = change;
    return out;
  }
  if (msg.type === ERROR_TYPE) {
    if (!Number.isSafeInteger(payload.ref)) return { kind: 'malformed', reason: 'an answer without ref' };
    const message = typeof payload.message === 'string' ? payload.message.slice(0, MAX_REASON) : '';
    return { kind: 'error', ref: payload.ref, message };
  }
  if (msg.type !== UPDATE_TYPE) return { kind: 'ignore' };
  const change = readChange(payload);
  if (typeof change === 'string') return { kind: 'malformed', reason: change };
  const out = { kind: 'update', slices: change.slices };
  if (change.items) out.items = change.items;
  if (hasOwn(payload, 'version')) {
    if (!isVersion(payload.version)) return { kind: 'malformed', reason: 'an update with a bad version' };
    out.version = payload.version;
    if (payload.full === true) out.full = true;
  }
  return out;
}

/**
 * The slices and list ops of a received payload: {slices, items} (items
 * null when none; only `KEYS` slices and list slices' ops are kept), or the
 * reason it can't be used.
 */
function readChange(payload) {
  const given = payload.slices;
  if (!isPlainObject(given)) return 'an update without slices';
  const slices = {};
  for (const key of KEYS) {
    if (!hasOwn(given, key)) continue;
    const problem = sliceProblem(key, given[key]);
    if (problem) return problem;
    slices[key] = given[key];
  }
  if (!hasOwn(payload, 'items')) return { slices, items: null };
  if (!isPlainObject(payload.items)) return 'an update with bad items';
  const items = {};
  for (const key of KEYS) {
    if (!hasOwn(payload.items, key) || sliceKind(key) !== 'list') continue;
    const problem = opsProblem(payload.items[key]);
    if (problem) return problem;
    items[key] = payload.items[key];
  }
  return { slices, items };
}

/**
 * Received list ops made into whole slices: per key, its confirmed value
 * with the ops placed (the service settled them already). {slices} or
 * {problem} when a result fails the document checks.
 */
export function expandItems(book, items) {
  const slices = {};
  for (const key of Object.keys(items ?? {})) {
    const base = confirmedValue(book, key);
    const value = applyOps(Array.isArray(base) ? base : [], items[key], key, { settle: false }).list;
    const problem = sliceProblem(key, value);
    if (problem) return { problem };
    slices[key] = value;
  }
  return { slices };
}

/**
 * What goes on the wire for unsent slices (`patch`, key → live value):
 * {slices, items}: list slices as their ops against what the service is
 * known to hold (saved over HTTP and not yet confirmed, else confirmed),
 * every other slice (and a list it never held) whole; a list whose ops come
 * to nothing is left out.
 */
export function wireChange(book, patch) {
  const slices = {};
  const items = {};
  for (const key of Object.keys(patch)) {
    // A list the service has never held goes whole, as every other slice.
    if (sliceKind(key) !== 'list' || (!book.confirmed.has(key) && !book.stored.has(key))) {
      slices[key] = patch[key];
      continue;
    }
    let ops = listOps(heldValue(book, key), patch[key], itemText);
    // What an unanswered send may have stored is changed back too: each field of its items that differs from it goes.
    for (const base of doubtBases(book, key, patch[key])) ops = unionOps(ops, listOps(base, patch[key], itemText));
    if (ops.length) items[key] = ops;
  }
  return { slices, items };
}

// A text parsed, its items' texts remembered; undefined when it is not JSON.
function parsedBase(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  rememberTexts(value);
  return value;
}

// A list slice's text parsed (anything not a list: an empty one).
function parsedText(text) {
  const value = parsedBase(text);
  return Array.isArray(value) ? value : [];
}

/**
 * Ops that make either base into the same list, from the ops against each
 * (`ops` against what the service is known to hold, `more` against what it
 * may hold): per id, `ops`'s op with the fields of `more`'s set or unset
 * added (an item taken whole or removed stays so; its lists go whole), and
 * `more`'s op for an id `ops` lacks.
 */
export function unionOps(ops, more) {
  if (!more.length) return ops;
  const byId = new Map(ops.map((op, i) => [op.id, i]));
  const out = ops.map((op) => ({ ...op }));
  for (const extra of more) {
    const at = byId.get(extra.id);
    if (at === undefined) {
      byId.set(extra.id, out.push({ ...extra }) - 1);
      continue;
    }
    const op = out[at];
    if (op.removed || op.item) continue;
    if (extra.removed) {
      out[at] = { id: extra.id, removed: true };
      continue;
    }
    if (extra.item) {
      out[at] = { ...extra, ...(hasOwn(op, 'after') ? { after: op.after } : {}) };
      continue;
    }
    // A list or record-map field then goes as its whole value: ops against one base could leave what the other stored.
    if (extra.set || extra.unset) {
      delete op.lists;
      delete op.keys;
    }
    if (extra.set) op.set = { ...extra.set, ...(op.set ?? {}) };
    if (extra.unset) {
      const unset = [...new Set([...(op.unset ?? []), ...extra.unset])].filter((k) => !(op.set && hasOwn(op.set, k)));
      if (unset.length) op.unset = unset;
    }
    if (!hasOwn(op, 'after') && hasOwn(extra, 'after')) op.after = extra.after;
  }
  return out;
}

// The value the service holds of a list slice as far as this page knows: what it saved over HTTP, else the confirmed one.
function heldValue(book, key) {
  const saved = book.stored.get(key);
  if (saved === undefined) {
    const value = confirmedValue(book, key);
    return Array.isArray(value) ? value : [];
  }
  return parsedText(saved);
}

/** Merges received slices into a stash (a later value of a key replaces an earlier one); returns the stash. */
export function mergeSlices(stash, slices) {
  for (const key of Object.keys(slices)) stash[key] = slices[key];
  return stash;
}

/** The failure text a notice shows for a write the service refused: its own words, as one sentence. */
export function failureReason(message, fallback) {
  const text = String(message ?? '').replace(/\s+/g, ' ').trim().slice(0, MAX_REASON) || fallback;
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

// ---- connecting ----------------------------------------------------------------------

/** After a write the service refused, the first retry waits this long; each further one twice as long. */
export const RETRY_MS = 2000;
/** The longest wait between retries of a refused write. */
export const RETRY_MAX_MS = 30000;
/** Connections in a row that close without opening before the page asks the service why. */
export const REFUSALS_BEFORE_PROBE = 2;

// Close codes the service uses when the person's access or session changed.
const ACCESS_CODES = new Set([4001, 4401, 4403, 4404]);

/** The wait before the retry that follows one of `ms`: twice as long, at most RETRY_MAX_MS. */
export function nextRetryMs(ms) {
  return Math.min(RETRY_MAX_MS, ms * 2);
}

/**
 * What a socket that closed calls for: "probe" (ask the service over HTTP)
 * for a close code about the person's access or session, else "reconnect"
 * when it had opened, else "refused" (a connection that never opened).
 */
export function afterClose(code, opened) {
  if (ACCESS_CODES.has(code)) return 'probe';
  return opened ? 'reconnect' : 'refused';
}

/**
 * What the answer of an access probe means: {kind: 'reconnect', role} when
 * the project answered (role null when none came), {kind: 'stop', reason}
 * for a session ("session", 401), access ("access", 403) or project or link
 * ("deleted", or "link" for a public view, 404) that is gone, else {kind:
 * 'retry'} (the service is away; a missing answer counts as that).
 */
export function probeVerdict(r, publicToken) {
  if (r?.ok) return { kind: 'reconnect', role: r.data?.role ?? null };
  if (r?.status === 401) return { kind: 'stop', reason: 'session' };
  if (r?.status === 403) return { kind: 'stop', reason: 'access' };
  if (r?.status === 404) return { kind: 'stop', reason: publicToken ? 'link' : 'deleted' };
  return { kind: 'retry' };
}

/** Whether the role a probe answered differs from the role the page loaded with; a public view, or a role unknown on either side, never does. */
export function roleChanged(known, answered, publicToken) {
  return !publicToken && !!known && !!answered && answered !== known;
}

// ---- whose kept entry ------------------------------------------------------------------

/**
 * The kept entry `old` (or none) with its rename set to `name` (a blank or
 * non-text name drops it), for the person `who` when the entry names
 * nobody; null when there is no entry and no name, so nothing is written.
 */
export function renamedEntry(old, who, name) {
  const rename = typeof name === 'string' && name.trim() ? name : null;
  if (!old && !rename) return null;
  return {
    who: old?.who ?? who ?? null,
    base: old?.base ?? null,
    slices: old?.slices ?? {},
    changed: old?.changed ?? {},
    rename,
  };
}

/** What is left of a kept entry once its slices are with the service: its rename alone, or null. */
export function withoutSlices(entry) {
  return entry?.rename ? { who: entry.who, base: null, rename: entry.rename } : null;
}

// ---- the session's books: what is unsent, confirmed or on its way ----------------------

export { itemText, rememberTexts };

/**
 * A list about to go into the live document (`next`) with every object item
 * that is not already one of `live`'s items replaced by a copy of its own.
 * The books' parsed values (and the texts remembered for their items) must
 * never be the objects the editor changes in place: a change made that way
 * would go unseen by the ops, and would change what the page holds as
 * confirmed. Anything that is not a list comes back as it is.
 */
export function ownItems(next, live) {
  if (!Array.isArray(next)) return next;
  const mine = new Set(Array.isArray(live) ? live : []);
  return next.map((item) => (item !== null && typeof item === 'object' && !mine.has(item) ? copyOf(item) : item));
}

/** The confirmed value of a slice, parsed once per confirmed text; undefined when none or not JSON. */
export function confirmedValue(book, key) {
  const text = book.confirmed.get(key);
  if (text === undefined) return undefined;
  if (text instanceof ConfirmedList) return text.items;
  const known = book.parsed.get(key);
  if (known && known.text === text) return known.value;
  const value = parsedBase(text);
  book.parsed.set(key, { text, value });
  return value;
}

/** The confirmed JSON text of a slice (a list kept per item joined), or undefined when none. */
export function confirmedText(book, key) {
  return entryText(book.confirmed.get(key));
}

/**
 * The confirmed value of a list slice kept per item, made so from its text
 * the first time (parsed once); null when the slice has none or it is not a list.
 */
export function confirmedList(book, key) {
  const entry = book.confirmed.get(key);
  if (entry instanceof ConfirmedList) return entry;
  if (typeof entry !== 'string') return null;
  const value = confirmedValue(book, key);
  if (!Array.isArray(value)) return null;
  const list = ConfirmedList.from(value, entry);
  book.confirmed.set(key, list);
  book.parsed.delete(key);
  return list;
}

/** The ids of each list slice of `patch` that differ from its confirmed value (none confirmed: every id). */
export function changedFor(book, patch) {
  const changed = {};
  for (const key of Object.keys(patch)) {
    if (sliceKind(key) !== 'list') continue;
    const base = confirmedValue(book, key);
    const ids = new Set(changedIds(Array.isArray(base) ? base : [], patch[key], itemText));
    for (const base of doubtBases(book, key, patch[key])) for (const id of changedIds(base, patch[key], itemText)) ids.add(id);
    changed[key] = [...ids];
  }
  return changed;
}

/**
 * The slices of `doc` whose text is neither confirmed nor on its way (over
 * the socket or HTTP); with `unconfirmed`, every slice not confirmed.
 * {patch, texts} or null when there are none.
 */
export function unsentSlices(book, doc, unconfirmed = false) {
  const diff = diffSlices(doc, { get: (key) => confirmedText(book, key) });
  const texts = diff.texts;
  let patch = diff.patch;
  // A slice as confirmed, but not as an unanswered send may have stored it (a value set back), is unsent too.
  for (const key of book.doubt?.keys() ?? []) {
    if (texts.has(key) || !isPlainObject(doc) || !hasOwn(doc, key)) continue;
    const text = JSON.stringify(doc[key]);
    const list = sliceKind(key) === 'list';
    if (!doubtBases(book, key, doc[key]).some((base) => (list ? listOps(base, doc[key], itemText).length > 0 : JSON.stringify(base) !== text))) continue;
    patch ??= {};
    patch[key] = doc[key];
    texts.set(key, text);
  }
  if (!patch) return null;
  if (!unconfirmed) {
    for (const [key, text] of texts) {
      if (entryText(book.flying.get(key)?.text) !== text && book.stored.get(key) !== text) continue;
      delete patch[key];
      texts.delete(key);
    }
  }
  return texts.size ? { patch, texts } : null;
}

/**
 * Records a send on the socket: its slices' texts under `ref` (a list sent
 * by its ops may stand as its SentItems), each the latest send of its slice.
 */
export function noteSend(book, ref, texts, items = null, blank = false) {
  book.sends.set(ref, texts);
  // A send that carries nothing stores nothing: its answer names the version the store is at.
  if (blank) (book.blank ??= new Set()).add(ref);
  // The ids each list's ops named: what this send may change, should its answer never come.
  if (book.doubt) book.sentIds.set(ref, new Map(Object.entries(items ?? {}).map(([key, ops]) => [key, new Set(ops.map((op) => op.id))])));
  for (const [key, text] of texts) book.flying.set(key, { text, ref });
}

/**
 * The service stored send `ref` at `version`: its slices become confirmed
 * (except one the service sent back at that version, merged there and
 * confirmed already), no longer on their way, and the version moves up to
 * it. False for a ref this socket did not send (or already answered). The
 * answer to a send that carried nothing leaves the version: the store may be
 * at one whose update is still on its way here, and it would be stale.
 */
export function ackSend(book, ref, version) {
  const texts = book.sends.get(ref);
  if (!texts) return false;
  const blank = !!book.blank?.delete(ref);
  book.sends.delete(ref);
  book.sentIds?.delete(ref);
  settleDoubt(book, ref, texts.keys());
  for (const [key, text] of texts) {
    if (book.gotAt.get(key) !== version) book.confirmed.set(key, text instanceof SentItems ? text.list : text);
    if (book.flying.get(key)?.ref === ref) book.flying.delete(key);
  }
  if (!blank && (book.version === null || version > book.version)) book.version = version;
  return true;
}

/** The service refused send `ref`: its slices are no longer on their way (a newer send of one stays). False for an unknown ref. */
export function dropSend(book, ref) {
  const texts = book.sends.get(ref);
  if (!texts) return false;
  book.sends.delete(ref);
  book.sentIds?.delete(ref);
  book.blank?.delete(ref);
  for (const key of texts.keys()) if (book.flying.get(key)?.ref === ref) book.flying.delete(key);
  return true;
}

/** The most unanswered sends of a slice kept in doubt; past it the oldest goes. */
export const MAX_DOUBTS = 4;

/**
 * Forgets every send on a socket that closed: none of them is known to be
 * stored, nor known not to be. They stay in doubt (when the books keep
 * `doubt`) until a later send of the slice is answered.
 */
export function forgetSends(book) {
  if (book.doubt) {
    const after = Math.max(0, ...book.sends.keys());
    for (const [ref, texts] of book.sends) {
      for (const [key, text] of texts) {
        const entry = book.doubt.get(key) ?? { sends: [], after };
        entry.sends.push({ text, ids: book.sentIds.get(ref)?.get(key) ?? null });
        if (entry.sends.length > MAX_DOUBTS) entry.sends.shift();
        entry.after = Math.max(entry.after, after);
        book.doubt.set(key, entry);
      }
    }
    book.sentIds.clear();
  }
  book.flying.clear();
  book.sends.clear();
  book.blank?.clear();
}

// The items a send of a list carried, by id (as it sent them).
const sentItems = (text) => (text instanceof SentItems ? text.items : indexById(parsedText(text)));

/**
 * What each unanswered send of a slice may have stored, as a base to measure
 * `live` against: a list is `live` with the items the send named as it sent
 * them (so only those items can differ); any other slice as it was sent.
 */
export function doubtBases(book, key, live) {
  const sends = book.doubt?.get(key)?.sends ?? [];
  if (sliceKind(key) !== 'list') return sends.map(({ text }) => parsedBase(text));
  const mine = Array.isArray(live) ? live : [];
  return sends.map(({ text, ids }) => {
    const sent = sentItems(text);
    const named = ids ?? new Set(sent.keys());
    const out = mine.map((item) => (named.has(idOf(item)) && sent.has(idOf(item)) ? sent.get(idOf(item)) : item));
    const here = new Set(mine.map(idOf));
    for (const id of named) if (sent.has(id) && !here.has(id)) out.push(sent.get(id));
    return out;
  });
}

// A field or an item that a value lacks.
const GONE = Symbol('gone');
const textOf = (v) => (v === GONE ? GONE : JSON.stringify(v));
const same = (a, b) => a === b || textOf(a) === textOf(b);
const fieldOf = (v, k) => (isPlainObject(v) && hasOwn(v, k) ? v[k] : GONE);

/**
 * What each unanswered send of a slice carried, oldest first: for a list a
 * Map of the ids the send named to their items as sent (GONE for one it
 * removed), for any other slice its value.
 */
export function doubtSends(book, key) {
  const sends = book.doubt?.get(key)?.sends ?? [];
  if (sliceKind(key) !== 'list') return sends.map(({ text }) => parsedBase(text));
  return sends.map(({ text, ids }) => {
    const sent = sentItems(text);
    if (!ids) return sent;
    return new Map([...ids].map((id) => [id, sent.has(id) ? sent.get(id) : GONE]));
  });
}

/**
 * `mine` with what someone else stored after this page's unanswered sends
 * (`sent`: doubtSends) taken from `theirs`: wherever mine is still what the
 * last of them carried and theirs is neither `base` nor anything they
 * carried, another person changed it after them, so theirs goes in (as if
 * the sends were stored first). Field by field, and entry by entry in lists
 * of records. Everything else stays mine: a value changed after the sends,
 * one the store holds as the base (the sends may never have arrived), an
 * item mine removed. `mine` itself when nothing changed.
 */
export function settledByOthers(key, base, mine, theirs, sent) {
  if (!sent.length) return mine;
  const kind = sliceKind(key);
  if (kind === 'counter') return mine;
  if (kind === 'value') return settleValue(base, sent, mine, theirs);
  if (!Array.isArray(mine) || !Array.isArray(theirs)) return mine;
  return settleItems(base, sent, mine, theirs, key === 'nodes' ? TREE_FIELDS : NO_FIELDS);
}

// A node's parent and its parent's children only move together, so one taken
// from theirs without the other would tear the tree: they stay mine, and the
// rebase that follows merges moves as it always does.
const TREE_FIELDS = new Set(['parentId', 'children']);
const NO_FIELDS = new Set();

// One value of mine, `sent` what each send carried there (oldest first); `kept` the fields left mine.
function settleValue(base, sent, mine, theirs, kept = NO_FIELDS) {
  const last = sent.at(-1);
  if (isPlainObject(mine) && isPlainObject(theirs) && isPlainObject(last)) return settleFields(base, sent, mine, theirs, kept);
  if (isRecordList(mine) && isRecordList(theirs) && isRecordList(last)) {
    return settleItems(base, sent.map((list) => indexById(Array.isArray(list) ? list : [])), mine, theirs);
  }
  if (!same(mine, last) || same(theirs, base) || sent.some((v) => same(theirs, v))) return mine;
  return theirs;
}

function settleFields(base, sent, mine, theirs, kept) {
  let out = null;
  for (const k of new Set([...Object.keys(mine), ...Object.keys(theirs)])) {
    if (kept.has(k)) continue;
    const was = fieldOf(mine, k);
    const value = settleValue(fieldOf(base, k), sent.map((v) => fieldOf(v, k)), was, fieldOf(theirs, k));
    if (value === was) continue;
    out ??= { ...mine };
    if (value === GONE) delete out[k];
    else setField(out, k, value);
  }
  return out ?? mine;
}

// A list's items, each by what the sends that carried its id (`sent`: Maps of id → item) say of it.
function settleItems(base, sent, mine, theirs, kept = NO_FIELDS) {
  const baseAt = indexById(Array.isArray(base) ? base : []);
  const theirsAt = indexById(theirs);
  let out = null;
  for (let i = 0; i < mine.length; i++) {
    const id = idOf(mine[i]);
    const carried = id === undefined ? [] : sent.filter((m) => m.has(id)).map((m) => m.get(id));
    if (!carried.length) continue;
    const value = settleValue(baseAt.has(id) ? baseAt.get(id) : GONE, carried, mine[i], theirsAt.has(id) ? theirsAt.get(id) : GONE, kept);
    if (value === mine[i]) continue;
    out ??= mine.slice();
    out[i] = value;
  }
  return out ? out.filter((item) => item !== GONE) : mine;
}

/**
 * Send `ref` of `keys` is answered: a slice's doubt ends when the send came
 * after the unanswered ones (it carried every field that differs from them).
 */
export function settleDoubt(book, ref, keys) {
  if (!book.doubt) return;
  for (const key of keys) if ((book.doubt.get(key)?.after ?? Infinity) < ref) book.doubt.delete(key);
}

/** Marks slices as saved over HTTP and on their way, so a flush meanwhile does not send them again. */
export function noteStored(book, texts) {
  for (const [key, text] of texts) book.stored.set(key, text);
}

/**
 * An HTTP save of `texts` based on version `base` answered: ok with the
 * stored version `v`. When nobody else wrote in between (v is base + 1 and
 * the books are still at base) what went out is exactly what is stored, so
 * it becomes confirmed at v. A save that failed (`ok` false) only stops
 * counting its slices as on their way, unless a newer value went out meanwhile.
 */
export function settleStored(book, texts, base, ok, v) {
  if (!ok) {
    for (const [key, text] of texts) if (book.stored.get(key) === text) book.stored.delete(key);
    return;
  }
  if (!(Number.isSafeInteger(v) && base !== null && v === base + 1 && book.version === base)) return;
  for (const [key, text] of texts) {
    book.confirmed.set(key, text);
    if (book.stored.get(key) === text) book.stored.delete(key);
  }
  book.version = v;
}

/**
 * Takes in the version of a received update: false when it is stale (not
 * newer than the confirmed version), else the books move to it. An update
 * without a version is never stale.
 */
export function takeVersion(book, version) {
  if (version === undefined) return true;
  if (book.version !== null && version <= book.version) return false;
  book.version = version;
  return true;
}

/**
 * Confirms received slices (at `version`, when given) and returns, per key,
 * the confirmed text before them: the base this page's own changes are
 * measured against (for slices still held, the base from before they were held).
 */
export function confirmReceived(book, slices, version) {
  const bases = new Map();
  for (const key of Object.keys(slices)) {
    if (book.held && book.held.bases.has(key)) bases.set(key, book.held.bases.get(key));
    else bases.set(key, confirmedText(book, key));
    book.confirmed.set(key, JSON.stringify(slices[key]));
    book.stored.delete(key);
    if (version !== undefined) book.gotAt.set(key, version);
  }
  return bases;
}

/** Keeps received slices waiting for a gesture: the latest value per key, each key's first base. */
export function holdReceived(book, slices, bases) {
  book.held ??= { slices: {}, bases: new Map() };
  mergeSlices(book.held.slices, slices);
  for (const [key, text] of bases) if (!book.held.bases.has(key)) book.held.bases.set(key, text);
  return book.held;
}

/**
 * One live slice rebased onto a received value `theirs`: with a known base
 * text, this page's own value (`mineOf()`, null for "the same as the base")
 * is kept on top when it differs from the base, and that leaves something
 * to send; without one, a counter only grows past `current`. `doubtsOf(mine)`
 * gives what unanswered sends may have stored (doubtBases): what differs
 * from those is this page's too (a value set back after such a send).
 * `sentOf()` gives what those sends carried (doubtSends): where mine is
 * still that and theirs changed it since, theirs stays (settledByOthers).
 * Returns {value, pending}.
 */
export function rebasedSlice(key, theirs, baseText, mineOf, current, doubtsOf = () => [], sentOf = () => []) {
  if (baseText !== undefined) {
    let mine = mineOf();
    if (mine === null) return { value: theirs, pending: false };
    // The base is parsed only when needed: a slice that did not change keeps theirs without it.
    let base;
    const baseValue = () => (base ??= { value: parsedBase(baseText) }).value;
    const sent = sentOf();
    if (sent.length) mine = settledByOthers(key, baseValue(), mine, theirs, sent);
    const mineText = JSON.stringify(mine);
    let value = theirs;
    let pending = false;
    if (mineText !== baseText) {
      value = rebaseSlice(key, baseValue(), mine, value, itemText);
      pending = true;
    }
    for (const doubt of doubtsOf(mine)) {
      if (JSON.stringify(doubt) === mineText) continue;
      value = rebaseSlice(key, doubt, mine, value, itemText);
      pending = true;
    }
    return { value, pending };
  }
  if (sliceKind(key) === 'counter') {
    // Counters only grow, known base or not.
    const value = rebaseSlice(key, undefined, current, theirs);
    return { value, pending: value !== theirs };
  }
  return { value: theirs, pending: false };
}
