// Design documents on disk: one row per slice holding the JSON text it came
// in and the version that wrote it, with the slices of recently loaded
// projects kept in memory (up to `cacheBytes`, least recently used dropped
// first), so loading a large project again costs no disk read.
//
// Writes are queued and committed in batches, one batch on the disk at a
// time, each batch one transaction; a write's promise settles only once its
// batch is committed (or refused), so whatever answers it (an HTTP reply, a
// socket acknowledgement, a relay to peers) answers something stored. With
// `writer` (the database file's path) the batches are written on a thread
// of their own (slice-writer.mjs) over its own connection: a write of
// megabytes that the disk holds up for a while never holds up the event loop.
//
// Each write gets the project's next version. A write may carry the version
// its sender had confirmed (`base`) and, per list slice, the ids it changed:
// a slice written by someone else since that base is then merged instead of
// overwritten (items by id, counters by their larger value); without them the
// slice is stored as it came, whole (the last writer wins, as old pages
// expect). Merges are computed when a batch is formed, against what is
// committed plus the writes before it in the batch, so every write in a batch
// sees the ones before it and nothing that may still fail.
//
// Reads answer what is committed; memory keeps nothing a failed write held.
import { Worker } from 'node:worker_threads';
import { isUtf8 } from 'node:buffer';
import { applyChanged, sliceKind } from '../desktop/dist/assets/js/slice-merge.js';
import { scanJson } from './json-scan.mjs';
import { scanOffThread } from './scan-pool.mjs';
import { sliceWrites } from './store.mjs';

/** Texts the sender of a refused write is told. */
export const WRITE_FAILED = 'The service could not store the change';
export const DISK_FULL = 'The service could not store the change: its disk is full';

// Slices on disk were scanned under the service's depth limit when they came; this only bounds the check.
const STORED_MAX_DEPTH = 10_000;
// Stored slices at least this large are checked on a worker thread when a load reads them from disk.
const OFF_THREAD_BYTES = 1024 * 1024;

/** The project is gone (deleted, or never was). */
export class ProjectGone extends Error {
  constructor(projectId) {
    super(`project ${projectId} is gone`);
    this.projectId = projectId;
  }
}

/** SQLite refused a batch (disk full, I/O error): nothing of it was stored. `message` is the person-facing text. */
export class WriteFailed extends Error {
  constructor({ code, message }) {
    const full = code === 'SQLITE_FULL' || /disk is full|ENOSPC/i.test(message);
    super(full ? DISK_FULL : WRITE_FAILED);
    this.code = code;
    this.detail = message;
    this.full = full;
  }
}

/** A stored slice that is not JSON any more (the file was damaged or edited): never served as it is. */
export class DamagedSlice extends Error {
  constructor(projectId, key) {
    super(`This project’s stored document is damaged: its “${key}” can’t be read`);
    this.projectId = projectId;
    this.key = key;
  }
}

const isStoredJson = (bytes) => isUtf8(bytes) && !scanJson(bytes, { maxDepth: STORED_MAX_DEPTH }).error && bytes.length > 0;
const parse = (bytes) => JSON.parse(bytes.toString('utf8'));

export class DocStore {
  /**
   * `writer`: the database file, to write on a thread of its own (none: each
   * batch is written on `db` before `write` returns its promise).
   * `log(line)` hears of refused batches and damaged slices.
   */
  constructor(db, { cacheBytes, writer = null, synchronous = 'normal', log = (line) => console.error(line) }) {
    this.db = db;
    this.cacheBytes = cacheBytes;
    this.log = log;
    this.cache = new Map(); // project id -> {slices, versions, version}; Map order is use order
    this.cached = 0;
    this.apply = sliceWrites(db);
    // Project and slices in one statement: one snapshot, whatever the writer thread commits meanwhile.
    this.docRows = db.prepare(
      'SELECT p.version AS pv, s.key, CAST(s.value AS BLOB) AS value, s.version FROM projects p ' +
        'LEFT JOIN doc_slices s ON s.project_id = p.id WHERE p.id = ?',
    );
    this.metaRows = db.prepare(
      'SELECT p.version AS pv, s.key, s.version FROM projects p LEFT JOIN doc_slices s ON s.project_id = p.id WHERE p.id = ?',
    );
    this.valueRow = db.prepare('SELECT CAST(value AS BLOB) AS value FROM doc_slices WHERE project_id = ? AND key = ?');
    this.stampRow = db.prepare('SELECT version, modified_at FROM projects WHERE id = ?');
    this.queue = []; // writes not yet in a batch, in arrival order
    this.sending = null; // the batch on the disk
    this.idle = []; // resolvers waiting for every write to be settled
    this.failWith = null; // test switch: every batch fails with this SQLite code
    this.writer = null;
    if (writer) this.startWriter(writer, synchronous);
  }

