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
// expect). Merges are computed with the batch's transaction (doc-batch.mjs,
// on the writer thread), against what is committed plus the writes before it
// in the batch, so every write sees the ones before it and nothing that may
// still fail.
//
// Reads answer what is committed; memory keeps nothing a failed write held.
import { Worker } from 'node:worker_threads';
import { scanOffThread, replayOffThread } from './scan-pool.mjs';
import { replayText } from './doc-lists.mjs';
import { batchWriter, isStoredJson, asBuffer, STORED_MAX_DEPTH } from './doc-batch.mjs';

/** Texts the sender of a refused write is told. */
export const WRITE_FAILED = 'The service could not store the change';
export const DISK_FULL = 'The service could not store the change: its disk is full';

// Stored slices at least this large are checked on a worker thread when a load reads them from disk.
const OFF_THREAD_BYTES = 1024 * 1024;
// Slice bytes of one batch, past its first write.
export const BATCH_BYTES = 4 * 1024 * 1024;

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

/** A write that can't be taken as it came (its base, its ids or its ops): nothing of it was stored. `message` is the person-facing text. */
export class WriteRefused extends Error {}

/** A stored slice that is not JSON any more (the file was damaged or edited): never served as it is. */
export class DamagedSlice extends Error {
  constructor(projectId, key) {
    super(`This project’s stored document is damaged: its “${key}” can’t be read`);
    this.projectId = projectId;
    this.key = key;
  }
}

/**
 * A copy of `bytes` in memory of its own: a small Buffer shares a pool of
 * 8 KiB, which handing it to the writer thread would copy whole.
 */
const ownCopy = (bytes) => asBuffer(new Uint8Array(bytes));

/** The memory copy of a project's checked document rows, journals applied (see docRowsOf): {slices, versions, version}. */
function entryOf({ rows, journal }) {
  const entry = { slices: new Map(), versions: new Map(), version: rows[0].pv };
  for (const row of rows) {
    if (row.key === null) continue;
    entry.slices.set(row.key, row.value);
    entry.versions.set(row.key, Math.max(row.version ?? 0, journal.get(row.key)?.version ?? 0) || row.version);
  }
  return entry;
}

export class DocStore {
  /**
   * `writer`: the database file, to write on a thread of its own (none: each
   * batch is written on `db` before `write` returns its promise).
   * `log(line)` hears of refused batches and damaged slices; `limits`
   * ({journalRows, maxNodes}, see batchWriter) are for tests.
   */
  constructor(db, { cacheBytes, writer = null, synchronous = 'normal', limits = {}, log = (line) => console.error(line) }) {
    this.db = db;
    this.cacheBytes = cacheBytes;
    this.log = log;
    this.cache = new Map(); // project id -> {slices, versions, version}; Map order is use order
    this.cached = 0;
    this.apply = batchWriter(db, limits);
    // Project and slices in one statement: one snapshot, whatever the writer thread commits meanwhile.
    // With the journal rows after them, oldest first.
    this.docRows = db.prepare(
      'SELECT p.version AS pv, s.key, CAST(s.value AS BLOB) AS value, s.version, 0 AS journal FROM projects p ' +
        'LEFT JOIN doc_slices s ON s.project_id = p.id WHERE p.id = ? ' +
        'UNION ALL SELECT NULL, j.key, CAST(j.ops AS BLOB), j.version, 1 FROM doc_journal j WHERE j.project_id = ? ' +
        'ORDER BY 5, 4',
    );
    this.stampRow = db.prepare('SELECT version, modified_at FROM projects WHERE id = ?');
    this.queue = []; // writes not yet in a batch, in arrival order
    this.sending = null; // the batch on the disk
    this.idle = []; // resolvers waiting for every write to be settled
    this.releasing = new Map(); // project id -> wanted(): memory copies to drop once their writes are settled
    this.failWith = null; // test switch: every batch fails with this SQLite code
    this.writer = null;
    if (writer) this.startWriter(writer, synchronous, limits);
  }

