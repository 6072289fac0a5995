// The Claude panel: a terminal-style view of the person's own Claude Code.
//
// It checks that Claude Code is installed (`claude_status`), sends each
// message as one turn (`claude_ask`), draws the turn as its `claude` events
// stream in (what Claude says, the tools it uses and their results), puts
// Claude Code's permission questions in front of the person as cards, stops
// a turn (`claude_stop`), and keeps each project's transcript and Claude
// Code session in local storage so that reopening the project continues the
// same conversation. Claude's edits reach the design through the design
// tools (claude-tools.js), not through here.
//
// Only Claude's replies go through `renderMarkdown` into the page as markup;
// every other text (the person's lines, tool activity, errors, notes,
// permission details, anything read back from storage) is set as text.

import { state } from './state.js';
import { hooks } from './hooks.js';
import { initClaudeTools } from './claude-tools.js';
import { resetWorkPage } from './claude-shared.js';
import { renderMarkdown } from './markdown.js';
import {
  CHAT_KEY, SPINNER, SPIN_MS, SETUP_URL, TEXTS,
  clip, describeTool, answeredText, activitySummary, elapsed,
  permissionView, permissionNote, readChat, chatJson, isSession, errorView,
  lineRole, rowState, errorText, busyStatus, doneLine, failedLine, permissionOutcome,
} from './ai-rules.js';

// A new line follows the transcript down only when the view was this close to its bottom.
const FOLLOW_PX = 40;
// A restored chat draws its newest lines first and older ones in batches as
// the person scrolls up to them, so a long chat opens at once.
const RESTORE_BATCH = 50;
const LOAD_OLDER_PX = 300;
const PROMPT_MAX_PX = 160;
const TURN_END_DELAY_MS = 300;
const NOT_LOADED = Symbol('not loaded');

// The Claude panel on this page: the current panel's parts and state, and
// the page APIs already listened to (one subscription each, whatever panel is current).
const claude = {
  panel: null,
  listening: new WeakSet(),
};

/**
 * Starts the panel on the editor page; without `claude-panel` it does
 * nothing and returns null. Outside the desktop host (no page API) the
 * panel only says where Claude is available. Options are for tests: the
 * document, the page API and the design tools' starter.
 */
export function initAi({ doc = globalThis.document, api = globalThis.desktopApi, tools = initClaudeTools } = {}) {
  const root = doc?.getElementById?.('claude-panel');
  if (!root) return null;
  claude.panel?.dispose();
  const panel = createPanel(doc, root, api || null);
  claude.panel = panel;
  if (api) {
    tools({ onPermission: askPermission, onTurnEnd });
    if (!claude.listening.has(api)) {
      claude.listening.add(api);
      Promise.resolve(api.event.listen('claude', (event) => claude.panel?.api === api && claude.panel.onEvent(event?.payload)))
        .catch((err) => console.error('listening to Claude failed', err));
    }
    doc.defaultView?.addEventListener('beforeunload', () => {
      if (claude.panel?.api === api && claude.panel.busy) api.core.invoke('claude_stop').catch(() => {});
    });
  }
  return panel;
}

/**
 * Puts a permission question ({tool_name, input}) in front of the person
 * and resolves {behavior: "allow"} or {behavior: "deny", message}; a card
 * still open when the turn ends is answered as expired.
 */
export function askPermission(request) {
  if (!claude.panel) return Promise.resolve({ behavior: 'deny', message: TEXTS.expiredMessage });
  return claude.panel.askPermission(request);
}

/** Runs `fn` once the running turn has ended, or 300 ms from now when none runs. */
export function onTurnEnd(fn) {
  if (typeof fn !== 'function') return;
  if (claude.panel?.busy) claude.panel.turnEnd.push(fn);
  else setTimeout(fn, TURN_END_DELAY_MS);
}

const projectId = () => (typeof state.projectId === 'string' && state.projectId ? state.projectId : null);

