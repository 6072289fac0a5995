#!/usr/bin/env node
// What handing a small write to a thread and hearing back costs in CPU, the
// two ways a store could do it: a message each way (what doc-store.mjs does:
// postMessage with the ops' bytes handed over, the answer likewise), and a
// shared flag each way (Atomics.notify to a thread waiting on it, and
// Atomics.waitAsync for its answer), which carries no data. CPU of the whole
// process (every thread, from /proc) per round trip; rounds alternate.
//
//   node bench/thread-handover.mjs [--trips 5000] [--rounds 3]
import { Worker } from 'node:worker_threads';
import { cpuMs } from './proc-memory.mjs';
import { countArg, median } from './editor-bench.mjs';

const TRIPS = countArg('--trips', 5000);
const ROUNDS = countArg('--rounds', 3);

const THREAD = `
const { parentPort, workerData } = require('node:worker_threads');
if (workerData.flags) {
  const flags = new Int32Array(workerData.flags);
  for (;;) {
    Atomics.wait(flags, 0, 0);
    Atomics.store(flags, 0, 0);
    Atomics.store(flags, 1, 1);
    Atomics.notify(flags, 1);
  }
} else {
  parentPort.on('message', ({ entries }) => {
    const echo = new Uint8Array(entries[0].items.length);
    parentPort.postMessage({ results: [{ version: entries[0].base + 1, echo }] }, [echo.buffer]);
  });
}`;

/** CPU per round trip in ms, `trip` run TRIPS times after a warm-up. */
async function timed(trip) {
  for (let k = 0; k < 500; k++) await trip(k);
  const cpu0 = cpuMs(process.pid);
  for (let k = 0; k < TRIPS; k++) await trip(k);
  return (cpuMs(process.pid) - cpu0) / TRIPS;
}

async function messages() {
  const worker = new Worker(THREAD, { eval: true, workerData: {} });
  const trip = (k) => new Promise((resolve) => {
    worker.once('message', resolve);
    const items = new Uint8Array(60);
    worker.postMessage({ entries: [{ projectId: 'p', slices: [], base: k, changed: null, items }], failWith: null }, [items.buffer]);
  });
  try {
    return await timed(trip);
  } finally {
    await worker.terminate();
  }
}

async function sharedFlags() {
  const buffer = new SharedArrayBuffer(8);
  const flags = new Int32Array(buffer);
  const worker = new Worker(THREAD, { eval: true, workerData: { flags: buffer } });
  const trip = async () => {
    Atomics.store(flags, 1, 0);
    Atomics.store(flags, 0, 1);
    Atomics.notify(flags, 0);
    const answer = Atomics.waitAsync(flags, 1, 0);
    if (answer.async) await answer.value;
  };
  try {
    return await timed(trip);
  } finally {
    await worker.terminate();
  }
}

const rows = { messages: [], 'shared flags': [] };
for (let r = 0; r < ROUNDS; r++) {
  rows.messages.push(await messages());
  rows['shared flags'].push(await sharedFlags());
}
console.log(`${TRIPS} round trips per round, ${ROUNDS} rounds, CPU per round trip (medians; rounds)`);
for (const [name, ms] of Object.entries(rows)) console.log(`${name.padEnd(13)} ${median(ms).toFixed(4)} ms (${ms.map((v) => v.toFixed(4)).join(', ')})`);
