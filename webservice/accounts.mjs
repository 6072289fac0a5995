// Accounts: sign-up with an e-mail code, sign-in, token refresh and sign-out,
// password reset, social sign-in grants, and the person's own profile.
// Passwords go through scrypt; tokens and codes are stored only as hashes.
//
// A sign-up is kept apart, with its own id, until its code is entered: each
// code is bound to the password it was sent with, so a second sign-up for the
// same address (by anyone) never changes what the first one's code verifies.
// Asking for codes and guessing them are limited per address and per client.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { fail, readJson, readChecked, readBody, isImageType, LIMITS } from './http.mjs';
import { newId, sha256, randomToken } from './store.mjs';
import { clientOf } from './limits.mjs';

const scrypt = promisify(crypto.scrypt);
const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 64 };
const CODE_TTL_MS = 15 * 60 * 1000;
const CODE_MAX_ATTEMPTS = 5;
const SIGNUP_KEEP_MS = 24 * 3600 * 1000; // unfinished sign-ups are forgotten a day after their code expired
const RESET_SECRET_TTL_MS = 15 * 60 * 1000;
const SOCIAL_GRANT_TTL_MS = 5 * 60 * 1000;
const REFRESH_TTL_MS = 30 * 24 * 3600 * 1000;
const MIN_PASSWORD = 6;
const ACCOUNT_ROLE = 'User';
const EMAIL_RE = /^[^\s@<>"]{1,64}@[^\s@<>"]{1,190}\.[^\s@<>"]{1,60}$/;

export const normalizeEmail = (v) => (typeof v === 'string' ? v.trim().toLowerCase() : '');
export const isEmail = (v) => typeof v === 'string' && v.length <= 254 && EMAIL_RE.test(v);

export async function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const key = await scrypt(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p });
  return ['scrypt', SCRYPT.N, SCRYPT.r, SCRYPT.p, salt.toString('base64'), key.toString('base64')].join('$');
}

export async function verifyPassword(password, stored) {
  if (typeof stored !== 'string') return false;
  const [scheme, N, r, p, salt, hash] = stored.split('$');
  if (scheme !== 'scrypt') return false;
  const want = Buffer.from(hash, 'base64');
  const got = await scrypt(password, Buffer.from(salt, 'base64'), want.length, { N: +N, r: +r, p: +p });
  return crypto.timingSafeEqual(want, got);
}

const sameHash = (a, b) => a.length === b.length && crypto.timingSafeEqual(Buffer.from(a), Buffer.from(b));

/**
 * Where e-mails go: this stand-in has no mail server, so each message is
 * appended to `outbox.jsonl` in the data folder (readable only by its owner),
 * and the latest code per address is kept in memory for the test switch.
 */
export class Mailbox {
  /** `print`, when given, also gets one line per code (for a person trying the service in a terminal). */
  constructor(dataDir, { print = null } = {}) {
    this.file = path.join(dataDir, 'outbox.jsonl');
    this.last = new Map();
    this.print = print;
  }

  send(email, purpose, code) {
    this.last.set(email, { code, purpose });
    if (this.print) this.print(codeLine(email, purpose, code));
    const line = JSON.stringify({ to: email, purpose, code, sent_at: new Date().toISOString() }) + '\n';
    try {
      fs.appendFileSync(this.file, line, { mode: 0o600 });
    } catch {
      // The in-memory copy still lets a test read it; a full disk is not the caller's failure.
    }
  }
}

const PURPOSES = { verify: 'sign-up', reset: 'password reset' };

/**
 * The terminal line for one e-mailed code: address and code. Control
 * characters in the address are shown as "?" so an address cannot steer the
 * terminal.
 */
export function codeLine(email, purpose, code) {
  const shown = String(email).replace(/[\u0000-\u001f\u007f-\u009f]/g, '?');
  return `e-mail code for ${shown}: ${code} (${PURPOSES[purpose] || purpose})`;
}