// Wires the panel's parts together over one shared state object `p`.
function createPanel(doc, root, api) {
  const $ = (id) => doc.getElementById(id);
  const messages = $('claude-messages');
  const status = $('claude-status');
  const cleanups = [];
  const on = (el, type, fn) => {
    if (!el) return;
    el.addEventListener(type, fn);
    cleanups.push(() => el.removeEventListener(type, fn));
  };

  const p = {
    api,
    found: null,
    loadedFor: NOT_LOADED,
    // Restored lines not drawn yet, oldest first; they come before every drawn line.
    older: [],
    session: null,
    lastText: '',
    busy: false,
    stopping: false,
    saidThisTurn: false,
    activity: new Map(),
    waiting: new Set(),
    turnEnd: [],
    statusText: '',
    turnStart: 0,
    frame: 0,
    timer: null,
  };

  const view = createTranscript(doc, messages, p);
  const statusLine = createStatusLine(status, p);
  // The composer and the turn runner call each other: the composer sends and
  // stops, a send empties the composer.
  const actions = {};
  const composer = createComposer(doc, $('ai-prompt'), p, actions);
  const shell = createShell(doc, api, p, { view, composer });
  const runner = createTurnRunner(api, p, { view, statusLine, composer });
  Object.assign(actions, { send: runner.send, stop: runner.stop, close: shell.close });
  const askPermissionCard = createPermissionCards(doc, p, {
    view, statusLine, prompt: composer.prompt, reveal: shell.showForQuestion,
  });

  const setup = $('claude-setup');
  if (setup) setup.href = SETUP_URL;
  on($('tool-ai'), 'click', () => (shell.isOpen() ? shell.close() : shell.open()));
  on($('claude-close'), 'click', shell.close);
  on($('claude-recheck'), 'click', () => shell.recheck());
  on(status?.querySelector('.claude-status-stop'), 'click', runner.stop);
  on(composer.prompt, 'keydown', composer.onKey);
  on(composer.prompt, 'input', composer.grow);
  on(shell.chat, 'mouseup', composer.onChatMouseUp);
  on(messages, 'click', view.onClick);
  on(messages, 'scroll', view.onScroll);

  return Object.assign(p, {
    onEvent: runner.onEvent,
    askPermission: askPermissionCard,
    open: shell.open,
    refresh: shell.refresh,
    dispose() {
      clearInterval(p.timer);
      for (const undo of cleanups.splice(0)) undo();
    },
  });
}

// ---- transcript ---------------------------------------------------------------

