// Turns columns of DuckDB values into Arrow record batches and Arrow IPC stream bytes, with the
// Arrow type of each column fixed by its spec (see types.mjs).
import * as arrow from 'apache-arrow';

const MS_PER_DAY = 86400000n;

function validity(values) {
  let nulls = 0;
  const bitmap = new Uint8Array((values.length + 7) >> 3);
  for (let i = 0; i < values.length; i++) {
    if (values[i] === null || values[i] === undefined) nulls++;
    else bitmap[i >> 3] |= 1 << (i & 7);
  }
  return { nullBitmap: nulls ? bitmap : undefined, nullCount: nulls };
}

function toMicros(v) {
  if (v === null || v === undefined) return 0n;
  if (typeof v.micros === 'bigint') return v.micros;
  if (typeof v.millis === 'bigint') return v.millis * 1000n;
  if (typeof v.seconds === 'bigint') return v.seconds * 1000000n;
  if (typeof v.nanos === 'bigint') return v.nanos / 1000n;
  return BigInt(v);
}

function unscaled(v, scale) {
  if (typeof v === 'bigint') return v * 10n ** BigInt(scale);
  if (typeof v === 'number') return BigInt(Math.trunc(v)) * 10n ** BigInt(scale);
  // DuckDBDecimalValue: rescale when its own scale differs.
  const diff = scale - v.scale;
  if (diff === 0) return v.value;
  return diff > 0 ? v.value * 10n ** BigInt(diff) : v.value / 10n ** BigInt(-diff);
}

function textOf(v) {
  if (typeof v === 'string') return v;
  if (v instanceof Uint8Array) return Buffer.from(v).toString('hex');
  return String(v);
}

function bytesOf(v) {
  if (v instanceof Uint8Array) return v;
  if (v && v.bytes instanceof Uint8Array) return v.bytes;
  return Buffer.from(textOf(v), 'utf8');
}

function varData(type, values, toBytes) {
  const parts = new Array(values.length);
  let total = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v === null || v === undefined) { parts[i] = null; continue; }
    const b = toBytes(v);
    parts[i] = b;
    total += b.length;
  }
  const offsets = new Int32Array(values.length + 1);
  const data = new Uint8Array(total);
  let pos = 0;
  for (let i = 0; i < parts.length; i++) {
    const b = parts[i];
    if (b) { data.set(b, pos); pos += b.length; }
    offsets[i + 1] = pos;
  }
  return arrow.makeData({ type, length: values.length, ...validity(values), valueOffsets: offsets, data });
}

const encoder = new TextEncoder();

