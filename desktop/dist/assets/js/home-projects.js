// The dashboard's Projects and Requests sections: the person's projects as
// cards (open, pin, delete, export), the search and filter over them, new
// project and design import, and the invitations addressed to the person,
// whose acceptance brings a project into the list. Names from the service go
// into the page as text.
import { toast as stack } from './toast.js';
import { confirmModal } from './confirm.js';
import { $, esc } from './utils.js';
import { frames } from './frame.js';
import { listProjects, createProject, pinProject, deleteProject, myInvites, respondInvite } from './projects.js';
import { getAuth, imageObjectUrl } from './session.js';
import { exportDesign, importDesign } from './design-file.js';
import { NEW_PROJECT_NAME, editorUrl, relativeTime, visibleProjects, emptyText, firstChar, roleLabel, splitCards } from './home-rules.js';
import { notify, make, go, signIn } from './home-view.js';

// Module state for the page's life.
const home = {
  projects: [],
  filter: 'all',
  search: '',
  invites: [],
  loads: 0,
  drawing: 0, // the latest drawing; a later one drops what an earlier one has left to add
  nearby: null, // watches the drawn cards' previews come near the view
  cardTemplate: null, // the card built once, copied for each project
};

const thumbs = new Map(); // image id -> Promise of an object URL, or null after a failure

function gridMessage(text) {
  home.drawing++; // cards still to be added belong to the list this message replaces
  const grid = $('project-grid');
  if (grid) grid.replaceChildren(make('p', 'home-empty', text));
}

/** Loads the person's projects and draws them; without a session (or on a 401) goes to sign in. */
export async function loadProjects() {
  if (!getAuth()) {
    signIn();
    return;
  }
  const mine = ++home.loads;
  gridMessage('Loading projects…');
  const r = await listProjects();
  if (mine !== home.loads) return;
  if (r.status === 401) {
    signIn();
    return;
  }
  if (!r.ok) {
    gridMessage(`Couldn’t load projects. ${r.error ?? ''}`);
    return;
  }
  home.projects = Array.isArray(r.data) ? r.data : [];
  drawProjects();
}

/** Redraws the grid from the loaded list with the current search and filter. */
export function drawProjects() {
  const grid = $('project-grid');
  if (!grid) return;
  const shown = visibleProjects(home.projects, home);
  const mine = ++home.drawing;
  // The cards drawn before are gone; so is the wait for their pictures.
  home.nearby?.disconnect();
  if (!shown.length) {
    gridMessage(emptyText(home));
    return;
  }
  const [now, later] = splitCards(shown);
  grid.replaceChildren(...now.map(projectCard));
  if (!later.length) return;
  // A timer set inside the frame fires after that frame is painted: the rest come once the first cards show.
  frames.write(() => setTimeout(() => {
    if (mine === home.drawing) grid.append(...later.map(projectCard));
  }, 0));
}

function thumbnailUrl(id) {
  if (!thumbs.has(id)) thumbs.set(id, imageObjectUrl(id));
  return thumbs.get(id);
}

function showThumb(preview) {
  const id = preview.dataset.thumb;
  thumbnailUrl(id).then((url) => {
    if (!url || preview.querySelector('.project-thumb')) return;
    const img = make('img', 'project-thumb');
    img.alt = '';
    // Decoded off the main thread: a screenful of pictures never holds up a frame.
    img.decoding = 'async';
    img.src = url;
    preview.append(img);
  });
}

// Pictures are fetched as their cards come near the view, so a long list
// paints its cards first and asks only for the pictures that are seen.
function whenNear(preview) {
  if (typeof IntersectionObserver !== 'function') {
    showThumb(preview);
    return;
  }
  if (!home.nearby) {
    home.nearby = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        home.nearby.unobserve(e.target);
        showThumb(e.target);
      }
    }, { root: document.querySelector('.home-main'), rootMargin: '600px 0px' });
  }
  home.nearby.observe(preview);
}

function iconButton(className, title) {
  const b = make('button', className);
  b.type = 'button';
  b.title = title;
  b.setAttribute('aria-label', title);
  return b;
}

// The record behind each drawn card; the grid answers clicks and keys for all of them.
const cardRecords = new WeakMap();