// The transcript lines, their drawing, following the bottom, and the chat's
// memory: a restored chat is drawn newest first, older lines in batches as
// the person scrolls up to them.
function createTranscript(doc, messages, p) {
  const lines = () => (messages ? [...messages.children].filter((el) => el.chatMessage) : []);
  const transcript = () => [...p.older, ...lines().map((el) => el.chatMessage)];
  const lastLine = () => {
    const all = lines();
    return all[all.length - 1] ?? null;
  };

  function drawActivity(el) {
    const msg = el.chatMessage;
    const { text, classes } = activitySummary(msg.tool, msg.items);
    const summary = doc.createElement('div');
    summary.className = ['claude-act-sum', ...classes].join(' ');
    summary.textContent = text;
    const rows = doc.createElement('div');
    rows.className = 'claude-act-rows';
    rows.hidden = !el.classList.contains('open');
    for (const item of msg.items) {
      const row = doc.createElement('div');
      row.className = `claude-act-row ${rowState(item.ok)}`;
      row.textContent = clip(item.text, 160);
      rows.append(row);
    }
    el.replaceChildren(summary, rows);
  }

  function drawLine(msg) {
    const el = doc.createElement('div');
    el.chatMessage = msg;
    const role = lineRole(msg.role);
    el.className = `claude-line claude-${role}`;
    if (role === 'activity') drawActivity(el);
    else if (role === 'assistant') el.innerHTML = renderMarkdown(msg.text);
    else if (role === 'error') drawError(el, msg.text);
    else el.textContent = msg.text;
    return el;
  }

  // One plain sentence; a command's output or a stack trace stays folded beneath it.
  function drawError(el, raw) {
    const { summary, detail } = errorView(raw);
    el.textContent = summary;
    if (!detail) return;
    const fold = doc.createElement('details');
    fold.className = 'claude-error-detail';
    const label = doc.createElement('summary');
    label.textContent = TEXTS.errorDetail;
    const body = doc.createElement('pre');
    body.textContent = detail;
    fold.append(label, body);
    el.append(fold);
  }

  const nearBottom = () => !messages || messages.scrollHeight - messages.scrollTop - messages.clientHeight < FOLLOW_PX;
  const toBottom = () => {
    if (messages) messages.scrollTop = messages.scrollHeight;
  };

  // Appends a line element; follows it down when asked or when the view was at the bottom.
  function append(el, always = false) {
    if (!messages) return el;
    const follow = always || nearBottom();
    messages.append(el);
    if (follow) toBottom();
    return el;
  }

  const addLine = (msg, always = false) => append(drawLine(msg), always);

  // Redraws an activity line in place, keeping the view at the bottom when it was there.
  function redrawActivity(line) {
    const follow = nearBottom();
    drawActivity(line);
    if (follow) toBottom();
  }

  function save() {
    const id = projectId();
    if (!id) return;
    hooks.writeSetting(CHAT_KEY + id, chatJson(p.session, transcript()));
  }

  // Draws the newest batch of the restored lines not drawn yet above the drawn
  // ones; `keepView` keeps what the person was reading where it was.
  function drawOlder(keepView) {
    if (!p.older.length || !messages) return;
    const batch = p.older.splice(Math.max(0, p.older.length - RESTORE_BATCH));
    const frag = doc.createDocumentFragment();
    for (const msg of batch) frag.append(drawLine(msg));
    const fromBottom = keepView ? messages.scrollHeight - messages.scrollTop : 0;
    messages.prepend(frag);
    if (keepView) messages.scrollTop = messages.scrollHeight - fromBottom;
  }

  function load() {
    messages?.replaceChildren();
    p.older = [];
    p.session = null;
    p.loadedFor = projectId();
    if (!p.loadedFor || !messages) return;
    const chatSaved = readChat(hooks.readSetting(CHAT_KEY + p.loadedFor));
    if (!chatSaved) return;
    p.session = chatSaved.session;
    p.older = chatSaved.messages;
    // At least enough to fill the view, so that there is something to scroll up from.
    do drawOlder(false);
    while (p.older.length && messages.scrollHeight <= messages.clientHeight);
    toBottom();
  }

  // Clicking an activity's summary opens or closes its rows, when it has several.
  function onClick(e) {
    const summary = e.target?.closest?.('.claude-act-sum');
    if (!summary) return;
    const line = summary.closest('.claude-line');
    if (!line?.chatMessage || line.chatMessage.items.length < 2) return;
    line.classList.toggle('open');
    const rows = line.querySelector('.claude-act-rows');
    if (rows) rows.hidden = !line.classList.contains('open');
  }

  function onScroll() {
    if (p.older.length && messages.scrollTop < LOAD_OLDER_PX) drawOlder(true);
  }

  const isEmpty = () => !p.older.length && !lines().length;

  return { lastLine, isEmpty, drawActivity, redrawActivity, append, addLine, save, load, onClick, onScroll };
}

// ---- status line --------------------------------------------------------------

// The spinner, what the turn is doing and how long it has run, below the transcript.
function createStatusLine(status, p) {
  const spinEl = status?.querySelector('.claude-spin');
  const statusTextEl = status?.querySelector('.claude-status-text');
  const timeEl = status?.querySelector('.claude-status-time');

  function draw() {
    if (spinEl) spinEl.textContent = SPINNER[p.frame % SPINNER.length];
    if (statusTextEl) statusTextEl.textContent = p.statusText;
    if (timeEl) timeEl.textContent = `(${elapsed(Date.now() - p.turnStart)} · `;
  }

  function start(text) {
    p.statusText = text;
    p.turnStart = Date.now();
    p.frame = 0;
    if (status) status.hidden = false;
    draw();
    clearInterval(p.timer);
    p.timer = setInterval(() => {
      p.frame += 1;
      draw();
    }, SPIN_MS);
  }

  function set(text) {
    p.statusText = text;
    draw();
  }

  // The status while busy: stopping, a question waiting, the newest running call, or thinking.
  function update() {
    if (!p.busy) return;
    const running = [...p.activity.values()].filter((c) => c.item.ok === undefined);
    set(busyStatus({ stopping: p.stopping, waiting: p.waiting.size, running }));
  }

  function hide() {
    clearInterval(p.timer);
    p.timer = null;
    if (status) status.hidden = true;
  }

  return { start, set, update, hide };
}

// ---- composer -----------------------------------------------------------------

