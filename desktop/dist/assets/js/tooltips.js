// The tooltips are the style sheet's: a `data-tooltip` label shown on hover.
// A press on an element hides its label until the pointer leaves it, so the
// label never stays over the menu, dialog or Play the press opened (WebKit
// keeps the hover on the pressed button while the pointer rests). Nothing
// happens on import.

/** The class that hides an element's tooltip after a press. */
export const TIP_OFF = 'tip-off';

/** Hides a pressed element's tooltip until the pointer leaves it; nothing without a document. */
export function wireTooltips(doc = globalThis.document) {
  doc?.addEventListener('pointerdown', (e) => {
    const el = e.target?.closest?.('[data-tooltip]');
    if (!el || el.classList.contains(TIP_OFF)) return;
    el.classList.add(TIP_OFF);
    el.addEventListener('pointerleave', () => el.classList.remove(TIP_OFF), { once: true });
  }, true);
}
