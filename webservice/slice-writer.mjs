// The thread that writes document slices for SliceStore (store.mjs), over a
// connection of its own, so the event loop never waits on the disk for them.
// Each message is a batch [{projectId, slices: [[key, bytes]...], saved}];
// the answer names the projects whose writes were refused (deleted meanwhile).
import { parentPort, workerData } from 'node:worker_threads';
import Database from 'better-sqlite3';
import { sliceWrites } from './store.mjs';

const db = new Database(workerData.file);
db.pragma('journal_mode = WAL');
db.pragma('synchronous = NORMAL');
db.pragma('foreign_keys = ON');
const apply = sliceWrites(db);

parentPort.on('message', (batch) => {
  const lost = [];
  for (const { projectId, slices, saved } of batch) {
    try {
      apply(projectId, slices.map(([key, v]) => [key, Buffer.from(v.buffer, v.byteOffset, v.byteLength)]), saved);
    } catch {
      lost.push(projectId);
    }
  }
  parentPort.postMessage({ lost });
});
