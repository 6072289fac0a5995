// The socket's session (collab.js) loads only after the first drawing, and
// the canvas takes edits meanwhile. Until it starts, what changed since the
// page loaded is kept after each commit and when the page goes (a reload, a
// link, a crash), in the entry the session keeps for a service that is away,
// so the next visit puts it back and sends it.
import { state } from './state.js';
import { serializeDocument, captureSnapshot, pruneNode, subscribe } from './history.js';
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
 * what the document holds (committed or not) that differs from `atBoot`, its
 * JSON text as loaded, stored at `version`: after each commit (in a task of
 * its own, so a run of commits keeps once) and when the page goes. Call it
 * right after the first commit: a page nobody changed since keeps nothing.
 * Calling the returned function hands keeping to the session: what this page
 * kept goes, and the earlier visit's entry is as it was (with a rename kept
 * since), as the session puts that one back under the page's edits itself.
 * `win`, `who` and `defer` stand for the window, the signed-in person and a
 * later task in tests; the person is read now, not when the page goes.
 */
export function keepUntilSession(id, atBoot, version, { win = globalThis, who = signedInId, defer = (fn) => setTimeout(fn, 0) } = {}) {
  // The first commit's snapshot, shared with its step: whether anything changed is known without a copy.
  const first = state.history[state.historyIndex]?.doc ?? null;
  // The person the page loaded for, read once (as the session reads its own): a sign-in changed in
  // another window meanwhile does not make these edits someone else's, or nobody's.
  const person = who();
  // An earlier visit's entry, read before this page keeps anything: each keep puts it under the
  // page's edits afresh, so an edit the page took back since an earlier keep is not kept.
  const old = readAtStart(win, id, person);
  let wrote = false;
  let timer = null;

  // The earlier entry with the rename kept now (one sent or kept meanwhile changes it), or null.
  const earlier = (store) => {
    const rename = readKeptFor(store, id, person)?.rename ?? null;
    if (!old && !rename) return null;
    return { ...(old ?? { who: person, base: null, slices: {}, changed: {} }), rename };
  };

  const keep = () => {
    if (state.readonly) return;
    const store = storageOf(win);
    if (!store) return;
    try {
      const was = earlier(store);
      const unchanged = first && captureSnapshot().equals(first);
      const entry = unchanged ? null : entrySince(serializeDocument(), JSON.parse(atBoot),
        { base: version, who: person, old: was, start: was ? startOf(first, atBoot) : undefined });
      if (!entry && !wrote) return;
      // An earlier entry that can't hold the page's edits with it stays as it was.
      if (writeKeptFor(store, id, person, entry ?? was, { leaveUnfit: true })) wrote = !!entry;
      else if (wrote) {
        writeKeptFor(store, id, person, was);
        wrote = false;
      }
    } catch {
      // Storage refused it: nothing more can be done here.
    }
  };

  // `defer` runs its function in a later task (tests run it at will); it is not cancelled, only made moot.
  const onCommit = () => {
    if (timer) return;
    const mine = { live: true };
    timer = mine;
    defer(() => {
      if (!mine.live) return;
      timer = null;
      keep();
    });
  };
  // What a page that goes keeps stays kept.
  let gone = false;
  const onHide = () => {
    gone = true;
    keep();
  };
  const unsubscribe = subscribe(onCommit);
  win.addEventListener('pagehide', onHide);
  return () => {
    if (timer) timer.live = false;
    timer = null;
    unsubscribe();
    win.removeEventListener('pagehide', onHide);
    const store = wrote && !gone ? storageOf(win) : null;
    if (!store) return;
    try {
      writeKeptFor(store, id, person, earlier(store));
    } catch {
      // Storage refused it: the session finds this page's own edits there, under its live ones.
    }
  };
}

function readAtStart(win, id, person) {
  try {
    const store = storageOf(win);
    return store ? readKeptFor(store, id, person) : null;
  } catch {
    return null;
  }
}
