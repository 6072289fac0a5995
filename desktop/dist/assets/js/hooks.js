// Redraws and view services that the document modules need but do not own.
//
// The canvas, the inspector, the boards and the notices live in other modules
// that may load later (or not at all under `node --test`). They register here;
// every hook does nothing until then, so edits, undo and redo run anywhere.
// The few defaults that read the page (sizes, the open tab, drop marks, local
// storage) do so only when called and only here, so the rule modules
// (history, nodes, operations) never touch the DOM themselves.

const noop = () => {};

/** The registered hooks; read them at call time, never copy them. */
export const hooks = {
  // Repaints the canvas of the open page.
  render: noop,
  // Repaints only what changed on the canvas since it was last drawn; the same picture as `render`.
  // Both take an optional function, called once the canvas is drawn and measured, before the panels refresh;
  // `redraw` also the ids of the only nodes that changed, when the caller knows them.
  redraw: (drawn) => hooks.render(drawn),
  // The first drawing of an opened design: drawn at once, measured and its panels refreshed in the
  // frame after it paints; resolves then.
  renderThenMeasure: async () => hooks.render(),
  // With true, the next drawing refreshes the panels beside the canvas (and
  // what follows them) just before the next paint instead of at once; false
  // takes that back. `flushPanels` does what still waits now.
  panelsBeforePaint: noop,
  flushPanels: noop,
  // Re-applies pan and zoom to the canvas after the view moved.
  applyTransform: noop,
  // Restyles one drawn node in place (placement, size, look) without redrawing its children.
  updateNodeEl: noop,
  // Pans and zooms so the open page's top-level nodes fit the view; zooms by a factor about the view's centre.
  fitView: noop,
  zoomAt: noop,
  // Called by the canvas for every real node element it draws (el, node): its press handler.
  attachNodeEvents: noop,
  // Called when a frame's or section's label is pressed with the select tool (node, event).
  beginNodeDrag: noop,
  // Rebuilds the properties panel for the selection.
  renderProps: noop,
  // Rebuilds the toolbar's theme switch.
  renderThemeSwitch: noop,
  // The editor's one-line notice.
  toast: noop,
  // The canvas viewport's size in screen pixels.
  viewportSize: defaultViewportSize,
  // A picture's natural size ({w, h}) measured by loading `src` (in `doc`'s window when given);
  // 0 × 0 when it does not load or there is no page to load it in. Never rejects.
  naturalSize: defaultNaturalSize,
  // The drawn size of a node ({w, h}) or null when it is not drawn.
  measureNode: defaultMeasureNode,
  // Writes a text to the system clipboard; failures are swallowed by the caller.
  writeClipboard: defaultWriteClipboard,
  // Side boards by tab name (`model`, `api`, `color`, `typography`, `mock`).
  boards: {},
  // The `data-mode` of the open editor tab, or null.
  activeTab: defaultActiveTab,
  // Marks the drawn element of that node as the drop target; null clears every mark.
  markDropTarget: defaultMarkDropTarget,
  // Called with the old page id before the open page changes, and with the new one after.
  beforeSwitch: noop,
  afterSwitch: noop,
  // The design tools that Claude calls in the page; the editor's boot starts them.
  initDesignTools: noop,
  // This person's remembered view settings (the open page per project): a text or null; failures are swallowed.
  readSetting: defaultReadSetting,
  writeSetting: defaultWriteSetting,
  // Sends an in-page event (a name, and a detail when given) on the page's document; nothing outside a page.
  pageEvent: defaultPageEvent,
  // Commits a value the person is still typing in the properties panel as their own undo step.
  commitTyping: noop,
  // True while the person drags in a board (the colour picker's square and sliders, a gradient's handles).
  boardGestureRunning: () => false,
  // Commits a value the person is still typing in a board (colours, text styles, mock data…) as their own undo step.
  commitBoardTyping: noop,
  // Leaves the page through `go` once what it holds is sent or kept, as the editor's own ways out
  // do; where nothing is held (no editor), it goes at once.
  leave: (go) => go(),
};

/** Replaces the named hooks; unknown names are kept too, `boards` entries are merged. */
export function setHooks(partial) {
  for (const [name, fn] of Object.entries(partial || {})) {
    if (name === 'boards') Object.assign(hooks.boards, fn);
    else hooks[name] = fn;
  }
}

/** Registers the re-render of one side board (by its tab's `data-mode`). */
export function registerBoard(mode, fn) {
  hooks.boards[mode] = fn;
}

function defaultViewportSize() {
  const el = globalThis.document?.getElementById?.('canvas-wrap');
  if (!el) return { w: 0, h: 0 };
  return { w: el.clientWidth, h: el.clientHeight };
}

function defaultNaturalSize(src, doc = globalThis.document) {
  const Img = doc?.defaultView?.Image ?? globalThis.Image;
  if (typeof Img !== 'function') return Promise.resolve({ w: 0, h: 0 });
  return new Promise((resolve) => {
    const img = new Img();
    img.onload = () => resolve({ w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => resolve({ w: 0, h: 0 });
    img.src = src;
  });
}

function defaultMeasureNode(id) {
  const el = globalThis.document?.getElementById?.('node-' + id);
  if (!el) return null;
  return { w: el.offsetWidth, h: el.offsetHeight };
}

function defaultWriteClipboard(text) {
  const clip = globalThis.navigator?.clipboard;
  if (clip?.writeText) return clip.writeText(text);
  return undefined;
}

function defaultActiveTab() {
  return globalThis.document?.querySelector?.('.mode-tab.active')?.dataset?.mode ?? null;
}

function defaultMarkDropTarget(id) {
  const doc = globalThis.document;
  if (typeof doc?.querySelectorAll !== 'function') return;
  for (const el of doc.querySelectorAll('.drop-target')) el.classList.remove('drop-target');
  if (id !== null && id !== undefined) doc.getElementById('node-' + id)?.classList.add('drop-target');
}

function defaultPageEvent(name, detail) {
  const doc = globalThis.document;
  if (typeof doc?.dispatchEvent !== 'function') return;
  const view = doc.defaultView || globalThis;
  if (detail === undefined) doc.dispatchEvent(new (view.Event || Event)(name));
  else doc.dispatchEvent(new (view.CustomEvent || globalThis.CustomEvent)(name, { detail }));
}

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function defaultReadSetting(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function defaultWriteSetting(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A full or blocked storage only costs remembering the setting.
  }
}
