import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startEmulator, WAREHOUSE } from './helpers.mjs';

let emu;
let sid;
before(async () => {
  emu = await startEmulator();
  sid = await emu.createSession();
});
after(async () => { await emu.stop(); });

// A raw HTTP/1.1 request whose header order and spelling we control.
function rawRequest(method, p, headers, body) {
  return new Promise((resolve, reject) => {
    const url = new URL(emu.url);
    const socket = net.connect(Number(url.port), url.hostname, () => {
      let head = `${method} ${p} HTTP/1.1\r\nHost: ${url.host}\r\nConnection: close\r\n`;
      for (let i = 0; i < headers.length; i += 2) head += `${headers[i]}: ${headers[i + 1]}\r\n`;
      socket.write(`${head}\r\n${body ?? ''}`);
    });
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => resolve({ status: Number(text.split(' ')[1]), text }));
    socket.on('error', reject);
  });
}

test('journal records method, path, query, ordered headers, body, time and status', async () => {
  await emu.control('POST', 'reset');
  const body = JSON.stringify({ warehouse_id: WAREHOUSE, statement: 'SELECT 1', session_id: sid });
  await rawRequest('POST', '/api/2.0/sql/statements?x=1&y=2', [
    'Authorization', 'Bearer dapi-emulator-token', 'X-Zeta', 'z', 'X-Alpha', 'a', 'Content-Type', 'application/json',
    'Content-Length', String(Buffer.byteLength(body)),
  ], body);
  const { entries, last } = await emu.control('GET', 'journal');
  assert.equal(entries.length, 1);
  const e = entries[0];
  assert.equal(e.method, 'POST');
  assert.equal(e.path, '/api/2.0/sql/statements');
  assert.equal(e.query, 'x=1&y=2');
  assert.equal(e.body, body);
  assert.equal(e.status, 200);
  assert.ok(Date.parse(e.time) > 0);
  const names = e.headers.map(([k]) => k);
  assert.deepEqual(names.filter((n) => n.startsWith('X-')), ['X-Zeta', 'X-Alpha']);
  assert.ok(names.indexOf('Authorization') < names.indexOf('X-Zeta'));
  // Incremental reads and path filters; control calls are not journalled.
  await emu.request('GET', '/api/2.0/sql/statements/none');
  const later = await emu.control('GET', `journal?since=${last}`);
  assert.deepEqual(later.entries.map((x) => x.path), ['/api/2.0/sql/statements/none']);
  const filtered = await emu.control('GET', `journal?path=${encodeURIComponent('none$')}`);
  assert.equal(filtered.entries.length, 1);
  // A request line in absolute form is routed by its path.
  const absolute = await rawRequest('GET', `${emu.url}/api/2.0/sql/statements/abs`, ['Authorization', 'Bearer dapi-emulator-token', 'Connection', 'close']);
  assert.equal(absolute.status, 404);
  assert.match(absolute.text, /Statement abs does not exist/);
  // Paths are journalled exactly as sent, dot segments included.
  await rawRequest('DELETE', '/api/2.0/sql/statements/%2E%2E?q=1', ['Authorization', 'Bearer dapi-emulator-token', 'Connection', 'close']);
  const dots = await emu.control('GET', `journal?since=${last + 2}`);
  assert.deepEqual(dots.entries.map((x) => [x.path, x.query, x.status]), [['/api/2.0/sql/statements/%2E%2E', 'q=1', 404]]);
  await emu.control('DELETE', 'journal');
  assert.equal((await emu.control('GET', 'journal')).entries.length, 0);
});

