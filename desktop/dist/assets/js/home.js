// Dashboard: the person's home. Their projects as cards (open, pin, delete,
// export), new project and design import, invitations addressed to them,
// their profile, the app's settings, feedback to the makers, and a watch on
// the server. The page's markup is in dashboard.html; this module fills it.
//
// Its rules (sections, ordering, times, settings, checks) are in
// home-rules.js and run under plain Node; this module wires the page and
// starts only from `startHome`. Every text that comes from the service
// (project names, profile names, invitation texts) goes into the page as
// text, never as markup.
import { toast as stack, installToastGlobal } from './toast.js';
import { confirmModal } from './confirm.js';
import { ddTrigger, initDropdowns, triggerOptions } from './dropdown.js';
import { esc } from './utils.js';
import {
  listProjects, createProject, pinProject, deleteProject, myInvites, respondInvite,
  getMe, updateMe, uploadAvatar, removeAvatar,
} from './projects.js';
import { listFeedback, sendFeedback } from './feedback.js';
import { getAuth, logout, avatarSrc, authorizedFetch } from './session.js';
import { watchServer } from './server-status.js';
import { initUpdates } from './updates.js';
import { answerProjectTools } from './project-tools.js';
import { exportDesign, importDesign } from './design-file.js';
import {
  SECTIONS, FEEDBACK_MAX, FEEDBACK_KINDS, NEW_PROJECT_NAME, SERVER_DETAIL, editorUrl, sectionFromHash,
  relativeTime, feedbackTime, visibleProjects, emptyText, firstChar, roleLabel, opt, SETTINGS, DEFAULT_SETTINGS,
  readSettings, writeSettings, settingNumber, avatarFileError, fullNameError, passwordFormError, feedbackAllowance,
  feedbackStateFrom, splitCards,
} from './home-rules.js';

export const TOAST_MS = 2400;
export const SETTINGS_SAVED_MS = 350;
export const CONFIRM_AGAIN_MS = 4000;
export const FEEDBACK_SHOWN = 8;

// ---------------------------------------------------------------------------
// The page. Module state lives here for the page's life.

const home = {
  projects: [],
  filter: 'all',
  search: '',
  profile: null,
  invites: [],
  settings: { ...DEFAULT_SETTINGS },
  feedback: feedbackStateFrom(null),
  loads: 0,
  avatarDraws: 0,
};

const thumbs = new Map(); // image id -> Promise of an object URL, or null after a failure
let toastTimer = null;
let savedTimer = null;

const $ = (id) => document.getElementById(id);
const go = (url) => location.assign(url);
const signIn = () => go('/auth.html');

/** The dashboard's own one-line notice: shows `text` until 2,400 ms after the last one. */
export function toast(text) {
  const el = $('home-toast');
  if (!el) return;
  el.textContent = String(text ?? '');
  el.classList.add('show');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    el.classList.remove('show');
  }, TOAST_MS);
}

