#!/usr/bin/env node
// Command line of the local web service:
//   node webservice/server.mjs --port <port> --data <folder> [--host <addr>]
//        [--test-switches] [--print-codes] [--access-ttl <seconds>] [--feedback-per-day <n>]
//        [--max-body <bytes>] [--max-json-depth <n>] [--socket-buffer <bytes>]
//        [--close-grace <ms>] [--heartbeat <ms>] [--stall <ms>] [--doc-cache <bytes>]
//        [--code-limits <a>,<b>,<c>,<d>] [--sign-in-limits <a>,<b>] [--socket-limits <a>,<b>]
//        [--synchronous normal|full] [--journal-rows <n>]
// Port 0 picks a free port; the address is printed on standard output.
import path from 'node:path';
import { startService, DEFAULTS } from './app.mjs';

const USAGE =
  'usage: node webservice/server.mjs --port <port> --data <folder> [--host <addr>] ' +
  '[--test-switches] [--print-codes] [--access-ttl <seconds>] [--feedback-per-day <n>] [--max-body <bytes>] ' +
  '[--max-json-depth <n>] [--socket-buffer <bytes>] [--close-grace <ms>] [--heartbeat <ms>] [--stall <ms>] ' +
  '[--doc-cache <bytes>] [--code-limits <a>,<b>,<c>,<d>] [--sign-in-limits <a>,<b>] [--socket-limits <a>,<b>] ' +
  '[--synchronous normal|full] [--journal-rows <n>]';

function parseArgs(argv) {
  const opts = { ...DEFAULTS, dataDir: '.webservice-data' };
  const num = (v, min, max) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < min || n > max) throw new Error(`bad number: ${v}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--port': opts.port = num(value(), 0, 65535); break;
      case '--data': opts.dataDir = value(); break;
      case '--host': opts.host = value(); break;
      case '--test-switches': opts.testSwitches = true; break;
      case '--print-codes': opts.printCodes = true; break;
      case '--access-ttl': opts.accessTtlSeconds = num(value(), 1, 365 * 24 * 3600); break;
      case '--feedback-per-day': opts.feedbackPerDay = num(value(), 0, 1_000_000); break;
      case '--max-body': opts.maxBodyBytes = num(value(), 1024, 2 ** 31 - 1); break;
      case '--max-json-depth': opts.maxJsonDepth = num(value(), 2, 10_000); break;
      case '--socket-buffer': opts.socketBufferBytes = num(value(), 0, 2 ** 31 - 1); break;
      case '--close-grace': opts.closeGraceMs = num(value(), 0, 600_000); break;
      case '--heartbeat': opts.heartbeatMs = num(value(), 100, 3_600_000); break;
      case '--stall': opts.stallMs = num(value(), 0, 3_600_000); break;
      case '--doc-cache': opts.docCacheBytes = num(value(), 0, 2 ** 40); break;
      case '--journal-rows': opts.journalRows = num(value(), 1, 1_000_000); break;
      case '--code-limits': {
        // Codes asked for per address and per client (an hour), wrong codes per address (a day) and per client (an hour).
        const [a, b, c, d] = value().split(',').map((v) => num(v, 1, 1_000_000));
        if (d === undefined) throw new Error('--code-limits needs four numbers');
        opts.codeLimits = { codeRequestsPerAccount: a, codeRequestsPerClient: b, wrongCodesPerAccount: c, wrongCodesPerClient: d };
        break;
      }
      case '--sign-in-limits': {
        // Wrong passwords per account and per client within the sign-in window.
        const [a, b] = value().split(',').map((v) => num(v, 1, 1_000_000));
        if (b === undefined) throw new Error('--sign-in-limits needs two numbers');
        opts.signInLimits = { wrongPasswordsPerAccount: a, wrongPasswordsPerClient: b };
        break;
      }
      case '--socket-limits': {
        // Collaboration sockets open at once per person (a) and per client (b).
        const [a, b] = value().split(',').map((v) => num(v, 1, 1_000_000));
        if (b === undefined) throw new Error('--socket-limits needs two numbers');
        opts.socketLimits = { socketsPerPerson: a, socketsPerClient: b };
        break;
      }
      case '--synchronous': {
        const mode = value();
        if (mode !== 'normal' && mode !== 'full') throw new Error('--synchronous is normal or full');
        opts.synchronous = mode;
        break;
      }
      case '--help': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown argument: ${arg}`);
    }
  }
  opts.dataDir = path.resolve(opts.dataDir);
  return opts;
}

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (err) {
  console.error(`${err.message}\n${USAGE}`);
  process.exit(2);
}

// The data folder holds password hashes and the mail outbox: keep what the service creates private.
process.umask(0o077);
const service = await startService(opts).catch((err) => {
  console.error(`could not start the web service: ${err.message}`);
  process.exit(1);
});
console.log(`Brimvale web service listening on ${service.url}`);
if (opts.testSwitches) console.log('test switches are on (loopback only)');

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  service.close().then(() => process.exit(0));
  setTimeout(() => process.exit(0), 3000).unref();
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
