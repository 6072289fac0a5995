// The kept entry: what a page keeps in local storage, one entry per project
// and person, when it goes while the service does not have its changes, so the next
// visit puts them back on the stored document (under what that visit
// changed before its socket started) and sends them. It holds the unsent
// slices whole, the version they were based on, the ids of each list
// slice's items that changed, whose they are and a rename the service did
// not take. It is bounded in size and read without throwing; anything
// malformed reads as no entry.
//
// The socket's session (collab.js) writes and reads it; so does the page
// before that session has started (early-keep.js), which is why these rules
// need nothing the first drawing does not load anyway.
import { KEYS, sliceShapeOk } from './state.js';
import { sliceKind, applyChanged, changedIds, idOf, indexById, mergeFields } from './slice-merge.js';
import { treeProblem, MAX_TREE_DEPTH, MAX_NODES } from './tree-depth.js';

/**
 * Local storage key prefix of the kept entry of nobody known, and of every
 * entry kept before entries were per person; the project id follows.
 */
export const KEPT_PREFIX = 'qv_unsent_';
/**
 * Local storage key prefix of a person's kept entry: the project id and the
 * person's id follow, each URI-encoded and after an @, so no key of one kind
 * is ever one of the other.
 */
export const PERSON_KEPT_PREFIX = 'qv_unsent@';
/** The largest kept entry, in characters; a larger one is not written (and not read). */
export const MAX_KEPT_CHARS = 4_000_000;
/** The longest project name a kept rename may hold. */
export const MAX_KEPT_NAME = 200;

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isVersion = (v) => Number.isSafeInteger(v) && v >= 0;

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

