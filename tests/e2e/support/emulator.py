"""Starts the local warehouse emulator (emulator/server.mjs) for end-to-end tests and drives its
control API. Standard library only.

    with Emulator() as emu:
        conn_str = emu.connection_string("/path/to/libquorvantelodbc.so", Catalog="samples")
        emu.add_fault({"method": "POST", "path": "/statements$", "status": 503, "times": 1})
        entries = emu.journal()
"""
import json
import os
import shutil
import subprocess
import ssl
import urllib.error
import urllib.request

DEFAULT_TOKEN = "dapi-emulator-token"
DEFAULT_WAREHOUSE_ID = "emulator-wh"
REPO_ROOT = os.environ.get(
    "QV_REPO_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))


class EmulatorError(RuntimeError):
    pass


class Emulator:
    def __init__(self, *extra_args, token=DEFAULT_TOKEN, warehouse_id=DEFAULT_WAREHOUSE_ID,
                 tls_cert=None, tls_key=None, client_ca=None,
                 ca_file=None, client_cert=None, client_key=None, start_timeout=120.0):
        """extra_args: further command-line options, e.g. "--rows-per-chunk", "100".
        tls_cert/tls_key serve HTTPS; client_ca also requires client certificates.
        ca_file/client_cert/client_key are what this helper's control calls use over HTTPS."""
        self.token = token
        self.warehouse_id = warehouse_id
        self._args = list(extra_args)
        self._tls = (tls_cert, tls_key, client_ca)
        self._client_tls = (ca_file, client_cert, client_key)
        self._start_timeout = start_timeout
        self._proc = None
        self.url = None
        self.host = "127.0.0.1"
        self.port = None

    @classmethod
    def attach(cls, url):
        """The control API of an emulator that another process started and stops."""
        emu = cls()
        emu.url = url
        return emu

    @property
    def http_path(self):
        return "/sql/1.0/warehouses/" + self.warehouse_id

    def connection_string(self, driver, **extra):
        """A connection string for this emulator with token authentication; `extra` adds or
        replaces keys, e.g. connection_string(lib, Catalog="samples", Schema="demo")."""
        props = {"Driver": driver, "Host": self.host, "Port": str(self.port), "HTTPPath": self.http_path,
                 "SSL": "1" if self.url.startswith("https") else "0", "AuthMech": "3", "UID": "token",
                 "PWD": self.token}
        props.update({k: str(v) for k, v in extra.items()})
        return ";".join("%s=%s" % (k, "{%s}" % v if ";" in v or v.startswith("{") else v)
                        for k, v in props.items()) + ";"

    # ---- lifetime ----

    def start(self):
        node = os.environ.get("QV_NODE_EXECUTABLE") or shutil.which("node") or "node"
        cmd = [node, os.path.join(REPO_ROOT, "emulator", "server.mjs"), "--port", "0",
               "--token", self.token, "--warehouse-id", self.warehouse_id, "--exit-on-stdin-close"]
        cert, key, client_ca = self._tls
        if cert:
            cmd += ["--tls-cert", cert, "--tls-key", key]
        if client_ca:
            cmd += ["--client-ca", client_ca]
        cmd += self._args
        self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._read_first_line()
        if not line.startswith("http"):
            self.stop()
            raise EmulatorError("emulator did not report its URL (got %r)" % line)
        self.url = line
        self.port = int(line.rsplit(":", 1)[1])
        return self

    def _read_first_line(self):
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(self._proc.stdout, selectors.EVENT_READ)
        if not sel.select(self._start_timeout):
            return ""
        return self._proc.stdout.readline().decode("utf-8", "replace").strip()

    def stop(self):
        proc, self._proc = self._proc, None
        if proc is None:
            return
        try:
            proc.stdin.close()
        except OSError:
            pass
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- control API ----

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.url + "/_emulator/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        context = None
        if self.url.startswith("https"):
            ca_file, client_cert, client_key = self._client_tls
            context = ssl.create_default_context(cafile=ca_file)
            if client_cert:
                context.load_cert_chain(client_cert, client_key)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=context))
        try:
            with opener.open(req, timeout=30) as res:
                return json.loads(res.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            raise EmulatorError("control %s %s: HTTP %d %s" % (method, path, e.code, e.read().decode()))

    def journal(self, since=0, path=None):
        """Requests received after sequence number `since`, each a dict with seq, time, method,
        path, query, headers (list of [name, value] in wire order), body and status."""
        query = "journal?since=%d" % since
        if path:
            query += "&path=" + urllib.request.quote(path)
        return self.control("GET", query)["entries"]

    def unanswered(self, held=lambda entry: False):
        """The requests received and not yet answered (nor let go by the client), but those `held`
        picks."""
        return [e for e in self.journal() if e["endedAfter"] is None and not held(e)]

    def clear_journal(self):
        self.control("DELETE", "journal")

    def reset(self):
        self.control("POST", "reset")

    def add_fault(self, rule):
        return self.control("POST", "faults", rule)["id"]

    def clear_faults(self):
        self.control("DELETE", "faults")

    def held(self, rule_id):
        """How many requests a rule with the action "hold" holds now."""
        return next(r["held"] for r in self.control("GET", "faults")["rules"] if r["id"] == rule_id)

    def release(self, rule_id):
        """Lets the requests of a hold, and every later one, go on."""
        self.control("POST", "faults/%d/release" % rule_id)

    def statements(self, sql=None):
        """The statements the emulator has run (each with statement_id, session_id, statement and state),
        or only those of the SQL text `sql`."""
        listed = self.control("GET", "statements")["statements"]
        return [s for s in listed if sql is None or s["statement"] == sql]

    def script_statement(self, script):
        return self.control("POST", "scripts", script)["id"]

    def clear_scripts(self):
        self.control("DELETE", "scripts")

    def configure(self, settings=None, **kwargs):
        return self.control("POST", "config", dict(settings or {}, **kwargs))

    def telemetry(self):
        """What the telemetry and feature-flag endpoints recorded: {"batches": [{..., "logs": [...]}],
        "attempts": [...], "flagRequests": [...]}."""
        return self.control("GET", "telemetry")

    def telemetry_logs(self):
        """Every log of every accepted telemetry upload, in arrival order."""
        return [log for batch in self.telemetry()["batches"] for log in batch["logs"]]

    def run_sql(self, sql):
        """Runs SQL on the emulator's engine directly: {"columns": [...], "rows": [[...], ...]}."""
        return self.control("POST", "sql", {"sql": sql})