  startWriter(file, synchronous) {
    const worker = new Worker(new URL('./slice-writer.mjs', import.meta.url), { workerData: { file, synchronous } });
    worker.unref();
    // The writer's connection does the checkpoints (copying the log into the database, with its syncs).
    this.db.pragma('wal_autocheckpoint = 0');
    worker.on('message', (reply) => {
      worker.unref();
      this.finish(reply);
    });
    const stop = (err) => {
      if (this.writer !== worker) return;
      this.log(`slice writer stopped: ${err?.stack ?? err}`);
      this.writer = null;
      this.db.pragma('wal_autocheckpoint = 1000');
      // Written here from now on. A batch it may or may not have committed is written again: the rows are whole values.
      if (this.sending) this.finish(this.applyHere(this.sending.batch));
    };
    worker.on('error', stop);
    worker.on('exit', () => stop(new Error('the writing thread exited')));
    this.writer = worker;
  }

  /** The version and time of a project's latest committed write; undefined for no such project. */
  stamp(projectId) {
    return this.stampRow.get(projectId);
  }

  /**
   * Writes each slice (a Map of key to the bytes of its JSON text) over the
   * stored one, all together as the project's next version. `base` (the
   * version the sender's value was made from) and `changed` (a Map of list
   * slice key to the ids the sender changed) make slices written since that
   * base merge. Resolves once committed to {version, modified_at, stored,
   * merged}: `stored` every slice as it is now stored, `merged` the ones that
   * differ from what was sent (null when none). Rejects with ProjectGone,
   * DamagedSlice or WriteFailed; then nothing of it was stored.
   */
  write(projectId, slices, { base = null, changed = null } = {}) {
    // Copies: a slice cut out of a large body must not keep the whole body in memory.
    const copies = new Map([...slices].map(([key, value]) => [key, Buffer.from(value)]));
    return new Promise((resolve, reject) => {
      this.queue.push({ projectId, slices: copies, base, changed, resolve, reject });
      this.next();
    });
  }

  /** Forms the next batch from every queued write and hands it to the disk, unless one is there. */
  next() {
    if (this.sending) return;
    if (this.queue.length === 0) {
      for (const resolve of this.idle.splice(0)) resolve();
      return;
    }
    const entries = this.queue;
    this.queue = [];
    const docs = new Map();
    const done = [];
    for (const entry of entries) {
      try {
        let doc = docs.get(entry.projectId);
        if (!doc) docs.set(entry.projectId, (doc = this.working(entry.projectId)));
        const { stored, merged } = this.resolve(doc, entry);
        doc.version += 1;
        for (const [key, value] of stored) {
          doc.values.set(key, value);
          doc.versions.set(key, doc.version);
          doc.written.set(key, value);
        }
        done.push({ entry, version: doc.version, stored, merged });
      } catch (err) {
        entry.reject(err);
      }
    }
    const modified_at = Date.now();
    const batch = [];
    for (const doc of docs.values()) {
      if (doc.written.size === 0) continue;
      const slices = [...doc.written].map(([key, value]) => [key, value, doc.versions.get(key)]);
      batch.push({ projectId: doc.projectId, slices, saved: { version: doc.version, modified_at } });
    }
    if (batch.length === 0) {
      this.next();
      return;
    }
    this.sending = { batch, docs, done, modified_at };
    if (this.writer) {
      this.writer.ref(); // the process stays until its writes are settled
      this.writer.postMessage({ batch, failWith: this.failWith });
    } else {
      this.finish(this.applyHere(batch));
    }
  }

  applyHere(batch) {
    try {
      return { gone: this.apply(batch, this.failWith) };
    } catch (err) {
      return { error: { code: String(err.code ?? ''), message: String(err.message) } };
    }
  }

  /** The batch on the disk is settled: memory takes what was committed, then each write hears, in order. */
  finish(reply) {
    const { docs, done, modified_at, batch } = this.sending;
    this.sending = null;
    if (reply.error) {
      const err = new WriteFailed(reply.error);
      this.log(`storing ${done.length} change(s) of ${batch.length} project(s) failed: ${reply.error.code} ${reply.error.message}`);
      for (const { entry } of done) entry.reject(err);
    } else {
      const gone = new Set(reply.gone);
      for (const doc of docs.values()) {
        if (gone.has(doc.projectId)) this.forget(doc.projectId);
        else this.committed(doc);
      }
      for (const { entry, version, stored, merged } of done) {
        if (gone.has(entry.projectId)) entry.reject(new ProjectGone(entry.projectId));
        else entry.resolve({ version, modified_at, stored, merged });
      }
    }
    this.next();
  }

  /** What a batch starts from for one project: its committed version and the version of each slice; values as needed. */
  working(projectId) {
    const doc = { projectId, version: 0, versions: new Map(), values: new Map(), written: new Map() };
    const entry = this.cache.get(projectId);
    if (entry) {
      doc.version = entry.version;
      for (const [key, version] of entry.versions) doc.versions.set(key, version);
      for (const [key, value] of entry.slices) doc.values.set(key, value);
      return doc;
    }
    const rows = this.metaRows.all(projectId);
    if (rows.length === 0) throw new ProjectGone(projectId);
    doc.version = rows[0].pv;
    for (const row of rows) if (row.key !== null) doc.versions.set(row.key, row.version);
    return doc;
  }

