#!/usr/bin/env node
// Local Quorvantel SQL warehouse emulator. Prints the bound URL as its first stdout line, then
// serves until SIGTERM/SIGINT, or until its standard input closes with --exit-on-stdin-close (so a
// test process that dies takes its emulator with it).
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { parseArgs } from './src/config.mjs';
import { Emulator } from './src/app.mjs';

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(2);
}

// A stray failure in one request must not take down the server the tests depend on.
process.on('unhandledRejection', (e) => process.stderr.write(`emulator: unhandled rejection: ${e?.stack ?? e}\n`));

const emulator = await Emulator.create(opts);
const handler = (req, res) => {
  emulator.handle(req, res).catch((e) => emulator.sendError(res, e));
};

let server;
if (opts.tlsCert) {
  let tls;
  try {
    tls = { cert: readFileSync(opts.tlsCert), key: readFileSync(opts.tlsKey) };
    if (opts.clientCa) Object.assign(tls, { ca: readFileSync(opts.clientCa), requestCert: true, rejectUnauthorized: true });
    server = https.createServer(tls, handler);
  } catch (e) {
    process.stderr.write(`cannot set up TLS: ${e.message}\n`);
    process.exit(2);
  }
} else {
  server = http.createServer(handler);
}
// Clients keep connections alive between polls; outlive their idle pools.
server.keepAliveTimeout = 65000;
server.headersTimeout = 66000;
server.requestTimeout = 0;
server.on('clientError', (err, socket) => {
  if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  else socket.destroy();
});

server.listen(opts.port, '127.0.0.1', () => {
  const { port } = server.address();
  emulator.baseUrl = `${opts.tlsCert ? 'https' : 'http'}://127.0.0.1:${port}`;
  process.stdout.write(`${emulator.baseUrl}\n`);
});

const stop = () => {
  server.close();
  server.closeAllConnections?.();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
if (opts.exitOnStdinClose) {
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
