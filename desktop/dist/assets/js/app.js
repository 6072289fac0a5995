// Entry of the editor page. It starts every editor module, binds the page to
// the project named in the address (`?id=`) or to a public view link, loads
// its document, applies the person's role, covers the page with an access
// screen when the person may not open it, and runs the shell's own controls:
// mode tabs, project name, share and code-export dialogs, the frame menu,
// leaving and signing out.
//
// The binding never changes during the page's life: a bound project, a
// scratch session (no project, nothing is saved), a public view (read only,
// nothing is sent), or an access screen. A bound project is handed to live
// collaboration, thumbnails and comments. Leaving ("All projects" or closing
// the window) first sends what is not with the service yet: a rename still
// waiting for its delay, unsent changes, and the thumbnail.
//
// The access screens (app-access.js), the dialogs (app-dialogs.js) and the
// code export (app-export.js) are views of their own; this module binds the
// page and wires them. Only what the first drawing needs is imported
// statically; the rest comes in once the canvas has painted (LATER_MODULES).
// Redraws go through `hooks`, so modules that are not there yet are simply
// not called.

import { state, seedDefaults, makeNode } from './state.js';
import { saveHistory, amendStep, loadDocument, releaseHistory } from './history.js';
import { hooks, setHooks } from './hooks.js';
import { initPages, seedPages, renderPages } from './pages.js';
import { deleteSelected } from './operations.js';
import { pageKind, canAcceptChild, isSingleChild, pageRoots, activePage } from './nodes.js';
import { $, initHandles, showToast, closeMenus, loadFonts } from './utils.js';
import { installToastGlobal, toast } from './toast.js';
import { confirmModal } from './confirm.js';
import { watchServer } from './server-status.js';
import { initRender } from './render.js';
import { drawRulers } from './rulers.js';
import { initCanvasEvents } from './canvas.js';
import { restoreViewport, saveViewport, applyTransform, fitView } from './viewport.js';
import { initFlow } from './flow.js';
import { getAuth, logout, avatarSrc } from './session.js';
import { getProject, getPublicProject, getMe, updateProject } from './projects.js';
import { requestProjectEarly, takeEarlyProject } from './early-project.js';
import { keepUntilSession } from './early-keep.js';
import { finalizeImages } from './images.js';
import {
  TEXTS, MODES, modeFromHash, frameMenuFor, menuAbove, presetFramePlace, accessScreenFor, treeScreenFor,
  deviceImageSize, deviceImagePlace, renameSettled, viewCentreOf, newScreenCentre, panFollowing,
} from './app-rules.js';

// What the first drawing of a design does not need (the panels, boards and
// pickers, tools and shortcuts, Play, Claude, comments, the socket,
// thumbnails, sharing and code export, the dialogs, tooltips and access
// screens) loads once the canvas has painted, so reading and running those
// modules does not hold the first picture back. Each entry is the name the
// page's code uses for the module.
const LATER_MODULES = Object.freeze({
  models: () => import('./models.js'),
  api: () => import('./api.js'),
  colors: () => import('./colors.js'),
  typography: () => import('./typography.js'),
  mock: () => import('./mock.js'),
  dropdown: () => import('./dropdown.js'),
  fonts: () => import('./google-fonts.js'),
  props: () => import('./props.js'),
  icons: () => import('./icons-picker.js'),
  images: () => import('./image-picker.js'),
  tools: () => import('./tools.js'),
  play: () => import('./play.js'),
  claudeTools: () => import('./claude-tools.js'),
  ai: () => import('./ai.js'),
  thumbnail: () => import('./thumbnail.js'),
  collab: () => import('./collab.js'),
  comments: () => import('./comments.js'),
  share: () => import('./app-share.js'),
  exporting: () => import('./app-export.js'),
  dialogs: () => import('./app-dialogs.js'),
  tooltips: () => import('./tooltips.js'),
  access: () => import('./app-access.js'),
  pictures: () => import('./device-pictures.js'),
});

// Boards and side panels that belong to one tab each.
const BOARDS = { model: 'model-board', mock: 'mock-board', api: 'api-board', color: 'color-board', typography: 'typo-board' };
const SIDE_PANELS = { color: 'color-panel', typography: 'typo-panel' };

/** A rename goes to the service this long after the last keystroke. */
export const RENAME_DELAY_MS = 700;

