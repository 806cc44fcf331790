"""Fault soak through the driver (pyodbc over unixODBC): seeded random faults from the emulator's rules
on link, inline-chunk and single inline results. Every result is either the same as the fault-free
run (row count and a checksum of every value) or a clean ODBC error (a pyodbc.Error with a
five-character SQLSTATE, no presigned link in its text, and the connection still usable afterwards);
a short or wrong result, any other exception or a run past its deadline fails the test.

The run is bounded by time (QV_SOAK_SECONDS, default 150) over a few workers (QV_SOAK_WORKERS), each
with its own emulator and connection. The seed is printed first; QV_SOAK_SEED=<seed> replays the same
sequence of scenarios (each worker's sequence depends on the seed alone; timing may differ), and
QV_SOAK_KINDS limits the faults to the kinds named.
"""
import faulthandler
import hashlib
import os
import random
import re
import sys
import threading
import time
import traceback
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("soak")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402
from support.emulator import Emulator  # noqa: E402

SEED = int(os.environ.get("QV_SOAK_SEED") or random.SystemRandom().randrange(1 << 31))
BUDGET_SECONDS = float(os.environ.get("QV_SOAK_SECONDS", "150"))
WORKERS = int(os.environ.get("QV_SOAK_WORKERS", "3"))
# Comma-separated fault kinds to draw from alone (to dig into one), e.g. "storage_hang,link_page_hole".
ONLY_KINDS = set(filter(None, os.environ.get("QV_SOAK_KINDS", "").split(",")))
# One run never takes this long, even through every retry the faults below can cause.
RUN_DEADLINE_SECONDS = 180

# A statement still running after a second is answered as pending and polled, well within the
# connection's socket time-out below.
COMMON_SETTINGS = {"rowsPerChunk": 1500, "defaultWaitSeconds": 1}
COLUMNS = "id, doubled, bucket, ratio, amount, label, ts, even"
SQLSTATE = re.compile(r"^[0-9A-Z]{5}$")

STORAGE = r"^/storage/results/[^/]+/%s$"
CHUNK_REQUEST = r"/statements/[^/]+/result/chunks/%s$"
EXECUTE = r"/statements$"
STATUS = r"/statements/[^/]+$"

# Result shapes: emulator settings and the query that gives that shape.
SHAPES = {
    # 24 000 rows: 16 chunks behind presigned links, 4 links a page.
    "links": ({"inlineStreaming": False, "inlineMaxBytes": 1024, "linksPerPage": 4}, 24000, 16),
    # 12 000 rows as 8 inline chunks, each fetched with its own chunk request.
    "inline_chunks": ({"inlineStreaming": True, "inlineMaxBytes": 1024}, 12000, 8),
    # 400 rows inline in the statement response itself.
    "inline": ({"inlineStreaming": False, "inlineMaxBytes": 1 << 20}, 400, 1),
}


def query(rows):
    return "SELECT %s FROM samples.bench.generate_rows(%d) ORDER BY id" % (COLUMNS, rows)


