// One batch of document writes, as one transaction on a connection: each
// write becomes its project's next version, its slices merged where the
// sender's base says someone else wrote them since (see doc-store.mjs). Run
// on the writer thread (slice-writer.mjs), so neither merging megabytes of
// JSON nor the disk ever holds up the event loop; run on the event loop only
// when there is no such thread.
import { isUtf8 } from 'node:buffer';
import { applyChanged, sliceKind } from '../desktop/dist/assets/js/slice-merge.js';
import { opsProblem } from '../desktop/dist/assets/js/slice-ops.js';
import { measureTree, MAX_TREE_DEPTH, MAX_NODES } from '../desktop/dist/assets/js/tree-depth.js';
import { scanJson } from './json-scan.mjs';
import { listState, applyListOps, replayJournal, journalFull, JOURNAL_MAX_ROWS } from './doc-lists.mjs';

/** Texts a sender is told when its write is refused as it came (nothing of it is stored). */
export const REFUSED_TEXTS = Object.freeze({
  baseAhead: 'The change is based on a version of the design the service never stored',
  tooManyIds: 'The change names more items than the design holds',
  badOps: 'The change can’t be read',
});

// Slices on disk were scanned under the service's depth limit when they came; this only bounds the check.
export const STORED_MAX_DEPTH = 10_000;

/** True when stored bytes are a JSON text (UTF-8, nothing else around it). */
export function isStoredJson(bytes) {
  if (bytes.length === 0 || !isUtf8(bytes)) return false;
  const scan = scanJson(bytes, { maxDepth: STORED_MAX_DEPTH });
  return !scan.error && !scan.empty;
}

/** Bytes as a Buffer over the same memory (a thread's message hands Buffers over as plain Uint8Arrays). */
export const asBuffer = (v) => (Buffer.isBuffer(v) ? v : Buffer.from(v.buffer, v.byteOffset, v.byteLength));

const parse = (bytes) => JSON.parse(asBuffer(bytes).toString('utf8'));

// Bytes in memory of their own, which a thread's answer hands over instead of copying.
const UTF8 = new TextEncoder();

/**
 * The writer of batches on `db`: `write(entries, failWith)` with entries
 * [{projectId, slices: [[key, bytes]...], base, changed, items}] in arrival
 * order, all in one transaction; `changed` and `items` are the bytes of the
 * write's JSON members of those names, or null. Answers one result per
 * entry: {version, modified_at, merged, echo} (`merged` [[key, bytes]...]
 * the slices stored as something else than was sent, `echo` the bytes of
 * the JSON text of what the ops came to, in memory of their own, each null
 * when none), {gone: true} for a project that is no more, {damaged: key}
 * when a stored slice it had to merge with is not JSON, or {refused: text}
 * for a write that can't be taken as it came; those write nothing. A list changed by ops is stored as a journal
 * row (doc-lists.mjs), folded into its slice row now and then. Throws,
 * writing nothing, when SQLite fails (disk full, I/O error); `failWith`
 * makes it fail so with that code after its writes (a test switch).
 * `journalRows`: the journal rows a slice may gather before it is folded;
 * `maxNodes`: the most elements a merged `nodes` list may hold (past it, the
 * sender's change gives way, as one that nests too deep does).
 */