export const LEAVE_TEXTS = Object.freeze({
  title: 'Changes aren’t saved yet',
  kept: 'Brimvale can’t reach the service right now. Your changes are kept on this computer and sent the next time you open this project.',
  cantKeep: 'Brimvale can’t reach the service right now, and this computer won’t keep your changes (its storage is full or refused). Stay on this page until the service is back and they’re saved — if you leave now, they’re lost.',
  leaveAnyway: 'Leave anyway',
});

/** What the window's before-close hook answers when the page keeps its window open. */
export const STAY = 'stay';

/** How long leaving for another page shows what happened to unsaved changes before it goes. */
export const LEAVE_NOTICE_MS = 2500;
/** The same for closing the window, which the desktop side closes anyway 4 seconds after asking. */
export const CLOSE_NOTICE_MS = 1000;

// The binding, for the page's life.
const bound = {
  projectId: null,
  role: null,
  publicToken: null,
  // The address named a project (so a load that failed may be retried by reloading).
  wanted: false,
};

// The later modules by name once loaded, their one load, and their one start.
const later = { modules: null, loading: null, started: null };

/** Loads the modules the first drawing does not need; resolves to them by name. */
function loadLater() {
  later.loading ??= Promise.all(Object.entries(LATER_MODULES).map(async ([name, load]) => [name, await load()]))
    .then((pairs) => {
      later.modules = Object.fromEntries(pairs);
      return later.modules;
    });
  return later.loading;
}

/** The page's binding: {projectId, role, publicToken}; nulls for a scratch session. */
export function binding() {
  return { projectId: bound.projectId, role: bound.role, publicToken: bound.publicToken };
}

// ---- mode tabs ----------------------------------------------------------------------

