"""Nothing of a statement reaches the service after its DELETE, nor after its session's DELETE, end to
end through pyodbc over unixODBC:

- SQLCancel after the result was read to its end (the driver has deleted the server statement at
  the last row) sends nothing and succeeds;
- SQLCancel during a fetch sends its server cancel in the background; a close of the cursor while
  that cancel is unanswered sends the DELETE only once the cancel has ended;
- a query time-out (HYT00) hands the statement to a background clean-up (cancel, then DELETE): its
  DELETE goes out once, after the cancel has ended, also when the cancel is answered late or never,
  and before the session's DELETE, whether the connection is closed at once or stays open;
- SQLCancel once the cursor is closed (SQLCloseCursor, SQLFreeStmt with SQL_CLOSE, SQLMoreResults)
  succeeds and sends nothing, with the driver called directly or through unixODBC (the C client
  tests/e2e/clients/dm_client.c).

A request the service holds back is a "hold" rule of the emulator, which keeps it until released (a
request whose client gives up first is dropped). The emulator's journal tells in order what reached
it and, for each request, what had arrived when its exchange ended (endedAfter)."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, driver_library  # noqa: E402

SETUP = DriverSetup("after-delete")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import CLEAR_FAULTS, EmulatorCase  # noqa: E402
from support.linked_results import QUERY, link_settings, rows_query  # noqa: E402
from support.journal import (assert_ended_before, assert_ended_before_delete, requests, statement_of,  # noqa: E402
                             wait_for_statement_delete)
from support.waiting import wait_for  # noqa: E402

CANCEL = r"/statements/([^/]+)/cancel$"
UNIXODBC = "libodbc.so.2"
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

    def test_a_query_time_out_deletes_its_statement_once_before_the_session(self):
        # The clean-up's cancel answered in time holds its DELETE until the answer; one answered 3 s
        # late or never is given up on, its transfer ended, and the DELETE still goes out once:
        # before a disconnect that comes at once finishes, and by itself while the connection stays
        # open.
        faults = (("answered in time", {"action": "delay", "delayMs": 200}),
                  ("answered 3 s late", {"action": "delay", "delayMs": 3000}),
                  ("never answered", {"action": "hang"}))
        for name, fault in faults:
            for disconnect_at_once in (True, False):
                with self.subTest(name, disconnect_at_once=disconnect_at_once):
                    self.emu.clear_faults()
                    self.emu.configure(defaultWaitSeconds=0)  # answers at once; the driver polls
                    self.emu.clear_journal()
                    self.emu.add_fault(dict(fault, method="POST", path=CANCEL))
                    conn = pyodbc.connect(self.conn_str, autocommit=True, timeout=30)
                    conn.timeout = 1
                    with self.assertRaises(pyodbc.Error) as failure:
                        conn.cursor().execute("SELECT SLEEP(4)")
                    self.assertEqual(failure.exception.args[0], "HYT00")
                    if not disconnect_at_once:
                        cancel = self.wait_for("the clean-up's cancel", lambda: self.requests_of("POST", CANCEL))
                        wait_for_statement_delete(self.emu, statement_of(cancel[0]["path"]), 120)
                        self.assertEqual(self.requests_of("DELETE", r"/sessions/"), [])
                    started = time.monotonic()
                    conn.close()
                    self.assertLess(time.monotonic() - started, DISCONNECT_BOUND)
                    session_delete = self.wait_for("the session's DELETE",
                                                   lambda: self.requests_of("DELETE", r"/sessions/"))[0]
                    cancel = self.requests_of("POST", CANCEL)
                    self.assertEqual(len(cancel), 1)
                    statement = statement_of(cancel[0]["path"])
                    deletes = self.requests_of("DELETE", r"/statements/%s$" % statement)
                    self.assertEqual(len(deletes), 1)
                    journal = self.emu.journal()
                    assert_ended_before_delete(self, journal, statement, deletes[0])
                    assert_ended_before(self, [e for e in journal if statement_of(e["path"]) == statement],
                                        session_delete["seq"], "before the session's DELETE:")

    def test_a_cancel_after_the_cursor_is_closed_sends_nothing(self):
        # Whichever close ends the cursor, of an inline result or one from links, called on the driver
        # directly or through unixODBC: SQLCancel succeeds and asks nothing of the service, the kernel
        # included. The client frees its environment last, which waits for the driver's background
        # cancels: what its journal and log show once it has ended is final.
        results = (("inline", rows_query(5)), ("links", QUERY))
        libraries = (("driver", driver_library()), ("unixODBC", UNIXODBC))
        for result, sql in results:
            for library, path in libraries:
                for close in ("cursor", "free", "more"):
                    with self.subTest(result=result, library=library, close=close):
                        self.emu.clear_journal()
                        log = os.path.join(self.setup.dir, "close-cancel-%s-%s-%s.log" % (result, library, close))
                        conn_str = "%s;LogLevel=DEBUG;LogFile=%s" % (self.conn_str, log)
                        ran = self.setup.run_client("dm_client", [path, "2", "close-cancel", conn_str, sql, close])
                        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                        out = dict(line.split("=", 1) for line in ran.stdout.splitlines() if "=" in line)
                        # SQLMoreResults closes the cursor and finds no further result: SQL_NO_DATA.
                        self.assertEqual((out["exec"], out["fetch"], out["close"], out["cancel"]),
                                         ("0", "0", "100" if close == "more" else "0", "0"))
                        downloads = self.requests_of("GET", r"^/storage/results/")
                        self.assertEqual(bool(downloads), result == "links")
                        self.assertEqual(self.requests_of("POST", CANCEL), [])
                        with open(log, errors="replace") as lines:
                            self.assertEqual([line for line in lines if "statement cancel" in line], [])


if __name__ == "__main__":
    unittest.main()
