"""End-to-end tests of the stand-in management server over loopback."""

import base64
import email.utils
import gzip
import hashlib
import hmac
import http.client
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "mgmt_server.py")
KEY = bytes.fromhex("00112233445566778899aabbccddeeff01234567")


class ServerProcess:
    def __init__(self, *extra):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self.tmp.name, "pki")
        self.log = os.path.join(self.tmp.name, "requests.log")
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--dir", self.dir, "--port", "0", "--log", self.log,
             "--hmac-key", KEY.hex(), *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "READY", line
        fields = dict(f.split("=", 1) for f in line[1:])
        self.port = int(fields["https"])
        self.control = int(fields["control"])
        self.ca = fields["ca"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.proc.stdout.close()
        self.tmp.cleanup()

    def ctl(self, method, path, obj=None):
        c = http.client.HTTPConnection("127.0.0.1", self.control, timeout=10)
        body = json.dumps(obj).encode() if obj is not None else None
        c.request(method, path, body=body)
        r = c.getresponse()
        data = json.loads(r.read())
        c.close()
        return r.status, data

    def requests(self):
        return self.ctl("GET", "/log")[1]["requests"]

    def context(self, cert=None, key=None):
        ctx = ssl.create_default_context(cafile=self.ca)
        if cert:
            ctx.load_cert_chain(cert, key)
        return ctx

    def connect(self, ctx=None, host="127.0.0.1", timeout=10):
        return http.client.HTTPSConnection(host, self.port, context=ctx or self.context(),
                                           timeout=timeout)


def auth_headers(port, serial="SN0001", key=KEY, when=None, host="127.0.0.1"):
    when = int(time.time()) if when is None else when
    device = "1 ACCESS_POINT " + serial
    prefix = "GET https://%s:%d/api/server/certificate/\n%d\n%s\n" % (host, port, when, device)
    mac = base64.b64encode(hmac.new(key, prefix.encode(), hashlib.sha1).digest()).decode()
    return {"Date": email.utils.formatdate(when, usegmt=True),
            "Quiren-DeviceId": device, "Quiren-Auth": mac}


def get(conn, path, headers=None, body=None, method=None):
    conn.request(method or ("POST" if body is not None else "GET"), path, body=body,
                 headers=headers or {})
    r = conn.getresponse()
    return r.status, r.getheader("Content-Type"), r.read(), r


class MgmtServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = ServerProcess()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.ctl("POST", "/reset")

    def fetch_credentials(self, serial="SN0001"):
        c = self.srv.connect()
        status, ctype, body, _ = get(c, "/api/server/certificate/", auth_headers(self.srv.port, serial))
        c.close()
        self.assertEqual(status, 200, body)
        text = body.decode()
        cert = text[text.index("<certificate>") + 13:text.index("</certificate>")]
        key = text[text.index("<privateKey>") + 12:text.index("</privateKey>")]
        d = tempfile.mkdtemp(dir=self.srv.tmp.name)
        paths = (os.path.join(d, "cert.pem"), os.path.join(d, "key.pem"))
        for p, t in zip(paths, (cert, key)):
            with open(p, "w") as f:
                f.write(t)
        return paths

    def test_open_paths_without_certificate_others_refused(self):
        """Time and certificate calls work without a client certificate; others get ERROR."""
        c = self.srv.connect()
        status, ctype, body, _ = get(c, "/api/server/time/")
        self.assertEqual((status, ctype), (200, "application/xml"))
        self.assertIn(b"<status>OK</status>", body)
        status, _, body, _ = get(c, "/api/info/device/", body=b"<x/>")
        self.assertEqual(status, 403)
        self.assertIn(b"<status>ERROR</status>", body)
        self.assertIn(b"<message>", body)
        c.close()
        log = self.srv.requests()
        self.assertEqual([e["client_cert"] for e in log], [None, None])

    def test_certificate_issue_and_use(self):
        """A correct HMAC gets a CA-signed certificate that then opens the other calls."""
        cert, key = self.fetch_credentials("AP-42")
        out = subprocess.run(["openssl", "verify", "-CAfile", self.srv.ca, cert],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        c = self.srv.connect(self.srv.context(cert, key))
        for path in ("/api/info/device/", "/api/task/all/", "/api/remoteaction/alert/",
                     "/api/configuration/result/7/"):
            status, _, body, _ = get(c, path, body=b"<a/>")
            self.assertEqual(status, 200, path)
            self.assertIn(b"<status>OK</status>", body)
        c.close()
        log = self.srv.requests()
        self.assertEqual(log[0]["hmac"], "ok")
        self.assertEqual(log[0]["issued_to"], "AP-42")
        self.assertTrue(all("CN=AP-42" in e["client_cert"] for e in log[1:]))

    def test_task_poll_and_system_configuration_defaults(self):
        """No task by default; the "system" copy is what was last posted, rollback note dropped,
        except for an access point, which gets a minimal profile document."""
        cert, key = self.fetch_credentials()
        c = self.srv.connect(self.srv.context(cert, key))
        _, _, body, _ = get(c, "/api/task/all/", body=b"<deviceInfo/>")
        self.assertIn(b"<data></data>", body)
        _, _, body, _ = get(c, "/api/configuration/system/")
        self.assertIn(b"<configuration><configuration></configuration></configuration>", body)
        status, _, body, _ = get(c, "/api/configuration/system/",
                                 {"Content-Encoding": "gzip", "Content-Type": "text/plain"},
                                 gzip.compress(b"set a b\r\nset c \"d<e\"\r\nRollback_Done = TRUE\r\n"))
        self.assertEqual(status, 200)
        _, _, body, _ = get(c, "/api/configuration/system/")
        self.assertIn(b"<configuration><configuration>set a b\nset c \"d&lt;e\"\n</configuration>", body)
        for device, expected in (("1 ACCESS_POINT SN0001", b"<configuration><configuration>&lt;WLAN&gt;"
                                  b"&lt;General&gt;&lt;led-mode&gt;normal&lt;/led-mode&gt;&lt;/General&gt;"
                                  b"&lt;/WLAN&gt;</configuration></configuration>"),
                                 ("1 ROUTER SN0001", b"<configuration><configuration>set a b\n"),
                                 ("ACCESS_POINT", b"<configuration><configuration>set a b\n")):
            _, _, body, _ = get(c, "/api/configuration/system/", {"Quiren-DeviceId": device})
            self.assertIn(expected, body, device)
        c.close()
        self.srv.ctl("POST", "/reset")
        c = self.srv.connect(self.srv.context(cert, key))
        _, _, body, _ = get(c, "/api/configuration/system/")
        self.assertIn(b"<configuration><configuration></configuration>", body)
        c.close()

    def test_refusing_client_certificates(self):
        """While told to, the handshake refuses every client certificate;
        connections without one still reach the open calls."""
        cert, key = self.fetch_credentials()
        self.assertEqual(self.srv.ctl("POST", "/tls", {"refuse_client_certs": True})[0], 200)
        c = self.srv.connect(self.srv.context(cert, key))
        with self.assertRaises((ssl.SSLError, ConnectionError)):
            get(c, "/api/info/device/", body=b"<a/>")
        c.close()
        # The server notes the failed handshake after the client has seen
        # the refusal: wait for it (bounded) rather than race it.
        deadline = time.monotonic() + 10
        while not self.srv.ctl("GET", "/log")[1]["tls_errors"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.srv.ctl("GET", "/log")[1]["tls_errors"])
        c = self.srv.connect()
        self.assertEqual(get(c, "/api/server/time/")[0], 200)
        c.close()
        self.srv.ctl("POST", "/reset")  # accepts certificates again
        c = self.srv.connect(self.srv.context(cert, key))
        self.assertEqual(get(c, "/api/info/device/", body=b"<a/>")[0], 200)
        c.close()

    def test_authentication_failures(self):
        """Wrong key, stale date, missing header and unusable serial are refused."""
        port = self.srv.port
        cases = [
            ("bad hmac", auth_headers(port, key=b"x" * 20)),
            ("stale date", auth_headers(port, when=int(time.time()) - 3600)),
            ("missing header", {"Quiren-DeviceId": "1 ROUTER SN"}),
            ("bad hmac", auth_headers(port, host="localhost")),
        ]
        for verdict, headers in cases:
            c = self.srv.connect()
            status, _, body, _ = get(c, "/api/server/certificate/", headers)
            c.close()
            self.assertEqual(status, 403, verdict)
            self.assertIn(b"<status>ERROR</status>", body)
            self.assertNotIn(b"PRIVATE KEY", body)
        self.assertEqual([e["hmac"] for e in self.srv.requests()], [v for v, _ in cases])
        c = self.srv.connect()
        status, _, body, _ = get(c, "/api/server/certificate/", auth_headers(port, serial="a/CN=x"))
        c.close()
        self.assertEqual(status, 400)

    def test_gzip_body_decoded_and_connection_reuse(self):
        """gzip request bodies are logged decoded; one keep-alive connection serves both."""
        cert, key = self.fetch_credentials()
        self.srv.ctl("POST", "/clear")
        c = self.srv.connect(self.srv.context(cert, key))
        get(c, "/api/info/clients/", {"Content-Encoding": "gzip"}, gzip.compress(b"<clients/>"))
        get(c, "/api/server/time/", {"Content-Encoding": "gzip"})
        c.close()
        first, second = self.srv.requests()
        self.assertEqual((first["body"], first["gzip"]), ("<clients/>", True))
        self.assertEqual(second["body"], "")
        self.assertEqual(first["conn"], second["conn"])
        with open(self.srv.log) as f:
            lines = [json.loads(x) for x in f]
        self.assertEqual(lines[-1]["path"], "/api/server/time/")

    def test_scripted_replies(self):
        """Scripts set status, type and body, apply a number of times, and match prefixes."""
        self.srv.ctl("POST", "/script", {"path": "/api/server/time/", "status": 500,
                                         "content_type": "text/html", "body": "<oops",
                                         "times": 1})
        self.srv.ctl("POST", "/script", {"path": "/api/configuration/*", "status": 204,
                                         "content_type": None, "body": ""})
        self.srv.ctl("POST", "/script", {"path": "/api/info/device/", "body": "<result/>",
                                         "gzip": True})
        c = self.srv.connect()
        self.assertEqual(get(c, "/api/server/time/")[:3], (500, "text/html", b"<oops"))
        self.assertEqual(get(c, "/api/server/time/")[0], 200)
        self.assertEqual(get(c, "/api/configuration/12/")[:3], (204, None, b""))
        _, _, body, r = get(c, "/api/info/device/", {"Accept-Encoding": "gzip"})
        self.assertEqual(r.getheader("Content-Encoding"), "gzip")
        self.assertEqual(gzip.decompress(body), b"<result/>")
        c.close()
        self.assertEqual(self.srv.ctl("POST", "/script", {"path": "/x", "action": "boom"})[0], 400)
        # A long body made of a head, a repeated piece and a tail.
        self.srv.ctl("POST", "/script", {"path": "/api/server/time/", "head": "<a>",
                                         "body": "<b/>", "repeat": 3, "tail": "</a>"})
        c = self.srv.connect()
        self.assertEqual(get(c, "/api/server/time/")[2], b"<a><b/><b/><b/></a>")
        c.close()

    def test_delay_hang_and_close(self):
        """Delayed, hanging and closing scripts misbehave as asked."""
        self.srv.ctl("POST", "/script", {"path": "/api/server/time/", "delay": 0.5, "times": 1})
        self.srv.ctl("POST", "/script", {"path": "/hang/", "action": "hang"})
        self.srv.ctl("POST", "/script", {"path": "/close/", "action": "close"})
        c = self.srv.connect()
        start = time.monotonic()
        self.assertEqual(get(c, "/api/server/time/")[0], 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        c.close()
        c = self.srv.connect(timeout=1)
        with self.assertRaises(TimeoutError):
            get(c, "/hang/")
        c.close()
        c = self.srv.connect()
        with self.assertRaises(http.client.RemoteDisconnected):
            get(c, "/close/")
        c.close()
        self.assertEqual([e.get("scripted") for e in self.srv.requests()],
                         ["reply", "hang", "close"])


class LifecycleTest(unittest.TestCase):
    def test_reuses_pki_and_stops_on_sigterm(self):
        """A restart on the same directory keeps its CA; SIGTERM ends the process cleanly."""
        srv = ServerProcess()
        try:
            with open(srv.ca) as f:
                ca = f.read()
            srv.proc.send_signal(signal.SIGTERM)
            self.assertEqual(srv.proc.wait(10), 0)
            prov = os.path.join(srv.tmp.name, "provision")
            with open(prov, "w") as f:
                f.write("hmac-key=%s\npass-phrase=abcdefghijkl\n" % KEY.hex())
            again = subprocess.Popen([sys.executable, SERVER, "--dir", srv.dir, "--port", "0",
                                      "--hmac-key-file", prov],
                                     stdout=subprocess.PIPE, text=True)
            self.assertTrue(again.stdout.readline().startswith("READY"))
            with open(srv.ca) as f:
                self.assertEqual(f.read(), ca)
            self.assertEqual(os.stat(os.path.join(srv.dir, "ca.key")).st_mode & 0o777, 0o600)
            again.send_signal(signal.SIGINT)
            self.assertEqual(again.wait(10), 0)
            again.stdout.close()
        finally:
            srv.stop()


class DemoStartTest(unittest.TestCase):
    def test_start_demo_server(self):
        """The demo starter brings the server up on a fixed port and makes the system store trust it."""
        with tempfile.TemporaryDirectory() as tmp:
            keyfile = os.path.join(tmp, "key")
            with open(keyfile, "w") as f:
                f.write(KEY.hex() + "\n")
            probe = __import__("socket").socket()
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            d = os.path.join(tmp, "srv")
            out = subprocess.run([os.path.join(HERE, "..", "start-demo-server"), d, str(port),
                                  os.path.join(tmp, "req.log"), keyfile, "--trust-system-store"],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertTrue(out.stdout.startswith("READY https=%d " % port))
            with open(os.path.join(d, "server.pid")) as f:
                pid = int(f.read())
            try:
                with open("/proc/self/mountinfo") as f:
                    roots = [x for x in f if x.split()[4] == "/"]
                if "lowerdir=/," in roots[-1]:  # inside nsrun
                    ctx = ssl.create_default_context()  # the system store only
                    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=10)
                    status, _, _, _ = get(c, "/api/server/time/")
                    c.close()
                    self.assertEqual(status, 200)
            finally:
                os.kill(pid, signal.SIGTERM)
                for _ in range(100):
                    try:
                        os.kill(pid, 0)
                    except ProcessLookupError:
                        break
                    time.sleep(0.05)
            with open(os.path.join(tmp, "req.log")) as f:
                self.assertTrue(all(json.loads(x)["path"] for x in f))


if __name__ == "__main__":
    unittest.main()