class Scenario:
    """One run: a result shape, LZ4 on or off, and a few faults (rules, scripts, settings)."""

    def __init__(self, rng, number):
        self.number = number
        self.shape = rng.choice(sorted(SHAPES))
        self.lz4 = rng.random() < 0.5
        settings, self.rows, self.chunks = SHAPES[self.shape]
        self.settings = dict(settings, lz4=self.lz4, omitLinks=[], **COMMON_SETTINGS)
        self.rules = []
        self.script = None
        self.names = []
        for _ in range(rng.randint(1, 3)):
            self._add_fault(rng)

    def _chunk(self, rng):
        return rng.randrange(self.chunks)

    def _add_fault(self, rng):
        kinds = ["rest_status", "rest_retry_after", "rest_reset", "rest_truncate", "rest_hang",
                 "slow_statement", "corrupt_chunk", "empty_first_chunk"]
        if self.shape == "links":
            kinds += ["storage_status"] * 2 + ["storage_retry_after", "storage_reset", "storage_truncate",
                                                "storage_hang", "storage_denied", "storage_delay",
                                                "link_page_hole", "short_link_lifetime"]
        if self.shape != "inline":
            kinds += ["chunk_request_status", "chunk_request_reset", "chunk_request_truncate"]
        if ONLY_KINDS:
            kinds = [k for k in kinds if k in ONLY_KINDS] or kinds
        kind = rng.choice(kinds)
        chunk = self._chunk(rng)
        times = rng.randint(1, 3)
        storage = STORAGE % chunk
        chunk_request = CHUNK_REQUEST % (r"\d+" if rng.random() < 0.5 else chunk)
        rest = rng.choice([("POST", EXECUTE), ("GET", STATUS), ("GET", CHUNK_REQUEST % r"\d+")])
        if kind == "rest_status":
            rule = {"method": rest[0], "path": rest[1], "status": rng.choice([500, 502, 503, 504]), "times": times}
        elif kind == "rest_retry_after":
            rule = {"method": rest[0], "path": rest[1], "status": rng.choice([429, 503]), "retryAfter": 1,
                    "times": rng.randint(1, 2)}
        elif kind in ("rest_reset", "rest_truncate"):
            rule = {"method": rest[0], "path": rest[1], "action": kind[5:], "times": rng.randint(1, 2)}
        elif kind == "rest_hang":
            rule = {"method": rest[0], "path": rest[1], "action": "hang", "times": 1}
        elif kind == "slow_statement":
            # Keeps the statement pending for a while, so status polls (and their faults) happen.
            self.script = dict(self.script or {}, pendingMs=rng.randint(200, 1500), runningMs=rng.randint(0, 500))
            rule = None
        elif kind == "corrupt_chunk":
            self.script = dict(self.script or {}, corruptChunks=[chunk])
            rule = None
        elif kind == "empty_first_chunk":
            self.script = dict(self.script or {}, emptyFirstChunk=True)
            rule = None
        elif kind == "storage_status":
            rule = {"method": "GET", "path": storage, "status": rng.choice([500, 502, 503, 504]),
                    "times": rng.randint(1, 6)}
        elif kind == "storage_retry_after":
            rule = {"method": "GET", "path": storage, "status": rng.choice([429, 503]), "retryAfter": 1,
                    "times": rng.randint(1, 3)}
        elif kind in ("storage_reset", "storage_truncate"):
            rule = {"method": "GET", "path": storage, "action": kind[8:], "times": times}
        elif kind == "storage_hang":
            rule = {"method": "GET", "path": storage, "action": "hang", "times": rng.randint(1, 2)}
        elif kind == "storage_denied":
            rule = {"method": "GET", "path": storage, "status": rng.choice([403, 404]),
                    "body": "<Error><Code>AccessDenied</Code></Error>", "times": rng.choice([1, 2, 10])}
        elif kind == "storage_delay":
            rule = {"method": "GET", "path": storage, "action": "delay", "delayMs": rng.randint(100, 2000),
                    "times": times}
        elif kind == "short_link_lifetime":
            # Links count as expired 30 s before their end: these need refreshing within seconds,
            # while the reader is still downloading (slow storage makes that certain).
            self.settings["linkExpirySeconds"] = rng.randint(32, 35)
            rule = {"method": "GET", "path": STORAGE % r"\d+", "action": "delay", "delayMs": rng.randint(200, 600)}
        elif kind == "link_page_hole":
            self.settings["omitLinks"] = sorted(set(self.settings["omitLinks"]) | {max(chunk, 1)})
            rule = None
        elif kind == "chunk_request_status":
            rule = {"method": "GET", "path": chunk_request, "status": rng.choice([500, 503]), "times": times}
        else:  # chunk_request_reset, chunk_request_truncate
            rule = {"method": "GET", "path": chunk_request, "action": kind[14:], "times": rng.randint(1, 2)}
        if rule is not None:
            rule["skip"] = rng.randint(0, 2) if rule["path"] in (STATUS, CHUNK_REQUEST % r"\d+") else 0
            self.rules.append(rule)
        self.names.append(kind)

    def describe(self):
        return "run %d: %s rows=%d lz4=%s faults=%s rules=%s script=%s settings=%s" % (
            self.number, self.shape, self.rows, self.lz4, self.names, self.rules, self.script,
            {k: v for k, v in self.settings.items() if k in ("omitLinks", "linkExpirySeconds")})


def checksum(cursor):
    digest = hashlib.sha256()
    count = 0
    while True:
        batch = cursor.fetchmany(1000)
        if not batch:
            return count, digest.hexdigest()
        for row in batch:
            digest.update(repr(tuple(row)).encode("utf-8"))
            count += 1