  startWriter(file, synchronous, limits) {
    const worker = new Worker(new URL('./slice-writer.mjs', import.meta.url), { workerData: { file, synchronous, limits } });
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
      // Written here from now on. A batch it may have committed is refused (its senders send again), and
      // the memory copies are dropped: the disk, read afresh, says what was committed.
      for (const projectId of [...this.cache.keys()]) this.forget(projectId);
      if (this.sending) this.finish({ error: { code: 'SQLITE_IOERR', message: 'the writing thread stopped' } });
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
   * merged, echo}: `stored` every slice sent whole as it is now stored,
   * `merged` the ones that differ from what was sent (null when none), `echo`
   * the JSON text of what `items` (the bytes of list ops, slice-ops.js) came
   * to, or null. `changed` may also be the bytes of the write's JSON member.
   * Rejects with ProjectGone, DamagedSlice, WriteRefused or WriteFailed;
   * then nothing of it was stored.
   */
  write(projectId, slices, { base = null, changed = null, items = null } = {}) {
    // Copies: a slice cut out of a large body must not keep the whole body in memory.
    const copies = new Map([...(slices ?? [])].map(([key, value]) => [key, ownCopy(value)]));
    // Read on the writer thread: a long list of ids costs the event loop nothing.
    const named = changed instanceof Map ? ownCopy(Buffer.from(JSON.stringify(Object.fromEntries(changed)))) : changed && ownCopy(changed);
    return new Promise((resolve, reject) => {
      this.queue.push({ projectId, slices: copies, base, changed: named, items: items && ownCopy(items), resolve, reject });
      this.next();
    });
  }

  /** Hands every queued write to the disk as one batch, unless a batch is there. */
  next() {
    if (this.sending) return;
    if (this.queue.length === 0) {
      for (const resolve of this.idle.splice(0)) resolve();
      return;
    }
    let bytes = 0;
    let take = 0;
    while (take < this.queue.length && (take === 0 || bytes < BATCH_BYTES)) {
      const write = this.queue[take];
      for (const value of write.slices.values()) bytes += value.length;
      bytes += (write.changed?.length ?? 0) + (write.items?.length ?? 0);
      take++;
    }
    const done = this.queue.splice(0, take);
    const entries = done.map(({ projectId, slices, base, changed, items }) => ({ projectId, slices: [...slices], base, changed, items }));
    this.sending = { done };
    if (this.writer) {
      this.writer.ref(); // the process stays until its writes are settled
      // The ids and ops are read only there: their memory moves over instead of being copied. The slices stay
      // here too (they are relayed), so they are copied.
      const moved = entries.flatMap(({ changed, items }) => [changed, items].filter(Boolean).map((b) => b.buffer));
      this.writer.postMessage({ entries, failWith: this.failWith }, moved);
    } else {
      this.finish(this.applyHere(entries));
    }
  }

  applyHere(entries) {
    try {
      return { results: this.apply(entries, this.failWith) };
    } catch (err) {
      return { error: { code: String(err.code ?? ''), message: String(err.message) } };
    }
  }

  /** The batch on the disk is settled: memory takes what was committed, then each write hears, in order. */
  finish(reply) {
    const { done } = this.sending;
    this.sending = null;
    if (reply.error) {
      const err = new WriteFailed(reply.error);
      const projects = new Set(done.map((entry) => entry.projectId)).size;
      this.log(`storing ${done.length} change(s) of ${projects} project(s) failed: ${reply.error.code} ${reply.error.message}`);
      for (const entry of done) entry.reject(err);
    } else {
      const settled = done.map((entry, k) => {
        const result = reply.results[k];
        if (result.gone) {
          this.forget(entry.projectId);
          return () => entry.reject(new ProjectGone(entry.projectId));
        }
        if (result.damaged) {
          const err = new DamagedSlice(entry.projectId, result.damaged);
          this.log(`project ${entry.projectId}: the stored slice ${result.damaged} is not valid JSON`);
          return () => entry.reject(err);
        }
        if (result.refused) return () => entry.reject(new WriteRefused(result.refused));
        const merged = result.merged ? new Map(result.merged.map(([key, v]) => [key, asBuffer(v)])) : null;
        const stored = new Map(entry.slices);
        for (const [key, value] of merged ?? []) stored.set(key, value);
        const echo = result.echo ? asBuffer(result.echo) : null;
        // Lists changed by ops are relayed as their ops and stored as a journal: the memory copy, which would
        // need the whole list, goes, and the next load reads what is stored.
        if (echo) this.forget(entry.projectId);
        else this.committed(entry.projectId, stored, result.version);
        return () => entry.resolve({ version: result.version, modified_at: result.modified_at, stored, merged, echo });
      });
      for (const settle of settled) settle();
    }
    for (const [projectId, wanted] of [...this.releasing]) {
      this.releasing.delete(projectId);
      if (!wanted(projectId)) this.release(projectId, wanted);
    }
    this.next();
  }

