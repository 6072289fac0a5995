#!/usr/bin/env node
// Editing together through faults: `--people` editor pages (default 4), each
// changing its own box (position and size) and its own colour on the board
// every 50 ms, while the local web service is killed (SIGKILL) and started
// again `--kills` times (default 10), and one page's network is cut
// (Chromium's network emulation) for a few seconds. Then everyone stops and
// the pages get 10 s. Reported:
// - acknowledged edits lost: a person's last values (box and colour) that
//   the store does not hold (each person edits only their own, so their
//   last acknowledged values must be what is stored) (target 0);
// - pages different from the store 10 s after the last edit (target 0).
// Each lost value is named (whose, which item and field, the value made last
// and the one stored), with the item's story on that person's page: every
// frame and HTTP save that carried it, the answers with their versions, the
// sockets opening and closing, and the service's kills; `--trace <n>` shows
// the last n steps of it (default 30), `--every` every message of the story's
// page, not only those naming the item.
//
//   node bench/collab-faults.mjs [--people 4] [--kills 10] [--trace 30] [--every]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { blockOutside } from '../tests/helpers/offline.mjs';
import { freePort } from '../tests/helpers/window.mjs';
import {
  launchPeople, person, makeProject, share, openEditor, socketOpen, addBox, serviceDoc, edit,
} from '../tests/helpers/editor-session.mjs';
import { sleep } from '../tests/helpers/wait.mjs';
import { countArg } from './editor-bench.mjs';

const PEOPLE = countArg('--people', 4);
const KILLS = countArg('--kills', 10);
const EDIT_MS = 50;
const SETTLE_MS = 10000;
const TRACE = countArg('--trace', 30);
const EVERY = process.argv.includes('--every');

// Inside a page: every EDIT_MS changes its own box and colour; remembers the last values.
function startEditing(page, nid, cid, everyMs) {
  return page.evaluate(async ({ n, c, ms }) => {
    const { state } = await import('/assets/js/state.js');
    const { saveHistory } = await import('/assets/js/history.js');
    const { hooks } = await import('/assets/js/hooks.js');
    window.__faults = { stop: false, edits: 0, last: null };
    (async () => {
      let k = 0;
      while (!window.__faults.stop) {
        await new Promise((r) => setTimeout(r, ms));
        if (window.__faults.stop) break;
        const box = state.nodes.find((x) => x.id === n);
        const colour = state.colors.find((x) => x.id === c);
        if (!box || !colour) continue;
        k += 1;
        if (k % 2) box.x = 40 + (k % 500);
        else box.w = 60 + (k % 300);
        colour.value = `#${(k % 0xffffff).toString(16).padStart(6, '0')}`;
        saveHistory();
        hooks.render();
        window.__faults.edits += 1;
        window.__faults.last = { x: box.x, w: box.w, value: colour.value };
      }
    })();
  }, { n: nid, c: cid, ms: everyMs });
}

const stopEditing = (page) => page.evaluate(() => {
  window.__faults.stop = true;
  return { edits: window.__faults.edits, last: window.__faults.last };
});

const pageDoc = (page) => page.evaluate(async () => JSON.parse(JSON.stringify((await import('/assets/js/history.js')).serializeDocument())));

const sameDoc = (a, b) => [...new Set([...Object.keys(a), ...Object.keys(b)])].every((k) => JSON.stringify(a[k]) === JSON.stringify(b[k]));

// The value of `fields` of item `id` in list `key` that a message carries, or undefined.
function carried(payload, key, id, fields) {
  const pick = (item) => Object.fromEntries(fields.filter((f) => f in item).map((f) => [f, item[f]]));
  const op = Array.isArray(payload?.items?.[key]) ? payload.items[key].find((o) => o?.id === id) : undefined;
  if (op?.removed) return { removed: true };
  if (op?.item) return pick(op.item);
  if (op?.set) {
    const got = pick(op.set);
    if (Object.keys(got).length) return got;
  }
  const whole = Array.isArray(payload?.slices?.[key]) ? payload.slices[key].find((o) => o?.id === id) : undefined;
  return whole ? pick(whole) : undefined;
}