class Worker:
    def __init__(self, index, deadline, report):
        self.index = index
        self.rng = random.Random("%d-%d" % (SEED, index))
        self.deadline = deadline
        self.report = report
        self.emu = None
        self.conn = None
        self.baselines = {}
        self.outcomes = []
        self.error_texts = []
        self.current = "starting"
        self.failure = None

    def label(self):
        return "QV_SOAK_SEED=%d worker %d %s" % (SEED, self.index, self.current)

    def connect(self):
        # Short waits between retries and a short socket time-out keep each run within seconds.
        conn_str = emulator_connection_string(self.emu, EnableQueryResultDownload="1", MaxChunksInMemory="3",
                                              RetryWaitMin="1", RetryWaitMax="2", SocketTimeout="5")
        self.conn = pyodbc.connect(conn_str, autocommit=True)

    def baseline(self, shape, lz4):
        """Row count and checksum of the fault-free run, taken once per shape and compression."""
        key = (shape, lz4)
        if key not in self.baselines:
            settings, rows, _ = SHAPES[shape]
            self.emu.reset()
            self.emu.configure(dict(settings, lz4=lz4, **COMMON_SETTINGS))
            cursor = self.conn.cursor()
            cursor.execute(query(rows))
            got = checksum(cursor)
            cursor.close()
            if got[0] != rows:
                raise AssertionError("%s: the fault-free %s run gave %d rows, not %d" % (
                    self.label(), shape, got[0], rows))
            self.baselines[key] = got
        return self.baselines[key]

    def run_one(self, scenario):
        expected = self.baseline(scenario.shape, scenario.lz4)
        self.current = scenario.describe()
        self.emu.reset()
        self.emu.configure(scenario.settings)
        if scenario.script:
            self.emu.script_statement(dict(scenario.script, match="generate_rows", times=1))
        for rule in scenario.rules:
            self.emu.add_fault(rule)
        cursor = self.conn.cursor()
        try:
            cursor.execute(query(scenario.rows))
            got = checksum(cursor)
            outcome = "correct"
            if got != expected:
                raise AssertionError("%s: wrong result: %d rows, checksum %s; fault-free: %d rows, %s" % (
                    self.label(), got[0], got[1][:16], expected[0], expected[1][:16]))
        except pyodbc.Error as error:
            state = error.args[0] if error.args else None
            text = str(error.args[1]) if len(error.args) > 1 else ""
            if not isinstance(state, str) or not SQLSTATE.match(state) or not text:
                raise AssertionError("%s: an error without a clean SQLSTATE and message: %r" % (
                    self.label(), error.args))
            if "sig=" in text:
                raise AssertionError("%s: the error shows a presigned link: %s" % (self.label(), text))
            outcome = "error " + state
            self.error_texts.append("worker %d %s -> %s: %s" % (self.index, scenario.describe(), state, text[:300]))
        finally:
            try:
                cursor.close()
            except pyodbc.Error:
                pass
        hits = sum(rule["hits"] for rule in self.emu.control("GET", "faults")["rules"])
        self.emu.reset()
        # Whatever happened, the connection goes on.
        if self.conn.cursor().execute("SELECT 7").fetchone()[0] != 7:
            raise AssertionError("%s: the connection gave a wrong answer after the run" % self.label())
        self.outcomes.append((scenario, outcome, hits))

    def run(self):
        try:
            self.emu = Emulator().start()
            self.connect()
            number = 0
            while time.monotonic() < self.deadline:
                scenario = Scenario(self.rng, number)
                number += 1
                started = time.monotonic()
                self.report(self, started)
                self.run_one(scenario)
                self.report(self, None)
        except BaseException:  # noqa: B902 - any failure ends the soak with the seed
            self.failure = "%s\n%s" % (self.label(), traceback.format_exc())
        finally:
            self.report(self, None)
            try:
                if self.conn is not None:
                    self.conn.close()
            except pyodbc.Error:
                pass
            if self.emu is not None:
                self.emu.stop()


class FaultSoakTest(unittest.TestCase):
    def test_faults_give_the_right_rows_or_a_clean_error(self):
        print("fault soak: QV_SOAK_SEED=%d, %d workers, %.0f s" % (SEED, WORKERS, BUDGET_SECONDS), flush=True)
        running = {}
        lock = threading.Lock()

        def report(worker, started):
            with lock:
                if started is None:
                    running.pop(worker.index, None)
                else:
                    running[worker.index] = (worker, started)

        deadline = time.monotonic() + BUDGET_SECONDS
        workers = [Worker(i, deadline, report) for i in range(WORKERS)]
        threads = [threading.Thread(target=w.run, name="soak-%d" % w.index, daemon=True) for w in workers]
        for thread in threads:
            thread.start()
        # Watchdog: a run past its deadline is a hang; name it, dump every stack and fail.
        while any(t.is_alive() for t in threads):
            time.sleep(1)
            with lock:
                late = [w for w, started in running.values() if time.monotonic() - started > RUN_DEADLINE_SECONDS]
            if late:
                for w in late:
                    print("HUNG (more than %d s): %s" % (RUN_DEADLINE_SECONDS, w.label()), flush=True)
                faulthandler.dump_traceback(all_threads=True)
                sys.stdout.flush()
                os._exit(1)
        failures = [w.failure for w in workers if w.failure]
        outcomes = [o for w in workers for o in w.outcomes]
        correct = sum(1 for _, outcome, _ in outcomes if outcome == "correct")
        faulted_correct = sum(1 for _, outcome, hits in outcomes if outcome == "correct" and hits)
        errors = {}
        for _, outcome, _ in outcomes:
            if outcome != "correct":
                errors[outcome] = errors.get(outcome, 0) + 1
        print("fault soak: QV_SOAK_SEED=%d: %d runs, %d correct (%d of them through injected faults), "
              "clean errors %s" % (SEED, len(outcomes), correct, faulted_correct, errors), flush=True)
        for w in workers:
            for line in w.error_texts:
                print("  " + line)
        self.assertEqual(failures, [], "\n\n".join(failures))
        self.assertGreater(len(outcomes), 0, "QV_SOAK_SEED=%d: no run finished" % SEED)


if __name__ == "__main__":
    unittest.main(verbosity=2)
