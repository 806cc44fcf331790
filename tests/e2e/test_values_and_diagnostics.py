"""No wrong value reported as success, and no failure without its reason, end to end through unixODBC
(pyodbc and direct calls with ctypes) and, for calls a driver manager checks itself, the driver loaded
without one (tests/e2e/clients/direct_client.c).

- A NULL fetched into a column bound without an indicator fails its row with 22002 (native error
  1000200, SQL_DIAG_ROW_NUMBER naming the row): a rowset of one row fails the fetch, a longer one
  marks the row SQL_ROW_ERROR and delivers the others; asynchronous fetches and catalog results alike.
- A text parameter whose length covers a NUL character with text after it is refused, naming the
  parameter, before anything reaches the service; nothing is stored cut. So are SQL text, catalog name
  and cursor name arguments with one. NULs with nothing but NULs after them are a terminator that the
  length counts, and are dropped.
- A query with a parameter array is refused before it runs (SQL_PARAM_ARRAY_SELECTS is
  SQL_PAS_NO_SELECT), whatever its first keyword; one that only its answer shows to be a query reports
  the row that ran as run.
- Wide output into a short buffer is cut between characters, never inside a surrogate pair.
- SQL_DIAG_ROW_COUNT gives what SQLRowCount gives.
- Calls refused on handles that exist leave their reason on the handle.
"""
import ctypes
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, driver_library  # noqa: E402

SETUP = DriverSetup("values")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)
from support.e2e_case import EmulatorCase  # noqa: E402
from support.journal import executed_sql, journal_mark  # noqa: E402

from support.raw_odbc import (SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_STATUS_PTR, SQL_ERROR, SQL_NO_DATA,  # noqa: E402
                              SQL_STILL_EXECUTING, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, OdbcError,
                              _odbc, wide)

SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_INTEGER, SQL_VARCHAR, SQL_WVARCHAR = 1, -8, -16, 4, 12, -9
SQL_ROW_SUCCESS, SQL_ROW_ERROR = 0, 5
SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_PARAMS_PROCESSED_PTR = 20, 21
SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED = 0, 7
SQL_DESC_NAME = 1011
SQL_PARAM_ARRAY_SELECTS, SQL_PAS_NO_SELECT = 154, 3
# 1, NULL, 3, NULL in this order.
ALTERNATE_NULLS = "SELECT CASE WHEN x % 2 = 0 THEN CAST(x + 1 AS INT) END AS a FROM range(4) AS t(x) ORDER BY x"
NULL_WITHOUT_INDICATOR = ("22002", 1000200, "Indicator variable required but not supplied")


