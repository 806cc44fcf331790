import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator } from './helpers.mjs';

let emu;
before(async () => { emu = await startEmulator(); });
after(async () => { await emu.stop(); });

async function resultOf(sid, sql) {
  const r = await emu.execute(sid, sql);
  assert.equal(r.json.status.state, 'SUCCEEDED', r.text);
  return { manifest: r.json.manifest, ...(await emu.readAll(r.json)) };
}

test('zoned timestamps carry the session time zone; without one they stay Etc/UTC', async () => {
  const sql = "SELECT TIMESTAMPTZ '2024-03-31 01:00:00+00' AS t, [TIMESTAMPTZ '2024-01-01 00:00:00+00'] AS l, "
    + "TIMESTAMP '2024-01-01 00:00:00' AS ntz";
  const zoned = await emu.createSession({ session_confs: { TimeZone: 'Europe/Berlin' } });
  const { tables } = await resultOf(zoned, sql);
  const fields = Object.fromEntries(tables[0].schema.fields.map((f) => [f.name, f]));
  assert.equal(String(fields.t.type), 'Timestamp<MICROSECOND, Europe/Berlin>');
  assert.equal(String(fields.l.type.children[0].type), 'Timestamp<MICROSECOND, Europe/Berlin>');
  assert.equal(String(fields.ntz.type), 'Timestamp<MICROSECOND>');
  // The instant itself is unchanged.
  assert.equal(tables[0].getChild('t').data[0].values[0], BigInt(Date.UTC(2024, 2, 31, 1)) * 1000n);

  const plain = await emu.createSession();
  const other = await resultOf(plain, sql);
  assert.equal(String(other.tables[0].schema.fields[0].type), 'Timestamp<MICROSECOND, Etc/UTC>');
});

test('GEOMETRY columns arrive as tagged struct<srid, wkb> with the WKB bytes and a GEOMETRY manifest type', async () => {
  const sid = await emu.createSession();
  const { manifest, tables } = await resultOf(sid,
    "SELECT g FROM (VALUES (1, 'POINT(1 2)'::GEOMETRY('OGC:CRS84')), (2, NULL)) v(id, g) ORDER BY id");
  const column = manifest.schema.columns[0];
  assert.equal(column.type_name, 'GEOMETRY');
  assert.equal(column.type_text, 'GEOMETRY(4326)');
  const field = tables[0].schema.fields[0];
  assert.equal(String(field.type), 'Struct<{srid:Int32, wkb:Binary}>');
  const wkbField = field.type.children[1];
  assert.equal(wkbField.nullable, false);
  assert.equal(wkbField.metadata.get('geometry'), 'true');
  assert.equal(wkbField.metadata.get('srid'), '4326');
  const data = tables[0].getChild('g').data[0];
  assert.equal(data.nullCount, 1);
  const srid = data.children[0].values;
  assert.equal(srid[0], 4326);
  const wkb = data.children[1];
  const first = Buffer.from(wkb.values.subarray(wkb.valueOffsets[0], wkb.valueOffsets[1])).toString('hex');
  assert.equal(first, '0101000000000000000000f03f0000000000000040');
  assert.equal(wkb.valueOffsets[2] - wkb.valueOffsets[1], 0);

  const noCrs = await resultOf(sid, "SELECT 'POINT Z (1 2 3)'::GEOMETRY AS g");
  assert.equal(noCrs.manifest.schema.columns[0].type_text, 'GEOMETRY(0)');
});

test('a cast to VOID gives a column of the Arrow Null type described as VOID', async () => {
  const sid = await emu.createSession();
  const { manifest, tables } = await resultOf(sid, 'SELECT CAST(NULL AS VOID) AS v, 1 AS x FROM range(3)');
  assert.equal(manifest.schema.columns[0].type_name, 'VOID');
  assert.equal(manifest.schema.columns[0].type_text, 'VOID');
  const field = tables[0].schema.fields[0];
  assert.equal(String(field.type), 'Null');
  assert.equal(tables[0].getChild('v').length, 3);
});