export function batchWriter(db, { journalRows: maxJournalRows = JOURNAL_MAX_ROWS, maxNodes = MAX_NODES } = {}) {
  const stampRow = db.prepare('SELECT version FROM projects WHERE id = ?');
  const versionRows = db.prepare('SELECT key, version FROM doc_slices WHERE project_id = ?');
  const journalStats = db.prepare(
    'SELECT key, COUNT(*) AS rows, SUM(length(ops)) AS bytes, MAX(version) AS version FROM doc_journal WHERE project_id = ? GROUP BY key',
  );
  const valueRow = db.prepare('SELECT CAST(value AS BLOB) AS value FROM doc_slices WHERE project_id = ? AND key = ?');
  const journalRows = db.prepare('SELECT ops FROM doc_journal WHERE project_id = ? AND key = ? ORDER BY version');
  const upsert = db.prepare(
    'INSERT INTO doc_slices (project_id, key, value, version) VALUES (?, ?, CAST(? AS TEXT), ?) ' +
      'ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value, version = excluded.version',
  );
  const dropJournal = db.prepare('DELETE FROM doc_journal WHERE project_id = ? AND key = ?');
  const addJournal = db.prepare('INSERT INTO doc_journal (project_id, key, version, ops) VALUES (?, ?, ?, ?)');
  // A rename may have come to the disk first, with a later time.
  const stamp = db.prepare('UPDATE projects SET version = ?, modified_at = MAX(modified_at, ?) WHERE id = ?');
  // What the last batches read of a project, as committed (project id → {version, versions, journal, lists:
  // key → {version, state}}), the most recently used last: the next small change to a large list neither
  // reads nor parses it again, nor asks for the versions while the project's is the one they were read at.
  const parsed = new Map();
  let batchDocs = null;

  // The list of a stored slice as stored now (its row with its journal applied), and the row's size.
  const readStored = (projectId, key, journaled) => {
    const base = valueRow.get(projectId, key).value;
    if (!isStoredJson(base)) throw new Damaged(key);
    let list = parse(base);
    if (journaled) {
      try {
        list = replayJournal(list, journalRows.all(projectId, key).map((r) => r.ops), key);
      } catch {
        throw new Damaged(key);
      }
    }
    return { list, baseBytes: base.length };
  };

  const openDoc = (projectId) => {
    const row = stampRow.get(projectId);
    if (!row) return null;
    // versions: key → the version that last wrote it (row or journal); journal: key → {rows, bytes} on disk and in this batch.
    const doc = {
      version: row.version, opened: row.version, versions: new Map(), values: new Map(), lists: new Map(),
      journal: new Map(), written: new Map(), dropped: new Set(), added: [],
    };
    const known = parsed.get(projectId);
    if (known?.version === row.version) {
      doc.versions = new Map(known.versions);
      doc.journal = new Map(known.journal);
    } else {
      for (const r of versionRows.all(projectId)) doc.versions.set(r.key, r.version);
      for (const r of journalStats.all(projectId)) {
        doc.journal.set(r.key, { rows: r.rows, bytes: r.bytes });
        doc.versions.set(r.key, Math.max(doc.versions.get(r.key) ?? 0, r.version));
      }
    }
    // What is parsed and still as stored serves this batch.
    for (const [key, list] of known?.lists ?? []) {
      if (list.version !== null && doc.versions.get(key) === list.version) doc.lists.set(key, list.state);
    }
    return doc;
  };

  const run = db.transaction((entries, failWith) => {
    const modified_at = Date.now();
    const docs = new Map(); // project id -> doc (see openDoc), as this batch leaves it
    batchDocs = docs;
    const results = entries.map((entry) => {
      if (!docs.has(entry.projectId)) docs.set(entry.projectId, openDoc(entry.projectId));
      const doc = docs.get(entry.projectId);
      if (!doc) return { gone: true };
      const valueOf = (key) => {
        let value = doc.values.get(key);
        if (value !== undefined) return value;
        const state = doc.lists.get(key);
        if (state) value = Buffer.from(JSON.stringify(state.list));
        else if (doc.journal.get(key)?.rows) value = Buffer.from(JSON.stringify(readStored(entry.projectId, key, true).list));
        else {
          value = valueRow.get(entry.projectId, key).value;
          if (!isStoredJson(value)) throw new Damaged(key);
        }
        doc.values.set(key, value);
        return value;
      };
      const listOf = (key) => {
        let state = doc.lists.get(key);
        if (state) return state;
        let list = [];
        let baseBytes = 0;
        if (doc.values.has(key)) {
          const text = doc.values.get(key);
          list = parse(text);
          baseBytes = text.length;
        } else if (doc.versions.get(key) !== undefined) {
          ({ list, baseBytes } = readStored(entry.projectId, key, !!doc.journal.get(key)?.rows));
        }
        state = { ...listState(list, key), baseBytes };
        doc.lists.set(key, state);
        return state;
      };
      let result;
      try {
        // A base the store never reached would skip the merge; with nothing stored yet there is none to skip.
        if (entry.base !== null && entry.base > doc.version && doc.versions.size) throw new Refused(REFUSED_TEXTS.baseAhead);
        result = resolve(entry, doc, valueOf, listOf, maxNodes);
      } catch (err) {
        if (err instanceof Damaged) return { damaged: err.key };
        if (err instanceof Refused) return { refused: err.message };
        throw err;
      }
      doc.version += 1;
      let merged = null;
      for (const [key, value, incoming] of result.stored) {
        wholeWrite(doc, key, value);
        if (value !== incoming) (merged ??= []).push([key, value]);
      }
      for (const [key, before, changed, text] of result.lists) journalWrite(doc, key, before, changed, text, maxJournalRows);
      return { version: doc.version, modified_at, merged, echo: result.echo === null ? null : UTF8.encode(result.echo) };
    });
    for (const [projectId, doc] of docs) {
      if (!doc || doc.version === doc.opened) continue;
      stamp.run(doc.version, modified_at, projectId);
      for (const key of doc.dropped) dropJournal.run(projectId, key);
      // Each slice once, with its last value of the batch.
      for (const [key, { value, version }] of doc.written) upsert.run(projectId, key, value, version);
      for (const [key, version, text] of doc.added) addJournal.run(projectId, key, version, text);
    }
    if (failWith) throw Object.assign(new Error('injected write failure'), { code: failWith });
    return results;
  });
  // Once a batch is committed, what it read is kept for the next.
  const keepParsed = () => {
    for (const [projectId, doc] of batchDocs) {
      if (!doc) {
        parsed.delete(projectId);
        continue;
      }
      const lists = parsed.get(projectId)?.lists ?? new Map();
      for (const [key, state] of doc.lists) lists.set(key, { version: doc.versions.get(key) ?? null, state });
      parsed.delete(projectId);
      parsed.set(projectId, { version: doc.version, versions: doc.versions, journal: doc.journal, lists });
    }
    for (const projectId of parsed.keys()) {
      if (parsed.size <= PARSED_PROJECTS) break;
      parsed.delete(projectId);
    }
  };
  return (entries, failWith = null) => {
    try {
      const results = run.immediate(entries, failWith);
      keepParsed();
      return results;
    } catch (err) {
      // What the batch parsed may not have been committed.
      parsed.clear();
      throw err;
    } finally {
      batchDocs = null;
    }
  };
}

