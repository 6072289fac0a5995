// Comment threads pinned on the canvas. With the Comment tool a click on the
// empty canvas drops a pin and starts a draft thread; a click on a pin opens
// its thread in the popover to read, reply, resolve or delete it.
//
// The page keeps its own copies of the service's threads: a page-local id
// ("cm" and a counter), the service's id once the first message is saved
// (`serverId`, null before), the pin's world position, the resolved flag and
// the messages. A thread without messages is a draft and lives only while
// its popover is open. Every write goes to the service at once and the
// service's answer (the whole thread) replaces the page's copy; a scratch
// session keeps its threads in the page only, and a public view only reads.
//
// Pins live in a layer inside the canvas element, so they pan and zoom with
// the design; the style sheet keeps them one size on screen. What a pin
// shows, where the popover goes and the page's copy of a service thread are
// rules in comments-rules.js.
import { state } from './state.js';
import { listComments, getPublicComments, createComment, replyComment, resolveComment, deleteComment } from './projects.js';
import { $, esc, showToast, stillBuilt, noteBuilt } from './utils.js';
import { frames } from './frame.js';
import { viewScale } from './render-rules.js';
import { INPUT_MAX_H, TEXTS, hasMessages, pinLabels, threadTitle, relativeTime, placePopover, fromService, avatarLetter } from './comments-rules.js';

// ---- the page's threads ------------------------------------------------------------

const cm = {
  threads: [],
  openId: null, // the page-local id of the thread in the popover
  counter: 0, // the last page-local id given
  author: 'You',
  els: null,
  frame: null, // the popover's next frame of following its pin, while one is queued
  busy: false, // a message is on its way to the service
  started: false,
};

const nextLocalId = () => `cm${++cm.counter}`;
const scratch = () => !state.projectId && !state.publicToken;
const findThread = (id) => cm.threads.find((t) => t.id === id) ?? null;

/** The page's threads (copies are not made: callers must not change them). */
export function commentThreads() {
  return cm.threads;
}

/** Forgets every thread (for tests and a page that binds again). */
export function resetComments() {
  cm.threads = [];
  cm.openId = null;
  cm.counter = 0;
  cm.busy = false;
}

/**
 * Reads the threads from the service (through the view link on a public
 * view) and replaces the page's with them; nothing without a project or a
 * view token. Any failure keeps the threads the page has. Resolves when done.
 */
export async function loadComments() {
  if (!state.projectId && !state.publicToken) return;
  let r;
  try {
    r = state.publicToken ? await getPublicComments(state.publicToken) : await listComments(state.projectId);
  } catch {
    return;
  }
  if (!r?.ok || !Array.isArray(r.data)) return;
  const open = findThread(cm.openId);
  cm.threads = r.data.map((t) => fromService(t, nextLocalId()));
  // A thread open while the list came keeps its popover when the service still has it.
  const again = open?.serverId ? cm.threads.find((t) => t.serverId === open.serverId) : null;
  if (again) {
    cm.openId = again.id;
    fillPopover();
  } else if (open && !open.serverId) {
    // A pin dropped while the list was on its way stays, still open.
    cm.threads.push(open);
  } else if (open) {
    cm.openId = null;
    hidePopover();
  }
  drawPins();
}

// ---- view ----------------------------------------------------------------------------

function elements() {
  const pop = $('comment-popover');
  if (!pop) return null;
  return {
    wrap: $('canvas-wrap'),
    canvas: $('canvas'),
    pop,
    title: $('cmt-title'),
    resolve: $('cmt-resolve'),
    del: $('cmt-delete'),
    close: $('cmt-close'),
    list: $('cmt-thread'),
    input: $('cmt-input'),
    send: $('cmt-send'),
    layer: null,
  };
}

function layer() {
  const e = cm.els;
  if (!e?.canvas) return null;
  if (!e.layer) {
    e.layer = e.canvas.ownerDocument.createElement('div');
    e.layer.className = 'comment-layer';
    // The pins keep their size on screen through it; the viewport keeps it up to date.
    e.layer.style.setProperty('--zoom', String(viewScale(state.zoom)));
  }
  // Last in the canvas, so the pins lie above the design.
  if (e.layer.parentNode !== e.canvas || e.canvas.lastElementChild !== e.layer) e.canvas.appendChild(e.layer);
  return e.layer;
}

