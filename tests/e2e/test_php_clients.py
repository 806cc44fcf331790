"""PHP's two ODBC interfaces through unixODBC, each by DSN and by connection string: PDO_ODBC with its
default options and the odbc_* functions, both through the ANSI functions. Each runs a query, a prepared
statement with parameters (PDO sends every parameter as data at execution) and a failing statement with
its SQLSTATE and message; text is UTF-8 throughout.

PDO's defaults let unixODBC put its cursor library between PDO and a driver without absolute fetches on
static cursors; that library ends the process when it fetches the result of a statement whose parameters
were sent at execution. The driver's answer keeps it out, which the PDO tests check."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import EmulatorCase  # noqa: E402
from support.odbc_env import client_path, emulator_connection_string, emulator_dsn_entries  # noqa: E402

TEXT = "\u00e9\u65e5\U0001F600"

# argv: interface ("pdo" or "odbc"), target (a DSN name or a connection string), text. Prints one JSON
# object with what each step gave.
SCRIPT = r"""<?php
[$script, $interface, $target, $text] = $argv;
$out = [];
if ($interface === "pdo") {
    $db = new PDO("odbc:" . $target);
    $q = $db->query("SELECT 42 AS answer, '$text' AS t");
    $out["query"] = $q === false ? $db->errorInfo() : $q->fetchAll(PDO::FETCH_ASSOC);
    $out["cursor_library"] = strpos(file_get_contents("/proc/self/maps"), "libodbccr") !== false;
    $q = $db->query("SELECT range AS n FROM range(5)");
    $out["rows"] = $q === false ? $db->errorInfo() : $q->fetchAll(PDO::FETCH_COLUMN);
    $table = "workspace.main.php_" . bin2hex(random_bytes(6));
    $db->exec("CREATE TABLE $table (n INT, t STRING)");
    $st = $db->prepare("INSERT INTO $table VALUES (CAST(? AS INT) + 1, ?)");
    $out["insert"] = $st->execute([41, $text]);
    $q = $db->query("SELECT n, t, length(t) AS l FROM $table");
    $out["prepared"] = $q === false ? $db->errorInfo() : $q->fetchAll(PDO::FETCH_ASSOC);
    $st = $db->prepare("SELECT CAST(? AS INT) + 1 AS n, ? AS t, length(?) AS l");
    $st->execute([41, $text, $text]);
    $out["prepared_query"] = $st->fetchAll(PDO::FETCH_ASSOC);
    try {
        $db->query("SELECT * FROM no_such_table");
        $out["failing"] = "no error";
    } catch (PDOException $e) {
        $out["failing"] = ["state" => $e->errorInfo[0], "message" => $e->getMessage()];
    }
} else {
    $c = odbc_connect($target, "", "");
    if ($c === false) {
        $out["connect"] = [odbc_error(), odbc_errormsg()];
    } else {
        $r = odbc_exec($c, "SELECT 42 AS answer, '$text' AS t");
        $out["query"] = $r === false ? [odbc_error($c), odbc_errormsg($c)] : [odbc_fetch_array($r)];
        $p = odbc_prepare($c, "SELECT CAST(? AS INT) + 1 AS n, ? AS t, length(?) AS l");
        $out["prepared"] = odbc_execute($p, [41, $text, $text]) ? [odbc_fetch_array($p)]
                                                                 : [odbc_error($c), odbc_errormsg($c)];
        $bad = @odbc_exec($c, "SELECT * FROM no_such_table");
        $out["failing"] = $bad === false ? ["state" => odbc_error($c), "message" => odbc_errormsg($c)] : "no error";
        odbc_close($c);
    }
}
echo json_encode($out), "\n";
"""


def php_has_odbc():
    if not shutil.which("php"):
        return False
    modules = subprocess.run(["php", "-m"], capture_output=True, text=True, check=False).stdout.split()
    return "odbc" in modules and "PDO_ODBC" in modules


@unittest.skipUnless(php_has_odbc(), "php-cli and php-odbc are installed")
class PhpClientsTest(EmulatorCase):
    setup_name = "php"

    @classmethod
    def prepare_class(cls):
        cls.setup.add_dsn("qv_php", **emulator_dsn_entries(cls.emu))
        cls.script = os.path.join(tempfile.mkdtemp(prefix="php-", dir=cls.setup.dir), "client.php")
        with open(cls.script, "w") as f:
            f.write(SCRIPT)

    def run_php(self, interface, target):
        extra = None
        env = self.setup.env()
        if "libasan" in env.get("LD_PRELOAD", ""):
            # PHP opens pdo_odbc with RTLD_DEEPBIND, which the sanitizer runtime refuses.
            extra = {"LD_PRELOAD": client_path("libno_deepbind.so") + " " + env["LD_PRELOAD"],
                     "ASAN_OPTIONS": env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"}
        result = self.setup.run(["php", "-d", "display_errors=stderr", self.script, interface, target, TEXT],
                                extra=extra)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return json.loads(result.stdout.strip().splitlines()[-1])

    def check(self, out, state):
        self.assertEqual(out["query"], [{"answer": "42", "t": TEXT}], out)
        self.assertEqual(out["prepared"], [{"n": "42", "t": TEXT, "l": "3"}], out)
        failing = out["failing"]
        self.assertIsInstance(failing, dict, out)
        self.assertEqual(failing["state"], state, out)
        self.assertIn("Table with name no_such_table does not exist", failing["message"])
        self.assertIn("[Quorvantel][Quorvantel ODBC Driver]", failing["message"])

    def check_pdo(self, out):
        # The defaults leave the choice of unixODBC's cursor library to the driver's answer, which keeps
        # it out.
        self.assertFalse(out["cursor_library"], out)
        self.check(out, "42S02")
        self.assertEqual(out["rows"], ["0", "1", "2", "3", "4"], out)
        self.assertTrue(out["insert"], out)
        self.assertEqual(out["prepared_query"], [{"n": "42", "t": TEXT, "l": "3"}], out)

    def test_pdo_with_default_options_by_dsn(self):
        self.check_pdo(self.run_php("pdo", "qv_php"))

    def test_pdo_with_default_options_by_connection_string(self):
        self.check_pdo(self.run_php("pdo", emulator_connection_string(self.emu)))

    # The odbc_* functions are an ODBC 2 application: unixODBC reports the 2.x state of 42S02.
    def test_odbc_functions_by_dsn(self):
        self.check(self.run_php("odbc", "qv_php"), "S0002")

    def test_odbc_functions_by_connection_string(self):
        self.check(self.run_php("odbc", emulator_connection_string(self.emu)), "S0002")


if __name__ == "__main__":
    unittest.main(verbosity=2)
