"""Driver connection and statement execution end to end: unixODBC and pyodbc load the built driver,
which opens a kernel session on the local emulator with a personal access token.

Covers connecting by connection string and by DSN, the initial catalog and schema (USE statements),
wrong tokens and unreachable hosts, failing statements and their SQLSTATEs, bound parameters as the
service receives them, the query time-out, SQLCancel of a synchronous and of an asynchronous
execution (checked in the emulator's statement list), asynchronous polling, SQLGetInfo answers, and
prepared-statement metadata by DESCRIBE QUERY. Cases that need parts of the driver built elsewhere
(result sets, result metadata, reading result rows) skip with the reason while those are missing.
"""
import ctypes
import datetime
import decimal
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_dsn_entries  # noqa: E402

SETUP = DriverSetup("driver-exec")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)

from support.e2e_case import EmulatorCase  # noqa: E402
from support.journal import executed_sql, journal_mark, posted_statements  # noqa: E402
from support.raw_odbc import SQL_NTS, SQL_STILL_EXECUTING, SQL_SUCCESS, OdbcError, wide  # noqa: E402
from support.waiting import wait_for  # noqa: E402

# ---- fixtures ----

NOT_BUILT = "not available in this build of the driver"
SQL_C_SLONG, SQL_INTEGER = -16, 4
SQL_PARAM_ARRAY_ROW_COUNTS, SQL_PARC_NO_BATCH = 153, 2


class EmulatorTestCase(EmulatorCase):
    driver_setup = SETUP
    # Answer statement submissions at once (PENDING), so a cancel always finds a server statement id.
    emulator_settings = {"defaultWaitSeconds": 0}

    def skip_if_results_unreadable(self, conn):
        """Reading result rows needs the kernel's result readers and the driver's result sets."""
        try:
            conn.cursor().execute("SELECT 1").fetchall()
        except pyodbc.Error as e:
            self.skipTest("result rows cannot be read yet: %s" % e)


class ConnectTest(EmulatorTestCase):
    def test_connection_string_and_info_answers(self):
        conn = self.connect()
        self.assertEqual(conn.getinfo(pyodbc.SQL_DRIVER_NAME), "Quorvantel ODBC Driver")
        self.assertEqual(conn.getinfo(pyodbc.SQL_DRIVER_VER), "00.09.0000")
        self.assertEqual(conn.getinfo(pyodbc.SQL_DBMS_NAME), "Quorvantel SQL")
        self.assertEqual(conn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), "`")
        self.assertEqual(conn.getinfo(pyodbc.SQL_CATALOG_TERM), "catalog")
        self.assertEqual(conn.getinfo(pyodbc.SQL_SCHEMA_TERM), "schema")
        self.assertEqual(conn.getinfo(pyodbc.SQL_SEARCH_PATTERN_ESCAPE), "\\")
        self.assertEqual(conn.getinfo(pyodbc.SQL_MAX_COLUMN_NAME_LEN), 767)

    def test_dsn_with_catalog_and_schema_sends_use_statements(self):
        entries = emulator_dsn_entries(self.emu)
        entries.update(Catalog="workspace", Schema="main")
        SETUP.add_dsn("qv_exec", **entries)
        mark = journal_mark(self.emu)
        conn = pyodbc.connect("DSN=qv_exec", autocommit=True)
        self.addCleanup(conn.close)
        self.assertEqual(executed_sql(self.emu, mark)[:2], ["USE CATALOG `workspace`", "USE SCHEMA `main`"])

    def test_missing_catalog_only_warns(self):
        mark = journal_mark(self.emu)
        self.connect(Catalog="no_such_catalog")
        self.assertEqual(executed_sql(self.emu, mark)[:1], ["USE CATALOG `no_such_catalog`"])

    def test_wrong_token_is_28000_with_the_service_message(self):
        with self.assertRaises(pyodbc.Error) as caught:
            pyodbc.connect(self.connection_string(PWD="not-the-token"))
        state, message = caught.exception.args[0], caught.exception.args[1]
        self.assertEqual(state, "28000")
        self.assertIn("Invalid access token", message)
        self.assertNotIn("not-the-token", message)

    def test_unreachable_host_is_a_communication_link_error(self):
        started = time.time()
        with self.assertRaises(pyodbc.Error) as caught:
            pyodbc.connect(self.connection_string(Port="1", RateLimitRetry="0"))
        self.assertEqual(caught.exception.args[0], "08001")
        self.assertIn("kernel_session_open", caught.exception.args[1])
        self.assertLess(time.time() - started, 30)

    def test_missing_keys_name_what_is_missing(self):
        with self.assertRaises(pyodbc.Error) as caught:
            pyodbc.connect("Driver=Quorvantel;Host=127.0.0.1;SSL=0")
        self.assertIn("httppath", caught.exception.args[1].lower())


