"""Catalog functions end to end against the emulator: pyodbc (Debian's, over unixODBC) for what it
offers, unixODBC's C interface through ctypes for the rest (privileges, ODBC 2 applications,
SQL_ATTR_METADATA_ID, SQLNativeSql), and isql's help commands. Expected names and positions come from
DuckDB itself where it knows them."""
import datetime
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_dsn_entries  # noqa: E402

SETUP = DriverSetup("catalog")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import EmulatorCase  # noqa: E402
from support.journal import journal_mark, posted_statements  # noqa: E402
from support.raw_odbc import SQL_OV_ODBC2, OdbcError  # noqa: E402

SQL_ATTR_METADATA_ID = 10014
TYPE_INFO_COLUMNS = [
    "TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
    "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME",
    "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION",
    "USER_DATA_TYPE"]
TABLE_COLUMNS = ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"]
# Names with the characters that need quoting in SQL text and in a LIKE pattern. A back quote cannot be
# quoted inside a back-quoted identifier: listings find such a name by pattern, while calls that take it
# as an identifier refuse it with a clear error.
ODD_NAME = "it's \"q\" \\ 50%_x"
BACK_QUOTED_NAME = "odd `name`"
FAN_OUT_CATALOGS = ["fan_%02d" % i for i in range(20)]


def escaped(name):
    """The name as a search pattern that matches only itself (the driver's escape is a backslash)."""
    return "".join("\\" + c if c in "%_\\" else c for c in name)


def quoted(name):
    return '"' + name.replace('"', '""') + '"'


class CatalogTestCase(EmulatorCase):
    """Data a test class needs is made on the engine directly, in prepare_class, before connecting."""
    driver_setup = SETUP
    connection_keys = {}

    def rows(self, cursor):
        return [tuple(r) for r in cursor.fetchall()]


class TypeInfoTest(CatalogTestCase):
    def test_all_types_in_order_with_the_odbc_columns(self):
        cursor = self.conn.cursor().getTypeInfo()
        # pyodbc lowercases the names of catalog results; the raw interface sees them as they are.
        self.assertEqual([d[0] for d in cursor.description], [c.lower() for c in TYPE_INFO_COLUMNS])
        rows = self.rows(cursor)
        self.assertEqual([(r[0], r[1], r[2]) for r in rows], [
            ("BOOLEAN", -7, 1), ("TINYINT", -6, 3), ("BIGINT", -5, 19), ("BINARY", -3, 32767), ("CHAR", 1, 255),
            ("DECIMAL", 3, 38), ("INT", 4, 10), ("SMALLINT", 5, 5), ("FLOAT", 7, 24), ("DOUBLE", 8, 53),
            ("STRING", 12, 255), ("VARCHAR", 12, 255), ("VOID", 12, 0), ("DATE", 91, 10), ("TIMESTAMP", 93, 29)])
        timestamp = rows[-1]
        self.assertEqual(timestamp[3:6], ("'", "'", None))
        self.assertEqual(timestamp[15:17], (9, 3))

    def test_one_type_or_none(self):
        cursor = self.conn.cursor()
        self.assertEqual([r[0] for r in cursor.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()],
                         ["STRING", "VARCHAR", "VOID"])
        self.assertEqual(cursor.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall(), [])
        self.assertEqual(len(cursor.description), 20)

    def test_datetime_parameter_keeps_its_microseconds(self):
        # pyodbc sizes datetime parameters from the TIMESTAMP row: 29 characters keep the fraction.
        cursor = self.conn.cursor()
        for value in (datetime.datetime(2024, 1, 2, 3, 4, 5, 678000), datetime.datetime(1999, 12, 31, 23, 59, 59, 1)):
            mark = journal_mark(self.emu)
            self.assertEqual(cursor.execute("SELECT ? AS t", value).fetchone()[0], value)
            sent = posted_statements(self.emu, mark)[-1]["parameters"][0]
            self.assertEqual(sent["type"], "TIMESTAMP")
            self.assertEqual(sent["value"], value.strftime("%Y-%m-%d %H:%M:%S.%f"))

    def test_long_string_parameter_round_trips(self):
        # No wide-character row in the type information: pyodbc binds the whole text as SQL_WVARCHAR.
        value = "\u00e9t\u00e9 " * 25000
        cursor = self.conn.cursor()
        mark = journal_mark(self.emu)
        row = cursor.execute("SELECT ? AS s, length(?) AS n", value, value).fetchone()
        self.assertEqual(row[0], value)
        self.assertEqual(row[1], 100000)
        self.assertEqual([p["type"] for p in posted_statements(self.emu, mark)[-1]["parameters"]], ["STRING", "STRING"])


