// One service per data folder: a second one refuses to start on a folder a
// running service holds and names it; the hold ends with its process, also
// when that process is killed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runService } from './harness.mjs';

test('a second service on a held data folder exits with a message naming it; after a SIGKILL of the first a new one starts', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-held-'));
  const running = [];
  try {
    const first = await runService(dataDir);
    running.push(first);
    assert.equal(first.listening, true, first.stderr);

    const second = await runService(dataDir);
    running.push(second);
    assert.equal(second.listening, false, 'the second service started on a held folder');
    assert.notEqual(second.code, 0);
    assert.ok(second.stderr.includes(dataDir), `the message names the folder: ${second.stderr}`);

    // runService's stop is a SIGKILL: nothing of the first runs its clean-up.
    running.shift();
    await first.stop();
    const third = await runService(dataDir);
    running.push(third);
    assert.equal(third.listening, true, `a new service starts once the holder was killed: ${third.stderr}`);
  } finally {
    for (const r of running) await r.stop();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