class ExecutionTest(EmulatorTestCase):
    def test_failing_statement_maps_the_server_state(self):
        cursor = self.connect().cursor()
        with self.assertRaises(pyodbc.Error) as caught:
            cursor.execute("SELECT * FROM no_such_table")
        self.assertEqual(caught.exception.args[0], "42S02")
        self.assertIn("no_such_table", caught.exception.args[1])

    def test_ddl_statement_without_result_columns(self):
        cursor = self.connect().cursor()
        cursor.execute("CREATE TABLE exec_ddl (a INT)")
        self.assertEqual(cursor.rowcount, -1)
        self.assertIsNone(cursor.description)

    def test_parameters_reach_the_service_as_typed_literals(self):
        cursor = self.connect().cursor()
        values = [5, 2 ** 40, "h\u00e9llo", 1.5, None, True, decimal.Decimal("123.45"), datetime.date(2024, 2, 29)]
        sql = "SELECT * FROM no_such_table WHERE " + " AND ".join("c%d = ?" % i for i in range(len(values)))
        mark = journal_mark(self.emu)
        with self.assertRaises(pyodbc.Error):
            cursor.execute(sql, *values)
        posted = posted_statements(self.emu, mark)
        self.assertEqual(posted[-1]["parameters"], [
            {"ordinal": 1, "type": "INT", "value": "5"},
            {"ordinal": 2, "type": "BIGINT", "value": "1099511627776"},
            {"ordinal": 3, "type": "STRING", "value": "h\u00e9llo"},
            {"ordinal": 4, "type": "DOUBLE", "value": "1.5"},
            {"ordinal": 5, "type": "VOID", "value": None},
            {"ordinal": 6, "type": "BOOLEAN", "value": "true"},
            {"ordinal": 7, "type": "DECIMAL(5,2)", "value": "123.45"},
            {"ordinal": 8, "type": "DATE", "value": "2024-02-29"},
        ])

    def test_parameters_round_trip_through_a_select(self):
        conn = self.connect()
        self.skip_if_results_unreadable(conn)
        values = [5, 2 ** 40, "h\u00e9llo", 1.5, None, True, decimal.Decimal("-123.45"), datetime.date(2024, 2, 29),
                  datetime.datetime(2024, 1, 2, 3, 4, 5)]
        row = conn.cursor().execute("SELECT " + ", ".join("?" for _ in values), *values).fetchone()
        self.assertEqual(list(row), values)

    def test_c_types_pyodbc_does_not_bind(self):
        class Numeric(ctypes.Structure):
            _fields_ = [("precision", ctypes.c_ubyte), ("scale", ctypes.c_byte), ("sign", ctypes.c_ubyte),
                        ("val", ctypes.c_ubyte * 16)]

        class Timestamp(ctypes.Structure):
            _fields_ = [("year", ctypes.c_short), ("month", ctypes.c_ushort), ("day", ctypes.c_ushort),
                        ("hour", ctypes.c_ushort), ("minute", ctypes.c_ushort), ("second", ctypes.c_ushort),
                        ("fraction", ctypes.c_uint)]

        numeric = Numeric(10, 2, 0)
        numeric.val[0], numeric.val[1] = 12345 & 0xFF, 12345 >> 8
        raw = self.raw()
        raw.bind_parameter(1, 2, 2, numeric)                                   # SQL_C_NUMERIC as SQL_NUMERIC
        raw.bind_parameter(2, 7, 7, ctypes.c_float(0.1))                       # SQL_C_FLOAT as SQL_REAL
        raw.bind_parameter(3, -28, 5, ctypes.c_ubyte(200))                     # SQL_C_UTINYINT as SQL_SMALLINT
        raw.bind_parameter(4, 93, 93, Timestamp(2024, 1, 2, 3, 4, 5, 123456789))  # SQL_C_TYPE_TIMESTAMP
        raw.bind_parameter(5, 1, 3, ctypes.create_string_buffer(b"123.456"), 10, 2, indicator=SQL_NTS)
        raw.bind_parameter(6, 4, 4, None, indicator=-1)                        # SQL_NULL_DATA
        mark = journal_mark(self.emu)
        raw.exec_direct("SELECT ?, ?, ?, ?, ?, ?")
        posted = posted_statements(self.emu, mark)
        self.assertEqual(posted[-1]["parameters"], [
            {"ordinal": 1, "type": "DECIMAL(10,2)", "value": "-123.45"},
            {"ordinal": 2, "type": "FLOAT", "value": "0.100000001"},
            {"ordinal": 3, "type": "SMALLINT", "value": "200"},
            {"ordinal": 4, "type": "TIMESTAMP", "value": "2024-01-02 03:04:05.123456"},
            {"ordinal": 5, "type": "DECIMAL(6,3)", "value": "123.456"},
            {"ordinal": 6, "type": "VOID", "value": None},
        ])

    def test_binary_parameters_are_refused_before_anything_runs(self):
        cursor = self.connect().cursor()
        mark = journal_mark(self.emu)
        with self.assertRaises(pyodbc.Error) as caught:
            cursor.execute("SELECT ?", b"\x01\x02")
        self.assertEqual(caught.exception.args[0], "HYC00")
        self.assertIn("Parameter 1: BINARY parameters are not supported by the server", caught.exception.args[1])
        self.assertEqual(executed_sql(self.emu, mark), [])

    def test_dml_row_count(self):
        cursor = self.connect().cursor()
        cursor.execute("CREATE TABLE exec_dml (a INT, b VARCHAR)")
        cursor.execute("INSERT INTO exec_dml VALUES (?, ?), (?, ?), (?, ?)", 1, "x", 2, None, 3, "z")
        self.assertEqual(cursor.rowcount, 3)
        self.assertIsNone(cursor.description)  # a DML count, not a result set
        cursor.execute("UPDATE exec_dml SET b = 'y' WHERE a >= ?", 2)
        self.assertEqual(cursor.rowcount, 2)

    def test_parameter_array_row_count_is_the_sum_of_its_rows(self):
        self.connect().cursor().execute("CREATE TABLE exec_array (a INT)")
        raw = self.raw()
        self.assertEqual(raw.get_info_u32(SQL_PARAM_ARRAY_ROW_COUNTS), SQL_PARC_NO_BATCH)
        inserted = (ctypes.c_int * 5)(*range(5))
        raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, inserted)
        raw.exec_direct("INSERT INTO exec_array VALUES (?)")
        self.assertEqual(raw.row_count(), 5)
        bounds = (ctypes.c_int * 2)(3, 0)
        raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, bounds)
        raw.exec_direct("UPDATE exec_array SET a = a WHERE a >= ?")
        self.assertEqual(raw.row_count(), 2 + 5)

    def test_select_rows(self):
        conn = self.connect()
        self.skip_if_results_unreadable(conn)
        cursor = conn.cursor()
        cursor.execute("CREATE TABLE exec_select (a INT, b VARCHAR)")
        cursor.execute("INSERT INTO exec_select VALUES (1, 'x'), (2, NULL)")
        rows = cursor.execute("SELECT a, b FROM exec_select ORDER BY a").fetchall()
        self.assertEqual([tuple(row) for row in rows], [(1, "x"), (2, None)])  # pyodbc rows never equal tuples

    def test_prepared_statement_is_described_before_execution(self):
        raw = self.raw()
        mark = journal_mark(self.emu)
        raw.prepare("SELECT 1 AS one, 'x' AS two WHERE 1 = ?")
        self.assertEqual(executed_sql(self.emu, mark), [])  # preparing sends nothing
        try:
            count = raw.num_result_cols()
        except OdbcError as e:
            if NOT_BUILT not in e.message:
                raise
            count = None
        self.assertEqual(executed_sql(self.emu, mark), ["DESCRIBE QUERY SELECT 1 AS one, 'x' AS two WHERE 1 = '?'"])
        raw.num_result_cols()
        self.assertEqual(len(executed_sql(self.emu, mark)), 1)  # described once per prepare
        self.skip_if_results_unreadable(self.connect())  # the DESCRIBE answer is itself a result
        self.assertEqual(count, 2)
        self.assertEqual(raw.describe_col(1)[0], "one")
        self.assertEqual(raw.describe_col(2)[0], "two")


