"""Failures in the class ODBC gives them, end to end through unixODBC against the emulator.

- Result data that is corrupt, missing or refused fails with HY000, never with the truncation warning
  01004; a storage link that breaks in the middle of a fetch is a communication link failure (08S01).
- Connect failures: 08001 (28000 for refused credentials, HY024 for a key value that cannot be used);
  a catalog or schema the server does not know connects with a warning that names what is in effect,
  and SQL_DATABASE_NAME answers the catalog really in use.
- A link result whose first chunk has no rows opens and reads every row.
- A cancel or a query time-out that comes while the first request is still unanswered reaches the
  server once its statement id arrives (checked in the emulator's journal and statement listing).

The C client (tests/e2e/clients/dm_client.c) prints every diagnostic record of a failed connect,
execute or fetch; pyodbc drives the cancel from a second thread.
"""
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("errors")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)
from support.e2e_case import RESET, EmulatorCase  # noqa: E402
from support.journal import requests  # noqa: E402
from support.waiting import wait_for  # noqa: E402

UNIXODBC = "libodbc.so.2"
SQL_ERROR, SQL_SUCCESS_WITH_INFO = "-1", "1"
# Anything above 1 KiB comes back as links, 500 rows to a chunk.
LINKS = {"inlineMaxBytes": 1024, "rowsPerChunk": 500}
LINKED = "SELECT id, label FROM samples.bench.generate_rows(2000) ORDER BY id"
STORAGE_CHUNK_1 = r"^/storage/results/[^/]+/1$"


