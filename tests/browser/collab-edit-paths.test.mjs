// The editor's small edits commit only what they name, and what else was
// written in place meanwhile (a value typed into another element's field and
// not yet left, a text size the canvas measured) goes with them: after each
// edit path, with the real mouse and keyboard in Chromium against the real
// local web service, the stored document equals the page's once the page is
// quiet, and the history's check of named commits reports nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPeople, person, makeProject, socketOpen, serviceDoc, sentAll } from '../helpers/editor-session.mjs';
import { interactionDesign, INTERACTION_VIEW } from '../helpers/canvas.mjs';

let suite;
let owner;
// The design with the sizes this browser draws it at: the opening measures
// nothing new, so each case starts with the store equal to the page.
let design;
before(async () => {
  suite = await startPeople();
  owner = await person(suite.service, 'Nadia Named');
  const id = await makeProject(owner, 'measuring', interactionDesign());
  const { page } = await suite.open(owner, id);
  design = { ...interactionDesign(), nodes: await page.evaluate(async () => (await import('/assets/js/history.js')).serializeDocument().nodes) };
  await page.close();
});
after(() => suite?.stop());

// Selects one element and draws it so (its handles, its panel).
const select = (page, id) => page.evaluate(async (nid) => {
  const [{ state }, { hooks }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/hooks.js')]);
  state.selected.clear();
  state.selected.add(nid);
  hooks.render();
}, id);

// Types `value` into the shown element's field `key` the way a keystroke
// does (an input event), without focus, so nothing commits it yet.
const typeUncommitted = async (page, id, key, value) => {
  await select(page, id);
  await page.evaluate(({ k, v }) => {
    const field = document.querySelector(`#props-fields [data-f="${k}"]`);
    field.value = v;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, { k: key, v: value });
};

// A text whose stored height is not its drawn one, committed so, then drawn:
// the drawing folds the measured height into the node, and nothing commits it.
const measureText = (page, id) => page.evaluate(async (nid) => {
  const [{ state }, { saveHistory }, { hooks }] = await Promise.all(['state', 'history', 'hooks'].map((m) => import(`/assets/js/${m}.js`)));
  const text = state.nodes.find((n) => n.id === nid);
  text.h = 3;
  saveHistory();
  hooks.render();
  return text.h;
}, id);

const centre = async (page, id) => {
  const b = await page.locator(`#node-${id}`).boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
};

async function mouseDrag(page, from, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 6 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  await page.mouse.up();
}

// Each path moves or sizes `free`, through the editor's own handling.
const PATHS = {
  async drag(page) {
    await mouseDrag(page, await centre(page, 'free'), 30, 20);
  },
  async resize(page) {
    await select(page, 'free');
    const handle = page.locator('#node-free > .sel-handles [data-handle="se"]');
    const b = await handle.boundingBox();
    await mouseDrag(page, { x: b.x + b.width / 2, y: b.y + b.height / 2 }, 24, 16);
  },
  async nudge(page) {
    await select(page, 'free');
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
  },
  async field(page) {
    await select(page, 'free');
    const field = page.locator('#props-fields [data-f="x"]');
    await field.fill('171');
    await field.evaluate((el) => el.blur());
  },
};

// The nodes of a document, by id.
const byId = (nodes) => Object.fromEntries((nodes ?? []).map((n) => [n.id, n]));

const CASES = [];
for (const path of Object.keys(PATHS)) {
  for (const also of ['alone', 'typing', 'measured']) CASES.push({ path, also });
}

for (const { path, also } of CASES) {
  test(`${path}, ${also}: the store ends equal to the page, and no named commit missed a node`, async () => {
    const id = await makeProject(owner, `${path} ${also}`, design);
    const { page, problems } = await suite.open(owner, id);
    try {
      await socketOpen(page);
      await page.evaluate(async (view) => {
        const [{ state }, { saveHistory }, { setTool }, { applyTransform }] = await Promise.all(
          ['state', 'history', 'tools', 'viewport'].map((m) => import(`/assets/js/${m}.js`)));
        Object.assign(state, view);
        applyTransform();
        setTool('select');
        saveHistory();
      }, INTERACTION_VIEW);
      const before = await page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes.find((n) => n.id === 'free'));
      let expect = {};
      if (also === 'typing') {
        await typeUncommitted(page, 'peer', 'w', '137');
        expect = { peer: { w: 137 } };
      } else if (also === 'measured') {
        const h = await measureText(page, 'title');
        assert.notEqual(h, 3, 'the drawing measured the text');
        expect = { title: { h } };
      }
      await PATHS[path](page);
      const after = await page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes.find((n) => n.id === 'free'));
      assert.notDeepEqual([after.x, after.y, after.w, after.h], [before.x, before.y, before.w, before.h], 'the edit changed the element');
      await sentAll(page);
      const mine = await page.evaluate(async () => (await import('/assets/js/history.js')).serializeDocument().nodes);
      const stored = byId((await serviceDoc(owner, id))?.nodes);
      assert.deepEqual(stored, byId(mine), 'the store holds the page\'s elements');
      for (const [nid, fields] of Object.entries(expect)) {
        for (const [key, value] of Object.entries(fields)) assert.equal(stored[nid][key], value, `${nid}.${key} was stored`);
      }
      assert.deepEqual(await page.evaluate(async () => (await import('/assets/js/history.js')).takeNamedMisses()), []);
      assert.deepEqual(problems, [], 'the page logged no errors');
    } finally {
      await page.close();
    }
  });
}

test('the check of named commits catches a node written in place that nobody noted', async () => {
  const id = await makeProject(owner, 'unnoted', interactionDesign());
  const { page, problems } = await suite.open(owner, id, { expected: [/named commit missed/] });
  try {
    const missed = await page.evaluate(async () => {
      const [{ state }, { saveHistory, takeNamedMisses }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js')]);
      const peer = state.nodes.find((n) => n.id === 'peer');
      const free = state.nodes.find((n) => n.id === 'free');
      saveHistory();
      peer.name = 'written behind the history\'s back';
      free.x += 1;
      saveHistory({ changed: [free] });
      return takeNamedMisses();
    });
    assert.ok(missed.length >= 1 && missed.every((ids) => ids.join() === 'peer'), JSON.stringify(missed));
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});
