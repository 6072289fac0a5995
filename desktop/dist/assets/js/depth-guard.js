// Takes back an edit that would leave the node tree deeper than the canvas
// draws (or an element inside itself), for the doors that add many elements
// at once: pastes and dropped files. They change the store first and commit
// after, so the guard runs in between, while the last undo step still holds
// the document as it was before.

import { state } from './state.js';
import { hooks } from './hooks.js';
import { restoreState } from './history.js';
import { treeProblem, DEPTH_TEXTS } from './tree-depth.js';

/**
 * Call after an uncommitted addition, before its commit. When the tree is
 * now too deep or loops, the document as last committed is put back (no
 * undo step, nothing sent), the person is told, and the answer is true;
 * otherwise nothing happens and the answer is false.
 */
export function takeBackTooDeep() {
  const problem = treeProblem(state.nodes);
  if (!problem) return false;
  const before = state.history[state.historyIndex];
  if (before) restoreState(before);
  hooks.toast?.(problem === 'deep' ? DEPTH_TEXTS.added : DEPTH_TEXTS.loop);
  return true;
}
