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
// Rollback: a failing handler has committed nothing, so restoring the
// snapshot taken at the start is safe — unless someone else committed while
// the handler awaited a fetch (the person, a collaborator, an undo). Then the
// snapshot would throw their work away, so it is kept; the handlers remove
// what they built themselves before failing.

import { state, holdIdIndex } from './state.js';
import { hooks } from './hooks.js';
import { confirmModal } from './confirm.js';
import { captureSnapshot, restoreState, subscribe } from './history.js';
import { assignPages, setRootTarget } from './nodes.js';
import { TOOLS, READ_ONLY, schemaError } from './claude-catalogue.js';
import { isProjectTool, runProjectTool } from './project-tools.js';
import { ToolError, fail, commit, workPage, resetWorkPage } from './claude-shared.js';
import { checkDesign } from './claude-checks.js';
import { CANVAS_HANDLERS } from './claude-canvas.js';
import { DATA_HANDLERS } from './claude-data.js';

export { TOOLS, fail, commit, resetWorkPage };
export { ELEMENT_HELP, SPEC_KEYS, MANAGED, READ_ONLY, toolDefinition, PROJECT_TOOLS } from './claude-catalogue.js';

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

export const VIEW_ONLY = 'This project is view-only for this person, so it can\'t be changed';

// Runs fn once the current Claude turn has ended; the Claude panel replaces it.
let afterTurn = (fn) => setTimeout(fn, 300);

// The design-tool calls wait here for the one before them.
let queue = Promise.resolve();

async function runDesignTool(name, args) {
  if (state.readonly && !READ_ONLY.has(name) && !(name === 'comments' && args.action === 'list')) {
    return toolResult(false, VIEW_ONLY);
  }
  const refused = schemaError(name, args);
  if (refused) return toolResult(false, refused);
  // What the last call left for the next frame is done before this one reads or changes anything.
  hooks.flushPanels();
  const snap = READ_ONLY.has(name) ? null : captureSnapshot();
  // Any change delivered meanwhile (a commit, an undo, a collaborator's) makes the snapshot stale.
  let changed = false;
  const unsubscribe = subscribe((change) => { if (change.origin !== 'amend') changed = true; });
  setRootTarget(workPage()?.id ?? null);
  const release = holdIdIndex(['nextId']);
  try {
    const result = await HANDLERS[name](args);
    assignPages();
    return result;
  } catch (err) {
    if (snap !== null) {
      if (!changed) restoreState(snap);
      else console.warn('claude tool failed after other commits; their work is kept', name);
    }
    if (err instanceof ToolError) return toolResult(false, err.message);
    console.error('claude tool failed', name, err);
    return toolResult(false, `${name} failed in the editor: ${err && err.message ? err.message : String(err)}`);
  } finally {
    unsubscribe();
    release();
    setRootTarget(null);
  }
}

/**
 * Runs one tool by name and resolves to its result; never rejects. Project
 * tools run at once; design tools wait for the design tool before them.
 */
export function run(name, args) {
  const given = args === undefined || args === null ? {} : args;
  if (isProjectTool(name)) {
    return runProjectTool(name, given, {
      openId: state.projectId ?? null, later: (fn) => afterTurn(fn), changed: () => {}, confirm: confirmModal,
    });
  }
  if (!Object.prototype.hasOwnProperty.call(HANDLERS, name)) {
    return Promise.resolve(toolResult(false, `Unknown tool "${name}"`));
  }
  const turn = queue.then(() => runDesignTool(name, given));
  queue = turn.catch(() => {});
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

// The answering set up by the first initClaudeTools; later calls only swap the callbacks.
let listening = null;
let permissionCallback = null;

/**
 * Starts answering `brimvale-tool` requests; does nothing outside the
 * desktop host. `onPermission` answers permission questions, `onTurnEnd`
 * runs deferred navigation after the turn. A second call keeps the one
 * listener and takes the callbacks it is given.
 */
export function initClaudeTools({ onPermission, onTurnEnd, api = globalThis.desktopApi } = {}) {
  if (!api?.event?.listen || !api?.core?.invoke) return null;
  if (typeof onTurnEnd === 'function') afterTurn = onTurnEnd;
  if (typeof onPermission === 'function') permissionCallback = onPermission;
  if (listening) return listening;
  listening = api.event.listen('brimvale-tool', async (event) => {
    const payload = event?.payload || {};
    let result;
    try {
      result = await answer(payload, permissionCallback);
    } catch (err) {
      result = toolResult(false, `The editor failed: ${err && err.message ? err.message : String(err)}`);
    }
    try {
      await api.core.invoke('tool_reply', { id: payload.id, result });
    } catch (err) {
      console.error('tool_reply failed', err);
    }
  });
  return listening;
}
