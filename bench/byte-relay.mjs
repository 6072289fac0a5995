#!/usr/bin/env node
// The floor of a relay, for bench/collab-relay.mjs: a WebSocket server that
// forwards each text it receives, as the same bytes, to every other socket
// open on it and sends them back to the sender as its answer, and does
// nothing else (no parsing, no storing, no checks). Prints its address.
//
//   node bench/byte-relay.mjs
import http from 'node:http';
import { WebSocketServer } from 'ws';

const server = http.createServer((req, res) => res.writeHead(404).end());
const wss = new WebSocketServer({ server });
const room = new Set();
wss.on('connection', (ws) => {
  room.add(ws);
  ws.on('close', () => room.delete(ws));
  ws.on('message', (data, isBinary) => {
    for (const other of room) other.send(data, { binary: isBinary });
  });
});
server.listen(0, '127.0.0.1', () => console.log(`listening on ws://127.0.0.1:${server.address().port}`));
