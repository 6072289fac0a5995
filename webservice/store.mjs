// SQLite storage of the service. One file in the data folder; documents are
// kept one row per slice, as the JSON text the slice arrived as, so a save or
// a live update rewrites only the slices that changed, and the latest value
// of each slice wins.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { Worker } from 'node:worker_threads';
import Database from 'better-sqlite3';

/** The slices of a design document, in the order the editor keeps them. */
export const DOC_KEYS = Object.freeze([
  'nodes', 'nextId', 'nextFrameNum', 'nextContainerNum', 'pages', 'nextPageId',
  'components', 'nextComponentId', 'themes', 'nextThemeId', 'activeThemeId',
  'colors', 'nextColorId', 'selectedColorId', 'colorRoles', 'typography',
  'nextTypoId', 'selectedTypoId', 'models', 'nextModelId', 'nextPropId', 'enums',
  'nextEnumId', 'nextEnumValId', 'mockSets', 'nextMockId', 'providers',
  'nextProviderId', 'apiBaseUrl', 'nextApiId', 'nextHeaderId', 'nextParamId',
]);

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  full_name TEXT NOT NULL,
  password_hash TEXT,
  verified INTEGER NOT NULL DEFAULT 0,
  biography TEXT,
  avatar_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS email_codes (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  purpose TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, purpose)
);
CREATE TABLE IF NOT EXISTS signups (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  full_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS signups_by_email ON signups(email, created_at);
CREATE TABLE IF NOT EXISTS reset_secrets (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  secret_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS social_grants (
  token_hash TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  email TEXT NOT NULL,
  full_name TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  public_token TEXT UNIQUE,
  thumbnail_id TEXT,
  thumbnail_sig TEXT,
  version INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  modified_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS doc_slices (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (project_id, key)
);
CREATE TABLE IF NOT EXISTS collaborators (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (project_id, email)
);
CREATE TABLE IF NOT EXISTS pins (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, project_id)
);
CREATE TABLE IF NOT EXISTS comment_threads (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  author_id TEXT NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  resolved INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS comment_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread_id TEXT NOT NULL REFERENCES comment_threads(id) ON DELETE CASCADE,
  author_id TEXT NOT NULL,
  author_name TEXT NOT NULL,
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS images (
  id TEXT PRIMARY KEY,
  project_id TEXT REFERENCES projects(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  content_type TEXT NOT NULL,
  bytes BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS feedback_by_user ON feedback(user_id, created_at);
CREATE INDEX IF NOT EXISTS collaborators_by_email ON collaborators(email);
CREATE INDEX IF NOT EXISTS threads_by_project ON comment_threads(project_id, created_at);
`;

/** Opens (creating when needed) the database in `dataDir`. */
export function openStore(dataDir) {
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const file = path.join(dataDir, 'service.sqlite');
  const db = new Database(file);
  fs.chmodSync(file, 0o600);
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = NORMAL');
  db.pragma('foreign_keys = ON');
  db.exec(SCHEMA);
  writeFirst(db);
  return db;
}

/**
 * Makes every transaction of `db` take the write lock when it begins. The
 * slice writer thread commits on a connection of its own; a transaction that
 * read first and then wrote after such a commit would be refused at once
 * ("database is locked") instead of waiting its turn.
 */
export function writeFirst(db) {
  const transaction = db.transaction.bind(db);
  db.transaction = (fn) => transaction(fn).immediate;
}

export const newId = () => crypto.randomUUID();
export const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
export const randomToken = (bytes = 32) => crypto.randomBytes(bytes).toString('base64url');

/** Prepared writes of the slice rows on a connection: `apply(projectId, slices, saved)` in one transaction. */
export function sliceWrites(db) {
  const upsert = db.prepare(
    'INSERT INTO doc_slices (project_id, key, value) VALUES (?, ?, CAST(? AS TEXT)) ' +
      'ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value',
  );
  // A rename may have come to the disk first, with a later time.
  const stamp = db.prepare('UPDATE projects SET version = ?, modified_at = MAX(modified_at, ?) WHERE id = ?');
  return db.transaction((projectId, slices, saved) => {
    for (const [key, value] of slices) upsert.run(projectId, key, value);
    if (stamp.run(saved.version, saved.modified_at, projectId).changes === 0) throw new Error('the project is gone');
  }).immediate;
}

/**
 * Document slices on disk, one row per slice holding the JSON text it came
 * in, with the slices of recently loaded projects kept in memory (up to
 * `cacheBytes`, least recently used dropped first), so loading a large
 * project again costs no disk read.
 *
 * With `writer` (the database file's path), the rows are written on a thread
 * of its own (slice-writer.mjs) over its own connection: a write of megabytes
 * that the disk holds up for a while then never holds up the event loop. A
 * write is answered at once with its version, which this store counts; what
 * waits to be written is kept here and read in its place, so a read always
 * sees every write made before it. One batch is on the thread at a time and
 * later writes of a slice replace earlier ones that have not left yet, so
 * however slow the disk, at most two values of each slice are held.
 * `onLost(projectId)` hears of writes refused because the project was deleted.
 * Without `writer`, each write is done before `write` returns.
 */
export class SliceStore {
  constructor(db, { cacheBytes, writer = null, onLost = () => {} }) {
    this.cacheBytes = cacheBytes;
    this.cache = new Map(); // project id -> {slices, version}; Map order is use order
    this.cached = 0;
    this.onLost = onLost;
    this.apply = sliceWrites(db);
    // Read back as bytes: the texts go out as they are, never decoded here.
    this.rows = db.prepare('SELECT key, CAST(value AS BLOB) AS value FROM doc_slices WHERE project_id = ?');
    this.stampOf = db.prepare('SELECT version, modified_at FROM projects WHERE id = ?');
    this.known = new Map(); // project id -> {version, modified_at} of its latest write
    this.queued = new Map(); // project id -> {slices, saved}: written next
    this.sending = null; // the batch on the writer thread, same shape
    this.idle = []; // resolvers waiting for every write to be on disk
    this.writer = null;
    this.db = db;
    if (writer) this.startWriter(writer);
  }

  startWriter(file) {
    const worker = new Worker(new URL('./slice-writer.mjs', import.meta.url), { workerData: { file } });
    worker.unref();
    // The writer's connection does the checkpoints (copying the log into the database, with its syncs).
    this.db.pragma('wal_autocheckpoint = 0');
    worker.on('message', ({ lost }) => {
      this.sending = null;
      worker.unref();
      for (const projectId of lost) this.onLost(projectId);
      this.next();
    });
    const stop = (err) => {
      if (this.writer !== worker) return;
      // Written here from now on; nothing that was waiting is dropped.
      if (err) console.error('slice writer stopped:', err);
      this.writer = null;
      this.db.pragma('wal_autocheckpoint = 1000');
      const batch = this.sending;
      this.sending = null;
      if (batch) this.writeNow(batch);
      this.next();
    };
    worker.on('error', stop);
    worker.on('exit', () => stop(new Error('the writing thread exited')));
    this.writer = worker;
  }

  /** The version and time of a project's latest write (on disk or waiting); undefined for no such project. */
  stamp(projectId) {
    return this.known.get(projectId) ?? this.stampOf.get(projectId);
  }

  /** Like stamp, but only for a project with writes not yet on disk (no database read). */
  waitingStamp(projectId) {
    return this.known.get(projectId);
  }

  /** Writes each slice (a Map of key to the bytes of its JSON text) over the stored one, all together; returns {version, modified_at}. */
  write(projectId, slices) {
    const before = this.stamp(projectId);
    if (!before) throw new Error('the project is gone');
    const saved = { version: before.version + 1, modified_at: Date.now() };
    // Copies: a slice cut out of a large body must not keep the whole body in memory.
    const copies = new Map([...slices].map(([key, value]) => [key, Buffer.from(value)]));
    if (this.writer) {
      const waiting = this.queued.get(projectId);
      if (waiting) for (const [key, value] of copies) waiting.slices.set(key, value);
      this.queued.set(projectId, { slices: waiting?.slices ?? copies, saved });
      this.known.set(projectId, saved);
      this.next();
    } else {
      this.apply(projectId, copies, saved);
    }
    const entry = this.cache.get(projectId);
    if (entry) {
      for (const [key, value] of copies) {
        this.cached -= entry.slices.get(key)?.length ?? 0;
        entry.slices.set(key, value);
        this.cached += value.length;
      }
      entry.version = saved.version;
      this.trim();
    }
    return saved;
  }

  /** Hands the queued writes to the writer thread when it has none. */
  next() {
    if (this.sending) return;
    if (this.queued.size === 0) {
      this.known.clear();
      for (const resolve of this.idle.splice(0)) resolve();
      return;
    }
    const batch = this.queued;
    this.queued = new Map();
    if (!this.writer) {
      this.writeNow(batch);
      this.next();
      return;
    }
    this.sending = batch;
    this.writer.ref(); // the process stays until its writes are on disk
    this.writer.postMessage([...batch].map(([projectId, { slices, saved }]) => ({ projectId, slices: [...slices], saved })));
  }

  writeNow(batch) {
    for (const [projectId, { slices, saved }] of batch) {
      try {
        this.apply(projectId, slices, saved);
      } catch {
        this.onLost(projectId);
      }
    }
  }

  /** Resolves once every write made so far is on disk. */
  settled() {
    if (!this.sending && this.queued.size === 0) return Promise.resolve();
    return new Promise((resolve) => this.idle.push(resolve));
  }

  /** Waits for every write, then stops the writer thread. */
  async close() {
    await this.settled();
    const worker = this.writer;
    this.writer = null;
    if (worker) await worker.terminate();
  }

  /** The stored slices of a project as {slices: Map of key to the JSON text's bytes, version}; the Map is not to be changed. */
  read(projectId) {
    let entry = this.cache.get(projectId);
    if (entry) {
      this.cache.delete(projectId);
    } else {
      const slices = new Map(this.rows.all(projectId).map((r) => [r.key, r.value]));
      // Writes not yet on disk go over what is, the oldest first.
      for (const batch of [this.sending, this.queued]) {
        for (const [key, value] of batch?.get(projectId)?.slices ?? []) slices.set(key, value);
      }
      entry = { slices, version: this.stamp(projectId).version };
      for (const value of slices.values()) this.cached += value.length;
    }
    this.cache.set(projectId, entry);
    this.trim();
    return entry;
  }

  /** Drops a deleted project's memory copy and any of its writes not yet sent. */
  forget(projectId) {
    this.queued.delete(projectId);
    this.known.delete(projectId);
    this.drop(projectId);
  }

  drop(projectId) {
    const entry = this.cache.get(projectId);
    if (!entry) return;
    for (const value of entry.slices.values()) this.cached -= value.length;
    this.cache.delete(projectId);
  }

  trim() {
    for (const projectId of this.cache.keys()) {
      if (this.cached <= this.cacheBytes) return;
      this.drop(projectId);
    }
  }
}