  /** A committed write goes into the memory copy, when the project has one. */
  committed(projectId, stored, version) {
    const entry = this.cache.get(projectId);
    if (!entry) return;
    for (const [key, value] of stored) {
      this.cached += value.length - (entry.slices.get(key)?.length ?? 0);
      entry.slices.set(key, value);
      entry.versions.set(key, version);
    }
    entry.version = Math.max(entry.version, version);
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
   * The project's row joined with its slice rows, and the journal rows of its
   * lists, one snapshot: {rows, journal: key → {version, rows: [bytes...]}};
   * throws ProjectGone.
   */
  docRowsOf(projectId) {
    const all = this.docRows.all(projectId, projectId);
    const rows = all.filter((row) => !row.journal);
    if (rows.length === 0) throw new ProjectGone(projectId);
    const journal = new Map();
    for (const row of all) {
      if (!row.journal) continue;
      const of = journal.get(row.key) ?? { version: 0, rows: [] };
      of.rows.push(row.value);
      of.version = row.version;
      journal.set(row.key, of);
    }
    return { rows, journal };
  }

  /**
   * A stored slice row with its journal applied (see docRowsOf), in place;
   * with `offThread`, large ones on a worker thread (then a promise).
   */
  replayed(projectId, row, journal, offThread = false) {
    const of = journal.get(row.key);
    if (!of) return null;
    const damaged = () => this.damaged(projectId, row.key, row.value);
    if (offThread && row.value.length >= OFF_THREAD_BYTES) {
      return replayOffThread(row.value, of.rows, row.key).then((value) => (row.value = value), damaged);
    }
    try {
      row.value = replayText(row.value, of.rows, row.key);
    } catch {
      damaged();
    }
    return null;
  }

  /** Keeps a memory copy as the most recently used, dropping the least recently used past the budget. */
  keep(projectId, entry) {
    for (const value of entry.slices.values()) this.cached += value.length;
    this.cache.set(projectId, entry);
    this.trim();
  }

  /**
   * Like read, but a document not in memory has its large slices checked on
   * a worker thread, so loading a large project never holds up the event
   * loop. Resolves to {slices, version}; rejects like read.
   */
  async load(projectId) {
    if (this.cache.has(projectId)) return this.read(projectId);
    const found = this.docRowsOf(projectId);
    for (const row of found.rows) {
      if (row.key === null) continue;
      if (row.value.length >= OFF_THREAD_BYTES) {
        const scan = await scanOffThread(row.value, { maxDepth: STORED_MAX_DEPTH });
        row.value = scan.bytes;
        if (scan.error || scan.empty || !scan.utf8) this.damaged(projectId, row.key, row.value);
      } else {
        this.checkStored(projectId, row.key, row.value);
      }
      await this.replayed(projectId, row, found.journal, true);
    }
    if (this.cache.has(projectId)) return this.read(projectId);
    const entry = entryOf(found);
    // Kept only when nothing was committed while this waited: such a write would be missing from it.
    if (this.stamp(projectId)?.version === entry.version) this.keep(projectId, entry);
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
      // Moved to the most recently used end.
      this.cache.delete(projectId);
      this.cache.set(projectId, entry);
      return entry;
    }
    const found = this.docRowsOf(projectId);
    for (const row of found.rows) {
      if (row.key === null) continue;
      this.checkStored(projectId, row.key, row.value);
      this.replayed(projectId, row, found.journal);
    }
    entry = entryOf(found);
    this.keep(projectId, entry);
    return entry;
  }

  /**
   * Nobody has the project open any more: its memory copy goes, now when no
   * write of it is queued or on the disk, else once they are settled, unless
   * `wanted(projectId)` says it is open again by then.
   */
  release(projectId, wanted = () => false) {
    const busy = this.queue.some((w) => w.projectId === projectId) || this.sending?.done.some((w) => w.projectId === projectId);
    if (!busy) this.forget(projectId);
    else this.releasing.set(projectId, wanted);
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
