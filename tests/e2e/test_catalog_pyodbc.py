"""Catalog functions through pyodbc (Debian's, over unixODBC) against the emulator: the static type
information and what pyodbc derives from it when it binds parameters."""
import datetime
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("catalog-pyodbc")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.emulator import Emulator  # noqa: E402

TYPE_INFO_COLUMNS = [
    "TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
    "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME",
    "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION",
    "USER_DATA_TYPE"]


class CatalogTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.emu = Emulator().start()
        cls.conn = pyodbc.connect(emulator_connection_string(cls.emu), autocommit=True, timeout=30)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.conn.close()
        finally:
            cls.emu.stop()

    def posted_parameters(self, since):
        """The parameters of the last statement posted to the emulator after journal entry `since`."""
        posted = [json.loads(e["body"]) for e in self.emu.journal(since=since, path="/statements$")
                  if e["method"] == "POST"]
        return posted[-1].get("parameters")

    def journal_mark(self):
        entries = self.emu.journal()
        return entries[-1]["seq"] if entries else 0


class TypeInfoTest(CatalogTestCase):
    def test_all_types_in_order_with_the_odbc_columns(self):
        cursor = self.conn.cursor().getTypeInfo()
        # pyodbc lowercases the names of catalog results.
        self.assertEqual([d[0] for d in cursor.description], [c.lower() for c in TYPE_INFO_COLUMNS])
        rows = [tuple(r) for r in cursor.fetchall()]
        self.assertEqual([(r[0], r[1], r[2]) for r in rows], [
            ("BOOLEAN", -7, 1), ("TINYINT", -6, 3), ("BIGINT", -5, 19), ("BINARY", -3, 32767), ("CHAR", 1, 255),
            ("DECIMAL", 3, 38), ("INT", 4, 10), ("SMALLINT", 5, 5), ("FLOAT", 7, 24), ("DOUBLE", 8, 53),
            ("STRING", 12, 255), ("VARCHAR", 12, 255), ("VOID", 12, 0), ("DATE", 91, 10), ("TIMESTAMP", 93, 29)])
        timestamp = rows[-1]
        self.assertEqual(timestamp[3:6], ("'", "'", None))
        self.assertEqual(timestamp[15:17], (9, 3))

    def test_one_type_or_none(self):
        cursor = self.conn.cursor()
        self.assertEqual([r[0] for r in cursor.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()],
                         ["STRING", "VARCHAR", "VOID"])
        self.assertEqual(cursor.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall(), [])
        self.assertEqual(len(cursor.description), 20)

    def test_datetime_parameter_keeps_its_microseconds(self):
        # pyodbc sizes datetime parameters from the TIMESTAMP row: 29 characters keep the fraction.
        cursor = self.conn.cursor()
        for value in (datetime.datetime(2024, 1, 2, 3, 4, 5, 678000), datetime.datetime(1999, 12, 31, 23, 59, 59, 1)):
            mark = self.journal_mark()
            self.assertEqual(cursor.execute("SELECT ? AS t", value).fetchone()[0], value)
            sent = self.posted_parameters(mark)[0]
            self.assertEqual(sent["type"], "TIMESTAMP")
            self.assertEqual(sent["value"], value.strftime("%Y-%m-%d %H:%M:%S.%f"))

    def test_long_string_parameter_round_trips(self):
        # Longer than any size the type information announces, so pyodbc binds it as long data.
        value = "\u00e9t\u00e9 " * 25000
        cursor = self.conn.cursor()
        mark = self.journal_mark()
        row = cursor.execute("SELECT ? AS s, length(?) AS n", value, value).fetchone()
        self.assertEqual(row[0], value)
        self.assertEqual(row[1], 100000)
        self.assertEqual([p["type"] for p in self.posted_parameters(mark)], ["STRING", "STRING"])


if __name__ == "__main__":
    unittest.main()