class TablesTest(CatalogTestCase):
    @classmethod
    def prepare_class(cls):
        statements = [
            'CREATE TABLE workspace.main."MixedCase" ("Id" INTEGER, "CamelCol" VARCHAR)',
            "CREATE TABLE workspace.main.%s (%s INTEGER PRIMARY KEY)" % (quoted(ODD_NAME), quoted(ODD_NAME)),
            "CREATE TABLE workspace.main.%s (%s INTEGER)" % (quoted(BACK_QUOTED_NAME), quoted(BACK_QUOTED_NAME)),
            "CREATE VIEW workspace.main.mixed_view AS SELECT 1 AS one",
        ]
        for catalog in ["cat_a", "cat_b"]:
            statements += ["ATTACH ':memory:' AS %s" % catalog, "CREATE SCHEMA %s.shared" % catalog,
                           "CREATE TABLE %s.shared.only_%s (x INTEGER)" % (catalog, catalog[-1])]
        for catalog in FAN_OUT_CATALOGS:
            statements += ["ATTACH ':memory:' AS %s" % catalog, "CREATE TABLE %s.main.t (x INTEGER)" % catalog]
        for sql in statements:
            cls.emu.run_sql(sql)

    def tables(self, **kwargs):
        return self.rows(self.conn.cursor().tables(**kwargs))

    def test_listings_and_patterns(self):
        all_catalogs = sorted(["workspace", "samples", "cat_a", "cat_b"] + FAN_OUT_CATALOGS)
        cases = [
            # (arguments, rows expected as (catalog, schema, name, type))
            (dict(catalog="%", schema="", table=""), [(c, None, None, None) for c in all_catalogs]),
            (dict(schema="%"), [(None, "main", None, None)]),
            (dict(catalog="", schema="", table="", tableType="%"),
             [(None, None, None, t) for t in ["SYSTEM TABLE", "TABLE", "VIEW"]]),
            (dict(catalog="samples", schema="demo", tableType="TABLE"),
             [("samples", "demo", t, "TABLE") for t in ["all_types", "customers", "orders"]]),
            (dict(catalog="samples", schema="d_m%", table="%er%"), [("samples", "demo", "customers", "TABLE"),
                                                                    ("samples", "demo", "orders", "TABLE")]),
            (dict(catalog="samples", schema="%", tableType="'VIEW'"),
             [("samples", "bench", t, "VIEW") for t in ["rows_100k", "rows_10m", "rows_1k", "rows_1m"]]),
            # The same schema in two catalogs, through the catalog pattern.
            (dict(catalog="cat%", schema="shared"), [("cat_a", "shared", "only_a", "TABLE"),
                                                     ("cat_b", "shared", "only_b", "TABLE")]),
            # Without a catalog the connection's current one is listed; names keep their case.
            (dict(table="Mixed%"), [("workspace", "main", "MixedCase", "TABLE"),
                                    ("workspace", "main", "mixed_view", "VIEW")]),
            (dict(table="MixedCase", tableType="VIEW"), []),
            (dict(catalog="samples", schema="", table="orders"), []),
        ]
        for arguments, expected in cases:
            with self.subTest(**arguments):
                rows = self.tables(**arguments)
                self.assertEqual([r[:4] for r in rows], expected)
                self.assertTrue(all(r[4] == "" for r in rows if r[2] is not None))

    def test_names_that_need_quoting(self):
        rows = self.tables(catalog="workspace", schema="main", table=escaped(ODD_NAME))
        self.assertEqual([r[2] for r in rows], [ODD_NAME])
        columns = self.rows(self.conn.cursor().columns(table=escaped(ODD_NAME), catalog="workspace", schema="main"))
        self.assertEqual([(r[3], r[5], r[16]) for r in columns], [(ODD_NAME, "INT", 1)])
        keys = self.rows(self.conn.cursor().primaryKeys(ODD_NAME, catalog="workspace", schema="main"))
        self.assertEqual([(r[2], r[3], r[4]) for r in keys], [(ODD_NAME, ODD_NAME, 1)])
        # Unescaped, the _ and % act as wildcards: the name still matches itself.
        self.assertIn(ODD_NAME, [r[2] for r in self.tables(catalog="workspace", table="it's \"q\" %")])
        self.assertEqual([r[2] for r in self.tables(catalog="workspace", schema="main", table="odd `%")],
                         [BACK_QUOTED_NAME])
        columns = self.rows(self.conn.cursor().columns(table="odd `name`", catalog="workspace", schema="main"))
        self.assertEqual([r[3] for r in columns], [BACK_QUOTED_NAME])
        with self.assertRaises(pyodbc.Error) as raised:
            self.conn.cursor().primaryKeys(BACK_QUOTED_NAME, catalog="workspace", schema="main")
        self.assertIn("kernel_metadata_primary_keys", str(raised.exception))
        self.assertIn("backtick", str(raised.exception))

    def test_catalog_fan_out_keeps_at_most_eight_queries_in_flight(self):
        self.emu.configure(catalogQueryDelayMs=100)
        self.addCleanup(self.emu.configure, catalogQueryDelayMs=0)
        self.emu.control("DELETE", "catalog-stats")
        rows = self.tables(catalog="fan%", table="t")
        self.assertEqual([(r[0], r[2]) for r in rows], [(c, "t") for c in FAN_OUT_CATALOGS])
        stats = self.emu.control("GET", "catalog-stats")
        self.assertGreater(stats["maxInFlight"], 1)
        self.assertLessEqual(stats["maxInFlight"], 8)

    def test_missing_objects_list_nothing(self):
        self.assertEqual(self.tables(catalog="no_such_catalog", schema="%", table="%"), [])
        self.assertEqual(self.tables(catalog="samples", schema="no_such_schema"), [])


