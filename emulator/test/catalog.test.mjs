import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator, plain } from './helpers.mjs';
import { showPatternRegex } from '../src/catalog_sql.mjs';

let emu;
let sid;
before(async () => {
  emu = await startEmulator();
  sid = await emu.createSession();
});
after(async () => { await emu.stop(); });

async function show(sql) {
  const r = await emu.execute(sid, sql);
  assert.equal(r.json.status.state, 'SUCCEEDED', `${sql}: ${r.text}`);
  const { rows } = await emu.readAll(r.json);
  return { columns: r.json.manifest.schema.columns.map((c) => c.name), rows: plain(rows) };
}

test('SHOW pattern translation: * any run, . one character, | alternatives', () => {
  const cases = [['d*', 'demo', true], ['d*', 'bench', false], ['de.o', 'demo', true], ['de.o', 'deo', false],
    ['a|b*', 'bench', true], ['all_types', 'all_types', true], ['all_types', 'allXtypes', false], ['DEMO', 'demo', true],
    ['a+b', 'a+b', true], ['a\\\\b', 'a\\b', true]];
  for (const [pattern, text, expected] of cases) assert.equal(showPatternRegex(pattern).test(text), expected, `${pattern} ~ ${text}`);
});

test('SHOW CATALOGS and SHOW SCHEMAS', async () => {
  const cats = await show('SHOW CATALOGS');
  assert.deepEqual(cats.columns, ['catalog']);
  assert.deepEqual(cats.rows.map((r) => r.catalog), ['samples', 'workspace']);
  const all = await show('SHOW SCHEMAS IN ALL CATALOGS');
  assert.deepEqual(all.columns, ['databaseName', 'catalog']);
  assert.deepEqual(all.rows.map((r) => `${r.catalog}.${r.databaseName}`), ['samples.bench', 'samples.demo', 'samples.main', 'workspace.main']);
  const one = await show("SHOW SCHEMAS IN `samples` LIKE 'd*'");
  assert.deepEqual(one.columns, ['databaseName']);
  assert.deepEqual(one.rows, [{ databaseName: 'demo' }]);
  const missing = await emu.execute(sid, 'SHOW SCHEMAS IN `nope`');
  assert.equal(missing.json.status.sql_state, '42704');
});

test('SHOW TABLES with schema and table patterns', async () => {
  const t = await show("SHOW TABLES IN CATALOG `samples` SCHEMA LIKE 'demo' LIKE '*'");
  assert.deepEqual(t.columns, ['catalogName', 'namespace', 'tableName', 'tableType', 'remarks', 'isTemporary']);
  assert.deepEqual(t.rows.map((r) => [r.namespace, r.tableName, r.tableType]),
    [['demo', 'all_types', 'TABLE'], ['demo', 'customers', 'TABLE'], ['demo', 'orders', 'TABLE']]);
  const views = await show("SHOW TABLES IN ALL CATALOGS SCHEMA LIKE 'bench' LIKE 'rows.1*'");
  assert.deepEqual(views.rows.map((r) => [r.catalogName, r.tableName, r.tableType]),
    [['samples', 'rows_100k', 'VIEW'], ['samples', 'rows_10m', 'VIEW'], ['samples', 'rows_1k', 'VIEW'], ['samples', 'rows_1m', 'VIEW']]);
});

test('SHOW COLUMNS reports service type texts, sizes and 1-based positions', async () => {
  const c = await show("SHOW COLUMNS IN CATALOG `samples` SCHEMA LIKE 'demo' TABLE LIKE 'customers'");
  assert.deepEqual(c.columns, ['catalogName', 'namespace', 'tableName', 'col_name', 'columnType', 'columnSize',
    'decimalDigits', 'radix', 'isNullable', 'remarks', 'ordinalPosition', 'isAutoIncrement', 'isGenerated']);
  assert.deepEqual(c.rows.map((r) => [r.col_name, r.columnType, r.columnSize, r.decimalDigits, r.isNullable, r.ordinalPosition]), [
    ['customer_id', 'INT', 10, 0, 'false', 1], ['name', 'STRING', null, null, 'false', 2], ['country', 'STRING', null, null, 'true', 3],
    ['signup_date', 'DATE', 10, null, 'true', 4], ['lifetime_value', 'DECIMAL(12,2)', 12, 2, 'true', 5],
  ]);
  const nested = await show("SHOW COLUMNS IN CATALOG `samples` SCHEMA LIKE 'demo' TABLE LIKE 'all_types' LIKE 'c_array|c_struct|c_map'");
  assert.deepEqual(nested.rows.map((r) => r.columnType), ['ARRAY<INT>', 'STRUCT<a: INT, b: STRING>', 'MAP<STRING, INT>']);
});

