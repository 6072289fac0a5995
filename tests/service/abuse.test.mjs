// The service attacked as an outsider, a hostile collaborator and a client
// that misbehaves on purpose would: each test does what the attacker does,
// over real HTTP and real sockets, with small limits passed to the service
// where the real ones would take long.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';

const update = (slices) => ({ type: 'doc_update', payload: { slices } });
const wsPath = (id, person) => `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(person.access_token)}`;
// The timer is cleared once the promise settles, so a finished test does not keep the file running.
const within = (promise, ms) => {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(false), ms)));
  return Promise.race([promise.then(() => true), late]).finally(() => clearTimeout(timer));
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function newProject(s, owner, name = 'Target') {
  return (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name } })).body.uuid;
}

async function share(s, id, owner, person, role) {
  const inv = await s.api('POST', `/v1/project/${id}/collaborators`, { token: owner.access_token, body: { email_address: person.email, role } });
  assert.equal(inv.status, 201);
  await s.api('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, { token: person.access_token, body: { status: 'Accepted' } });
  return inv.body.uuid;
}

const stored = async (s, id, owner) => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document.content;

test('an update nested 100,000 arrays deep is dropped; the service and the socket live on', async () => {
  const s = await startServer();
  try {
    // Any account will do: the attacker opens a socket to a project of their own.
    const attacker = await s.signUp('deep@example.com');
    const id = await newProject(s, attacker);
    const a = await s.socket(wsPath(id, attacker));
    const b = await s.socket(wsPath(id, attacker));
    const deep = '['.repeat(100_000) + ']'.repeat(100_000);
    a.ws.send(`{"type":"doc_update","payload":{"slices":{"nodes":${deep}}}}`);
    assert.ok(await within(a.flush(), 5000), 'the socket still answers a ping');
    assert.equal((await s.api('GET', '/v1/health')).status, 200, 'the service still answers');
    // The same socket still works, and the deep message reached nobody.
    const atB = b.next();
    a.send(update({ nextId: 5 }));
    const stored1 = { type: 'doc_update', payload: { slices: { nextId: 5 }, version: 1 } };
    assert.deepEqual(await atB, stored1);
    assert.deepEqual(b.received, [stored1]);
    assert.deepEqual(await stored(s, id, attacker), { nextId: 5 });
    await Promise.all([a.close(), b.close()]);
  } finally {
    await s.stop();
  }
});

test('asking for reset codes and guessing them is limited per address over time', async () => {
  // Four codes an hour per address, six wrong guesses a day per address; plenty per client.
  const s = await startServer({ args: ['--code-limits', '4,1000,6,1000'] });
  try {
    const victim = await s.signUp('victim@example.com'); // the sign-up's code was the first of four
    // The user id is public: anyone can look it up and ask for reset codes.
    const { user_id } = (await s.api('GET', `/v1/auth/user/${encodeURIComponent(victim.email)}`)).body;
    const ask = () => s.api('POST', '/v1/auth/forgot-password', { body: { user_id } });
    const guess = (code) => s.api('POST', '/v1/auth/verify-reset-code', { body: { user_id, validation_code: code } });
    const real = async () => (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(victim.email)}`)).body.code;
    const wrongFor = (code) => (code === '000000' ? '000001' : '000000');

    assert.equal((await ask()).status, 200);
    for (let i = 0; i < 3; i++) assert.equal((await guess(wrongFor(await real()))).status, 400);
    // A fresh code no longer gives fresh guesses.
    assert.equal((await ask()).status, 200);
    for (let i = 0; i < 3; i++) assert.equal((await guess(wrongFor(await real()))).status, 400);
    const right = await guess(await real());
    assert.equal(right.status, 429, 'even the right code is refused once the address has guessed wrong too often');
    assert.equal(right.body.message, 'Too many wrong codes — wait a while before trying again');

    assert.equal((await ask()).status, 200);
    const more = await ask();
    assert.equal(more.status, 429);
    assert.equal(more.body.message, 'Too many codes asked for — wait a while before asking again');
    // Another address is not held back by the victim's limits.
    const other = await s.signUp('bystander@example.com');
    assert.equal((await s.api('POST', '/v1/auth/forgot-password', { body: { user_id: other.user_id } })).status, 200);
  } finally {
    await s.stop();
  }
});

test('asking for codes and guessing them is limited per client across addresses', async () => {
  // Four codes an hour and three wrong guesses an hour per client; plenty per address.
  const s = await startServer({ args: ['--code-limits', '1000,4,1000,3'] });
  try {
    const [p, q] = [await s.signUp('p@example.com'), await s.signUp('q@example.com')]; // two codes asked for
    const ask = (who) => s.api('POST', '/v1/auth/forgot-password', { body: { user_id: who.user_id } });
    const guess = (who, code) => s.api('POST', '/v1/auth/verify-reset-code', { body: { user_id: who.user_id, validation_code: code } });
    const real = async (who) => (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(who.email)}`)).body.code;
    assert.equal((await ask(p)).status, 200);
    assert.equal((await ask(q)).status, 200);
    assert.equal((await ask(p)).status, 429, 'the client has asked for four codes this hour');
    const codeQ = await real(q);
    const wrongFor = (code) => (code === '000000' ? '000001' : '000000');
    assert.equal((await guess(p, wrongFor(await real(p)))).status, 400);
    assert.equal((await guess(p, wrongFor(await real(p)))).status, 400);
    assert.equal((await guess(q, wrongFor(codeQ))).status, 400);
    const r = await guess(q, codeQ);
    assert.equal(r.status, 429, 'the client has guessed wrong three times this hour, on any address');
    assert.equal(r.body.message, 'Too many wrong codes — wait a while before trying again');
  } finally {
    await s.stop();
  }
});

