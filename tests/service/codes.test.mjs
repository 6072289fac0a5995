// With --print-codes the service also prints every e-mailed code on standard
// output, one line with the address and the code, so a person trying the app
// locally can finish signing up; without it nothing is printed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { codeLine } from '../../webservice/accounts.mjs';

const codeLines = (out) => out.split('\n').filter((l) => l.startsWith('e-mail code'));

async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
}

test('sign-up and reset codes are printed one line each with the address', async () => {
  const s = await startServer({ args: ['--print-codes'] });
  try {
    const email = 'printed@example.com';
    const up = await s.api('POST', '/v1/auth/sign-up', {
      body: { full_name: 'Pat Printed', email_address: email, password: 'secret12', confirm_password: 'secret12' },
    });
    assert.equal(up.status, 201);
    const verify = (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`)).body.code;
    await until(() => codeLines(s.stdout()).length === 1);
    assert.deepEqual(codeLines(s.stdout()), [`e-mail code for ${email}: ${verify} (sign-up)`]);

    const done = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: up.body.user_id, verification_code: verify } });
    await s.api('POST', '/v1/auth/forgot-password', { body: { user_id: done.body.user_id } });
    const reset = (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`)).body.code;
    await until(() => codeLines(s.stdout()).length === 2);
    assert.equal(codeLines(s.stdout())[1], `e-mail code for ${email}: ${reset} (password reset)`);
  } finally {
    await s.stop();
  }
});

test('without the option no code reaches standard output', async () => {
  const s = await startServer();
  try {
    const up = await s.api('POST', '/v1/auth/sign-up', {
      body: { full_name: 'Quiet', email_address: 'quiet@example.com', password: 'secret12', confirm_password: 'secret12' },
    });
    assert.equal(up.status, 201);
    const code = (await s.call('GET', '/__test/last-code?email=quiet%40example.com')).body.code;
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(s.stdout().includes(code), false);
  } finally {
    await s.stop();
  }
});

test('an address cannot steer the terminal', () => {
  assert.equal(codeLine('a\u001b[2Jb@example.com', 'verify', '012345'), 'e-mail code for a?[2Jb@example.com: 012345 (sign-up)');
  assert.equal(codeLine('x@y.z', 'other', '1'), 'e-mail code for x@y.z: 1 (other)');
});
