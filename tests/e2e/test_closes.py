"""Closes that end everything of what they close, end to end through pyodbc over unixODBC: a
request the service never answers (a hanging fault rule of the emulator) stands in for a slow
network. The emulator's journal tells in order what reached it and, for each request, what had
arrived when its exchange ended (endedAfter): a request that the driver let go of before it sent the
next one ended before that one arrived."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("closes")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import CLEAR_FAULTS, EmulatorCase  # noqa: E402
from support.linked_results import CHUNK_PAGE, QUERY, STORAGE, link_settings  # noqa: E402
from support.journal import (assert_ended_before, assert_ended_before_delete, requests,  # noqa: E402
                             wait_for_statement_delete)
from support.waiting import wait_for  # noqa: E402

LATER_CHUNKS = r"^/storage/results/[^/]+/([1-9]|\d\d)$"


class ClosesTest(EmulatorCase):
    driver_setup = SETUP
    watchdog_seconds = 300
    emulator_settings = link_settings()
    connection_keys = {"EnableQueryResultDownload": "1", "MaxChunksInMemory": "3"}
    each_test = CLEAR_FAULTS

    def wait_for(self, what, find):
        return wait_for(what, find, 60)

    def requests_of(self, method, path):
        return requests(self.emu, method, path)

    def start_half_read_result(self):
        """A linked result of which the first rows are read while the downloads of the later chunks
        hang at storage; its statement id."""
        self.emu.add_fault({"method": "GET", "path": LATER_CHUNKS, "action": "hang"})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual(len(cursor.fetchmany(100)), 100)
        hanging = self.wait_for("downloads in flight", lambda: len(self.requests_of("GET", LATER_CHUNKS)) >= 2)
        self.assertTrue(hanging)
        statement = re.match(STORAGE, self.requests_of("GET", STORAGE)[0]["path"]).group(1)
        return cursor, statement

    def marker(self):
        """The journal sequence number of a statement the test sends now: a request the driver had
        let go of before this call ended before the marker arrived."""
        cursor = self.conn.cursor()
        cursor.execute("SELECT 42")
        self.assertEqual(cursor.fetchall()[0][0], 42)
        cursor.close()
        return self.requests_of("POST", r"/statements$")[-1]["seq"]

    def test_closing_a_result_ends_its_downloads_before_its_statement_is_closed(self):
        cursor, statement = self.start_half_read_result()
        cursor.close()
        marker = self.marker()
        delete = wait_for_statement_delete(self.emu, statement)
        downloads = [e for e in self.requests_of("GET", STORAGE) if statement in e["path"]]
        self.assertGreater(len(downloads), 1)
        assert_ended_before(self, downloads, marker, "download")
        assert_ended_before_delete(self, self.emu.journal(), statement, delete)

    def test_a_link_page_that_hangs_is_abandoned_by_the_close(self):
        # The first page comes with the execute answer; the next one, asked for at once, never comes.
        self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "hang"})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual(len(cursor.fetchmany(100)), 100)
        self.wait_for("a link page request", lambda: self.requests_of("GET", CHUNK_PAGE))
        statement = re.match(STORAGE, self.requests_of("GET", STORAGE)[0]["path"]).group(1)
        cursor.close()
        marker = self.marker()
        delete = wait_for_statement_delete(self.emu, statement)
        pages = self.requests_of("GET", CHUNK_PAGE)
        self.assertTrue(all(statement in e["path"] for e in pages))
        assert_ended_before(self, pages, marker, "link page")
        assert_ended_before_delete(self, self.emu.journal(), statement, delete)
        self.assertEqual(len(self.requests_of("GET", CHUNK_PAGE)), len(pages))

    def test_a_statement_close_given_up_on_ends_before_the_session_is_deleted(self):
        # Its own connection: the session's close is what is looked at.
        conn = pyodbc.connect(self.conn_str, autocommit=True, timeout=30)
        self.emu.add_fault({"method": "DELETE", "path": r"/statements/[^/]+$", "action": "hang"})
        cursor = conn.cursor()
        cursor.execute("SELECT 1")
        self.assertEqual(cursor.fetchall()[0][0], 1)  # read to its end: its close goes out, and hangs
        self.wait_for("the statement's DELETE", lambda: self.requests_of("DELETE", r"/statements/[^/]+$"))
        conn.close()
        session_delete = self.wait_for("the session's DELETE", lambda: self.requests_of("DELETE", r"/sessions/"))[0]
        self.emu.clear_faults()
        marker = self.marker()
        closes = [e for e in self.requests_of("DELETE", r"/statements/[^/]+$") if e["seq"] < session_delete["seq"]]
        self.assertTrue(closes)
        assert_ended_before(self, closes, marker, "statement close")
        # Nothing of the connection's statements came after its session's DELETE (the marker's own
        # close belongs to another session).
        later = [e for e in self.requests_of("DELETE", r"/statements/[^/]+$") if e["seq"] > session_delete["seq"]]
        self.assertTrue(all(e["seq"] > marker for e in later), later)

    def test_a_closed_cursor_keeps_nothing_of_its_result_while_its_handle_lives(self):
        cursor, statement = self.start_half_read_result()
        self.assertFalse(cursor.nextset())  # SQLMoreResults: the cursor is closed, the handle kept
        marker = self.conn.cursor()
        marker.execute("SELECT 42")
        self.assertEqual(marker.fetchall()[0][0], 42)
        marker.close()
        executes = self.requests_of("POST", r"/statements$")
        downloads = [e for e in self.requests_of("GET", STORAGE) if statement in e["path"]]
        # Its downloads were stopped and had ended before the next statement went out; the server
        # statement stays open until the handle is freed.
        assert_ended_before(self, downloads, executes[-1]["seq"], "download")
        self.assertEqual(self.requests_of("DELETE", r"/statements/%s$" % re.escape(statement)), [])
        cursor.close()
        delete = wait_for_statement_delete(self.emu, statement)
        self.assertEqual([e for e in self.emu.journal(since=executes[-1]["seq"], path=STORAGE)], [])
        self.assertGreater(delete["seq"], executes[-1]["seq"])
        assert_ended_before_delete(self, self.emu.journal(), statement, delete)


if __name__ == "__main__":
    unittest.main()