test('fault rules: status with body and Retry-After, N times then pass, skip, body match', async () => {
  await emu.control('POST', 'reset');
  const statementPath = '^/api/2\\.0/sql/statements$';
  await emu.control('POST', 'faults', { method: 'POST', path: statementPath, status: 429, retryAfter: 3, times: 2 });
  for (let i = 0; i < 2; i++) {
    const r = await emu.execute(sid, 'SELECT 1');
    assert.equal(r.status, 429);
    assert.equal(r.headers.get('retry-after'), '3');
    assert.equal(r.json.error_code, 'TOO_MANY_REQUESTS');
  }
  assert.equal((await emu.execute(sid, 'SELECT 1')).status, 200);

  await emu.control('POST', 'faults', { path: statementPath, status: 500, body: { error: { error_code: 'X', message: 'm', sql_state: '08S01' } }, skip: 1, times: 1 });
  assert.equal((await emu.execute(sid, 'SELECT 1')).status, 200);
  const wrapped = await emu.execute(sid, 'SELECT 1');
  assert.equal(wrapped.status, 500);
  assert.deepEqual(wrapped.json, { error: { error_code: 'X', message: 'm', sql_state: '08S01' } });
  await emu.control('POST', 'faults', { path: statementPath, status: 502, body: '<html>bad gateway</html>', bodyMatch: 'boom', times: 1 });
  assert.equal((await emu.execute(sid, 'SELECT 1')).status, 200);
  const html = await emu.execute(sid, "SELECT 'boom'");
  assert.equal(html.status, 502);
  assert.equal(html.text, '<html>bad gateway</html>');

  const { rules } = await emu.control('GET', 'faults');
  assert.equal(rules.length, 3);
  assert.equal(rules[0].hits, 2);
  assert.equal(rules[0].remaining, 0);
  await emu.control('DELETE', `faults/${rules[0].id}`);
  assert.equal((await emu.control('GET', 'faults')).rules.length, 2);
});

test('fault rules: delay, connection reset and hang', async () => {
  await emu.control('POST', 'reset');
  await emu.control('POST', 'faults', { method: 'GET', path: '/statements/', delayMs: 300, times: 1 });
  const started = Date.now();
  const r = await emu.request('GET', '/api/2.0/sql/statements/x');
  assert.ok(Date.now() - started >= 280);
  assert.equal(r.status, 404);

  await emu.control('POST', 'faults', { path: '/statements/', action: 'reset', times: 1 });
  await assert.rejects(emu.request('GET', '/api/2.0/sql/statements/x'));

  await emu.control('POST', 'faults', { path: '/statements/', action: 'hang', times: 1 });
  await assert.rejects(fetch(`${emu.url}/api/2.0/sql/statements/x`, { signal: AbortSignal.timeout(300) }));
  assert.equal((await emu.request('GET', '/api/2.0/sql/statements/x')).status, 404);
});

test('a stall serves its request, then keeps the server busy: what arrives meanwhile waits', async () => {
  await emu.control('POST', 'reset');
  await emu.control('POST', 'faults', { method: 'GET', path: '/statements/stalled$', action: 'stall', delayMs: 400, times: 1 });
  assert.equal((await emu.request('GET', '/api/2.0/sql/statements/stalled')).status, 404);  // served as usual
  const started = Date.now();
  assert.equal((await emu.request('GET', '/api/2.0/sql/statements/x')).status, 404);
  assert.ok(Date.now() - started >= 300);
  const journal = (await emu.control('GET', 'journal')).entries;
  assert.ok(Date.parse(journal[1].time) - Date.parse(journal[0].time) >= 300);
});

