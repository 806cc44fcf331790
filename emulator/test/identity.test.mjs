import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { startEmulator, WAREHOUSE } from './helpers.mjs';
import { foreignJwt } from '../src/identity.mjs';

let emu;
before(async () => { emu = await startEmulator(); });
after(async () => { await emu.stop(); });
beforeEach(async () => { await emu.control('POST', 'reset'); });

const b64url = (x) => Buffer.from(x).toString('base64url');

async function form(path, fields, headers = {}) {
  const res = await fetch(emu.url + path, {
    method: 'POST', body: new URLSearchParams(fields).toString(),
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...headers },
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, headers: res.headers, json, text };
}

const basic = (id, secret) => ({ Authorization: `Basic ${Buffer.from(`${id}:${secret}`).toString('base64')}` });

async function warehouseAccepts(token, extra = {}) {
  const res = await fetch(`${emu.url}/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, {
    method: 'POST', body: '{}', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...extra },
  });
  await res.text();
  return res.status === 200;
}

test('discovery names the authorize and token endpoints', async () => {
  const r = await emu.request('GET', '/oidc/.well-known/oauth-authorization-server');
  assert.equal(r.json.token_endpoint, `${emu.url}/oidc/v1/token`);
  assert.equal(r.json.authorization_endpoint, `${emu.url}/oidc/v1/authorize`);
});

test('client credentials: a good secret gives a token the warehouse accepts; a wrong one is invalid_client', async () => {
  const ok = await form('/oidc/v1/token', { grant_type: 'client_credentials', scope: 'all-apis' },
    basic('emulator-client', 'emulator-secret'));
  assert.equal(ok.status, 200);
  assert.equal(ok.json.expires_in, 3600);
  assert.ok(await warehouseAccepts(ok.json.access_token));
  assert.ok(await warehouseAccepts(emu.token), 'the static token still works');
  const bad = await form('/oidc/v1/token', { grant_type: 'client_credentials' }, basic('emulator-client', 'nope'));
  assert.equal(bad.status, 401);
  assert.equal(bad.json.error, 'invalid_client');
  assert.ok(!bad.text.includes('nope'));
  const { counters } = await emu.control('GET', 'identity');
  assert.equal(counters.client_credentials, 2);
});

test('switches: short lifetimes expire tokens, wrong content type, error bodies', async () => {
  await emu.control('POST', 'identity', { tokenLifetimeSeconds: 1, tokenContentType: 'text/plain' });
  const r = await form('/oidc/v1/token', { grant_type: 'client_credentials' }, basic('emulator-client', 'emulator-secret'));
  assert.equal(r.headers.get('content-type'), 'text/plain');
  await new Promise((done) => setTimeout(done, 1100));
  assert.ok(!(await warehouseAccepts(r.json.access_token)));
  await emu.control('POST', 'identity', { tokenError: { status: 503, body: { error: 'temporarily_unavailable' } } });
  const e = await form('/oidc/v1/token', { grant_type: 'client_credentials' }, basic('emulator-client', 'emulator-secret'));
  assert.equal(e.status, 503);
  assert.equal(e.json.error, 'temporarily_unavailable');
});

const ALGS = [
  ['RS256', { type: 'rsa', opts: { modulusLength: 2048 } }, { hash: 'sha256' }],
  ['PS384', { type: 'rsa', opts: { modulusLength: 2048 } }, { hash: 'sha384', pss: 48 }],
  ['ES256', { type: 'ec', opts: { namedCurve: 'prime256v1' } }, { hash: 'sha256', ec: true }],
  ['ES384', { type: 'ec', opts: { namedCurve: 'secp384r1' } }, { hash: 'sha384', ec: true }],
];

for (const [alg, keySpec, signSpec] of ALGS) {
  test(`jwt-bearer client assertion ${alg}: signature and claims are verified`, async () => {
    const { privateKey, publicKey } = generateKeyPairSync(keySpec.type, keySpec.opts);
    await emu.control('POST', 'identity', {
      jwtClients: { 'jwt-client': { kid: 'k1', publicKey: publicKey.export({ type: 'spki', format: 'pem' }) } },
    });
    const audience = `${emu.url}/oidc/v1/token`;
    const assertion = (claims, kid = 'k1') => {
      const input = `${b64url(JSON.stringify({ typ: 'JWT', alg, kid }))}.${b64url(JSON.stringify(claims))}`;
      const options = { key: privateKey };
      if (signSpec.ec) options.dsaEncoding = 'ieee-p1363';
      if (signSpec.pss) Object.assign(options, { padding: 6, saltLength: signSpec.pss });
      return `${input}.${b64url(sign(signSpec.hash, Buffer.from(input), options))}`;
    };
    const now = Math.floor(Date.now() / 1000);
    const claims = () => ({ iss: 'jwt-client', sub: 'jwt-client', aud: audience, jti: randomBytes(16).toString('hex'),
      iat: now, exp: now + 300 });
    const send = (a) => form('/oidc/v1/token', { grant_type: 'client_credentials',
      client_assertion_type: 'urn:ietf:params:oauth:client-assertion-type:jwt-bearer', client_assertion: a });
    const good = claims();
    const ok = await send(assertion(good));
    assert.equal(ok.status, 200, ok.text);
    assert.ok(await warehouseAccepts(ok.json.access_token));
    assert.equal((await send(assertion(good))).status, 401, 'a jti is single use');
    assert.equal((await send(assertion({ ...claims(), aud: 'https://elsewhere/token' }))).status, 401);
    assert.equal((await send(assertion({ ...claims(), exp: now - 1 }))).status, 401);
    assert.equal((await send(assertion(claims(), 'other-kid'))).status, 401);
    const tampered = assertion(claims()).replace(/\.[^.]+\./, `.${b64url(JSON.stringify({ ...claims(), sub: 'x' }))}.`);
    assert.equal((await send(tampered)).status, 401);
  });
}

test('authorize redirects to the loopback with a code that needs the S256 verifier, then refresh', async () => {
  const verifier = b64url(randomBytes(32));
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://localhost:8030';
  const q = new URLSearchParams({ response_type: 'code', client_id: 'quorvantel-sql-connector', state: 'st-1',
    code_challenge: challenge, code_challenge_method: 'S256', redirect_uri: redirect, scope: 'sql offline_access' });
  const res = await fetch(`${emu.url}/oidc/v1/authorize?${q}`, { redirect: 'manual' });
  assert.equal(res.status, 302);
  const location = new URL(res.headers.get('location'));
  assert.equal(location.origin, redirect);
  assert.equal(location.searchParams.get('state'), 'st-1');
  const code = location.searchParams.get('code');
  const exchange = (v) => form('/oidc/v1/token', { grant_type: 'authorization_code', code, code_verifier: v,
    client_id: 'quorvantel-sql-connector', redirect_uri: redirect });
  assert.equal((await exchange('wrong-verifier')).status, 400);
  const res2 = await fetch(`${emu.url}/oidc/v1/authorize?${q}`, { redirect: 'manual' });
  const code2 = new URL(res2.headers.get('location')).searchParams.get('code');
  const ok = await form('/oidc/v1/token', { grant_type: 'authorization_code', code: code2, code_verifier: verifier,
    client_id: 'quorvantel-sql-connector', redirect_uri: redirect });
  assert.equal(ok.status, 200, ok.text);
  assert.ok(ok.json.refresh_token);
  const refreshed = await form('/oidc/v1/token', { grant_type: 'refresh_token', refresh_token: ok.json.refresh_token,
    client_id: 'quorvantel-sql-connector' });
  assert.equal(refreshed.status, 200);
  assert.ok(await warehouseAccepts(refreshed.json.access_token));
  await emu.control('POST', 'identity', { refreshTokensRevoked: true });
  const revoked = await form('/oidc/v1/token', { grant_type: 'refresh_token', refresh_token: ok.json.refresh_token,
    client_id: 'quorvantel-sql-connector' });
  assert.equal(revoked.json.error, 'invalid_grant');
  const { counters } = await emu.control('GET', 'identity');
  assert.equal(counters.authorize, 2);
  assert.equal(counters.authorization_code, 2);
  assert.equal(counters.refresh_token, 2);
});

test('authorize refuses non-loopback redirects and can be switched to deny', async () => {
  const q = (redirect) => new URLSearchParams({ response_type: 'code', client_id: 'quorvantel-sql-connector', state: 's',
    code_challenge: 'a'.repeat(43), code_challenge_method: 'S256', redirect_uri: redirect });
  const far = await fetch(`${emu.url}/oidc/v1/authorize?${q('https://evil.example/cb')}`, { redirect: 'manual' });
  assert.equal(far.status, 400);
  await emu.control('POST', 'identity', { authorizeError: { error: 'access_denied', error_description: 'User denied' } });
  const denied = await fetch(`${emu.url}/oidc/v1/authorize?${q('http://localhost:8031')}`, { redirect: 'manual' });
  const location = new URL(denied.headers.get('location'));
  assert.equal(location.searchParams.get('error'), 'access_denied');
  assert.equal(location.searchParams.get('code'), null);
});

test('token exchange accepts JWTs of trusted issuers only', async () => {
  const jwt = foreignJwt('https://idp.example', 'alice');
  const send = () => form('/oidc/v1/token', { grant_type: 'urn:ietf:params:oauth:grant-type:jwt-bearer', assertion: jwt,
    scope: 'sql', return_original_token_if_authenticated: 'true' });
  assert.equal((await send()).status, 400);
  await emu.control('POST', 'identity', { federationIssuers: ['https://idp.example'] });
  const ok = await send();
  assert.equal(ok.status, 200);
  assert.ok(await warehouseAccepts(ok.json.access_token));
  assert.ok(!(await warehouseAccepts(jwt)));
});

test('Azure-style authority: tenant probe, v2.0 workspace token, v1.0 management token', async () => {
  const probe = await fetch(`${emu.url}/aad/auth`, { redirect: 'manual' });
  assert.equal(probe.status, 302);
  assert.match(probe.headers.get('location'), /\/emulator-tenant\/oauth2\/authorize/);
  const data = await form('/emulator-tenant/oauth2/v2.0/token', { grant_type: 'client_credentials', scope: 'x/.default' },
    basic('emulator-client', 'emulator-secret'));
  assert.equal(data.status, 200);
  const mgmt = await form('/emulator-tenant/oauth2/token', { grant_type: 'client_credentials', client_id: 'emulator-client',
    client_secret: 'emulator-secret', resource: 'https://management.core.windows.net/' });
  assert.equal(mgmt.status, 200);
  assert.equal(typeof mgmt.json.expires_in, 'string');
  assert.ok(await warehouseAccepts(data.json.access_token, { 'X-Quorvantel-Azure-SP-Management-Token': mgmt.json.access_token }));
  assert.ok(!(await warehouseAccepts(data.json.access_token, { 'X-Quorvantel-Azure-SP-Management-Token': 'forged' })));
  assert.ok(!(await warehouseAccepts(mgmt.json.access_token)), 'a management token is no workspace token');
  assert.equal((await form('/other-tenant/oauth2/v2.0/token', { grant_type: 'client_credentials' },
    basic('emulator-client', 'emulator-secret'))).status, 400);
});
