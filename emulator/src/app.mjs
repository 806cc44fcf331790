// The emulator's HTTP front: request journal, fault rules, bearer-token check, and routing to the
// statement-execution REST API, the result storage endpoint, feature flags, telemetry and the
// control API for tests.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { Engine, Session, DEFAULT_CATALOG, DEFAULT_SCHEMA } from './engine.mjs';
import { Journal } from './journal.mjs';
import { FaultRules, awaitRelease } from './faults.mjs';
import { HttpError, badRequest, notFound, errorBody } from './errors.mjs';
import { Statement, runStatement } from './statements.mjs';
import { inlinePage, inlinePageTail, linksPage } from './results.mjs';
import { applySettings, defaultSettings } from './config.mjs';
import { handleControl } from './control.mjs';
import { Identity } from './identity.mjs';
import { TelemetryRecorder, applyFailure, parseUpload } from './telemetry.mjs';

const MAX_REQUEST_BODY = 64 << 20;
const CONTROL_PREFIX = '/_emulator/';

const STATEMENT_MEMBERS = new Set(['warehouse_id', 'statement', 'session_id', 'session_version', 'catalog',
  'schema', 'disposition', 'format', 'wait_timeout', 'on_wait_timeout', 'row_limit', 'byte_limit',
  'result_compression', 'parameters', 'query_tags']);
const SESSION_MEMBERS = new Set(['warehouse_id', 'catalog', 'schema', 'session_confs', 'execution_mode']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function checkMembers(body, allowed, what) {
  if (!isObject(body)) throw badRequest(`${what} must be a JSON object`);
  for (const k of Object.keys(body)) {
    if (!allowed.has(k)) throw badRequest(`Unknown field '${k}' in ${what}`);
  }
}

function checkType(body, key, type) {
  const v = body[key];
  if (v === undefined || v === null) return;
  const ok = type === 'integer' ? Number.isInteger(v) : type === 'array' ? Array.isArray(v)
    : type === 'object' ? isObject(v) : typeof v === type;
  if (!ok) throw badRequest(`Field '${key}' must be of type ${type}`);
}

function parseJsonBody(buffer) {
  const text = buffer.toString('utf8').trim();
  if (!text) return {};
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new HttpError(400, 'MALFORMED_REQUEST', `Malformed JSON in request body: ${e.message}`);
  }
}

function parseWaitTimeout(text) {
  if (text === undefined || text === null) return undefined;
  const m = /^(\d+)s$/.exec(String(text));
  if (!m || (Number(m[1]) !== 0 && (Number(m[1]) < 5 || Number(m[1]) > 50))) {
    throw badRequest(`wait_timeout must be 0s or between 5s and 50s, got '${text}'`);
  }
  return Number(m[1]);
}

function validateParameters(list) {
  for (const p of list) {
    if (!isObject(p)) throw badRequest('Each parameter must be a JSON object');
    for (const k of Object.keys(p)) {
      if (!['name', 'ordinal', 'type', 'value'].includes(k)) throw badRequest(`Unknown field '${k}' in parameter`);
    }
    if (p.name !== undefined && typeof p.name !== 'string') throw badRequest("Parameter 'name' must be a string");
    if (p.ordinal !== undefined && !Number.isInteger(p.ordinal)) throw badRequest("Parameter 'ordinal' must be an integer");
    if (p.type !== undefined && typeof p.type !== 'string') throw badRequest("Parameter 'type' must be a string");
    if (p.value !== undefined && p.value !== null && typeof p.value !== 'string') {
      throw badRequest("Parameter 'value' must be a string or null");
    }
  }
}

function validateQueryTags(list) {
  for (const t of list) {
    if (!isObject(t) || typeof t.key !== 'string') throw badRequest("Each query tag needs a string 'key'");
    if (t.value !== undefined && t.value !== null && typeof t.value !== 'string') {
      throw badRequest("Query tag 'value' must be a string");
    }
  }
}

export class Emulator {
  static async create(opts) {
    const engine = await Engine.create({ sampleData: opts.sampleData });
    return new Emulator(engine, opts);
  }

