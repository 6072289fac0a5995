// The editor's answer to Claude Code's tool calls. `brimvale mcp` relays each
// request through the bridge into this page as the desktop event
// `brimvale-tool`; every request is answered once through `tool_reply`.
//
// `run` executes one design tool under the editor's rules: project tools go
// to their own module, unknown tools and edits of a view-only project are
// refused, arguments are checked against the tool's schema, and a failing
// tool leaves the document as it was. Design-tool calls run one at a time in
// arrival order, so two calls never interleave their edits.
//
// A call runs in two steps. First it fetches what it needs (the icons and
// photos of the element tools, `PREPARE`) and changes nothing, so the person,
// a collaborator or an undo may go on meanwhile and nothing half-made is ever
// seen or committed. Then the handler changes the document and commits in one
// synchronous pass. A rule can still fail in that pass after nodes were
// placed (a child's rule depends on the parent built just before it, a data
// path on the repeat above it), or after its commit, so the pass runs all or
// nothing (history.js `allOrNothing`): nothing else can run inside it, so
// putting the document and the history back discards exactly this call's
// work, and its commit reaches nobody. The handlers that wait on a service (comments,
// rename_project, export_code, search_icons) change no document slice, so
// their failures have nothing to put back.
//
// While the editor loads its project, design tools wait for the document
// (`holdDesignTools`): an edit made before the load lands would be replaced
// by it after its success was answered. A call that waits past LOAD_WAIT_MS
// changes nothing and says so, well within the bridge's own wait.
//
// The bridge stops waiting for an answer after a minute and tells Claude the
// editor did not answer; an edit made after that would land while Claude
// believes it failed, and is likely to be made twice. So a design call that
// is not ready to change the document ANSWER_WITHIN_MS after it arrived
// (waiting for the call before it, for the load, or for its icons and
// photos) changes nothing and says so in time; what it fetched is dropped.
//
// A call that would change the document waits while the person drags,
// draws or resizes on the canvas (`hooks.gestureRunning`) or drags in the
// colour picker (`hooks.boardGestureRunning`), as collaborators' changes do:
// a commit or an undo in the middle of a gesture replaces the nodes it moves
// and the drawing it hit-tests, or the picker it reads, so the person's drop
// lands elsewhere or is lost. It goes on once the gesture has been committed.
//
// A value the person is still typing in the properties panel or a board
// (`hooks.commitBoardTyping`) is committed as their own step first: taken
// into the call's step instead, the call's undo (or Claude's `undo` right
// away) took the person's value with it.
//
// Once the person leaves the project (back to the dashboard, signing out,
// closing the window), the page has sent or kept what it holds and goes:
// a change made now would reach neither the service nor this computer's
// keeping, yet be answered as done. So from then on (`refuseWhileLeaving`)
// calls that would change the document change nothing and say so, until
// the person stays after all.

import { state, holdIdIndex } from './state.js';
import { hooks } from './hooks.js';
import { confirmModal } from './confirm.js';
import { allOrNothing } from './history.js';
import { assignPages, setRootTarget } from './nodes.js';
import { TOOLS, READ_ONLY, schemaError } from './claude-catalogue.js';
import { isProjectTool, runProjectTool, services as projectServices } from './project-tools.js';
import { ToolError, workPage } from './claude-shared.js';
import { checkDesign } from './claude-checks.js';
import { CANVAS_HANDLERS, CANVAS_PREPARE } from './claude-canvas.js';
import { DATA_HANDLERS } from './claude-data.js';

/** A tool result: {ok, summary} plus the tool's own fields. */
export function toolResult(ok, summary, extra = {}) {
  return { ...extra, ok: !!ok, summary: String(summary) };
}

/** The 29 design tools' handlers by name. */
export const HANDLERS = Object.freeze({
  ...CANVAS_HANDLERS,
  check_design: (args) => checkDesign(args),
  ...DATA_HANDLERS,
});

// What a tool fetches before it changes anything; its handler gets the result as its plan.
const PREPARE = Object.freeze({ ...CANVAS_PREPARE });

export const VIEW_ONLY = 'This project is view-only for this person, so it can\'t be changed';
export const STILL_LOADING = 'The project is still loading, so nothing was changed — try again in a moment';
export const MID_GESTURE = 'The person is in the middle of a drag, so nothing was changed — try again in a moment';
export const LEAVING = 'The person is leaving this project, so nothing was changed — don\'t try again until they open it';