def parse(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


def records(values, prefix):
    """(SQLSTATE, message) of every diagnostic record the client printed under `prefix`."""
    found = []
    while "%s%d_state" % (prefix, len(found) + 1) in values:
        n = len(found) + 1
        found.append((values["%s%d_state" % (prefix, n)], values["%s%d_message" % (prefix, n)]))
    return found


class ErrorClassesTest(EmulatorCase):
    driver_setup = SETUP
    each_test = RESET

    def client(self, sql, **keys):
        result = SETUP.run_client("dm_client", [UNIXODBC, "2", "query", emulator_connection_string(self.emu, **keys),
                                                sql])
        return parse(result.stdout), result.stdout + result.stderr

    def test_failed_result_data_is_an_error_class(self):
        cases = [
            # name, settings, script, fault, connection keys, sql, where it fails, SQLSTATE, message part
            ("corrupt inline Arrow", {}, {"match": "AS broken", "corruptChunks": [0]}, None, {},
             "SELECT 1 AS broken", "exec", "HY000", "Failed to parse inline Arrow data"),
            ("corrupt link chunk", LINKS, {"match": "generate_rows", "corruptChunks": [1]}, None, {},
             LINKED, "fetch", "HY000", "Failed to create Arrow IPC reader"),
            ("no link for a chunk", dict(LINKS, omitLinks=[1]), None, None, {},
             LINKED, "fetch", "HY000", "no download link for result chunk 1"),
            ("link result with downloads off", LINKS, None, None, {"EnableQueryResultDownload": "0"},
             LINKED, "exec", "HY000", "cloud-storage result links"),
            ("storage connection reset mid-fetch", LINKS, None,
             {"method": "GET", "path": STORAGE_CHUNK_1, "action": "reset"}, {},
             LINKED, "fetch", "08S01", "Error reading next batch from stream"),
        ]
        for name, settings, script, fault, keys, sql, where, state, text in cases:
            with self.subTest(name):
                self.emu.reset()
                self.emu.configure(settings)
                if script:
                    self.emu.script_statement(script)
                if fault:
                    self.emu.add_fault(fault)
                values, output = self.client(sql, **keys)
                found = records(values, "stmt_diag" if where == "exec" else "fetch_diag")
                self.assertEqual(values.get("exec" if where == "exec" else "fetch_end"), SQL_ERROR, output)
                self.assertTrue(found, output)
                self.assertEqual(found[0][0], state, output)
                self.assertIn(text, found[0][1])
                self.assertNotIn("01004", [s for s, _ in found], output)

    def test_connect_failures_and_unknown_names(self):
        cases = [
            # name, connection keys, connect result, SQLSTATE, message part, catalog in effect
            ("no such warehouse", {"HTTPPath": "/sql/1.0/warehouses/nope"}, SQL_ERROR, "08001",
             "Warehouse nope does not exist", None),
            ("refused token", {"PWD": "not-the-token"}, SQL_ERROR, "28000", "Invalid access token", None),
            ("port that is no number", {"Port": "abc"}, SQL_ERROR, "HY024", "'Port'", None),
            ("nothing listening", {"Port": "1", "RateLimitRetry": "0"}, SQL_ERROR, "08001", "kernel_session_open",
             None),
            ("unknown catalog", {"Catalog": "nope"}, SQL_SUCCESS_WITH_INFO, "01000",
             "Catalog 'nope' could not be used; the session stays in catalog 'workspace'", "workspace"),
            ("unknown schema", {"Catalog": "samples", "Schema": "nope"}, SQL_SUCCESS_WITH_INFO, "01000",
             "Schema 'nope' could not be used; the session stays in schema 'main'", "samples"),
        ]
        for name, keys, rc, state, text, catalog in cases:
            with self.subTest(name):
                values, output = self.client("SELECT current_database()", **keys)
                self.assertEqual(values["connect"], rc, output)
                found = records(values, "diag" if rc == SQL_ERROR else "connect_diag")
                self.assertTrue(found, output)
                self.assertEqual(found[0][0], state, output)
                self.assertIn(text, found[0][1])
                self.assertNotIn("not-the-token", output)
                if catalog:
                    self.assertIn("SQLSTATE: 42704", found[0][1])  # the server's own message
                    self.assertEqual(values["database_name"], catalog, output)
                    self.assertEqual(values["row1_col1"], catalog, output)  # where queries really run

    def test_link_result_whose_first_chunk_has_no_rows(self):
        truth = [(int(r[0]), r[1]) for r in self.emu.run_sql(LINKED)["rows"]]
        cases = [("schema only", None), ("empty body", {"path": r"^/storage/results/[^/]+/0$", "status": 200,
                                                         "body": ""})]
        for name, fault in cases:
            with self.subTest(name):
                self.emu.reset()
                self.emu.configure(LINKS)
                self.emu.script_statement({"match": "generate_rows", "emptyFirstChunk": True})
                if fault:
                    self.emu.add_fault(fault)
                conn = self.connect()
                cursor = conn.cursor()
                cursor.execute(LINKED)
                self.assertEqual([d[0] for d in cursor.description], ["id", "label"])
                self.assertEqual([(int(r[0]), r[1]) for r in cursor.fetchall()], truth)
                downloaded = {e["path"].rsplit("/", 1)[1] for e in self.emu.journal(path=r"^/storage/results/")}
                self.assertEqual(downloaded, {"0", "1", "2", "3", "4"})  # the empty chunk and four of rows

    def test_cancel_or_time_out_before_the_first_answer_reaches_the_server(self):
        cases = [("cancel", "SELECT SLEEP(120)", "HY008"), ("query time-out", "SELECT SLEEP(121)", "HYT00")]
        for name, sql, state in cases:
            with self.subTest(name):
                self.emu.reset()
                # The first answer comes only after 3 s, long after the cancel or the time-out.
                self.emu.configure(defaultWaitSeconds=3)
                conn = self.connect()
                if name == "query time-out":
                    conn.timeout = 1
                cursor = conn.cursor()
                canceller = threading.Timer(1.0, cursor.cancel)
                if name == "cancel":
                    canceller.start()
                started = time.monotonic()
                with self.assertRaises(pyodbc.Error) as caught:
                    cursor.execute(sql)
                if name == "cancel":
                    canceller.join()
                self.assertEqual(caught.exception.args[0], state, caught.exception.args)
                self.assertLess(time.monotonic() - started, 60)  # not the two minutes of the statement
                statement_id = self.wait_for_cancel_and_close(sql)
                self.assertNotIn(self.emu.statements(sql)[0]["state"], ("PENDING", "RUNNING", "SUCCEEDED"))
                posts = [e for e in self.emu.journal(path="/statements$") if e["method"] == "POST"
                         and sql in e["body"]]
                cancels = self.emu.journal(path="/statements/%s/cancel$" % statement_id)
                self.assertEqual(len(posts), 1)
                self.assertLess(posts[0]["seq"], cancels[0]["seq"])

    def wait_for_cancel_and_close(self, sql):
        """The id of the one server statement of `sql` once its cancel and its close were received.
        The bound only ends a failing run, so it leaves room for a loaded machine."""
        def closed():
            listed = self.emu.statements(sql)
            if len(listed) == 1:
                statement_id = listed[0]["statement_id"]
                if (self.emu.journal(path="/statements/%s/cancel$" % re.escape(statement_id))
                        and requests(self.emu, "DELETE", "/statements/%s$" % re.escape(statement_id))):
                    return statement_id
        return wait_for("the cancel and close of %r" % sql, closed, 120)


if __name__ == "__main__":
    unittest.main()
