// The sign-in page's rules and its wiring in jsdom, against a scriptable
// stand-in of the web service and a stand-in of the desktop page API: the
// return-address rule, banner texts, the code boxes, busy buttons, and the
// social sign-in attempts (cancel, newer attempts, failures as text).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { startFake, MemoryStorage } from '../service/fake-service.mjs';
import {
  isOwnPath, nextPath, bannerText, pastedDigits, firstDigit, sessionFrom, failureText,
  initAuth, skipWhenSignedIn, TEXTS, MAX_BANNER_CHARS,
} from '../../../desktop/dist/assets/js/auth.js';

let fake;
let dom;
let doc;

before(async () => {
  fake = await startFake();
});
after(() => fake.close());
beforeEach(() => {
  fake.reset();
  dom = new JSDOM('<!doctype html><body><main id="auth"></main></body>');
  doc = dom.window.document;
  dom.window.projectDomain = fake.url;
  globalThis.window = dom.window;
  globalThis.document = doc;
  globalThis.localStorage = new MemoryStorage();
});

const until = async (fn, ms = 3000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 5));
  }
};
const $ = (id) => doc.getElementById(id);
const banner = () => ($('auth-banner').hidden ? null : { text: $('auth-banner').textContent, kind: $('auth-banner').className.replace('auth-banner ', '') });
const SESSION = { access_token: 'a1', access_token_valid_till: 't', refresh_token: 'r1', user_id: 'u1', role: 'User' };

/** The page wired with a recording `go` and, when given, a desktop API. */
function page({ api, search = '' } = {}) {
  const went = [];
  const parts = initAuth($('auth'), { api, go: (url) => went.push(url), search });
  return { parts, went };
}

function type(id, value) {
  $(id).value = value;
}

test('only a path of the app’s own origin is followed after signing in', () => {
  const cases = [
    ['/editor.html?id=x', true],
    ['/dashboard.html#projects', true],
    ['/', true],
    ['//evil.example', false],
    ['/\\evil.example', false],
    ['/\t/evil.example', false],
    ['/\n/evil.example', false],
    ['/\r/evil.example', false],
    ['/editor.html?id=a b', false],
    ['/editor.html?id=\u00a0', false],
    ['/x\u0000', false],
    ['/x\u0085', false],
    ['https://evil.example', false],
    ['javascript:alert(1)', false],
    ['editor.html', false],
    ['', false],
    [null, false],
  ];
  for (const [next, own] of cases) assert.equal(isOwnPath(next), own, JSON.stringify(next));
  assert.equal(nextPath(`?next=${encodeURIComponent('/editor.html?id=x')}`), '/editor.html?id=x');
  assert.equal(nextPath('?next=/%09/evil.example'), '/dashboard.html');
  assert.equal(nextPath('?next=%2F%5Cevil.example'), '/dashboard.html');
  assert.equal(nextPath(''), '/dashboard.html');
});

test('failure texts: the service’s words or a fixed sentence; desktop failures capped and never blank', () => {
  assert.equal(failureText({ error: 'Incorrect email or password' }), 'Incorrect email or password');
  for (const r of [{ error: null }, { error: '  ' }, null]) assert.equal(failureText(r), TEXTS.requestFailed);
  for (const v of ['', '   ', '\u3000\n', undefined, null, 42, { message: 'x' }]) assert.equal(bannerText(v), TEXTS.noReason, JSON.stringify(v));
  assert.equal(bannerText('Access denied'), 'Access denied');
  const long = '\u{1F600}'.repeat(MAX_BANNER_CHARS + 5);
  assert.equal(bannerText(long), `${'\u{1F600}'.repeat(MAX_BANNER_CHARS)}…`, 'cut by characters, never inside one');
});

test('code boxes keep digits only; the stored session keeps exactly its five fields', () => {
  assert.deepEqual(pastedDigits('1 2 3 4 5 6'), ['1', '2', '3', '4', '5', '6']);
  assert.deepEqual(pastedDigits('code: 12-34-56-78'), ['1', '2', '3', '4', '5', '6']);
  assert.deepEqual(pastedDigits('no digits'), []);
  assert.equal(firstDigit('a7b8'), '7');
  assert.equal(firstDigit('x'), '');
  assert.deepEqual(sessionFrom({ ...SESSION, extra: 'dropped' }), SESSION);
});

