// Sign-in page: sign in with e-mail and password, sign up and verify the
// e-mail with a 6-digit code, reset a forgotten password in three steps, or
// sign in with Google or GitHub through the system browser (the desktop side
// waits for the browser and hands back a token, which is exchanged here for a
// session). Every flow ends in `completeAuth`: the session is stored and the
// page goes on to the dashboard, or to the `next` path when it is one of this
// origin's own.
//
// The top of the file is pure (rules and texts, run under node --test); the
// page is built and wired only by `startAuth`.
import { Fetcher } from './fetcher.js';
import { getAuth, setAuth, clearAuth } from './session.js';
import { getMe } from './projects.js';
import { watchServer } from './server-status.js';
import { brandMark } from './utils.js';

export const DASHBOARD = '/dashboard.html';
export const CODE_LENGTH = 6;
export const MIN_PASSWORD = 6;
/** Longest failure text the banner shows, in characters. */
export const MAX_BANNER_CHARS = 200;

export const TEXTS = Object.freeze({
  requestFailed: 'Request failed. Please try again.',
  needCredentials: 'Email and password are required.',
  needName: 'Please enter your name.',
  shortPassword: 'Password must be at least 6 characters.',
  twoFactor: 'Two-factor sign-in isn’t supported here yet.',
  fullCode: 'Enter the full 6-digit code.',
  signUpExpired: 'Your session expired — please sign up again.',
  resendNoAccount: 'Start by creating an account first.',
  codeSent: 'A new code is on its way.',
  needEmail: 'Enter your email address.',
  mismatch: 'Passwords don’t match.',
  resetNoAccount: 'Start the reset from your email again.',
  passwordUpdated: 'Password updated — sign in with your new password.',
  signingIn: 'Signing you in…',
  // Stands for a failure that came without words.
  noReason: 'The sign-in didn’t finish — please try again.',
});

export const MODES = Object.freeze({
  signin: {
    title: 'Welcome back',
    line: 'Sign in to your account to continue.',
    button: 'Sign in',
    busy: 'Signing in…',
    footer: 'Don’t have an account?',
    other: 'signup',
    otherLabel: 'Sign up',
    autocomplete: 'current-password',
  },
  signup: {
    title: 'Create your account',
    line: 'Start designing in minutes.',
    button: 'Sign up',
    busy: 'Creating account…',
    footer: 'Already have an account?',
    other: 'signin',
    otherLabel: 'Sign in',
    autocomplete: 'new-password',
  },
});

export const RESET_STEPS = Object.freeze({
  request: { title: 'Reset password', line: 'Enter your email and we’ll send you a reset code.' },
  code: { title: 'Check your email' },
  new: { title: 'Set a new password', line: 'Choose a new password for your account.' },
});

export const PROVIDERS = Object.freeze(['Google', 'GitHub']);

// A control character (C0, DEL, C1) or white space anywhere: address parsers
// drop tabs and line breaks, so "/\t/evil.example" would leave the origin.
const UNSAFE_CHAR = /[\u0000-\u001f\u007f-\u009f\s]/u;
const OWN_PATH = /^\/(?![/\\])/;

/**
 * True when `next` is a path of this origin: one leading "/" followed by
 * neither "/" nor "\" (browsers read both as the start of another host), and
 * no control character or white space anywhere.
 */
export function isOwnPath(next) {
  return typeof next === 'string' && OWN_PATH.test(next) && !UNSAFE_CHAR.test(next);
}

/** Where to go after signing in: the query's `next` when it is an own path, else the dashboard. */
export function nextPath(search) {
  let next = null;
  try {
    next = new URLSearchParams(search || '').get('next');
  } catch {
    next = null;
  }
  return isOwnPath(next) ? next : DASHBOARD;
}

/** The five session fields the pages keep, taken from a sign-in reply. */
export function sessionFrom(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  return {
    access_token: p.access_token,
    access_token_valid_till: p.access_token_valid_till,
    refresh_token: p.refresh_token,
    user_id: p.user_id,
    role: p.role,
  };
}

/** The text a failed service call shows: the service's own words, else a fixed sentence. */
export function failureText(result) {
  const e = result && result.error;
  return typeof e === 'string' && e.trim() ? e : TEXTS.requestFailed;
}

