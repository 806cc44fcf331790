"""Closes finished in the background never starve the process (pyodbc through unixODBC, in this
process): many cursors with results from links are closed while the service never answers a
statement's DELETE (a hanging fault rule). Each close returns at once, and the application's next
call, on the same connection or a new one, answers within seconds; the threads and descriptors that
the hanging DELETEs hold stay few; SQLDisconnect keeps its bound, the emulator's journal shows
nothing of a session's statements after the session's DELETE, and the process's threads and
descriptors come back to where they were. Closes that the service answers each DELETE their
statement once, before the session's DELETE."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("background_closes")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import EmulatorCase, connect  # noqa: E402
from support.journal import assert_ended_before, journal_mark, requests, statement_of  # noqa: E402
from support.waiting import wait_for  # noqa: E402

# A result from links: more than the emulator's 1000 bytes inline, served from its result cache.
QUERY = "SELECT id FROM range(20000) t(id)"
HANG_STATEMENT_DELETES = {"method": "DELETE", "path": "/statements/", "action": "hang"}
# Seconds, with room for a loaded machine: the next call (before: 114-120 s at 600 closes, still
# waiting after 500 s at 2,000), SQLDisconnect (8 s in the README) and one close.
CALL_BOUND = 15.0
DISCONNECT_BOUND = 12.0
CLOSE_BOUND = 5.0
# Descriptors the process holds beyond its level before the cursors, with every DELETE hanging: a few
# dozen at most (before: 1,112 at 600 closes, against the usual limit of 1,024).
HELD_DESCRIPTORS_BOUND = 128
# Idle transfer threads leave 10 s after their last transfer.
BACK_BOUND = 60.0


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def threads():
    return len(os.listdir("/proc/self/task"))


def close_once(conn):
    """Closes a connection the test may have closed already: a failed check must not be hidden behind
    pyodbc's error for a second close."""
    try:
        conn.close()
    except pyodbc.ProgrammingError:
        pass


class BackgroundClosesTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 580
    emulator_settings = {"inlineMaxBytes": 1000, "resultCache": True}
    connection_keys = {"EnableQueryResultDownload": "1"}
    open_class_connection = False

    def open_cursors(self, conn, count):
        cursors = []
        for _ in range(count):
            cursor = conn.cursor()
            cursor.execute(QUERY)
            self.assertEqual(cursor.fetchone()[0], 0)
            cursors.append(cursor)
        return cursors

    def close_all(self, cursors):
        slowest = 0.0
        for cursor in cursors:
            started = time.monotonic()
            cursor.close()
            slowest = max(slowest, time.monotonic() - started)
        self.assertLess(slowest, CLOSE_BOUND, "the slowest close")

    def timed(self, what, call, bound):
        started = time.monotonic()
        result = call()
        self.assertLess(time.monotonic() - started, bound, what)
        return result

    def assert_session_order(self, mark):
        """Each session's statements: no request after the session's DELETE, and each DELETE of one of
        them that went out sent once and ended before it."""
        journal = self.emu.journal(since=mark)
        session_of = {s["statement_id"]: s["session_id"] for s in self.emu.statements()}
        session_deletes = {e["path"].rsplit("/", 1)[1]: e for e in requests(self.emu, "DELETE", r"/sessions/[^/]+$", mark)}
        by_statement = {}
        for entry in journal:
            statement = statement_of(entry["path"])
            if statement:
                by_statement.setdefault(statement, []).append(entry)
        self.assertTrue(by_statement)
        for statement, entries in by_statement.items():
            session_delete = session_deletes[session_of[statement]]
            assert_ended_before(self, entries, session_delete["seq"], "statement " + statement)
            deletes = [e for e in entries if e["method"] == "DELETE"]
            self.assertLessEqual(len(deletes), 1, statement)
        return by_statement

    def assert_back(self, level):
        wait_for("the threads and descriptors back at %s" % (level,),
                 lambda: threads() <= level[0] and descriptors() <= level[1], BACK_BOUND)

    def run_hanging_case(self, count, next_call):
        self.emu.clear_faults()
        mark = journal_mark(self.emu)
        conn = connect(self.conn_str)
        level = (threads(), descriptors())
        others = []
        try:
            cursors = self.open_cursors(conn, count)
            self.emu.add_fault(HANG_STATEMENT_DELETES)
            self.close_all(cursors)
            del cursors
            answer = self.timed("the next call", lambda: next_call(conn, others), CALL_BOUND)
            self.assertEqual(answer, 42)
            self.assertLess(descriptors() - level[1], HELD_DESCRIPTORS_BOUND, "descriptors held")
            for other in others:
                self.timed("SQLDisconnect of the new connection", other.close, DISCONNECT_BOUND)
            self.timed("SQLDisconnect", conn.close, DISCONNECT_BOUND)
        finally:
            for other in others:
                close_once(other)
            close_once(conn)
        statements = self.assert_session_order(mark)
        self.assertGreaterEqual(len(statements), count)
        self.assert_back(level)

    def test_closes_whose_deletes_hang_leave_the_next_call_its_transfers(self):
        def same_connection(conn, others):
            return conn.execute("SELECT 42").fetchone()[0]

        def new_connection(conn, others):
            others.append(connect(self.conn_str))
            return others[-1].execute("SELECT 42").fetchone()[0]

        for count in (600, 2000):
            for name, next_call in (("same connection", same_connection), ("new connection", new_connection)):
                with self.subTest(closes=count, call=name):
                    self.run_hanging_case(count, next_call)

    def test_a_burst_of_answered_closes_deletes_each_statement_once_before_the_session(self):
        self.emu.clear_faults()
        mark = journal_mark(self.emu)
        conn = connect(self.conn_str)
        try:
            self.close_all(self.open_cursors(conn, 600))
            self.timed("SQLDisconnect", conn.close, DISCONNECT_BOUND)
        finally:
            close_once(conn)
        statements = self.assert_session_order(mark)
        self.assertEqual(len(statements), 600)
        for statement, entries in statements.items():
            self.assertEqual(len([e for e in entries if e["method"] == "DELETE"]), 1, statement)


if __name__ == "__main__":
    unittest.main()
