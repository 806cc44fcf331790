"""Waits that settings bound, through pyodbc (Debian's, over unixODBC):

- a failing connect ends within the login time-out (pyodbc's timeout=) plus a margin: a refused
  port, a server that accepts and never answers and a token request that is never answered end with
  HYT00; TLS against a plain-HTTP server,
  a proxy on a closed port and a request too large for the server fail at once, without retries;
- NO_PROXY in the environment does not send the warehouse around a proxy the connection names;
- the login time-out bounds the connect only: a query that runs longer than it still succeeds, and is
  run once;
- SQLDisconnect returns promptly when the server is gone.

pyodbc repeats a failed SQLDriverConnectW once through SQLDriverConnect, so a failing connect may
take twice the login time-out. The bounds are generous on purpose: these are not benchmarks.
"""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_dsn_entries  # noqa: E402

SETUP = DriverSetup("waits")
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import EmulatorCase  # noqa: E402
from support.emulator import Emulator  # noqa: E402

LOGIN_TIMEOUT = 2
# Seconds. Room for a heavily loaded machine, yet well short of the minute the default retries wait,
# which is what the bounds tell apart.
CONNECT_BOUND = 40.0     # a 2 s login time-out, twice over
DISCONNECT_BOUND = 40.0  # SQLDisconnect gives up on an unreachable server well within 10 s


def unused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connection_string(entries):
    # A huge value goes last: keys after it are easy to lose on the way through a driver manager.
    ordered = sorted(entries.items(), key=lambda kv: len(kv[1]))
    return "Driver=Quorvantel;" + ";".join("%s=%s" % kv for kv in ordered)


class BoundedWaitsTest(EmulatorCase):
    driver_setup = SETUP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Accepts connections (the kernel's backlog completes them) and never answers.
        cls.silent = socket.socket()
        cls.addClassCleanup(cls.silent.close)
        cls.silent.bind(("127.0.0.1", 0))
        cls.silent.listen(16)

    def entries(self, **overrides):
        entries = dict(emulator_dsn_entries(self.emu))
        entries.update(overrides)
        return entries

    def failed_connect(self, entries, timeout=LOGIN_TIMEOUT):
        started = time.monotonic()
        with self.assertRaises(pyodbc.Error) as caught:
            pyodbc.connect(connection_string(entries), timeout=timeout)
        return caught.exception.args[0], str(caught.exception), time.monotonic() - started

    def test_failing_connects_end_within_the_login_timeout(self):
        # Failures that retrying cannot mend run without a login time-out: ending within the bound
        # shows they were not retried (the default retries alone wait about a minute).
        cases = [
            # name, connection keys, login time-out, SQLSTATE, message part
            ("refused port", {"Port": str(unused_port())}, LOGIN_TIMEOUT, "HYT00", "open time-out"),
            ("server that never answers", {"Port": str(self.silent.getsockname()[1])}, LOGIN_TIMEOUT, "HYT00",
             "open time-out"),
            ("TLS against plain HTTP", {"SSL": "1"}, 0, "08001", "did not answer in TLS"),
            ("proxy on a closed port", {"UseProxy": "1", "ProxyHost": "127.0.0.1", "ProxyPort": str(unused_port())},
             0, "08001", "the proxy refused the connection"),
            ("1 MB password", {"PWD": "p" * 1_000_000}, 0, None, "kernel_session_open"),
            ("1 MB HTTP path", {"HTTPPath": "/sql/1.0/warehouses/" + "w" * 1_000_000}, 0, None, "kernel_session_open"),
        ]
        for name, keys, timeout, state, text in cases:
            with self.subTest(name):
                found_state, message, elapsed = self.failed_connect(self.entries(**keys), timeout)
                self.assertLess(elapsed, CONNECT_BOUND, message)
                if state:
                    self.assertEqual(found_state, state, message)
                self.assertIn(text, message)

    def test_no_proxy_in_the_environment_does_not_bypass_an_explicit_proxy(self):
        # Only the connection's own ignore list sends a host around the proxy it names.
        proxy = {"UseProxy": "1", "ProxyHost": "127.0.0.1", "ProxyPort": str(unused_port())}
        saved = {name: os.environ.get(name) for name in ("no_proxy", "NO_PROXY")}
        os.environ.update(no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        try:
            state, message, _ = self.failed_connect(self.entries(**proxy), 0)
            self.assertEqual(state, "08001", message)
            self.assertIn("the proxy refused the connection", message)
            pyodbc.connect(connection_string(self.entries(ProxyIgnoreList="127.0.0.1", **proxy)), timeout=30).close()
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value

    def test_login_timeout_bounds_token_requests(self):
        rule = self.emu.add_fault({"method": "POST", "path": "^/oidc/v1/token$", "action": "hang"})
        try:
            entries = self.entries(AuthMech="11", Auth_Flow="1", Auth_Client_ID="emulator-client",
                                   Auth_Client_Secret="emulator-secret")
            del entries["UID"], entries["PWD"]
            state, message, elapsed = self.failed_connect(entries)
        finally:
            self.emu.control("DELETE", "faults/%d" % rule)
        self.assertLess(elapsed, CONNECT_BOUND, message)
        self.assertEqual(state, "HYT00", message)

    def test_login_timeout_bounds_the_connect_not_the_queries(self):
        # A loaded machine may take longer than a short login time-out to connect: then it is
        # tried with a longer one, and the statement always runs well past the one that held.
        for login_timeout in (2, 4, 8, 16, 32):
            try:
                conn = pyodbc.connect(connection_string(self.entries()), timeout=login_timeout)
                break
            except pyodbc.Error as e:
                if e.args[0] != "HYT00" or login_timeout == 32:
                    raise
        try:
            self.emu.script_statement({"match": "AS outlasts_the_login", "runningMs": login_timeout * 1000 + 1500})
            rows = conn.cursor().execute("SELECT 7 AS outlasts_the_login").fetchall()
            self.assertEqual([tuple(r) for r in rows], [(7,)])
            runs = [s for s in self.emu.statements() if "outlasts_the_login" in s["statement"]]
            self.assertEqual(len(runs), 1)
        finally:
            conn.close()

    def test_disconnect_from_a_dead_server_returns_promptly(self):
        emu = Emulator().start()
        try:
            entries = dict(emulator_dsn_entries(emu))
            connections = [pyodbc.connect(connection_string(entries), timeout=30) for _ in range(3)]
            connections[0].cursor().execute("SELECT 1").fetchall()
        finally:
            emu.stop()
        for conn in connections:
            started = time.monotonic()
            conn.close()
            self.assertLess(time.monotonic() - started, DISCONNECT_BOUND)


if __name__ == "__main__":
    unittest.main()
