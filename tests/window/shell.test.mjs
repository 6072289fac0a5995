// The real app in a real window: commands and events through desktopApi in
// the live page, the bridge listener and mcp.json, the app's own origin, the
// navigation guard, the opener, downloads, and the close handshake.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile, chmod, readdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { APP_VERSION } from '../../webservice/version.mjs';
import { startApp, startXvfb, freePort, APP_BINARY } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { startOutsideProxy } from '../helpers/offline.mjs';

// A stand-in for the system browser: appends each address it is given to a file.
async function makeOpener(dir) {
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'opener.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  await chmod(script, 0o755);
  return { script, log, read: async () => (existsSync(log) ? (await readFile(log, 'utf8')).split('\n').filter(Boolean) : []) };
}

// One request/reply pair over the bridge, as the MCP server sends it.
function bridgeRequest(port, request) {
  return new Promise((resolve, reject) => {
    const sock = connect({ host: '127.0.0.1', port }, () => sock.write(JSON.stringify(request) + '\n'));
    let buf = '';
    sock.setTimeout(15000, () => { sock.destroy(); reject(new Error('bridge timed out')); });
    sock.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) { sock.end(); resolve(JSON.parse(buf.slice(0, nl))); }
    });
    sock.on('error', reject);
  });
}

