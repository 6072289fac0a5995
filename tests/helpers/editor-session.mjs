// Editor pages in real Chromium against the real local web service, for the
// boot, collaboration and comment tests: people signed up on the service,
// editor pages opened signed in as one of them, edits made through the
// page's own modules, and the collaboration socket's frames recorded.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { openPage, serveStatic, startInOrder, pointAtService, CHROMIUM, CHROMIUM_ARGS, CHECK_COMMITS } from './browser.mjs';
import { blockOutside } from './offline.mjs';
import { waitInPage } from './wait.mjs';
import { watchFileEnd } from './children.mjs';
import { startServer } from '../service/harness.mjs';
import { freePort } from './window.mjs';

/**
 * Headless Chromium where every page gets a context of its own, so two
 * people's pages never share local storage (and so never each other's
 * session). `route` applies to every page opened after it; `args` adds
 * Chromium switches. Pages check the editor's commits (`CHECK_COMMITS`)
 * unless `checkCommits` is false.
 */
export async function launchPeople({ args = [], checkCommits = true } = {}) {
  watchFileEnd();
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...args] });
  const routes = [];
  return {
    async newPage() {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      if (checkCommits) await context.addInitScript(CHECK_COMMITS);
      for (const [match, handler] of routes) await context.route(match, handler);
      const page = await context.newPage();
      page.on('close', () => context.close().catch(() => {}));
      return page;
    },
    async route(match, handler) {
      routes.push([match, handler]);
    },
    close: () => browser.close(),
  };
}

/**
 * What the suites of several people on real projects start first: the local
 * web service, the static server and a launchPeople browser that keeps every
 * page on this machine. `open(who, id, options)` opens project `id` as `who`
 * (see openEditor). Resolves {service, statics, browser, open, stop}.
 */
export function startPeople() {
  return startInOrder(async (own) => {
    const service = await startServer();
    own(() => service.stop());
    const statics = await serveStatic();
    own(() => statics.close());
    const browser = await launchPeople();
    own(() => browser.close());
    await blockOutside(browser);
    const open = (who, id, options) => openEditor(browser, statics, service, who, `?id=${encodeURIComponent(id)}`, options);
    return { service, statics, browser, open };
  });
}

/** What a page that loses its service on purpose logs: failed requests and sockets. */
export const SERVICE_AWAY = [/net::ERR/, /WebSocket/, /Failed to load resource/, /Failed to fetch/, /requestfailed/, /http 50\d/];

/**
 * Like startPeople, with the service on a port and a data folder of the
 * suite's own, so a test can stop it and start it again as the same service
 * (pages keep its address). Resolves {service, startService, statics,
 * browser, open, stop}: `service` is the one started last, `startService()`
 * starts it again, `open(who, id, options)` allows SERVICE_AWAY.
 */
export async function startRestartablePeople() {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-restartable-'));
  const suite = {};
  suite.startService = async () => (suite.service = await startServer({ args: ['--port', String(port), '--data', dataDir] }));
  const served = { get url() { return suite.service.url; } };
  const started = await startInOrder(async (own) => {
    own(() => fs.rmSync(dataDir, { recursive: true, force: true }));
    await suite.startService();
    own(() => suite.service?.stop());
    const statics = await serveStatic();
    own(() => statics.close());
    const browser = await launchPeople();
    own(() => browser.close());
    await blockOutside(browser);
    return { statics, browser };
  });
  return Object.assign(suite, started, {
    open: (who, id, options = {}) => openEditor(started.browser, started.statics, served, who, `?id=${encodeURIComponent(id)}`,
      { expected: SERVICE_AWAY, ...options }),
  });
}

/** The access screen covering the page: {kind, title, line, actions: [[text, href], …]}, or null when there is none. */
export const accessGate = (page) => page.evaluate(() => {
  const card = document.querySelector('.access-gate .access-card');
  return card && {
    kind: card.dataset.kind,
    title: card.querySelector('h1').textContent,
    line: card.querySelector('p').textContent,
    actions: [...card.querySelectorAll('.access-actions a, .access-actions button')].map((a) => [a.textContent, a.getAttribute('href')]),
  };
});

/** Leaving a page cuts its health check and socket short; that is no fault of the page. */
export const CLOSING = [/net::ERR_ABORTED/, /WebSocket/];

