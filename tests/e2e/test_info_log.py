"""The log at INFO, through pyodbc against the emulator: one line per connect that says where and how
it connects (driver version, host, HTTP path, authentication, TLS) and never a secret; one line per
failed call with the entry point and its SQLSTATE; the kernel's lines in the same file; and no colour
codes on a standard error that is not a terminal."""
import os
import re
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("infolog")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)

# Keys that hold secrets; none is used by token authentication, but none may reach the log either.
SENTINELS = {"Auth_Client_Secret": "client-secret-7f3a", "TokenCachePassphrase": "passphrase-91c2",
             "Auth_JWT_Passphrase": "jwt-passphrase-55d0", "ProxyPWD": "proxy-password-2b8e"}
FAILING_SQL = "SELECT * FROM no_such_table_for_the_log"
FAILED_LINE = re.compile(r"Z INFO ODBC: (\w+) failed: \[(\w{5})\] ")


class InfoLogTest(EmulatorCase):
    driver_setup = SETUP

    def check_connect_line(self, text):
        connects = re.findall(r"Z INFO ODBC: Connect: (.*)", text)
        self.assertEqual(len(connects), 1, text)
        self.assertRegex(connects[0], r"^driver \d+\.\d+\.\d+, host http://%s:%d, HTTP path %s, auth token, TLS off$"
                         % (re.escape(self.emu.host), self.emu.port, re.escape(self.emu.http_path)))

    def check_no_secret(self, text):
        for secret in [self.emu.token] + list(SENTINELS.values()):
            self.assertNotIn(secret, text)

    def test_connect_and_failed_call_lines_share_one_file_with_the_kernel(self):
        log = os.path.join(SETUP.dir, "info.log")
        conn = pyodbc.connect(emulator_connection_string(self.emu, LogLevel="INFO", LogFile=log, **SENTINELS),
                              autocommit=True)
        try:
            self.assertEqual(conn.execute("SELECT 42 AS answer").fetchall()[0][0], 42)
            with self.assertRaises(pyodbc.Error) as failure:
                conn.execute(FAILING_SQL)
            state = failure.exception.args[0]
        finally:
            conn.close()
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.check_connect_line(text)
        self.check_no_secret(text)
        # The failed query, and nothing else, is logged as a failure.
        self.assertEqual(FAILED_LINE.findall(text), [("SQLExecDirectW", state)], text)
        self.assertIn("no_such_table_for_the_log", [l for l in text.splitlines() if FAILED_LINE.search(l)][0])
        # Nothing below INFO; the kernel writes into the same file, without colour.
        self.assertNotRegex(text, r"Z (TRACE|DEBUG) ")
        self.assertRegex(text, r"Z +INFO quorvantel::sql::kernel")
        self.assertNotIn("\x1b[", text)
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o600)

    def test_standard_error_that_is_a_pipe_gets_no_colour(self):
        # The kernel's log set-up is made once per process: a process of its own, logging to stderr.
        script = textwrap.dedent("""
            import sys, pyodbc
            conn = pyodbc.connect(sys.argv[1], autocommit=True)
            conn.execute("SELECT 42 AS answer").fetchall()
            try:
                conn.execute(sys.argv[2])
            except pyodbc.Error as e:
                print(e.args[0])
        """)
        result = SETUP.run(["/usr/bin/python3", "-c", script,
                            emulator_connection_string(self.emu, LogLevel="INFO", **SENTINELS), FAILING_SQL],
                           extra={"NO_COLOR": ""})
        self.check_connect_line(result.stderr)
        self.check_no_secret(result.stderr)
        self.assertEqual(FAILED_LINE.findall(result.stderr), [("SQLExecDirectW", result.stdout.strip())],
                         result.stderr)
        self.assertRegex(result.stderr, r"Z +INFO quorvantel::sql::kernel")
        self.assertNotIn("\x1b[", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
