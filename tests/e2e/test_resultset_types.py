"""Result sets end to end: pyodbc (over unixODBC) reads every sample-table type and a large generated
result against the emulator, and the values are compared with what DuckDB itself answers for the
same query. C types that pyodbc never asks for are read through the raw ODBC interface of both
driver managers (unixODBC with 2-byte and iODBC with 4-byte SQLWCHAR), in a child process each."""
import ctypes
import datetime
import decimal
import json
import os
import re
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("resultset")
SETUP.reexec_with_driver_manager_env()

UNIXODBC, IODBC = "libodbc.so.2", "libiodbc.so.2"

# One row of typed values; each read below names a column, a C type and a buffer size.
RAW_SQL = ("SELECT CAST(-5 AS TINYINT) AS c_tiny, CAST(300 AS SMALLINT) AS c_small, CAST(70000 AS INTEGER) AS c_int, "
           "CAST(5000000000 AS BIGINT) AS c_big, CAST(1.5 AS FLOAT) AS c_real, CAST(-2.75 AS DOUBLE) AS c_double, "
           "CAST(42.50 AS DECIMAL(10,2)) AS c_dec, 'h\u00e9llo w\u00f6rld' AS c_text, from_hex('0AFF10') AS c_bin, "
           "TRUE AS c_bool, DATE '2024-02-29' AS c_date, TIMESTAMP '2024-01-02 03:04:05.123456' AS c_ts, "
           "CAST(NULL AS INTEGER) AS c_null")
SQL_C = {"CHAR": 1, "WCHAR": -8, "BINARY": -2, "BIT": -7, "STINYINT": -26, "UTINYINT": -28, "SSHORT": -15,
         "USHORT": -17, "SLONG": -16, "SBIGINT": -25, "FLOAT": 7, "DOUBLE": 8, "DATE": 91, "TIMESTAMP": 93}
# (column, C type, buffer bytes, indicator given): every piece SQLGetData returns is recorded.
RAW_READS = [
    (1, "STINYINT", 1, True), (1, "UTINYINT", 1, True), (2, "USHORT", 2, True), (3, "SLONG", 4, True),
    (3, "SSHORT", 2, True), (4, "SBIGINT", 8, True), (4, "DOUBLE", 8, True), (5, "FLOAT", 4, True),
    (6, "SLONG", 4, True), (6, "CHAR", 64, True), (7, "CHAR", 64, True), (7, "SLONG", 4, True),
    (7, "DOUBLE", 8, True), (8, "CHAR", 5, True), (8, "WCHAR", 4, True), (8, "SLONG", 4, True),
    (9, "BINARY", 2, True), (9, "CHAR", 64, True), (10, "BIT", 1, True), (10, "CHAR", 64, True),
    (11, "DATE", 6, True), (11, "CHAR", 64, True), (12, "TIMESTAMP", 16, True), (12, "WCHAR", 256, True),
    (13, "SLONG", 4, True), (13, "SBIGINT", 8, False),
]


def asynchronous_fetch(odbc, stmt, sql, state):
    """With SQL_ATTR_ASYNC_ENABLE on: executes, then fetches one bound BIGINT column row by row,
    calling again while SQL_STILL_EXECUTING (2) comes back. Prints the rows, whether they came in
    order, and how often a call was still executing."""
    odbc.SQLSetStmtAttrW.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    odbc.SQLSetStmtAttrW.restype = ctypes.c_short
    odbc.SQLBindCol.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, ctypes.c_int64,
                                ctypes.c_void_p]
    odbc.SQLBindCol.restype = ctypes.c_short
    assert odbc.SQLSetStmtAttrW(stmt, 4, ctypes.c_void_p(1), 0) == 0, state()  # SQL_ATTR_ASYNC_ENABLE
    rc = 2
    while rc == 2:
        rc = odbc.SQLExecDirectW(stmt, sql, -3)
    assert rc in (0, 1), state()
    value, indicator = ctypes.c_int64(), ctypes.c_int64()
    assert odbc.SQLBindCol(stmt, 1, -25, ctypes.byref(value), 8, ctypes.byref(indicator)) == 0, state()
    rows, still_executing, in_order = 0, 0, True
    while True:
        rc = odbc.SQLFetch(stmt)
        if rc == 2:
            still_executing += 1
            continue
        if rc == 100:
            break
        assert rc == 0, state()
        in_order = in_order and value.value == rows
        rows += 1
    print(json.dumps({"rows": rows, "in_order": in_order, "still_executing": still_executing}))
    return 0


