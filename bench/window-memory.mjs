// Memory over an editing session in the real app window (the test build under
// Xvfb, driven by WebKitWebDriver) on a design stored on the local web
// service: the WebKit web process's PSS, RSS and anonymous memory (pages
// backed by no file: the page's heaps and buffers; PSS divides library pages
// among every WebKit process on the machine, so it moves when other
// processes come and go) at
//
//   fresh dashboard   the signed-in dashboard, the first page of the session;
//   design opened     the stored design opened from it, drawn;
//   after the moves   `--moves` one-pixel moves of a free box, each a real
//                     ArrowRight key press (down and up: one committed step),
//                     after a real click that selects the box;
//   after the undos   `--undos` real Ctrl+Z presses;
//   dashboard again   back through the editor's own "All projects" button;
//
// and the service's RSS before the design was opened and after the editor
// left, with the bytes of documents it still holds in memory. Each reading is
// taken once the page has finished its work (every step committed and
// answered by the service) and the readings have settled: the test build
// offers no way to collect the page's garbage (neither the app nor WebKit's
// JSC_useDollarVM reaches the page), so the web process is read every
// `SETTLE_EVERY_MS` until `SETTLE_READINGS` readings in a row lie within 2 %
// of each other (anonymous memory), or `SETTLE_MS` pass; the last is reported. An idle
// page's process still swings by tens of MiB now and then, so a row may
// differ by that much between runs. The JavaScript heap is out of reach in the
// window; a second block runs the same steps in headless Chromium (the same
// service and pages, the same key presses) and reads the heap there after
// forced collections, with the DOM's counts.
//
//   node bench/window-memory.mjs [--nodes 10000] [--moves 40] [--undos 20] [--binary build/brimvale]
//     [--window-only | --chromium-only]
import path from 'node:path';
import os from 'node:os';
import { startApp, storeSession, clickElement, APP_BINARY } from '../tests/helpers/window.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { designDocument } from '../tests/helpers/design.mjs';
import { waitFor, sleep } from '../tests/helpers/wait.mjs';
import { serveStatic } from '../tests/helpers/browser.mjs';
import { launchPeople, person, makeProject, openEditor } from '../tests/helpers/editor-session.mjs';
import { memoryKiB, commandOf } from './proc-memory.mjs';
import { runLong } from './window-bench.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const NODES = Number(opt('--nodes', 10000));
const MOVES = Number(opt('--moves', 40));
const UNDOS = Number(opt('--undos', 20));
const BINARY = path.resolve(opt('--binary', APP_BINARY));
const SETTLE_MS = 60000;
const SETTLE_EVERY_MS = 1000;
const SETTLE_READINGS = 5;
// Pages and steps of a 10,000-node design take a while under software GL on a shared machine.
const PAGE_MS = 180000;

const mib = (kib) => (kib / 1024).toFixed(0);
const load = () => os.loadavg()[0].toFixed(1);
const isWebProcess = (pid) => commandOf(pid).startsWith('WebKitWebProces');

// The design on the service: `n` nodes of the editor's own card design, and one free box, id
// 'box', drawn in view when the editor opens (on top of the first screens).
function storedDesign(n) {
  const doc = designDocument(n - 1);
  const look = doc.nodes.find((node) => node.type === 'container');
  doc.nodes.push({ ...structuredClone(look), id: 'box', name: 'box', parentId: null, children: [], x: 200, y: 200, w: 300, h: 200 });
  return doc;
}

// The web process's memory (KiB) once the readings have settled.
async function settled(app) {
  const readings = [memoryKiB(app.pid, isWebProcess)];
  const until = Date.now() + SETTLE_MS;
  for (;;) {
    const last = readings.slice(-SETTLE_READINGS).map((r) => r.anon);
    if (last.length === SETTLE_READINGS && Math.max(...last) - Math.min(...last) <= 0.02 * Math.max(...last)) break;
    if (Date.now() > until) break;
    await sleep(SETTLE_EVERY_MS);
    readings.push(memoryKiB(app.pid, isWebProcess));
  }
  return readings.at(-1);
}

