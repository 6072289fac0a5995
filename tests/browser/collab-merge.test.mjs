// Live collaboration that loses no work, between real editor pages in
// Chromium and the real local web service: two people changing different
// elements at the same moment both keep their change, the same field ends
// the same everywhere, edits made while the service was down all survive its
// restart, and changes left behind while it was down are sent on the next
// visit, and one person's undo takes back only their own step. After each
// step every open page shows exactly the stored document.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from '../helpers/wait.mjs';
import {
  startRestartablePeople, person, makeProject, share, socketOpen, addBox, drawn, serviceDoc, keptEntry, dropAfterNextSend,
} from '../helpers/editor-session.mjs';

let suite;
let service;
let statics;

// The suite's own service, started again on the same port and data folder.
const startOwn = () => suite.startService();

before(async () => {
  suite = await startRestartablePeople();
  ({ service, statics } = suite);
});

after(() => suite?.stop());

const open = (who, id, options = {}) => suite.open(who, id, options);

// The page's document as it would be saved, and where its live session stands.
function pageState(page) {
  return page.evaluate(async () => {
    const { serializeDocument } = await import('/assets/js/history.js');
    const { collabStatus } = await import('/assets/js/collab.js');
    return { doc: JSON.parse(JSON.stringify(serializeDocument())), status: collabStatus() };
  });
}

// Every open page has nothing unsent or on its way and shows exactly the stored document.
async function allEqualStore(owner, id, pages, ms = 30000) {
  let last = null;
  const same = await waitFor(async () => {
    const stored = await serviceDoc(owner, id);
    if (!stored) return false;
    for (const page of pages) {
      const { doc, status } = await pageState(page);
      last = { status, stored, doc };
      if (!status?.open || status.unsent.length || status.inFlight.length) return false;
      try {
        assert.deepStrictEqual(doc, stored);
      } catch {
        return false;
      }
    }
    return true;
  }, ms, 100);
  if (!same && last) {
    const diff = Object.keys(last.stored).filter((k) => JSON.stringify(last.stored[k]) !== JSON.stringify(last.doc[k]));
    assert.fail(`a page differs from the store in ${diff.join(', ') || 'nothing'}; its session: ${JSON.stringify(last.status)}`);
  }
  assert.ok(same, 'every page equal to the store');
}

// Changes one node's field in the page at wall-clock time `at` (ms) and sends at once, the way a finished drag does.
function setAt(page, at, nid, field, value) {
  return page.evaluate(async ({ at: when, nid: n, field: f, value: v }) => {
    const { state } = await import('/assets/js/state.js');
    const { saveHistory } = await import('/assets/js/history.js');
    const { hooks } = await import('/assets/js/hooks.js');
    const { flushCollab } = await import('/assets/js/collab.js');
    await new Promise((r) => setTimeout(r, Math.max(0, when - Date.now())));
    state.nodes.find((x) => x.id === n)[f] = v;
    saveHistory();
    hooks.render();
    await flushCollab();
  }, { at, nid, field, value });
}

const storedNode = async (owner, id, nid) => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nid);

describe('two editors at the same moment', () => {
  let owner;
  let editor;
  let id;
  let a;
  let b;
  let one;
  let two;

  before(async () => {
    owner = await person(service, 'Ada Owner');
    editor = await person(service, 'Ben Editor');
    id = await makeProject(owner, 'Same moment');
    await share(owner, id, editor, 'Editor');
    a = await open(owner, id);
    b = await open(editor, id);
    await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
    one = await addBox(a.page, 'One', 40, 40);
    two = await addBox(a.page, 'Two', 300, 40);
    await drawn(b.page, two);
    await allEqualStore(owner, id, [a.page, b.page]);
  });

  after(async () => {
    await a?.page.close();
    await b?.page.close();
  });

  test('different boxes moved at the same moment: both moves stored, and both pages equal to the store', async () => {
    const trials = [
      { x: 111, y: 211 }, { x: 112, y: 212 }, { x: 113, y: 213 }, { x: 114, y: 214 },
      { x: 115, y: 215 }, { x: 116, y: 216 }, { x: 117, y: 217 }, { x: 118, y: 218 },
    ];
    const kept = [];
    for (const [i, trial] of trials.entries()) {
      const at = Date.now() + 300;
      await Promise.all([setAt(a.page, at, one, 'x', trial.x), setAt(b.page, at, two, 'y', trial.y)]);
      await allEqualStore(owner, id, [a.page, b.page]);
      const [n1, n2] = [await storedNode(owner, id, one), await storedNode(owner, id, two)];
      kept.push([i, n1.x === trial.x, n2.y === trial.y]);
    }
    assert.deepEqual(kept, trials.map((_, i) => [i, true, true]), 'every trial keeps both moves');
    assert.deepEqual(a.problems, []);
    assert.deepEqual(b.problems, []);
  });

  test('the same field of the same box at the same moment: one value wins everywhere', async () => {
    for (const [i, [mine, theirs]] of [[501, 601], [502, 602], [503, 603], [504, 604]].entries()) {
      const at = Date.now() + 300;
      await Promise.all([setAt(a.page, at, one, 'w', mine), setAt(b.page, at, one, 'w', theirs)]);
      await allEqualStore(owner, id, [a.page, b.page]);
      const w = (await storedNode(owner, id, one)).w;
      assert.ok(w === mine || w === theirs, `trial ${i}: stored ${w}`);
    }
  });
});

