import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator, decodeIpc, plain } from './helpers.mjs';
import { parseArgs } from '../src/config.mjs';

let emu;
let sid;
before(async () => {
  emu = await startEmulator(['--rows-per-chunk', '1000', '--links-per-page', '2', '--inline-max-bytes', '4096']);
  sid = await emu.createSession();
});
after(async () => { await emu.stop(); });

const BIG = 'SELECT * FROM samples.bench.generate_rows(4500) ORDER BY id';

test('large results come back as LZ4 links over several chunks and pages', async () => {
  const r = await emu.execute(sid, BIG);
  const m = r.json.manifest;
  assert.equal(m.total_chunk_count, 5);
  assert.equal(m.total_row_count, 4500);
  assert.equal(m.result_compression, 'LZ4_FRAME');
  assert.deepEqual(m.chunks.map((c) => [c.chunk_index, c.row_offset, c.row_count]),
    [[0, 0, 1000], [1, 1000, 1000], [2, 2000, 1000], [3, 3000, 1000], [4, 4000, 500]]);
  const first = r.json.result.external_links;
  assert.equal(first.length, 2);
  assert.equal(first[1].next_chunk_index, 2);
  assert.equal(r.json.result.attachment, undefined);
  for (const link of first) {
    assert.match(link.external_link, /^http:\/\/127\.0\.0\.1:\d+\/storage\//);
    assert.ok(Date.parse(link.expiration) > Date.now() + 800e3);
    assert.equal(link.byte_count, m.chunks[link.chunk_index].byte_count);
  }
  // A later page, with the row offset the client passes along.
  const page = await emu.request('GET', `/api/2.0/sql/statements/${r.json.statement_id}/result/chunks/4?row_offset=4000`);
  assert.equal(page.status, 200);
  assert.equal(page.json.external_links.length, 1);
  assert.equal(page.json.external_links[0].next_chunk_index, undefined);
  assert.equal(page.json.next_chunk_index, undefined);

  const { rows } = await emu.readAll(r.json);
  assert.equal(rows.length, 4500);
  assert.deepEqual(rows.map((x) => Number(x.id)), [...Array(4500).keys()]);
  // Same values as the engine itself gives.
  const direct = await emu.control('POST', 'sql', { sql: 'SELECT id, label, bucket FROM samples.bench.generate_rows(4500) WHERE id IN (0, 2999, 4499) ORDER BY id' });
  const picked = [0, 2999, 4499].map((i) => [String(rows[i].id), rows[i].label, rows[i].bucket]);
  assert.deepEqual(plain(picked), plain(direct.rows.map(([id, label, bucket]) => [String(id), label, bucket])));
});

test('EXTERNAL_LINKS gives links even for tiny results; INLINE keeps inline chunks', async () => {
  const links = await emu.execute(sid, 'SELECT 1 AS one', { disposition: 'EXTERNAL_LINKS' });
  assert.equal(links.json.result.external_links.length, 1);
  assert.equal((await emu.readAll(links.json)).rows[0].one, 1);

  const inline = await emu.execute(sid, BIG, { disposition: 'INLINE' });
  assert.equal(inline.json.manifest.total_chunk_count, 5);
  assert.equal(inline.json.result.next_chunk_index, 1);
  assert.ok(inline.json.result.attachment);
  const chunk = await emu.request('GET', `/api/2.0/sql/statements/${inline.json.statement_id}/result/chunks/2?row_offset=2000`);
  assert.deepEqual([chunk.json.chunk_index, chunk.json.row_offset, chunk.json.row_count, chunk.json.next_chunk_index], [2, 2000, 1000, 3]);
  assert.equal(decodeIpc(Buffer.from(chunk.json.attachment, 'base64'), true).numRows, 1000);
  assert.equal((await emu.readAll(inline.json)).rows.length, 4500);

  const bad = await emu.request('GET', `/api/2.0/sql/statements/${inline.json.statement_id}/result/chunks/9`);
  assert.equal(bad.status, 400);
  assert.equal(bad.json.error_code, 'INVALID_PARAMETER_VALUE');
});

test('inline streaming setting sends large results as inline chunks', async () => {
  await emu.control('POST', 'config', { inlineStreaming: true });
  try {
    const r = await emu.execute(sid, BIG);
    assert.ok(r.json.result.attachment);
    assert.equal(r.json.result.next_chunk_index, 1);
    assert.equal((await emu.readAll(r.json)).rows.length, 4500);
  } finally {
    await emu.control('POST', 'config', { inlineStreaming: false });
  }
});

test('storage refuses Authorization, bad signatures, expired links and missing headers', async () => {
  const r = await emu.execute(sid, BIG);
  const link = r.json.result.external_links[0];
  const withAuth = await fetch(link.external_link, { headers: { Authorization: 'Bearer dapi-emulator-token' } });
  assert.equal(withAuth.status, 400);
  assert.match(await withAuth.text(), /<Code>InvalidArgument<\/Code>/);
  const tampered = await fetch(link.external_link.replace(/sig=[0-9a-f]+/, `sig=${'g'.repeat(64)}`));
  assert.equal(tampered.status, 403);

  await emu.control('POST', 'config', { linkExpirySeconds: 0 });
  const expiring = await emu.execute(sid, BIG);
  const old = expiring.json.result.external_links[0];
  await new Promise((res) => setTimeout(res, 1100));
  const expired = await fetch(old.external_link);
  assert.equal(expired.status, 403);
  assert.match(await expired.text(), /expired/);
  // Fetching the chunk again gives a fresh link.
  await emu.control('POST', 'config', { linkExpirySeconds: 900 });
  const fresh = await emu.request('GET', `/api/2.0/sql/statements/${expiring.json.statement_id}/result/chunks/0`);
  assert.equal((await fetch(fresh.json.external_links[0].external_link)).status, 200);

  await emu.control('POST', 'config', { storageHeaders: true });
  try {
    const h = await emu.execute(sid, BIG);
    const hl = h.json.result.external_links[0];
    assert.ok(hl.http_headers['x-emulator-storage-token']);
    assert.equal((await fetch(hl.external_link)).status, 403);
    assert.equal((await fetch(hl.external_link, { headers: hl.http_headers })).status, 200);
  } finally {
    await emu.control('POST', 'config', { storageHeaders: false });
  }

  // Closing the statement removes its result from storage.
  await emu.request('DELETE', `/api/2.0/sql/statements/${r.json.statement_id}`);
  assert.equal((await fetch(link.external_link)).status, 404);
});

test('storage faults: status, truncated body, reset', async () => {
  const r = await emu.execute(sid, BIG);
  const [l0] = r.json.result.external_links;
  await emu.control('POST', 'faults', { method: 'GET', path: '^/storage/', status: 503, retryAfter: 1, times: 1 });
  const failed = await fetch(l0.external_link);
  assert.equal(failed.status, 503);
  assert.equal(failed.headers.get('retry-after'), '1');
  assert.equal((await fetch(l0.external_link)).status, 200);

  await emu.control('POST', 'faults', { path: '^/storage/', action: 'truncate', times: 1 });
  await assert.rejects(async () => { const res = await fetch(l0.external_link); await res.arrayBuffer(); });
  await emu.control('POST', 'faults', { path: '^/storage/', action: 'reset', times: 1 });
  await assert.rejects(fetch(l0.external_link));
  const ok = await fetch(l0.external_link);
  assert.equal(decodeIpc(Buffer.from(await ok.arrayBuffer()), true).numRows, 1000);
});

test('the result cache reuses packed results of identical queries', async () => {
  await emu.control('POST', 'config', { resultCache: true });
  try {
    await emu.control('POST', 'sql', { sql: 'CREATE TABLE workspace.main.cached (a INT); INSERT INTO workspace.main.cached VALUES (1)' });
    const first = await emu.execute(sid, 'SELECT a FROM workspace.main.cached');
    await emu.control('POST', 'sql', { sql: 'INSERT INTO workspace.main.cached VALUES (2)' });
    const second = await emu.execute(sid, 'SELECT a FROM workspace.main.cached');
    assert.notEqual(first.json.statement_id, second.json.statement_id);
    assert.deepEqual((await emu.readAll(second.json)).rows.map((r) => r.a), [1]);
    const other = await emu.execute(sid, 'SELECT a FROM workspace.main.cached ORDER BY a');
    assert.deepEqual((await emu.readAll(other.json)).rows.map((r) => r.a), [1, 2]);
    const sleep = Date.now();
    await emu.execute(sid, 'SELECT SLEEP(0.2)');
    await emu.execute(sid, 'SELECT SLEEP(0.2)');
    assert.ok(Date.now() - sleep >= 400);
  } finally {
    await emu.control('POST', 'config', { resultCache: false });
  }
});

test('string columns mixing short, long, multi-byte and NULL values survive chunking', async () => {
  const sql = "SELECT range AS i, CASE WHEN range % 7 = 0 THEN NULL ELSE 'v' || repeat('ü', CAST(range % 13 AS INTEGER)) END AS s FROM range(5000) ORDER BY i";
  const r = await emu.execute(sid, sql);
  assert.equal(r.json.status.state, 'SUCCEEDED', r.text);
  const { rows } = await emu.readAll(r.json);
  const expected = await emu.control('POST', 'sql', { sql });
  assert.deepEqual(rows.map((x) => x.s), expected.rows.map((x) => x[1]));
});

test('omitLinks leaves chunks out of every link page', async () => {
  await emu.control('POST', 'config', { omitLinks: [1, 3] });
  try {
    const r = await emu.execute(sid, BIG);
    assert.deepEqual(r.json.result.external_links.map((l) => l.chunk_index), [0]);
    assert.equal(r.json.result.next_chunk_index, 2);
    const page = await emu.request('GET', `/api/2.0/sql/statements/${r.json.statement_id}/result/chunks/3`);
    assert.deepEqual(page.json.external_links.map((l) => l.chunk_index), [4]);
  } finally {
    await emu.control('POST', 'config', { omitLinks: [] });
  }
});

test('scripts shape the chunks: an empty chunk in front, chunks that are no Arrow stream', async () => {
  await emu.control('POST', 'scripts', { match: 'generate_rows\\(2500\\)', emptyFirstChunk: true, corruptChunks: [2], times: 1 });
  try {
    const r = await emu.execute(sid, 'SELECT * FROM samples.bench.generate_rows(2500) ORDER BY id');
    const m = r.json.manifest;
    assert.deepEqual(m.chunks.map((c) => [c.chunk_index, c.row_offset, c.row_count]),
      [[0, 0, 0], [1, 0, 1000], [2, 1000, 1000], [3, 2000, 500]]);
    assert.equal(m.total_row_count, 2500);
    const links = r.json.result.external_links;
    const body = async (link) => Buffer.from(await (await fetch(link.external_link)).arrayBuffer());
    // The empty chunk is a schema without batches.
    const empty = decodeIpc(await body(links[0]), true);
    assert.equal(empty.numRows, 0);
    assert.deepEqual(empty.schema.fields.map((f) => f.name), m.schema.columns.map((c) => c.name));
    const page = await emu.request('GET', `/api/2.0/sql/statements/${r.json.statement_id}/result/chunks/2`);
    const corrupt = await body(page.json.external_links[0]);
    assert.equal(corrupt.length, m.chunks[2].byte_count);
    assert.ok(corrupt.every((b) => b === 0xab));
    assert.throws(() => decodeIpc(corrupt, true));
    // The script is spent: the same query comes back whole.
    const again = await emu.execute(sid, 'SELECT * FROM samples.bench.generate_rows(2500) ORDER BY id');
    assert.equal(again.json.manifest.total_chunk_count, 3);
  } finally {
    await emu.control('DELETE', 'scripts');
  }
});

test('--inline-streaming sets the inline streaming setting from the start', () => {
  assert.equal(parseArgs(['--inline-streaming']).settings.inlineStreaming, true);
  assert.equal(parseArgs([]).settings.inlineStreaming, false);
});
