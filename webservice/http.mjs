// Small HTTP toolkit for the service: a path router, bounded body reading,
// JSON replies, error values and CORS. Every failure leaves here as
// {message} with a status; nothing throws past `handle`.

export const LIMITS = Object.freeze({
  jsonBytes: 20 * 1024 * 1024, // a document with inline images can be large
  uploadBytes: 10 * 1024 * 1024,
  avatarBytes: 2 * 1024 * 1024,
  preflightMaxAge: 600,
});

/** An expected failure with the status and the person-facing message. */
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const fail = (status, message) => {
  throw new HttpError(status, message);
};

/** Reads the whole body; rejects with 413 past `limit` bytes. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(new HttpError(413, 'The request is too large'));
      return;
    }
    const chunks = [];
    let size = 0;
    let done = false;
    req.on('data', (chunk) => {
      if (done) return;
      size += chunk.length;
      if (size > limit) {
        done = true;
        req.resume();
        reject(new HttpError(413, 'The request is too large'));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!done) {
        done = true;
        resolve(Buffer.concat(chunks));
      }
    });
    req.on('error', (err) => {
      if (!done) {
        done = true;
        reject(err);
      }
    });
  });
}

/** Reads a JSON object body; an empty body reads as {}. Anything else is a 400. */
export async function readJson(req) {
  const raw = await readBody(req, LIMITS.jsonBytes);
  if (raw.length === 0) return {};
  let value;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch {
    fail(400, 'The request body is not valid JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    fail(400, 'The request body must be a JSON object');
  }
  return value;
}

export function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

export function sendError(res, status, message) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  sendJson(res, status, { message });
}

/**
 * Origins allowed to call the API from a page: the app's own origin and pages
 * served from this computer over plain HTTP (the service's own pages and the
 * test pages). Anything else gets no CORS headers, so the browser blocks it.
 */
export function makeOriginCheck(extra = []) {
  const exact = new Set(['brimvale://localhost', ...extra]);
  const loopback = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/;
  return (origin) => typeof origin === 'string' && (exact.has(origin) || loopback.test(origin));
}

/** Adds the CORS headers for an allowed origin; true when the request was a preflight and is answered. */
export function applyCors(req, res, originAllowed) {
  const origin = req.headers.origin;
  const allowed = originAllowed(origin);
  if (allowed) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Vary', 'Origin');
  }
  if (req.method !== 'OPTIONS') return false;
  if (allowed) {
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Accept');
    res.setHeader('Access-Control-Max-Age', String(LIMITS.preflightMaxAge));
    sendJson(res, 200, { ok: true });
  } else {
    sendJson(res, 403, { message: 'This origin may not call the service' });
  }
  return true;
}

/**
 * Routes by method and path pattern ("/api/v1/project/:id"). Path parameters
 * are percent-decoded; a malformed escape is a 400, not a crash.
 */
export class Router {
  constructor() {
    this.routes = [];
  }

  add(method, pattern, handler) {
    const parts = pattern.split('/').filter(Boolean);
    this.routes.push({ method, parts, handler });
    return this;
  }

  /** Routes every path under `prefix` (static files). */
  addPrefix(method, prefix, handler) {
    this.prefixes = this.prefixes || [];
    this.prefixes.push({ method, prefix, handler });
    return this;
  }

  /** Finds the handler and parameters; `null` for an unknown path, `{allowed}` for a known path with another method. */
  match(method, pathname) {
    const segs = pathname.split('/').filter(Boolean);
    let pathKnown = false;
    for (const route of this.routes) {
      if (route.parts.length !== segs.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < segs.length; i++) {
        const want = route.parts[i];
        if (want.startsWith(':')) {
          let value;
          try {
            value = decodeURIComponent(segs[i]);
          } catch {
            throw new HttpError(400, 'The address is malformed');
          }
          params[want.slice(1)] = value;
        } else if (want !== segs[i]) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      pathKnown = true;
      if (route.method === method) return { handler: route.handler, params };
    }
    if (pathKnown) return { allowed: false };
    for (const p of this.prefixes || []) {
      if (pathname.startsWith(p.prefix) && p.method === method) return { handler: p.handler, params: {} };
    }
    return null;
  }
}

export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const IMAGE_TYPE = /^image\/[a-z0-9][a-z0-9.+-]{0,63}$/;

/** True for a media type of the image family ("image/png"); parameters must already be cut off. */
export const isImageType = (type) => typeof type === 'string' && IMAGE_TYPE.test(type);
