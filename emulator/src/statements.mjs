// Statement lifecycle: PENDING -> RUNNING -> SUCCEEDED | FAILED | CANCELED, then CLOSED when the
// client releases it. A statement runs on its session's DuckDB connection; its result is packed
// into chunks once it succeeds.
import { randomUUID, randomBytes } from 'node:crypto';
import { DuckDBTypeId } from '@duckdb/node-api';
import { SqlError, fromDuckError, sqlError } from './errors.mjs';
import { specForDuckType, sessionTimeZone, duckTypeForParameter, STRING_SPEC, BIGINT_SPEC, INT_SPEC } from './types.mjs';
import { makeSchema, makeBatch, buildData, fastData, batchFromData } from './arrow_encode.mjs';
import { ResultSet, packageResult } from './results.mjs';
import { parseSpecial, translateSql } from './sql_text.mjs';
import { quoteIdent } from './engine.mjs';
import { parseCatalogStatement, answerCatalogStatement } from './catalog_sql.mjs';
import { NATIVE_KINDS, toNative } from './catalog_native.mjs';

const TERMINAL = new Set(['SUCCEEDED', 'FAILED', 'CANCELED', 'CLOSED']);
const RETURN_CHANGED_ROWS = 1;
const RETURN_NOTHING = 2;
const STATEMENT_INSERT = 2;

export class Statement {
  // `nativeMetadata`: a catalog statement answers in the native catalog shape.
  constructor(session, sql, request, { nativeMetadata = false } = {}) {
    this.id = randomUUID();
    this.session = session;
    this.sql = sql;
    this.request = request;
    this.nativeMetadata = nativeMetadata;
    this.state = 'PENDING';
    this.error = null;
    this.packaged = null;
    this.modifiedRows = undefined;
    this.storageToken = randomBytes(16).toString('hex');
    this.createdAt = Date.now();
    this.cancelRequested = false;
    this.wakeups = new Set();
    this.done = new Promise((resolve) => { this.resolveDone = resolve; });
  }

  isTerminal() { return TERMINAL.has(this.state); }

  finish(state, fields = {}) {
    if (this.isTerminal()) return;
    Object.assign(this, fields);
    this.state = state;
    this.finishedAt = Date.now();
    this.resolveDone();
  }

  // Waits `ms`, ending early when the statement is cancelled.
  pause(ms) {
    if (ms <= 0 || this.cancelRequested) return Promise.resolve();
    return new Promise((resolve) => {
      const wake = () => { clearTimeout(timer); this.wakeups.delete(wake); resolve(); };
      // Timers take at most 2^31-1 ms; longer waits end only by cancel.
      const timer = setTimeout(wake, Math.min(ms, 2 ** 31 - 1));
      this.wakeups.add(wake);
    });
  }

  cancel() {
    if (this.isTerminal()) return;
    this.cancelRequested = true;
    for (const wake of [...this.wakeups]) wake();
    this.session.interrupt(this);
    this.finish('CANCELED');
  }

  close() {
    if (this.state === 'PENDING' || this.state === 'RUNNING') this.cancel();
    this.state = 'CLOSED';
    this.packaged = null; // frees the result bytes
    this.resolveDone();
  }
}

