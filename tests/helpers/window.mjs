// Real-window harness: runs the built app in a real window under Xvfb and
// drives it through WebKitWebDriver. Each startApp() gets its own X display,
// its own driver (in its own process group) and its own HOME and XDG folders,
// so mcp.json, website data and downloads never touch the person's files,
// and its own loopback proxy, so no request of the app leaves 127.0.0.1.
//
//   const app = await startApp({ env: { BRIMVALE_OPENER: '/path/to/recorder' } });
//   const v = await app.invoke('app_version');        // {ok, value} or {ok:false, error}
//   await app.execAsync('arguments[0](document.title)');
//   await app.closeWindow();                          // WM_DELETE_WINDOW, as a window manager sends it
//   await app.waitForExit(10_000);
//   await app.close();                                // always, in a finally / after()
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtemp, mkdir, rm, writeFile, readFile } from 'node:fs/promises';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { sleep, waitFor } from './wait.mjs';
import { startOutsideProxy } from './offline.mjs';
import { spawnGroup, releaseGroup } from './children.mjs';
import { LOAD_DESIGN } from './canvas.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const APP_BINARY = process.env.BRIMVALE_BINARY || path.join(ROOT, 'build/brimvale');
export const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
export const SCREEN = '1920x1080x24';
// How often a screenshot still waiting nudges the page, and the nudge: an
// invisible element in a corner for two frames.
const SHOT_NUDGE_MS = 250;
const SHOT_NUDGE = `const e = document.createElement('div');
  e.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
  document.documentElement.append(e);
  requestAnimationFrame(() => requestAnimationFrame(() => e.remove()));`;
// Debian's python, where python3-xlib lives (a pyenv shim may come first on PATH).
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const IDENTIFIER = 'com.kestrovan.brimvale';
const APP_CONFIG = path.join(ROOT, 'desktop/dist/app-config.js');

/** The port of the loopback web service the build wrote into the pages' configuration; null when it names another address. */
export function configuredServicePort() {
  const m = /window\.projectDomain = "http:\/\/127\.0\.0\.1:(\d+)"/.exec(readFileSync(APP_CONFIG, 'utf8'));
  return m ? m[1] : null;
}

/**
 * Why a suite that runs the built app against a local web service on the
 * configured port cannot run here (for `describe`'s skip); false when it can.
 */
export function skipWithoutService() {
  return (!existsSync(APP_BINARY) && `${APP_BINARY} is not built`)
    || (!existsSync(APP_CONFIG) && 'the build has not written app-config.js')
    || (!configuredServicePort() && 'the build points the pages at a service that is not on this computer');
}

/** A free TCP port on 127.0.0.1 (closed again before it is returned). */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Starts Xvfb on a display it picks itself; resolves {display, proc}. */
export async function startXvfb({ timeoutMs = 15000 } = {}) {
  const proc = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), timeoutMs);
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(timer); resolve(`:${out.trim()}`); }
    });
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited (${code}): ${stderr}`)); });
  });
  return { display, proc };
}

function killGroup(proc, signal = 'SIGKILL') {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  releaseGroup(proc, signal);
}

async function httpJson(method, url, body, timeoutMs) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = { value: text }; }
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`WebDriver ${method} ${new URL(url).pathname}: ${res.status} ${v.error || ''} ${v.message || text}`);
  }
  return json.value;
}

/** Process ids whose parent is `ppid`, with their command names. */
function childrenOf(ppid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      if (Number(fields[1]) === ppid) out.push({ pid: Number(entry), comm, state: fields[0] });
    } catch { /* raced with exit */ }
  }
  return out;
}

/** True while `pid` exists and is not a zombie. */
export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Sends WM_DELETE_WINDOW to the shown top-level window of `pid`, the way a
// window manager asks a window to close, and prints how many windows it
// reached. With a limit in milliseconds as a second argument it then waits
// for the window to go and prints the milliseconds from the send too (exit 3
// when the limit passes first).
const CLOSE_SCRIPT = `
import sys, time
from Xlib import X, display, protocol
pid = int(sys.argv[1])
limit = int(sys.argv[2]) if len(sys.argv) > 2 else None
d = display.Display()
root = d.screen().root
NET_WM_PID = d.intern_atom('_NET_WM_PID')
WM_PROTOCOLS = d.intern_atom('WM_PROTOCOLS')
WM_DELETE = d.intern_atom('WM_DELETE_WINDOW')
def shown_windows():
    found = []
    for w in root.query_tree().children:
        try:
            prop = w.get_full_property(NET_WM_PID, X.AnyPropertyType)
            # GTK's hidden group leader carries the pid too; only the shown window counts.
            if prop and prop.value and prop.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                found.append(w)
        except Exception:
            pass
    return found
