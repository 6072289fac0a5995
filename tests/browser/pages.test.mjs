// The dashboard and the sign-in page in headless Chromium: a clean load with
// and without the desktop host, the heads that order configuration and
// styles, and the configuration script's rule for links to other sites.
// The dashboard is opened signed in against the local web service, since
// without a session it sends the person to sign in.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, serveStatic, openPage, DIST, ROOT } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';

const PAGES = [
  { path: '/dashboard.html', title: 'Brimvale — Home', styles: ['/assets/css/base.css', '/assets/css/home.css'], entry: '/assets/js/home.js' },
  { path: '/auth.html', title: 'Brimvale — Sign in', styles: ['/assets/css/base.css', '/assets/css/auth.css'], entry: '/assets/js/auth.js' },
];

let server;
let browser;
let service;
let session;

before(async () => {
  service = await startServer();
  const { access_token, access_token_valid_till, refresh_token, user_id, role } = await service.signUp('pages@example.com', 'Pat Pages');
  session = { access_token, access_token_valid_till, refresh_token, user_id, role };
  server = await serveStatic({ projectDomain: service.url });
  browser = await launchBrowser();
  // The configuration as the build writes it, naming the service under test.
  const template = await readFile(path.join(ROOT, 'cmake/app-config.js.in'), 'utf8');
  const config = template.replace('"@BRIMVALE_SERVICE_URL_JS@"', JSON.stringify(service.url))
    .replace('"@BRIMVALE_ICON_URL_JS@"', JSON.stringify(`${service.url}/no-icons`))
    .replace('"@BRIMVALE_PHOTO_URL_JS@"', JSON.stringify(`${service.url}/no-photos`));
  await browser.route('**/app-config.js', (route) => route.fulfill({ contentType: 'text/javascript', body: config }));
});

after(async () => {
  await browser?.close();
  await server?.close();
  await service?.stop();
});

/**
 * Opens a page of the app: the dashboard with a stored session, the sign-in
 * page signed out (a stored session would send it on to the dashboard).
 */
async function openApp(p, opts = {}) {
  const { page, problems } = await openPage(browser, `${server.url}/assets/icons/logo.svg`, opts);
  await page.evaluate((auth) => (auth ? localStorage.setItem('qv_auth', JSON.stringify(auth)) : localStorage.removeItem('qv_auth')),
    p === '/dashboard.html' ? session : null);
  await page.goto(server.url + p, { waitUntil: opts.waitUntil || 'load' });
  return { page, problems };
}

for (const p of PAGES) {
  describe(p.path, () => {
    // The page's body and entry module come with its own capability.
    const missing = !existsSync(path.join(DIST, p.entry)) && `${p.entry} is not written yet`;
    for (const desktop of [true, false]) {
      test(`loads cleanly ${desktop ? 'in the desktop host' : 'in a plain browser'}`, { skip: missing }, async () => {
        const { page, problems } = await openApp(p.path, { desktop, waitUntil: 'networkidle' });
        try {
          assert.deepEqual(problems, []);
          assert.equal(await page.title(), p.title);
        } finally {
          await page.close();
        }
      });
    }

    test('loads the configuration first, base styles first, the entry module last', async () => {
      const { page } = await openApp(p.path);
      try {
        const head = await page.evaluate(() => ({
          first: (() => { const s = document.head.querySelector('script, link[rel=stylesheet]'); return s && (s.getAttribute('src') || s.getAttribute('href')); })(),
          classic: document.querySelector('script[src="/app-config.js"]')?.type || '',
          styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
          modules: [...document.querySelectorAll('script[type=module]')].map((s) => [s.getAttribute('src'), s.parentElement.localName]),
          icon: document.querySelector('link[rel=icon]')?.getAttribute('href'),
          domain: window.projectDomain,
        }));
        assert.equal(head.first, '/app-config.js');
        assert.equal(head.classic, '');
        assert.deepEqual(head.styles, p.styles);
        assert.deepEqual(head.modules, [[p.entry, 'body']]);
        assert.equal(head.icon, '/assets/icons/logo.svg');
        assert.match(head.domain, /^https?:\/\/[^/]+$/);
      } finally {
        await page.close();
      }
    });
  });
}

describe('links to other sites', () => {
  // Each case: the link, whether the page keeps the click from navigating,
  // and what reaches the system opener.
  const cases = [
    { href: 'https://example.com/docs', target: '_blank', prevented: true, opened: 'https://example.com/docs' },
    { href: 'https://example.com/docs', target: '', prevented: true, opened: 'https://example.com/docs' },
    { href: 'mailto:hello@example.com', target: '', prevented: true, opened: 'mailto:hello@example.com' },
    { href: '/auth.html?next=%2Fdashboard.html', target: '', prevented: false, opened: null },
    { href: '#top', target: '', prevented: false, opened: null },
    { href: 'tel:+15551234', target: '', prevented: false, opened: null },
  ];
  for (const c of cases) {
    test(`${c.href}${c.target ? ` (${c.target})` : ''}`, async () => {
      const { page } = await openApp('/dashboard.html');
      try {
        const got = await page.evaluate(({ href, target }) => {
          const a = document.createElement('a');
          a.href = href;
          if (target) a.target = target;
          const icon = document.createElement('span');
          a.append(icon);
          document.body.append(a);
          let prevented = null;
          // Runs last, after the page's own handlers, and stops the real navigation.
          window.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); }, { once: true });
          icon.click();
          a.remove();
          const opened = window.__desktopCalls.filter((c) => c.cmd === 'open_url').map((c) => c.args.url);
          return { prevented, opened };
        }, c);
        assert.equal(got.prevented, c.prevented);
        assert.deepEqual(got.opened, c.opened ? [c.opened] : []);
      } finally {
        await page.close();
      }
    });
  }

  test('without the desktop host nothing opens and the page stays', async () => {
    const { page } = await openApp('/dashboard.html', { desktop: false });
    try {
      const prevented = await page.evaluate(() => {
        const a = document.createElement('a');
        a.href = 'https://example.com/';
        document.body.append(a);
        let seen = null;
        window.addEventListener('click', (e) => { seen = e.defaultPrevented; e.preventDefault(); }, { once: true });
        a.click();
        return seen;
      });
      assert.equal(prevented, true);
      assert.equal(new URL(page.url()).pathname, '/dashboard.html');
    } finally {
      await page.close();
    }
  });
});
