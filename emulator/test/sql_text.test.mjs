import { test } from 'node:test';
import assert from 'node:assert/strict';
import { translateSql, parseSpecial } from '../src/sql_text.mjs';

test('dialect translation leaves literals and comments alone', () => {
  const cases = [
    ['SELECT `a``b` FROM `c`.`d`', {}, 'SELECT "a`b" FROM "c"."d"'],
    ["SELECT '`x`', \"`y`\" -- `z`\n FROM t /* `w` */", {}, "SELECT '`x`', \"`y`\" -- `z`\n FROM t /* `w` */"],
    ['SELECT `say "hi"`', {}, 'SELECT "say ""hi"""'],
    ["SELECT :a, ':b', x::INT, :c_1 FROM t WHERE y = :a", { named: true }, "SELECT $a, ':b', x::INT, $c_1 FROM t WHERE y = $a"],
    ['SELECT :a', {}, 'SELECT :a'],
    ["SELECT 'it''s :x'", { named: true }, "SELECT 'it''s :x'"],
    ["SELECT 'unterminated", {}, "SELECT 'unterminated"],
    ["SELECT 'a\\', `b`", {}, "SELECT 'a\\', \"b\""],
    ["SELECT CAST(NULL AS void ), NULL::VOID, 'AS VOID', void, avoid, x AS void FROM t AS void2", {},
      "SELECT CAST(NULL AS ENUM('void') ), NULL::ENUM('void'), 'AS VOID', void, avoid, x AS void FROM t AS void2"],
  ];
  for (const [sql, opts, expected] of cases) assert.equal(translateSql(sql, opts), expected, sql);
});

test('statements the emulator answers itself are recognised exactly', () => {
  assert.deepEqual(parseSpecial('USE CATALOG `my``cat`'), { kind: 'use_catalog', catalog: 'my`cat' });
  assert.deepEqual(parseSpecial('use schema `s`;'), { kind: 'use_schema', catalog: undefined, schema: 's' });
  assert.deepEqual(parseSpecial('USE SCHEMA `c`.`s`'), { kind: 'use_schema', catalog: 'c', schema: 's' });
  assert.deepEqual(parseSpecial('SET AUTOCOMMIT = FALSE'), { kind: 'set_autocommit', value: false });
  assert.deepEqual(parseSpecial('SET AUTOCOMMIT=true'), { kind: 'set_autocommit', value: true });
  assert.deepEqual(parseSpecial(' COMMIT '), { kind: 'commit' });
  assert.deepEqual(parseSpecial('ROLLBACK;'), { kind: 'rollback' });
  assert.deepEqual(parseSpecial('DESCRIBE QUERY SELECT 1'), { kind: 'describe_query', query: 'SELECT 1' });
  assert.deepEqual(parseSpecial('SELECT SLEEP(1.5)'), { kind: 'sleep', seconds: 1.5 });
  for (const sql of ['SELECT 1', 'USE CATALOG a b', 'SET AUTOCOMMIT = MAYBE', 'COMMIT; DROP TABLE t', 'SELECT SLEEP(1), 2']) {
    assert.equal(parseSpecial(sql), null, sql);
  }
});
