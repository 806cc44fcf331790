"""Result sets end to end: pyodbc (over unixODBC) reads every sample-table type and a large generated
result against the emulator, and the values are compared with what DuckDB itself answers for the
same query."""
import datetime
import decimal
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("resultset")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.emulator import Emulator  # noqa: E402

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


class ResultSetTypesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emu = Emulator().start()
        # Large results arrive as many inline chunks, so a result spans many batches.
        cls.emu.configure(inlineStreaming=True, rowsPerChunk=4096)
        cls.conn = pyodbc.connect(emulator_connection_string(cls.emu), autocommit=True, timeout=30)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.conn.close()
        finally:
            cls.emu.stop()
            SETUP.cleanup()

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
