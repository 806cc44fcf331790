// The control API for tests, under /_emulator/: journal, reset, settings, fault rules, statement
// scripts, state listings, stored procedures, catalog statement counts and direct SQL for test set-up.
import { HttpError } from './errors.mjs';

const END_STATES = new Set(['SUCCEEDED', 'FAILED', 'CANCELED', 'CLOSED']);

function json(res, status, value) {
  const text = JSON.stringify(value, (_, v) => (typeof v === 'bigint' ? v.toString() : v));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function parse(body) {
  const text = body.toString('utf8').trim();
  if (!text) return {};
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new HttpError(400, 'MALFORMED_REQUEST', `Malformed JSON: ${e.message}`);
  }
}

const bad = (msg) => new HttpError(400, 'INVALID_PARAMETER_VALUE', msg);

function parseScript(spec, id) {
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw bad('script must be a JSON object');
  const known = new Set(['match', 'pendingMs', 'runningMs', 'endState', 'error', 'times', 'emptyFirstChunk', 'corruptChunks']);
  for (const k of Object.keys(spec)) if (!known.has(k)) throw bad(`unknown script member '${k}'`);
  if (typeof spec.match !== 'string') throw bad("script needs 'match', a regular expression over the SQL text");
  for (const k of ['pendingMs', 'runningMs', 'times']) {
    if (spec[k] !== undefined && !(Number.isInteger(spec[k]) && spec[k] >= 0)) throw bad(`script '${k}' must be a non-negative integer`);
  }
  if (spec.endState !== undefined && !END_STATES.has(spec.endState)) {
    throw bad(`script 'endState' must be one of ${[...END_STATES].join(', ')}`);
  }
  if (spec.error !== undefined && (typeof spec.error !== 'object' || Array.isArray(spec.error))) {
    throw bad("script 'error' must be an object with message, sql_state, error_code");
  }
  if (spec.emptyFirstChunk !== undefined && typeof spec.emptyFirstChunk !== 'boolean') {
    throw bad("script 'emptyFirstChunk' must be a boolean");
  }
  if (spec.corruptChunks !== undefined
    && !(Array.isArray(spec.corruptChunks) && spec.corruptChunks.every((i) => Number.isInteger(i) && i >= 0))) {
    throw bad("script 'corruptChunks' must be a list of chunk indexes");
  }
  let pattern;
  try {
    pattern = new RegExp(spec.match, 'is');
  } catch (e) {
    throw bad(`bad script pattern: ${e.message}`);
  }
  return { id, spec, pattern, remaining: spec.times ?? Infinity, hits: 0 };
}

function listScripts(emu) {
  return emu.scripts.map((s) => ({ id: s.id, ...s.spec, hits: s.hits, remaining: s.remaining === Infinity ? null : s.remaining }));
}

function describeStatement(st) {
  return {
    statement_id: st.id, session_id: st.session.id, statement: st.sql, state: st.state,
    parameters: st.request.parameters ?? [], query_tags: st.request.query_tags ?? [],
    created: new Date(st.createdAt).toISOString(),
    chunks: st.packaged ? st.packaged.chunks.length : null, mode: st.packaged ? st.packaged.mode : null,
  };
}

