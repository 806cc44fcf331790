"""Concurrency stress in one process: the C client tests/e2e/clients/stress_client.c runs many threads
through unixODBC (connect/disconnect cycles, interleaved fetches on several statements, SQLCancel from
other threads, results abandoned half-read, statements on one shared connection) against the
emulator, checks every row it reads, and fails on a stuck action (its watchdog dumps every thread),
a crash, or threads or file descriptors that outlive their handles.

QV_STRESS_SECONDS (default 75) bounds the run, QV_STRESS_THREADS (default 12) sizes it, and
QV_STRESS_SEED replays a run's sequence of actions (printed first)."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.emulator import Emulator  # noqa: E402
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SEED = int(os.environ.get("QV_STRESS_SEED") or random.SystemRandom().randrange(1 << 31))
SECONDS = int(os.environ.get("QV_STRESS_SECONDS", "75"))
THREADS = int(os.environ.get("QV_STRESS_THREADS", "12"))


class ConcurrencyStressTest(unittest.TestCase):
    def test_many_threads_connections_and_cancels_end_clean(self):
        print("concurrency stress: QV_STRESS_SEED=%d, %d threads, %d s" % (SEED, THREADS, SECONDS), flush=True)
        with DriverSetup("stress") as setup, Emulator() as emu:
            # 20 000-row results arrive as 10 chunks behind links, 300-row ones inline.
            # A statement still running after a second is answered as pending (and polled): a cancel that
            # came during that first request is sent once the statement's id arrives.
            emu.configure(inlineMaxBytes=8192, rowsPerChunk=2000, linksPerPage=4, defaultWaitSeconds=1)
            conn_str = emulator_connection_string(emu, EnableQueryResultDownload="1", MaxChunksInMemory="3")
            # The client's watchdog ends a stuck run well before this.
            result = setup.run_client("stress_client", [conn_str, str(SECONDS), str(SEED), str(THREADS)],
                                      timeout=SECONDS + 400)
        output = result.stdout + result.stderr
        print(output[-20000:])
        meaning = {1: "a wrong result or an unexpected error", 2: "a leak of threads or descriptors",
                   3: "a stuck action (deadlock)"}.get(result.returncode, "a crash")
        self.assertEqual(result.returncode, 0, "QV_STRESS_SEED=%d: exit %d, %s" % (SEED, result.returncode, meaning))
        values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line and " " not in line)
        self.assertEqual(values.get("result"), "ok")
        for key in ("connects", "rows_checked", "interleaved_rounds", "shared_statements"):
            self.assertGreater(int(values[key]), 0, key)


if __name__ == "__main__":
    unittest.main(verbosity=2)
