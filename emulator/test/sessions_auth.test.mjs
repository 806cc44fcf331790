import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator, WAREHOUSE } from './helpers.mjs';

let emu;
before(async () => { emu = await startEmulator(); });
after(async () => { await emu.stop(); });

test('first stdout line is a loopback URL', () => {
  assert.match(emu.url, /^http:\/\/127\.0\.0\.1:\d+$/);
});

test('session create returns an id and a version; delete works on both routes', async () => {
  const r = await emu.request('POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`,
    { session_confs: { ansi_mode: 'true' }, execution_mode: 'FAST' });
  assert.equal(r.status, 200);
  assert.equal(typeof r.json.session_id, 'string');
  assert.equal(r.json.session_version.version_id, 1);
  assert.equal(r.headers.get('x-quorvantel-rt-session'), null);
  const del = await emu.request('DELETE', `/api/2.0/sql/sessions/${r.json.session_id}?warehouse_id=${WAREHOUSE}`);
  assert.equal(del.status, 200);
  const again = await emu.request('DELETE', `/api/2.0/sql/sessions/${r.json.session_id}?warehouse_id=${WAREHOUSE}`);
  assert.equal(again.status, 404);
  assert.equal(again.json.error_code, 'RESOURCE_DOES_NOT_EXIST');

  const sid = await emu.createSession();
  const routedDel = await emu.request('DELETE', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions/${sid}`);
  assert.equal(routedDel.status, 200);
});

test('session create honours catalog and schema and rejects unknown ones with 42704', async () => {
  const sid = await emu.createSession({ catalog: 'samples', schema: 'demo' });
  const r = await emu.execute(sid, 'SELECT CURRENT_CATALOG(), CURRENT_SCHEMA()');
  const { rows } = await emu.readAll(r.json);
  assert.deepEqual(Object.values(rows[0]), ['samples', 'demo']);
  for (const body of [{ catalog: 'nope' }, { catalog: 'samples', schema: 'nope' }]) {
    const bad = await emu.request('POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, body);
    assert.equal(bad.status, 400);
    assert.equal(bad.json.sql_state, '42704');
  }
});

test('routed sessions: header on create, statements under the session path', async () => {
  await emu.control('POST', 'config', { rtSession: true });
  try {
    const r = await emu.request('POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, { execution_mode: 'FAST' });
    assert.equal(r.headers.get('x-quorvantel-rt-session'), 'true');
    const base = `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions/${r.json.session_id}`;
    const ex = await emu.request('POST', `${base}/statements`,
      { statement: 'SELECT 1 AS one', disposition: 'INLINE_OR_EXTERNAL_LINKS', format: 'ARROW_STREAM' });
    assert.equal(ex.json.status.state, 'SUCCEEDED');
    const st = await emu.request('GET', `${base}/statements/${ex.json.statement_id}`);
    assert.equal(st.json.status.state, 'SUCCEEDED');
    assert.equal((await emu.request('DELETE', `${base}/statements/${ex.json.statement_id}`)).status, 200);
    assert.equal((await emu.request('DELETE', base)).status, 200);
  } finally {
    await emu.control('POST', 'config', { rtSession: false });
  }
});

test('bad requests get the service error shape, never a crash', async () => {
  const cases = [
    ['POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, '{"catalog":', 400, 'MALFORMED_REQUEST'],
    ['POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, { bogus: 1 }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, [1, 2], 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, { session_confs: { a: 1 } }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/warehouses/other/sessions', {}, 404, 'RESOURCE_DOES_NOT_EXIST'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE, statement: 'SELECT 1', row_limit: 'x' }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE, statement: 'SELECT 1', wait_timeout: '3s' }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE, statement: 'SELECT 1', format: 'CSV' }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE, statement: 'SELECT 1', parameters: [{ ordinal: 1, value: 3 }] }, 400, 'INVALID_PARAMETER_VALUE'],
    ['POST', '/api/2.0/sql/statements', { warehouse_id: WAREHOUSE, statement: 'SELECT 1', session_id: 'missing' }, 404, 'RESOURCE_DOES_NOT_EXIST'],
    ['GET', '/api/2.0/sql/statements/unknown-id', undefined, 404, 'RESOURCE_DOES_NOT_EXIST'],
    ['POST', '/api/2.0/sql/statements/unknown-id/cancel', undefined, 404, 'RESOURCE_DOES_NOT_EXIST'],
    ['GET', '/api/2.0/nothing', undefined, 404, 'ENDPOINT_NOT_FOUND'],
    ['GET', '/api/2.0/sql/statements/%E0%A4%A', undefined, 400, 'MALFORMED_REQUEST'],
    ['PUT', '/api/2.0/sql/statements', {}, 404, 'ENDPOINT_NOT_FOUND'],
    ['GET', '/api/2.0/sql/statements/..%2Fsessions%2Fx%3Fy', undefined, 404, 'RESOURCE_DOES_NOT_EXIST'],
  ];
  for (const [method, p, body, status, code] of cases) {
    const r = await emu.request(method, p, body);
    assert.equal(r.status, status, `${method} ${p} ${JSON.stringify(body)}: ${r.text}`);
    assert.equal(r.json.error_code, code);
    assert.equal(typeof r.json.message, 'string');
  }
  // Still serving afterwards.
  assert.equal((await emu.control('GET', 'health')).ok, true);
});

test('the bearer token is checked on every REST call', async () => {
  const saved = emu.token;
  try {
    for (const token of ['wrong', '']) {
      emu.token = token;
      for (const [m, p] of [['POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`], ['GET', '/api/2.0/sql/statements/x'],
        ['GET', '/api/2.0/connector-service/feature-flags/ODBC/1.0.0'], ['POST', '/telemetry-ext']]) {
        const r = await emu.request(m, p, m === 'POST' ? {} : undefined);
        assert.equal(r.status, 401, `${m} ${p}`);
        assert.equal(r.json.error_code, 'UNAUTHENTICATED');
      }
    }
  } finally {
    emu.token = saved;
  }
});

test('feature flags and telemetry are served and recorded', async () => {
  const ff = await emu.request('GET', '/api/2.0/connector-service/feature-flags/ODBC/0.1.0');
  assert.equal(ff.status, 200);
  assert.ok(Array.isArray(ff.json.flags));
  assert.equal(ff.json.ttl_seconds, 900);
  await emu.control('POST', 'config', { featureFlags: [{ name: 'x', value: '1' }], featureFlagsTtlSeconds: 5 });
  const ff2 = await emu.request('GET', '/api/2.0/connector-service/feature-flags/ODBC/0.1.0');
  assert.deepEqual(ff2.json, { flags: [{ name: 'x', value: '1' }], ttl_seconds: 5 });

  const t = await emu.request('POST', '/telemetry-ext', { uploadTime: 1, items: [], protoLogs: ['{"a":1}', '{"b":2}'] });
  assert.equal(t.status, 200);
  assert.equal(t.json.numProtoSuccess, 2);
  const unauth = await fetch(`${emu.url}/telemetry-unauth`, { method: 'POST', body: '{"uploadTime":1,"protoLogs":[]}' });
  assert.equal(unauth.status, 200);
  const recorded = await emu.control('GET', 'telemetry');
  assert.equal(recorded.batches.length, 2);
  assert.deepEqual(recorded.batches[0].body.protoLogs, ['{"a":1}', '{"b":2}']);
  assert.equal(recorded.batches[1].authenticated, false);
});
