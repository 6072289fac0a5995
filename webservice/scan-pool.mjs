// Scans large JSON bodies on worker threads, so a 40 MB design being checked
// never stops the event loop from answering everyone else; replays a large
// list slice's journal there too when a project is loaded. The bytes move to
// the worker and back without being copied (their memory is transferred);
// the worker answers with the scan result. Workers start on first use, and
// never keep the process alive on their own.
import { Worker, isMainThread, parentPort } from 'node:worker_threads';
import { isUtf8 } from 'node:buffer';
import { fileURLToPath } from 'node:url';
import { scanJson } from './json-scan.mjs';

const WORKERS = 2;

/** Copies `bytes` into memory of their own, unless they already own all of it (transfer moves the whole buffer). */
function owned(bytes) {
  if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) return bytes;
  const copy = new Uint8Array(new ArrayBuffer(bytes.length));
  copy.set(bytes);
  return copy;
}

class ScanPool {
  constructor(size) {
    this.size = size;
    this.idle = [];
    this.all = [];
    this.queue = [];
  }

  /** Resolves to the result of scanJson(bytes, options) plus `utf8` (whether the bytes are valid UTF-8) and `bytes`, the same bytes as a Buffer now owned by this thread. */
  scan(bytes, options, replay = null) {
    return new Promise((resolve, reject) => {
      this.queue.push({ bytes: owned(bytes), options, replay, resolve, reject });
      this.next();
    });
  }

  next() {
    while (this.queue.length) {
      const worker = this.idle.pop() ?? (this.all.length < this.size ? this.spawn() : null);
      if (!worker) return;
      const job = this.queue.shift();
      worker.job = job;
      worker.ref();
      worker.postMessage({ bytes: job.bytes, options: job.options, replay: job.replay }, [job.bytes.buffer]);
    }
  }

  spawn() {
    const worker = new Worker(fileURLToPath(import.meta.url));
    worker.unref();
    worker.on('message', ({ result, bytes, error }) => {
      const { job } = worker;
      worker.job = null;
      worker.unref();
      this.idle.push(worker);
      if (error) job.reject(new Error(error));
      else job.resolve({ ...result, bytes: Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength) });
      this.next();
    });
    worker.on('error', (err) => this.lose(worker, err));
    worker.on('exit', () => this.lose(worker, new Error('the scanning thread stopped')));
    this.all.push(worker);
    return worker;
  }

  lose(worker, err) {
    this.all = this.all.filter((w) => w !== worker);
    this.idle = this.idle.filter((w) => w !== worker);
    if (worker.job) worker.job.reject(err);
    worker.job = null;
    this.next();
  }
}

let pool = null;

/** Scans `bytes` on a worker thread; resolves like scanJson plus `utf8`, with the bytes back as `bytes` (the argument is given away). */
export function scanOffThread(bytes, options) {
  pool ??= new ScanPool(WORKERS);
  return pool.scan(bytes, options);
}

/**
 * The text of a list slice `key` as stored now, its row's bytes (`base`,
 * given away) with its journal rows applied (doc-lists.mjs), made on a worker
 * thread; rejects when a text isn't JSON.
 */
export async function replayOffThread(base, rows, key) {
  pool ??= new ScanPool(WORKERS);
  return (await pool.scan(base, null, { rows: rows.map((r) => Buffer.from(r).toString('utf8')), key })).bytes;
}

if (!isMainThread && parentPort) {
  const { replayText } = await import('./doc-lists.mjs');
  parentPort.on('message', ({ bytes, options, replay }) => {
    if (replay) {
      let out;
      try {
        out = owned(replayText(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength), replay.rows, replay.key));
      } catch (err) {
        parentPort.postMessage({ error: String(err.message) });
        return;
      }
      parentPort.postMessage({ result: {}, bytes: out }, [out.buffer]);
      return;
    }
    const result = { ...scanJson(bytes, options), utf8: isUtf8(bytes) };
    parentPort.postMessage({ result, bytes }, [bytes.buffer]);
  });
}
