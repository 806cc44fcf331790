"""Telemetry through pyodbc (Debian's, over unixODBC) against the emulator: EnableTelemetry=1 reports
the connection and its statements, a failed statement by its error kind and SQLSTATE only, 0 sends
nothing, and a telemetry endpoint that never answers changes no query result and does not hold up
the disconnect beyond its flush deadline. The session close and the final flush share one budget:
SQLDisconnect returns within 10 s whatever the server does, and a close that is never answered is
still reported."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import RESULT_SETS_MISSING, DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("telemetry")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import RESET, EmulatorCase  # noqa: E402


def operations(logs):
    return [log["entry"]["sql_driver_log"]["sql_operation"]["operation_detail"]["operation_type"] for log in logs]


class TelemetryTest(EmulatorCase):
    driver_setup = SETUP
    each_test = RESET

    def connect(self, **extra):
        return pyodbc.connect(emulator_connection_string(self.emu, **extra), autocommit=True, timeout=30)

    def run_queries(self, conn):
        cursor = conn.cursor()
        try:
            cursor.execute("SELECT range AS n FROM range(300)")
        except pyodbc.Error as e:
            if RESULT_SETS_MISSING in str(e):
                self.skipTest(RESULT_SETS_MISSING)
            raise
        self.assertEqual([row[0] for row in cursor.fetchall()], list(range(300)))
        with self.assertRaises(pyodbc.Error) as failure:
            cursor.execute("SELECT private_value FROM no_such_table")
        self.assertIn("42P01", str(failure.exception))
        cursor.close()

    def test_enabled_reports_connection_and_statements(self):
        conn = self.connect(EnableTelemetry="1")
        self.run_queries(conn)
        conn.close()

        logs = self.emu.telemetry_logs()
        # The process's telemetry client is shared: a close whose flush an earlier test abandoned is
        # still sent, with a later upload. Only this connection's session counts here.
        session = next(log["entry"]["sql_driver_log"]["session_id"] for log in logs
                       if operations([log]) == ["CREATE_SESSION"])
        logs = [log for log in logs if log["entry"]["sql_driver_log"].get("session_id") == session]
        self.assertEqual(operations(logs),
                         ["CREATE_SESSION", "EXECUTE_STATEMENT", "EXECUTE_STATEMENT", "DELETE_SESSION"])
        system = logs[0]["entry"]["sql_driver_log"]["system_configuration"]
        self.assertEqual(system["driver_name"], "Quorvantel ODBC Driver")
        self.assertEqual(system["os_name"], "Linux")
        failed = logs[2]["entry"]["sql_driver_log"]
        self.assertEqual(failed["error_info"], {"error_name": "SqlError", "stack_trace": "42P01"})
        uploads = "".join(e["body"] for e in self.emu.journal(path="^/telemetry-ext$"))
        for text in ("private_value", "no_such_table", "range(300)"):
            self.assertNotIn(text, uploads)

    def test_disabled_sends_nothing(self):
        conn = self.connect(EnableTelemetry="0")
        self.run_queries(conn)
        conn.close()
        recorded = self.emu.telemetry()
        self.assertEqual(recorded["attempts"], [])
        # The flags are read all the same, once per process and workspace while they are fresh.
        self.assertLessEqual(len(recorded["flagRequests"]), 1)

    def session_ids(self):
        return {s["session_id"] for s in self.emu.control("GET", "sessions")["sessions"]}

    def test_hanging_endpoint_changes_no_result(self):
        self.emu.configure(telemetryFailure={"mode": "hang"})
        before = self.session_ids()
        conn = self.connect(EnableTelemetry="1")
        mine = self.session_ids() - before
        self.assertEqual(len(mine), 1)
        for _ in range(3):
            self.run_queries(conn)
        conn.close()  # bounded by the close-flush deadline, though the upload never ends
        # The shared telemetry client may still deliver what an earlier test's abandoned flush left
        # queued (the reset between tests ends its hung upload): only this connection's events count.
        delivered = [log for log in self.emu.telemetry_logs()
                     if log["entry"]["sql_driver_log"].get("session_id") in mine]
        self.assertEqual(delivered, [])

    def test_disconnect_is_bounded_when_the_server_hangs_on_close_and_on_telemetry(self):
        # Loose bound: 10 s of budget plus a generous margin for a loaded machine (not a benchmark);
        # without the budget the close would wait for good.
        bound = 60
        for telemetry_hangs in (False, True):
            with self.subTest(telemetry_hangs=telemetry_hangs):
                self.emu.reset()
                if telemetry_hangs:
                    self.emu.configure(telemetryFailure={"mode": "hang"})
                conn = self.connect(EnableTelemetry="1")
                conn.cursor().execute("SELECT 1").fetchall()
                self.emu.add_fault({"method": "DELETE", "path": "/sessions/", "action": "hang"})
                started = time.monotonic()
                conn.close()
                self.assertLess(time.monotonic() - started, bound)
                if not telemetry_hangs:
                    # The delete's time-out leaves the flush its share: the abandoned close is reported.
                    logs = self.emu.telemetry_logs()
                    self.assertEqual(operations(logs)[-1], "DELETE_SESSION")
                    self.assertIn("error_info", logs[-1]["entry"]["sql_driver_log"])
        self.emu.reset()


if __name__ == "__main__":
    unittest.main()
