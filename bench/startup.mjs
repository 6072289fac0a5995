// Start-up and memory of the real app against a bare WebKitGTK window that
// loads the same page, under one Xvfb. Start-up: process start until the
// dashboard has loaded. Memory: PSS and RSS summed over the process and all
// its descendants (the web and network processes), once the page has settled.
// PSS shares pages between processes fairly; RSS counts each shared page in
// every process that maps it, so it is the larger and the more stable figure.
//
// Each round runs both windows, the app first in even rounds and the bare
// window first in odd ones, so neither always comes second to warm caches.
// WebKit's compositing mode is fixed (off) for both, since under Xvfb it
// would otherwise be decided per run.
//
// usage: node bench/startup.mjs [--runs N] [--binary build/brimvale]
// The editor opening a stored project in the same app: bench/startup-editor.mjs.
// Builds the bare window itself (bench/startup-bare.c) into build-bench/.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from '../tests/helpers/window.mjs';
import { memoryKiB } from './proc-memory.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const RUNS = Number(opt('--runs', 15));
const BINARY = path.resolve(opt('--binary', path.join(ROOT, 'build/brimvale')));
const SETTLE_MS = 2000;
const TIMEOUT_MS = 30000;

function buildBare() {
  const out = path.join(ROOT, 'build-bench');
  const exe = path.join(out, 'startup-bare');
  spawnSync('mkdir', ['-p', out]);
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' });
  if (flags.status !== 0) throw new Error('pkg-config: ' + flags.stderr);
  const cc = spawnSync('sh', ['-c', `cc -O2 -o '${exe}' '${path.join(ROOT, 'bench/startup-bare.c')}' ${flags.stdout.trim()}`], { encoding: 'utf8' });
  if (cc.status !== 0) throw new Error('building the bare window failed: ' + cc.stderr);
  return exe;
}

async function measure(cmd, args, marker, display) {
  const home = await mkdtemp(path.join(tmpdir(), 'brimvale-bench-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config'),
    BRIMVALE_TRACE_LOAD: '1', NO_AT_BRIDGE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  };
  const start = process.hrtime.bigint();
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  try {
    const loadedMs = await new Promise((resolve, reject) => {
      let err = '';
      const timer = setTimeout(() => reject(new Error(`${cmd} did not load within ${TIMEOUT_MS} ms: ${err}`)), TIMEOUT_MS);
      child.stderr.on('data', (d) => {
        err += d;
        if (err.includes(marker)) { clearTimeout(timer); resolve(Number(process.hrtime.bigint() - start) / 1e6); }
      });
      child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`${cmd} exited (${code}): ${err}`)); });
    });
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    return { loadedMs, ...memoryKiB(child.pid) };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    await new Promise((r) => setTimeout(r, 200));
    await rm(home, { recursive: true, force: true });
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

if (!existsSync(BINARY)) { console.error(`${BINARY} is missing: run scripts/build first`); process.exit(1); }
const bare = buildBare();
const xvfb = await startXvfb();
try {
  const results = { app: [], bare: [] };
  const app = () => measure(BINARY, [], 'brimvale: loaded', xvfb.display);
  const plain = () => measure(bare, [path.join(ROOT, 'desktop/dist')], 'loaded', xvfb.display);
  // One warm-up of each, thrown away, then the rounds in alternating order.
  await app();
  await plain();
  for (let i = 0; i < RUNS; i++) {
    if (i % 2 === 0) {
      results.app.push(await app());
      results.bare.push(await plain());
    } else {
      results.bare.push(await plain());
      results.app.push(await app());
    }
  }
  const row = (name, rs) => ({
    name,
    start: median(rs.map((r) => r.loadedMs)),
    pss: median(rs.map((r) => r.pss)) / 1024,
    rss: median(rs.map((r) => r.rss)) / 1024,
  });
  const a = row('Brimvale', results.app);
  const b = row('bare WebKitGTK window', results.bare);
  console.log(`rounds: ${RUNS} (medians; order alternating), page: dashboard.html, screen 1920x1080x24, WEBKIT_DISABLE_COMPOSITING_MODE=1`);
  console.log('| window | start-up to loaded (ms) | PSS, process tree (MiB) | RSS, process tree (MiB) |');
  console.log('|---|---:|---:|---:|');
  for (const r of [a, b]) console.log(`| ${r.name} | ${r.start.toFixed(0)} | ${r.pss.toFixed(1)} | ${r.rss.toFixed(1)} |`);
  console.log(`| ratio | ${(a.start / b.start).toFixed(2)}x | ${(a.pss / b.pss).toFixed(2)}x | ${(a.rss / b.rss).toFixed(2)}x |`);
} finally {
  try { process.kill(-xvfb.proc.pid, 'SIGKILL'); } catch { /* gone */ }
}