test('a hold keeps its requests until it is released, then serves them and lets every later one pass', async () => {
  await emu.control('POST', 'reset');
  const { id } = await emu.control('POST', 'faults', { method: 'GET', path: '/statements/held$', action: 'hold' });
  const held = (async () => emu.request('GET', '/api/2.0/sql/statements/held'))();
  const rule = async () => (await emu.control('GET', 'faults')).rules.find((r) => r.id === id);
  while ((await rule()).held < 1) await new Promise((r) => setTimeout(r, 5));
  // A client that gives up is no longer held.
  const abort = new AbortController();
  const gaveUp = fetch(`${emu.url}/api/2.0/sql/statements/held`, { signal: abort.signal }).catch(() => 'aborted');
  while ((await rule()).held < 2) await new Promise((r) => setTimeout(r, 5));
  abort.abort();
  assert.equal(await gaveUp, 'aborted');
  while ((await rule()).held > 1) await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual({ held: (await rule()).held, released: (await rule()).released }, { held: 1, released: false });
  await emu.control('POST', `faults/${id}/release`);
  assert.equal((await held).status, 404);  // the normal answer: no such statement
  assert.equal((await emu.request('GET', '/api/2.0/sql/statements/held')).status, 404);
  assert.deepEqual({ held: (await rule()).held, released: (await rule()).released }, { held: 0, released: true });
  await assert.rejects(emu.control('POST', 'faults/9999/release'), /404|no such hold/);
  // Clearing the rules lets a held request go on too.
  const second = (await emu.control('POST', 'faults', { method: 'GET', path: '/statements/cleared$', action: 'hold' })).id;
  const cleared = emu.request('GET', '/api/2.0/sql/statements/cleared');
  const holding = async () => (await emu.control('GET', 'faults')).rules.find((r) => r.id === second).held;
  while ((await holding()) < 1) await new Promise((r) => setTimeout(r, 5));
  await emu.control('DELETE', 'faults');
  assert.equal((await cleared).status, 404);
});

test('journal tells what had arrived when an exchange ended: answered, or closed by the client', async () => {
  await emu.control('POST', 'reset');
  await emu.control('POST', 'faults', { path: '/statements/hung$', action: 'hang', times: 1 });
  const abort = new AbortController();
  const hung = fetch(`${emu.url}/api/2.0/sql/statements/hung`, { signal: abort.signal }).catch(() => 'aborted');
  const open = async () => (await emu.control('GET', 'journal')).entries;
  while ((await open()).length === 0) await new Promise((r) => setTimeout(r, 5));
  assert.equal((await open())[0].endedAfter, null);
  await emu.request('GET', '/api/2.0/sql/statements/other');
  abort.abort();
  assert.equal(await hung, 'aborted');
  let entries = await open();
  while (entries[0].endedAfter === null) {
    await new Promise((r) => setTimeout(r, 5));
    entries = await open();
  }
  assert.equal(entries[1].endedAfter, entries[1].seq);  // answered before anything else arrived
  assert.equal(entries[0].endedAfter, entries[1].seq);  // closed after the second request had arrived
});

test('fault rules with after: the request is served, then its answer is reset or never sent', async () => {
  await emu.control('POST', 'reset');
  await emu.control('POST', 'faults', { method: 'POST', path: '/statements$', bodyMatch: 'after reset', action: 'reset', after: true, times: 1 });
  await assert.rejects(emu.execute(sid, "SELECT 'after reset'"));
  await emu.control('POST', 'faults', { method: 'POST', path: '/statements$', bodyMatch: 'after hang', action: 'hang', after: true, times: 1 });
  await assert.rejects(fetch(`${emu.url}/api/2.0/sql/statements`, {
    method: 'POST', signal: AbortSignal.timeout(1000),
    headers: { Authorization: 'Bearer dapi-emulator-token', 'Content-Type': 'application/json' },
    body: JSON.stringify({ warehouse_id: WAREHOUSE, session_id: sid, statement: "SELECT 'after hang'", wait_timeout: '5s' }),
  }));
  const { statements } = await emu.control('GET', 'statements');
  for (const text of ["SELECT 'after reset'", "SELECT 'after hang'"]) {
    assert.equal(statements.filter((s) => s.statement === text).length, 1, text);
  }
  for (const bad of [{ action: 'status', status: 500, after: true }, { action: 'reset', after: 1 }]) {
    await assert.rejects(emu.control('POST', 'faults', { path: 'x', ...bad }), /'after'/);
  }
});

test('error bodies can use the wrapped shape', async () => {
  await emu.control('POST', 'config', { errorShape: 'wrapped' });
  const r = await emu.request('GET', '/api/2.0/sql/statements/x');
  assert.equal(r.json.error.error_code, 'RESOURCE_DOES_NOT_EXIST');
  await emu.control('POST', 'reset');
  assert.equal((await emu.request('GET', '/api/2.0/sql/statements/x')).json.error_code, 'RESOURCE_DOES_NOT_EXIST');
});

