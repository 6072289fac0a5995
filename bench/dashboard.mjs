#!/usr/bin/env node
// The dashboard and the design file in headless Chromium against the local
// web service (both on this machine, over loopback):
// - a dashboard of 500 projects, each with a picture: the time from the start
//   of the page's load, and from the arrival of the project list, to the frame
//   after the first cards (more than the window shows) are drawn, and to the
//   frame after all 500 are in the grid; the page's main-thread CPU time up to
//   that last frame (the wall times grow with the machine's load, the CPU
//   time much less); then the memory of the page's
//   renderer process (PSS) and of its JavaScript heap, against an empty
//   dashboard;
// - a design file of a project with 5,000 elements and 20 images of 500 KB:
//   export and import times, and, in imports of their own (sampling slows
//   the page), the heap's peak growth during an import against the file's
//   size (sampled every few milliseconds over the DevTools protocol,
//   starting after a collection).
//
//   node bench/dashboard.mjs [--runs 7] [--projects 500] [--nodes 5000] [--images 20] [--image-kb 500] [--parts cards,file]
import { performance } from 'node:perf_hooks';
import { statSync, readFileSync } from 'node:fs';
import { launchBrowser, serveStatic } from '../tests/helpers/browser.mjs';
import { startServer } from '../tests/service/harness.mjs';
import { seeded } from '../tests/helpers/random.mjs';
import { memoryKiB } from './proc-memory.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const RUNS = Number(args.runs ?? 7);
const PROJECTS = Number(args.projects ?? 500);
const NODES = Number(args.nodes ?? 5000);
const IMAGES = Number(args.images ?? 20);
const IMAGE_KB = Number(args['image-kb'] ?? 500);
const PARTS = new Set(String(args.parts ?? 'cards,file').split(','));
const CARDS_TARGET_MS = 300;
const IMPORT_TARGET_MS = 2000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (bytes) => (bytes / 1048576).toFixed(1);
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A design of `n` elements: screens of 50 elements each (a frame, containers, texts and images). */
function bigDesign(n, imageIds, rand) {
  const nodes = [];
  let id = 1;
  let imageAt = 0;
  while (nodes.length < n) {
    const frame = {
      id: `n${id++}`, type: 'frame', name: `screen_${nodes.length}`, parentId: null, children: [],
      x: (nodes.length % 20) * 500, y: Math.floor(nodes.length / 1000) * 1000, w: 393, h: 852, fill: '#ffffff',
    };
    nodes.push(frame);
    for (let k = 1; k < 50 && nodes.length < n; k++) {
      const type = k % 7 === 0 ? 'image' : k % 2 ? 'text' : 'container';
      const node = {
        id: `n${id++}`, type, name: `${type}_${k}`, parentId: frame.id, x: 10, y: k * 16, w: 300, h: 14,
        fill: `#${Math.floor(rand() * 0xffffff).toString(16).padStart(6, '0')}`,
      };
      if (type === 'text') node.text = `Line ${k} of ${frame.name}`;
      if (type === 'image') node.src = `img:${imageIds[imageAt++ % imageIds.length]}`;
      if (type === 'container') node.children = [];
      nodes.push(node);
      frame.children.push(node.id);
    }
  }
  return { nodes, nextId: id };
}

/** True for a browser renderer process; false for any other, or one that has ended. */
function isRenderer(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
}

/** PSS in bytes of every renderer process started (through the browser) by this process. */
const rendererPss = () => memoryKiB(process.pid, isRenderer).pss * 1024;