function make(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// --- Sections ---------------------------------------------------------------

/** Shows a section: marks its button and the section; requests and feedback load again. */
export function showSection(name) {
  const open = SECTIONS.includes(name) ? name : 'projects';
  for (const btn of document.querySelectorAll('.home-nav-btn[data-section]')) {
    btn.classList.toggle('active', btn.dataset.section === open);
    if (btn.dataset.section === open) btn.setAttribute('aria-current', 'page');
    else btn.removeAttribute('aria-current');
  }
  for (const sec of document.querySelectorAll('.home-section[data-section]')) sec.hidden = sec.dataset.section !== open;
  if (open === 'requests') renderRequests();
  if (open === 'feedback') loadFeedback();
  return open;
}

function wireSections() {
  for (const btn of document.querySelectorAll('.home-nav-btn[data-section]')) {
    btn.addEventListener('click', () => {
      const name = btn.dataset.section;
      // The same fragment again fires no change, so show it at once.
      if (location.hash && sectionFromHash(location.hash) === name) showSection(name);
      else location.hash = name;
    });
  }
  window.addEventListener('hashchange', () => showSection(sectionFromHash(location.hash)));
}

// --- Projects ---------------------------------------------------------------

function gridMessage(text) {
  drawing++; // cards still to be added belong to the list this message replaces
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

let drawing = 0; // the latest drawing; a later one drops what an earlier one has left to add

/** Redraws the grid from the loaded list with the current search and filter. */
export function drawProjects() {
  const grid = $('project-grid');
  if (!grid) return;
  const shown = visibleProjects(home.projects, home);
  const mine = ++drawing;
  // The cards drawn before are gone; so is the wait for their pictures.
  nearby?.disconnect();
  if (!shown.length) {
    gridMessage(emptyText(home));
    return;
  }
  const [now, later] = splitCards(shown);
  grid.replaceChildren(...now.map(projectCard));
  if (!later.length) return;
  requestAnimationFrame(() => setTimeout(() => {
    if (mine === drawing) grid.append(...later.map(projectCard));
  }, 0));
}

function thumbnailUrl(id) {
  if (!thumbs.has(id)) {
    thumbs.set(id, (async () => {
      try {
        const res = await authorizedFetch(`/v1/image/${encodeURIComponent(id)}`);
        if (!res.ok) return null;
        return URL.createObjectURL(await res.blob());
      } catch {
        return null;
      }
    })());
  }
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
let nearby = null;
function whenNear(preview) {
  if (typeof IntersectionObserver !== 'function') {
    showThumb(preview);
    return;
  }
  if (!nearby) {
    nearby = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        nearby.unobserve(e.target);
        showThumb(e.target);
      }
    }, { root: document.querySelector('.home-main'), rootMargin: '600px 0px' });
  }
  nearby.observe(preview);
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
let cardTemplate = null;

// One card built once; each project's card is a copy with its own texts.
function blankCard() {
  if (cardTemplate) return cardTemplate.cloneNode(true);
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
  cardTemplate = card;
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

function wireGrid() {
  const grid = $('project-grid');
  if (!grid) return;
  grid.addEventListener('click', (e) => {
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
  toast(r.error || 'Couldn’t update project');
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
    toast('Project deleted');
    return;
  }
  if (!home.projects.includes(p)) home.projects.splice(Math.min(Math.max(at, 0), home.projects.length), 0, p);
  drawProjects();
  toast(r.error || 'Couldn’t delete project');
}

async function exportProject(p, button) {
  button.disabled = true;
  toast('Exporting…');
  try {
    const fileName = await exportDesign(p.uuid);
    toast(`Exported ${fileName}`);
  } catch (err) {
    toast((err && err.message) || 'Couldn’t export the design');
  } finally {
    button.disabled = false;
  }
}

function wireProjectFilter() {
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

function wireImport() {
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
      toast(`Imported “${made.name}”`);
      for (const notice of made.notices || []) stack.warning(notice);
      loadProjects();
    } catch (err) {
      toast((err && err.message) || 'Couldn’t import the design');
    } finally {
      button.disabled = false;
      button.textContent = 'Import design';
    }
  });
}

function wireNewProject() {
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
    else toast(r.error || 'Couldn’t create project');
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
      toast(r.error || 'Couldn’t update invitation');
      return;
    }
    toast(status === 'Accepted' ? 'Invitation accepted — the project is now in your list' : 'Invitation declined');
    renderRequests();
    // The toast says the project is in the list, so the list must have it.
    if (status === 'Accepted') loadProjects();
  };
  decline.addEventListener('click', () => answer('Declined'));
  accept.addEventListener('click', () => answer('Accepted'));
  row.append(avatar, text, decline, accept);
  return row;
}

// --- Profile ----------------------------------------------------------------

function drawProfile() {
  const p = home.profile || {};
  for (const el of document.querySelectorAll('.profile-name')) el.textContent = p.full_name ?? '';
  for (const el of document.querySelectorAll('.profile-email')) el.textContent = p.email_address ?? '';
  const remove = $('photo-remove');
  if (remove) remove.hidden = !(p.profile_picture && p.profile_picture.uuid);
  const gen = ++home.avatarDraws;
  avatarSrc(p).then((src) => {
    // A picture that arrives after a newer one was chosen is dropped.
    if (gen !== home.avatarDraws) return;
    for (const img of document.querySelectorAll('.profile-avatar')) img.src = src;
  });
}

function fillProfileForm() {
  const p = home.profile || {};
  const name = $('profile-full-name');
  const bio = $('profile-bio');
  if (name) name.value = p.full_name ?? '';
  if (bio) bio.value = p.biography ?? '';
}

/** Loads the person's profile and fills every name, e-mail, photo and the profile form. */
export async function loadProfile() {
  if (!getAuth()) return;
  const r = await getMe();
  if (!r.ok || !r.data || typeof r.data !== 'object') return;
  home.profile = r.data;
  drawProfile();
  fillProfileForm();
}

