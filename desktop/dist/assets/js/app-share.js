// The share dialog: invitations by e-mail with a role, the people with
// access (with answers to access requests, role changes and removal), and
// the owner's public view link. Roles are lower case in the page and
// capitalised on the wire. Every failure is a toast with the service's own
// text, else a fixed one; the dialog stays usable.
import {
  listCollaborators, inviteCollaborator, respondInvite, setCollaboratorRole, removeCollaborator, setPublicLink,
} from './projects.js';
import { ddTrigger } from './dropdown.js';
import { $, showToast } from './utils.js';
import {
  ROLE_OPTIONS, wireRole, pageRole, peopleRows, badgeText, isRequestRow, emailLetter, publicLink,
} from './app-rules.js';

export const SHARE_TEXTS = Object.freeze({
  saveFirst: 'Save this project before inviting',
  saveToInvite: 'Save this project to invite collaborators.',
  loading: 'Loading…',
  loadFailed: 'Couldn’t load collaborators',
  inviteFailed: 'Couldn’t send the invitation',
  roleFailed: 'Couldn’t change role',
  requestFailed: 'Couldn’t update the request',
  removeFailed: 'Couldn’t remove collaborator',
  linkFailed: 'Couldn’t change the public link',
  linkOn: 'Public link is on — anyone with it can view',
  linkOff: 'Public link turned off',
  copied: 'Link copied',
  copyByHand: 'Press Ctrl+C to copy',
  granted: 'Access granted',
  declined: 'Request declined',
  removed: 'Collaborator removed',
});

// The bound project as the editor's boot left it: id, role and public token.
const share = { project: () => ({ id: null, role: null, publicToken: null }), setPublicToken: () => {}, drawn: 0 };

function roleTrigger(value, data = {}) {
  return ddTrigger({ value, options: ROLE_OPTIONS, data, triggerClass: 'share-role' });
}

function setTriggerLabel(trigger, value) {
  const opt = ROLE_OPTIONS.find((o) => o.value === value);
  const label = trigger.querySelector('.dd-label');
  if (label && opt) label.textContent = opt.label;
}

function resetRolePicker() {
  const slot = $('share-role-slot');
  if (slot) slot.innerHTML = roleTrigger('editor', { shareRole: 'invite' });
}

/** Draws the public link section: only for the owner of a bound project. */
export function drawPublicSection() {
  const section = $('share-public');
  if (!section) return;
  const { id, role, publicToken } = share.project();
  section.hidden = !(id && role === 'Owner');
  if (section.hidden) return;
  const toggle = $('share-public-on');
  const row = $('share-public-row');
  const field = $('share-public-url');
  toggle.checked = !!publicToken;
  toggle.disabled = false;
  row.hidden = !publicToken;
  if (field) field.value = publicToken ? publicLink(globalThis.window?.projectDomain, location.origin, publicToken) : '';
}

function personRow(doc, rec) {
  const row = doc.createElement('div');
  row.className = 'share-person';
  row.dataset.record = String(rec.uuid ?? '');
  const avatar = doc.createElement('span');
  avatar.className = 'share-avatar';
  avatar.textContent = emailLetter(rec.email_address);
  const email = doc.createElement('span');
  email.className = 'share-email';
  email.textContent = String(rec.email_address ?? '');
  const badge = doc.createElement('span');
  badge.className = 'share-badge';
  badge.textContent = badgeText(rec);
  row.append(avatar, email, badge);
  if (isRequestRow(rec)) {
    for (const [label, status] of [['Decline', 'Declined'], ['Accept', 'Accepted']]) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = status === 'Accepted' ? 'btn btn-primary share-answer' : 'btn share-answer';
      b.dataset.answer = status;
      b.textContent = label;
      row.append(b);
    }
  } else {
    const slot = doc.createElement('span');
    slot.className = 'share-role-cell';
    slot.innerHTML = roleTrigger(pageRole(rec.role), { record: rec.uuid ?? '' });
    const remove = doc.createElement('button');
    remove.type = 'button';
    remove.className = 'icon-btn share-remove';
    remove.title = 'Remove';
    remove.setAttribute('aria-label', 'Remove');
    remove.textContent = '×';
    row.append(slot, remove);
  }
  return row;
}

/** Draws the people list (for a bound project: "Loading…", then the service's list). */
export async function drawPeople() {
  const section = $('share-people');
  const list = $('share-people-list');
  if (!section || !list) return;
  const { id } = share.project();
  const doc = list.ownerDocument;
  const note = (text) => {
    const p = doc.createElement('p');
    p.className = 'modal-note';
    p.textContent = text;
    list.replaceChildren(p);
    section.hidden = false;
  };
  if (!id) {
    note(SHARE_TEXTS.saveToInvite);
    return;
  }
  const mine = ++share.drawn;
  note(SHARE_TEXTS.loading);
  const r = await listCollaborators(id);
  if (mine !== share.drawn) return;
  if (!r.ok) {
    note(r.error || SHARE_TEXTS.loadFailed);
    return;
  }
  const rows = peopleRows(r.data);
  section.hidden = rows.length === 0;
  list.replaceChildren(...rows.map((rec) => personRow(doc, rec)));
}

