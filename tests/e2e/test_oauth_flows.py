"""Sign-in methods beyond the personal access token, end to end through unixODBC and pyodbc against
the emulator's identity side: OAuth client credentials, private-key JWT assertions (RSA, EC,
encrypted PKCS#8), browser sign-in with PKCE (a stand-in plays the browser), the Azure service
principal and token federation. Also: wrong secrets fail after one token request, tokens are renewed
before they expire, the encrypted token cache spares a second sign-in and is ignored when tampered
with, concurrent connects share one refresh, and no secret reaches a TRACE log."""
import base64
import json
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.odbc_env import DriverSetup, emulator_connection_string  # noqa: E402

SETUP = DriverSetup("oauth")
CONFIG_HOME = os.path.join(SETUP.dir, "config")
BROWSER_LOG = os.path.join(SETUP.dir, "browser.log")
os.environ["XDG_CONFIG_HOME"] = CONFIG_HOME
os.environ["QUORVANTEL_BROWSER_LAUNCHER"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support",
                                                         "fake_browser.py")
os.environ["QV_FAKE_BROWSER_LOG"] = BROWSER_LOG
SETUP.reexec_with_driver_manager_env()

import pyodbc  # noqa: E402  (imported under the private driver-manager configuration)
from support.e2e_case import RESET, EmulatorCase  # noqa: E402

CLIENT_ID = "emulator-client"
CLIENT_SECRET = "emulator-secret"
JWT_PASSPHRASE = "jwt key passphrase 7"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