// The prompt: it grows with its text, Enter sends, Escape stops a turn or
// closes the panel, and a click in the chat that selects nothing focuses it.
// `actions` ({send, stop, close}) is filled in once the turn runner exists.
function createComposer(doc, prompt, p, actions) {
  function grow() {
    if (!prompt) return;
    prompt.style.height = 'auto';
    prompt.style.height = `${Math.min(prompt.scrollHeight, PROMPT_MAX_PX)}px`;
  }

  // The message to send, or the empty text.
  const read = () => (prompt ? prompt.value.trim() : '');

  function clear() {
    prompt.value = '';
    grow();
  }

  const focus = () => prompt?.focus();

  function onKey(e) {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      if (p.busy) actions.stop();
      else actions.close();
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      actions.send();
    }
  }

  function onChatMouseUp(e) {
    const target = e.target;
    if (target?.closest?.('button, a, summary, .claude-act-sum, #ai-prompt')) return;
    if (String(doc.getSelection?.() ?? '')) return;
    focus();
  }

  return { prompt, grow, read, clear, focus, onKey, onChatMouseUp };
}

// ---- opening and the install check --------------------------------------------

// Opening and closing the panel, and whether Claude Code is installed: the
// chat shows when it is, the setup note when it is not.
function createShell(doc, api, p, { view, composer }) {
  const body = doc.body;
  const missing = doc.getElementById('claude-missing');
  const chat = doc.getElementById('claude-chat');
  const toast = (text) => hooks.toast(text);

  const isOpen = () => body.classList.contains('claude-open');

  function close() {
    body.classList.remove('claude-open');
  }

  async function refresh() {
    if (!api) return;
    if (!p.found) {
      try {
        const answer = await api.core.invoke('claude_status');
        p.found = answer && typeof answer.claude === 'string' ? answer.claude : '';
      } catch (err) {
        p.found = null;
        toast(TEXTS.checkFailed + errorText(err));
        return;
      }
    }
    if (missing) missing.hidden = !!p.found;
    if (chat) chat.hidden = !p.found;
    if (!p.found) return;
    if (p.loadedFor !== projectId()) view.load();
    if (view.isEmpty()) view.addLine({ role: 'assistant', text: TEXTS.greeting });
  }

  async function open() {
    if (!api) {
      toast(TEXTS.noDesktop);
      return;
    }
    if (state.readonly) {
      toast(TEXTS.viewer);
      return;
    }
    body.classList.add('claude-open');
    await refresh();
    if (p.found) composer.focus();
  }

  async function recheck() {
    p.found = null;
    await refresh();
    if (p.found === '') toast(TEXTS.stillMissing);
  }

  // A permission question opens the panel on the chat whatever it showed.
  function showForQuestion() {
    body.classList.add('claude-open');
    if (p.loadedFor !== projectId()) view.load();
    if (missing) missing.hidden = true;
    if (chat) chat.hidden = false;
  }

  return { chat, isOpen, close, open, refresh, recheck, showForQuestion };
}

// ---- a turn -------------------------------------------------------------------

