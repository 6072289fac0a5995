// One service per data folder. Two services on one folder would each serve
// their own memory and overwrite each other's acknowledged writes on disk.
//
// The lock is a small SQLite file, `service.lock`, held in SQLite's
// exclusive locking mode: the first write takes the file's exclusive lock
// and keeps it until the connection closes. The lock is an operating system
// lock on the open file, so a service that is killed (even with SIGKILL)
// leaves nothing behind: the next one starts.
import path from 'node:path';
import Database from 'better-sqlite3';

/** The lock file's name inside the data folder. */
export const LOCK_FILE = 'service.lock';

/** Another running service holds the data folder. */
export class FolderInUse extends Error {}

/**
 * Takes the data folder `dataDir` (which must exist) for this service;
 * returns {release()}. Throws FolderInUse naming the folder when another
 * running service holds it, without waiting.
 */
export function lockDataFolder(dataDir) {
  const file = path.join(dataDir, LOCK_FILE);
  const db = new Database(file, { timeout: 0 });
  try {
    db.pragma('locking_mode = EXCLUSIVE');
    // A write takes the exclusive lock; the mode keeps it after the commit.
    db.exec(`BEGIN EXCLUSIVE;
      CREATE TABLE IF NOT EXISTS holder (pid INTEGER NOT NULL);
      DELETE FROM holder;
      INSERT INTO holder VALUES (${process.pid});
      COMMIT;`);
  } catch (err) {
    db.close();
    if (err?.code === 'SQLITE_BUSY' || err?.code === 'SQLITE_LOCKED') {
      throw new FolderInUse(`the data folder ${dataDir} is in use by another running web service; stop that one first, or pass another --data folder`);
    }
    throw err;
  }
  let held = true;
  return {
    release() {
      if (!held) return;
      held = false;
      db.close();
    },
  };
}