test('statement scripts: time in PENDING and RUNNING, then the scripted end state', async () => {
  await emu.control('POST', 'reset');
  await emu.control('POST', 'scripts', { match: '^SELECT 11$', pendingMs: 300, runningMs: 1500, times: 1 });
  const r = await emu.execute(sid, 'SELECT 11', { wait_timeout: '0s' });
  assert.equal(r.json.status.state, 'PENDING');
  await new Promise((res) => setTimeout(res, 400));
  assert.equal((await emu.status(r.json.statement_id)).json.status.state, 'RUNNING');
  const done = await emu.waitTerminal(r.json.statement_id);
  assert.equal(done.json.status.state, 'SUCCEEDED');
  assert.equal((await emu.readAll(done.json)).rows[0]['11'], 11);

  await emu.control('POST', 'scripts', { match: 'fail me', endState: 'FAILED', error: { message: 'scripted [X] SQLSTATE: 40001', sql_state: '40001', error_code: 'DEADLOCK' } });
  const f = await emu.execute(sid, "SELECT 'fail me'");
  assert.deepEqual(f.json.status.error, { error_code: 'DEADLOCK', message: 'scripted [X] SQLSTATE: 40001' });
  assert.equal(f.json.status.sql_state, '40001');
  for (const state of ['CANCELED', 'CLOSED']) {
    await emu.control('POST', 'scripts', { match: `end ${state}`, endState: state, times: 1 });
    const x = await emu.execute(sid, `SELECT 'end ${state}'`);
    assert.equal(x.json.status.state, state);
    assert.equal(x.json.manifest, undefined);
  }
  // A statement scripted to stay RUNNING can be cancelled.
  await emu.control('POST', 'scripts', { match: 'slow', runningMs: 60000 });
  const slow = await emu.execute(sid, "SELECT 'slow'", { wait_timeout: '0s' });
  await emu.request('POST', `/api/2.0/sql/statements/${slow.json.statement_id}/cancel`);
  assert.equal((await emu.status(slow.json.statement_id)).json.status.state, 'CANCELED');
  const listed = await emu.control('GET', 'scripts');
  assert.equal(listed.scripts.length, 5);
  await emu.control('DELETE', 'scripts');
});

test('control API validates its input', async () => {
  for (const [method, p, body] of [
    ['POST', 'config', { nope: 1 }], ['POST', 'config', { rowsPerChunk: -1 }], ['POST', 'config', { errorShape: 'odd' }],
    ['POST', 'faults', { path: '(' }], ['POST', 'faults', { path: 'x', action: 'explode' }], ['POST', 'faults', { status: 500 }],
    ['POST', 'scripts', { match: 'x', endState: 'DONE' }], ['POST', 'scripts', { match: 'x', corruptChunks: [-1] }],
    ['POST', 'scripts', { match: 'x', emptyFirstChunk: 'yes' }], ['POST', 'scripts', '{'], ['POST', 'sql', { sql: 'SELEC' }],
    ['GET', 'nothing', undefined],
  ]) {
    const r = await emu.request(method, `/_emulator/${p}`, body);
    assert.ok(r.status === 400 || r.status === 404, `${p} ${JSON.stringify(body)} -> ${r.status}`);
    assert.equal(typeof r.json.message, 'string');
  }
  const sessions = await emu.control('GET', 'sessions');
  assert.ok(sessions.sessions.some((s) => s.session_id === sid));
  const tagged = await emu.execute(sid, 'SELECT 1', { query_tags: [{ key: 'team', value: 'odbc' }, { key: 'bare' }] });
  const statements = await emu.control('GET', 'statements');
  const listed = statements.statements.find((st) => st.statement_id === tagged.json.statement_id);
  assert.deepEqual(listed.query_tags, [{ key: 'team', value: 'odbc' }, { key: 'bare' }]);
  assert.equal(listed.state, 'SUCCEEDED');
});