function wireAccount() {
  const change = $('photo-change');
  const input = $('photo-input');
  change?.addEventListener('click', () => input?.click());
  input?.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    const problem = avatarFileError(file);
    if (problem) {
      toast(problem);
      return;
    }
    change.disabled = true;
    const r = await uploadAvatar(file);
    change.disabled = false;
    if (!r.ok) {
      toast(r.error || 'Couldn’t update your photo');
      return;
    }
    home.profile = { ...(home.profile || {}), profile_picture: r.data?.profile_picture ?? null };
    drawProfile();
    toast('Photo updated');
  });
  $('photo-remove')?.addEventListener('click', async () => {
    const r = await removeAvatar();
    if (!r.ok) {
      toast(r.error || 'Couldn’t remove your photo');
      return;
    }
    home.profile = { ...(home.profile || {}), profile_picture: null };
    drawProfile();
    toast('Photo removed');
  });
  $('profile-form')?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const fullName = ($('profile-full-name')?.value ?? '').trim();
    const biography = ($('profile-bio')?.value ?? '').trim();
    const problem = fullNameError(fullName);
    if (problem) {
      toast(problem);
      return;
    }
    const r = await updateMe({ full_name: fullName, biography });
    if (!r.ok) {
      toast(r.error || 'Couldn’t save your profile');
      return;
    }
    home.profile = { ...(home.profile || {}), full_name: fullName, biography: biography || null };
    drawProfile();
    fillProfileForm();
    toast('Profile saved');
  });
  $('password-form')?.addEventListener('submit', (e) => {
    e.preventDefault();
    const problem = passwordFormError({
      current: $('password-current')?.value ?? '',
      next: $('password-new')?.value ?? '',
      again: $('password-again')?.value ?? '',
    });
    toast(problem || 'Changing your password — coming soon');
  });
  for (const b of document.querySelectorAll('[data-connect]')) {
    b.addEventListener('click', () => toast(`Connect ${b.dataset.connect} — coming soon`));
  }
  wirePlaceholders(document.querySelector('.home-section[data-section="account"]'));
}

// Buttons without a service behind them: a notice, or a second click within 4 s first.
function wirePlaceholders(root) {
  if (!root) return;
  for (const el of root.querySelectorAll('[data-soon]')) {
    el.addEventListener(el.type === 'checkbox' ? 'change' : 'click', () => {
      if (el.type === 'checkbox') el.checked = false;
      toast(el.dataset.soon);
    });
  }
  for (const el of root.querySelectorAll('[data-confirm-twice]')) {
    let armed = null;
    el.addEventListener('click', () => {
      if (armed) {
        clearTimeout(armed);
        armed = null;
        toast(el.dataset.confirmTwice);
        return;
      }
      toast('Click again to confirm');
      armed = setTimeout(() => { armed = null; }, CONFIRM_AGAIN_MS);
    });
  }
}

// --- Settings ---------------------------------------------------------------

function settingControl(row, value) {
  if (row.kind === 'dropdown') {
    const slot = make('span');
    slot.innerHTML = ddTrigger({ value, options: row.options, data: { setting: row.key } });
    return slot.firstElementChild;
  }
  if (row.kind === 'switch') {
    const label = make('label', 'switch');
    const input = make('input');
    input.type = 'checkbox';
    input.dataset.setting = row.key;
    input.checked = !!value;
    input.setAttribute('aria-label', row.label);
    label.append(input, make('span', 'slider'));
    return label;
  }
  const wrap = make('span', 'setting-number');
  const input = make('input');
  input.type = 'number';
  input.min = String(row.min);
  input.max = String(row.max);
  input.dataset.setting = row.key;
  input.value = String(value ?? '');
  input.setAttribute('aria-label', row.label);
  wrap.append(input, make('span', 'hint', row.unit));
  return wrap;
}

function drawSettings() {
  const holder = $('settings-cards');
  if (!holder) return;
  const cards = new Map();
  for (const row of SETTINGS) {
    if (!cards.has(row.card)) {
      const card = make('section', 'home-card');
      card.append(make('h2', '', row.card));
      cards.set(row.card, card);
    }
    const line = make('div', 'setting-row');
    line.append(make('span', 'setting-label', row.label), settingControl(row, home.settings[row.key]));
    cards.get(row.card).append(line);
  }
  holder.replaceChildren(...cards.values());
}

function settingChanged(key, value) {
  home.settings = { ...home.settings, [key]: value };
  writeSettings(home.settings);
  if (savedTimer) clearTimeout(savedTimer);
  savedTimer = setTimeout(() => {
    savedTimer = null;
    toast('Settings saved');
  }, SETTINGS_SAVED_MS);
}