/**
 * A failure from the desktop side as banner text: text only, at most
 * MAX_BANNER_CHARS characters ("…" marks a cut), a fixed sentence when it is
 * not text, empty or only white space.
 */
export function bannerText(value) {
  if (typeof value !== 'string' || !value.trim()) return TEXTS.noReason;
  const chars = Array.from(value);
  return chars.length > MAX_BANNER_CHARS ? `${chars.slice(0, MAX_BANNER_CHARS).join('')}…` : value;
}

/** The first digit of a box's value, or "" when it has none. */
export function firstDigit(value) {
  const m = /[0-9]/.exec(String(value ?? ''));
  return m ? m[0] : '';
}

/** The digits of pasted text, at most `boxes` of them. */
export function pastedDigits(text, boxes = CODE_LENGTH) {
  return (String(text ?? '').match(/[0-9]/g) || []).slice(0, boxes);
}

/** "<provider> sign-in works in the Brimvale desktop app." */
export const desktopOnlyText = (provider) => `${provider} sign-in works in the Brimvale desktop app.`;
/** "Finish signing in with <provider> in your browser…" */
export const browserWaitText = (provider) => `Finish signing in with ${provider} in your browser…`;

// ---------------------------------------------------------------------------
// The page.

function el(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'className') node.className = value;
    else if (key === 'hidden') node.hidden = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

function field(doc, id, label, type, autocomplete) {
  const input = el(doc, 'input', { id, name: id, type, autocomplete });
  const wrap = el(doc, 'div', { className: 'auth-field', id: `${id}-field` }, [el(doc, 'label', { for: id, text: label }), input]);
  return { wrap, input };
}

function codeBoxes(doc, prefix) {
  const boxes = [];
  for (let i = 0; i < CODE_LENGTH; i += 1) {
    boxes.push(el(doc, 'input', { id: `${prefix}-${i}`, type: 'text', inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: '1', 'aria-label': `Digit ${i + 1}` }));
  }
  return { row: el(doc, 'div', { className: 'auth-code' }, boxes), boxes };
}

