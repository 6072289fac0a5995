// The Claude panel's rules as plain data and functions: the texts it shows,
// how a tool call is described, how the calls of one tool in a row are
// summed up, and the chat kept per project in local storage (its limits,
// the checks it is read with, and the older forms it may still hold).
// Nothing here reads the page; the panel (ai.js) draws with these.
//
// A transcript line (`chatMessage`) is {role, text} for "user", "assistant",
// "error" and "note", or {role: "activity", tool, items} where `items` are
// the calls of one tool in a row, each {ok, text} (`ok` absent while the
// call runs). The saved chat is {session, messages}.

/** The local storage key of a project's chat is this prefix and the project id. */
export const CHAT_KEY = 'claude_chat:';
/** Lines kept when the chat is saved. */
export const KEEP_MESSAGES = 200;
// A saved chat longer than this (in characters) is not read, and saving drops
// the oldest lines until it fits; local storage is small and shared.
export const MAX_CHAT_CHARS = 1_000_000;
// Claude Code's session ids are UUIDs; anything else from storage is not resumed.
const SESSION_RE = /^[A-Za-z0-9][A-Za-z0-9_.:-]{0,127}$/;

/** Readable names of the design tools the person sees most. */
export const ACTIVITY = Object.freeze({
  get_design: 'Reading the design',
  create_screen: 'Creating a screen',
  add_elements: 'Adding elements',
  update_element: 'Updating an element',
  delete_elements: 'Deleting elements',
});

/** The status line's spinner frames. */
export const SPINNER = Object.freeze(['·', '✢', '✳', '✶', '✻', '✽', '✻', '✶', '✳', '✢']);
/** Milliseconds between two redraws of the status line. */
export const SPIN_MS = 120;
/** Where Claude Code's installation guide lives. */
export const SETUP_URL = 'https://docs.anthropic.com/en/docs/claude-code/setup';

export const TEXTS = Object.freeze({
  greeting: 'Hi! Tell me what to design or change — e.g. “a login screen with email, password and a sign-in button”, or “make the buttons on the Home screen rounder”.',
  noDesktop: 'Claude is available in the Brimvale desktop app',
  viewer: 'Viewers can’t edit with Claude',
  checkFailed: 'Couldn’t check for Claude Code: ',
  stillMissing: 'Claude Code still isn’t installed',
  thinking: 'Thinking…',
  stopping: 'Stopping…',
  waiting: 'Waiting for your answer…',
  problem: 'Claude Code ran into a problem.',
  done: 'Done.',
  stopped: 'Stopped.',
  unexpected: 'Claude Code stopped unexpectedly.',
  errorDetail: 'Details',
  stoppedCall: ' — stopped',
  wants: 'Claude wants to use ',
  allow: 'Allow',
  deny: 'Deny',
  allowed: 'Allowed',
  denied: 'Denied',
  expired: 'No longer needed',
  deniedMessage: 'The person denied this in Brimvale.',
  expiredMessage: 'The request expired.',
});

