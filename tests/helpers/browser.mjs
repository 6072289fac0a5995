// Shared harness for tests in headless Chromium: a launcher with the flags this
// machine needs, a loopback static server for desktop/dist (and any fixture
// folders), and pages that record every console error, page error and failed
// request so a test can insist on a clean load. Nothing leaves 127.0.0.1: the
// expected outside requests (the font service) get an empty answer, any other
// one is refused, and shows up as a failed request.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_VERSION } from '../../webservice/version.mjs';
import { blockOutside } from './offline.mjs';
import { openEditor, editorBooted } from './canvas.mjs';
import { watchFileEnd } from './children.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = path.join(ROOT, 'desktop/dist');
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic', '--no-first-run',
  // Requests the routing below never sees (the browser's own) find no host.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
];

const MIME = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.webp': 'image/webp', '.gif': 'image/gif',
  '.ico': 'image/x-icon', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8', '.wasm': 'application/wasm',
};

/**
 * Run before a page's own scripts: every commit of the editor's history that
 * names what it changed also reads the whole document, and a node it missed
 * shows as a console error (history.js). Benchmarks leave it off.
 */
export const CHECK_COMMITS = 'globalThis.brimvaleCheckNamed = true;';

/**
 * Launches headless Chromium with a fresh profile, every outside request
 * answered or refused here; close() also removes the profile. With
 * `intercept: false` (benchmarks) outside requests are not answered, only
 * left without a host by the resolver rule: routing sends every request
 * body through the DevTools protocol, which makes uploads many times slower.
 * Its pages check the editor's commits (`CHECK_COMMITS`) unless `checkCommits` is false.
 */
export async function launchBrowser({ intercept = true, checkCommits = true } = {}) {
  watchFileEnd();
  const profile = await mkdtemp(path.join(tmpdir(), 'brimvale-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS,
    viewport: { width: 1440, height: 900 },
  });
  if (intercept) await blockOutside(context);
  if (checkCommits) await context.addInitScript(CHECK_COMMITS);
  const close = context.close.bind(context);
  context.close = async () => { await close(); await rm(profile, { recursive: true, force: true }); };
  return context;
}

/**
 * Serves desktop/dist on 127.0.0.1 (a free port). `mounts` maps URL prefixes
 * to extra folders (e.g. {'/fixtures/': 'tests/browser/fixtures'}). When the
 * build has not written app-config.js, a stand-in with `projectDomain` is
 * served; `config` serves that text as app-config.js in any case (without
 * routing every request through the browser's interception, which slows
 * uploads down).
 */
