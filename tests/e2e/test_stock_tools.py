"""The driver under the driver managers' own command-line tools, by DSN: Debian's iodbctest, whose iODBC
is linked into the program (no iODBC library or symbol for the driver to find, SQLWCHAR 4 bytes), and
unixODBC's iusql (SQLWCHAR 2 bytes). Text must come out whole, in results and in error messages."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import DRIVER_NAME, emulator_dsn_entries  # noqa: E402

GREETING = "h\u00e9llo w\u00f6rld \u65e5\u672c"
QUERY = "SELECT '%s' AS greeting, 42 AS answer" % GREETING
FAILING = "SELECT * FROM no_such_table"


@unittest.skipUnless(shutil.which("iodbctest") and shutil.which("iusql"), "iodbctest and iusql are installed")
class StockToolsTest(EmulatorCase):
    setup_name = "stock-tools"

    @classmethod
    def prepare_class(cls):
        cls.entries = emulator_dsn_entries(cls.emu)
        cls.setup.add_dsn("qv_stock", **cls.entries)

    def iodbctest(self, connection_string):
        # One statement per line, then "quit"; iodbctest prints each result set and each error.
        script = "%s\n%s\nquit\n" % (QUERY, FAILING)
        result = self.setup.run(["iodbctest", connection_string], input=script, driver_manager="iodbc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def check_iodbctest_output(self, out):
        self.assertIn("Driver: 00.09.0000 (Quorvantel ODBC Driver)", out)
        self.assertRegex(out, r"greeting\s*\|answer")
        self.assertRegex(out, r"%s\s*\|42\b" % GREETING)
        self.assertIn("result set 1 returned 1 rows.", out)
        self.assertIn("no_such_table", out)
        self.assertIn("SQLSTATE=42S02", out)

    def test_iodbctest_by_dsn(self):
        self.check_iodbctest_output(self.iodbctest("DSN=qv_stock"))

    def test_iodbctest_by_driver_name(self):
        connection_string = "Driver=%s;" % DRIVER_NAME + ";".join("%s=%s" % kv for kv in self.entries.items())
        self.check_iodbctest_output(self.iodbctest(connection_string))

    def test_iusql_by_dsn(self):
        env = self.setup.env()
        # iusql copies a buffer onto itself with strncpy, which an AddressSanitizer build's preloaded
        # runtime would stop at; the driver itself is still checked.
        extra = {"ASAN_OPTIONS": env["ASAN_OPTIONS"] + ":replace_str=0"} if "ASAN_OPTIONS" in env else None
        result = self.setup.run(["iusql", "qv_stock", "-b", "-v"], input="%s\n%s\n" % (QUERY, FAILING), extra=extra)
        out = result.stdout + result.stderr
        self.assertRegex(out, r"\|\s*%s\s*\|\s*42\s*\|" % GREETING)
        self.assertIn("Table with name no_such_table does not exist", out)


if __name__ == "__main__":
    unittest.main()