/** Token issue and lookup; `accessTtlMs` and the clock (`now`) are settings so tests can shorten time. */
export class Tokens {
  /** `rows`: the storage layer's account rows (storage-accounts.mjs). */
  constructor(rows, { accessTtlMs, now = Date.now }) {
    this.rows = rows;
    this.accessTtlMs = accessTtlMs;
    this.now = now;
  }

  /** A new access token for a session: {access_token, access_token_valid_till}. */
  issueAccess(sessionId, userId) {
    const token = randomToken();
    const now = this.now();
    const expires = now + this.accessTtlMs;
    this.rows.addAccess(sha256(token), sessionId, userId, expires, now - 24 * 3600 * 1000);
    return { access_token: token, access_token_valid_till: new Date(expires).toISOString() };
  }

  /** Starts a session and returns the session payload the pages store. */
  startSession(userId) {
    const sessionId = newId();
    const refresh = randomToken();
    this.rows.addSession(sessionId, userId, sha256(refresh), Date.now() + REFRESH_TTL_MS);
    return { ...this.issueAccess(sessionId, userId), refresh_token: refresh, user_id: userId, role: ACCOUNT_ROLE };
  }

  /** {user_id, session_id, expires_at} behind a bearer token that has not expired, else null. */
  userFor(token) {
    if (typeof token !== 'string' || token === '') return null;
    const row = this.rows.access(sha256(token));
    if (!row || this.expired(row.expires_at)) return null;
    return row;
  }

  /** Whether a token with this expiry (ms since the epoch) has run out. */
  expired(expiresAt) {
    return expiresAt <= this.now();
  }

  /** Makes every access token (or one person's) expire now; refresh tokens stay valid. */
  expireAccess(userId) {
    return this.rows.expireAccess(this.now() - 1, userId);
  }
}

export function bearerOf(req) {
  const header = req.headers.authorization;
  if (typeof header !== 'string') return '';
  const m = /^Bearer\s+(\S+)$/i.exec(header.trim());
  return m ? m[1] : '';
}

/** The signed-in person of a request, or a 401. */
export function requireUser(svc, req) {
  const token = bearerOf(req);
  if (!token) fail(401, 'Sign in to continue');
  const found = svc.tokens.userFor(token);
  if (!found) fail(401, 'Your session has expired — sign in again');
  const user = svc.storage.accounts.user(found.user_id);
  if (!user) fail(401, 'Your session has expired — sign in again');
  user.session_id = found.session_id;
  return user;
}

/** The check of the signed-in person that readChecked runs before and after reading a body: {user}. */
export const userCheck = (svc, req) => () => ({ user: requireUser(svc, req) });

const text = (body, key) => (typeof body[key] === 'string' ? body[key] : '');

const TOO_MANY_REQUESTS = 'Too many codes asked for — wait a while before asking again';
const TOO_MANY_GUESSES = 'Too many wrong codes — wait a while before trying again';
const TOO_MANY_SIGN_INS = 'Too many wrong passwords — wait a while before trying again';

const makeCode = () => String(crypto.randomInt(0, 1_000_000)).padStart(6, '0');

/** Refuses with 429 when this address or this client has asked for too many codes lately; else counts this one. */
function countCodeRequest(svc, req, email) {
  const client = clientOf(req);
  if (!svc.codeLimits.mayRequest(email, client)) fail(429, TOO_MANY_REQUESTS);
  svc.codeLimits.requested(email, client);
}

/** Refuses with 429 when this address or this client has guessed wrong too often lately. */
function checkGuessAllowed(svc, req, email) {
  if (!svc.codeLimits.mayGuess(email, clientOf(req))) fail(429, TOO_MANY_GUESSES);
}

function newCode(svc, user, purpose) {
  const code = makeCode();
  svc.storage.accounts.putCode(user.id, purpose, sha256(`${user.id}:${code}`), Date.now() + CODE_TTL_MS);
  svc.mail.send(user.email, purpose, code);
}

const codeMatches = (hash, id, code) => typeof code === 'string' && /^\d{6}$/.test(code) && sameHash(hash, sha256(`${id}:${code}`));

