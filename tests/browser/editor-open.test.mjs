// Opening a stored design in Chromium through the real local web service:
// the canvas is drawn first and painted, and only in the frame after that
// are the measured sizes read back into the document, the drawing recorded,
// the first undo step taken and the socket started. The sizes end as a
// whole render measures them, in the first step, with nothing sent for them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPeople, CLOSING, person, makeProject, socketOpen } from '../helpers/editor-session.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { startForFile } from '../helpers/browser.mjs';
import { interactionDesign } from '../helpers/canvas.mjs';

let service;
let open;

startForFile(startPeople, (started) => ({ service, open } = started));

// The interaction design with sizes stored wrong where the canvas measures them: the card hugs its
// text, the text sizes itself, the column fills its screen's width.
function mismeasured() {
  const design = interactionDesign();
  const set = (id, fields) => Object.assign(design.nodes.find((n) => n.id === id), fields);
  set('card', { wMode: 'hug', hMode: 'hug', w: 7, h: 9 });
  set('title', { w: 3, h: 2 });
  set('col', { wMode: 'fill', w: 11 });
  return design;
}
const MEASURED = ['card', 'title', 'col'];

// Before the page's scripts: the store's sizes of MEASURED as they are when each node's element first
// appears, and whether the page had marked its canvas painted by then.
const WATCH_DRAWING = `(${String((ids) => {
  window.atDrawing = {};
  const store = import('/assets/js/state.js');
  const observer = new MutationObserver(async () => {
    const { state } = await store;
    for (const id of ids) {
      if (window.atDrawing[id] || !document.getElementById('node-' + id)) continue;
      const n = state.nodes.find((x) => x.id === id);
      window.atDrawing[id] = { w: n.w, h: n.h, painted: performance.getEntriesByName('canvas-painted').length > 0 };
    }
  });
  // From the start: the boot may draw before the page has finished loading.
  observer.observe(document, { childList: true, subtree: true });
})})(${JSON.stringify(MEASURED)})`;

describe('opening a stored design', () => {
  let owner;
  let opened;

  before(async () => {
    owner = await person(service, 'Opal Opener');
    const id = await makeProject(owner, 'Measured', mismeasured());
    opened = { id, ...(await open(owner, id, { expected: CLOSING, prepare: (page) => page.addInitScript(WATCH_DRAWING) })) };
    await socketOpen(opened.page);
  });

  after(async () => {
    await opened?.page.close();
  });

  test('the canvas is drawn and painted before its sizes are read back, which end as a whole render measures them', async () => {
    const { page } = opened;
    const got = await page.evaluate(async (ids) => {
      const [{ state }, { hooks }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]);
      const sizes = () => Object.fromEntries(ids.map((id) => {
        const n = state.nodes.find((x) => x.id === id);
        return [id, { w: n.w, h: n.h }];
      }));
      const folded = sizes();
      // What the elements measure now, and what a whole render folds in.
      const shown = Object.fromEntries(ids.map((id) => {
        const el = document.getElementById('node-' + id);
        return [id, { w: el.offsetWidth, h: el.offsetHeight }];
      }));
      hooks.render();
      return { atDrawing: window.atDrawing, folded, shown, rendered: sizes(), painted: performance.getEntriesByName('canvas-painted').length };
    }, MEASURED);
    const stored = mismeasured().nodes;
    for (const id of MEASURED) {
      const was = stored.find((n) => n.id === id);
      assert.deepEqual(got.atDrawing[id], { w: was.w, h: was.h, painted: false }, `${id} when drawn`);
    }
    assert.equal(got.painted, 1, 'the page marked its canvas painted once');
    assert.deepEqual(got.folded, got.rendered, 'the sizes read back after the paint are those a whole render reads');
    assert.deepEqual(got.folded.card, got.shown.card);
    assert.equal(got.folded.title.h, got.shown.title.h);
    assert.equal(got.folded.col.w, got.shown.col.w);
    assert.notEqual(got.folded.col.w, 11, 'the fixture stores a size the canvas corrects');
  });

  test('reading the sizes back after the paint makes no undo step and sends nothing of its own', async () => {
    const { page, frames } = opened;
    // Whatever the page had for the service when the socket opened has gone and been answered.
    await waitInPage(page, async () => {
      const status = (await import('/assets/js/collab.js')).collabStatus();
      return status.open && status.inFlight.length === 0 && status.unsent.length === 0;
    });
    const got = await page.evaluate(async () => {
      const [{ state }, { saveHistory }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
      return { steps: state.history.length, index: state.historyIndex, again: saveHistory() };
    });
    // One step, holding the sizes read back: committing again finds nothing new.
    assert.deepEqual(got, { steps: 1, index: 0, again: false });
    const named = frames.sent.filter((m) => m.type === 'doc_update')
      .filter((m) => MEASURED.some((id) => JSON.stringify(m).includes(`"id":"${id}"`)));
    assert.deepEqual(named, []);
    assert.deepEqual(opened.problems, []);
  });
});
