// The SQL engine: one in-process DuckDB instance with the emulator's catalogs, and one DuckDB
// connection per server session so that USE and transactions stay per session.
import { randomUUID } from 'node:crypto';
import { DuckDBInstance } from '@duckdb/node-api';
import { createSampleCatalog } from './sample_data.mjs';
import { ProcedureRegistry } from './procedures.mjs';

// DuckDB's own default database; it is hidden from clients.
const HIDDEN_CATALOGS = new Set(['memory', 'system', 'temp']);

export const DEFAULT_CATALOG = 'workspace';
export const DEFAULT_SCHEMA = 'main';

export function quoteIdent(name) {
  return `"${String(name).replace(/"/g, '""')}"`;
}

export function quoteLiteral(text) {
  return `'${String(text).replace(/'/g, "''")}'`;
}

export class Engine {
  static async create({ sampleData = true } = {}) {
    const instance = await DuckDBInstance.create(':memory:');
    const admin = await instance.connect();
    await admin.run(`ATTACH ':memory:' AS ${quoteIdent(DEFAULT_CATALOG)}`);
    await admin.run(`USE ${quoteIdent(DEFAULT_CATALOG)}`);
    const engine = new Engine(instance, admin);
    if (sampleData) await createSampleCatalog(admin);
    return engine;
  }

  constructor(instance, admin) {
    this.instance = instance;
    this.admin = admin;
    this.adminQueue = Promise.resolve();
    this.procedures = new ProcedureRegistry();
    this.catalogStats = new CatalogQueryStats();
  }

  async catalogs() {
    const r = await this.admin.run('SELECT database_name FROM duckdb_databases() ORDER BY 1');
    return (await r.getRowsJS()).map((row) => row[0]).filter((n) => !HIDDEN_CATALOGS.has(n));
  }

  async hasCatalog(name) {
    return (await this.catalogs()).includes(name);
  }

  async hasSchema(catalog, schema) {
    const r = await this.admin.run(
      'SELECT 1 FROM duckdb_schemas() WHERE database_name = $1 AND schema_name = $2', [catalog, schema]);
    return (await r.getRowsJS()).length > 0;
  }

  // Runs SQL on the admin connection (test set-up through the control API), one at a time.
  runAdmin(sql) {
    const run = this.adminQueue.then(() => this.admin.run(sql));
    this.adminQueue = run.catch(() => {});
    return run;
  }

  async openConnection(catalog, schema) {
    const connection = await this.instance.connect();
    await connection.run(`USE ${quoteIdent(catalog)}.${quoteIdent(schema)}`);
    return connection;
  }
}

// How many catalog statements ran, and how many at most at the same time (tests check a client's
// limit on concurrent catalog queries with it).
export class CatalogQueryStats {
  constructor() { this.reset(); }

  reset() {
    this.started = 0;
    this.inFlight = 0;
    this.maxInFlight = 0;
  }

  begin() {
    this.started += 1;
    this.inFlight += 1;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
  }

  end() { this.inFlight -= 1; }

  snapshot() { return { started: this.started, inFlight: this.inFlight, maxInFlight: this.maxInFlight }; }
}

// A server session: its DuckDB connection, settings and version. Statements of one session run on
// its connection one after another.
export class Session {
  constructor(engine, connection, { catalog, schema, confs }) {
    this.id = randomUUID();
    this.engine = engine;
    this.connection = connection;
    this.catalog = catalog;
    this.schema = schema;
    this.confs = confs;
    this.version = 1;
    this.autocommit = true;
    this.inTransaction = false;
    this.queue = Promise.resolve();
    this.running = null;
    this.createdAt = new Date().toISOString();
    this.closed = false;
  }

  // Serialises work on the connection; `statement` is the one whose work runs, for interrupts.
  enqueue(statement, work) {
    const run = this.queue.then(async () => {
      if (statement?.isTerminal()) return undefined;
      this.running = statement;
      try {
        return await work(this.connection);
      } finally {
        this.running = null;
      }
    });
    this.queue = run.catch(() => {});
    return run;
  }

  interrupt(statement) {
    if (this.running === statement) this.connection.interrupt();
  }

  bumpVersion() {
    this.version += 1;
  }

  close() {
    this.closed = true;
    const connection = this.connection;
    this.queue.then(() => { try { connection.closeSync(); } catch { /* already closed */ } });
  }
}
