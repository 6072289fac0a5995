// Thumbnails without a page: the fingerprint of what the picture shows, the
// screens the commit stamps choose, stamping folded into the commit's own
// undo step, and where the screens go in the picture.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, getNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, applyOutside, subscribe } from '../../../desktop/dist/assets/js/history.js';
import {
  screenTexts, stampScreens, stampTouched, chooseScreens, fingerprintText, fingerprint, layoutScreens, contentText,
  skippedProperty, inheritedProperty, coversLatin, sniffType, DRAW_VERSION,
} from '../../../desktop/dist/assets/js/thumbnail-rules.js';
import { initThumbnail, flushThumbnail, resetThumbnail, serviceFingerprint } from '../../../desktop/dist/assets/js/thumbnail.js';
import { freshProject, add } from '../doc/fixtures.mjs';

beforeEach(() => {
  freshProject();
  globalThis.document = new EventTarget();
  globalThis.window = {};
});
afterEach(() => {
  resetThumbnail();
  delete globalThis.document;
  delete globalThis.window;
});

/** Two screens, one inside a section, each holding a text. */
function twoScreens() {
  const home = add('frame', { name: 'home', x: 0, y: 0, w: 393, h: 852 });
  const homeText = add('text', { parent: home, text: 'Welcome' });
  const section = add('section', { x: 1000, y: 0, w: 900, h: 1000 });
  const cart = add('frame', { parent: section, name: 'cart', x: 40, y: 40, w: 393, h: 852 });
  const cartText = add('text', { parent: cart, text: 'Your cart' });
  return { home, homeText, section, cart, cartText };
}

const fp = async () => fingerprint(fingerprintText(chooseScreens(state.nodes), state));

test('the fingerprint: the same while nothing shown changes, new when a screen or a look changes', async () => {
  const { home, homeText, cart } = twoScreens();
  const first = await fp();
  assert.match(first, /^[0-9a-f]{32}$/);
  assert.equal(await fp(), first, 'nothing changed');

  // Where a screen sits and when it was stamped are not what it shows.
  home.x += 300;
  cart.y -= 20;
  home.editedAt = 5;
  state.nodes.reverse();
  state.nodes.reverse();
  assert.equal(await fingerprint(fingerprintText([home, cart], state)), await fingerprint(fingerprintText([home, cart], state)));
  const moved = await fingerprint(fingerprintText([home, cart], state));
  home.x -= 300;
  cart.y += 20;
  delete home.editedAt;
  assert.equal(await fingerprint(fingerprintText([home, cart], state)), moved);

  const changes = [
    ['a text inside a screen', () => { homeText.text = 'Hello'; }],
    ['the screen itself', () => { cart.fill = '#000000'; }],
    ['a colour variable renamed', () => { state.colors[0].name = 'paper'; }],
    ['the previewed theme', () => { state.activeThemeId = state.themes[1].id; }],
    ['a text style', () => { state.typography[0].fontSize = 15; }],
    ['mock data', () => { state.mockSets.push({ id: 'mock1', name: 'people', data: [] }); }],
  ];
  const seen = new Set([await fingerprint(fingerprintText([home, cart], state))]);
  for (const [what, change] of changes) {
    change();
    const next = await fingerprint(fingerprintText([home, cart], state));
    assert.ok(!seen.has(next), `${what} changes the fingerprint`);
    seen.add(next);
  }
});

test('the fingerprint text names the drawing version and the screens in their order', () => {
  const { home, cart } = twoScreens();
  const text = fingerprintText([cart, home], state);
  assert.ok(text.startsWith(`${cart.id}{`));
  assert.ok(text.includes(`|${home.id}{`));
  assert.ok(text.endsWith(`${DRAW_VERSION}]`));
});

test('a screen’s content text leaves out where it sits and when it changed, and visits each element once', () => {
  const { home, homeText } = twoScreens();
  home.editedAt = 123;
  const byId = new Map(state.nodes.map((n) => [n.id, n]));
  const text = contentText(home, byId);
  assert.ok(!/"x":|"y":|"editedAt"/.test(text.slice(0, text.indexOf('}{') + 1)));
  assert.ok(text.endsWith(JSON.stringify(homeText)));
  // A child listed twice, or a child that lists its screen again, is written once.
  home.children.push(homeText.id);
  homeText.children = [home.id];
  assert.equal(contentText(home, new Map(state.nodes.map((n) => [n.id, n]))).split(`"id":"${homeText.id}"`).length, 2);
});

