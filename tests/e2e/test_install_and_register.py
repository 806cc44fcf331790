"""Installing and registering the driver as a new user would, on a clean configuration: `cmake --install`
into a temporary prefix (and into a DESTDIR staging root), `odbcinst -i -d -f` with the installed
odbcinst.ini template and `odbcinst -i -s -l` with a DSN into a temporary ODBCSYSINI, then a query by
DSN through isql, pyodbc and iODBC's iodbctest, with nothing of the machine's own ODBC files used."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.e2e_case import start_emulator  # noqa: E402
from support.odbc_env import add_driver_runtime, emulator_dsn_entries  # noqa: E402

BUILD_DIR = os.environ.get("QV_BUILD_DIR", "")
DSN = "qv_installed"
QUERY = "SELECT 42 AS answer, 'h\u00e9llo' AS greeting"


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as cache:
        for line in cache:
            match = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if match:
                return match.group(1)
    raise KeyError(name)


def template_driver_path(template):
    with open(template) as f:
        return re.search(r"^Driver=(.*)$", f.read(), re.M).group(1)


def run(argv, env=None, input=None):
    return subprocess.run(argv, env=env, input=input, capture_output=True, text=True, timeout=300, check=False)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")), "run through CTest")
class InstallAndRegisterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = os.path.join(BUILD_DIR, "e2e-odbc")
        os.makedirs(root, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="install-", dir=root)
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.prefix = os.path.join(cls.dir, "prefix")
        result = run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])
        if result.returncode != 0:
            raise AssertionError(result.stdout + result.stderr)
        cls.template = os.path.join(cls.prefix, "share", "quorvantelodbc", "odbcinst.ini")
        cls.library = template_driver_path(cls.template)
        cls.sysini = os.path.join(cls.dir, "etc")
        os.makedirs(cls.sysini)
        # As on a fresh system (Debian's unixodbc-common ships an empty /etc/odbc.ini): odbcinst adds
        # system data sources only to a file that exists.
        open(os.path.join(cls.sysini, "odbc.ini"), "w").close()
        cls.emu = start_emulator(cls.addClassCleanup)

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("ODBCINI", "ODBCINSTINI", "SYSODBCINI", "WCHAR_ENCODING"):
            env.pop(name, None)
        env["ODBCSYSINI"] = self.sysini
        # No user data sources: only what odbcinst registered in ODBCSYSINI counts.
        env["HOME"] = self.dir
        env.update(extra)
        return add_driver_runtime(env, self.library)

    def register(self):
        result = run(["odbcinst", "-i", "-d", "-f", self.template], env=self.env())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        dsn_file = os.path.join(self.dir, "dsn.ini")
        with open(dsn_file, "w") as f:
            f.write("[%s]\nDriver=Quorvantel\n" % DSN)
            for key, value in emulator_dsn_entries(self.emu).items():
                f.write("%s=%s\n" % (key, value))
        result = run(["odbcinst", "-i", "-s", "-l", "-f", dsn_file], env=self.env())
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_installed_files(self):
        # The library lands in the driver folder under the prefix, and the template names it there.
        driver_dir = cache_value("QV_ODBC_DRIVER_DIR")
        self.assertEqual(self.library, os.path.join(self.prefix, driver_dir, "libquorvantelodbc.so"))
        self.assertTrue(os.path.isfile(self.library))
        # Staged under DESTDIR, the template names the final path, not the staging root.
        stage = os.path.join(self.dir, "stage")
        result = run(["cmake", "--install", BUILD_DIR], env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        final_prefix = cache_value("CMAKE_INSTALL_PREFIX")
        final_library = os.path.join(final_prefix, driver_dir, "libquorvantelodbc.so")
        self.assertTrue(os.path.isfile(stage + final_library))
        template = stage + os.path.join(final_prefix, "share", "quorvantelodbc", "odbcinst.ini")
        self.assertEqual(template_driver_path(template), final_library)

    def test_register_then_connect_by_dsn(self):
        self.register()
        drivers = run(["odbcinst", "-q", "-d"], env=self.env())
        self.assertIn("[Quorvantel]", drivers.stdout)
        sources = run(["odbcinst", "-q", "-s"], env=self.env())
        self.assertIn("[%s]" % DSN, sources.stdout)

        isql = run(["isql", DSN, "-b", "-v"], env=self.env(), input=QUERY + "\n")
        self.assertEqual(isql.returncode, 0, isql.stdout + isql.stderr)
        self.assertRegex(isql.stdout, r"\|\s*42\s*\|\s*h\u00e9llo\s*\|")

        code = ("import pyodbc\n"
                "row = pyodbc.connect('DSN=%s', autocommit=True).cursor().execute(%r).fetchone()\n"
                "print(repr(tuple(row)))\n" % (DSN, QUERY))
        python = run(["/usr/bin/python3", "-c", code], env=self.env())
        self.assertEqual(python.returncode, 0, python.stdout + python.stderr)
        self.assertEqual(python.stdout.strip(), repr((42, "h\u00e9llo")))

        # iODBC reads the same files when pointed at them.
        iodbc_env = self.env(ODBCINI=os.path.join(self.sysini, "odbc.ini"),
                             ODBCINSTINI=os.path.join(self.sysini, "odbcinst.ini"))
        iodbc = run(["iodbctest", "DSN=" + DSN], env=iodbc_env, input=QUERY + "\nquit\n")
        self.assertEqual(iodbc.returncode, 0, iodbc.stdout + iodbc.stderr)
        self.assertRegex(iodbc.stdout, r"42\s*\|h\u00e9llo")


if __name__ == "__main__":
    unittest.main()
