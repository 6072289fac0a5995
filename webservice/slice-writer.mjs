// The thread that writes document slices for DocStore (doc-store.mjs), over a
// connection of its own, so the event loop never waits on the disk for them.
// Each message {batch, failWith} is one transaction (store.mjs sliceWrites);
// the answer is {gone: [project ids]} once it is committed, or {error} when
// SQLite refused it and nothing of it was written.
import { parentPort, workerData } from 'node:worker_threads';
import { connect, sliceWrites } from './store.mjs';

const db = connect(workerData.file, { synchronous: workerData.synchronous, fileMustExist: true });
const apply = sliceWrites(db);

parentPort.on('message', ({ batch, failWith }) => {
  const rows = batch.map(({ projectId, slices, saved }) => ({
    projectId,
    slices: slices.map(([key, v, version]) => [key, Buffer.from(v.buffer, v.byteOffset, v.byteLength), version]),
    saved,
  }));
  try {
    parentPort.postMessage({ gone: apply(rows, failWith) });
  } catch (err) {
    parentPort.postMessage({ error: { code: String(err.code ?? ''), message: String(err.message) } });
  }
});