// In the editor: resolves the history's index once it lies within {atLeast, atMost} (either may be
// null) and the service has answered every change; null after `ms`.
async function quietAt({ atLeast = null, atMost = null, ms = 180000 }) {
  const [{ state }, collab] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/collab.js')]);
  for (const until = Date.now() + ms; Date.now() < until;) {
    const c = collab.collabStatus();
    const i = state.historyIndex;
    if ((atLeast === null || i >= atLeast) && (atMost === null || i <= atMost) && !c.inFlight.length && !c.unsent.length) return i;
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}
const QUIET_AT = `const [limits, done] = arguments; (${quietAt})(limits).then(done);`;

// The dashboard has started and drawn the project's card.
const DASHBOARD_SHOWN = `return location.pathname.endsWith('/dashboard.html')
  && document.body?.dataset.started === '1' && !!document.querySelector('.project-card')`;
const EDITOR_SHOWN = `return document.body?.dataset.boot === 'project' && !!document.getElementById('node-box')`;

const ARROW_RIGHT = '\uE014';
const CONTROL = '\uE009';
const keyPresses = (keys, mods = []) => [
  ...mods.map((m) => ({ type: 'keyDown', value: m })),
  ...keys.flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]),
  ...mods.map((m) => ({ type: 'keyUp', value: m })),
];

const STEPS = ['fresh dashboard', 'design opened', `after ${MOVES} one-pixel moves`, `after ${UNDOS} undos`, 'back on the dashboard'];

async function storeDesign(service, email) {
  const me = await service.signUp(email, 'Window Memory');
  const token = me.access_token;
  const id = (await service.api('POST', '/v1/project', { token, body: { name: 'Stored design' } })).body.uuid;
  const text = JSON.stringify(storedDesign(NODES));
  const saved = await service.api('PUT', `/v1/project/${id}`, { token, raw: `{"content":${text},"version":null}`, type: 'application/json' });
  if (saved.status !== 200) throw new Error(`saving the design failed: ${saved.status}`);
  return { me, id };
}

async function windowBlock(service) {
  const { me, id } = await storeDesign(service, 'window-memory@example.com');
  const cached = async () => (await service.call('GET', '/__test/doc-cache')).body.bytes;
  const app = await startApp({ binary: BINARY, env: { BRIMVALE_SERVICE_URL: service.url }, timeoutMs: PAGE_MS });
  const got = [];
  try {
    await app.navigate('brimvale://localhost/dashboard.html');
    await storeSession(app, me.auth ?? me);
    await app.navigate('brimvale://localhost/dashboard.html');
    await waitFor(() => app.execute(DASHBOARD_SHOWN), PAGE_MS, 250);
    got.push(await settled(app));
    const serviceBefore = memoryKiB(service.pid).rss;
    const cachedBefore = await cached();

    await app.navigate(`brimvale://localhost/editor.html?id=${id}`);
    await waitFor(() => app.execute(EDITOR_SHOWN), PAGE_MS, 250);
    const start = await runLong(app, QUIET_AT, [{}]);
    if (start === null) throw new Error('the editor never settled after opening');
    got.push(await settled(app));

    await clickElement(app, '#node-box');
    await app.actions([{ type: 'key', id: 'keys', actions: keyPresses(Array(MOVES).fill(ARROW_RIGHT)) }]);
    if (await runLong(app, QUIET_AT, [{ atLeast: start + MOVES }]) === null) throw new Error('the moves were not all committed and answered');
    got.push(await settled(app));

    await app.actions([{ type: 'key', id: 'keys', actions: keyPresses(Array(UNDOS).fill('z'), [CONTROL]) }]);
    if (await runLong(app, QUIET_AT, [{ atMost: start + MOVES - UNDOS }]) === null) throw new Error('the undos were not all made and answered');
    got.push(await settled(app));

    await clickElement(app, '#nav-home');
    await waitFor(() => app.execute(DASHBOARD_SHOWN), PAGE_MS, 250);
    got.push(await settled(app));
    // The service lets a closed project's document go once the socket has gone.
    const cachedAfter = (await waitFor(async () => ((await cached()) === cachedBefore ? { v: cachedBefore } : null), 30000, 250))?.v ?? await cached();
    const serviceAfter = memoryKiB(service.pid).rss;

    const [dashboard, opened] = got;
    const ratio = (m, base, what) => `${(m.pss / base.pss).toFixed(2)}× / ${(m.rss / base.rss).toFixed(2)}× / ${(m.anon / base.anon).toFixed(2)}× ${what}`;
    console.log(`real window, ${path.relative(process.cwd(), BINARY)}; ${NODES} nodes; web process after its readings settled; load average ${load()}`);
    console.log('| reading | PSS | RSS | anonymous | ratio (PSS / RSS / anonymous) |');
    console.log('|---|---:|---:|---:|---|');
    got.forEach((m, i) => {
      const against = i === 4 ? ratio(m, dashboard, 'a fresh dashboard (target ≤ 1.5×)')
        : i >= 2 ? ratio(m, opened, `the design opened${i === 3 ? ' (target ≤ 3×)' : ''}`) : '';
      console.log(`| ${STEPS[i]} | ${mib(m.pss)} MiB | ${mib(m.rss)} MiB | ${mib(m.anon)} MiB | ${against} |`);
    });
    console.log(`service RSS ${mib(serviceBefore)} MiB before the design was opened, ${mib(serviceAfter)} MiB after the editor left `
      + `(+${mib(serviceAfter - serviceBefore)}); documents held in memory ${cachedBefore} → ${cachedAfter} bytes`);
  } finally {
    await app.close();
  }
}

