// Opening a stored design in Chromium through the real local web service:
// what the first drawing does not need (panels, boards, pickers, tools and
// shortcuts, Play, Claude, comments, the socket, sharing and export) is
// fetched only once the canvas has painted, and each of those works the
// first time it is used on a freshly opened editor.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { startPeople, CLOSING, person, makeProject, serviceDoc, sentAll, keptEntry } from '../helpers/editor-session.mjs';
import { startForFile } from '../helpers/browser.mjs';
import { interactionDesign, INTERACTION_VIEW } from '../helpers/canvas.mjs';
import { waitInPage, waitFor } from '../helpers/wait.mjs';
import { importGraph, staticReach } from '../js/layering/graph.mjs';

const PAGE_MODULES = fileURLToPath(new URL('../../desktop/dist/assets/js/', import.meta.url));

// The modules of the features the editor starts after its first drawing.
const LATER = ['tools.js', 'figpaste.js', 'props.js', 'play.js', 'ai.js', 'claude-tools.js', 'markdown.js', 'comments.js',
  'collab.js', 'thumbnail.js', 'models.js', 'api.js', 'mock.js', 'colors.js', 'typography.js', 'icons-picker.js',
  'image-picker.js', 'app-share.js', 'app-export.js', 'codegen.js', 'zip.js'];

let service;
let open;

startForFile(startPeople, (started) => ({ service, open } = started));

describe('a freshly opened editor', () => {
  let page;
  let problems;

  before(async () => {
    const owner = await person(service, 'Lena Later');
    const id = await makeProject(owner, 'Later', interactionDesign());
    // The pickers ask the icon and photo services, which the test browser keeps to itself.
    ({ page, problems } = await open(owner, id, { expected: [...CLOSING, /ERR_BLOCKED_BY_CLIENT/] }));
    page.setDefaultTimeout(5000);
  });

  after(async () => {
    await page?.close();
  });

  test('fetches the later features\' modules only after the canvas has painted, and nothing the first drawing imports after it', async () => {
    const got = await page.evaluate(() => {
      const painted = performance.getEntriesByName('canvas-painted')[0]?.startTime ?? null;
      const modules = performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname.startsWith('/assets/js/'))
        .map((e) => ({ name: new URL(e.name).pathname.slice('/assets/js/'.length), at: e.startTime }));
      return { painted, modules };
    });
    assert.notEqual(got.painted, null, 'the page marked its canvas painted');
    const before = got.modules.filter((m) => m.at < got.painted).map((m) => m.name);
    const after = got.modules.filter((m) => m.at >= got.painted).map((m) => m.name);
    assert.deepEqual(LATER.filter((name) => before.includes(name)), [], 'fetched before the paint');
    assert.deepEqual(LATER.filter((name) => !after.includes(name)), [], 'fetched after the paint');
    // What app.js imports statically is what the first drawing has; none of it waits for the paint.
    const { graph } = importGraph(PAGE_MODULES);
    const first = staticReach(graph, ['app.js']);
    assert.deepEqual(first.filter((name) => after.includes(name) && !before.includes(name)), []);
  });

  // Each case: what a person does, then what shows it worked; the page is left as it was found.
  const shown = (id) => page.evaluate((el) => {
    const node = document.getElementById(el);
    return !!node && !node.hidden && getComputedStyle(node).display !== 'none';
  }, id);
  const CASES = [
    ['the view moves to where the design is laid out', async () => {
      await page.evaluate(async (view) => {
        const [{ state }, { applyTransform }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/viewport.js')]);
        Object.assign(state, view);
        applyTransform();
      }, INTERACTION_VIEW);
      return true;
    }],
    ['a key picks its tool', async () => {
      await page.keyboard.press('r');
      const on = await page.evaluate(() => document.querySelector('#toolbar [data-tool="container"]').classList.contains('active'));
      await page.keyboard.press('v');
      return on;
    }],
    ['selecting an element fills the properties panel', async () => {
      await page.click('#node-peer', { position: { x: 5, y: 5 } });
      return shown('props-fields');
    }],
    ['Play shows the selected screen', async () => {
      await page.evaluate(async () => {
        const { state } = await import('/assets/js/state.js');
        state.selected = new Set(['home']);
      });
      await page.click('#tool-play');
      const opened = await shown('play-overlay');
      await page.click('#play-close');
      return opened && !(await shown('play-overlay'));
    }],
    ['the Claude panel opens and closes', async () => {
      await page.click('#tool-ai');
      const opened = await page.evaluate(() => document.body.classList.contains('claude-open'));
      await page.click('#claude-close');
      return opened && !(await page.evaluate(() => document.body.classList.contains('claude-open')));
    }],
    ['the comment tool opens a comment on the canvas', async () => {
      await page.keyboard.press('c');
      const box = await page.locator('#node-free').boundingBox();
      await page.mouse.click(box.x + 4, box.y + 4);
      const opened = await shown('comment-popover');
      await page.click('#cmt-close');
      await page.keyboard.press('v');
      return opened;
    }],
    ...[['btn-export-code', 'export-modal', 'export-close'], ['profile-share', 'share-modal', 'share-close'],
      ['tool-icon', 'icon-modal', 'icon-close'], ['tool-image', 'image-modal', 'image-close']]
      .map(([button, dialog, close]) => [`${button} opens ${dialog}`, async () => {
        await page.click(`#${button}`);
        const opened = await shown(dialog);
        await page.click(`#${close}`);
        return opened && !(await shown(dialog));
      }]),
    ...[['color', 'color-board'], ['typography', 'typo-board'], ['model', 'model-board'], ['mock', 'mock-board'], ['api', 'api-board']]
      .map(([mode, board]) => [`the ${mode} tab draws its board`, async () => {
        await page.click(`#mode-tabs [data-mode="${mode}"]`);
        // The tab opens through the address's fragment, in an event of its own.
        const drawn = await page.waitForFunction((id) => document.getElementById(id).childElementCount > 0 && !document.getElementById(id).hidden, board)
          .then(() => true, () => false);
        await page.click('#mode-tabs [data-mode="design"]');
        return drawn;
      }]),
  ];

  test('each later feature works the first time it is used', async () => {
    const failed = [];
    for (const [what, use] of CASES) if (!(await use())) failed.push(what);
    assert.deepEqual(failed, []);
    assert.deepEqual(problems, []);
  });
});

