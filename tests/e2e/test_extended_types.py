"""Extended result types end to end against the emulator: zoned timestamps in the session's time zone
(as structures through pyodbc, as SQL_C_CHAR / SQL_C_WCHAR text, inside nested JSON text, and through
iODBC), geometry columns as EWKB bytes, and SQL_C_NUMERIC structures.

Zone rules must come from the database embedded in the driver: TZDIR points at an empty folder, so
the system's zone files cannot answer for it."""
import contextlib
import ctypes
import datetime
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("exttypes")
SETUP.reexec_with_driver_manager_env()

EMPTY_TZDIR = tempfile.mkdtemp(prefix="no-zoneinfo-")
os.environ["TZDIR"] = EMPTY_TZDIR  # read by cctz's file source each time a zone is loaded

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import start_emulator  # noqa: E402

UNIXODBC = "libodbc.so.2"
IODBC = "libiodbc.so.2"

# ---- the few raw ODBC calls pyodbc does not make (text of a timestamp, SQL_C_NUMERIC) ----

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_C_CHAR, SQL_C_WCHAR, SQL_C_NUMERIC, SQL_C_BINARY = 1, -8, 2, -2
SQL_NULL_DATA, SQL_NTS = -1, -3
SQL_ARD_TYPE, SQL_ATTR_APP_ROW_DESC = -99, 10010
SQL_DESC_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE = 1002, 1005, 1006

_odbc = ctypes.CDLL(UNIXODBC)
_SQLLEN = ctypes.c_int64
_odbc.SQLGetData.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, _SQLLEN,
                             ctypes.POINTER(_SQLLEN)]
_odbc.SQLBindCol.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, _SQLLEN,
                             ctypes.POINTER(_SQLLEN)]
_odbc.SQLSetDescFieldW.argtypes = [ctypes.c_void_p, ctypes.c_short, ctypes.c_short, ctypes.c_void_p, ctypes.c_int]
for _name in ("SQLAllocHandle", "SQLSetEnvAttr", "SQLDriverConnectW", "SQLExecDirectW", "SQLFetch", "SQLGetData",
              "SQLBindCol", "SQLGetDiagRecW", "SQLFreeHandle", "SQLDisconnect", "SQLGetStmtAttrW", "SQLSetDescFieldW"):
    getattr(_odbc, _name).restype = ctypes.c_short


class SqlNumeric(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("precision", ctypes.c_ubyte), ("scale", ctypes.c_byte), ("sign", ctypes.c_ubyte),
                ("val", ctypes.c_ubyte * 16)]

    def magnitude(self):
        return int.from_bytes(bytes(self.val), "little")


def _wide(text):
    data = text.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


class RawStatement:
    """One connection and statement through unixODBC's C interface."""

    def __init__(self, connection_string):
        self.env, self.dbc, self.stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
        assert _odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)) == 0
        _odbc.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
        assert _odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)) == 0
        rc = _odbc.SQLDriverConnectW(self.dbc, None, _wide(connection_string), SQL_NTS, None, 0, None, 0)
        assert rc in (0, 1), self.diagnostic(SQL_HANDLE_DBC, self.dbc)
        assert _odbc.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(self.stmt)) == 0

    def diagnostic(self, handle_type=SQL_HANDLE_STMT, handle=None):
        state = ctypes.create_string_buffer(16)
        native = ctypes.c_int()
        message = ctypes.create_string_buffer(4096)
        length = ctypes.c_short()
        rc = _odbc.SQLGetDiagRecW(handle_type, handle if handle is not None else self.stmt, 1, state,
                                  ctypes.byref(native), message, 2000, ctypes.byref(length))
        if rc not in (0, 1):
            return ("", "")
        return (state.raw[:10].decode("utf-16-le"), message.raw[:length.value * 2].decode("utf-16-le"))

    def execute(self, sql):
        rc = _odbc.SQLExecDirectW(self.stmt, _wide(sql), SQL_NTS)
        assert rc in (0, 1), self.diagnostic()

    def fetch(self):
        return _odbc.SQLFetch(self.stmt)

    def get_data(self, column, c_type, buffer):
        indicator = _SQLLEN()
        rc = _odbc.SQLGetData(self.stmt, column, c_type, ctypes.c_void_p(ctypes.addressof(buffer)),
                              ctypes.sizeof(buffer), ctypes.byref(indicator))
        return rc, indicator.value

    def text(self, column, c_type=SQL_C_CHAR):
        buffer = ctypes.create_string_buffer(512)
        rc, indicator = self.get_data(column, c_type, buffer)
        assert rc in (0, 1), self.diagnostic()
        if indicator == SQL_NULL_DATA:
            return None
        raw = buffer.raw[:indicator]
        return raw.decode("utf-16-le") if c_type == SQL_C_WCHAR else raw.decode("utf-8")

    def close(self):
        _odbc.SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
        _odbc.SQLDisconnect(self.dbc)
        _odbc.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        _odbc.SQLFreeHandle(SQL_HANDLE_ENV, self.env)


