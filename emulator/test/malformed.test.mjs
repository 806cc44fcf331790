// Malformed requests of every shape get a 4xx in the service's error shape; the server keeps serving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator, WAREHOUSE } from './helpers.mjs';

let emu;
let sid;
before(async () => {
  emu = await startEmulator();
  sid = await emu.createSession();
});
after(async () => { await emu.stop(); });

test('malformed statement requests', async () => {
  const base = () => ({ warehouse_id: WAREHOUSE, session_id: sid, statement: 'SELECT 1' });
  const bodies = [
    'null', '[]', '"text"', '123', '{', '{"statement": "SELECT 1",}', '['.repeat(5000) + ']'.repeat(5000),
    { ...base(), statement: 123 }, { ...base(), statement: '   ' }, { ...base(), parameters: 'x' },
    { ...base(), parameters: [null] }, { ...base(), parameters: [{ ordinal: 1.5, type: 'INT', value: '1' }] },
    { ...base(), parameters: [{ name: 1, type: 'INT' }] }, { ...base(), parameters: [{ ordinal: 1, type: 5 }] },
    { ...base(), parameters: [{ ordinal: 1, type: 'INT', value: '1', extra: true }] },
    { ...base(), query_tags: [{}] }, { ...base(), query_tags: 'tag' }, { ...base(), session_version: {} },
    { ...base(), session_version: 3 }, { ...base(), row_limit: 1.5 }, { ...base(), disposition: 'SOMEWHERE' },
    { ...base(), on_wait_timeout: 'WAIT' }, { ...base(), result_compression: 'GZIP' }, { ...base(), wait_timeout: 'soon' },
    { ...base(), warehouse_id: 'other' }, { ...base(), warehouse_id: undefined }, { ...base(), session_id: 42 },
  ];
  for (const body of bodies) {
    const r = await emu.request('POST', '/api/2.0/sql/statements', body);
    const shown = typeof body === 'string' ? body.slice(0, 40) : JSON.stringify(body);
    assert.ok(r.status >= 400 && r.status < 500, `${shown}: ${r.status} ${r.text}`);
    assert.equal(typeof r.json.error_code, 'string', shown);
    assert.equal(typeof r.json.message, 'string', shown);
  }
});

test('statements that fail inside the engine come back FAILED, not as HTTP errors', async () => {
  const cases = [
    ['SELECT ?', [{ ordinal: 2, type: 'INT', value: '1' }]],
    ['SELECT ?', [{ ordinal: 1, type: 'GEOGRAPHY(4326)', value: 'POINT(1 2)' }]],
    ['SELECT ?, :x', [{ ordinal: 1, type: 'INT', value: '1' }, { name: 'x', type: 'INT', value: '2' }]],
    ['SELECT ?', [{ ordinal: 1, type: 'DECIMAL(5,9)', value: '1' }]],
    ['SELECT 1; SELEC 2', []],
    ["SELECT '\u0000'", []],
  ];
  for (const [sql, parameters] of cases) {
    const r = await emu.execute(sid, sql, { parameters });
    assert.equal(r.status, 200, sql);
    assert.equal(r.json.status.state, 'FAILED', `${sql}: ${r.text}`);
    assert.match(r.json.status.sql_state, /^[0-9A-Z]{5}$/);
  }
  assert.equal((await emu.execute(sid, 'SELECT 1 AS ok')).json.status.state, 'SUCCEEDED');
});

test('huge sleeps are clamped and still cancellable', async () => {
  const r = await emu.execute(sid, 'SELECT SLEEP(99999999999)', { wait_timeout: '0s' });
  await new Promise((res) => setTimeout(res, 50));
  assert.equal((await emu.status(r.json.statement_id)).json.status.state, 'RUNNING');
  await emu.request('POST', `/api/2.0/sql/statements/${r.json.statement_id}/cancel`);
  assert.equal((await emu.status(r.json.statement_id)).json.status.state, 'CANCELED');
});