class OAuthFlowsTest(EmulatorCase):
    driver_setup = SETUP
    each_test = RESET

    @classmethod
    def prepare_class(cls):
        cls.keys = os.path.join(SETUP.dir, "keys")
        os.makedirs(cls.keys, exist_ok=True)
        k = lambda name: os.path.join(cls.keys, name)  # noqa: E731
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", k("rsa.pem"))
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", k("ec.pem"))
        openssl("pkcs8", "-topk8", "-in", k("rsa.pem"), "-v2", "aes-256-cbc", "-passout", "pass:" + JWT_PASSPHRASE,
                "-out", k("rsa-enc.pem"))
        for name in ("rsa", "ec"):
            openssl("pkey", "-in", k(name + ".pem"), "-pubout", "-out", k(name + ".pub"))
        # Azure: the login authority is this emulator under a name whose subdomains are loopback too.
        os.environ["QUORVANTEL_AZURE_LOGIN_AUTHORITY"] = "http://localhost:%d" % cls.emu.port

    def setUp(self):
        super().setUp()
        self.identity({
            "jwtClients": {
                "jwt-rsa": {"kid": "rsa-1", "publicKey": self.read_key("rsa.pub")},
                "jwt-ec": {"kid": "ec-1", "publicKey": self.read_key("ec.pub")},
            },
            "publicClients": ["quorvantel-sql-connector", "u2m-reuse", "u2m-tamper", "u2m-concurrent"],
            "federationIssuers": ["https://idp.example"],
            "azureLoginBase": "http://login.localhost:%d" % self.emu.port,
        })

    # ---- helpers ----

    def read_key(self, name):
        with open(os.path.join(self.keys, name), encoding="ascii") as f:
            return f.read()

    def identity(self, settings=None):
        if settings:
            return self.emu.control("POST", "identity", settings)
        return self.emu.control("GET", "identity")

    def counters(self):
        return self.identity()["counters"]

    def conn_str(self, **keys):
        base = {"AuthMech": "11", "UID": None, "PWD": None}
        base.update(keys)
        return emulator_connection_string(self.emu, **base)

    def connect(self, **keys):
        return pyodbc.connect(self.conn_str(**keys), autocommit=True, timeout=60)

    def query_one(self, conn, sql="SELECT 40 + 2"):
        return conn.cursor().execute(sql).fetchone()[0]

    def browser_sign_ins(self):
        try:
            with open(BROWSER_LOG, encoding="utf-8") as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def warehouse_authorizations(self):
        entries = self.emu.journal(path="^/api/2\\.0/sql/")
        return [dict((k.lower(), v) for k, v in e["headers"]).get("authorization", "") for e in entries]

    def isql(self, conn_str, sql="SELECT 42"):
        return SETUP.isql({"connection_string": conn_str}, sql, timeout=180)

    def browser_keys(self, client_id, **extra):
        keys = {"Auth_Flow": "2", "Auth_Client_ID": client_id, "OAuth2RedirectUrlPort": str(free_port())}
        keys.update(extra)
        return keys

    # ---- client credentials ----

    def test_client_credentials_connect_query_and_refresh_before_expiry(self):
        self.identity({"tokenLifetimeSeconds": 50})
        conn = self.connect(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET)
        try:
            self.assertEqual(self.query_one(conn), 42)
            granted = self.counters().get("client_credentials")
            self.assertGreaterEqual(granted, 1)  # 2 when this machine took over 10 s to get here
            self.assertEqual(self.counters().get("discovery"), 1)
            # 50 s tokens count as expired 40 s before the end: renewed before the server refuses them.
            time.sleep(11)
            self.assertEqual(self.query_one(conn), 42)
            self.assertEqual(self.counters().get("client_credentials"), granted + 1)
        finally:
            conn.close()
        statuses = [e["status"] for e in self.emu.journal(path="^/api/2\\.0/sql/")]
        self.assertNotIn(401, statuses)
        auths = self.warehouse_authorizations()
        self.assertTrue(all(a.startswith("Bearer emu-at-") for a in auths), auths)

    def test_wrong_secret_fails_clearly_after_one_token_request(self):
        # isql connects once (pyodbc may try a second time through another entry point).
        result = self.isql(self.conn_str(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret="not-the-secret"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("[28000]", result.stdout)
        self.assertIn("could not client credentials grant: M2M token exchange failed: HTTP 401", result.stdout)
        self.assertIn("invalid_client", result.stdout)
        self.assertNotIn("not-the-secret", result.stdout + result.stderr)
        self.assertEqual(self.counters().get("client_credentials"), 1)
        self.assertEqual(self.emu.journal(path="^/api/2\\.0/sql/"), [])

    def test_token_endpoint_with_wrong_content_type_is_refused(self):
        self.identity({"tokenContentType": "text/plain"})
        with self.assertRaises(pyodbc.Error) as caught:
            self.connect(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET)
        self.assertIn('unexpected response Content-Type: "text/plain", should be `application/json`',
                      str(caught.exception))

    # ---- private-key JWT ----

    def test_jwt_assertion_with_rsa_ec_and_encrypted_keys(self):
        cases = [
            ("jwt-rsa", "rsa-1", "rsa.pem", None, None),
            ("jwt-rsa", "rsa-1", "rsa.pem", "PS256", None),
            ("jwt-ec", "ec-1", "ec.pem", "ES256", None),
            ("jwt-rsa", "rsa-1", "rsa-enc.pem", "RS384", JWT_PASSPHRASE),
        ]
        for client, kid, key, alg, passphrase in cases:
            with self.subTest(key=key, alg=alg):
                keys = {"Auth_Flow": "1", "UseJWTAssertion": "1", "Auth_Client_ID": client, "Auth_KID": kid,
                        "Auth_JWT_Key_File": os.path.join(self.keys, key)}
                if alg:
                    keys["Auth_JWT_Algorithm"] = alg
                if passphrase:
                    keys["Auth_JWT_Passphrase"] = passphrase
                conn = self.connect(**keys)
                try:
                    self.assertEqual(self.query_one(conn), 42)
                finally:
                    conn.close()
        self.assertEqual(self.counters().get("jwt_assertion"), len(cases))

    def test_jwt_key_errors_name_the_problem(self):
        base = {"Auth_Flow": "1", "UseJWTAssertion": "1", "Auth_Client_ID": "jwt-rsa", "Auth_KID": "rsa-1"}
        cases = [
            ({"Auth_JWT_Key_File": os.path.join(self.keys, "rsa-enc.pem"), "Auth_JWT_Passphrase": "wrong"},
             "Cannot decrypt private JWT key (wrong passphrase"),
            ({"Auth_JWT_Key_File": os.path.join(self.keys, "rsa-enc.pem")},
             "Failed to parse private key: expected an RSA key"),
            ({"Auth_JWT_Key_File": os.path.join(self.keys, "rsa.pem"), "Auth_JWT_Algorithm": "ES256"},
             "Failed to parse private key: expected an EC key"),
            ({"Auth_JWT_Key_File": os.path.join(self.keys, "ec.pem"), "Auth_JWT_Algorithm": "ES512"},
             "unsupported JWT algorithm 'ES512'"),
        ]
        for extra, expected in cases:
            with self.subTest(expected=expected):
                with self.assertRaises(pyodbc.Error) as caught:
                    self.connect(**dict(base, **extra))
                self.assertIn(expected, str(caught.exception))
        self.assertEqual(self.counters().get("jwt_assertion"), None)

    # ---- browser sign-in ----

    def test_browser_sign_in_then_cached_token_in_another_process(self):
        before = self.browser_sign_ins()
        keys = self.browser_keys("u2m-reuse")
        conn = self.connect(**keys)
        try:
            self.assertEqual(self.query_one(conn), 42)
        finally:
            conn.close()
        self.assertEqual(self.browser_sign_ins(), before + 1)
        self.assertEqual(self.counters().get("authorize"), 1)
        self.assertEqual(self.counters().get("authorization_code"), 1)
        cache_dir = os.path.join(CONFIG_HOME, "quorvantel-sql-kernel", "oauth")
        self.assertEqual(os.stat(cache_dir).st_mode & 0o777, 0o700)
        files = os.listdir(cache_dir)
        self.assertTrue(files)
        for name in files:
            self.assertEqual(os.stat(os.path.join(cache_dir, name)).st_mode & 0o777, 0o600)
        # Another process with the same cache: no second sign-in and no token request at all.
        result = self.isql(self.conn_str(**keys))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("42", result.stdout)
        self.assertEqual(self.browser_sign_ins(), before + 1)
        self.assertEqual(self.counters().get("authorize"), 1)
        self.assertEqual(self.counters().get("refresh_token"), None)

    def test_tampered_cache_is_ignored_with_a_warning(self):
        keys = self.browser_keys("u2m-tamper")
        conn = self.connect(**keys)
        conn.close()
        cache_dir = os.path.join(CONFIG_HOME, "quorvantel-sql-kernel", "oauth")
        newest = max((os.path.join(cache_dir, n) for n in os.listdir(cache_dir)), key=os.path.getmtime)
        with open(newest, "r+", encoding="ascii") as f:
            text = f.read()
            f.seek(0)
            f.write(text[:60] + ("A" if text[60] != "A" else "B") + text[61:])
        log = os.path.join(SETUP.dir, "tamper.log")
        result = self.isql(self.conn_str(LogLevel="WARN", LogFile=log, **keys))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(log, encoding="utf-8", errors="replace") as f:
            # The file has no integrity check of its own: a flipped byte shows as a failed decryption
            # or as plaintext that is no token, depending on where it falls.
            self.assertRegex(f.read(), r"WARN quorvantel::sql::kernel: Token cache (at \S+ could not be decrypted "
                                       r"\(wrong passphrase, or the file is corrupt\); ignoring it and "
                                       r"re-authenticating|corrupted at \S+, ignoring: )")
        self.assertEqual(self.counters().get("authorize"), 2)

    def test_concurrent_connects_share_one_refresh(self):
        self.identity({"tokenLifetimeSeconds": 45, "rotateRefreshTokens": True})
        keys = self.browser_keys("u2m-concurrent")
        self.connect(**keys).close()
        self.assertEqual(self.counters().get("authorize"), 1)
        time.sleep(6)  # the cached token now counts as expired
        self.identity({"tokenLifetimeSeconds": 3600})
        refreshed = self.counters().get("refresh_token", 0)
        results, errors = [], []

        def run():
            try:
                conn = self.connect(**keys)
                results.append(self.query_one(conn))
                time.sleep(1)  # keep the session while the others connect
                conn.close()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=run) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(180)
        self.assertEqual(errors, [])
        self.assertEqual(results, [42] * 4)
        counters = self.counters()
        self.assertEqual(counters.get("refresh_token"), refreshed + 1)
        self.assertEqual(counters.get("authorize"), 1)

    def test_denied_sign_in_reports_the_identity_providers_error(self):
        self.identity({"authorizeError": {"error": "access_denied", "error_description": "User denied"}})
        with self.assertRaises(pyodbc.Error) as caught:
            self.connect(**self.browser_keys("quorvantel-sql-connector", EnableTokenCache="0"))
        self.assertIn("could not OAuth authorization: OAuth authorization failed: access_denied - User denied",
                      str(caught.exception))

    # ---- Azure service principal and federation ----

    def test_azure_service_principal_with_probed_and_configured_tenant(self):
        probed = self.connect(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET,
                              Azure_workspace_resource_id="/subscriptions/s/resourceGroups/g/workspaces/w")
        try:
            self.assertEqual(self.query_one(probed), 42)
        finally:
            probed.close()
        configured = self.connect(
            Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET,
            OIDCDiscoveryEndpoint="https://login.microsoftonline.com/emulator-tenant/v2.0/.well-known/openid-configuration")
        try:
            self.assertEqual(self.query_one(configured), 42)
        finally:
            configured.close()
        counters = self.counters()
        self.assertEqual(counters.get("aad_probe"), 1)
        self.assertEqual(counters.get("azure_v2"), 2)
        self.assertEqual(counters.get("azure_v1"), 1)
        headers = [dict((k.lower(), v) for k, v in e["headers"]) for e in self.emu.journal(path="/sessions$")]
        self.assertEqual(headers[0].get("x-quorvantel-azure-workspace-resource-id"),
                         "/subscriptions/s/resourceGroups/g/workspaces/w")
        self.assertTrue(headers[0].get("x-quorvantel-azure-sp-management-token", "").startswith("emu-mgmt-"))

    def test_org_id_and_custom_headers_stay_on_the_workspace_host(self):
        # The Azure login authority is "localhost", another host than the workspace's 127.0.0.1.
        conn = self.connect(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET,
                            Azure_workspace_resource_id="/subscriptions/s/resourceGroups/g/workspaces/w",
                            HTTPPath=self.emu.http_path + "?o=4242", **{"http.header.X-Trace": "trace-1"})
        try:
            self.assertEqual(self.query_one(conn), 42)
        finally:
            conn.close()
        workspace, elsewhere = [], []
        for entry in self.emu.journal():
            headers = dict((k.lower(), v) for k, v in entry["headers"])
            (workspace if headers["host"].startswith("127.0.0.1:") else elsewhere).append((entry["path"], headers))
        statements = [h for path, h in workspace if path.startswith("/api/2.0/sql/")]
        self.assertTrue(statements)
        self.assertTrue(elsewhere)
        for headers in statements:
            self.assertEqual(headers.get("x-trace"), "trace-1")
            self.assertEqual(headers.get("x-quorvantel-org-id"), "4242")
        for path, headers in elsewhere:
            self.assertNotIn("x-trace", headers, path)
            self.assertNotIn("x-quorvantel-org-id", headers, path)

    def test_token_federation_exchanges_a_foreign_token(self):
        now = int(time.time())
        seg = lambda obj: base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()  # noqa: E731
        jwt = "%s.%s.%s" % (seg({"alg": "HS256", "typ": "JWT"}),
                            seg({"iss": "https://idp.example", "sub": "alice", "iat": now, "exp": now + 600}),
                            seg({"sig": "x"}))
        conn = self.connect(Auth_Flow="0", Auth_AccessToken=jwt)
        try:
            self.assertEqual(self.query_one(conn), 42)
        finally:
            conn.close()
        self.assertEqual(self.counters().get("token_exchange"), 1)
        self.assertNotIn("Bearer " + jwt, self.warehouse_authorizations())

    # ---- logs ----

    def test_trace_log_holds_no_secret(self):
        log = os.path.join(SETUP.dir, "trace.log")
        conn_str = self.conn_str(Auth_Flow="1", UseJWTAssertion="1", Auth_Client_ID="jwt-rsa", Auth_KID="rsa-1",
                                 Auth_JWT_Key_File=os.path.join(self.keys, "rsa-enc.pem"),
                                 Auth_JWT_Passphrase=JWT_PASSPHRASE, LogLevel="TRACE", LogFile=log)
        result = self.isql(conn_str)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        secret_conn = self.conn_str(Auth_Flow="1", Auth_Client_ID=CLIENT_ID, Auth_Client_Secret=CLIENT_SECRET,
                                    LogLevel="TRACE", LogFile=log)
        result = self.isql(secret_conn)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        self.assertIn("TRACE", text)
        issued = {a[len("Bearer "):] for a in self.warehouse_authorizations() if a}
        assertions = [e["body"] for e in self.emu.journal(path="^/oidc/v1/token$")]
        for secret in [JWT_PASSPHRASE, CLIENT_SECRET] + sorted(issued):
            self.assertNotIn(secret, text)
        for body in assertions:
            for part in body.split("&"):
                if part.startswith("client_assertion="):
                    self.assertNotIn(part.split("=", 1)[1][:40], text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