def raw_client(manager, width, connection_string, sql=None):
    """Runs RAW_READS through the driver manager's C interface and prints one JSON list of pieces:
    [return code, SQLSTATE or "", indicator, value]."""
    # Global, as applications link it: the driver looks for the manager's own symbols to learn the
    # SQLWCHAR width.
    odbc = ctypes.CDLL(manager, mode=ctypes.RTLD_GLOBAL)
    sqllen = ctypes.c_int64
    odbc.SQLGetData.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_short, ctypes.c_void_p, sqllen,
                                ctypes.c_void_p]
    for name in ("SQLAllocHandle", "SQLSetEnvAttr", "SQLDriverConnectW", "SQLExecDirectW", "SQLFetch",
                 "SQLGetData", "SQLGetDiagRecW"):
        getattr(odbc, name).restype = ctypes.c_short
    codec = "utf-16-le" if width == 2 else "utf-32-le"

    def wide(text):
        data = text.encode(codec) + b"\0" * width
        return ctypes.create_string_buffer(data, len(data))

    env, dbc, stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))

    def state(handle_type=3, handle=stmt, with_message=False, with_native=False):
        text = ctypes.create_string_buffer(6 * width)
        native = ctypes.c_int()
        message = ctypes.create_string_buffer(1024 * width)
        length = ctypes.c_short()
        if odbc.SQLGetDiagRecW(handle_type, handle, 1, text, ctypes.byref(native), message, 1000,
                               ctypes.byref(length)) not in (0, 1):
            return None if with_native else ""
        if with_native:
            return native.value
        found = text.raw[:5 * width].decode(codec, "replace")
        return found + " " + message.raw[:length.value * width].decode(codec, "replace") if with_message else found

    rc = odbc.SQLDriverConnectW(dbc, None, wide(connection_string), -3, None, 0, None, 0)
    assert rc in (0, 1), "connect failed: " + state(2, dbc, True)
    odbc.SQLAllocHandle(3, dbc, ctypes.byref(stmt))

    if sql is not None:
        return asynchronous_fetch(odbc, stmt, wide(sql), state)
    assert odbc.SQLExecDirectW(stmt, wide(RAW_SQL), -3) in (0, 1), state()
    assert odbc.SQLFetch(stmt) == 0, state()
    results = []
    for column, c_name, size, with_indicator in RAW_READS:
        pieces = []
        for _ in range(40):
            buffer = ctypes.create_string_buffer(size)
            indicator = sqllen(-999)
            rc = odbc.SQLGetData(stmt, column, SQL_C[c_name], buffer, size,
                                 ctypes.byref(indicator) if with_indicator else None)
            if rc == 100:
                pieces.append([100, "", None, None])
                break
            raw = buffer.raw
            if c_name == "CHAR":
                value = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
            elif c_name == "WCHAR":
                units = [raw[i:i + width] for i in range(0, len(raw) - width + 1, width)]
                value = b"".join(units[:units.index(b"\0" * width)] if b"\0" * width in units else units)
                value = value.decode(codec, "replace")
            elif c_name == "BINARY":
                value = raw[:min(size, max(indicator.value, 0))].hex()
            elif c_name == "DATE":
                value = "%04d-%02d-%02d" % struct.unpack("<hHH", raw[:6])
            elif c_name == "TIMESTAMP":
                value = "%04d-%02d-%02d %02d:%02d:%02d.%09d" % struct.unpack("<hHHHHHI", raw[:16])
            else:
                fmt = {"BIT": "<B", "STINYINT": "<b", "UTINYINT": "<B", "SSHORT": "<h", "USHORT": "<H",
                       "SLONG": "<i", "SBIGINT": "<q", "FLOAT": "<f", "DOUBLE": "<d"}[c_name]
                value = struct.unpack(fmt, raw[:struct.calcsize(fmt)])[0]
            if rc not in (0, 1) or indicator.value == -1:
                value = None
            if rc == -1:  # an error has no value: its record's native error stands there instead
                value = state(with_native=True)
            pieces.append([rc, state() if rc != 0 else "", indicator.value, value])
            if c_name not in ("CHAR", "WCHAR", "BINARY") or rc not in (0, 1):
                break
            if rc == 0:  # the cell is complete: the next call says so
                done = odbc.SQLGetData(stmt, column, SQL_C[c_name], buffer, size, ctypes.byref(indicator))
                pieces.append([done, "", None, None])
                break
        results.append(pieces)
    print(json.dumps(results))
    return 0


