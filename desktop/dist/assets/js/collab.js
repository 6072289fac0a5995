// Live collaboration: the open project's committed changes go to the web
// service over one WebSocket, and everyone else's come back on it.
//
// The unit of exchange is the document slice: a "doc_update" message carries
// the whole new value of each slice that changed. `baseline` holds, per slice
// key, the JSON text of the value held to be in sync with the service. A
// flush serialises the document, sends every slice whose text differs from
// its baseline and takes the new text as the baseline. Sends are never
// confirmed, so the keys sent on the current socket are "in flight": when
// that socket closes they lose their baseline and the next flush (at the
// latest when a new socket opens) sends their current value again. The
// service keeps the latest value of each slice, so a repeat is harmless.
//
// Commits are coalesced: a flush runs FLUSH_DELAY_MS after the last
// `doc:commit`. While no socket is open, a flush saves over HTTP instead.
//
// A received slice is checked like any document from outside before it
// touches the store; one bad slice drops the whole message. It is applied
// outside the undo history (`state.collabApplying` keeps the commit event
// quiet, so nothing echoes), except for a slice this page changed and has
// not sent yet: the service will get ours after theirs and keep ours, so
// applying theirs would only lose our edit. While the person holds the mouse
// button or edits a text on the canvas, received slices wait in a stash
// (latest value per key) and are applied once the gesture has ended.
//
// Viewers and public views only receive. A socket that is refused again and
// again is usually an expired access token: the page asks the service for
// the project through the HTTP client, whose shared refresh renews the
// token, and reconnects; when the session or the access is gone for good,
// live updates stop and the person is told.
import { state, KEYS, sliceShapeOk, repairCounters } from './state.js';
import { serializeDocument, keepLiveNodes, nodeText } from './history.js';
import { hooks } from './hooks.js';
import { getAuth } from './session.js';
import { toast } from './toast.js';
import { treeProblem, MAX_TREE_DEPTH } from './tree-depth.js';

/** A flush runs this long after the last commit, so a burst goes out as one message. */
export const FLUSH_DELAY_MS = 200;
/** Delay before a new connection after a socket could not open or dropped. */
export const RECONNECT_MS = 2000;
/** Connections in a row that close without opening before the page asks the service why. */
export const REFUSALS_BEFORE_PROBE = 2;
/** While received slices wait for a gesture to end, how often the page looks again. */
export const HOLD_POLL_MS = 100;
/** How long leaving waits at most for a socket to hand its queued bytes to the network. */
export const DRAIN_POLL_MS = 10;

export const UPDATE_TYPE = 'doc_update';

// Close codes the service uses when the person's access or session changed.
const ACCESS_CODES = new Set([4001, 4401, 4403, 4404]);

export const STOP_TEXTS = Object.freeze({
  title: 'Live updates stopped',
  session: 'Your session has ended. Sign in again to see others’ changes and save yours.',
  access: 'You no longer have access to this project.',
  deleted: 'This project was deleted.',
  link: 'This public link was turned off.',
});

export const ROLE_CHANGED = Object.freeze({
  title: 'Your role changed',
  message: 'Your role on this project changed — reload the page to continue.',
});

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// ---- messages (pure) -------------------------------------------------------------

/**
 * The socket's address: `wss:` for an https base, else `ws:`; the base is
 * `base`, else `origin`. A public view connects through its view token,
 * anything else through the project id and the access token (empty when none).
 */
export function socketUrl({ base, origin, projectId, publicToken, token }) {
  let url;
  try {
    url = new URL(base || origin);
  } catch {
    return null;
  }
  const scheme = url.protocol === 'https:' ? 'wss:' : 'ws:';
  if (publicToken) return `${scheme}//${url.host}/api/v1/ws/public/${encodeURIComponent(publicToken)}`;
  return `${scheme}//${url.host}/api/v1/ws/project/${encodeURIComponent(projectId ?? '')}?token=${encodeURIComponent(token ?? '')}`;
}

