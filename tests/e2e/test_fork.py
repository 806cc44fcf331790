"""fork() after the driver was used, as Python's multiprocessing and pre-forking servers do it, through
unixODBC with pyodbc and with a small C client: a child that never touched the database exits; a child
frees the connection and cursor it inherited at once, and any other use of them fails with HY000
naming the fork, while the parent's session and statement stay open and usable (no DELETE or cancel
from the child reaches the emulator); a child's own connection queries correctly; multiprocessing.Pool
with the fork start method gives correct results. Every wait is bounded."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.emulator import Emulator  # noqa: E402
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "fork_scenarios.py")
BOUND = 400  # seconds for a whole scenario; each child inside it is bounded at 120 s


class ForkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setup = DriverSetup("fork")
        cls.emu = Emulator().start()
        cls.conn_str = emulator_connection_string(cls.emu)

    @classmethod
    def tearDownClass(cls):
        cls.emu.stop()
        cls.setup.cleanup()

    def test_pyodbc_scenarios(self):
        for scenario in ("exit", "inherited", "new-connection", "pool"):
            with self.subTest(scenario):
                result = self.setup.run([sys.executable, SCENARIOS, scenario, self.conn_str, self.emu.url],
                                        timeout=BOUND)
                self.assertEqual((result.returncode, result.stdout.strip()), (0, "ok"),
                                 result.stdout + result.stderr)

    def test_c_client_through_unixodbc(self):
        result = self.setup.run_client("fork_client", [self.conn_str], timeout=BOUND)
        output = result.stdout + result.stderr
        values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
        self.assertEqual(result.returncode, 0, output)
        self.assertEqual(values.get("inherited_execute"), "HY000", output)
        self.assertIn("was created before fork() in the parent process", values.get("inherited_message", ""), output)
        self.assertEqual(values.get("inherited_free"), "ok", output)
        self.assertEqual(values.get("child_query"), "42", output)
        self.assertEqual(values.get("child"), "exited 0", output)
        self.assertEqual(values.get("parent_after"), "3", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
