// One batch of document writes, as one transaction on a connection: each
// write becomes its project's next version, its slices merged where the
// sender's base says someone else wrote them since (see doc-store.mjs). Run
// on the writer thread (slice-writer.mjs), so neither merging megabytes of
// JSON nor the disk ever holds up the event loop; run on the event loop only
// when there is no such thread.
import { isUtf8 } from 'node:buffer';
import { applyChanged, sliceKind } from '../desktop/dist/assets/js/slice-merge.js';
import { applyOps, effectiveOps, opsProblem } from '../desktop/dist/assets/js/slice-ops.js';
import { measureTree, MAX_TREE_DEPTH } from '../desktop/dist/assets/js/tree-depth.js';
import { scanJson } from './json-scan.mjs';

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

/**
 * The writer of batches on `db`: `write(entries, failWith)` with entries
 * [{projectId, slices: [[key, bytes]...], base, changed, items}] in arrival
 * order, all in one transaction; `changed` and `items` are the bytes of the
 * write's JSON members of those names, or null. Answers one result per
 * entry: {version, modified_at, merged, lists, echo} (`merged` [[key,
 * bytes]...] the slices stored as something else than was sent, `lists`
 * the list slices changed by ops as now stored, `echo` the JSON text of
 * what the ops came to, each null when none), {gone: true} for a project
 * that is no more, {damaged: key} when a stored slice it had to merge with
 * is not JSON, or {refused: text} for a write that can't be taken as it
 * came; those write nothing. Throws, writing
 * nothing, when SQLite fails (disk full, I/O error); `failWith` makes it
 * fail so with that code after its writes (a test switch).
 */
