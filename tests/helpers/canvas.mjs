// Shared steps for canvas tests in real engines: load a design into the
// editor page the way a boot does, and read back what the canvas drew.
// The in-page parts are plain script texts, so the Chromium tests (through
// Playwright) and the real-window tests (through WebDriver) run the same code.

/**
 * Script body: loads the design in arguments[0] into the running editor,
 * seeds it, takes the first undo step and renders; calls the last argument
 * with {nodes, history} or {error}.
 */
export const LOAD_DESIGN = `const [design, done] = arguments;
  Promise.all([import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
    import('/assets/js/hooks.js')])
    .then(([st, hist, pages, hk]) => {
      hist.loadDocument(JSON.parse(JSON.stringify(design)));
      st.state.selected.clear();
      st.state.activePageId = null;
      st.seedDefaults();
      pages.seedPages();
      hist.saveHistory();
      hk.hooks.render();
      done({ nodes: st.state.nodes.length, history: st.state.history.length });
    })
    .catch((e) => done({ error: String(e && e.stack || e) }));`;

/** Loads `design` in a Playwright page; resolves the in-page result. */
export async function loadDesign(page, design) {
  const result = await page.evaluate(([script, d]) => new Promise((resolve) => {
    // eslint-disable-next-line no-new-func
    new Function(script)(d, resolve);
  }), [LOAD_DESIGN, design]);
  if (result.error) throw new Error(result.error);
  return result;
}

/** Opens the editor in a Playwright browser context, waits for it to start and turns transitions off. */
export async function openEditor(openPage, browser, url, opts = {}) {
  const { page, problems } = await openPage(browser, `${url}/editor.html`, opts);
  await page.waitForFunction(() => document.body.dataset.started === '1');
  await page.addStyleTag({ content: '*,*::before,*::after{transition:none!important;animation:none!important}' });
  return { page, problems };
}

/** Answers outside requests of a Playwright context: the fonts service gets an empty sheet, anything else is refused. */
export async function keepLocal(context) {
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => {
    if (new URL(route.request().url()).hostname === 'fonts.googleapis.com') {
      return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
    }
    return route.abort();
  });
}
