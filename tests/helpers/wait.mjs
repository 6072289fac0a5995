// Waiting in tests: poll for a positive signal instead of sleeping a fixed
// time and hoping. Shared by the window, browser and service suites.

/** Resolves after `ms` milliseconds; for pacing a poll, never as the thing a test waits for. */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Calls `check` (sync or async) every `every` ms until it returns a truthy
 * value, and resolves that value. After `ms` it resolves the last falsy value,
 * so `assert.ok(await waitFor(...), why)` names the failure; when the last
 * call threw, that error is thrown instead. Earlier throws count as "not yet"
 * (a page between loads, a file half written).
 */
export async function waitFor(check, ms = 20000, every = 50) {
  const until = Date.now() + ms;
  for (;;) {
    let value;
    let failure = null;
    try {
      value = await check();
    } catch (e) {
      failure = e;
    }
    if (!failure && value) return value;
    if (Date.now() > until) {
      if (failure) throw failure;
      return value;
    }
    await sleep(every);
  }
}

/**
 * Waits until `fn(arg)`, run in the Playwright `page` (sync or async, so it
 * may import the page's modules), returns a truthy value; resolves that
 * value, and throws once `ms` have passed. Playwright's own waitForFunction
 * must not get an async check: it takes the returned promise as a truthy
 * answer and stops waiting at once.
 */
export async function waitInPage(page, fn, arg, ms = 20000) {
  const value = await waitFor(() => page.evaluate(fn, arg), ms);
  if (!value) throw new Error(`waited ${ms} ms in the page for: ${String(fn).slice(0, 200)}`);
  return value;
}