class ClosingTest(EmulatorTestCase):
    def statement_deletes(self, since):
        return [e for e in self.emu.journal(since=since) if e["method"] == "DELETE" and "/statements/" in e["path"]]

    def test_disconnect_with_an_open_cursor_closes_the_statement_before_the_session(self):
        # Small chunks, so that the rows read ahead stop far from the end of the result and the
        # statement is still open on the server.
        self.emu.configure(rowsPerChunk=1000)
        self.addCleanup(self.emu.configure, rowsPerChunk=65536)
        conn = pyodbc.connect(self.connection_string(), autocommit=True)
        self.skip_if_results_unreadable(conn)
        cursor = conn.cursor()
        cursor.execute("SELECT * FROM range(200000)")
        self.assertEqual(cursor.fetchone()[0], 0)
        mark = journal_mark(self.emu)
        conn.close()  # the cursor is still open
        entries = self.emu.journal(since=mark)
        session_deletes = [e for e in entries if e["method"] == "DELETE" and "/sessions/" in e["path"]]
        statement_deletes = self.statement_deletes(mark)
        self.assertEqual(len(session_deletes), 1)
        self.assertTrue(statement_deletes)
        self.assertEqual([e["status"] for e in statement_deletes], [200] * len(statement_deletes))
        self.assertLess(max(e["seq"] for e in statement_deletes), session_deletes[0]["seq"])

    def test_a_failed_statement_is_closed_and_never_cancelled(self):
        conn = pyodbc.connect(self.connection_string(), autocommit=True)
        mark = journal_mark(self.emu)
        with self.assertRaises(pyodbc.Error):
            conn.cursor().execute("SELECT * FROM no_such_table")
        conn.close()  # a cancel would have gone out at the failure, before the session's delete
        self.assertEqual(len(self.statement_deletes(mark)), 1)
        self.assertEqual(self.emu.journal(since=mark, path="/cancel$"), [])


