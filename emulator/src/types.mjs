// Maps DuckDB result column types to the service's column description (type name, type text,
// precision, scale, interval qualifier) and to the Arrow type the driver derives from that type text.
import * as arrow from 'apache-arrow';
import { DuckDBTypeId as T } from '@duckdb/node-api';

// A column "spec" is { kind, arrowType, typeName, typeText, precision?, scale?, intervalType?,
// children? }. `kind` tells the encoder how to turn DuckDB values into Arrow buffers.

function leaf(kind, arrowType, typeName, typeText = typeName, extra = {}) {
  return { kind, arrowType, typeName, typeText, ...extra };
}

const UTC = 'Etc/UTC';

// SRID of a GEOMETRY type's coordinate system: "EPSG:<n>" gives n, the WGS 84 longitude/latitude
// system 4326, none (or one without a code) 0.
function sridOfCrs(crs) {
  if (!crs) return 0;
  const text = String(crs).trim();
  if (/^(OGC:CRS84|EPSG:4326)$/i.test(text)) return 4326;
  const m = /^EPSG:(\d{1,9})$/i.exec(text);
  return m ? Number(m[1]) : 0;
}

// A GEOMETRY column travels as the service's native geospatial form: struct<srid:int32, wkb:binary>
// with the "wkb" child tagged as geometry with the type-level SRID.
function geometrySpec(type) {
  const srid = sridOfCrs(type.crs);
  const wkb = new arrow.Field('wkb', new arrow.Binary(), false,
    new Map([['geometry', 'true'], ['srid', String(srid)]]));
  const arrowType = new arrow.Struct([new arrow.Field('srid', new arrow.Int32(), false), wkb]);
  return { kind: 'geo', arrowType, typeName: 'GEOMETRY', typeText: `GEOMETRY(${srid})`, srid };
}

// Interval hint: 'ym' (only months), 'dt' (no months), 'text' (mixed), decided from the data.
// `timeZone`: the session's time zone, which zoned timestamps carry on their Arrow type (Etc/UTC
// when the session sets none).
export function specForDuckType(type, intervalHint = 'dt', timeZone = UTC) {
  switch (type.typeId) {
    case T.BOOLEAN: return leaf('bool', new arrow.Bool(), 'BOOLEAN');
    case T.TINYINT: return leaf('i8', new arrow.Int8(), 'TINYINT');
    case T.SMALLINT: return leaf('i16', new arrow.Int16(), 'SMALLINT');
    case T.UTINYINT: return leaf('i16', new arrow.Int16(), 'SMALLINT');
    case T.INTEGER: return leaf('i32', new arrow.Int32(), 'INT');
    case T.USMALLINT: return leaf('i32', new arrow.Int32(), 'INT');
    case T.BIGINT: return leaf('i64', new arrow.Int64(), 'BIGINT');
    case T.UINTEGER: return leaf('i64', new arrow.Int64(), 'BIGINT');
    case T.UBIGINT: return decimalSpec(20, 0);
    case T.HUGEINT: case T.UHUGEINT: case T.BIGNUM: return decimalSpec(38, 0);
    case T.FLOAT: return leaf('f32', new arrow.Float32(), 'FLOAT');
    case T.DOUBLE: return leaf('f64', new arrow.Float64(), 'DOUBLE');
    case T.DECIMAL: return decimalSpec(type.width, type.scale);
    case T.VARCHAR: return leaf('str', new arrow.Utf8(), 'STRING');
    case T.BLOB: return leaf('bin', new arrow.Binary(), 'BINARY');
    case T.DATE: return leaf('date', new arrow.DateDay(), 'DATE');
    case T.TIMESTAMP_TZ:
      return leaf('ts', new arrow.TimestampMicrosecond(timeZone || UTC), 'TIMESTAMP');
    case T.TIMESTAMP: case T.TIMESTAMP_S: case T.TIMESTAMP_MS: case T.TIMESTAMP_NS:
      return leaf('ts', new arrow.TimestampMicrosecond(null), 'TIMESTAMP_NTZ');
    case T.INTERVAL:
      if (intervalHint === 'ym') {
        return leaf('ymi', new arrow.IntervalYearMonth(), 'INTERVAL', 'INTERVAL YEAR TO MONTH',
          { intervalType: 'YEAR TO MONTH' });
      }
      if (intervalHint === 'text') return leaf('text', new arrow.Utf8(), 'STRING');
      return leaf('dti', new arrow.IntervalDayTime(), 'INTERVAL', 'INTERVAL DAY TO SECOND',
        { intervalType: 'DAY TO SECOND' });
    case T.LIST: case T.ARRAY: {
      const element = specForDuckType(type.valueType, 'dt', timeZone);
      const field = new arrow.Field('element', element.arrowType, true);
      return { kind: 'list', arrowType: new arrow.List(field), typeName: 'ARRAY',
               typeText: `ARRAY<${element.typeText}>`, children: [element] };
    }
    case T.STRUCT: {
      const children = type.entryTypes.map((t) => specForDuckType(t, 'dt', timeZone));
      const names = type.entryNames;
      const fields = children.map((c, i) => new arrow.Field(names[i], c.arrowType, true));
      const inner = children.map((c, i) => `${names[i]}: ${c.typeText}`).join(', ');
      return { kind: 'struct', arrowType: new arrow.Struct(fields), typeName: 'STRUCT',
               typeText: `STRUCT<${inner}>`, children, names };
    }
    case T.MAP: {
      const key = specForDuckType(type.keyType, 'dt', timeZone);
      const value = specForDuckType(type.valueType, 'dt', timeZone);
      const entries = new arrow.Field('entries', new arrow.Struct([
        new arrow.Field('key', key.arrowType, false),
        new arrow.Field('value', value.arrowType, true),
      ]), false);
      return { kind: 'map', arrowType: new arrow.Map_(entries, false), typeName: 'MAP',
               typeText: `MAP<${key.typeText}, ${value.typeText}>`, children: [key, value] };
    }
    case T.GEOMETRY:
      return geometrySpec(type);
    case T.SQLNULL:
      return leaf('null', new arrow.Null(), 'VOID');
    case T.ENUM:
      // CAST(x AS VOID) arrives as the one-member enum of sql_text.mjs: a column of the Null type.
      if (type.values?.length === 1 && type.values[0] === 'void') return leaf('null', new arrow.Null(), 'VOID');
      return leaf('text', new arrow.Utf8(), 'STRING');
    default:
      // TIME, UUID, ENUM, BIT, UNION, JSON and the rest travel as their text form.
      return leaf('text', new arrow.Utf8(), 'STRING');
  }
}