test('the two modes switch their texts, fields and footer link', () => {
  page();
  const texts = () => ({
    title: $('auth-title').textContent,
    line: $('auth-line').textContent,
    button: $('auth-submit').textContent,
    foot: `${$('auth-foot-text').textContent} ${$('auth-switch').textContent}`,
    name: !$('auth-name-field').hidden,
    forgot: !$('auth-forgot').hidden,
    autocomplete: $('auth-password').getAttribute('autocomplete'),
  });
  const signin = { title: 'Welcome back', line: 'Sign in to your account to continue.', button: 'Sign in', foot: 'Don’t have an account? Sign up', name: false, forgot: true, autocomplete: 'current-password' };
  const signup = { title: 'Create your account', line: 'Start designing in minutes.', button: 'Sign up', foot: 'Already have an account? Sign in', name: true, forgot: false, autocomplete: 'new-password' };
  assert.deepEqual(texts(), signin);
  $('auth-switch').click();
  assert.deepEqual(texts(), signup);
  assert.equal($('auth-tab-signup').classList.contains('active'), true);
  $('auth-submit').click(); // empty form: a banner
  assert.notEqual(banner(), null);
  $('auth-switch').click();
  assert.deepEqual(texts(), signin);
  assert.equal(banner(), null, 'switching clears the banner');
});

test('the form refuses missing fields and short passwords without asking the service', async () => {
  page();
  $('auth-submit').click();
  assert.deepEqual(banner(), { text: 'Email and password are required.', kind: 'error' });
  $('auth-tab-signup').click();
  type('auth-email', ' nia@example.com ');
  type('auth-password', 'abcde');
  $('auth-submit').click();
  assert.deepEqual(banner(), { text: 'Please enter your name.', kind: 'error' });
  type('auth-name', 'Nia');
  $('auth-submit').click();
  assert.deepEqual(banner(), { text: 'Password must be at least 6 characters.', kind: 'error' });
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(fake.requests, []);
});

test('signing in shows a busy button, stores the session and goes to `next`', async () => {
  let release;
  fake.on('POST', '/api/v1/auth/sign-in', () => new Promise((r) => { release = () => r({ status: 200, body: { auth_payload: { ...SESSION, extra: 1 } } }); }));
  const { went } = page({ search: '?next=%2Feditor.html%3Fid%3Dp9' });
  type('auth-email', ' sam@example.com ');
  type('auth-password', ' pass word ');
  $('auth-submit').click();
  await until(() => release);
  assert.deepEqual([$('auth-submit').disabled, $('auth-submit').textContent], [true, 'Signing in…']);
  release();
  await until(() => went.length);
  assert.deepEqual(went, ['/editor.html?id=p9']);
  assert.deepEqual(JSON.parse(localStorage.getItem('qv_auth')), SESSION);
  assert.deepEqual(JSON.parse(fake.requests[0].body), { email_or_username: 'sam@example.com', password: ' pass word ' });
  assert.deepEqual([$('auth-submit').disabled, $('auth-submit').textContent], [false, 'Sign in']);
});

test('a sign-in reply without a session asks for a second factor; a refusal shows the service’s text', async () => {
  const { went } = page();
  type('auth-email', 'sam@example.com');
  type('auth-password', 'secret1');
  fake.on('POST', '/api/v1/auth/sign-in', { status: 200, body: { two_factor: true } });
  $('auth-submit').click();
  await until(() => banner());
  assert.deepEqual(banner(), { text: 'Two-factor sign-in isn’t supported here yet.', kind: 'error' });
  fake.on('POST', '/api/v1/auth/sign-in', { status: 401, body: { message: '<b>No</b> such account' } });
  $('auth-submit').click();
  await until(() => banner()?.text.includes('such'));
  assert.equal(banner().text, '<b>No</b> such account');
  assert.equal($('auth-banner').querySelector('b'), null, 'the text is never read as markup');
  assert.deepEqual(went, []);
});

