// Test fixture: starts the emulator as a child process and talks to it over HTTP.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import * as arrow from 'apache-arrow';
import { decompressFrameSync } from 'lz4-napi';

export const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.mjs');
export const TOKEN = 'dapi-emulator-token';
export const WAREHOUSE = 'emulator-wh';

export async function startEmulator(args = [], env = {}) {
  const child = spawn(process.execPath, [SERVER, '--port', '0', ...args], {
    stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`emulator exited with ${code}: ${stderr}`)));
  });
  return new EmulatorClient(child, url.trim());
}

export class EmulatorClient {
  constructor(child, url) {
    this.child = child;
    this.url = url;
    this.token = TOKEN;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await exited;
  }

  async request(method, p, body, headers = {}) {
    const init = { method, headers: { Authorization: `Bearer ${this.token}`, ...headers } };
    if (body !== undefined) {
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
      init.headers['Content-Type'] = 'application/json';
    }
    const res = await fetch(this.url + p, init);
    const text = await res.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: res.status, headers: res.headers, text, json };
  }

  async control(method, p, body) {
    const r = await this.request(method, `/_emulator/${p}`, body);
    if (r.status !== 200) throw new Error(`control ${method} ${p}: ${r.status} ${r.text}`);
    return r.json;
  }

  async createSession(body = {}) {
    const r = await this.request('POST', `/api/2.0/sql/warehouses/${WAREHOUSE}/sessions`, { execution_mode: 'FAST', ...body });
    if (r.status !== 200) throw new Error(`create session: ${r.status} ${r.text}`);
    return r.json.session_id;
  }

  async execute(sessionId, statement, extra = {}) {
    const body = {
      warehouse_id: WAREHOUSE, statement, session_id: sessionId, disposition: 'INLINE_OR_EXTERNAL_LINKS',
      format: 'ARROW_STREAM', result_compression: 'LZ4_FRAME', ...extra,
    };
    return this.request('POST', '/api/2.0/sql/statements', body);
  }

  async status(id) {
    return this.request('GET', `/api/2.0/sql/statements/${id}`);
  }

  // Polls a statement until it is terminal.
  async waitTerminal(id) {
    for (;;) {
      const r = await this.status(id);
      if (!['PENDING', 'RUNNING'].includes(r.json.status.state)) return r;
      await new Promise((res) => setTimeout(res, 50));
    }
  }

  // Reads every row of a terminal response, following inline chunks and links.
  async readAll(response) {
    const manifest = response.manifest;
    const lz4 = manifest.result_compression === 'LZ4_FRAME';
    const tables = [];
    if (manifest.total_chunk_count === 0) return { tables, rows: [] };
    let page = response.result;
    let next = 0;
    while (next !== undefined) {
      if (page.attachment) {
        tables.push(decodeIpc(Buffer.from(page.attachment, 'base64'), lz4));
        next = page.next_chunk_index;
      } else {
        for (const link of page.external_links) {
          const res = await fetch(link.external_link, { headers: link.http_headers ?? {} });
          if (res.status !== 200) throw new Error(`download failed: ${res.status}`);
          tables.push(decodeIpc(Buffer.from(await res.arrayBuffer()), lz4));
        }
        const last = page.external_links[page.external_links.length - 1];
        next = last.next_chunk_index;
      }
      if (next !== undefined) {
        const r = await this.request('GET', `/api/2.0/sql/statements/${response.statement_id}/result/chunks/${next}`);
        if (r.status !== 200) throw new Error(`chunk ${next}: ${r.status} ${r.text}`);
        page = r.json;
      }
    }
    return { tables, rows: tables.flatMap((t) => t.toArray().map((row) => row.toJSON())) };
  }
}

export function decodeIpc(bytes, lz4) {
  return arrow.tableFromIPC(lz4 ? decompressFrameSync(bytes) : bytes);
}

// JSON with BigInt values written as text, for comparisons.
export const plain = (v) => JSON.parse(JSON.stringify(v, (_, x) => (typeof x === 'bigint' ? x.toString() : x)));
