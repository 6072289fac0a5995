// Browser pages under the service's address: the stand-in social sign-in
// page (it hands its result to the app's loopback callback by posting a
// plain form), the public view of a project (the editor page with the view
// token set), the editor's static files for that view, and the update feed.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fail, readBody, HttpError } from './http.mjs';
import { normalizeEmail, isEmail, createSocialGrant } from './accounts.mjs';
import { APP_VERSION } from './version.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(HERE, '../desktop/dist');
const PROVIDERS = { google: 'Google', github: 'GitHub' };
const STATE = /^[A-Za-z0-9_-]{1,128}$/;
const VIEW_TOKEN = /^[A-Za-z0-9_-]{1,128}$/;
const DOWNLOAD_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
const FORM_LIMIT = 16 * 1024;
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json; charset=utf-8',
};

const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

/** A value safe to put inside a <script> as a JS literal. */
const scriptLiteral = (v) => JSON.stringify(v).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');

function sendHtml(res, status, html) {
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(html);
  return null;
}

function page(title, inner) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)} — Brimvale</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{margin:0;min-height:100vh;display:grid;place-items:center;background:#131417;color:#edeef2;font:15px system-ui,-apple-system,'Segoe UI',sans-serif}
main{width:min(360px,90vw);padding:28px;border-radius:14px;background:#1c1d22;border:1px solid #2a2c31}
h1{font-size:20px;margin:0 0 8px;font-weight:600}p{color:#9a9da6;margin:0 0 16px}
label{display:block;font-size:13px;color:#9a9da6;margin:12px 0 4px}
input{box-sizing:border-box;width:100%;padding:9px 10px;border-radius:8px;border:1px solid #2a2c31;background:#131417;color:#edeef2;font:inherit}
.row{display:flex;gap:10px;margin-top:20px}button{flex:1;padding:10px;border-radius:8px;border:0;font:inherit;cursor:pointer}
.go{background:#1ecc7a;color:#0b0c0e;font-weight:600}.no{background:#2a2c31;color:#edeef2}
</style></head><body><main>${inner}</main></body></html>`;
}

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

// The stand-in provider signs in whoever types an address, so it answers only on this computer.
function onlyHere(req) {
  if (!LOOPBACK.has(req.socket.remoteAddress)) fail(404, 'Not found');
}

/** Checks the sign-in address's query (or the posted form) and returns its fields, else a 400. */
function socialParams(get) {
  const provider = PROVIDERS[String(get('provider') || '').toLowerCase()];
  const port = Number(get('port'));
  const state = String(get('state') || '');
  if (!provider || !Number.isInteger(port) || port < 1 || port > 65535 || !STATE.test(state)) {
    throw new HttpError(400, 'This sign-in link is not valid');
  }
  return { provider, port, state };
}

/** The page that posts the outcome to the app's callback on this computer; the button covers pages without script. */
function handBack({ port, state }, fields) {
  const inputs = Object.entries({ state, ...fields })
    .map(([k, v]) => `<input type="hidden" name="${esc(k)}" value="${esc(v)}">`)
    .join('');
  return page(
    'Returning to Brimvale',
    `<h1>Returning to Brimvale…</h1><p>If nothing happens, press the button.</p>
<form id="back" method="post" action="http://127.0.0.1:${port}/callback">${inputs}
<div class="row"><button class="go" type="submit">Continue</button></div></form>
<script>document.getElementById('back').submit()</script>`,
  );
}

function readFileIn(root, rel) {
  const full = path.resolve(root, '.' + path.posix.normalize('/' + rel));
  if (!full.startsWith(root + path.sep)) return null;
  if (path.relative(root, full).split(path.sep).some((part) => part.startsWith('.'))) return null;
  try {
    return { full, bytes: fs.readFileSync(full) };
  } catch {
    return null;
  }
}

/** Registers the page routes on the router. */
export function pageRoutes(router, svc) {
  router.add('GET', '/', async () => ({ body: { name: 'Brimvale web service (local)', api: '/api/v1', version: APP_VERSION } }));

  router.add('GET', '/auth/social', async ({ req, res, url }) => {
    onlyHere(req);
    let p;
    try {
      p = socialParams((k) => url.searchParams.get(k));
    } catch (err) {
      return sendHtml(res, 400, page('Sign-in', `<h1>Sign-in link not valid</h1><p>${esc(err.message)}. Start again from the Brimvale app.</p>`));
    }
    return sendHtml(
      res,
      200,
      page(
        `Sign in with ${p.provider}`,
        `<h1>Sign in with ${esc(p.provider)}</h1>
<p>This local stand-in plays the part of ${esc(p.provider)}: enter the account to sign in as.</p>
<form method="post" action="/auth/social">
<input type="hidden" name="provider" value="${esc(p.provider)}"><input type="hidden" name="port" value="${p.port}">
<input type="hidden" name="state" value="${esc(p.state)}">
<label for="email">Email</label><input id="email" name="email" type="email" required autocomplete="email">
<label for="name">Name</label><input id="name" name="full_name" autocomplete="name">
<div class="row"><button class="no" name="action" value="cancel" formnovalidate>Cancel</button>
<button class="go" name="action" value="continue">Continue</button></div></form>`,
      ),
    );
  });

  router.add('POST', '/auth/social', async ({ req, res }) => {
    onlyHere(req);
    const form = new URLSearchParams((await readBody(req, FORM_LIMIT)).toString('utf8'));
    const p = socialParams((k) => form.get(k));
    if (form.get('action') === 'cancel') return sendHtml(res, 200, handBack(p, { error: 'Sign-in was cancelled in the browser' }));
    const email = normalizeEmail(form.get('email'));
    if (!isEmail(email)) fail(400, 'Enter a valid email address');
    const name = String(form.get('full_name') || '').trim().slice(0, 128) || email.split('@')[0];
    const token = createSocialGrant(svc, p.provider.toLowerCase(), email, name);
    return sendHtml(res, 200, handBack(p, { token }));
  });

  router.add('GET', '/view/:token', async ({ res, params }) => {
    if (!VIEW_TOKEN.test(params.token)) fail(404, 'This link isn’t active');
    const found = readFileIn(DIST, 'editor.html');
    if (!found) fail(503, 'The editor page is not available');
    const inject = `<script>window.BRIMVALE_PUBLIC = ${scriptLiteral(params.token)};</script>`;
    const html = found.bytes.toString('utf8').replace(/<head([^>]*)>/i, (m) => `${m}${inject}`);
    return sendHtml(res, 200, html.includes(inject) ? html : inject + html);
  });

  // The view page asks for the page configuration first: it names this service.
  router.add('GET', '/app-config.js', async ({ res }) => {
    const js = `window.projectDomain = ${scriptLiteral(svc.baseUrl)};\n`;
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(js);
    return null;
  });

  const serveAsset = async ({ res, url }) => {
    let rel;
    try {
      rel = decodeURIComponent(url.pathname);
    } catch {
      fail(400, 'The address is malformed');
    }
    const found = readFileIn(DIST, rel);
    if (!found) fail(404, 'Not found');
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(found.full)] || 'application/octet-stream',
      'Content-Length': found.bytes.length,
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(found.bytes);
    return null;
  };
  router.addPrefix('GET', '/assets/', serveAsset);

  // The update feed: <data>/latest.json as published there (tests write it).
  router.add('GET', '/downloads/latest.json', async () => {
    try {
      return { body: JSON.parse(fs.readFileSync(path.join(svc.dataDir, 'latest.json'), 'utf8')) };
    } catch {
      // No release published here: the feed names the running version, so no update is offered.
      const entry = { url: `${svc.baseUrl}/downloads/brimvale-${APP_VERSION}`, signature: '' };
      return {
        body: {
          version: APP_VERSION,
          notes: 'You have the latest version.',
          pub_date: svc.startedAt,
          platforms: { 'windows-x86_64-nsis': entry, 'windows-x86_64': entry, 'linux-x86_64': entry },
        },
      };
    }
  });

  // Installers named by a published feed: files of <data>/downloads.
  router.add('GET', '/downloads/:name', async ({ res, params }) => {
    if (!DOWNLOAD_NAME.test(params.name)) fail(404, 'Not found');
    const found = readFileIn(path.join(svc.dataDir, 'downloads'), params.name);
    if (!found) fail(404, 'Not found');
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': found.bytes.length,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(found.bytes);
    return null;
  });
}
