#!/usr/bin/python3
"""qca-arix-conf from the committed configuration to the radios, as whole
processes: the stand-in configuration daemon seeded with a two-radio
configuration, qca-arix-mon on the simulated driver (its query socket takes
the background-scanning settings and runs the recording iwpriv), the
hostapd / wpa_supplicant stand-in, and qca-arix-conf on the same simulated
driver.

usage: test_end_to_end.py QCA_ARIX_CONF_SIM QCA_ARIX_MON_SIM CFGD SOURCE_DIR

Runs inside the private namespaces of the test runner (/run, /var/run, /tmp
and the platform scripts' paths are the test's own).
"""

import os
import socket
import stat
import subprocess
import sys
import time
import unittest

CONF, MON, CFGD, SOURCE = sys.argv[1:5]
for sub in ("cfgd", "simwifi", "ctrlsim", "scripts"):
    sys.path.insert(0, os.path.join(SOURCE, "platform", sub))
import cfgdctl  # noqa: E402
import ctrlsim  # noqa: E402
import platform_scripts  # noqa: E402
import simwifi  # noqa: E402

STATE = """\
radio wifi0 mac 00:03:7f:00:00:10 bands 2 modes 25 bw 7 nss 2
radio wifi1 mac 00:03:7f:00:00:11 bands 1 modes 14 bw 1 nss 2
"""

AP = "config interfaces wlan %s type access-point "
SEED = "\n".join([
    "monitor system info hardware base-mac 00:03:7f:12:34:f8",
    "config controllers wlan country DE",
    "config controllers wlan installation indoor",
    "config controllers wlan radios wifi0 channel 36",
    "config controllers wlan radios wifi0 background-scanning enable",
    "config controllers wlan radios wifi1 channel 6",
    "config interfaces wlan wlan0 phy wifi0",
    AP % "wlan0" + "ssid office",
    AP % "wlan0" + "security akm psk",
    AP % "wlan0" + "security framework rsn",
    AP % "wlan0" + "security pairwise-ciphers aes-ccmp",
    AP % "wlan0" + "security psk-passphrase office-passphrase",
    AP % "wlan0" + "dtim 2",
    AP % "wlan0" + "max-clients hard-limit 64",
    "config interfaces wlan wlan1 phy wifi0",
    AP % "wlan1" + "ssid lobby",
    AP % "wlan1" + "security akm none",
    AP % "wlan1" + "dtim 2",
    AP % "wlan1" + "max-clients hard-limit 32",
    "config interfaces wlan wlan2 phy wifi1",
    AP % "wlan2" + "ssid guest",
    AP % "wlan2" + "security akm none",
    AP % "wlan2" + "dtim 1",
    AP % "wlan2" + "max-clients hard-limit 16",
]) + "\n"

EVENT_SOCKET = "/tmp/acfg-app"
SET_VAP_PARAM = 55
EXT_IFACEUP_ACS = 311


