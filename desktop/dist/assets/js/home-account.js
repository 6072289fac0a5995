// The dashboard's Account, Billing and Feedback sections and logging out:
// the profile (names, e-mail, photo, the profile form) wherever the page
// shows it, the rows with no service behind them (a notice, or a second
// click first), and feedback to the makers within its daily allowance.
import { confirmModal } from './confirm.js';
import { ddTrigger } from './dropdown.js';
import { $ } from './utils.js';
import { getMe, updateMe, uploadAvatar, removeAvatar } from './projects.js';
import { listFeedback, sendFeedback } from './feedback.js';
import { getAuth, logout, avatarSrc } from './session.js';
import {
  FEEDBACK_MAX, FEEDBACK_KINDS, feedbackTime, opt, avatarFileError, fullNameError, passwordFormError, feedbackAllowance,
  feedbackStateFrom,
} from './home-rules.js';
import { notify, make } from './home-view.js';

export const CONFIRM_AGAIN_MS = 4000;
export const FEEDBACK_SHOWN = 8;

// Module state for the page's life.
const home = {
  profile: null,
  feedback: feedbackStateFrom(null),
  avatarDraws: 0,
};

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

/** Wires the photo, the profile form and the Account section's rows without a service. */
export function wireAccount() {
  const change = $('photo-change');
  const input = $('photo-input');
  change?.addEventListener('click', () => input?.click());
  input?.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (!file) return;
    const problem = avatarFileError(file);
    if (problem) {
      notify(problem);
      return;
    }
    change.disabled = true;
    const r = await uploadAvatar(file);
    change.disabled = false;
    if (!r.ok) {
      notify(r.error || 'Couldn’t update your photo');
      return;
    }
    home.profile = { ...(home.profile || {}), profile_picture: r.data?.profile_picture ?? null };
    drawProfile();
    notify('Photo updated');
  });
  $('photo-remove')?.addEventListener('click', async () => {
    const r = await removeAvatar();
    if (!r.ok) {
      notify(r.error || 'Couldn’t remove your photo');
      return;
    }
    home.profile = { ...(home.profile || {}), profile_picture: null };
    drawProfile();
    notify('Photo removed');
  });
  $('profile-form')?.addEventListener('submit', async (e) => {
    e.preventDefault();
    const fullName = ($('profile-full-name')?.value ?? '').trim();
    const biography = ($('profile-bio')?.value ?? '').trim();
    const problem = fullNameError(fullName);
    if (problem) {
      notify(problem);
      return;
    }
    const r = await updateMe({ full_name: fullName, biography });
    if (!r.ok) {
      notify(r.error || 'Couldn’t save your profile');
      return;
    }
    home.profile = { ...(home.profile || {}), full_name: fullName, biography: biography || null };
    drawProfile();
    fillProfileForm();
    notify('Profile saved');
  });
  $('password-form')?.addEventListener('submit', (e) => {
    e.preventDefault();
    const problem = passwordFormError({
      current: $('password-current')?.value ?? '',
      next: $('password-new')?.value ?? '',
      again: $('password-again')?.value ?? '',
    });
    notify(problem || 'Changing your password — coming soon');
  });
  for (const b of document.querySelectorAll('[data-connect]')) {
    b.addEventListener('click', () => notify(`Connect ${b.dataset.connect} — coming soon`));
  }
  wirePlaceholders(document.querySelector('.home-section[data-section="account"]'));
}

/** Buttons under `root` (none when null) without a service behind them: a notice, or a second click within 4 s first. */
export function wirePlaceholders(root) {
  if (!root) return;
  for (const el of root.querySelectorAll('[data-soon]')) {
    el.addEventListener(el.type === 'checkbox' ? 'change' : 'click', () => {
      if (el.type === 'checkbox') el.checked = false;
      notify(el.dataset.soon);
    });
  }
  for (const el of root.querySelectorAll('[data-confirm-twice]')) {
    let armed = null;
    el.addEventListener('click', () => {
      if (armed) {
        clearTimeout(armed);
        armed = null;
        notify(el.dataset.confirmTwice);
        return;
      }
      notify('Click again to confirm');
      armed = setTimeout(() => { armed = null; }, CONFIRM_AGAIN_MS);
    });
  }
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

/** Wires the feedback type, text counter and send button, and draws the allowance. */
export function wireFeedback() {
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
      notify('Write a little something first');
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
      notify('Thanks for your feedback!');
    } else {
      notify(r.error || 'Couldn’t send feedback');
    }
    await loadFeedback();
  });
  drawFeedback();
}

/** "Logout", asked first. */
export function wireLogout() {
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
