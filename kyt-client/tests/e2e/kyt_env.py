"""A private world for running the real kyt-client end to end.

Used by the end-to-end cases (test_kyt_client.py) and by the demo step. It
must run inside platform/testenv/nsrun (a private mount namespace whose root
is a copy-on-write overlay of the host, with fresh /tmp and /run): it writes
the provisioning file under /config and appends the stand-in server's test CA
to the system bundle, which the client trusts.

    env = KytEnv(build_dir, source_dir)
    env.start_cfgd(); env.start_server()
    client = env.start_client(poll_interval=2)
    client.wait_for(r"state changed from UPDATE to CONNECTED")
    client.stop(signal.SIGTERM)            # exit status, bounded wait
    env.close()                            # ends what it started, by pid

Every wait is bounded; nothing here depends on how long a step took.
"""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PROVISION_PATH = "/config/auth/kyt-client-provision"
CERT_PATH = "/config/auth/kyt-client-cert.pem"
KEY_PATH = "/config/auth/kyt-client-privkey.pem"
HMAC_KEY = "5a3c0e71d29b48f6a1c7e0d3b5f8a2c4e6d1b3f7"
PASS_PHRASE = "demo-pass-12"
SERIAL = "SN-E2E-0001"
BASE_MAC = "00:11:22:33:44:55"

# Sanitizer reports that a client run must never produce.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


class EnvError(Exception):
    pass


def inside_nsrun():
    """True when / is nsrun's overlay over the host (so writes stay private)."""
    try:
        with open("/proc/self/mountinfo") as f:
            roots = [line for line in f if line.split()[4] == "/"]
    except OSError:
        return False
    return bool(roots) and " - overlay overlay " in roots[-1] and "lowerdir=/," in roots[-1]


def write_provisioning(path=PROVISION_PATH, key=HMAC_KEY, phrase=PASS_PHRASE, mode=0o600):
    """Writes the device's provisioning file with the stand-in server's key;
    it appears at once with its final mode (a running client may look)."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    tmp = path + ".new"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("hmac-key=%s\npass-phrase=%s\n" % (key, phrase))
    os.chmod(tmp, mode)
    os.rename(tmp, path)


class NotifyListener:
    """The service manager's side of sd_notify: a datagram socket whose
    messages are collected in arrival order."""

    def __init__(self, path):
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.settimeout(0.2)
        self.messages = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.messages.append(data.decode(errors="replace"))

    def snapshot(self):
        with self._lock:
            return list(self.messages)

    def wait_for(self, text, count=1, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if sum(1 for m in self.snapshot() if text in m) >= count:
                return
            time.sleep(0.05)
        raise EnvError("no %d x %r from the client; got %r" % (count, text, self.snapshot()))

    def close(self):
        self._stop.set()
        self._thread.join(2)
        self.sock.close()


class ClientProcess:
    """A running kyt-client with its standard error in a file."""

    def __init__(self, argv, log_path, env):
        self.log_path = log_path
        self.log_file = open(log_path, "w")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log_file,
                                     stderr=self.log_file, env=env)
        self.returncode = None

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def lines(self):
        return self.text().splitlines()

    def wait_for(self, pattern, after=0, timeout=90):
        """Waits for a log line matching pattern at index >= after; returns
        its index. Fails at once when the client has ended."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.lines()
            for i in range(after, len(lines)):
                if rx.search(lines[i]):
                    return i
            if self.proc.poll() is not None:
                raise EnvError("client ended (status %s) before /%s/:\n%s"
                               % (self.proc.returncode, pattern, self.tail()))
            if time.monotonic() > deadline:
                raise EnvError("no /%s/ in the client log:\n%s" % (pattern, self.tail()))
            time.sleep(0.05)

    def count(self, pattern, start=0, end=None):
        rx = re.compile(pattern)
        return sum(1 for line in self.lines()[start:end] if rx.search(line))

    def tail(self, n=60):
        return "\n".join(self.lines()[-n:])

    def send(self, signo):
        self.proc.send_signal(signo)

    def wait(self, timeout=30):
        """Waits for the end; returns the exit status (kills after timeout)."""
        try:
            self.returncode = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise EnvError("client did not end within %ss:\n%s" % (timeout, self.tail()))
        finally:
            self.log_file.flush()
        return self.returncode

    def stop(self, signo=signal.SIGTERM, timeout=30):
        self.send(signo)
        return self.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log_file.close()

    def sanitizer_reports(self):
        return [line for line in self.lines() if any(m in line for m in SANITIZER_MARKS)]


