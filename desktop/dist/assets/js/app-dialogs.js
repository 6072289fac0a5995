// The editor page's dialogs: which overlay each close button closes, a press
// on the backdrop and Escape closing the topmost one. Nothing happens on import.

import { $ } from './utils.js';

// Each dialog's overlay and the buttons that close it.
const DIALOGS = [
  ['share-modal', ['share-close', 'share-cancel']],
  ['export-modal', ['export-close', 'export-cancel']],
  ['icon-modal', ['icon-close']],
  ['font-modal', ['font-close']],
  ['image-modal', ['image-close']],
];

/** Hides a dialog overlay and clears any form inside it. */
export function closeDialog(el) {
  if (!el || el.hidden) return;
  el.hidden = true;
  for (const form of el.querySelectorAll('form')) form.reset();
}

/** Wires every dialog's close buttons, backdrop and Escape; dialogs not on the page are skipped. */
export function wireDialogs() {
  for (const [id, closers] of DIALOGS) {
    const overlay = $(id);
    if (!overlay) continue;
    for (const closer of closers) $(closer)?.addEventListener('click', () => closeDialog(overlay));
    // Only a press on the backdrop itself closes; presses inside the box do not.
    overlay.addEventListener('mousedown', (e) => {
      if (e.target === overlay) closeDialog(overlay);
    });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    const open = DIALOGS.map(([id]) => $(id)).filter((el) => el && !el.hidden);
    if (!open.length) return;
    closeDialog(open[open.length - 1]);
    e.preventDefault();
  });
}
