// Entry of the editor page: starts the document, the canvas renderer, the
// Pages card and the shell's own controls (mode tabs, sidebar, project name,
// dialogs), then hands redraws to whatever canvas, inspector and boards have
// registered in `hooks`. Modules
// that are not there yet are simply not called: every redraw goes through a
// hook that does nothing until its owner registers it.

import { state, seedDefaults } from './state.js';
import { saveHistory, commitCurrent } from './history.js';
import { hooks, setHooks } from './hooks.js';
import { initPages, seedPages, renderPages } from './pages.js';
import { deleteSelected } from './operations.js';
import { $, initHandles, showToast, closeMenus, loadFonts } from './utils.js';
import { installToastGlobal } from './toast.js';
import { confirmModal } from './confirm.js';
import { initModels } from './models.js';
import { initApi } from './api.js';
import { initColors } from './colors.js';
import { initTypography } from './typography.js';
import { initMock } from './mock.js';
import { initDropdowns } from './dropdown.js';
import { initFontPicker } from './google-fonts.js';
import { updateExportButton } from './validate.js';
// Loaded for its effect: failed service calls (images, session) reach the person through the server watch.
import './server-status.js';
import { initRender, applyTransform } from './render.js';
import { initCanvasEvents } from './canvas.js';
import { initToolEvents, initFileDrop } from './tools.js';
import { restoreViewport } from './viewport.js';

export const MODES = ['design', 'color', 'typography', 'model', 'mock', 'api'];

// Boards and side panels that belong to one tab each.
const BOARDS = { model: 'model-board', mock: 'mock-board', api: 'api-board', color: 'color-board', typography: 'typo-board' };
const SIDE_PANELS = { color: 'color-panel', typography: 'typo-panel' };

const DIALOGS = [
  ['share-modal', ['share-close', 'share-cancel']],
  ['export-modal', ['export-close', 'export-cancel']],
  ['icon-modal', ['icon-close']],
  ['font-modal', ['font-close']],
  ['image-modal', ['image-close']],
];

const READY_TOAST = 'Brimvale ready — press V to select, R for container, T for text';

/** The mode a fragment names; anything unknown (or empty) is the Design tab. */
export function modeFromHash(hash) {
  let name = String(hash || '').replace(/^#/, '');
  try {
    name = decodeURIComponent(name);
  } catch {
    return 'design';
  }
  return MODES.includes(name) ? name : 'design';
}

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
  if (design) hooks.render();
  else hooks.boards[open]?.();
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

function wireModeTabs() {
  const tabs = $('mode-tabs');
  if (!tabs) return;
  tabs.addEventListener('click', (e) => {
    const tab = e.target.closest('.mode-tab');
    if (tab) showTab(tab.dataset.mode);
  });
  window.addEventListener('hashchange', () => openMode(state.publicToken ? 'design' : modeFromHash(location.hash)));
}

function wireSidebar() {
  $('sidebar-toggle')?.addEventListener('click', () => document.body.classList.add('sidebar-collapsed'));
  $('sidebar-open')?.addEventListener('click', () => document.body.classList.remove('sidebar-collapsed'));
}

function wireProjectName() {
  const field = $('project-name');
  if (!field) return;
  field.value = state.projectName;
  field.addEventListener('input', () => {
    if (state.readonly && state.publicToken) return;
    state.projectName = field.value;
  });
}

/** Hides a dialog overlay and clears any form inside it. */
export function closeDialog(el) {
  if (!el || el.hidden) return;
  el.hidden = true;
  for (const form of el.querySelectorAll('form')) form.reset();
}

function wireDialogs() {
  for (const [id, closers] of DIALOGS) {
    const overlay = $(id);
    if (!overlay) continue;
    for (const closer of closers) $(closer)?.addEventListener('click', () => closeDialog(overlay));
    // Only a press on the backdrop itself closes; presses inside the box do not.
    overlay.addEventListener('mousedown', (e) => {
      if (e.target === overlay) closeDialog(overlay);
    });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    const open = DIALOGS.map(([id]) => $(id)).filter((el) => el && !el.hidden);
    if (!open.length) return;
    closeDialog(open[open.length - 1]);
    e.preventDefault();
  });
}

function wireLogout() {
  $('nav-logout')?.addEventListener('click', async () => {
    const yes = await confirmModal({
      title: 'Log out?',
      message: 'You’ll need to sign in again to get back in.',
      confirmLabel: 'Log out',
      danger: true,
    });
    if (yes) hooks.logout?.();
  });
}

function deleteNodes(ids) {
  state.selected.clear();
  for (const id of ids) state.selected.add(id);
  deleteSelected();
}

/** Starts the editor page once; later calls do nothing. */
export function startEditor() {
  if (document.body.dataset.started) return;
  document.body.dataset.started = '1';
  initHandles();
  installToastGlobal();
  loadFonts();
  setHooks({ toast: showToast });
  initRender();
  initCanvasEvents();
  initToolEvents();
  initFileDrop();
  // Uploaded pictures replace their inline data in the step that added them, and collaborators hear of it.
  document.addEventListener('image:committed', () => {
    commitCurrent();
    hooks.render();
    document.dispatchEvent(new Event('doc:commit'));
  });

  // Opening a page calls `hooks.beforeSwitch` and `hooks.afterSwitch`, which the canvas registers.
  initPages({
    render: () => hooks.render(),
    saveHistory,
    toast: showToast,
    deleteNodes,
  });

  // Canvas, tools, pickers, Play and Claude register themselves in `hooks` when they arrive.
  initModels();
  initApi();
  initColors();
  initTypography();
  initMock();
  initDropdowns();
  initFontPicker();
  setHooks({ openTab: (mode) => showTab(mode) });

  wireModeTabs();
  wireSidebar();
  wireProjectName();
  wireDialogs();
  wireLogout();
  for (const type of ['input', 'change', 'dd:change', 'click', 'keyup']) {
    document.addEventListener(type, () => updateExportButton());
  }

  seedDefaults();
  seedPages();
  saveHistory();
  restoreViewport();
  applyTransform();
  hooks.render();
  renderPages();
  hooks.renderThemeSwitch();
  updateExportButton();
  showToast(READY_TOAST);
  openMode(modeFromHash(location.hash));
}

if (typeof document !== 'undefined' && document.getElementById('app')) startEditor();
