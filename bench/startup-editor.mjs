// The editor opening a stored project in the real app (a test build under
// Xvfb, driven through WebKitWebDriver), against the local web service on
// this machine: a project with a 2,000-node design, built by the editor's own
// modules. Each round navigates the window to the dashboard and then to
// `editor.html?id=<id>`, and reads in the page, on the page's own clock from
// the start of its navigation:
//   dashboard  until the project's card is in the grid and the next frame painted
//   editor     until the editor has bound the project (its canvas rendered,
//              `body[data-boot="project"]`) and the next frame painted
// plus PSS and RSS of the app's process tree with the editor open. The first
// round (cold caches) is shown apart and left out of the medians. The start-up
// of the process itself is bench/startup.mjs.
//
//   node bench/startup-editor.mjs [--runs 15] [--nodes 2000] [--binary build/brimvale] [--wait-ms 30000]
// (`--wait-ms`: how long one page call may take; a large design opens slower than the default.)
import path from 'node:path';
import { startApp, APP_BINARY } from '../tests/helpers/window.mjs';
import { memoryKiB } from './proc-memory.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { designDocument } from '../tests/helpers/design.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const RUNS = Number(opt('--runs', 15));
const NODES = Number(opt('--nodes', 2000));
const BINARY = path.resolve(opt('--binary', APP_BINARY));
const WAIT_MS = Number(opt('--wait-ms', 30000));

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

function memoryMiB(pid) {
  const { pss, rss } = memoryKiB(pid);
  return { pss: pss / 1024, rss: rss / 1024 };
}

// Waits in the page for `ready` (an expression) to hold, then for the next
// frame to be painted; answers performance.now() then (ms since the page's
// navigation began) and whether it already held when the wait started.
const WAIT = `const [ready, done] = arguments;
  const test = new Function('return (' + ready + ')');
  const already = !!test();
  const check = () => {
    if (!test()) { requestAnimationFrame(check); return; }
    requestAnimationFrame(() => setTimeout(() => done({ at: performance.now(), already }), 0));
  };
  check();`;

const service = await startServer();
const text = JSON.stringify(designDocument(NODES));
const me = await service.signUp('startup@example.com', 'Start Up');
const id = (await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Stored design' } })).body.uuid;
const saved = await service.api('PUT', `/v1/project/${id}`, {
  token: me.access_token, raw: `{"content":${text},"version":null}`, type: 'application/json',
});
if (saved.status !== 200) throw new Error(`saving the design failed: ${saved.status}`);

const app = await startApp({
  binary: BINARY, env: { BRIMVALE_SERVICE_URL: service.url, WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, timeoutMs: WAIT_MS, scriptTimeoutMs: WAIT_MS,
});
try {
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = me.auth ?? me;
  await app.execute('localStorage.setItem("qv_auth", arguments[0])',
    [JSON.stringify({ access_token, access_token_valid_till, refresh_token, user_id, role })]);
  const rounds = [];
  for (let i = 0; i <= RUNS; i++) {
    await app.navigate('brimvale://localhost/dashboard.html');
    const dash = await app.execAsync(WAIT, ['document.querySelectorAll("#project-grid .project-card").length === 1']);
    await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
    const editor = await app.execAsync(WAIT, ['document.body && document.body.dataset.boot === "project"']);
    const nodes = await app.execute('return document.querySelectorAll("#canvas .node").length');
    rounds.push({ dash: dash.at, editor: editor.at, already: dash.already || editor.already, nodes, ...memoryMiB(app.pid) });
  }
  const [cold, ...warm] = rounds;
  const late = rounds.filter((r) => r.already).length;
  console.log(`editor opening a stored ${NODES}-node design (${(text.length / 1024).toFixed(0)} KiB), ${RUNS} rounds after a cold one; medians`);
  console.log('| page | navigation start to drawn (ms) | cold first round (ms) |');
  console.log('|---|---:|---:|');
  console.log(`| dashboard, one project | ${median(warm.map((r) => r.dash)).toFixed(0)} | ${cold.dash.toFixed(0)} |`);
  console.log(`| editor, ${NODES}-node design (${median(warm.map((r) => r.nodes))} elements drawn) | ${median(warm.map((r) => r.editor)).toFixed(0)} | ${cold.editor.toFixed(0)} |`);
  console.log(`app process tree with the editor open: PSS ${median(warm.map((r) => r.pss)).toFixed(1)} MiB, RSS ${median(warm.map((r) => r.rss)).toFixed(1)} MiB`);
  if (late) console.log(`(${late} rounds were ready before the wait began: their times are late, not early)`);
} finally {
  await app.close();
  await service.stop();
}