test('SHOW KEYS, SHOW FOREIGN KEYS, SHOW FUNCTIONS and the procedure queries', async () => {
  const pk = await show('SHOW KEYS IN CATALOG `samples` IN SCHEMA `demo` IN TABLE `customers`');
  assert.deepEqual(pk.rows.map((r) => [r.tableName, r.col_name, r.keySeq]), [['customers', 'customer_id', 1]]);
  const fk = await show('SHOW FOREIGN KEYS IN CATALOG `samples` IN SCHEMA `demo` IN TABLE `orders`');
  assert.deepEqual(fk.rows.map((r) => [r.parentTableName, r.parentColName, r.tableName, r.col_name, r.keySeq]),
    [['customers', 'customer_id', 'orders', 'customer_id', 1]]);
  const fns = await show("SHOW FUNCTIONS IN CATALOG `samples` SCHEMA LIKE 'bench' LIKE '*'");
  assert.deepEqual(fns.rows.map((r) => [r.functionName, r.functionType]), [['generate_rows', 2]]);
  const missing = await emu.execute(sid, 'SHOW KEYS IN CATALOG `samples` IN SCHEMA `demo` IN TABLE `nope`');
  assert.equal(missing.json.status.sql_state, '42P01');
  assert.match(missing.json.status.error.message, /TABLE_OR_VIEW_NOT_FOUND/);
});

const PROCEDURES_SQL = (catalog, where = '') => `SELECT routine_catalog, routine_schema, routine_name, comment, specific_name FROM ${catalog}.information_schema.routines WHERE routine_type = 'PROCEDURE'${where} ORDER BY routine_catalog, routine_schema, routine_name`;
const PARAMETERS_SQL = (catalog, where = '') => `SELECT p.specific_catalog, p.specific_schema, p.specific_name, p.parameter_name, p.parameter_mode, p.is_result, p.data_type, p.numeric_precision, p.numeric_scale, p.character_octet_length, p.ordinal_position, p.comment FROM ${catalog}.information_schema.parameters p JOIN ${catalog}.information_schema.routines r ON p.specific_catalog = r.specific_catalog AND p.specific_schema = r.specific_schema AND p.specific_name = r.specific_name WHERE r.routine_type = 'PROCEDURE'${where} ORDER BY p.specific_catalog, p.specific_schema, p.specific_name, p.ordinal_position`;

test('procedure queries: the registry, LIKE with escapes and quotes, parameters, a missing catalog', async () => {
  await emu.control('POST', 'procedures', { catalog: 'workspace', schema: 'main', name: "it's_50%",
    parameters: [{ name: 'x', mode: 'IN', dataType: 'INT', precision: 10, scale: 0 }] });
  try {
    const all = await show(PROCEDURES_SQL('system'));
    assert.deepEqual(all.rows.map((r) => `${r.routine_catalog}.${r.routine_schema}.${r.routine_name}`),
      ['samples.demo.add_customer', 'samples.demo.order_total', "workspace.main.it's_50%"]);
    // A LIKE literal as the driver writes it: backslashes doubled, then quotes doubled.
    const literal = await show(PROCEDURES_SQL('`workspace`', " AND routine_name LIKE 'it''s\\\\_50\\\\%'"));
    assert.deepEqual(literal.rows.map((r) => r.routine_name), ["it's_50%"]);
    const escapedMiss = await show(PROCEDURES_SQL('system', " AND routine_name LIKE 'ad\\\\_%'"));
    const unescaped = await show(PROCEDURES_SQL('system', " AND routine_name LIKE 'ad_%'"));
    assert.deepEqual(unescaped.rows.map((r) => r.routine_name), ['add_customer']);
    assert.deepEqual(escapedMiss.rows, []);
    const params = await show(PARAMETERS_SQL('`samples`', " AND p.specific_name LIKE 'order%' AND p.parameter_name LIKE 't%'"));
    assert.equal(params.columns.length, 12);
    assert.deepEqual(params.rows.map((r) => [r.specific_name, r.parameter_name, r.parameter_mode, r.data_type, r.ordinal_position]),
      [['order_total', 'total', 'INOUT', 'DECIMAL', 2]]);
    const missing = await emu.execute(sid, PROCEDURES_SQL('`nope`'));
    assert.match(missing.json.status.error.message, /TABLE_OR_VIEW_NOT_FOUND/);
  } finally {
    await emu.control('POST', 'reset');
  }
});