describe('the running app', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  let app;
  let opener;
  let scratch;
  before(async () => {
    scratch = await mkdtemp(path.join(tmpdir(), 'brimvale-shell-test-'));
    opener = await makeOpener(scratch);
    app = await startApp({ env: { BRIMVALE_OPENER: opener.script, BRIMVALE_TRACE_LOAD: '1' } });
  });
  after(async () => {
    await app?.close();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  test('opens the dashboard on its own origin in a 1440x900 window; signed out, it goes on to sign in', async () => {
    const loads = [...app.log().matchAll(/brimvale: loaded (\S+)/g)].map((m) => m[1]);
    assert.deepEqual(loads.slice(0, 2), ['brimvale://localhost/dashboard.html', 'brimvale://localhost/auth.html']);
    assert.equal(await app.url(), 'brimvale://localhost/auth.html');
    assert.equal(await app.execute('return document.title'), 'Brimvale — Sign in');
    // Centred on the 1920x1080 screen.
    assert.deepEqual(await app.execute('return [window.outerWidth, window.outerHeight, window.screenX, window.screenY]'),
      [1440, 900, 240, 90]);
    const png = await app.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1440, 900]);
  });

  test('cannot be made smaller than 1024x640', () => {
    const env = { ...process.env, DISPLAY: app.display };
    const tree = spawnSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' }).stdout;
    const id = /^\s*(0x[0-9a-f]+) "Brimvale": .* 1440x900\+/m.exec(tree)?.[1];
    assert.ok(id, `no 1440x900 window titled Brimvale:\n${tree}`);
    const hints = spawnSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env, encoding: 'utf8' }).stdout;
    assert.match(hints, /minimum size: 1024 by 640/);
    assert.doesNotMatch(hints, /maximum size/);
  });

  test('answers app_version and rejects bad calls with a text', async () => {
    assert.deepEqual(await app.invoke('app_version'), { ok: true, value: APP_VERSION });
    assert.equal(await app.execute('return window.brimvaleVersion'), APP_VERSION, 'the page configuration names the same version');
    const unknown = await app.invoke('no_such_command', { a: 1 });
    assert.equal(unknown.ok, false);
    assert.equal(typeof unknown.error, 'string');
    assert.match(unknown.error, /no_such_command/);
    const badId = await app.invoke('tool_reply', { id: 1.5, result: {} });
    assert.equal(badId.ok, false);
    assert.match(badId.error, /`id`/);
    const hostClose = await app.invoke('plugin:window|close');
    assert.equal(hostClose.ok, false);
    assert.equal(typeof hostClose.error, 'string');
  });

  test('writes mcp.json with the bridge port and a fresh token, owner-only', async () => {
    const config = await app.mcpConfig();
    assert.ok(config, 'mcp.json is missing');
    const { args, command, env } = config.mcpServers.brimvale;
    // The token travels in the server's environment: a command line is
    // readable by every account on the machine.
    assert.deepEqual(args.slice(0, 2), ['mcp', '--port']);
    assert.equal(args.length, 3);
    assert.match(args[2], /^\d+$/);
    assert.deepEqual(Object.keys(env), ['BRIMVALE_BRIDGE_TOKEN']);
    assert.match(env.BRIMVALE_BRIDGE_TOKEN, /^[0-9a-f]{32}$/);
    assert.equal(path.basename(command), 'brimvale');
    const folder = path.join(app.dataDir, 'claude');
    assert.equal((await stat(folder)).mode & 0o777, 0o700);
    assert.equal((await stat(path.join(folder, 'mcp.json'))).mode & 0o777, 0o600);
    await new Promise((resolve, reject) => {
      const sock = connect({ host: '127.0.0.1', port: Number(args[2]) }, () => { sock.end(); resolve(); });
      sock.on('error', reject);
    });
  });

  test('an event emitted from a bridge thread reaches the page, and tool_reply answers it', async () => {
    const { args, env } = (await app.mcpConfig()).mcpServers.brimvale;
    // The page answers every tool request with what it was asked.
    await app.execAsync(`const done = arguments[0];
      window.desktopApi.event.listen('brimvale-tool', (e) => {
        window.__seen = e.payload;
        window.desktopApi.core.invoke('tool_reply', { id: e.payload.id, result: { ok: true, summary: 'seen ' + e.payload.method } });
      }).then(() => done(true));`);
    const reply = await bridgeRequest(Number(args[2]), { token: env.BRIMVALE_BRIDGE_TOKEN, method: 'list' });
    assert.deepEqual(reply, { ok: true, summary: 'seen list' });
    const seen = await app.execute('return window.__seen');
    assert.equal(seen.method, 'list');
    assert.ok(Number.isInteger(seen.id) && seen.id >= 1);
    assert.equal(seen.token, undefined);
  });

  test('serves its own origin with real statuses and MIME types', async () => {
    const got = await app.execAsync(`const done = arguments[0];
      const probe = async (p) => { const r = await fetch(p); return [p, r.status, r.headers.get('content-type')]; };
      Promise.all(['/dashboard', '/app-config.js', '/assets/css/base.css', '/assets/icons/logo.svg', '/nope.js', '/', '/Dashboard.html']
        .map(probe)).then(done, (e) => done(String(e)));`);
    const byPath = Object.fromEntries(got.map(([p, status, type]) => [p, [status, (type || '').split(';')[0]]]));
    assert.deepEqual(byPath['/dashboard'], [200, 'text/html']);
    assert.deepEqual(byPath['/app-config.js'], [200, 'text/javascript']);
    assert.deepEqual(byPath['/assets/css/base.css'], [200, 'text/css']);
    assert.deepEqual(byPath['/assets/icons/logo.svg'], [200, 'image/svg+xml']);
    assert.equal(byPath['/nope.js'][0], 404);
    assert.equal(byPath['/'][0], 404);
    assert.equal(byPath['/Dashboard.html'][0], 404);
  });

  test('the editor page and its modules load from the embedded content, query and fragment kept', async () => {
    const here = await app.url();
    try {
      await app.navigate('brimvale://localhost/editor.html?id=p1#data');
      // The editor marks its body once its entry module has run.
      const started = await waitFor(() => app.execute(`return document.body && document.body.dataset.started === '1'`), 15000);
      assert.equal(started, true);
      assert.equal(await app.url(), 'brimvale://localhost/editor.html?id=p1#data');
      assert.equal(await app.execute('return typeof window.desktopApi.core.invoke'), 'function');
    } finally {
      await app.navigate(here);
    }
  });

  test('the page knows the web service address and has the page API', async () => {
    const [domain, api] = await app.execute(`return [window.projectDomain,
      ['core', 'event', 'opener'].map((k) => typeof window.desktopApi[k])]`);
    assert.match(domain, /^https?:\/\/[^/]+$/);
    assert.deepEqual(api, ['object', 'object', 'object']);
  });

  test('frames get no page API of their own', async () => {
    const got = await app.execAsync(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.src = '/auth.html';
      frame.onload = () => done([typeof frame.contentWindow.desktopApi, typeof frame.contentWindow.__brimvaleIpc]);
      document.body.append(frame);`);
    assert.deepEqual(got, ['undefined', 'undefined']);
  });

  test('reaches a loopback web service over fetch and WebSocket from its secure origin', async () => {
    const origins = [];
    const server = createServer((req, res) => {
      origins.push(req.headers.origin);
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': req.headers.origin || '*' });
      res.end(JSON.stringify({ pong: true }));
    });
    const wss = new WebSocketServer({ server });
    wss.on('connection', (ws, req) => { origins.push(req.headers.origin); ws.send('hello'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { port } = server.address();
    try {
      const got = await app.execAsync(`const [port, done] = arguments;
        (async () => {
          const r = await fetch('http://127.0.0.1:' + port + '/ping');
          const body = await r.json();
          const message = await new Promise((resolve, reject) => {
            const ws = new WebSocket('ws://127.0.0.1:' + port + '/live');
            ws.onmessage = (e) => { resolve(e.data); ws.close(); };
            ws.onerror = () => reject('websocket failed');
          });
          return [body, message, window.isSecureContext];
        })().then(done, (e) => done(String(e)));`, [port]);
      assert.deepEqual(got, [{ pong: true }, 'hello', true]);
      assert.deepEqual(origins, ['brimvale://localhost', 'brimvale://localhost']);
    } finally {
      wss.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    }
  });

  test('links to other sites open outside and the window stays', async () => {
    const here = await app.url();
    await app.execute(`for (const [href, target] of [['https://example.com/docs?x=1', ''], ['tel:+15551234', '_blank'], ['mailto:hi@example.com', '']]) {
        const a = document.createElement('a'); a.href = href; if (target) a.target = target;
        const icon = document.createElement('span'); icon.textContent = 'x'; a.append(icon);
        document.body.append(a); icon.click(); a.remove();
      }`);
    const opened = await waitFor(async () => { const o = await opener.read(); return o.length >= 3 && o; });
    assert.deepEqual([...opened].sort(), ['https://example.com/docs?x=1', 'mailto:hi@example.com', 'tel:+15551234']);
    assert.equal(await app.url(), here);
  });

  test('never leaves its own origin and opens no second view', async () => {
    const here = await app.url();
    await app.execute(`window.__marker = 'still here'`);
    const traced = (what, uri) => waitFor(() => app.log().includes(`brimvale: ${what} ${uri}\n`));
    // Some addresses the web view itself refuses, others reach the guard. Either
    // way the attempt is settled once a later navigation of the same view has
    // been refused by the guard, so each attempt is followed by such a probe and
    // the test waits for the probe's refusal, not for time to pass.
    const cases = [
      { uri: 'file:///etc/hostname' },
      { uri: 'http://127.0.0.1:9/elsewhere' },
      { uri: 'about:blank', guard: 'refused' },
      { uri: 'about:srcdoc', guard: 'refused' },
    ];
    for (const [i, c] of cases.entries()) {
      await app.execute(`location.href = arguments[0];`, [c.uri]);
      const probe = `about:blank#after-${i}`;
      await app.execute(`location.href = arguments[0];`, [probe]);
      assert.ok(await traced('refused', probe), `the probe after ${c.uri} was not refused:\n${app.log()}`);
      if (c.guard) assert.ok(app.log().includes(`brimvale: ${c.guard} ${c.uri}\n`), `${c.uri} did not reach the guard`);
      assert.ok(!app.log().includes(`brimvale: loaded ${c.uri}`), `${c.uri} was loaded`);
      assert.equal(await app.url(), here, c.uri);
    }
    // A page made by the app itself is saved as a file, never shown in its place.
    const blob = await app.execute(`const u = URL.createObjectURL(new Blob(['<h1>not the app</h1>'], { type: 'text/html' }));
      location.href = u; return u;`);
    assert.ok(await traced('saving', blob), `the blob page was not handed to downloads:\n${app.log()}`);
    assert.equal(await app.url(), here);
    assert.equal(await app.execute('return window.__marker'), 'still here');
    assert.equal(await app.execute(`return window.open('brimvale://localhost/auth.html') === null`), true);
  });

  test('requests leaving 127.0.0.1 reach the tests\' own proxy, never the network', async () => {
    const got = await app.execAsync(`const done = arguments[0];
      Promise.all(['https://example.org/x', 'http://example.net/y', 'http://fonts.googleapis.com/css2?family=X']
        .map((u) => fetch(u).then((r) => r.status, () => 'failed'))).then(done);`);
    // The font service is expected and answered empty; anything else is refused.
    assert.deepEqual(got, ['failed', 'failed', 200]);
    for (const host of ['example.org', 'example.net', 'fonts.googleapis.com']) assert.ok(app.outside.includes(host), host);
  });

  test('a download from the page lands in the Downloads folder', async () => {
    const here = await app.url();
    await app.execute(`const blob = new Blob(['PK zip bytes'], { type: 'application/zip' });
      const a = document.createElement('a'); a.href = URL.createObjectURL(blob); a.download = 'my_app_code.zip';
      document.body.append(a); a.click(); a.remove();`);
    const file = path.join(app.downloadsDir, 'my_app_code.zip');
    const landed = await waitFor(async () => existsSync(file) && (await readFile(file, 'utf8')) === 'PK zip bytes', 10000);
    assert.ok(landed, `no download in ${app.downloadsDir}: ${existsSync(app.downloadsDir) ? await readdir(app.downloadsDir) : 'missing'}`);
    assert.equal(await app.url(), here);
  });
});