/** Opens one tab: marks it, switches the page class and shows only that tab's surfaces. */
export function openMode(mode) {
  const open = MODES.includes(mode) ? mode : 'design';
  const design = open === 'design';
  for (const tab of document.querySelectorAll('#mode-tabs .mode-tab')) {
    const on = tab.dataset.mode === open;
    tab.classList.toggle('active', on);
    tab.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  document.body.classList.toggle('design-mode', design);
  for (const id of ['design-view', 'pages-card']) {
    const el = $(id);
    if (el) el.hidden = !design;
  }
  for (const [m, id] of Object.entries(BOARDS)) {
    const el = $(id);
    if (el) el.hidden = m !== open;
  }
  for (const [m, id] of Object.entries(SIDE_PANELS)) {
    const el = $(id);
    if (el) el.hidden = m !== open;
  }
  closeMenus();
  if (design) {
    // Only what changed since the canvas was last drawn: at boot, right after the first drawing, nothing.
    hooks.redraw();
    // A hidden ruler may come back blank (the engine can drop a hidden surface's picture).
    drawRulers();
  } else hooks.boards[open]?.();
  return open;
}

/** Opens a tab the way a click on it does: through the fragment, so a reload keeps it. */
export function showTab(mode) {
  const open = MODES.includes(mode) ? mode : 'design';
  if (state.publicToken && open !== 'design') return;
  // The same tab again just reopens; no fragment change would fire.
  if (modeFromHash(location.hash) === open && location.hash) openMode(open);
  else location.hash = open;
}

// A value the person is still typing in a board goes in through the board's own commit, as leaving
// the field would, before a change from elsewhere (Claude's) takes it into its own undo step.
function commitBoardTyping() {
  const field = document.activeElement;
  if (!field?.matches?.('input:not([type="checkbox"]):not([type="radio"]), textarea')) return;
  const ids = [...Object.values(BOARDS), ...Object.values(SIDE_PANELS)];
  if (ids.some((id) => $(id)?.contains(field))) field.dispatchEvent(new Event('change', { bubbles: true }));
}

function wireModeTabs() {
  $('mode-tabs')?.addEventListener('click', (e) => {
    const tab = e.target.closest('.mode-tab');
    if (tab) showTab(tab.dataset.mode);
  });
  window.addEventListener('hashchange', () => openMode(state.publicToken ? 'design' : modeFromHash(location.hash)));
}

// ---- project name -----------------------------------------------------------------------

// `unsent`: the last name the service did not take (sent again when leaving, else kept for the next visit).
const rename = { timer: null, inFlight: null, unsent: null };

function sendRename() {
  if (rename.timer) clearTimeout(rename.timer);
  rename.timer = null;
  const name = String(state.projectName ?? '').trim();
  if (!bound.projectId || !name || state.readonly) return rename.inFlight ?? Promise.resolve();
  const id = bound.projectId;
  rename.unsent = name;
  const sent = updateProject(id, { name }).catch(() => null).then((r) => {
    // Kept for later only when the service could not be reached or failed; a refusal stands.
    if (!renameSettled(r) || rename.unsent !== name) return;
    rename.unsent = null;
    const collab = later.modules?.collab;
    if (collab && collab.keptRename(id) !== null) collab.keepRename(id, null);
  });
  // Compared with the promise kept, not `sent`: `finally` answers a new one.
  const pending = sent.finally(() => {
    if (rename.inFlight === pending) rename.inFlight = null;
  });
  rename.inFlight = pending;
  return sent;
}

/** Sends a rename still waiting for its delay, or one the service did not take, now; resolves when every rename sent has been answered. */
export function flushRename() {
  if (rename.timer || (rename.unsent && !rename.inFlight)) return sendRename();
  return rename.inFlight ?? Promise.resolve();
}

function wireProjectName() {
  const field = $('project-name');
  if (!field) return;
  field.value = state.projectName;
  field.addEventListener('input', () => {
    if (state.readonly) {
      field.value = state.projectName;
      return;
    }
    state.projectName = field.value;
    if (!bound.projectId) return;
    if (rename.timer) clearTimeout(rename.timer);
    rename.timer = setTimeout(sendRename, RENAME_DELAY_MS);
  });
}

// A rename an earlier visit could not send is shown and sent now.
function restoreRename(id) {
  if (state.readonly) return;
  const name = later.modules.collab.keptRename(id);
  if (name === null) return;
  if (name !== state.projectName) {
    state.projectName = name;
    showName();
  }
  sendRename();
}

function showName() {
  const field = $('project-name');
  if (!field) return;
  field.value = state.projectName;
  field.readOnly = !!state.readonly;
}

// ---- sidebar and the frame menu ---------------------------------------------------------

function wireSidebar() {
  $('sidebar-toggle')?.addEventListener('click', () => document.body.classList.add('sidebar-collapsed'));
  $('sidebar-open')?.addEventListener('click', () => document.body.classList.remove('sidebar-collapsed'));
}

// The world point at the centre of the visible canvas area.
function viewCentre() {
  return viewCentreOf(hooks.viewportSize(), state);
}

// A preset screen lays its content out in a column, as Claude's screens do:
// without a layout a screen holds one element, and a second one pasted or
// added into it would land outside every screen.
const PRESET_SCREEN = Object.freeze({ layout: 'column', gap: 12, gapH: 12, gapV: 12 });
const PRESET_PADDING = 20;

/**
 * Adds a screen frame of a preset size, selects only it and records a step;
 * nothing on a read-only page. It goes to the middle of the view between the
 * ruler and the toolbar (its top at the ruler's side when it is taller), or,
 * when it would cover something there, beside the others, and the view follows it.
 */
export function addPresetFrame(preset) {
  if (state.readonly || !preset) return null;
  const c = newScreenCentre(hooks.viewportSize(), state, preset.h);
  const at = presetFramePlace(c, preset.w, preset.h, pageRoots(activePage()?.id ?? state.activePageId));
  const node = makeNode('frame', at.x, at.y, preset.w, preset.h, null);
  const p = PRESET_PADDING;
  Object.assign(node, PRESET_SCREEN, { padding: { t: p, r: p, b: p, l: p } });
  state.nodes.push(node);
  state.selected.clear();
  state.selected.add(node.id);
  if (at.beside) {
    Object.assign(state, panFollowing(c, { x: at.x, y: at.y, w: preset.w, h: preset.h }, state));
    applyTransform();
  }
  saveHistory();
  hooks.render();
  return node;
}

// ---- theme switch and pictures from the device ----------------------------------------

function wireThemeSwitch({ colors }) {
  $('theme-switch')?.addEventListener('click', (ev) => {
    const button = ev.target?.closest?.('.theme-btn');
    if (button?.dataset.theme) colors.applyTheme(button.dataset.theme);
  });
}

/**
 * Adds a picture file as an image element: into the one selected element
 * when it takes children, else at the top level in the middle of the view;
 * selects it, records a step and starts its upload. Resolves to the new
 * element, or null on a read-only page or an unreadable file.
 */
export async function addDeviceImage(file) {
  if (state.readonly || !file) return null;
  const { pictures } = await startLater();
  let picture;
  try {
    picture = await pictures.readPicture(file, deviceImageSize);
  } catch {
    return null;
  }
  if (state.readonly) return null;
  const size = { w: picture.w, h: picture.h };
  const picked = state.selected.size === 1 ? state.nodes.find((n) => state.selected.has(n.id)) : null;
  const parent = picked && canAcceptChild(picked, null, 'image') ? picked : null;
  const at = deviceImagePlace(size, { parent, singleChild: !!parent && isSingleChild(parent), centre: viewCentre() });
  const node = makeNode('image', at.x, at.y, size.w, size.h, at.parentId);
  node.src = picture.src;
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    parent.children.push(node.id);
  }
  state.selected.clear();
  state.selected.add(node.id);
  saveHistory();
  hooks.render();
  finalizeImages();
  showToast(`Added "${file.name}"`);
  return node;
}

