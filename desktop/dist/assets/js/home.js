// Dashboard entry. The project list, sign-in state and sharing arrive with
// the web service's dashboard; until then the page offers a scratch design
// in the editor and tells the person which version is running.
import { installToastGlobal } from './toast.js';
import { brandMark } from './utils.js';

export const SCRATCH_EDITOR = '/editor.html';

/** Asks the desktop host for its version; null in a plain browser or on failure. */
export async function appVersion(api = globalThis.desktopApi) {
  if (!api?.core?.invoke) return null;
  try {
    const v = await api.core.invoke('app_version');
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

/** Fills `root` with the placeholder dashboard; the version is set as text. */
export function renderHome(root, version) {
  const doc = root.ownerDocument;
  root.replaceChildren();

  const side = doc.createElement('aside');
  side.className = 'home-sidebar';
  side.append(brandMark(doc, 'home-brand'));

  const main = doc.createElement('section');
  main.className = 'home-main';
  const head = doc.createElement('div');
  head.className = 'home-head';
  const h1 = doc.createElement('h1');
  h1.textContent = 'Designs';
  const open = doc.createElement('a');
  open.className = 'btn btn-primary';
  open.id = 'home-open-editor';
  open.href = SCRATCH_EDITOR;
  open.textContent = 'Open a scratch design';
  head.append(h1, open);

  const empty = doc.createElement('p');
  empty.className = 'home-empty';
  empty.id = 'home-note';
  empty.textContent = 'Your projects will be listed here once you sign in to Brimvale.';

  const ver = doc.createElement('p');
  ver.className = 'home-empty';
  ver.id = 'home-version';
  ver.textContent = version ? `Brimvale ${version}` : '';

  main.append(head, empty, ver);
  root.append(side, main);
}

/** Starts the page: draws at once, then fills in the version when it arrives. */
export async function startHome(doc = document) {
  installToastGlobal();
  const root = doc.getElementById('home');
  if (!root) return;
  renderHome(root, null);
  const version = await appVersion();
  if (version) renderHome(root, version);
}

if (typeof document !== 'undefined' && document.getElementById?.('home')) startHome();
