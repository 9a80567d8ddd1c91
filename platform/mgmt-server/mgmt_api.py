"""REST side of the stand-in management server.

Speaks HTTP/1.1 over TLS.  A client certificate is requested on every
connection but not required: the time and certificate calls are answered
without one (the device uses them before it has a certificate), every other
call gets an ERROR envelope unless the connection presented a certificate of
our CA.  Request bodies that arrive gzip-encoded are decoded before they are
logged.  Each request goes into the request log; a test can replace the
answer of any path by a script (see ServerState.add_script).

Unscripted answers: the task poll finds no task (an empty data element);
GET "/api/configuration/system/" returns, to a device whose Quiren-DeviceId
names an ACCESS_POINT, a minimal access-point profile document, and to any
other caller the configuration last POSTed there (empty at first, the
rollback note dropped); every other /api/ call is accepted with an OK
envelope.
"""

import base64
import email.utils
import gzip
import hashlib
import hmac
import http.server
import json
import os
import socket
import ssl
import threading
import time
import zlib
from xml.sax.saxutils import escape

from mgmt_pki import PkiError

TIME_PATH = "/api/server/time/"
CERT_PATH = "/api/server/certificate/"
TASK_PATH = "/api/task/all/"
SYSTEM_CONFIG_PATH = "/api/configuration/system/"
ROLLBACK_LINE = "Rollback_Done = TRUE"
# What an access point's "system" copy holds before anything was set: the
# general section alone, so no radio or network is described.
MINIMAL_AP_PROFILE = "<WLAN><General><led-mode>normal</led-mode></General></WLAN>"
OPEN_PATHS = (TIME_PATH, CERT_PATH)

MAX_BODY = 64 * 1024 * 1024


def envelope(status="OK", code=None, message=None, data=None):
    """The XML result document every reply carries."""
    parts = ['<?xml version="1.0" encoding="utf-8"?>\n<result>',
             "<status>%s</status>" % escape(status)]
    if code is not None:
        parts.append("<code>%s</code>" % escape(str(code)))
    if message is not None:
        parts.append("<message>%s</message>" % escape(message))
    if data is not None:
        parts.append("<data>%s</data>" % data)
    parts.append("</result>\n")
    return "".join(parts).encode()


def error_envelope(code, message):
    return envelope("ERROR", code, message)


class Script:
    """One scripted answer for a path.

    action: "reply" (status, content type, "head", body repeated "repeat" times, "tail";
    with "rate" > 0 the body goes out at about that many bytes per second after
    the headers, as from a slow link), "hang" (read the request,
    never answer, keep the connection open) or "close" (read the request and
    close the connection without a byte of reply).  times: how many requests
    it answers; -1 for every request until it is removed."""

    ACTIONS = ("reply", "hang", "close")

    def __init__(self, spec):
        self.path = str(spec["path"])
        self.action = str(spec.get("action", "reply"))
        if self.action not in self.ACTIONS:
            raise ValueError("unknown action " + self.action)
        self.status = int(spec.get("status", 200))
        ct = spec.get("content_type", "application/xml")
        self.content_type = None if ct is None else str(ct)
        body = spec.get("body", "")
        if "body_b64" in spec:
            self.body = base64.b64decode(spec["body_b64"])
        else:
            self.body = str(body).encode()
        repeat = int(spec.get("repeat", 1))
        if repeat < 1 or repeat * len(self.body) > 2 * MAX_BODY:
            raise ValueError("bad repeat")
        self.body = (str(spec.get("head", "")).encode() + self.body * repeat +
                     str(spec.get("tail", "")).encode())
        self.delay = float(spec.get("delay", 0))
        self.times = int(spec.get("times", -1))
        self.gzip = bool(spec.get("gzip", False))
        self.rate = float(spec.get("rate", 0))
        if self.rate < 0:
            raise ValueError("bad rate")

    def matches(self, path):
        if self.path.endswith("*"):
            return path.startswith(self.path[:-1])
        return path == self.path


