"""Fetching gives the right rows and honest outcomes, end to end through unixODBC against the emulator,
with the fetch_steps C client (bound rowsets, row status arrays, the row number of a diagnostic,
descriptor fields and SQL_ARD_TYPE are beyond pyodbc):

- a cell that does not convert fails only its own row, with a rowset of one and of several;
- SQL_C_NUMERIC from DOUBLE converts at the precision and scale asked for, warning on cut digits;
- conversions ODBC does not define fail with 07006, and a time of day dropped for a date warns;
- SQL_DESC_TYPE and SQL_DESC_CONCISE_TYPE move together, and SQL_ARD_TYPE reads the record's type,
  precision and scale;
- SQL_ATTR_MAX_ROWS lowered below the rows already fetched ends the result."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import emulator_connection_string  # noqa: E402

SQL_C_NUMERIC, SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_TYPE_DATE, SQL_ARD_TYPE = 2, -16, -25, 91, -99
SQL_DESC_CONCISE_TYPE, SQL_DESC_TYPE, SQL_DESC_PRECISION, SQL_DESC_SCALE = 2, 1002, 1005, 1006
SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_NOROW = 0, 5, 3
SUCCESS, WITH_INFO, ERROR, NO_DATA = 0, 1, -1, 100

BIGINTS = "SELECT n FROM (VALUES (7::BIGINT, 1), (5000000000, 2), (-7, 3), (8, 4)) t(n, o) ORDER BY o"


def slong(hex_text):
    return struct.unpack("<i", bytes.fromhex(hex_text))[0]


def numeric(hex_text):
    """(precision, scale, sign, value) of a SQL_NUMERIC_STRUCT."""
    raw = bytes.fromhex(hex_text)
    return raw[0], struct.unpack("<b", raw[1:2])[0], raw[2], int.from_bytes(raw[3:19], "little")


def date(hex_text):
    return "%04d-%02d-%02d" % struct.unpack("<hHH", bytes.fromhex(hex_text))


class FetchCorrectnessTest(EmulatorCase):
    setup_name = "fetch"

    def run_steps(self, sql, steps):
        """Runs the steps and returns one dict per step (1-based list index 0 is step 1)."""
        result = self.setup.run_client("fetch_steps", [emulator_connection_string(self.emu), sql] + steps)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        found = [dict() for _ in steps]
        for line in result.stdout.splitlines():
            key, _, value = line.partition("=")
            step, _, name = key.partition(".")
            if step.startswith("step") and name:
                found[int(step[4:]) - 1][name] = value
        for entry in found:
            entry["diags"] = [entry[k] for k in sorted(k for k in entry if k.startswith("diag"))]
        return found

    def test_a_cell_that_does_not_convert_fails_only_its_row(self):
        bind = "bind=1,%d,4" % SQL_C_SLONG
        # Rowset of one: the bad row's fetch fails with 22003 naming row 1, and fetching goes on.
        steps = self.run_steps(BIGINTS, [bind, "exec", "fetch", "fetch", "fetch", "fetch", "fetch"])
        fetches = steps[2:]
        self.assertEqual([int(s["rc"]) for s in fetches], [SUCCESS, ERROR, SUCCESS, SUCCESS, NO_DATA])
        self.assertEqual([slong(s["col1.row0"]) for s in fetches if "col1.row0" in s], [7, -7, 8])
        self.assertEqual(fetches[1]["diags"], ["22003,1,1"])
        self.assertEqual(fetches[1]["status0"], str(SQL_ROW_ERROR))
        # Rowset of three: the bad row is marked, named by its row number, the others delivered.
        steps = self.run_steps(BIGINTS, ["rowset=3", bind, "exec", "fetch", "fetch"])
        first, second = steps[3], steps[4]
        self.assertEqual(int(first["rc"]), WITH_INFO, first)
        self.assertEqual([first["status%d" % i] for i in range(3)],
                         [str(SQL_ROW_SUCCESS), str(SQL_ROW_ERROR), str(SQL_ROW_SUCCESS)])
        self.assertEqual((slong(first["col1.row0"]), slong(first["col1.row2"])), (7, -7))
        self.assertEqual(first["diags"], ["22003,2,1"])
        self.assertEqual((int(second["rc"]), second["rows"], slong(second["col1.row0"])), (SUCCESS, "1", 8))
        self.assertEqual((second["status1"], second["status2"]), (str(SQL_ROW_NOROW), str(SQL_ROW_NOROW)))

    def test_conversions_to_numeric_and_date(self):
        def ard(precision, scale):
            return ["desc=1,%d,%d" % (SQL_DESC_TYPE, SQL_C_NUMERIC), "desc=1,%d,%d" % (SQL_DESC_PRECISION, precision),
                    "desc=1,%d,%d" % (SQL_DESC_SCALE, scale)]
        get_ard = "get=1,%d,19" % SQL_ARD_TYPE
        cases = [
            # (sql, steps after exec and fetch, rc, SQLSTATE or None, value read by `decode`)
            ("SELECT 2.5::DOUBLE", ard(10, 2) + [get_ard], SUCCESS, None, (15, 2, 1, 250)),
            ("SELECT 2.5::DOUBLE", ard(10, 0) + [get_ard], WITH_INFO, "01S07", (15, 0, 1, 2)),
            ("SELECT -0.125::DOUBLE", ard(5, 3) + [get_ard], SUCCESS, None, (15, 3, 0, 125)),
            ("SELECT 1e20::DOUBLE", ard(10, 0) + [get_ard], ERROR, "22003", None),
            ("SELECT 12.345::DECIMAL(6,3)", ard(6, 1) + [get_ard], WITH_INFO, "01S07", (6, 1, 1, 123)),
            ("SELECT 19000::INTEGER", ["get=1,%d,6" % SQL_C_TYPE_DATE], ERROR, "07006", None),
            ("SELECT TIMESTAMP '2024-01-02 03:04:05'", ["get=1,%d,6" % SQL_C_TYPE_DATE], WITH_INFO, "01S07",
             "2024-01-02"),
            ("SELECT TIMESTAMP '2024-01-02 00:00:00'", ["get=1,%d,6" % SQL_C_TYPE_DATE], SUCCESS, None, "2024-01-02"),
            ("SELECT DATE '2024-02-29'", ["get=1,%d,6" % SQL_C_TYPE_DATE], SUCCESS, None, "2024-02-29"),
        ]
        for sql, extra, rc, state, value in cases:
            with self.subTest(sql=sql, steps=extra):
                steps = self.run_steps(sql, ["exec", "fetch"] + extra)
                last = steps[-1]
                self.assertEqual(int(last["rc"]), rc, last)
                self.assertEqual([d.split(",")[0] for d in last["diags"]], [state] if state else [])
                if value is not None:
                    decode = numeric if isinstance(value, tuple) else date
                    self.assertEqual(decode(last["value"]), value)

    def test_descriptor_type_fields_move_together_and_reach_bound_columns(self):
        # SQL_DESC_TYPE set alone updates SQL_DESC_CONCISE_TYPE; then a bound SQL_C_NUMERIC column
        # whose precision and scale were changed (and its data pointer set again) uses them.
        steps = self.run_steps("SELECT 2.5::DOUBLE UNION ALL SELECT 7.25::DOUBLE", [
            "desc=1,%d,%d" % (SQL_DESC_TYPE, SQL_C_NUMERIC), "descget=1,%d" % SQL_DESC_CONCISE_TYPE,
            "bind=1,%d,19" % SQL_C_NUMERIC, "desc=1,%d,9" % SQL_DESC_PRECISION, "desc=1,%d,1" % SQL_DESC_SCALE,
            "rebind=1", "rowset=2", "exec", "fetch"])
        self.assertEqual(int(steps[1]["value"]), SQL_C_NUMERIC)
        fetch = steps[-1]
        self.assertEqual(int(fetch["rc"]), WITH_INFO, fetch)  # 7.25 loses a digit at scale 1
        self.assertEqual(numeric(fetch["col1.row0"]), (15, 1, 1, 25))
        self.assertEqual(numeric(fetch["col1.row1"]), (15, 1, 1, 72))
        self.assertEqual([fetch["status0"], fetch["status1"]], ["0", "6"])
        self.assertEqual([d.split(",")[0] for d in fetch["diags"]], ["01S07"])

    def test_max_rows_lowered_after_fetching_ends_the_result(self):
        cases = [
            # (rows fetched first, SQL_ATTR_MAX_ROWS then, fetch outcomes after that)
            (5, 3, [NO_DATA, NO_DATA]),
            (5, 5, [NO_DATA]),
            (5, 6, [SUCCESS, NO_DATA]),
            (2, 3, [SUCCESS, NO_DATA]),
        ]
        for fetched, max_rows, outcomes in cases:
            with self.subTest(fetched=fetched, max_rows=max_rows):
                steps = self.run_steps("SELECT range AS n FROM range(20)",
                                       ["bind=1,%d,8" % SQL_C_SBIGINT, "exec"] + ["fetch"] * fetched +
                                       ["maxrows=%d" % max_rows] + ["fetch"] * len(outcomes))
                self.assertEqual([int(s["rc"]) for s in steps[2:2 + fetched]], [SUCCESS] * fetched)
                self.assertEqual([int(s["rc"]) for s in steps[3 + fetched:]], outcomes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
