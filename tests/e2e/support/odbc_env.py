"""A private driver-manager configuration for end-to-end tests.

Registers the built driver in a temporary odbcinst.ini / odbc.ini under the build folder and points
the driver managers at them (never at the machine's own files). Standard library only.

    setup = DriverSetup("basic")                  # files under $QV_BUILD_DIR/e2e-odbc/basic-XXXX/
    setup.add_dsn("qv", Host="127.0.0.1", Port="443")
    result = setup.isql(["qv"], "SELECT 1")       # unixODBC's isql
    result = setup.run_client("odbc_client", ["alloc"])
    setup.reexec_with_driver_manager_env()        # before "import pyodbc" in this process

Under an AddressSanitizer build the driver needs the ASan runtime loaded first in processes that were
not built with it (isql, python3): env() preloads it and turns leak checks off for them.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

DRIVER_NAME = "Quorvantel"
_REEXEC_MARKER = "QV_E2E_CONFIG_DIR"
_OWNER_MARKER = "QV_E2E_CONFIG_OWNER_PID"


def _required(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; run the end-to-end tests through CTest" % name)
    return value


def driver_library():
    return _required("QV_DRIVER_LIBRARY")


def client_path(name):
    return os.path.join(_required("QV_CLIENT_DIR"), name)


def _needs_asan_runtime(library):
    try:
        out = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=False).stdout
    except OSError:
        return False
    return "libasan" in out


def _gcc_library(name):
    path = subprocess.run(["gcc", "-print-file-name=" + name], capture_output=True, text=True,
                          check=False).stdout.strip()
    return path if path and os.path.isabs(path) and os.path.exists(path) else None


def _asan_preload():
    """The ASan runtime first, then the C++ runtime: a C program (isql, python3) has no libstdc++
    when ASan starts, and ASan's exception interceptor needs the real __cxa_throw at that moment."""
    runtime = _gcc_library("libasan.so")
    if not runtime:
        return []
    return [runtime] + [p for p in [_gcc_library("libstdc++.so")] if p]


def add_driver_runtime(env, library):
    """What a process that loads `library` needs in its environment `env`: under an AddressSanitizer
    build, the runtime preloaded and leak checks off."""
    if _needs_asan_runtime(library):
        preload = _asan_preload()
        if preload:
            env["LD_PRELOAD"] = (" ".join(preload) + " " + env.get("LD_PRELOAD", "")).strip()
        env["ASAN_OPTIONS"] = "detect_leaks=0:" + env.get("ASAN_OPTIONS", "").replace("detect_leaks=1", "")
    return env


def _ini_value(value):
    text = str(value)
    if "\n" in text or "\r" in text:
        raise ValueError("ini values cannot span lines")
    return text