async function main() {
  const rand = seeded(7);
  const service = await startServer();
  // No request routing in the browser: intercepted requests carry their bodies through the DevTools protocol.
  const statics = await serveStatic({ config: `window.projectDomain = ${JSON.stringify(service.url)};\n` });
  // Without request routing: it carries upload bodies through the DevTools protocol and slowed the import several times over.
  const browser = await launchBrowser({ intercept: false, checkCommits: false });
  try {
    const me = await service.signUp('bench@example.com', 'Bench Person');
    const empty = await service.signUp('empty@example.com', 'Empty Person');
    const call = (method, p, opts = {}) => service.api(method, p, { token: me.access_token, ...opts });

    const picture = Buffer.from('UklGRiQAAABXRUJQVlA4IBgAAAAwAQCdASoBAAEAAwA0JaQAA3AA/vuUAAA=', 'base64');
    const t0 = performance.now();
    for (let i = 0; i < PROJECTS; i++) {
      const made = await call('POST', '/v1/project', { body: { name: `Project ${i} ${rand().toString(36).slice(2, 8)}` } });
      await call('POST', `/v1/project/${made.body.uuid}/thumbnail?sig=${i.toString(16).padStart(32, '0')}`, { raw: picture, type: 'image/webp' });
    }
    console.log(`set-up: ${PROJECTS} projects with pictures in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

    const page = await browser.newPage();
    const cdp = await page.context().newCDPSession(page);
    await page.goto(`${statics.url}/assets/icons/logo.svg`);
    const signIn = (who) => page.evaluate((auth) => localStorage.setItem('qv_auth', JSON.stringify(auth)),
      { access_token: who.access_token, refresh_token: who.refresh_token, user_id: who.user_id, role: who.role });
    const settled = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await sleep(300);
      return { heap: (await cdp.send('Runtime.getHeapUsage')).usedSize, pss: rendererPss() };
    };

    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const cpu = async () => {
      const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((x) => [x.name, x.value]));
      return { thread: m.ThreadTime, script: m.ScriptDuration, style: m.RecalcStyleDuration, layout: m.LayoutDuration };
    };
    const fromLoad = [];
    const fromList = [];
    const allFromList = [];
    const cpuLoad = [];
    const cpuParts = [];
    const pictures = [];
    let withCards = null;
    for (let run = 0; run < RUNS; run++) {
      await signIn(me);
      await page.goto(`${statics.url}/dashboard.html`, { waitUntil: 'commit' });
      const t = await page.evaluate((count) => new Promise((resolve) => {
        const listed = () => {
          const list = performance.getEntriesByType('resource').find((e) => /\/api\/v1\/project$/.test(e.name));
          return list ? list.responseEnd : NaN;
        };
        let first = null;
        const check = () => {
          const cards = document.querySelectorAll('#project-grid .project-card').length;
          // The frame after the one that drew them has been painted.
          const painted = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now()), 0));
          // Seen in a frame's animation callbacks, the first cards are in that frame; a
          // task queued from here runs once it is painted, before the dashboard's next task
          // (which adds the cards out of view and would hold up the next frame).
          if (cards && first === null) {
            first = 0;
            setTimeout(() => (first = performance.now()), 0);
          }
          if (cards < count || !first) {
            requestAnimationFrame(check);
            return;
          }
          painted((all) => resolve({ first, all, listed: listed() }));
        };
        check();
      }), PROJECTS);
      fromLoad.push(t.first);
      fromList.push(t.first - t.listed);
      allFromList.push(t.all - t.listed);
      // The counters start again with each document.
      const used = await cpu();
      cpuLoad.push(used.thread * 1000);
      cpuParts.push(['script', 'style', 'layout'].map((k) => `${k} ${(used[k] * 1000).toFixed(0)}`).join(', '));
      pictures.push(await page.evaluate(() => new Promise((resolve) => {
        const main = document.querySelector('.home-main').getBoundingClientRect();
        const inView = [...document.querySelectorAll('#project-grid .project-preview')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.bottom > main.top && r.top < main.bottom;
        });
        const check = () => {
          if (inView.every((el) => el.querySelector('.project-thumb')?.complete)) resolve(performance.now());
          else setTimeout(check, 10);
        };
        check();
      })));
      withCards = await settled();
    }
    await signIn(empty);
    await page.goto(`${statics.url}/dashboard.html`);
    await page.waitForFunction(() => document.getElementById('project-grid').textContent.startsWith('No projects yet'));
    const bare = await settled();
    console.log(`dashboard with ${PROJECTS} projects, the first cards (a window's worth and more) painted:`);
    console.log(`  from the start of the load: ${fmt(fromLoad)}`);
    console.log(`  from the arrival of the list: ${fmt(fromList)} (target < ${CARDS_TARGET_MS} ms)`);
    console.log(`  all ${PROJECTS} cards in the grid and painted, from the arrival of the list: ${fmt(allFromList)}`);
    console.log(`  main-thread CPU time of the whole load up to that frame: ${fmt(cpuLoad)} (${cpuParts[cpuLoad.indexOf(median(cpuLoad))]} ms)`);
    console.log(`  the pictures of the cards in view shown, from the start of the load: ${fmt(pictures)}`);
    console.log(`  renderer PSS ${mib(withCards.pss)} MiB (empty dashboard ${mib(bare.pss)} MiB); JS heap ${mib(withCards.heap)} MiB (empty ${mib(bare.heap)} MiB)`);

    if (!PARTS.has('file')) return;
    const big = await call('POST', '/v1/project', { body: { name: 'Big design' } });
    const imageIds = [];
    for (let i = 0; i < IMAGES; i++) {
      const bytes = Buffer.alloc(IMAGE_KB * 1024);
      for (let j = 0; j < bytes.length; j++) bytes[j] = Math.floor(rand() * 256);
      imageIds.push((await call('POST', `/v1/project/${big.body.uuid}/image`, { raw: bytes, type: 'image/png' })).body.uuid);
    }
    const saved = await call('PUT', `/v1/project/${big.body.uuid}`, { body: { content: bigDesign(NODES, imageIds, rand), version: 1 } });
    if (saved.status !== 200) throw new Error(`saving the big design failed: ${JSON.stringify(saved.body)}`);

    await signIn(me);
    await page.goto(`${statics.url}/dashboard.html`);
    await page.waitForSelector('#project-grid .project-card');
    const exports = [];
    let filePath = null;
    for (let run = 0; run < Math.min(RUNS, 5); run++) {
      const [download, ms] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(async (id) => {
          const { exportDesign } = await import('/assets/js/design-file.js');
          const start = performance.now();
          await exportDesign(id);
          return performance.now() - start;
        }, big.body.uuid),
      ]);
      exports.push(ms);
      filePath = await download.path();
    }
    const fileBytes = statSync(filePath).size;
    console.log(`design file of ${NODES} elements and ${IMAGES} images of ${IMAGE_KB} KB (${mib(fileBytes)} MiB):`);
    console.log(`  export: ${fmt(exports)}`);

    // The file is chosen as a person would, so its bytes start outside the heap.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'bench-file';
      input.hidden = true;
      document.body.append(input);
    });
    await page.setInputFiles('#bench-file', filePath);
    await page.evaluate(() => import('/assets/js/design-file.js'));
    const importOnce = () => page.evaluate(async () => {
      const { importDesign } = await import('/assets/js/design-file.js');
      const start = performance.now();
      await importDesign(document.getElementById('bench-file').files[0]);
      return performance.now() - start;
    });
    // Timed on their own: sampling the heap over the DevTools protocol every
    // few milliseconds stops the page's thread each time, and slowed it down.
    const imports = [];
    for (let run = 0; run < Math.min(RUNS, 5); run++) {
      await settled();
      imports.push(await importOnce());
    }
    const growth = [];
    for (let run = 0; run < 3; run++) {
      const base = (await settled()).heap;
      let peak = base;
      let sampling = true;
      const sampler = (async () => {
        while (sampling) {
          const { usedSize } = await cdp.send('Runtime.getHeapUsage');
          if (usedSize > peak) peak = usedSize;
          await sleep(2);
        }
      })();
      await importOnce();
      sampling = false;
      await sampler;
      growth.push(peak - base);
    }
    const g = median(growth);
    console.log(`  import: ${fmt(imports)} (target < ${IMPORT_TARGET_MS} ms)`);
    console.log(`  heap growth during an import: median ${mib(g)} MiB = ${(g / fileBytes).toFixed(2)}x the file, most ${(Math.max(...growth) / fileBytes).toFixed(2)}x (target <= 2x)`);
  } finally {
    await browser.close();
    await statics.close();
    await service.stop();
  }
}

await main();