test('a second sign-up for an unverified address never sets the password the owner verifies', async () => {
  const s = await startServer();
  try {
    const orders = [['owner', 'intruder'], ['intruder', 'owner']];
    for (const [i, order] of orders.entries()) {
      const email = `mailbox${i}@example.com`;
      const password = { owner: 'owner-pass-1', intruder: 'intruder-pass-1' };
      const id = {};
      const code = {};
      for (const who of order) {
        const up = await s.api('POST', '/v1/auth/sign-up', {
          body: { full_name: who, email_address: email, password: password[who], confirm_password: password[who] },
        });
        assert.equal(up.status, 201);
        id[who] = up.body.user_id;
        code[who] = (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`)).body.code;
      }
      // Both codes land in the owner's mailbox; the intruder's verifies only the intruder's sign-up.
      if (code.intruder !== code.owner) {
        const crossed = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: id.owner, verification_code: code.intruder } });
        assert.equal(crossed.status, 400, order.join(' then '));
      }
      const done = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: id.owner, verification_code: code.owner } });
      assert.equal(done.status, 200, order.join(' then '));
      const signIn = (pw) => s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: email, password: pw } });
      assert.equal((await signIn(password.owner)).status, 200, order.join(' then '));
      assert.equal((await signIn(password.intruder)).status, 401, order.join(' then '));
      // The intruder's sign-up is void now that the address has its account.
      const late = await s.api('POST', '/v1/auth/validate-email', { body: { user_id: id.intruder, verification_code: code.intruder } });
      assert.equal(late.status, 409, order.join(' then '));
    }
  } finally {
    await s.stop();
  }
});

test('a collaborator removed or made a viewer cannot write on, and the socket goes within the grace', async () => {
  const s = await startServer({ args: ['--close-grace', '300'] });
  try {
    const owner = await s.signUp('boss@example.com');
    const cases = [
      ['removed', (id, rec) => s.api('DELETE', `/v1/project/${id}/collaborators/${rec}`, { token: owner.access_token })],
      ['made a viewer', (id, rec) => s.api('PUT', `/v1/project/${id}/collaborators/${rec}`, { token: owner.access_token, body: { role: 'Viewer' } })],
    ];
    for (const [i, [name, demote]] of cases.entries()) {
      const rogue = await s.signUp(`rogue${i}@example.com`);
      const id = await newProject(s, owner, name);
      const rec = await share(s, id, owner, rogue, 'Editor');
      const peer = await s.socket(wsPath(id, owner));
      const raw = await s.rawSocket(wsPath(id, rogue));
      const first = peer.next();
      raw.send(update({ apiBaseUrl: 'https://still-an-editor.example' }));
      await first;
      assert.equal((await demote(id, rec)).status, 200, name);
      // The rogue client ignores the close and keeps writing.
      for (let k = 1; k <= 20; k++) {
        raw.send(update({ nextMockId: k }));
        await pause(10);
      }
      await peer.flush();
      assert.equal(peer.received.length, 1, `${name}: nothing more reached the peer`);
      assert.deepEqual(await stored(s, id, owner), { apiBaseUrl: 'https://still-an-editor.example' }, name);
      raw.drain();
      assert.ok(await within(raw.ended, 3000), `${name}: the service cut the socket`);
      await peer.close();
    }
  } finally {
    await s.stop();
  }
});

test('ending a session closes its sockets, and what they send after is ignored', async () => {
  const s = await startServer({ args: ['--close-grace', '300'] });
  try {
    const cases = [
      ['sign-out', async (p) => s.api('POST', '/v1/auth/sign-out', { token: p.access_token, body: { refresh_token: p.refresh_token } })],
      ['password reset', async (p) => {
        await s.api('POST', '/v1/auth/forgot-password', { body: { user_id: p.user_id } });
        const code = (await s.call('GET', `/__test/last-code?email=${encodeURIComponent(p.email)}`)).body.code;
        const secret = (await s.api('POST', '/v1/auth/verify-reset-code', { body: { user_id: p.user_id, validation_code: code } })).body.secret_key;
        return s.api('POST', '/v1/auth/reset-password', {
          body: { user_id: p.user_id, secret_key: secret, new_password: 'fresh-pass-1', confirm_password: 'fresh-pass-1' },
        });
      }],
    ];
    for (const [i, [name, end]] of cases.entries()) {
      const person = await s.signUp(`session${i}@example.com`);
      const friend = await s.signUp(`friend${i}@example.com`);
      const id = await newProject(s, person, name);
      await share(s, id, person, friend, 'Editor');
      const peer = await s.socket(wsPath(id, friend));
      // A socket left open with the session's token (a stolen token, a forgotten window).
      const raw = await s.rawSocket(wsPath(id, person));
      assert.equal((await end(person)).status, 200, name);
      for (let k = 1; k <= 10; k++) {
        raw.send(update({ nextEnumId: k }));
        await pause(10);
      }
      await peer.flush();
      assert.deepEqual(peer.received, [], name);
      assert.deepEqual(await stored(s, id, friend), {}, name);
      raw.drain();
      assert.ok(await within(raw.ended, 3000), `${name}: the socket was closed`);
      await peer.close();
    }
  } finally {
    await s.stop();
  }
});

/**
 * Sends `count` updates of about 100 KB each (nextId 1..count), 20 at a time. A `reader` that
 * keeps up has each 20 before the next go: this process also reads for it, and a busy
 * machine could otherwise leave it behind too, where it rightly gets folded updates.
 */
async function flood(sender, count, reader) {
  const nodes = Array.from({ length: 400 }, (_, k) => ({ id: `n${k}`, name: 'x'.repeat(200) }));
  for (let k = 1; k <= count; k++) {
    sender.send(update({ nextId: k, nodes }));
    if (k % 20 === 0 || k === count) await (reader ? arrived(reader, k) : sender.flush());
  }
}

/** Resolves once `client` has received `count` messages (at once when it has). */
const arrived = (client, count) =>
  new Promise((resolve) => {
    const check = () => client.received.length >= count && (client.ws.off('message', check), resolve());
    client.ws.on('message', check);
    check();
  });

test('a public viewer that never reads is cut off; everyone else gets every update', async () => {
  // Room for one paced batch of 20 (about 2 MB), far below the 30 MB that follow.
  const s = await startServer({ args: ['--socket-buffer', String(3 * 1024 * 1024), '--stall', '500'] });
  try {
    const owner = await s.signUp('busy@example.com');
    const id = await newProject(s, owner);
    const link = (await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: true } })).body.public_token;
    // No account needed: a public link, and a client that never reads a byte.
    const mute = await s.rawSocket(`/api/v1/ws/public/${encodeURIComponent(link)}`);
    const reader = await s.socket(wsPath(id, owner));
    const sender = await s.socket(wsPath(id, owner));
    const UPDATES = 300; // about 30 MB in all, far past what the kernel buffers hold
    assert.ok(await within(flood(sender, UPDATES, reader), 60_000), 'the reader got every update');
    assert.deepEqual(reader.received.map((m) => m.payload.slices.nextId), Array.from({ length: UPDATES }, (_, k) => k + 1));
    // The service notices a stalled reader when the next update finds its queue unmoved,
    // so updates keep coming for a while (past the 500 ms stall) before the socket reads again.
    for (let k = 1; k <= 20; k++) {
      sender.send(update({ nextEnumId: k }));
      await pause(100);
    }
    mute.drain();
    assert.ok(await within(mute.ended, 5000), 'the silent socket was cut');
    assert.equal((await s.api('GET', '/v1/health')).status, 200);
    await Promise.all([reader.close(), sender.close()]);
  } finally {
    await s.stop();
  }
});

test('a public-link socket sending more than a small message is closed as it begins; an owner’s socket stores the same', async () => {
  const s = await startServer();
  try {
    const owner = await s.signUp('linked@example.com');
    const id = await newProject(s, owner);
    const link = (await s.api('POST', `/v1/project/${id}/public-link`, { token: owner.access_token, body: { enabled: true } })).body.public_token;
    // No account needed: whatever a public socket sends is thrown away, so the service need not hold it.
    const pub = await s.socket(`/api/v1/ws/public/${encodeURIComponent(link)}`);
    const large = { type: 'doc_update', payload: { ref: 1, slices: { apiBaseUrl: `https://${'x'.repeat(100 * 1024)}.example` } } };
    pub.send(large);
    // A ping after it is answered only when the message was read through.
    const outcome = new Promise((resolve) => {
      pub.ws.once('close', (code) => resolve({ closed: code }));
      pub.flush().then(() => resolve('still open'));
    });
    // Refused (1009), and cut at once, as every socket whose stream goes wrong is: the code may not arrive.
    const got = await outcome;
    assert.ok(got.closed === 1009 || got.closed === 1006, `the socket was closed: ${JSON.stringify(got)}`);
    const mine = await s.socket(wsPath(id, owner));
    mine.send(large);
    assert.equal((await mine.next()).type, 'doc_ack');
    assert.equal((await stored(s, id, owner)).apiBaseUrl, large.payload.slices.apiBaseUrl);
    await mine.close();
  } finally {
    await s.stop();
  }
});

test('a reader that falls behind skips to the latest value of each slice instead of queueing every update', async () => {
  const s = await startServer({ args: ['--socket-buffer', String(3 * 1024 * 1024)] });
  try {
    const owner = await s.signUp('slow@example.com');
    const id = await newProject(s, owner);
    const slow = await s.socket(wsPath(id, owner));
    const reader = await s.socket(wsPath(id, owner));
    const sender = await s.socket(wsPath(id, owner));
    slow.ws.pause(); // reads nothing for a while, as over a slow network
    const UPDATES = 300;
    assert.ok(await within(flood(sender, UPDATES, reader), 60_000), 'the reader got every update');
    assert.deepEqual(reader.received.map((m) => m.payload.slices.nextId), Array.from({ length: UPDATES }, (_, k) => k + 1));
    sender.send(update({ apiBaseUrl: 'https://last.example' }));
    const latest = new Promise((resolve) =>
      slow.ws.on('message', () => slow.received.at(-1).payload.slices.apiBaseUrl === 'https://last.example' && resolve()));
    slow.ws.resume();
    assert.ok(await within(latest, 60_000), 'the slow reader caught up');
    const seen = slow.received.filter((m) => m.payload.slices.nextId !== undefined).map((m) => m.payload.slices.nextId);
    assert.ok(seen.length < UPDATES, `only some updates were queued for it (${seen.length})`);
    assert.equal(seen.at(-1), UPDATES, 'it ends with the latest value');
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'in order');
    assert.equal(slow.ws.readyState, 1, 'and stays connected');
    await Promise.all([slow.close(), reader.close(), sender.close()]);
  } finally {
    await s.stop();
  }
});

test('wrong passwords are limited per account and per client; even the right one waits; a right one clears the account’s count', async () => {
  // Three wrong passwords per account, five per client, within the window.
  const s = await startServer({ args: ['--sign-in-limits', '3,5'] });
  try {
    const [target, other] = [await s.signUp('guessed@example.com'), await s.signUp('clean@example.com')];
    const signIn = (email, password) => s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: email, password } });
    const TOO_MANY = 'Too many wrong passwords — wait a while before trying again';

    // A right password clears the account's count: two wrong, one right, then three wrong before the limit.
    for (const pw of ['nope-1', 'nope-2']) assert.equal((await signIn(other.email, pw)).status, 401);
    assert.equal((await signIn(other.email, other.password)).status, 200);

    const steps = [
      ['wrong 1', target.email, 'guess-1', 401],
      ['wrong 2', target.email, 'guess-2', 401],
      ['wrong 3', target.email, 'guess-3', 401],
      ['wrong 4, past the account’s limit', target.email, 'guess-4', 429],
      ['the right password, past the limit', target.email, target.password, 429],
      // The other account's two wrong tries count for this client too: 2 + 3 = 5 reached.
      ['another address from the same client', 'someone-else@example.com', 'guess-5', 429],
    ];
    for (const [name, email, password, status] of steps) {
      const r = await signIn(email, password);
      assert.equal(r.status, status, name);
      if (status === 429) assert.equal(r.body.message, TOO_MANY, name);
    }
  } finally {
    await s.stop();
  }
});