/** The JSON text of every `KEYS` slice the document holds, as a Map. */
export function sliceTexts(doc) {
  const out = new Map();
  if (!isPlainObject(doc)) return out;
  for (const key of KEYS) if (hasOwn(doc, key)) out.set(key, JSON.stringify(doc[key]));
  return out;
}

/**
 * The slices of `doc` whose JSON text differs from `baseline` (or that have
 * none there): {patch, texts}, with `patch` null when nothing differs.
 * Neither argument is changed.
 */
export function diffSlices(doc, baseline) {
  let patch = null;
  const texts = new Map();
  for (const [key, text] of sliceTexts(doc)) {
    if (baseline.get(key) === text) continue;
    patch ??= {};
    patch[key] = doc[key];
    texts.set(key, text);
  }
  return { patch, texts };
}

/** The JSON text of a list of nodes, each node's text reused from the history's cache when it is still good. */
export function listText(nodes) {
  return `[${nodes.map((n) => nodeText(n)).join(',')}]`;
}

/** The text of one update message carrying `slices`. */
export function updateText(slices) {
  return JSON.stringify({ type: UPDATE_TYPE, payload: { slices } });
}

/** Why a received slice may not be applied, or null when it may. */
export function sliceProblem(key, value) {
  if (!sliceShapeOk(key, value)) return `${key} has the wrong shape`;
  if (key === 'nodes') {
    const seen = new Set();
    for (const node of value) {
      if (typeof node.id !== 'string' || !node.id) return 'a node has no id';
      if (typeof node.type !== 'string' || !node.type) return `node ${node.id} has no type`;
      if (seen.has(node.id)) return `node ${node.id} appears twice`;
      seen.add(node.id);
    }
    const tree = treeProblem(value);
    if (tree === 'deep') return `nodes nest deeper than ${MAX_TREE_DEPTH} levels`;
    if (tree === 'cycle') return 'a node is inside itself';
  }
  return null;
}

/**
 * Reads one received text: {kind: 'update', slices} with only the `KEYS`
 * slices, {kind: 'ignore'} for presence and other types, or {kind:
 * 'malformed', reason} for text that is not JSON or an update with a slice
 * that fails the document checks (the whole message is then dropped).
 */
export function readMessage(text) {
  let msg;
  try {
    msg = JSON.parse(typeof text === 'string' ? text : String(text));
  } catch {
    return { kind: 'malformed', reason: 'not JSON' };
  }
  if (!isPlainObject(msg) || msg.type !== UPDATE_TYPE) return { kind: 'ignore' };
  const given = isPlainObject(msg.payload) ? msg.payload.slices : undefined;
  if (!isPlainObject(given)) return { kind: 'malformed', reason: 'an update without slices' };
  const slices = {};
  for (const key of KEYS) {
    if (!hasOwn(given, key)) continue;
    const problem = sliceProblem(key, given[key]);
    if (problem) return { kind: 'malformed', reason: problem };
    slices[key] = given[key];
  }
  return { kind: 'update', slices };
}

/** Merges received slices into a stash (a later value of a key replaces an earlier one); returns the stash. */
export function mergeSlices(stash, slices) {
  for (const key of Object.keys(slices)) stash[key] = slices[key];
  return stash;
}

// ---- the live session --------------------------------------------------------------

function defaultEnv() {
  const doc = globalThis.document;
  const win = doc?.defaultView ?? globalThis;
  return {
    doc,
    win,
    WebSocket: win.WebSocket,
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (t) => win.clearTimeout(t),
    origin: win.location?.origin ?? '',
    base: () => win.projectDomain || '',
    token: () => getAuth()?.access_token ?? '',
    // The project module is loaded only when first needed (the HTTP save and the access probe).
    save: async (id, patch) => (await import('./projects.js')).saveProjectDoc(id, patch, null),
    probe: async (id, publicToken) => {
      const projects = await import('./projects.js');
      return publicToken ? projects.getPublicProject(publicToken) : projects.getProject(id);
    },
    notify: (title, message) => toast.warning(message, { title, duration: 0 }),
    log: (...args) => globalThis.console?.warn?.(...args),
  };
}

let live = null;

