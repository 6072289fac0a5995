// A test file that hangs does not hold the run: run with the flags
// scripts/test gives node --test (the time-out made small), a file whose test
// times out ends, failed, even though it ignores the runner's SIGTERM as
// Playwright does (also with headless Chromium up), and a file whose tests
// are done ends although its server and child are still up; none leaves a
// process it started behind. And ending files at once loses no verdict: the
// runner counts every test of many quick files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../../helpers/wait.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const FIXTURE = path.join(ROOT, 'tests/fixtures/hung-file/hangs.mjs');
// The per-test time-out given to the runner here; a browser takes longer to start.
const TIMEOUT_MS = 5000;
const BROWSER_TIMEOUT_MS = 20_000;
// Far past what the run below needs; reaching it means the run hung.
const GUARD_MS = 60_000;

// The node --test flags of scripts/test, with the per-test time-out made small.
function runnerFlags(timeoutMs) {
  const line = /^hang_guard="?([^"\n]*)"?$/m.exec(readFileSync(path.join(ROOT, 'scripts/test'), 'utf8'));
  assert.ok(line, 'scripts/test names its hang guard');
  const flags = line[1].trim().split(/\s+/);
  assert.ok(flags.some((f) => f.startsWith('--test-timeout=')));
  return flags.map((f) => (f.startsWith('--test-timeout=') ? `--test-timeout=${timeoutMs}` : f));
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function runHungFile(env, timeoutMs) {
  const dir = mkdtempSync(path.join(tmpdir(), 'brimvale-hung-'));
  const pids = path.join(dir, 'pids.json');
  // A run of its own, not a part of this one's.
  const runEnv = { ...process.env, HUNG_FILE_PIDS: pids, ...env };
  delete runEnv.NODE_TEST_CONTEXT;
  // Its own group, so that a run that does hang is ended here and not left behind.
  const run = spawn(process.execPath, ['--test', ...runnerFlags(timeoutMs), FIXTURE], {
    cwd: ROOT, env: runEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let out = '';
  run.stdout.on('data', (d) => { out += d; });
  run.stderr.on('data', (d) => { out += d; });
  const started = Date.now();
  const code = await new Promise((resolve) => {
    const guard = setTimeout(() => {
      try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ }
      resolve('hung');
    }, GUARD_MS);
    run.once('exit', (c) => { clearTimeout(guard); resolve(c); });
  });
  const written = existsSync(pids) ? JSON.parse(readFileSync(pids, 'utf8')) : null;
  rmSync(dir, { recursive: true, force: true });
  return { code, ms: Date.now() - started, pids: written, out };
}

const CASES = [
  ['a test that never settles', {}, false, TIMEOUT_MS],
  ['a test that passes and leaves its server and child running', { HUNG_PASS: '1' }, true, TIMEOUT_MS],
  ['a browser test that never settles', { HUNG_BROWSER: '1' }, false, BROWSER_TIMEOUT_MS],
];

for (const [name, env, passes, timeoutMs] of CASES) {
  test(`${name}: the file ends with nothing it started left running`, async () => {
    const { code, ms, pids, out } = await runHungFile(env, timeoutMs);
    assert.notEqual(code, 'hung', `the run ended within ${GUARD_MS} ms:\n${out}`);
    assert.equal(code === 0, passes, `the run's exit code ${code}:\n${out}`);
    assert.match(out, passes ? /never settles/ : /timed out/);
    assert.ok(pids, `the file started:\n${out}`);
    assert.ok(pids.below.length >= (env.HUNG_BROWSER ? 2 : 1), `processes under the file: ${pids.below}`);
    const all = [pids.file, ...pids.below];
    assert.ok(await waitFor(() => all.every((pid) => !alive(pid)), 5000), `gone: ${all.filter(alive)} still running`);
    if (passes) assert.ok(ms < timeoutMs * 5, `ended once its tests were done (${ms} ms)`);
  });
}

// Many files of quick tests, as the unit suite has: with the runner ending
// each file's process once its tests are done, the verdicts still in the
// pipe to the runner were lost now and then, and the run passed with fewer.
test('every verdict of many quick files reaches the runner', async () => {
  const FILES = 40;
  const TESTS = 50;
  const dir = mkdtempSync(path.join(tmpdir(), 'brimvale-verdicts-'));
  try {
    for (let f = 0; f < FILES; f++) {
      const lines = ["import { test } from 'node:test';"];
      for (let t = 0; t < TESTS; t++) lines.push(`test('file ${f}, test ${t}, with a name about as long as ours', () => {});`);
      writeFileSync(path.join(dir, `f${f}.test.mjs`), lines.join('\n'));
    }
    const runEnv = { ...process.env };
    delete runEnv.NODE_TEST_CONTEXT;
    const run = spawn(process.execPath, ['--test', ...runnerFlags(600_000), dir], { cwd: ROOT, env: runEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    run.stdout.on('data', (d) => { out += d; });
    run.stderr.on('data', (d) => { out += d; });
    const code = await new Promise((resolve) => run.once('exit', resolve));
    assert.equal(code, 0, out.slice(-2000));
    assert.match(out, new RegExp(`^# pass ${FILES * TESTS}$`, 'm'), out.match(/^# (tests|pass) .*$/gm)?.join(', '));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
