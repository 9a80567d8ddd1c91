#!/usr/bin/python3
"""The qca-arix-mon program from start to exit, against the stand-in
configuration daemon, with its syslog lines captured on /dev/log.

Runs inside the private mount namespace of the test runner: /dev gets a
copy-on-write layer so that the test can listen on /dev/log without touching
the host.

usage: test_daemon.py QCA_ARIX_MON CFGD CFGDCTL_DIR [QCA_ARIX_MON_SIM SIMWIFI_DIR SCRIPTS_DIR]

With the last three, the same daemon built on the simulated Wi-Fi driver
(state under the private /run) also runs: it publishes the simulated
inventory and follows the driver's changes at the real periods, the link
events of real (veth) interfaces and the driver's injected wireless events,
and answers its query socket.  For those the script runs in a network
namespace of its own (`unshare -n`).
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

MON, CFGD, CFGDCTL_DIR = sys.argv[1:4]
MON_SIM, SIMWIFI_DIR, SCRIPTS_DIR = (sys.argv[4:7] + [None, None, None])[:3]
sys.path.insert(0, CFGDCTL_DIR)
import cfgdctl  # noqa: E402
if SIMWIFI_DIR:
    sys.path.insert(0, SIMWIFI_DIR)
    import simwifi  # noqa: E402
if SCRIPTS_DIR:
    sys.path.insert(0, SCRIPTS_DIR)
    import platform_scripts  # noqa: E402

PERSIST = "/tmp/qca-arix-mon.tmp"
QUERIES = "/var/run/qca-arix-mon"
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


def wait_for(condition, timeout=60.0, what="condition"):
    """Polls condition until it is true; generous bounds for slow builds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


SIM_STATE = """\
radio wifi0 mac 00:03:7f:00:00:10 channel 36
radio wifi1 mac 00:03:7f:00:00:11 channel 6
vap wlan0 radio wifi0 state 2
vap wlan1 radio wifi1 state 2
sta wlan0 aa:bb:cc:dd:ee:01 inact 5
"""

PUBLISHED = [
    "controllers wlan radios wifi0 neighbors",
    "controllers wlan radios wifi1 neighbors",
    "interfaces wlan wlan0 stations aa:bb:cc:dd:ee:01",
    "interfaces wlan wlan1 stations",
]


class MonitorCase(unittest.TestCase):
    """Starting, watching and stopping the daemon, its syslog captured."""

    def setUp(self):
        if os.path.exists(PERSIST):
            os.unlink(PERSIST)
        self.log = Syslog()

    def tearDown(self):
        self.log.close()

    def texts(self):
        return [text for _, _, text in self.log.drain()]

    def start_monitor(self, binary=MON, **kwargs):
        """Starts the daemon and waits until its start-up is complete (the
        termination signals are registered last)."""
        proc = subprocess.Popen(cfgdctl.EMULATOR + [binary], **kwargs)
        self.lines = []

        def started():
            self.lines += self.log.drain()
            if proc.poll() is not None:
                raise AssertionError("daemon ended early: %s" % proc.returncode)
            return any(t == "Signal '15' registered" for _, _, t in self.lines)
        wait_for(started, what="start-up")
        return proc

    def wait(self, condition, timeout, what):
        """wait_for that keeps reading the daemon's syslog lines: a full
        /dev/log queue would block the daemon in its next log call."""
        def check():
            self.lines += self.log.drain()
            return condition()
        return wait_for(check, timeout, what)

    def stop_monitor(self, proc):
        """SIGTERM: a clean stop with exit 0 and the closing log line."""
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=30)
        self.lines += self.log.drain()
        texts = [t for _, _, t in self.lines]
        self.assertEqual(0, code, texts[-20:])
        self.assertIn("Signal '15' received. Exiting...", texts)
        self.assertEqual("Daemon ended with code '0'", texts[-1])
        return texts

    @staticmethod
    def dump(cfgd):
        return cfgd.control("dump monitor").splitlines()


