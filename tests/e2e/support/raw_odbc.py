"""A thin ctypes layer over unixODBC for what pyodbc cannot do: asynchronous polling, prepare without
execution, statement attributes, ODBC 2 environments and the catalog functions pyodbc lacks."""
import ctypes
import time

SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_STILL_EXECUTING, SQL_ERROR = 0, 1, 2, -1
SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_OV_ODBC3 = 200, 2, 3
SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON = 4, 1
SQL_DRIVER_NOPROMPT, SQL_NTS, SQL_NO_DATA, SQL_NULL_DATA, SQL_C_WCHAR = 0, -3, 100, -1, -8
SQL_ATTR_PARAMSET_SIZE = 22
SQL_CLOSE = 0

_odbc = ctypes.CDLL("libodbc.so.2")
for _name in ("SQLAllocHandle", "SQLSetEnvAttr", "SQLDriverConnectW", "SQLSetStmtAttrW", "SQLExecDirectW",
              "SQLPrepareW", "SQLNumResultCols", "SQLDescribeColW", "SQLCancel", "SQLGetDiagRecW",
              "SQLFreeHandle", "SQLDisconnect", "SQLRowCount", "SQLBindParameter", "SQLFetch", "SQLGetData",
              "SQLTablesW", "SQLColumnsW", "SQLTablePrivilegesW", "SQLColumnPrivilegesW", "SQLGetTypeInfoW",
              "SQLNativeSqlW", "SQLGetInfoW"):
    getattr(_odbc, _name).restype = ctypes.c_short
for _name in ("SQLBindCol", "SQLFetchScroll", "SQLGetDiagFieldW", "SQLFreeStmt", "SQLExecute", "SQLColAttributeW",
              "SQLSetCursorNameW", "SQLGetCursorNameW", "SQLCloseCursor"):
    getattr(_odbc, _name).restype = ctypes.c_short
for _name in ("SQLDriverConnect", "SQLBrowseConnect", "SQLBrowseConnectW", "SQLConnect", "SQLConnectW",
              "SQLSetConnectAttr", "SQLSetConnectAttrW", "SQLGetConnectAttr", "SQLGetConnectAttrW", "SQLNativeSql"):
    getattr(_odbc, _name).restype = ctypes.c_short
SQL_DIAG_ROW_COUNT, SQL_DIAG_ROW_NUMBER = 3, -1248
SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_STATUS_PTR, SQL_ATTR_ROWS_FETCHED_PTR = 27, 25, 26


def wide(text):
    """unixODBC's SQLWCHAR: UTF-16 code units."""
    data = text.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


class OdbcError(Exception):
    def __init__(self, rc, state, message):
        super().__init__("rc=%d [%s] %s" % (rc, state, message))
        self.rc, self.state, self.message = rc, state, message