  valueOf(doc, key) {
    let value = doc.values.get(key);
    if (value === undefined) {
      value = this.valueRow.get(doc.projectId, key)?.value;
      if (!value) throw new ProjectGone(doc.projectId);
      this.checkStored(doc.projectId, key, value);
      doc.values.set(key, value);
    }
    return value;
  }

  /** The value to store for each slice of one write, by the rules of the module's head. */
  resolve(doc, { slices, base, changed }) {
    const stored = new Map();
    let merged = null;
    for (const [key, incoming] of slices) {
      const at = doc.versions.get(key); // undefined: never stored; null: stored at a version unknown
      const since = base !== null && at !== undefined && (at === null || at > base);
      let value = incoming;
      if (since) {
        const kind = sliceKind(key);
        if (kind === 'counter') value = larger(this.valueOf(doc, key), incoming);
        else if (kind === 'list' && changed?.has(key)) value = mergeList(key, this.valueOf(doc, key), incoming, changed.get(key));
      }
      stored.set(key, value);
      if (value !== incoming) (merged ??= new Map()).set(key, value);
    }
    return { stored, merged };
  }

  committed(doc) {
    const entry = this.cache.get(doc.projectId);
    if (!entry) return;
    for (const [key, value] of doc.written) {
      this.cached += value.length - (entry.slices.get(key)?.length ?? 0);
      entry.slices.set(key, value);
      entry.versions.set(key, doc.versions.get(key));
    }
    entry.version = Math.max(entry.version, doc.version);
    this.trim();
  }

  checkStored(projectId, key, value) {
    if (!isStoredJson(value)) this.damaged(projectId, key, value);
  }

  damaged(projectId, key, value) {
    this.log(`project ${projectId}: the stored slice ${key} is not valid JSON (${value.length} bytes)`);
    throw new DamagedSlice(projectId, key);
  }

  /**
   * Like read, but a document not in memory has its large slices checked on
   * a worker thread, so loading a large project never holds up the event
   * loop. Resolves to {slices, version}; rejects like read.
   */
  async load(projectId) {
    if (this.cache.has(projectId)) return this.read(projectId);
    const rows = this.docRows.all(projectId);
    if (rows.length === 0) throw new ProjectGone(projectId);
    const entry = { slices: new Map(), versions: new Map(), version: rows[0].pv };
    for (const row of rows) {
      if (row.key === null) continue;
      let value = row.value;
      if (value.length >= OFF_THREAD_BYTES) {
        const scan = await scanOffThread(value, { maxDepth: STORED_MAX_DEPTH });
        value = scan.bytes;
        if (scan.error || scan.empty || !scan.utf8) this.damaged(projectId, row.key, value);
      } else {
        this.checkStored(projectId, row.key, value);
      }
      entry.slices.set(row.key, value);
      entry.versions.set(row.key, row.version);
    }
    if (this.cache.has(projectId)) return this.read(projectId);
    // Kept only when nothing was committed while this waited: such a write would be missing from it.
    if (this.stamp(projectId)?.version === entry.version) {
      this.cache.set(projectId, entry);
      for (const value of entry.slices.values()) this.cached += value.length;
      this.trim();
    }
    return entry;
  }

  /**
   * The committed slices of a project as {slices: Map of key to the JSON
   * text's bytes, version}; the Map is not to be changed. Throws ProjectGone,
   * or DamagedSlice for a stored slice that is not JSON.
   */
  read(projectId) {
    let entry = this.cache.get(projectId);
    if (entry) {
      this.cache.delete(projectId);
    } else {
      const rows = this.docRows.all(projectId);
      if (rows.length === 0) throw new ProjectGone(projectId);
      entry = { slices: new Map(), versions: new Map(), version: rows[0].pv };
      for (const row of rows) {
        if (row.key === null) continue;
        this.checkStored(projectId, row.key, row.value);
        entry.slices.set(row.key, row.value);
        entry.versions.set(row.key, row.version);
      }
      for (const value of entry.slices.values()) this.cached += value.length;
    }
    this.cache.set(projectId, entry);
    this.trim();
    return entry;
  }

  /** Drops a deleted project's memory copy; its queued writes find it gone. */
  forget(projectId) {
    const entry = this.cache.get(projectId);
    if (!entry) return;
    for (const value of entry.slices.values()) this.cached -= value.length;
    this.cache.delete(projectId);
  }

  trim() {
    for (const projectId of this.cache.keys()) {
      if (this.cached <= this.cacheBytes) return;
      this.forget(projectId);
    }
  }

  /** Test switch: every batch from now on fails with this SQLite code (null: writes work again). */
  failWrites(code) {
    this.failWith = code || null;
  }

  /** Resolves once every write made so far is settled. */
  settled() {
    if (!this.sending && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.idle.push(resolve));
  }

  /** Waits for every write, then stops the writer thread. */
  async close() {
    await this.settled();
    const worker = this.writer;
    this.writer = null;
    if (worker) await worker.terminate();
  }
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