  constructor(engine, opts) {
    this.engine = engine;
    this.token = opts.token;
    this.warehouseId = opts.warehouseId;
    this.verbose = opts.verbose;
    this.initialSettings = { ...(opts.settings ?? defaultSettings()) };
    this.settings = { ...this.initialSettings };
    this.journal = new Journal();
    this.faults = new FaultRules();
    this.scripts = [];
    this.nextScriptId = 1;
    this.sessions = new Map();
    this.statements = new Map();
    this.telemetry = new TelemetryRecorder();
    this.resultCache = new Map();
    this.hung = new Set();
    this.signingKey = randomBytes(32);
    this.identity = new Identity(opts.identity);
    this.baseUrl = null;
  }

  reset() {
    this.journal.clear();
    this.faults.clear();
    this.scripts = [];
    this.telemetry.clear();
    this.resultCache.clear();
    this.engine.procedures.reset();
    this.engine.catalogStats.reset();
    this.settings = { ...this.initialSettings };
    this.identity.reset();
    for (const res of this.hung) res.destroy();
    this.hung.clear();
  }

  updateSettings(patch) {
    return applySettings(this.settings, patch);
  }

  // ---- HTTP entry point ----

  async handle(req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      return this.sendError(res, new HttpError(400, 'MALFORMED_REQUEST', 'Malformed request URL'));
    }
    // The URL parser resolves "." and ".." segments, also percent-encoded ones; requests are routed
    // and journalled by the path exactly as sent (less the scheme and authority of an absolute-form
    // request line).
    const target = req.url.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i, '');
    const rawPath = target.split(/[?#]/)[0];
    url = { pathname: rawPath.startsWith('/') ? rawPath : `/${rawPath}`, search: url.search, searchParams: url.searchParams };
    let body;
    try {
      body = await readBody(req);
    } catch (e) {
      return this.sendError(res, e instanceof HttpError ? e : new HttpError(400, 'MALFORMED_REQUEST', e.message));
    }
    if (url.pathname.startsWith(CONTROL_PREFIX)) {
      if (!isLoopback(req.socket.remoteAddress)) {
        return this.sendError(res, new HttpError(403, 'PERMISSION_DENIED', 'The control API is loopback only'));
      }
      return handleControl(this, req, res, url, body).catch((e) => this.sendError(res, e));
    }
    const entry = this.journal.record(req, url, body);
    // What had arrived when this exchange ended (answered, or its connection closed by the client):
    // tells whether the client let go of a request before it sent another one.
    const ended = (seq) => {
      if (entry.endedAfter === null) entry.endedAfter = seq;
    };
    // The client's close is taken as its socket's end or error is read, in the turn its bytes are
    // read: the response's own 'close' comes a turn later, after requests read in the same turn.
    const socket = req.socket;
    const closedByClient = () => ended(this.journal.settledSeq);
    socket.once('end', closedByClient);
    socket.once('error', closedByClient);
    res.on('finish', () => {
      entry.status = res.statusCode;
      ended(this.journal.seq);
    });
    res.on('close', () => {
      socket.off('end', closedByClient);
      socket.off('error', closedByClient);
      ended(this.journal.settledSeq);
    });
    if (this.verbose) process.stderr.write(`${req.method} ${url.pathname}${url.search}\n`);

    const rule = this.faults.match(req.method, url.pathname, entry.body);
    if (rule) {
      if (rule.action === 'stall') {
        // Served as usual; once the answer is out, the whole server is busy for delayMs (as with a
        // large result to pack): requests arriving meanwhile are read only afterwards.
        res.once('finish', () => stallEventLoop(rule.spec.delayMs ?? 0));
      } else if (rule.spec.delayMs) {
        await new Promise((r) => setTimeout(r, rule.spec.delayMs));
      }
      if (rule.spec.after) {
        // Served as usual (a statement runs), then its answer is lost: see sendJson.
        res.faultAfter = rule.action;
      } else if (rule.action === 'reset') {
        req.socket.resetAndDestroy();
        return undefined;
      } else if (rule.action === 'hang') {
        this.hung.add(res);
        res.on('close', () => this.hung.delete(res));
        return undefined;
      } else if (rule.action === 'hold') {
        // Served as usual once the test releases the hold; a client that gives up first gets nothing.
        if (!(await awaitRelease(rule, req))) return undefined;
      }
      if (rule.action === 'status') return this.sendFault(res, rule);
      if (rule.action === 'truncate') res.truncateBody = true;
    }
    try {
      await this.route(req, res, url, body);
    } catch (e) {
      this.sendError(res, e);
    }
    return undefined;
  }

  sendFault(res, rule) {
    const headers = { ...(rule.spec.headers ?? {}) };
    if (rule.spec.retryAfter !== undefined) headers['Retry-After'] = String(rule.spec.retryAfter);
    let payload = rule.spec.body;
    if (payload === undefined) {
      payload = errorBody(this.settings.errorShape, rule.spec.status === 429 ? 'TOO_MANY_REQUESTS'
        : rule.spec.status >= 500 ? 'TEMPORARILY_UNAVAILABLE' : 'BAD_REQUEST', `Injected fault (HTTP ${rule.spec.status})`);
    }
    const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
    if (typeof payload !== 'string' && !Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
      headers['Content-Type'] = 'application/json';
    }
    res.writeHead(rule.spec.status, headers);
    res.end(text);
  }

  sendJson(res, status, value, headers = {}) {
    if (res.faultAfter === 'reset') {
      res.socket?.resetAndDestroy();
      return;
    }
    if (res.faultAfter === 'hang') {
      this.hung.add(res);
      res.on('close', () => this.hung.delete(res));
      return;
    }
    const text = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers });
    if (res.truncateBody) {
      res.write(text.slice(0, Math.floor(text.length / 2)));
      res.destroy();
      return;
    }
    res.end(text);
  }

  // A JSON object whose first members are `head` (text) and whose other members are `tail`: the
  // text of an object without its opening brace, as made by inlinePageTail.
  sendJsonWithTail(res, status, head, tail) {
    const prefix = Buffer.from(`{${head},`);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': prefix.length + tail.length });
    if (res.truncateBody) {
      res.write(Buffer.concat([prefix, tail]).subarray(0, Math.floor((prefix.length + tail.length) / 2)));
      res.destroy();
      return;
    }
    res.write(prefix);
    res.end(tail);
  }

  sendError(res, e) {
    if (res.headersSent) { res.destroy(); return; }
    if (e instanceof HttpError) {
      this.sendJson(res, e.status, errorBody(this.settings.errorShape, e.errorCode, e.message, e.extra.sqlState));
      return;
    }
    process.stderr.write(`emulator: internal error: ${e?.stack ?? e}\n`);
    this.sendJson(res, 500, errorBody(this.settings.errorShape, 'INTERNAL_ERROR', `Internal error: ${e?.message ?? e}`));
  }

  // The static token, or a live token the identity side issued. An Azure management token, when
  // one is sent, must be live too.
  checkAuth(req) {
    const header = req.headers.authorization;
    const expected = Buffer.from(`Bearer ${this.token}`);
    const given = Buffer.from(String(header ?? ''));
    const isStatic = header && given.length === expected.length && timingSafeEqual(given, expected);
    const issued = header && header.startsWith('Bearer ') && this.identity.acceptsAccessToken(header.slice(7), 'workspace');
    if (!isStatic && !issued) {
      throw new HttpError(401, 'UNAUTHENTICATED', header ? 'Invalid access token.' : 'Missing access token.');
    }
    const management = req.headers['x-quorvantel-azure-sp-management-token'];
    if (management !== undefined && !this.identity.acceptsAccessToken(management, 'management')) {
      throw new HttpError(401, 'UNAUTHENTICATED', 'Invalid Azure management token.');
    }
  }

  // ---- routing ----

  async route(req, res, url, body) {
    const p = url.pathname;
    const m = req.method;
    let g;
    if ((g = /^\/storage\/results\/([^/]+)\/(\d+)$/.exec(p))) {
      if (m !== 'GET') throw new HttpError(405, 'METHOD_NOT_ALLOWED', 'Only GET is allowed');
      return this.serveStorage(req, res, url, g[1], Number(g[2]));
    }
    if (p === '/telemetry-unauth' && m === 'POST') return this.acceptTelemetry(res, body, false);
    if (await this.identity.handle(this, req, res, url, body)) return undefined;
    this.checkAuth(req);
    if (p === '/telemetry-ext' && m === 'POST') return this.acceptTelemetry(res, body, true);
    if ((g = /^\/api\/2\.0\/connector-service\/feature-flags\/([^/]+)\/([^/]+)$/.exec(p)) && m === 'GET') {
      return this.serveFeatureFlags(req, res, decodePart(g[1]), decodePart(g[2]));
    }
    if ((g = /^\/api\/2\.0\/sql\/warehouses\/([^/]+)\/sessions$/.exec(p)) && m === 'POST') {
      return this.createSession(res, decodePart(g[1]), parseJsonBody(body));
    }
    if ((g = /^\/api\/2\.0\/sql\/warehouses\/([^/]+)\/sessions\/([^/]+)$/.exec(p)) && m === 'DELETE') {
      this.checkWarehouse(decodePart(g[1]));
      return this.deleteSession(res, decodePart(g[2]));
    }
    if ((g = /^\/api\/2\.0\/sql\/sessions\/([^/]+)$/.exec(p)) && m === 'DELETE') {
      const wid = url.searchParams.get('warehouse_id');
      if (wid === null) throw badRequest('warehouse_id is required');
      this.checkWarehouse(wid);
      return this.deleteSession(res, decodePart(g[1]));
    }
    g = /^\/api\/2\.0\/sql(?:\/warehouses\/([^/]+)\/sessions\/([^/]+))?\/statements(?:\/([^/]+)(\/cancel|\/result\/chunks\/([^/]+))?)?$/.exec(p);
    if (g) {
      let routed = null;
      if (g[1] !== undefined) {
        this.checkWarehouse(decodePart(g[1]));
        routed = this.sessionById(decodePart(g[2]));
      }
      const id = g[3] === undefined ? undefined : decodePart(g[3]);
      if (id === undefined && m === 'POST') return this.executeStatement(res, parseJsonBody(body), routed, req.headers);
      if (id !== undefined && g[4] === undefined && m === 'GET') return this.sendJson(res, 200, this.statusResponse(this.statementById(id)));
      if (id !== undefined && g[4] === undefined && m === 'DELETE') {
        this.statementById(id).close();
        return this.sendJson(res, 200, {});
      }
      if (g[4] === '/cancel' && m === 'POST') {
        this.statementById(id).cancel();
        return this.sendJson(res, 200, {});
      }
      if (g[5] !== undefined && m === 'GET') return this.resultChunk(res, url, this.statementById(id), g[5]);
    }
    throw new HttpError(404, 'ENDPOINT_NOT_FOUND', `No API found for '${m} ${p}'`);
  }

  checkWarehouse(id) {
    if (id !== this.warehouseId) throw notFound(`Warehouse ${id} does not exist.`);
  }

  sessionById(id) {
    const s = this.sessions.get(id);
    if (!s || s.closed) throw notFound(`Session ${id} does not exist or was closed.`);
    return s;
  }

  statementById(id) {
    const st = this.statements.get(id);
    if (!st) throw notFound(`Statement ${id} does not exist.`);
    return st;
  }

  // ---- sessions ----

  async createSession(res, warehouseId, body) {
    this.checkWarehouse(warehouseId);
    checkMembers(body, SESSION_MEMBERS, 'session request');
    for (const k of ['warehouse_id', 'catalog', 'schema', 'execution_mode']) checkType(body, k, 'string');
    checkType(body, 'session_confs', 'object');
    if (body.warehouse_id !== undefined && body.warehouse_id !== warehouseId) {
      throw badRequest('warehouse_id in the body does not match the URL');
    }
    const confs = body.session_confs ?? {};
    for (const [k, v] of Object.entries(confs)) {
      if (typeof v !== 'string') throw badRequest(`session_confs value of '${k}' must be a string`);
    }
    const session = await this.openSession(body.catalog, body.schema, confs);
    const headers = this.settings.rtSession ? { 'x-quorvantel-rt-session': 'true' } : {};
    session.routed = this.settings.rtSession;
    this.sendJson(res, 200, { session_id: session.id, session_version: { version_id: session.version } }, headers);
  }

  async openSession(catalog = DEFAULT_CATALOG, schema, confs = {}) {
    if (!(await this.engine.hasCatalog(catalog))) {
      throw new HttpError(400, 'INVALID_PARAMETER_VALUE',
        `[NO_SUCH_CATALOG_EXCEPTION] Catalog '${catalog}' was not found. SQLSTATE: 42704`, { sqlState: '42704' });
    }
    const sch = schema ?? DEFAULT_SCHEMA;
    if (!(await this.engine.hasSchema(catalog, sch))) {
      throw new HttpError(400, 'INVALID_PARAMETER_VALUE',
        `[SCHEMA_NOT_FOUND] The schema \`${catalog}\`.\`${sch}\` cannot be found. SQLSTATE: 42704`, { sqlState: '42704' });
    }
    const connection = await this.engine.openConnection(catalog, sch);
    const session = new Session(this.engine, connection, { catalog, schema: sch, confs });
    if (this.sessions.size >= 10000) {
      for (const [id, old] of this.sessions) if (old.closed) this.sessions.delete(id);
    }
    this.sessions.set(session.id, session);
    return session;
  }

  deleteSession(res, id) {
    const session = this.sessionById(id);
    for (const st of this.statements.values()) if (st.session === session && !st.isTerminal()) st.cancel();
    session.close();
    this.sendJson(res, 200, {});
  }

  // ---- statements ----

  async executeStatement(res, body, routed, headers = {}) {
    checkMembers(body, STATEMENT_MEMBERS, 'statement request');
    for (const k of ['warehouse_id', 'statement', 'session_id', 'catalog', 'schema', 'disposition', 'format',
      'wait_timeout', 'on_wait_timeout', 'result_compression']) checkType(body, k, 'string');
    checkType(body, 'row_limit', 'integer');
    checkType(body, 'byte_limit', 'integer');
    checkType(body, 'parameters', 'array');
    checkType(body, 'query_tags', 'array');
    checkType(body, 'session_version', 'object');
    if (typeof body.statement !== 'string') throw badRequest("Field 'statement' is required");
    if (body.statement.trim() === '') throw badRequest("Field 'statement' must not be empty");
    if (body.format !== undefined && body.format !== 'ARROW_STREAM') {
      throw badRequest(`Unsupported format '${body.format}'; only ARROW_STREAM is served`);
    }
    if (body.disposition !== undefined && !['INLINE', 'EXTERNAL_LINKS', 'INLINE_OR_EXTERNAL_LINKS'].includes(body.disposition)) {
      throw badRequest(`Unsupported disposition '${body.disposition}'`);
    }
    if (body.on_wait_timeout !== undefined && !['CONTINUE', 'CANCEL'].includes(body.on_wait_timeout)) {
      throw badRequest(`on_wait_timeout must be CONTINUE or CANCEL, got '${body.on_wait_timeout}'`);
    }
    if (body.result_compression !== undefined && !['LZ4_FRAME', 'NONE'].includes(body.result_compression)) {
      throw badRequest(`Unsupported result_compression '${body.result_compression}'`);
    }
    if (body.session_version !== undefined && !Number.isInteger(body.session_version.version_id)) {
      throw badRequest('session_version.version_id must be an integer');
    }
    validateParameters(body.parameters ?? []);
    validateQueryTags(body.query_tags ?? []);
    const wait = parseWaitTimeout(body.wait_timeout);

    let session = routed;
    if (!session) {
      if (body.warehouse_id === undefined) throw badRequest("Field 'warehouse_id' is required");
      this.checkWarehouse(body.warehouse_id);
      if (body.session_id) {
        session = this.sessionById(body.session_id);
      } else {
        session = await this.openSession(body.catalog ?? DEFAULT_CATALOG, body.schema, {});
      }
    }

    const nativeMetadata = this.settings.nativeMetadata
      && String(headers['x-quorvantel-require-legacy-native-metadata']).toLowerCase() === 'true';
    const statement = new Statement(session, body.statement, body, { nativeMetadata });
    this.statements.set(statement.id, statement);
    this.pruneStatements();
    const script = this.takeScript(body.statement);
    const running = runStatement(statement, script, this.settings, this.resultCache);
    // A statement sent without a session runs in a session of its own, released once it ends.
    if (!routed && !body.session_id) running.finally(() => session.close());

    const waitMs = (wait ?? this.settings.defaultWaitSeconds) * 1000;
    if (waitMs > 0) {
      let timer;
      await Promise.race([statement.done, new Promise((r) => { timer = setTimeout(r, waitMs); })]);
      clearTimeout(timer);
    }
    if (!statement.isTerminal() && body.on_wait_timeout === 'CANCEL') statement.cancel();
    this.sendJson(res, 200, this.statusResponse(statement));
  }

  takeScript(sql) {
    for (const s of this.scripts) {
      if (s.remaining > 0 && s.pattern.test(sql)) {
        s.remaining--;
        s.hits++;
        return s.spec;
      }
    }
    return null;
  }

  pruneStatements() {
    if (this.statements.size < 20000) return;
    for (const [id, st] of this.statements) {
      if (st.state === 'CLOSED' || (st.isTerminal() && Date.now() - st.createdAt > 3600e3)) this.statements.delete(id);
      if (this.statements.size < 15000) break;
    }
  }

  statusOf(statement) {
    const status = { state: statement.state };
    if (statement.state === 'FAILED' && statement.error) {
      status.error = { error_code: statement.error.errorCode, message: statement.error.message };
      if (this.settings.sqlStateInStatus && statement.error.sqlState) status.sql_state = statement.error.sqlState;
    }
    status.session_version = { version_id: statement.session.version };
    if (statement.state === 'SUCCEEDED' && this.settings.modifiedRowsInStatus && statement.modifiedRows !== undefined) {
      status.num_modified_rows = statement.modifiedRows;
    }
    return status;
  }

  statusResponse(statement) {
    const response = { statement_id: statement.id, status: this.statusOf(statement) };
    const packaged = statement.packaged;
    if (statement.state !== 'SUCCEEDED' || !packaged) return response;
    response.manifest = packaged.manifest;
    if (packaged.mode === 'inline') response.result = inlinePage(packaged, 0);
    else if (packaged.mode === 'links') response.result = this.linksPageOf(statement, 0);
    return response;
  }

  linksPageOf(statement, start) {
    return linksPage(statement.packaged, start, this.settings.linksPerPage, (chunk) => this.presign(statement, chunk),
      this.settings.omitLinks);
  }

  resultChunk(res, url, statement, indexText) {
    if (!/^\d+$/.test(indexText)) throw badRequest(`Invalid chunk index '${indexText}'`);
    const index = Number(indexText);
    const rowOffsetText = url.searchParams.get('row_offset');
    if (rowOffsetText !== null && !/^-?\d+$/.test(rowOffsetText)) throw badRequest(`Invalid row_offset '${rowOffsetText}'`);
    if (statement.state === 'CLOSED') throw notFound(`Statement ${statement.id} was closed.`);
    if (statement.state !== 'SUCCEEDED' || !statement.packaged) {
      throw badRequest(`Statement ${statement.id} has no result (state ${statement.state}).`);
    }
    const packaged = statement.packaged;
    if (index >= packaged.chunks.length) {
      throw badRequest(`Chunk index ${index} is out of range; the result has ${packaged.chunks.length} chunks.`);
    }
    if (packaged.mode === 'inline') {
      return this.sendJsonWithTail(res, 200, `"statement_id":${JSON.stringify(statement.id)}`,
        inlinePageTail(packaged, index));
    }
    return this.sendJson(res, 200, { statement_id: statement.id, ...this.linksPageOf(statement, index) });
  }

  // ---- result storage ----

  signature(statementId, index, expires) {
    return createHmac('sha256', this.signingKey).update(`${statementId}/${index}/${expires}`).digest('hex');
  }

  presign(statement, chunk) {
    const expiresMs = Date.now() + this.settings.linkExpirySeconds * 1000;
    const expires = Math.floor(expiresMs / 1000);
    const sig = this.signature(statement.id, chunk.index, expires);
    const link = {
      external_link: `${this.baseUrl}/storage/results/${statement.id}/${chunk.index}?expires=${expires}&sig=${sig}`,
      expiration: new Date(expires * 1000).toISOString(),
    };
    if (this.settings.storageHeaders) link.http_headers = { 'x-emulator-storage-token': statement.storageToken };
    return link;
  }

  serveStorage(req, res, url, statementId, index) {
    const fail = (status, code, message) => {
      const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
      res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(xml) });
      res.end(xml);
    };
    if (req.headers.authorization !== undefined) {
      return fail(400, 'InvalidArgument', 'Only one auth mechanism allowed; presigned URLs take no Authorization header');
    }
    const expires = url.searchParams.get('expires');
    const sig = url.searchParams.get('sig');
    if (!expires || !sig || !/^\d+$/.test(expires)) return fail(403, 'AccessDenied', 'Missing or malformed signature');
    const expected = this.signature(statementId, index, Number(expires));
    if (sig.length !== expected.length || !timingSafeEqual(Buffer.from(sig), Buffer.from(expected))) {
      return fail(403, 'SignatureDoesNotMatch', 'The request signature does not match');
    }
    if (Date.now() >= Number(expires) * 1000) return fail(403, 'AccessDenied', 'Request has expired');
    const statement = this.statements.get(statementId);
    const chunk = statement?.packaged?.chunks[index];
    if (!chunk) return fail(404, 'NoSuchKey', 'The specified key does not exist');
    if (this.settings.storageHeaders && req.headers['x-emulator-storage-token'] !== statement.storageToken) {
      return fail(403, 'AccessDenied', 'Missing or wrong x-emulator-storage-token header');
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': chunk.bytes.length });
    if (res.truncateBody) {
      res.write(chunk.bytes.subarray(0, Math.floor(chunk.bytes.length / 2)));
      res.destroy();
      return undefined;
    }
    res.end(chunk.bytes);
    return undefined;
  }

  // ---- telemetry ----

  async acceptTelemetry(res, body, authenticated) {
    const attempt = this.telemetry.attempt(authenticated);
    if (await applyFailure(this, this.settings.telemetryFailure, res, attempt)) return undefined;
    let payload;
    let logs;
    try {
      payload = parseJsonBody(body);
      logs = parseUpload(payload);
    } catch (e) {
      attempt.outcome = 'rejected';
      throw e;
    }
    if (attempt.outcome === 'pending') attempt.outcome = 'accepted';
    TelemetryRecorder.bounded(this.telemetry.batches, {
      time: attempt.time, authenticated, uploadTime: payload.uploadTime, logs, body: payload,
    });
    this.sendJson(res, 200, { errors: [], numSuccess: logs.length, numProtoSuccess: logs.length, numRealtimeSuccess: 0 });
    return undefined;
  }

  async serveFeatureFlags(req, res, client, version) {
    const record = this.telemetry.flagRequest(req, client, version);
    if (await applyFailure(this, this.settings.featureFlagsFailure, res, record)) return undefined;
    if (record.outcome === 'pending') record.outcome = 'served';
    this.sendJson(res, 200, { flags: this.settings.featureFlags, ttl_seconds: this.settings.featureFlagsTtlSeconds });
    return undefined;
  }
}

function decodePart(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    throw new HttpError(400, 'MALFORMED_REQUEST', `Malformed URL path segment '${text}'`);
  }
}

// Holds the thread, and with it every socket of the server, for `ms` without spinning.
function stallEventLoop(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function isLoopback(address) {
  return address === '127.0.0.1' || address === '::1' || address === '::ffff:127.0.0.1';
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (d) => {
      size += d.length;
      if (size > MAX_REQUEST_BODY) {
        reject(new HttpError(413, 'REQUEST_LIMIT_EXCEEDED', 'Request body too large'));
        req.destroy();
        return;
      }
      parts.push(d);
    });
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}