/** Builds the card with its three views into `root` (replacing what was there); returns the parts by name. */
export function renderAuthPage(root) {
  const doc = root.ownerDocument;
  const p = {};
  p.title = el(doc, 'h1', { id: 'auth-title', className: 'auth-title' });
  p.line = el(doc, 'p', { id: 'auth-line', className: 'auth-line' });
  p.banner = el(doc, 'div', { id: 'auth-banner', className: 'auth-banner', role: 'status', hidden: true });

  // Credentials view.
  p.tabSignin = el(doc, 'button', { type: 'button', id: 'auth-tab-signin', className: 'auth-tab', text: 'Sign in' });
  p.tabSignup = el(doc, 'button', { type: 'button', id: 'auth-tab-signup', className: 'auth-tab', text: 'Sign up' });
  const name = field(doc, 'auth-name', 'Name', 'text', 'name');
  const email = field(doc, 'auth-email', 'Email', 'email', 'email');
  const password = field(doc, 'auth-password', 'Password', 'password', 'current-password');
  Object.assign(p, { nameField: name.wrap, name: name.input, email: email.input, password: password.input });
  p.forgot = el(doc, 'a', { href: '#', id: 'auth-forgot', className: 'auth-link auth-forgot', text: 'Forgot password?' });
  p.submit = el(doc, 'button', { type: 'submit', id: 'auth-submit', className: 'btn btn-primary auth-submit' });
  p.social = PROVIDERS.map((provider) =>
    el(doc, 'button', { type: 'button', id: `auth-${provider.toLowerCase()}`, className: 'btn auth-provider', 'data-provider': provider }, [
      el(doc, 'img', { src: `/assets/icons/${provider.toLowerCase()}.svg`, alt: '' }),
      doc.createTextNode(provider),
    ]),
  );
  p.footText = el(doc, 'span', { id: 'auth-foot-text' });
  p.footLink = el(doc, 'a', { href: '#', id: 'auth-switch', className: 'auth-link' });
  p.form = el(doc, 'form', { id: 'auth-form', className: 'auth-form', novalidate: '' }, [
    name.wrap, email.wrap, password.wrap, p.forgot, p.submit,
  ]);
  p.credentials = el(doc, 'section', { id: 'auth-credentials', className: 'auth-view' }, [
    el(doc, 'div', { className: 'auth-tabs', role: 'tablist' }, [p.tabSignin, p.tabSignup]),
    p.form,
    el(doc, 'div', { className: 'auth-divider', text: 'or continue with' }),
    el(doc, 'div', { className: 'auth-social' }, p.social),
    el(doc, 'p', { className: 'auth-foot' }, [p.footText, doc.createTextNode(' '), p.footLink]),
  ]);

  // E-mail verification view.
  const verifyCode = codeBoxes(doc, 'auth-verify-digit');
  p.verifyBoxes = verifyCode.boxes;
  p.verifySubmit = el(doc, 'button', { type: 'submit', id: 'auth-verify-submit', className: 'btn btn-primary auth-submit', text: 'Verify email' });
  p.verifyResend = el(doc, 'a', { href: '#', id: 'auth-verify-resend', className: 'auth-link', text: 'Resend' });
  p.verifyBack = el(doc, 'a', { href: '#', id: 'auth-verify-back', className: 'auth-link', text: '← Back' });
  p.verifyForm = el(doc, 'form', { id: 'auth-verify-form', className: 'auth-form', novalidate: '' }, [verifyCode.row, p.verifySubmit]);
  p.verify = el(doc, 'section', { id: 'auth-verify', className: 'auth-view', hidden: true }, [
    p.verifyForm,
    el(doc, 'p', { className: 'auth-foot' }, [doc.createTextNode('Didn’t get a code? '), p.verifyResend]),
    el(doc, 'p', { className: 'auth-foot' }, [p.verifyBack]),
  ]);

  // Reset view: three steps.
  const resetEmail = field(doc, 'auth-reset-email', 'Email', 'email', 'email');
  p.resetEmail = resetEmail.input;
  p.resetRequestSubmit = el(doc, 'button', { type: 'submit', id: 'auth-reset-send', className: 'btn btn-primary auth-submit', text: 'Send reset code' });
  p.resetRequest = el(doc, 'form', { id: 'auth-reset-request', className: 'auth-form', novalidate: '' }, [resetEmail.wrap, p.resetRequestSubmit]);
  const resetCode = codeBoxes(doc, 'auth-reset-digit');
  p.resetBoxes = resetCode.boxes;
  p.resetCodeSubmit = el(doc, 'button', { type: 'submit', id: 'auth-reset-verify', className: 'btn btn-primary auth-submit', text: 'Verify code' });
  p.resetCode = el(doc, 'form', { id: 'auth-reset-code', className: 'auth-form', novalidate: '', hidden: true }, [resetCode.row, p.resetCodeSubmit]);
  const newPassword = field(doc, 'auth-new-password', 'New password', 'password', 'new-password');
  const confirmPassword = field(doc, 'auth-confirm-password', 'Confirm password', 'password', 'new-password');
  Object.assign(p, { newPassword: newPassword.input, confirmPassword: confirmPassword.input });
  p.mismatch = el(doc, 'p', { id: 'auth-mismatch', className: 'auth-inline-error', text: TEXTS.mismatch, hidden: true });
  p.resetNewSubmit = el(doc, 'button', { type: 'submit', id: 'auth-reset-save', className: 'btn btn-primary auth-submit', text: 'Reset password' });
  p.resetNew = el(doc, 'form', { id: 'auth-reset-new', className: 'auth-form', novalidate: '', hidden: true }, [
    newPassword.wrap, confirmPassword.wrap, p.mismatch, p.resetNewSubmit,
  ]);
  p.resetResend = el(doc, 'a', { href: '#', id: 'auth-reset-resend', className: 'auth-link', text: 'Resend' });
  p.resetResendFoot = el(doc, 'p', { className: 'auth-foot', hidden: true }, [doc.createTextNode('Didn’t get a code? '), p.resetResend]);
  p.resetBack = el(doc, 'a', { href: '#', id: 'auth-reset-back', className: 'auth-link', text: '← Back to sign in' });
  p.reset = el(doc, 'section', { id: 'auth-reset', className: 'auth-view', hidden: true }, [
    p.resetRequest, p.resetCode, p.resetNew, p.resetResendFoot, el(doc, 'p', { className: 'auth-foot' }, [p.resetBack]),
  ]);

  const card = el(doc, 'div', { className: 'auth-card' }, [
    brandMark(doc, 'auth-head'), p.title, p.line, p.banner, p.credentials, p.verify, p.reset,
  ]);
  root.replaceChildren(card);
  return p;
}

