// The window's responsiveness while a Claude turn relays a flood: a stand-in
// Claude Code writes 100 MB to standard error as one line, and meanwhile the
// page asks the window for `app_version` again and again. Reports the round
// trip (page → command → page, through WebDriver) at rest and during the
// flood, and the size of the failure detail the page receives at the end.
//
// usage: node bench/agent_flood.mjs [--binary build/brimvale]
// Needs a test build (BRIMVALE_AUTOMATION=ON scripts/build).
import { existsSync } from 'node:fs';
import { chmod, mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startApp } from '../tests/helpers/window.mjs';

const argv = process.argv.slice(2);
const i = argv.indexOf('--binary');
const binary = i >= 0 ? path.resolve(argv[i + 1]) : undefined;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function script(file, body) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, `#!/bin/sh\n${body}`);
  await chmod(file, 0o755);
}

async function timedVersions(app, keepGoing) {
  const times = [];
  while (keepGoing(times.length)) {
    const start = performance.now();
    const v = await app.invoke('app_version');
    if (!v.ok) throw new Error('app_version failed: ' + JSON.stringify(v));
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b);
}

const root = await mkdtemp(path.join(tmpdir(), 'brimvale-flood-'));
const bin = path.join(root, 'bin');
const home = path.join(root, 'home');
const flooding = path.join(root, 'flooding');
const flooded = path.join(root, 'flooded');
await script(path.join(bin, 'python'), 'echo "Python 3.12.1"\n');
await mkdir(path.join(home, '.claude/skills/ui-ux-pro-max'), { recursive: true });
await writeFile(path.join(home, '.claude/skills/ui-ux-pro-max/SKILL.md'), '# skill\n');
await script(path.join(bin, 'claude'), [
  '/bin/cat > /dev/null',
  `: > ${flooding}`,
  "{ i=0; while [ $i -lt 10 ]; do /usr/bin/head -c 10000000 /dev/zero | /usr/bin/tr '\\0' x; i=$((i+1)); done; } >&2",
  `: > ${flooded}`,
  'exit 1',
  '',
].join('\n'));

const app = await startApp({ home, env: { PATH: bin, USERPROFILE: undefined }, ...(binary ? { binary } : {}) });
try {
  await app.execAsync(`
    const done = arguments[arguments.length - 1];
    window.__closing = null;
    window.desktopApi.event.listen('claude', (e) => {
      if (['done', 'failed', 'session_missing'].includes(e.payload.kind)) window.__closing = e.payload;
    }).then(() => done(true));
  `);
  const rest = await timedVersions(app, (n) => n < 50);

  const flood0 = performance.now();
  const asked = await app.invoke('claude_ask', { project: 'bench', text: 'Flood.', resume: null });
  if (!asked.ok) throw new Error('claude_ask: ' + JSON.stringify(asked));
  while (!existsSync(flooding)) await sleep(5);
  const during = await timedVersions(app, () => !existsSync(flooded));
  let closing = null;
  while (!(closing = await app.execute('return window.__closing;'))) await sleep(20);
  const total = performance.now() - flood0;
  const after = await timedVersions(app, (n) => n < 20);

  const row = (name, t) =>
    console.log(`  ${name.padEnd(28)} n=${String(t.length).padStart(3)}  p50 ${pct(t, 0.5).toFixed(1)} ms  p95 ${pct(t, 0.95).toFixed(1)} ms  max ${t[t.length - 1].toFixed(1)} ms`);
  console.log('app_version round trip through WebDriver:');
  row('at rest', rest);
  row('during a 100 MB stderr flood', during);
  row('after the turn closed', after);
  console.log(`turn closed after ${total.toFixed(0)} ms with ${closing.kind}; detail ${closing.detail.length} characters`);
} finally {
  await app.close();
  await rm(root, { recursive: true, force: true });
}