function wireSettings() {
  home.settings = readSettings();
  drawSettings();
  const holder = $('settings-cards');
  if (!holder) return;
  holder.addEventListener('dd:change', (e) => {
    const trigger = e.target.closest('[data-setting]');
    if (!trigger) return;
    const value = e.detail.value;
    const chosen = (triggerOptions(trigger) || []).find((o) => o.value === value);
    const label = trigger.querySelector('.dd-label');
    if (label && chosen) label.textContent = chosen.label;
    settingChanged(trigger.dataset.setting, value);
  });
  holder.addEventListener('change', (e) => {
    const input = e.target.closest('input[data-setting]');
    if (!input) return;
    const row = SETTINGS.find((s) => s.key === input.dataset.setting);
    if (!row) return;
    if (row.kind === 'switch') {
      settingChanged(row.key, input.checked);
      return;
    }
    const value = settingNumber(row, input.value);
    input.value = String(value);
    settingChanged(row.key, value);
  });
}

// --- Feedback ---------------------------------------------------------------

function drawFeedback() {
  const allowance = feedbackAllowance(home.feedback);
  const left = $('feedback-left');
  if (left) left.textContent = allowance.line;
  const send = $('feedback-send');
  if (send && !send.dataset.busy) {
    send.disabled = allowance.disabled;
    send.textContent = allowance.label;
  }
  const history = $('feedback-history');
  const list = $('feedback-list');
  const items = home.feedback.items.slice(0, FEEDBACK_SHOWN);
  if (history) history.hidden = items.length === 0;
  if (list) {
    list.replaceChildren(...items.map((it) => {
      const li = make('li', 'feedback-item');
      const head = make('div', 'feedback-item-head');
      head.append(make('span', 'feedback-kind', String(it?.kind ?? '')), make('span', 'hint', feedbackTime(it?.created_at)));
      li.append(head, make('div', 'feedback-message', String(it?.message ?? '')));
      return li;
    }));
  }
}

/** Loads the feedback allowance and history, and draws them in any case. */
export async function loadFeedback() {
  if (!getAuth()) return;
  const r = await listFeedback();
  if (r.ok) home.feedback = feedbackStateFrom(r.data);
  drawFeedback();
}

function wireFeedback() {
  const slot = $('feedback-type-slot');
  if (slot) slot.innerHTML = ddTrigger({ value: 'Bug', options: FEEDBACK_KINDS.map((k) => opt(k, k)), data: { feedbackType: '1' } });
  slot?.addEventListener('dd:change', (e) => {
    const label = e.target.querySelector('.dd-label');
    if (label) label.textContent = e.detail.value;
  });
  const text = $('feedback-text');
  const count = $('feedback-count');
  const counter = () => {
    if (count) count.textContent = `${(text?.value ?? '').length} / ${FEEDBACK_MAX}`;
  };
  text?.addEventListener('input', counter);
  const send = $('feedback-send');
  send?.addEventListener('click', async () => {
    const message = (text?.value ?? '').trim();
    if (!message) {
      toast('Write a little something first');
      return;
    }
    const type = slot?.querySelector('.dd-trigger')?.getAttribute('data-dd-value') || 'Other';
    send.disabled = true;
    send.dataset.busy = '1';
    const r = await sendFeedback(type, message);
    delete send.dataset.busy;
    if (r.ok) {
      text.value = '';
      counter();
      toast('Thanks for your feedback!');
    } else {
      toast(r.error || 'Couldn’t send feedback');
    }
    await loadFeedback();
  });
  drawFeedback();
}

// --- Start ------------------------------------------------------------------

function wireLogout() {
  $('logout')?.addEventListener('click', async () => {
    const yes = await confirmModal({
      title: 'Log out?',
      message: 'You’ll need to sign in again to get back in.',
      confirmLabel: 'Log out',
      danger: true,
    });
    if (yes) logout();
  });
}

/** Starts the dashboard, in the order its parts depend on each other. */
export function startHome() {
  installToastGlobal();
  // Nothing here is for someone signed out: straight on to sign in.
  if (!getAuth()) {
    signIn();
    return;
  }
  wireSections();
  wireGrid();
  wireProjectFilter();
  loadProjects();
  wireImport();
  wireAccount();
  initDropdowns();
  renderRequests();
  wireSettings();
  wirePlaceholders(document.querySelector('.home-section[data-section="billing"]'));
  wireFeedback();
  wireNewProject();
  wireLogout();
  showSection(sectionFromHash(location.hash));
  loadProfile();
  initUpdates();
  watchServer({ detail: SERVER_DETAIL });
  // Claude Code's project tools are answered here while the dashboard is the open page.
  answerProjectTools({ changed: loadProjects, confirm: confirmModal });
  document.body.dataset.started = '1';
}

if (typeof document !== 'undefined' && document.getElementById?.('home') && document.body?.classList.contains('home-page')) startHome();
