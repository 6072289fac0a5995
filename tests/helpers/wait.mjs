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