class ColumnsTest(CatalogTestCase):
    def columns(self, **kwargs):
        return self.rows(self.conn.cursor().columns(**kwargs))

    def test_columns_of_a_table_against_duckdb(self):
        rows = self.columns(table="customers", catalog="samples", schema="demo")
        known = self.emu.run_sql("SELECT column_name, ordinal_position, is_nullable FROM information_schema.columns "
                                 "WHERE table_catalog = 'samples' AND table_schema = 'demo' "
                                 "AND table_name = 'customers' ORDER BY ordinal_position")["rows"]
        self.assertEqual([(r[3], r[16], r[17]) for r in rows], [tuple(k) for k in known])
        # name, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NULLABLE, CHAR_OCTET_LENGTH
        self.assertEqual([(r[3], r[4], r[5], r[6], r[7], r[8], r[10], r[15]) for r in rows], [
            ("customer_id", 4, "INT", 10, 4, 0, 0, None),
            ("name", 12, "STRING", 255, 1020, None, 0, 255),
            ("country", 12, "STRING", 255, 1020, None, 1, 255),
            ("signup_date", 91, "DATE", 10, 6, None, 1, None),
            ("lifetime_value", 3, "DECIMAL", 12, 12, 2, 1, None),
        ])

    def test_column_patterns(self):
        cases = [
            (dict(table="cust%", column="%\\_id", catalog="samples", schema="demo"), [("customers", "customer_id")]),
            (dict(table="orders", column="_mount", catalog="samples", schema="d%"), [("orders", "amount")]),
            (dict(table="orders", column="", catalog="samples", schema="demo"), []),
            (dict(table="orders", catalog="%"), []),
        ]
        for arguments, expected in cases:
            with self.subTest(**arguments):
                self.assertEqual([(r[2], r[3]) for r in self.columns(**arguments)], expected)

    def test_default_string_length_sizes_string_columns(self):
        conn = self.connect(DefaultStringColumnLength="1000")
        row = conn.cursor().columns(table="customers", catalog="samples", schema="demo", column="name").fetchone()
        self.assertEqual((row[6], row[7], row[15]), (1000, 4000, 1000))


