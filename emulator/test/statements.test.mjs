import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator, plain } from './helpers.mjs';

let emu;
let sid;
before(async () => {
  emu = await startEmulator();
  sid = await emu.createSession();
});
after(async () => { await emu.stop(); });

async function rowsOf(sql, extra) {
  const r = await emu.execute(sid, sql, extra);
  assert.equal(r.json.status.state, 'SUCCEEDED', r.text);
  return { response: r.json, ...(await emu.readAll(r.json)) };
}

test('inline results carry the manifest schema and Arrow types the driver expects', async () => {
  const { response, tables, rows } = await rowsOf('SELECT * FROM samples.demo.all_types ORDER BY id');
  const m = response.manifest;
  assert.equal(m.format, 'ARROW_STREAM');
  assert.equal(m.result_compression, 'LZ4_FRAME');
  assert.equal(m.total_row_count, 4);
  assert.equal(m.total_chunk_count, 1);
  assert.equal(m.truncated, false);
  assert.equal(response.result.next_chunk_index, undefined);
  const byName = Object.fromEntries(m.schema.columns.map((c) => [c.name, c]));
  const expected = {
    id: ['INT', 'INT', 'Int32'], c_tinyint: ['TINYINT', 'TINYINT', 'Int8'], c_smallint: ['SMALLINT', 'SMALLINT', 'Int16'],
    c_bigint: ['BIGINT', 'BIGINT', 'Int64'], c_float: ['FLOAT', 'FLOAT', 'Float32'], c_double: ['DOUBLE', 'DOUBLE', 'Float64'],
    c_decimal: ['DECIMAL', 'DECIMAL(10,2)', 'Decimal[10e+2]'], c_wide_decimal: ['DECIMAL', 'DECIMAL(38,10)', 'Decimal[38e+10]'],
    c_string: ['STRING', 'STRING', 'Utf8'], c_binary: ['BINARY', 'BINARY', 'Binary'], c_boolean: ['BOOLEAN', 'BOOLEAN', 'Bool'],
    c_date: ['DATE', 'DATE', 'Date32<DAY>'], c_timestamp: ['TIMESTAMP', 'TIMESTAMP', 'Timestamp<MICROSECOND, Etc/UTC>'],
    c_timestamp_ntz: ['TIMESTAMP_NTZ', 'TIMESTAMP_NTZ', 'Timestamp<MICROSECOND>'],
    c_interval_ds: ['INTERVAL', 'INTERVAL DAY TO SECOND', 'Interval<DAY_TIME>'],
    c_interval_ym: ['INTERVAL', 'INTERVAL YEAR TO MONTH', 'Interval<YEAR_MONTH>'],
    c_array: ['ARRAY', 'ARRAY<INT>', 'List<Int32>'], c_struct: ['STRUCT', 'STRUCT<a: INT, b: STRING>', 'Struct<{a:Int32, b:Utf8}>'],
    c_map: ['MAP', 'MAP<STRING, INT>', 'Map<{key:Utf8, value:Int32}>'],
  };
  const fields = Object.fromEntries(tables[0].schema.fields.map((f) => [f.name, f]));
  for (const [name, [typeName, typeText, arrowType]] of Object.entries(expected)) {
    assert.equal(byName[name].type_name, typeName, name);
    assert.equal(byName[name].type_text, typeText, name);
    assert.equal(String(fields[name].type), arrowType, name);
  }
  assert.equal(byName.c_decimal.type_precision, 10);
  assert.equal(byName.c_decimal.type_scale, 2);
  assert.equal(byName.c_interval_ds.type_interval_type, 'DAY TO SECOND');
  assert.deepEqual(m.schema.columns.map((c) => c.position), [...Array(20).keys()]);
  assert.equal(fields.c_array.type.children[0].name, 'element');
  assert.equal(fields.c_map.type.children[0].name, 'entries');

  // Values: unicode, NULLs, extremes, time zones.
  assert.equal(rows[1].c_string, 'Grüße, 日本語 and 🎉');
  assert.equal(rows[1].c_bigint, -9223372036854775808n);
  const micros = tables[0].getChild('c_timestamp').data[0].values;
  assert.equal(micros[0], BigInt(Date.UTC(2024, 0, 15, 10, 30, 0)) * 1000n + 123456n);
  assert.equal(micros[1], BigInt(Date.UTC(2000, 0, 1, 7, 59, 59)) * 1000n + 999999n);
  assert.ok(Object.values(rows[3]).slice(1).every((v) => v === null));
  const decimals = tables[0].getChild('c_wide_decimal');
  assert.equal(decimals.get(0).toString(), '12345678901234567890123456780123456789');
  assert.equal(decimals.get(1).toString(), '-99999999999999999999999999999999999999');
});

