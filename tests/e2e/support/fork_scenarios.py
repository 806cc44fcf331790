"""Runs one fork scenario of test_fork.py in a process of its own (a forked child must not run the
test's own exit handlers, which remove the driver-manager configuration):

    python3 fork_scenarios.py <scenario> <connection string> <emulator url>

Scenarios: exit (a child that never touched the database leaves with sys.exit), inherited (a child
uses, then frees, the connection and cursor it inherited), new-connection (a child connects and
queries, and a child of it lets that connection go and connects on its own), pool (multiprocessing.Pool with the fork start method, each worker connecting), executing
and fetching (another thread is inside cursor.execute, or inside a fetch waiting for a chunk whose
download the emulator holds, as the process forks: the child's use of the inherited cursor fails at
once, closing the cursor and the connection returns at once, none of the parent's connections is
left open in the child, and the child connects and queries on its own), descriptors (with a link
result half read and a download under way, a program the process starts inherits no descriptor of
the driver's). Every wait is bounded. Prints "ok" and exits 0 when the scenario held; otherwise
prints what went wrong."""
import multiprocessing
import os
import re
import socket
import sys
import threading
import time
import traceback



def inheritable_descriptors():
    found = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.get_inheritable(int(name)):
                found.add(int(name))
        except OSError:
            pass  # the listing's own
    return found


# Inheritable before the driver manager and the driver are loaded: what the test's runner handed
# down, not the driver's.
INHERITABLE_AT_START = inheritable_descriptors()

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import pyodbc  # noqa: E402
from support import waiting  # noqa: E402
from support.emulator import Emulator  # noqa: E402

CHILD_BOUND = 120.0  # seconds; only a failing run waits this long
FORK_TEXT = "was created before fork() in the parent process"
ROWS = 3000
# Link results: two chunks, the second of which the emulator holds.
ROWS_PER_CHUNK = 2000
LINK_QUERY = "SELECT range AS n, repeat('x', 100) AS pad FROM range(%d)" % (2 * ROWS_PER_CHUNK)
HELD_CHUNK = {"method": "GET", "path": r"^/storage/results/[^/]+/1$", "action": "hang", "times": 1}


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


def in_child(body, emu, held=lambda entry: False):
    """Runs body() in a forked child that leaves with body's exit code (1 on an exception)."""
    wait_until_quiet(emu, held)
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


def sleeping_threads():
    """The CPU time of every other thread of the process while all of them sleep, else None."""
    own = threading.get_native_id()
    times = {}
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == own:
            continue
        try:
            with open("/proc/self/task/%s/stat" % tid) as stat:
                if stat.read().rpartition(")")[2].split()[0] != "S":
                    return None
            with open("/proc/self/task/%s/schedstat" % tid) as schedstat:
                times[tid] = schedstat.read().split()[0]
        except OSError:
            pass  # the thread has ended
    return times


def wait_until_quiet(emu, held=lambda entry: False):
    """Waits until the emulator has answered every request but a held one, and every other thread
    of this process sleeps and has not run for a while. A fork then finds no thread inside the
    allocator, whose locks the sanitizer runtime of the test build does not hold across fork() (a
    child forked while another thread allocates may stall in it), nor one about to wake for an
    answer; and a thread that was about to enter a call is inside it."""
    wait_for(lambda: not emu.unanswered(held), "the emulator's answers")

    def settled():
        before = sleeping_threads()
        time.sleep(0.02)
        return before is not None and sleeping_threads() == before
    wait_for(settled, "the other threads to sleep")


def tcp_sockets():
    """The TCP sockets open in this process, as their /proc names ("socket:[inode]")."""
    found = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + name)
            probe = socket.socket(fileno=os.dup(int(name))) if target.startswith("socket:") else None
        except OSError:
            continue
        if probe is not None:
            if probe.family in (socket.AF_INET, socket.AF_INET6) and probe.type == socket.SOCK_STREAM:
                found.add(target)
            probe.close()
    return found


def wait_for(condition, what):
    waiting.wait_for(what, condition, CHILD_BOUND)


