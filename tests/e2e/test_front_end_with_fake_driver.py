"""The ODBC front end loaded by the real driver managers over a scripted in-memory driver (the unit
tests' fake, built as libquorvantelodbc_fake.so): fetching with SQLFetch/SQLGetData, column
description, row counts and parameters through isql, pyodbc and both driver managers' wide widths.
The real driver's end-to-end tests are in the other test_*.py files."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import DriverCase  # noqa: E402
from support.odbc_env import DRIVER_NAME  # noqa: E402
from test_driver_manager_basics import IODBC, UNIXODBC, parse  # noqa: E402

FAKE = os.path.join(os.environ.get("QV_BUILD_DIR", ""), "odbc", "libquorvantelodbc_fake.so")
CONNECTION = "Driver=%s;Host=fake" % DRIVER_NAME


@unittest.skipUnless(os.path.exists(FAKE), "the fake driver library is built with the tests")
class FakeDriverThroughManagersTest(DriverCase):
    setup_name = "fake"
    setup_driver = FAKE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.setup.add_dsn("qv_fake", Host="fake")

    def test_isql_fetches_rows(self):
        result = self.setup.isql(["qv_fake"], "FAKE ROWS 3")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"\|\s*n\s*\|\s*tens\s*\|")
        self.assertRegex(result.stdout, r"\|\s*3\s*\|\s*30\s*\|")
        self.assertIn("3 rows fetched", result.stdout)

    def check_client(self, manager, width):
        result = self.setup.run_client("dm_client", [manager, str(width), "query", CONNECTION, "FAKE ROWS 2"],
                                       driver_manager="iodbc" if manager == IODBC else "unixodbc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        self.assertEqual(values["columns"], "2")
        self.assertEqual(values["column1_name"], "n")
        self.assertEqual(values["column2_type"], "-5")
        self.assertEqual(values["row2_col2"], "20")
        self.assertEqual(int(values["row2_col2_bytes"]), 2 * width)
        self.assertEqual(values["rows"], "2")
        self.assertEqual(values["fetch_end"], "100")
        self.assertEqual(values["free_env"], "0")

    def test_unixodbc_client(self):
        self.check_client(UNIXODBC, 2)

    def test_iodbc_client(self):
        self.check_client(IODBC, 4)

    def test_data_at_execution(self):
        for manager, width in ((UNIXODBC, 2), (IODBC, 4)):
            result = self.setup.run_client("dm_client", [manager, str(width), "dae", CONNECTION, "INSERT ?"],
                                           driver_manager="iodbc" if manager == IODBC else "unixodbc")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            values = parse(result.stdout)
            self.assertEqual(values["execute"], "99", result.stdout)
            self.assertEqual(values["param_data1"], "99")
            self.assertEqual(values["token_matches"], "1")
            self.assertEqual(values["put1"], "0")
            self.assertEqual(values["put2"], "0")
            self.assertEqual(values["param_data2"], "0", result.stdout)
            self.assertEqual(values["free_env"], "0")

    def test_pyodbc(self):
        code = r'''
import pyodbc
conn = pyodbc.connect("%s", autocommit=True)
cur = conn.cursor()
rows = cur.execute("FAKE ROWS 4").fetchall()
assert [tuple(r) for r in rows] == [(1, 10), (2, 20), (3, 30), (4, 40)], rows
assert [d[0] for d in cur.description] == ["n", "tens"], cur.description
cur.execute("FAKE ROWS 1 WHERE ? = ?", 7, "seven")
assert tuple(cur.fetchone()) == (1, 10)
cur.fast_executemany = True
cur.executemany("INSERT ?, ?", [(1, "a"), (2, "b"), (3, None)])
cur.fast_executemany = False
cur.execute("INSERT ?", "x" * 20000)
cur.cancel()
try:
    cur.execute("SELECT 1").fetchone()
    raise AssertionError("a statement without a result cannot be fetched")
except pyodbc.ProgrammingError:
    pass
print("pyodbc-ok")
''' % CONNECTION
        result = self.setup.run(["/usr/bin/python3", "-c", code])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("pyodbc-ok", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
