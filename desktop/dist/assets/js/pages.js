// Pages: separate canvases of a project, each of kind phone or web.
//
// The page list is a document slice. The rules that put roots on pages and
// open a page live with the tree rules in nodes.js, so history and the
// canvas use them without this card; they are re-exported here. This module
// adds the page edits (add, rename, delete) and the Pages card (list, rename
// in place, options menu, add form), drawn by `renderPages` into
// `#pages-list`; all page names go in as text.

import { state, nextIdFor } from './state.js';
import { activePage, pageRoots, switchPage } from './nodes.js';
import { esc, stillBuilt, noteBuilt } from './utils.js';
import { confirmModal } from './confirm.js';
import { startRenameField } from './rename-field.js';

export {
  ACTIVE_KEY, activePage, pageKind, pageOf, onActivePage, pageRoots, setRootTarget, rootTargetPage,
  seedPages, assignPages, switchPage, revealPageOf,
} from './nodes.js';

/** The page kinds and their labels. */
export const KINDS = Object.freeze({ phone: 'Phone', web: 'Web' });
/** Longest page name. */
export const MAX_NAME = 40;

const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
const noop = () => {};

const hooks = {
  render: noop,
  saveHistory: noop,
  toast: noop,
  deleteNodes: noop,
  confirm: defaultConfirm,
};

// Modules load one another statically; confirm.js touches the page only when asked.
function defaultConfirm(options) {
  return confirmModal(options);
}

const pagesList = () => (Array.isArray(state.pages) ? state.pages : []);
const pageById = (id) => pagesList().find((p) => p.id === id);

// The element with that id, or null where there is no DOM.
function byId(id) {
  const doc = globalThis.document;
  return typeof doc?.getElementById === 'function' ? doc.getElementById(id) : null;
}

/** The problem with a page name, or null; `exceptId` leaves that page out of the duplicate check. */
export function pageNameError(name, exceptId = null) {
  const clean = String(name ?? '').trim();
  if (!clean) return 'Give the page a name';
  if (clean.length > MAX_NAME) return 'Keep the name within 40 characters';
  const lower = clean.toLowerCase();
  if (pagesList().some((p) => p.id !== exceptId && String(p.name).toLowerCase() === lower)) {
    return "There's already a page with that name";
  }
  return null;
}

/** Adds a page, commits and opens it: {page}, or {error} with the message. */
export function addPage(name, kind) {
  if (state.readonly) return { error: 'This project is view only' };
  const clean = String(name ?? '').trim();
  const error = pageNameError(clean);
  if (error) return { error };
  if (!hasOwn(KINDS, kind)) return { error: 'A page is either phone or web' };
  const page = { id: nextIdFor('nextPageId'), name: clean, kind };
  state.pages.push(page);
  hooks.saveHistory();
  switchPage(page.id);
  return { page };
}

/** Renames a page and commits; returns the name problem, or null (also when nothing changed). */
export function renamePage(id, name) {
  if (state.readonly) return null;
  const page = pageById(id);
  const clean = String(name ?? '').trim();
  if (!page || clean === page.name) return null;
  const error = pageNameError(clean, id);
  if (error) return error;
  page.name = clean;
  hooks.saveHistory();
  hooks.render();
  return null;
}

/**
 * Deletes a page after confirmation, with everything on it, as one undo step.
 * Resolves true when the page went; the last page is refused with a notice.
 */
export async function deletePage(id) {
  if (state.readonly) return false;
  const page = pageById(id);
  if (!page) return false;
  if (pagesList().length <= 1) {
    hooks.toast('A project needs at least one page');
    return false;
  }
  const hasRoots = pageRoots(id).length > 0;
  const name = esc(page.name);
  const ok = await hooks.confirm({
    title: 'Delete page?',
    message: hasRoots
      ? `“<strong>${name}</strong>” and everything on it will be deleted.`
      : `“<strong>${name}</strong>” will be deleted.`,
    confirmLabel: 'Delete',
    danger: true,
  });
  if (!ok || !pageById(id) || pagesList().length <= 1) return false;
  if (state.activePageId === id || activePage()?.id === id) {
    switchPage(pagesList().find((p) => p.id !== id).id);
  }
  state.pages = pagesList().filter((p) => p.id !== id);
  const roots = pageRoots(id).map((n) => n.id);
  if (roots.length) hooks.deleteNodes(roots);
  else hooks.saveHistory();
  hooks.render();
  renderPages();
  return true;
}

