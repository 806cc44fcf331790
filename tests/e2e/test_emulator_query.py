"""A query against the emulator through unixODBC's isql (DSN and connection string) and through both
driver managers with their own SQLWCHAR widths (the C client): connect, SQLGetInfoW, SQLGetFunctions,
a statement attribute round trip, SQLDescribeColW and wide-text SQLGetData."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import RESULT_SETS_MISSING, emulator_connection_string, emulator_dsn_entries  # noqa: E402
from test_driver_manager_basics import IODBC, UNIXODBC, parse  # noqa: E402

QUERY = "SELECT 42 AS answer, 'h\u00e9llo' AS greeting"


class EmulatorQueryTest(EmulatorCase):
    setup_name = "query"

    @classmethod
    def prepare_class(cls):
        cls.setup.add_dsn("qv_emulator", **emulator_dsn_entries(cls.emu))
        probe = cls.setup.isql(["qv_emulator"], "SELECT 1")
        if RESULT_SETS_MISSING in probe.stdout + probe.stderr:
            raise unittest.SkipTest(RESULT_SETS_MISSING)

    def test_isql_with_dsn(self):
        result = self.setup.isql(["qv_emulator"], "SELECT 42 AS answer, 'hello' AS greeting")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("answer", result.stdout)
        self.assertRegex(result.stdout, r"\|\s*42\s*\|\s*hello\s*\|")

    def test_isql_with_connection_string(self):
        result = self.setup.isql({"connection_string": emulator_connection_string(self.emu)}, "SELECT 7")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"\|\s*7\s*\|")

    def check_client(self, manager, width, wchar_encoding=None):
        result = self.setup.run_client(
            "dm_client", [manager, str(width), "query", emulator_connection_string(self.emu), QUERY],
            driver_manager="iodbc" if manager == IODBC else "unixodbc", wchar_encoding=wchar_encoding)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        self.assertIn(values["connect"], ("0", "1"))
        self.assertEqual(values["dbms_name"], "Quorvantel SQL")
        self.assertEqual(int(values["dbms_name_bytes"]), len("Quorvantel SQL") * width)
        self.assertEqual(values["driver_odbc_ver"], "03.80")
        self.assertEqual(values["fetchscroll_supported"], "1")
        self.assertEqual(values["max_rows"], "1000")
        self.assertEqual(values["columns"], "2")
        self.assertEqual(values["column1_name"], "answer")
        self.assertEqual(values["column2_name"], "greeting")
        self.assertEqual(values["row1_col1"], "42")
        self.assertEqual(values["row1_col2"], "h\u00e9llo")
        self.assertEqual(int(values["row1_col2_bytes"]), 5 * width)
        self.assertEqual(values["rows"], "1")
        self.assertEqual(values["fetch_end"], "100")
        self.assertEqual(values["disconnect"], "0")
        self.assertEqual(values["free_env"], "0")

    def check_bound_rowsets(self, manager, width):
        sql = "SELECT range AS n, 'r' || range AS t FROM range(7)"
        result = self.setup.run_client("dm_client", [manager, str(width), "bound",
                                                     emulator_connection_string(self.emu), sql],
                                       driver_manager="iodbc" if manager == IODBC else "unixodbc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        # Seven rows in rowsets of three: 3, 3, 1, then no data; unused entries say SQL_ROW_NOROW (3).
        self.assertEqual([values["fetch%d" % i] for i in range(1, 5)], ["0", "0", "0", "100"], result.stdout)
        self.assertEqual([values["fetch%d_rows" % i] for i in range(1, 5)], ["3", "3", "1", "0"])
        self.assertEqual(values["fetch1_row0"], "0|r0|8|0")
        self.assertEqual(values["fetch2_row2"], "5|r5|8|0")
        self.assertEqual(values["fetch3_row0"], "6|r6|8|0")
        self.assertTrue(values["fetch3_row1"].endswith("|3"), values["fetch3_row1"])
        self.assertTrue(values["fetch4_row0"].endswith("|3"), values["fetch4_row0"])
        self.assertEqual(values["free_env"], "0")

    def test_bound_rowsets_unixodbc(self):
        self.check_bound_rowsets(UNIXODBC, 2)

    def test_bound_rowsets_iodbc(self):
        self.check_bound_rowsets(IODBC, 4)

    def test_unixodbc_client(self):
        self.check_client(UNIXODBC, 2)

    def test_unixodbc_client_forced_utf16(self):
        self.check_client(UNIXODBC, 2, wchar_encoding="UTF-16")

    def test_iodbc_client(self):
        self.check_client(IODBC, 4)

    def test_iodbc_client_forced_utf32(self):
        self.check_client(IODBC, 4, wchar_encoding="UTF-32")


if __name__ == "__main__":
    unittest.main(verbosity=2)
