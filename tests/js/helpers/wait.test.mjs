// The in-page wait the browser and window suites use, against a stand-in
// page, and a guard on their sources: an async check handed to Playwright's
// waitForFunction ends the wait at once (the promise counts as true), which
// let tests read the page before what they waited for had happened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitInPage } from '../../helpers/wait.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// A page whose evaluate runs the check here, as an async check runs in the page.
const standIn = () => ({ evaluate: async (fn, arg) => fn(arg) });

test('waitInPage waits for an async check to turn true and resolves its value', async () => {
  let calls = 0;
  const got = await waitInPage(standIn(), async (goal) => {
    calls += 1;
    await null;
    return calls >= goal ? `after ${calls}` : false;
  }, 3, 5000);
  assert.equal(got, 'after 3');
});

test('waitInPage throws once its time is up, naming the check', async () => {
  await assert.rejects(waitInPage(standIn(), async () => false, null, 120), /waited 120 ms in the page for: async \(\) => false/);
});

async function sources(dir) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...(await sources(p)));
    else if (/\.m?js$/.test(e.name)) out.push(p);
  }
  return out;
}

test('no test or benchmark hands an async check to waitForFunction', async () => {
  const found = [];
  for (const dir of ['tests', 'bench']) {
    for (const file of await sources(path.join(ROOT, dir))) {
      const text = await readFile(file, 'utf8');
      for (const m of text.matchAll(/\.waitForFunction\(\s*async\b/g)) {
        found.push(`${path.relative(ROOT, file)}:${text.slice(0, m.index).split('\n').length}`);
      }
    }
  }
  assert.deepEqual(found, [], 'use waitInPage for checks that await');
});