export async function handleControl(emu, req, res, url, body) {
  const path = url.pathname.slice('/_emulator/'.length).replace(/\/+$/, '');
  const m = req.method;
  let g;
  if (path === 'health' && m === 'GET') return json(res, 200, { ok: true, url: emu.baseUrl });
  if (path === 'reset' && m === 'POST') { emu.reset(); return json(res, 200, { ok: true }); }
  if (path === 'journal' && m === 'GET') {
    const since = Number(url.searchParams.get('since') ?? 0);
    let pattern = null;
    if (url.searchParams.get('path')) {
      try { pattern = new RegExp(url.searchParams.get('path')); } catch (e) { throw bad(e.message); }
    }
    return json(res, 200, { entries: emu.journal.since(Number.isFinite(since) ? since : 0, pattern), last: emu.journal.seq });
  }
  if (path === 'journal' && m === 'DELETE') { emu.journal.clear(); return json(res, 200, { ok: true }); }
  if (path === 'config' && m === 'GET') return json(res, 200, emu.settings);
  if (path === 'config' && m === 'POST') {
    const error = emu.updateSettings(parse(body));
    if (error) throw bad(error);
    return json(res, 200, emu.settings);
  }
  if (path === 'faults' && m === 'GET') return json(res, 200, { rules: emu.faults.list() });
  if (path === 'faults' && m === 'POST') {
    let rule;
    try { rule = emu.faults.add(parse(body)); } catch (e) { throw e instanceof HttpError ? e : bad(e.message); }
    return json(res, 200, { id: rule.id });
  }
  if (path === 'faults' && m === 'DELETE') { emu.faults.clear(); return json(res, 200, { ok: true }); }
  if ((g = /^faults\/(\d+)\/release$/.exec(path)) && m === 'POST') {
    if (!emu.faults.release(Number(g[1]))) throw new HttpError(404, 'RESOURCE_DOES_NOT_EXIST', 'no such hold');
    return json(res, 200, { ok: true });
  }
  if ((g = /^faults\/(\d+)$/.exec(path)) && m === 'DELETE') {
    if (!emu.faults.remove(Number(g[1]))) throw new HttpError(404, 'RESOURCE_DOES_NOT_EXIST', 'no such fault rule');
    return json(res, 200, { ok: true });
  }
  if (path === 'scripts' && m === 'GET') return json(res, 200, { scripts: listScripts(emu) });
  if (path === 'scripts' && m === 'POST') {
    const script = parseScript(parse(body), emu.nextScriptId++);
    emu.scripts.push(script);
    return json(res, 200, { id: script.id });
  }
  if (path === 'scripts' && m === 'DELETE') { emu.scripts = []; return json(res, 200, { ok: true }); }
  if (path === 'sessions' && m === 'GET') {
    return json(res, 200, {
      sessions: [...emu.sessions.values()].map((s) => ({
        session_id: s.id, catalog: s.catalog, schema: s.schema, version: s.version, autocommit: s.autocommit,
        closed: s.closed, session_confs: s.confs, created: s.createdAt,
      })),
    });
  }
  if (path === 'statements' && m === 'GET') {
    return json(res, 200, { statements: [...emu.statements.values()].map(describeStatement) });
  }
  if (path === 'telemetry' && m === 'GET') return json(res, 200, emu.telemetry.view());
  if (path === 'telemetry' && m === 'DELETE') { emu.telemetry.clear(); return json(res, 200, { ok: true }); }
  if (path === 'procedures' && m === 'GET') return json(res, 200, { procedures: emu.engine.procedures.procedures });
  if (path === 'procedures' && m === 'POST') {
    try {
      return json(res, 200, emu.engine.procedures.add(parse(body)));
    } catch (e) {
      throw e instanceof HttpError ? e : bad(e.message);
    }
  }
  if (path === 'catalog-stats' && m === 'GET') return json(res, 200, emu.engine.catalogStats.snapshot());
  if (path === 'catalog-stats' && m === 'DELETE') { emu.engine.catalogStats.reset(); return json(res, 200, { ok: true }); }
  if (path === 'identity' && m === 'GET') return json(res, 200, emu.identity.describe());
  if (path === 'identity' && m === 'POST') {
    const error = emu.identity.update(parse(body));
    if (error) throw bad(error);
    return json(res, 200, emu.identity.describe());
  }
  if (path === 'sql' && m === 'POST') {
    const { sql } = parse(body);
    if (typeof sql !== 'string') throw bad("body needs 'sql'");
    let result;
    try {
      result = await emu.engine.runAdmin(sql);
    } catch (e) {
      throw new HttpError(400, 'BAD_REQUEST', e.message);
    }
    return json(res, 200, { columns: result.columnNames(), rows: await result.getRowsJson() });
  }
  throw new HttpError(404, 'ENDPOINT_NOT_FOUND', `No control API for '${m} ${url.pathname}'`);
}
