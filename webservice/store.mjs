// The service's SQLite file: its schema, and opening it (refusing a damaged
// one). Documents are kept one row per slice, as the JSON text the slice
// arrived as, with the version that wrote it, so a save or a live update
// rewrites only the slices that changed (doc-batch.mjs writes them); a list
// slice changed by ops gets a row in `doc_journal` per change instead, with
// what the change came to, until they are folded into the slice's row
// (doc-lists.mjs). A file from before the journal gets its table on opening.
//
// Durability: the file is in WAL mode with synchronous=NORMAL. A committed
// transaction is in the log, handed to the operating system, before the
// commit returns, so it survives the process being killed at any moment; a
// power cut or an operating system crash can lose the last transactions
// committed before it (never the file's consistency). `synchronous: 'full'`
// syncs the log at every commit and loses nothing committed, at the cost
// measured in bench/webservice.mjs.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import Database from 'better-sqlite3';
import { KEYS } from '../desktop/dist/assets/js/state.js';

/** The slices of a design document, in the order the editor keeps them: the editor's own list. */
export const DOC_KEYS = KEYS;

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
  version INTEGER,
  PRIMARY KEY (project_id, key)
);
CREATE TABLE IF NOT EXISTS doc_journal (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  version INTEGER NOT NULL,
  ops TEXT NOT NULL,
  PRIMARY KEY (project_id, key, version)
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

/** The database file could not be used as it is: the service must not start over it. */
export class DamagedStore extends Error {}

const SYNC_MODES = new Set(['normal', 'full']);

/** Sets the connection settings every connection to the file shares (the event loop's and the writer thread's). */
export function connect(file, { synchronous = 'normal', fileMustExist = false } = {}) {
  if (!SYNC_MODES.has(synchronous)) throw new Error(`synchronous must be normal or full, not ${synchronous}`);
  const db = new Database(file, { fileMustExist });
  db.pragma('journal_mode = WAL');
  db.pragma(`synchronous = ${synchronous.toUpperCase()}`);
  db.pragma('foreign_keys = ON');
  return db;
}

const REMEDY = 'restore it from a backup, or move it away to start with no data';

/**
 * Opens the database in `dataDir`, creating it when there is none. A file
 * that is there but empty, is not a database, or fails SQLite's quick check
 * is refused with a DamagedStore naming the file: starting over it would
 * serve nothing, or lose every account.
 */
export function openStore(dataDir, { synchronous = 'normal' } = {}) {
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const file = path.join(dataDir, 'service.sqlite');
  let size = null;
  try {
    size = fs.statSync(file).size;
  } catch (err) {
    if (err.code !== 'ENOENT') throw new DamagedStore(`the database ${file} cannot be read (${err.message})`);
  }
  if (size === 0) throw new DamagedStore(`the database ${file} is empty (0 bytes); ${REMEDY}`);
  if (size === null) createFile(file);
  let db;
  try {
    db = connect(file, { synchronous, fileMustExist: true });
    const problems = db.pragma('quick_check(5)', { simple: false }).map((r) => Object.values(r)[0]);
    if (problems[0] !== 'ok') throw new DamagedStore(`the database ${file} is damaged (${problems.join('; ')}); ${REMEDY}`);
    db.exec(SCHEMA);
    migrate(db);
  } catch (err) {
    db?.close();
    if (err instanceof DamagedStore) throw err;
    throw new DamagedStore(`the database ${file} cannot be used (${err.message}); ${REMEDY}`);
  }
  fs.chmodSync(file, 0o600);
  writeFirst(db);
  return db;
}

// Made under another name and renamed when complete: a file of 0 bytes is
// then never a service stopped while creating it, always one that was emptied.
function createFile(file) {
  const fresh = `${file}.new`;
  fs.rmSync(fresh, { force: true });
  const db = connect(fresh);
  db.exec(SCHEMA);
  db.close();
  fs.renameSync(fresh, file);
}

// Columns added since the first files were made.
function migrate(db) {
  const columns = new Set(db.pragma('table_info(doc_slices)').map((c) => c.name));
  // Slices stored before versions were kept: null, "written at a version unknown".
  if (!columns.has('version')) db.exec('ALTER TABLE doc_slices ADD COLUMN version INTEGER');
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