/** Why a received slice may not be applied, or null when it may. */
export function sliceProblem(key, value) {
  if (!sliceShapeOk(key, value)) return `${key} has the wrong shape`;
  if (key === 'nodes') {
    if (value.length > MAX_NODES) return `more than ${MAX_NODES} nodes`;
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

/** The local storage key of person `who`'s kept entry on a project; with nobody known, the shared key. */
export const keptKey = (projectId, who = null) =>
  who ? `${PERSON_KEPT_PREFIX}${encodeURIComponent(projectId)}@${encodeURIComponent(who)}` : `${KEPT_PREFIX}${projectId}`;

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

/**
 * A kept slice put back under what the page changed since `start` (the
 * document its session started from), over `live` (the page's slice now).
 * A list takes the kept entry's changed ids; on an item the page changed
 * too, the fields the page changed keep the page's values (its edits are
 * newer) and the others take the kept ones, and a place in the list the
 * page moved it to stays. An item the page removed stays removed; one the
 * kept entry removed but the page changed stays, as the page has it: that
 * was done in this visit, in front of the person. A value the page changed
 * stays; one it did not takes the kept one; a counter takes the larger.
 * `textOf` gives an item's text for deciding what the page changed.
 */
export function restoreUnder(key, live, start, kept, changed, textOf = JSON.stringify) {
  const kind = sliceKind(key);
  if (kind === 'list') return restoreListUnder(key, asList(live), asList(start), asList(kept), changed || [], textOf);
  if (kind === 'value' && JSON.stringify(live) !== JSON.stringify(start)) return live;
  return restoreSlice(key, live, kept, changed);
}

const asList = (v) => (Array.isArray(v) ? v : []);

function restoreListUnder(key, live, start, kept, changed, textOf) {
  const mine = new Set(changedIds(start, live, textOf));
  const liveById = indexById(live);
  const keptById = indexById(kept);
  const startById = indexById(start);
  const ids = [];
  const merged = new Map(); // id changed on both sides → its item with the page's fields over the kept ones
  for (const id of changed) {
    if (!mine.has(id)) ids.push(id);
    else if (liveById.has(id) && keptById.has(id)) {
      ids.push(id);
      const [base, page, earlier] = [startById.get(id), liveById.get(id), keptById.get(id)];
      // An item new on both sides shares only its id: the page's stays whole.
      merged.set(id, isPlainObject(base) ? mergeFields(base, page, earlier) : page);
    }
  }
  // One merge over the page's list: the tree is settled against the page's
  // nodes, so a move of the page's keeps its place among the siblings.
  const incoming = merged.size ? kept.map((item) => merged.get(idOf(item)) ?? item) : kept;
  const restored = applyChanged(live, incoming, ids, key);
  // Items both changed stand where the kept list has them; those the page moved go where it put them.
  const placed = new Set(changedIds(start, live, () => ''));
  const now = indexById(restored);
  const moved = [...merged.keys()].filter((id) => placed.has(id) && now.has(id));
  if (!moved.length) return restored;
  return applyChanged(restored, live.map((item) => now.get(idOf(item)) ?? item), moved, key);
}

/** True when a kept entry belongs to another person than `who`; an entry or a person not known is nobody else's. */
export function othersEntry(entry, who) {
  return !!(entry?.who && who && entry.who !== who);
}

/**
 * The entry a page keeps when it goes before its socket's session started:
 * the slices of `doc` (the live document) that differ from `atBoot` (the
 * document as loaded, stored at `base`), with the ids of each list's items
 * that changed, for the person `who`. An entry `old` that an earlier visit
 * kept, and this page has not put back yet, is put under them first, as the
 * session would have put it back at its start; another person's is not,
 * nor is their rename, which would otherwise go out as this person's.
 * What the page changed is counted from `start` (the document as its first
 * step holds it: what seeding added there is nobody's edit), `atBoot` when
 * not given. Null when nothing differs; `old` then stands as it is.
 */
export function entrySince(doc, atBoot, { base = null, who = null, old = null, start = atBoot } = {}) {
  const earlier = old && !othersEntry(old, who) ? old : null;
  const mine = earlier?.slices ?? {};
  const live = {};
  for (const key of KEYS) {
    if (hasOwn(mine, key)) live[key] = restoreUnder(key, doc?.[key], start?.[key], mine[key], earlier.changed[key]);
    else if (isPlainObject(doc) && hasOwn(doc, key)) live[key] = doc[key];
  }
  const { patch } = diffSlices(live, sliceTexts(atBoot));
  if (!patch) return null;
  const changed = {};
  for (const key of Object.keys(patch)) {
    if (sliceKind(key) === 'list') changed[key] = changedIds(Array.isArray(atBoot?.[key]) ? atBoot[key] : [], patch[key]);
  }
  return { who, base: isVersion(base) ? base : null, slices: patch, changed, rename: earlier?.rename ?? null };
}

// ---- whose entry, in local storage ------------------------------------------------------

// Where person `who`'s entry on project `id` is read from, {key, entry}: their own key, else the
// shared one (entries kept before they were per person, and nobody's) when its entry is theirs.
function keptPlace(store, id, who) {
  const own = keptKey(id, who);
  const entry = readKept(store.getItem(own));
  if (entry || !who) return { key: own, entry: othersEntry(entry, who) ? null : entry };
  const shared = keptKey(id);
  const earlier = readKept(store.getItem(shared));
  return earlier && !othersEntry(earlier, who) ? { key: shared, entry: earlier } : { key: own, entry: null };
}

/**
 * Person `who`'s kept entry on project `id` in `store` (local storage or
 * its like), or null: another person's is never given. May throw as the
 * storage does.
 */
export const readKeptFor = (store, id, who) => keptPlace(store, id, who).entry;

/**
 * Writes person `who`'s kept entry on project `id` (null removes it) under
 * their own key. A shared entry that was read as theirs goes too: this one
 * took its place, and left there it would come back at a later visit. A
 * known person never touches another's entry. False when the entry does not
 * fit: what was kept for them goes then, as when it is removed (the page put
 * it back and holds it), or with `leaveUnfit` stays as it is (a page that has
 * not put it back yet). May throw as the storage does (nothing shared has
 * gone then).
 */
export function writeKeptFor(store, id, who, entry, { leaveUnfit = false } = {}) {
  const text = entry ? keptText(entry) : null;
  if (entry && !text && leaveUnfit) return false;
  const from = keptPlace(store, id, who).key;
  const own = keptKey(id, who);
  if (text) store.setItem(own, text);
  else store.removeItem(own);
  if (from !== own) store.removeItem(from);
  return !entry || !!text;
}
