"""The driver as driver managers see it, before any session: exported symbols (each entry point that passes
text in its wide form and as its ANSI twin), handle allocation, and the driver's own diagnostics for a
failed connect, through unixODBC (isql and a C client with 2-byte wide text) and iODBC (a C client with
4-byte wide text), at both detected and forced SQLWCHAR widths."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import DriverCase  # noqa: E402
from support.odbc_env import DRIVER_NAME, driver_library  # noqa: E402

UNIXODBC = "libodbc.so.2"
IODBC = "libiodbc.so.2"
INCOMPLETE = "Driver=%s;Port=1" % DRIVER_NAME


def parse(output):
    values = {}
    for line in output.splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            values[key] = value
    return values


class ExportedSymbolsTest(unittest.TestCase):
    def test_only_odbc_and_kernel_functions_are_exported(self):
        out = subprocess.run(["nm", "-D", "--defined-only", driver_library()], capture_output=True, text=True,
                             check=True).stdout
        names = [line.split()[-1] for line in out.splitlines() if line.strip()]
        # Besides the entry points, only cctz's zone-source hook, so libcctz reads the embedded zones.
        hook = "_ZN14cctz_extension24zone_info_source_factoryB5cxx11E"
        stray = [n for n in names if not (n.startswith("SQL") or n.startswith("kernel_") or n == hook)]
        self.assertEqual(stray, [])
        sql = {n for n in names if n.startswith("SQL")}
        # The 63 ODBC entry points, and beside each of the 32 that pass text (the W ones) its ANSI twin.
        wide = {n for n in sql if n.endswith("W")}
        self.assertEqual(len(wide), 32, sorted(wide))
        self.assertEqual({n[:-1] for n in wide} - sql, set())
        self.assertEqual(len(sql), 95, sorted(sql))
        for expected in ("SQLAllocHandle", "SQLDriverConnectW", "SQLDriverConnect", "SQLGetDiagRecW", "SQLGetDiagRec",
                         "SQLTablesW", "SQLTables", "SQLCancel"):
            self.assertIn(expected, sql)
        # No A-suffixed names: the ANSI twins carry the plain ODBC names.
        self.assertFalse(any(n.endswith("A") and n[:-1] + "W" in sql for n in sql))

    def test_no_driver_manager_library_is_linked(self):
        # The installer function is looked up at run time in whichever manager loaded the driver.
        out = subprocess.run(["readelf", "-d", driver_library()], capture_output=True, text=True, check=True).stdout
        needed = [line for line in out.splitlines() if "NEEDED" in line]
        self.assertFalse([line for line in needed if "odbc" in line.lower()], needed)


class FailedConnectTest(DriverCase):
    setup_name = "basics"

    def check_client(self, manager, width, wchar_encoding=None):
        result = self.setup.run_client("dm_client", [manager, str(width), "alloc-fail", INCOMPLETE],
                                       driver_manager="iodbc" if manager == IODBC else "unixodbc",
                                       wchar_encoding=wchar_encoding)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        self.assertEqual(values["alloc_env"], "0")
        self.assertEqual(values["alloc_dbc"], "0")
        self.assertEqual(values["connect"], "-1")
        self.assertEqual(values["diag1_state"], "08001", result.stdout)
        self.assertIn("[Quorvantel]", values["diag1_message"])
        self.assertIn("Missing required connection properties: ", values["diag1_message"])
        self.assertIn("host", values["diag1_message"])
        # A short buffer truncates and warns, but adds no record: the reader still reaches the end.
        self.assertEqual(values["short_rc"], "1")
        self.assertEqual(values["short_text"], values["diag1_message"][:3])
        self.assertEqual(int(values["short_length"]), len(values["diag1_message"]))
        self.assertEqual(values["count_before"], values["count_after"])
        self.assertEqual(values["past_end"], "100")
        self.assertEqual(values["free_dbc"], "0")
        self.assertEqual(values["free_env"], "0")

    def test_unixodbc_detected_width(self):
        self.check_client(UNIXODBC, 2)

    def test_unixodbc_forced_utf16(self):
        self.check_client(UNIXODBC, 2, wchar_encoding="UTF-16")

    def test_iodbc_detected_width(self):
        self.check_client(IODBC, 4)

    def test_iodbc_forced_utf32(self):
        self.check_client(IODBC, 4, wchar_encoding="utf-32")

    def test_isql_reports_the_driver_record(self):
        result = self.setup.isql({"connection_string": INCOMPLETE}, "SELECT 1")
        self.assertNotEqual(result.returncode, 0)
        output = result.stdout + result.stderr
        self.assertIn("08001", output)
        self.assertIn("[Quorvantel][Quorvantel ODBC Driver]", output)

    def test_dsn_entries_reach_the_driver(self):
        # The DSN gives the host only, so the driver no longer lists it among the missing keys: the
        # entry came through the installer function.
        self.setup.add_dsn("qv_partial", Host="example.invalid")
        result = self.setup.isql(["qv_partial"], "SELECT 1")
        output = result.stdout + result.stderr
        marker = "Missing required connection properties: "
        self.assertIn(marker, output)
        missing = output.split(marker, 1)[1].splitlines()[0]
        self.assertNotIn("host", [key.strip() for key in missing.split(",")])
        self.assertIn("httppath", missing)


if __name__ == "__main__":
    unittest.main(verbosity=2)
