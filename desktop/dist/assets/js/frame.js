// One frame scheduler for the pages.
//
// A view that needs the next frame asks here instead of calling
// requestAnimationFrame itself. Each frame then runs every queued read
// (layout: sizes, positions, scroll) first and every queued write (DOM,
// canvas, styles) after, so the page is laid out at most once per frame
// instead of once per view that reads after another view wrote.
//
// A job queued while its own phase runs waits for the next frame (so a job
// that queues itself each frame loops once per frame); a write queued by a
// read runs in the same frame. A job that throws is reported and the others
// still run. Nothing touches the page until the first job is queued.

const FALLBACK_FRAME_MS = 16;

/**
 * Makes a scheduler over `request` (requestAnimationFrame or a stand-in;
 * null falls back to `setTimeout` of 16 ms) and `onError` (how a throwing
 * job is reported; by default thrown again outside the frame).
 */
export function createFrameScheduler({ request = null, onError = null } = {}) {
  let reads = [];
  let writes = [];
  let asked = false;
  let phase = '';
  let laterReads = [];
  let laterWrites = [];

  const report = onError || ((err) => queueMicrotask(() => { throw err; }));

  function ask() {
    if (asked) return;
    asked = true;
    const raf = request || globalThis.requestAnimationFrame?.bind(globalThis);
    if (typeof raf === 'function') raf(run);
    else setTimeout(run, FALLBACK_FRAME_MS);
  }

  function runAll(jobs) {
    for (const job of jobs) {
      if (job.cancelled) continue;
      job.cancelled = true;
      try {
        job.fn();
      } catch (err) {
        report(err);
      }
    }
  }

  function run() {
    asked = false;
    const nowReads = reads;
    reads = [];
    phase = 'read';
    runAll(nowReads);
    const nowWrites = writes;
    writes = [];
    phase = 'write';
    runAll(nowWrites);
    phase = '';
    reads = laterReads.concat(reads);
    writes = laterWrites.concat(writes);
    laterReads = [];
    laterWrites = [];
    if (reads.length || writes.length) ask();
  }

  function queue(kind, fn) {
    const job = { fn, cancelled: false };
    if (kind === 'read') {
      (phase === 'read' ? laterReads : reads).push(job);
      if (phase !== 'read') ask();
    } else if (phase === 'read') {
      writes.push(job);
    } else {
      (phase === 'write' ? laterWrites : writes).push(job);
      if (!phase) ask();
    }
    return job;
  }

  return {
    /** Queues a layout read for the next frame; answers a handle for `cancel`. */
    read: (fn) => queue('read', fn),
    /** Queues a DOM write for the next frame, after every read of that frame; answers a handle for `cancel`. */
    write: (fn) => queue('write', fn),
    /** Drops a queued job; a job that already ran, or null, is ignored. */
    cancel(job) {
      if (job) job.cancelled = true;
    },
    /** Whether a job waits for a frame. */
    get waiting() {
      return [reads, writes, laterReads, laterWrites].some((list) => list.some((job) => !job.cancelled));
    },
  };
}

/** The page's scheduler, over its requestAnimationFrame. */
export const frames = createFrameScheduler();