function toggleFrameMenu() {
  const menu = $('frame-menu');
  const button = $('tool-frame');
  if (!menu || !button) return;
  if (!menu.hidden) {
    closeMenus();
    return;
  }
  closeMenus();
  const { heading, presets } = frameMenuFor(pageKind());
  const head = document.createElement('div');
  head.className = 'menu-heading';
  head.textContent = heading;
  const items = presets.map((p, i) => {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'menu-item';
    item.setAttribute('role', 'menuitem');
    item.dataset.preset = String(i);
    const name = document.createElement('span');
    name.textContent = p.name;
    const meta = document.createElement('span');
    meta.className = 'meta';
    meta.textContent = `${p.w}×${p.h}`;
    item.append(name, meta);
    return item;
  });
  menu.replaceChildren(head, ...items);
  menu.hidden = false;
  const at = menuAbove(button.getBoundingClientRect(), menu.offsetWidth, menu.offsetHeight, window.innerWidth);
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
}

function wireFrameMenu() {
  $('tool-frame')?.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleFrameMenu();
  });
  $('frame-menu')?.addEventListener('click', (e) => {
    const item = e.target.closest('[data-preset]');
    if (!item) return;
    const preset = frameMenuFor(pageKind()).presets[Number(item.dataset.preset)];
    addPresetFrame(preset);
    closeMenus();
  });
  document.addEventListener('mousedown', (e) => {
    const menu = $('frame-menu');
    if (menu && !menu.hidden && !menu.contains(e.target) && !$('tool-frame')?.contains(e.target)) menu.hidden = true;
  });
}

// ---- leaving ----------------------------------------------------------------------------

/**
 * Everything leaving waits for, bounded by `timeout` ms in all (the
 * thumbnail's LEAVE_MS unless given): a rename
 * still waiting, changes not yet with the service, and the thumbnail. What
 * the service did not take is kept for the next visit. Resolves {unsaved,
 * kept}: whether anything is not with the service, and whether all of that
 * is kept on this computer.
 */
export async function beforeLeaving(timeout) {
  const { collab, thumbnail } = await startLater();
  const ms = timeout ?? thumbnail.LEAVE_MS;
  let result = { unsaved: false, kept: true };
  const changes = collab.leaveCollab(ms).then((r) => {
    if (r) result = r;
  });
  const work = Promise.allSettled([flushRename(), changes, thumbnail.flushThumbnail(ms)]);
  await Promise.race([work, new Promise((resolve) => setTimeout(resolve, ms))]);
  // Leaving bounds itself by the same time; its answer says what was kept.
  await changes.catch(() => {});
  if (rename.unsent && bound.projectId && !state.readonly) {
    const kept = collab.keepRename(bound.projectId, rename.unsent);
    result = { unsaved: true, kept: result.kept && kept };
  }
  return result;
}

// When changes are not with the service but kept here, the person reads so (a
// notice above any server-down cover) before the page goes.
async function tellKept(r, ms) {
  if (!r.unsaved || !bound.projectId) return;
  toast.warning(LEAVE_TEXTS.kept, { title: LEAVE_TEXTS.title, duration: 0 });
  await new Promise((resolve) => setTimeout(resolve, ms));
}

// Changes neither with the service nor kept here: the page stays unless the person chooses to lose them.
const cantKeep = (r) => r.unsaved && !r.kept && !!bound.projectId;
const leaveAnyway = () => confirmModal({
  title: LEAVE_TEXTS.title, message: LEAVE_TEXTS.cantKeep, confirmLabel: LEAVE_TEXTS.leaveAnyway, danger: true,
});