function decimalSpec(precision, scale) {
  return leaf('dec', new arrow.Decimal(scale, precision, 128), 'DECIMAL',
    `DECIMAL(${precision},${scale})`, { precision, scale });
}

// One manifest column description.
export function columnInfo(name, spec, position, nullable = true) {
  const info = { name, type_text: spec.typeText, type_name: spec.typeName, position };
  if (spec.precision !== undefined) info.type_precision = spec.precision;
  if (spec.scale !== undefined) info.type_scale = spec.scale;
  if (spec.intervalType) info.type_interval_type = spec.intervalType;
  info.nullable = nullable;
  return info;
}

// The Utf8 column used for results the emulator makes itself.
export const STRING_SPEC = leaf('str', new arrow.Utf8(), 'STRING');
export const INT_SPEC = leaf('i32', new arrow.Int32(), 'INT');
export const BIGINT_SPEC = leaf('i64', new arrow.Int64(), 'BIGINT');
export const BOOLEAN_SPEC = leaf('bool', new arrow.Bool(), 'BOOLEAN');

// The session's time zone from its session confs (the key is case-insensitive), or undefined.
export function sessionTimeZone(confs) {
  for (const [key, value] of Object.entries(confs ?? {})) {
    if (key.toLowerCase() === 'timezone' && value) return value;
  }
  return undefined;
}

// Service type name of a bound parameter -> DuckDB type text to cast the value text to.
export function duckTypeForParameter(typeText) {
  const t = String(typeText ?? 'STRING').trim().toUpperCase();
  const base = t.split(/[\s(<]/)[0];
  switch (base) {
    case 'STRING': case 'VARCHAR': case 'CHAR': case 'TEXT': case 'VOID': case 'NULL': case 'VARIANT':
      return 'VARCHAR';
    case 'BOOLEAN': case 'BOOL': return 'BOOLEAN';
    case 'TINYINT': case 'BYTE': return 'TINYINT';
    case 'SMALLINT': case 'SHORT': return 'SMALLINT';
    case 'INT': case 'INTEGER': return 'INTEGER';
    case 'BIGINT': case 'LONG': return 'BIGINT';
    case 'FLOAT': case 'REAL': return 'FLOAT';
    case 'DOUBLE': return 'DOUBLE';
    case 'DATE': return 'DATE';
    case 'TIMESTAMP': case 'TIMESTAMP_LTZ': return 'TIMESTAMPTZ';
    case 'TIMESTAMP_NTZ': return 'TIMESTAMP';
    case 'INTERVAL': return 'INTERVAL';
    case 'BINARY': case 'VARBINARY': return 'BLOB';
    case 'DECIMAL': case 'DEC': case 'NUMERIC': {
      const m = /\(\s*(\d+)\s*(?:,\s*(-?\d+)\s*)?\)/.exec(t);
      if (!m) return 'DECIMAL(38,18)';
      const p = Math.min(Math.max(Number(m[1]), 1), 38);
      const s = m[2] === undefined ? 0 : Number(m[2]);
      if (s < 0 || s > p) return null;
      return `DECIMAL(${p},${s})`;
    }
    default: return null;
  }
}
