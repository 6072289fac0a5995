// Small HTTP toolkit for the service: a path router, bounded body reading,
// JSON replies, error values, CORS and the check of who is calling. Every
// failure leaves here as {message} with a status; nothing throws past `handle`.
import os from 'node:os';
import { isUtf8 } from 'node:buffer';
import { scanJson } from './json-scan.mjs';
import { scanOffThread } from './scan-pool.mjs';

export const LIMITS = Object.freeze({
  uploadBytes: 10 * 1024 * 1024,
  avatarBytes: 2 * 1024 * 1024,
  // Bodies of the routes that take a few fields (sign-in, comments, names...).
  smallJsonBytes: 1024 * 1024,
  // Bodies at least this large are scanned on a worker thread, off the event loop.
  offThreadBytes: 1024 * 1024,
  preflightMaxAge: 600,
});

/** Settings of the service that bodies are read under; `startService` may change each. */
export const BODY_DEFAULTS = Object.freeze({
  // A design of 20,000 elements, the most one may hold, saves as about 16 MB of JSON: room for long texts and inline icons.
  maxBodyBytes: 64 * 1024 * 1024,
  // Documents nest a few levels (slices, nodes, their fields, model types); 128 leaves room.
  maxJsonDepth: 128,
});

const SETTINGS = Symbol('body settings');

/** Gives a request the service's body settings; requests without them read under `BODY_DEFAULTS`. */
export function useBodySettings(req, settings) {
  req[SETTINGS] = settings;
}

const settingsOf = (req) => req[SETTINGS] ?? BODY_DEFAULTS;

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

const TOO_LARGE = 'The request is too large';

/**
 * Reads the whole body; rejects with 413 past `limit` bytes. The refusal waits
 * until the rest of the body has been read and thrown away, so the caller
 * (a browser, which cannot read an answer while it is still sending) gets
 * it; past twice the limit it comes at once, and the connection ends with it.
 */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > 2 * limit) {
      req.resume();
      reject(new HttpError(413, TOO_LARGE));
      return;
    }
    const chunks = [];
    let size = 0;
    let done = false;
    let over = Number.isFinite(declared) && declared > limit;
    req.on('data', (chunk) => {
      if (done) return;
      size += chunk.length;
      if (size > 2 * limit) {
        done = true;
        reject(new HttpError(413, TOO_LARGE));
        return;
      }
      if (size > limit) over = true;
      if (over) chunks.length = 0;
      else chunks.push(chunk);
    });
    req.on('end', () => {
      if (done) return;
      done = true;
      if (over) reject(new HttpError(413, TOO_LARGE));
      else resolve(Buffer.concat(chunks));
    });
    req.on('error', (err) => {
      if (!done) {
        done = true;
        reject(err);
      }
    });
  });
}

const TOO_DEEP = 'The request body is nested too deeply';
const NOT_JSON = 'The request body is not valid JSON';

/**
 * Reads a JSON body and scans it (on a worker thread when it is large) with
 * the members down `path` noted (see json-scan.mjs). Resolves to {bytes, scan};
 * a body over `limit` is a 413, one that is not JSON (or not UTF-8) or nests
 * deeper than the service allows is a 400.
 */
export async function readScannedJson(req, path = [], limit = settingsOf(req).maxBodyBytes) {
  const { maxJsonDepth } = settingsOf(req);
  let bytes = await readBody(req, limit);
  const options = { maxDepth: maxJsonDepth, path };
  let scan;
  if (bytes.length >= LIMITS.offThreadBytes) {
    scan = await scanOffThread(bytes, options);
    bytes = scan.bytes;
  } else {
    scan = { ...scanJson(bytes, options), utf8: isUtf8(bytes) };
  }
  if (scan.error === 'depth') fail(400, TOO_DEEP);
  if (scan.error || !scan.utf8) fail(400, NOT_JSON);
  return { bytes, scan };
}

/** Reads a small JSON object body; an empty body reads as {}. Anything else is a 400 (413 past the small cap). */
export async function readJson(req) {
  const { bytes, scan } = await readScannedJson(req, [], Math.min(LIMITS.smallJsonBytes, settingsOf(req).maxBodyBytes));
  if (scan.empty) return {};
  if (scan.rootKind !== 0x7b) fail(400, 'The request body must be a JSON object');
  return JSON.parse(bytes.toString('utf8'));
}

