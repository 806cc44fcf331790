// The catalog statements the driver sends for its catalog functions (SHOW CATALOGS, SHOW SCHEMAS,
// SHOW TABLES, SHOW COLUMNS, SHOW FUNCTIONS, SHOW KEYS, SHOW FOREIGN KEYS and the procedure queries
// on information_schema), answered from DuckDB's own catalog (and the emulator's procedure
// registry) in the service's result shapes.
import { specForDuckType, STRING_SPEC, INT_SPEC } from './types.mjs';
import { sqlError } from './errors.mjs';
import { quoteIdent } from './engine.mjs';
import { unquoteIdent } from './sql_text.mjs';
import { parseProcedureQuery, answerProcedureQuery } from './procedures.mjs';

const IDENT = '(`(?:[^`]|``)*`|"(?:[^"]|"")*"|[A-Za-z_][A-Za-z0-9_$-]*)';
const PAT = "'((?:[^']|'')*)'";
const END = '\\s*;?\\s*$';
const IN_CATALOGS = `IN\\s+(?:(ALL\\s+CATALOGS)|CATALOG\\s+${IDENT})`;

const FORMS = [
  ['catalogs', new RegExp(`^\\s*SHOW\\s+CATALOGS(?:\\s+LIKE\\s+${PAT})?${END}`, 'is')],
  ['schemas', new RegExp(`^\\s*SHOW\\s+(?:SCHEMAS|DATABASES)\\s+IN\\s+(?:(ALL\\s+CATALOGS)|${IDENT})(?:\\s+LIKE\\s+${PAT})?${END}`, 'is')],
  ['tables', new RegExp(`^\\s*SHOW\\s+TABLES\\s+${IN_CATALOGS}(?:\\s+SCHEMA\\s+LIKE\\s+${PAT})?(?:\\s+LIKE\\s+${PAT})?${END}`, 'is')],
  ['columns', new RegExp(`^\\s*SHOW\\s+COLUMNS\\s+${IN_CATALOGS}(?:\\s+SCHEMA\\s+LIKE\\s+${PAT})?(?:\\s+TABLE\\s+LIKE\\s+${PAT})?(?:\\s+LIKE\\s+${PAT})?${END}`, 'is')],
  ['functions', new RegExp(`^\\s*SHOW\\s+FUNCTIONS\\s+IN\\s+CATALOG\\s+${IDENT}(?:\\s+SCHEMA\\s+LIKE\\s+${PAT})?(?:\\s+LIKE\\s+${PAT})?${END}`, 'is')],
  ['keys', new RegExp(`^\\s*SHOW\\s+KEYS\\s+IN\\s+CATALOG\\s+${IDENT}\\s+IN\\s+SCHEMA\\s+${IDENT}\\s+IN\\s+TABLE\\s+${IDENT}${END}`, 'is')],
  ['foreign_keys', new RegExp(`^\\s*SHOW\\s+FOREIGN\\s+KEYS\\s+IN\\s+CATALOG\\s+${IDENT}\\s+IN\\s+SCHEMA\\s+${IDENT}\\s+IN\\s+TABLE\\s+${IDENT}${END}`, 'is')],
];

const lit = (text) => (text === undefined ? undefined : text.replace(/''/g, "'"));
const ident = (text) => (text === undefined ? undefined : unquoteIdent(text));

export function parseCatalogStatement(sql) {
  for (const [kind, re] of FORMS) {
    const m = re.exec(sql);
    if (!m) continue;
    switch (kind) {
      case 'catalogs': return { kind, pattern: lit(m[1]) };
      case 'schemas': return { kind, all: Boolean(m[1]), catalog: ident(m[2]), pattern: lit(m[3]) };
      case 'tables': return { kind, all: Boolean(m[1]), catalog: ident(m[2]), schemaPattern: lit(m[3]), pattern: lit(m[4]) };
      case 'columns':
        return { kind, all: Boolean(m[1]), catalog: ident(m[2]), schemaPattern: lit(m[3]), tablePattern: lit(m[4]), pattern: lit(m[5]) };
      case 'functions': return { kind, catalog: ident(m[1]), schemaPattern: lit(m[2]), pattern: lit(m[3]) };
      case 'keys': case 'foreign_keys': return { kind, catalog: ident(m[1]), schema: ident(m[2]), table: ident(m[3]) };
      default: return { kind };
    }
  }
  return parseProcedureQuery(sql);
}

// A SHOW pattern ("*" any run, "." one character, "|" alternatives, "\\" a backslash) as a RegExp.
export function showPatternRegex(pattern) {
  if (pattern === undefined) return null;
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\' && pattern[i + 1] === '\\') { out += '\\\\'; i++; } else if (c === '*') out += '.*';
    else if (c === '.') out += '.';
    else if (c === '|') out += '|';
    else out += c.replace(/[$()+?[\]^{}\\/]/g, '\\$&');
  }
  return new RegExp(`^(?:${out})$`, 'is');
}

