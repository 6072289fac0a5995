// Claude's tools through the whole chain in the real app: the official MCP
// SDK client → `brimvale mcp` → the app's bridge → the editor page → reply.
// Measured on a 2,000-node document: get_design, and add_elements with 50
// elements (each call undone by the page afterwards, outside the timing, so
// the document stays the same size). Beside them, in the same run:
//   - the bare relay: a call the page refuses at once (an unknown tool), so
//     its round trip is the chain without any tool work;
//   - the page's own work: the same calls run inside the page through the
//     dispatcher, timed there with performance.now(), in two modes run by
//     run in turn: "changed" is the editor as it is (a commit redraws the
//     screens it touched), "full" redraws the whole canvas on every commit
//     and undo, as the editor did before.
// Also the size of get_design's answer.
//
// With `--against BINARY` (an app built from another checkout) a second app
// runs beside the first, loaded with the same document, and the page's own
// work of add_elements is timed in both, call by call in turn, so a loaded
// machine weighs on both alike; the chain through the relay is not timed then.
//
//   BRIMVALE_AUTOMATION=ON scripts/build && node bench/claude-tools.mjs [--runs N] [--against BINARY]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { readFileSync, readdirSync } from 'node:fs';
import { startApp } from '../tests/helpers/window.mjs';
import { loadCardDocument } from './editor-bench.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 40;
const NODES = 2000;
const againstArg = process.argv.indexOf('--against');
const AGAINST = againstArg > 0 ? process.argv[againstArg + 1] : null;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const p95 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]; };
const fmt = (xs) => `median ${median(xs).toFixed(2)} ms, p95 ${p95(xs).toFixed(2)} ms`;
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);

// The web content process under `pid` (the page runs on its main thread), or null.
function webProcess(pid) {
  const kids = (ppid) => readdirSync('/proc').filter((e) => /^\d+$/.test(e)).flatMap((e) => {
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return Number(fields[1]) === ppid ? [{ pid: Number(e), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) }] : [];
    } catch {
      return [];
    }
  });
  const queue = [pid];
  while (queue.length) {
    for (const k of kids(queue.shift())) {
      if (k.comm.startsWith('WebKitWebProces')) return k.pid;
      queue.push(k.pid);
    }
  }
  return null;
}

// CPU the process's main thread has used, in ms (10 ms steps: average over many calls).
function mainThreadMs(pid) {
  if (!pid) return NaN;
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) * 10;
}

// Loads a document of `total` nodes into the editor: screens of 100 nodes
// (a column of cards, each a row with a text and a dot).
const LOAD = `
  const [total, done] = arguments;
  (${loadCardDocument})(total).then(done, (e) => done({ error: String(e && e.stack || e) }));
`;

const ELEMENTS = Array.from({ length: 50 }, (_, i) => (i % 2
  ? { type: 'text', text: `Row ${i}`, fontSize: 14 }
  : { type: 'container', layout: 'row', gap: 8, fill: '#f3f4f6', padding: 8, name: `card ${i}` }));

// Runs one tool inside the page through the dispatcher; resolves ms and the answer's size.
const IN_PAGE = `
  const [name, args, undoAfter, full, done] = arguments;
  (async () => {
    const { run } = await import('/assets/js/claude-tools.js');
    const { undo } = await import('/assets/js/history.js');
    const { hooks, setHooks } = await import('/assets/js/hooks.js');
    if (!window.__changedOnly) {
      window.__changedOnly = hooks.redraw;
      setHooks({ redraw: (drawn) => (window.__fullRedraw ? hooks.render(drawn) : window.__changedOnly(drawn)) });
    }
    window.__fullRedraw = full;
    const t0 = performance.now();
    const r = await run(name, args);
    const ms = performance.now() - t0;
    if (undoAfter) undo();
    // The page finishes drawing before the next call, so no call pays for the frames of the one before.
    await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
    done({ ms, ok: r.ok, bytes: JSON.stringify(r).length });
  })().catch((e) => done({ error: String(e) }));
`;

const UNDO = `const done = arguments[arguments.length - 1];
  import('/assets/js/history.js').then((h) => { h.undo(); done(true); });`;

// Opens the editor in `app` and loads the benchmark's document; resolves what the load answers.
async function openDocument(app) {
  await app.navigate('brimvale://localhost/editor.html');
  for (let i = 0; i < 100 && !(await app.execute('return document.body.dataset.started === "1"')); i++) await new Promise((r) => setTimeout(r, 100));
  // Until the editor's start-up calls it, start the page's answering here.
  await app.execAsync('const done = arguments[0]; import("/assets/js/claude-tools.js").then((m) => { m.initClaudeTools(); done(true); });');
  const loaded = await app.execAsync(LOAD, [NODES]);
  if (loaded.error) throw new Error(loaded.error);
  return loaded;
}