/** Keeps the boot module's hooks (each defaults to nothing) and wires the Pages card. */
export function initPages(given = {}) {
  for (const [k, fn] of Object.entries(given)) {
    if (hasOwn(hooks, k) && typeof fn === 'function') hooks[k] = fn;
  }
  const add = byId('page-add');
  if (add) {
    add.hidden = !!state.readonly;
    add.onclick = (e) => {
      e.stopPropagation();
      toggleAddForm(add);
    };
  }
  renderPages();
}

// ---- the Pages card ---------------------------------------------------------

const PHONE_ICON = 'M7 2h10a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm4 17h2';
const WEB_ICON = 'M3 5h18v14H3zM3 9h18';
const SVG_NS = 'http://www.w3.org/2000/svg';

// The card's page state: the one popover open beside it (its options menu or add form), {el, anchor, cleanup}, or null.
const pagesView = { popover: null };

function kindIcon(doc, kind) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('aria-hidden', 'true');
  svg.classList.add('page-icon');
  const path = doc.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', kind === 'web' ? WEB_ICON : PHONE_ICON);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '2');
  svg.appendChild(path);
  return svg;
}

/** Rebuilds the Pages card's list; nothing without the card. */
export function renderPages() {
  // The role is known only after boot, which comes after `initPages`, so every redraw re-checks it.
  const add = byId('page-add');
  if (add && add.hidden !== !!state.readonly) add.hidden = !!state.readonly;
  const list = byId('pages-list');
  if (!list) return;
  const doc = list.ownerDocument;
  const open = activePage();
  // Most redraws leave the pages as they were; building the card again would only make the page lay it out again.
  const look = JSON.stringify([!!state.readonly, open?.id ?? null, pagesList().map((p) => [p.id, p.name, p.kind])]);
  if (stillBuilt(list, look)) return;
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Pages');
  list.replaceChildren();
  for (const page of pagesList()) {
    const kind = hasOwn(KINDS, page.kind) ? page.kind : 'phone';
    const item = doc.createElement('li');
    item.className = 'page-item';
    item.dataset.pageId = page.id;
    item.tabIndex = 0;
    item.setAttribute('role', 'option');
    const active = open && open.id === page.id;
    item.classList.toggle('active', !!active);
    item.setAttribute('aria-selected', active ? 'true' : 'false');
    item.appendChild(kindIcon(doc, kind));
    const name = doc.createElement('span');
    name.className = 'page-name';
    name.textContent = page.name;
    item.appendChild(name);
    const label = doc.createElement('span');
    label.className = 'page-kind';
    label.textContent = KINDS[kind];
    item.appendChild(label);
    if (!state.readonly) {
      const opts = doc.createElement('button');
      opts.type = 'button';
      opts.className = 'page-opts';
      opts.textContent = '⋯';
      opts.setAttribute('aria-label', 'Page options');
      opts.title = 'Page options';
      opts.addEventListener('click', (e) => {
        e.stopPropagation();
        openPageMenu(opts, page.id);
      });
      item.appendChild(opts);
    }
    item.addEventListener('click', () => openFromCard(page.id));
    item.addEventListener('dblclick', (e) => {
      e.preventDefault();
      startRename(item, page.id);
    });
    item.addEventListener('keydown', (e) => {
      if (e.target !== item) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        openFromCard(page.id);
      } else if (e.key === 'F2') {
        e.preventDefault();
        startRename(item, page.id);
      }
    });
    list.appendChild(item);
  }
  noteBuilt(list, look);
}

function openFromCard(id) {
  if (id === state.activePageId) return;
  switchPage(id);
  renderPages();
}

function startRename(item, id) {
  if (state.readonly) return;
  const page = pageById(id);
  const nameEl = item.querySelector('.page-name');
  if (!page || !nameEl || item.querySelector('input')) return;
  startRenameField(nameEl, {
    value: page.name,
    className: 'page-rename',
    label: 'Page name',
    maxLength: MAX_NAME,
    stop: ['click', 'dblclick'],
    onFinish: (save, text) => {
      if (save) {
        const error = renamePage(id, text);
        if (error) hooks.toast(error);
      }
      renderPages();
    },
  });
}

function closePopover() {
  if (!pagesView.popover) return;
  const { el, cleanup } = pagesView.popover;
  pagesView.popover = null;
  cleanup();
  el.remove();
}

