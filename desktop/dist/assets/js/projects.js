// The project API: thin wrappers over the web service's project, sharing,
// comment and profile calls. Each adds the bearer token, renews it once on a
// 401 and resolves to the `FetchResult` of the call; none shows a toast (the
// callers show their own messages). Ids are encoded into the path, so an id
// can never point a call at another route.
import { Fetcher, failureText } from './fetcher.js';
import { getAuth, tokenAfter401, bearer, authorizedFetch } from './session.js';

const METHODS = new Set(['get', 'post', 'put', 'patch', 'delete']);
const enc = (v) => encodeURIComponent(String(v ?? ''));
const project = (id) => `/v1/project/${enc(id)}`;

/**
 * Runs the `Fetcher` method named by `method` with the options plus the
 * bearer token (no header without a session). A 401 renews the token and the
 * call is repeated once with it; without a new token the 401 is returned.
 */
export async function authed(method, options = {}) {
  if (!METHODS.has(method)) return { ok: false, status: -1, data: null, error: `Unknown method ${method}` };
  const call = Fetcher[method];
  const sent = getAuth()?.access_token;
  const first = await call({ ...options, headers: bearer(options.headers, sent), showError: false });
  if (first.status !== 401) return first;
  const token = await tokenAfter401(sent);
  if (!token) return first;
  return call({ ...options, started: null, headers: bearer(options.headers, token), showError: false });
}

export const listProjects = () => authed('get', { endpoint: '/v1/project' });
export const createProject = (body) => authed('post', { endpoint: '/v1/project', body });
/** The project with its document; `started`, this very request's pending `fetch` when the page sent it already. */
export const getProject = (id, started = null) => authed('get', { endpoint: project(id), started });
/** Saves document slices on top of stored version `version`; `changed` (optional) names per list slice the ids this save changes. */
export const saveProjectDoc = (id, content, version, changed, items) => {
  const body = { content, version };
  if (changed && Object.keys(changed).length) body.changed = changed;
  if (items && Object.keys(items).length) body.items = items;
  return authed('put', { endpoint: project(id), body });
};
export const updateProject = (id, body) => authed('patch', { endpoint: project(id), body });
export const pinProject = (id, pinned) => authed('post', { endpoint: `${project(id)}/pin`, body: { pinned } });
export const deleteProject = (id) => authed('delete', { endpoint: project(id) });
export const setPublicLink = (id, enabled) => authed('post', { endpoint: `${project(id)}/public-link`, body: { enabled } });
export const requestAccess = (id) => authed('post', { endpoint: `${project(id)}/request-access` });

/** The project behind a public view token; no session needed. */
export const getPublicProject = (token) => Fetcher.get({ endpoint: `/v1/public/${enc(token)}`, showError: false });
/** The comment threads of a public view. */
export const getPublicComments = (token) => Fetcher.get({ endpoint: `/v1/public/${enc(token)}/comments`, showError: false });

export const listCollaborators = (id) => authed('get', { endpoint: `${project(id)}/collaborators` });
export const inviteCollaborator = (id, email, role) =>
  authed('post', { endpoint: `${project(id)}/collaborators`, body: { email_address: email, role } });
export const respondInvite = (id, inviteId, status) =>
  authed('patch', { endpoint: `${project(id)}/collaborators/${enc(inviteId)}`, body: { status } });
export const setCollaboratorRole = (id, inviteId, role) =>
  authed('put', { endpoint: `${project(id)}/collaborators/${enc(inviteId)}`, body: { role } });
export const removeCollaborator = (id, inviteId) => authed('delete', { endpoint: `${project(id)}/collaborators/${enc(inviteId)}` });

export const listComments = (id) => authed('get', { endpoint: `${project(id)}/comments` });
export const createComment = (id, x, y, text) => authed('post', { endpoint: `${project(id)}/comments`, body: { x, y, text } });
export const replyComment = (id, cid, text) => authed('post', { endpoint: `${project(id)}/comments/${enc(cid)}/messages`, body: { text } });
export const resolveComment = (id, cid, resolved) => authed('patch', { endpoint: `${project(id)}/comments/${enc(cid)}`, body: { resolved } });
export const deleteComment = (id, cid) => authed('delete', { endpoint: `${project(id)}/comments/${enc(cid)}` });

export const myInvites = () => authed('get', { endpoint: '/v1/invites' });
export const getMe = () => authed('get', { endpoint: '/v1/auth/me' });
export const updateMe = (body) => authed('patch', { endpoint: '/v1/auth/me', body });
export const removeAvatar = () => authed('delete', { endpoint: '/v1/auth/me/avatar' });

/** True for a media type of the image family. */
export const isImageMediaType = (type) => typeof type === 'string' && /^image\/[a-z0-9][a-z0-9.+-]*$/i.test(type);

/**
 * Uploads the person's picture: resolves to {ok, status, data, error}; a
 * request that cannot be sent is status -1 with the failure's text. Only
 * image files are sent at all.
 */
export async function uploadAvatar(file) {
  const type = (file && file.type) || 'application/octet-stream';
  if (!isImageMediaType(type)) return { ok: false, status: -1, data: null, error: 'Use a JPG, PNG, GIF or WebP image' };
  let res;
  try {
    res = await authorizedFetch('/v1/auth/me/avatar', { method: 'PUT', body: file, headers: { 'Content-Type': type } });
  } catch (err) {
    return { ok: false, status: -1, data: null, error: failureText(err) };
  }
  let data = null;
  try {
    data = JSON.parse(await res.text());
  } catch {
    data = null;
  }
  if (res.ok) return { ok: true, status: res.status, data, error: null };
  const message = data && typeof data.message === 'string' && data.message ? data.message : 'Upload failed';
  return { ok: false, status: res.status, data, error: message };
}