/** Checks a reset code and uses it up; wrong codes count towards the limits. */
function takeCode(svc, req, user, purpose, code) {
  checkGuessAllowed(svc, req, user.email);
  const rows = svc.storage.accounts;
  const row = rows.code(user.id, purpose);
  if (!row || row.expires_at < Date.now()) fail(400, 'This code has expired — request a new one');
  if (row.attempts >= CODE_MAX_ATTEMPTS) fail(429, 'Too many wrong codes — request a new one');
  if (!codeMatches(row.code_hash, user.id, code)) {
    rows.countCodeWrong(user.id, purpose);
    svc.codeLimits.wrong(user.email, clientOf(req));
    fail(400, 'That code isn’t right');
  }
  rows.deleteCode(user.id, purpose);
}

/** Sends a new code for a waiting sign-up; the code verifies this sign-up and its password only. */
function newSignupCode(svc, signup) {
  const code = makeCode();
  svc.storage.accounts.setSignupCode(signup.id, sha256(`${signup.id}:${code}`), Date.now() + CODE_TTL_MS);
  svc.mail.send(signup.email, 'verify', code);
}

/** The waiting sign-up with this id; a 409 when the id is already a verified account's, else a 404. */
function signupById(svc, id) {
  if (typeof id !== 'string' || id === '') fail(400, 'user_id is required');
  const rows = svc.storage.accounts;
  const signup = rows.signup(id);
  if (signup) {
    if (rows.isVerified(signup.email)) fail(409, 'This email is already verified — sign in');
    return signup;
  }
  const user = rows.user(id);
  if (user?.verified) fail(409, 'This email is already verified — sign in');
  fail(404, 'No account with this id');
}

function userById(svc, id) {
  if (typeof id !== 'string' || id === '') fail(400, 'user_id is required');
  const user = svc.storage.accounts.user(id);
  if (!user) fail(404, 'No account with this id');
  return user;
}

export function profileOf(user) {
  return {
    user_id: user.id,
    full_name: user.full_name,
    email_address: user.email,
    biography: user.biography ?? null,
    profile_picture: user.avatar_id ? { uuid: user.avatar_id } : null,
  };
}

function checkNewPassword(body, field) {
  const password = text(body, field);
  if (password.length < MIN_PASSWORD) fail(400, `Password must be at least ${MIN_PASSWORD} characters.`);
  if (password.length > 1024) fail(400, 'Password is too long');
  if (text(body, 'confirm_password') !== password) fail(400, 'Passwords don’t match.');
  return password;
}