// One card built once; each project's card is a copy with its own texts.
function blankCard() {
  if (home.cardTemplate) return home.cardTemplate.cloneNode(true);
  const card = make('div', 'project-card');
  card.tabIndex = 0;
  card.setAttribute('role', 'link');
  const preview = make('div', 'project-preview');
  preview.append(make('span', 'project-letter'));
  const actions = make('div', 'project-actions');
  const del = iconButton('project-delete', 'Delete project');
  del.textContent = '×';
  actions.append(iconButton('project-pin', 'Pin'), iconButton('project-export', 'Export design file'), del);
  const meta = make('div', 'project-meta');
  meta.append(make('div', 'project-name'), make('div', 'project-edited'));
  card.append(preview, actions, meta);
  home.cardTemplate = card;
  return card.cloneNode(true);
}

function projectCard(p) {
  const card = blankCard();
  cardRecords.set(card, p);
  const name = typeof p.name === 'string' && p.name ? p.name : 'Untitled';
  card.dataset.id = String(p.uuid ?? '');
  card.setAttribute('aria-label', name);
  const [preview, actions, meta] = card.children;
  preview.firstChild.textContent = firstChar(p.name);
  const thumbId = p.thumbnail_image && typeof p.thumbnail_image.uuid === 'string' ? p.thumbnail_image.uuid : null;
  if (thumbId) {
    preview.dataset.thumb = thumbId;
    whenNear(preview);
  }
  const [pin, exp] = actions.children;
  pin.setAttribute('aria-pressed', p.pinned ? 'true' : 'false');
  if (p.pinned) {
    pin.classList.add('pinned');
    pin.title = 'Unpin';
    pin.setAttribute('aria-label', 'Unpin');
  }
  // Export is for projects the person owns.
  if (!p.owned) exp.remove();
  meta.firstChild.textContent = name;
  meta.lastChild.textContent = `Edited ${relativeTime(p.modified_at)}`;
  return card;
}

/** Answers clicks of the main button and keys on the project cards. */
export function wireGrid() {
  const grid = $('project-grid');
  if (!grid) return;
  // Only the main button opens a card or presses its buttons. Under WebKitGTK
  // a press of another button can end in a click that claims the main one,
  // so the press that started it decides too.
  let pressedWith = 0;
  grid.addEventListener('mousedown', (e) => { pressedWith = e.button; });
  grid.addEventListener('click', (e) => {
    const main = e.button === 0 && pressedWith === 0;
    pressedWith = 0;
    if (!main) return;
    const card = e.target.closest('.project-card');
    const p = card && cardRecords.get(card);
    if (!p) return;
    const button = e.target.closest('button');
    if (!button) go(editorUrl(p.uuid));
    else if (button.classList.contains('project-pin')) togglePin(p);
    else if (button.classList.contains('project-export')) exportProject(p, button);
    else if (button.classList.contains('project-delete')) removeProject(p);
  });
  grid.addEventListener('keydown', (e) => {
    const p = e.target.classList?.contains('project-card') && cardRecords.get(e.target);
    if (!p || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    go(editorUrl(p.uuid));
  });
}

async function togglePin(p) {
  const want = !p.pinned;
  p.pinned = want;
  drawProjects();
  const r = await pinProject(p.uuid, want);
  if (r.ok) return;
  p.pinned = !want;
  drawProjects();
  notify(r.error || 'Couldn’t update project');
}

async function removeProject(p) {
  const name = typeof p.name === 'string' && p.name ? p.name : 'Untitled';
  const yes = await confirmModal({
    title: 'Delete project?',
    message: `“<b>${esc(name)}</b>” will be permanently deleted. This can’t be undone.`,
    confirmLabel: 'Delete',
    danger: true,
  });
  if (!yes) return;
  // Gone from the grid at once; put back where it was when the service refuses.
  const at = home.projects.indexOf(p);
  if (at >= 0) home.projects.splice(at, 1);
  drawProjects();
  const r = await deleteProject(p.uuid);
  if (r.ok) {
    notify('Project deleted');
    return;
  }
  if (!home.projects.includes(p)) home.projects.splice(Math.min(Math.max(at, 0), home.projects.length), 0, p);
  drawProjects();
  notify(r.error || 'Couldn’t delete project');
}

async function exportProject(p, button) {
  button.disabled = true;
  notify('Exporting…');
  try {
    const fileName = await exportDesign(p.uuid);
    notify(`Exported ${fileName}`);
  } catch (err) {
    notify((err && err.message) || 'Couldn’t export the design');
  } finally {
    button.disabled = false;
  }
}

/** Redraws the grid on every keystroke in the search and every click on a filter chip. */
export function wireProjectFilter() {
  const search = $('project-search');
  search?.addEventListener('input', () => {
    home.search = search.value;
    drawProjects();
  });
  const chips = $('project-filter');
  chips?.addEventListener('click', (e) => {
    const chip = e.target.closest('[data-filter]');
    if (!chip) return;
    home.filter = chip.dataset.filter;
    for (const c of chips.querySelectorAll('[data-filter]')) {
      c.classList.toggle('active', c === chip);
      c.setAttribute('aria-pressed', c === chip ? 'true' : 'false');
    }
    drawProjects();
  });
}

/** "Import design": a file choice, then a new project from the design file. */
export function wireImport() {
  const button = $('import-design');
  const input = $('import-input');
  if (!button || !input) return;
  button.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    // Cleared, so choosing the same file again is a change too.
    input.value = '';
    if (!file) return;
    button.disabled = true;
    button.textContent = 'Importing…';
    try {
      const made = await importDesign(file);
      notify(`Imported “${made.name}”`);
      for (const notice of made.notices || []) stack.warning(notice);
      loadProjects();
    } catch (err) {
      notify((err && err.message) || 'Couldn’t import the design');
    } finally {
      button.disabled = false;
      button.textContent = 'Import design';
    }
  });
}