// Reads a DuckDB result into Arrow batches, honouring `rowLimit`. Fixed-width and string columns
// are copied vector by vector; other columns go through DuckDB values. Interval columns take the
// qualifier their values fit (months only, or days and time only), so they are built last.
async function readResult(duckResult, rowLimit, timeZone) {
  const names = duckResult.columnNames();
  const types = duckResult.columnTypes();
  const isInterval = types.map((t) => t.typeId === DuckDBTypeId.INTERVAL);
  const specs = types.map((t, i) => (isInterval[i] ? null : specForDuckType(t, 'dt', timeZone)));
  const chunks = [];
  let rows = 0;
  let truncated = false;
  for (;;) {
    const chunk = await duckResult.fetchChunk();
    if (!chunk || chunk.rowCount === 0) break;
    let count = chunk.rowCount;
    if (rowLimit !== undefined && rows + count > rowLimit) {
      count = rowLimit - rows;
      truncated = true;
    }
    if (count > 0) {
      const columns = types.map((_, i) => {
        const vector = chunk.getColumnVector(i);
        if (specs[i] && count === chunk.rowCount) {
          const data = fastData(specs[i], vector, count);
          if (data) return { data };
        }
        const values = [];
        for (let r = 0; r < count; r++) values.push(vector.getItem(r));
        return { values };
      });
      chunks.push({ columns, count });
    }
    rows += count;
    if (truncated) break;
  }
  types.forEach((t, i) => {
    if (!isInterval[i]) return;
    let months = false;
    let dayTime = false;
    for (const c of chunks) {
      for (const v of c.columns[i].values) {
        if (!v) continue;
        if (v.months) months = true;
        if (v.days || v.micros) dayTime = true;
      }
    }
    specs[i] = specForDuckType(t, months && dayTime ? 'text' : months ? 'ym' : 'dt', timeZone);
  });
  const schema = makeSchema(names, specs);
  const batches = chunks.map((c) => batchFromData(schema,
    c.columns.map((col, i) => col.data ?? buildData(specs[i], col.values)), c.count));
  return new ResultSet({ names, specs, schema, batches, truncated });
}

// A small result made by the emulator itself: `rows` as arrays of values in column order.
export function literalResult(names, specs, rows, { nativeMetadata = false } = {}) {
  const schema = makeSchema(names, specs);
  const columns = names.map((_, i) => rows.map((r) => r[i]));
  const batches = rows.length ? [makeBatch(schema, specs, columns, rows.length)] : [];
  return new ResultSet({ names, specs, schema, batches, nativeMetadata });
}

// A catalog statement: counted while it runs, held for the configured delay, answered from the
// engine's catalog in the SHOW shape or, when asked for, the native one.
async function answerCatalog(statement, request, config) {
  const session = statement.session;
  const stats = session.engine.catalogStats;
  stats.begin();
  try {
    await statement.pause(config.catalogQueryDelayMs ?? 0);
    if (statement.isTerminal()) return noColumns();
    return await session.enqueue(statement, async (connection) => {
      try {
        let answer = await answerCatalogStatement(request, connection, session.engine);
        if (statement.nativeMetadata && NATIVE_KINDS.has(request.kind)) answer = toNative(request, answer);
        return literalResult(answer.names, answer.specs, answer.rows, { nativeMetadata: Boolean(answer.nativeMetadata) });
      } catch (e) {
        throw e instanceof SqlError ? e : fromDuckError(e);
      }
    });
  } finally {
    stats.end();
  }
}

const noColumns = () => literalResult([], [], []);

function validateParameters(parameters) {
  let named = 0;
  let positional = 0;
  for (const p of parameters) {
    if (p.name !== undefined) named++;
    else positional++;
  }
  if (named && positional) {
    throw sqlError('UNBOUND_SQL_PARAMETER', 'Positional and named parameters cannot be mixed.', '42K0E');
  }
  return named > 0;
}

// Turns the typed parameter values into DuckDB values by casting their texts on the server.
async function typedParameters(connection, parameters) {
  const casts = parameters.map((p, i) => {
    const t = duckTypeForParameter(p.type);
    if (!t) throw sqlError('INVALID_PARAMETER_VALUE', `Unsupported parameter type '${p.type}'.`, '22023');
    return `CAST($${i + 1} AS ${t})`;
  });
  let result;
  try {
    result = await connection.run(`SELECT ${casts.join(', ')}`, parameters.map((p) => p.value ?? null));
  } catch (e) {
    throw fromDuckError(e);
  }
  const values = (await result.getRows())[0];
  return { values, types: result.columnTypes() };
}

