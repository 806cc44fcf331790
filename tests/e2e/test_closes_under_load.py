"""Closing a linked result right after its execute, from many connections at once, through pyodbc
over unixODBC: 16 threads, each with its own connection, run linked results of many chunks while
every link page comes 200 ms late and the emulator packs each result anew (no result cache), and
close each cursor as soon as its execute returns. Nothing of a statement may reach the service after
the statement's DELETE: no download, no link page, no retry.

A busy service reads a request some time after it was sent, and requests on different connections
in no set order: a download sent just before the close, and given up by it, would still be read
after the DELETE. The emulator's journal tells in order what it read; it is looked at once the
driver is quiet: every request answered or let go, and a marker statement sent after the closes."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("closes-under-load")
SETUP.reexec_with_driver_manager_env()

from support.e2e_case import EmulatorCase  # noqa: E402
from support.linked_results import CHUNK_PAGE, link_settings, rows_query  # noqa: E402
from support.journal import assert_ended_before_delete, journal_mark, requests, statement_of  # noqa: E402
from support.waiting import wait_for  # noqa: E402

THREADS = 16
STATEMENTS_PER_THREAD = 5
ROUNDS = 3
# Answering a result's first chunk (the last thing its execute waits for) at times keeps the service
# busy for a while, as packing another statement's large result does: what reaches it meanwhile is
# read only afterwards.
FIRST_CHUNK = r"^/storage/results/[^/]+/0$"
BUSY_MS = 300
QUIET_BOUND = 120


def rows_of(thread, number):
    """40,000 to 200,000 rows, different from statement to statement."""
    return 40000 + ((thread * STATEMENTS_PER_THREAD + number) * 9973) % 160001


class ClosesUnderLoadTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 900
    emulator_settings = link_settings(5000, 4, resultCache=False)

    def close_right_after_execute(self, connections):
        """Every thread runs its statements on its own connection, closing each cursor as soon as its
        execute returns; the errors the threads met."""
        errors = []
        start = threading.Barrier(len(connections))

        def work(thread, conn):
            try:
                start.wait()
                for number in range(STATEMENTS_PER_THREAD):
                    cursor = conn.cursor()
                    cursor.execute(rows_query(rows_of(thread, number)))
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
        wait_for("every request to end", lambda: not self.emu.unanswered(), QUIET_BOUND)

    def run_round(self, connections):
        since = journal_mark(self.emu)
        self.emu.add_fault({"method": "GET", "path": FIRST_CHUNK, "action": "stall", "delayMs": BUSY_MS,
                            "times": len(connections)})
        self.assertEqual(self.close_right_after_execute(connections), [])
        # The closes go out in the background: the round is over once every statement's DELETE has
        # arrived, every request has ended, and a marker statement has followed them.
        statements = len(connections) * STATEMENTS_PER_THREAD
        wait_for("the DELETE of every statement",
                 lambda: len(requests(self.emu, "DELETE", r"/statements/[^/]+$", since)) >= statements, QUIET_BOUND)
        self.quiet()
        marker = connections[0].cursor()
        marker.execute("SELECT 42")
        self.assertEqual(marker.fetchall()[0][0], 42)
        marker.close()
        self.quiet()
        self.assertTrue(requests(self.emu, "GET", "^/storage/", since), "the closes came before any download")

    def assert_each_statement_ended_before_its_delete(self):
        """Over the whole journal, so that a late request of an earlier round is seen as well."""
        journal = self.emu.journal()
        deletes = {}
        for entry in journal:
            if entry["method"] == "DELETE" and statement_of(entry["path"]):
                deletes.setdefault(statement_of(entry["path"]), entry)  # a second DELETE counts as late
        for statement, delete in deletes.items():
            assert_ended_before_delete(self, journal, statement, delete)

    def test_nothing_of_a_statement_closed_right_after_its_execute_reaches_the_service_after_its_delete(self):
        self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "delay", "delayMs": 200})
        connections = [self.connect(timeout=30, EnableQueryResultDownload="1") for _ in range(THREADS)]
        for _ in range(ROUNDS):
            self.run_round(connections)
            self.assert_each_statement_ended_before_its_delete()


if __name__ == "__main__":
    unittest.main()
