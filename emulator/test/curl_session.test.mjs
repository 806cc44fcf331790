// A scripted session with curl: inline and LZ4-link results, links downloaded with curl, bytes
// decoded with apache-arrow and compared with what the engine answers directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startEmulator, decodeIpc, plain, TOKEN, WAREHOUSE } from './helpers.mjs';

const run = promisify(execFile);
let emu;
let dir;
before(async () => {
  emu = await startEmulator(['--rows-per-chunk', '2000', '--inline-max-bytes', '65536', '--links-per-page', '2']);
  dir = await mkdtemp(path.join(tmpdir(), 'emulator-curl-'));
});
after(async () => {
  await emu.stop();
  await rm(dir, { recursive: true, force: true });
});

async function curlJson(method, p, body) {
  const args = ['-sS', '--noproxy', '*', '-X', method, '-H', `Authorization: Bearer ${TOKEN}`,
    '-H', 'Content-Type: application/json', `${emu.url}${p}`];
  if (body !== undefined) args.push('--data-binary', JSON.stringify(body));
  const { stdout } = await run('curl', args);
  return JSON.parse(stdout);
}

async function curlDownload(link, file) {
  const args = ['-sS', '--noproxy', '*', '--fail', '-o', file];
  for (const [k, v] of Object.entries(link.http_headers ?? {})) args.push('-H', `${k}: ${v}`);
  args.push(link.external_link);
  await run('curl', args);
  return readFile(file);
}

const QUERY = `SELECT id, label, amount, ts, even FROM samples.bench.generate_rows(7000) ORDER BY id`;

test('curl session: inline result, then LZ4 links over three or more chunks', async () => {
  const session = await curlJson('POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, { execution_mode: 'FAST' });
  const request = (statement) => ({
    warehouse_id: WAREHOUSE, statement, session_id: session.session_id, disposition: 'INLINE_OR_EXTERNAL_LINKS',
    format: 'ARROW_STREAM', result_compression: 'LZ4_FRAME',
  });

  const small = await curlJson('POST', '/api/2.0/sql/statements', request('SELECT name, country FROM samples.demo.customers ORDER BY customer_id'));
  assert.equal(small.status.state, 'SUCCEEDED');
  const inline = decodeIpc(Buffer.from(small.result.attachment, 'base64'), true);
  const direct = await emu.control('POST', 'sql', { sql: 'SELECT name, country FROM samples.demo.customers ORDER BY customer_id' });
  assert.deepEqual(inline.toArray().map((r) => [r.name, r.country]), direct.rows);

  const big = await curlJson('POST', '/api/2.0/sql/statements', request(QUERY));
  assert.equal(big.status.state, 'SUCCEEDED');
  assert.equal(big.manifest.result_compression, 'LZ4_FRAME');
  assert.ok(big.manifest.total_chunk_count >= 3);
  const links = [...big.result.external_links];
  let next = links[links.length - 1].next_chunk_index;
  while (next !== undefined) {
    const page = await curlJson('GET', `/api/2.0/sql/statements/${big.statement_id}/result/chunks/${next}`);
    links.push(...page.external_links);
    next = page.external_links[page.external_links.length - 1].next_chunk_index;
  }
  assert.equal(links.length, big.manifest.total_chunk_count);
  const rows = [];
  for (const link of links) {
    const bytes = await curlDownload(link, path.join(dir, `chunk-${link.chunk_index}`));
    assert.equal(bytes.length, link.byte_count);
    assert.equal(bytes.readUInt32LE(0), 0x184d2204); // LZ4 frame magic
    const table = decodeIpc(bytes, true);
    assert.equal(table.numRows, link.row_count);
    for (const r of table.toArray()) rows.push([r.id, r.label, r.amount, r.ts, r.even]);
  }
  const expected = await emu.control('POST', 'sql', {
    sql: `SELECT id, label, CAST(amount AS VARCHAR), epoch_us(ts), even FROM (${QUERY})`,
  });
  assert.equal(rows.length, 7000);
  const got = rows.map(([id, label, amount, ts, even]) => [String(id), label, Number(amount.toString()), String(ts * 1000), even]);
  assert.deepEqual(plain(got), plain(expected.rows.map(([id, label, amount, ts, even]) => [String(id), label, Number(amount), String(ts), even])));

  await curlJson('DELETE', `/api/2.0/sql/statements/${big.statement_id}`);
  await curlJson('DELETE', `/api/2.0/sql/sessions/${session.session_id}?warehouse_id=${WAREHOUSE}`);
});
