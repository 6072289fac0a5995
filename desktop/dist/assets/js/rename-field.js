// The field that renames a row in place (a layer, a page): it stands in for
// the row's name until Enter or leaving it saves, or Escape drops the edit.

/**
 * Swaps `nameEl` for a focused text field holding `value` (all selected)
 * and answers the field. `onFinish(save, text)` is called exactly once:
 * save true on Enter or blur, false on Escape. Keys, and the presses named
 * in `stop`, end at the field so the row and the page never see them.
 */
export function startRenameField(nameEl, { value, className, label, maxLength = null, stop = [], onFinish }) {
  const input = nameEl.ownerDocument.createElement('input');
  input.type = 'text';
  input.className = className;
  if (maxLength !== null) input.maxLength = maxLength;
  input.value = value;
  input.setAttribute('aria-label', label);
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    onFinish(save, input.value);
  };
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  for (const type of stop) input.addEventListener(type, (e) => e.stopPropagation());
  nameEl.replaceWith(input);
  input.focus();
  input.select();
  return input;
}