// Opens a new project with the socket's module held back until `release()`,
// and resolves once the canvas is drawn and its first step taken, the later
// features still loading; then, unless `edit` is false, moves `free` to x 123
// and commits, as a drag does. `design` is what the project stores.
async function editWhileLoading(name, { edit = true, design = interactionDesign() } = {}) {
  const owner = await person(service, name);
  const id = await makeProject(owner, name, design);
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const { page, problems } = await open(owner, id, {
    waitBoot: false,
    expected: [...CLOSING],
    prepare: (p) => p.route('**/assets/js/collab.js', async (route) => {
      await held;
      await route.continue();
    }),
  });
  await firstDrawn(page);
  if (edit) await moveTo(page, { free: 123 });
  return { owner, id, page, problems, release };
}

// Sets the x of each named node in place and commits, as a drag does.
function moveTo(page, xs) {
  return page.evaluate(async (to) => {
    const [{ getNode }, { saveHistory }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
    for (const [nodeId, x] of Object.entries(to)) getNode(nodeId).x = x;
    saveHistory();
  }, xs);
}

// Resolves once the canvas is drawn and its first step taken, while the later features still load.
async function firstDrawn(page) {
  await waitInPage(page, async () => {
    const { state } = await import('/assets/js/state.js');
    return state.historyIndex >= 0 && !!document.getElementById('node-free');
  }, null, 15000);
  assert.equal(await page.evaluate(() => document.body.dataset.boot ?? null), null, 'the later features are still loading');
}


// Reloads a page opened by editWhileLoading, whose socket's module is held back on the reopened page
// too; resolves once that page has drawn, to what it found kept for project `id`.
async function reloadWhileLoading(page, id) {
  await page.reload();
  await firstDrawn(page);
  return keptEntry(page, id);
}

// Lets the socket's module load and resolves once the socket has started and sent everything.
async function socketStarted(page, release) {
  release();
  await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
  await sentAll(page);
}

// The x of the two boxes as the page shows them: [free, peer].
const shownXs = (page) => page.evaluate(async () => {
  const { getNode } = await import('/assets/js/state.js');
  return [getNode('free').x, getNode('peer').x];
});

const storedX = async (owner, id, nodeId = 'free') => (await serviceDoc(owner, id))?.nodes?.find((n) => n.id === nodeId)?.x;

test('an edit made on the canvas before the socket started is sent once it has', async () => {
  const { owner, id, page, problems, release } = await editWhileLoading('Ed Early');
  try {
    release();
    await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
    await sentAll(page);
    assert.equal(await storedX(owner, id), 123);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('closing the window while the later features load waits for what leaving sends', async () => {
  const { owner, id, page, problems, release } = await editWhileLoading('Cleo Closing');
  try {
    // The desktop side waits for the hook only when there is one; else the window goes at once.
    assert.equal(await page.evaluate(() => typeof window.__brimvaleBeforeClose), 'function');
    const closing = page.evaluate(() => window.__brimvaleBeforeClose());
    release();
    assert.notEqual(await closing, 'stay');
    assert.equal(await storedX(owner, id), 123);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('an edit made before the socket started survives a reload, and the reopened page sends it once its socket has started', async () => {
  const { owner, id, page, problems, release } = await editWhileLoading('Rhea Reload');
  try {
    assert.notEqual(await reloadWhileLoading(page, id), null, 'kept on this computer');
    await socketStarted(page, release);
    assert.equal(await storedX(owner, id), 123);
    // Once the service has it, nothing is kept any more.
    assert.equal(await waitFor(async () => (await keptEntry(page, id)) === null, 15000), true);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('an edit kept from the last visit goes under one made again before the socket started: the store ends with the newer edit and the other kept one', async () => {
  const { owner, id, page, problems, release } = await editWhileLoading('Kit Kept');
  try {
    await moveTo(page, { peer: 77 });
    assert.notEqual(await reloadWhileLoading(page, id), null, 'kept on this computer');
    // The reopened page moves the same box again while its socket's module loads.
    await moveTo(page, { free: 456 });
    await socketStarted(page, release);
    assert.deepEqual(await shownXs(page), [456, 77]);
    assert.deepEqual([await storedX(owner, id), await storedX(owner, id, 'peer')], [456, 77]);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('a text style the page seeded and changed before a reload keeps its change once the reopened page, which seeds it again, has started its socket', async () => {
  // The project stores no text styles yet: each visit seeds the same one.
  const design = interactionDesign();
  delete design.typography;
  const { owner, id, page, problems, release } = await editWhileLoading('Tom Typo', { edit: false, design });
  const bodySize = () => page.evaluate(async () => {
    const { state } = await import('/assets/js/state.js');
    return state.typography.find((t) => t.name === 'body')?.fontSize;
  });
  try {
    const seeded = await bodySize();
    await page.evaluate(async () => {
      const [{ state }, { saveHistory }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
      state.typography.find((t) => t.name === 'body').fontSize = 18;
      saveHistory();
    });
    assert.notEqual(await reloadWhileLoading(page, id), null, 'kept on this computer');
    assert.equal(await bodySize(), seeded, 'seeded again');
    await moveTo(page, { free: 456 });
    await socketStarted(page, release);
    assert.equal(await bodySize(), 18);
    const stored = await serviceDoc(owner, id);
    assert.deepEqual([stored.typography.find((t) => t.name === 'body')?.fontSize, await storedX(owner, id)], [18, 456]);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('a reload before the socket started keeps nothing when nothing was edited, nor does a page whose socket has started', async () => {
  const { id, page, problems, release } = await editWhileLoading('Nell Nothing', { edit: false });
  try {
    assert.equal(await reloadWhileLoading(page, id), null, 'nothing edited');
    await socketStarted(page, release);
    // The socket's session has the page now: going with an edit not sent yet sends it on the open socket, and keeps nothing.
    await page.evaluate(async () => {
      const [{ getNode }, { saveHistory }] = await Promise.all(['/assets/js/state.js', '/assets/js/history.js'].map((m) => import(m)));
      getNode('free').x = 321;
      saveHistory();
      window.dispatchEvent(new PageTransitionEvent('pagehide'));
    });
    assert.equal(await keptEntry(page, id), null, 'socket started');
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});

test('a box pressed while the socket\'s module loads and dragged once the socket has started keeps its move; the kept edit comes back under it and the store ends with both', async () => {
  const { owner, id, page, problems, release } = await editWhileLoading('Dora Drag');
  try {
    await moveTo(page, { peer: 77 });
    assert.notEqual(await reloadWhileLoading(page, id), null, 'kept on this computer');
    const [fromX] = await shownXs(page);
    const box = await page.locator('#node-free').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    release();
    await page.waitForFunction(() => document.body.dataset.boot, null, { timeout: 15000 });
    await page.mouse.move(at.x + 60, at.y + 30, { steps: 8 });
    await page.mouse.up();
    await sentAll(page);
    const [freeX, peerX] = await shownXs(page);
    assert.ok(freeX > fromX, `the drag moved the box right (from ${fromX} to ${freeX})`);
    assert.equal(peerX, 77, 'the kept edit is back');
    assert.deepEqual([await storedX(owner, id), await storedX(owner, id, 'peer')], [freeX, peerX]);
    assert.deepEqual(problems, []);
  } finally {
    release();
    await page.close();
  }
});