class ServerState:
    """What the REST handler and the control interface share."""

    def __init__(self, pki, hmac_key, log_file=None, url=None, max_skew=300):
        self.pki = pki
        self.hmac_key = hmac_key
        self.url = url
        self.max_skew = max_skew
        self.stop = threading.Event()
        self._lock = threading.Lock()
        self._scripts = []
        self._log = []
        self._tls_errors = []
        self._conn = 0
        self._seq = 0
        self._system_config = ""
        # Set by a test: the TLS layer refuses every client certificate.
        self.refuse_client_certs = False
        self._log_file = open(log_file, "a", buffering=1) if log_file else None

    def next_connection(self):
        with self._lock:
            self._conn += 1
            return self._conn

    def add_script(self, spec):
        script = Script(spec)
        with self._lock:
            self._scripts.append(script)

    def take_script(self, path):
        with self._lock:
            for s in self._scripts:
                if s.matches(path):
                    if s.times > 0:
                        s.times -= 1
                        if s.times == 0:
                            self._scripts.remove(s)
                    return s
        return None

    def record(self, entry):
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._log.append(entry)
            if self._log_file:
                self._log_file.write(json.dumps(entry) + "\n")

    def record_tls_error(self, text):
        with self._lock:
            self._tls_errors.append(text)

    def snapshot(self):
        with self._lock:
            return {"requests": list(self._log), "tls_errors": list(self._tls_errors)}

    def clear_log(self):
        with self._lock:
            self._log.clear()
            self._tls_errors.clear()

    def reset(self):
        with self._lock:
            self.refuse_client_certs = False
            self._scripts.clear()
            self._log.clear()
            self._tls_errors.clear()
            self._system_config = ""

    def store_system_config(self, body):
        """Keeps the device's configuration as posted: one command per line,
        without the rollback note (which reports an event, not a setting)."""
        lines = [line for line in body.replace("\r\n", "\n").split("\n")
                 if line and line != ROLLBACK_LINE]
        with self._lock:
            self._system_config = "".join(line + "\n" for line in lines)

    def system_config(self):
        with self._lock:
            return self._system_config


def auth_prefix(base, epoch, device_id):
    """The text the device signs for its certificate request."""
    return "GET %s%s\n%d\n%s\n" % (base, CERT_PATH, epoch, device_id)