class TimeoutAndCancelTest(EmulatorTestCase):
    # Bounds only a failing wait: a passing one ends as soon as the server has what it waits for,
    # however loaded the machine is.
    SERVER_WAIT_SECONDS = 120

    def wait_for_server(self, probe, failure):
        """The first truthy result of `probe`, polled until SERVER_WAIT_SECONDS have passed."""
        try:
            return wait_for("the server's answer", probe, self.SERVER_WAIT_SECONDS)
        except AssertionError:
            self.fail(failure())

    def assert_cancelled_on_server(self, text):
        # The driver sends the cancel of a timed-out statement in the background, after the call
        # has returned HYT00: it may reach the server a while later.
        def cancels():
            ids = [s["statement_id"] for s in self.emu.statements(text)]
            return [e for e in self.emu.journal(path="/cancel$") if any(i in e["path"] for i in ids)]
        self.wait_for_server(cancels, lambda: "no cancel request for %r" % text)
        self.assert_not_running(text)

    def assert_not_running(self, text):
        def ended():
            states = [s["state"] for s in self.emu.statements(text)]
            return states if states and all(state not in ("PENDING", "RUNNING") for state in states) else None
        return self.wait_for_server(
            ended, lambda: "server statement %r still running: %r" % (text, self.emu.statements(text)))

    def test_query_timeout_expires_as_hyt00(self):
        sql = "SELECT SLEEP(120)"
        conn = self.connect()
        conn.timeout = 1
        started = time.monotonic()
        with self.assertRaises(pyodbc.Error) as caught:
            conn.cursor().execute(sql)
        self.assertEqual(caught.exception.args[0], "HYT00")
        # The time-out ends the call, not the statement: that would take 120 s.
        self.assertLess(time.monotonic() - started, 60)
        self.assert_cancelled_on_server(sql)

    def test_sqlcancel_from_another_thread_ends_a_running_execution(self):
        cursor = self.connect().cursor()
        sql = "SELECT SLEEP(121)"
        cancelled_at = []

        def cancel_when_running():
            self.wait_for_server(lambda: any(s["state"] == "RUNNING" for s in self.emu.statements(sql)),
                                 lambda: "server statement %r never ran" % sql)
            cancelled_at.append(time.monotonic())
            cursor.cancel()

        canceller = threading.Thread(target=cancel_when_running)
        canceller.start()
        with self.assertRaises(pyodbc.Error) as caught:
            cursor.execute(sql)
        ended = time.monotonic()
        canceller.join()
        self.assertEqual(caught.exception.args[0], "HY008")
        # The cancel ends the call, not the statement: that would take 121 s.
        self.assertLess(ended - cancelled_at[0], 60)
        self.assert_cancelled_on_server(sql)

    def test_async_execution_polls_to_completion(self):
        self.emu.script_statement({"match": "CREATE TABLE exec_async", "pendingMs": 200, "runningMs": 300})
        raw = self.raw()
        raw.enable_async()
        rc, polls = raw.poll_until_done("CREATE TABLE exec_async (a INT)")
        self.assertEqual(rc, SQL_SUCCESS)
        self.assertGreater(polls, 0)
        self.assertEqual(self.emu.statements("CREATE TABLE exec_async (a INT)")[0]["state"], "SUCCEEDED")

    def test_sqlcancel_of_an_async_execution(self):
        sql = "SELECT SLEEP(122)"
        raw = self.raw()
        raw.enable_async()
        text = wide(sql)
        self.assertEqual(raw.exec_direct(sql, keep=text), SQL_STILL_EXECUTING)
        self.assertEqual(raw.cancel(), SQL_SUCCESS)
        with self.assertRaises(OdbcError) as caught:
            # Only the cancel ends the statement before its 122 s; the poll raises once it has.
            self.wait_for_server(lambda: raw.exec_direct(sql, keep=text) != SQL_STILL_EXECUTING,
                                 lambda: "the cancelled execution never ended")
        self.assertEqual(caught.exception.state, "HY008")
        self.assert_cancelled_on_server(sql)


if __name__ == "__main__":
    unittest.main(verbosity=2)