describe('the service stops and starts again', () => {
  test('four editors moving their own box while it is down: after the restart no move is lost and every page equals the store', async () => {
    const owner = await person(service, 'Olga Owner');
    const others = [await person(service, 'Ed One'), await person(service, 'Ed Two'), await person(service, 'Ed Three')];
    // A new project: the first page seeds the whole document.
    const id = await makeProject(owner);
    for (const who of others) await share(owner, id, who, 'Editor');
    const first = await open(owner, id);
    await socketOpen(first.page);
    const boxes = [];
    for (const [i, name] of ['A', 'B', 'C', 'D'].entries()) boxes.push(await addBox(first.page, name, 40 + i * 200, 40));
    const pages = [first];
    for (const who of others) pages.push(await open(who, id));
    await Promise.all(pages.map((p) => socketOpen(p.page)));
    await allEqualStore(owner, id, pages.map((p) => p.page));

    await service.stop();
    // Each person moves their own box, twice, while nothing answers.
    for (const round of [1, 2]) {
      await Promise.all(pages.map((p, i) => setAt(p.page, Date.now(), boxes[i], 'y', 1000 + i * 10 + round)));
    }
    service = await startOwn();
    await allEqualStore(owner, id, pages.map((p) => p.page), 60000);
    const stored = await serviceDoc(owner, id);
    assert.deepEqual(boxes.map((nid) => stored.nodes.find((n) => n.id === nid).y), [1002, 1012, 1022, 1032]);

    // An idle page learns what changed while it was away.
    await service.stop();
    service = await startOwn();
    await setAt(pages[1].page, Date.now(), boxes[1], 'x', 777);
    await allEqualStore(owner, id, pages.map((p) => p.page), 60000);
    for (const p of pages) assert.deepEqual(p.problems, []);
    for (const p of pages) await p.page.close();
  });
});

describe('leaving while the service is down', () => {
  test('the edit and the rename are kept, the person is told, and both are sent on the next open', async () => {
    const owner = await person(service, 'Lea Leaver');
    const id = await makeProject(owner, 'Before');
    const a = await open(owner, id);
    await socketOpen(a.page);
    const box = await addBox(a.page, 'Kept', 60, 60);
    const other = await addBox(a.page, 'Theirs', 400, 60);
    await allEqualStore(owner, id, [a.page]);

    await service.stop();
    await setAt(a.page, Date.now(), box, 'x', 321);
    await a.page.evaluate(() => {
      const f = document.getElementById('project-name');
      f.value = 'Renamed while away';
      f.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('nav-home').click();
    });
    // Told before the page goes.
    await a.page.waitForFunction(() => [...document.querySelectorAll('.bv-toast')]
      .some((t) => t.textContent.includes('Changes aren’t saved yet') && t.textContent.includes('kept on this computer')), null, { timeout: 20000 });
    const kept = JSON.parse(await keptEntry(a.page, id));
    assert.equal(kept.rename, 'Renamed while away');
    assert.equal(kept.slices.nodes.find((n) => n.id === box).x, 321);
    assert.deepEqual(kept.changed.nodes, [box]);
    await a.page.waitForURL(/dashboard\.html/, { timeout: 20000 });

    // Meanwhile someone else's change to another box reached the store; the kept edit goes on top of it.
    service = await startOwn();
    const doc = await serviceDoc(owner, id);
    doc.nodes.find((n) => n.id === other).w = 222;
    const put = await owner.call('PUT', `/v1/project/${id}`, { content: { nodes: doc.nodes } });
    assert.equal(put.status, 200);
    await a.page.goto(`${statics.url}/editor.html?id=${encodeURIComponent(id)}`);
    await a.page.waitForFunction(() => [...document.querySelectorAll('.bv-toast')].some((t) => t.textContent.includes('Changes restored')), null, { timeout: 20000 });
    await allEqualStore(owner, id, [a.page]);
    assert.deepEqual([(await storedNode(owner, id, box)).x, (await storedNode(owner, id, other)).w], [321, 222]);
    await waitFor(async () => (await owner.call('GET', `/v1/project/${id}`)).body.project.name === 'Renamed while away', 20000);
    assert.equal((await owner.call('GET', `/v1/project/${id}`)).body.project.name, 'Renamed while away');
    assert.equal(await keptEntry(a.page, id), null, 'nothing left once it is stored');
    await a.page.close();
  });
  test('closing the window while it is down keeps the change, says so, and sends it on the next open', async () => {
    const owner = await person(service, 'Cal Closer');
    const id = await makeProject(owner, 'Closed');
    const a = await open(owner, id);
    await socketOpen(a.page);
    const box = await addBox(a.page, 'Closing', 60, 60);
    await allEqualStore(owner, id, [a.page]);
    await service.stop();
    await setAt(a.page, Date.now(), box, 'y', 654);
    // What the desktop side runs when the window's close button is pressed.
    await a.page.evaluate(() => window.__brimvaleBeforeClose());
    const told = await a.page.evaluate(() => [...document.querySelectorAll('.bv-toast')].map((t) => t.textContent).join(' '));
    assert.match(told, /Changes aren’t saved yet.*kept on this computer/);
    service = await startOwn();
    await a.page.goto(`${statics.url}/editor.html?id=${encodeURIComponent(id)}`);
    await allEqualStore(owner, id, [a.page]);
    assert.equal((await storedNode(owner, id, box)).y, 654);
    await a.page.close();
  });
});