test('guesses sent all at once are limited as well', async () => {
  const s = await startServer({ args: ['--sign-in-limits', '4,1000'] });
  try {
    const who = await s.signUp('burst@example.com');
    const all = await Promise.all(Array.from({ length: 12 }, (_, k) =>
      s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: who.email, password: `burst-${k}` } })));
    const statuses = all.map((r) => r.status).sort();
    assert.deepEqual(statuses, [...Array(4).fill(401), ...Array(8).fill(429)]);
  } finally {
    await s.stop();
  }
});

test('a reader that falls behind gets its own acknowledgement in its place among the updates it missed', async () => {
  const s = await startServer({ args: ['--socket-buffer', String(256 * 1024)] });
  try {
    const owner = await s.signUp('slow-sender@example.com');
    const id = await newProject(s, owner);
    const slow = await s.socket(wsPath(id, owner));
    const sender = await s.socket(wsPath(id, owner));
    slow.ws.pause(); // reads nothing for a while, yet sends
    await flood(sender, 60); // about 6 MB: far past its allowance
    slow.send({ type: 'doc_update', payload: { slices: { apiBaseUrl: 'https://slow.example' }, base: 0, ref: 1 } });
    for (let k = 1; k <= 5; k++) sender.send(update({ nextEnumId: k }));
    await sender.flush();
    const seen = () =>
      slow.received.some((m) => m.type === 'doc_ack') && slow.received.some((m) => m.payload?.slices?.nextEnumId === 5);
    const done = new Promise((resolve) => slow.ws.on('message', () => seen() && resolve()));
    slow.ws.resume();
    assert.ok(await within(done, 60_000), 'the slow reader caught up');
    const at = slow.received.findIndex((m) => m.type === 'doc_ack');
    assert.ok(at > 0, 'acknowledged, after some updates');
    const { version } = slow.received[at].payload;
    const versions = slow.received.filter((m) => m.type === 'doc_update').map((m) => m.payload.version);
    assert.deepEqual(versions, [...versions].sort((a, b) => a - b), 'updates in order');
    assert.ok(slow.received.slice(0, at).every((m) => m.payload.version < version), 'what came before was stored before');
    assert.ok(slow.received.slice(at + 1).every((m) => m.payload.version > version), 'what comes after was stored after');
    await Promise.all([slow.close(), sender.close()]);
  } finally {
    await s.stop();
  }
});
