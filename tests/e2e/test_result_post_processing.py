"""Result post-processing end to end: pyodbc (over unixODBC) against the emulator, with the client
result knobs reached through "ssp_" connection keys and geospatial support off (the driver's default):
nested values arrive as the kernel's JSON text, intervals as text, null-typed columns as text columns
of nulls and geometry values as EWKT text."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("postprocessing")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import start_emulator  # noqa: E402

EMU = None


def setUpModule():
    global EMU
    unittest.addModuleCleanup(SETUP.cleanup)
    EMU = start_emulator(unittest.addModuleCleanup)


def connect(**keys):
    return pyodbc.connect(emulator_connection_string(EMU, **keys), autocommit=True, timeout=30)


KNOBS_ON = {"ssp_complex_types_as_json": "true", "ssp_intervals_as_string": "TRUE"}


class NestedValuesAsJsonTest(unittest.TestCase):
    # Values whose kernel JSON text has a fixed layout: floats, Base64 bytes, timestamps in UTC,
    # non-string map keys, escapes and nulls at every level.
    SQL = ("SELECT {'d': 10000000.0::DOUBLE, 'f': 0.0001::DOUBLE, 'z': -0.0::DOUBLE, 'b': '\\x00\\xFF'::BLOB, "
           "'t': TIMESTAMP '2024-01-15 10:30:00.5', 'dt': DATE '1969-12-31', 'q': 'say \"hi\"' || chr(10), "
           "'n': NULL::INTEGER, 'dec': 12345678901234567890.123456789::DECIMAL(38,9)} AS s, "
           "MAP {1: 'one', 2: NULL} AS m, [[1, NULL], [], NULL] AS l, "
           "[{'x': 1.5::DOUBLE}, NULL] AS ls, CAST(NULL AS INTEGER[]) AS nl")

    def test_knob_turns_nested_columns_into_kernel_json_text(self):
        with connect(**KNOBS_ON) as conn:
            cursor = conn.cursor().execute(self.SQL)
            row = cursor.fetchone()
            self.assertEqual([d[1] for d in cursor.description], [str] * 5)
        self.assertEqual(row[0], '{"d":1.0E7,"f":1.0E-4,"z":-0.0,"b":"AP8=","t":"2024-01-15 10:30:00.500",'
                                 '"dt":"1969-12-31","q":"say \\"hi\\"\\n","n":null,'
                                 '"dec":12345678901234567890.123456789}')
        self.assertEqual(row[1], '{"1":"one","2":null}')
        self.assertEqual(row[2], "[[1,null],[],null]")
        self.assertEqual(row[3], '[{"x":1.5},null]')
        self.assertIsNone(row[4])  # a top-level null stays SQL NULL, never the text null

    def test_knob_off_leaves_nested_columns_to_the_driver(self):
        with connect() as conn:
            row = conn.cursor().execute("SELECT [[1, NULL], [], NULL] AS l, MAP {1: 'one'} AS m").fetchone()
        # The driver's own JSON of nested values: the same list text, but map keys as their own
        # JSON (a bare number), where the kernel's text always makes a key a string.
        self.assertEqual(row[0], "[[1,null],[],null]")
        self.assertEqual(row[1], '{1:"one"}')

    def test_sample_table_nested_columns(self):
        with connect(**KNOBS_ON) as conn:
            rows = conn.cursor().execute(
                "SELECT c_array, c_struct, c_map FROM samples.demo.all_types ORDER BY id").fetchall()
        self.assertEqual([tuple(r) for r in rows], [
            ("[1,2,3]", '{"a":1,"b":"x"}', '{"k1":1,"k2":2}'),
            ("[]", '{"a":null,"b":"\u00fc"}', "{}"),
            ("[null,7]", None, '{"z":null}'),
            (None, None, None),
        ])

    def test_session_conf_value_that_does_not_parse_keeps_the_default(self):
        with connect(ssp_complex_types_as_json="maybe") as conn:
            cursor = conn.cursor().execute("SELECT MAP {1: 'one'} AS m")
            text = cursor.fetchone()[0]
        self.assertEqual(text, '{1:"one"}')  # the driver's JSON (a bare key), not the kernel's


class IntervalsAsTextTest(unittest.TestCase):
    def test_knob_turns_interval_columns_into_text(self):
        with connect(**KNOBS_ON) as conn:
            cursor = conn.cursor().execute(
                "SELECT c_interval_ds, c_interval_ym FROM samples.demo.all_types ORDER BY id")
            rows = [tuple(r) for r in cursor.fetchall()]
            self.assertEqual([d[1] for d in cursor.description], [str, str])
        self.assertEqual(rows, [
            ("1 02:03:04.000000000", "1-2"),
            ("-3 00:00:00.000000000", "-1-0"),
            ("0 00:00:00.500000000", "0-0"),
            (None, None),
        ])

    def test_interval_inside_a_nested_value_is_a_json_string(self):
        with connect(**KNOBS_ON) as conn:
            row = conn.cursor().execute("SELECT [INTERVAL '36 hours', INTERVAL '-1 second'] AS l").fetchone()
        self.assertEqual(row[0], '["1 12:00:00.000000000","-0 00:00:01.000000000"]')


class NullTypedColumnsTest(unittest.TestCase):
    def test_void_column_is_all_null_text_whatever_the_knobs(self):
        for keys in ({}, KNOBS_ON):
            with self.subTest(keys=keys), connect(**keys) as conn:
                cursor = conn.cursor().execute(
                    "SELECT CAST(NULL AS VOID) AS v, id, NULL::VOID AS w FROM samples.demo.all_types ORDER BY id")
                rows = [tuple(r) for r in cursor.fetchall()]
                self.assertEqual(cursor.description[0][1], str)
                self.assertEqual(rows, [(None, i, None) for i in (1, 2, 3, 4)])


class GeometryAsTextTest(unittest.TestCase):
    # Each text is DuckDB's WKB of the value written back by the kernel in its own WKT layout.
    SHAPES = [
        "POINT(1 2)", "POINT Z (1 2 3)", "POINT M (1 2 3)", "POINT ZM (1 2 3 4)", "POINT EMPTY",
        "LINESTRING(0 0,1 1)", "LINESTRING EMPTY", "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))",
        "POLYGON EMPTY", "MULTIPOINT((1 2),(3 4))", "MULTIPOINT ZM ((1 2 3 4))", "MULTILINESTRING((0 0,1 1),EMPTY)",
        "MULTIPOLYGON(EMPTY,((0 0,1 0,1 1,0 0)))", "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))",
        "GEOMETRYCOLLECTION EMPTY", "POINT(0.1 -2.5)", "POINT(1000000000000000000000 -0)",
    ]

    def query(self, conn, sql):
        cursor = conn.cursor().execute(sql)
        return cursor, [r[0] for r in cursor.fetchall()]

    def test_geometry_values_are_ewkt_text_when_support_is_off(self):
        values = ", ".join("(%d, '%s'::GEOMETRY)" % (i, wkt) for i, wkt in enumerate(self.SHAPES))
        with connect() as conn:
            cursor, texts = self.query(conn, "SELECT g FROM (VALUES %s, (%d, NULL)) v(id, g) ORDER BY id"
                                       % (values, len(self.SHAPES)))
            self.assertEqual(cursor.description[0][1], str)
        self.assertEqual(texts, self.SHAPES + [None])

    def test_srid_prefix_and_nested_geometry(self):
        sql = ("SELECT 'LINESTRING Z (0 0 1, 1 1 2)'::GEOMETRY('OGC:CRS84') AS g, "
               "['POINT(1 2)'::GEOMETRY, NULL, 'POINT EMPTY'::GEOMETRY] AS l")
        with connect(EnableGeoSpatialSupport="0") as conn:
            row = conn.cursor().execute(sql).fetchone()
        self.assertEqual(row[0], "SRID=4326;LINESTRING Z (0 0 1,1 1 2)")
        self.assertEqual(row[1], '["POINT(1 2)",null,"POINT EMPTY"]')
        with connect(EnableGeoSpatialSupport="0", **KNOBS_ON) as conn:
            row = conn.cursor().execute(sql).fetchone()
        self.assertEqual(row[1], '["POINT(1 2)",null,"POINT EMPTY"]')

    def test_geometry_stays_binary_when_support_is_on(self):
        with connect(EnableGeoSpatialSupport="1", **KNOBS_ON) as conn:
            cursor = conn.cursor().execute("SELECT 'POINT(1 2)'::GEOMETRY AS g, CAST(NULL AS GEOMETRY) AS n")
            row = cursor.fetchone()
            self.assertEqual(cursor.description[0][1], bytearray)
        # The native value, not JSON text, even with complex_types_as_json on.
        self.assertEqual(bytes(row[0])[:1], b"\x01")
        self.assertIsNone(row[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
