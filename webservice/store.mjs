// SQLite storage of the service. One file in the data folder; documents are
// kept one row per slice, as the JSON text the slice arrived as, so a save or
// a live update rewrites only the slices that changed, and the latest value
// of each slice wins.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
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
  return db;
}

export const newId = () => crypto.randomUUID();
export const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
export const randomToken = (bytes = 32) => crypto.randomBytes(bytes).toString('base64url');

/**
 * Document slices on disk, one row per slice holding the JSON text it came
 * in, with the slices of recently loaded projects kept in memory (up to
 * `cacheBytes`, least recently used dropped first), so loading a large
 * project again costs no disk read. Every write goes to disk and to the
 * memory copy together.
 */
export class SliceStore {
  constructor(db, { cacheBytes }) {
    this.cacheBytes = cacheBytes;
    this.cache = new Map(); // project id -> {slices, version, bytes}; Map order is use order
    this.cached = 0;
    this.upsert = db.prepare(
      'INSERT INTO doc_slices (project_id, key, value) VALUES (?, ?, CAST(? AS TEXT)) ' +
        'ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value',
    );
    this.bump = db.prepare('UPDATE projects SET version = version + 1, modified_at = ? WHERE id = ? RETURNING version, modified_at');
    // Read back as bytes: the texts go out as they are, never decoded here.
    this.rows = db.prepare('SELECT key, CAST(value AS BLOB) AS value FROM doc_slices WHERE project_id = ?');
    this.versionOf = db.prepare('SELECT version FROM projects WHERE id = ?');
    this.writeAll = db.transaction((projectId, slices) => {
      for (const [key, value] of slices) this.upsert.run(projectId, key, value);
      return this.bump.get(Date.now(), projectId);
    });
  }

  /** Writes each slice (a Map of key to the bytes of its JSON text) over the stored one in one transaction; returns {version, modified_at}. */
  write(projectId, slices) {
    const saved = this.writeAll(projectId, slices);
    const entry = this.cache.get(projectId);
    if (entry) {
      // Copies: a slice cut out of a large body must not keep the whole body in memory.
      for (const [key, value] of slices) {
        this.cached -= entry.slices.get(key)?.length ?? 0;
        entry.slices.set(key, Buffer.from(value));
        this.cached += value.length;
      }
      entry.version = saved.version;
      this.trim();
    }
    return saved;
  }

  /** The stored slices of a project as {slices: Map of key to the JSON text's bytes, version}; the Map is not to be changed. */
  read(projectId) {
    let entry = this.cache.get(projectId);
    if (entry) {
      this.cache.delete(projectId);
    } else {
      const slices = new Map(this.rows.all(projectId).map((r) => [r.key, r.value]));
      entry = { slices, version: this.versionOf.get(projectId).version };
      for (const value of slices.values()) this.cached += value.length;
    }
    this.cache.set(projectId, entry);
    this.trim();
    return entry;
  }

  /** Drops a deleted project's memory copy. */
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
}