// Leaves through `go` once what is unsent is with the service or kept, or the person chose to lose it.
async function leave(go) {
  const stay = await toolsLeaving();
  const r = await beforeLeaving();
  if (cantKeep(r)) {
    if (await leaveAnyway()) go();
    else await stayAfterAll(stay);
    return;
  }
  await tellKept(r, LEAVE_NOTICE_MS);
  go();
}

// From the moment the person leaves, Claude's tools change nothing: what the page sends or keeps
// on the way out is read before the page goes, and a later change would be in neither. Answers
// the function that lets them change the design again, for a person who stays after all.
async function toolsLeaving() {
  const { claudeTools } = await startLater();
  return claudeTools.refuseWhileLeaving();
}

// The person stays after all: Claude's tools may change the design again, and the session that
// leaving closed goes on, so what the service lacks reaches it once it is back.
async function stayAfterAll(stayTools) {
  stayTools();
  const { collab } = await startLater();
  collab.resumeCollab();
}

// Closing the window: the desktop side awaits this hook, and keeps the window when it answers STAY.
async function beforeClose() {
  const stay = await toolsLeaving();
  const r = await beforeLeaving();
  if (cantKeep(r)) {
    leaveAnyway().then((yes) => {
      if (yes) window.desktopApi?.core?.invoke('close_window').catch(() => {});
      else stayAfterAll(stay);
    });
    return STAY;
  }
  await tellKept(r, CLOSE_NOTICE_MS);
  return undefined;
}

function wireLeaving() {
  $('nav-home')?.addEventListener('click', () => leave(() => location.assign('/dashboard.html')));
  $('nav-logout')?.addEventListener('click', async () => {
    const yes = await confirmModal({
      title: 'Log out?',
      message: 'You’ll need to sign in again to get back in.',
      confirmLabel: 'Log out',
      danger: true,
    });
    if (!yes) return;
    await leave(() => (hooks.logout ?? logout)());
  });
}

// ---- boot -------------------------------------------------------------------------------

function setReadonly(on) {
  state.readonly = !!on;
  document.body.classList.toggle('role-viewer', !!on);
}

function drawFirst() {
  seedDefaults();
  seedPages();
  saveHistory();
}

// An access screen covers a page whose every control is wired, as it would have been without the cover.
async function cover(kind, id) {
  const { access } = await startLater();
  access.showAccess(kind, id);
}

async function publicBoot(token) {
  setReadonly(true);
  state.publicToken = token;
  bound.publicToken = null;
  document.body.classList.add('public-view');
  const r = await getPublicProject(token);
  if (!r.ok) {
    await cover('link');
    return;
  }
  const content = r.data?.document?.content || {};
  // A document the canvas cannot draw is refused before it touches the store.
  const broken = treeScreenFor(content);
  if (broken) {
    await cover(broken);
    return;
  }
  loadDocument(content);
  state.projectName = r.data?.project?.name || 'Untitled';
  document.title = `${state.projectName} — Brimvale`;
  drawFirst();
  hooks.render();
  const { collab, comments } = await startLater();
  hooks.renderThemeSwitch();
  fitView();
  showName();
  const version = Number.isSafeInteger(r.data?.document?.version) ? r.data.document.version : null;
  collab.initCollab(null, content, { publicToken: token, version });
  comments.loadComments();
  openMode('design');
  document.body.dataset.boot = 'public';
}

async function projectBoot(id) {
  if (!getAuth()) {
    await cover('signin', id);
    return null;
  }
  // Usually already on its way: the page asked while the editor's modules were still loading.
  const r = await (takeEarlyProject(id) ?? getProject(id));
  if (r.status === 401) {
    location.assign('/auth.html');
    return null;
  }
  const gate = accessScreenFor(r.status);
  if (gate) {
    await cover(gate, id);
    return null;
  }
  if (!r.ok) return { failed: true, error: r.error || TEXTS.loadFailed };
  const reply = r.data || {};
  // A document the canvas cannot draw is refused before the page binds to it, so nothing is sent back.
  const broken = treeScreenFor(reply.document?.content);
  if (broken) {
    state.readonly = true;
    await cover(broken, id);
    return null;
  }
  const role = reply.role;
  bound.projectId = id;
  bound.role = role;
  bound.publicToken = typeof reply.project?.public_token === 'string' ? reply.project.public_token : null;
  state.projectId = id;
  setReadonly(role === 'Viewer');
  if (typeof reply.project?.name === 'string' && reply.project.name) state.projectName = reply.project.name;
  const content = reply.document?.content && typeof reply.document.content === 'object' ? reply.document.content : null;
  if (content) loadDocument(content);
  const version = Number.isSafeInteger(reply.document?.version) ? reply.document.version : null;
  return { content: content || {}, version, project: reply.project || {} };
}