export async function serveStatic({ root = DIST, mounts = {}, projectDomain = 'http://127.0.0.1:9', config = null } = {}) {
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://x');
      let pathname = decodeURIComponent(url.pathname);
      if (pathname === '/') pathname = '/dashboard.html';
      let base = root;
      let rel = pathname;
      for (const [prefix, dir] of Object.entries(mounts)) {
        if (pathname.startsWith(prefix)) { base = path.resolve(ROOT, dir); rel = pathname.slice(prefix.length - 1); break; }
      }
      const file = path.resolve(base, '.' + rel);
      if (!file.startsWith(path.resolve(base) + path.sep)) { res.writeHead(404).end(); return; }
      if (rel === '/app-config.js' && base === root && config !== null) {
        res.writeHead(200, { 'content-type': MIME['.js'], 'cache-control': 'no-store' });
        res.end(config);
        return;
      }
      if (rel === '/app-config.js' && !existsSync(file)) {
        res.writeHead(200, { 'content-type': MIME['.js'] });
        res.end(`window.projectDomain = ${JSON.stringify(projectDomain)};\nwindow.brimvaleVersion = ${JSON.stringify(APP_VERSION)};\n`);
        return;
      }
      const st = await stat(file).catch(() => null);
      // Chromium asks for a favicon on its own; that is no fault of a page.
      if (!st && rel === '/favicon.ico') { res.writeHead(204).end(); return; }
      if (!st || !st.isFile()) { res.writeHead(404, { 'content-type': 'text/plain' }).end('not found'); return; }
      res.writeHead(200, { 'content-type': MIME[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(await readFile(file));
    } catch (e) {
      res.writeHead(500).end(String(e));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}

// A stand-in for the desktop host's page API. Commands resolve with the value
// in window.__desktopReplies[cmd] (a function or a value), else reject with a
// text like the host's unknown-command error. window.__desktopEmit(name, payload)
// delivers an event to listeners; window.__desktopCalls records every call.
export const STUB_DESKTOP_API = `
(() => {
  if (window.desktopApi) return;
  const listeners = new Map();
  window.__desktopCalls = [];
  window.__desktopReplies = window.__desktopReplies || { app_version: ${JSON.stringify(APP_VERSION)} };
  window.__desktopEmit = (name, payload) => {
    for (const h of listeners.get(name) || []) h({ event: name, payload });
  };
  window.desktopApi = {
    core: {
      invoke: async (cmd, args) => {
        window.__desktopCalls.push({ cmd, args });
        const r = window.__desktopReplies[cmd];
        if (r === undefined) throw 'command ' + cmd + ' not found';
        return typeof r === 'function' ? r(args) : r;
      },
    },
    event: {
      listen: async (name, handler) => {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    },
    opener: { openUrl: async (url) => { window.__desktopCalls.push({ cmd: 'open_url', args: { url } }); } },
  };
})();
`;

/**
 * Opens `url` in a new page of `browser`. Returns {page, problems}: problems
 * collects console errors, uncaught page errors, failed requests and HTTP
 * error responses. `desktop` false leaves desktopApi out, as in a plain browser.
 */
export async function openPage(browser, url, { desktop = true, waitUntil = 'load', allow = [] } = {}) {
  const page = await browser.newPage();
  const problems = [];
  const allowed = (text) => allow.some((re) => re.test(text));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !allowed(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => { if (!allowed(String(err))) problems.push(`pageerror: ${err.message}`); });
  page.on('requestfailed', (req) => {
    const t = `requestfailed: ${req.url()} ${req.failure()?.errorText}`;
    if (!allowed(t)) problems.push(t);
  });
  page.on('response', (res) => {
    const t = `http ${res.status()}: ${res.url()}`;
    if (res.status() >= 400 && !allowed(t)) problems.push(t);
  });
  if (desktop) await page.addInitScript(STUB_DESKTOP_API);
  await page.goto(url, { waitUntil });
  return { page, problems };
}

/**
 * Runs `start(own)` for a suite's set-up; `own(close)` hands over something
 * started. Resolves what `start` returns with `stop()`, which closes every
 * owned thing, last started first. When `start` throws, what it had already
 * started is closed before the error goes on.
 */
export async function startInOrder(start) {
  const closers = [];
  const stop = async () => {
    while (closers.length) await closers.pop()();
  };
  try {
    return { ...(await start((close) => closers.push(close))), stop };
  } catch (e) {
    await stop().catch(() => {});
    throw e;
  }
}

/**
 * The set-up of a whole test file: `start()` (startBrowser, startEditor,
 * startPeople, …) runs before the file's first test and hands what it
 * resolved to `take`; its `stop()` runs after the last test.
 */
export function startForFile(start, take) {
  let started;
  before(async () => {
    started = await start();
    take(started);
  });
  after(() => started?.stop());
}

/**
 * The static server (`serve` as for serveStatic) and headless Chromium that
 * most browser suites start first. Resolves {server, browser, stop}.
 */
export function startBrowser(serve = {}) {
  return startInOrder(async (own) => {
    const server = await serveStatic(serve);
    own(() => server.close());
    const browser = await launchBrowser();
    own(() => browser.close());
    return { server, browser };
  });
}

/**
 * startBrowser, then the editor opened in it, started and with transitions
 * off (`options` as for openPage). Resolves {server, browser, page, problems, stop}.
 */
export function startEditor(options = {}) {
  return startInOrder(async (own) => {
    const { server, browser, stop } = await startBrowser();
    own(stop);
    return { server, browser, ...(await openEditor(openPage, browser, server.url, options)) };
  });
}

/**
 * Loads the editor at `url` in `page` with the stand-in page API and waits
 * until it has started; resolves to the list that collects the messages of
 * the page's uncaught errors from then on.
 */
export async function gotoStartedEditor(page, url) {
  await page.addInitScript(STUB_DESKTOP_API);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(editorBooted);
  return errors;
}

/**
 * startForFile with startEditor (`options` as for openPage); after the last
 * test the file fails when the page logged any problem.
 */
export function startEditorForFile(options, take) {
  let problems;
  startForFile(() => startEditor(options), (started) => {
    ({ problems } = started);
    take(started);
  });
  after(() => assert.deepEqual(problems, [], 'the page logged no errors'));
}

/** Answers every app-config.js that `target` (a context or page) loads with one naming `serviceUrl` as the pages' web service. */
export function pointAtService(target, serviceUrl) {
  return target.route('**/app-config.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: `window.projectDomain = ${JSON.stringify(serviceUrl)};\n` }));
}
