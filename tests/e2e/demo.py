"""Registers the built driver in a private odbcinst.ini / odbc.ini, starts the local warehouse emulator
and runs one query through unixODBC's isql, printing isql's output.

    python3 tests/e2e/demo.py <path to libquorvantelodbc.so> "<SQL>"
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
os.environ.setdefault("QV_REPO_ROOT", os.path.abspath(os.path.join(HERE, "..", "..")))

from support.odbc_env import DriverSetup, emulator_dsn_entries  # noqa: E402

ISQL_FAILURE = "[ISQL]ERROR"


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    library = os.path.abspath(sys.argv[1])
    query = sys.argv[2] if len(sys.argv) > 2 else "SELECT 42 AS answer, 'hello' AS greeting"
    os.environ.setdefault("QV_BUILD_DIR", os.path.dirname(os.path.dirname(library)))
    try:
        from support.emulator import Emulator
    except ImportError:
        print("demo: the emulator helper (tests/e2e/support/emulator.py) is not available", file=sys.stderr)
        return 1
    name = os.environ.get("QV_DEMO_NAME", "demo")
    print("%s: starting the emulator" % name, flush=True)
    with DriverSetup("demo", driver=library) as setup, Emulator() as emu:
        setup.add_dsn("QuorvantelDemo", **emulator_dsn_entries(emu))
        print("%s: running the query\n" % name)
        print("Driver:   %s" % library)
        print("Emulator: %s" % emu.url)
        print("Query:    %s\n" % query, flush=True)
        result = setup.isql(["QuorvantelDemo"], query, options=["-m40"])  # narrower text columns
        # isql -b still exits 0 when a statement fails; it reports the failure in its output.
        failed = result.returncode != 0 or ISQL_FAILURE in result.stdout + result.stderr
        # A failure's whole output (the driver's error among it) goes with isql's errors, which the
        # caller shows as the failed step's last lines.
        (sys.stderr if failed else sys.stdout).write(result.stdout)
        sys.stderr.write(result.stderr)
        if failed:
            print("%s: the query failed" % name, file=sys.stderr)
            return result.returncode or 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
