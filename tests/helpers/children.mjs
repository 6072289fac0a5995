// The processes a test file starts (the web service, Xvfb, the WebDriver
// server and the app under it) each run in a process group of their own, and
// every group still running is ended with SIGKILL when the file's process ends,
// however it ends: its tests done (scripts/test runs node --test with
// --test-force-exit, so open handles of a timed-out test do not keep it
// alive), a signal, or the file's deadline. A test that hangs then fails its
// file, and never holds the whole run or leaves a process behind.
import { spawn } from 'node:child_process';

/**
 * How long one test file may run in all before it is ended with everything
 * it started; BRIMVALE_TEST_FILE_MS overrides (a fixture passes a small one).
 */
export const FILE_DEADLINE_MS = Number(process.env.BRIMVALE_TEST_FILE_MS) > 0
  ? Number(process.env.BRIMVALE_TEST_FILE_MS) : 1_800_000;

const groups = new Set();

/** Sends `signal` to the process group led by `pid`; a group already gone is no fault. */
export function signalGroup(pid, signal = 'SIGKILL') {
  if (!(pid > 0)) return;
  try { process.kill(-pid, signal); } catch { /* already gone */ }
}

/** Ends every group this file started and still holds. Synchronous, so it runs on process exit. */
export function endAllGroups() {
  for (const pid of groups) signalGroup(pid);
  groups.clear();
}

let watching = false;
/**
 * Makes the file's process end, with every group it holds, on SIGTERM, SIGINT
 * or SIGHUP (Playwright's own handler closes its browsers but leaves the
 * process running, and the runner would wait on it for good) and at its
 * deadline. Once per process; spawnGroup calls it itself.
 */
export function watchFileEnd() {
  if (watching) return;
  watching = true;
  process.once('exit', endAllGroups);
  for (const [signal, code] of [['SIGTERM', 143], ['SIGINT', 130], ['SIGHUP', 129]]) {
    process.once(signal, () => {
      endAllGroups();
      process.exit(code);
    });
  }
  const deadline = setTimeout(() => {
    process.stderr.write(`test file ${process.argv[1] ?? ''} ran past ${FILE_DEADLINE_MS} ms: ending it and what it started\n`);
    endAllGroups();
    process.exit(1);
  }, FILE_DEADLINE_MS);
  deadline.unref();
}

/**
 * spawn() with the child leading a process group of its own, remembered
 * while the child runs so that the file's end takes it along. When the child
 * ends, whatever it started in its group is ended too.
 */
export function spawnGroup(command, args = [], options = {}) {
  watchFileEnd();
  const child = spawn(command, args, { ...options, detached: true });
  const { pid } = child;
  if (pid) {
    groups.add(pid);
    child.once('exit', () => {
      signalGroup(pid);
      groups.delete(pid);
    });
  }
  return child;
}

/** Sends `signal` (SIGKILL by default) to the group `child` leads; nothing for a child that never started. */
export function releaseGroup(child, signal = 'SIGKILL') {
  if (child?.pid) signalGroup(child.pid, signal);
}