// Below the anchor with a 4 px gap, shifted left to end 8 px before the window's edge.
// Placed at once, not in a frame: its width is read once it is fixed in place.
function placePopover(el, anchor) {
  const doc = globalThis.document;
  const win = doc.defaultView;
  const r = anchor.getBoundingClientRect();
  el.style.position = 'fixed';
  el.style.top = `${r.bottom + 4}px`;
  const width = el.offsetWidth || 0;
  const maxLeft = (win?.innerWidth ?? 0) - 8 - width;
  el.style.left = `${Math.max(0, Math.min(r.left, maxLeft))}px`;
}

function showPopover(el, anchor) {
  const doc = globalThis.document;
  closePopover();
  el.classList.add('page-popover');
  doc.body.appendChild(el);
  placePopover(el, anchor);
  const onDown = (e) => {
    if (!el.contains(e.target) && e.target !== anchor) closePopover();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closePopover();
    }
  };
  doc.addEventListener('mousedown', onDown, true);
  doc.addEventListener('keydown', onKey, true);
  pagesView.popover = {
    el,
    anchor,
    cleanup: () => {
      doc.removeEventListener('mousedown', onDown, true);
      doc.removeEventListener('keydown', onKey, true);
    },
  };
}

function openPageMenu(anchor, id) {
  const doc = globalThis.document;
  if (pagesView.popover && pagesView.popover.anchor === anchor) {
    closePopover();
    return;
  }
  const menu = doc.createElement('div');
  menu.className = 'page-menu';
  menu.setAttribute('role', 'menu');
  const rename = doc.createElement('button');
  rename.type = 'button';
  rename.setAttribute('role', 'menuitem');
  rename.textContent = 'Rename';
  rename.addEventListener('click', () => {
    closePopover();
    const item = doc.querySelector(`#pages-list .page-item[data-page-id="${cssEscape(id)}"]`);
    if (item) startRename(item, id);
  });
  const del = doc.createElement('button');
  del.type = 'button';
  del.setAttribute('role', 'menuitem');
  del.className = 'danger';
  del.textContent = 'Delete page';
  if (pagesList().length <= 1) {
    del.disabled = true;
    del.title = 'A project needs at least one page';
  }
  del.addEventListener('click', () => {
    closePopover();
    deletePage(id);
  });
  menu.append(rename, del);
  showPopover(menu, anchor);
}

function cssEscape(text) {
  return String(text).replace(/["\\]/g, '\\$&');
}

function toggleAddForm(anchor) {
  if (state.readonly) return;
  if (pagesView.popover && pagesView.popover.anchor === anchor) {
    closePopover();
    return;
  }
  const doc = globalThis.document;
  const form = doc.createElement('form');
  form.className = 'page-add-form';
  const title = doc.createElement('div');
  title.className = 'page-add-title';
  title.textContent = 'New page';
  const input = doc.createElement('input');
  input.type = 'text';
  input.name = 'name';
  input.maxLength = MAX_NAME;
  input.placeholder = 'e.g. Admin dashboard';
  input.setAttribute('aria-label', 'New page');
  const kinds = doc.createElement('div');
  kinds.className = 'page-add-kinds';
  kinds.setAttribute('role', 'radiogroup');
  for (const [kind, label] of Object.entries(KINDS)) {
    const wrap = doc.createElement('label');
    const radio = doc.createElement('input');
    radio.type = 'radio';
    radio.name = 'kind';
    radio.value = kind;
    radio.checked = kind === 'phone';
    wrap.append(radio, doc.createTextNode(' ' + label));
    kinds.appendChild(wrap);
  }
  const error = doc.createElement('div');
  error.className = 'page-add-error';
  error.setAttribute('role', 'alert');
  const actions = doc.createElement('div');
  actions.className = 'page-add-actions';
  const cancel = doc.createElement('button');
  cancel.type = 'button';
  cancel.textContent = 'Cancel';
  cancel.addEventListener('click', closePopover);
  const submit = doc.createElement('button');
  submit.type = 'submit';
  submit.className = 'primary';
  submit.textContent = 'Add page';
  actions.append(cancel, submit);
  form.append(title, input, kinds, error, actions);
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const kind = form.querySelector('input[name="kind"]:checked')?.value ?? 'phone';
    const result = addPage(input.value, kind);
    if (result.error) {
      error.textContent = result.error;
      return;
    }
    closePopover();
    renderPages();
  });
  showPopover(form, anchor);
  input.focus();
}