// Builds the Arrow Data of one column from an array of DuckDB values.
export function buildData(spec, values) {
  const n = values.length;
  const type = spec.arrowType;
  switch (spec.kind) {
    case 'bool': {
      const data = new Uint8Array((n + 7) >> 3);
      for (let i = 0; i < n; i++) if (values[i]) data[i >> 3] |= 1 << (i & 7);
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'i8': case 'i16': case 'i32': case 'f32': case 'f64': {
      const Ctor = { i8: Int8Array, i16: Int16Array, i32: Int32Array, f32: Float32Array, f64: Float64Array }[spec.kind];
      const data = new Ctor(n);
      for (let i = 0; i < n; i++) { const v = values[i]; if (v !== null && v !== undefined) data[i] = Number(v); }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'i64': {
      const data = new BigInt64Array(n);
      for (let i = 0; i < n; i++) { const v = values[i]; if (v !== null && v !== undefined) data[i] = BigInt(v); }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'dec': {
      const data = new Uint32Array(n * 4);
      const mask = (1n << 32n) - 1n;
      for (let i = 0; i < n; i++) {
        const v = values[i];
        if (v === null || v === undefined) continue;
        let x = BigInt.asUintN(128, unscaled(v, spec.scale));
        for (let w = 0; w < 4; w++) { data[i * 4 + w] = Number(x & mask); x >>= 32n; }
      }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'date': {
      const data = new Int32Array(n);
      for (let i = 0; i < n; i++) { const v = values[i]; if (v !== null && v !== undefined) data[i] = v.days; }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'ts': {
      const data = new BigInt64Array(n);
      for (let i = 0; i < n; i++) { const v = values[i]; if (v !== null && v !== undefined) data[i] = toMicros(v); }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'ymi': {
      const data = new Int32Array(n);
      for (let i = 0; i < n; i++) { const v = values[i]; if (v !== null && v !== undefined) data[i] = v.months; }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'dti': {
      const data = new Int32Array(n * 2);
      for (let i = 0; i < n; i++) {
        const v = values[i];
        if (v === null || v === undefined) continue;
        // Months have no fixed length; a month counts as 30 days here.
        const totalMs = BigInt(v.days + v.months * 30) * MS_PER_DAY + v.micros / 1000n;
        data[i * 2] = Number(totalMs / MS_PER_DAY);
        data[i * 2 + 1] = Number(totalMs % MS_PER_DAY);
      }
      return arrow.makeData({ type, length: n, ...validity(values), data });
    }
    case 'null': return arrow.makeData({ type, length: n, nullCount: n });
    case 'str': return varData(type, values, (v) => encoder.encode(textOf(v)));
    case 'text': return varData(type, values, (v) => encoder.encode(textOf(v)));
    case 'bin': return varData(type, values, bytesOf);
    case 'list': {
      const offsets = new Int32Array(n + 1);
      const flat = [];
      for (let i = 0; i < n; i++) {
        const v = values[i];
        if (v !== null && v !== undefined) for (const item of v.items) flat.push(item);
        offsets[i + 1] = flat.length;
      }
      const child = buildData(spec.children[0], flat);
      return arrow.makeData({ type, length: n, ...validity(values), valueOffsets: offsets, child });
    }
    case 'struct': {
      const children = spec.children.map((c, k) => buildData(c,
        values.map((v) => (v === null || v === undefined ? null : v.entries[spec.names[k]]))));
      return arrow.makeData({ type, length: n, ...validity(values), children });
    }
    case 'geo': {
      // Both children are non-nullable: a null geometry is a null struct row over an empty value.
      const srids = new Int32Array(n).fill(spec.srid);
      const sridData = arrow.makeData({ type: type.children[0].type, length: n, nullCount: 0, data: srids });
      const present = values.map((v) => (v === null || v === undefined ? new Uint8Array(0) : v));
      const wkbData = varData(type.children[1].type, present, bytesOf);
      return arrow.makeData({ type, length: n, ...validity(values), children: [sridData, wkbData] });
    }
    case 'map': {
      const offsets = new Int32Array(n + 1);
      const keys = [];
      const vals = [];
      for (let i = 0; i < n; i++) {
        const v = values[i];
        if (v !== null && v !== undefined) for (const e of v.entries) { keys.push(e.key); vals.push(e.value); }
        offsets[i + 1] = keys.length;
      }
      const entriesType = type.children[0].type;
      const entries = arrow.makeData({
        type: entriesType, length: keys.length, nullCount: 0,
        children: [buildData(spec.children[0], keys), buildData(spec.children[1], vals)],
      });
      return arrow.makeData({ type, length: n, ...validity(values), valueOffsets: offsets, child: entries });
    }
    default:
      throw new Error(`unsupported column kind ${spec.kind}`);
  }
}

export function makeSchema(names, specs) {
  return new arrow.Schema(names.map((name, i) => new arrow.Field(name, specs[i].arrowType, true)));
}

// One record batch from column value arrays (all of the same length).
export function makeBatch(schema, specs, columns, length) {
  const children = specs.map((s, i) => buildData(s, columns[i]));
  const data = arrow.makeData({ type: new arrow.Struct(schema.fields), length, nullCount: 0, children });
  return new arrow.RecordBatch(schema, data);
}

// Arrow IPC stream bytes: the schema message, then every batch, then the end marker.
export function ipcStream(schema, batches) {
  const writer = new arrow.RecordBatchStreamWriter();
  writer.reset(undefined, schema);
  for (const b of batches) writer.write(b);
  writer.finish();
  return writer.toUint8Array(true);
}

// ---- Fast path: copy DuckDB vector buffers straight into Arrow buffers ----
// DuckDB keeps fixed-width values in plain little-endian arrays and validity as 64-bit words with
// the least significant bit first, which is Arrow's layout; copying avoids a JS object per value.

const TYPED_VECTORS = {
  DuckDBTinyIntVector: 'i8', DuckDBSmallIntVector: 'i16', DuckDBIntegerVector: 'i32', DuckDBBigIntVector: 'i64',
  DuckDBFloatVector: 'f32', DuckDBDoubleVector: 'f64', DuckDBDateVector: 'date', DuckDBTimestampVector: 'ts',
  DuckDBTimestampTZVector: 'ts',
};
const DECIMAL_WIDTH = { DuckDBDecimal16Vector: 2, DuckDBDecimal32Vector: 4, DuckDBDecimal64Vector: 8, DuckDBDecimal128Vector: 16 };

function copyValidity(vector, n) {
  const v = vector.validity;
  if (!v || v.offset) return null;
  if (!v.data) return { nullBitmap: undefined, nullCount: 0 };
  const bytes = new Uint8Array(v.data.buffer, v.data.byteOffset, (n + 7) >> 3).slice();
  let valid = 0;
  for (let i = 0; i < n; i++) valid += (bytes[i >> 3] >> (i & 7)) & 1;
  return valid === n ? { nullBitmap: undefined, nullCount: 0 } : { nullBitmap: bytes, nullCount: n - valid };
}

// Arrow Data for one DuckDB vector, or null when the vector has no fast path for this spec.
export function fastData(spec, vector, n) {
  const name = vector?.constructor?.name;
  const kind = TYPED_VECTORS[name];
  if (kind && kind === spec.kind && vector.items?.length === n) {
    const validity = copyValidity(vector, n);
    if (!validity) return null;
    return arrow.makeData({ type: spec.arrowType, length: n, ...validity, data: vector.items.slice() });
  }
  const width = DECIMAL_WIDTH[name];
  if (width && spec.kind === 'dec' && vector.dataView && vector.decimalType?.scale === spec.scale) {
    const validity = copyValidity(vector, n);
    if (!validity) return null;
    const view = vector.dataView;
    const out = new Uint8Array(n * 16);
    if (width === 16) {
      out.set(new Uint8Array(view.buffer, view.byteOffset, n * 16));
    } else {
      const words = new BigInt64Array(out.buffer);
      for (let i = 0; i < n; i++) {
        const v = width === 8 ? view.getBigInt64(i * 8, true)
          : BigInt(width === 4 ? view.getInt32(i * 4, true) : view.getInt16(i * 2, true));
        words[i * 2] = v;
        words[i * 2 + 1] = v < 0n ? -1n : 0n;
      }
    }
    return arrow.makeData({ type: spec.arrowType, length: n, ...validity, data: new Uint32Array(out.buffer) });
  }
  if (name === 'DuckDBBooleanVector' && spec.kind === 'bool' && vector.dataView) {
    const validity = copyValidity(vector, n);
    if (!validity) return null;
    const bytes = new Uint8Array(vector.dataView.buffer, vector.dataView.byteOffset, n);
    const bits = new Uint8Array((n + 7) >> 3);
    for (let i = 0; i < n; i++) if (bytes[i]) bits[i >> 3] |= 1 << (i & 7);
    return arrow.makeData({ type: spec.arrowType, length: n, ...validity, data: bits });
  }
  if (name === 'DuckDBVarCharVector' && spec.kind === 'str' && vector.dataView && !vector.itemOffset) {
    // Each value is a 16-byte record: a 4-byte length, then up to 12 bytes inline or a pointer.
    // Inline UTF-8 bytes are copied as they are; longer strings are read through DuckDB.
    const validity = copyValidity(vector, n);
    if (!validity) return null;
    const view = vector.dataView;
    const bits = validity.nullBitmap;
    const isValid = (i) => !bits || (bits[i >> 3] >> (i & 7)) & 1;
    const offsets = new Int32Array(n + 1);
    let total = 0;
    for (let i = 0; i < n; i++) {
      if (isValid(i)) total += view.getUint32(i * 16, true);
      offsets[i + 1] = total;
    }
    const data = Buffer.allocUnsafe(total);
    const base = new Uint8Array(view.buffer, view.byteOffset, n * 16);
    for (let i = 0; i < n; i++) {
      if (!isValid(i)) continue;
      const length = offsets[i + 1] - offsets[i];
      if (length <= 12) {
        data.set(base.subarray(i * 16 + 4, i * 16 + 4 + length), offsets[i]);
      } else if (data.write(vector.getItem(i), offsets[i]) !== length) {
        return null;
      }
    }
    return arrow.makeData({ type: spec.arrowType, length: n, ...validity, valueOffsets: offsets,
      data: new Uint8Array(data.buffer, data.byteOffset, total) });
  }
  return null;
}

// A record batch from per-column Data.
export function batchFromData(schema, children, length) {
  const data = arrow.makeData({ type: new arrow.Struct(schema.fields), length, nullCount: 0, children });
  return new arrow.RecordBatch(schema, data);
}