class KeysAndProceduresTest(CatalogTestCase):
    @classmethod
    def prepare_class(cls):
        cls.emu.control("POST", "procedures", {"catalog": "workspace", "schema": "main", "name": "it's_50%", "parameters": [
            {"name": "p", "mode": "IN", "dataType": "TIMESTAMP"}]})

    def test_primary_and_foreign_keys(self):
        cursor = self.conn.cursor()
        keys = self.rows(cursor.primaryKeys("orders", catalog="samples", schema="demo"))
        self.assertEqual([d[0] for d in cursor.description],
                         ["table_cat", "table_schem", "table_name", "column_name", "key_seq", "pk_name"])
        self.assertEqual([r[:5] for r in keys], [("samples", "demo", "orders", "order_id", 1)])
        foreign = self.rows(cursor.foreignKeys(foreignTable="orders", foreignCatalog="samples", foreignSchema="demo"))
        self.assertEqual([r[:9] for r in foreign], [("samples", "demo", "customers", "customer_id", "samples", "demo",
                                                     "orders", "customer_id", 1)])
        self.assertEqual((foreign[0][9], foreign[0][10]), (3, 3))  # no rule given: SQL_NO_ACTION
        # The primary-key side filters without regard to case; without a foreign-key table nothing is listed.
        self.assertEqual(len(self.rows(cursor.foreignKeys(table="CUSTOMERS", foreignTable="orders",
                                                          foreignCatalog="samples", foreignSchema="demo"))), 1)
        self.assertEqual(self.rows(cursor.foreignKeys(table="all_types", foreignTable="orders",
                                                      foreignCatalog="samples", foreignSchema="demo")), [])
        self.assertEqual(self.rows(cursor.foreignKeys(table="customers", catalog="samples", schema="demo")), [])
        self.assertEqual(len(cursor.description), 14)

    def test_procedures_and_their_columns(self):
        cursor = self.conn.cursor()
        procedures = self.rows(cursor.procedures(catalog="samples", schema="demo"))
        self.assertEqual([(r[2], r[6], r[7]) for r in procedures],
                         [("add_customer", "Adds a customer and returns its id", 1), ("order_total", None, 1)])
        self.assertEqual(len(cursor.description), 8)
        columns = self.rows(cursor.procedureColumns(procedure="order_total", catalog="samples", schema="demo"))
        self.assertEqual(len(cursor.description), 21)
        self.assertEqual(cursor.description[19][0], "is result set column")
        # name, COLUMN_TYPE, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, ORDINAL_POSITION
        self.assertEqual([(r[3], r[4], r[5], r[6], r[7], r[9], r[17]) for r in columns], [
            ("order_id", 1, -5, "BIGINT", 19, 0, 1), ("total", 2, 3, "DECIMAL", 10, 2, 2)])
        odd = self.rows(cursor.procedureColumns(procedure=escaped("it's_50%"), catalog="workspace"))
        self.assertEqual([(r[2], r[3], r[5], r[15]) for r in odd], [("it's_50%", "p", 93, 3)])

    def test_empty_results_with_their_columns(self):
        cursor = self.conn.cursor()
        for call, columns in [(lambda: cursor.statistics("orders", catalog="samples", schema="demo"), 13),
                              (lambda: cursor.rowIdColumns("orders", catalog="samples", schema="demo"), 8),
                              (lambda: cursor.rowVerColumns("orders", catalog="samples", schema="demo"), 8)]:
            self.assertEqual(call().fetchall(), [])
            self.assertEqual(len(cursor.description), columns)
        cursor.statistics("orders", catalog="samples", schema="demo")
        # TYPE, ORDINAL_POSITION and COLUMN_NAME are the columns described as never NULL.
        self.assertEqual([d[0] for d in cursor.description if not d[6]], ["type", "ordinal_position", "column_name"])
        raw = self.raw()
        for function, arguments, names in [
                ("SQLTablePrivilegesW", ("samples", "demo", "orders"),
                 ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"]),
                ("SQLColumnPrivilegesW", ("samples", "demo", "orders", "%"),
                 ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
                  "IS_GRANTABLE"])]:
            raw.catalog(function, *arguments)
            self.assertEqual(raw.column_names(), names)
            self.assertEqual(raw.fetch_all(), [])


