// The socket's session (collab.js) loads only after the first drawing, and
// the canvas takes edits meanwhile. A page that goes in that time (a reload,
// a link) keeps what changed since it loaded, in the entry the session keeps
// for a service that is away, so the next visit puts it back and sends it.
import { state } from './state.js';
import { serializeDocument, captureSnapshot, pruneNode } from './history.js';
import { signedInId } from './session.js';
import { readKeptFor, writeKeptFor, entrySince } from './kept-entry.js';

// Where the page's own changes count from when an earlier entry goes under them: its first step
// (seeding is nobody's edit), nodes pruned as the live document's are, so a field a type does not keep is no edit.
function startOf(first, atBoot) {
  const start = JSON.parse(first ? String(first) : atBoot);
  if (Array.isArray(start?.nodes)) start.nodes = start.nodes.map((n) => (n !== null && typeof n === 'object' ? pruneNode(n) : n));
  return start;
}

function storageOf(win) {
  try {
    return win.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * From now until the returned function is called, keeps for project `id`
 * when the page goes what the document holds (committed or not) that differs
 * from `atBoot`, its JSON text as loaded, stored at `version`. Call it right
 * after the first commit: a page nobody changed since keeps nothing.
 * `win` and `who` stand for the window and the signed-in person in tests; the
 * person is read now, not when the page goes.
 */
export function keepUntilSession(id, atBoot, version, { win = globalThis, who = signedInId } = {}) {
  // The first commit's snapshot, shared with its step: whether anything changed is known without a copy.
  const first = state.history[state.historyIndex]?.doc ?? null;
  // The person the page loaded for, read once (as the session reads its own): a sign-in changed in
  // another window meanwhile does not make these edits someone else's, or nobody's.
  const person = who();
  const onHide = () => {
    if (state.readonly || (first && captureSnapshot().equals(first))) return;
    const store = storageOf(win);
    if (!store) return;
    try {
      const old = readKeptFor(store, id, person);
      const start = old ? startOf(first, atBoot) : undefined;
      const entry = entrySince(serializeDocument(), JSON.parse(atBoot), { base: version, who: person, old, start });
      // An earlier entry is in no page yet: one that cannot hold it with the page's edits leaves it be.
      if (entry) writeKeptFor(store, id, person, entry, { leaveUnfit: true });
    } catch {
      // Storage refused it: nothing more can be done while the page goes.
    }
  };
  win.addEventListener('pagehide', onHide);
  return () => win.removeEventListener('pagehide', onHide);
}
