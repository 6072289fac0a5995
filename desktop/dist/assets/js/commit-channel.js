// Delivery of the document's changes to the modules that act on them.
//
// The history (history.js) owns one channel and hands it every change it
// makes or lets in: a recorded step, an undo, a redo, an amended step, or a
// change applied from outside the history (a collaborator's slices, work
// restored from an earlier visit). Listeners receive a `change`:
//
//   { origin, step, index, nodes }
//
// `origin` is one of `ORIGINS`; `step` is the undo step now current (null for
// an outside change, which records none) and `index` its place in the history.
// `nodes()`, when present, answers the ids of the nodes whose text the change
// made differ from the document as last delivered, or null when that is not
// known (then any may have); it is worked out only when called.
//
// Delivery runs listeners in the order they subscribed. A change raised while
// another is being delivered (a listener that commits) waits until every
// listener has had the first, so all listeners see the changes in one order.
// A listener that throws is logged with the change's origin and the others
// still get the change. A listener unsubscribed during a delivery gets nothing
// more, not even the rest of that delivery; one subscribed during a delivery
// gets the next change, not the current one.

/** Where a change came from. */
export const ORIGINS = Object.freeze(['person', 'claude', 'undo', 'redo', 'amend', 'outside']);

/**
 * A new channel. `log(message, error)` reports a listener that threw
 * (console.error when absent).
 */
export function createCommitChannel({ log } = {}) {
  const report = typeof log === 'function' ? log : (message, err) => globalThis.console?.error?.(message, err);
  // Each entry is its own object, so the same function subscribed twice gets two deliveries and two unsubscribes.
  let entries = [];
  const queue = [];
  let busy = false;

  function run(change) {
    const current = entries;
    for (const entry of current) {
      if (!entry.live) continue;
      try {
        entry.fn(change);
      } catch (err) {
        report(`commit channel: a listener failed on a change from ${change.origin}`, err);
      }
    }
  }

  return {
    /** Adds a listener for every later change; returns the function that removes it (calling that twice is harmless). */
    subscribe(fn) {
      if (typeof fn !== 'function') throw new TypeError(`commit channel: a listener must be a function, not ${typeof fn}`);
      const entry = { fn, live: true };
      entries = [...entries, entry];
      return () => {
        if (!entry.live) return;
        entry.live = false;
        entries = entries.filter((e) => e !== entry);
      };
    },

    /** Hands `change` to every listener; during a delivery it waits for that one to finish. */
    deliver(change) {
      if (!ORIGINS.includes(change?.origin)) throw new TypeError(`commit channel: unknown origin ${JSON.stringify(change?.origin)}`);
      queue.push(change);
      if (busy) return;
      busy = true;
      try {
        while (queue.length) run(queue.shift());
      } finally {
        busy = false;
      }
    },

    /** Whether a change is being delivered right now. */
    delivering() {
      return busy;
    },

    /** How many listeners are subscribed. */
    size() {
      return entries.length;
    },
  };
}