const defaultGo = (url) => location.assign(url);

/**
 * Wires the page in `root`. `api` is the desktop page API (absent in a plain
 * browser), `go` navigates, `search` is the address's query. Returns the
 * parts for tests.
 */
export function initAuth(root, { api = globalThis.desktopApi, go = defaultGo, search = '' } = {}) {
  const p = renderAuthPage(root);
  const doc = root.ownerDocument;
  let mode = 'signin';
  let verifyUserId = null;
  let resetUserId = null;
  let resetSecret = null;
  let socialAttempt = 0;

  const hideBanner = () => {
    p.banner.hidden = true;
    p.banner.textContent = '';
  };
  const showBanner = (text, kind = 'error') => {
    p.banner.className = `auth-banner ${kind}`;
    p.banner.textContent = text;
    p.banner.hidden = false;
  };

  // Runs `work` with `button` disabled and showing `label`; the label comes back after.
  async function busy(button, label, work) {
    const before = button.textContent;
    button.disabled = true;
    button.textContent = label || 'Please wait…';
    try {
      return await work();
    } finally {
      button.disabled = false;
      button.textContent = before;
    }
  }

  const post = (endpoint, body) => Fetcher.post({ endpoint: `/v1/auth${endpoint}`, body, showError: false });

  function completeAuth(payload) {
    setAuth(sessionFrom(payload));
    go(nextPath(search));
  }

  function setLine(prefix, email) {
    p.line.replaceChildren(doc.createTextNode(prefix), el(doc, 'b', { text: email }), doc.createTextNode('.'));
  }

  function showView(view) {
    hideBanner();
    for (const v of [p.credentials, p.verify, p.reset]) v.hidden = v !== view;
  }

  function setMode(next) {
    mode = next;
    const m = MODES[next];
    showView(p.credentials);
    p.tabSignin.classList.toggle('active', next === 'signin');
    p.tabSignup.classList.toggle('active', next === 'signup');
    p.tabSignin.setAttribute('aria-selected', String(next === 'signin'));
    p.tabSignup.setAttribute('aria-selected', String(next === 'signup'));
    p.title.textContent = m.title;
    p.line.textContent = m.line;
    p.submit.textContent = m.button;
    p.footText.textContent = m.footer;
    p.footLink.textContent = m.otherLabel;
    p.password.setAttribute('autocomplete', m.autocomplete);
    p.nameField.hidden = next !== 'signup';
    p.forgot.hidden = next !== 'signin';
  }

  function clearBoxes(boxes) {
    for (const b of boxes) {
      b.value = '';
      b.classList.remove('filled');
    }
    boxes[0].focus();
  }
  const codeOf = (boxes) => boxes.map((b) => b.value).join('');

  function wireBoxes(boxes) {
    boxes.forEach((box, i) => {
      box.addEventListener('input', () => {
        box.value = firstDigit(box.value);
        box.classList.toggle('filled', box.value !== '');
        if (box.value && i + 1 < boxes.length) boxes[i + 1].focus();
      });
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Backspace' && !box.value && i > 0) boxes[i - 1].focus();
      });
      box.addEventListener('paste', (e) => {
        e.preventDefault();
        const digits = pastedDigits(e.clipboardData?.getData('text') ?? '', boxes.length);
        if (!digits.length) return;
        digits.forEach((d, k) => {
          boxes[k].value = d;
          boxes[k].classList.add('filled');
        });
        boxes[Math.min(digits.length, boxes.length - 1)].focus();
      });
    });
  }

  function showResetStep(step) {
    showView(p.reset);
    p.resetRequest.hidden = step !== 'request';
    p.resetCode.hidden = step !== 'code';
    p.resetNew.hidden = step !== 'new';
    p.resetResendFoot.hidden = step !== 'code';
    p.mismatch.hidden = true;
    p.title.textContent = RESET_STEPS[step].title;
    if (step === 'code') setLine('Enter the 6-digit code we sent to ', p.resetEmail.value.trim());
    else p.line.textContent = RESET_STEPS[step].line;
  }

  // Sign in or sign up.
  p.form.addEventListener('submit', async (e) => {
    e.preventDefault();
    hideBanner();
    const email = p.email.value.trim();
    const password = p.password.value;
    if (!email || !password) return showBanner(TEXTS.needCredentials);
    if (mode === 'signup') {
      const fullName = p.name.value.trim();
      if (!fullName) return showBanner(TEXTS.needName);
      if (Array.from(password).length < MIN_PASSWORD) return showBanner(TEXTS.shortPassword);
      const r = await busy(p.submit, MODES.signup.busy, () =>
        post('/sign-up', { full_name: fullName, email_address: email, password, confirm_password: password }),
      );
      if (!r.ok) return showBanner(failureText(r));
      verifyUserId = r.data?.user_id ?? null;
      showView(p.verify);
      p.title.textContent = 'Verify your email';
      setLine('Enter the 6-digit code we sent to ', email || 'your email');
      clearBoxes(p.verifyBoxes);
      return undefined;
    }
    const r = await busy(p.submit, MODES.signin.busy, () => post('/sign-in', { email_or_username: email, password }));
    if (!r.ok) return showBanner(failureText(r));
    if (!r.data?.auth_payload) return showBanner(TEXTS.twoFactor);
    return completeAuth(r.data.auth_payload);
  });

  p.tabSignin.addEventListener('click', () => setMode('signin'));
  p.tabSignup.addEventListener('click', () => setMode('signup'));
  p.footLink.addEventListener('click', (e) => {
    e.preventDefault();
    setMode(MODES[mode].other);
  });

  // E-mail verification.
  wireBoxes(p.verifyBoxes);
  p.verifyForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    hideBanner();
    const code = codeOf(p.verifyBoxes);
    if (code.length < CODE_LENGTH) return showBanner(TEXTS.fullCode);
    if (!verifyUserId) return showBanner(TEXTS.signUpExpired);
    const r = await busy(p.verifySubmit, 'Verifying…', () => post('/validate-email', { user_id: verifyUserId, verification_code: code }));
    if (!r.ok) return showBanner(failureText(r));
    return completeAuth(r.data);
  });
  let resending = false;
  p.verifyResend.addEventListener('click', async (e) => {
    e.preventDefault();
    if (resending) return;
    hideBanner();
    if (!verifyUserId) return showBanner(TEXTS.resendNoAccount);
    resending = true;
    try {
      const r = await post('/resend-verification-code', { user_id: verifyUserId });
      if (!r.ok) return showBanner(failureText(r));
      clearBoxes(p.verifyBoxes);
      showBanner(TEXTS.codeSent, 'success');
    } finally {
      resending = false;
    }
    return undefined;
  });
  p.verifyBack.addEventListener('click', (e) => {
    e.preventDefault();
    setMode('signup');
  });

  // Forgot password.
  p.forgot.addEventListener('click', (e) => {
    e.preventDefault();
    const typed = p.email.value.trim();
    if (typed) p.resetEmail.value = typed;
    showResetStep('request');
  });
  p.resetRequest.addEventListener('submit', async (e) => {
    e.preventDefault();
    hideBanner();
    const email = p.resetEmail.value.trim();
    if (!email) return showBanner(TEXTS.needEmail);
    const r = await busy(p.resetRequestSubmit, 'Sending…', async () => {
      const user = await Fetcher.get({ endpoint: `/v1/auth/user/${encodeURIComponent(email)}`, showError: false });
      if (!user.ok) return user;
      resetUserId = user.data?.user_id ?? null;
      resetSecret = null;
      return post('/forgot-password', { user_id: resetUserId });
    });
    if (!r.ok) return showBanner(failureText(r));
    showResetStep('code');
    clearBoxes(p.resetBoxes);
    return undefined;
  });
  wireBoxes(p.resetBoxes);
  p.resetCode.addEventListener('submit', async (e) => {
    e.preventDefault();
    hideBanner();
    const code = codeOf(p.resetBoxes);
    if (code.length < CODE_LENGTH) return showBanner(TEXTS.fullCode);
    const r = await busy(p.resetCodeSubmit, 'Verifying…', () => post('/verify-reset-code', { user_id: resetUserId, validation_code: code }));
    if (!r.ok) return showBanner(failureText(r));
    resetSecret = r.data?.secret_key ?? null;
    showResetStep('new');
    p.newPassword.focus();
    return undefined;
  });
  p.resetNew.addEventListener('submit', async (e) => {
    e.preventDefault();
    hideBanner();
    const next = p.newPassword.value;
    const confirm = p.confirmPassword.value;
    p.mismatch.hidden = Boolean(next && confirm && next === confirm);
    if (!p.mismatch.hidden) return undefined;
    const r = await busy(p.resetNewSubmit, 'Saving…', () =>
      post('/reset-password', { user_id: resetUserId, secret_key: resetSecret, new_password: next, confirm_password: confirm }),
    );
    if (!r.ok) return showBanner(failureText(r));
    resetUserId = null;
    resetSecret = null;
    p.newPassword.value = '';
    p.confirmPassword.value = '';
    setMode('signin');
    p.line.textContent = TEXTS.passwordUpdated;
    return undefined;
  });
  let resendingReset = false;
  p.resetResend.addEventListener('click', async (e) => {
    e.preventDefault();
    if (resendingReset) return;
    hideBanner();
    if (!resetUserId) return showBanner(TEXTS.resetNoAccount);
    resendingReset = true;
    try {
      const r = await post('/forgot-password', { user_id: resetUserId });
      if (!r.ok) return showBanner(failureText(r));
      clearBoxes(p.resetBoxes);
      showBanner(TEXTS.codeSent, 'success');
    } finally {
      resendingReset = false;
    }
    return undefined;
  });
  p.resetBack.addEventListener('click', (e) => {
    e.preventDefault();
    setMode('signin');
  });

  // Google and GitHub through the system browser.
  async function socialSignIn(provider, button) {
    hideBanner();
    if (!api?.core?.invoke) return showBanner(desktopOnlyText(provider), 'info');
    socialAttempt += 1;
    const attempt = socialAttempt;
    const current = () => attempt === socialAttempt;
    try {
      await api.core.invoke('social_sign_in_cancel');
    } catch {
      // Nothing was waiting, or the host refused; the new wait replaces any old one anyway.
    }
    if (!current()) return undefined;
    for (const b of p.social) b.classList.toggle('waiting', b === button);
    showBanner(browserWaitText(provider), 'info');
    try {
      const domain = (typeof window !== 'undefined' && window.projectDomain) || location.origin;
      let token;
      try {
        token = await api.core.invoke('social_sign_in', { provider, domain });
      } catch (err) {
        if (!current()) return undefined;
        if (err === 'cancelled') return hideBanner();
        return showBanner(bannerText(err));
      }
      if (!current()) return undefined;
      if (typeof token !== 'string' || !token) return showBanner(TEXTS.noReason);
      showBanner(TEXTS.signingIn, 'info');
      const r = await post('/social-login', { provider, token });
      if (!current()) return undefined;
      if (!r.ok) return showBanner(failureText(r));
      return completeAuth(r.data);
    } finally {
      if (current()) button.classList.remove('waiting');
    }
  }
  for (const button of p.social) {
    button.addEventListener('click', () => socialSignIn(button.dataset.provider, button));
  }

  setMode('signin');
  return p;
}

/**
 * A stored session skips the page once the service still accepts it (a
 * refresh counts); one it refuses is forgotten so the page stays, and a
 * service that cannot be reached leaves the page to its server watch.
 * Resolves true when it went on.
 */
export async function skipWhenSignedIn({ go = defaultGo, search = '' } = {}) {
  if (!getAuth()?.access_token) return false;
  const me = await getMe();
  if (me.ok) {
    go(nextPath(search));
    return true;
  }
  if (me.status === 401) clearAuth();
  return false;
}

/** Starts the page: a stored session goes straight on; otherwise the form in sign-in mode and the server watch. */
export async function startAuth(doc = document) {
  const root = doc.getElementById('auth');
  if (!root) return;
  const search = location.search;
  if (await skipWhenSignedIn({ search })) return;
  initAuth(root, { search });
  watchServer();
}

if (typeof document !== 'undefined' && document.getElementById?.('auth')) startAuth();