sent = 0
for w in shown_windows():
    if WM_DELETE in (w.get_wm_protocols() or []):
        ev = protocol.event.ClientMessage(window=w, client_type=WM_PROTOCOLS,
                                          data=(32, [WM_DELETE, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        sent += 1
d.flush()
start = time.monotonic()
if limit is None or sent == 0:
    print(sent)
    sys.exit(0)
while shown_windows():
    if (time.monotonic() - start) * 1000 > limit:
        print(sent)
        sys.exit(3)
    time.sleep(0.01)
print(sent, int((time.monotonic() - start) * 1000))
`;

/**
 * Starts build/brimvale in a real window and opens a WebDriver session on it.
 * Options: env (extra environment for the app), args (app arguments; always
 * with --automation), binary, timeoutMs (session creation and each call),
 * scriptTimeoutMs (how long a page script may run; the driver's default when not given),
 * home (reuse this HOME folder, e.g. to start the app twice on the same data;
 * it is then left in place by close()).
 * Resolves, once the start page has settled, an object with execAsync, execute, invoke, actions, screenshot, url,
 * navigate, closeWindow, closeWindowAndWait, waitForExit, mcpConfig, close,
 * pid, home, dataDir, downloadsDir, display, and outside (every host outside
 * 127.0.0.1 the app asked for, in order: the proxy answered or refused it).
 */
export async function startApp({ env = {}, args = [], binary = APP_BINARY, timeoutMs = 30000, scriptTimeoutMs = null, home: givenHome } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build first (BRIMVALE_AUTOMATION=ON scripts/build)`);
  const home = givenHome || await mkdtemp(path.join(tmpdir(), 'brimvale-window-'));
  const dirs = {
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_RUNTIME_DIR: path.join(home, '.run'),
  };
  for (const d of Object.values(dirs)) await mkdir(d, { recursive: true, mode: 0o700 });
  // Downloads land in the XDG download folder; name it so tests know where.
  await writeFile(path.join(dirs.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/Downloads"\n`);

  let xvfb;
  let driver;
  let sessionId;
  let base;
  let proxy;
  const cleanup = async () => {
    killGroup(driver);
    await proxy?.close();
    // TERM lets Xvfb remove its lock file.
    killGroup(xvfb?.proc, 'SIGTERM');
    if (!givenHome) await rm(home, { recursive: true, force: true }).catch(() => {});
  };
  try {
    xvfb = await startXvfb();
    proxy = await startOutsideProxy();
    const port = await freePort();
    const childEnv = {
      ...process.env, HOME: home, ...dirs, DISPLAY: xvfb.display,
      NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
      // The web view takes its proxy from these through libproxy; a desktop
      // session's own proxy settings would win, so none is named.
      ...proxy.env, GIO_USE_PROXY_RESOLVER: 'libproxy',
      ...env,
    };
    for (const name of ['WAYLAND_DISPLAY', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION',
      'GNOME_DESKTOP_SESSION_ID', 'KDE_FULL_SESSION']) delete childEnv[name];
    driver = spawnGroup(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
      env: childEnv, stdio: ['ignore', 'ignore', 'pipe'],
    });
    let driverLog = '';
    driver.stderr.on('data', (d) => { driverLog = (driverLog + d).slice(-64000); });
    base = `http://127.0.0.1:${port}`;
    const until = Date.now() + timeoutMs;
    for (;;) {
      try { await httpJson('GET', `${base}/status`, undefined, 1000); break; } catch (e) {
        if (Date.now() > until || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
        await sleep(100);
      }
    }
    const caps = {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          ...(scriptTimeoutMs ? { timeouts: { script: scriptTimeoutMs } } : {}),
        },
      },
    };
    // The driver itself waits forever if the app never allows automation.
    const session = await httpJson('POST', `${base}/session`, caps, timeoutMs);
    sessionId = session.sessionId;
  } catch (e) {
    await cleanup();
    throw e;
  }

  const s = `${base}/session/${sessionId}`;
  const kids = childrenOf(driver.pid);
  const appProc = kids.find((c) => c.comm === path.basename(binary).slice(0, 15)) || kids[0];
  const pid = appProc?.pid;
  let closed = false;
  let driverLog = '';
  driver.stderr.on('data', (d) => { driverLog = (driverLog + d).slice(-64000); });

  const api = {
    pid,
    home,
    display: xvfb.display,
    dataDir: path.join(dirs.XDG_DATA_HOME, IDENTIFIER),
    downloadsDir: path.join(home, 'Downloads'),
    outside: proxy.seen,
    /** Runs `script` (a function body) in the page; it finishes by calling its last argument. */
    execAsync: (script, scriptArgs = []) => httpJson('POST', `${s}/execute/async`, { script, args: scriptArgs }, timeoutMs),
    /** Runs `script` (a function body) in the page and returns its return value. */
    execute: (script, scriptArgs = []) => httpJson('POST', `${s}/execute/sync`, { script, args: scriptArgs }, timeoutMs),
    /** Invokes a desktop command through desktopApi: {ok:true, value} or {ok:false, error}. */
    invoke: (cmd, cmdArgs) => httpJson('POST', `${s}/execute/async`, {
      script: `const [cmd, a, done] = arguments;
        window.desktopApi.core.invoke(cmd, a === null ? undefined : a)
          .then((value) => done({ ok: true, value: value === undefined ? null : value }),
                (error) => done({ ok: false, error }));`,
      args: [cmd, cmdArgs === undefined ? null : cmdArgs],
    }, timeoutMs),
    /**
     * Performs WebDriver input actions (real pointer and key input through the
     * engine), then releases every key and button they left down.
     */
    async actions(sources) {
      try {
        return await httpJson('POST', `${s}/actions`, { actions: sources }, timeoutMs);
      } finally {
        await httpJson('DELETE', `${s}/actions`, undefined, timeoutMs).catch(() => {});
      }
    },
    /** The page's address. */
    url: () => httpJson('GET', `${s}/url`, undefined, timeoutMs),
    /** Navigates the view (the navigation guard may refuse it). */
    navigate: (url) => httpJson('POST', `${s}/url`, { url }, timeoutMs),
    /** PNG of the window as a Buffer; also written to `file` when given. */
    async screenshot(file) {
      // Drawn without GL compositing (software GL, as under Xvfb), the engine
      // answers a screenshot after its next rendering update, and an idle page
      // has none: until the answer comes, an invisible element is shown for
      // two frames now and then to cause one.
      let answered = false;
      const shot = httpJson('GET', `${s}/screenshot`, undefined, timeoutMs).finally(() => { answered = true; });
      (async () => {
        while (!answered) {
          await sleep(SHOT_NUDGE_MS);
          if (!answered) await httpJson('POST', `${s}/execute/sync`, { script: SHOT_NUDGE, args: [] }, timeoutMs).catch(() => {});
        }
      })();
      const b64 = await shot;
      const png = Buffer.from(b64, 'base64');
      if (file) { await mkdir(path.dirname(file), { recursive: true }); await writeFile(file, png); }
      return png;
    },
    /** Asks the window to close as a window manager does (WM_DELETE_WINDOW). Resolves the number of windows reached. */
    async closeWindow() {
      const r = spawnSync(PYTHON, ['-c', CLOSE_SCRIPT, String(pid)], {
        env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8', timeout: 10000,
      });
      if (r.status !== 0) throw new Error(`sending WM_DELETE_WINDOW failed: ${r.stderr}`);
      return Number(r.stdout.trim());
    },
    /**
     * Sends WM_DELETE_WINDOW, then waits up to `ms` for the window to leave
     * the display. Resolves {sent, waited} with waited in milliseconds from
     * the send; rejects when the window stays.
     */
    async closeWindowAndWait(ms = 10000) {
      const child = spawn(PYTHON, ['-c', CLOSE_SCRIPT, String(pid), String(ms)], {
        env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'pipe', 'pipe'],
      });
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { err += d; });
      const code = await new Promise((resolve) => child.once('exit', resolve));
      if (code === 3) throw new Error(`the window of pid ${pid} was still shown ${ms} ms after the close request`);
      if (code !== 0) throw new Error(`sending WM_DELETE_WINDOW failed: ${err}`);
      const [sent, waited] = out.trim().split(/\s+/).map(Number);
      return { sent, waited };
    },
    /** Waits until the app process is gone; resolves the milliseconds waited, or rejects after `ms`. */
    async waitForExit(ms = 10000) {
      const start = Date.now();
      while (isRunning(pid)) {
        if (Date.now() - start > ms) throw new Error(`the app (pid ${pid}) did not exit within ${ms} ms`);
        await sleep(25);
      }
      return Date.now() - start;
    },
    /** The bridge's mcp.json in the app data folder, parsed; null when absent. */
    async mcpConfig() {
      const file = path.join(dirs.XDG_DATA_HOME, IDENTIFIER, 'claude', 'mcp.json');
      if (!existsSync(file)) return null;
      return JSON.parse(await readFile(file, 'utf8'));
    },
    /** The last lines WebKitWebDriver wrote to its standard error. */
    log: () => driverLog,
    /** Ends the session and kills the driver, the app and Xvfb. Safe to call twice. */
    async close() {
      if (closed) return;
      closed = true;
      if (isRunning(pid)) await httpJson('DELETE', s, undefined, 5000).catch(() => {});
      await cleanup();
    },
  };
  await settle(api, Math.min(timeoutMs, 15000));
  return api;
}

