"""A page of download links that hangs, answers 503 or is reset, through pyodbc over unixODBC with the
driver's own cap on chunks in memory (larger than a page of links): the execute returns once chunk 0
is in, the rows of every chunk already linked arrive without waiting for the page, SQLCancel from
another thread ends a fetch or an execute that waits for a page (HY008), the query time-out bounds
the execute (HYT00), and the close that follows sends nothing of the statement after its DELETE. The
asynchronous execute (SQL_ATTR_ASYNC_ENABLE, through the driver manager's C interface) holds the same.

A hanging page is a "hold" rule of the emulator: it answers only when the test releases it, so a
call that returns while the page is still held did not wait for it. The emulator's journal tells in
order what reached it and when each exchange ended."""
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("page-waits")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import CLEAR_FAULTS, EmulatorCase  # noqa: E402
from support.linked_results import (CHUNK_PAGE, LINKS_PER_PAGE, QUERY, ROWS_PER_CHUNK, STORAGE,  # noqa: E402
                                    link_settings)
from support.journal import (assert_ended_before_delete, statement_of,  # noqa: E402
                             wait_for_statement_delete)
from support.raw_odbc import OdbcError, RawConnection  # noqa: E402
from support.waiting import wait_for  # noqa: E402

# The rows of the chunks that the execute answer links.
LINKED_ROWS = LINKS_PER_PAGE * ROWS_PER_CHUNK
# Far beyond any wait of a loaded machine, far below what waiting for the page would take (the
# retries of a failing page run for more than a minute, a hanging page waits until released).
CANCEL_BOUND = 15.0
PAGE_FAULTS = {
    "hanging": {"action": "hold"},
    "unavailable": {"status": 503},
    "reset": {"action": "reset"},
}
SQL_ATTR_QUERY_TIMEOUT = 0


class LinkPageWaitsTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 600
    emulator_settings = link_settings()
    connection_keys = {"EnableQueryResultDownload": "1"}
    each_test = CLEAR_FAULTS  # clearing the faults also lets a held page go
    each_test_settings = {"omitLinks": []}

    @classmethod
    def prepare_class(cls):
        # The driver's log is the process's: off, until a test follows the calls that reach the driver.
        cls.log = os.path.join(SETUP.dir, "calls.log")
        cls.expected = [(int(r[0]), r[1]) for r in cls.emu.run_sql(QUERY)["rows"]]

    @classmethod
    def class_connection_string(cls):
        return cls.conn_str + ";LogLevel=OFF"

    def wait_for(self, what, find):
        return wait_for(what, find, 120)

    def pages(self, chunk_pattern=r"\d+"):
        return [e for e in self.emu.journal(path=r"/result/chunks/%s$" % chunk_pattern) if e["method"] == "GET"]

    def statement_of(self, entries):
        return statement_of(entries[0]["path"])

    def fetch_rows(self, cursor, count):
        rows = []
        while len(rows) < count:
            batch = cursor.fetchmany(min(997, count - len(rows)))
            self.assertTrue(batch, "the result ended after %d rows" % len(rows))
            rows.extend(tuple(r) for r in batch)
        return rows

    def assert_nothing_after_close(self, statement):
        """Once the statement's DELETE has arrived, nothing of it comes afterwards, and every request
        of it, the server cancel that SQLCancel of a fetch sends on a thread of its own included, had
        ended before the DELETE arrived."""
        delete = wait_for_statement_delete(self.emu, statement, 120)
        assert_ended_before_delete(self, self.emu.journal(), statement, delete)

    def set_driver_log(self, level):
        pyodbc.connect("%s;LogLevel=%s;LogFile=%s" % (self.conn_str, level, self.log), autocommit=True,
                       timeout=30).close()

    def fetch_calls(self):
        """SQLFetch calls that have reached the driver (logged at TRACE as each one starts)."""
        try:
            with open(self.log, errors="replace") as log:
                return sum(1 for line in log if "ODBC: SQLFetch called" in line)
        except FileNotFoundError:
            return 0

    def cancel_from_another_thread(self, cursor, call, once=lambda: True, error=pyodbc.Error):
        """Runs call() here while another thread sends SQLCancel as soon as once() holds; the error
        call() ended with, and how long after the cancel it ended."""
        cancelled = []

        def cancel():
            self.wait_for("the moment to cancel", once)
            cancelled.append(time.monotonic())
            cursor.cancel()
        canceller = threading.Thread(target=cancel)
        canceller.start()
        with self.assertRaises(error) as failure:
            call()
        ended = time.monotonic()
        canceller.join()
        return failure.exception, ended - cancelled[0]

    def test_a_page_that_does_not_come_holds_up_only_the_fetch_that_needs_it(self):
        for name, fault in PAGE_FAULTS.items():
            with self.subTest(name):
                self.emu.clear_faults()
                self.emu.clear_journal()
                rule = self.emu.add_fault(dict(fault, method="GET", path=CHUNK_PAGE))
                cursor = self.conn.cursor()
                cursor.execute(QUERY)
                # The execute returned with chunk 0 in, and before any page had come.
                self.assertIn(200, [e["status"] for e in self.emu.journal(path=r"^/storage/results/[^/]+/0$")])
                self.assertEqual([e for e in self.pages() if e["status"] == 200], [])
                self.assertEqual(self.fetch_rows(cursor, LINKED_ROWS), self.expected[:LINKED_ROWS])
                # The page the next row needs has still not come: it is held, or still being retried.
                if name == "hanging":
                    self.assertGreaterEqual(self.emu.held(rule), 1)
                else:
                    mark = self.emu.journal()[-1]["seq"]
                    self.wait_for("the page asked for again", lambda: [e for e in self.pages() if e["seq"] > mark])
                self.assertEqual([e for e in self.pages() if e["status"] == 200], [])
                statement = self.statement_of(self.pages())

                # SQLCancel while the fetch waits in the driver (a driver manager takes a cancel that
                # comes before the fetch for a close of the cursor).
                self.set_driver_log("TRACE")
                self.addCleanup(self.set_driver_log, "OFF")
                started = self.fetch_calls()
                error, waited = self.cancel_from_another_thread(cursor, cursor.fetchone,
                                                                once=lambda: self.fetch_calls() > started)
                self.set_driver_log("OFF")
                self.assertEqual(error.args[0], "HY008", error.args)
                self.assertLess(waited, CANCEL_BOUND)
                cursor.close()
                self.assert_nothing_after_close(statement)
                self.assertEqual(self.conn.cursor().execute("SELECT 7").fetchone()[0], 7)

    def test_the_page_once_released_gives_every_row(self):
        rule = self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "hold"})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        rows = self.fetch_rows(cursor, LINKED_ROWS)
        self.assertGreaterEqual(self.emu.held(rule), 1)
        self.emu.release(rule)
        rows.extend(tuple(r) for r in cursor.fetchall())
        self.assertEqual(rows, self.expected)
        cursor.close()

    def test_a_page_that_finally_fails_fails_the_fetch_that_needs_it(self):
        # A page that is never found is not retried: the fetch that needs it reports it at once.
        self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "status": 404})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual(self.fetch_rows(cursor, LINKED_ROWS), self.expected[:LINKED_ROWS])
        with self.assertRaises(pyodbc.Error) as failure:
            cursor.fetchall()
        self.assertIn("Error reading next batch from stream: ", failure.exception.args[1])
        self.assertIn("404", failure.exception.args[1])
        cursor.close()

    def test_query_timeout_bounds_the_execute_whatever_a_page_does(self):
        conn = pyodbc.connect(self.conn_str, autocommit=True, timeout=30)
        self.addCleanup(conn.close)
        conn.timeout = 3  # SQL_ATTR_QUERY_TIMEOUT of every statement
        # A later page that hangs is no part of the execute: it returns before its time-out, while
        # the page is held.
        rule = self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "hold"})
        cursor = conn.cursor()
        cursor.execute(QUERY)
        self.assertGreaterEqual(self.wait_for("the held page", lambda: self.emu.held(rule)), 1)
        self.assertEqual(self.fetch_rows(cursor, LINKED_ROWS), self.expected[:LINKED_ROWS])
        cursor.close()
        self.emu.clear_faults()

        # Chunk 0's link is missing from the execute answer, and its own page hangs: the execute
        # needs that page, and its time-out ends the wait.
        self.emu.configure(omitLinks=[0])
        rule = self.emu.add_fault({"method": "GET", "path": r"/result/chunks/0$", "action": "hold"})
        cursor = conn.cursor()
        with self.assertRaises(pyodbc.Error) as failure:
            cursor.execute(QUERY)
        self.assertEqual(failure.exception.args[0], "HYT00", failure.exception.args)
        asked = self.pages("0")
        self.assertTrue(asked, "the execute never asked for the page of chunk 0")
        self.assert_nothing_after_close(self.statement_of(asked))
        self.assertEqual(self.emu.held(rule), 0)  # let go of
        cursor.close()

    def test_sqlcancel_ends_an_execute_waiting_for_a_page(self):
        # Chunk 0's link is missing from the execute answer and its own page hangs; SQLCancel comes
        # once the execute waits for that page.
        self.emu.configure(omitLinks=[0])
        rule = self.emu.add_fault({"method": "GET", "path": r"/result/chunks/0$", "action": "hold"})
        cursor = self.conn.cursor()
        error, waited = self.cancel_from_another_thread(cursor, lambda: cursor.execute(QUERY),
                                                        once=lambda: self.emu.held(rule))
        self.assertEqual(error.args[0], "HY008", error.args)
        self.assertLess(waited, CANCEL_BOUND)
        self.assert_nothing_after_close(self.statement_of(self.pages("0")))
        self.assertEqual(self.emu.held(rule), 0)  # let go of
        cursor.close()
        self.assertEqual(self.conn.cursor().execute("SELECT 7").fetchone()[0], 7)

    def test_an_asynchronous_execute_waiting_for_a_page_ends_on_sqlcancel_or_at_its_time_out(self):
        # Chunk 0's link is missing from the execute answer and its own page hangs: the poll that
        # finds the statement finished waits for that page to open the result.
        self.emu.configure(omitLinks=[0])
        for case in ("cancel", "time-out"):
            with self.subTest(case):
                self.emu.clear_faults()
                self.emu.clear_journal()
                rule = self.emu.add_fault({"method": "GET", "path": r"/result/chunks/0$", "action": "hold"})
                raw = RawConnection(self.conn_str)
                try:
                    raw.enable_async()
                    if case == "cancel":
                        error, waited = self.cancel_from_another_thread(raw, lambda: raw.poll_until_done(QUERY),
                                                                        once=lambda: self.emu.held(rule),
                                                                        error=OdbcError)
                        self.assertEqual(error.state, "HY008", error)
                        self.assertLess(waited, CANCEL_BOUND)
                    else:
                        raw.set_stmt_attr(SQL_ATTR_QUERY_TIMEOUT, 3)
                        with self.assertRaises(OdbcError) as failure:
                            raw.poll_until_done(QUERY)
                        self.assertEqual(failure.exception.state, "HYT00", failure.exception)
                finally:
                    raw.close()
                # The call ended while the page was held, and the page's transfer with it; neither
                # the call nor the close of the handles sent anything of the statement after its DELETE.
                asked = self.pages("0")
                self.assertTrue(asked, "the execute never asked for the page of chunk 0")
                self.assertEqual([e for e in asked if e["status"] == 200], [])
                statement = self.statement_of(asked)
                self.assert_nothing_after_close(statement)
                self.assertEqual(self.emu.held(rule), 0)
                if case == "cancel":  # the statement had ended on the server: nothing to cancel there
                    self.assertEqual(self.emu.journal(path=r"/statements/%s/cancel$" % re.escape(statement)), [])
                self.assertEqual(self.conn.cursor().execute("SELECT 7").fetchone()[0], 7)


if __name__ == "__main__":
    unittest.main(verbosity=2)
