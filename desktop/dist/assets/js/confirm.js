// The shared yes-or-no dialog asked before destructive or leaving actions.
// One dialog per page, made on first use; a second question while one is open
// re-labels it and every waiting caller gets the next answer.

// The dialog's page state.
const dialog = {
  overlay: null, // the dialog element, made on first use
  waiting: [], // the resolvers of every caller waiting for the answer
  detach: null, // removes the open dialog's listeners; null while it is closed
};

function build(doc) {
  const el = doc.createElement('div');
  el.id = 'confirm-modal';
  el.hidden = true;
  el.innerHTML =
    '<div class="confirm-box" role="dialog" aria-modal="true" aria-labelledby="confirm-title" aria-describedby="confirm-message">' +
    '<h2 class="confirm-title" id="confirm-title"></h2>' +
    '<div class="confirm-message" id="confirm-message"></div>' +
    '<div class="confirm-actions">' +
    '<button type="button" class="btn confirm-cancel">Cancel</button>' +
    '<button type="button" class="btn btn-primary confirm-ok">Confirm</button>' +
    '</div></div>';
  doc.body.appendChild(el);
  return el;
}

function settle(answer) {
  const resolvers = dialog.waiting;
  dialog.waiting = [];
  if (dialog.detach) dialog.detach();
  dialog.detach = null;
  if (dialog.overlay) dialog.overlay.hidden = true;
  for (const resolve of resolvers) resolve(answer);
}

function listen(doc) {
  const box = dialog.overlay.querySelector('.confirm-box');
  const ok = dialog.overlay.querySelector('.confirm-ok');
  const cancel = dialog.overlay.querySelector('.confirm-cancel');
  const onOk = () => settle(true);
  const onCancel = () => settle(false);
  // A press on the dimmed backdrop answers no; presses inside the box do nothing.
  const onPress = (ev) => { if (!box.contains(ev.target)) settle(false); };
  // Enter and Escape belong to the dialog while it is open, not to the page.
  const onKey = (ev) => {
    if (ev.key !== 'Enter' && ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    settle(ev.key === 'Enter');
  };
  ok.addEventListener('click', onOk);
  cancel.addEventListener('click', onCancel);
  dialog.overlay.addEventListener('mousedown', onPress);
  const win = doc.defaultView;
  win.addEventListener('keydown', onKey, true);
  return () => {
    ok.removeEventListener('click', onOk);
    cancel.removeEventListener('click', onCancel);
    dialog.overlay.removeEventListener('mousedown', onPress);
    win.removeEventListener('keydown', onKey, true);
  };
}

/**
 * Asks a yes-or-no question; resolves true on the confirm button or Enter,
 * false on Cancel, a press on the backdrop or Escape, or when `signal`
 * aborts (the dialog closes then, so a later click answers nothing).
 * `message` is HTML: callers escape anything the person typed. `title` is set as text.
 */
export function confirmModal({ title = 'Are you sure?', message = '', confirmLabel = 'Confirm', danger = false, signal = null } = {}) {
  if (signal?.aborted) return Promise.resolve(false);
  const doc = document;
  if (!dialog.overlay || !dialog.overlay.isConnected) {
    if (dialog.detach) dialog.detach();
    dialog.detach = null;
    dialog.overlay = doc.getElementById('confirm-modal') || build(doc);
  }
  dialog.overlay.querySelector('.confirm-title').textContent = title;
  dialog.overlay.querySelector('.confirm-message').innerHTML = message;
  const ok = dialog.overlay.querySelector('.confirm-ok');
  ok.textContent = confirmLabel;
  ok.classList.toggle('btn-danger', !!danger);
  ok.classList.toggle('btn-primary', !danger);
  const promise = new Promise((resolve) => dialog.waiting.push(resolve));
  signal?.addEventListener('abort', () => settle(false), { once: true });
  if (!dialog.detach) dialog.detach = listen(doc);
  dialog.overlay.hidden = false;
  ok.focus();
  return promise;
}

export default confirmModal;