test('screens are chosen by their stamps, then the start screen, then top to bottom and left to right', () => {
  const a = add('frame', { name: 'a', x: 500, y: 0 });
  const b = add('frame', { name: 'b', x: 0, y: 0 });
  const c = add('frame', { name: 'c', x: 0, y: 900 });
  const section = add('section', { x: -2000, y: -2000, w: 3000, h: 3000 });
  const d = add('frame', { parent: section, name: 'd', x: 2000, y: 2000 }); // at (0, 0) on the canvas
  add('frame', { parent: a, name: 'nested' }); // not a screen
  const names = () => chooseScreens(state.nodes).map((s) => s.name);
  const cases = [
    [{}, ['b', 'd', 'a']],
    [{ c: 10 }, ['c', 'b', 'd']],
    [{ c: 10, a: 20 }, ['a', 'c', 'b']],
    [{ c: 10, a: 10, initial: 'c' }, ['c', 'a', 'b']],
    [{ initial: 'd' }, ['d', 'b', 'a']],
  ];
  for (const [stamps, want] of cases) {
    for (const s of [a, b, c, d]) {
      delete s.editedAt;
      s.isInitial = false;
    }
    for (const [key, value] of Object.entries(stamps)) {
      if (key === 'initial') ({ a, b, c, d })[value].isInitial = true;
      else ({ a, b, c, d })[key].editedAt = value;
    }
    assert.deepEqual(names(), want, JSON.stringify(stamps));
  }
  assert.equal(chooseScreens(state.nodes, 10).length, 4);
});

test('stamping marks only the screens whose content changed, new screens too', () => {
  const { home, homeText, cart } = twoScreens();
  const kept = screenTexts(state.nodes);
  homeText.text = 'Changed';
  cart.x += 50;
  const fresh = add('frame', { name: 'fresh', x: 0, y: 2000 });
  const { texts, stamped } = stampScreens(state.nodes, kept, 777);
  assert.equal(stamped, true);
  assert.deepEqual([home.editedAt, cart.editedAt, fresh.editedAt], [777, undefined, 777]);
  assert.deepEqual(stampScreens(state.nodes, texts, 888).stamped, false);
  // An element swapped for an equal copy (a fresh text of the same content) is no change.
  const at = state.nodes.indexOf(homeText);
  state.nodes[at] = JSON.parse(JSON.stringify(homeText));
  assert.equal(stampScreens(state.nodes, texts, 999).stamped, false);
  assert.equal(home.editedAt, 777);
});

test('stamping only the screens holding what a commit touched stamps what stamping every screen stamps', () => {
  // [what, change]: each is committed, and the commit's touched nodes drive the short way.
  const cases = [
    ['a text inside a screen', ({ homeText }) => { homeText.text = 'Hello'; }],
    ['a screen only moved', ({ cart }) => { cart.x += 50; }],
    ['a text moved from one screen to the other', ({ home, homeText, cart }) => {
      home.children = [];
      cart.children.push(homeText.id);
      homeText.parentId = cart.id;
    }],
    ['a screen taken out of its section', ({ section, cart }) => {
      section.children = [];
      cart.parentId = null;
    }],
    ['a frame put into a section becomes a screen', ({ section, home }) => {
      home.parentId = section.id;
      section.children.push(home.id);
    }],
    ['a screen deleted with its text', ({ home, homeText }) => {
      state.nodes = state.nodes.filter((n) => n !== home && n !== homeText);
    }],
    ['a new screen', () => { add('frame', { name: 'fresh', x: 0, y: 2000 }); }],
    ['a nested text swapped for an equal copy', ({ cartText }) => {
      state.nodes[state.nodes.indexOf(cartText)] = JSON.parse(JSON.stringify(cartText));
    }],
  ];
  for (const [what, change] of cases) {
    freshProject();
    const nodes = twoScreens();
    saveHistory();
    const kept = screenTexts(state.nodes);
    let touched = null;
    const stop = subscribe((c) => { touched = c.nodes(); });
    change(nodes);
    const recorded = saveHistory();
    stop();
    if (!recorded) {
      assert.equal(stampScreens(state.nodes, kept, 5).stamped, false, what);
      continue;
    }
    assert.ok(Array.isArray(touched), what);
    const copy = JSON.parse(JSON.stringify(state.nodes));
    const short = stampTouched(kept, touched, getNode, 5);
    const shortStamps = state.nodes.map((n) => n.editedAt);
    state.nodes = copy;
    const long = stampScreens(state.nodes, kept, 5);
    assert.deepEqual(shortStamps, state.nodes.map((n) => n.editedAt), what);
    assert.equal(short.stamped.length > 0, long.stamped, what);
    assert.deepEqual([...short.texts].sort(), [...long.texts].sort(), what);
  }
});