/** Redraws the pins (hidden unless the Comment tool is active). */
export function drawPins() {
  const l = layer();
  if (!l) return;
  // Every redraw of the canvas comes here: writes that change nothing would still make the page restyle the layer.
  const hidden = state.tool !== 'comment';
  if (l.hidden !== hidden) l.hidden = hidden;
  const labels = pinLabels(cm.threads);
  const look = JSON.stringify(cm.threads.map((t) => [t.id, !!t.resolved, t.id === cm.openId, t.x, t.y, labels.get(t.id) ?? '']));
  if (stillBuilt(l, look)) return;
  const doc = l.ownerDocument;
  const pins = cm.threads.map((t) => {
    const pin = doc.createElement('button');
    pin.type = 'button';
    pin.className = 'comment-pin';
    if (t.resolved) pin.classList.add('resolved');
    if (t.id === cm.openId) pin.classList.add('active');
    pin.dataset.thread = t.id;
    pin.style.left = `${t.x}px`;
    pin.style.top = `${t.y}px`;
    pin.textContent = labels.get(t.id) ?? '';
    return pin;
  });
  l.replaceChildren(...pins);
  noteBuilt(l, look);
}

function fillPopover() {
  const e = cm.els;
  const t = findThread(cm.openId);
  if (!e || !t) return;
  e.title.textContent = threadTitle(cm.threads, t.id);
  e.resolve.classList.toggle('on', !!t.resolved);
  e.resolve.title = t.resolved ? TEXTS.reopen : TEXTS.resolve;
  e.resolve.setAttribute('aria-label', e.resolve.title);
  const now = Date.now();
  e.list.innerHTML = t.messages
    .map((m) => `<div class="cmt-msg"><span class="share-avatar cmt-avatar">${esc(avatarLetter(m.author))}</span>`
      + `<div class="cmt-body"><div class="cmt-meta"><b class="cmt-author">${esc(m.author)}</b> `
      + `<span class="cmt-time">${esc(relativeTime(m.ts, now))}</span></div><div class="cmt-text">${esc(m.text)}</div></div></div>`)
    .join('');
  e.list.hidden = !hasMessages(t);
  e.list.scrollTop = e.list.scrollHeight;
  e.input.placeholder = hasMessages(t) ? TEXTS.reply : TEXTS.add;
}

// Where the open thread's popover goes beside its pin; null when the pin is not shown. Layout reads only.
function popoverSpot(e) {
  const pin = e.layer?.querySelector(`.comment-pin[data-thread="${cm.openId}"]`);
  if (!pin || !pin.isConnected || pin.closest('[hidden]')) return null;
  const win = e.pop.ownerDocument.defaultView;
  const r = pin.getBoundingClientRect();
  return placePopover(r, { w: e.pop.offsetWidth, h: e.pop.offsetHeight }, { w: win.innerWidth, h: win.innerHeight });
}

// Puts the popover at `at`, or hides it when its pin is not shown (null).
function putPopover(e, at) {
  if (!at) {
    e.pop.hidden = true;
  } else {
    e.pop.style.left = `${at.left}px`;
    e.pop.style.top = `${at.top}px`;
  }
}

// The popover follows its pin frame by frame while it is open: each frame
// reads where the pin is, places the popover among that frame's writes and
// asks for the next frame.
function placeLoop() {
  const e = cm.els;
  cm.frame = null;
  if (!e || !cm.openId || e.pop.hidden) return;
  const id = cm.openId;
  const at = popoverSpot(e);
  frames.write(() => {
    if (cm.openId === id) putPopover(e, at);
  });
  cm.frame = frames.read(placeLoop);
}

function sizeInput() {
  const input = cm.els?.input;
  if (!input) return;
  input.style.height = 'auto';
  const cs = input.ownerDocument.defaultView.getComputedStyle(input);
  const border = (parseFloat(cs.borderTopWidth) || 0) + (parseFloat(cs.borderBottomWidth) || 0);
  input.style.height = `${Math.min(INPUT_MAX_H, input.scrollHeight + border)}px`;
}

/** Opens a thread in the popover (by page-local id). */
export function openThread(id) {
  const e = cm.els;
  if (!e || !findThread(id)) return;
  if (cm.openId && cm.openId !== id) discardDraft();
  cm.openId = id;
  fillPopover();
  e.pop.hidden = false;
  drawPins();
  e.input.value = '';
  e.input.style.height = '';
  // Placed at once, so the popover never shows in its last place; then it follows.
  if (!cm.frame) {
    putPopover(e, popoverSpot(e));
    cm.frame = frames.read(placeLoop);
  }
  if (!state.publicToken) e.input.focus();
}

function discardDraft() {
  const t = findThread(cm.openId);
  if (t && !hasMessages(t)) cm.threads = cm.threads.filter((x) => x !== t);
}

function hidePopover() {
  const e = cm.els;
  if (!e) return;
  e.pop.hidden = true;
  frames.cancel(cm.frame);
  cm.frame = null;
}

/** Closes the open thread: a draft is discarded, the popover hides and the pins are redrawn. */
export function closeThread() {
  discardDraft();
  cm.openId = null;
  hidePopover();
  drawPins();
}

// Drops a draft pin at a world point and opens it.
function dropPin(x, y) {
  discardDraft();
  const t = { id: nextLocalId(), serverId: null, x, y, resolved: false, messages: [] };
  cm.threads.push(t);
  drawPins();
  openThread(t.id);
}