def parse(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


class ValuesTest(EmulatorCase):
    driver_setup = SETUP

    def inserts_since(self, mark):
        """The INSERT statements submitted to the service since the journal mark."""
        return [sql for sql in executed_sql(self.emu, mark) if sql.startswith("INSERT")]

    def assert_null_without_indicator(self, records, rows):
        self.assertEqual([(state, native, message.rsplit(") ", 1)[-1], row) for state, native, message, row in records],
                         [NULL_WITHOUT_INDICATOR + (row,) for row in rows])

    # ---- a NULL into a column bound without an indicator ----

    def test_null_without_indicator_fails_its_row_in_rowsets_of_one(self):
        raw = self.raw()
        raw.exec_direct(ALTERNATE_NULLS)
        value = ctypes.c_int(-5)
        raw.bind_col(1, SQL_C_SLONG, ctypes.byref(value), 4)
        seen = []
        for _ in range(5):
            rc = raw.fetch_rc()
            seen.append((rc, value.value if rc == SQL_SUCCESS else None))
            if rc == SQL_ERROR:
                self.assert_null_without_indicator(raw.diag_records(), [1])
        # Before, the NULL rows answered SQL_SUCCESS with the previous row's value: 1, 3, 3, 3.
        self.assertEqual(seen, [(SQL_SUCCESS, 1), (SQL_ERROR, None), (SQL_SUCCESS, 3), (SQL_ERROR, None),
                                (SQL_NO_DATA, None)])

    def fetch_rowset_of_four(self, raw, asynchronous=False):
        values = (ctypes.c_int * 4)(-5, -5, -5, -5)
        statuses = (ctypes.c_ushort * 4)()
        raw.set_stmt_attr(SQL_ATTR_ROW_ARRAY_SIZE, 4)
        raw.stmt_call(_odbc.SQLSetStmtAttrW(raw.stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0))
        if asynchronous:
            raw.enable_async()
            raw.poll_until_done(ALTERNATE_NULLS)
        else:
            raw.exec_direct(ALTERNATE_NULLS)
        raw.bind_col(1, SQL_C_SLONG, values, 4)
        rc = raw.fetch_rc()
        deadline = time.time() + 120  # only ends a failing run
        while rc == SQL_STILL_EXECUTING and time.time() < deadline:
            time.sleep(0.01)
            rc = raw.fetch_rc()
        return rc, list(values), list(statuses)

    def test_null_without_indicator_marks_its_row_in_a_longer_rowset(self):
        for asynchronous in (False, True):
            with self.subTest(asynchronous=asynchronous):
                raw = self.raw()
                rc, values, statuses = self.fetch_rowset_of_four(raw, asynchronous)
                self.assertEqual(rc, SQL_SUCCESS_WITH_INFO)
                self.assertEqual(statuses, [SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS, SQL_ROW_ERROR])
                self.assertEqual((values[0], values[2]), (1, 3))
                self.assert_null_without_indicator(raw.diag_records(), [2, 4])

    def test_null_with_an_indicator_and_sqlgetdata(self):
        raw = self.raw()
        raw.exec_direct(ALTERNATE_NULLS)
        value = ctypes.c_int(-5)
        indicator = ctypes.c_long(0)
        raw.bind_col(1, SQL_C_SLONG, ctypes.byref(value), 4, ctypes.byref(indicator))
        self.assertEqual(raw.fetch_rc(), SQL_SUCCESS)
        self.assertEqual(raw.fetch_rc(), SQL_SUCCESS)
        self.assertEqual(indicator.value, -1)
        # Unbound, SQLGetData without an indicator refuses the NULL as before.
        raw.bind_col(1, SQL_C_SLONG, None, 0)
        self.assertEqual(raw.fetch_rc(), SQL_SUCCESS)
        self.assertEqual(raw.fetch_rc(), SQL_SUCCESS)
        self.assertEqual(_odbc.SQLGetData(raw.stmt, 1, SQL_C_SLONG, ctypes.byref(value), ctypes.c_long(4), None),
                         SQL_ERROR)
        self.assert_null_without_indicator(raw.diag_records(), [-1])

    def test_null_without_indicator_in_a_catalog_result(self):
        raw = self.raw()
        raw.catalog("SQLGetTypeInfoW", SQL_INTEGER)  # LITERAL_PREFIX (column 4) is NULL for numbers
        prefix = ctypes.create_string_buffer(b"kept", 16)
        raw.bind_col(4, SQL_C_CHAR, prefix, 16)
        self.assertEqual(raw.fetch_rc(), SQL_ERROR)
        self.assert_null_without_indicator(raw.diag_records(), [1])

    # ---- a NUL inside a text parameter ----

    def test_text_parameter_with_a_nul_is_refused_before_anything_is_sent(self):
        conn = self.connect()
        conn.cursor().execute("CREATE TABLE nul_text (s STRING)")
        raw = self.raw()
        raw.prepare("INSERT INTO nul_text VALUES (?)")
        for c_type, sql_type, data in ((SQL_C_CHAR, SQL_VARCHAR, b"AB\0CD"), (SQL_C_CHAR, SQL_VARCHAR, b"\0\1\xffAB"),
                                       (SQL_C_WCHAR, SQL_WVARCHAR, "AB\0CD".encode("utf-16-le"))):
            with self.subTest(c_type=c_type, data=data):
                value = ctypes.create_string_buffer(data, len(data))
                length = ctypes.c_long(len(data))
                raw.stmt_call(_odbc.SQLBindParameter(raw.stmt, 1, 1, c_type, sql_type, ctypes.c_ulong(10), 0, value,
                                                     ctypes.c_long(len(data)), ctypes.byref(length)))
                mark = journal_mark(self.emu)
                self.assertEqual(raw.execute_rc(), SQL_ERROR)
                state, _, message, _ = raw.diag_records()[0]
                self.assertEqual(state, "HYC00")
                self.assertIn("Parameter 1: The text contains a NUL character (U+0000)", message)
                self.assertEqual(self.inserts_since(mark), [])
        # pyodbc binds a str as wide text (streamed by SQLPutData for a marker of unknown length).
        mark = journal_mark(self.emu)
        with self.assertRaises(pyodbc.Error) as refused:
            conn.cursor().execute("INSERT INTO nul_text VALUES (?)", "AB\0CD")
        self.assertEqual(refused.exception.args[0], "HYC00")
        self.assertIn("Parameter 1", refused.exception.args[1])
        self.assertEqual(self.inserts_since(mark), [])
        self.assertEqual(conn.cursor().execute("SELECT count(*) FROM nul_text").fetchone()[0], 0)
        conn.cursor().execute("INSERT INTO nul_text VALUES (?)", "AB CD")
        self.assertEqual(conn.cursor().execute("SELECT s FROM nul_text").fetchone()[0], "AB CD")

    def test_sql_text_and_catalog_names_with_a_nul_are_refused(self):
        # An explicit length that covers a NUL: sent cut, the text would mean something else.
        raw = self.raw()
        mark = journal_mark(self.emu)
        text = wide("SELECT 1 AS n\0 UNION ALL SELECT 2")
        units = len("SELECT 1 AS n\0 UNION ALL SELECT 2")
        with self.assertRaises(OdbcError) as refused:
            raw.stmt_call(_odbc.SQLExecDirectW(raw.stmt, text, units))
        self.assertEqual(refused.exception.state, "HYC00")
        self.assertIn("The SQL text contains a NUL character (U+0000)", refused.exception.message)
        for name in ("nul_text\0_other", "\0nul_text"):  # a leading NUL is no terminator either
            with self.assertRaises(OdbcError) as refused:
                raw.stmt_call(_odbc.SQLTablesW(raw.stmt, None, 0, None, 0, wide(name), len(name), None, 0))
            self.assertEqual(refused.exception.state, "HYC00")
            self.assertIn("A name or pattern argument contains a NUL character", refused.exception.message)
        # Only the driver's own SELECT CURRENT_CATALOG() (for the table listing's catalog) went out.
        sent = executed_sql(self.emu, mark)
        self.assertEqual([s for s in sent if "UNION" in s or "nul_text" in s], [], sent)

    def test_nuls_that_only_end_the_text_are_a_terminator(self):
        # Lengths that count the terminator (strlen + 1) or a fixed field padded with NULs.
        conn = self.connect()
        conn.cursor().execute("CREATE TABLE nul_terminated (s STRING)")
        raw = self.raw()
        raw.stmt_call(_odbc.SQLExecDirectW(raw.stmt, wide("SELECT 1 AS n\0"), len("SELECT 1 AS n\0")))
        self.assertEqual(raw.fetch_all(), [("1",)])
        raw.prepare("INSERT INTO nul_terminated VALUES (?)")
        for c_type, sql_type, data in ((SQL_C_CHAR, SQL_VARCHAR, b"AB\0\0"),
                                       (SQL_C_WCHAR, SQL_WVARCHAR, "CD\0\0".encode("utf-16-le"))):
            with self.subTest(c_type=c_type):
                value = ctypes.create_string_buffer(data, len(data))
                length = ctypes.c_long(len(data))
                raw.stmt_call(_odbc.SQLBindParameter(raw.stmt, 1, 1, c_type, sql_type, ctypes.c_ulong(10), 0, value,
                                                     ctypes.c_long(len(data)), ctypes.byref(length)))
                raw.stmt_call(raw.execute_rc())
        stored = conn.cursor().execute("SELECT s, length(s) FROM nul_terminated ORDER BY s").fetchall()
        self.assertEqual([tuple(row) for row in stored], [("AB", 2), ("CD", 2)])
        table = "nul_terminated\0"
        raw.stmt_call(_odbc.SQLTablesW(raw.stmt, None, 0, None, 0, wide(table), len(table), None, 0))
        self.assertEqual([row[2] for row in raw.fetch_all()], ["nul_terminated"])

    def test_cursor_name_with_a_nul_inside_is_refused(self):
        raw = self.raw()
        raw.stmt_call(_odbc.SQLSetCursorNameW(raw.stmt, wide("curab\0"), 6))  # a terminator counted
        self.assertEqual(_odbc.SQLSetCursorNameW(raw.stmt, wide("curab\0cd"), 8), SQL_ERROR)
        state, _, message, _ = raw.diag_records()[0]
        self.assertEqual(state, "HYC00")
        self.assertIn("The cursor name contains a NUL character (U+0000)", message)
        name = ctypes.create_string_buffer(64)
        length = ctypes.c_short()
        raw.stmt_call(_odbc.SQLGetCursorNameW(raw.stmt, name, 32, ctypes.byref(length)))
        self.assertEqual(name.raw[:length.value * 2].decode("utf-16-le"), "curab")  # the name set before stays

    # ---- wide output into a short buffer ----

    def test_wide_output_is_cut_between_characters(self):
        raw = self.raw()
        raw.exec_direct("SELECT 1 AS `é日😀`")  # four UTF-16 units, the last two a surrogate pair
        cut = "é日".encode("utf-16-le") + b"\0\0"
        name = ctypes.create_string_buffer(b"\xaa" * 16, 16)
        length = ctypes.c_short()
        self.assertEqual(_odbc.SQLDescribeColW(raw.stmt, 1, name, 4, ctypes.byref(length), None, None, None, None),
                         SQL_SUCCESS_WITH_INFO)
        self.assertEqual((name.raw[:len(cut)], length.value), (cut, 4))
        self.assertEqual(raw.diag_records()[0][0], "01004")
        name = ctypes.create_string_buffer(b"\xaa" * 16, 16)
        byte_length = ctypes.c_short()
        self.assertEqual(_odbc.SQLColAttributeW(raw.stmt, 1, SQL_DESC_NAME, name, 8, ctypes.byref(byte_length), None),
                         SQL_SUCCESS_WITH_INFO)
        self.assertEqual((name.raw[:len(cut)], byte_length.value), (cut, 8))

    # ---- a query with a parameter array ----

    def refused_with_an_array(self, raw, sql, values):
        """Prepares sql and executes it with `values` (a ctypes array, kept alive by the caller) as its
        parameter array, which must fail with HYC00: the message and the statements submitted."""
        raw.prepare(sql)
        raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, values)
        mark = journal_mark(self.emu)
        self.assertEqual(raw.execute_rc(), SQL_ERROR)
        state, _, message, _ = raw.diag_records()[0]
        self.assertEqual(state, "HYC00")
        return message, executed_sql(self.emu, mark)

    def test_query_with_a_parameter_array_is_refused(self):
        self.connect().cursor().execute("CREATE TABLE array_source (n INT)")
        raw = self.raw()
        self.assertEqual(raw.get_info_u32(SQL_PARAM_ARRAY_SELECTS), SQL_PAS_NO_SELECT)
        values = (ctypes.c_int * 3)(1, 2, 3)
        for sql in ("SELECT ? AS n", "EXPLAIN SELECT ? AS n", "DESCRIBE SELECT ? AS n", "SUMMARIZE SELECT ? AS n",
                    "SHOW TABLES", "TABLE array_source", "FROM array_source SELECT n + ?", "\ufeffSELECT ? AS n",
                    "\ufeff/* c */ EXPLAIN SELECT ?"):
            with self.subTest(sql=sql):
                message, submitted = self.refused_with_an_array(raw, sql, values)
                self.assertIn("cannot be executed with a parameter array", message)
                self.assertEqual(submitted, [])
        # One parameter set at a time, they run.
        one = (ctypes.c_int * 1)(7)
        for sql in ("SELECT ? AS n", "\ufeffSELECT ? AS n"):
            raw.prepare(sql)
            raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, one)
            raw.stmt_call(raw.execute_rc())
            self.assertEqual(raw.fetch_all(), [("7",)])

    def test_a_row_that_ran_is_never_reported_failed(self):
        conn = self.connect()
        conn.cursor().execute("CREATE TABLE returned_rows (n INT)")
        raw = self.raw()
        status = (ctypes.c_ushort * 3)(9, 9, 9)
        processed = ctypes.c_ulong(99)
        raw.stmt_call(_odbc.SQLSetStmtAttrW(raw.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0))
        raw.stmt_call(_odbc.SQLSetStmtAttrW(raw.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, ctypes.byref(processed), 0))
        # Only its answer shows this to be a query: its first row has run when it is refused.
        values = (ctypes.c_int * 3)(1, 2, 3)
        message, submitted = self.refused_with_an_array(raw, "INSERT INTO returned_rows VALUES (?) RETURNING n", values)
        self.assertIn("parameter-set row 0 ran and answered with one, and the rows after it did not run", message)
        self.assertEqual((list(status), processed.value), ([SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED], 1))
        self.assertEqual(len(submitted), 1)
        self.assertEqual(conn.cursor().execute("SELECT n FROM returned_rows").fetchall()[0][0], 1)
        # DML behind a materialized common table expression is no query: every row runs.
        raw.prepare("WITH a AS MATERIALIZED (SELECT ? AS n) INSERT INTO returned_rows SELECT n FROM a")
        values = (ctypes.c_int * 3)(4, 5, 6)
        raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, values)
        raw.stmt_call(raw.execute_rc())
        self.assertEqual((list(status), processed.value, raw.row_count()), ([SQL_PARAM_SUCCESS] * 3, 3, 3))
        self.assertEqual(sorted(r[0] for r in conn.cursor().execute("SELECT n FROM returned_rows")), [1, 4, 5, 6])

    # ---- SQL_DIAG_ROW_COUNT ----

    def test_diag_row_count_is_the_row_count(self):
        self.connect().cursor().execute("CREATE TABLE diag_count (a INT)")
        raw = self.raw()
        raw.exec_direct("INSERT INTO diag_count VALUES (1), (2), (3), (4), (5)")
        self.assertEqual((raw.row_count(), raw.diag_row_count()), (5, 5))
        inserted = (ctypes.c_int * 3)(6, 7, 8)
        raw.prepare("INSERT INTO diag_count VALUES (?)")
        raw.bind_parameter_array(1, SQL_C_SLONG, SQL_INTEGER, inserted)
        raw.stmt_call(raw.execute_rc())
        self.assertEqual(raw.diag_row_count(), 3)  # the array's sum
        self.assertEqual(raw.row_count(), 3)
        raw.set_stmt_attr(22, 1)  # SQL_ATTR_PARAMSET_SIZE back to one row
        raw.exec_direct("SELECT a FROM diag_count")
        self.assertEqual(raw.diag_row_count(), raw.row_count())

    # ---- refusals on handles that exist ----

    def test_refused_calls_leave_their_reason(self):
        result = SETUP.run_client("direct_client", [driver_library(), "refusals", self.connection_string()])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-4000:])
        values = parse(result.stdout)
        self.assertEqual({k: v for k, v in values.items() if k.startswith("call:")},
                         {"call:SQLFreeStmt(4)": "-1:HY092", "call:SQLAllocHandle(5)": "-1:HY092",
                          "call:SQLEndTran(ENV)": "-1:HYC00", "call:SQLGetInfoW(no outputs)": "-1:HY009"})
        self.assertEqual(values["free_type7"], "-2")  # no handle of that type: SQL_INVALID_HANDLE
        self.assertEqual(values["done"], "1")


if __name__ == "__main__":
    unittest.main()
