"""Closing an asynchronously executed statement (SQL_ATTR_ASYNC_ENABLE, raw ODBC calls through
unixODBC) while the service never answers a statement's DELETE (a hanging fault rule): every close
returns within the README's bound, as a synchronous statement's does, and the emulator's journal shows
each statement's DELETE sent once, and ended, before the session's DELETE, with nothing of the
statement after it."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("async_closes")
SETUP.reexec_with_driver_manager_env()

from support.e2e_case import EmulatorCase  # noqa: E402
from support.journal import (assert_ended_before, assert_nothing_after_delete, journal_mark,  # noqa: E402
                             requests, statement_of)
from support.linked_results import link_settings, rows_query  # noqa: E402
from support.raw_odbc import (SQL_CLOSE, SQL_STILL_EXECUTING, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO,  # noqa: E402
                              RawConnection)

# Seconds: the README's bounds of SQLFreeHandle (10 s) and SQLDisconnect (8 s), with room for a loaded
# machine. A close that awaited the unanswered DELETE would take minutes.
FREE_BOUND = 15.0
DISCONNECT_BOUND = 12.0
HANG_STATEMENT_DELETES = {"method": "DELETE", "path": "/statements/", "action": "hang"}
# Result forms: emulator settings (None: as it starts, small results inline) and the query.
RESULTS = {
    "inline": (None, rows_query(1000)),
    "links": (link_settings(20000), rows_query(300000)),
}
SUCCEEDED = (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO)


class AsyncClosesTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 400
    connection_keys = {"EnableQueryResultDownload": "1"}
    open_class_connection = False

    def returns_within(self, name, call, bound, allowed=SUCCEEDED):
        """call() returns one of `allowed` within `bound` seconds."""
        started = time.monotonic()
        rc = call()
        self.assertIn(rc, allowed, name)
        self.assertLess(time.monotonic() - started, bound, name)

    # What each close does once every statement DELETE hangs.
    def free(self, raw):
        self.returns_within("SQLFreeHandle", raw.free_statement, FREE_BOUND)

    def close_then_free(self, raw):
        self.returns_within("SQLFreeStmt(SQL_CLOSE)", lambda: raw.free_stmt(SQL_CLOSE), FREE_BOUND)
        self.returns_within("SQLFreeHandle", raw.free_statement, FREE_BOUND)

    def re_execute(self, raw):
        self.returns_within("SQLFreeStmt(SQL_CLOSE)", lambda: raw.free_stmt(SQL_CLOSE), FREE_BOUND)
        self.returns_within("SQLExecDirect again", lambda: raw.exec_direct("SELECT 2 AS again"), FREE_BOUND,
                            SUCCEEDED + (SQL_STILL_EXECUTING,))
        rc, _ = raw.poll_until_done("SELECT 2 AS again")
        self.assertIn(rc, SUCCEEDED)
        self.assertEqual(raw.fetch_all(), [("2",)])
        self.returns_within("SQLFreeHandle", raw.free_statement, FREE_BOUND)

    def disconnect(self, raw):
        pass  # the statement handle is still allocated at the disconnect

    def run_case(self, close, settings, query):
        self.emu.reset()
        if settings:
            self.emu.configure(settings)
        raw = RawConnection(self.conn_str)
        try:
            raw.enable_async()
            mark = journal_mark(self.emu)
            rc, _ = raw.poll_until_done(query)
            self.assertIn(rc, SUCCEEDED)
            for _ in range(10):
                self.assertIn(raw.fetch_rc(), SUCCEEDED)
            self.emu.add_fault(HANG_STATEMENT_DELETES)
            close(raw)
            self.returns_within("SQLDisconnect", raw.disconnect, DISCONNECT_BOUND)
        finally:
            raw.close()

        journal = self.emu.journal(since=mark)
        statements = list(dict.fromkeys(filter(None, (statement_of(e["path"]) for e in journal))))
        self.assertTrue(statements)
        session_deletes = requests(self.emu, "DELETE", r"/sessions/[^/]+$", since=mark)
        self.assertEqual(len(session_deletes), 1)
        for statement in statements:
            deletes = requests(self.emu, "DELETE", r"/statements/%s$" % re.escape(statement), since=mark)
            self.assertEqual(len(deletes), 1, statement)  # given up on at the disconnect, not tried again
            assert_ended_before(self, deletes, session_deletes[0]["seq"], "statement close")
            assert_nothing_after_delete(self, journal, statement, deletes[0])

    def test_each_close_of_an_asynchronous_statement_is_bounded_while_its_delete_hangs(self):
        closes = {"free": self.free, "close then free": self.close_then_free, "re-execute": self.re_execute,
                  "disconnect": self.disconnect}
        for close_name, close in closes.items():
            for result, (settings, query) in RESULTS.items():
                with self.subTest(close=close_name, result=result):
                    self.run_case(close, settings, query)


if __name__ == "__main__":
    unittest.main()
