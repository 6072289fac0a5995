// The sign-in limits over time, on a clock the test moves: a limit reached
// holds until its window has passed, for the right password too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SignInLimits, SIGN_IN_WINDOW_MS } from '../../webservice/limits.mjs';

test('a reached sign-in limit holds until the window has passed; a right password clears only its account', () => {
  let now = 1_000_000;
  const limits = new SignInLimits({ wrongPasswordsPerAccount: 2, wrongPasswordsPerClient: 3 }, () => now);
  const steps = [
    // [what, account, client, allowed, then: 'wrong' | 'right']
    ['first try', 'a', 'c1', true, 'wrong'],
    ['second try', 'a', 'c1', true, 'wrong'],
    ['past the account’s limit', 'a', 'c1', false],
    ['the same account from elsewhere', 'a', 'c2', false],
    ['another account from that client', 'b', 'c1', true, 'right'],
    ['that client again: the right try did not count', 'b', 'c1', true, 'wrong'],
    ['the client’s limit', 'd', 'c1', false],
    ['a minute before the window passes', 'a', 'c2', false, null, SIGN_IN_WINDOW_MS - 60_000],
    ['once it has passed', 'a', 'c2', true, 'right', 60_000],
    ['the account starts afresh after a right one', 'a', 'c2', true, 'wrong'],
  ];
  for (const [what, account, client, allowed, then, wait = 0] of steps) {
    now += wait;
    assert.equal(limits.tryOnce(account, client), allowed, what);
    if (then === 'right') limits.succeeded(account, client);
  }
});
