#!/usr/bin/python3
"""Stand-in management server for kyt-client.

    mgmt_server.py --dir DIR (--hmac-key HEX | --hmac-key-file F)
                   [--port N] [--address A] [--log FILE] [--control-port N]
                   [--url URL] [--max-clock-skew S]

DIR holds the test CA and the server certificate (made with openssl when
missing; clients trust DIR/ca.pem).  --port 0 picks a free port.  When both
listeners are up the server prints one line on standard output:

    READY https=PORT control=PORT ca=DIR/ca.pem

The control interface (plain HTTP, loopback only, for tests and the demo):
    GET  /log      {"requests": [...], "tls_errors": [...]}
    POST /script   JSON object: path ("...*" for a prefix), action
                   ("reply", "hang", "close"), status, content_type (null for
                   none), body or body_b64, repeat (body that many times), head
                   and tail (text before and after those), delay (s),
                   times (-1 for ever), gzip, rate (bytes per second
                   of a slowly sent body)
    POST /tls      JSON object: refuse_client_certs (true: the handshake refuses
                   every client certificate, as for a revoked one)
    POST /clear    empties the request log
    POST /reset    removes the scripts, empties the log, accepts certificates again
                   and forgets the "system" configuration
Each request is also appended to the log file as one JSON line.

The HMAC key is the one provisioned on the devices (their file
/config/auth/kyt-client-provision can be given as --hmac-key-file).

SIGTERM or SIGINT stops the server.
"""

import argparse
import http.server
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mgmt_api import ServerState, TlsServer, make_context  # noqa: E402
from mgmt_pki import Pki  # noqa: E402

MAX_CONTROL_BODY = 16 * 1024 * 1024


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/log":
            self.answer(200, self.server.state.snapshot())
        else:
            self.answer(404, {"error": "no such resource"})

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0 or length > MAX_CONTROL_BODY:
            self.answer(400, {"error": "bad length"})
            return
        raw = self.rfile.read(length) if length else b""
        if self.path == "/script":
            try:
                state.add_script(json.loads(raw))
            except (ValueError, KeyError, TypeError) as e:
                self.answer(400, {"error": str(e)})
                return
            self.answer(200, {"ok": True})
        elif self.path == "/tls":
            try:
                state.refuse_client_certs = bool(json.loads(raw)["refuse_client_certs"])
            except (ValueError, KeyError, TypeError) as e:
                self.answer(400, {"error": str(e)})
                return
            self.answer(200, {"ok": True})
        elif self.path == "/clear":
            state.clear_log()
            self.answer(200, {"ok": True})
        elif self.path == "/reset":
            state.reset()
            self.answer(200, {"ok": True})
        else:
            self.answer(404, {"error": "no such resource"})


class ControlServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state):
        self.state = state
        super().__init__(address, ControlHandler)


def parse_args(argv):
    p = argparse.ArgumentParser(description="stand-in management server")
    p.add_argument("--dir", required=True, help="directory for CA and certificates")
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8443)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--log", help="append every request to this file (JSON lines)")
    key = p.add_mutually_exclusive_group(required=True)
    key.add_argument("--hmac-key", help="HMAC key of the certificate request, 40 hex digits")
    key.add_argument("--hmac-key-file",
                     help="file with the key: 40 hex digits, or a device provisioning "
                          "file with a line hmac-key=<40 hex digits>")
    p.add_argument("--url", help="the devices' url setting, if not https://<Host>")
    p.add_argument("--max-clock-skew", type=int, default=300,
                   help="seconds a certificate request's Date may be off (0: any)")
    return p.parse_args(argv)


def load_key(args):
    text = args.hmac_key
    if args.hmac_key_file:
        with open(args.hmac_key_file) as f:
            lines = [x.strip() for x in f if x.strip()]
        named = [x[len("hmac-key="):] for x in lines if x.startswith("hmac-key=")]
        text = named[0] if named else (lines[0] if lines else "")
    try:
        key = bytes.fromhex(text)
    except ValueError:
        key = b""
    if len(key) != 20:
        raise SystemExit("mgmt_server: the HMAC key must be 40 hexadecimal digits")
    return key


def main(argv):
    args = parse_args(argv)
    pki = Pki(args.dir)
    pki.ensure()
    state = ServerState(pki, load_key(args), args.log, args.url, args.max_clock_skew)
    rest = TlsServer((args.address, args.port), state, make_context(pki),
                     make_context(pki, refusing=True))
    control = ControlServer(("127.0.0.1", args.control_port), state)

    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (rest, control)]
    for t in threads:
        t.start()

    def stop(signum, frame):
        state.stop.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    print("READY https=%d control=%d ca=%s" % (rest.server_address[1],
                                                control.server_address[1], pki.ca_cert),
          flush=True)
    while not state.stop.wait(1):
        pass
    rest.shutdown()
    control.shutdown()
    rest.server_close()
    control.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
