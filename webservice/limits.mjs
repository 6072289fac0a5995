// Counts of events per key over a sliding window, for the limits on asking
// for e-mail codes and on guessing them, and on wrong passwords; and counts
// of the collaboration sockets open at once. Kept in memory: a restart
// forgets them, which only an administrator of this stand-in can cause.

/** At most `max` events per key within `windowMs`; `now` is injectable for tests. */
export class WindowLimit {
  constructor({ max, windowMs, now = Date.now }) {
    this.max = max;
    this.windowMs = windowMs;
    this.now = now;
    this.events = new Map(); // key -> times, oldest first
    this.sweepAt = 0;
  }

  recent(key) {
    const times = this.events.get(key);
    if (!times) return [];
    const since = this.now() - this.windowMs;
    while (times.length && times[0] <= since) times.shift();
    if (!times.length) this.events.delete(key);
    return times;
  }

  /** True while `key` has room for one more event. */
  allows(key) {
    return this.recent(key).length < this.max;
  }

  /** Counts one event for `key`. */
  add(key) {
    const times = this.recent(key);
    if (!times.length) this.events.set(key, times);
    times.push(this.now());
    this.sweep();
  }

  /** Forgets every event of `key`. */
  reset(key) {
    this.events.delete(key);
  }

  /** Takes back the latest event of `key` (one counted ahead that turned out not to count). */
  takeBack(key) {
    const times = this.events.get(key);
    times?.pop();
    if (times?.length === 0) this.events.delete(key);
  }

  // Keys nobody used for a whole window are forgotten, so the map stays as small as the traffic.
  sweep() {
    const t = this.now();
    if (t < this.sweepAt) return;
    this.sweepAt = t + this.windowMs;
    for (const key of [...this.events.keys()]) this.recent(key);
  }
}

const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

/** The default counts: per account (e-mail address) and per client (network address). */
export const CODE_LIMITS = Object.freeze({
  codeRequestsPerAccount: 5, // per hour
  codeRequestsPerClient: 30, // per hour
  wrongCodesPerAccount: 10, // per day: about 3,650 guesses a year at a million codes
  wrongCodesPerClient: 50, // per hour
});

/**
 * The four limits of one service. `request(email, client)` and
 * `guess(email, client)` throw nothing: they answer whether the step may go on,
 * and the caller counts a sent code with `requested` and a wrong one with `wrong`.
 */
export class CodeLimits {
  constructor(counts = CODE_LIMITS, now = Date.now) {
    const c = { ...CODE_LIMITS, ...counts };
    this.requestsByAccount = new WindowLimit({ max: c.codeRequestsPerAccount, windowMs: HOUR, now });
    this.requestsByClient = new WindowLimit({ max: c.codeRequestsPerClient, windowMs: HOUR, now });
    this.wrongByAccount = new WindowLimit({ max: c.wrongCodesPerAccount, windowMs: DAY, now });
    this.wrongByClient = new WindowLimit({ max: c.wrongCodesPerClient, windowMs: HOUR, now });
  }

  mayRequest(email, client) {
    return this.requestsByAccount.allows(email) && this.requestsByClient.allows(client);
  }

  requested(email, client) {
    this.requestsByAccount.add(email);
    this.requestsByClient.add(client);
  }

  mayGuess(email, client) {
    return this.wrongByAccount.allows(email) && this.wrongByClient.allows(client);
  }

  wrong(email, client) {
    this.wrongByAccount.add(email);
    this.wrongByClient.add(client);
  }
}

/** The default counts of wrong passwords within SIGN_IN_WINDOW_MS: per account (e-mail address) and per client. */
export const SIGN_IN_LIMITS = Object.freeze({
  wrongPasswordsPerAccount: 10,
  wrongPasswordsPerClient: 50,
});
export const SIGN_IN_WINDOW_MS = 15 * 60 * 1000;

/**
 * Wrong passwords per account and per client. A try is counted before the
 * password is checked, so tries sent all at once count too; a right one is
 * taken back, and clears the account's count.
 */
export class SignInLimits {
  constructor(counts = SIGN_IN_LIMITS, now = Date.now) {
    const c = { ...SIGN_IN_LIMITS, ...counts };
    this.byAccount = new WindowLimit({ max: c.wrongPasswordsPerAccount, windowMs: SIGN_IN_WINDOW_MS, now });
    this.byClient = new WindowLimit({ max: c.wrongPasswordsPerClient, windowMs: SIGN_IN_WINDOW_MS, now });
  }

  /** Counts a try and answers true, or answers false (counting nothing) when either limit is reached. */
  tryOnce(email, client) {
    if (!this.byAccount.allows(email) || !this.byClient.allows(client)) return false;
    this.byAccount.add(email);
    this.byClient.add(client);
    return true;
  }

  /** The try turned out right: it does not count, and the account starts afresh. */
  succeeded(email, client) {
    this.byAccount.reset(email);
    this.byClient.takeBack(client);
  }
}

/**
 * Collaboration sockets open at once, per person and per client (network
 * address; every page on this computer shares 127.0.0.1). Each one holds a
 * file of the service's, so one account opening thousands would leave none
 * for anybody else. A person works with a few windows; tests and the
 * benchmark open some dozens.
 */
export const SOCKET_LIMITS = Object.freeze({
  socketsPerPerson: 64,
  socketsPerClient: 1024,
});

export const SOCKET_TEXTS = Object.freeze({
  person: 'This account has too many live connections open — close some Brimvale windows and try again',
  client: 'Too many live connections are open from this computer — close some Brimvale windows and try again',
});

/** Sockets open now per person and per client, against SOCKET_LIMITS. */
export class SocketLimits {
  constructor(counts = SOCKET_LIMITS) {
    const c = { ...SOCKET_LIMITS, ...counts };
    this.perPerson = c.socketsPerPerson;
    this.perClient = c.socketsPerClient;
    this.byPerson = new Map();
    this.byClient = new Map();
  }

  /** Why one more socket of `person` (null for a public link) from `client` may not open: a text of SOCKET_TEXTS, or null. */
  refusal(person, client) {
    if (person !== null && (this.byPerson.get(person) ?? 0) >= this.perPerson) return SOCKET_TEXTS.person;
    if ((this.byClient.get(client) ?? 0) >= this.perClient) return SOCKET_TEXTS.client;
    return null;
  }

  /** Counts a socket that opened. */
  opened(person, client) {
    if (person !== null) bump(this.byPerson, person, 1);
    bump(this.byClient, client, 1);
  }

  /** Counts a socket that `opened` counted as gone. */
  closed(person, client) {
    if (person !== null) bump(this.byPerson, person, -1);
    bump(this.byClient, client, -1);
  }
}

function bump(counts, key, by) {
  const n = (counts.get(key) ?? 0) + by;
  if (n > 0) counts.set(key, n);
  else counts.delete(key);
}

/** The address a request came from, IPv4 addresses mapped into IPv6 written plainly. */
export function clientOf(req) {
  const addr = req.socket?.remoteAddress ?? '';
  return addr.startsWith('::ffff:') ? addr.slice(7) : addr;
}
