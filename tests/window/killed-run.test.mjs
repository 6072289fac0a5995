// The real app killed while a Claude turn runs: the stand-in Claude Code it
// started outlives it, and the next start of the app ends it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, isRunning } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';

let root;
const apps = [];

after(async () => {
  for (const a of apps) await a.close().catch(() => {});
  if (root) await rm(root, { recursive: true, force: true });
});

async function script(file, body) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, `#!/bin/sh\n${body}`);
  await chmod(file, 0o755);
}

test('a Claude turn left running by a killed app is ended when the app starts again', async () => {
  root = await mkdtemp(path.join(tmpdir(), 'brimvale-killed-run-'));
  const bin = path.join(root, 'bin');
  const home = path.join(root, 'home');
  const pidFile = path.join(root, 'claude.pid');
  await script(path.join(bin, 'python'), 'echo "Python 3.12.1"\n');
  await mkdir(path.join(home, '.claude/skills/ui-ux-pro-max'), { recursive: true });
  await writeFile(path.join(home, '.claude/skills/ui-ux-pro-max/SKILL.md'), '# skill\n');
  // Claude Code stand-in: notes its id, reads the message and then works on for good.
  await script(path.join(bin, 'claude'), `echo $$ > ${pidFile}.tmp && /bin/mv ${pidFile}.tmp ${pidFile}\n/bin/cat > /dev/null\nexec /bin/sleep 600\n`);
  const env = { PATH: bin, USERPROFILE: undefined };

  const first = await startApp({ home, env });
  apps.push(first);
  const asked = await first.invoke('claude_ask', { project: 'killed', text: 'Design a login screen.', resume: null });
  assert.deepEqual(asked, { ok: true, value: null });
  assert.equal(await waitFor(() => existsSync(pidFile), 20000), true, 'Claude Code started');
  const claude = Number((await readFile(pidFile, 'utf8')).trim());
  const record = path.join(first.dataDir, 'running', `turn-${first.pid}`);
  assert.equal(await waitFor(() => existsSync(record), 10000), true, 'the turn is recorded while it runs');

  process.kill(first.pid, 'SIGKILL');
  assert.equal(await waitFor(() => !isRunning(first.pid), 10000), true);
  await first.close();
  assert.equal(isRunning(claude), true, 'Claude Code outlives the killed app');

  const second = await startApp({ home, env });
  apps.push(second);
  assert.equal(await waitFor(() => !isRunning(claude), 15000), true, 'the next start ends it');
  assert.equal(existsSync(record), false, 'and its record');
});