class RawConnection:
    """One environment, connection and statement handle through the driver manager's C interface."""

    def __init__(self, connection_string, odbc_version=SQL_OV_ODBC3):
        self.env, self.dbc, self.stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
        self._check(_odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)), None, 0)
        _odbc.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(odbc_version), 0)
        self._check(_odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)), self.env, SQL_HANDLE_ENV)
        out = ctypes.create_string_buffer(2048)
        out_len = ctypes.c_short()
        self._check(_odbc.SQLDriverConnectW(self.dbc, None, wide(connection_string), SQL_NTS, out, 1024,
                                            ctypes.byref(out_len), SQL_DRIVER_NOPROMPT), self.dbc, SQL_HANDLE_DBC)
        self.connected = True
        self._check(_odbc.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(self.stmt)),
                    self.dbc, SQL_HANDLE_DBC)

    @staticmethod
    def diagnostic(handle, handle_type):
        state = ctypes.create_string_buffer(16)
        native = ctypes.c_int()
        message = ctypes.create_string_buffer(4096)
        length = ctypes.c_short()
        if _odbc.SQLGetDiagRecW(handle_type, handle, 1, state, ctypes.byref(native), message, 2000,
                                ctypes.byref(length)) not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            return "", ""
        return (state.raw[:10].decode("utf-16-le"), message.raw[:length.value * 2].decode("utf-16-le"))

    def _check(self, rc, handle, handle_type, allowed=(SQL_SUCCESS, SQL_SUCCESS_WITH_INFO)):
        if rc in allowed:
            return rc
        state, message = self.diagnostic(handle, handle_type) if handle is not None else ("", "")
        raise OdbcError(rc, state, message)

    def stmt_call(self, rc, allowed=(SQL_SUCCESS, SQL_SUCCESS_WITH_INFO)):
        return self._check(rc, self.stmt, SQL_HANDLE_STMT, allowed)

    def enable_async(self):
        self.stmt_call(_odbc.SQLSetStmtAttrW(self.stmt, SQL_ATTR_ASYNC_ENABLE, ctypes.c_void_p(SQL_ASYNC_ENABLE_ON),
                                             0))

    def exec_direct(self, sql, keep=None):
        # The text must stay alive while an asynchronous call is polled.
        text = keep if keep is not None else wide(sql)
        return self.stmt_call(_odbc.SQLExecDirectW(self.stmt, text, SQL_NTS),
                              allowed=(SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_STILL_EXECUTING))

    def poll_until_done(self, sql, timeout=120.0):
        """Calls SQLExecDirectW with the same arguments until it stops returning SQL_STILL_EXECUTING.
        `timeout` only ends a failing run, so it leaves room for a loaded machine."""
        text = wide(sql)
        polls = 0
        deadline = time.time() + timeout
        while True:
            rc = self.exec_direct(sql, keep=text)
            if rc != SQL_STILL_EXECUTING:
                return rc, polls
            polls += 1
            if time.time() > deadline:
                raise AssertionError("asynchronous execution never finished")
            time.sleep(0.02)

    def row_count(self):
        count = ctypes.c_long()
        self.stmt_call(_odbc.SQLRowCount(self.stmt, ctypes.byref(count)))
        return count.value

    def prepare(self, sql):
        self.stmt_call(_odbc.SQLPrepareW(self.stmt, wide(sql), SQL_NTS))

    def num_result_cols(self):
        count = ctypes.c_short()
        self.stmt_call(_odbc.SQLNumResultCols(self.stmt, ctypes.byref(count)))
        return count.value

    def describe_col(self, column):
        name = ctypes.create_string_buffer(512)
        name_len, data_type, digits, nullable = ctypes.c_short(), ctypes.c_short(), ctypes.c_short(), ctypes.c_short()
        size = ctypes.c_ulong()
        self.stmt_call(_odbc.SQLDescribeColW(self.stmt, column, name, 256, ctypes.byref(name_len),
                                             ctypes.byref(data_type), ctypes.byref(size), ctypes.byref(digits),
                                             ctypes.byref(nullable)))
        return name.raw[:name_len.value * 2].decode("utf-16-le"), data_type.value

    def bind_parameter(self, number, c_type, sql_type, value, column_size=0, digits=0, indicator=0):
        """Binds an input parameter; value is a ctypes object kept alive by the caller."""
        length = ctypes.c_long(indicator)
        self._keep = getattr(self, "_keep", []) + [value, length]
        self.stmt_call(_odbc.SQLBindParameter(self.stmt, number, 1, c_type, sql_type, ctypes.c_ulong(column_size),
                                              digits, ctypes.byref(value) if value is not None else None,
                                              ctypes.c_long(0), ctypes.byref(length)))

    def bind_parameter_array(self, number, c_type, sql_type, values):
        """Binds a column-wise array of fixed-width input values (a ctypes array kept alive by the
        caller), without indicators, and makes its length SQL_ATTR_PARAMSET_SIZE."""
        self.set_stmt_attr(SQL_ATTR_PARAMSET_SIZE, len(values))
        self.stmt_call(_odbc.SQLBindParameter(self.stmt, number, 1, c_type, sql_type, ctypes.c_ulong(0), 0, values,
                                              ctypes.c_long(ctypes.sizeof(values) // len(values)), None))

    def get_info_u32(self, info_type):
        value = ctypes.c_uint()
        self._check(_odbc.SQLGetInfoW(self.dbc, info_type, ctypes.byref(value), 4, None), self.dbc, SQL_HANDLE_DBC)
        return value.value

    def set_stmt_attr(self, attribute, value):
        self.stmt_call(_odbc.SQLSetStmtAttrW(self.stmt, attribute, ctypes.c_void_p(value), 0))

    def catalog(self, function, *arguments):
        """Calls a catalog function ("SQLTablesW", ...): a text argument passes as SQLWCHAR with SQL_NTS,
        None as a null pointer, an int as it is."""
        args, keep = [], []
        for argument in arguments:
            if isinstance(argument, int):
                args.append(argument)
            elif argument is None:
                args.extend([None, 0])
            else:
                keep.append(wide(argument))
                args.extend([keep[-1], SQL_NTS])
        return self.stmt_call(getattr(_odbc, function)(self.stmt, *args))

    def native_sql(self, sql, buffer_length=1024):
        """SQLNativeSqlW on the connection: (return code, text written, length reported)."""
        out = ctypes.create_string_buffer(max(buffer_length, 1) * 2 + 2)
        length = ctypes.c_int(-1)
        rc = self._check(_odbc.SQLNativeSqlW(self.dbc, wide(sql), SQL_NTS, out, buffer_length, ctypes.byref(length)),
                         self.dbc, SQL_HANDLE_DBC)
        return rc, out.raw.decode("utf-16-le").split("\0", 1)[0], length.value

    def column_names(self):
        return [self.describe_col(column)[0] for column in range(1, self.num_result_cols() + 1)]

    def fetch_all(self):
        """Every remaining row, each cell as text (None for NULL)."""
        rows = []
        columns = self.num_result_cols()
        buffer = ctypes.create_string_buffer(8192)
        length = ctypes.c_long()
        while self.stmt_call(_odbc.SQLFetch(self.stmt), allowed=(SQL_SUCCESS, SQL_SUCCESS_WITH_INFO,
                                                                  SQL_NO_DATA)) != SQL_NO_DATA:
            row = []
            for column in range(1, columns + 1):
                self.stmt_call(_odbc.SQLGetData(self.stmt, column, SQL_C_WCHAR, buffer, ctypes.c_long(len(buffer)),
                                                ctypes.byref(length)))
                row.append(None if length.value == SQL_NULL_DATA else buffer.raw[:length.value].decode("utf-16-le"))
            rows.append(tuple(row))
        return rows

    def bind_col(self, column, c_type, buffer, buffer_length, indicator=None):
        """Binds a result column to a ctypes buffer of buffer_length bytes a row, with an indicator
        array or none; both are kept alive by the caller."""
        self.stmt_call(_odbc.SQLBindCol(self.stmt, column, c_type, buffer, ctypes.c_long(buffer_length), indicator))

    def fetch_rc(self):
        """One SQLFetch; its return code, whatever it is."""
        return _odbc.SQLFetch(self.stmt)

    def execute_rc(self):
        """SQLExecute of the prepared statement; its return code, whatever it is."""
        return _odbc.SQLExecute(self.stmt)

    def diag_records(self, handle=None, handle_type=SQL_HANDLE_STMT):
        """Every diagnostic record of the handle (the statement by default): (SQLSTATE, native error,
        message, SQL_DIAG_ROW_NUMBER)."""
        handle = self.stmt if handle is None else handle
        records = []
        for number in range(1, 1000):
            state = ctypes.create_string_buffer(16)
            native = ctypes.c_int()
            message = ctypes.create_string_buffer(4096)
            length = ctypes.c_short()
            if _odbc.SQLGetDiagRecW(handle_type, handle, number, state, ctypes.byref(native), message, 2000,
                                    ctypes.byref(length)) not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                break
            row = ctypes.c_long()
            _odbc.SQLGetDiagFieldW(handle_type, handle, number, SQL_DIAG_ROW_NUMBER, ctypes.byref(row), 0, None)
            records.append((state.raw[:10].decode("utf-16-le"), native.value,
                            message.raw[:length.value * 2].decode("utf-16-le"), row.value))
        return records

    def diag_row_count(self):
        """SQL_DIAG_ROW_COUNT of the statement's last call."""
        count = ctypes.c_long(-99)
        self.stmt_call(_odbc.SQLGetDiagFieldW(SQL_HANDLE_STMT, self.stmt, 0, SQL_DIAG_ROW_COUNT, ctypes.byref(count),
                                              0, None))
        return count.value

    def cancel(self):
        return _odbc.SQLCancel(self.stmt)

    def close_cursor(self):
        """SQLCloseCursor; an error raises OdbcError."""
        self.stmt_call(_odbc.SQLCloseCursor(self.stmt))

    def free_stmt(self, option):
        """SQLFreeStmt with `option` (SQL_CLOSE, ...); its return code."""
        return _odbc.SQLFreeStmt(self.stmt, option)

    def free_statement(self):
        """SQLFreeHandle of the statement handle; its return code. close() then leaves it alone."""
        rc = _odbc.SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
        self.stmt = None
        return rc

    def disconnect(self):
        """SQLDisconnect, also with the statement handle still allocated (it goes with the connection);
        its return code. close() then frees only the connection and environment handles."""
        rc = _odbc.SQLDisconnect(self.dbc)
        self.stmt, self.connected = None, False
        return rc

    def close(self):
        if self.stmt is not None:
            _odbc.SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
            self.stmt = None
        if self.connected:
            _odbc.SQLDisconnect(self.dbc)
            self.connected = False
        if self.dbc is not None:
            _odbc.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
            _odbc.SQLFreeHandle(SQL_HANDLE_ENV, self.env)
            self.dbc = self.env = None
