"""Runs one fork scenario of test_fork.py in a process of its own (a forked child must not run the
test's own exit handlers, which remove the driver-manager configuration):

    python3 fork_scenarios.py <scenario> <connection string> <emulator url>

Scenarios: exit (a child that never touched the database leaves with sys.exit), inherited (a child
uses, then frees, the connection and cursor it inherited), new-connection (a child connects and
queries), pool (multiprocessing.Pool with the fork start method, each worker connecting). Every wait
is bounded. Prints "ok" and exits 0 when the scenario held; otherwise prints what went wrong."""
import multiprocessing
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import pyodbc  # noqa: E402
from support.emulator import Emulator  # noqa: E402

CHILD_BOUND = 120.0  # seconds; only a failing run waits this long
FORK_TEXT = "was created before fork() in the parent process"
ROWS = 3000


def wait_child(pid):
    """The child's exit status, or None when it did not end within the bound (it is then killed)."""
    deadline = time.monotonic() + CHILD_BOUND
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def in_child(body):
    """Runs body() in a forked child that leaves with body's exit code (1 on an exception)."""
    pid = os.fork()
    if pid == 0:
        try:
            code = body()
        except BaseException:  # noqa: B902 - the child reports whatever went wrong
            traceback.print_exc()
            code = 1
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code or 0)
    return wait_child(pid)


def wait_for(condition, what):
    deadline = time.monotonic() + CHILD_BOUND
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class Parent:
    """An open connection with a cursor halfway through a result, as a forked child inherits it.

    The inline result is in the driver's memory and its server statement closed once the driver has
    all of it; the fork comes after that, with the parent's threads idle: unlike glibc's allocator,
    the sanitizer runtime of the test build does not hold its allocator locks across fork(), so a
    child forked while another thread allocates may stall inside the allocator."""

    def __init__(self, conn_str, emu, autocommit=True):
        self.emu = emu
        self.conn = pyodbc.connect(conn_str, autocommit=autocommit, timeout=30)
        self.cursor = self.conn.cursor()
        sql = "SELECT range AS n_%d FROM range(%d)" % (os.getpid(), ROWS)
        self.cursor.execute(sql)
        self.first = self.cursor.fetchone()[0]
        found = [s for s in emu.control("GET", "statements")["statements"] if s["statement"] == sql]
        self.session_id, statement_id = found[0]["session_id"], found[0]["statement_id"]
        wait_for(lambda: any(e["method"] == "DELETE" and e["path"].endswith(statement_id) and e["status"]
                             for e in emu.journal()), "the parent's statement close")
        self.mark = emu.journal()[-1]["seq"]

    def check_untouched(self):
        """Nothing of the parent's was closed or cancelled while the child ran, and the parent's
        session and statement go on: the rest of the rows, then a new query."""
        for entry in self.emu.journal(since=self.mark):
            if (self.session_id in entry["path"] and entry["method"] == "DELETE") or entry["path"].endswith("/cancel"):
                raise AssertionError("the child sent %s %s" % (entry["method"], entry["path"]))
        sessions = self.emu.control("GET", "sessions")["sessions"]
        if [s["closed"] for s in sessions if s["session_id"] == self.session_id] != [False]:
            raise AssertionError("the parent's session is no longer open")
        rest = [row[0] for row in self.cursor.fetchall()]
        if [self.first] + rest != list(range(ROWS)):
            raise AssertionError("the parent's result changed: %d rows" % (1 + len(rest)))
        if self.cursor.execute("SELECT 7 AS seven").fetchone()[0] != 7:
            raise AssertionError("the parent's statement no longer runs")
        self.conn.close()


def expect_fork_error(call, what):
    try:
        call()
    except pyodbc.Error as e:
        if e.args[0] != "HY000" or FORK_TEXT not in str(e):
            raise AssertionError("%s: %r" % (what, e))
        return
    raise AssertionError("%s worked in the child" % what)


# What the interpreter frees only as it exits.
KEPT_UNTIL_EXIT = []


def scenario_exit(conn_str, emu):
    parent = Parent(conn_str, emu)
    KEPT_UNTIL_EXIT.append(parent)
    pid = os.fork()
    if pid == 0:
        sys.exit(0)  # the interpreter's exit frees the inherited connection and cursor
    code = wait_child(pid)
    if code != 0:
        return "the child that called sys.exit(0) %s" % ("never ended" if code is None else "exited %s" % code)
    parent.check_untouched()


def scenario_inherited(conn_str, emu):
    # Autocommit off: pyodbc's close then rolls back first.
    parent = Parent(conn_str, emu, autocommit=False)

    def child():
        expect_fork_error(parent.cursor.fetchone, "a fetch from the inherited cursor")
        expect_fork_error(lambda: parent.cursor.execute("SELECT 1"), "an execute on the inherited cursor")
        expect_fork_error(lambda: parent.conn.cursor().execute("SELECT 1"), "a new cursor of the inherited connection")
        expect_fork_error(parent.conn.commit, "a commit of the inherited connection")
        parent.cursor.close()
        parent.conn.close()
        return 0

    code = in_child(child)
    if code != 0:
        return "the child that freed its inherited handles %s" % ("never ended" if code is None else "exited %s" % code)
    parent.check_untouched()


def scenario_new_connection(conn_str, emu):
    parent = Parent(conn_str, emu)

    def child():
        with pyodbc.connect(conn_str, autocommit=True, timeout=30) as conn:
            rows = conn.cursor().execute("SELECT CAST(? AS INTEGER) * 2 AS v, range AS n FROM range(3)", 21).fetchall()
        if [tuple(r) for r in rows] != [(42, 0), (42, 1), (42, 2)]:
            print("the child's query answered %r" % rows)
            return 1
        return 0

    code = in_child(child)
    if code != 0:
        return "the child's own connection %s" % ("never ended" if code is None else "failed (exit %s)" % code)
    parent.check_untouched()


def pool_worker(args):
    conn_str, number = args
    with pyodbc.connect(conn_str, autocommit=True, timeout=30) as conn:
        return conn.cursor().execute("SELECT CAST(? AS INTEGER) * 3 AS v", number).fetchone()[0]


def scenario_pool(conn_str, emu):
    parent = Parent(conn_str, emu)
    with multiprocessing.get_context("fork").Pool(4) as pool:
        results = pool.map_async(pool_worker, [(conn_str, n) for n in range(12)]).get(timeout=CHILD_BOUND)
    if results != [n * 3 for n in range(12)]:
        return "the pool answered %r" % results
    parent.check_untouched()


SCENARIOS = {"exit": scenario_exit, "inherited": scenario_inherited, "new-connection": scenario_new_connection,
             "pool": scenario_pool}


def main():
    name, conn_str, url = sys.argv[1:4]
    failure = SCENARIOS[name](conn_str, Emulator.attach(url))
    if failure:
        print(failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