class RawInterfaceTest(CatalogTestCase):
    def test_odbc2_applications_get_the_same_columns(self):
        for version in (SQL_OV_ODBC2, 3):
            with self.subTest(version=version):
                raw = self.raw(odbc_version=version)
                raw.catalog("SQLTablesW", "samples", None, "orders", None)
                self.assertEqual(raw.column_names(), TABLE_COLUMNS)
                self.assertEqual(raw.fetch_all(), [("samples", "demo", "orders", "TABLE", "")])
                raw.catalog("SQLGetTypeInfoW", 93)
                self.assertEqual(raw.column_names(), TYPE_INFO_COLUMNS)
                self.assertEqual([r[0] for r in raw.fetch_all()], ["TIMESTAMP"])

    def test_metadata_id_makes_names_identifiers(self):
        raw = self.raw()
        raw.catalog("SQLTablesW", "samples", "demo", "cust_mers", None)
        self.assertEqual([r[2] for r in raw.fetch_all()], ["customers"])
        raw.set_stmt_attr(SQL_ATTR_METADATA_ID, 1)
        raw.catalog("SQLTablesW", "samples", "demo", "cust_mers", None)
        self.assertEqual(raw.fetch_all(), [])
        raw.catalog("SQLColumnsW", "samples", "demo", "customers", "customer_id")
        self.assertEqual([r[3] for r in raw.fetch_all()], ["customer_id"])
        with self.assertRaises(OdbcError) as raised:
            raw.catalog("SQLTablesW", "samples", None, "customers", None)
        self.assertEqual(raised.exception.state, "HY009")
        self.assertIn("SchemaName is NULL", raised.exception.message)

    def test_catalog_calls_run_synchronously_with_async_enabled(self):
        raw = self.raw()
        raw.enable_async()
        self.assertEqual(raw.catalog("SQLTablesW", "samples", "demo", "orders", None), 0)
        self.assertEqual(raw.fetch_all(), [("samples", "demo", "orders", "TABLE", "")])

    def test_kernel_refusals_name_the_catalog_call(self):
        raw = self.raw()
        with self.assertRaises(OdbcError) as raised:
            raw.catalog("SQLPrimaryKeysW", "samples", "demo", "")
        self.assertIn("kernel_metadata_primary_keys: ", raised.exception.message)

    def test_native_sql_translates_only_a_call_escape(self):
        raw = self.raw()
        self.assertEqual(raw.native_sql("{call samples.demo.order_total(?, ?)}"),
                         (0, "call samples.demo.order_total(?, ?)", 35))
        self.assertEqual(raw.native_sql("{call p}"), (0, "call p()", 8))
        self.assertEqual(raw.native_sql("SELECT {fn UCASE('a')}"), (0, "SELECT {fn UCASE('a')}", 22))
        self.assertEqual(raw.native_sql("SELECT 1234", buffer_length=5), (1, "SELE", 11))


class IsqlHelpTest(CatalogTestCase):
    def isql(self, command):
        dsn = "qv_catalog_%d" % self.emu.port
        SETUP.add_dsn(dsn, Catalog="samples", Schema="demo", **emulator_dsn_entries(self.emu))
        result = SETUP.isql([dsn, "-b", "-c", "-d|"], command)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return [line.split("|") for line in result.stdout.splitlines() if "|" in line]

    def test_help_lists_tables_and_help_table_lists_columns(self):
        tables = self.isql("help")
        self.assertEqual(tables[0], TABLE_COLUMNS)
        self.assertIn(["samples", "demo", "orders", "TABLE", ""], tables)
        columns = self.isql("help orders")
        self.assertEqual(columns[0][:4], ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME"])
        known = self.emu.run_sql("SELECT column_name FROM information_schema.columns WHERE table_catalog = 'samples' "
                                 "AND table_name = 'orders' ORDER BY ordinal_position")["rows"]
        self.assertEqual([c[3] for c in columns[1:]], [k[0] for k in known])


if __name__ == "__main__":
    unittest.main()
