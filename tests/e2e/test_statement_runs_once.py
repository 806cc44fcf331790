"""A statement runs once, whatever happens to the request that starts it, through pyodbc (Debian's,
over unixODBC) against the emulator.

The request that executes a statement is sent again only when the server certainly did not process
it (it answered 429 or 503). When the server received it and no usable answer came
(the connection reset, the answer never came, the answer broke off), the execute fails with a
communication link failure (08S01), or HYT00 when the query time-out ended it, and the INSERT is
applied once: the emulator's statement listing and the table itself show it. A status request, by
contrast, is still tried again after a broken connection.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup  # noqa: E402

SETUP = DriverSetup("runs_once")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import EmulatorCase  # noqa: E402

TABLE = "workspace.main.runs_once"
SOCKET_TIMEOUT = 3  # seconds a request waits for its answer


class StatementRunsOnceTest(EmulatorCase):
    driver_setup = SETUP

    @classmethod
    def prepare_class(cls):
        cls.emu.run_sql("CREATE TABLE %s (tag VARCHAR)" % TABLE)

    def connect(self):
        conn = super().connect(timeout=30, SocketTimeout=str(SOCKET_TIMEOUT))
        # A first statement, so that the execute below goes out on a connection libcurl reuses.
        conn.cursor().execute("SELECT 1").fetchall()
        return conn

    def rows(self, tag):
        return int(self.emu.run_sql("SELECT count(*) FROM %s WHERE tag = '%s'" % (TABLE, tag))["rows"][0][0])

    def test_an_insert_is_applied_once(self):
        post = {"method": "POST", "path": "/statements$", "times": 1}
        cases = [
            # name, fault on the execute request, query time-out, SQLSTATE (None: it succeeds), runs
            ("reset after the server ran it", dict(post, action="reset", after=True), 0, "08S01", 1),
            ("no answer after the server ran it", dict(post, action="hang", after=True), 0, "08S01", 1),
            ("answer that breaks off", dict(post, action="truncate"), 0, "08S01", 1),
            ("query time-out while no answer comes", dict(post, action="hang", after=True), 1, "HYT00", 1),
            ("HTTP 500 is not known to be unprocessed", dict(post, status=500), 0, "HY000", 0),
            ("HTTP 503 with Retry-After was not processed", dict(post, status=503, retryAfter=1), 0, None, 1),
            ("HTTP 503 without Retry-After was not processed", dict(post, status=503), 0, None, 1),
            ("HTTP 429 was not processed", dict(post, status=429, retryAfter=1), 0, None, 1),
        ]
        for number, (name, fault, query_timeout, state, runs) in enumerate(cases):
            with self.subTest(name):
                tag = "case%d" % number
                sql = "INSERT INTO %s VALUES ('%s')" % (TABLE, tag)
                conn = self.connect()
                conn.timeout = query_timeout
                self.emu.add_fault(dict(fault, bodyMatch=tag))
                started = time.monotonic()
                cursor = conn.cursor()
                if state is None:
                    cursor.execute(sql)
                else:
                    with self.assertRaises(pyodbc.Error) as caught:
                        cursor.execute(sql)
                    self.assertEqual(caught.exception.args[0], state, caught.exception.args)
                if state == "HYT00":
                    # The abandoned request ends on its own time-out; a repeat would come a backoff later.
                    time.sleep(max(0.0, started + SOCKET_TIMEOUT + 5 - time.monotonic()))
                self.assertEqual(len(self.emu.statements(sql)), runs)
                self.assertEqual(self.rows(tag), runs)
                posts = [e for e in self.emu.journal(path="/statements$") if e["method"] == "POST" and tag in e["body"]]
                self.assertEqual(len(posts), 1 if state is not None else 2)
                # The connection still works.
                self.assertEqual(conn.cursor().execute("SELECT 2").fetchall()[0][0], 2)

    def test_status_requests_are_still_tried_again(self):
        conn = self.connect()
        sql = "SELECT 3 AS polled"
        self.emu.script_statement({"match": "AS polled", "runningMs": 1500})
        self.emu.configure(defaultWaitSeconds=0)
        self.emu.add_fault({"method": "GET", "path": "/statements/[^/]+$", "action": "reset", "times": 1})
        try:
            self.assertEqual(conn.cursor().execute(sql).fetchall()[0][0], 3)
        finally:
            self.emu.reset()
        self.assertEqual(len(self.emu.statements(sql)), 1)


if __name__ == "__main__":
    unittest.main()