/** Binds the page and draws it; resolves when the page is ready (or covered by an access screen). */
export async function boot() {
  // Claude's design tools wait until the document is in place (or a screen covers the page).
  const ready = () => {
    designTools.ready = true;
    designTools.release?.();
  };
  let retrying = false;
  try {
    const publicToken = (typeof window !== 'undefined' && window.BRIMVALE_PUBLIC) || null;
    if (publicToken) return await publicBoot(String(publicToken));
    const id = new URLSearchParams(location.search).get('id') || null;
    bound.wanted = !!id;
    const loaded = id ? await projectBoot(id) : { scratch: true };
    if (!loaded) return undefined;
    // Never an empty canvas in place of a project: whatever was drawn there would belong to nothing.
    if (loaded.failed) {
      retrying = true;
      const load = async () => {
        const again = await projectBoot(id);
        if (!again) ready();
        return again;
      };
      const drawn = async (again) => {
        await finishBoot(again);
        ready();
      };
      const { access } = await startLater();
      access.showLoadFailed(loaded.error, { load, loaded: drawn });
      return undefined;
    }
    await finishBoot(loaded);
    return undefined;
  } finally {
    if (!retrying) ready();
  }
}

// Draws the bound project (or the scratch session) once its document is in
// the store. The canvas goes up first; its sizes are read back, the first
// undo step taken, and the later modules load and start, the panels, the
// socket, comments and the rest with them, in the frame after it paints.
// Resolves when all that is done.
async function finishBoot(loaded) {
  seedDefaults();
  seedPages();
  restoreViewport();
  applyTransform();
  showName();
  await hooks.renderThenMeasure();
  // Before the socket starts listening to commits, so this one sends nothing; it holds the sizes read back.
  saveHistory();
  // The document as seeded: what the page changes is counted from here when a kept entry is put back.
  const first = state.history[state.historyIndex]?.doc ?? null;
  // The canvas takes edits while the socket's module loads, in place on the loaded document's
  // nodes: the socket starts from the document as this step holds it, so those edits are sent.
  const atBoot = bound.projectId ? JSON.stringify(loaded.content) : null;
  // Until the socket starts, a page that goes keeps those edits for the next visit, as the socket would.
  const keeping = bound.projectId ? keepUntilSession(bound.projectId, atBoot, loaded.version) : null;
  // Closing the window waits for what leaving sends (the desktop side awaits this hook), from now on.
  if (bound.projectId) window.__brimvaleBeforeClose = () => beforeClose();
  const { collab, thumbnail, comments, exporting } = await startLater();
  hooks.renderThemeSwitch();
  exporting.updateExportButton();
  if (bound.projectId) {
    keeping();
    collab.initCollab(bound.projectId, JSON.parse(atBoot), { role: bound.role, version: loaded.version, first });
    restoreRename(bound.projectId);
    thumbnail.initThumbnail(bound.projectId, loaded.project);
    // The thumbnail sets a hook of its own; leaving flushes it too, so the editor's stays.
    window.__brimvaleBeforeClose = () => beforeClose();
    comments.loadComments();
    showToast(TEXTS.loaded);
  } else {
    showToast(TEXTS.ready);
  }
  openMode(modeFromHash(location.hash));
  document.body.dataset.boot = bound.projectId ? 'project' : 'scratch';
}

// ---- start ------------------------------------------------------------------------------

function deleteNodes(ids) {
  state.selected.clear();
  for (const id of ids) state.selected.add(id);
  deleteSelected();
}

function onCollabApplied() {
  const tab = hooks.activeTab();
  hooks.boards[tab]?.();
  hooks.renderThemeSwitch();
}

function wirePageEvents({ exporting }) {
  // Uploaded pictures replace their inline data in the step that added them, and collaborators hear of it.
  document.addEventListener('image:committed', () => {
    amendStep();
    hooks.render();
  });
  document.addEventListener('collab:applied', onCollabApplied);
  window.addEventListener('pagehide', () => {
    saveViewport();
    // The undo steps die with the editor; a page kept for going back starts a new history.
    releaseHistory();
  });
  for (const type of ['input', 'change', 'dd:change', 'click', 'keyup']) {
    document.addEventListener(type, () => exporting.updateExportButton());
  }
}

