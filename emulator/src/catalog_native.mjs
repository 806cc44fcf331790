// The warehouse's native catalog answers: when a client asks for them (header
// "x-quorvantel-require-legacy-native-metadata: true") and the `nativeMetadata` setting is on, the
// SHOW statements answer in the ODBC/JDBC catalog columns themselves, in order, with the service's
// own integer widths (BIGINT where the catalog shape has INT or SMALLINT) and 0-based ordinal
// positions. The manifest then carries `is_native_metadata_result: true`.
import { STRING_SPEC, BIGINT_SPEC } from './types.mjs';

const S = STRING_SPEC;
const L = BIGINT_SPEC;

// JDBC type codes by the base name of a service type text.
const JDBC = {
  BOOLEAN: 16, TINYINT: -6, SMALLINT: 5, INT: 4, BIGINT: -5, FLOAT: 6, DOUBLE: 8, DECIMAL: 3, STRING: 12,
  BINARY: -2, DATE: 91, TIMESTAMP: 93, TIMESTAMP_NTZ: 93, ARRAY: 2003, STRUCT: 2002, MAP: 2000,
};
const jdbcCode = (typeText) => JDBC[String(typeText).toUpperCase().split(/[(<]/)[0].trim()] ?? 1111;
const big = (v) => (v === null || v === undefined ? null : BigInt(v));

function table(names, specs, rows) {
  return { names, specs, rows, nativeMetadata: true };
}

// The kinds with a native form; procedures never have one.
export const NATIVE_KINDS = new Set(['catalogs', 'schemas', 'tables', 'columns', 'functions', 'keys', 'foreign_keys']);

// Turns the SHOW answer of `request` into the native answer.
export function toNative(request, show) {
  const col = (name) => show.names.indexOf(name);
  const pick = (row, name) => (col(name) < 0 ? null : row[col(name)]);
  switch (request.kind) {
    case 'catalogs':
      return table(['TABLE_CAT'], [S], show.rows.map((r) => [r[0]]));
    case 'schemas':
      return table(['TABLE_SCHEM', 'TABLE_CATALOG'], [S, S],
        show.rows.map((r) => [pick(r, 'databaseName'), pick(r, 'catalog') ?? request.catalog]));
    case 'tables':
      return table(['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'TABLE_TYPE', 'REMARKS', 'TYPE_CAT', 'TYPE_SCHEM',
        'TYPE_NAME', 'SELF_REFERENCING_COL_NAME', 'REF_GENERATION'], Array(10).fill(S),
      show.rows.map((r) => [pick(r, 'catalogName'), pick(r, 'namespace'), pick(r, 'tableName'), pick(r, 'tableType'),
        pick(r, 'remarks'), null, null, null, null, null]));
    case 'columns':
      return table(['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'COLUMN_NAME', 'DATA_TYPE', 'TYPE_NAME', 'COLUMN_SIZE',
        'BUFFER_LENGTH', 'DECIMAL_DIGITS', 'NUM_PREC_RADIX', 'NULLABLE', 'REMARKS', 'COLUMN_DEF', 'SQL_DATA_TYPE',
        'SQL_DATETIME_SUB', 'CHAR_OCTET_LENGTH', 'ORDINAL_POSITION', 'IS_NULLABLE', 'SCOPE_CATALOG', 'SCOPE_SCHEMA',
        'SCOPE_TABLE', 'SOURCE_DATA_TYPE', 'IS_AUTO_INCREMENT'],
      [S, S, S, S, L, S, L, L, L, L, L, S, S, L, L, L, L, S, S, S, S, L, S],
      show.rows.map((r) => {
        const nullable = pick(r, 'isNullable') === 'true';
        return [pick(r, 'catalogName'), pick(r, 'namespace'), pick(r, 'tableName'), pick(r, 'col_name'),
          big(jdbcCode(pick(r, 'columnType'))), pick(r, 'columnType'), big(pick(r, 'columnSize')), null,
          big(pick(r, 'decimalDigits')), big(pick(r, 'radix')), big(nullable ? 1 : 0), pick(r, 'remarks'), null, null,
          null, null, big(pick(r, 'ordinalPosition') - 1), nullable ? 'YES' : 'NO', null, null, null, null, 'NO'];
      }));
    case 'functions':
      return table(['FUNCTION_CAT', 'FUNCTION_SCHEM', 'FUNCTION_NAME', 'REMARKS', 'FUNCTION_TYPE', 'SPECIFIC_NAME'],
        [S, S, S, S, L, S],
        show.rows.map((r) => [pick(r, 'catalogName'), pick(r, 'namespace'), pick(r, 'functionName'), pick(r, 'remarks'),
          big(pick(r, 'functionType')), pick(r, 'specificName')]));
    case 'keys':
      return table(['TABLE_CAT', 'TABLE_SCHEM', 'TABLE_NAME', 'COLUMN_NAME', 'KEY_SEQ', 'PK_NAME'], [S, S, S, S, L, S],
        show.rows.map((r) => [pick(r, 'catalogName'), pick(r, 'namespace'), pick(r, 'tableName'), pick(r, 'col_name'),
          big(pick(r, 'keySeq')), pick(r, 'constraintName')]));
    case 'foreign_keys':
      return table(['PKTABLE_CAT', 'PKTABLE_SCHEM', 'PKTABLE_NAME', 'PKCOLUMN_NAME', 'FKTABLE_CAT', 'FKTABLE_SCHEM',
        'FKTABLE_NAME', 'FKCOLUMN_NAME', 'KEY_SEQ', 'UPDATE_RULE', 'DELETE_RULE', 'FK_NAME', 'PK_NAME', 'DEFERRABILITY'],
      [S, S, S, S, S, S, S, S, L, L, L, S, S, L],
      show.rows.map((r) => [pick(r, 'parentCatalogName'), pick(r, 'parentNamespace'), pick(r, 'parentTableName'),
        pick(r, 'parentColName'), pick(r, 'catalogName'), pick(r, 'namespace'), pick(r, 'tableName'),
        pick(r, 'col_name'), big(pick(r, 'keySeq')), big(pick(r, 'updateRule')), big(pick(r, 'deleteRule')),
        pick(r, 'constraintName'), null, big(pick(r, 'deferrability'))]));
    default:
      return show;
  }
}