async function runDuck(connection, sql, parameters) {
  if (!parameters.length) return connection.run(sql);
  const named = validateParameters(parameters);
  const { values, types } = await typedParameters(connection, parameters);
  const prepared = await connection.prepare(sql);
  try {
    if (named) {
      const byName = {};
      const typeByName = {};
      parameters.forEach((p, i) => { byName[p.name] = values[i]; typeByName[p.name] = types[i]; });
      prepared.bind(byName, typeByName);
    } else {
      parameters.forEach((p, i) => {
        const index = p.ordinal ?? i + 1;
        if (index < 1 || index > prepared.parameterCount) {
          throw sqlError('UNBOUND_SQL_PARAMETER', `Parameter ordinal ${index} is out of range.`, '42P02');
        }
        prepared.bindValue(index, values[i], types[i]);
      });
    }
    return await prepared.run();
  } finally {
    prepared.destroySync();
  }
}

function dmlResult(duckResult) {
  const count = BigInt(duckResult.rowsChanged);
  if (duckResult.statementType === STATEMENT_INSERT) {
    return literalResult(['num_affected_rows', 'num_inserted_rows'], [BIGINT_SPEC, BIGINT_SPEC], [[count, count]]);
  }
  return literalResult(['num_affected_rows'], [BIGINT_SPEC], [[count]]);
}

// Runs SQL on the session's connection, inside the session's open transaction when autocommit is off.
async function runSql(statement, sql, parameters) {
  const session = statement.session;
  const rowLimit = statement.request.row_limit;
  return session.enqueue(statement, async (connection) => {
    try {
      if (!session.autocommit && !session.inTransaction) {
        await connection.run('BEGIN TRANSACTION');
        session.inTransaction = true;
      }
      const duckResult = await runDuck(connection, sql, parameters);
      if (duckResult.returnType === RETURN_CHANGED_ROWS) {
        statement.modifiedRows = duckResult.rowsChanged;
        return dmlResult(duckResult);
      }
      if (duckResult.returnType === RETURN_NOTHING) return noColumns();
      return await readResult(duckResult, rowLimit === undefined || rowLimit < 0 ? undefined : rowLimit,
        sessionTimeZone(session.confs));
    } catch (e) {
      if (e instanceof SqlError) throw e;
      throw fromDuckError(e);
    }
  });
}

async function describeQuery(statement, query) {
  const session = statement.session;
  return session.enqueue(statement, async (connection) => {
    let prepared;
    try {
      prepared = await connection.prepare(translateSql(query));
    } catch (e) {
      throw fromDuckError(e);
    }
    try {
      const rows = [];
      for (let i = 0; i < prepared.columnCount; i++) {
        const spec = specForDuckType(prepared.columnType(i));
        rows.push([prepared.columnName(i), spec.typeText, null]);
      }
      return literalResult(['col_name', 'data_type', 'comment'], [STRING_SPEC, STRING_SPEC, STRING_SPEC], rows);
    } finally {
      prepared.destroySync();
    }
  });
}

async function useCatalog(statement, catalog) {
  const session = statement.session;
  if (!(await session.engine.hasCatalog(catalog))) {
    throw sqlError('NO_SUCH_CATALOG_EXCEPTION', `Catalog '${catalog}' was not found.`, '42704');
  }
  await session.enqueue(statement, (c) => c.run(`USE ${quoteIdent(catalog)}`));
  session.catalog = catalog;
  session.schema = 'main';
  session.bumpVersion();
  return noColumns();
}

async function useSchema(statement, catalogArg, schema) {
  const session = statement.session;
  const catalog = catalogArg ?? session.catalog;
  if (!(await session.engine.hasCatalog(catalog))) {
    throw sqlError('NO_SUCH_CATALOG_EXCEPTION', `Catalog '${catalog}' was not found.`, '42704');
  }
  if (!(await session.engine.hasSchema(catalog, schema))) {
    throw sqlError('SCHEMA_NOT_FOUND', `The schema \`${catalog}\`.\`${schema}\` cannot be found.`, '42704');
  }
  await session.enqueue(statement, (c) => c.run(`USE ${quoteIdent(catalog)}.${quoteIdent(schema)}`));
  session.catalog = catalog;
  session.schema = schema;
  session.bumpVersion();
  return noColumns();
}

