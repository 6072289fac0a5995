// The thread that writes document slices for DocStore (doc-store.mjs), over a
// connection of its own, so the event loop never waits on the disk or on a
// merge. Each message {entries, failWith} is one batch, one transaction
// (doc-batch.mjs); the answer is {results} once it is committed, or {error}
// when SQLite refused it and nothing of it was written.
import { parentPort, workerData } from 'node:worker_threads';
import { connect } from './store.mjs';
import { batchWriter, asBuffer } from './doc-batch.mjs';

const db = connect(workerData.file, { synchronous: workerData.synchronous, fileMustExist: true });
const write = batchWriter(db, workerData.limits);

parentPort.on('message', ({ entries, failWith }) => {
  for (const entry of entries) entry.slices = entry.slices.map(([key, v]) => [key, asBuffer(v)]);
  try {
    const results = write(entries, failWith);
    // What the ops came to is not needed here any more: its memory goes over as it is.
    parentPort.postMessage({ results }, results.flatMap((r) => (r.echo ? [r.echo.buffer] : [])));
  } catch (err) {
    parentPort.postMessage({ error: { code: String(err.code ?? ''), message: String(err.message) } });
  }
});