/** "New project": creates one and opens the editor on it. */
export function wireNewProject() {
  const button = $('new-project');
  button?.addEventListener('click', async () => {
    button.disabled = true;
    const r = await createProject({ name: NEW_PROJECT_NAME });
    if (r.ok && r.data && r.data.uuid) {
      go(editorUrl(r.data.uuid));
      return;
    }
    button.disabled = false;
    if (r.status === 401) signIn();
    else notify(r.error || 'Couldn’t create project');
  });
}

// --- Requests ---------------------------------------------------------------

function setBadge(count) {
  const badge = $('requests-badge');
  if (badge) badge.textContent = count > 0 ? String(count) : '';
}

/** Loads the invitations addressed to the person and draws them; nothing without a session. */
export async function renderRequests() {
  const list = $('requests-list');
  if (!getAuth() || !list) return;
  list.replaceChildren(make('p', 'home-empty', 'Loading…'));
  const r = await myInvites();
  if (r.status === 401) {
    signIn();
    return;
  }
  if (!r.ok) {
    list.replaceChildren(make('p', 'home-empty', `Couldn’t load invitations. ${r.error ?? ''}`));
    return;
  }
  home.invites = Array.isArray(r.data) ? r.data : [];
  setBadge(home.invites.length);
  if (!home.invites.length) {
    list.replaceChildren(make('p', 'home-empty', 'No pending invitations.'));
    return;
  }
  list.replaceChildren(make('h2', '', 'Pending invitations'), ...home.invites.map(inviteRow));
}

function inviteRow(inv) {
  const row = make('div', 'invite-row');
  row.dataset.id = String(inv.uuid ?? '');
  const name = typeof inv.project_name === 'string' && inv.project_name ? inv.project_name : 'Untitled';
  const avatar = make('div', 'invite-avatar', firstChar(inv.project_name).toUpperCase());
  const text = make('div', 'invite-text');
  const role = make('div', 'hint');
  role.append('You\'re invited as ', make('b', '', roleLabel(inv.role)));
  text.append(make('div', 'invite-name', name), role);
  const decline = make('button', 'btn invite-decline', 'Decline');
  decline.type = 'button';
  const accept = make('button', 'btn btn-primary invite-accept', 'Accept');
  accept.type = 'button';
  const answer = async (status) => {
    decline.disabled = true;
    accept.disabled = true;
    const r = await respondInvite(inv.project_id, inv.uuid, status);
    if (!r.ok) {
      decline.disabled = false;
      accept.disabled = false;
      notify(r.error || 'Couldn’t update invitation');
      return;
    }
    notify(status === 'Accepted' ? 'Invitation accepted — the project is now in your list' : 'Invitation declined');
    renderRequests();
    // The toast says the project is in the list, so the list must have it.
    if (status === 'Accepted') loadProjects();
  };
  decline.addEventListener('click', () => answer('Declined'));
  accept.addEventListener('click', () => answer('Accepted'));
  row.append(avatar, text, decline, accept);
  return row;
}