function fire(env, name) {
  const doc = env.doc;
  if (!doc || typeof doc.dispatchEvent !== 'function') return;
  const Ctor = doc.defaultView?.Event ?? globalThis.Event;
  doc.dispatchEvent(new Ctor(name));
}

function blank(id, publicToken, env) {
  return {
    id,
    publicToken: publicToken || null,
    receiveOnly: !!publicToken || !!state.readonly,
    role: null,
    env,
    baseline: new Map(),
    inFlight: new Set(),
    socket: null,
    flushTimer: null,
    reconnectTimer: null,
    holdTimer: null,
    closed: false,
    stopped: null,
    pointerDown: false,
    stash: null,
    refusals: 0,
    probing: null,
    listeners: [],
    sent: 0,
  };
}

function listen(s, target, type, fn, capture = false) {
  if (!target || typeof target.addEventListener !== 'function') return;
  target.addEventListener(type, fn, capture);
  s.listeners.push(() => target.removeEventListener(type, fn, capture));
}

/**
 * Starts live collaboration for the page, once: `id` the bound project
 * (null for a public view), `serverContent` the document as the service
 * held it before seeding, so what seeding changed is sent when the socket
 * opens. Options: `publicToken` (receive only), `role` (the person's role at
 * load, so a changed role can be noticed), `env` (tests replace the
 * browser's services). A second call replaces the first.
 */
export function initCollab(id, serverContent, { publicToken = null, role = null, env = null } = {}) {
  if (live) stopCollab();
  const e = { ...defaultEnv(), ...(env || {}) };
  const s = blank(id, publicToken, e);
  s.role = role;
  live = s;
  s.baseline = sliceTexts(serverContent);
  const doc = e.doc;
  const win = e.win;
  listen(s, doc, 'doc:commit', () => {
    scheduleFlush(s);
    // A text edit ends with its commit: what waited for it may go in now.
    if (s.stash) e.setTimeout(() => releaseHeld(s), 0);
  });
  listen(s, doc, 'mousedown', () => {
    s.pointerDown = true;
  }, true);
  listen(s, doc, 'mouseup', () => {
    s.pointerDown = false;
    // After the gesture's own release handlers have committed it.
    if (s.stash) e.setTimeout(() => releaseHeld(s), 0);
  }, true);
  listen(s, win, 'pagehide', () => {
    s.closed = true;
    flushNow(s);
  });
  listen(s, doc, 'visibilitychange', () => {
    if (doc.visibilityState === 'hidden') flushNow(s);
  });
  connect(s);
  return s;
}

/** Ends the live session (for tests and pages that bind again): listeners, timers and the socket go. */
export function stopCollab() {
  const s = live;
  if (!s) return;
  live = null;
  s.closed = true;
  for (const off of s.listeners) off();
  for (const t of [s.flushTimer, s.reconnectTimer, s.holdTimer]) if (t) s.env.clearTimeout(t);
  try {
    s.socket?.close();
  } catch {
    // Already closed.
  }
}

/** What the live session looks like now (for tests and the benchmark); null when none runs. */
export function collabStatus() {
  const s = live;
  if (!s) return null;
  return {
    open: !!s.socket && s.socket.readyState === 1,
    receiveOnly: s.receiveOnly,
    inFlight: [...s.inFlight],
    held: s.stash ? Object.keys(s.stash) : [],
    stopped: s.stopped,
    sent: s.sent,
  };
}

function connect(s) {
  if (s.closed || live !== s) return;
  const e = s.env;
  const url = socketUrl({ base: e.base(), origin: e.origin, projectId: s.id, publicToken: s.publicToken, token: e.token() });
  let ws;
  try {
    if (!url || typeof e.WebSocket !== 'function') throw new Error('no socket');
    ws = new e.WebSocket(url);
  } catch {
    noteRefusal(s);
    return;
  }
  s.socket = ws;
  let opened = false;
  ws.onopen = () => {
    if (s.socket !== ws) return;
    opened = true;
    fire(e, 'server:answered');
    s.refusals = 0;
    flushNow(s);
  };
  ws.onmessage = (ev) => {
    if (s.socket === ws) receive(s, ev.data);
  };
  ws.onerror = () => {
    try {
      ws.close();
    } catch {
      // The close handler does the rest.
    }
  };
  ws.onclose = (ev) => {
    if (s.socket !== ws) return;
    s.socket = null;
    // Nothing sent on this socket is known to have arrived: send it again.
    for (const key of s.inFlight) s.baseline.delete(key);
    s.inFlight.clear();
    if (s.closed) return;
    if (ACCESS_CODES.has(ev?.code)) probe(s);
    else if (!opened) noteRefusal(s);
    else scheduleReconnect(s);
  };
}