const matches = (re, text) => !re || re.test(text);

async function rowsOf(connection, sql, values) {
  const r = await connection.run(sql, values);
  return r.getRowsJS();
}

async function catalogsFor(engine, request) {
  const all = await engine.catalogs();
  if (request.all || request.catalog === undefined) return all;
  if (!all.includes(request.catalog)) {
    throw sqlError('NO_SUCH_CATALOG_EXCEPTION', `Catalog '${request.catalog}' was not found.`, '42704');
  }
  return [request.catalog];
}

const HIDDEN_SCHEMAS = new Set(['information_schema', 'pg_catalog']);

async function checkTable(connection, engine, { catalog, schema, table }) {
  await catalogsFor(engine, { catalog });
  const found = await rowsOf(connection, `
    SELECT 1 FROM duckdb_tables() WHERE database_name = $1 AND schema_name = $2 AND table_name = $3
    UNION ALL
    SELECT 1 FROM duckdb_views() WHERE database_name = $1 AND schema_name = $2 AND view_name = $3`, [catalog, schema, table]);
  if (!found.length) {
    throw sqlError('TABLE_OR_VIEW_NOT_FOUND', `The table or view \`${catalog}\`.\`${schema}\`.\`${table}\` cannot be found.`, '42P01');
  }
}

async function schemasOf(connection, catalog, pattern) {
  const rows = await rowsOf(connection,
    'SELECT schema_name FROM duckdb_schemas() WHERE database_name = $1 ORDER BY schema_name', [catalog]);
  return rows.map((r) => r[0]).filter((s) => !HIDDEN_SCHEMAS.has(s) && matches(pattern, s));
}

async function tablesOf(connection, catalog, schemaRe, tableRe) {
  const rows = await rowsOf(connection, `
    SELECT schema_name, table_name, 'TABLE' AS kind, comment FROM duckdb_tables() WHERE database_name = $1
    UNION ALL
    SELECT schema_name, view_name, 'VIEW', comment FROM duckdb_views() WHERE database_name = $1 AND NOT internal
    ORDER BY 1, 2`, [catalog]);
  return rows
    .filter(([schema, table]) => !HIDDEN_SCHEMAS.has(schema) && matches(schemaRe, schema) && matches(tableRe, table))
    .map(([schema, table, kind, comment]) => ({ schema, table, kind, comment }));
}

// Size, digits and radix the catalog functions report per service type.
function sizeInfo(spec) {
  const fixed = {
    BOOLEAN: [1, null, null], TINYINT: [3, 0, 10], SMALLINT: [5, 0, 10], INT: [10, 0, 10], BIGINT: [19, 0, 10],
    FLOAT: [7, null, 2], DOUBLE: [15, null, 2], DATE: [10, null, null], TIMESTAMP: [29, 6, null],
    TIMESTAMP_NTZ: [29, 6, null],
  };
  if (spec.typeName === 'DECIMAL') return [spec.precision, spec.scale, 10];
  return fixed[spec.typeName] ?? [null, null, null];
}

async function columnRows(connection, catalog, t, columnRe) {
  const info = await rowsOf(connection, `
    SELECT column_name, is_nullable, comment FROM duckdb_columns()
    WHERE database_name = $1 AND schema_name = $2 AND table_name = $3 ORDER BY column_index`, [catalog, t.schema, t.table]);
  const prepared = await connection.prepare(
    `SELECT * FROM ${quoteIdent(catalog)}.${quoteIdent(t.schema)}.${quoteIdent(t.table)} LIMIT 0`);
  try {
    const out = [];
    for (let i = 0; i < prepared.columnCount; i++) {
      const name = prepared.columnName(i);
      if (!matches(columnRe, name)) continue;
      const spec = specForDuckType(prepared.columnType(i));
      const [size, digits, radix] = sizeInfo(spec);
      const nullable = info[i] ? info[i][1] : true;
      out.push([catalog, t.schema, t.table, name, spec.typeText, size, digits, radix,
        nullable ? 'true' : 'false', info[i]?.[2] ?? '', i + 1, 'false', 'false']);
    }
    return out;
  } finally {
    prepared.destroySync();
  }
}

const S = STRING_SPEC;
const I = INT_SPEC;