/** Opens the dialog: the role picker back on Editor, both sections drawn, the e-mail field focused. */
export function openShare() {
  const modal = $('share-modal');
  if (!modal) return;
  modal.hidden = false;
  resetRolePicker();
  drawPublicSection();
  drawPeople();
  $('share-email')?.focus();
}

async function invite(e) {
  e.preventDefault();
  const field = $('share-email');
  const email = String(field?.value ?? '').trim();
  if (!email) return;
  const { id } = share.project();
  if (!id) {
    showToast(SHARE_TEXTS.saveFirst);
    return;
  }
  const picker = $('share-role-slot')?.querySelector('.dd-trigger');
  const role = wireRole(picker?.getAttribute('data-dd-value'));
  const r = await inviteCollaborator(id, email, role);
  if (!r.ok) {
    showToast(r.error || SHARE_TEXTS.inviteFailed);
    return;
  }
  field.value = '';
  resetRolePicker();
  drawPeople();
  showToast(`Invitation sent to ${email} as ${role}`);
}

async function onRolePick(e) {
  const trigger = e.target.closest?.('.dd-trigger');
  if (!trigger) return;
  const value = e.detail?.value ?? trigger.getAttribute('data-dd-value');
  setTriggerLabel(trigger, value);
  const recordId = trigger.getAttribute('data-record');
  if (!recordId) return;
  const { id } = share.project();
  const rec = trigger.closest('.share-person');
  const email = rec?.querySelector('.share-email')?.textContent || 'Member';
  const role = wireRole(value);
  const r = await setCollaboratorRole(id, recordId, role);
  if (r.ok) {
    showToast(`${email} is now ${role}`);
  } else {
    showToast(r.error || SHARE_TEXTS.roleFailed);
    drawPeople();
  }
}

async function onPeopleClick(e) {
  const row = e.target.closest?.('.share-person');
  if (!row) return;
  const { id } = share.project();
  const answer = e.target.closest('.share-answer')?.dataset.answer;
  if (answer) {
    const r = await respondInvite(id, row.dataset.record, answer);
    if (r.ok) {
      showToast(answer === 'Accepted' ? SHARE_TEXTS.granted : SHARE_TEXTS.declined);
      drawPeople();
    } else {
      showToast(r.error || SHARE_TEXTS.requestFailed);
    }
    return;
  }
  if (e.target.closest('.share-remove')) {
    const r = await removeCollaborator(id, row.dataset.record);
    if (r.ok) {
      showToast(SHARE_TEXTS.removed);
      drawPeople();
    } else {
      showToast(r.error || SHARE_TEXTS.removeFailed);
    }
  }
}

async function onPublicToggle() {
  const toggle = $('share-public-on');
  const { id } = share.project();
  if (!toggle || !id) return;
  const on = toggle.checked;
  toggle.disabled = true;
  const r = await setPublicLink(id, on);
  if (r.ok) {
    const token = typeof r.data?.public_token === 'string' && r.data.public_token ? r.data.public_token : null;
    share.setPublicToken(token);
    showToast(token ? SHARE_TEXTS.linkOn : SHARE_TEXTS.linkOff);
  } else {
    showToast(r.error || SHARE_TEXTS.linkFailed);
  }
  drawPublicSection();
}

async function copyLink() {
  const field = $('share-public-url');
  if (!field) return;
  try {
    await navigator.clipboard.writeText(field.value);
    showToast(SHARE_TEXTS.copied);
  } catch {
    field.focus();
    field.select();
    showToast(SHARE_TEXTS.copyByHand);
  }
}

/**
 * Wires the dialog once. `project()` answers the bound project {id, role,
 * publicToken}; `setPublicToken(token)` keeps a changed public token.
 */
export function initShare({ project, setPublicToken }) {
  const modal = $('share-modal');
  if (!modal || modal.dataset.wired) return;
  modal.dataset.wired = '1';
  share.project = project;
  share.setPublicToken = setPublicToken;
  $('profile-share')?.addEventListener('click', () => openShare());
  $('share-form')?.addEventListener('submit', invite);
  modal.addEventListener('dd:change', onRolePick);
  $('share-people-list')?.addEventListener('click', onPeopleClick);
  $('share-public-on')?.addEventListener('change', onPublicToggle);
  $('share-public-copy')?.addEventListener('click', copyLink);
  // Closing resets the form; the role picker goes back to Editor with it.
  modal.addEventListener('reset', () => resetRolePicker(), true);
}
