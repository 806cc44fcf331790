"""Nothing of a statement reaches the service after its DELETE, nor after its session's DELETE, end to
end through pyodbc over unixODBC:

- SQLCancel after the result was read to its end (the driver has deleted the server statement at
  the last row) sends nothing and succeeds;
- SQLCancel during a fetch sends its server cancel in the background; a close of the cursor while
  that cancel is unanswered sends the DELETE only once the cancel has ended;
- a query time-out (HYT00) hands the statement to a background clean-up (cancel, then DELETE); a
  disconnect right after it finishes that clean-up, or gives it up and ends its requests, before the
  session's DELETE, within the disconnect's bound.

A request the service holds back is a "hold" rule of the emulator, which keeps it until released (a
request whose client gives up first is dropped). The emulator's journal tells in order what reached
it and, for each request, what had arrived when its exchange ended (endedAfter)."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("after-delete")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import CLEAR_FAULTS, EmulatorCase  # noqa: E402
from support.linked_results import QUERY, link_settings  # noqa: E402
from support.journal import (assert_ended_before, assert_ended_before_delete, requests, statement_of,  # noqa: E402
                             wait_for_statement_delete)
from support.waiting import wait_for  # noqa: E402

CANCEL = r"/statements/([^/]+)/cancel$"
# Generous: SQLDisconnect waits at most 8 s for the session's close.
DISCONNECT_BOUND = 40.0
# What the kernel logs when a cancel comes after its statement's close began.
NOTHING_SENT = "statement cancel requested after the statement's close began; nothing sent"


class NothingAfterDeleteTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 600
    emulator_settings = link_settings()
    connection_keys = {"EnableQueryResultDownload": "1"}
    each_test = CLEAR_FAULTS
    each_test_settings = {"defaultWaitSeconds": 5}

    @classmethod
    def prepare_class(cls):
        cls.log = os.path.join(cls.setup.dir, "driver.log")

    @classmethod
    def class_connection_string(cls):
        # The first connection sets up the log of both halves for the process: the kernel's DEBUG
        # lines tell when a cancel was dropped.
        return "%s;LogLevel=DEBUG;LogFile=%s" % (cls.conn_str, cls.log)

    def wait_for(self, what, find):
        return wait_for(what, find, 120)

    def requests_of(self, method, path):
        return requests(self.emu, method, path)

    def statement_of_result(self):
        """The statement whose result links were downloaded."""
        downloads = self.wait_for("a download", lambda: self.requests_of("GET", r"^/storage/results/"))
        return statement_of(downloads[0]["path"])

    def dropped_cancels(self):
        with open(self.log, errors="replace") as log:
            return sum(1 for line in log if NOTHING_SENT in line)

    def test_a_cancel_after_the_end_of_the_result_sends_nothing(self):
        cursor = self.conn.cursor()
        cursor.execute("SELECT 7 AS n")
        self.assertEqual([tuple(r) for r in cursor.fetchall()], [(7,)])
        statement = statement_of(self.wait_for("the DELETE at the end of the result",
                                               lambda: self.requests_of("DELETE", r"/statements/[^/]+$"))[0]["path"])
        dropped = self.dropped_cancels()
        cursor.cancel()  # succeeds; its server cancel, if any, goes out on a thread of its own
        self.wait_for("the cancel's outcome",
                      lambda: self.dropped_cancels() > dropped or self.requests_of("POST", CANCEL))
        self.assertEqual(self.requests_of("POST", CANCEL), [])
        cursor.close()
        self.assertEqual(len(self.requests_of("DELETE", r"/statements/%s$" % statement)), 1)

    def test_a_cancel_during_a_fetch_ends_before_the_close_sends_its_delete(self):
        hold = self.emu.add_fault({"method": "POST", "path": CANCEL, "action": "hold"})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual(len(cursor.fetchmany(100)), 100)
        statement = self.statement_of_result()
        cursor.cancel()
        self.wait_for("the server cancel, held back", lambda: self.emu.held(hold) >= 1)
        cursor.close()
        delete = wait_for_statement_delete(self.emu, statement, 120)
        self.assertEqual(len(self.requests_of("POST", CANCEL)), 1)
        assert_ended_before_delete(self, self.emu.journal(), statement, delete)

    def test_a_disconnect_right_after_a_query_time_out_ends_its_clean_up_first(self):
        # The clean-up's cancel answered late finishes with its DELETE before the session's DELETE; one
        # that never comes is given up on, its transfer ended, within the disconnect's bound.
        for name, fault in (("late", {"action": "delay", "delayMs": 200}), ("hanging", {"action": "hold"})):
            with self.subTest(name):
                self.emu.clear_faults()
                self.emu.configure(defaultWaitSeconds=0)  # answers at once; the driver polls
                self.emu.clear_journal()
                self.emu.add_fault(dict(fault, method="POST", path=CANCEL))
                conn = pyodbc.connect(self.conn_str, autocommit=True, timeout=30)
                conn.timeout = 1
                cursor = conn.cursor()
                with self.assertRaises(pyodbc.Error) as failure:
                    cursor.execute("SELECT SLEEP(3)")
                self.assertEqual(failure.exception.args[0], "HYT00")
                started = time.monotonic()
                conn.close()
                self.assertLess(time.monotonic() - started, DISCONNECT_BOUND)
                session_delete = self.wait_for("the session's DELETE",
                                               lambda: self.requests_of("DELETE", r"/sessions/"))[0]
                cancel = self.requests_of("POST", CANCEL)
                self.assertEqual(len(cancel), 1)
                statement = statement_of(cancel[0]["path"])
                if name == "late":
                    self.assertEqual(len(self.requests_of("DELETE", r"/statements/%s$" % statement)), 1)
                assert_ended_before(self, [e for e in self.emu.journal() if statement_of(e["path"]) == statement],
                                    session_delete["seq"], "before the session's DELETE:")


if __name__ == "__main__":
    unittest.main()