function scheduleReconnect(s, ms = RECONNECT_MS) {
  if (s.closed) return;
  if (s.reconnectTimer) s.env.clearTimeout(s.reconnectTimer);
  s.reconnectTimer = s.env.setTimeout(() => {
    s.reconnectTimer = null;
    connect(s);
  }, ms);
}

// A connection that closed before it opened: after a few in a row, ask why.
function noteRefusal(s) {
  s.refusals += 1;
  if (s.refusals >= REFUSALS_BEFORE_PROBE) probe(s);
  else scheduleReconnect(s);
}

// Asks the service for the project over HTTP. Its client renews an expired
// token on the way (the one shared refresh), so an answer means the next
// socket carries a good token; a refusal says whether the session or the
// access is gone.
function probe(s) {
  if (s.probing || s.closed) return;
  s.refusals = 0;
  s.probing = (async () => {
    let r;
    try {
      r = await s.env.probe(s.id, s.publicToken);
    } catch {
      r = { ok: false, status: -1 };
    }
    s.probing = null;
    if (s.closed || live !== s) return;
    if (r?.ok) {
      const role = r.data?.role;
      if (!s.publicToken && s.role && role && role !== s.role) {
        s.role = role;
        s.env.notify(ROLE_CHANGED.title, ROLE_CHANGED.message);
      }
      scheduleReconnect(s, 0);
      return;
    }
    if (r?.status === 401) stop(s, 'session');
    else if (r?.status === 403) stop(s, 'access');
    else if (r?.status === 404) stop(s, s.publicToken ? 'link' : 'deleted');
    // Anything else is the service being away: keep trying; the server watch tells the person.
    else scheduleReconnect(s);
  })();
}

function stop(s, reason) {
  s.stopped = reason;
  s.closed = true;
  if (s.reconnectTimer) s.env.clearTimeout(s.reconnectTimer);
  s.reconnectTimer = null;
  s.env.notify(STOP_TEXTS.title, STOP_TEXTS[reason]);
}

function scheduleFlush(s) {
  if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
  s.flushTimer = s.env.setTimeout(() => {
    s.flushTimer = null;
    flushNow(s);
  }, FLUSH_DELAY_MS);
}

/**
 * Sends what changed since the last flush now: over the socket when it is
 * open, else saved over HTTP. Resolves when the HTTP save has answered (at
 * once for the socket); never rejects. Viewers and public views send nothing.
 */
export function flushCollab() {
  return live ? flushNow(live) : Promise.resolve();
}

function flushNow(s) {
  if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
  s.flushTimer = null;
  if (s.receiveOnly || s.stopped) return Promise.resolve();
  const { patch, texts } = diffSlices(serializeDocument(), s.baseline);
  if (!patch) return Promise.resolve();
  for (const [key, text] of texts) s.baseline.set(key, text);
  const ws = s.socket;
  if (ws && ws.readyState === 1) {
    try {
      ws.send(updateText(patch));
      s.sent += 1;
      for (const key of texts.keys()) s.inFlight.add(key);
      return Promise.resolve();
    } catch {
      // Fall through to the HTTP save.
    }
  }
  return saveOverHttp(s, patch, texts);
}

async function saveOverHttp(s, patch, texts) {
  let ok = false;
  try {
    ok = !!(await s.env.save(s.id, patch))?.ok;
  } catch {
    ok = false;
  }
  if (ok) return;
  // Not saved: unless a newer value went out meanwhile, these count as unsynced again.
  for (const [key, text] of texts) if (s.baseline.get(key) === text) s.baseline.delete(key);
}