async function endTransaction(statement, verb) {
  const session = statement.session;
  await session.enqueue(statement, async (c) => {
    if (session.inTransaction) {
      session.inTransaction = false;
      await c.run(verb);
    }
  });
  return noColumns();
}

// Key under which a packed result may be reused: everything that shapes the answer.
function cacheKey(statement, config) {
  const r = statement.request;
  return JSON.stringify([statement.session.catalog, statement.session.schema, sessionTimeZone(statement.session.confs) ?? null,
    statement.sql, r.parameters ?? [],
    r.row_limit ?? null, r.disposition ?? null, r.result_compression ?? null, config.lz4, config.rowsPerChunk,
    config.inlineMaxBytes, config.inlineStreaming]);
}

const RESULT_CACHE_ENTRIES = 8;

// Runs the statement to a terminal state. `script` optionally holds scripted timings and outcome.
// With the `resultCache` setting on, results of identical SELECTs are packed once and reused
// (benchmarks repeat large queries over generated data).
export async function runStatement(statement, script, config, cache = null) {
  try {
    if (script?.pendingMs) await statement.pause(script.pendingMs);
    if (statement.isTerminal()) return;
    statement.state = 'RUNNING';
    if (script?.runningMs) await statement.pause(script.runningMs);
    if (statement.isTerminal()) return;
    if (script && script.endState && script.endState !== 'SUCCEEDED') {
      if (script.endState === 'FAILED') {
        const e = script.error ?? {};
        statement.finish('FAILED', {
          error: new SqlError(e.message ?? 'Scripted failure', e.sql_state, e.error_code ?? 'BAD_REQUEST'),
        });
      } else {
        statement.finish(script.endState);
      }
      return;
    }
    const cacheable = cache && config.resultCache && !script && /^\s*(SELECT|WITH|FROM)\b/i.test(statement.sql)
      && !parseSpecial(statement.sql) && !parseCatalogStatement(statement.sql);
    const key = cacheable ? cacheKey(statement, config) : null;
    if (key && cache.has(key)) {
      statement.finish('SUCCEEDED', { packaged: cache.get(key) });
      return;
    }
    const result = await execute(statement, config);
    if (statement.isTerminal()) return;
    const packaged = await packageResult(result, statement.request, config, script ?? {});
    if (key) {
      cache.set(key, packaged);
      if (cache.size > RESULT_CACHE_ENTRIES) cache.delete(cache.keys().next().value);
    }
    statement.finish('SUCCEEDED', { packaged });
  } catch (e) {
    if (statement.isTerminal()) return;
    const error = e instanceof SqlError ? e : fromDuckError(e);
    statement.finish('FAILED', { error });
  }
}

async function execute(statement, config) {
  const special = parseSpecial(statement.sql);
  const session = statement.session;
  const parameters = statement.request.parameters ?? [];
  switch (special?.kind) {
    case 'use_catalog': return useCatalog(statement, special.catalog);
    case 'use_schema': return useSchema(statement, special.catalog, special.schema);
    case 'set_autocommit':
      if (special.value && session.inTransaction) await endTransaction(statement, 'COMMIT');
      session.autocommit = special.value;
      session.bumpVersion();
      return noColumns();
    case 'begin':
      await session.enqueue(statement, async (c) => {
        if (!session.inTransaction) { await c.run('BEGIN TRANSACTION'); session.inTransaction = true; }
      });
      return noColumns();
    case 'commit': return endTransaction(statement, 'COMMIT');
    case 'rollback': return endTransaction(statement, 'ROLLBACK');
    case 'describe_query': return describeQuery(statement, special.query);
    case 'sleep':
      await statement.pause(special.seconds * 1000);
      return literalResult(['sleep'], [INT_SPEC], [[0]]);
    default: {
      const catalogRequest = parseCatalogStatement(statement.sql);
      if (catalogRequest) return answerCatalog(statement, catalogRequest, config);
      const named = parameters.some((p) => p.name !== undefined);
      return runSql(statement, translateSql(statement.sql, { named }), parameters);
    }
  }
}