// Records a page's HTTP saves of the project, in the same log as its frames.
function recordSaves(page, log) {
  page.on('request', (req) => {
    if (req.method() !== 'PUT' || !/\/api\/v1\/project\/[^/]+$/.test(req.url())) return;
    let body = null;
    try {
      body = JSON.parse(req.postData() ?? 'null');
    } catch {
      // Not JSON: nothing to show.
    }
    log.push({ at: Date.now(), dir: 'put', m: body });
  });
  page.on('response', async (res) => {
    const req = res.request();
    if (req.method() !== 'PUT' || !/\/api\/v1\/project\/[^/]+$/.test(req.url())) return;
    const at = Date.now();
    const m = await res.json().catch(() => null);
    log.push({ at, dir: 'put-answer', status: res.status(), m });
  });
  page.on('requestfailed', (req) => {
    if (req.method() === 'PUT' && /\/api\/v1\/project\/[^/]+$/.test(req.url())) log.push({ at: Date.now(), dir: 'put-failed' });
  });
}

// One line per step of a lost item's story on its page (see the top of this file).
function story(log, events, key, id, fields, t0) {
  const lines = [];
  const all = [...log.map((e) => ({ ...e })), ...events].sort((a, b) => a.at - b.at);
  for (const e of all) {
    const t = `${((e.at - t0) / 1000).toFixed(2)} s`;
    if (e.dir === 'service' || e.dir === 'open' || e.dir === 'close' || e.dir === 'put-failed') {
      lines.push(`${t} ${e.dir === 'service' ? e.what : `socket ${e.socket ?? ''} ${e.dir}`}${e.url ? ` ${e.url.replace(/.*\?/, '?').replace(/token=[^&]*&?/, '')}` : ''}`);
      continue;
    }
    const p = e.dir === 'put' || e.dir === 'put-answer' ? e.m : e.m?.payload;
    const value = e.dir === 'put' ? carried({ slices: p?.content, items: p?.items }, key, id, fields) : carried(p, key, id, fields);
    const type = e.m?.type ?? e.dir;
    const nums = ['ref', 'base', 'version'].filter((n) => p?.[n] !== undefined).map((n) => `${n} ${p[n]}`);
    if (p?.full) nums.push('full');
    if (e.status) nums.push(`status ${e.status}`);
    // Answers to this page's sends are shown whether or not they name the item.
    const answer = type === 'doc_ack' || type === 'doc_error' || e.dir === 'put-answer';
    if (value === undefined && !answer && !EVERY) continue;
    // With --every, what else a message carries: its whole slices and the ids of its ops.
    const rest = EVERY ? ` [${[...Object.keys(p?.slices ?? p?.content ?? {}), ...Object.entries(p?.items ?? {}).map(([k, ops]) => `${k}:${ops.map((o) => o.id).join('+')}`)].join(' ')}]` : '';
    lines.push(`${t} socket ${e.socket ?? '-'} ${e.dir} ${type} ${nums.join(' ')}${value === undefined ? '' : ` ${JSON.stringify(value)}`}${rest}`);
  }
  return lines;
}