/**
 * Reads a request's body with `read` between two runs of `check` (who is
 * calling and what they may do): a caller refused is refused before the body
 * is read, and one whose access went while the body was on its way (a body
 * may take minutes) is refused once it is in, as the write is made then.
 * Resolves to what the second check answered, with `body`.
 */
export async function readChecked(req, check, read = readJson) {
  check();
  const body = await read(req);
  return { ...check(), body };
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

// A large answer goes out this much per turn of the event loop, so it never holds up small ones.
const WRITE_PER_TURN = 1024 * 1024;

/**
 * Sends a JSON body made of byte pieces that together are one JSON text,
 * without joining them first; a large body is written a slice per turn of the
 * event loop, waiting for the network when it is behind. Resolves when all is
 * handed over, or when the connection is gone.
 */
export async function sendJsonParts(res, status, parts) {
  let length = 0;
  for (const part of parts) length += part.length;
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': length,
    'Cache-Control': 'no-store',
  });
  if (length <= WRITE_PER_TURN) {
    res.cork();
    for (const part of parts) res.write(part);
    res.end();
    res.uncork();
    return;
  }
  for (const part of parts) {
    for (let at = 0; at < part.length; at += WRITE_PER_TURN) {
      if (res.destroyed) return;
      const ready = res.write(part.subarray(at, at + WRITE_PER_TURN));
      await new Promise((resolve) => {
        if (ready) {
          setImmediate(resolve);
          return;
        }
        const go = () => {
          res.off('drain', go);
          res.off('close', go);
          resolve();
        };
        res.on('drain', go);
        res.on('close', go);
      });
    }
  }
  if (!res.destroyed) res.end();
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

const LOOPBACK_NAMES = ['127.0.0.1', 'localhost', '[::1]'];
const EVERY_ADDRESS = new Set(['0.0.0.0', '::', '[::]']);
const bracketed = (address) => (address.includes(':') && !address.startsWith('[') ? `[${address}]` : address);

/**
 * The `Host` values (lower-case `name:port`) the service answers to: its
 * loopback addresses and `localhost`, the address it listens on (each
 * address of this computer when it listens on all of them), and the host of
 * `publicUrl` when it has one. A page on any other name that happens to
 * resolve here (DNS rebinding) is not answered. Port 80 may also go unnamed,
 * as browsers leave it out.
 */
export function serviceHosts({ host, port, publicUrl = null, interfaces = os.networkInterfaces() }) {
  const names = new Set(LOOPBACK_NAMES);
  if (EVERY_ADDRESS.has(host)) {
    for (const list of Object.values(interfaces)) for (const i of list ?? []) names.add(bracketed(i.address).toLowerCase());
  } else {
    names.add(bracketed(host).toLowerCase());
  }
  const hosts = new Set();
  for (const name of names) {
    hosts.add(`${name}:${port}`);
    if (port === 80) hosts.add(name);
  }
  if (publicUrl) hosts.add(new URL(publicUrl).host.toLowerCase());
  return hosts;
}

export const CALLER_TEXTS = Object.freeze({
  host: 'The service answers only at its own address',
  origin: 'This origin may not call the service',
});

const READ_ONLY = new Set(['GET', 'HEAD', 'OPTIONS']);

/**
 * A check of who is calling, run before anything else: a request whose
 * `Host` is not one of `hosts` is a 403, and so is a request that may change
 * something (any method but GET, HEAD and OPTIONS, and every socket opening,
 * `upgrade`) whose `Origin` is there and is neither one of the service's own
 * nor allowed by `originAllowed`. Browsers send `Origin` with every such
 * request, also with plain form posts that no preflight guards.
 */
export function makeCallerCheck(hosts, originAllowed) {
  const own = new Set([...hosts].map((h) => `http://${h}`));
  return (req, { upgrade = false } = {}) => {
    if (!hosts.has(String(req.headers.host ?? '').toLowerCase())) throw new HttpError(403, CALLER_TEXTS.host);
    if (!upgrade && READ_ONLY.has(req.method)) return;
    const origin = req.headers.origin;
    if (origin === undefined || own.has(origin) || originAllowed(origin)) return;
    throw new HttpError(403, CALLER_TEXTS.origin);
  };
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
    sendJson(res, 403, { message: CALLER_TEXTS.origin });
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