class DriverSetup:
    def __init__(self, name="e2e", driver=None):
        self.driver = driver or driver_library()
        existing = os.environ.get(_REEXEC_MARKER)
        if existing and os.path.isdir(existing):
            # Re-executed under the prepared environment: reuse the same files.
            self.dir = existing
            # The process that re-executed itself into this one hands over the clean-up.
            self._owned = os.environ.get(_OWNER_MARKER) == str(os.getpid())
        else:
            root = os.path.join(os.environ.get("QV_BUILD_DIR") or tempfile.gettempdir(), "e2e-odbc")
            os.makedirs(root, exist_ok=True)
            self.dir = tempfile.mkdtemp(prefix=name + "-", dir=root)
            self._owned = True
        self.odbcinst_ini = os.path.join(self.dir, "odbcinst.ini")
        self.odbc_ini = os.path.join(self.dir, "odbc.ini")
        self._dsns = {}
        if existing and os.path.isdir(existing):
            self._dsns = self._read_dsns()
        else:
            self._write_odbcinst()
            self._write_odbc_ini()
        if self._owned:
            atexit.register(self.cleanup)

    # ---- files ----

    def _write_odbcinst(self):
        with open(self.odbcinst_ini, "w") as f:
            f.write("[ODBC Drivers]\n%s=Installed\n\n" % DRIVER_NAME)
            f.write("[%s]\nDescription=Quorvantel SQL ODBC driver (test build)\nDriver=%s\nSetup=%s\n"
                    "UsageCount=1\n" % (DRIVER_NAME, self.driver, self.driver))

    def _write_odbc_ini(self):
        with open(self.odbc_ini, "w") as f:
            f.write("[ODBC Data Sources]\n")
            for name in self._dsns:
                f.write("%s=%s\n" % (name, DRIVER_NAME))
            for name, entries in self._dsns.items():
                f.write("\n[%s]\nDriver=%s\n" % (name, DRIVER_NAME))
                for key, value in entries.items():
                    f.write("%s=%s\n" % (key, _ini_value(value)))

    def _read_dsns(self):
        dsns, current = {}, None
        if not os.path.exists(self.odbc_ini):
            return dsns
        for line in open(self.odbc_ini):
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
                if current != "ODBC Data Sources":
                    dsns[current] = {}
            elif current in dsns and "=" in line:
                key, value = line.split("=", 1)
                if key != "Driver":
                    dsns[current][key] = value
        return dsns

    def add_dsn(self, name, **entries):
        self._dsns[name] = dict(entries)
        self._write_odbc_ini()

    # ---- environments ----

    def env(self, driver_manager="unixodbc", wchar_encoding=None, extra=None):
        """Environment for a process that loads the driver through a driver manager."""
        env = dict(os.environ)
        if driver_manager == "iodbc":
            env["ODBCINI"] = self.odbc_ini
            env["ODBCINSTINI"] = self.odbcinst_ini
            env["SYSODBCINI"] = self.odbc_ini
        else:
            env["ODBCSYSINI"] = self.dir
            env["ODBCINSTINI"] = "odbcinst.ini"
            env["ODBCINI"] = self.odbc_ini
        env[_REEXEC_MARKER] = self.dir
        if wchar_encoding:
            env["WCHAR_ENCODING"] = wchar_encoding
        else:
            env.pop("WCHAR_ENCODING", None)
        add_driver_runtime(env, self.driver)
        if extra:
            env.update(extra)
        return env

    def reexec_with_driver_manager_env(self, **kwargs):
        """Restarts this Python process under env(), once, so that modules loaded afterwards (pyodbc and
        the driver it loads) see the private configuration and any preloaded runtime."""
        if os.environ.get(_REEXEC_MARKER) == self.dir:
            return
        env = self.env(**kwargs)
        env[_OWNER_MARKER] = str(os.getpid())  # execve keeps the process id
        os.execve(sys.executable, [sys.executable] + sys.argv, env)

    # ---- running things ----

    def run(self, argv, input=None, timeout=120, **env_kwargs):
        return subprocess.run(argv, input=input, capture_output=True, text=True, timeout=timeout,
                              env=self.env(**env_kwargs), check=False)

    def isql(self, target, sql, timeout=120, options=(), **env_kwargs):
        """Runs sql through unixODBC's isql. target: [dsn] or [dsn, user, password], or a connection
        string given as {"connection_string": "..."}; options: further isql options."""
        if isinstance(target, dict):
            argv = ["isql", "-k", target["connection_string"], "-b", "-v"]
        else:
            argv = ["isql"] + list(target) + ["-b", "-v"]
        argv += list(options)
        return self.run(argv, input=sql + "\n", timeout=timeout, **env_kwargs)

    def run_client(self, name, args=(), timeout=120, **env_kwargs):
        return self.run([client_path(name)] + list(args), timeout=timeout, **env_kwargs)

    def cleanup(self):
        if self._owned:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


# The driver's own answer while the result-set layer is not part of the build. Tests that need rows
# skip on exactly this message and run unchanged once result sets land.
RESULT_SETS_MISSING = "Result sets are not available in this build of the driver"


def emulator_connection_string(emu, **overrides):
    """A connection string for the local emulator (personal access token over plain HTTP)."""
    entries = dict(emulator_dsn_entries(emu))
    entries.update(overrides)
    return "Driver=%s;" % DRIVER_NAME + ";".join("%s=%s" % (k, v) for k, v in entries.items() if v is not None)


def emulator_dsn_entries(emu):
    return {"Host": emu.host, "Port": str(emu.port), "HTTPPath": emu.http_path, "SSL": "0",
            "AuthMech": "3", "UID": "token", "PWD": emu.token}