if len(sys.argv) in (5, 6) and sys.argv[1] == "--raw-client":
    sys.exit(raw_client(sys.argv[2], int(sys.argv[3]), sys.argv[4], *sys.argv[5:]))

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import EmulatorCase, watch  # noqa: E402

SCALAR_COLUMNS = ["id", "c_tinyint", "c_smallint", "c_int", "c_bigint", "c_float", "c_double", "c_decimal",
                  "c_wide_decimal", "c_string", "c_binary", "c_boolean", "c_date", "c_timestamp", "c_timestamp_ntz",
                  "c_interval_ds", "c_interval_ym", "c_map"]


def duckdb_binary(text):
    """DuckDB's JSON text of a BLOB: bytes as characters, others as \\xHH."""
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8"))


def duckdb_timestamp(text):
    """'2024-01-15 10:30:00.123456+00' (always UTC here) or without the offset."""
    text = re.sub(r"\+00$", "", text)
    fmt = "%Y-%m-%d %H:%M:%S.%f" if "." in text else "%Y-%m-%d %H:%M:%S"
    return datetime.datetime.strptime(text, fmt)


def interval_text(value, year_month):
    """The driver's text of an interval that DuckDB gives as months, days and microseconds."""
    if year_month:
        months = value["months"]
        return "%s%d-%d" % ("-" if months < 0 else "", abs(months) // 12, abs(months) % 12)
    total = value["days"] * 86400 * 10**6 + int(value["micros"])
    sign = "-" if total < 0 else ""
    total = abs(total)
    seconds, micros = divmod(total, 10**6)
    days, seconds = divmod(seconds, 86400)
    return "%s%d %02d:%02d:%02d.%09d" % (sign, days, seconds // 3600, seconds % 3600 // 60, seconds % 60,
                                         micros * 1000)


def expected_value(column, value):
    if value is None:
        return None
    if column in ("c_decimal", "c_wide_decimal"):
        return decimal.Decimal(value)
    if column in ("id", "c_bigint"):
        return int(value)
    if column == "c_binary":
        return duckdb_binary(value)
    if column == "c_date":
        return datetime.date.fromisoformat(value)
    if column in ("c_timestamp", "c_timestamp_ntz"):
        return duckdb_timestamp(value)
    if column in ("c_interval_ds", "c_interval_ym"):
        return interval_text(value, column == "c_interval_ym")
    if column == "c_map":
        return {entry["key"]: entry["value"] for entry in value}
    return value


class ResultSetTypesTest(EmulatorCase):
    driver_setup = SETUP
    # Large results arrive as many inline chunks, so a result spans many batches.
    emulator_settings = {"inlineStreaming": True, "rowsPerChunk": 4096}
    connection_keys = {}

    def test_every_sample_type_matches_duckdb(self):
        sql = "SELECT %s FROM samples.demo.all_types ORDER BY id" % ", ".join(SCALAR_COLUMNS)
        rows = self.conn.cursor().execute(sql).fetchall()
        truth = self.emu.run_sql(sql)
        self.assertEqual(truth["columns"], SCALAR_COLUMNS)
        self.assertEqual(len(rows), len(truth["rows"]))
        for row, expected_row in zip(rows, truth["rows"]):
            for index, column in enumerate(SCALAR_COLUMNS):
                got = row[index]
                want = expected_value(column, expected_row[index])
                if column == "c_map" and got is not None:
                    got = json.loads(got)
                if column == "c_binary" and got is not None:
                    got = bytes(got)
                with self.subTest(id=row[0], column=column):
                    self.assertEqual(got, want)

    def test_described_types(self):
        cursor = self.conn.cursor().execute(
            "SELECT c_int, c_bigint, c_double, c_decimal, c_string, c_date, c_timestamp, c_boolean "
            "FROM samples.demo.all_types")
        types = [d[1] for d in cursor.description]
        self.assertEqual(types, [int, int, float, decimal.Decimal, str, datetime.date, datetime.datetime, bool])
        self.assertEqual(cursor.description[3][4:6], (10, 2))  # precision and scale of DECIMAL(10,2)

    def test_nested_values_are_json_text(self):
        cursor = self.conn.cursor()
        rows = cursor.execute("SELECT id, c_array, c_struct, c_map FROM samples.demo.all_types ORDER BY id").fetchall()
        self.assertEqual([tuple(r) for r in rows], [
            (1, "[1,2,3]", '{"a":1,"b":"x"}', '{"k1":1,"k2":2}'),
            (2, "[]", '{"a":null,"b":"\u00fc"}', "{}"),
            (3, "[null,7]", None, '{"z":null}'),
            (4, None, None, None),
        ])
        self.assertEqual([d[1] for d in cursor.description[1:]], [str, str, str])

    def test_large_mixed_result_matches_duckdb_aggregates(self):
        n = 60000
        cursor = self.conn.cursor()
        cursor.arraysize = 1000
        cursor.execute("SELECT id, ratio, amount, label, ts, even FROM samples.bench.generate_rows(%d) ORDER BY id" % n)
        count = 0
        id_sum = 0
        label_bytes = 0
        evens = 0
        last_ts = None
        while True:
            batch = cursor.fetchmany()
            if not batch:
                break
            for row in batch:
                self.assertEqual(row[0], count)
                count += 1
                id_sum += row[0]
                self.assertEqual(row[1], row[0] / 3.0)
                self.assertEqual(row[2], row[0] / 100)
                label_bytes += len(row[3])
                evens += 1 if row[5] else 0
                last_ts = row[4]
        truth = self.emu.run_sql(
            "SELECT count(*), sum(id), sum(length(label)), count(*) FILTER (WHERE even), max(ts) "
            "FROM samples.bench.generate_rows(%d)" % n)["rows"][0]
        self.assertEqual(count, int(truth[0]))
        self.assertEqual(id_sum, int(truth[1]))
        self.assertEqual(label_bytes, int(truth[2]))
        self.assertEqual(evens, int(truth[3]))
        self.assertEqual(last_ts, duckdb_timestamp(truth[4]))

    def test_long_text_and_binary_in_pieces(self):
        row = self.conn.cursor().execute(
            "SELECT repeat('\u00e9x', 6000) AS t, CAST(repeat('ab', 7000) AS BLOB) AS b").fetchone()
        self.assertEqual(row[0], "\u00e9x" * 6000)
        self.assertEqual(bytes(row[1]), b"ab" * 7000)

    def test_closing_a_partly_read_result_and_reusing_the_cursor(self):
        cursor = self.conn.cursor()
        cursor.execute("SELECT id, label FROM samples.bench.generate_rows(200000)")
        self.assertEqual(len(cursor.fetchmany(10)), 10)
        cursor.close()
        cursor = self.conn.cursor()
        self.assertEqual(cursor.execute("SELECT 7 AS seven").fetchone()[0], 7)


    def check_raw_c_types(self, manager, width):
        result = SETUP.run([sys.executable, os.path.abspath(__file__), "--raw-client", manager, str(width),
                            self.conn_str],
                           driver_manager="iodbc" if manager == IODBC else "unixodbc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        got = json.loads(result.stdout.strip().splitlines()[-1])
        w = width
        expected = [
            [[0, "", 1, -5]],
            [[-1, "22003", -999, None]],                                   # -5 has no unsigned form
            [[0, "", 2, 300]],
            [[0, "", 4, 70000]],
            [[-1, "22003", -999, None]],                                   # 70000 is no SMALLINT
            [[0, "", 8, 5000000000]],
            [[0, "", 8, 5e9]],
            [[0, "", 4, 1.5]],
            [[1, "01S07", 4, -2]],                                         # the fraction is dropped
            [[0, "", 5, "-2.75"]],
            [[0, "", 5, "42.50"]],
            [[1, "01S07", 4, 42]],
            [[0, "", 8, 42.5]],
            # 13 bytes of UTF-8 in 5-byte pieces: 4 bytes and a terminator each time.
            [[1, "01004", 13, "h\u00e9l"], [1, "01004", 9, "lo w"], [1, "01004", 5, "\u00f6rl"],
             [0, "", 1, "d"], [100, "", None, None]],
            None,  # wide pieces: checked below
            [[-1, "22018", -999, None]],
            [[1, "01004", 3, "0aff"], [0, "", 1, "10"], [100, "", None, None]],
            [[0, "", 6, "0AFF10"]],
            [[0, "", 1, 1]],
            [[0, "", 1, "1"]],
            [[0, "", 6, "2024-02-29"]],
            [[0, "", 10, "2024-02-29"]],
            [[0, "", 16, "2024-01-02 03:04:05.123456000"]],
            [[0, "", 26 * w, "2024-01-02 03:04:05.123456"]],
            [[0, "", -1, None]],
            [[-1, "22002", -999, 1000200]],                                 # NULL without an indicator
        ]
        for index, (want, have) in enumerate(zip(expected, got)):
            if RAW_READS[index][1] in ("CHAR", "WCHAR", "BINARY") and want and want[-1][0] == 0:
                want = want + [[100, "", None, None]]  # a complete cell answers SQL_NO_DATA next
            with self.subTest(read=RAW_READS[index]):
                if want is None:
                    # Room for one character and its terminator at width 2, for the terminator
                    # alone at width 4 (where no piece can make progress).
                    text = "".join(piece[3] or "" for piece in have)
                    self.assertEqual(text, "h\u00e9llo w\u00f6rld" if w == 2 else "")
                    self.assertEqual(have[0][:3], [1, "01004", 11 * w])
                    if w == 2:
                        self.assertEqual(have[-2:], [[0, "", w, "d"], [100, "", None, None]])
                    continue
                if want and want[0][0] == -1:
                    self.assertEqual(have[0][:2], want[0][:2])
                    if want[0][3] is not None:
                        self.assertEqual(have[0][3], want[0][3])  # the native error
                    continue
                self.assertEqual(have, want)
        self.assertEqual(len(got), len(expected))

    def links_with_slow_storage(self, rule):
        """Results as download links of 4096 rows whose chunks after the first answer by `rule`
        (chunks download in parallel, so the rule names the chunk indexes it applies to)."""
        self.emu.configure(inlineStreaming=False, inlineMaxBytes=1024)
        self.emu.add_fault(dict(rule, method="GET", path="^/storage/results/[^/]+/[1-9][0-9]*$"))
        self.addCleanup(self.emu.configure, inlineStreaming=True, inlineMaxBytes=1048576)
        self.addCleanup(self.emu.clear_faults)

    def test_cancel_ends_a_fetch_blocked_on_a_download(self):
        # The second chunk never arrives: the fetch waits in the result set's read until SQLCancel
        # from another thread cancels that read.
        self.links_with_slow_storage({"action": "hang"})
        watch(120, self.addCleanup)
        cursor = self.conn.cursor()
        cursor.execute("SELECT range AS n FROM range(30000)")
        self.assertEqual([r[0] for r in cursor.fetchmany(100)], list(range(100)))
        timer = threading.Timer(0.5, cursor.cancel)
        timer.start()
        started = time.monotonic()
        with self.assertRaises(pyodbc.Error) as failure:
            cursor.fetchall()
        timer.join()
        self.assertIn("HY008", str(failure.exception))
        self.assertLess(time.monotonic() - started, 60)  # the read would otherwise wait for good
        cursor.close()
        self.assertEqual(self.conn.cursor().execute("SELECT 7 AS seven").fetchone()[0], 7)

    def test_asynchronous_fetch_reports_still_executing_while_a_download_is_slow(self):
        # Slow enough that the reader, however loaded the machine, asks before a download is in.
        self.links_with_slow_storage({"action": "delay", "delayMs": 3000})
        result = SETUP.run([sys.executable, os.path.abspath(__file__), "--raw-client", UNIXODBC, "2",
                            self.conn_str, "SELECT range AS n FROM range(30000)"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        got = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertEqual((got["rows"], got["in_order"]), (30000, True), got)
        self.assertGreater(got["still_executing"], 0, got)

    def test_asynchronous_fetch_delivers_every_row_in_order(self):
        # Fetches while SQL_ATTR_ASYNC_ENABLE is on read without waiting and answer
        # SQL_STILL_EXECUTING until a batch is there.
        for manager, width in ((UNIXODBC, 2), (IODBC, 4)):
            with self.subTest(manager=manager):
                result = SETUP.run([sys.executable, os.path.abspath(__file__), "--raw-client", manager, str(width),
                                    self.conn_str, "SELECT range AS n FROM range(30000)"],
                                   driver_manager="iodbc" if manager == IODBC else "unixodbc")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                got = json.loads(result.stdout.strip().splitlines()[-1])
                self.assertEqual((got["rows"], got["in_order"]), (30000, True), got)

    def test_raw_c_types_through_unixodbc(self):
        self.check_raw_c_types(UNIXODBC, 2)

    def test_raw_c_types_through_iodbc(self):
        self.check_raw_c_types(IODBC, 4)

if __name__ == "__main__":
    unittest.main(verbosity=2)
