// The page-free parts of live collaboration: the socket's address, the
// messages in both directions, which slices differ from what the service
// holds, and the entry that keeps unsent changes on this computer when the
// page is left while the service cannot take them.
//
// Messages. Page → service: "doc_update" {slices, base, changed, ref}, where
// `base` is the version of the page's confirmed state, `changed` names per
// list slice the ids this page added, changed, moved or removed since then,
// and `ref` numbers the message on its socket. Service → page: "doc_update"
// {slices, version, full?} (an older service sends no version), "doc_ack"
// {ref, version} and "doc_error" {ref, message}.
//
// The kept entry (local storage, one per project) holds the unsent slices
// whole, the version they were based on and their changed ids, and a rename
// the service did not take. It is bounded in size and read without
// throwing; anything malformed reads as no entry.
import { KEYS, sliceShapeOk } from './state.js';
import { nodeText } from './history.js';
import { sliceKind, applyChanged } from './slice-merge.js';
import { treeProblem, MAX_TREE_DEPTH } from './tree-depth.js';

export const UPDATE_TYPE = 'doc_update';
export const ACK_TYPE = 'doc_ack';
export const ERROR_TYPE = 'doc_error';

/** Local storage key prefix of the kept entry; the project id follows. */
export const KEPT_PREFIX = 'qv_unsent_';
/** The largest kept entry, in characters; a larger one is not written (and not read). */
export const MAX_KEPT_CHARS = 4_000_000;
/** The longest project name a kept rename may hold. */
export const MAX_KEPT_NAME = 200;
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

/** The JSON text of every `KEYS` slice the document holds, as a Map. */
export function sliceTexts(doc) {
  const out = new Map();
  if (!isPlainObject(doc)) return out;
  for (const key of KEYS) if (hasOwn(doc, key)) out.set(key, JSON.stringify(doc[key]));
  return out;
}

/**
 * The slices of `doc` whose JSON text differs from `baseline` (or that have
 * none there): {patch, texts}, with `patch` null when nothing differs.
 * Neither argument is changed.
 */
export function diffSlices(doc, baseline) {
  let patch = null;
  const texts = new Map();
  for (const [key, text] of sliceTexts(doc)) {
    if (baseline.get(key) === text) continue;
    patch ??= {};
    patch[key] = doc[key];
    texts.set(key, text);
  }
  return { patch, texts };
}

/** The JSON text of a list of nodes, each node's text reused from the history's cache when it is still good. */
export function listText(nodes) {
  return `[${nodes.map((n) => nodeText(n)).join(',')}]`;
}

/**
 * The text of one update message carrying `slices`; `extra` adds `base`,
 * `changed` and `ref` when they are given.
 */
export function updateText(slices, extra = null) {
  const payload = { slices };
  if (extra) {
    if (isVersion(extra.base)) payload.base = extra.base;
    if (extra.changed && Object.keys(extra.changed).length) payload.changed = extra.changed;
    if (Number.isSafeInteger(extra.ref)) payload.ref = extra.ref;
  }
  return JSON.stringify({ type: UPDATE_TYPE, payload });
}

/** Why a received slice may not be applied, or null when it may. */
export function sliceProblem(key, value) {
  if (!sliceShapeOk(key, value)) return `${key} has the wrong shape`;
  if (key === 'nodes') {
    const seen = new Set();
    for (const node of value) {
      if (typeof node.id !== 'string' || !node.id) return 'a node has no id';
      if (typeof node.type !== 'string' || !node.type) return `node ${node.id} has no type`;
      if (seen.has(node.id)) return `node ${node.id} appears twice`;
      seen.add(node.id);
    }
    const tree = treeProblem(value);
    if (tree === 'deep') return `nodes nest deeper than ${MAX_TREE_DEPTH} levels`;
    if (tree === 'cycle') return 'a node is inside itself';
  }
  return null;
}