function keepServerCopy(t, data) {
  const fresh = fromService(data, t.id);
  Object.assign(t, fresh);
}

async function send() {
  const e = cm.els;
  const t = findThread(cm.openId);
  if (!e || !t || cm.busy || state.publicToken) return;
  const text = e.input.value.trim();
  if (!text) return;
  if (scratch()) {
    t.messages.push({ author: cm.author, text, ts: Date.now() });
    e.input.value = '';
    sizeInput();
    fillPopover();
    drawPins();
    return;
  }
  cm.busy = true;
  e.input.disabled = true;
  e.send.disabled = true;
  let r;
  try {
    r = t.serverId ? await replyComment(state.projectId, t.serverId, text) : await createComment(state.projectId, t.x, t.y, text);
  } catch (err) {
    r = { ok: false, error: null };
  }
  cm.busy = false;
  e.input.disabled = false;
  e.send.disabled = false;
  if (r?.ok && r.data && typeof r.data === 'object') {
    keepServerCopy(t, r.data);
    e.input.value = '';
    sizeInput();
    if (cm.openId === t.id) fillPopover();
    drawPins();
    e.input.focus();
  } else {
    showToast(r?.error || TEXTS.postFailed);
  }
}

async function toggleResolved() {
  const t = findThread(cm.openId);
  if (!t || !hasMessages(t) || state.publicToken) return;
  const want = !t.resolved;
  t.resolved = want;
  fillPopover();
  drawPins();
  if (scratch() || !t.serverId) return;
  let r;
  try {
    r = await resolveComment(state.projectId, t.serverId, want);
  } catch {
    r = { ok: false, error: null };
  }
  if (r?.ok) return;
  t.resolved = !want;
  if (cm.openId === t.id) fillPopover();
  drawPins();
  showToast(r?.error || TEXTS.updateFailed);
}

async function removeThread() {
  const t = findThread(cm.openId);
  if (!t || state.publicToken) return;
  if (!scratch() && t.serverId) {
    let r;
    try {
      r = await deleteComment(state.projectId, t.serverId);
    } catch {
      r = { ok: false, error: null };
    }
    if (!r?.ok) {
      showToast(r?.error || TEXTS.deleteFailed);
      return;
    }
  }
  cm.threads = cm.threads.filter((x) => x !== t);
  if (cm.openId === t.id) {
    cm.openId = null;
    hidePopover();
  }
  drawPins();
}

// The canvas's press with the Comment tool, heard before the canvas's own handlers.
function onPress(ev) {
  const e = cm.els;
  if (state.tool !== 'comment' || ev.button !== 0 || !e?.wrap) return;
  const target = ev.target;
  if (!target?.closest || !e.wrap.contains(target) || target.closest('.ruler, #ruler-corner')) return;
  ev.stopPropagation();
  ev.preventDefault();
  const pin = target.closest('.comment-pin');
  if (pin) {
    openThread(pin.dataset.thread);
    return;
  }
  if (state.publicToken) return;
  const r = e.canvas.getBoundingClientRect();
  const zoom = Number(state.zoom) > 0 ? Number(state.zoom) : 1;
  dropPin(Math.round((ev.clientX - r.left) / zoom), Math.round((ev.clientY - r.top) / zoom));
}

function onKey(ev) {
  if (ev.key !== 'Escape' || state.tool !== 'comment' || !cm.openId) return;
  ev.stopPropagation();
  ev.preventDefault();
  const input = cm.els?.input;
  if (input && ev.target === input && input.value) return;
  closeThread();
}

/**
 * Wires the popover and the canvas once: pins redrawn after each canvas
 * render, the Comment tool's presses, Escape, and loading the threads again
 * when the tool is chosen. Nothing on a page without a canvas.
 */
export function initComments() {
  if (cm.started) return;
  const e = elements();
  if (!e?.wrap || !e.canvas) return;
  cm.started = true;
  cm.els = e;
  cm.author = $('profile-name')?.textContent?.trim() || 'You';
  const doc = e.wrap.ownerDocument;
  doc.addEventListener('flow:render', () => drawPins());
  // On the document in the capture phase, so the canvas's own press handlers never see it.
  doc.addEventListener('mousedown', onPress, true);
  doc.addEventListener('click', (ev) => {
    if (state.tool === 'comment' && ev.target?.closest?.('.comment-pin')) ev.stopPropagation();
  }, true);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('tool:change', (ev) => {
    const tool = ev.detail ?? state.tool;
    if (tool === 'comment') {
      drawPins();
      loadComments();
    } else {
      if (cm.openId) closeThread();
      drawPins();
    }
  });
  e.close?.addEventListener('click', () => closeThread());
  e.send?.addEventListener('click', () => send());
  e.resolve?.addEventListener('click', () => toggleResolved());
  e.del?.addEventListener('click', () => removeThread());
  e.input?.addEventListener('input', () => sizeInput());
  e.input?.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      send();
    }
  });
  drawPins();
}