/** Registers the account routes on the router. */
export function accountRoutes(router, svc) {
  const A = '/api/v1/auth';
  const rows = svc.storage.accounts;

  router.add('POST', `${A}/sign-up`, async ({ req }) => {
    const body = await readJson(req);
    const fullName = text(body, 'full_name').trim();
    const email = normalizeEmail(body.email_address);
    if (!fullName) fail(400, 'Please enter your name.');
    if (fullName.length > 128) fail(400, 'Name is too long');
    if (!isEmail(email)) fail(400, 'Enter a valid email address.');
    const password = checkNewPassword(body, 'password');
    const existing = rows.userByEmail(email);
    if (existing && existing.verified) fail(409, 'An account with this email already exists');
    countCodeRequest(svc, req, email);
    const hash = await hashPassword(password);
    // Every sign-up waits on its own: another one for this address, earlier or later, stays as it is.
    const signup = { id: newId(), email };
    rows.addSignup({ id: signup.id, email, fullName, passwordHash: hash }, Date.now() - SIGNUP_KEEP_MS);
    newSignupCode(svc, signup);
    return { status: 201, body: { user_id: signup.id } };
  });

  router.add('POST', `${A}/validate-email`, async ({ req }) => {
    const body = await readJson(req);
    const signup = signupById(svc, body.user_id);
    checkGuessAllowed(svc, req, signup.email);
    if (signup.expires_at < Date.now()) fail(400, 'This code has expired — request a new one');
    if (signup.attempts >= CODE_MAX_ATTEMPTS) fail(429, 'Too many wrong codes — request a new one');
    if (!codeMatches(signup.code_hash, signup.id, body.verification_code)) {
      rows.countSignupWrong(signup.id);
      svc.codeLimits.wrong(signup.email, clientOf(req));
      fail(400, 'That code isn’t right');
    }
    // The account takes the password this code was sent with.
    const userId = rows.completeSignup(signup);
    return { body: svc.tokens.startSession(userId) };
  });

  router.add('POST', `${A}/resend-verification-code`, async ({ req }) => {
    const body = await readJson(req);
    const signup = signupById(svc, body.user_id);
    countCodeRequest(svc, req, signup.email);
    newSignupCode(svc, signup);
    return { body: { message: 'A new code is on its way.' } };
  });

  router.add('POST', `${A}/sign-in`, async ({ req }) => {
    const body = await readJson(req);
    const email = normalizeEmail(body.email_or_username);
    const password = text(body, 'password');
    if (!email || !password) fail(400, 'Email and password are required.');
    // Counted before the check, so a burst of guesses sent at once is limited too; a right password is taken back.
    const client = clientOf(req);
    if (!svc.signInLimits.tryOnce(email, client)) fail(429, TOO_MANY_SIGN_INS);
    const user = rows.userByEmail(email);
    // A sign-up still waiting for its code: the person is told to finish it, but only when the password is theirs.
    const waiting = user ? undefined : rows.latestSignupHash(email);
    // Hash anyway so a missing account costs as long as a wrong password.
    const ok = await verifyPassword(password, user?.password_hash ?? waiting ?? svc.dummyHash);
    if (ok) svc.signInLimits.succeeded(email, client);
    if (ok && waiting) fail(403, 'Verify your email first — sign up again to get a new code');
    if (!user || !user.password_hash || !ok) fail(401, 'Incorrect email or password');
    if (!user.verified) fail(403, 'Verify your email first — sign up again to get a new code');
    return { body: { auth_payload: svc.tokens.startSession(user.id) } };
  });

  router.add('POST', `${A}/social-login`, async ({ req }) => {
    const body = await readJson(req);
    const provider = text(body, 'provider').toLowerCase();
    const token = text(body, 'token');
    if (!provider || !token) fail(400, 'provider and token are required');
    const grant = rows.grant(sha256(token));
    if (!grant || grant.expires_at < Date.now() || grant.provider !== provider) {
      fail(401, 'This sign-in has expired — try again');
    }
    rows.deleteGrant(grant.token_hash);
    let user = rows.userByEmail(grant.email);
    if (!user) {
      user = { id: newId() };
      rows.addUser({ id: user.id, email: grant.email, fullName: grant.full_name, passwordHash: null, verified: true });
    } else if (!user.verified) {
      rows.markVerified(user.id);
    }
    return { body: svc.tokens.startSession(user.id) };
  });

  router.add('GET', `${A}/user/:email`, async ({ params }) => {
    const email = normalizeEmail(params.email);
    if (!isEmail(email)) fail(400, 'Enter a valid email address.');
    const user = rows.userByEmail(email);
    if (!user) fail(404, 'No account uses this email');
    return { body: { user_id: user.id } };
  });

  router.add('POST', `${A}/forgot-password`, async ({ req }) => {
    const body = await readJson(req);
    const user = userById(svc, body.user_id);
    countCodeRequest(svc, req, user.email);
    newCode(svc, user, 'reset');
    return { body: { message: 'A reset code is on its way.' } };
  });

  router.add('POST', `${A}/verify-reset-code`, async ({ req }) => {
    const body = await readJson(req);
    const user = userById(svc, body.user_id);
    takeCode(svc, req, user, 'reset', body.validation_code);
    const secret = randomToken();
    rows.putResetSecret(user.id, sha256(secret), Date.now() + RESET_SECRET_TTL_MS);
    return { body: { secret_key: secret } };
  });

  router.add('POST', `${A}/reset-password`, async ({ req }) => {
    const body = await readJson(req);
    const user = userById(svc, body.user_id);
    const secret = text(body, 'secret_key');
    const row = rows.resetSecret(user.id);
    if (!secret || !row || row.expires_at < Date.now() || !sameHash(row.secret_hash, sha256(secret))) {
      fail(401, 'This reset has expired — start again');
    }
    const password = checkNewPassword(body, 'new_password');
    const hash = await hashPassword(password);
    // A new password ends every session that knew the old one.
    rows.resetPassword(user.id, hash);
    svc.collab.closeUser(user.id);
    return { body: { message: 'Password updated' } };
  });

  router.add('POST', `${A}/refresh`, async ({ req }) => {
    const body = await readJson(req);
    const refresh = text(body, 'refresh_token');
    if (!refresh) fail(400, 'refresh_token is required');
    const session = rows.sessionByRefresh(sha256(refresh));
    if (!session || session.refresh_expires_at < Date.now()) fail(401, 'Your session has ended — sign in again');
    if (body.user_id !== undefined && body.user_id !== session.user_id) fail(401, 'Your session has ended — sign in again');
    return { body: { ...svc.tokens.issueAccess(session.id, session.user_id), user_id: session.user_id, role: ACCOUNT_ROLE } };
  });

  router.add('POST', `${A}/sign-out`, async ({ req }) => {
    const body = await readJson(req).catch(() => ({}));
    const refresh = text(body, 'refresh_token');
    const ending = new Set();
    if (refresh) {
      const row = rows.sessionByRefresh(sha256(refresh));
      if (row) ending.add(row.id);
    }
    const access = svc.tokens.userFor(bearerOf(req));
    if (access) ending.add(access.session_id);
    for (const id of ending) rows.endSession(id);
    // The session's live sockets end with it.
    svc.collab.closeSessions(ending);
    return { body: { ok: true, ended: ending.size > 0 } };
  });

  router.add('GET', `${A}/me`, async ({ req }) => ({ body: profileOf(requireUser(svc, req)) }));

  router.add('PATCH', `${A}/me`, async ({ req }) => {
    const { user, body } = await readChecked(req, userCheck(svc, req));
    if (body.full_name !== undefined) {
      if (typeof body.full_name !== 'string' || !body.full_name.trim()) fail(400, 'Full name is required');
      if (body.full_name.trim().length > 128) fail(400, 'Full name must be 128 characters or fewer');
      user.full_name = body.full_name.trim();
    }
    if (body.biography !== undefined) {
      if (body.biography !== null && typeof body.biography !== 'string') fail(400, 'biography must be text');
      if ((body.biography ?? '').length > 500) fail(400, 'Bio must be 500 characters or fewer');
      user.biography = body.biography && body.biography.trim() ? body.biography.trim() : null;
    }
    rows.setProfile(user.id, user.full_name, user.biography);
    return { body: profileOf(user) };
  });

  router.add('PUT', `${A}/me/avatar`, async ({ req }) => {
    const type = String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    const { user, body: bytes } = await readChecked(req, userCheck(svc, req), () => {
      if (!isImageType(type)) fail(400, 'Use a JPG, PNG, GIF or WebP image');
      return readBody(req, LIMITS.avatarBytes).catch((err) => {
        if (err.status === 413) fail(413, 'Image must be under 2MB');
        throw err;
      });
    });
    if (bytes.length === 0) fail(400, 'The image is empty');
    svc.switches.takeUploadFailure();
    const id = newId();
    rows.setAvatar(user, { id, type, bytes });
    return { body: { profile_picture: { uuid: id } } };
  });

  router.add('DELETE', `${A}/me/avatar`, async ({ req }) => {
    const user = requireUser(svc, req);
    rows.removeAvatar(user);
    return { body: { profile_picture: null } };
  });
}

/** Creates a one-shot social sign-in token for the stand-in provider page. */
export function createSocialGrant(svc, provider, email, fullName) {
  const token = randomToken();
  svc.storage.accounts.addGrant(sha256(token), provider, email, fullName, Date.now() + SOCIAL_GRANT_TTL_MS);
  return token;
}