/**
 * Leaving the project: no reconnects after this; what changed goes out now
 * and the promise resolves once it is with the service (the HTTP save
 * answered, or the socket handed every queued byte to the network), or
 * after `timeout` ms. Never rejects.
 */
export async function leaveCollab(timeout = 2000) {
  const s = live;
  if (!s) return;
  s.closed = true;
  if (s.reconnectTimer) s.env.clearTimeout(s.reconnectTimer);
  s.reconnectTimer = null;
  let timer;
  const bound = new Promise((resolve) => {
    timer = s.env.setTimeout(resolve, timeout);
  });
  const work = (async () => {
    if (s.receiveOnly || s.stopped) return;
    await drained(s);
    if (s.flushTimer) s.env.clearTimeout(s.flushTimer);
    s.flushTimer = null;
    const { patch, texts } = diffSlices(serializeDocument(), s.baseline);
    if (!patch) return;
    for (const [key, text] of texts) s.baseline.set(key, text);
    // Over HTTP: its answer says the service has it, which a socket send never does.
    await saveOverHttp(s, patch, texts);
  })();
  await Promise.race([work, bound]);
  s.env.clearTimeout(timer);
}

// Resolves once the open socket (if any) has no bytes left queued.
function drained(s) {
  return new Promise((resolve) => {
    const look = () => {
      const ws = s.socket;
      if (!ws || ws.readyState !== 1 || !(ws.bufferedAmount > 0)) resolve();
      else s.env.setTimeout(look, DRAIN_POLL_MS);
    };
    look();
  });
}

function receive(s, data) {
  const msg = readMessage(data);
  if (msg.kind === 'ignore') return;
  if (msg.kind === 'malformed') {
    s.env.log(`collaboration: a received message was dropped (${msg.reason})`);
    return;
  }
  if (!Object.keys(msg.slices).length) return;
  if (holding(s)) {
    s.stash = mergeSlices(s.stash || {}, msg.slices);
    watchHold(s);
    return;
  }
  applySlicesLive(s, msg.slices);
}

// A gesture is under way: the mouse button is down, or a text is being edited on the canvas.
function holding(s) {
  if (s.pointerDown) return true;
  try {
    return !!hooks.isEditingText?.();
  } catch {
    return false;
  }
}

function watchHold(s) {
  if (s.holdTimer) return;
  s.holdTimer = s.env.setTimeout(() => {
    s.holdTimer = null;
    releaseHeld(s);
  }, HOLD_POLL_MS);
}

function releaseHeld(s) {
  if (!s.stash || live !== s) return;
  if (holding(s)) {
    watchHold(s);
    return;
  }
  const slices = s.stash;
  s.stash = null;
  applySlicesLive(s, slices);
}

/** Applies received slices now, the way a message from the socket is applied (tests call it directly). */
export function applyReceived(slices) {
  if (live) applySlicesLive(live, slices);
}

function applySlicesLive(s, slices) {
  // Slices changed here and not sent yet win: ours reaches the service last.
  const pending = s.flushTimer ? diffSlices(serializeDocument(), s.baseline).texts : new Map();
  const keys = KEYS.filter((key) => hasOwn(slices, key) && !pending.has(key));
  if (!keys.length) return;
  state.collabApplying = true;
  try {
    for (const key of keys) {
      // Nodes that did not change keep their objects, so the canvas redraws only what did.
      state[key] = key === 'nodes' ? keepLiveNodes(slices[key]) : slices[key];
      // The same text as the received slice's; most nodes' texts are already known.
      s.baseline.set(key, key === 'nodes' ? listText(state.nodes) : JSON.stringify(slices[key]));
    }
    repairCounters();
    if (keys.includes('nodes') && state.selected.size) {
      const ids = new Set(state.nodes.map((n) => n.id));
      for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
    }
    hooks.redraw();
    fire(s.env, 'collab:applied');
  } finally {
    state.collabApplying = false;
  }
}