test('native catalog answers when asked for and switched on', async () => {
  await emu.control('POST', 'config', { nativeMetadata: true });
  try {
    const header = { 'x-quorvantel-require-legacy-native-metadata': 'true' };
    const body = { warehouse_id: 'emulator-wh', session_id: sid, statement: "SHOW COLUMNS IN CATALOG `samples` SCHEMA LIKE 'demo' TABLE LIKE 'customers'" };
    const r = await emu.request('POST', '/api/2.0/sql/statements', body, header);
    assert.equal(r.json.manifest.is_native_metadata_result, true);
    const { rows } = await emu.readAll(r.json);
    const first = plain(rows)[0];
    assert.deepEqual([first.COLUMN_NAME, first.DATA_TYPE, first.TYPE_NAME, first.ORDINAL_POSITION, first.IS_NULLABLE],
      ['customer_id', '4', 'INT', '0', 'NO']);
    const plainShow = await emu.request('POST', '/api/2.0/sql/statements', body);
    assert.equal(plainShow.json.manifest.is_native_metadata_result, undefined);
  } finally {
    await emu.control('POST', 'reset');
  }
});

test('catalog statements are counted while they run, with the configured delay', async () => {
  await emu.control('POST', 'config', { catalogQueryDelayMs: 300 });
  try {
    const s2 = await emu.createSession();
    await Promise.all([emu.execute(sid, 'SHOW CATALOGS'), emu.execute(s2, 'SHOW CATALOGS'), emu.execute(s2, 'SELECT 1')]);
    assert.deepEqual(await emu.control('GET', 'catalog-stats'), { started: 2, inFlight: 0, maxInFlight: 2 });
  } finally {
    await emu.control('POST', 'reset');
  }
  assert.deepEqual(await emu.control('GET', 'catalog-stats'), { started: 0, inFlight: 0, maxInFlight: 0 });
});

test("names holding ', `, \", \\ and % are listed and addressed exactly", async () => {
  const odd = 'q\'u`o"t\\e%';
  const q = (name) => `"${name.replace(/"/g, '""')}"`;
  await emu.control('POST', 'sql', { sql: `ATTACH ':memory:' AS ${q(odd)}` });
  try {
    await emu.control('POST', 'sql', { sql: `CREATE SCHEMA ${q(odd)}.${q(odd)}` });
    await emu.control('POST', 'sql', { sql: `CREATE TABLE ${q(odd)}.${q(odd)}.${q(odd)} (${q(odd)} INT PRIMARY KEY)` });
    const bq = '`' + odd.replace(/`/g, '``') + '`';
    const tables = await show(`SHOW TABLES IN CATALOG ${bq}`);
    assert.deepEqual(tables.rows.map((r) => [r.catalogName, r.namespace, r.tableName]), [[odd, odd, odd]]);
    const keys = await show(`SHOW KEYS IN CATALOG ${bq} IN SCHEMA ${bq} IN TABLE ${bq}`);
    assert.deepEqual(keys.rows.map((r) => r.col_name), [odd]);
  } finally {
    await emu.control('POST', 'sql', { sql: `DETACH ${q(odd)}` });
  }
});