async function fillProfile() {
  // Without a session there is nobody to show, and asking would only be refused.
  if (!getAuth()) return;
  const r = await getMe();
  if (!r.ok || !r.data) return;
  const name = $('profile-name');
  const email = $('profile-email');
  if (name) name.textContent = String(r.data.full_name ?? '');
  if (email) email.textContent = String(r.data.email_address ?? '');
  const src = await avatarSrc(r.data);
  const img = $('profile-avatar')?.querySelector('img');
  if (img && src) img.src = src;
}

// Whether the boot has the document in place (or a screen over the page), and
// how to let the design tools answer once it has.
const designTools = { ready: false, release: null };

// The Claude panel hands the design tools its permission cards and its
// turn-end queue; without the panel's markup the tools still answer. Calls
// wait while the boot still loads the document.
function startClaude({ ai, claudeTools }) {
  ai.initAi();
  claudeTools.initClaudeTools();
  if (!designTools.ready) designTools.release = claudeTools.holdDesignTools();
  hooks.initDesignTools();
}

/**
 * Starts the editor page once; later calls do nothing. What the first drawing
 * needs starts now, the rest once the canvas has painted (or a screen covers
 * the page). Resolves when the boot has finished.
 */
export function startEditor() {
  if (document.body.dataset.started) return Promise.resolve();
  document.body.dataset.started = '1';
  // The project's document travels while every module below starts.
  requestProjectEarly(location.search, !!window.BRIMVALE_PUBLIC, window.brimvaleProjectRequest);
  initHandles();
  installToastGlobal();
  loadFonts();
  setHooks({ toast: showToast, openTab: (mode) => showTab(mode), leave: (go) => leave(go), commitBoardTyping });
  initRender();
  // Connect's press handler goes on the viewport before the canvas's, so a press in Connect mode stops there.
  initFlow();
  // Before the first drawing: it gives every node element the canvas's press handler.
  initCanvasEvents();
  // The page talks to the service only when it is bound to something or someone is signed in.
  const isPublic = typeof window !== 'undefined' && !!window.BRIMVALE_PUBLIC;
  const id = new URLSearchParams(location.search).get('id');
  if (isPublic || id || getAuth()) {
    watchServer({
      detail: TEXTS.serverDetail,
      onRecover: () => {
        // A project that never got bound loads again; anything else carries on (the socket reconnects by itself).
        if (bound.wanted && !bound.projectId && !isPublic) location.reload();
      },
    });
  }
  return boot();
}

/** Loads the later modules and starts them once, in the order the page wires them; resolves to them by name. */
function startLater() {
  later.started ??= loadLater().then((m) => {
    startPanels(m);
    return m;
  });
  return later.started;
}

function startPanels(m) {
  m.play.initPlay();
  m.tools.initToolEvents();
  m.tools.initFileDrop();

  // Opening a page calls `hooks.beforeSwitch` and `hooks.afterSwitch`, which the renderer registers.
  initPages({
    render: () => hooks.render(),
    saveHistory,
    toast: showToast,
    deleteNodes,
  });

  m.models.initModels();
  m.api.initApi();
  m.colors.initColors();
  m.typography.initTypography();
  m.mock.initMock();
  m.dropdown.initDropdowns();
  m.icons.initIconPicker();
  m.fonts.initFontPicker();
  m.images.initImagePicker();
  m.props.initProps();
  startClaude(m);
  m.comments.initComments();

  wirePageEvents(m);
  const isPublic = typeof window !== 'undefined' && !!window.BRIMVALE_PUBLIC;
  if (!isPublic) fillProfile();

  wireModeTabs();
  wireSidebar();
  wireProjectName();
  m.dialogs.wireDialogs();
  wireFrameMenu();
  wireThemeSwitch(m);
  m.exporting.wireExport();
  m.tooltips.wireTooltips();
  wireLeaving();
  m.share.initShare({
    project: () => ({ id: bound.projectId, role: bound.role, publicToken: bound.publicToken }),
    setPublicToken: (token) => {
      bound.publicToken = token;
    },
  });
  renderPages();
}

if (typeof document !== 'undefined' && document.getElementById('app')) startEditor();
