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
  const procs = await show("SELECT routine_catalog, routine_schema, routine_name, comment, specific_name FROM system.information_schema.routines WHERE routine_type = 'PROCEDURE' ORDER BY routine_catalog, routine_schema, routine_name");
  assert.equal(procs.columns.length, 5);
  assert.equal(procs.rows.length, 0);
  const pcols = await show("SELECT p.specific_catalog, p.specific_schema, p.specific_name, p.parameter_name, p.parameter_mode, p.is_result, p.data_type, p.numeric_precision, p.numeric_scale, p.character_octet_length, p.ordinal_position, p.comment FROM `samples`.information_schema.parameters p JOIN `samples`.information_schema.routines r ON p.specific_catalog = r.specific_catalog AND p.specific_schema = r.specific_schema AND p.specific_name = r.specific_name WHERE r.routine_type = 'PROCEDURE' ORDER BY p.specific_catalog, p.specific_schema, p.specific_name, p.ordinal_position");
  assert.equal(pcols.columns.length, 12);
});
