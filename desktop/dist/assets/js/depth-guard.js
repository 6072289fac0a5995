// Takes back an edit that would leave the node tree deeper than the canvas
// draws, an element inside itself, or more elements than the editor can
// edit, for the doors that add many elements at once: pastes and dropped
// files. They change the store first and commit after, so the guard runs in
// between, while the last undo step still holds the document as it was
// before.

import { state } from './state.js';
import { hooks } from './hooks.js';
import { restoreState } from './history.js';
import { treeProblem, DEPTH_TEXTS, MAX_NODES, COUNT_TEXTS } from './tree-depth.js';

/**
 * Call after an uncommitted addition, before its commit. When the document
 * now holds more than `MAX_NODES` elements, or its tree is too deep or
 * loops, the document as last committed is put back (no undo step, nothing
 * sent), the person is told, and the answer is true; otherwise nothing
 * happens and the answer is false.
 */
export function takeBackOverLimits() {
  const problem = state.nodes.length > MAX_NODES ? 'many' : treeProblem(state.nodes);
  if (!problem) return false;
  const before = state.history[state.historyIndex];
  if (before) restoreState(before);
  hooks.toast?.(problem === 'many' ? COUNT_TEXTS.added : problem === 'deep' ? DEPTH_TEXTS.added : DEPTH_TEXTS.loop);
  return true;
}