// One message to Claude Code and its streamed events, up to the turn's end.
function createTurnRunner(api, p, { view, statusLine, composer }) {
  function ask(text) {
    api.core.invoke('claude_ask', { project: projectId() ?? '', text, resume: p.session }).catch((err) => {
      if (!p.busy) return;
      view.addLine({ role: 'error', text: errorText(err) });
      finish();
    });
  }

  function send() {
    if (p.busy || !api) return;
    const text = composer.read();
    if (!text) return;
    view.addLine({ role: 'user', text }, true);
    composer.clear();
    view.save();
    p.activity.clear();
    p.saidThisTurn = false;
    p.lastText = text;
    resetWorkPage();
    p.busy = true;
    statusLine.start(TEXTS.thinking);
    ask(text);
  }

  // Runs what waited for the turn's end a moment after it, one failure not stopping the rest.
  function runQueued() {
    const queued = p.turnEnd.splice(0);
    if (!queued.length) return;
    setTimeout(() => {
      for (const fn of queued) {
        try {
          fn();
        } catch (err) {
          console.error('after the Claude turn', err);
        }
      }
    }, TURN_END_DELAY_MS);
  }

  function finish() {
    p.stopping = false;
    for (const settle of [...p.waiting]) settle('expired');
    for (const call of p.activity.values()) {
      if (call.item.ok !== undefined) continue;
      call.item.ok = false;
      call.item.text += TEXTS.stoppedCall;
      view.drawActivity(call.line);
    }
    p.activity.clear();
    statusLine.hide();
    p.busy = false;
    view.save();
    runQueued();
  }

  function stop() {
    if (!p.busy || p.stopping) return;
    p.stopping = true;
    p.turnEnd.length = 0;
    statusLine.set(TEXTS.stopping);
    api.core.invoke('claude_stop').catch(() => {});
  }

  // A tool call joins the last line when that line is the same tool's activity.
  function using(e) {
    const id = typeof e.id === 'string' ? e.id : '';
    const tool = typeof e.tool === 'string' ? e.tool : 'a tool';
    const input = e.input ?? null;
    const description = describeTool(tool, input);
    const item = { text: description };
    const last = view.lastLine();
    let line;
    if (last?.chatMessage.role === 'activity' && last.chatMessage.tool === tool) {
      line = last;
      line.chatMessage.items.push(item);
      view.redrawActivity(line);
    } else {
      line = view.addLine({ role: 'activity', tool, items: [item] });
    }
    p.activity.set(id, { line, item, tool, input, description });
    statusLine.update();
    view.save();
  }

  function answered(e) {
    const call = typeof e.id === 'string' ? p.activity.get(e.id) : undefined;
    if (!call) return;
    const ok = e.ok === true;
    call.item.ok = ok;
    call.item.text = answeredText(call.tool, call.description, ok, e.summary);
    view.drawActivity(call.line);
    statusLine.update();
    view.save();
  }

  function onEvent(e) {
    if (!p.busy || !e || typeof e !== 'object') return;
    const text = (v) => (typeof v === 'string' ? v : '');
    switch (e.kind) {
      case 'preparing':
        statusLine.set(text(e.text));
        break;
      case 'said':
        p.saidThisTurn = true;
        view.addLine({ role: 'assistant', text: text(e.text) });
        view.save();
        break;
      case 'using':
        using(e);
        break;
      case 'answered':
        answered(e);
        break;
      case 'done': {
        if (isSession(e.session)) p.session = e.session;
        const line = doneLine(e, p.saidThisTurn);
        if (line) view.addLine(line);
        finish();
        break;
      }
      case 'session_missing':
        p.session = null;
        view.save();
        ask(p.lastText);
        break;
      case 'failed':
        view.addLine(failedLine(e, p.stopping));
        finish();
        break;
      default:
        break;
    }
  }

  return { send, stop, onEvent };
}

// ---- permission cards ---------------------------------------------------------

// Returns the function that puts one permission question in front of the
// person as a card and resolves with their choice, or expired at the turn's end.
function createPermissionCards(doc, p, { view, statusLine, prompt, reveal }) {
  function drawCard(name, detail) {
    const card = doc.createElement('div');
    card.className = 'claude-line claude-card';
    const title = doc.createElement('div');
    title.className = 'claude-card-title';
    title.textContent = TEXTS.wants + name;
    card.append(title);
    if (detail) {
      const box = doc.createElement('div');
      box.className = 'claude-card-detail';
      box.textContent = detail;
      card.append(box);
    }
    const buttons = doc.createElement('div');
    buttons.className = 'claude-card-buttons';
    const deny = doc.createElement('button');
    deny.type = 'button';
    deny.className = 'claude-deny';
    deny.textContent = TEXTS.deny;
    const allow = doc.createElement('button');
    allow.type = 'button';
    allow.className = 'claude-allow';
    allow.textContent = TEXTS.allow;
    buttons.append(deny, allow);
    card.append(buttons);
    return { card, buttons, allow, deny };
  }

  return function askPermissionCard(request) {
    reveal();
    const { name, detail } = permissionView(request);
    const { card, buttons, allow, deny } = drawCard(name, detail);
    view.append(card, true);

    return new Promise((resolve) => {
      const settle = (choice) => {
        if (!p.waiting.has(settle)) return;
        p.waiting.delete(settle);
        const { label, answer } = permissionOutcome(choice);
        const chosen = doc.createElement('div');
        chosen.className = `claude-card-choice ${choice}`;
        chosen.textContent = label;
        const hadFocus = buttons.contains(doc.activeElement);
        buttons.replaceWith(chosen);
        if (hadFocus) prompt?.focus();
        card.chatMessage = { role: 'note', text: permissionNote(label, name, detail) };
        statusLine.update();
        view.save();
        resolve(answer);
      };
      p.waiting.add(settle);
      allow.addEventListener('click', () => settle('allow'));
      deny.addEventListener('click', () => settle('deny'));
      // Allow never takes the focus: Enter typed into the prompt must not approve a command.
      if (doc.activeElement !== prompt) deny.focus();
      statusLine.update();
    });
  };
}
