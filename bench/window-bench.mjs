// What the real-window benchmarks share: the editor's drawn canvas turned
// into a static page of the same elements, written into the same window and
// moved one box at a time (the floors the editor is measured against), a
// wait for the page to paint at its ordinary pace, and a runner for page
// scripts that outlast the driver's time-out.

// In the editor: the drawn canvas as a static page's HTML (the editor's style rules inlined, the canvas
// viewport and what it holds, no scripts).
export const STATIC_HTML = `const css = [];
  for (const sheet of document.styleSheets) {
    try { for (const r of sheet.cssRules) css.push(r.cssText); } catch (e) { /* another origin's sheet */ }
  }
  const wrap = document.getElementById('canvas-wrap');
  return '<!doctype html><html><head><meta charset="utf-8"><style>' + css.join('\\n') + '</style></head>'
    + '<body class="' + document.body.className + '">' + wrap.outerHTML + '</body></html>';`;

// Writes a static page into the window; answers the time from the start of the write to the start of
// the frame after its first painted one. The page's own script moves one box by its transform per frame
// afterwards, when asked.
export const WRITE_STATIC = `const [html, done] = arguments;
  const t0 = performance.now();
  document.open();
  document.write(html);
  document.close();
  requestAnimationFrame(() => requestAnimationFrame((at) => done({ ms: at - t0 })));`;

// In a static page: moves the element `id` by its transform once per frame for `frames` frames, out
// along (ax, ay) px and back; answers the frame callbacks' timestamps.
export const MOVE_STATIC = `const [frames, id, ax, ay, done] = arguments;
  const el = document.getElementById(id);
  const stamps = [];
  let i = 0;
  const step = (t) => {
    stamps.push(t);
    i += 1;
    if (i > frames) { done({ stamps }); return; }
    const s = Math.sin(Math.PI * i / frames);
    el.style.transform = 'translate(' + (ax * s + (i % 3)) + 'px,' + (ay * s) + 'px)';
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Waits until the page paints at its ordinary pace again (five frames in a row under 40 ms, or 20 s),
// so a measurement does not start inside the slow frames that follow a page load.
export const SETTLE = `const done = arguments[0];
  const until = performance.now() + 20000;
  let quick = 0;
  let last = 0;
  const step = (t) => {
    quick = last && t - last < 40 ? quick + 1 : 0;
    last = t;
    if (quick >= 5 || t > until) done(true);
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Runs an asynchronous script body (its last argument the callback) and polls for its answer, so a
// measurement may run longer than the driver's time-out for one script.
export async function runLong(app, body, args = []) {
  await app.execute(`window.__bench = undefined;
    const all = [...arguments, (v) => { window.__bench = { v }; }];
    (function () { ${body} }).apply(null, all);`, args);
  for (;;) {
    const got = await app.execute('return window.__bench === undefined ? null : window.__bench', []);
    if (got) return got.v;
    await new Promise((r) => setTimeout(r, 250));
  }
}