/** How long after it arrived a design tool waits for the editor's document. */
export const LOAD_WAIT_MS = 30_000;

/** How often a call that waits for the person's gesture looks again. */
export const GESTURE_POLL_MS = 50;

/** How long after it arrived a design tool may start changing the document: well before the bridge's minute ends. */
export const ANSWER_WITHIN_MS = 50_000;
export const TOO_SLOW = 'This took too long in the editor (fetching icons and photos, or waiting for the call before it), '
  + 'so nothing was changed — try again, with fewer icons and photos at a time';

// How the page answers Claude's tool requests; one object, so what a test or
// a second start swaps is in one place.
const answering = {
  // Runs fn once the current Claude turn has ended; the Claude panel replaces it.
  afterTurn: (fn) => setTimeout(fn, 300),
  // The design-tool calls wait here for the one before them.
  queue: Promise.resolve(),
  // The subscription set up by the first initClaudeTools; later calls only swap the callbacks.
  listening: null,
  permissionCallback: null,
  // While the editor's document loads, {done, waitMs}: `done` resolves once it is in place.
  loading: null,
  // While the person leaves the project: the mark of the leaving that refuses changes.
  leaving: null,
};

/**
 * From now until the returned function is called (the person stayed after
 * all), design tools that would change the document change nothing and
 * answer LEAVING; reading still answers.
 */
export function refuseWhileLeaving() {
  const mark = {};
  answering.leaving = mark;
  return () => {
    if (answering.leaving === mark) answering.leaving = null;
  };
}

// Whether the call would change the document (view-only and leaving refuse those).
const changes = (name, args) => !READ_ONLY.has(name) && !(name === 'comments' && args.action === 'list');

/**
 * Design tools wait from now until the returned function is called (the
 * editor's document is in place, or the page is covered instead); each call
 * waits at most `waitMs` from its arrival.
 */
export function holdDesignTools({ waitMs = LOAD_WAIT_MS } = {}) {
  let release;
  const loading = new Promise((resolve) => {
    release = resolve;
  });
  answering.loading = { done: loading, waitMs };
  return () => {
    if (answering.loading?.done === loading) answering.loading = null;
    release();
  };
}

// What `beforeDeadline` resolves to when the deadline came first.
const LATE = Symbol('late');

// What `promise` gives, or LATE once `deadline` (a Date.now() time) passes first.
function beforeDeadline(promise, deadline) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(LATE), Math.max(0, deadline - Date.now()));
    promise.then((value) => {
      clearTimeout(timer);
      resolve(value);
    }, (err) => {
      clearTimeout(timer);
      reject(err);
    });
  });
}

// True once no gesture of the person's runs on the canvas or a board, false when `deadline` passes first.
async function gestureEnded(deadline) {
  while (hooks.gestureRunning?.() || hooks.boardGestureRunning()) {
    const left = deadline - Date.now();
    if (left <= 0) return false;
    await new Promise((resolve) => setTimeout(resolve, Math.min(GESTURE_POLL_MS, left)));
  }
  return true;
}

// True once nothing is loading, false when `deadline` passes first.
async function documentLoaded(deadline) {
  const held = answering.loading;
  if (!held) return true;
  return (await beforeDeadline(held.done, deadline)) !== LATE;
}