export function batchWriter(db) {
  const stampRow = db.prepare('SELECT version FROM projects WHERE id = ?');
  const versionRows = db.prepare('SELECT key, version FROM doc_slices WHERE project_id = ?');
  const valueRow = db.prepare('SELECT CAST(value AS BLOB) AS value FROM doc_slices WHERE project_id = ? AND key = ?');
  const upsert = db.prepare(
    'INSERT INTO doc_slices (project_id, key, value, version) VALUES (?, ?, CAST(? AS TEXT), ?) ' +
      'ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value, version = excluded.version',
  );
  // A rename may have come to the disk first, with a later time.
  const stamp = db.prepare('UPDATE projects SET version = ?, modified_at = MAX(modified_at, ?) WHERE id = ?');
  // The lists last merged by ops, parsed, as committed (project id → key → {version, bytes, value}), the most
  // recently used last: the next small change to a large list neither reads nor parses it again.
  const parsed = new Map();
  let batchDocs = null;

  const run = db.transaction((entries, failWith) => {
    const modified_at = Date.now();
    const docs = new Map(); // project id -> {version, versions, values, written}, as this batch leaves it
    batchDocs = docs;
    const results = entries.map((entry) => {
      let doc = docs.get(entry.projectId);
      if (doc === undefined) {
        const row = stampRow.get(entry.projectId);
        doc = row ? { version: row.version, versions: new Map(), values: new Map(), written: new Map(), lists: new Map() } : null;
        if (doc) for (const r of versionRows.all(entry.projectId)) doc.versions.set(r.key, r.version);
        // What is parsed and still as stored serves this batch.
        for (const [key, known] of (doc && parsed.get(entry.projectId)) ?? []) {
          if (known.version !== null && doc.versions.get(key) === known.version) {
            doc.values.set(key, known.bytes);
            doc.lists.set(key, { bytes: known.bytes, value: known.value });
          }
        }
        docs.set(entry.projectId, doc);
      }
      if (!doc) return { gone: true };
      const valueOf = (key) => {
        let value = doc.values.get(key);
        if (value === undefined) {
          value = valueRow.get(entry.projectId, key).value;
          if (!isStoredJson(value)) throw new Damaged(key);
          doc.values.set(key, value);
        }
        return value;
      };
      let stored;
      let echo = null;
      try {
        // A base the store never reached would skip the merge; with nothing stored yet there is none to skip.
        if (entry.base !== null && entry.base > doc.version && doc.versions.size) throw new Refused(REFUSED_TEXTS.baseAhead);
        ({ stored, echo } = resolve(entry, doc, valueOf));
      } catch (err) {
        if (err instanceof Damaged) return { damaged: err.key };
        if (err instanceof Refused) return { refused: err.message };
        throw err;
      }
      doc.version += 1;
      let merged = null;
      let lists = null;
      for (const [key, value, incoming] of stored) {
        doc.values.set(key, value);
        doc.versions.set(key, doc.version);
        doc.written.set(key, value);
        if (incoming === null) (lists ??= []).push([key, value]);
        else if (value !== incoming) (merged ??= []).push([key, value]);
      }
      return { version: doc.version, modified_at, merged, lists, echo };
    });
    // Each slice once, with its last value of the batch.
    for (const [projectId, doc] of docs) {
      if (!doc || doc.written.size === 0) continue;
      stamp.run(doc.version, modified_at, projectId);
      for (const [key, value] of doc.written) upsert.run(projectId, key, value, doc.versions.get(key));
    }
    if (failWith) throw Object.assign(new Error('injected write failure'), { code: failWith });
    return results;
  });
  // Once a batch is committed, the lists it merged by ops are kept parsed for the next.
  const keepParsed = () => {
    for (const [projectId, doc] of batchDocs) {
      if (!doc) {
        parsed.delete(projectId);
        continue;
      }
      const lists = parsed.get(projectId) ?? new Map();
      for (const [key, { bytes, value }] of doc.lists) {
        if (doc.written.get(key) === bytes) lists.set(key, { version: doc.versions.get(key), bytes, value });
      }
      parsed.delete(projectId);
      if (lists.size) parsed.set(projectId, lists);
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

// Projects whose lists merged by ops the writer keeps parsed.
const PARSED_PROJECTS = 4;

class Damaged extends Error {
  constructor(key) {
    super(key);
    this.key = key;
  }
}

class Refused extends Error {}

// A list's value as stored (an empty list when never stored or not a list), parsed once per stored text.
const storedList = (doc, key, valueOf) => {
  if (doc.versions.get(key) === undefined) return [];
  const bytes = valueOf(key);
  const known = doc.lists.get(key);
  if (known?.bytes === bytes) return known.value;
  let value = parse(bytes);
  if (!Array.isArray(value)) value = [];
  doc.lists.set(key, { bytes, value });
  return value;
};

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

/** Whether a node list can be drawn: no element inside itself by either link, not nested past the limit. */
const drawable = (nodes) => {
  const { depth, cycle } = measureTree(nodes, MAX_TREE_DEPTH);
  return !cycle && depth <= MAX_TREE_DEPTH;
};

/**
 * One write by the rules of doc-store.mjs: {stored: [[key, value to store,
 * value sent, or null for a list changed by ops]...], echo: the JSON text of
 * what the ops came to (list key → effective ops), or null}. Throws Refused.
 */
function resolve({ slices, base, changed, items }, doc, valueOf) {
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
      if (named.length > (Array.isArray(mine) ? mine.length : 0) + storedList(doc, key, valueOf).length) {
        throw new Refused(REFUSED_TEXTS.tooManyIds);
      }
    }
    let value = incoming;
    if (since) {
      if (kind === 'counter') value = larger(valueOf(key), incoming);
      else if (named) value = mergeList(key, valueOf(key), incoming, mine ?? parse(incoming), named);
    }
    return [key, value, incoming];
  });
  if (!items) return { stored, echo: null };
  let ops;
  try {
    ops = parse(items);
  } catch {
    throw new Refused(REFUSED_TEXTS.badOps);
  }
  if (ops === null || typeof ops !== 'object' || Array.isArray(ops)) throw new Refused(REFUSED_TEXTS.badOps);
  const echo = [];
  for (const [key, list] of Object.entries(ops)) {
    if (sliceKind(key) !== 'list' || opsProblem(list)) throw new Refused(REFUSED_TEXTS.badOps);
    const current = storedList(doc, key, valueOf);
    const applied = applyOps(current, list, key);
    let merged = applied.list;
    // The sender's change gives way when the merged tree could not be drawn (the stored one can).
    if (key === 'nodes' && !drawable(merged) && drawable(current)) merged = current;
    const value = merged === current && doc.versions.get(key) !== undefined ? valueOf(key) : Buffer.from(JSON.stringify(merged));
    stored.push([key, value, null]);
    doc.lists.set(key, { bytes: value, value: merged });
    echo.push(`${JSON.stringify(key)}:${JSON.stringify(effectiveOps(current, merged, applied.named))}`);
  }
  return { stored, echo: `{${echo.join(',')}}` };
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
 * merged tree could not be drawn.
 */
function mergeList(key, current, incoming, mine, ids) {
  const theirs = parse(current);
  if (!Array.isArray(theirs) || !Array.isArray(mine)) return incoming;
  const merged = applyChanged(theirs, mine, ids, key);
  if (key === 'nodes' && !drawable(merged) && drawable(theirs)) return current;
  const text = JSON.stringify(merged);
  return text === JSON.stringify(mine) ? incoming : Buffer.from(text);
}