test('uncompressed results when the client does not ask for LZ4 or LZ4 is switched off', async () => {
  const none = await rowsOf('SELECT 42 AS answer', { result_compression: undefined });
  assert.equal(none.response.manifest.result_compression, undefined);
  assert.equal(none.rows[0].answer, 42);
  await emu.control('POST', 'config', { lz4: false });
  try {
    const off = await rowsOf('SELECT 43 AS answer');
    assert.equal(off.response.manifest.result_compression, undefined);
    assert.equal(off.rows[0].answer, 43);
  } finally {
    await emu.control('POST', 'config', { lz4: true });
  }
});

test('driver statements: USE, CURRENT_CATALOG, autocommit, COMMIT, ROLLBACK', async () => {
  const s = await emu.createSession();
  const run = async (sql) => {
    const r = await emu.execute(s, sql);
    return r.json;
  };
  assert.equal((await run('USE CATALOG `samples`')).status.state, 'SUCCEEDED');
  const used = await run('USE SCHEMA `demo`');
  assert.equal(used.status.state, 'SUCCEEDED');
  assert.equal(used.status.session_version.version_id, 3);
  assert.equal(used.manifest.schema.column_count, 0);
  const cur = await emu.readAll(await run('SELECT CURRENT_CATALOG(), CURRENT_SCHEMA()'));
  assert.deepEqual(Object.values(cur.rows[0]), ['samples', 'demo']);
  for (const sql of ['USE CATALOG `no``pe`', 'USE SCHEMA `missing`']) {
    const bad = await run(sql);
    assert.equal(bad.status.state, 'FAILED');
    assert.equal(bad.status.sql_state, '42704');
    assert.match(bad.status.error.message, /SQLSTATE: 42704/);
  }
  assert.equal((await run('USE CATALOG `workspace`')).status.state, 'SUCCEEDED');
  assert.equal((await run('CREATE TABLE tx_t (a INT)')).status.state, 'SUCCEEDED');
  assert.equal((await run('SET AUTOCOMMIT = FALSE')).status.state, 'SUCCEEDED');
  await run('INSERT INTO tx_t VALUES (1)');
  assert.equal((await run('ROLLBACK')).status.state, 'SUCCEEDED');
  await run('INSERT INTO tx_t VALUES (2)');
  assert.equal((await run('COMMIT')).status.state, 'SUCCEEDED');
  assert.equal((await run('SET AUTOCOMMIT = TRUE')).status.state, 'SUCCEEDED');
  assert.equal((await run('COMMIT')).status.state, 'SUCCEEDED');
  assert.equal((await run('ROLLBACK')).status.state, 'SUCCEEDED');
  const all = await emu.readAll(await run('SELECT a FROM tx_t'));
  assert.deepEqual(all.rows.map((r) => r.a), [2]);
});

test('DESCRIBE QUERY answers two Utf8 columns of names and type texts', async () => {
  const { tables, rows } = await rowsOf('DESCRIBE QUERY SELECT customer_id, name, lifetime_value, [1] AS l FROM samples.demo.customers');
  assert.equal(String(tables[0].schema.fields[0].type), 'Utf8');
  assert.equal(String(tables[0].schema.fields[1].type), 'Utf8');
  assert.deepEqual(rows.map((r) => [r.col_name, r.data_type]),
    [['customer_id', 'INT'], ['name', 'STRING'], ['lifetime_value', 'DECIMAL(12,2)'], ['l', 'ARRAY<INT>']]);
  const bad = await emu.execute(sid, 'DESCRIBE QUERY SELECT * FROM nowhere');
  assert.equal(bad.json.status.sql_state, '42P01');
});