// A slice stored whole at the doc's version: its row is written, its journal dropped.
function wholeWrite(doc, key, value) {
  doc.values.set(key, value);
  doc.versions.set(key, doc.version);
  doc.written.set(key, { value, version: doc.version });
  doc.lists.delete(key);
  doc.journal.set(key, { rows: 0, bytes: 0 });
  doc.dropped.add(key);
  doc.added = doc.added.filter(([k]) => k !== key);
}

// A list changed by ops (`before` its state, `changed` what applyListOps answered, `text` the JSON of its
// ops) at the doc's version: a journal row of what the ops came to, or the whole list when the journal
// is full, the slice has no row yet, or the list isn't plain (see doc-lists.mjs).
function journalWrite(doc, key, before, changed, text, maxRows) {
  const state = changed.state;
  const journal = doc.journal.get(key) ?? { rows: 0, bytes: 0 };
  const hasRow = doc.versions.get(key) !== undefined;
  // Sent whole in the same write too: the row holds that, not the list the ops came from.
  const sentWhole = doc.written.get(key)?.version === doc.version;
  if (!hasRow || sentWhole || !before.plain || !state.plain || journalFull(journal.rows + 1, journal.bytes + text.length, before.baseBytes, maxRows)) {
    const value = Buffer.from(JSON.stringify(state.list));
    wholeWrite(doc, key, value);
    doc.lists.set(key, { ...state, baseBytes: value.length });
    return;
  }
  doc.values.delete(key);
  doc.versions.set(key, doc.version);
  doc.lists.set(key, { ...state, baseBytes: before.baseBytes });
  doc.journal.set(key, { rows: journal.rows + 1, bytes: journal.bytes + text.length });
  doc.added.push([key, doc.version, text]);
}

// Projects whose versions and parsed lists the writer keeps.
const PARSED_PROJECTS = 4;

class Damaged extends Error {
  constructor(key) {
    super(key);
    this.key = key;
  }
}

class Refused extends Error {}

/** The ids named per list slice by a write's `changed` (the bytes of a JSON object), as a Map; null for none. */
function changedIds(bytes) {
  if (!bytes) return null;
  let raw;
  try {
    raw = parse(bytes);
  } catch {
    return null;
  }
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const ids = new Map();
  for (const [key, list] of Object.entries(raw)) {
    if (sliceKind(key) !== 'list' || !Array.isArray(list)) continue;
    ids.set(key, list.filter((id) => typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id))));
  }
  return ids;
}

