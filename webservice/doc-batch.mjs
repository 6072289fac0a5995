// One batch of document writes, as one transaction on a connection: each
// write becomes its project's next version, its slices merged where the
// sender's base says someone else wrote them since (see doc-store.mjs). Run
// on the writer thread (slice-writer.mjs), so neither merging megabytes of
// JSON nor the disk ever holds up the event loop; run on the event loop only
// when there is no such thread.
import { isUtf8 } from 'node:buffer';
import { applyChanged, sliceKind } from '../desktop/dist/assets/js/slice-merge.js';
import { scanJson } from './json-scan.mjs';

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
 * [{projectId, slices: [[key, bytes]...], base, changed: [[key, ids]...] or
 * null}] in arrival order, all in one transaction. Answers one result per
 * entry: {version, modified_at, merged: [[key, bytes]...] or null} (the
 * slices that are stored as something else than was sent), {gone: true}
 * for a project that is no more, or {damaged: key} when a stored slice it
 * had to merge with is not JSON; those write nothing. Throws, writing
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

  const run = db.transaction((entries, failWith) => {
    const modified_at = Date.now();
    const docs = new Map(); // project id -> {version, versions, values, written}, as this batch leaves it
    const results = entries.map((entry) => {
      let doc = docs.get(entry.projectId);
      if (doc === undefined) {
        const row = stampRow.get(entry.projectId);
        doc = row ? { version: row.version, versions: new Map(), values: new Map(), written: new Map() } : null;
        if (doc) for (const r of versionRows.all(entry.projectId)) doc.versions.set(r.key, r.version);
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
      try {
        stored = resolve(entry, doc, valueOf);
      } catch (err) {
        if (err instanceof Damaged) return { damaged: err.key };
        throw err;
      }
      doc.version += 1;
      let merged = null;
      for (const [key, value, incoming] of stored) {
        doc.values.set(key, value);
        doc.versions.set(key, doc.version);
        doc.written.set(key, value);
        if (value !== incoming) (merged ??= []).push([key, value]);
      }
      return { version: doc.version, modified_at, merged };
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
  return (entries, failWith = null) => run.immediate(entries, failWith);
}

class Damaged extends Error {
  constructor(key) {
    super(key);
    this.key = key;
  }
}

/** [[key, value to store, value sent]...] for one write, by the rules of doc-store.mjs. */
function resolve({ slices, base, changed }, doc, valueOf) {
  const ids = new Map(changed ?? []);
  return slices.map(([key, incoming]) => {
    const at = doc.versions.get(key); // undefined: never stored; null: stored at a version unknown
    const since = base !== null && at !== undefined && (at === null || at > base);
    let value = incoming;
    if (since) {
      const kind = sliceKind(key);
      if (kind === 'counter') value = larger(valueOf(key), incoming);
      else if (kind === 'list' && ids.has(key)) value = mergeList(key, valueOf(key), incoming, ids.get(key));
    }
    return [key, value, incoming];
  });
}

/** The larger of two counters' texts; the stored one when it is ahead, else the incoming one as it came. */
function larger(current, incoming) {
  const a = parse(current);
  const b = parse(incoming);
  return typeof a === 'number' && typeof b === 'number' && a > b ? current : incoming;
}

/** The stored list with the sender's changed items applied; the incoming bytes themselves when that is what it comes to. */
function mergeList(key, current, incoming, ids) {
  const theirs = parse(current);
  const mine = parse(incoming);
  if (!Array.isArray(theirs) || !Array.isArray(mine)) return incoming;
  const text = JSON.stringify(applyChanged(theirs, mine, ids, key));
  return text === JSON.stringify(mine) ? incoming : Buffer.from(text);
}