def auth_value(key, prefix):
    return base64.b64encode(hmac.new(key, prefix.encode(), hashlib.sha1).digest()).decode()


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, context, refusing_context=None):
        self.state = state
        self.context = context
        self.refusing_context = refusing_context or context
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        super().__init__(address, RestHandler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake runs in the connection's own thread (RestHandler.setup)
        # so that a slow or silent peer cannot stall the accept loop.
        context = self.refusing_context if self.state.refuse_client_certs else self.context
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # Peers that vanish mid-request are normal for a test server.
        pass


class RestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZemoMgmtStandIn/1.0"
    timeout = 300

    def setup(self):
        self.tls_ok = False
        self.request.settimeout(30)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            self.server.state.record_tls_error(str(e))
            self.linger()
            return
        self.tls_ok = True
        self.conn_id = self.server.state.next_connection()
        cert = self.request.getpeercert()
        self.client_subject = None
        if cert:
            short = {"commonName": "CN", "organizationName": "O"}
            self.client_subject = ",".join(
                "%s=%s" % (short.get(k, k), v) for rdn in cert.get("subject", ()) for k, v in rdn)
        super().setup()

    def linger(self):
        # With TLS 1.3 the client may already be sending its request when our
        # alert goes out; closing with that unread would reset the
        # connection and the client might never read the alert.
        raw = socket.socket(fileno=os.dup(self.request.fileno()))
        try:
            raw.shutdown(socket.SHUT_WR)
            raw.settimeout(2)
            while raw.recv(65536):
                pass
        except OSError:
            pass
        finally:
            raw.close()

    def handle(self):
        if self.tls_ok:
            super().handle()

    def finish(self):
        if self.tls_ok:
            try:
                super().finish()
            except OSError:
                pass

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_PUT(self):
        self.serve()

    def do_DELETE(self):
        self.serve()

    # -- request -----------------------------------------------------------

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    raise ValueError("request body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length) if length else b""

    def serve(self):
        state = self.server.state
        path = self.path.split("?", 1)[0]
        entry = {
            "time": time.time(),
            "conn": self.conn_id,
            "method": self.command,
            "path": path,
            "headers": {},
            "client_cert": self.client_subject,
        }
        for name, value in self.headers.items():
            old = entry["headers"].get(name)
            entry["headers"][name] = value if old is None else old + ", " + value
        try:
            raw = self.read_body()
        except (ValueError, OSError) as e:
            entry["error"] = str(e)
            state.record(entry)
            self.send_reply(400, "application/xml", error_envelope(400, str(e)))
            self.close_connection = True
            return
        entry["body_len"] = len(raw)
        entry["gzip"] = False
        body = raw
        if self.headers.get("Content-Encoding", "").lower() == "gzip" and raw:
            try:
                body = gzip.decompress(raw)
                entry["gzip"] = True
            except (OSError, EOFError, zlib.error) as e:
                entry["body_error"] = "gzip: " + str(e)
        entry["body"] = body.decode("utf-8", errors="replace")
        # The exact bytes, for checks the decoded text would hide (invalid
        # UTF-8 shows there as U+FFFD).
        entry["body_b64"] = base64.b64encode(body).decode()

        script = state.take_script(path)
        if script is not None:
            entry["scripted"] = script.action
            state.record(entry)
            self.run_script(script)
            return

        status, ctype, reply = self.default_reply(path, entry)
        state.record(entry)
        self.send_reply(status, ctype, reply)

    # -- replies -----------------------------------------------------------

    def send_reply(self, status, content_type, body, compress=False, rate=0):
        if compress and "gzip" in self.headers.get("Accept-Encoding", ""):
            body = gzip.compress(body)
            self.send_response(status)
            self.send_header("Content-Encoding", "gzip")
        else:
            self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and rate > 0:
            self.wfile.flush()
            self.drip(body, rate)
        elif body:
            self.wfile.write(body)
        self.wfile.flush()

    def drip(self, body, rate):
        """Sends body a few bytes at a time, about rate bytes per second; a
        stop of the server or a peer that went away ends it."""
        step = max(1, int(rate / 4))
        for i in range(0, len(body), step):
            if self.server.state.stop.wait(step / rate):
                return
            try:
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
            except OSError:
                return

    def run_script(self, script):
        if script.delay > 0 and self.server.state.stop.wait(script.delay):
            self.close_connection = True
            return
        if script.action == "hang":
            self.server.state.stop.wait(3600)
            self.close_connection = True
            return
        if script.action == "close":
            self.close_connection = True
            return
        self.send_reply(script.status, script.content_type, script.body, script.gzip, script.rate)

    def default_reply(self, path, entry):
        xml = "application/xml"
        if path == TIME_PATH:
            return 200, xml, envelope(data="<time>%d</time>" % int(time.time()))
        if path == CERT_PATH:
            return self.certificate_reply(entry)
        if not path.startswith("/api/"):
            return 404, xml, error_envelope(404, "no such resource")
        if self.client_subject is None:
            return 403, xml, error_envelope("NO_CLIENT_CERT", "client certificate required")
        if path == TASK_PATH:
            # No task pending: an empty data element.
            return 200, xml, envelope(data="")
        if path == SYSTEM_CONFIG_PATH:
            if self.command == "POST":
                self.server.state.store_system_config(entry["body"])
                return 200, xml, envelope()
            if self.is_access_point():
                text = MINIMAL_AP_PROFILE
            else:
                text = self.server.state.system_config()
            data = "<configuration><configuration>%s</configuration></configuration>" % escape(text)
            return 200, xml, envelope(data=data)
        # Reports, remote actions, results and confirmations: accepted.
        return 200, xml, envelope()

    def is_access_point(self):
        fields = self.headers.get("Quiren-DeviceId", "").split(" ")
        return len(fields) == 3 and fields[1] == "ACCESS_POINT"

    def certificate_reply(self, entry):
        xml = "application/xml"
        state = self.server.state
        verdict = self.check_auth()
        entry["hmac"] = verdict
        if verdict != "ok":
            return 403, xml, error_envelope("AUTH", "authentication failed: " + verdict)
        serial = self.headers.get("Quiren-DeviceId", "").split(" ")[2]
        try:
            cert, key = state.pki.issue_client(serial)
        except PkiError as e:
            return 400, xml, error_envelope("CERT", str(e))
        entry["issued_to"] = serial
        data = ("<deviceCertificate><certificate>%s</certificate>"
                "<privateKey>%s</privateKey></deviceCertificate>") % (escape(cert), escape(key))
        return 200, xml, envelope(data=data)

    def check_auth(self):
        """Checks the device's HMAC header; returns "ok" or why not."""
        state = self.server.state
        auth = self.headers.get("Quiren-Auth")
        device_id = self.headers.get("Quiren-DeviceId")
        date = self.headers.get("Date")
        if not auth or not device_id or not date:
            return "missing header"
        fields = device_id.split(" ")
        if len(fields) != 3 or fields[0] != "1" or fields[1] not in ("ACCESS_POINT", "ROUTER"):
            return "bad device id"
        try:
            epoch = int(email.utils.parsedate_to_datetime(date).timestamp())
        except (TypeError, ValueError):
            return "bad date"
        if state.max_skew > 0 and abs(time.time() - epoch) > state.max_skew:
            return "stale date"
        # The device signs its own "url" setting; unless told otherwise assume
        # it is what the Host header says (libcurl leaves out port 443 there,
        # as the device leaves it out of the signed text).
        base = state.url if state.url is not None else "https://" + self.headers.get("Host", "")
        expected = auth_value(state.hmac_key, auth_prefix(base, epoch, device_id))
        if not hmac.compare_digest(expected, auth.strip()):
            return "bad hmac"
        return "ok"


def make_context(pki, refusing=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pki.server_cert, pki.server_key)
    # Refusing: trusting only our own server certificate, which issued no
    # client certificate, makes the handshake refuse every one of them.
    ctx.load_verify_locations(pki.server_cert if refusing else pki.ca_cert)
    # Requested, not required: devices without a certificate must still reach
    # the time and certificate calls.
    ctx.verify_mode = ssl.CERT_OPTIONAL
    return ctx