// add_elements in the page of each app in turn: page's own work and main-thread CPU per call with its undo.
async function pageWorkSideBySide(apps) {
  for (const a of apps) {
    a.web = webProcess(a.app.pid);
    a.ms = [];
    a.cpu = [];
    for (let i = 0; i < 5; i++) await a.app.execAsync(IN_PAGE, ['add_elements', a.add, true, false]);
  }
  for (let i = 0; i < RUNS; i++) {
    for (const a of (i % 2 ? [...apps].reverse() : apps)) {
      const c0 = mainThreadMs(a.web);
      const r = await a.app.execAsync(IN_PAGE, ['add_elements', a.add, true, false]);
      a.cpu.push(mainThreadMs(a.web) - c0);
      if (!r.ok) throw new Error(JSON.stringify(r));
      a.ms.push(r.ms);
    }
  }
  console.log(`document: ${NODES} nodes; ${RUNS} runs each, the apps in turn`);
  for (const a of apps) {
    console.log(`${a.name}: add_elements ×50, page's work ${fmt(a.ms)}; main-thread CPU per call with its undo ${mean(a.cpu).toFixed(1)} ms`);
  }
}

async function main() {
  const app = await startApp();
  try {
    const loaded = await openDocument(app);
    if (AGAINST) {
      const other = await startApp({ binary: AGAINST });
      try {
        const otherLoaded = await openDocument(other);
        await pageWorkSideBySide([
          { name: 'this build', app, add: { parent_id: loaded.screen, elements: ELEMENTS } },
          { name: AGAINST, app: other, add: { parent_id: otherLoaded.screen, elements: ELEMENTS } },
        ]);
      } finally {
        await other.close();
      }
      return;
    }
    const config = await app.mcpConfig();
    const server = config.mcpServers.brimvale;
    const client = new Client({ name: 'bench', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: server.command, args: server.args, env: server.env, stderr: 'ignore' }));

    const add = { parent_id: loaded.screen, elements: ELEMENTS };
    const relay = [];
    const design = [];
    const adding = [];
    let designBytes = 0;
    // Warm up every path once.
    await client.callTool({ name: 'no_such_tool', arguments: {} });
    await client.callTool({ name: 'get_design', arguments: {} });
    for (let i = 0; i < RUNS; i++) {
      let t = performance.now();
      await client.callTool({ name: 'no_such_tool', arguments: {} });
      relay.push(performance.now() - t);
      t = performance.now();
      const d = await client.callTool({ name: 'get_design', arguments: {} });
      design.push(performance.now() - t);
      designBytes = Buffer.byteLength(d.content[0].text);
      t = performance.now();
      const a = await client.callTool({ name: 'add_elements', arguments: add });
      adding.push(performance.now() - t);
      if (a.isError) throw new Error(a.content[0].text);
      await app.execAsync(UNDO);
    }
    await client.close();

    const web = webProcess(app.pid);
    const pageDesign = [];
    const pageAdd = { changed: [], full: [] };
    // Main-thread CPU of the web process per call (including the undo after each add and the driver's own calls).
    const cpu = { design: [], changed: [], full: [] };
    for (let i = 0; i < RUNS * 2; i++) {
      const full = i % 2 === 1;
      if (!full) {
        const c0 = mainThreadMs(web);
        const d = await app.execAsync(IN_PAGE, ['get_design', {}, false, false]);
        cpu.design.push(mainThreadMs(web) - c0);
        pageDesign.push(d.ms);
      }
      const c0 = mainThreadMs(web);
      const a = await app.execAsync(IN_PAGE, ['add_elements', add, true, full]);
      cpu[full ? 'full' : 'changed'].push(mainThreadMs(web) - c0);
      if (!a.ok) throw new Error(JSON.stringify(a));
      pageAdd[full ? 'full' : 'changed'].push(a.ms);
    }
    console.log(`document: ${loaded.nodes} nodes; ${RUNS} runs each`);
    console.log(`bare relay (unknown tool)     ${fmt(relay)}`);
    console.log(`get_design, whole chain       ${fmt(design)}; answer ${(designBytes / 1024).toFixed(0)} KiB`);
    console.log(`get_design, page's own work   ${fmt(pageDesign)}`);
    console.log(`add_elements ×50, whole chain ${fmt(adding)}`);
    console.log(`add_elements ×50, page's work ${fmt(pageAdd.changed)}`);
    console.log(`  the same, whole canvas redrawn at each commit ${fmt(pageAdd.full)}`);
    console.log(`web process main-thread CPU per call, mean (the call with its undo): get_design ${mean(cpu.design).toFixed(1)} ms, add_elements ${mean(cpu.changed).toFixed(1)} ms, add_elements with whole redraws ${mean(cpu.full).toFixed(1)} ms`);
    console.log(`targets: page p95 < 50 ms (get_design ${p95(pageDesign) < 50 ? 'met' : 'NOT met'}, add_elements ${p95(pageAdd.changed) < 50 ? 'met' : 'NOT met'}); answer < 1 MB (${designBytes < 1_000_000 ? 'met' : 'NOT met'})`);
  } finally {
    await app.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