EMU = None


def setUpModule():
    global EMU
    unittest.addModuleCleanup(SETUP.cleanup)
    unittest.addModuleCleanup(shutil.rmtree, EMPTY_TZDIR, ignore_errors=True)
    EMU = start_emulator(unittest.addModuleCleanup)


def connect(connection_string):
    return contextlib.closing(pyodbc.connect(connection_string, autocommit=True, timeout=30))


def parse(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


ZONED_SQL = ("SELECT TIMESTAMPTZ '2024-03-31 00:59:59+00' AS before_spring, TIMESTAMPTZ '2024-03-31 01:00:00+00' AS "
             "after_spring, TIMESTAMPTZ '2024-10-27 00:30:00.25+00' AS first_half_past, "
             "TIMESTAMPTZ '2024-10-27 01:30:00+00' AS second_half_past, TIMESTAMP '2024-03-31 02:30:00' AS ntz")


class ZonedTimestampsTest(unittest.TestCase):
    def connection_string(self, zone):
        return emulator_connection_string(EMU, SSP_timezone=zone)

    def test_structures_show_the_wall_clock_across_dst_changes(self):
        dt = datetime.datetime
        expected = {
            # Berlin: 02:00 CET jumps to 03:00 CEST; 03:00 CEST falls back to 02:00 CET.
            "Europe/Berlin": (dt(2024, 3, 31, 1, 59, 59), dt(2024, 3, 31, 3, 0), dt(2024, 10, 27, 2, 30, 0, 250000),
                              dt(2024, 10, 27, 2, 30)),
            # New York is already on summer time in March and still on it in October.
            "America/New_York": (dt(2024, 3, 30, 20, 59, 59), dt(2024, 3, 30, 21, 0), dt(2024, 10, 26, 20, 30, 0, 250000),
                                 dt(2024, 10, 26, 21, 30)),
            "Asia/Kolkata": (dt(2024, 3, 31, 6, 29, 59), dt(2024, 3, 31, 6, 30), dt(2024, 10, 27, 6, 0, 0, 250000),
                             dt(2024, 10, 27, 7, 0)),
            "UTC": (dt(2024, 3, 31, 0, 59, 59), dt(2024, 3, 31, 1, 0), dt(2024, 10, 27, 0, 30, 0, 250000),
                    dt(2024, 10, 27, 1, 30)),
            "Etc/GMT": (dt(2024, 3, 31, 0, 59, 59), dt(2024, 3, 31, 1, 0), dt(2024, 10, 27, 0, 30, 0, 250000),
                        dt(2024, 10, 27, 1, 30)),
        }
        for zone, values in expected.items():
            with self.subTest(zone=zone):
                with connect(self.connection_string(zone)) as conn:
                    row = conn.cursor().execute(ZONED_SQL).fetchone()
                self.assertEqual(tuple(row), values + (dt(2024, 3, 31, 2, 30),))

    def test_text_in_the_zone_without_offset(self):
        raw = RawStatement(self.connection_string("America/New_York"))
        try:
            raw.execute("SELECT TIMESTAMPTZ '2024-01-01 05:00:00+00' AS t, TIMESTAMPTZ '2024-07-04 16:00:00.5+00' AS u, "
                        "CAST(NULL AS TIMESTAMPTZ) AS n")
            self.assertEqual(raw.fetch(), 0)
            self.assertEqual(raw.text(1, SQL_C_CHAR), "2024-01-01 00:00:00")
            self.assertEqual(raw.text(2, SQL_C_WCHAR), "2024-07-04 12:00:00.5")
            self.assertIsNone(raw.text(3, SQL_C_CHAR))
        finally:
            raw.close()

    def test_nested_timestamps_read_as_one_text_whatever_the_character_type(self):
        # One value, one text: the zone's wall clock without offset, as flat columns read, through
        # SQL_C_CHAR and SQL_C_WCHAR of the C interface and through pyodbc (which reads wide text).
        sql = ("SELECT [TIMESTAMPTZ '2024-07-01 10:00:00.5+00', NULL] AS l, "
               "{'at': TIMESTAMPTZ '2024-01-01 00:00:00+00', 'n': 1} AS s, "
               "MAP {'k': TIMESTAMPTZ '1970-01-01 00:00:00+00'} AS m")
        expected = ['["2024-07-01 12:00:00.5",null]', '{"at":"2024-01-01 01:00:00","n":1}',
                    '{"k":"1970-01-01 01:00:00"}']
        raw = RawStatement(self.connection_string("Europe/Paris"))
        try:
            raw.execute(sql)
            self.assertEqual(raw.fetch(), 0)
            for c_type in (SQL_C_CHAR, SQL_C_WCHAR):
                with self.subTest(c_type=c_type):
                    self.assertEqual([raw.text(column, c_type) for column in (1, 2, 3)], expected)
        finally:
            raw.close()
        with connect(self.connection_string("Europe/Paris")) as conn:
            row = conn.cursor().execute(sql).fetchone()
        self.assertEqual(list(row), expected)

    def test_unknown_and_path_like_zones_fail_the_fetch(self):
        # Lower-case utc is not one of the UTC spellings the driver knows, and no zone has that name.
        for zone in ("Mars/Olympus_Mons", "utc", "../../../../etc/passwd", "/etc/localtime"):
            with self.subTest(zone=zone):
                with connect(self.connection_string(zone)) as conn:
                    cursor = conn.cursor().execute("SELECT TIMESTAMPTZ '2024-01-01 00:00:00+00' AS t")
                    with self.assertRaises(pyodbc.Error) as caught:
                        cursor.fetchone()
                self.assertEqual(caught.exception.args[0], "HY000")
                self.assertIn("Unknown timezone: " + zone, caught.exception.args[1])

    def test_driver_managers_load_the_embedded_zones(self):
        # The driver as a C client loads it: its cctz must read zones from the driver's own table.
        sql = "SELECT TIMESTAMPTZ '2024-03-31 01:00:00+00' AS t"
        for manager, width in ((IODBC, 4), (UNIXODBC, 2)):
            with self.subTest(manager=manager):
                result = SETUP.run_client("dm_client", [manager, str(width), "query",
                                                        self.connection_string("Europe/Berlin"), sql],
                                          driver_manager="iodbc" if manager == IODBC else "unixodbc",
                                          extra={"TZDIR": EMPTY_TZDIR})
                values = parse(result.stdout)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(values.get("row1_col1"), "2024-03-31 03:00:00", result.stdout)


def ewkb(order, type_word, srid, body):
    fmt = "<" if order == 1 else ">"
    head = bytes([order]) + struct.pack(fmt + "I", type_word)
    return head + (struct.pack(fmt + "i", srid) if srid is not None else b"") + body


def doubles(*values):
    return struct.pack("<%dd" % len(values), *values)


class GeometryTest(unittest.TestCase):
    SQL = ("SELECT g FROM (VALUES (1, 'POINT(1 2)'::GEOMETRY('OGC:CRS84')), "
           "(2, 'POINT ZM (1 2 3 4)'::GEOMETRY('OGC:CRS84')), (3, 'MULTIPOINT((1 2),(3 4))'::GEOMETRY('OGC:CRS84')), "
           "(4, 'GEOMETRYCOLLECTION(POINT(5 6), POLYGON((0 0, 1 0, 1 1, 0 0)))'::GEOMETRY('OGC:CRS84')), "
           "(5, NULL)) v(id, g) ORDER BY id")

    def setUp(self):
        self.conn_str = emulator_connection_string(EMU, EnableGeoSpatialSupport="1")

    def expected(self):
        point = lambda x, y: ewkb(1, 1, None, doubles(x, y))  # noqa: E731  (a member: no SRID flag, no SRID)
        ring = struct.pack("<I", 4) + doubles(0, 0, 1, 0, 1, 1, 0, 0)
        return [
            ewkb(1, 0x20000001, 4326, doubles(1, 2)),
            ewkb(1, 0xE0000001, 4326, doubles(1, 2, 3, 4)),
            ewkb(1, 0x20000004, 4326, struct.pack("<I", 2) + point(1, 2) + point(3, 4)),
            ewkb(1, 0x20000007, 4326, struct.pack("<I", 2) + point(5, 6) + ewkb(1, 3, None, struct.pack("<I", 1) + ring)),
            None,
        ]

    def test_geometry_values_are_ewkb_bytes(self):
        with connect(self.conn_str) as conn:
            cursor = conn.cursor().execute(self.SQL)
            self.assertEqual(cursor.description[0][1], bytearray)
            rows = [None if r[0] is None else bytes(r[0]) for r in cursor.fetchall()]
        self.assertEqual(rows, self.expected())

    def test_geometry_as_character_data_is_hexadecimal_ewkb(self):
        raw = RawStatement(self.conn_str)
        try:
            raw.execute(self.SQL)
            self.assertEqual(raw.fetch(), 0)
            self.assertEqual(raw.text(1, SQL_C_CHAR).lower(), self.expected()[0].hex())
            self.assertEqual(raw.fetch(), 0)
            self.assertEqual(raw.text(1, SQL_C_WCHAR).lower(), self.expected()[1].hex())
        finally:
            raw.close()


class NumericStructTest(unittest.TestCase):
    def test_get_data_takes_the_columns_precision_and_scale(self):
        raw = RawStatement(emulator_connection_string(EMU))
        try:
            raw.execute("SELECT CAST(123.45 AS DECIMAL(10,2)) AS d, CAST(-7 AS BIGINT) AS i, "
                        "CAST(NULL AS DECIMAL(10,2)) AS n")
            self.assertEqual(raw.fetch(), 0)
            value = SqlNumeric()
            self.assertEqual(raw.get_data(1, SQL_C_NUMERIC, value), (0, 19))
            self.assertEqual((value.precision, value.scale, value.sign, value.magnitude()), (10, 2, 1, 12345))
            value = SqlNumeric()
            self.assertEqual(raw.get_data(2, SQL_C_NUMERIC, value), (0, 19))
            self.assertEqual((value.precision, value.scale, value.sign, value.magnitude()), (38, 0, 0, 7))
            self.assertEqual(raw.get_data(3, SQL_C_NUMERIC, SqlNumeric())[1], SQL_NULL_DATA)
        finally:
            raw.close()

    def test_bound_column_truncates_to_scale_zero_with_a_warning(self):
        raw = RawStatement(emulator_connection_string(EMU))
        try:
            raw.execute("SELECT d FROM (VALUES (1, CAST(123.45 AS DECIMAL(10,2))), (2, CAST(100.00 AS DECIMAL(10,2)))) v(id, d) "
                        "ORDER BY id")
            value = SqlNumeric()
            indicator = _SQLLEN()
            self.assertEqual(_odbc.SQLBindCol(raw.stmt, 1, SQL_C_NUMERIC, ctypes.cast(ctypes.byref(value), ctypes.c_void_p),
                                              19, ctypes.byref(indicator)), 0)
            self.assertEqual(raw.fetch(), 1)  # SQL_SUCCESS_WITH_INFO
            self.assertEqual(raw.diagnostic()[0], "01S07")
            self.assertEqual((value.precision, value.scale, value.sign, value.magnitude(), indicator.value),
                             (10, 0, 1, 123, 19))
            self.assertEqual(raw.fetch(), 0)  # 100.00 loses only zeros
            self.assertEqual(value.magnitude(), 100)
        finally:
            raw.close()

    def test_application_descriptor_precision_and_scale(self):
        raw = RawStatement(emulator_connection_string(EMU))
        try:
            raw.execute("SELECT CAST(d AS DECIMAL(10,2)) AS d, CAST(-1.5 AS DECIMAL(4,1)) AS e "
                        "FROM (VALUES (1, 123.45), (2, 123.45)) v(id, d) ORDER BY id")
            ard = ctypes.c_void_p()
            self.assertEqual(_odbc.SQLGetStmtAttrW(raw.stmt, SQL_ATTR_APP_ROW_DESC, ctypes.byref(ard), 0, None), 0)

            def describe(column, precision, scale):
                for field, value in ((SQL_DESC_TYPE, SQL_C_NUMERIC), (SQL_DESC_PRECISION, precision),
                                     (SQL_DESC_SCALE, scale)):
                    self.assertEqual(_odbc.SQLSetDescFieldW(ard, column, field, ctypes.c_void_p(value), 0), 0)

            describe(1, 5, 1)
            describe(2, 6, 4)
            self.assertEqual(raw.fetch(), 0)
            value = SqlNumeric()
            rc, indicator = raw.get_data(1, SQL_ARD_TYPE, value)
            self.assertEqual((rc, indicator, raw.diagnostic()[0]), (1, 19, "01S07"))  # 123.45 at scale 1
            self.assertEqual((value.precision, value.scale, value.sign, value.magnitude()), (10, 1, 1, 1234))
            value = SqlNumeric()
            self.assertEqual(raw.get_data(2, SQL_ARD_TYPE, value), (0, 19))  # -1.5 raised to scale 4
            self.assertEqual((value.scale, value.sign, value.magnitude()), (4, 0, 15000))
            # 123.45 at scale 3 needs 6 digits, more than precision 5 allows.
            describe(1, 5, 3)
            self.assertEqual(raw.fetch(), 0)
            rc, _ = raw.get_data(1, SQL_ARD_TYPE, SqlNumeric())
            state, message = raw.diagnostic()
            self.assertEqual((rc, state), (-1, "22003"))
            self.assertIn("Decimal value does not fit in precision 5", message)
        finally:
            raw.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