let people = 0;

/** A new signed-up person on `service`, with `call(method, path, body)` as them. */
export async function person(service, name = 'Pat Person') {
  people += 1;
  const email = `person${people}-${process.pid}-${Date.now()}@example.com`;
  const auth = await service.signUp(email, name, 'collab-pass1');
  const call = (method, p, body) => service.api(method, p, { token: auth.access_token, body });
  return { email, name, auth, call };
}

/** A project owned by `owner`, with an optional document; resolves to its id. */
export async function makeProject(owner, name = 'Shared', content = null) {
  const r = await owner.call('POST', '/v1/project', { name });
  if (r.status !== 201) throw new Error(`project not created: ${JSON.stringify(r.body)}`);
  if (content) await owner.call('PUT', `/v1/project/${r.body.uuid}`, { content, version: 1 });
  return r.body.uuid;
}

/**
 * Signs a new person up and in on `service` and makes them a project named
 * `project`. Resolves {auth, projectId}; auth is the sign-in's payload.
 */
export async function signedInProject(service, { email, name, password, project }) {
  const who = await service.signUp(email, name, password);
  const signIn = await service.api('POST', '/v1/auth/sign-in', { body: { email_or_username: who.email, password: who.password } });
  const auth = signIn.body.auth_payload;
  const made = await service.api('POST', '/v1/project', { token: auth.access_token, body: { name: project } });
  return { auth, projectId: made.body.uuid };
}

/** Signs the started editor `page` in with `auth` and binds it to project `id` without loading it. */
export function bindProject(page, auth, id) {
  return page.evaluate(async ({ payload, projectId }) => {
    const [session, { state }] = await Promise.all([import('/assets/js/session.js'), import('/assets/js/state.js')]);
    session.setAuth(payload);
    state.projectId = projectId;
  }, { payload: auth, projectId: id });
}

/** Invites `who` to the project as `role` and has them accept. */
export async function share(owner, id, who, role) {
  const inv = await owner.call('POST', `/v1/project/${id}/collaborators`, { email_address: who.email, role });
  if (inv.status !== 201) throw new Error(`invite failed: ${JSON.stringify(inv.body)}`);
  const ok = await who.call('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { status: 'Accepted' });
  if (ok.status !== 200) throw new Error(`accept failed: ${JSON.stringify(ok.body)}`);
  return inv.body.uuid;
}

/**
 * Opens an editor address on the static server, signed in as `who` (null:
 * signed out), with the pages pointed at `service`. Resolves to {page,
 * problems, frames}: `frames.sent` and `frames.received` are the parsed
 * collaboration messages, `frames.sockets` every socket the page opened.
 * `prepare(page)` runs just before the page goes to the editor (routes, listeners).
 */
export async function openEditor(browser, statics, service, who, query, { expected = [], waitBoot = true, prepare } = {}) {
  const { page, problems } = await openPage(browser, `${statics.url}/assets/icons/logo.svg`, { allow: expected });
  await pointAtService(page, service.url);
  if (who) {
    const { access_token, access_token_valid_till, refresh_token, user_id, role } = who.auth;
    await page.evaluate((auth) => localStorage.setItem('qv_auth', JSON.stringify(auth)),
      { access_token, access_token_valid_till, refresh_token, user_id, role });
  }
  const frames = recordFrames(page);
  if (prepare) await prepare(page);
  await page.goto(`${statics.url}/editor.html${query}`);
  if (waitBoot) await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
  return { page, problems, frames };
}

/** Records the collaboration frames of every socket the page opens. */
export function recordFrames(page) {
  // `log`: every frame and socket close in order, with the time and the socket's number.
  const frames = { sent: [], received: [], sockets: [], log: [] };
  const parse = (payload) => {
    try {
      return JSON.parse(String(payload));
    } catch {
      return { unparsed: String(payload) };
    }
  };
  page.on('websocket', (ws) => {
    const entry = { url: ws.url(), closed: false, sent: [], received: [] };
    const socket = frames.sockets.push(entry);
    frames.log.push({ at: Date.now(), socket, dir: 'open', url: entry.url });
    ws.on('framesent', (f) => {
      const m = parse(f.payload);
      entry.sent.push(m);
      frames.sent.push(m);
      frames.log.push({ at: Date.now(), socket, dir: 'sent', m });
    });
    ws.on('framereceived', (f) => {
      const m = parse(f.payload);
      entry.received.push(m);
      frames.received.push(m);
      frames.log.push({ at: Date.now(), socket, dir: 'received', m });
    });
    ws.on('close', () => {
      entry.closed = true;
      frames.log.push({ at: Date.now(), socket, dir: 'close' });
    });
  });
  return frames;
}

/** Resolves once the page's collaboration socket is open. */
export function socketOpen(page) {
  return waitInPage(page, async () => (await import('/assets/js/collab.js')).collabStatus()?.open === true, null, 15000);
}

/** Makes the page's socket close right after its next send, before any answer to it can arrive. */
export function dropAfterNextSend(page) {
  return page.evaluate(() => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function dropAfter(data) {
      WebSocket.prototype.send = send;
      send.call(this, data);
      this.close();
    };
  });
}

