"""The driver's rules for text handed in, end to end through unixODBC against the emulator, read from
the emulator's journal.

- A NUL with other characters after it refuses the text with HYC00, whatever the input: connection
  strings (SQLDriverConnect, SQLBrowseConnect), SQLConnect's data source name, user name and password,
  the catalog attribute and SQLNativeSql's text, in ANSI and wide form. Nothing of the call reaches the
  service: no session is opened, no USE or other statement is sent. NULs that only end the text,
  counted by its length, are its terminator and the call goes on as without them. unixODBC reads
  SQLConnect's data source name and SQLBrowseConnect's string itself and hands on only what comes
  before a NUL, so those two are checked with the driver loaded directly (clients/direct_client.c).
- Query or DML is read from the statement's keywords where they stand: a FROM-first query with a column,
  alias, table or common table expression spelled insert is a query, refused with a parameter array
  before anything is sent, and every DML form runs every row of a pyodbc fast_executemany.
"""
import ctypes
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, driver_library, emulator_dsn_entries  # noqa: E402

SETUP = DriverSetup("text_rules")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (after the re-exec, so it loads the private configuration)
from support.e2e_case import EmulatorCase  # noqa: E402
from support.journal import executed_sql, journal_mark, requests  # noqa: E402

from support.raw_odbc import (SQL_DRIVER_NOPROMPT, SQL_ERROR, SQL_HANDLE_DBC, SQL_HANDLE_ENV,  # noqa: E402
                              SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_SUCCESS, RawConnection, _odbc)

SQL_ATTR_CURRENT_CATALOG = 109
NUL_REFUSED = "contains a NUL character (U+0000)"


class Form:
    """One form of the text functions: its names' suffix, its text encoding and its unit width."""

    def __init__(self, suffix, encoding, width):
        self.suffix, self.encoding, self.width = suffix, encoding, width

    def text(self, value):
        """The value as a buffer in this form, terminated beyond its length."""
        data = value.encode(self.encoding) + b"\0" * self.width
        return ctypes.create_string_buffer(data, len(data))

    def read(self, buffer):
        return buffer.raw.decode(self.encoding).split("\0", 1)[0]

    def fn(self, name):
        return getattr(_odbc, name + self.suffix)

    def __repr__(self):
        return "wide" if self.suffix else "ANSI"


FORMS = (Form("", "utf-8", 1), Form("W", "utf-16-le", 2))


