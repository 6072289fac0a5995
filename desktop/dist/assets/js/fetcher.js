// The JSON client of the web service. Every call resolves to a `FetchResult`
// {ok, status, data, error} and never throws: no answer is status -1, an
// answer that is not a parsable success carries the text to show the person.
//
// How a failure reaches the person (a toast, the server-down cover) belongs
// to the page's notice modules: server-status.js registers both through
// `setFetchNotices` when it loads, so this client imports no view code.
// Until then a failure is only returned.

export const TEXTS = Object.freeze({
  notOk: 'Response Not Okay',
  badRequest: 'Bad request, Check the request body',
  notFound: 'Not found, Check the api route',
  parse: 'Error Parsing Response',
  down: 'The server is down',
});

/** The service's base address: `window.projectDomain`, empty when unset. */
export function serviceBase() {
  return (typeof window !== 'undefined' && window.projectDomain) || '';
}

/** `key=value` pairs joined by "&", an array giving one pair per item; written as given. */
export function buildQuery(query) {
  if (!query || typeof query !== 'object') return '';
  const parts = [];
  for (const [key, value] of Object.entries(query)) {
    if (Array.isArray(value)) for (const item of value) parts.push(`${key}=${item}`);
    else parts.push(`${key}=${value}`);
  }
  return parts.join('&');
}

/** The full address of an API endpoint ("/v1/…"), with the query when there is one. */
export function apiUrl(endpoint, query) {
  const q = buildQuery(query);
  return `${serviceBase()}/api${endpoint}${q ? `?${q}` : ''}`;
}

/** The text a failed request leaves: its message, else its own text. */
export function failureText(err) {
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err || 'Request failed');
}

/** The person-facing text of a refused answer from its status and body text. */
export function errorTextFor(status, bodyText) {
  let body;
  try {
    body = JSON.parse(bodyText);
  } catch {
    if (status === 400) return TEXTS.badRequest;
    if (status === 404) return TEXTS.notFound;
    return TEXTS.notOk;
  }
  if (body && typeof body === 'object') {
    if (typeof body.error === 'string' && body.error) return body.error;
    if (typeof body.message === 'string' && body.message) return body.message;
  }
  return TEXTS.notOk;
}

const notices = {
  showError: () => {},
  // Whether the service answers its health check; without a watch it counts as up.
  reportUnreachable: () => Promise.resolve(true),
  // Told of every answer in the 2xx range, so a watch that thought the service down can stand down.
  answered: () => {},
};

/**
 * Sets how failures reach the person: `showError(text)`, `reportUnreachable()`
 * (a promise of "the service is up") and `answered()` (a call succeeded).
 */
export function setFetchNotices(partial) {
  for (const [name, fn] of Object.entries(partial || {})) {
    if (Object.hasOwn(notices, name) && typeof fn === 'function') notices[name] = fn;
  }
}

function showToast(text) {
  try {
    notices.showError(text);
  } catch {
    // A toast that cannot show must not turn a result into a throw.
  }
}

function tellAnswered() {
  try {
    notices.answered();
  } catch {
    // The watch's trouble is not the call's.
  }
}

function reportUnreachable() {
  try {
    return Promise.resolve(notices.reportUnreachable());
  } catch (err) {
    return Promise.reject(err);
  }
}

async function readText(res) {
  try {
    return await res.text();
  } catch {
    return null;
  }
}

const fail = (status, error) => ({ ok: false, status, data: null, error });

/**
 * The JSON defaults, then the caller's headers; header names are
 * case-insensitive, so a caller's "content-type" replaces the default
 * "Content-Type" instead of being sent beside it.
 */
export function mergeHeaders(headers) {
  const out = { Accept: 'application/json', 'Content-Type': 'application/json' };
  for (const [name, value] of Object.entries(headers || {})) {
    for (const key of Object.keys(out)) if (key.toLowerCase() === name.toLowerCase()) delete out[key];
    out[name] = value;
  }
  return out;
}

// `started`: the same request's pending `fetch`, when the page started it already.
async function send(method, { endpoint = '', headers = {}, query, body, showError = true, started = null } = {}) {
  installFetcherGlobal();
  const init = { method, headers: mergeHeaders(headers) };
  if (body) init.body = JSON.stringify(body);
  let res;
  try {
    res = await (started ?? fetch(apiUrl(endpoint, query), init));
  } catch (err) {
    const text = failureText(err);
    const up = await reportUnreachable().catch(() => false);
    if (up && showError) showToast(text);
    return fail(-1, text);
  }
  const status = res.status;
  if (status === 502 || status === 503 || status === 504) {
    const up = await reportUnreachable().catch(() => false);
    if (!up) return fail(status, TEXTS.down);
  }
  const text = await readText(res);
  if (status >= 200 && status <= 299) tellAnswered();
  if (status < 200 || status > 299) {
    const error = errorTextFor(status, text ?? '');
    if (showError) showToast(error);
    return fail(status, error);
  }
  let data;
  try {
    // A body that could not be read is no more usable than one that does not parse.
    if (text === null) throw new Error('unread body');
    data = JSON.parse(text);
  } catch {
    if (showError) showToast(TEXTS.parse);
    return fail(status, TEXTS.parse);
  }
  return { ok: true, status, data, error: null };
}

async function safeSend(method, options) {
  try {
    return await send(method, options);
  } catch (err) {
    return fail(-1, failureText(err));
  }
}

/** Static JSON methods; each resolves to a `FetchResult`. `showError` (default true) shows failures as a toast. */
export const Fetcher = Object.freeze({
  get: (options) => safeSend('GET', options),
  delete: (options) => safeSend('DELETE', options),
  post: (options) => safeSend('POST', options),
  put: (options) => safeSend('PUT', options),
  patch: (options) => safeSend('PATCH', options),
});

/** Makes `window.Fetcher` available to scripts that are not modules; harmless to call again. */
export function installFetcherGlobal() {
  if (typeof window !== 'undefined' && window && !window.Fetcher) window.Fetcher = Fetcher;
}

export default Fetcher;
