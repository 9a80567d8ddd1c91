#!/usr/bin/python3
"""Start and stop the stand-in configuration daemon and talk to its control
socket, for Python tests and scripts.

As a module:
    with cfgdctl.Daemon("/path/to/cfgd", ["--tcp", "0"]) as d:
        d.control("set monitor system info os version 1.2")
        d.tcp_port
As a command:
    cfgdctl.py [--control PATH] COMMAND WORDS...   one control command
    cfgdctl.py start CFGD [ARGS...]                 start, print the pid
    cfgdctl.py stop PID                             SIGTERM and wait
"""

import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOCKET_PATH = "/tmp/qelt.socket.cfgd"
CONTROL_PATH = "/tmp/cfgd.control"
# Set only in the cross build's test run: our programs are the target's and
# start through its emulator (no binfmt registration on the host).
EMULATOR = shlex.split(os.environ.get("ZEMO_TEST_EMULATOR", ""))


def control(command, path=CONTROL_PATH, timeout=10.0):
    """Send one control command (text, or bytes for values that are no
    UTF-8), return the reply text."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((command if isinstance(command, bytes) else command.encode()) + b"\n")
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks).decode(errors="replace")


def _answers(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(1.0)
            s.connect(path)
        return True
    except OSError:
        return False


def _option(args, name, default):
    for i, a in enumerate(args[:-1]):
        if a == name:
            return args[i + 1]
    return default


class Daemon:
    """A running cfgd; stopped with stop() or on leaving a with block."""

    def __init__(self, binary, args=(), timeout=10.0, capture=True, log_path=None):
        self.args = list(args)
        self.socket_path = _option(self.args, "--socket", SOCKET_PATH)
        self.control_path = _option(self.args, "--control", CONTROL_PATH)
        for p in (self.socket_path, self.control_path):
            try:
                os.unlink(p)
            except FileNotFoundError:
                pass
        # The journal goes to a file: a pipe nobody reads would stall the
        # daemon once full.
        # (log_path: a file of the caller's, kept after the stop.)
        if log_path:
            self.log = open(log_path, "a+")
        else:
            self.log = tempfile.TemporaryFile(mode="w+") if capture else None
        self.proc = subprocess.Popen(EMULATOR + [binary] + self.args, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        self.tcp_port = 0
        if "--tcp" in self.args:
            line = self.proc.stdout.readline().split()
            if len(line) != 2 or line[0] != "tcp":
                self.stop()
                raise RuntimeError("cfgd did not announce its TCP port")
            self.tcp_port = int(line[1])
        deadline = time.monotonic() + timeout
        while not (_answers(self.socket_path) and _answers(self.control_path)):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("cfgd did not come up")
            time.sleep(0.01)

    def control(self, command):
        return control(command, self.control_path)

    def freeze(self, frozen=True, timeout=10.0):
        """Stops (SIGSTOP) or lets go on (SIGCONT) the daemon's process: a
        frozen daemon is alive, takes no connection and answers nothing.
        Returns once the process shows as stopped (bounded)."""
        self.proc.send_signal(signal.SIGSTOP if frozen else signal.SIGCONT)
        deadline = time.monotonic() + timeout
        while frozen and time.monotonic() < deadline:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                if f.read().rpartition(")")[2].split()[0] == "T":
                    return
            time.sleep(0.005)

    def fill_listen_queue(self, limit=4096):
        """Connects to the daemon's socket until its listen queue is full
        (the daemon frozen, nothing is taken off it); returns the sockets,
        which hold the queue until closed."""
        held = []
        while len(held) < limit:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(self.socket_path)
            except BlockingIOError:
                s.close()
                return held
            except OSError:
                s.close()
                for h in held:
                    h.close()
                raise
            held.append(s)
        for h in held:
            h.close()
        raise RuntimeError("the listen queue never filled (is the daemon frozen?)")

    def stop(self):
        """SIGTERM, wait; returns (exit status, standard error text)."""
        if self.proc.poll() is None:
            # A frozen daemon would not hear the SIGTERM.
            self.proc.send_signal(signal.SIGCONT)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        err = ""
        if self.log:
            self.log.seek(0)
            err = self.log.read()
            self.log.close()
            self.log = None
        return self.proc.returncode, err

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.returncode is None:
            self.stop()


def main(argv):
    if len(argv) >= 2 and argv[0] == "start":
        d = Daemon(argv[1], argv[2:], capture=False)
        print(d.proc.pid)
        return 0
    if len(argv) == 2 and argv[0] == "stop":
        os.kill(int(argv[1]), signal.SIGTERM)
        return 0
    path = CONTROL_PATH
    if len(argv) >= 2 and argv[0] == "--control":
        path, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(control(" ".join(argv), path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
