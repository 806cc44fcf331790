"""Closing a linked result right after its execute, from many connections at once, through pyodbc
over unixODBC: 16 threads, each with its own connection, run linked results of many chunks while
every link page comes 200 ms late and the emulator packs each result anew (no result cache), and
close each cursor as soon as its execute returns. Nothing of a statement may reach the service after
the statement's DELETE: no download, no link page, no retry.

A busy service reads a request some time after it was sent, and requests on different connections
in no set order: a download sent just before the close, and given up by it, would still be read
after the DELETE. The emulator's journal tells in order what it read; it is looked at once the
driver is quiet: every request answered or let go, and a marker statement sent after the closes."""
import faulthandler
import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("closes-under-load")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.emulator import Emulator  # noqa: E402
from support.waiting import wait_for  # noqa: E402

THREADS = 16
STATEMENTS_PER_THREAD = 5
ROUNDS = 3
ROWS_PER_CHUNK = 5000
LINKS_PER_PAGE = 4
LINK_PAGE_DELAY_MS = 200
# Answering a result's first chunk (the last thing its execute waits for) sometimes keeps the service
# busy for a while, as packing another statement's large result does: what reaches it meanwhile is
# read only afterwards.
FIRST_CHUNK = r"^/storage/results/[^/]+/0$"
BUSY_MS = 300
CHUNK_PAGE = r"/statements/[^/]+/result/chunks/\d+$"
# Where a request names its statement: its status, cancel, close, link pages and storage downloads.
STATEMENT_OF = re.compile(r"/statements/([^/]+)(?:/|$)|^/storage/results/([^/]+)/")


def rows_of(thread, number):
    """40,000 to 200,000 rows, different from statement to statement."""
    return 40000 + ((thread * STATEMENTS_PER_THREAD + number) * 9973) % 160001


class ClosesUnderLoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        faulthandler.dump_traceback_later(900, exit=True)
        cls.emu = Emulator().start()
        cls.emu.configure(inlineStreaming=False, inlineMaxBytes=1024, rowsPerChunk=ROWS_PER_CHUNK,
                          linksPerPage=LINKS_PER_PAGE, resultCache=False)
        cls.conn_str = emulator_connection_string(cls.emu, EnableQueryResultDownload="1")

    @classmethod
    def tearDownClass(cls):
        try:
            cls.emu.stop()
        finally:
            faulthandler.cancel_dump_traceback_later()
            SETUP.cleanup()

    def run_closes(self, connections):
        """Every thread runs its statements on its own connection, closing each cursor right after
        its execute; the errors the threads met."""
        errors = []
        start = threading.Barrier(len(connections))

        def work(thread, conn):
            try:
                start.wait()
                for number in range(STATEMENTS_PER_THREAD):
                    cursor = conn.cursor()
                    cursor.execute("SELECT id, label FROM samples.bench.generate_rows(%d) ORDER BY id"
                                   % rows_of(thread, number))
                    cursor.close()
            except Exception as error:  # reported by the test thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(i, conn)) for i, conn in enumerate(connections)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return errors

    def quiet(self):
        """Every request that reached the emulator so far has ended."""
        wait_for("every request to end", lambda: not self.emu.unanswered(), 120)

    def send_marker(self, conn):
        """A statement sent after the closes: whatever the driver still had to send of them would
        go out before it."""
        cursor = conn.cursor()
        cursor.execute("SELECT 42")
        self.assertEqual(cursor.fetchall()[0][0], 42)
        cursor.close()

    def requests_by_statement(self, since=0):
        by_statement = {}
        for entry in self.emu.journal(since=since):
            found = STATEMENT_OF.search(entry["path"])
            if found:
                by_statement.setdefault(found.group(1) or found.group(2), []).append(entry)
        return by_statement

    @staticmethod
    def delete_of(statement, entries):
        return next((e for e in entries if e["method"] == "DELETE" and e["path"].endswith("/" + statement)), None)

    def deletes(self, since):
        return [e for e in self.emu.journal(since=since, path=r"/statements/[^/]+$") if e["method"] == "DELETE"]

    def run_round(self, connections):
        journal = self.emu.journal()
        since = journal[-1]["seq"] if journal else 0
        self.emu.add_fault({"method": "GET", "path": FIRST_CHUNK, "action": "stall", "delayMs": BUSY_MS,
                            "times": len(connections)})
        self.assertEqual(self.run_closes(connections), [])
        statements = len(connections) * STATEMENTS_PER_THREAD
        # The closes go out in the background: the round is over once every statement's DELETE has
        # arrived, every request has ended, and a marker statement has followed them.
        wait_for("the DELETE of every statement", lambda: len(self.deletes(since)) >= statements, 120)
        self.quiet()
        self.send_marker(connections[0])
        self.quiet()
        by_statement = self.requests_by_statement(since)
        self.assertTrue(any(e["path"].startswith("/storage/") for entries in by_statement.values() for e in entries),
                        "the closes came before any download")

    def assert_nothing_after_deletes(self):
        """Over the whole journal, so that a late request of an earlier round is seen as well."""
        for statement, entries in self.requests_by_statement().items():
            delete = self.delete_of(statement, entries)
            if delete is None:
                continue
            late = ["%s %s (seq %d, %s)" % (e["method"], e["path"], e["seq"], e["time"])
                    for e in entries if e["seq"] > delete["seq"]]
            self.assertEqual(late, [], "requests of statement %s after its DELETE (seq %d, %s)"
                             % (statement, delete["seq"], delete["time"]))

    def test_nothing_of_a_statement_closed_right_after_its_execute_reaches_the_service_after_its_delete(self):
        self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "delay", "delayMs": LINK_PAGE_DELAY_MS})
        connections = [pyodbc.connect(self.conn_str, autocommit=True, timeout=30) for _ in range(THREADS)]
        try:
            for _ in range(ROUNDS):
                self.run_round(connections)
                self.assert_nothing_after_deletes()
        finally:
            for conn in connections:
                conn.close()


if __name__ == "__main__":
    unittest.main()