/** Fires a paste of `text` on `box`. */
function paste(box, text) {
  const ev = new dom.window.Event('paste', { bubbles: true, cancelable: true });
  Object.defineProperty(ev, 'clipboardData', { value: { getData: () => text } });
  box.dispatchEvent(ev);
  return ev;
}

test('code boxes: one digit each, focus moves on, Backspace goes back, a paste fills from the first', async () => {
  fake.on('POST', '/api/v1/auth/sign-up', { status: 201, body: { user_id: 'u7' } });
  page();
  $('auth-tab-signup').click();
  type('auth-name', 'Nia');
  type('auth-email', 'nia@example.com');
  type('auth-password', 'secret1');
  $('auth-submit').click();
  await until(() => !$('auth-verify').hidden);
  assert.equal($('auth-line').textContent, 'Enter the 6-digit code we sent to nia@example.com.');
  const boxes = [...$('auth-verify').querySelectorAll('.auth-code input')];
  assert.equal(doc.activeElement, boxes[0]);

  boxes[0].value = 'x4';
  boxes[0].dispatchEvent(new dom.window.Event('input'));
  assert.deepEqual([boxes[0].value, boxes[0].classList.contains('filled'), doc.activeElement], ['4', true, boxes[1]]);
  boxes[1].value = 'z';
  boxes[1].dispatchEvent(new dom.window.Event('input'));
  assert.deepEqual([boxes[1].value, doc.activeElement], ['', boxes[1]]);
  boxes[1].dispatchEvent(new dom.window.KeyboardEvent('keydown', { key: 'Backspace' }));
  assert.equal(doc.activeElement, boxes[0]);

  assert.equal(paste(boxes[0], '9 8 7').defaultPrevented, true);
  assert.deepEqual(boxes.map((b) => b.value), ['9', '8', '7', '', '', '']);
  assert.equal(doc.activeElement, boxes[3]);
  paste(boxes[0], '1 2 3 4 5 6 7');
  assert.deepEqual(boxes.map((b) => b.value), ['1', '2', '3', '4', '5', '6']);
  assert.equal(doc.activeElement, boxes[5], 'the last box at most');

  fake.on('POST', '/api/v1/auth/validate-email', { status: 400, body: { message: 'That code isn’t right' } });
  $('auth-verify-submit').click();
  await until(() => banner());
  assert.equal(banner().text, 'That code isn’t right');
  assert.deepEqual(boxes.map((b) => b.value).join(''), '123456', 'a failed code stays');
  assert.deepEqual(JSON.parse(fake.requests.at(-1).body), { user_id: 'u7', verification_code: '123456' });
});

/** A stand-in desktop API: `social_sign_in` calls wait until the test settles them. */
function desktop() {
  const calls = [];
  const waits = [];
  const api = {
    core: {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'social_sign_in_cancel') {
          // As on the desktop side: the cancel answers at once, the waiting
          // sign-in notices it a moment later.
          const open = waits.filter((w) => !w.settled);
          setTimeout(() => open.forEach((w) => w.settle(false, 'cancelled')), 15);
          return Promise.resolve(null);
        }
        return new Promise((resolve, reject) => {
          const w = { settled: false };
          w.settle = (ok, value) => {
            if (w.settled) return;
            w.settled = true;
            (ok ? resolve : reject)(value);
          };
          waits.push(w);
        });
      },
    },
  };
  return { api, calls, waits };
}

test('social sign-in: the browser’s token is exchanged for a session; the waiting mark follows the attempt', async () => {
  const d = desktop();
  fake.on('POST', '/api/v1/auth/social-login', { status: 200, body: SESSION });
  const { went } = page({ api: d.api });
  $('auth-google').click();
  await until(() => d.waits.length === 1);
  assert.deepEqual(d.calls, [['social_sign_in_cancel', undefined], ['social_sign_in', { provider: 'Google', domain: fake.url }]]);
  assert.deepEqual(banner(), { text: 'Finish signing in with Google in your browser…', kind: 'info' });
  assert.deepEqual([$('auth-google').classList.contains('waiting'), $('auth-github').classList.contains('waiting')], [true, false]);
  d.waits[0].settle(true, 'grant-1');
  await until(() => went.length);
  assert.deepEqual(went, ['/dashboard.html']);
  assert.deepEqual(JSON.parse(fake.requests[0].body), { provider: 'Google', token: 'grant-1' });
  assert.deepEqual(JSON.parse(localStorage.getItem('qv_auth')), SESSION);
  assert.equal($('auth-google').classList.contains('waiting'), false);
});

