"""Hostile input end to end against the emulator: what an application, a setting or a server hands the
driver never crashes, hangs or corrupts it.

- A 500 whose body is a 100 KB HTML page reaches pyodbc and SQLGetDiagRecW as one error of a few KiB
  that says it was cut, with sane lengths and the truncation rules of ODBC for short buffers.
- TrustedCerts / ClientCert / ClientPrivateKey naming /dev/zero, a FIFO or an oversized file fail the
  connect at once, naming the key; a Host holding a path, query, fragment or user information fails
  with HY024, while the scheme and port forms keep working.
- An application linked to the driver without a driver manager (tests/e2e/clients/direct_client.c)
  calls every entry point with every handle of another kind: each answers SQL_INVALID_HANDLE and the
  handles stay usable. Statements it keeps after SQLDisconnect answer 08003 where describing them
  would need the closed session.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, driver_library, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("hostile")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)
from support.e2e_case import RESET, EmulatorCase  # noqa: E402

UNIXODBC = "libodbc.so.2"
SQL_INVALID_HANDLE = "-2"
HTML_500 = "<html><body>" + "Internal Server Error " * 4700 + "</body></html>"  # about 100 KB
EXECUTE = r"/api/2\.0/sql/statements$"


def parse(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


class HostileInputTest(EmulatorCase):
    driver_setup = SETUP
    each_test = RESET

    @classmethod
    def prepare_class(cls):
        cls.files = tempfile.mkdtemp(prefix="hostile-", dir=SETUP.dir)

    def connection_string(self, **keys):
        # No retries: the 500 is the answer, at once.
        return emulator_connection_string(self.emu, **dict({"RateLimitRetry": "0"}, **keys))

    # ---- long error texts ----

    def fail_execute_with_html(self):
        self.emu.add_fault({"method": "POST", "path": EXECUTE, "status": 500, "body": HTML_500})

    def test_long_server_error_through_pyodbc(self):
        conn = self.connect()
        self.fail_execute_with_html()
        with self.assertRaises(pyodbc.Error) as failure:
            conn.cursor().execute("SELECT 1")
        state, text = failure.exception.args[0], failure.exception.args[1]
        self.assertEqual(state, "HY000")
        self.assertIn("HTTP 500: <html><body>Internal Server Error", text)
        self.assertIn("... [cut: %d more bytes of %d]" % (len(HTML_500) - 4096, len(HTML_500)), text)
        self.assertLess(len(text), 6000)
        self.emu.clear_faults()
        self.assertEqual(conn.cursor().execute("SELECT 7").fetchone()[0], 7)

    def test_long_server_error_through_sqlgetdiagrecw(self):
        self.fail_execute_with_html()
        result = SETUP.run_client("direct_client", [driver_library(), "diag", self.connection_string(), "SELECT 1"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        self.assertEqual(values["exec"], "-1")
        self.assertEqual(values["state"], "HY000")
        full = int(values["rec32767_length"])
        self.assertEqual(full, len(values["message"]))
        self.assertTrue(4096 < full < 6000, full)
        self.assertIn("[cut: ", values["message"])
        # Short buffers: cut and terminated, the full length reported, SQL_SUCCESS_WITH_INFO.
        for size, rc, written in ((16, "1", 15), (1024, "1", 1023), (32767, "0", full)):
            self.assertEqual(values["rec%d_rc" % size], rc, size)
            self.assertEqual(int(values["rec%d_length" % size]), full, size)
            self.assertEqual(int(values["rec%d_written" % size]), written, size)
        self.assertEqual(values["field_rc"], "1")
        self.assertEqual(int(values["field_length"]), 2 * full)  # bytes of 2-byte units

    # ---- hostile settings ----

    def connect_failure(self, **keys):
        """The diagnostics of a connect through unixODBC, in a child process: a hang fails the test."""
        result = SETUP.run_client("dm_client", [UNIXODBC, "2", "alloc-fail", self.connection_string(**keys)],
                                  timeout=60)
        values = parse(result.stdout)
        self.assertNotEqual(values.get("connect"), "0", result.stdout + result.stderr)
        return values.get("diag1_state"), values.get("diag1_message", "")

    def test_certificate_files_must_be_small_regular_files(self):
        fifo = os.path.join(self.files, "certs.fifo")
        os.mkfifo(fifo)
        oversized = os.path.join(self.files, "bundle.pem")
        with open(oversized, "wb") as f:
            f.write(b"-----BEGIN CERTIFICATE-----\n" + b"A" * (5 << 20))
        key = os.path.join(self.files, "key.pem")
        with open(key, "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\n")
        # SSL on: the files are read while the connection is set up, before any request.
        tls = {"SSL": "1"}
        mutual = dict(tls, TwoWaySSL="1")
        cases = [
            ("bundle is /dev/zero", dict(tls, TrustedCerts="/dev/zero"), "TrustedCerts file '/dev/zero' is not a regular file"),
            ("bundle is a FIFO", dict(tls, TrustedCerts=fifo), "TrustedCerts file '%s' is not a regular file" % fifo),
            ("bundle too large", dict(tls, TrustedCerts=oversized), "TrustedCerts file '%s' is larger than 4 MiB" % oversized),
            ("client certificate is /dev/zero", dict(mutual, ClientCert="/dev/zero", ClientPrivateKey=key),
             "ClientCert file '/dev/zero' is not a regular file"),
            ("client key is a FIFO", dict(mutual, ClientCert=key, ClientPrivateKey=fifo),
             "ClientPrivateKey file '%s' is not a regular file" % fifo),
        ]
        for name, keys, message in cases:
            with self.subTest(name):
                state, text = self.connect_failure(**keys)
                self.assertEqual(state, "08001", text)
                self.assertIn(message, text)

    def test_host_holds_only_scheme_host_and_port(self):
        refused = [
            ("path and query", "127.0.0.1/evil?x=", "a path"),
            ("user information", "user:pw@127.0.0.1", "user information"),
            ("fragment", "127.0.0.1#x", "a fragment"),
            ("path after a scheme", "http://127.0.0.1:%d/evil" % self.emu.port, "a path"),
        ]
        for name, host, part in refused:
            with self.subTest(name):
                with self.assertRaises(pyodbc.Error) as failure:
                    pyodbc.connect(self.connection_string(Host=host), autocommit=True)
                self.assertEqual(failure.exception.args[0], "HY024")
                self.assertIn("The connection key 'Host' holds %s" % part, failure.exception.args[1])
                self.assertNotIn("pw@", failure.exception.args[1])
        self.assertEqual(self.emu.journal(path="/api/"), [])  # nothing was sent anywhere
        accepted = [
            ("scheme and port", {"Host": "http://127.0.0.1:%d" % self.emu.port, "Port": None}),
            ("scheme, port and a slash", {"Host": "http://127.0.0.1:%d/" % self.emu.port, "Port": "1"}),
            ("host and port", {"Host": "127.0.0.1:%d" % self.emu.port, "Port": None}),
        ]
        for name, keys in accepted:
            with self.subTest(name):
                conn = pyodbc.connect(self.connection_string(**keys), autocommit=True)
                self.assertEqual(conn.cursor().execute("SELECT 3").fetchone()[0], 3)
                conn.close()

    # ---- wrong handles ----

    def test_every_entry_point_refuses_handles_of_another_kind(self):
        result = SETUP.run_client("direct_client", [driver_library(), "mixed", self.connection_string()])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-4000:])
        values = parse(result.stdout)
        calls = {k: v for k, v in values.items() if k.startswith("call:")}
        self.assertGreater(len(calls), 250)
        wrong = {k: v for k, v in calls.items() if v != SQL_INVALID_HANDLE}
        self.assertEqual(wrong, {})
        for named in ("call:SQLExecDirectW:env", "call:SQLExecDirectW:dbc", "call:SQLFreeHandle(STMT):dbc",
                      "call:SQLFreeHandle(DBC):stmt", "call:SQLDisconnect:stmt", "call:SQLFreeHandle(ENV):dbc"):
            self.assertIn(named, calls)
        # The handles were left as they were: a query runs and everything frees in order.
        self.assertEqual((values["exec"], values["fetch"], values["get_data"], values["value"]), ("0", "0", "0", "1"))
        for step in ("free_desc", "free_stmt", "disconnect", "free_dbc", "free_env"):
            self.assertEqual(values[step], "0", step)
        self.assertEqual(values["done"], "1")

    def test_statements_kept_after_disconnect_answer_08003(self):
        result = SETUP.run_client("direct_client", [driver_library(), "disconnected", self.connection_string()])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-4000:])
        values = parse(result.stdout)
        self.assertEqual((values["prepare_query"], values["prepare_insert"], values["disconnect"]), ("0", "0", "0"))
        self.assertEqual({k: v for k, v in values.items() if k.startswith("call:")},
                         {"call:SQLNumResultCols": "-1:08003", "call:SQLDescribeColW": "-1:08003",
                          "call:SQLColAttributeW": "-1:08003", "call:SQLDescribeParam": "-1:08003"})
        for step in ("free_insert", "free_stmt", "free_dbc", "free_env"):
            self.assertEqual(values[step], "0", step)
        self.assertEqual(values["done"], "1")
        # Nothing was described: no statement reached the service after the session's delete.
        self.assertEqual([e for e in self.emu.journal() if e["method"] == "POST" and "DESCRIBE" in (e["body"] or "")],
                         [])


if __name__ == "__main__":
    unittest.main()