// Headless Chromium: the page's JavaScript heap after forced collections, and the DOM's counts.
async function chromiumBlock(service) {
  const statics = await serveStatic();
  const browser = await launchPeople({ checkCommits: false });
  try {
    const owner = await person(service, 'Chromium Memory');
    const id = await makeProject(owner, 'Stored design', storedDesign(NODES));
    const { page } = await openEditor(browser, statics, service, owner, `?id=${encodeURIComponent(id)}`, { expected: [/./], waitBoot: false });
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      const { usedSize } = await cdp.send('Runtime.getHeapUsage');
      const dom = await cdp.send('Memory.getDOMCounters');
      return { heap: usedSize, ...dom };
    };
    // The signed-in dashboard first, as in the window.
    await page.goto(`${statics.url}/dashboard.html`);
    await page.waitForFunction(DASHBOARD_SHOWN.replace(/^return /, ''), null, { timeout: PAGE_MS });
    const got = [await heap()];
    await page.goto(`${statics.url}/editor.html?id=${encodeURIComponent(id)}`);
    await page.waitForFunction(EDITOR_SHOWN.replace(/^return /, ''), null, { timeout: PAGE_MS });
    const start = await page.evaluate(quietAt, {});
    if (start === null) throw new Error('the editor never settled after opening');
    got.push(await heap());
    await page.click('#node-box');
    for (let k = 0; k < MOVES; k++) await page.keyboard.press('ArrowRight');
    if (await page.evaluate(quietAt, { atLeast: start + MOVES }) === null) throw new Error('the moves were not all committed and answered');
    got.push(await heap());
    for (let k = 0; k < UNDOS; k++) await page.keyboard.press('Control+z');
    if (await page.evaluate(quietAt, { atMost: start + MOVES - UNDOS }) === null) throw new Error('the undos were not all made and answered');
    got.push(await heap());
    await page.click('#nav-home');
    await page.waitForFunction(DASHBOARD_SHOWN.replace(/^return /, ''), null, { timeout: PAGE_MS });
    got.push(await heap());
    console.log(`headless Chromium, the same steps; JS heap after forced collections; load average ${load()}`);
    console.log('| reading | JS heap | DOM nodes | JS listeners | documents |');
    console.log('|---|---:|---:|---:|---:|');
    got.forEach((m, i) => console.log(`| ${STEPS[i]} | ${(m.heap / 2 ** 20).toFixed(1)} MiB | ${m.nodes} | ${m.jsEventListeners} | ${m.documents} |`));
  } finally {
    await browser.close();
    await statics.close();
  }
}

const service = await startServer();
try {
  if (!argv.includes('--chromium-only')) await windowBlock(service);
  if (!argv.includes('--window-only')) await chromiumBlock(service);
} finally {
  await service.stop();
}