const port = await freePort();
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-faults-'));
const startOwn = () => startServer({ args: ['--port', String(port), '--data', dataDir] });
let service = await startOwn();
const t0 = Date.now();
const events = []; // the service's kills and the network cut, {at, dir: 'service', what}
const note = (what) => events.push({ at: Date.now(), dir: 'service', what });
const served = { get url() { return service.url; } };
const statics = await serveStatic();
const browser = await launchPeople({ checkCommits: false });
await blockOutside(browser);
try {
  const people = [];
  for (let i = 0; i < PEOPLE; i++) people.push(await person(service, `Fault ${i + 1}`));
  const [owner] = people;
  const id = await makeProject(owner, 'Faults');
  for (const who of people.slice(1)) await share(owner, id, who, 'Editor');
  const open = async (who) => {
    const p = await openEditor(browser, statics, served, who, `?id=${encodeURIComponent(id)}`, { expected: [/net::ERR/, /WebSocket/, /Failed/, /http 50\d/] });
    recordSaves(p.page, p.frames.log);
    await socketOpen(p.page);
    return p;
  };
  const pages = [await open(owner)];
  const boxes = [];
  for (let i = 0; i < PEOPLE; i++) boxes.push(await addBox(pages[0].page, `Box ${i + 1}`, 40 + i * 200, 40));
  const colours = await edit(pages[0].page, ({ state }, n) => {
    const ids = [];
    for (let i = 0; i < n; i++) {
      const cid = `col_${state.nextColorId++}`;
      state.colors.push({ id: cid, name: `Colour ${i + 1}`, value: '#000000' });
      ids.push(cid);
    }
    return ids;
  }, PEOPLE);
  for (const who of people.slice(1)) pages.push(await open(who));
  await sleep(2000);

  await Promise.all(pages.map((p, i) => startEditing(p.page, boxes[i], colours[i], EDIT_MS)));
  const cut = await pages.at(-1).page.context().newCDPSession(pages.at(-1).page);
  await cut.send('Network.enable');
  const network = (offline) => cut.send('Network.emulateNetworkConditions', { offline, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const cutAt = Math.floor(KILLS / 2);
  for (let k = 0; k < KILLS; k++) {
    await sleep(1500);
    if (k === cutAt) {
      await network(true);
      note('network of the last page cut');
    }
    await service.kill();
    note('service killed');
    await sleep(500);
    service = await startOwn();
    note('service started');
    if (k === cutAt + 1) {
      await network(false);
      note('network of the last page back');
    }
  }
  await network(false);
  await sleep(1500);
  const finals = await Promise.all(pages.map((p) => stopEditing(p.page)));
  await sleep(SETTLE_MS);
  const stored = await serviceDoc(owner, id);
  const storedVersion = (await owner.call('GET', `/v1/project/${id}`)).body?.document?.version;
  let lost = 0;
  finals.forEach((f, i) => {
    if (!f.last) return;
    const box = stored.nodes.find((n) => n.id === boxes[i]);
    const colour = stored.colors.find((c) => c.id === colours[i]);
    const misses = [];
    if (box?.x !== f.last.x || box?.w !== f.last.w) {
      misses.push({ what: `box ${boxes[i]}: stored x ${box?.x} w ${box?.w}, made last x ${f.last.x} w ${f.last.w}`, key: 'nodes', item: boxes[i], fields: ['x', 'w'] });
    }
    if (colour?.value !== f.last.value) {
      misses.push({ what: `colour ${colours[i]}: stored ${colour?.value}, made last ${f.last.value}`, key: 'colors', item: colours[i], fields: ['value'] });
    }
    for (const m of misses) {
      console.log(`lost: person ${i + 1}'s ${m.what} (the store at version ${storedVersion ?? '?'})`);
      for (const line of story(pages[i].frames.log, events, m.key, m.item, m.fields, t0).slice(-TRACE)) console.log(`  ${line}`);
    }
    lost += misses.length;
  });
  const docs = await Promise.all(pages.map((p) => pageDoc(p.page)));
  const different = docs.filter((d) => !sameDoc(d, stored)).length;
  console.log(`people: ${PEOPLE}, edits made: ${finals.reduce((n, f) => n + f.edits, 0)}, service kills: ${KILLS}, one page cut off for about 4 s`);
  console.log(`acknowledged edits lost (last box and colour values not stored): ${lost} (target 0)`);
  console.log(`pages different from the store ${SETTLE_MS / 1000} s after the last edit: ${different} of ${PEOPLE} (target 0)`);
} finally {
  await browser.close();
  await statics.close();
  await service.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
