// Colour picker and gradient handle drags in a real browser: the store follows
// the pointer while it moves, and exactly one commit lands, on release.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serveStatic, openPage } from '../helpers/browser.mjs';

let browser;
let server;

before(async () => {
  server = await serveStatic({ mounts: { '/tokens-fixture/': 'tests/browser/tokens-fixture' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function fixture() {
  const { page, problems } = await openPage(browser, 'about:blank');
  // the colour tab must work offline: anything but the loopback server is refused and reported
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).hostname === '127.0.0.1') return route.continue();
    problems.push(`outside request: ${url}`);
    return route.abort();
  });
  await page.goto(`${server.url}/tokens-fixture/index.html`);
  await page.waitForFunction(() => window.__ready === true);
  return { page, problems };
}

const commits = (page) => page.evaluate(() => window.__commits);
const selected = (page) => page.evaluate(() => {
  const s = window.__state;
  const c = s.colors.find((x) => x.id === s.selectedColorId);
  return JSON.parse(JSON.stringify({ c, history: s.history.length, active: s.activeThemeId }));
});

async function box(page, selector) {
  const b = await page.locator(selector).first().boundingBox();
  assert.ok(b, `${selector} is drawn`);
  return b;
}

async function dragAcross(page, from, points) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (const p of points) await page.mouse.move(p.x, p.y, { steps: 4 });
}

test('a drag on the saturation-value square commits once, on release', async () => {
  const { page, problems } = await fixture();
  try {
    const start = await selected(page);
    assert.equal(start.c.fill, '#ffffff');
    const sv = await box(page, '#color-panel .tk-sv');
    await dragAcross(page, { x: sv.x + sv.width * 0.9, y: sv.y + sv.height * 0.1 }, [
      { x: sv.x + sv.width * 0.7, y: sv.y + sv.height * 0.3 },
      { x: sv.x + sv.width * 0.5, y: sv.y + sv.height * 0.5 },
    ]);
    const mid = await selected(page);
    assert.equal(await commits(page), 0, 'moving commits nothing');
    assert.notEqual(mid.c.fill, '#ffffff', 'the colour follows the pointer');
    assert.equal(mid.c.values[mid.active].fill, '#ffffff', 'the theme value waits for the commit');
    await page.mouse.up();
    const end = await selected(page);
    assert.equal(await commits(page), 1, 'one commit on release');
    assert.equal(end.history, start.history + 1);
    assert.equal(end.c.values[end.active].fill, end.c.fill);
    assert.match(end.c.fill, /^#[0-9a-f]{6}$/);
    await page.mouse.move(sv.x + 5, sv.y + 5);
    assert.equal(await commits(page), 1, 'listeners are gone after release');
    const hue = await box(page, '#color-panel .tk-hue');
    await page.mouse.click(hue.x + hue.width * 0.5, hue.y + 6);
    assert.equal(await commits(page), 2, 'a click on the hue track is a gesture of its own');
    const h = await selected(page);
    assert.notEqual(h.c.fill, end.c.fill);
    const alpha = await box(page, '#color-panel .tk-alpha');
    await dragAcross(page, { x: alpha.x + alpha.width - 2, y: alpha.y + 6 }, [{ x: alpha.x + alpha.width * 0.5, y: alpha.y + 6 }]);
    await page.mouse.up();
    const a = await selected(page);
    assert.equal(await commits(page), 3);
    assert.ok(a.c.alpha > 0.45 && a.c.alpha < 0.55, `alpha ${a.c.alpha}`);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test('gradient stop and line drags on the swatch commit once, on release', async () => {
  const { page, problems } = await fixture();
  try {
    await page.locator('#color-panel [data-tk="fill-type"][data-type="linear"]').click();
    assert.equal(await commits(page), 1, 'choosing Linear commits');
    const sw = await box(page, '#color-board .tk-tile.selected .tk-swatch');
    const before1 = await selected(page);
    assert.equal(before1.c.gradient.angle, 90);
    // angle 90: stop 0 sits at the left edge on the midline
    const stop0 = await box(page, '#color-board .tk-grad-stop[data-index="0"]');
    assert.ok(Math.abs(stop0.x + stop0.width / 2 - sw.x) < 2, 'stop 0 at the left edge');
    await dragAcross(page, { x: stop0.x + stop0.width / 2, y: stop0.y + stop0.height / 2 }, [
      { x: sw.x + sw.width * 0.2, y: sw.y + sw.height / 2 },
      { x: sw.x + sw.width * 0.3, y: sw.y + sw.height / 2 },
    ]);
    assert.equal(await commits(page), 1, 'dragging a stop commits nothing yet');
    const moving = await selected(page);
    assert.ok(Math.abs(moving.c.gradient.stops[0].pos - 30) < 1.5, `pos ${moving.c.gradient.stops[0].pos}`);
    await page.mouse.up();
    assert.equal(await commits(page), 2);
    const afterStop = await selected(page);
    assert.ok(Math.abs(afterStop.c.values[afterStop.active].gradient.stops[0].pos - 30) < 1.5);
    // dragging the line straight up from the centre gives angle 0
    const line = await box(page, '#color-board .tk-grad-line');
    await dragAcross(page, { x: line.x + line.width * 0.6, y: line.y + line.height / 2 }, [
      { x: sw.x + sw.width / 2, y: sw.y + sw.height * 0.1 },
    ]);
    assert.equal(await commits(page), 2);
    await page.mouse.up();
    assert.equal(await commits(page), 3);
    const end = await selected(page);
    assert.equal(end.c.gradient.angle, 0);
    assert.equal(end.c.values[end.active].gradient.angle, 0);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

test('dropdown menus: above a trigger near the bottom, kept open while the menu itself scrolls', async () => {
  const { page, problems } = await fixture();
  try {
    await page.evaluate(async () => {
      const { ddTrigger } = await import('/assets/js/dropdown.js');
      const host = document.createElement('div');
      host.style.cssText = 'position: fixed; left: 40px; bottom: 10px;';
      const options = Array.from({ length: 40 }, (_, i) => ({ value: 'v' + i, label: 'Option ' + i }));
      host.innerHTML = ddTrigger({ value: 'v3', options, data: { probe: '1' } });
      document.body.appendChild(host);
      window.__picked = [];
      host.addEventListener('dd:change', (e) => window.__picked.push(e.detail.value));
    });
    const trig = page.locator('[data-probe="1"]');
    await trig.click();
    const t = await trig.boundingBox();
    const menu = page.locator('.dd-menu');
    const m = await menu.boundingBox();
    assert.ok(m.y + m.height <= t.y - 3, 'the menu opens above the trigger');
    assert.ok(m.y >= 8, 'never higher than 8 px from the top');
    assert.ok(Math.abs(m.x - t.x) < 1, 'left edges line up');
    await menu.evaluate((el) => { el.scrollTop = 200; el.dispatchEvent(new Event('scroll')); });
    assert.equal(await menu.isVisible(), true, 'scrolling the menu keeps it open');
    await page.locator('.dd-menu .dd-item[data-val="v12"]').click();
    assert.deepEqual(await page.evaluate(() => window.__picked), ['v12']);
    assert.equal(await menu.isVisible(), false);
    assert.equal(await trig.getAttribute('data-dd-value'), 'v12');
    await trig.click();
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    assert.equal(await menu.isVisible(), false, 'a resize closes it');
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});
