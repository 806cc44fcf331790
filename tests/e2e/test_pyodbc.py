"""pyodbc (Debian's, over unixODBC) against the emulator: connect, information answers, queries with
and without parameters, executemany row by row and as a parameter array (fast_executemany, which
sizes its buffers by SQLDescribeParam), and error records."""
import datetime
import decimal
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import RESULT_SETS_MISSING, DriverSetup  # noqa: E402

SETUP = DriverSetup("pyodbc")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import EmulatorCase  # noqa: E402


class PyodbcTest(EmulatorCase):
    driver_setup = SETUP
    connection_keys = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rows_available = True
        try:
            cls.conn.cursor().execute("SELECT 1").fetchall()
        except pyodbc.Error as e:
            if RESULT_SETS_MISSING not in str(e):
                raise
            cls.rows_available = False

    def setUp(self):
        super().setUp()
        if not self.rows_available and self._testMethodName != "test_information":
            self.skipTest(RESULT_SETS_MISSING)

    def test_information(self):
        self.assertEqual(self.conn.getinfo(pyodbc.SQL_DBMS_NAME), "Quorvantel SQL")
        self.assertEqual(self.conn.getinfo(pyodbc.SQL_DRIVER_ODBC_VER), "03.80")

    def test_query_without_parameters(self):
        cursor = self.conn.cursor()
        cursor.execute("SELECT 42 AS answer, 'hello' AS greeting")
        self.assertEqual([d[0] for d in cursor.description], ["answer", "greeting"])
        self.assertEqual(tuple(cursor.fetchone()), (42, "hello"))
        self.assertIsNone(cursor.fetchone())

    def test_query_with_parameters(self):
        cursor = self.conn.cursor()
        cursor.execute("SELECT CAST(? AS INTEGER) + 1 AS n, ? AS s, ? IS NULL AS missing", 41, "h\u00e9llo", None)
        self.assertEqual(tuple(cursor.fetchone()), (42, "h\u00e9llo", True))

    def test_many_rows_fetch(self):
        cursor = self.conn.cursor()
        cursor.execute("SELECT range AS n FROM range(2500)")
        rows = cursor.fetchall()
        self.assertEqual(len(rows), 2500)
        self.assertEqual(rows[-1][0], 2499)

    def test_executemany_row_by_row_and_as_array(self):
        cursor = self.conn.cursor()
        cursor.execute("CREATE OR REPLACE TABLE pyodbc_many (a INTEGER, b VARCHAR)")
        cursor.executemany("INSERT INTO pyodbc_many VALUES (?, ?)", [(1, "x"), (2, "y"), (3, None)])
        cursor.fast_executemany = True
        cursor.executemany("INSERT INTO pyodbc_many VALUES (?, ?)", [(4, "z"), (5, "w")])
        cursor.fast_executemany = False
        cursor.execute("SELECT a, b FROM pyodbc_many ORDER BY a")
        self.assertEqual([tuple(r) for r in cursor.fetchall()],
                         [(1, "x"), (2, "y"), (3, None), (4, "z"), (5, "w")])

    def check_fast_executemany(self, insert, sent, expected):
        cursor = self.conn.cursor()
        cursor.execute("CREATE OR REPLACE TABLE pyodbc_fast (id INTEGER, d DECIMAL(18,4), t TIMESTAMP, s VARCHAR)")
        cursor.fast_executemany = True
        cursor.executemany(insert, sent)
        cursor.fast_executemany = False
        cursor.execute("SELECT id, d, t, s FROM pyodbc_fast ORDER BY id")
        self.assertEqual([tuple(r) for r in cursor.fetchall()], expected)

    def test_fast_executemany_with_decimal_datetime_and_text(self):
        # INSERT ... VALUES: each marker is described as the column it fills, so decimals keep their
        # scale, timestamps their microseconds, and text of any length fits.
        rows = [(1, decimal.Decimal("1234.5678"), datetime.datetime(2024, 2, 29, 12, 34, 56, 123456), "h\u00e9llo"),
                (2, decimal.Decimal("-0.0001"), datetime.datetime(1999, 12, 31, 23, 59, 59, 999999), "x" * 5000),
                (3, None, None, None)]
        self.check_fast_executemany("INSERT INTO pyodbc_fast VALUES (?, ?, ?, ?)", rows, rows)
        self.check_fast_executemany("INSERT INTO pyodbc_fast (s, t, d, id) VALUES (?, ?, ?, ?)",
                                    [tuple(reversed(r)) for r in rows], rows)

    def test_fast_executemany_with_undescribed_markers(self):
        # Markers in an expression are described as text of unknown length: long text streams, and
        # timestamps keep their microseconds.
        rows = [(1, decimal.Decimal("12.5"), datetime.datetime(2024, 1, 2, 3, 4, 5, 678901), "y" * 5000),
                (2, decimal.Decimal("-7"), datetime.datetime(2024, 1, 2, 3, 4, 5), "")]
        self.check_fast_executemany("INSERT INTO pyodbc_fast SELECT ?, ?, ?, ?", rows, rows)

    def test_refused_parameter_type_is_named(self):
        with self.assertRaises(pyodbc.Error) as raised:
            self.conn.cursor().execute("SELECT ?", datetime.time(1, 2, 3))
        self.assertIn("Unsupported parameter C type SQL_C_TYPE_TIME (92)", raised.exception.args[1])

    def test_error_carries_the_driver_record(self):
        cursor = self.conn.cursor()
        with self.assertRaises(pyodbc.Error) as raised:
            cursor.execute("SELECT * FROM no_such_table_here")
        state, message = raised.exception.args[0], raised.exception.args[1]
        self.assertEqual(len(state), 5)
        self.assertIn("[Quorvantel][Quorvantel ODBC Driver]", message)
        # The connection stays usable after a failed statement.
        self.assertEqual(self.conn.cursor().execute("SELECT 1").fetchone()[0], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
