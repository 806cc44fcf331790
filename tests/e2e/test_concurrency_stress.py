"""Concurrency stress in one process: the C client tests/e2e/clients/stress_client.c runs many threads
through unixODBC (connect/disconnect cycles, interleaved fetches on several statements, SQLCancel from
other threads, results abandoned half-read, statements on one shared connection) against the
emulator, checks every row it reads, and fails on a stuck action (its watchdog dumps every thread),
a crash, or threads or file descriptors that outlive their handles.

QV_STRESS_SECONDS (default 75) bounds the run, QV_STRESS_THREADS (default 12) sizes it, and
QV_STRESS_SEED replays a run's sequence of actions (printed first). A failed run's whole output is
kept in <build>/e2e-logs/, named by its seed; the failure names that file and shows the client's
exit status and its failure lines."""
import os
import random
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.emulator import Emulator  # noqa: E402
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SEED = int(os.environ.get("QV_STRESS_SEED") or random.SystemRandom().randrange(1 << 31))
SECONDS = int(os.environ.get("QV_STRESS_SECONDS", "75"))
THREADS = int(os.environ.get("QV_STRESS_THREADS", "12"))
# What the client's exit status says; the lines that say why start with these words.
MEANINGS = {1: "a wrong result or an unexpected error", 2: "a leak of threads or descriptors",
            3: "a stuck action (deadlock)", 4: "bad arguments"}
VERDICT_LINES = ("FAIL ", "STUCK:", "LEAK:", "CRASH:")


def as_text(output):
    if output is None:
        return ""
    return output.decode("utf-8", "replace") if isinstance(output, bytes) else output


def meaning(returncode):
    if returncode is None:
        return "no end within the test's bound (killed)"
    if returncode < 0:
        try:
            return "a crash (%s)" % signal.Signals(-returncode).name
        except ValueError:
            return "a crash (signal %d)" % -returncode
    return MEANINGS.get(returncode, "a crash")


def keep_output(output):
    """The whole output of a failed run, for its replay; returns the file's path."""
    folder = os.path.join(os.environ.get("QV_BUILD_DIR") or os.getcwd(), "e2e-logs")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "concurrency_stress-%d.log" % SEED)
    with open(path, "w", encoding="utf-8") as kept:
        kept.write(output)
    return path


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
            try:
                result = setup.run_client("stress_client", [conn_str, str(SECONDS), str(SEED), str(THREADS)],
                                          timeout=SECONDS + 400)
                returncode, stdout, stderr = result.returncode, result.stdout, result.stderr
            except subprocess.TimeoutExpired as expired:  # killed: what it printed until then still counts
                returncode, stdout, stderr = None, as_text(expired.stdout), as_text(expired.stderr)
        output = stdout + stderr
        print(output[-20000:])
        values = dict(line.split("=", 1) for line in stdout.splitlines() if "=" in line and " " not in line)
        idle = [key for key in ("connects", "rows_checked", "interleaved_rounds", "shared_statements")
                if int(values.get(key, "0")) <= 0]
        if returncode != 0:
            problem = "exit %s, %s" % (returncode, meaning(returncode))
        elif values.get("result") != "ok":
            problem = "exit 0 without result=ok"
        elif idle:
            problem = "no actions counted for " + ", ".join(idle)
        else:
            return
        verdict = "".join("\n  " + line for line in output.splitlines() if line.startswith(VERDICT_LINES))
        self.fail("QV_STRESS_SEED=%d QV_STRESS_THREADS=%d QV_STRESS_SECONDS=%d: %s; whole output in %s%s"
                  % (SEED, THREADS, SECONDS, problem, keep_output(output), verdict))


if __name__ == "__main__":
    unittest.main(verbosity=2)
