// The real app window where GL is software (Xvfb has no GPU): the host tells
// the page, the glass surfaces go without a backdrop blur and nearly opaque
// (a design behind them would show through their text), and the window
// delivers frames at the pace of a plain page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startApp, openEditorPage, ROOT } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';

const ARTIFACTS = path.join(ROOT, 'test-artifacts');
// Frames counted before the page is taken to be drawing freely.
const FRAMES = 30;

let app;

before(async () => {
  app = await startApp();
});

after(() => app?.close());

const LOOK = `const glass = document.querySelector('#sidebar .glass, .glass');
  const cs = getComputedStyle(glass);
  const blurred = [...document.querySelectorAll('*')].filter((el) => {
    const s = getComputedStyle(el);
    return (s.backdropFilter && s.backdropFilter !== 'none') || (s.webkitBackdropFilter && s.webkitBackdropFilter !== 'none');
  }).length;
  return { root: document.documentElement.className, backdrop: cs.backdropFilter || cs.webkitBackdropFilter,
    background: cs.backgroundColor, blurred };`;

test('under Xvfb the editor draws its glass without backdrop blur, and frames keep coming', async () => {
  await openEditorPage(app);
  const look = await app.execute(LOOK);
  assert.match(look.root, /(^| )no-backdrop-blur( |$)/);
  assert.equal(look.backdrop, 'none');
  assert.equal(look.background, 'rgba(28, 29, 34, 0.97)', 'unblurred, the glass is nearly opaque in its colour');
  assert.equal(look.blurred, 0, 'no element of the page blurs its backdrop');

  await app.execute(`window.__frames = 0; const tick = () => { window.__frames += 1; if (window.__frames < ${FRAMES}) requestAnimationFrame(tick); };
    requestAnimationFrame(tick); return true;`);
  const drawn = await waitFor(async () => (await app.execute('return window.__frames')) >= FRAMES, 20000);
  assert.equal(drawn, true, `the window drew ${FRAMES} frames`);
  await app.screenshot(path.join(ARTIFACTS, 'window-software-glass.png'));

  // The other pages get the same word from the host.
  await app.navigate('brimvale://localhost/auth.html');
  const auth = await waitFor(() => app.execute(`return document.readyState === 'complete' && document.documentElement.className`), 15000);
  assert.match(String(auth), /no-backdrop-blur/);
});