/**
 * Resolves once the page's socket is open and nothing of the page's is
 * unsent or waiting for an answer, on the socket or over HTTP (a flush
 * before the socket opened saves that way); it flushes meanwhile.
 */
export function sentAll(page, ms = 15000) {
  return waitInPage(page, async () => {
    const { collabStatus, flushCollab } = await import('/assets/js/collab.js');
    flushCollab();
    const s = collabStatus();
    return s.open && !s.inFlight.length && !s.unsent.length && !s.saving;
  }, null, ms);
}

/**
 * Makes an edit through the page's own modules, the way the canvas does:
 * `fn` runs in the page with {state, makeNode, saveHistory, hooks} and the
 * commit and redraw follow. Resolves to what `fn` returns.
 */
export function edit(page, fn, arg) {
  return page.evaluate(async ({ body, arg: a }) => {
    const { state, makeNode } = await import('/assets/js/state.js');
    const { saveHistory } = await import('/assets/js/history.js');
    const { hooks } = await import('/assets/js/hooks.js');
    // eslint-disable-next-line no-new-func
    const out = new Function('m', 'arg', `return (${body})(m, arg);`)({ state, makeNode, saveHistory, hooks }, a);
    saveHistory();
    hooks.render();
    return out;
  }, { body: fn.toString(), arg });
}

/** Adds a container of the given name at the top level; resolves to its id. */
export function addBox(page, name, x = 40, y = 40) {
  return edit(page, ({ state, makeNode }, a) => {
    const n = makeNode('container', a.x, a.y, 120, 80, null);
    n.name = a.name;
    state.nodes.push(n);
    return n.id;
  }, { name, x, y });
}

/** Resolves once the page has drawn the node with that id. */
export function drawn(page, id, timeout = 10000) {
  return page.waitForFunction((nid) => !!document.getElementById(`node-${nid}`), id, { timeout });
}

/** The project's document slices as the service holds them now. */
export async function serviceDoc(owner, id) {
  const r = await owner.call('GET', `/v1/project/${id}`);
  return r.body?.document?.content ?? null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` (async) until it gives a truthy value or `ms` pass; resolves to its last value. */
export async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check().catch(() => null);
    if (v || Date.now() > end) return v;
    await sleep(50);
  }
}

/**
 * The text `page` keeps on this computer for project `id` until the service
 * has it, or null: the signed-in person's entry, or that of `who` (a person
 * from `person`) when given.
 */
export function keptEntry(page, id, who = null) {
  return page.evaluate(async ({ pid, person }) => {
    const [{ keptKey }, { signedInId }] = await Promise.all(['/assets/js/kept-entry.js', '/assets/js/session.js'].map((m) => import(m)));
    return localStorage.getItem(keptKey(pid, person ?? signedInId()));
  }, { pid: id, person: who ? String(who.auth.user_id) : null });
}

/** The person-facing notices on the page: the one-line toast and the stacked toasts' titles and texts. */
export function notices(page) {
  return page.evaluate(() => [
    document.getElementById('toast')?.textContent ?? '',
    ...[...document.querySelectorAll('.bv-toast')].map((t) => t.textContent.replace(/\s+/g, ' ').trim()),
  ]);
}
