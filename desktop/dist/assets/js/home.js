// Dashboard: the person's home. The page's entry: its sections, addressed
// by the address's fragment, and the start of every view in the order they
// depend on each other. The views fill the markup of dashboard.html:
// home-projects.js (projects, import, invitations), home-account.js
// (profile, placeholders, feedback, logout) and home-settings.js; their
// rules are in home-rules.js and run under plain Node. This module starts
// only from `startHome`.
import { installToastGlobal } from './toast.js';
import { confirmModal } from './confirm.js';
import { initDropdowns } from './dropdown.js';
import { getAuth } from './session.js';
import { watchServer } from './server-status.js';
import { initUpdates } from './updates.js';
import { answerProjectTools } from './project-tools.js';
import { SECTIONS, SERVER_DETAIL, sectionFromHash } from './home-rules.js';
import { signIn } from './home-view.js';
import {
  loadProjects, renderRequests, wireGrid, wireProjectFilter, wireImport, wireNewProject,
} from './home-projects.js';
import { loadProfile, loadFeedback, wireAccount, wirePlaceholders, wireFeedback, wireLogout } from './home-account.js';
import { wireSettings } from './home-settings.js';

/** Shows a section: marks its button and the section; requests and feedback load again. */
export function showSection(name) {
  const open = SECTIONS.includes(name) ? name : 'projects';
  for (const btn of document.querySelectorAll('.home-nav-btn[data-section]')) {
    btn.classList.toggle('active', btn.dataset.section === open);
    if (btn.dataset.section === open) btn.setAttribute('aria-current', 'page');
    else btn.removeAttribute('aria-current');
  }
  for (const sec of document.querySelectorAll('.home-section[data-section]')) sec.hidden = sec.dataset.section !== open;
  if (open === 'requests') renderRequests();
  if (open === 'feedback') loadFeedback();
  return open;
}

function wireSections() {
  for (const btn of document.querySelectorAll('.home-nav-btn[data-section]')) {
    btn.addEventListener('click', () => {
      const name = btn.dataset.section;
      // The same fragment again fires no change, so show it at once.
      if (location.hash && sectionFromHash(location.hash) === name) showSection(name);
      else location.hash = name;
    });
  }
  window.addEventListener('hashchange', () => showSection(sectionFromHash(location.hash)));
}

/** Starts the dashboard, in the order its parts depend on each other. */
export function startHome() {
  installToastGlobal();
  // Nothing here is for someone signed out: straight on to sign in.
  if (!getAuth()) {
    signIn();
    return;
  }
  wireSections();
  wireGrid();
  wireProjectFilter();
  loadProjects();
  wireImport();
  wireAccount();
  initDropdowns();
  renderRequests();
  wireSettings();
  wirePlaceholders(document.querySelector('.home-section[data-section="billing"]'));
  wireFeedback();
  wireNewProject();
  wireLogout();
  showSection(sectionFromHash(location.hash));
  loadProfile();
  initUpdates();
  watchServer({ detail: SERVER_DETAIL });
  // Claude Code's project tools are answered here while the dashboard is the open page.
  answerProjectTools({ changed: loadProjects, confirm: confirmModal });
  document.body.dataset.started = '1';
}

if (typeof document !== 'undefined' && document.getElementById?.('home') && document.body?.classList.contains('home-page')) startHome();
