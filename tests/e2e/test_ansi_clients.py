"""Applications that call the ANSI functions, whose text is UTF-8: unixODBC's isql, Debian's iodbctest
(iODBC linked into the program) and a C client through both driver managers. Characters outside the
Basic Multilingual Plane must arrive whole, in statements, column names, catalog names and error texts,
and a short buffer must be cut between characters. What isql writes reads back unchanged through pyodbc,
which uses the wide functions."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import DriverSetup, emulator_connection_string, emulator_dsn_entries  # noqa: E402
from test_driver_manager_basics import IODBC, UNIXODBC, parse  # noqa: E402

SETUP = DriverSetup("ansi")
SETUP.reexec_with_driver_manager_env()
import pyodbc  # noqa: E402

TEXT = "\u00e9\u65e5\U0001F600"  # é日😀: two, three and four bytes of UTF-8
UTF8 = TEXT.encode("utf-8")
# iODBC converts an application's narrow text by the application's locale.
UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}


def text_of(values, key):
    return bytes.fromhex(values[key + "_hex"])


class AnsiClientsTest(EmulatorCase):
    driver_setup = SETUP

    @classmethod
    def prepare_class(cls):
        cls.entries = emulator_dsn_entries(cls.emu)
        SETUP.add_dsn("qv_ansi", **cls.entries)

    # ---- unixODBC's isql ----

    def isql(self, sql):
        result = SETUP.isql(["qv_ansi"], sql)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertNotIn("[ISQL]ERROR", output)
        return result.stdout

    def test_isql_counts_characters_outside_the_bmp_as_one(self):
        self.assertRegex(self.isql("SELECT length('%s') AS n" % TEXT), r"\|\s*3\s*\|")

    def test_isql_insert_reads_back_unchanged_through_pyodbc(self):
        self.isql("CREATE TABLE workspace.main.isql_texts (t STRING)")
        self.isql("INSERT INTO workspace.main.isql_texts VALUES ('%s')" % TEXT)
        self.assertIn(TEXT, self.isql("SELECT t FROM workspace.main.isql_texts WHERE t = '%s'" % TEXT))
        self.assertEqual(self.read_back_through_pyodbc("isql_texts"), [(UTF8, 3)])

    def test_isql_column_alias(self):
        self.assertRegex(self.isql("SELECT 1 AS `%s`" % TEXT), r"\|\s*%s\s*\|" % TEXT)

    # ---- iODBC's iodbctest ----

    def read_back_through_pyodbc(self, table):
        conn = pyodbc.connect("DSN=qv_ansi", autocommit=True)
        self.addCleanup(conn.close)
        rows = conn.cursor().execute("SELECT t, length(t) FROM workspace.main.%s" % table).fetchall()
        return [(r[0].encode("utf-8"), r[1]) for r in rows]

    @unittest.skipUnless(shutil.which("iodbctest"), "iodbctest is installed")
    def test_iodbctest_counts_characters_outside_the_bmp_and_inserts_them_whole(self):
        script = ("SELECT length('%s') AS n, '%s' AS t\n"
                  "CREATE TABLE workspace.main.iodbctest_texts (t STRING)\n"
                  "INSERT INTO workspace.main.iodbctest_texts VALUES ('%s')\n"
                  "quit\n") % (TEXT, TEXT, TEXT)
        result = SETUP.run(["iodbctest", "DSN=qv_ansi"], input=script, driver_manager="iodbc", extra=UTF8_LOCALE)
        out = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, out)
        self.assertRegex(out, r"\n\s*3\s*\|%s" % TEXT, out)
        self.assertIn("result set 1 returned 1 rows.", out)
        self.assertEqual(self.read_back_through_pyodbc("iodbctest_texts"), [(UTF8, 3)])

    # ---- a C client through the ANSI functions ----

    def run_ansi_client(self, manager):
        result = SETUP.run_client("ansi_client", [manager, emulator_connection_string(self.emu), "texts", TEXT],
                                  driver_manager="iodbc" if manager == IODBC else "unixodbc", extra=UTF8_LOCALE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        values = parse(result.stdout)
        self.assertEqual(values["connect"], "0", result.stdout)
        return values

    def check_texts_both_managers_carry(self, values, width):
        # The statement's text arrived whole.
        self.assertEqual(text_of(values, "value"), UTF8)
        self.assertEqual(values["value_length"], "9")
        self.assertEqual(values["length"], "3")
        # Wide data in the manager's width, though the application passed no wide text.
        self.assertEqual(values["wide_rc"], "0")
        self.assertEqual(text_of(values, "wide"), TEXT.encode("utf-16-le" if width == 2 else "utf-32-le"))
        # The server's error text names the table as it was written, in both diagnostic functions.
        self.assertEqual(values["missing"], "-1")
        self.assertEqual(values["missing_state"], "42S02")
        message = text_of(values, "missing_message")
        self.assertIn(("no_such_" + TEXT).encode("utf-8"), message)
        self.assertEqual(text_of(values, "missing_field"), message)
        # Catalog names.
        self.assertEqual(values["create"], "0", values)
        self.assertEqual(values["tables"], "0", values)
        self.assertEqual(values["table_rows"], "1")
        self.assertEqual(text_of(values, "table_name"), ("t_" + TEXT).encode("utf-8"))
        self.assertEqual(values["columns"], "0", values)
        self.assertEqual(values["column_rows"], "1")
        self.assertEqual(text_of(values, "column_name"), ("c_" + TEXT).encode("utf-8"))
        self.assertEqual(values["disconnect"], "0")

    def test_ansi_client_through_unixodbc(self):
        # unixODBC hands every call to the driver's ANSI functions.
        values = self.run_ansi_client(UNIXODBC)
        self.check_texts_both_managers_carry(values, 2)
        # Column names: whole, and cut between characters with the whole length in bytes.
        self.assertEqual(values["describe_rc"], "0")
        self.assertEqual(text_of(values, "describe_name"), UTF8)
        self.assertEqual(values["describe_length"], "9")
        self.assertEqual(values["describe5_rc"], "1")
        self.assertEqual(text_of(values, "describe5_name"), "\u00e9".encode("utf-8"))
        self.assertEqual(values["describe5_length"], "9")
        self.assertEqual(values["describe5_state"], "01004")
        self.assertEqual(values["label5_rc"], "1")
        self.assertEqual(text_of(values, "label5_name"), "\u00e9".encode("utf-8"))
        self.assertEqual(values["label5_length"], "9")
        # Message lengths count bytes.
        message = text_of(values, "missing_message")
        self.assertEqual(int(values["missing_message_length"]), len(message))
        self.assertEqual(int(values["missing_field_length"]), len(message))
        # Bytes that are not UTF-8 reach the driver unchanged and are refused with a clear error, as wide
        # text that is not UTF-16 is. (iODBC converts them by its locale before the driver sees them, so
        # what arrives there is iODBC's doing, not the driver's.)
        self.assertEqual(values["latin1"], "-1")
        self.assertEqual(values["latin1_state"], "HY000")
        self.assertIn(b"Invalid UTF-8", text_of(values, "latin1_message"))

    def test_ansi_client_through_iodbc(self):
        # iODBC converts the application's text by its locale and calls the wide functions; column
        # names and short buffers are then its own conversion's, not the driver's.
        self.check_texts_both_managers_carry(self.run_ansi_client(IODBC), 4)


if __name__ == "__main__":
    unittest.main(verbosity=2)
