// HTTPS and mutual TLS with a throw-away CA made with openssl at test time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import https from 'node:https';
import path from 'node:path';
import { startEmulator, WAREHOUSE, TOKEN } from './helpers.mjs';

let dir;
const file = (name) => path.join(dir, name);

function openssl(...args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

before(() => {
  dir = mkdtempSync(path.join(tmpdir(), 'emulator-tls-'));
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Emulator Test CA',
    '-keyout', file('ca.key'), '-out', file('ca.pem'));
  writeFileSync(file('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', file('server.key'), '-out', file('server.csr'));
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem'));
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=test client', '-keyout', file('client.key'), '-out', file('client.csr'));
  openssl('x509', '-req', '-in', file('client.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-days', '2', '-out', file('client.pem'));
});
after(() => rmSync(dir, { recursive: true, force: true }));

function get(url, options) {
  return new Promise((resolve, reject) => {
    const req = https.get(url, { headers: { Authorization: `Bearer ${TOKEN}` }, ...options }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
  });
}

test('HTTPS listener with a certificate from the test CA', async () => {
  const emu = await startEmulator(['--tls-cert', file('server.pem'), '--tls-key', file('server.key')]);
  try {
    assert.match(emu.url, /^https:\/\/127\.0\.0\.1:\d+$/);
    const ca = readFileSync(file('ca.pem'));
    const ok = await get(`${emu.url}/api/2.0/connector-service/feature-flags/ODBC/1`, { ca });
    assert.equal(ok.status, 200);
    await assert.rejects(get(`${emu.url}/_emulator/health`, {}), /self[- ]signed|unable to verify/i);
  } finally {
    await emu.stop();
  }
});

test('mutual TLS requires a client certificate from the CA', async () => {
  const emu = await startEmulator(['--tls-cert', file('server.pem'), '--tls-key', file('server.key'), '--client-ca', file('ca.pem')]);
  try {
    const ca = readFileSync(file('ca.pem'));
    await assert.rejects(get(`${emu.url}/_emulator/health`, { ca }));
    const withCert = await get(`${emu.url}/api/2.0/connector-service/feature-flags/ODBC/1`,
      { ca, cert: readFileSync(file('client.pem')), key: readFileSync(file('client.key')) });
    assert.equal(withCert.status, 200);
    // A certificate the CA did not sign is refused.
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=stranger',
      '-keyout', file('stranger.key'), '-out', file('stranger.pem'));
    await assert.rejects(get(`${emu.url}/_emulator/health`,
      { ca, cert: readFileSync(file('stranger.pem')), key: readFileSync(file('stranger.key')) }));
  } finally {
    await emu.stop();
  }
});

test('TLS options are checked at start', async () => {
  await assert.rejects(startEmulator(['--tls-cert', file('server.pem')]), /go together/);
  await assert.rejects(startEmulator(['--client-ca', file('ca.pem')]), /needs --tls-cert/);
  await assert.rejects(startEmulator(['--port', 'abc']), /whole number/);
  await assert.rejects(startEmulator(['--bogus']), /unknown option/);
  assert.ok(WAREHOUSE);
});
