"""Results that arrive as download links, end to end: the emulator answers large queries with pages
of presigned storage links, the kernel downloads the chunks in parallel, and pyodbc (over unixODBC)
or the C client (over iODBC) reads the rows. Rows are compared with what DuckDB itself answers;
storage faults, the in-memory chunk cap and closing a half-read result are checked through the
emulator's journal."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("links")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.e2e_case import CLEAR_FAULTS, EmulatorCase  # noqa: E402
from support.linked_results import CHUNK_PAGE, CHUNKS, STORAGE, link_settings, rows_query  # noqa: E402
from support.journal import assert_nothing_after_delete, wait_for_statement_delete  # noqa: E402

IODBC = "libiodbc.so.2"
CHUNK_CAP = 3
COLUMNS = "id, doubled, bucket, ratio, label, even"
QUERY = rows_query(columns=COLUMNS)


def storage_path(chunk):
    return r"^/storage/results/[^/]+/%d$" % chunk


class LinkResultsTest(EmulatorCase):
    driver_setup = SETUP
    # Nothing in these tests may wait without end: a stuck read dumps the stacks and fails.
    watchdog_seconds = 300
    emulator_settings = link_settings()
    connection_keys = {"EnableQueryResultDownload": "1", "MaxChunksInMemory": str(CHUNK_CAP)}
    each_test = CLEAR_FAULTS
    each_test_settings = {"lz4": True}

    @classmethod
    def prepare_class(cls):
        truth = cls.emu.run_sql(QUERY)
        assert truth["columns"] == COLUMNS.split(", "), truth["columns"]
        cls.expected = [(int(r[0]), int(r[1]), int(r[2]), r[3], r[4], r[5]) for r in truth["rows"]]

    def read_all(self, cursor, size=997):
        rows = []
        while True:
            batch = cursor.fetchmany(size)
            if not batch:
                return rows
            rows.extend(tuple(r) for r in batch)

    def despite_slow_answers(self, call, tries=5):
        """call(), again while it fails because the session or a statement took longer to answer
        than a short socket time-out: on a loaded machine that happens, and it is not the time-out
        the caller is about (a storage request's is). The journal starts afresh with each try."""
        for tries_left in reversed(range(tries)):
            self.emu.clear_journal()
            try:
                return call()
            except pyodbc.Error as e:
                if not tries_left or "/storage/" in e.args[1] or "timed out" not in e.args[1]:
                    raise

    def downloads(self):
        """(statement id, chunk index, status) of every storage request in the journal, in arrival
        order."""
        found = []
        for entry in self.emu.journal(path=STORAGE):
            m = re.match(STORAGE, entry["path"])
            found.append((m.group(1), int(m.group(2)), entry["status"]))
        return found

    def assert_rows_match(self, rows):
        self.assertEqual(len(rows), len(self.expected))
        for index, (got, want) in enumerate(zip(rows, self.expected)):
            if got != want:
                self.fail("row %d: %r, DuckDB has %r" % (index, got, want))

    def test_many_chunks_over_several_link_pages_match_duckdb(self):
        for lz4 in (True, False):
            with self.subTest(lz4=lz4):
                self.emu.configure(lz4=lz4)
                self.emu.clear_journal()
                cursor = self.conn.cursor()
                cursor.execute(QUERY)
                self.assert_rows_match(self.read_all(cursor))
                cursor.close()

                execute = self.emu.journal(path=r"/statements$")
                self.assertEqual(len(execute), 1)
                self.assertIn('"LZ4_FRAME"', execute[0]["body"])  # asked for; the emulator decides
                fetched = self.downloads()
                statement = fetched[0][0]
                # Each chunk downloaded exactly once, all successfully, from the one statement.
                self.assertEqual(sorted(c for _, c, _ in fetched), list(range(CHUNKS)))
                self.assertEqual({(s, status) for s, _, status in fetched}, {(statement, 200)})
                # The links came in several pages, each asked for once.
                pages = [int(re.search(CHUNK_PAGE, e["path"]).group(2))
                         for e in self.emu.journal(path=CHUNK_PAGE)]
                self.assertGreater(len(pages), 1)
                self.assertEqual(len(pages), len(set(pages)), pages)
                # No storage request carries the warehouse token.
                for entry in self.emu.journal(path=STORAGE):
                    names = {name.lower() for name, _ in entry["headers"]}
                    self.assertNotIn("authorization", names)

    def test_storage_unavailable_a_few_times_still_gives_every_row(self):
        self.emu.add_fault({"method": "GET", "path": storage_path(5), "status": 503, "times": 2})
        self.emu.add_fault({"method": "GET", "path": storage_path(17), "action": "reset", "times": 1})
        # An empty answer for a chunk of rows is no chunk without rows: asked for again.
        self.emu.add_fault({"method": "GET", "path": storage_path(11), "status": 200, "body": "", "times": 1})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assert_rows_match(self.read_all(cursor))
        cursor.close()
        attempts = {}
        for _, chunk, status in self.downloads():
            attempts.setdefault(chunk, []).append(status)
        self.assertEqual(attempts[5], [503, 503, 200])
        self.assertEqual(attempts[17][-1], 200)
        self.assertGreaterEqual(len(attempts[17]), 2)
        self.assertEqual(attempts[11], [200, 200])
        self.assertEqual({len(v) for c, v in attempts.items() if c not in (5, 11, 17)}, {1})

    def test_storage_that_never_recovers_fails_the_fetch_with_the_reason(self):
        # The kernel gives up after its retries (seconds, not a hang). A storage failure is about the
        # transfer, never about SQL: storage that is unavailable or breaks the connection is a
        # communication failure (08S01); data that is refused, missing or corrupt is a general error
        # (HY000), with the storage's answer kept; so is an empty answer for a chunk of rows. The
        # connection goes on either way.
        cases = [
            # name, fault on every download of one chunk, SQLSTATE, part of the message
            ("always unavailable", {"status": 503}, "08S01", "HTTP 503"),
            ("gateway time-out", {"status": 504}, "08S01", "HTTP 504"),
            ("internal error", {"status": 500}, "08S01", "HTTP 500"),
            ("connection reset", {"action": "reset"}, "08S01", "/storage/results/"),
            ("answer that breaks off", {"action": "truncate"}, "08S01", "/storage/results/"),
            ("access denied", {"status": 403, "body": "AccessDenied"}, "HY000", "HTTP 403: AccessDenied"),
            ("missing object", {"status": 404, "body": "NoSuchKey SQLSTATE: 42S02"}, "HY000", "HTTP 404: NoSuchKey"),
            ("corrupt data", {"status": 200, "body": "not an Arrow stream"}, "HY000", "Arrow"),
            ("empty answer", {"status": 200, "body": ""}, "HY000", "came back from storage empty"),
        ]
        for name, rule, sql_state, reason in cases:
            with self.subTest(name):
                self.emu.clear_faults()
                self.emu.clear_journal()
                self.emu.add_fault(dict(rule, method="GET", path=storage_path(4)))
                cursor = self.conn.cursor()
                started = time.monotonic()
                with self.assertRaises(pyodbc.Error) as failure:
                    cursor.execute(QUERY)
                    self.read_all(cursor)
                self.assertLess(time.monotonic() - started, 45)
                self.assertEqual(failure.exception.args[0], sql_state, failure.exception.args)
                text = failure.exception.args[1]
                self.assertIn("Error reading next batch from stream: ", text)
                self.assertIn(reason, text)
                self.assertNotIn("sig=", text)  # the presigned link is a credential
                self.assertGreater(len([c for _, c, _ in self.downloads() if c == 4]), 1)  # retried
                cursor.close()
                self.emu.clear_faults()
                self.assertEqual(self.conn.cursor().execute("SELECT 7").fetchone()[0], 7)

    def test_a_chunk_that_never_arrives_times_out(self):
        # Storage accepts the request and never answers: each attempt ends at the connection's
        # socket time-out, and after the retries the fetch fails instead of waiting for ever.
        self.emu.add_fault({"method": "GET", "path": storage_path(2), "action": "hang"})

        def run_query():
            conn = pyodbc.connect(self.conn_str + ";SocketTimeout=1", autocommit=True)  # no login time-out
            try:
                cursor = conn.cursor()
                cursor.execute(QUERY)
                return conn, cursor
            except pyodbc.Error:
                conn.close()
                raise
        conn, cursor = self.despite_slow_answers(run_query)
        self.addCleanup(conn.close)
        started = time.monotonic()
        with self.assertRaises(pyodbc.Error) as failure:
            self.read_all(cursor)
        self.assertLess(time.monotonic() - started, 19)  # the attempts, not the 20 s overall deadline
        self.assertEqual(failure.exception.args[0], "08S01")  # the link failed on an open connection
        text = failure.exception.args[1]
        self.assertIn("Error reading next batch from stream: ", text)
        self.assertIn("timed out", text)
        self.assertIn("/storage/results/", text)
        self.assertNotIn("sig=", text)  # the link's query string is its credential
        self.assertEqual(len([c for _, c, _ in self.downloads() if c == 2]), 5)
        cursor.close()
        self.emu.clear_faults()
        self.assertEqual(self.despite_slow_answers(lambda: conn.cursor().execute("SELECT 7").fetchone()[0]), 7)

    def test_downloads_wait_for_a_slow_reader(self):
        # MaxChunksInMemory (from the connection string) holds the downloads back: while the
        # reader sits on its first rows only the cap plus the driver's few read-ahead batches are
        # fetched, and nothing more arrives until it reads on.
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual(len(cursor.fetchmany(10)), 10)
        # The downloads are read once the cap's worth of chunks is in (a loaded machine may start
        # them late), and again after a pause in which a driver that ignored the cap would go on.
        give_up = time.monotonic() + 60
        while len({c for _, c, _ in self.downloads()}) < CHUNK_CAP and time.monotonic() < give_up:
            time.sleep(0.01)
        time.sleep(1.0)
        ahead = {c for _, c, _ in self.downloads()}
        time.sleep(0.5)
        self.assertEqual({c for _, c, _ in self.downloads()}, ahead)
        self.assertGreaterEqual(len(ahead), CHUNK_CAP, sorted(ahead))
        self.assertLessEqual(len(ahead), 3 * CHUNK_CAP, sorted(ahead))
        rows = self.read_all(cursor)
        self.assertEqual(rows, self.expected[10:])
        self.assertEqual(len({c for _, c, _ in self.downloads()}), CHUNKS)
        cursor.close()

    def test_closing_a_half_read_result_closes_the_statement_once_and_the_connection_goes_on(self):
        # Slow link pages and storage keep page requests and downloads in flight when the result
        # is closed; the first chunks and the first page (in the execute answer) are not slowed.
        self.emu.add_fault({"method": "GET", "path": CHUNK_PAGE, "action": "delay", "delayMs": 1000})
        self.emu.add_fault({"method": "GET", "path": r"^/storage/results/[^/]+/([3-9]|\d\d)$", "action": "delay",
                            "delayMs": 1000})
        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual([tuple(r) for r in cursor.fetchmany(2500)], self.expected[:2500])
        statement = self.downloads()[0][0]
        cursor.close()
        close = wait_for_statement_delete(self.emu, statement)
        self.emu.clear_faults()
        fetched = self.downloads()
        self.assertLess(len({c for _, c, _ in fetched}), CHUNKS)  # downloads stopped

        cursor = self.conn.cursor()
        cursor.execute(QUERY)
        self.assert_rows_match(self.read_all(cursor))
        cursor.close()
        wait_for_statement_delete(self.emu, next(s for s, _, _ in self.downloads() if s != statement))

        closes = [e for e in self.emu.journal(path=r"/statements/[^/]+$") if e["method"] == "DELETE"]
        ids = [e["path"].rsplit("/", 1)[1] for e in closes]
        self.assertEqual(ids.count(statement), 1, ids)
        self.assertEqual(len(ids), 2, ids)
        # Closed by the cursor's close, before the next statement ran, and nothing of it (no
        # download, no link page) was asked for afterwards.
        executes = [e["seq"] for e in self.emu.journal(path=r"/statements$") if e["method"] == "POST"]
        self.assertEqual(len(executes), 2)
        self.assertLess(close["seq"], executes[1])
        assert_nothing_after_delete(self, self.emu.journal(), statement, close)

    def test_link_page_whose_token_renewal_is_refused_ends_the_fetch_with_that_error(self):
        # OAuth client credentials whose tokens are due for renewal at once: each request asks the
        # identity provider first. Once it refuses, the next link page fails before it is sent;
        # the fetch reports that, instead of waiting for the page for ever.
        identity = lambda settings: self.emu.control("POST", "identity", settings)  # noqa: E731
        identity({"tokenLifetimeSeconds": 40})
        self.addCleanup(identity, {"tokenLifetimeSeconds": 3600, "tokenError": None})
        conn = pyodbc.connect(emulator_connection_string(self.emu, EnableQueryResultDownload="1",
                                                         MaxChunksInMemory=str(CHUNK_CAP), AuthMech="11",
                                                         UID=None, PWD=None, Auth_Flow="1",
                                                         Auth_Client_ID="emulator-client",
                                                         Auth_Client_Secret="emulator-secret"),
                              autocommit=True, timeout=60)
        self.addCleanup(conn.close)
        cursor = conn.cursor()
        cursor.execute(QUERY)
        self.assertEqual([tuple(r) for r in cursor.fetchmany(10)], self.expected[:10])
        identity({"tokenError": {"status": 400, "body": {"error": "invalid_client"}}})
        with self.assertRaises(pyodbc.Error) as failure:
            self.read_all(cursor)
        self.assertIn("invalid_client", failure.exception.args[1])
        cursor.close()

    def test_linked_result_through_iodbc(self):
        sql = "SELECT range AS n, 'r' || range AS t FROM range(20000)"
        result = SETUP.run_client("dm_client", [IODBC, "4", "bound", self.conn_str, sql], driver_manager="iodbc")
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
        calls = sum(1 for key in values if re.fullmatch(r"fetch\d+", key))
        self.assertEqual(values["fetch%d" % calls], "100")
        rows = []
        for call in range(1, calls):
            self.assertEqual(values["fetch%d" % call], "0", call)
            for i in range(int(values["fetch%d_rows" % call])):
                n, t = values["fetch%d_row%d" % (call, i)].split("|")[:2]
                rows.append((int(n), t))
        self.assertEqual(rows, [(n, "r%d" % n) for n in range(20000)])
        self.assertGreater(len({c for _, c, _ in self.downloads()}), 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