describe('a write the service cannot store', () => {
  test('the person is told the changes aren’t saved and why until they are; then told they are saved, and nothing is lost', async () => {
    const owner = await person(service, 'Dee Disk');
    const id = await makeProject(owner, 'Full disk');
    const a = await open(owner, id);
    await socketOpen(a.page);
    const box = await addBox(a.page, 'Waits', 60, 60);
    await allEqualStore(owner, id, [a.page]);
    const toasts = () => a.page.evaluate(() => [...document.querySelectorAll('.bv-toast:not(.leaving)')].map((t) => t.textContent.replace(/\s+/g, ' ').trim()));

    assert.equal((await service.call('POST', '/__test/disk-full', { body: { full: true } })).status, 200);
    await setAt(a.page, Date.now(), box, 'x', 555);
    const failing = await waitFor(async () => (await toasts()).find((t) => t.includes('Changes aren’t saved')), 20000);
    assert.match(failing, /disk is full\. Brimvale keeps them and tries again\./);
    const { status } = await pageState(a.page);
    assert.deepEqual([status.failing, status.unsent.includes('nodes') || status.inFlight.includes('nodes')], [true, true]);
    assert.notEqual((await storedNode(owner, id, box)).x, 555);

    assert.equal((await service.call('POST', '/__test/disk-full', { body: { full: false } })).status, 200);
    await waitFor(async () => (await toasts()).some((t) => t.includes('Your changes are saved again.')), 40000);
    assert.ok((await toasts()).every((t) => !t.includes('Changes aren’t saved')), 'the failure notice is gone');
    await allEqualStore(owner, id, [a.page]);
    assert.equal((await storedNode(owner, id, box)).x, 555);
    assert.deepEqual(a.problems, []);
    await a.page.close();
  });
});

