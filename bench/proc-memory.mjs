// Memory and CPU of a process and everything it started, read from /proc: the web
// and network processes count with the app that spawned them.
import { readFileSync, readdirSync } from 'node:fs';

/** The pid and every descendant of it that is running now. */
export function descendants(pid) {
  const children = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(e));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all;
}

/**
 * PSS, RSS and anonymous memory (resident pages backed by no file, which other processes' use of the
 * same libraries does not move) in KiB, each summed over the process tree, or over the processes of
 * it that `counts(pid)` picks.
 */
export function memoryKiB(pid, counts = () => true) {
  let pss = 0;
  let rss = 0;
  let anon = 0;
  for (const p of descendants(pid).filter(counts)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
      anon += Number(/^Anonymous:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch { /* gone */ }
  }
  return { pss, rss, anon };
}

/** Milliseconds of CPU (user and system) used so far by a process and everything it started, or the part of it `counts(pid)` picks. */
export function cpuMs(pid, counts = () => true) {
  let ticks = 0;
  for (const p of descendants(pid).filter(counts)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone */ }
  }
  return ticks * 10; // clock ticks at 100 Hz
}

/** The process's own command name, '' once it is gone. */
export function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** Chromium's kind of process from its command line: 'renderer', 'gpu-process', 'utility' and so on, 'browser' without a type, '' once it is gone. */
export function chromiumKindOf(pid) {
  try {
    // The zygote's children rewrite their command line as one text with spaces.
    const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return /(?:^|[\s\0])--type=([^\s\0]+)/.exec(line)?.[1] ?? 'browser';
  } catch {
    return '';
  }
}

/** Every thread of a process: {tid, name, ms} with ms its CPU (user and system) so far; [] once it is gone. */
export function threadsOf(pid) {
  const out = [];
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.push({ tid: Number(tid), name, ms: (Number(fields[11]) + Number(fields[12])) * 10 });
    } catch { /* gone */ }
  }
  return out;
}
