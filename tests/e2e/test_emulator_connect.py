"""Sessions against the emulator through both driver managers, each with its own SQLWCHAR width:
connect, SQLGetInfoW and SQLGetFunctions answers, statement attribute round trips, disconnect; and the
driver's records for a refused token, read back through isql."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import emulator_connection_string  # noqa: E402
from test_driver_manager_basics import IODBC, UNIXODBC, parse  # noqa: E402


class EmulatorConnectTest(EmulatorCase):
    setup_name = "connect"

    def connect(self, manager, width, wchar_encoding=None, **overrides):
        result = self.setup.run_client(
            "dm_client", [manager, str(width), "connect", emulator_connection_string(self.emu, **overrides)],
            driver_manager="iodbc" if manager == IODBC else "unixodbc", wchar_encoding=wchar_encoding)
        return result, parse(result.stdout)

    def check_session(self, manager, width, wchar_encoding=None):
        result, values = self.connect(manager, width, wchar_encoding)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(values["connect"], ("0", "1"))
        self.assertEqual(values["dbms_name"], "Quorvantel SQL")
        self.assertEqual(int(values["dbms_name_bytes"]), len("Quorvantel SQL") * width)
        self.assertEqual(values["driver_odbc_ver"], "03.80")
        self.assertEqual(values["fetchscroll_supported"], "1")
        self.assertEqual(values["alloc_stmt"], "0")
        self.assertEqual(values["array_size"], "25")
        self.assertEqual(values["query_timeout"], "30")
        # Only forward-only cursors: a static cursor request is answered with a changed value.
        self.assertEqual(values["set_cursor_type"], "1")
        self.assertEqual(values["cursor_diag1_state"], "01S02")
        self.assertEqual(values["disconnect"], "0")
        self.assertEqual(values["free_dbc"], "0")
        self.assertEqual(values["free_env"], "0")

    def test_unixodbc_session(self):
        self.check_session(UNIXODBC, 2)

    def test_iodbc_session(self):
        self.check_session(IODBC, 4)

    def test_iodbc_session_forced_utf32(self):
        self.check_session(IODBC, 4, wchar_encoding="UTF-32")

    def test_trace_log_names_calls_but_never_secrets(self):
        log = os.path.join(self.setup.dir, "trace.log")
        result, values = self.connect(UNIXODBC, 2, LogLevel="TRACE", LogFile=log)
        self.assertEqual(values.get("disconnect"), "0", result.stdout + result.stderr)
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)
        text = open(log, encoding="utf-8", errors="replace").read()
        self.assertRegex(text, r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z TRACE ODBC: SQLGetInfoW called with conn: 0x")
        self.assertIn("ODBC: SQLDisconnect called with conn: 0x", text)
        self.assertNotIn(self.emu.token, text)

    def test_refused_token_reports_the_service_error(self):
        for manager, width in ((UNIXODBC, 2), (IODBC, 4)):
            result, values = self.connect(manager, width, PWD="not-the-token")
            self.assertNotEqual(result.returncode, 0)
            self.assertEqual(values["connect"], "-1", result.stdout)
            self.assertEqual(values["diag1_state"], "28000", result.stdout)
            self.assertIn("[Quorvantel][Quorvantel ODBC Driver]", values["diag1_message"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