def parse(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


class TextInputRulesTest(EmulatorCase):
    driver_setup = SETUP

    @classmethod
    def prepare_class(cls):
        entries = dict(emulator_dsn_entries(cls.emu))
        del entries["UID"], entries["PWD"]
        SETUP.add_dsn("qvnul", Driver="Quorvantel", **entries)

    def setUp(self):
        super().setUp()
        self.env = ctypes.c_void_p()
        self.assertEqual(_odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)), SQL_SUCCESS)
        _odbc.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        self.addCleanup(_odbc.SQLFreeHandle, SQL_HANDLE_ENV, self.env)

    def new_dbc(self):
        dbc = ctypes.c_void_p()
        self.assertEqual(_odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(dbc)), SQL_SUCCESS)

        def free():
            _odbc.SQLDisconnect(dbc)
            _odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
        self.addCleanup(free)
        return dbc

    def sent_since(self, mark):
        """(sessions created, statements submitted) since the journal mark."""
        return requests(self.emu, "POST", "/sessions$", mark), executed_sql(self.emu, mark)

    def assert_refused(self, rc, dbc, subject):
        self.assertEqual(rc, SQL_ERROR)
        state, message = RawConnection.diagnostic(dbc, SQL_HANDLE_DBC)
        self.assertEqual(state, "HYC00")
        self.assertIn(subject + " " + NUL_REFUSED, message)

    # ---- connecting ----

    def driver_connect(self, form, dbc, text):
        """SQLDriverConnect in the form with an explicit length that covers every character of text."""
        return form.fn("SQLDriverConnect")(dbc, None, form.text(text), len(text), None, 0, None,
                                           SQL_DRIVER_NOPROMPT)

    def browse_connect(self, form, dbc, text):
        out = ctypes.create_string_buffer(2048)
        out_length = ctypes.c_short()
        return form.fn("SQLBrowseConnect")(dbc, form.text(text), len(text), out, 512, ctypes.byref(out_length))

    def sql_connect(self, form, dbc, dsn="qvnul", user="token", password=None):
        password = self.emu.token if password is None else password
        return form.fn("SQLConnect")(dbc, form.text(dsn), len(dsn), form.text(user), len(user),
                                     form.text(password), len(password))

    def test_connect_inputs_with_a_nul_inside_are_refused_before_a_session(self):
        cs = self.connection_string()  # ends in PWD=<token>
        assert cs.endswith(";PWD=" + self.emu.token)
        to_warehouse = self.connection_string(HTTPPath=None) + ";HTTPPath=" + self.emu.http_path
        token = self.emu.token
        refused = [("SQLDriverConnect", lambda f, d: self.driver_connect(f, d, cs + "\0zz"), "The connection string"),
                   ("SQLDriverConnect", lambda f, d: self.driver_connect(f, d, to_warehouse + "\0/x"),
                    "The connection string"),
                   ("SQLConnect", lambda f, d: self.sql_connect(f, d, user="token\0x"), "The user name"),
                   ("SQLConnect", lambda f, d: self.sql_connect(f, d, password=token + "\0zz"), "The password")]
        accepted = [("SQLDriverConnect", lambda f, d: self.driver_connect(f, d, cs + "\0\0")),
                    ("SQLDriverConnect", lambda f, d: self.driver_connect(f, d, cs + "\0")),
                    ("SQLConnect", lambda f, d: self.sql_connect(f, d, password=token + "\0"))]
        for form in FORMS:
            for function, call, subject in refused:
                with self.subTest(form=form, function=function, subject=subject):
                    dbc = self.new_dbc()
                    mark = journal_mark(self.emu)
                    self.assert_refused(call(form, dbc), dbc, subject)
                    self.assertEqual(self.sent_since(mark), ([], []))
            for function, call in accepted:
                with self.subTest(form=form, function=function, terminated=True):
                    dbc = self.new_dbc()
                    mark = journal_mark(self.emu)
                    self.assertEqual(call(form, dbc), SQL_SUCCESS)
                    sessions, _ = self.sent_since(mark)
                    self.assertEqual(len(sessions), 1)

    def test_browse_connect_and_dsn_with_a_nul_inside_are_refused_before_a_session(self):
        # unixODBC reads these itself (the DSN to find the driver, the browse string to complete it) and
        # hands the driver only what comes before the NUL: the driver is called directly.
        mark = journal_mark(self.emu)
        result = SETUP.run_client("direct_client", [driver_library(), "nul_connect", self.connection_string(),
                                                    "qvnul", self.emu.token])
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-4000:])
        calls = {k: v for k, v in parse(result.stdout).items() if k.startswith("call:")}
        expected = {}
        for function in ("SQLBrowseConnect", "SQLBrowseConnectW", "SQLConnect", "SQLConnectW"):
            expected["call:%s(inner)" % function] = "-1:HYC00"
            expected["call:%s(terminated)" % function] = "0:"
        self.assertEqual(calls, expected)
        # One session for each terminated text, none for the others, and no statement.
        sessions, statements = self.sent_since(mark)
        self.assertEqual((len(sessions), statements), (4, []))

    # ---- on a connection ----

    def connected(self, form):
        """A connection opened in the form, so that the driver manager hands on the form's calls as
        they are."""
        dbc = self.new_dbc()
        self.assertEqual(self.driver_connect(form, dbc, self.connection_string()), SQL_SUCCESS)
        return dbc

    def current_catalog(self, form, dbc):
        out = ctypes.create_string_buffer(512)
        length = ctypes.c_int()
        self.assertEqual(form.fn("SQLGetConnectAttr")(dbc, SQL_ATTR_CURRENT_CATALOG, out, 256, ctypes.byref(length)),
                         SQL_SUCCESS)
        return form.read(out)

    def test_catalog_attribute_with_a_nul_inside_is_refused_before_a_use(self):
        for form in FORMS:
            dbc = self.connected(form)
            before = self.current_catalog(form, dbc)
            for value in ("sam\0ples", "samples\0xyz"):
                with self.subTest(form=form, value=value):
                    mark = journal_mark(self.emu)
                    rc = form.fn("SQLSetConnectAttr")(dbc, SQL_ATTR_CURRENT_CATALOG, form.text(value),
                                                      len(value) * form.width)
                    self.assert_refused(rc, dbc, "The catalog name")
                    self.assertEqual(self.sent_since(mark), ([], []))
                    self.assertEqual(self.current_catalog(form, dbc), before)
            with self.subTest(form=form, value="samples\0"):
                mark = journal_mark(self.emu)
                self.assertEqual(form.fn("SQLSetConnectAttr")(dbc, SQL_ATTR_CURRENT_CATALOG, form.text("samples\0"),
                                                              8 * form.width), SQL_SUCCESS)
                self.assertEqual(self.sent_since(mark), ([], ["USE CATALOG `samples`"]))

    def test_native_sql_with_a_nul_inside_is_refused(self):
        for form in FORMS:
            dbc = self.connected(form)
            out = ctypes.create_string_buffer(512)
            length = ctypes.c_int(-1)
            with self.subTest(form=form):
                rc = form.fn("SQLNativeSql")(dbc, form.text("SELECT\0 1"), 9, out, 256, ctypes.byref(length))
                self.assert_refused(rc, dbc, "The SQL text")
                self.assertEqual(length.value, -1)
                self.assertEqual(form.fn("SQLNativeSql")(dbc, form.text("SELECT 1\0"), 9, out, 256,
                                                         ctypes.byref(length)), SQL_SUCCESS)
                self.assertEqual((form.read(out), length.value), ("SELECT 1", 8))

    # ---- query or DML, with a parameter array ----

    def test_a_name_spelled_insert_leaves_a_query_refused_with_an_array(self):
        conn = self.connect()
        conn.cursor().execute("CREATE TABLE insert_log (x INT)")
        for sql in ("FROM (SELECT ? AS x) t SELECT t.x AS insert", 'FROM (SELECT ? AS x) t SELECT t.x AS "insert"',
                    "FROM insert_log SELECT x + ? AS y", "WITH insert AS (SELECT ? AS x) FROM insert SELECT x"):
            with self.subTest(sql=sql):
                cursor = conn.cursor()
                cursor.fast_executemany = True
                mark = journal_mark(self.emu)
                with self.assertRaises(pyodbc.Error) as refused:
                    cursor.executemany(sql, [(1,), (2,), (3,)])
                self.assertEqual(refused.exception.args[0], "HYC00")
                self.assertIn("cannot be executed with a parameter array", refused.exception.args[1])
                _, statements = self.sent_since(mark)
                self.assertEqual([s for s in statements if not s.startswith("DESCRIBE QUERY ")], [])

    def test_every_dml_form_runs_every_row_of_an_array(self):
        conn = self.connect()
        conn.cursor().execute("CREATE TABLE dml_rows (n INT)")
        forms = [("INSERT INTO dml_rows VALUES (?)", [1, 2, 3], [1, 2, 3]),
                 ("UPDATE dml_rows SET n = n + 10 WHERE n = ?", [1, 2, 3], [11, 12, 13]),
                 ("DELETE FROM dml_rows WHERE n = ?", [11, 12, 13], []),
                 ("WITH a AS (SELECT ? AS n) INSERT INTO dml_rows SELECT n FROM a", [4, 5, 6], [4, 5, 6]),
                 ("WITH a AS MATERIALIZED (SELECT ? AS n) INSERT INTO dml_rows SELECT n FROM a", [7], [4, 5, 6, 7]),
                 ("WITH insert AS NOT MATERIALIZED (SELECT ? AS n) INSERT INTO dml_rows SELECT n FROM insert", [8, 9],
                  [4, 5, 6, 7, 8, 9]),
                 ("MERGE INTO dml_rows USING (SELECT ? AS n) s ON dml_rows.n = s.n "
                  "WHEN MATCHED THEN DELETE WHEN NOT MATCHED THEN INSERT VALUES (s.n)", [4, 5, 10],
                  [6, 7, 8, 9, 10])]
        for sql, values, table in forms:
            with self.subTest(sql=sql):
                cursor = conn.cursor()
                cursor.fast_executemany = True
                mark = journal_mark(self.emu)
                cursor.executemany(sql, [(v,) for v in values])
                _, statements = self.sent_since(mark)
                self.assertEqual(len([s for s in statements if not s.startswith("DESCRIBE QUERY ")]), len(values))
                self.assertEqual(sorted(r[0] for r in conn.cursor().execute("SELECT n FROM dml_rows")), table)
        # The emulator's engine has no FROM-first INSERT: each row fails there, but each was sent, as DML.
        cursor = conn.cursor()
        cursor.fast_executemany = True
        mark = journal_mark(self.emu)
        with self.assertRaises(pyodbc.Error) as failed:
            cursor.executemany("FROM (SELECT ? AS n) s INSERT INTO dml_rows SELECT n", [(1,), (2,), (3,)])
        self.assertIn("All 3 parameter-set row(s) failed", failed.exception.args[1])
        _, statements = self.sent_since(mark)
        self.assertEqual(len([s for s in statements if s.startswith("FROM")]), 3)


if __name__ == "__main__":
    unittest.main()