/** Runs of white space become one blank, the ends are trimmed, and past `limit` it keeps limit − 1 characters and "…". */
export function clip(text, limit) {
  const flat = String(text ?? '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(flat);
  if (chars.length <= limit) return flat;
  return chars.slice(0, Math.max(0, limit - 1)).join('') + '…';
}

// A leading "mcp__", the server key and "__" (the shortest such prefix).
const SERVER_PREFIX = /^mcp__\w+?__/;

/** A tool name without its MCP server prefix; "a tool" when there is none. */
export function bareToolName(name) {
  if (typeof name !== 'string' || name === '') return 'a tool';
  return name.replace(SERVER_PREFIX, '');
}

/** A tool name as words: prefix gone, underscores as blanks, first letter upper-case; "a tool" when missing. */
export function humanize(name) {
  if (typeof name !== 'string' || name === '') return 'a tool';
  const words = name.replace(SERVER_PREFIX, '').replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/**
 * True for the page's own tools, whose names are snake_case; Claude Code's
 * own tools are not, and neither are other MCP servers' ("mcp__" prefixed).
 */
export function isPageTool(name) {
  return typeof name === 'string' && /^[a-z][a-z0-9_]*$/.test(name) && !SERVER_PREFIX.test(name);
}

function field(input, key) {
  const v = input && typeof input === 'object' ? input[key] : undefined;
  return v === undefined || v === null ? '' : String(v);
}

/** What a call is doing, in words, from its tool name and input (input may be null). */
export function describeTool(tool, input) {
  const name = typeof tool === 'string' ? tool : '';
  if (Object.prototype.hasOwnProperty.call(ACTIVITY, name)) return ACTIVITY[name];
  const c = (key) => clip(field(input, key), 90);
  switch (name) {
    case 'Skill': return `Using the ${field(input, 'skill') || field(input, 'command')} skill`;
    case 'Bash':
    case 'PowerShell': return `Running ${c('command')}`;
    case 'Read': return `Reading ${c('file_path')}`;
    case 'Write': return `Writing ${c('file_path')}`;
    case 'Edit':
    case 'MultiEdit': return `Editing ${c('file_path')}`;
    case 'Glob':
    case 'Grep': return `Searching for ${c('pattern')}`;
    case 'WebFetch': return `Fetching ${c('url')}`;
    case 'WebSearch': return `Searching the web for ${c('query')}`;
    case 'ToolSearch': return 'Loading tools';
    default: return humanize(name);
  }
}

/** The text an answered call shows: a page tool's summary, or for others the description plus what went wrong. */
export function answeredText(tool, description, ok, summary) {
  const said = typeof summary === 'string' ? summary : '';
  if (isPageTool(tool)) return said || description;
  return ok || !said ? description : `${description} — ${said}`;
}

/**
 * The one line that sums up an activity (the calls of one tool in a row):
 * its text and classes. One call shows its own text; several show the tool,
 * how often it was used and how many failed.
 */
export function activitySummary(tool, items) {
  const list = Array.isArray(items) ? items : [];
  const running = list.some((i) => i.ok === undefined);
  const failed = list.filter((i) => i.ok === false).length;
  let text;
  if (list.length === 1) text = list[0].text;
  else {
    text = `${humanize(tool)} · used ${list.length} times`;
    if (failed) text += ` · ${failed} failed`;
  }
  const classes = [];
  if (running) classes.push('pending');
  else if (list.length && failed === list.length) classes.push('failed');
  else if (failed) classes.push('partial');
  if (list.length >= 2) classes.push('many');
  return { text: clip(text, 160), classes };
}

// ---- error lines ---------------------------------------------------------------------

// A first paragraph longer than this is no sentence for the person but output.
const SENTENCE_MAX = 300;
const LEAD_MAX = 120;
// Output of a program rather than words for the person: a stack frame, a
// module path, an exception's name at the start.
const RAW_MARKS = /(^|\s)at \S+ \(|node:\w|^\s*[\w.$]*(Error|Exception)\b|[{}<>]/;

function isSentence(head) {
  return head.length <= SENTENCE_MAX && !head.includes('\n') && /^[\p{Lu}\d“"‘]/u.test(head) &&
    /[.!?…][”"’)]?$/.test(head) && !RAW_MARKS.test(head);
}

// A lead-in such as "Claude Code could not be started" before a colon and the system's text.
function isPhrase(lead) {
  return lead.length <= LEAD_MAX && /^\p{Lu}[\p{L}\d ’'-]*$/u.test(lead) && lead.includes(' ') && !RAW_MARKS.test(lead);
}

/**
 * How a failure text reads in the transcript: `summary`, one plain sentence
 * shown as the line, and `detail`, the technical rest kept folded (the empty
 * text when there is none). A text that opens with a sentence keeps it and
 * folds what follows its first blank line; raw output (a command's failure,
 * a stack trace) gets a sentence of its own and is folded whole. Empty or
 * missing input gives two empty texts.
 */
export function errorView(raw) {
  const whole = typeof raw === 'string' ? raw.replace(/\r\n?/g, '\n').trim() : '';
  if (!whole) return { summary: '', detail: '' };
  const cut = whole.indexOf('\n\n');
  const head = (cut < 0 ? whole : whole.slice(0, cut)).trim();
  if (isSentence(head)) return { summary: head, detail: cut < 0 ? '' : whole.slice(cut + 2).trim() };
  const firstLine = head.split('\n', 1)[0];
  const command = /^`([^`\n]{1,120})` (failed|could not be started)\b/.exec(firstLine);
  if (command) {
    const verb = command[2] === 'failed' ? 'failed' : 'couldn’t be started';
    return { summary: `Claude Code’s command “${command[1]}” ${verb}.`, detail: whole };
  }
  const colon = firstLine.indexOf(': ');
  if (colon > 0 && isPhrase(firstLine.slice(0, colon))) return { summary: `${firstLine.slice(0, colon)}.`, detail: whole };
  return { summary: TEXTS.problem, detail: whole };
}

/** Elapsed time as the status line shows it: "42s", or "3m 7s" from one minute on. */
export function elapsed(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return `${total}s`;
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

/** A permission question's tool name and detail line (the empty text when there is none). */
export function permissionView(request) {
  const req = request && typeof request === 'object' ? request : {};
  const name = bareToolName(typeof req.tool_name === 'string' ? req.tool_name : '');
  const input = req.input && typeof req.input === 'object' ? req.input : null;
  let detail = '';
  if (input) {
    for (const key of ['command', 'file_path', 'url', 'query', 'skill']) {
      if (input[key] !== undefined && input[key] !== null) { detail = String(input[key]); break; }
    }
    if (!detail && Object.keys(input).length) {
      try { detail = JSON.stringify(input); } catch { detail = ''; }
    }
  }
  return { name, detail };
}

/** The note a decided permission card leaves in the transcript. */
export function permissionNote(label, name, detail) {
  return detail ? `${label}: ${name} ${clip(detail, 120)}` : `${label}: ${name}`;
}

// ---- chat memory -------------------------------------------------------------------

const text = (v) => (typeof v === 'string' ? v : '');

function activityItems(items) {
  const out = [];
  for (const it of items) {
    if (!it || typeof it !== 'object') continue;
    const item = { text: text(it.text) };
    if (it.ok === true || it.ok === false) item.ok = it.ok;
    out.push(item);
  }
  return out;
}

/**
 * One saved line as a transcript line, or null when it is dropped. Older
 * forms are turned into today's: a role with a flag ("activity failed"),
 * activity texts like "✓ Using get_design", "thinking" lines (dropped) and
 * "permission" lines (now notes).
 */
export function fromSaved(saved) {
  if (!saved || typeof saved !== 'object' || Array.isArray(saved)) return null;
  if (typeof saved.role !== 'string' || saved.role === '') return null;
  const blank = saved.role.indexOf(' ');
  const role = blank < 0 ? saved.role : saved.role.slice(0, blank);
  const flag = blank < 0 ? '' : saved.role.slice(blank + 1).trim();
  if (role === 'activity') {
    if (Array.isArray(saved.items)) {
      const items = activityItems(saved.items);
      return items.length ? { role, tool: text(saved.tool) || 'a tool', items } : null;
    }
    const body = text(saved.text).replace(/^[✓✕]\s*/u, '');
    const using = /^Using ([a-z][a-z0-9_]*)\b(.*)$/s.exec(body);
    const ok = flag !== 'failed';
    if (using) return { role, tool: using[1], items: [{ ok, text: humanize(using[1]) + using[2] }] };
    return { role, tool: body, items: [{ ok, text: body }] };
  }
  if (role === 'thinking') return null;
  if (role === 'permission') return { role: 'note', text: text(saved.text) };
  return { role, text: text(saved.text) };
}

/** Saved lines as transcript lines: dropped ones left out, an activity merged into the one before it when both name the same tool. */
export function restoreMessages(saved) {
  const out = [];
  for (const raw of Array.isArray(saved) ? saved : []) {
    const msg = fromSaved(raw);
    if (!msg) continue;
    const last = out[out.length - 1];
    if (msg.role === 'activity' && last?.role === 'activity' && last.tool === msg.tool) {
      last.items.push(...msg.items);
    } else out.push(msg);
  }
  return out;
}

/**
 * A saved chat read back from storage ({session, messages}), or null when
 * there is none or it is not one: too long, not JSON, not an object holding a
 * list of messages. A session that does not look like one is not resumed.
 */
export function readChat(raw) {
  if (typeof raw !== 'string' || raw.length > MAX_CHAT_CHARS) return null;
  let data;
  try { data = JSON.parse(raw); } catch { return null; }
  if (!data || typeof data !== 'object' || Array.isArray(data) || !Array.isArray(data.messages)) return null;
  const session = typeof data.session === 'string' && SESSION_RE.test(data.session) ? data.session : null;
  return { session, messages: restoreMessages(data.messages) };
}

/** True when a session id from Claude Code may be kept and resumed. */
export function isSession(id) {
  return typeof id === 'string' && SESSION_RE.test(id);
}

/** The JSON to save: the last KEEP_MESSAGES lines with the session, older lines dropped until it fits MAX_CHAT_CHARS. */
export function chatJson(session, messages) {
  const kept = (Array.isArray(messages) ? messages : []).slice(-KEEP_MESSAGES);
  const parts = kept.map((m) => JSON.stringify(m));
  const head = JSON.stringify({ session: session ?? null, messages: [] });
  let size = head.length + parts.reduce((n, p) => n + p.length + 1, 0);
  let first = 0;
  while (size > MAX_CHAT_CHARS && first < parts.length) {
    size -= parts[first].length + 1;
    first += 1;
  }
  return `{"session":${JSON.stringify(session ?? null)},"messages":[${parts.slice(first).join(',')}]}`;
}

// ---- a turn's decisions ------------------------------------------------------------

const LINE_ROLES = new Set(['user', 'assistant', 'error', 'note', 'activity']);

/** The role a transcript line is drawn as: one of the known roles, anything else a note. */
export function lineRole(role) {
  return LINE_ROLES.has(role) ? role : 'note';
}

/** The state class of one activity row: "pending" while its call runs, else "ok" or "failed". */
export function rowState(ok) {
  if (ok === undefined) return 'pending';
  return ok ? 'ok' : 'failed';
}

/** The text of anything thrown or rejected: a text itself, else its message, else its string form. */
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

/**
 * The status line while a turn runs: stopping, a question waiting for the
 * person, the newest running call's description (`running`, oldest first,
 * each {description}), or thinking.
 */
export function busyStatus({ stopping = false, waiting = 0, running = [] } = {}) {
  if (stopping) return TEXTS.stopping;
  if (waiting) return TEXTS.waiting;
  const newest = running[running.length - 1];
  return newest ? `${newest.description}…` : TEXTS.thinking;
}

const textOf = (v) => (typeof v === 'string' ? v : '');

/**
 * The line a finished turn ("done" event) adds: what stopped it as an
 * error, a failure's summary (or a general problem) as an error, or, when
 * Claude said nothing this turn, its summary (or "Done.") as Claude's reply;
 * null when nothing is added.
 */
export function doneLine(event, saidThisTurn) {
  if (textOf(event?.stopped_by)) return { role: 'error', text: event.stopped_by };
  if (event?.ok !== true) return { role: 'error', text: textOf(event?.summary) || TEXTS.problem };
  if (!saidThisTurn) return { role: 'assistant', text: textOf(event.summary) || TEXTS.done };
  return null;
}

/** The line a turn that failed adds: a note when the person stopped it, else the failure's detail (or a general one) as an error. */
export function failedLine(event, stopping) {
  if (stopping) return { role: 'note', text: TEXTS.stopped };
  return { role: 'error', text: textOf(event?.detail) || TEXTS.unexpected };
}

/** What a permission card shows once settled ("allow", "deny" or "expired") and the answer Claude Code gets. */
export function permissionOutcome(choice) {
  if (choice === 'allow') return { label: TEXTS.allowed, answer: { behavior: 'allow' } };
  if (choice === 'deny') return { label: TEXTS.denied, answer: { behavior: 'deny', message: TEXTS.deniedMessage } };
  return { label: TEXTS.expired, answer: { behavior: 'deny', message: TEXTS.expiredMessage } };
}
