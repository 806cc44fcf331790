"""fork() after the driver was used, as Python's multiprocessing, pre-forking servers and job runners
do it, through unixODBC with pyodbc and with a small C client through unixODBC and iODBC: a child
that never touched the database exits; a child frees the connection and cursor it inherited at once,
also while another thread of the parent was inside SQLExecDirect or SQLFetch on them at the fork, and
any other use of them fails with HY000 naming the fork, while the parent's session and statements
stay open and usable (no close or cancel from the child reaches the emulator); the child holds none
of the parent's connections; a child's own connection queries correctly; multiprocessing.Pool with
the fork start method gives correct results; a program the process starts inherits no descriptor of
the driver's. Every wait is bounded."""
import collections
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import RESET, EmulatorCase  # noqa: E402
from support.waiting import wait_for  # noqa: E402
from support.odbc_env import client_path  # noqa: E402

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "fork_scenarios.py")
BOUND = 400  # seconds for a whole scenario; each child inside it is bounded at 120 s
FORK_TEXT = "was created before fork() in the parent process"
MANAGERS = {"unixodbc": "libodbc.so.2", "iodbc": "libiodbc.so.2"}
ROWS_PER_CHUNK = 3000
HELD_CHUNK = {"method": "GET", "path": r"^/storage/results/[^/]+/1$", "action": "hang", "times": 1}
# The request the busy thread of each mode waits on, as the journal shows it once it has arrived.
HELD = {
    "executing": lambda entry: "SLEEP(600)" in (entry["body"] or ""),
    "fetching": lambda entry: re.match(HELD_CHUNK["path"], entry["path"]) and entry["status"] is None,
}


class ForkTest(EmulatorCase):
    setup_name = "fork"
    connection_keys = {}
    open_class_connection = False  # the scenarios connect in processes of their own
    each_test = RESET

    def test_pyodbc_scenarios(self):
        for scenario in ("exit", "inherited", "new-connection", "pool", "executing", "fetching", "descriptors"):
            with self.subTest(scenario):
                self.emu.reset()
                result = self.setup.run([sys.executable, SCENARIOS, scenario, self.conn_str, self.emu.url],
                                        timeout=BOUND)
                self.assertEqual((result.returncode, result.stdout.strip()), (0, "ok"),
                                 result.stdout + result.stderr)

    def run_client(self, manager, mode):
        """The C client's key=value lines, once it has ended as it should. The client forks when
        told to: once the request its busy thread waits for has reached the emulator and every other
        request has been answered (no thread of the client's is then about to wake for one)."""
        args = [MANAGERS[manager], mode, self.conn_str]
        if mode == "fetching":
            self.emu.configure(inlineStreaming=False, inlineMaxBytes=1024, rowsPerChunk=ROWS_PER_CHUNK)
            self.emu.add_fault(HELD_CHUNK)
            args = [MANAGERS[manager], mode, self.conn_str + ";EnableQueryResultDownload=1", str(ROWS_PER_CHUNK)]
        client = subprocess.Popen([client_path("fork_client")] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=self.setup.env(driver_manager=manager))
        try:
            ready = client.stdout.readline()
            held = HELD.get(mode, lambda entry: False)
            wait_for("the emulator quiet", lambda: self.quiet(held, mode in HELD), BOUND)
            client.stdin.write("go\n")
            client.stdin.flush()
            stdout, stderr = client.communicate(timeout=BOUND)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        output = ready + stdout + stderr
        values = dict(line.split("=", 1) for line in (ready + stdout).splitlines() if "=" in line)
        self.assertEqual((client.returncode, values.get("child")), (0, "exited 0"), output)
        self.assertEqual(values.get("parent_inheritable"), "", output)
        self.assertEqual(values.get("child_query"), "42", output)
        return values, output

    def quiet(self, held, must_hold):
        """The emulator has answered every request but the held one, which has arrived if it must."""
        arrived = not must_hold or any(held(e) for e in self.emu.journal())
        return arrived and not self.emu.unanswered(held)

    def check_no_second_close(self):
        """Each session was closed once, by the process that opened it, and nothing was cancelled
        twice: the child sent no close or cancel of the parent's."""
        deletes, cancels = collections.Counter(), collections.Counter()
        for entry in self.emu.journal():
            if entry["method"] == "DELETE":
                deletes[entry["path"]] += 1
            if entry["path"].endswith("/cancel"):
                cancels[entry["path"]] += 1
        sessions = [path for path in deletes if "/sessions/" in path]
        self.assertEqual(len(sessions), 2, deletes)
        self.assertEqual(max(deletes.values()), 1, deletes)
        self.assertLessEqual(max(cancels.values(), default=0), 1, cancels)

    def test_c_client_with_a_prepared_statement(self):
        for manager in MANAGERS:
            with self.subTest(manager):
                self.emu.reset()
                values, output = self.run_client(manager, "prepared")
                self.assertEqual(values.get("inherited_call"), "HY000", output)
                self.assertIn(FORK_TEXT, values.get("inherited_message", ""), output)
                for step in ("free_statement", "disconnect", "free_connection"):
                    self.assertEqual(values.get(step), "ok", step + "\n" + output)
                self.assertEqual(values.get("parent_after"), "3", output)
                self.check_no_second_close()

    def test_c_client_while_another_thread_is_inside_a_call(self):
        after = {"executing": "3", "fetching": "%d rows in order" % (2 * ROWS_PER_CHUNK)}
        for manager in MANAGERS:
            for mode in ("executing", "fetching"):
                with self.subTest(manager=manager, mode=mode):
                    self.emu.reset()
                    values, output = self.run_client(manager, mode)
                    # iODBC answers every call on a statement it sees busy in another thread by itself
                    # (S1010); its disconnect still reaches the driver.
                    steps = ["disconnect", "free_connection"]
                    if manager == "unixodbc":
                        self.assertEqual(values.get("inherited_call"), "HY000", output)
                        self.assertIn(FORK_TEXT, values.get("inherited_message", ""), output)
                        steps = ["close_cursor", "free_statement"] + steps
                    for step in steps:
                        self.assertEqual(values.get(step), "ok", step + "\n" + output)
                    self.assertEqual(values.get("parent_sockets"), "0", output)
                    self.assertEqual(values.get("busy_call"), "HY008", output)
                    self.assertEqual(values.get("parent_after"), after[mode], output)
                    self.check_no_second_close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