class DaemonTest(MonitorCase):
    def test_start_fails_without_configuration_daemon(self):
        """No configuration daemon: init stops at the session, exit 1."""
        res = run_monitor()
        self.assertEqual(1, res.returncode)
        lines = self.log.drain()
        texts = [t for _, _, t in lines]
        self.assertEqual(["Starting daemon", "Listening at '/var/run/qca-arix-mon'",
                          "Cannot init 'ostrel'", "Cannot init 'context'",
                          "Daemon ended with code '1'"], texts)
        self.assertEqual([6 + 24, 6 + 24, 3 + 24, 3 + 24, 6 + 24], [p for p, _, _ in lines])
        self.assertEqual(1, len({pid for _, pid, _ in lines}))

    def test_runs_until_sigterm(self):
        """With its periodic passes registered the daemon keeps running
        until SIGTERM, then ends cleanly: settings restored from the
        persist file, the session torn down."""
        with open(PERSIST, "wb") as f:
            f.write(struct.pack("<ii", 7, 1) + bytes(32))
        with cfgdctl.Daemon(CFGD) as cfgd:
            proc = self.start_monitor()
            self.assertIsNone(proc.poll())
            texts = self.stop_monitor(proc)
            journal = cfgd.control("journal").split()
        self.assertEqual("Starting daemon", texts[0])
        self.assertIn("Recovered '40' bytes from persist file '/tmp/qca-arix-mon.tmp'", texts)
        self.assertIn("Signal '2' registered", texts)
        self.assertIn("Signal '15' registered", texts)
        self.assertIn("21", journal)  # teardown

    def test_closed_standard_streams(self):
        """Started with 0, 1 and 2 closed, the daemon still runs normally."""
        def close_std():
            for fd in (0, 1, 2):
                os.close(fd)
        with cfgdctl.Daemon(CFGD):
            proc = self.start_monitor(preexec_fn=close_std)
            self.stop_monitor(proc)

    @unittest.skipUnless(MON_SIM, "no simulated-driver build given")
    def test_publishes_the_simulated_inventory(self):
        """Radios, interfaces and stations appear at start with their add
        traps; at the stop the radio nodes stay."""
        simwifi.reset(SIM_STATE)
        with cfgdctl.Daemon(CFGD) as cfgd:
            proc = self.start_monitor(MON_SIM)
            self.assertEqual(PUBLISHED, self.dump(cfgd))
            traps = cfgd.control("traps").splitlines()
            self.assertEqual(["TRAP_WLAN_UPDATE,interface wlan0 add",
                              "TRAP_WLAN_UPDATE,interface wlan1 add",
                              "TRAP_WLAN_UPDATE,station wlan0 aa:bb:cc:dd:ee:01 add"], traps)
            self.stop_monitor(proc)
            self.assertEqual(["controllers wlan radios wifi0", "controllers wlan radios wifi1",
                              "interfaces"], self.dump(cfgd))
        self.assertIn("pvt wifi0 12 ", simwifi.journal())

    @unittest.skipUnless(MON_SIM, "no simulated-driver build given")
    def test_follows_the_driver_and_a_restarted_daemon(self):
        """Slow: changes of the driver reach the tree within the real 15 s
        and 20 s periods, and a restarted configuration daemon gets the
        whole inventory back."""
        simwifi.reset(SIM_STATE)
        cfgd = cfgdctl.Daemon(CFGD)
        try:
            proc = self.start_monitor(MON_SIM)
            simwifi.set_state(SIM_STATE.replace("vap wlan1 radio wifi1 state 2\n", "")
                              + "vap wlan2 radio wifi0 state 2\n"
                              + "sta wlan2 aa:bb:cc:dd:ee:02 inact 1\n")
            expected = [
                "controllers wlan radios wifi0 neighbors",
                "controllers wlan radios wifi1 neighbors",
                "interfaces wlan wlan0 stations aa:bb:cc:dd:ee:01",
                "interfaces wlan wlan2 stations aa:bb:cc:dd:ee:02",
            ]
            self.wait(lambda: sorted(self.dump(cfgd)) == expected, 90, "the driver's changes")
            cfgd.stop()
            cfgd = cfgdctl.Daemon(CFGD)
            self.wait(lambda: sorted(self.dump(cfgd)) == expected, 90, "the rewrite after a restart")
            self.assertIn("TRAP_WLAN_UPDATE,interface wlan2 add", cfgd.control("traps").splitlines())
            self.stop_monitor(proc)
        finally:
            cfgd.stop()


