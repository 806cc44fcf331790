// Packs a finished result (Arrow record batches) into what the service sends: the manifest, and the
// chunks as Arrow IPC streams, inline as Base64 or behind presigned storage links, LZ4-frame
// compressed when the client asked for it.
import { compressFrameSync } from 'lz4-napi';
import { columnInfo } from './types.mjs';
import { ipcStream } from './arrow_encode.mjs';

// A computed result: names, specs, Arrow schema, batches, row count, truncation flag.
export class ResultSet {
  constructor({ names, specs, schema, batches, nullable, truncated = false, nativeMetadata = false }) {
    this.names = names;
    this.specs = specs;
    this.schema = schema;
    this.batches = batches;
    this.nullable = nullable ?? names.map(() => true);
    this.truncated = truncated;
    this.nativeMetadata = nativeMetadata;
    this.rowCount = batches.reduce((n, b) => n + b.numRows, 0);
  }
}

function columnsOf(result) {
  return result.names.map((n, i) => columnInfo(n, result.specs[i], i, result.nullable[i]));
}

// Splits batches into chunks of at most `rowsPerChunk` rows (slicing batches where needed).
function splitRows(batches, rowsPerChunk) {
  const chunks = [];
  let current = [];
  let currentRows = 0;
  for (const batch of batches) {
    let offset = 0;
    while (offset < batch.numRows) {
      const take = Math.min(rowsPerChunk - currentRows, batch.numRows - offset);
      current.push(offset === 0 && take === batch.numRows ? batch : batch.slice(offset, offset + take));
      currentRows += take;
      offset += take;
      if (currentRows === rowsPerChunk) {
        chunks.push(current);
        current = [];
        currentRows = 0;
      }
    }
  }
  if (currentRows > 0) chunks.push(current);
  return chunks;
}

// Builds the packaged result. `request` carries disposition and result_compression; `config` the
// emulator's settings (rowsPerChunk, inlineMaxBytes, inlineStreaming, lz4); `shape` what a statement
// script asks of the chunks: `emptyFirstChunk` puts a chunk without rows (the schema alone) in front,
// `corruptChunks` lists chunk indexes whose bytes are no Arrow stream at all.
// Packing is CPU work; yielding between chunks keeps the server answering polls and downloads.
const yieldToEventLoop = () => new Promise((resolve) => setImmediate(resolve));

export async function packageResult(result, request, config, shape = {}) {
  const compress = request.result_compression === 'LZ4_FRAME' && config.lz4;
  const manifest = {
    format: 'ARROW_STREAM',
    schema: { column_count: result.names.length, columns: columnsOf(result) },
    total_chunk_count: 0,
    chunks: [],
    total_row_count: result.rowCount,
    total_byte_count: 0,
    truncated: result.truncated,
  };
  if (compress) manifest.result_compression = 'LZ4_FRAME';
  if (result.nativeMetadata) manifest.is_native_metadata_result = true;
  if (result.names.length === 0 || result.rowCount === 0) {
    return { manifest, mode: 'empty', chunks: [] };
  }

  const disposition = request.disposition ?? 'INLINE_OR_EXTERNAL_LINKS';
  let mode;
  let groups;
  if (disposition === 'EXTERNAL_LINKS') {
    mode = 'links';
  } else if (disposition === 'INLINE') {
    mode = 'inline';
  } else {
    // Buffer sizes are a close, cheap estimate of the IPC size.
    const size = result.batches.reduce((n, b) => n + b.data.byteLength, 0);
    if (size <= config.inlineMaxBytes) {
      mode = 'inline';
      if (!config.inlineStreaming) groups = [result.batches];
    } else {
      mode = config.inlineStreaming ? 'inline' : 'links';
    }
  }
  groups ??= splitRows(result.batches, Math.max(1, config.rowsPerChunk));
  if (shape.emptyFirstChunk) groups = [[], ...groups];

  const chunks = [];
  let rowOffset = 0;
  for (let i = 0; i < groups.length; i++) {
    if (i > 0) await yieldToEventLoop();
    const rows = groups[i].reduce((n, b) => n + b.numRows, 0);
    let bytes = Buffer.from(ipcStream(result.schema, groups[i]));
    if (compress) bytes = compressFrameSync(bytes);
    if (shape.corruptChunks?.includes(i)) bytes = Buffer.alloc(bytes.length, 0xab);
    chunks.push({ index: i, rowOffset, rowCount: rows, bytes, byteCount: bytes.length });
    rowOffset += rows;
  }
  manifest.total_chunk_count = chunks.length;
  manifest.chunks = chunks.map((c) => ({
    chunk_index: c.index, row_offset: c.rowOffset, row_count: c.rowCount, byte_count: c.byteCount,
  }));
  manifest.total_byte_count = chunks.reduce((n, c) => n + c.byteCount, 0);
  return { manifest, mode, chunks };
}

// The inline page of chunk `index`, as the statement response's `result` or a chunk reply.
export function inlinePage(packaged, index) {
  const c = packaged.chunks[index];
  const page = {
    chunk_index: c.index, row_offset: c.rowOffset, row_count: c.rowCount, byte_count: c.byteCount,
  };
  if (index + 1 < packaged.chunks.length) page.next_chunk_index = index + 1;
  page.attachment = c.bytes.toString('base64');
  return page;
}

// The JSON text of the inline page of chunk `index` without its opening brace, made once per chunk:
// a result in the result cache is served again and again, and encoding megabytes of Base64 and JSON
// for every request would make the emulator, not the client, what a benchmark measures.
export function inlinePageTail(packaged, index) {
  const c = packaged.chunks[index];
  c.pageTail ??= Buffer.from(JSON.stringify(inlinePage(packaged, index)).slice(1));
  return c.pageTail;
}

// A page of download links starting at chunk `start`; `linkFor` makes the presigned link.
export function linksPage(packaged, start, linksPerPage, linkFor, omit = []) {
  const end = Math.min(packaged.chunks.length, start + Math.max(1, linksPerPage));
  const links = [];
  for (let i = start; i < end; i++) {
    if (omit.includes(i)) continue;
    const c = packaged.chunks[i];
    const link = {
      chunk_index: c.index, row_offset: c.rowOffset, row_count: c.rowCount, byte_count: c.byteCount,
      ...linkFor(c),
    };
    if (i + 1 < packaged.chunks.length) link.next_chunk_index = i + 1;
    links.push(link);
  }
  const page = { external_links: links };
  if (end < packaged.chunks.length) page.next_chunk_index = end;
  return page;
}
