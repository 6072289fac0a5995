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

/**
 * Script body: loads project arguments[0] from the web service the way the
 * editor's boot does (document, seeding, first commit, the canvas) and
 * starts its thumbnails; calls the last argument with {project} (the
 * service's project record) or {error}.
 */
export const BOOT_PROJECT = `const [pid, done] = arguments;
  (async () => {
    const [{ state, seedDefaults }, { loadDocument, saveHistory }, { seedPages }, { hooks }, thumbnail, { getProject }] = await Promise.all([
      import('/assets/js/state.js'), import('/assets/js/history.js'), import('/assets/js/pages.js'),
      import('/assets/js/hooks.js'), import('/assets/js/thumbnail.js'), import('/assets/js/projects.js')]);
    const r = await getProject(pid);
    if (!r.ok) throw new Error(r.error);
    loadDocument(r.data.document.content);
    seedDefaults();
    seedPages();
    state.projectId = pid;
    saveHistory();
    hooks.render();
    thumbnail.initThumbnail(pid, r.data.project);
    return { project: r.data.project };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));`;

/** Runs one of these script bodies with `arg` in a Playwright page; resolves its result, or rejects with its {error}. */
export async function runScript(page, script, arg) {
  const result = await page.evaluate(([body, a]) => new Promise((resolve) => {
    // eslint-disable-next-line no-new-func
    new Function(body)(a, resolve);
  }), [script, arg]);
  if (result.error) throw new Error(result.error);
  return result;
}

/** Loads `design` in a Playwright page; resolves the in-page result. */
export const loadDesign = (page, design) => runScript(page, LOAD_DESIGN, design);

/**
 * In the page: the editor has started and its boot has ended, which is a
 * frame after the canvas paints (its first undo step, toast and panels come then).
 */
export const editorBooted = () => document.body.dataset.started === '1' && !!document.body.dataset.boot;

/** Opens the editor in a Playwright browser context, waits for it to start and turns transitions off. */
export async function openEditor(openPage, browser, url, opts = {}) {
  const { page, problems } = await openPage(browser, `${url}/editor.html`, opts);
  await page.waitForFunction(editorBooted);
  await page.addStyleTag({ content: '*,*::before,*::after{transition:none!important;animation:none!important}' });
  return { page, problems };
}

/** A node of a test design with every field a reader needs; `fields` override. */
export const designNode = (id, type, parentId, fields = {}) => ({
  id, type, name: id, parentId, x: 0, y: 0, w: 100, h: 40, visible: true, locked: false,
  ...(type === 'image' || type === 'instance' ? {} : { children: [] }), ...fields,
});

/**
 * A design for pointer tests. Two screens: "home" places its children freely
 * (a free box, a second box to snap to, and a card holding a text); "list"
 * holds one column of three items, so the column is the outermost node that
 * takes a new child there. At pan (360, 80) and zoom 1 both screens lie in
 * the canvas area the side panels leave free in a 1440 × 900 window.
 */
export function interactionDesign() {
  const nodes = [
    designNode('home', 'frame', null, { pageId: 'pg1', w: 390, h: 600, screenH: 600, layout: 'stack', fill: '#ffffff', children: ['free', 'peer', 'card'] }),
    designNode('free', 'container', 'home', { x: 260, y: 40, w: 80, h: 40, fill: '#5b8af5' }),
    designNode('peer', 'container', 'home', { x: 40, y: 200, w: 100, h: 60, fill: '#f5a623' }),
    designNode('card', 'container', 'home', { x: 20, y: 400, w: 220, h: 120, layout: 'column', fill: '#eef0f5', padding: { t: 10, r: 10, b: 10, l: 10 }, children: ['title'] }),
    designNode('title', 'text', 'card', { text: 'Hello', fontSize: 20, color: '#1a1a1a', typoId: null, autoSize: true }),
    designNode('list', 'frame', null, { pageId: 'pg1', x: 420, w: 300, h: 600, screenH: 600, fill: '#ffffff', children: ['col'] }),
    designNode('col', 'container', 'list', { w: 260, h: 400, layout: 'column', gap: 20, fill: '#fafafa', padding: { t: 10, r: 10, b: 10, l: 10 }, children: ['A', 'B', 'C'] }),
    designNode('A', 'container', 'col', { w: 200, h: 60, fill: '#d0e0ff' }),
    designNode('B', 'container', 'col', { w: 200, h: 60, fill: '#ffd0d0' }),
    designNode('C', 'container', 'col', { w: 200, h: 60, fill: '#d0ffd0' }),
  ];
  return {
    nodes, pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
  };
}

/** The view `interactionDesign` is laid out for. */
export const INTERACTION_VIEW = Object.freeze({ panX: 360, panY: 80, zoom: 1 });

/**
 * Loads `interactionDesign` in a Playwright page at INTERACTION_VIEW, editable
 * and with the select tool; the sizes the first render measured go into an
 * undo step of their own, so a scenario starts settled.
 */
export async function loadInteractionDesign(page) {
  await loadDesign(page, interactionDesign());
  await page.evaluate(async (view) => {
    const [{ state }, { setTool }] = await Promise.all([import('/assets/js/state.js'), import('/assets/js/tools.js')]);
    state.readonly = false;
    Object.assign(state, view);
    (await import('/assets/js/viewport.js')).applyTransform();
    setTool('select');
    (await import('/assets/js/history.js')).saveHistory();
  }, INTERACTION_VIEW);
}

/** A snapshot text without its id counters (`next*`), which an undo never takes back: ids once given stay given. */
export const withoutCounters = (text) => String(text).replace(/"next\w+":-?[\d.e+]+/g, '');
