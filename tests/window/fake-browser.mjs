// A stand-in for the system browser, started by the app as its opener
// (BRIMVALE_OPENER) with the address to open. It does what a person's
// browser does on the local web service's provider page: loads it, submits
// its form with an e-mail address, and submits the page that comes back,
// which posts the outcome to the app's loopback callback.
//
// Steered through files in FAKE_BROWSER_DIR: every address opened is
// appended to `opened.log`; `mode` is "continue" (default) or "hold" (wait
// for a file `release` before submitting); `email` names the account; the
// callback's answer status is appended to `posted.log`.
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../helpers/wait.mjs';

const dir = process.env.FAKE_BROWSER_DIR;
const address = process.argv[2];
const read = (name, fallback) => {
  try {
    return fs.readFileSync(path.join(dir, name), 'utf8').trim() || fallback;
  } catch {
    return fallback;
  }
};
const log = (name, line) => fs.appendFileSync(path.join(dir, name), `${line}\n`);

const unescape = (s) =>
  s.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[e]);

/** The first form of a page: its action and its hidden fields. */
function formOf(html) {
  const form = /<form[^>]*action="([^"]*)"[^>]*>([\s\S]*?)<\/form>/.exec(html);
  if (!form) throw new Error(`no form in: ${html.slice(0, 200)}`);
  const fields = {};
  for (const m of form[2].matchAll(/<input type="hidden" name="([^"]*)" value="([^"]*)">/g)) fields[unescape(m[1])] = unescape(m[2]);
  return { action: unescape(form[1]), fields };
}

async function submit(action, fields) {
  return fetch(action, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
  });
}

log('opened.log', address);
const mode = read('mode', 'continue');
try {
  const page = await (await fetch(address)).text();
  const provider = formOf(page);
  if (mode === 'hold') {
    const until = Date.now() + 60_000;
    while (!fs.existsSync(path.join(dir, 'release')) && Date.now() < until) await sleep(50);
  }
  const email = read('email', 'social@example.com');
  const answer = await submit(new URL(provider.action, address).href, { ...provider.fields, email, full_name: 'Sol Social', action: 'continue' });
  const back = formOf(await answer.text());
  const posted = await submit(back.action, back.fields);
  log('posted.log', `${posted.status} ${back.action}`);
} catch (err) {
  log('posted.log', `failed ${err.message}`);
}
