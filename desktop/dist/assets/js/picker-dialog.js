// What the icon and photo pickers share: the line that stands in for the
// results, a tile with a lazy preview, a search field that searches a moment
// after the last keystroke or at once on Enter, opening with a first search
// term filled in once, and noticing the dialog close however it closes.
//
// `picker` is the dialog's own record; these read and write only its
// `timer` (the pending search) and `seeded` (the first term was filled in).

/** Replaces what `results` shows with one line of `text`. */
export function showMessage(results, text) {
  results.textContent = '';
  const p = results.ownerDocument.createElement('p');
  p.className = 'picker-msg';
  p.textContent = text;
  results.appendChild(p);
}

/** A button of class `className` holding a lazy, unlabelled preview image that has no source yet; returns {tile, img}. */
export function previewTile(doc, className) {
  const tile = doc.createElement('button');
  tile.type = 'button';
  tile.className = className;
  const img = doc.createElement('img');
  img.loading = 'lazy';
  img.alt = '';
  tile.appendChild(img);
  return { tile, img };
}

/** Makes `search` call `run()` `delay` ms after the last keystroke (a newer keystroke waits again) and at once on Enter, which ends the wait. */
export function wireSearchField(search, picker, delay, run) {
  search.addEventListener('input', () => {
    clearTimeout(picker.timer);
    picker.timer = setTimeout(run, delay);
  });
  search.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      // The search the last keystroke was waiting for is this one.
      clearTimeout(picker.timer);
      run();
    }
  });
}

/** Shows `modal` with the search field's text selected; the first time the field gets `seed`. */
export function showPicker(modal, search, picker, seed) {
  modal.hidden = false;
  if (!picker.seeded) {
    picker.seeded = true;
    search.value = seed;
  }
  search.focus();
  search.select();
}

/** Calls `forget()` each time `modal` is hidden: the editor closes dialogs itself (close button, backdrop, Escape). */
export function whenHidden(modal, forget) {
  new modal.ownerDocument.defaultView.MutationObserver(() => {
    if (modal.hidden) forget();
  }).observe(modal, { attributes: true, attributeFilter: ['hidden'] });
}
