#!/usr/bin/env node
// A crowd on one project: `--people` editor pages (default 20), each in a
// headless Chromium context of its own, each moving only its own box for
// `--minutes` minutes (default 5), at random moments 0.3 to 1.5 s apart,
// through the real local web service. Then everyone stops and the pages are
// given up to 60 s to settle. Reported:
// - final moves lost: boxes whose stored position is not the last one its
//   person made (target 0);
// - pages equal to the store at the end: every slice of the page's saved
//   document equal to the stored one, nothing unsent (target all);
// - updates stored per second (one per message a page sent) and updates
//   relayed per second (doc_update frames the pages received);
// - the service's CPU time per stored update (user + system time of the
//   service process over the run, divided by the updates it stored).
//
//   node bench/collab-crowd.mjs [--minutes 5] [--people 20]
import { serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { blockOutside } from '../tests/helpers/offline.mjs';
import {
  launchPeople, person, makeProject, share, openEditor, socketOpen, addBox, serviceDoc,
} from '../tests/helpers/editor-session.mjs';
import { sleep } from '../tests/helpers/wait.mjs';
import { cpuMs } from './proc-memory.mjs';
import { countArg } from './editor-bench.mjs';

const MINUTES = countArg('--minutes', 5);
const PEOPLE = countArg('--people', 20);
const SETTLE_MS = 60000;

// Inside a page: moves its own box at random moments until told to stop; remembers the last position.
function startMoving(page, nid) {
  return page.evaluate(async (n) => {
    const { state } = await import('/assets/js/state.js');
    const { saveHistory } = await import('/assets/js/history.js');
    const { hooks } = await import('/assets/js/hooks.js');
    window.__crowd = { stop: false, moves: 0, last: null };
    (async () => {
      while (!window.__crowd.stop) {
        await new Promise((r) => setTimeout(r, 300 + Math.random() * 1200));
        if (window.__crowd.stop) break;
        const box = state.nodes.find((x) => x.id === n);
        if (!box) continue;
        const x = 40 + Math.round(Math.random() * 2000);
        box.x = x;
        saveHistory();
        hooks.render();
        window.__crowd.moves += 1;
        window.__crowd.last = x;
      }
    })();
  }, nid);
}

function stopMoving(page) {
  return page.evaluate(() => {
    window.__crowd.stop = true;
    return { moves: window.__crowd.moves, last: window.__crowd.last };
  });
}

function pageState(page) {
  return page.evaluate(async () => {
    const { serializeDocument } = await import('/assets/js/history.js');
    const { collabStatus } = await import('/assets/js/collab.js');
    return { doc: JSON.parse(JSON.stringify(serializeDocument())), status: collabStatus() };
  });
}

const sameDoc = (a, b) => {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (JSON.stringify(a[k]) !== JSON.stringify(b[k])) return false;
  return true;
};

async function main() {
  const service = await startServer();
  const statics = await serveStatic();
  const browser = await launchPeople({ checkCommits: false });
  await blockOutside(browser);
  try {
    const people = [];
    for (let i = 0; i < PEOPLE; i++) people.push(await person(service, `Crowd ${i + 1}`));
    const [owner] = people;
    const id = await makeProject(owner, 'Crowd');
    for (const who of people.slice(1)) await share(owner, id, who, 'Editor');
    const pages = [];
    const open = async (who) => {
      const p = await openEditor(browser, statics, service, who, `?id=${encodeURIComponent(id)}`, { expected: [/net::ERR/, /WebSocket/] });
      await socketOpen(p.page);
      return p;
    };
    pages.push(await open(owner));
    const boxes = [];
    for (let i = 0; i < PEOPLE; i++) boxes.push(await addBox(pages[0].page, `Box ${i + 1}`, 40 + (i % 10) * 160, 40 + Math.floor(i / 10) * 140));
    for (const who of people.slice(1)) pages.push(await open(who));
    await sleep(2000);

    const pid = service.pid;
    const relayedBefore = pages.reduce((n, p) => n + p.frames.received.filter((m) => m.type === 'doc_update').length, 0);
    const sentBefore = pages.reduce((n, p) => n + p.frames.sent.filter((m) => m.type === 'doc_update').length, 0);
    const cpuBefore = cpuMs(pid);
    const started = Date.now();
    await Promise.all(pages.map((p, i) => startMoving(p.page, boxes[i])));
    await sleep(MINUTES * 60000);
    const finals = await Promise.all(pages.map((p) => stopMoving(p.page)));
    const movingMs = Date.now() - started;

    // Settle: nothing unsent or on its way anywhere, or the time is up.
    const settleStart = Date.now();
    while (Date.now() - settleStart < SETTLE_MS) {
      const states = await Promise.all(pages.map((p) => pageState(p.page)));
      if (states.every((s) => s.status?.open && !s.status.unsent.length && !s.status.inFlight.length)) break;
      await sleep(250);
    }
    await sleep(1000);
    const settledMs = Date.now() - settleStart;
    const cpuAfter = cpuMs(pid);
    const relayed = pages.reduce((n, p) => n + p.frames.received.filter((m) => m.type === 'doc_update').length, 0) - relayedBefore;
    const sent = pages.reduce((n, p) => n + p.frames.sent.filter((m) => m.type === 'doc_update').length, 0) - sentBefore;

    const stored = await serviceDoc(owner, id);
    const lost = finals.filter((f, i) => f.last !== null && stored.nodes.find((n) => n.id === boxes[i])?.x !== f.last).length;
    const states = await Promise.all(pages.map((p) => pageState(p.page)));
    const equal = states.filter((s) => sameDoc(s.doc, stored)).length;
    const moves = finals.reduce((n, f) => n + f.moves, 0);
    const seconds = (movingMs + settledMs) / 1000;

    console.log(`people: ${PEOPLE}, minutes moving: ${(movingMs / 60000).toFixed(2)}, moves made: ${moves}`);
    console.log(`final moves lost: ${lost} (target 0)`);
    console.log(`pages equal to the store at the end: ${equal} of ${PEOPLE} (target all), settled in ${(settledMs / 1000).toFixed(1)} s`);
    console.log(`updates stored: ${sent} (${(sent / seconds).toFixed(1)}/s); updates relayed to pages: ${relayed} (${(relayed / seconds).toFixed(1)}/s)`);
    console.log(`service CPU: ${cpuAfter - cpuBefore} ms in all, ${((cpuAfter - cpuBefore) / Math.max(1, sent)).toFixed(2)} ms per stored update`);
    for (const p of pages) await p.page.close().catch(() => {});
  } finally {
    await browser.close().catch(() => {});
    await statics.close();
    await service.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
