// Runs the real app (a test build) under Xvfb for bench/mcp.sh, with a page
// that answers every tool call through desktopApi.core.invoke('tool_reply')
// the way the editor's tools do, and prints the bridge's port and token from
// the app's own mcp.json. The app stays until standard input closes.
import { startApp } from '../tests/helpers/window.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page side: a listener on the tool event that answers each call at once.
const PAGE = `
  const done = arguments[arguments.length - 1];
  window.desktopApi.event.listen('brimvale-tool', ({ payload }) => {
    const result = { ok: true, seq: payload.arguments && payload.arguments.seq, summary: 'Done.' };
    window.desktopApi.core.invoke('tool_reply', { id: payload.id, result });
  }).then(() => done(true));
`;

const app = await startApp(process.env.BRIMVALE_BINARY_FOR_APP ? { binary: process.env.BRIMVALE_BINARY_FOR_APP } : {});
try {
  let config = null;
  for (let i = 0; i < 100 && !config; i++) {
    config = await app.mcpConfig();
    if (!config) await sleep(100);
  }
  if (!config) throw new Error('the app wrote no mcp.json');
  // The sign-in page answers no tool events of its own: the listener above is the only page side.
  await app.navigate(new URL('/auth.html', await app.url()).href);
  await sleep(1000);
  if ((await app.execAsync(PAGE)) !== true) throw new Error('the page did not take the listener');
  const server = config.mcpServers.brimvale;
  const { args } = server;
  const port = args[args.indexOf('--port') + 1];
  // The token is on the command line, or in the server's environment where the app keeps it off the process list.
  const token = args.includes('--token')
    ? args[args.indexOf('--token') + 1]
    : Object.entries(server.env ?? {}).find(([name]) => /TOKEN/.test(name))?.[1];
  if (!token) throw new Error('mcp.json names no bridge token');
  console.log(`${port} ${token}`);
  process.stdin.resume();
  await new Promise((r) => process.stdin.once('end', r));
} finally {
  await app.close();
}