describe('the close handshake', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  // Each case: the hook the page defines, then what must happen after the close request.
  const cases = [
    { name: 'awaits a 1-second hook, then closes', hook: `() => new Promise((r) => setTimeout(r, 1000)).then(() => window.desktopApi.opener.openUrl('https://hook.example/done'))`, min: 900, max: 3500, opened: ['https://hook.example/done'] },
    // The fallback's delay is the one thing a test build lets a test shorten.
    { name: 'closes after the fallback delay when the hook never settles', hook: `() => new Promise(() => {})`, args: ['--close-fallback-ms=700'], min: 600, max: 4000, opened: [] },
    { name: 'closes at once when the hook throws', hook: `() => { throw new Error('broken'); }`, min: 0, max: 2500, opened: [] },
    { name: 'closes at once without a hook', hook: null, min: 0, max: 2500, opened: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const scratch = await mkdtemp(path.join(tmpdir(), 'brimvale-close-test-'));
      const opener = await makeOpener(scratch);
      const app = await startApp({ env: { BRIMVALE_OPENER: opener.script }, args: c.args ?? [] });
      try {
        if (c.hook) await app.execute(`window.__brimvaleBeforeClose = ${c.hook};`);
        const { sent, waited } = await app.closeWindowAndWait(15000);
        assert.equal(sent, 1, 'the window was not found on the display');
        assert.ok(waited >= c.min && waited <= c.max, `closed after ${waited} ms, expected ${c.min}..${c.max}`);
        await app.waitForExit(10000);
        assert.deepEqual(await opener.read(), c.opened);
      } finally {
        await app.close();
        await rm(scratch, { recursive: true, force: true });
      }
    });
  }

  test('a page that answers "stay" keeps its window past the fallback; the next close request closes it', async () => {
    const app = await startApp({ args: ['--close-fallback-ms=500'] });
    try {
      // The page notes when it answered, by its own clock.
      await app.execute(`window.__brimvaleBeforeClose = () => { window.__stayAt = performance.now(); return 'stay'; };`);
      assert.equal(await app.closeWindow(), 1, 'the window was not found on the display');
      // Past the fallback's moment, counted from the answer by the page's clock, the window still answers.
      const past = () => app.execute('return window.__stayAt !== undefined && performance.now() - window.__stayAt > 2000');
      assert.ok(await waitFor(past, 15000), 'the page was never asked, or the window went');
      assert.equal(await app.execute('return document.readyState'), 'complete', 'the window is still there');
      await app.execute('delete window.__brimvaleBeforeClose;');
      const { sent } = await app.closeWindowAndWait(15000);
      assert.equal(sent, 1);
      await app.waitForExit(10000);
    } finally {
      await app.close();
    }
  });

  test('a load that ends without a document of its own leaves the shown page reached: events, answers, the close request', async () => {
    const scratch = await mkdtemp(path.join(tmpdir(), 'brimvale-close-test-'));
    const opener = await makeOpener(scratch);
    const app = await startApp({ env: { BRIMVALE_OPENER: opener.script, BRIMVALE_TRACE_LOAD: '1' } });
    try {
      const here = await app.url();
      const { args, env } = (await app.mcpConfig()).mcpServers.brimvale;
      // The page answers every tool request, and asks to be told of the close.
      await app.execAsync(`const done = arguments[0];
        window.__marker = 'same page';
        window.__brimvaleBeforeClose = () => window.desktopApi.opener.openUrl('https://hook.example/asked');
        window.desktopApi.event.listen('brimvale-tool', (e) => {
          window.desktopApi.core.invoke('tool_reply', { id: e.payload.id, result: { ok: true, summary: 'seen ' + e.payload.method } });
        }).then(() => done(true));`);
      // Loads the navigation guard lets start that end with the page still shown.
      const cases = [
        { name: 'a response the view cannot show', script: `location.href = 'data:application/octet-stream,bytes'` },
        { name: 'a load the page stops', script: `location.href = 'data:text/html,elsewhere'; window.stop();` },
      ];
      const ended = () => app.log().match(/brimvale: loaded /g).length;
      for (const c of cases) {
        const before = ended();
        await app.execute(c.script);
        assert.ok(await waitFor(() => ended() > before), `${c.name}: the load never ended:\n${app.log()}`);
        assert.equal(await app.url(), here, c.name);
        assert.equal(await app.execute('return window.__marker'), 'same page', c.name);
        // An event from the host reaches the page, and the page's call is answered.
        const reply = await bridgeRequest(Number(args[2]), { token: env.BRIMVALE_BRIDGE_TOKEN, method: 'list' });
        assert.deepEqual(reply, { ok: true, summary: 'seen list' }, c.name);
        assert.deepEqual(await app.invoke('app_version'), { ok: true, value: APP_VERSION }, c.name);
      }
      const { sent } = await app.closeWindowAndWait(15000);
      assert.equal(sent, 1, 'the window was not found on the display');
      await app.waitForExit(10000);
      assert.deepEqual(await opener.read(), ['https://hook.example/asked'], 'the close request did not ask the page');
    } finally {
      await app.close();
      await rm(scratch, { recursive: true, force: true });
    }
  });

  test('website data persists across starts, even a write just before closing', async () => {
    const home = await mkdtemp(path.join(tmpdir(), 'brimvale-persist-test-'));
    try {
      let app = await startApp({ home });
      // Closed right after the write: the app must still let it reach the disk.
      await app.execute(`localStorage.setItem('qv_probe', 'kept')`);
      await app.closeWindow();
      await app.waitForExit(10000);
      await app.close();
      app = await startApp({ home });
      try {
        assert.equal(await app.execute(`return localStorage.getItem('qv_probe')`), 'kept');
      } finally {
        await app.close();
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

describe('without automation', { skip: !existsSync(APP_BINARY) && `${APP_BINARY} is not built` }, () => {
  test('no remote inspector listens, even when asked through the environment', async () => {
    const home = await mkdtemp(path.join(tmpdir(), 'brimvale-inspector-test-'));
    const xvfb = await startXvfb();
    // Both of WebKit's inspector servers: its own protocol, and HTTP with WebSockets for a browser.
    const ports = { WEBKIT_INSPECTOR_SERVER: await freePort(), WEBKIT_INSPECTOR_HTTP_SERVER: await freePort() };
    const proxy = await startOutsideProxy();
    const child = spawn(APP_BINARY, [], {
      env: { ...process.env, ...proxy.env, GIO_USE_PROXY_RESOLVER: 'libproxy', HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'), DISPLAY: xvfb.display, BRIMVALE_TRACE_LOAD: '1',
        ...Object.fromEntries(Object.entries(ports).map(([name, port]) => [name, `127.0.0.1:${port}`])) },
      stdio: ['ignore', 'ignore', 'pipe'], detached: true,
    });
    try {
      // The app says when the dashboard has loaded; by then an inspector would listen.
      await new Promise((resolve, reject) => {
        let err = '';
        const timer = setTimeout(() => reject(new Error(`no load within 30 s: ${err}`)), 30000);
        child.stderr.on('data', (d) => { err += d; if (err.includes('brimvale: loaded')) { clearTimeout(timer); resolve(); } });
        child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`exited ${code}: ${err}`)); });
      });
      for (const [name, port] of Object.entries(ports)) {
        const refused = await new Promise((resolve) => {
          const sock = connect({ host: '127.0.0.1', port }, () => { sock.destroy(); resolve(false); });
          sock.on('error', () => resolve(true));
        });
        assert.ok(refused, `something listens on port ${port}, named in ${name}`);
      }
    } finally {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
      try { process.kill(-xvfb.proc.pid, 'SIGTERM'); } catch { /* gone */ }
      await proxy.close();
      await rm(home, { recursive: true, force: true });
    }
  });
});