def wait_for(condition, timeout=120.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def ask_monitor(text):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(60)
        s.connect("/var/run/qca-arix-mon")
        s.sendall(text.encode())
        return s.recv(256).decode()


def vap_param(line):
    """(ifname, param, value) of a journaled SET_VAP_PARAM, else None."""
    words = line.split()
    if len(words) < 4 or words[0] != "pvt" or int(words[2]) != SET_VAP_PARAM:
        return None
    data = bytes.fromhex(words[3]) + bytes(8)
    return (words[1], int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:8], "little"))


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs("/etc/zemo", exist_ok=True)
        with open("/etc/zemo/zemo_regulatory_domain", "w") as f:
            f.write("etsi\n")
        platform_scripts.install()
        simwifi.reset(STATE)
        with open("/tmp/seed", "w") as f:
            f.write(SEED)
        cls.cfgd = cfgdctl.Daemon(CFGD, ["--seed", "/tmp/seed"])
        cls.ctrl = ctrlsim.Daemon()
        cls.events = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if os.path.exists(EVENT_SOCKET):
            os.unlink(EVENT_SOCKET)
        cls.events.bind(EVENT_SOCKET)
        cls.events.setblocking(False)
        cls.mon = subprocess.Popen(cfgdctl.EMULATOR + [MON])
        wait_for(lambda: "controllers wlan radios wifi1" in cls.cfgd.control("dump monitor"),
                 what="the monitor's inventory")
        # Discovery takes unset radio values from the capabilities, which
        # the monitor writes when asked.
        assert ask_monitor("get controllers wlan radios") == "ok"

    @classmethod
    def tearDownClass(cls):
        cls.mon.terminate()
        cls.mon.wait(60)
        cls.ctrl.stop()
        cls.cfgd.stop()
        cls.events.close()

    def run_conf(self, timeout=300):
        """One run: its exit status and what it sent (driver requests without
        presence checks, control-socket commands, monitor-driven iwpriv calls,
        events)."""
        simwifi.clear_journal()
        self.ctrl.clear_journal()
        platform_scripts.forget("iwpriv")
        self.drain_events()
        run = subprocess.run(cfgdctl.EMULATOR + [CONF], timeout=timeout, stdout=subprocess.PIPE)
        self.output = run.stdout.decode(errors="replace")
        status = run.returncode
        driver = [l for l in simwifi.journal() if not l.startswith("SIOCGIFFLAGS")]
        commands = [os.path.basename(d[0]) + " " + d[2] for d in self.ctrl.journal()]
        return status, driver, commands, platform_scripts.calls("iwpriv"), self.drain_events()

    def drain_events(self):
        out = []
        while True:
            try:
                out.append(self.events.recv(256).decode())
            except BlockingIOError:
                return out

    def assert_only_the_unchanged(self, driver, commands, iwpriv, events, extra=()):
        vaps = sorted(p for p in map(vap_param, driver) if p and p[1] == EXT_IFACEUP_ACS)
        self.assertEqual([("wlan0", EXT_IFACEUP_ACS, 0), ("wlan1", EXT_IFACEUP_ACS, 0),
                          ("wlan2", EXT_IFACEUP_ACS, 0)], vaps)
        others = [l for l in driver if not (vap_param(l) and vap_param(l)[1] == EXT_IFACEUP_ACS)]
        self.assertEqual(sorted(extra), sorted(vap_param(l) for l in others), others)
        self.assertEqual(["wlan0 STATUS", "wlan1 STATUS", "wlan2 STATUS"], sorted(commands))
        self.assertEqual([], iwpriv)
        self.assertEqual(["ACFG-EVENT-INTERFACE-ADD-DEL"] * 2, events)

    def test_apply_rerun_change_and_failure(self):
        status, driver, commands, iwpriv, events = self.run_conf()
        self.assertEqual(0, status, self.output + repr(driver) + repr(self.cfgd.control("dump monitor")))
        created = [l.split()[:4] for l in driver if l.split()[:1] == ["pvt"] and l.split()[2] == "1"]
        self.assertEqual(["wifi0", "wifi0", "wifi1"], [c[1] for c in created])
        self.assertIn("global ADD wlan0 /var/run/hostapd atheros", commands)
        # wifi0's background scanning reached the monitor, which started it.
        self.assertIn(["wifi0", "cbs_bkscanen", "1"], iwpriv)
        self.assertEqual(["ACFG-EVENT-INTERFACE-ADD-DEL"] * 2, events)
        with open(simwifi.STATE) as f:
            self.assertIn("radio wifi0 mac 00:03:7f:12:35:00", f.read())

        # The same configuration again: nothing but the per-run requests.
        status, *sent = self.run_conf()
        self.assertEqual(0, status)
        self.assert_only_the_unchanged(*sent)

        # One change committed: its request alone besides those.
        self.cfgd.control("set config interfaces wlan wlan1 type access-point dtim 3")
        status, *sent = self.run_conf()
        self.assertEqual(0, status)
        self.assert_only_the_unchanged(*sent, extra=[("wlan1", 28, 3)])

        # A failing driver request fails the run; the next run diffs against
        # what was attempted and so does not send the change again.
        self.cfgd.control("set config interfaces wlan wlan2 type access-point dtim 4")
        with open(simwifi.STATE) as f:
            state = f.read()
        simwifi.set_state(state + "fault pvt:55 EIO wlan2\n")
        self.assertEqual(1, self.run_conf()[0])
        simwifi.set_state(state)
        status, *sent = self.run_conf()
        self.assertEqual(0, status)
        self.assert_only_the_unchanged(*sent)

    def test_profile_names_planted_by_another_user(self):
        """A FIFO, a directory, a socket, a link or a well-formed profile left
        at a profile's name by another user neither holds nor fails a run nor
        is taken for what was applied; the run after is quiet."""
        self.assertEqual(0, self.run_conf()[0], self.output)
        path = "/run/qca-arix-conf/acfg_profile_wifi1.bin"
        other = 65534
        with open(path, "rb") as f:
            image = f.read()

        def bound_socket(p):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.bind(p)

        def well_formed_file(p):
            with open(p, "wb") as f:
                f.write(image)
            os.chmod(p, 0o644)

        plants = {
            "fifo": lambda p: os.mkfifo(p, 0o666),
            "directory": lambda p: os.makedirs(os.path.join(p, "sub")),
            "socket": bound_socket,
            "symlink": lambda p: os.symlink("/etc/passwd", p),
            # Only its owner tells it from the file the last run left.
            "regular file": well_formed_file,
        }
        for what, plant in plants.items():
            with self.subTest(what):
                os.unlink(path)
                plant(path)
                os.lchown(path, other, other)
                # A run that waited on the name would time out here.
                status, driver, commands, _, _ = self.run_conf(timeout=120)
                self.assertEqual(0, status, self.output)
                self.assertIn("global ADD wlan2 /var/run/hostapd atheros", commands)
                st = os.lstat(path)
                self.assertTrue(stat.S_ISREG(st.st_mode))
                self.assertEqual(0, st.st_uid)
                self.assertEqual(0o600, stat.S_IMODE(st.st_mode))
                status, *sent = self.run_conf()
                self.assertEqual(0, status)
                self.assert_only_the_unchanged(*sent)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