/**
 * Reads one received text: {kind: 'update', slices} with only the `KEYS`
 * slices (plus `version` and `full` when the service sent them), {kind:
 * 'ack', ref, version}, {kind: 'error', ref, message}, {kind: 'ignore'} for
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
    return { kind: 'ack', ref: payload.ref, version: payload.version };
  }
  if (msg.type === ERROR_TYPE) {
    if (!Number.isSafeInteger(payload.ref)) return { kind: 'malformed', reason: 'an answer without ref' };
    const message = typeof payload.message === 'string' ? payload.message.slice(0, MAX_REASON) : '';
    return { kind: 'error', ref: payload.ref, message };
  }
  if (msg.type !== UPDATE_TYPE) return { kind: 'ignore' };
  const given = payload.slices;
  if (!isPlainObject(given)) return { kind: 'malformed', reason: 'an update without slices' };
  const slices = {};
  for (const key of KEYS) {
    if (!hasOwn(given, key)) continue;
    const problem = sliceProblem(key, given[key]);
    if (problem) return { kind: 'malformed', reason: problem };
    slices[key] = given[key];
  }
  const out = { kind: 'update', slices };
  if (hasOwn(payload, 'version')) {
    if (!isVersion(payload.version)) return { kind: 'malformed', reason: 'an update with a bad version' };
    out.version = payload.version;
    if (payload.full === true) out.full = true;
  }
  return out;
}

/** Merges received slices into a stash (a later value of a key replaces an earlier one); returns the stash. */
export function mergeSlices(stash, slices) {
  for (const key of Object.keys(slices)) stash[key] = slices[key];
  return stash;
}

// ---- the kept entry ------------------------------------------------------------------

/** The local storage key of a project's kept entry. */
export const keptKey = (projectId) => `${KEPT_PREFIX}${projectId}`;

const idList = (v) => Array.isArray(v) && v.every((id) => typeof id === 'string' || Number.isFinite(id));

/**
 * A kept entry read from its text: {who, base, slices, changed, rename} or
 * null for no text, a text over the bound, text that is not JSON, or any
 * part of the wrong shape (a slice failing the document checks included).
 */
export function readKept(text) {
  if (typeof text !== 'string' || !text || text.length > MAX_KEPT_CHARS) return null;
  let raw;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(raw) || raw.v !== 1) return null;
  const who = typeof raw.who === 'string' ? raw.who : null;
  const base = isVersion(raw.base) ? raw.base : null;
  const slices = {};
  const changed = {};
  if (raw.slices !== undefined) {
    if (!isPlainObject(raw.slices)) return null;
    for (const key of Object.keys(raw.slices)) {
      if (!KEYS.includes(key) || sliceProblem(key, raw.slices[key])) return null;
      slices[key] = raw.slices[key];
    }
  }
  if (raw.changed !== undefined) {
    if (!isPlainObject(raw.changed)) return null;
    for (const key of Object.keys(raw.changed)) {
      if (!hasOwn(slices, key) || sliceKind(key) !== 'list' || !idList(raw.changed[key])) return null;
      changed[key] = raw.changed[key];
    }
  }
  for (const key of Object.keys(slices)) if (sliceKind(key) === 'list' && !hasOwn(changed, key)) return null;
  let rename = null;
  if (raw.rename !== undefined && raw.rename !== null) {
    if (typeof raw.rename !== 'string' || !raw.rename.trim() || raw.rename.length > MAX_KEPT_NAME) return null;
    rename = raw.rename;
  }
  if (!Object.keys(slices).length && rename === null) return null;
  return { who, base, slices, changed, rename };
}

/** The text of a kept entry, or null when it holds nothing or would pass the bound. */
export function keptText({ who = null, base = null, slices = {}, changed = {}, rename = null }) {
  const hasSlices = Object.keys(slices).length > 0;
  if (!hasSlices && !rename) return null;
  const entry = { v: 1, who, base: isVersion(base) ? base : null };
  if (hasSlices) {
    entry.slices = slices;
    entry.changed = changed;
  }
  if (rename) entry.rename = String(rename).slice(0, MAX_KEPT_NAME);
  const text = JSON.stringify(entry);
  return text.length > MAX_KEPT_CHARS ? null : text;
}

/**
 * A kept slice put on top of the stored one: a list takes the kept entry's
 * changed ids over it, a counter the larger number, a value the kept one.
 */
export function restoreSlice(key, stored, kept, changed) {
  const kind = sliceKind(key);
  if (kind === 'list') return applyChanged(Array.isArray(stored) ? stored : [], kept, changed || [], key);
  if (kind === 'counter') return Number.isInteger(stored) ? Math.max(stored, kept) : kept;
  return kept;
}

/** The failure text a notice shows for a write the service refused: its own words, as one sentence. */
export function failureReason(message, fallback) {
  const text = String(message ?? '').replace(/\s+/g, ' ').trim().slice(0, MAX_REASON) || fallback;
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}