/**
 * Whether a node list can be opened: at most `maxNodes` entries, no element
 * inside itself by either link, not nested past the limit.
 */
const canOpen = (nodes, maxNodes) => {
  if (Array.isArray(nodes) && nodes.length > maxNodes) return false;
  const { depth, cycle } = measureTree(nodes, MAX_TREE_DEPTH);
  return !cycle && depth <= MAX_TREE_DEPTH;
};

/**
 * One write by the rules of doc-store.mjs: {stored: [[key, value to store,
 * value sent]...] for the slices sent whole, lists: [[key, state before,
 * applyListOps's answer, the JSON of its ops]...] for the lists changed by
 * ops, echo: the JSON text of what the ops came to (list key → effective
 * ops), or null}.
 * Throws Refused or Damaged, having changed nothing.
 */
function resolve({ slices, base, changed, items }, doc, valueOf, listOf, maxNodes) {
  const opens = (nodes) => canOpen(nodes, maxNodes);
  const ids = changedIds(changed);
  const stored = slices.map(([key, incoming]) => {
    const at = doc.versions.get(key); // undefined: never stored; null: stored at a version unknown
    const since = base !== null && at !== undefined && (at === null || at > base);
    const kind = sliceKind(key);
    const named = kind === 'list' ? ids?.get(key) : undefined;
    let mine;
    if (named?.length) {
      // Never more ids than the items on both sides: a long list would only cost the service.
      mine = parse(incoming);
      if (named.length > (Array.isArray(mine) ? mine.length : 0) + listOf(key).list.length) {
        throw new Refused(REFUSED_TEXTS.tooManyIds);
      }
    }
    let value = incoming;
    if (since) {
      if (kind === 'counter') value = larger(valueOf(key), incoming);
      else if (named) value = mergeList(key, valueOf(key), incoming, mine ?? parse(incoming), named, opens);
    }
    return [key, value, incoming];
  });
  if (!items) return { stored, lists: [], echo: null };
  let ops;
  try {
    ops = parse(items);
  } catch {
    throw new Refused(REFUSED_TEXTS.badOps);
  }
  if (ops === null || typeof ops !== 'object' || Array.isArray(ops)) throw new Refused(REFUSED_TEXTS.badOps);
  const entries = Object.entries(ops);
  for (const [key, list] of entries) if (sliceKind(key) !== 'list' || opsProblem(list)) throw new Refused(REFUSED_TEXTS.badOps);
  const lists = [];
  const echo = [];
  // Every list is read before any is changed: a change takes over its list's index.
  const befores = entries.map(([key]) => listOf(key));
  for (const [k, [key, list]] of entries.entries()) {
    const before = befores[k];
    // The sender's change gives way when the merged tree could not be opened (the stored one can).
    // The list is this batch's own (kept for the next only once committed): a change of fields is made on it.
    const tree = key === 'nodes' ? { keepIf: (merged, current) => !opens(merged) && opens(current), maxItems: maxNodes, inPlace: true } : { inPlace: true };
    const changedList = applyListOps(before, list, key, tree);
    const text = JSON.stringify(changedList.ops);
    lists.push([key, before, changedList, text]);
    echo.push(`${JSON.stringify(key)}:${text}`);
  }
  return { stored, lists, echo: `{${echo.join(',')}}` };
}

/** The larger of two counters' texts; the stored one when it is ahead, else the incoming one as it came. */
function larger(current, incoming) {
  const a = parse(current);
  const b = parse(incoming);
  return typeof a === 'number' && typeof b === 'number' && a > b ? current : incoming;
}

/**
 * The stored list with the sender's changed items applied; the incoming
 * bytes themselves when that is what it comes to, the stored ones when the
 * merged tree could not be opened (`opens`).
 */
function mergeList(key, current, incoming, mine, ids, opens) {
  const theirs = parse(current);
  if (!Array.isArray(theirs) || !Array.isArray(mine)) return incoming;
  const merged = applyChanged(theirs, mine, ids, key);
  if (key === 'nodes' && !opens(merged) && opens(theirs)) return current;
  const text = JSON.stringify(merged);
  return text === JSON.stringify(mine) ? incoming : Buffer.from(text);
}