// The start page may move on by itself: a signed-out dashboard goes on to
// the sign-in page. The app is handed over once a page has loaded and stays:
// the same address and a complete load on consecutive looks, and on the
// dashboard its mark that it started (a dashboard on its way out never sets it).
async function settle(api, ms) {
  const until = Date.now() + ms;
  let last = null;
  while (Date.now() < until) {
    let look = null;
    try {
      look = await api.execute(`return [location.href, document.readyState,
        !location.pathname.endsWith('/dashboard.html') || document.body?.dataset.started === '1'].join(' ')`);
    } catch {
      look = null;
    }
    if (look && look === last && look.endsWith(' complete true')) return;
    last = look;
    await sleep(150);
  }
}

/** Saves `auth` (a session payload of the web service) as the pages' stored session, so the next page the app loads is signed in. */
export function storeSession(app, auth) {
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = auth;
  return app.execute('localStorage.setItem("qv_auth", arguments[0])',
    [JSON.stringify({ access_token, access_token_valid_till, refresh_token, user_id, role })]);
}

/** A real pointer click in the middle of the first element `selector` matches in the app's page. */
export async function clickElement(app, selector) {
  const at = await app.execute(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];`, [selector]);
  await app.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
    { type: 'pointerMove', origin: 'viewport', x: at[0], y: at[1], duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
  ] }]);
}

/**
 * Runs `body` (an async function's text taking the page's state, history and
 * hooks modules and `arg`) in the app's page; resolves to what it returns
 * (null for undefined) and rejects with what it threw.
 */
export function inApp(app, body, arg = null) {
  return app.execAsync(`const [arg, done] = arguments;
    Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/hooks.js')])
      .then(([st, hi, ho]) => (${body})(st, hi, ho, arg))
      .then((v) => done({ ok: true, v: v === undefined ? null : v }), (e) => done({ ok: false, e: String(e) }));`, [arg])
    .then((r) => {
      if (!r.ok) throw new Error(r.e);
      return r.v;
    });
}

/**
 * Loads the editor page in `app` and fails unless it starts within 15 s;
 * with `design`, then loads that design into it as a boot does.
 */
export async function openEditorPage(app, design = null) {
  await app.navigate('brimvale://localhost/editor.html');
  // Its boot ends a frame after the canvas paints, with the first undo step.
  const started = await waitFor(() => app.execute(`return document.body?.dataset.started === '1' && !!document.body.dataset.boot`), 15000);
  assert.equal(started, true, 'the editor did not start');
  if (!design) return;
  const loaded = await app.execAsync(LOAD_DESIGN, [design]);
  assert.equal(loaded.error, undefined, loaded.error);
}
