// The service's stand-in provider page in a real browser, as the system
// browser shows it during a social sign-in: the person's own visit posts its
// form and hands the grant to the app's callback, while the same form posted
// from a foreign page is refused before it gives anybody a grant.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser } from '../helpers/browser.mjs';
import { startServer } from '../service/harness.mjs';
import { CALLER_TEXTS } from '../../webservice/http.mjs';

let service;
let browser;
let callback;
const posted = [];

before(async () => {
  service = await startServer();
  browser = await launchBrowser();
  // Stands in for the app's one-shot callback server.
  callback = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      posted.push(new URLSearchParams(body));
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<p>You’re signed in</p>');
    });
  });
  await new Promise((r) => callback.listen(0, '127.0.0.1', r));
});
after(async () => {
  await browser?.close();
  callback?.close();
  await service?.stop();
});

const providerPage = (state) => `${service.url}/auth/social?provider=github&port=${callback.address().port}&state=${state}`;

test('the person’s own visit signs in: the page posts its form and the grant reaches the callback', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(providerPage('own1'));
    await page.fill('#email', 'person@example.com');
    await Promise.all([page.waitForURL(/\/callback$/), page.click('button.go')]);
    const form = posted.at(-1);
    assert.equal(form.get('state'), 'own1');
    const session = await service.api('POST', '/v1/auth/social-login', { body: { provider: 'GitHub', token: form.get('token') } });
    assert.equal(session.status, 200);
  } finally {
    await page.close();
  }
});

test('the same form posted from a foreign page is refused, and no grant is made', async () => {
  const page = await browser.newPage();
  const fields = { provider: 'github', port: String(callback.address().port), state: 'evil1', email: 'victim@example.com', action: 'continue' };
  const inputs = Object.entries(fields).map(([k, v]) => `<input type="hidden" name="${k}" value="${v}">`).join('');
  await page.route('https://evil.example/', (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: `<form id="f" method="post" action="${service.url}/auth/social">${inputs}</form><script>document.getElementById('f').submit()</script>`,
    }));
  try {
    const before = posted.length;
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url() === `${service.url}/auth/social`),
      page.goto('https://evil.example/'),
    ]);
    assert.equal(answer.status(), 403);
    assert.deepEqual(await answer.json(), { message: CALLER_TEXTS.origin });
    assert.equal(posted.length, before);
  } finally {
    await page.close();
  }
});