describe('a page cut off from the network while another edits the same element', () => {
  // Two editors on a new project with one box both see; `network(offline)` cuts A off or back on.
  async function twoOnABox(names, title) {
    const owner = await person(service, names[0]);
    const editor = await person(service, names[1]);
    const id = await makeProject(owner, title);
    await share(owner, id, editor, 'Editor');
    const a = await open(owner, id);
    const b = await open(editor, id);
    await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
    const box = await addBox(a.page, 'Shared', 80, 80);
    await drawn(b.page, box);
    await allEqualStore(owner, id, [a.page, b.page]);
    const cdp = await a.page.context().newCDPSession(a.page);
    await cdp.send('Network.enable');
    const network = (offline) => cdp.send('Network.emulateNetworkConditions', { offline, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    return { owner, id, a, b, box, network };
  }

  test('its change to one field and the other’s changes to another field of the same box all survive', async () => {
    const { owner, id, a, b, box, network } = await twoOnABox(['Nia Netcut', 'Oto Online'], 'Cut off');
    await network(true);
    // A changes the width while cut off; B changes the height again and again, each stored.
    await setAt(a.page, Date.now(), box, 'w', 321);
    for (const h of [41, 42, 43, 44, 45]) {
      await setAt(b.page, Date.now(), box, 'h', h);
      await waitFor(async () => (await storedNode(owner, id, box))?.h === h, 10000);
    }
    await network(false);
    await allEqualStore(owner, id, [a.page, b.page], 40000);
    const stored = await storedNode(owner, id, box);
    assert.deepEqual([stored.w, stored.h], [321, 45]);
    await a.page.close();
    await b.page.close();
  });

  test('its change stored without an answer and changed by the other since: the other’s value stays for both', async () => {
    const { owner, id, a, b, box, network } = await twoOnABox(['Nia Nodrop', 'Oto Onward'], 'Cut after a send');
    // A's socket closes right after its next send, before the answer, and A stays cut off.
    await dropAfterNextSend(a.page);
    await setAt(a.page, Date.now(), box, 'w', 321);
    await network(true);
    await waitFor(async () => (await storedNode(owner, id, box))?.w === 321, 10000);
    await setAt(b.page, Date.now(), box, 'w', 222);
    await waitFor(async () => (await storedNode(owner, id, box))?.w === 222, 10000);
    await network(false);
    await allEqualStore(owner, id, [a.page, b.page], 40000);
    assert.equal((await storedNode(owner, id, box)).w, 222);
    await a.page.close();
    await b.page.close();
  });
});

// The person's own undo (Ctrl+Z's function, or Claude's `undo` tool) in page A.
function undoIn(page, how) {
  return page.evaluate(async (claude) => {
    const { undo } = await import('/assets/js/history.js');
    const { run } = await import('/assets/js/claude-tools.js');
    const { flushCollab } = await import('/assets/js/collab.js');
    const done = claude ? (await run('undo', {})).ok : undo();
    await flushCollab();
    return done;
  }, how === 'claude');
}

describe('one person’s undo and everyone else’s work', () => {
  // [name, A's step, B's change after it, what happens before the undo, how A undoes, [P's field, Q's field] stored after]
  const rows = [
    ['different elements', ['P', 'name', 'A renamed'], ['Q', 'name', 'B renamed'], null, 'key', [['P', 'name', 'P'], ['Q', 'name', 'B renamed']]],
    ['same element, different fields', ['P', 'x', 321], ['P', 'w', 222], null, 'key', [['P', 'x', 40], ['P', 'w', 222]]],
    ['after a service restart', ['P', 'x', 321], ['Q', 'name', 'B renamed'], 'restart', 'key', [['P', 'x', 40], ['Q', 'name', 'B renamed']]],
    ['after restored changes', ['P', 'name', 'A renamed'], ['Q', 'name', 'B renamed'], 'restored', 'key',
      [['P', 'name', 'P'], ['Q', 'name', 'B renamed'], ['P', 'y', 654]]],
    ['Claude’s undo', ['P', 'name', 'A renamed'], ['Q', 'x', 777], null, 'claude', [['P', 'name', 'P'], ['Q', 'x', 777]]],
  ];
  for (const [name, mine, theirs, before, how, stored] of rows) {
    test(name, async () => {
      const owner = await person(service, `Una ${name.length}`);
      const other = await person(service, `Ben ${name.length}`);
      const id = await makeProject(owner, name);
      await share(owner, id, other, 'Editor');
      const a = await open(owner, id);
      await socketOpen(a.page);
      const ids = { P: await addBox(a.page, 'P', 40, 40), Q: await addBox(a.page, 'Q', 400, 40) };
      const b = await open(other, id);
      await socketOpen(b.page);
      await allEqualStore(owner, id, [a.page, b.page]);
      if (before === 'restored') {
        // A's change made while the service is away, kept on this computer as the window closes, and restored at the next open.
        await service.stop();
        await setAt(a.page, Date.now(), ids.P, 'y', 654);
        await a.page.evaluate(() => window.__brimvaleBeforeClose());
        service = await startOwn();
        await a.page.goto(`${statics.url}/editor.html?id=${encodeURIComponent(id)}`);
        await a.page.waitForFunction(() => [...document.querySelectorAll('.bv-toast')].some((t) => t.textContent.includes('Changes restored')), null, { timeout: 20000 });
        await socketOpen(a.page);
        await allEqualStore(owner, id, [a.page, b.page]);
      }
      await setAt(a.page, Date.now(), ids[mine[0]], mine[1], mine[2]);
      await allEqualStore(owner, id, [a.page, b.page]);
      await setAt(b.page, Date.now(), ids[theirs[0]], theirs[1], theirs[2]);
      await allEqualStore(owner, id, [a.page, b.page]);
      if (before === 'restart') {
        await service.stop();
        service = await startOwn();
        await Promise.all([socketOpen(a.page), socketOpen(b.page)]);
        await allEqualStore(owner, id, [a.page, b.page], 60000);
      }
      assert.equal(await undoIn(a.page, how), true);
      await allEqualStore(owner, id, [a.page, b.page]);
      const got = [];
      for (const [box, field] of stored) got.push([box, field, (await storedNode(owner, id, ids[box]))[field]]);
      assert.deepEqual(got, stored);
      for (const p of [a, b]) await p.page.close();
    });
  }
});