test('DML counts, DDL without columns, empty results and row_limit', async () => {
  await rowsOf('CREATE TABLE dml_t (a INT, b VARCHAR)');
  const ddl = await emu.execute(sid, 'CREATE TABLE dml_t2 (a INT)');
  assert.equal(ddl.json.manifest.schema.column_count, 0);
  assert.equal(ddl.json.manifest.total_chunk_count, 0);
  assert.equal(ddl.json.result, undefined);

  const ins = await rowsOf("INSERT INTO dml_t VALUES (1, 'a'), (2, 'b'), (3, NULL)");
  assert.deepEqual(ins.response.manifest.schema.columns.map((c) => [c.name, c.type_name]),
    [['num_affected_rows', 'BIGINT'], ['num_inserted_rows', 'BIGINT']]);
  assert.deepEqual(plain(ins.rows), [{ num_affected_rows: '3', num_inserted_rows: '3' }]);
  assert.equal(ins.response.status.num_modified_rows, undefined);
  const upd = await rowsOf('UPDATE dml_t SET b = NULL WHERE a >= 2');
  assert.deepEqual(plain(upd.rows), [{ num_affected_rows: '2' }]);
  await emu.control('POST', 'config', { modifiedRowsInStatus: true });
  const del = await rowsOf('DELETE FROM dml_t WHERE a = 1');
  assert.equal(del.response.status.num_modified_rows, 1);
  await emu.control('POST', 'config', { modifiedRowsInStatus: false });

  const empty = await rowsOf('SELECT * FROM dml_t WHERE a > 100');
  assert.equal(empty.response.manifest.total_chunk_count, 0);
  assert.equal(empty.response.manifest.total_row_count, 0);
  assert.equal(empty.response.manifest.schema.column_count, 2);
  assert.equal(empty.response.result, undefined);

  const limited = await rowsOf('SELECT * FROM range(10)', { row_limit: 4 });
  assert.equal(limited.rows.length, 4);
  assert.equal(limited.response.manifest.truncated, true);
  assert.equal(limited.response.manifest.total_row_count, 4);
});

test('SQL errors come back FAILED with SQLSTATEs', async () => {
  const cases = [
    ['SELEC 1', '42601'],
    ['SELECT * FROM no_such_table', '42P01'],
    ["SELECT 'abc'::INT", '22P02'],
    ['SELECT nope FROM samples.demo.customers', '42703'],
    ['SELECT no_such_fn(1)', '42883'],
    ['SELECT 2147483648::INT', '22003'],
  ];
  for (const [sql, state] of cases) {
    const r = await emu.execute(sid, sql);
    assert.equal(r.json.status.state, 'FAILED', sql);
    assert.equal(r.json.status.sql_state, state, sql);
    assert.match(r.json.status.error.message, new RegExp(`SQLSTATE: ${state}$`), sql);
    assert.equal(r.json.manifest, undefined);
  }
  await emu.control('POST', 'config', { sqlStateInStatus: false });
  const r = await emu.execute(sid, 'SELEC 1');
  assert.equal(r.json.status.sql_state, undefined);
  assert.match(r.json.status.error.message, /SQLSTATE: 42601/);
  await emu.control('POST', 'config', { sqlStateInStatus: true });
});