test('social sign-in: a cancel hides the banner; a newer attempt drops the older one’s outcome', async () => {
  const d = desktop();
  page({ api: d.api });
  $('auth-google').click();
  await until(() => d.waits.length === 1);
  d.waits[0].settle(false, 'cancelled'); // social_sign_in_cancel from elsewhere
  await until(() => !$('auth-google').classList.contains('waiting'));
  assert.equal(banner(), null);

  $('auth-google').click();
  await until(() => d.waits.length === 2);
  $('auth-github').click(); // cancels the Google wait and starts over
  await until(() => d.waits.length === 3);
  await until(() => d.waits[1].settled);
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(banner(), { text: 'Finish signing in with GitHub in your browser…', kind: 'info' }, 'the dropped attempt said nothing');
  assert.deepEqual([$('auth-google').classList.contains('waiting'), $('auth-github').classList.contains('waiting')], [false, true]);
  assert.deepEqual(d.calls.at(-1), ['social_sign_in', { provider: 'GitHub', domain: fake.url }]);
});

test('social sign-in failures are shown as text: capped, and a fixed sentence when blank', async () => {
  const cases = [
    ['Sign-in was cancelled in the browser', 'Sign-in was cancelled in the browser'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['x'.repeat(5000), `${'x'.repeat(MAX_BANNER_CHARS)}…`],
    ['   ', TEXTS.noReason],
    ['', TEXTS.noReason],
  ];
  for (const [rejection, shown] of cases) {
    const d = desktop();
    $('auth').replaceChildren();
    page({ api: d.api });
    $('auth-github').click();
    await until(() => d.waits.length === 1);
    d.waits[0].settle(false, rejection);
    await until(() => banner()?.kind === 'error');
    assert.equal(banner().text, shown, JSON.stringify(rejection.slice(0, 20)));
    assert.equal($('auth-banner').children.length, 0);
  }
  // The service refusing the token shows its own text.
  const d = desktop();
  $('auth').replaceChildren();
  page({ api: d.api });
  fake.on('POST', '/api/v1/auth/social-login', { status: 401, body: { message: 'This sign-in has expired — try again' } });
  $('auth-github').click();
  await until(() => d.waits.length === 1);
  d.waits[0].settle(true, 'stale');
  await until(() => banner()?.kind === 'error');
  assert.equal(banner().text, 'This sign-in has expired — try again');
});

test('a stored session goes straight on when the service takes it; one it refuses is forgotten', async () => {
  const went = [];
  assert.equal(await skipWhenSignedIn({ go: (u) => went.push(u) }), false, 'no session: the page stays');
  localStorage.setItem('qv_auth', JSON.stringify(SESSION));
  fake.on('GET', '/api/v1/auth/me', { status: 200, body: { email_address: 'sam@example.com' } });
  assert.equal(await skipWhenSignedIn({ go: (u) => went.push(u), search: '?next=/editor.html?id=3' }), true);
  assert.deepEqual(went, ['/editor.html?id=3']);

  fake.on('GET', '/api/v1/auth/me', { status: 401, body: { message: 'expired' } });
  fake.on('POST', '/api/v1/auth/refresh', { status: 401, body: { message: 'ended' } });
  assert.equal(await skipWhenSignedIn({ go: (u) => went.push(u) }), false);
  assert.equal(localStorage.getItem('qv_auth'), null);

  localStorage.setItem('qv_auth', JSON.stringify(SESSION));
  fake.on('GET', '/api/v1/auth/me', { status: 500, body: { message: 'oops' } });
  assert.equal(await skipWhenSignedIn({ go: (u) => went.push(u) }), false);
  assert.notEqual(localStorage.getItem('qv_auth'), null, 'a session is kept when the service could not say');
  assert.equal(went.length, 1);
});
