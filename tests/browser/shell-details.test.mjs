// Small parts of the editor's look in real Chromium: the export dialog laid
// out in groups and rows, icons drawn from the app's own pictures rather than
// characters no installed font has, a dark text style's samples readable on
// their dark card, and a tooltip that does not stay over what its press opened.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startEditorForFile } from '../helpers/browser.mjs';
import { waitInPage } from '../helpers/wait.mjs';
import { contrast } from '../helpers/colour.mjs';

let page;

startEditorForFile({}, (started) => ({ page } = started));

// A fresh project, as a new person gets it (seeded tokens and pages), plus one model.
beforeEach(async () => {
  await page.evaluate(async () => {
    const [{ state, seedDefaults }, history, { seedPages }, { hooks }] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'), import('/assets/js/hooks.js')]);
    history.loadDocument({
      nodes: [], pages: [], components: [], themes: [], activeThemeId: null, colors: [], selectedColorId: null,
      typography: [], selectedTypoId: null, nextId: 1, nextFrameNum: 1, nextContainerNum: 1, nextPageId: 1,
      nextThemeId: 1, nextColorId: 1, nextTypoId: 1, mockSets: [], nextMockId: 1,
      models: [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'email', type: { base: 'String', args: [] } }] }],
    });
    state.activePageId = null;
    seedDefaults();
    seedPages();
    history.saveHistory();
    hooks.render();
    location.hash = 'design';
  });
  await waitInPage(page, () => document.body.classList.contains('design-mode'));
});

// Characters the setup installs no font for: emoji, and the few symbols the
// shell once drew as text (⧉ U+29C9, ⏳ U+23F3, ✅ U+2705).
const NO_FONT = /[\u{1F000}-\u{1FFFF}\u29C9\u23F3\u2705]/u;

// Whether every picture in the element loads and is drawn at a size (waits for the loading).
const picturesDrawn = (selector) => waitInPage(page, (sel) => {
  const imgs = [...document.querySelector(sel).querySelectorAll('img')];
  return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0 && i.getBoundingClientRect().width >= 12);
}, selector, 5000).catch(() => false);

test('the export dialog sets its groups and rows apart, and its toast says where the zip went', async () => {
  await page.click('#btn-export-code');
  await page.waitForSelector('#export-modal:not([hidden]) .export-group');
  const look = await page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const group = document.querySelector('.export-group[data-group="models"]');
    const [title, toggle] = [box(group.querySelector('.export-group-title')), box(group.querySelector('.export-toggle-all'))];
    const item = group.querySelector('.export-item');
    const [check, name, paths] = ['input', '.export-item-name', '.export-item-paths'].map((s) => box(item.querySelector(s)));
    const groups = [...document.querySelectorAll('#export-list .export-group')].map(box);
    return {
      titleGap: toggle.left - title.right,
      nameGap: name.left - check.right,
      pathGap: paths.left - name.right,
      sameRow: Math.abs((name.top + name.bottom) / 2 - (paths.top + paths.bottom) / 2) < 4,
      itemBelowHead: box(item).top >= toggle.bottom,
      groupsApart: groups.every((g, i) => i === 0 || g.top >= groups[i - 1].bottom + 4),
      toggleColour: getComputedStyle(group.querySelector('.export-toggle-all')).color,
      pathsFont: getComputedStyle(item.querySelector('.export-item-paths')).fontFamily,
    };
  });
  assert.ok(look.titleGap >= 12, `the group title and "Toggle all" stand apart (${look.titleGap} px)`);
  assert.ok(look.nameGap >= 6, `the box and the name stand apart (${look.nameGap} px)`);
  assert.ok(look.pathGap >= 8, `the name and its paths stand apart (${look.pathGap} px)`);
  assert.ok(look.sameRow && look.itemBelowHead && look.groupsApart, JSON.stringify(look));
  assert.equal(look.toggleColour, 'rgb(30, 204, 122)', '"Toggle all" is a link in the accent colour');
  assert.match(look.pathsFont, /IBM Plex Mono/);

  const download = page.waitForEvent('download');
  await page.click('#export-confirm');
  await download;
  await waitInPage(page, () => document.getElementById('toast').textContent === 'Exported 1 model + theme — the zip is in Downloads');
});