class Parent:
    """An open connection with a cursor halfway through a result, as a forked child inherits it.

    The inline result is in the driver's memory and its server statement closed once the driver has
    all of it; the fork comes after that."""

    def __init__(self, conn_str, emu, autocommit=True):
        self.emu = emu
        self.conn = pyodbc.connect(conn_str, autocommit=autocommit, timeout=30)
        self.cursor = self.conn.cursor()
        sql = "SELECT range AS n_%d FROM range(%d)" % (os.getpid(), ROWS)
        self.cursor.execute(sql)
        self.first = self.cursor.fetchone()[0]
        found = emu.statements(sql)
        self.session_id, statement_id = found[0]["session_id"], found[0]["statement_id"]
        wait_for(lambda: any(e["method"] == "DELETE" and e["path"].endswith(statement_id) and e["status"]
                             for e in emu.journal()), "the parent's statement close")
        self.mark = emu.journal()[-1]["seq"]

    def journal_untouched(self):
        """Why the parent's session or statements look touched since the mark (a close or a cancel
        arrived), or None."""
        for entry in self.emu.journal(since=self.mark):
            if (self.session_id in entry["path"] and entry["method"] == "DELETE") or entry["path"].endswith("/cancel"):
                return "the child sent %s %s" % (entry["method"], entry["path"])
        sessions = self.emu.control("GET", "sessions")["sessions"]
        if [s["closed"] for s in sessions if s["session_id"] == self.session_id] != [False]:
            return "the parent's session is no longer open"
        return None

    def check_untouched(self):
        """Nothing of the parent's was closed or cancelled while the child ran, and the parent's
        session and statement go on."""
        untouched = self.journal_untouched()
        if untouched:
            raise AssertionError(untouched)
        self.check_goes_on()

    def check_goes_on(self):
        """The parent's session and statement go on: the rest of the rows, then a new query."""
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
    wait_until_quiet(emu)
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

    code = in_child(child, emu)
    if code != 0:
        return "the child that freed its inherited handles %s" % ("never ended" if code is None else "exited %s" % code)
    parent.check_untouched()


def scenario_new_connection(conn_str, emu):
    parent = Parent(conn_str, emu)

    def grandchild(conn):
        """Lets go of the connection its parent made, and connects on its own."""
        expect_fork_error(lambda: conn.cursor().execute("SELECT 1"), "a cursor of the child's connection")
        conn.close()
        with pyodbc.connect(conn_str, autocommit=True, timeout=30) as own:
            return 0 if own.cursor().execute("SELECT 40 + 2").fetchone()[0] == 42 else 1

    def child():
        with pyodbc.connect(conn_str, autocommit=True, timeout=30) as conn:
            cursor = conn.cursor()
            rows = cursor.execute("SELECT CAST(? AS INTEGER) * 2 AS v, range AS n FROM range(3)", 21).fetchall()
            if [tuple(r) for r in rows] != [(42, 0), (42, 1), (42, 2)]:
                print("the child's query answered %r" % rows)
                return 1
            code = in_child(lambda: grandchild(conn), emu)
            if code != 0:
                print("the grandchild %s" % ("never ended" if code is None else "exited %s" % code))
                return 1
            if cursor.execute("SELECT 5").fetchone()[0] != 5:
                print("the child's connection no longer runs after its own child")
                return 1
        return 0

    code = in_child(child, emu)
    if code != 0:
        return "the child's own connection %s" % ("never ended" if code is None else "failed (exit %s)" % code)
    parent.check_untouched()


class Busy(threading.Thread):
    """A thread inside a call on its own cursor of the parent's connection: executing SELECT
    SLEEP(600), or fetching the first row of a second chunk whose download the emulator holds, the
    rows of the first read. `inside` is set as it enters the call that blocks; the parent's cancel
    ends it."""

    def __init__(self, conn, fetching):
        super().__init__(daemon=True)
        self.cursor = conn.cursor()
        self.fetching = fetching
        self.inside = threading.Event()
        self.failure = None

    def run(self):
        try:
            if self.fetching:
                self.cursor.execute(LINK_QUERY)
                for _ in range(ROWS_PER_CHUNK):
                    self.cursor.fetchone()
                self.inside.set()
                self.cursor.fetchone()
            else:
                self.inside.set()
                self.cursor.execute("SELECT SLEEP(600)")
        except pyodbc.Error as e:
            self.failure = e
        self.inside.set()

    def cancel_and_join(self):
        self.cursor.cancel()
        self.join(CHILD_BOUND)
        if self.is_alive() or self.failure is None or self.failure.args[0] != "HY008":
            raise AssertionError("the parent's busy call ended with %r" % self.failure)


def hold_second_chunk(emu):
    """Results from now on come as links, LINK_QUERY's in two chunks, and the second chunk's
    download is held."""
    emu.configure(inlineStreaming=False, inlineMaxBytes=1024, rowsPerChunk=ROWS_PER_CHUNK)
    emu.add_fault(HELD_CHUNK)


def second_chunk(entry):
    return re.match(HELD_CHUNK["path"], entry["path"]) is not None