test('a commit stamps within its own undo step; a collaborator’s change stamps nothing; viewers never stamp', () => {
  const { home, homeText, cart } = twoScreens();
  saveHistory();
  state.projectId = 'p1';
  initThumbnail('p1', { thumbnail_sig: 'abc' });
  assert.equal(serviceFingerprint(), 'abc');
  assert.equal(typeof window.__brimvaleBeforeClose, 'function');
  const steps = state.history.length;

  homeText.text = 'Edited';
  saveHistory();
  assert.equal(state.history.length, steps + 1, 'no step of its own');
  assert.ok(home.editedAt > 0);
  assert.equal(JSON.parse(String(state.history[state.historyIndex])).nodes.find((n) => n.id === home.id).editedAt, home.editedAt,
    'the stamp is in the step just committed');
  assert.equal(cart.editedAt, undefined);
  const stampedAt = home.editedAt;
  undo();
  // Undo changes the screen back, which is a change of its own: stamped again, still no new step.
  const homeNow = state.nodes.find((n) => n.id === home.id);
  assert.equal(state.nodes.find((n) => n.id === homeText.id).text, 'Welcome');
  assert.ok(homeNow.editedAt >= stampedAt);
  assert.equal(state.history.length, steps + 1);
  assert.equal(JSON.parse(String(state.history[state.historyIndex])).nodes.find((n) => n.id === home.id).editedAt, homeNow.editedAt);

  // A collaborator's change is applied outside the history; the person's next commit does not stamp it.
  const cartNow = state.nodes.find((n) => n.id === cart.id);
  const homeStamp = state.nodes.find((n) => n.id === home.id).editedAt;
  applyOutside(() => {
    state.nodes.find((n) => n.id === homeText.id).text = 'Theirs';
    cartNow.fill = '#123456';
  });
  assert.equal(cartNow.editedAt, undefined);
  state.apiBaseUrl = 'https://mine';
  saveHistory();
  assert.equal(cartNow.editedAt, undefined, 'their change is not stamped by my next commit');
  assert.equal(state.nodes.find((n) => n.id === home.id).editedAt, homeStamp);
  state.nodes.find((n) => n.id === home.id).editedAt = 1;
  state.nodes.find((n) => n.id === homeText.id).text = 'Mine again';
  saveHistory();
  assert.ok(state.nodes.find((n) => n.id === home.id).editedAt > 1, 'my own edit still stamps');

  resetThumbnail();
  state.readonly = true;
  initThumbnail('p1', {});
  assert.equal(window.__brimvaleBeforeClose, undefined);
  const before = state.nodes.find((n) => n.id === home.id).editedAt;
  state.nodes.find((n) => n.id === homeText.id).text = 'Viewer';
  saveHistory();
  assert.equal(state.nodes.find((n) => n.id === home.id).editedAt, before);
  state.readonly = false;
  state.publicToken = 'tok';
  initThumbnail('p1', {});
  assert.equal(window.__brimvaleBeforeClose, undefined);
});

test('leaving without a project, or with nothing to show, settles at once and sends nothing', async () => {
  let asked = 0;
  globalThis.fetch = async () => { asked += 1; throw new Error('no network here'); };
  try {
    await flushThumbnail();
    initThumbnail('p1', {});
    const started = Date.now();
    await flushThumbnail(5000);
    assert.ok(Date.now() - started < 1000);
    assert.equal(asked, 0, 'a project without screens never uploads');
  } finally {
    delete globalThis.fetch;
  }
});

test('layout: portrait screens get a fixed width and run off the bottom; landscape ones fit whole', () => {
  const [phone, desk] = layoutScreens([{ w: 393, h: 852 }, { w: 1440, h: 1024 }]);
  assert.equal(phone.w, 210);
  assert.ok(phone.h > 486 - 34, 'cropped at the bottom');
  assert.ok(desk.h <= 424 + 1e-9, 'the landscape screen fits within 424 px');
  assert.ok(desk.w <= (720 - 28 * 3) / 2 + 1e-9);
  assert.equal(phone.y, 34);
  assert.equal(desk.y, 34);
  const row = desk.x + desk.w - phone.x;
  assert.ok(Math.abs(phone.x - (720 - row) / 2) < 1e-9, 'the row is centred');
  assert.equal(desk.x - (phone.x + phone.w), 28);
  assert.equal(phone.radius, Math.max(6, 210 * 0.06));
  const three = layoutScreens([{ w: 393, h: 852 }, { w: 393, h: 852 }, { w: 393, h: 852 }]);
  assert.ok(three.every((p) => Math.abs(p.w - (720 - 28 * 4) / 3) < 1e-9));
  const one = layoutScreens([{ w: 100, h: 100 }]);
  assert.equal(one[0].w, 210);
  assert.deepEqual(layoutScreens([]), []);
});

test('style copying rules: skipped, inherited, Latin ranges, picture types', () => {
  for (const name of ['outline-color', 'transition', 'cursor', '--zoom', 'margin-block-start', 'inset-inline', 'border-inline-end-color', 'scroll-padding-block', 'user-select']) {
    assert.equal(skippedProperty(name), true, name);
  }
  for (const name of ['margin-top', 'border-top-color', 'width', 'background-image', 'display']) assert.equal(skippedProperty(name), false, name);
  for (const name of ['color', 'font-family', 'font-weight', 'text-align', 'white-space-collapse', 'stroke-width', 'fill', 'visibility']) {
    assert.equal(inheritedProperty(name), true, name);
  }
  for (const name of ['background-color', 'opacity', 'width', 'text-decoration-line']) assert.equal(inheritedProperty(name), false, name);
  assert.equal(coversLatin('U+0000-00FF, U+0131, U+0152-0153'), true);
  assert.equal(coversLatin('U+0100-02AF, U+0304'), false);
  assert.equal(coversLatin(undefined), true);
  assert.equal(sniffType(new Uint8Array([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50]), 'image/png'), 'image/webp');
  assert.equal(sniffType(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), 'image/webp'), 'image/png', 'a WebP asked for and PNG given is sent as PNG');
  assert.equal(sniffType(new Uint8Array([1, 2]), 'image/webp'), 'image/webp');
});
