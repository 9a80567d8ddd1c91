#!/usr/bin/python3
"""The qca-arix-mon program from start to exit, against the stand-in
configuration daemon, with its syslog lines captured on /dev/log.

Runs inside the private mount namespace of the test runner: /dev gets a
copy-on-write layer so that the test can listen on /dev/log without touching
the host.

usage: test_daemon.py QCA_ARIX_MON CFGD CFGDCTL_DIR
"""

import os
import re
import socket
import struct
import subprocess
import sys
import unittest

MON, CFGD, CFGDCTL_DIR = sys.argv[1:4]
sys.path.insert(0, CFGDCTL_DIR)
import cfgdctl  # noqa: E402

PERSIST = "/tmp/qca-arix-mon.tmp"
LINE = re.compile(r"^<(\d+)>.*?qca-arix-mon\[(\d+)\]: (.*)$", re.S)


def private_dev_log():
    os.makedirs("/tmp/devup", exist_ok=True)
    os.makedirs("/tmp/devwork", exist_ok=True)
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                    "lowerdir=/dev,upperdir=/tmp/devup,workdir=/tmp/devwork", "/dev"],
                   check=True)


class Syslog:
    """Datagrams sent to /dev/log, as (priority, pid, text)."""

    def __init__(self):
        if os.path.exists("/dev/log"):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        self.sock.setblocking(False)

    def drain(self):
        lines = []
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return lines
            m = LINE.match(data.decode(errors="replace").rstrip("\0"))
            if m:
                lines.append((int(m.group(1)), int(m.group(2)), m.group(3)))

    def close(self):
        self.sock.close()
        os.unlink("/dev/log")


def run_monitor(**kwargs):
    return subprocess.run(cfgdctl.EMULATOR + [MON], timeout=30, **kwargs)


class DaemonTest(unittest.TestCase):
    def setUp(self):
        if os.path.exists(PERSIST):
            os.unlink(PERSIST)
        self.log = Syslog()

    def tearDown(self):
        self.log.close()

    def texts(self):
        return [text for _, _, text in self.log.drain()]

    def test_start_fails_without_configuration_daemon(self):
        """No configuration daemon: init stops at the session, exit 1."""
        res = run_monitor()
        self.assertEqual(1, res.returncode)
        lines = self.log.drain()
        texts = [t for _, _, t in lines]
        self.assertEqual(["Starting daemon", "Cannot init 'ostrel'", "Cannot init 'context'",
                          "Daemon ended with code '1'"], texts)
        self.assertEqual([6 + 24, 3 + 24, 3 + 24, 6 + 24], [p for p, _, _ in lines])
        self.assertEqual(1, len({pid for _, pid, _ in lines}))

    def test_start_and_end_with_nothing_to_watch(self):
        """With nothing registered the loop returns at once: clean exit 0,
        settings restored from the persist file, the session torn down."""
        with open(PERSIST, "wb") as f:
            f.write(struct.pack("<ii", 7, 1) + bytes(32))
        with cfgdctl.Daemon(CFGD) as cfgd:
            res = run_monitor()
            journal = cfgd.control("journal").split()
        self.assertEqual(0, res.returncode)
        texts = self.texts()
        self.assertEqual("Starting daemon", texts[0])
        self.assertIn("Recovered '40' bytes from persist file '/tmp/qca-arix-mon.tmp'", texts)
        self.assertIn("Signal '2' registered", texts)
        self.assertIn("Signal '15' registered", texts)
        self.assertEqual("Daemon ended with code '0'", texts[-1])
        self.assertIn("21", journal)  # teardown

    def test_closed_standard_streams(self):
        """Started with 0, 1 and 2 closed, the daemon still runs normally."""
        def close_std():
            for fd in (0, 1, 2):
                os.close(fd)
        with cfgdctl.Daemon(CFGD):
            res = run_monitor(preexec_fn=close_std)
        self.assertEqual(0, res.returncode)
        self.assertEqual("Daemon ended with code '0'", self.texts()[-1])


if __name__ == "__main__":
    private_dev_log()
    unittest.main(argv=sys.argv[:1], verbosity=2)
