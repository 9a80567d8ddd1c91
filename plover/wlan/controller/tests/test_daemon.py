#!/usr/bin/python3
"""The plover program end to end, in a private mount and network namespace:
start against the stand-in configuration daemon, the table command socket,
the first Discovery Request on the wire, SIGTERM, and start-up failures, and the watchdog under a flood of datagrams.

    test_daemon.py PLOVER CFGD CFGDCTL_DIR
"""

import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

PLOVER = CFGD = None
# Two radios with their capabilities, as the radio monitor publishes them.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "radios.seed")) as f:
    RADIOS = f.read()
KEY_FILE = "/etc/zemo/plover_protection_key"
QUERIES = "/var/run/wtp-queries"
SEED = """\
monitor system info hardware base-mac 00:11:22:33:44:55
monitor system info hardware profile AP-310
monitor system info hardware serial-number SN0042
monitor system info os version 1.2.3
config system host-name ap-test
config service wtp controller-address 127.0.0.2
""" + RADIOS


def write_key(mode=0o600):
    os.makedirs("/etc/zemo", exist_ok=True)
    with open(KEY_FILE, "w") as f:
        f.write("3c1f8e27a94b06d2e5713f9c42b8d06a\n")
    os.chmod(KEY_FILE, mode)


def wait_for(cond, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = cond()
        if value:
            return value
        time.sleep(0.05)
    return None


def request(path, words):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(b"".join(w.encode() + b"\0" for w in words))
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out.decode("latin-1")
            out += chunk


def capwap_to(sniffer, addr, timeout=20.0):
    """The payload of the first UDP datagram to addr:5246 seen on lo."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r, _, _ = select.select([sniffer], [], [], 0.5)
        if not r:
            continue
        pkt = sniffer.recv(65536)
        if len(pkt) < 28 or pkt[9] != 17:
            continue
        ihl = (pkt[0] & 0x0F) * 4
        dst = socket.inet_ntoa(pkt[16:20])
        dport = struct.unpack("!H", pkt[ihl + 2:ihl + 4])[0]
        if dst == addr and dport == 5246:
            return pkt[ihl + 8:]
    return None


def element_types(elems):
    types, pos = [], 0
    while pos + 4 <= len(elems):
        t, n = struct.unpack("!HH", elems[pos:pos + 4])
        if t == 37:
            t = 37000 + struct.unpack("!H", elems[pos + 8:pos + 10])[0]
        types.append(t)
        pos += 4 + n
    return types


class Daemon(unittest.TestCase):
    def setUp(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        with open("/tmp/plover-seed", "w") as f:
            f.write(SEED)
        self.cfgd = cfgdctl.Daemon(CFGD, ["--seed", "/tmp/plover-seed"])
        write_key()

    def tearDown(self):
        self.cfgd.stop()

    def test_runs_discovers_and_stops_on_sigterm(self):
        """Start, the command socket, a Discovery Request to the controller, SIGTERM."""
        sniffer = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        sniffer.bind(("lo", 0))
        proc = subprocess.Popen(cfgdctl.EMULATOR + [PLOVER], stderr=subprocess.PIPE)
        try:
            sock = "/var/run/mib/%d/sock.uds" % proc.pid
            self.assertTrue(wait_for(lambda: os.path.exists(sock)), "no command socket")
            payload = capwap_to(sniffer, "127.0.0.2")
            self.assertIsNotNone(payload, "no Discovery Request")
            self.assertEqual(payload[:4], b"\x00\x78\x03\x10")
            self.assertEqual(payload[8:15], b"\x06\x00\x11\x22\x33\x44\x55")
            mtype, seq, elen = struct.unpack("!IBH", payload[15:22])
            self.assertEqual(mtype, 1)
            self.assertEqual(elen, len(payload) - 23)
            self.assertEqual(element_types(payload[23:]), [20, 38, 39, 41, 44, 37004, 37008])
            # Notices, refused words and garbage on the event socket: each
            # connection is closed without an answer, the daemon carries on.
            self.assertEqual(os.stat(QUERIES).st_mode & 0o777, 0o600)
            for text in (b"config log-level debug", b"interface wlan17 chg",
                         b"station wlan0 00:11:22:33:44:55 add", b"config startup-delay 0",
                         b"config log-level " + b"x" * 40, b"\x00\xff garbage", b""):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(10)
                    s.connect(QUERIES)
                    s.sendall(text)
                    self.assertEqual(s.recv(16), b"")
            # The radio hardware rows from the capabilities.
            listing = request(sock, ["list", "_wlcWlanHWTable"])
            self.assertEqual(listing.count("ATH10k/WLAN"), 2)
            self.assertIn("40,20,10", listing)
            self.assertIn("46,34,10", listing)
            # The WTP row through the table command socket.
            listing = wait_for(lambda: "discovery" in request(sock, ["list", "_wlcWTPInfoTable"])
                               and request(sock, ["list", "_wlcWTPInfoTable"]))
            self.assertIn("00:11:22:33:44:55", listing)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
            sniffer.close()
        self.assertEqual(proc.returncode, 0, proc.stderr.read())
        self.assertFalse(os.path.exists("/var/run/mib/%d" % proc.pid))

    def test_power_steps_keep_the_highest_that_fit(self):
        """Radios with a power step per dB: each hardware row holds the
        highest steps that fit the column's 63 characters, up to the last
        character (wifi0) and not one further (wifi1: its next step, ",8",
        would make 64)."""
        self.cfgd.stop()
        # radio: (steps in dBm, the list its row holds)
        radios = {
            "wifi0": (range(1, 25), "48,46,44,42,40,38,36,34,32,30,28,26,24,22,20,18,16,14,12,10,8,6"),
            "wifi1": ([4] + list(range(10, 31)),
                      "60,58,56,54,52,50,48,46,44,42,40,38,36,34,32,30,28,26,24,22,20"),
        }
        self.assertEqual([len(kept) for _, kept in radios.values()], [63, 62])
        steps = "".join("add monitor controllers wlan radios %s caps tx-power %d\n" % (radio, dbm)
                        for radio, (dbms, _) in radios.items() for dbm in dbms)
        seed = "\n".join(line for line in SEED.splitlines() if " caps tx-power " not in line)
        with open("/tmp/plover-seed", "w") as f:
            f.write(seed + "\n" + steps)
        self.cfgd = cfgdctl.Daemon(CFGD, ["--seed", "/tmp/plover-seed"])
        proc = subprocess.Popen(cfgdctl.EMULATOR + [PLOVER], stderr=subprocess.PIPE)
        try:
            sock = "/var/run/mib/%d/sock.uds" % proc.pid
            self.assertTrue(wait_for(lambda: os.path.exists(sock)), "no command socket")
            listing = wait_for(lambda: request(sock, ["list", "_wlcWlanHWTable"]).count("ATH10k/WLAN") == 2
                               and request(sock, ["list", "_wlcWlanHWTable"]))
            for radio, (_, kept) in radios.items():
                self.assertIn('"%s"' % kept, listing, radio)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr.read())

    def test_watchdog_is_paced_and_never_blocks_under_a_flood(self):
        """At most one "WATCHDOG=1" per half interval while a stranger floods the
        CAPWAP port, and a manager that stops reading does not stall the loop."""
        notify_path = "/tmp/plover-notify"
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        half = 0.1
        env = dict(os.environ, NOTIFY_SOCKET=notify_path, WATCHDOG_USEC=str(int(half * 2e6)))
        env.pop("WATCHDOG_PID", None)
        started = time.monotonic()
        proc = subprocess.Popen(cfgdctl.EMULATOR + [PLOVER], env=env, stderr=subprocess.PIPE)
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        payloads = [b"", b"\x00" * 1200, b"\x10" * 40]
        try:
            sock = "/var/run/mib/%d/sock.uds" % proc.pid
            self.assertTrue(wait_for(lambda: os.path.exists(sock)), "no command socket")
            # Reading while the flood runs.
            seen = []
            done = threading.Event()

            def reader():
                notify.settimeout(0.05)
                while not done.is_set():
                    try:
                        seen.append(notify.recv(64))
                    except socket.timeout:
                        pass
            t = threading.Thread(target=reader)
            t.start()
            for i in range(20000):
                stranger.sendto(payloads[i % 3], ("127.0.0.1", 5246))
            # The daemon has read the flood when it answers a command.
            self.assertIn("00:11:22:33:44:55", request(sock, ["list", "_wlcWTPInfoTable"]))
            done.set()
            t.join()
            elapsed = time.monotonic() - started
            self.assertTrue(seen, "no watchdog notification at all")
            self.assertEqual(set(seen), {b"WATCHDOG=1"})
            self.assertLessEqual(len(seen), elapsed / half + 2,
                                 "%d notifications in %.1f s" % (len(seen), elapsed))
            # Nobody reads now: the notification queue fills up, the loop
            # goes on.
            until = time.monotonic() + 30 * half
            while time.monotonic() < until:
                stranger.sendto(payloads[0], ("127.0.0.1", 5246))
            self.assertIn("00:11:22:33:44:55", request(sock, ["list", "_wlcWTPInfoTable"]))
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
            stranger.close()
            notify.close()
            os.unlink(notify_path)
        self.assertEqual(proc.returncode, 0, proc.stderr.read())

    def test_start_up_failures_end_non_zero(self):
        """Missing or unsafe key file, or no controller MAC, end the start with a status."""
        os.unlink(KEY_FILE)
        r = subprocess.run(cfgdctl.EMULATOR + [PLOVER], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(KEY_FILE, r.stderr)
        write_key(0o644)
        r = subprocess.run(cfgdctl.EMULATOR + [PLOVER], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("group or others", r.stderr)
        write_key()
        self.cfgd.stop()
        with open("/tmp/plover-seed", "w") as f:
            f.write(SEED.replace("base-mac", "other-mac"))
        self.cfgd = cfgdctl.Daemon(CFGD, ["--seed", "/tmp/plover-seed"])
        r = subprocess.run(cfgdctl.EMULATOR + [PLOVER], capture_output=True, text=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Cannot initialize WTP", r.stderr)
        # One radio, or three: the initialisation fails, status 1.
        for radios in (RADIOS.replace("wifi1", "wifi0"),
                       RADIOS + RADIOS.replace("wifi1", "wifi2")):
            self.cfgd.stop()
            with open("/tmp/plover-seed", "w") as f:
                f.write(SEED.replace(RADIOS, radios))
            self.cfgd = cfgdctl.Daemon(CFGD, ["--seed", "/tmp/plover-seed"])
            r = subprocess.run(cfgdctl.EMULATOR + [PLOVER], capture_output=True, text=True,
                               timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertIn("Cannot initialize WTP", r.stderr)

    def test_start_fails_when_a_trap_subscription_fails(self):
        """With too few descriptors for every table's trap pipe the start
        ends with status 1 instead of running with tables nobody handles."""
        import resource

        def limit(n):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
        # The first limits leave nothing for the pipes after the command
        # socket; each run ends at once, the first that reaches the
        # subscriptions must end there.
        for n in range(8, 80):
            try:
                r = subprocess.run(cfgdctl.EMULATOR + [PLOVER], capture_output=True, text=True,
                                   timeout=30, preexec_fn=limit(n))
            except subprocess.TimeoutExpired:
                self.fail("plover ran with %d descriptors" % n)
            self.assertNotEqual(r.returncode, 0, "started with %d descriptors" % n)
            if "Cannot subscribe to the table traps" in r.stderr:
                self.assertEqual(r.returncode, 1, r.stderr)
                return
        self.fail("no start reached the trap subscriptions")


if __name__ == "__main__":
    PLOVER, CFGD = sys.argv[1], sys.argv[2]
    sys.path.insert(0, sys.argv[3])
    import cfgdctl  # noqa: E402
    unittest.main(argv=sys.argv[:1], verbosity=2)
