// Scans large JSON bodies on worker threads, so a 40 MB design being checked
// never stops the event loop from answering everyone else. The bytes move to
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
  scan(bytes, options) {
    return new Promise((resolve, reject) => {
      this.queue.push({ bytes: owned(bytes), options, resolve, reject });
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
      worker.postMessage({ bytes: job.bytes, options: job.options }, [job.bytes.buffer]);
    }
  }

  spawn() {
    const worker = new Worker(fileURLToPath(import.meta.url));
    worker.unref();
    worker.on('message', ({ result, bytes }) => {
      const { job } = worker;
      worker.job = null;
      worker.unref();
      this.idle.push(worker);
      job.resolve({ ...result, bytes: Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength) });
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

if (!isMainThread && parentPort) {
  parentPort.on('message', ({ bytes, options }) => {
    const result = { ...scanJson(bytes, options), utf8: isUtf8(bytes) };
    parentPort.postMessage({ result, bytes }, [bytes.buffer]);
  });
}