def sleeping_statement(entry):
    return "SLEEP(600)" in (entry["body"] or "")


def busy_scenario(conn_str, emu, fetching):
    parent = Parent(conn_str + ";EnableQueryResultDownload=1", emu)
    busy = Busy(parent.conn, fetching)
    if fetching:
        hold_second_chunk(emu)
    busy.start()
    wait_for(busy.inside.is_set, "the busy thread to enter its call")
    held = second_chunk if fetching else sleeping_statement
    wait_for(lambda: any(held(e) for e in emu.journal(since=parent.mark)), "the busy thread's request")
    connections = tcp_sockets()

    def child():
        call = busy.cursor.fetchone if fetching else (lambda: busy.cursor.execute("SELECT 1"))
        expect_fork_error(call, "the busy cursor's call")
        busy.cursor.close()
        parent.cursor.close()
        parent.conn.close()
        left = connections & tcp_sockets()
        if left:
            print("the parent's connections %s are open in the child" % sorted(left))
            return 1
        with pyodbc.connect(conn_str, autocommit=True, timeout=30) as conn:
            if conn.cursor().execute("SELECT 40 + 2").fetchone()[0] != 42:
                return 1
        return 0

    code = in_child(child, emu, held)
    if code != 0:
        return "the child of a busy parent %s" % ("never ended" if code is None else "exited %s" % code)
    untouched = parent.journal_untouched()
    busy.cancel_and_join()
    if untouched:
        return untouched
    if fetching:
        rows = [row[0] for row in busy.cursor.execute(LINK_QUERY).fetchall()]
        if rows != list(range(2 * ROWS_PER_CHUNK)):
            return "the busy cursor's result, run again, changed: %d rows" % len(rows)
    elif busy.cursor.execute("SELECT 3").fetchone()[0] != 3:
        return "the busy cursor no longer runs"
    parent.check_goes_on()


def scenario_executing(conn_str, emu):
    return busy_scenario(conn_str, emu, fetching=False)


def scenario_fetching(conn_str, emu):
    return busy_scenario(conn_str, emu, fetching=True)


LIST_DESCRIPTORS = """import os
for fd in range(3, 4096):
    try:
        print(fd, os.readlink("/proc/self/fd/%d" % fd))
    except OSError:
        pass
"""


def scenario_descriptors(conn_str, emu):
    """posix_spawn runs no fork handler, so only close-on-exec keeps a descriptor from the program."""
    hold_second_chunk(emu)
    with pyodbc.connect(conn_str + ";EnableQueryResultDownload=1", autocommit=True, timeout=30) as conn:
        cursor = conn.cursor().execute(LINK_QUERY)
        for _ in range(ROWS_PER_CHUNK // 2):
            cursor.fetchone()
        wait_for(lambda: any(second_chunk(e) for e in emu.journal()), "the download of the second chunk")
        listing = os.path.join(os.environ.get("QV_BUILD_DIR") or "/tmp", "fork-descriptors-%d.txt" % os.getpid())
        actions = [(os.POSIX_SPAWN_OPEN, 1, listing, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)]
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        pid = os.posix_spawn(sys.executable, [sys.executable, "-S", "-c", LIST_DESCRIPTORS], environment,
                             file_actions=actions)
        os.waitpid(pid, 0)
        with open(listing) as f:
            inherited = [line.split(" ", 1) for line in f.read().splitlines()]
        os.unlink(listing)
        cursor.cancel()
    driver_made = [" ".join(entry) for entry in inherited if int(entry[0]) not in INHERITABLE_AT_START]
    if driver_made:
        return "the program inherited %s" % driver_made


def pool_worker(args):
    conn_str, number = args
    with pyodbc.connect(conn_str, autocommit=True, timeout=30) as conn:
        return conn.cursor().execute("SELECT CAST(? AS INTEGER) * 3 AS v", number).fetchone()[0]


def scenario_pool(conn_str, emu):
    parent = Parent(conn_str, emu)
    wait_until_quiet(emu)  # the pool forks its workers as it starts
    with multiprocessing.get_context("fork").Pool(4) as pool:
        results = pool.map_async(pool_worker, [(conn_str, n) for n in range(12)]).get(timeout=CHILD_BOUND)
    if results != [n * 3 for n in range(12)]:
        return "the pool answered %r" % results
    parent.check_untouched()


SCENARIOS = {"exit": scenario_exit, "inherited": scenario_inherited, "new-connection": scenario_new_connection,
             "pool": scenario_pool, "executing": scenario_executing, "fetching": scenario_fetching,
             "descriptors": scenario_descriptors}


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
