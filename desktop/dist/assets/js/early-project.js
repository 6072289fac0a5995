// The editor's project request, started as soon as the page starts instead
// of after every editor module has loaded: a plain script at the top of
// editor.html sends it before any module has arrived, a small module of the
// page's own, which needs only the service client, hands it to
// `requestProjectEarly`, and the boot takes the answer with
// `takeEarlyProject`. The request and its
// answer are the boot's own (`getProject`, with its one renewal on a 401);
// only the moment it is sent changes.
import { getProject } from './projects.js';
import { getAuth } from './session.js';

// The one request started early: {id, answer}, until the boot takes it. Asked
// from the page and from the boot, whichever runs first, so `started` keeps a
// late second call from asking again after the boot took the answer.
const early = { started: false, id: null, answer: null };

/**
 * Starts `getProject` for the project named by the `id` of the address's
 * query `search`, once; nothing on a public view, without an `id`, or without
 * a stored session (the boot shows its screens for those). `sent`, the
 * page's own request when its first script sent it ({id, token, response}:
 * the pending `fetch`), is taken over instead of asking again. Answers the
 * pending result, or null; later calls answer what the first started.
 */
export function requestProjectEarly(search, isPublic, sent = null) {
  if (early.started) return early.answer;
  early.started = true;
  if (isPublic) return null;
  const id = new URLSearchParams(search ?? '').get('id');
  if (!id || !getAuth()) return null;
  early.id = id;
  // The page's own request counts only when it went out for this project with the token stored now.
  const taken = sent && sent.id === id && sent.token === getAuth()?.access_token ? sent.response : null;
  early.answer = getProject(id, taken);
  return early.answer;
}

/**
 * The early request's pending result when it was for `id`, handed out once
 * (a later load asks the service again); null when there is none for `id`.
 */
export function takeEarlyProject(id) {
  if (!early.answer || early.id !== id) return null;
  const answer = early.answer;
  early.id = null;
  early.answer = null;
  return answer;
}