async function runDesignTool(name, args, arrived, within) {
  const due = arrived + within;
  if (Date.now() >= due) return toolResult(false, TOO_SLOW);
  const loadDue = Math.min(due, arrived + (answering.loading?.waitMs ?? 0));
  if (!(await documentLoaded(loadDue))) return toolResult(false, Date.now() >= due ? TOO_SLOW : STILL_LOADING);
  const changing = changes(name, args);
  if (state.readonly && changing) return toolResult(false, VIEW_ONLY);
  if (answering.leaving && changing) return toolResult(false, LEAVING);
  const refused = schemaError(name, args);
  if (refused) return toolResult(false, refused);
  // The page is chosen when the call arrives; new top-level items go there only while the call changes the document.
  const target = workPage()?.id ?? null;
  const release = holdIdIndex(['nextId']);
  try {
    const plan = Object.prototype.hasOwnProperty.call(PREPARE, name) ? await beforeDeadline(PREPARE[name](args), due) : undefined;
    // Too late to change anything: the bridge may have given up on this call.
    if (plan === LATE) return toolResult(false, TOO_SLOW);
    if (changing && !(await gestureEnded(due))) return toolResult(false, MID_GESTURE);
    // The person may have begun leaving while the call fetched or waited.
    if (answering.leaving && changing) return toolResult(false, LEAVING);
    if (changing) {
      hooks.commitTyping();
      hooks.commitBoardTyping();
    }
    // What the last call left for the next frame is done before this one reads or changes the document.
    hooks.flushPanels();
    setRootTarget(target);
    // A failure in the synchronous pass, even after its commit, leaves the
    // document and the undo history as they were, and nothing is sent.
    let result = READ_ONLY.has(name) ? HANDLERS[name](args, plan) : allOrNothing(() => HANDLERS[name](args, plan));
    if (result && typeof result.then === 'function') result = await result;
    assignPages();
    return result;
  } catch (err) {
    if (err instanceof ToolError) return toolResult(false, err.message);
    console.error('claude tool failed', name, err);
    return toolResult(false, `${name} failed in the editor: ${err && err.message ? err.message : String(err)}`);
  } finally {
    release();
    setRootTarget(null);
  }
}

/**
 * Runs one tool by name and resolves to its result; never rejects. Project
 * tools run at once; design tools wait for the design tool before them, and
 * change nothing once `answerWithinMs` have passed since they arrived.
 */
export function run(name, args, { answerWithinMs = ANSWER_WITHIN_MS } = {}) {
  const given = args === undefined || args === null ? {} : args;
  if (isProjectTool(name)) {
    return runProjectTool(name, given, {
      openId: state.projectId ?? null,
      later: (fn) => answering.afterTurn(fn),
      // Opening another project leaves this one the way the person's own ways out do.
      navigate: (url) => hooks.leave(() => projectServices.navigate(url)),
      changed: () => {},
      confirm: confirmModal,
    });
  }
  if (!Object.prototype.hasOwnProperty.call(HANDLERS, name)) {
    return Promise.resolve(toolResult(false, `Unknown tool "${name}"`));
  }
  const arrived = Date.now();
  const turn = answering.queue.then(() => runDesignTool(name, given, arrived, answerWithinMs));
  answering.queue = turn.catch(() => {});
  return turn;
}

/** The answer to one relayed request. A failing permission callback answers a denial. */
export async function answer(payload, onPermission) {
  const { method, name } = payload || {};
  if (method === 'list') return { ok: true, tools: TOOLS };
  if (method === 'call') return run(name, payload.arguments);
  if (method === 'permission' && typeof onPermission === 'function') {
    try {
      const decision = await onPermission(payload.arguments && typeof payload.arguments === 'object' ? payload.arguments : {});
      if (decision && (decision.behavior === 'allow' || decision.behavior === 'deny')) return decision;
      return { behavior: 'deny', message: 'Brimvale gave no answer to the permission question' };
    } catch (err) {
      return { behavior: 'deny', message: `Brimvale couldn't ask the person: ${err && err.message ? err.message : String(err)}` };
    }
  }
  return { ok: false, summary: `Unknown request "${method}"` };
}

/**
 * Starts answering `brimvale-tool` requests; does nothing outside the
 * desktop host. `onPermission` answers permission questions, `onTurnEnd`
 * runs deferred navigation after the turn. A second call keeps the one
 * listener and takes the callbacks it is given.
 */
export function initClaudeTools({ onPermission, onTurnEnd, api = globalThis.desktopApi } = {}) {
  if (!api?.event?.listen || !api?.core?.invoke) return null;
  if (typeof onTurnEnd === 'function') answering.afterTurn = onTurnEnd;
  if (typeof onPermission === 'function') answering.permissionCallback = onPermission;
  if (answering.listening) return answering.listening;
  answering.listening = api.event.listen('brimvale-tool', async (event) => {
    const payload = event?.payload || {};
    let result;
    try {
      result = await answer(payload, answering.permissionCallback);
    } catch (err) {
      result = toolResult(false, `The editor failed: ${err && err.message ? err.message : String(err)}`);
    }
    try {
      await api.core.invoke('tool_reply', { id: payload.id, result });
    } catch (err) {
      console.error('tool_reply failed', err);
    }
  });
  return answering.listening;
}