// Returns { names, specs, rows } for a parsed catalog statement.
export async function answerCatalogStatement(request, connection, engine) {
  switch (request.kind) {
    case 'catalogs': {
      const re = showPatternRegex(request.pattern);
      const rows = (await engine.catalogs()).filter((c) => matches(re, c)).map((c) => [c]);
      return { names: ['catalog'], specs: [S], rows };
    }
    case 'schemas': {
      const re = showPatternRegex(request.pattern);
      const rows = [];
      for (const catalog of await catalogsFor(engine, request)) {
        for (const schema of await schemasOf(connection, catalog, re)) rows.push(request.all ? [schema, catalog] : [schema]);
      }
      return request.all ? { names: ['databaseName', 'catalog'], specs: [S, S], rows }
        : { names: ['databaseName'], specs: [S], rows };
    }
    case 'tables': {
      const rows = [];
      for (const catalog of await catalogsFor(engine, request)) {
        for (const t of await tablesOf(connection, catalog, showPatternRegex(request.schemaPattern), showPatternRegex(request.pattern))) {
          rows.push([catalog, t.schema, t.table, t.kind, t.comment ?? '', 'false']);
        }
      }
      return { names: ['catalogName', 'namespace', 'tableName', 'tableType', 'remarks', 'isTemporary'],
        specs: [S, S, S, S, S, S], rows };
    }
    case 'columns': {
      const rows = [];
      const columnRe = showPatternRegex(request.pattern);
      for (const catalog of await catalogsFor(engine, request)) {
        for (const t of await tablesOf(connection, catalog, showPatternRegex(request.schemaPattern), showPatternRegex(request.tablePattern))) {
          rows.push(...await columnRows(connection, catalog, t, columnRe));
        }
      }
      return {
        names: ['catalogName', 'namespace', 'tableName', 'col_name', 'columnType', 'columnSize', 'decimalDigits',
          'radix', 'isNullable', 'remarks', 'ordinalPosition', 'isAutoIncrement', 'isGenerated'],
        specs: [S, S, S, S, S, I, I, I, S, S, I, S, S], rows,
      };
    }
    case 'functions': {
      await catalogsFor(engine, request);
      const rows = [];
      const schemaRe = showPatternRegex(request.schemaPattern);
      const fnRe = showPatternRegex(request.pattern);
      const found = await rowsOf(connection, `
        SELECT DISTINCT schema_name, function_name, function_type, description FROM duckdb_functions()
        WHERE database_name = $1 AND NOT internal ORDER BY 1, 2`, [request.catalog]);
      for (const [schema, name, type, description] of found) {
        if (!matches(schemaRe, schema) || !matches(fnRe, name)) continue;
        rows.push([request.catalog, schema, name, description ?? null, /table/.test(type) ? 2 : 1, name]);
      }
      return { names: ['catalogName', 'namespace', 'functionName', 'remarks', 'functionType', 'specificName'],
        specs: [S, S, S, S, I, S], rows };
    }
    case 'keys': {
      await checkTable(connection, engine, request);
      const found = await rowsOf(connection, `
        SELECT constraint_column_names, constraint_name FROM duckdb_constraints()
        WHERE database_name = $1 AND schema_name = $2 AND table_name = $3 AND constraint_type = 'PRIMARY KEY'`,
      [request.catalog, request.schema, request.table]);
      const rows = [];
      for (const [columns, name] of found) {
        columns.forEach((col, i) => rows.push([request.catalog, request.schema, request.table, col, i + 1, name]));
      }
      return { names: ['catalogName', 'namespace', 'tableName', 'col_name', 'keySeq', 'constraintName'],
        specs: [S, S, S, S, I, S], rows };
    }
    case 'foreign_keys': {
      await checkTable(connection, engine, request);
      const found = await rowsOf(connection, `
        SELECT constraint_column_names, referenced_table, referenced_column_names, constraint_name
        FROM duckdb_constraints()
        WHERE database_name = $1 AND schema_name = $2 AND table_name = $3 AND constraint_type = 'FOREIGN KEY'`,
      [request.catalog, request.schema, request.table]);
      const rows = [];
      for (const [columns, parent, parentColumns, name] of found) {
        columns.forEach((col, i) => rows.push([request.catalog, request.schema, parent, parentColumns[i],
          request.catalog, request.schema, request.table, col, i + 1, 3, 3, name, 7]));
      }
      return {
        names: ['parentCatalogName', 'parentNamespace', 'parentTableName', 'parentColName', 'catalogName', 'namespace',
          'tableName', 'col_name', 'keySeq', 'updateRule', 'deleteRule', 'constraintName', 'deferrability'],
        specs: [S, S, S, S, S, S, S, S, I, I, I, S, I], rows,
      };
    }
    case 'procedures':
    case 'procedure_columns':
      return answerProcedureQuery(request, engine.procedures, engine);
    default:
      throw new Error(`unknown catalog statement ${request.kind}`);
  }
}