test('parameters are bound as typed values, positional and named', async () => {
  const { rows } = await rowsOf(
    'SELECT ? AS i, ? AS d, ? AS dt, ? AS ts, ? AS s, ? AS n, ? AS b, ? AS ltz', {
      parameters: [
        { ordinal: 1, type: 'INT', value: '7' },
        { ordinal: 2, type: 'DECIMAL(4,3)', value: '1.234' },
        { ordinal: 3, type: 'DATE', value: '2024-02-29' },
        { ordinal: 4, type: 'TIMESTAMP_NTZ', value: '2024-02-29 12:34:56.5' },
        { ordinal: 5, type: 'STRING', value: "it's; DROP TABLE x" },
        { ordinal: 6, type: 'STRING', value: null },
        { ordinal: 7, type: 'BOOLEAN', value: 'true' },
        { ordinal: 8, type: 'TIMESTAMP_LTZ', value: '2024-02-29T12:00:00.000Z' },
      ],
    });
  assert.equal(rows[0].i, 7);
  assert.equal(rows[0].dt, Date.UTC(2024, 1, 29));
  assert.equal(rows[0].ts, Date.UTC(2024, 1, 29, 12, 34, 56, 500));
  assert.equal(rows[0].s, "it's; DROP TABLE x");
  assert.equal(rows[0].n, null);
  assert.equal(rows[0].b, true);
  assert.equal(rows[0].ltz, Date.UTC(2024, 1, 29, 12));
  const named = await rowsOf('SELECT name FROM samples.demo.customers WHERE customer_id = :id AND country = :c', {
    parameters: [{ name: 'id', type: 'BIGINT', value: '3' }, { name: 'c', type: 'STRING', value: 'US' }],
  });
  assert.deepEqual(named.rows.map((r) => r.name), ['Grace Hopper']);
  const bad = await emu.execute(sid, 'SELECT ?', { parameters: [{ ordinal: 1, type: 'INT', value: 'x' }] });
  assert.equal(bad.json.status.sql_state, '22P02');
});

test('back-quoted identifiers are accepted', async () => {
  const { rows } = await rowsOf('SELECT `name` FROM `samples`.`demo`.`customers` WHERE customer_id = 1');
  assert.equal(rows[0].name, 'Ada Lovelace');
});

test('wait_timeout 0s answers at once; polling reaches SUCCEEDED', async () => {
  const r = await emu.execute(sid, 'SELECT SLEEP(0.3)', { wait_timeout: '0s', on_wait_timeout: 'CONTINUE' });
  assert.ok(['PENDING', 'RUNNING'].includes(r.json.status.state));
  assert.equal(r.json.manifest, undefined);
  const done = await emu.waitTerminal(r.json.statement_id);
  assert.equal(done.json.status.state, 'SUCCEEDED');
  assert.equal(done.json.manifest.total_row_count, 1);
});

test('cancel ends a running statement; close releases it', async () => {
  const r = await emu.execute(sid, 'SELECT SLEEP(30)', { wait_timeout: '0s' });
  const id = r.json.statement_id;
  assert.equal((await emu.request('POST', `/api/2.0/sql/statements/${id}/cancel`)).status, 200);
  assert.equal((await emu.status(id)).json.status.state, 'CANCELED');
  const db = await emu.execute(sid, 'SELECT count(*) FROM range(100000000000) a', { wait_timeout: '0s' });
  await new Promise((res) => setTimeout(res, 100));
  await emu.request('POST', `/api/2.0/sql/statements/${db.json.statement_id}/cancel`);
  assert.equal((await emu.status(db.json.statement_id)).json.status.state, 'CANCELED');
  // The session's connection is usable after the interrupt.
  assert.equal((await rowsOf('SELECT 5 AS five')).rows[0].five, 5);

  const ok = await emu.execute(sid, 'SELECT 1 AS x');
  const okId = ok.json.statement_id;
  assert.equal((await emu.request('DELETE', `/api/2.0/sql/statements/${okId}`)).status, 200);
  assert.equal((await emu.status(okId)).json.status.state, 'CLOSED');
  const chunk = await emu.request('GET', `/api/2.0/sql/statements/${okId}/result/chunks/0`);
  assert.equal(chunk.status, 404);
});

test('on_wait_timeout CANCEL cancels a statement that outlasts the wait', async () => {
  const r = await emu.execute(sid, 'SELECT SLEEP(30)', { wait_timeout: '5s', on_wait_timeout: 'CANCEL' });
  assert.equal(r.json.status.state, 'CANCELED');
});