test('icons are the app’s own pictures, not characters without a font', async () => {
  // The comment thread's delete button.
  assert.doesNotMatch(await page.locator('#comment-popover').innerHTML(), NO_FONT);
  await page.evaluate(() => { document.getElementById('comment-popover').hidden = false; });
  assert.ok(await picturesDrawn('#cmt-delete'), 'the delete button draws its picture');
  await page.evaluate(() => { document.getElementById('comment-popover').hidden = true; });

  // Mock data's Copy button.
  await page.evaluate(async () => {
    const mock = await import('/assets/js/mock.js');
    mock.addMockSet(() => 0.5);
    location.hash = 'mock';
  });
  await page.waitForSelector('#mock-board [data-tk="mock-copy"]');
  assert.doesNotMatch(await page.locator('#mock-board').innerHTML(), NO_FONT);
  assert.equal((await page.locator('[data-tk="mock-copy"]').textContent()).trim(), 'Copy');
  assert.ok(await picturesDrawn('[data-tk="mock-copy"]'), 'Copy draws its picture');

  // Every access screen, "Project not found" among them.
  const { ACCESS_SCREENS } = await import('../../desktop/dist/assets/js/app-rules.js');
  for (const kind of Object.keys(ACCESS_SCREENS)) {
    await page.evaluate(async (k) => (await import('/assets/js/app-access.js')).showAccess(k, 'p1'), kind);
    await page.waitForSelector('.access-gate .access-icon');
    assert.doesNotMatch(await page.locator('.access-gate').innerHTML(), NO_FONT, kind);
    assert.ok(await picturesDrawn('.access-gate .access-card'), `${kind}: the icon is drawn`);
    await page.evaluate(() => document.querySelector('.access-gate').remove());
  }
});

test('the samples of a dark text style can be read on their card', async () => {
  await page.evaluate(() => { location.hash = 'typography'; });
  await page.waitForSelector('#typo-board .tk-typo-sample');
  const looks = await page.$$eval('#typo-board .tk-typo', (cards) => cards.map((card) => {
    const sample = card.querySelector('.tk-typo-sample');
    // The colour under the text: the first ancestor painted at least half opaque.
    let ground = 'rgb(19, 20, 23)';
    for (let el = sample; el; el = el.parentElement) {
      const bg = getComputedStyle(el).backgroundColor;
      const a = bg.match(/[\d.]+/g)?.[3];
      if (bg !== 'rgba(0, 0, 0, 0)' && (a === undefined || Number(a) >= 0.5)) { ground = bg; break; }
    }
    return { name: card.querySelector('.tk-typo-name').textContent, ink: getComputedStyle(sample).color, ground };
  }));
  assert.ok(looks.some((l) => l.name === 'body'), 'a new project has the style body');
  for (const l of looks) {
    const ratio = contrast(l.ink, l.ground);
    assert.ok(ratio >= 4.5, `${l.name}: ${l.ink} on ${l.ground} is ${ratio.toFixed(2)}:1`);
  }
});

test('a pressed button’s tooltip does not stay over the menu or Play it opened', async () => {
  await page.addStyleTag({ content: '[data-tooltip]::after{transition:none!important}' });
  const tip = (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i), '::after').opacity, id);
  await page.hover('#tool-frame');
  assert.equal(await tip('tool-frame'), '1', 'the tooltip shows on hover');
  await page.click('#tool-frame');
  await page.waitForSelector('#frame-menu:not([hidden])');
  assert.equal(await tip('tool-frame'), '0', 'pressed, its tooltip hides');
  await page.click('#frame-menu [data-preset="0"]');
  await page.waitForSelector('#frame-menu', { state: 'hidden' });
  // Away and back: the label shows again.
  await page.mouse.move(700, 400);
  await page.hover('#tool-frame');
  assert.equal(await tip('tool-frame'), '1', 'after the pointer left and came back');

  // The new screen is selected: Play opens from its button.
  await page.hover('#tool-play');
  assert.equal(await tip('tool-play'), '1');
  await page.click('#tool-play');
  await page.waitForSelector('#play-overlay:not([hidden])');
  assert.equal(await tip('tool-play'), '0', 'Play is open: its button’s tooltip hides');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#play-overlay', { state: 'hidden' });
});