class KytEnv:
    """cfgd, the stand-in management server and kyt-client, on the fixed
    paths of a private namespace."""

    def __init__(self, build_dir, source_dir, work_dir=None):
        if not inside_nsrun():
            raise EnvError("refusing to run outside platform/testenv/nsrun: "
                           "this would change the host's /config and CA store")
        self.build_dir = os.path.abspath(build_dir)
        self.source_dir = os.path.abspath(source_dir)
        self.client_bin = os.path.join(self.build_dir, "kyt-client", "kyt-client")
        self.cfgd_bin = os.path.join(self.build_dir, "platform", "cfgd", "cfgd")
        self.server_script = os.path.join(self.source_dir, "platform", "mgmt-server",
                                          "mgmt_server.py")
        sys.path.insert(0, os.path.join(self.source_dir, "platform", "cfgd"))
        import cfgdctl  # noqa: E402  (the stand-in daemon's own helper)
        self.cfgdctl = cfgdctl
        self.work = work_dir or tempfile.mkdtemp(prefix="kyt-e2e-", dir="/tmp")
        os.makedirs(self.work, exist_ok=True)
        self.cfgd = None
        self.server = None
        self.server_log = None
        self.https_port = None
        self.control_port = None
        self.clients = []
        self.notify = NotifyListener(os.path.join("/run", "kyt-e2e-notify.sock"))
        # Reboots and other platform scripts are recorded, never run.
        sys.path.insert(0, os.path.join(self.source_dir, "platform", "scripts"))
        import platform_scripts  # noqa: E402  (the recording stand-ins)
        self.platform_scripts = platform_scripts
        platform_scripts.install()
        os.makedirs("/config", mode=0o755, exist_ok=True)
        # A device that has never enrolled: whatever credentials the host's
        # file system shows through the overlay are not ours.
        for path in (CERT_PATH, KEY_PATH, PROVISION_PATH):
            if os.path.exists(path):
                os.unlink(path)

    # -- stand-ins ---------------------------------------------------------

    def start_cfgd(self):
        # The radios as the radio monitor publishes them: without their
        # capabilities no CONNECTED turn of role ap succeeds.
        seed = os.path.join(self.source_dir, "kyt-client", "tests", "fixtures", "wlan.seed")
        self.cfgd = self.cfgdctl.Daemon(self.cfgd_bin, ["--seed", seed])
        return self.cfgd

    def control(self, command):
        reply = self.cfgd.control(command)
        if reply.startswith("error"):
            raise EnvError("cfgd control %r: %s" % (command, reply))
        return reply

    def monitor(self):
        return self.control("dump monitor").splitlines()

    def config(self):
        return self.control("dump config").splitlines()

    def start_server(self, trust=True, port=0):
        """Starts the stand-in server (port 0: a free one; a server started
        again on its former port keeps its CA in the work folder)."""
        pki = os.path.join(self.work, "server")
        self.server_log = open(os.path.join(self.work, "server.err"), "a")
        self.server = subprocess.Popen(
            [sys.executable, self.server_script, "--dir", pki, "--port", str(port),
             "--hmac-key", HMAC_KEY],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.server_log, text=True)
        line = self.server.stdout.readline().split()
        if not line or line[0] != "READY":
            raise EnvError("management server did not start")
        fields = dict(f.split("=", 1) for f in line[1:])
        self.https_port = int(fields["https"])
        self.control_port = int(fields["control"])
        if trust:
            self.trust_ca(fields["ca"])
        return self.url()

    def trust_ca(self, ca_file):
        with open(ca_file) as f:
            ca = f.read()
        current = ""
        if os.path.exists(SYSTEM_BUNDLE):
            with open(SYSTEM_BUNDLE) as f:
                current = f.read()
        if ca not in current:
            os.makedirs(os.path.dirname(SYSTEM_BUNDLE), exist_ok=True)
            with open(SYSTEM_BUNDLE, "a") as f:
                f.write("\n" + ca)

    def install_credentials(self):
        """Gives the device a client certificate and key of the server's CA
        without asking the server: for cases about something else than the
        enrolment (issuing takes two openssl runs, slow on a loaded machine)."""
        sys.path.insert(0, os.path.dirname(self.server_script))
        from mgmt_pki import Pki  # noqa: E402  (the stand-in server's own CA)
        cert, key = Pki(os.path.join(self.work, "server")).issue_client(SERIAL)
        os.makedirs(os.path.dirname(CERT_PATH), mode=0o700, exist_ok=True)
        for path, text in ((KEY_PATH, key), (CERT_PATH, cert)):
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)

    def url(self):
        return "https://127.0.0.1:%d" % self.https_port

    def server_ctl(self, method, path, obj=None):
        c = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=10)
        body = json.dumps(obj).encode() if obj is not None else None
        c.request(method, path, body=body)
        r = c.getresponse()
        data = json.loads(r.read())
        c.close()
        if r.status != 200:
            raise EnvError("server control %s %s: %s" % (method, path, data))
        return data

    def script(self, **spec):
        self.server_ctl("POST", "/script", spec)

    def requests(self):
        return self.server_ctl("GET", "/log")["requests"]

    def script_calls(self, name):
        """The argument lists a platform script ("sudo", "tolmar-reboot")
        was called with."""
        return self.platform_scripts.calls(name)

    # -- the client ----------------------------------------------------------

    def write_config(self, path=None, url=None, poll_interval=2, verbosity=7, extra=(), role="ap"):
        path = path or os.path.join(self.work, "kyt-client.conf")
        lines = ["url=%s" % (url or self.url()), "role=%s" % role, "serial-number=%s" % SERIAL,
                 "base-mac=%s" % BASE_MAC, "poll-interval=%d" % poll_interval,
                 "log-verbosity=%d" % verbosity]
        lines.extend(extra)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def start_client(self, args=None, config=None, **config_args):
        if args is None:
            args = ["-c", config or self.write_config(**config_args)]
        env = dict(os.environ)
        env["NOTIFY_SOCKET"] = self.notify.path
        log = os.path.join(self.work, "client-%d.log" % len(self.clients))
        client = ClientProcess(self.cfgdctl.EMULATOR + [self.client_bin] + list(args), log, env)
        self.clients.append(client)
        return client

    def run_client(self, args, timeout=30):
        """Runs the client to its end (no stand-ins needed); returns
        (status, standard error)."""
        res = subprocess.run(self.cfgdctl.EMULATOR + [self.client_bin] + list(args), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=timeout)
        return res.returncode, res.stderr

    def stop_server(self):
        """SIGTERM, wait; the server's exit status."""
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server.stdout.close()
        self.server_log.close()
        return self.server.returncode

    def close(self):
        for c in self.clients:
            c.kill()
        if self.server is not None:
            self.stop_server()
        if self.cfgd is not None:
            self.cfgd.stop()
        self.notify.close()


def free_port():
    """A loopback port with nothing listening on it (connection refused)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
