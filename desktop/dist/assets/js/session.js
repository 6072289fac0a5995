// The signed-in person's session: the tokens kept in local storage under
// `qv_auth`, renewing the access token with the refresh token, requests that
// carry the bearer token (with one renewal on a 401), signing out, and the
// person's picture (an uploaded image, else an initials avatar).
import { Fetcher, serviceBase } from './fetcher.js';

export const AUTH_KEY = 'qv_auth';

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

/** The stored session payload, or null when missing, unreadable or not a JSON object. */
export function getAuth() {
  try {
    const raw = storage()?.getItem(AUTH_KEY);
    if (!raw) return null;
    const value = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/** The signed-in person's id as text, or null when nobody is signed in: whose a kept entry is. */
export function signedInId() {
  const user = getAuth()?.user_id;
  return user == null ? null : String(user);
}

/** Stores a session payload; a storage failure is ignored. */
export function setAuth(payload) {
  try {
    storage()?.setItem(AUTH_KEY, JSON.stringify(payload));
  } catch {
    // Storage may be full or blocked; the session then lives only in this call's result.
  }
}

/** Forgets the stored session; a storage failure is ignored. */
export function clearAuth() {
  try {
    storage()?.removeItem(AUTH_KEY);
  } catch {
    // Nothing to do: the next read treats unreadable storage as signed out.
  }
}

let refreshing = null;

async function renew() {
  const auth = getAuth();
  if (!auth || !auth.refresh_token) return null;
  const r = await Fetcher.post({
    endpoint: '/v1/auth/refresh',
    body: { refresh_token: auth.refresh_token, user_id: auth.user_id, role: auth.role },
    showError: false,
  });
  if (!r.ok || !r.data || typeof r.data.access_token !== 'string' || !r.data.access_token) return null;
  const next = {
    ...(getAuth() || auth),
    access_token: r.data.access_token,
    access_token_valid_till: r.data.access_token_valid_till ?? auth.access_token_valid_till,
  };
  // A service that rotates refresh tokens hands out a new one; the old one may already be void.
  if (typeof r.data.refresh_token === 'string' && r.data.refresh_token) next.refresh_token = r.data.refresh_token;
  setAuth(next);
  return r.data.access_token;
}

/**
 * Renews the access token; resolves to the new token or null (no session, or
 * the service refused). Calls made while one renewal runs share it, so a
 * burst of 401s spends the refresh token once.
 */
export function refreshToken() {
  if (!refreshing) {
    refreshing = renew()
      .catch(() => null)
      .finally(() => {
        refreshing = null;
      });
  }
  return refreshing;
}

/** The headers plus `Authorization` for the token (unchanged when there is no token). */
export function bearer(headers, token) {
  const out = { ...(headers || {}) };
  if (token) out.Authorization = `Bearer ${token}`;
  return out;
}

/**
 * The token to repeat a call with after it was refused with `sent`: the
 * stored one when another call already renewed it meanwhile, else a renewal.
 */
export async function tokenAfter401(sent) {
  const current = getAuth()?.access_token;
  if (current && current !== sent) return current;
  return refreshToken();
}

/**
 * A request whose body or answer is not JSON (images, thumbnails, avatars):
 * `path` follows the base address and "/api". Sends the bearer token, renews
 * it once on a 401 and repeats once. Resolves to the raw Response; rejects
 * only when the request cannot be sent.
 */
export async function authorizedFetch(path, init = {}) {
  const url = `${serviceBase()}/api${path}`;
  const sent = getAuth()?.access_token;
  const first = await fetch(url, { ...init, headers: bearer(init.headers, sent) });
  if (first.status !== 401) return first;
  const token = await tokenAfter401(sent);
  if (!token) return first;
  return fetch(url, { ...init, headers: bearer(init.headers, token) });
}

/**
 * Signs out: tells the service which session ends (its tokens), waits for
 * the answer and ignores it, forgets the session and goes to the sign-in page.
 */
export async function logout({ go } = {}) {
  const auth = getAuth();
  const headers = auth?.access_token ? { Authorization: `Bearer ${auth.access_token}` } : {};
  const body = auth?.refresh_token ? { refresh_token: auth.refresh_token } : undefined;
  try {
    await Fetcher.post({ endpoint: '/v1/auth/sign-out', headers, body, showError: false });
  } catch {
    // Signing out locally never waits on the service's opinion.
  }
  clearAuth();
  const navigate = go || ((url) => location.assign(url));
  navigate('/auth.html');
}

const xmlEsc = (s) => s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);

/** Initials of a name: first letters of the first and last word, upper-cased; "?" when blank. */
export function initialsOf(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  const first = Array.from(words[0])[0];
  const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : '';
  return (first + last).toUpperCase();
}

/** The avatar hue of a name: h = (h × 31 + code unit) mod 360 over every character of the untrimmed name. */
export function avatarHue(name) {
  let h = 0;
  for (const ch of String(name ?? '')) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

/** A 72 × 72 round picture of the name's initials as an SVG data URI. */
export function initialsAvatar(name) {
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="72" height="72" viewBox="0 0 72 72">' +
    `<rect width="72" height="72" rx="36" ry="36" fill="hsl(${avatarHue(name)}, 45%, 45%)"/>` +
    '<text x="36" y="36" text-anchor="middle" dominant-baseline="central" fill="#fff" font-size="30" font-weight="600" ' +
    `font-family="system-ui, -apple-system, 'Segoe UI', sans-serif">${xmlEsc(initialsOf(name))}</text></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

/**
 * The stored image `id` as the service answers it, fetched with the
 * person's token (as `authorizedFetch`); rejects only when the request
 * cannot be sent.
 */
export function fetchStoredImage(id) {
  return authorizedFetch(`/v1/image/${encodeURIComponent(String(id ?? ''))}`);
}

/**
 * Uploads a picture (`body`, its bytes as a Blob) to the project's stored
 * images with the content type `type`, with the person's token (as
 * `authorizedFetch`); the answer's JSON names the new image's `uuid`.
 * Rejects only when the request cannot be sent.
 */
export function uploadStoredImage(projectId, body, type) {
  return authorizedFetch(`/v1/project/${encodeURIComponent(String(projectId ?? ''))}/image`, {
    method: 'POST',
    body,
    headers: { 'Content-Type': type },
  });
}

const avatars = new Map(); // image id -> Promise of an object URL, or null after a failure

/** An object URL of the stored image `id`, fetched with the person's token; null when it cannot be had. Never throws. */
export async function imageObjectUrl(id) {
  try {
    const res = await fetchStoredImage(id);
    if (!res.ok) return null;
    return URL.createObjectURL(await res.blob());
  } catch {
    return null;
  }
}

/**
 * The person's picture: the uploaded image (fetched once per image id for
 * the page's life), else — also after a failed fetch, never retried — the
 * initials avatar of `full_name`.
 */
export async function avatarSrc(profile) {
  const fallback = initialsAvatar(profile?.full_name ?? '');
  const id = profile?.profile_picture?.uuid;
  if (!id) return fallback;
  if (!avatars.has(id)) avatars.set(id, imageObjectUrl(id));
  return (await avatars.get(id)) || fallback;
}