def ask(request):
    """One request on its own connection to the query socket; the reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(QUERIES)
        s.sendall(request.encode())
        reply = b""
        while True:
            data = s.recv(64)
            if not data:
                return reply.decode()
            reply += data


def ip(*args):
    subprocess.run(["ip", "link"] + list(args), check=True)


def scan_record(bssid, ssid, seen):
    """A driver scan record: BSSID, SSID and time stamp (seconds)."""
    rec = bytearray(152) + ssid
    struct.pack_into("<H", rec, 0, len(rec))
    rec[9] = 1                      # signal valid
    rec[15:21] = bssid
    rec[66] = len(ssid)
    rec[74] = 36                    # channel
    rec[75] = 95 - 45               # -45 dBm
    struct.pack_into("<q", rec, 144, seen * 1000)
    return bytes(rec)


@unittest.skipUnless(SCRIPTS_DIR, "no simulated-driver build given")
class EventsAndQueriesTest(MonitorCase):
    """The simulated daemon with real link events (veth interfaces named like
    the driver's VAPs), injected wireless events and its query socket."""

    def setUp(self):
        super().setUp()
        platform_scripts.install()
        for name in ("iwpriv", "leds"):
            platform_scripts.forget(name)
        simwifi.reset(SIM_STATE)
        self.cfgd = cfgdctl.Daemon(CFGD)
        self.proc = self.start_monitor(MON_SIM)

    def tearDown(self):
        self.stop_monitor(self.proc)
        self.cfgd.stop()
        super().tearDown()

    def traps(self):
        return self.cfgd.control("traps").splitlines()

    def wait_trap(self, trap):
        self.wait(lambda: "TRAP_WLAN_UPDATE," + trap in self.traps(), 30, trap)

    def ask(self, request):
        reply = ask(request)
        self.lines += self.log.drain()
        return reply

    def test_link_events(self):
        """A new VAP is taken from its link message, goes to run when its
        link comes up, stays while it only leaves a bridge, and goes with
        its link."""
        simwifi.set_state(SIM_STATE + "vap wlan7 radio wifi0 state 2\n")
        simwifi.clear_journal()
        ip("add", "wlan7", "type", "veth", "peer", "name", "vpeer7")
        self.wait_trap("interface wlan7 add")
        self.assertTrue(any(line.startswith("pvt wlan7 95 ") for line in simwifi.journal()))
        ip("set", "wlan7", "up")
        self.wait_trap("interface wlan7 chg")
        ip("add", "br7", "type", "bridge")
        ip("set", "wlan7", "master", "br7")
        ip("set", "wlan7", "nomaster")
        ip("del", "br7")
        ip("del", "wlan7")
        self.wait_trap("interface wlan7 del")
        self.assertEqual(1, self.traps().count("TRAP_WLAN_UPDATE,interface wlan7 del"))
        texts = [t for _, _, t in self.lines]
        self.assertIn("Interface 'wlan7' changed from 'down' to 'run'", texts)

    def test_wireless_events_and_queries(self):
        """The configuration program's settings, a station joining, and an
        active scan whose end event fills the neighbour table."""
        radio = "set controllers wlan radios wifi0 background-scanning "
        self.assertEqual("ok", self.ask(radio + "enabled"))
        self.assertEqual("ok", self.ask(radio + "sweep-interval 600"))
        self.assertEqual("error", self.ask(radio + "sweep-interval soon"))
        self.assertEqual([["wifi0", "cbs_waittime", "60000"], ["wifi0", "cbs_bkscanen", "1"]],
                         platform_scripts.calls("iwpriv"))
        with open(PERSIST, "rb") as f:
            saved = f.read()
        self.assertEqual((1, 600), (saved[8], struct.unpack_from("<i", saved, 12)[0]))

        simwifi.inject_wireless("wlan0", simwifi.custom_event(
            10, bytes.fromhex("aabbccddee05") + bytes(6)))
        self.wait_trap("station wlan0 aa:bb:cc:dd:ee:05 add")

        record = scan_record(bytes.fromhex("020000000007"), b"neighbour", int(time.time()) + 60)
        simwifi.set_state(SIM_STATE + "sta wlan0 aa:bb:cc:dd:ee:05\nscanraw wlan0 %s\n" % record.hex())
        self.assertEqual("ok", self.ask("start-scan wifi0"))
        self.assertIn("SIOCSIWSCAN wlan0", simwifi.journal())
        simwifi.inject_wireless("wlan0", simwifi.scan_done())
        node = "controllers wlan radios wifi0 neighbors 02:00:00:00:00:07"
        self.wait(lambda: any(line.startswith(node + " ssid") for line in self.dump(self.cfgd)),
                  30, "the neighbour")
        # background scanning stopped for the scan and started again
        self.wait(lambda: len(platform_scripts.calls("iwpriv")) == 5, 30, "background scanning")
        self.assertEqual(["wifi0", "cbs_bkscanen", "0"], platform_scripts.calls("iwpriv")[2])
        self.assertEqual(["wifi0", "cbs_bkscanen", "1"], platform_scripts.calls("iwpriv")[-1])

        caps = "controllers wlan radios wifi0 caps"
        self.assertFalse(any(line.startswith(caps) for line in self.dump(self.cfgd)))
        self.assertEqual("ok", self.ask("get controllers wlan radios wifi0"))
        self.assertTrue(any(line.startswith(caps) for line in self.dump(self.cfgd)))
        self.assertEqual("ok", self.ask("get interfaces wlan wlan0 stats"))
        self.assertTrue(any(line.startswith("interfaces wlan wlan0 stats") for line in self.dump(self.cfgd)))
        self.assertEqual("error", self.ask("run anything"))

    def ask_meanwhile(self, request, timeout=60):
        """ask, reading the daemon's log lines while waiting for the reply,
        and failing when none comes."""
        deadline = time.monotonic() + timeout
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(QUERIES)
            s.sendall(request.encode())
            s.settimeout(0.1)
            reply = b""
            while True:
                self.lines += self.log.drain()
                try:
                    data = s.recv(64)
                except socket.timeout:
                    if time.monotonic() > deadline:
                        raise AssertionError("no reply to " + request)
                    continue
                if not data:
                    return reply.decode()
                reply += data

    def test_enabled_scanning_starts_with_the_daemon(self):
        """Background scanning enabled before a restart is switched on
        again at start, without a new request."""
        radio = "set controllers wlan radios wifi0 background-scanning "
        self.assertEqual("ok", self.ask(radio + "enabled"))
        self.stop_monitor(self.proc)
        platform_scripts.forget("iwpriv")
        self.proc = self.start_monitor(MON_SIM)
        self.assertEqual([["wifi0", "cbs_waittime", "60000"], ["wifi0", "cbs_bkscanen", "1"]],
                         platform_scripts.calls("iwpriv"))

    def test_query_clients(self):
        """Silent clients hold nobody up, a hundred clients that arrive at
        once are all answered, and request bytes reach the log escaped."""
        silent = []
        for _ in range(20):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(QUERIES)
            silent.append(s)
        self.assertEqual("ok", self.ask_meanwhile("get controllers wlan radios wifi0 neighbors"))
        for s in silent:
            s.setblocking(False)
            with self.assertRaises(BlockingIOError):  # still waiting, not dropped
                s.recv(16)

        def dropped():
            for s in silent:
                try:
                    if s.recv(16) != b"":
                        return False
                except BlockingIOError:
                    return False
            return True
        self.wait(dropped, 60, "the silent clients dropped")
        for s in silent:
            s.close()

        # Stopped, the daemon accepts nobody: every connection waits in the
        # backlog.
        self.proc.send_signal(signal.SIGSTOP)
        clients, refused = [], 0
        try:
            for _ in range(100):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.setblocking(False)
                try:
                    s.connect(QUERIES)
                    s.send(b"get controllers wlan radios wifi0 neighbors")
                    clients.append(s)
                except (BlockingIOError, ConnectionRefusedError):
                    refused += 1
                    s.close()
        finally:
            self.proc.send_signal(signal.SIGCONT)
        self.assertEqual(0, refused)
        replies = {}

        def answered():
            for s in clients:
                if s in replies:
                    continue
                try:
                    data = s.recv(16)
                except BlockingIOError:
                    continue
                replies[s] = data
            return len(replies) == len(clients)
        self.wait(answered, 60, "every reply")
        self.assertEqual({b"ok"}, set(replies.values()))
        for s in clients:
            s.close()

        # An unknown request is the client's own fault: a debug line.
        self.assertEqual("ok", self.ask("set system wlan log-level debug"))
        self.assertEqual("error", self.ask("hello\n\x1b[31m\x7f\u00e9\\"))
        self.assertIn((7, "Unknown query 'hello\\x0a\\x1b[31m\\x7f\\xc3\\xa9\\\\'"),
                      [(p & 7, t) for p, _, t in self.lines])


if __name__ == "__main__":
    private_dev_log()
    unittest.main(argv=sys.argv[:1], verbosity=2)
