"""Act 2 of the whole-device run: a WLAN controller configures the radios
through the access-point daemon, and the radios' state flows back to it.

    run(dev, faults=False)   the act (and its fault cases) on a started
                         device, after Act 1 (dev.act1, whose client gives
                         up configuration control); the Act2 object
    bench(dev, rounds=6)     the act, then `rounds` measures of the time
                         from the controller's last row to the commit
                         (seconds, a list)

    act = Act2(dev)      dev: a started device.Device
    act.run()            control handed to plover, discovery, join, table
                         rows, translation and commit, the radio
                         configuration program's run, a station in the
                         controller's statistics
    act.malformed_row()  fault: refused rows change nothing
    act.controller_gone()  fault: plover back to discovery, the committed
                         configuration stays
    act.last_row_to_commit(tx_power)  seconds from the controller's last
                         row to the commit it causes (the benchmark's measure)
    act.stop()           (also run by dev.stop())

The controller (platform/wlan-controller) runs in this process with its
socket in a second network namespace; plover runs in a third one, the two
joined by a veth pair.  The controller's journal and statistics record go
to the device's log folder.
"""

import ctypes
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wlan-controller"))
import cfgdctl  # noqa: E402  (the device module put its directory on the path)
import wlan_controller  # noqa: E402

AC_NS, AP_NS = "device-ac", "device-ap"
AC, AP = "10.89.21.1", "10.89.21.2"
KEY_FILE = "/etc/zemo/plover_protection_key"
# The stored bytes the access point and the controller share (test data of
# the stand-ins only).
STORED_KEY = "3c1f8e27a94b06d2e5713f9c42b8d06a"
STATION = "02:00:00:00:a2:01"

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


def controller_rows(d):
    """The controller's configuration, one list per Korvan Config Request:
    its timers (an echo every 2 s, a lost controller looked for during 60 s,
    statistics every 10 s rather than 30, so that the first round with the
    station follows soon after it joins),
    the two radios (channel 44 is an indoor channel in Germany: "DEI"), two SSIDs (WPA2 pre-shared key on the 2.4 GHz radio, open
    on the 5 GHz radio) and their interfaces."""
    return [
        [d.row_text("wlcAC", (), {"LostACLifetime": 60, "StatisticsTimer": 10}),
         d.row_text("capwapBaseParameters", (), {"AcEchoInterval": 2})],
        [d.row_text("wlcWlanIfProfileTable", (1,), {"Band": "band24GHz", "Mode": "m802_11bgn",
                                                    "Country": "DE", "Bandwidth": "bw20MHz"}),
         d.row_text("wlcWlanIfProfileTable", (2,), {"Band": "band5GHz", "Mode": "m802_11anac",
                                                    "Country": "DEI", "Bandwidth": "bw80MHz"}),
         d.row_text("wlcWlanIfTable", (1,), {"ProfIndex": 1, "RadioIndexWTP": 7000000, "Channel": 11}),
         d.row_text("wlcWlanIfTable", (2,), {"ProfIndex": 2, "RadioIndexWTP": 8000000, "Channel": 44})],
        [d.row_text("wlcVSSProfileTable", (1,), {"Id": "ctl-office", "Security": "wpa_psk",
                                                 "WpaMixedMode": "wpa2", "Key1": "office pass phrase",
                                                 "RSNUnicastCipher": ["cipher_aes"]}),
         d.row_text("wlcVSSProfileTable", (2,), {"Id": "ctl-guest", "Security": "none"})],
        [d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
         d.row_text("wlcVSSTable", (2,), {"ProfIndex": 2, "wlanIfIndex": 2})],
    ]


# What the rows above become: in the configuration and in the driver.
EXPECTED_CONFIG = [
    "controllers wlan radios wifi0 channel 11",
    "controllers wlan radios wifi1 channel 44",
    "interfaces wlan wlan0 type access-point ssid ctl-office",
    "interfaces wlan wlan0 phy wifi0",
    "interfaces wlan wlan0 type access-point security akm psk",
    "interfaces wlan wlan1 type access-point ssid ctl-guest",
    "interfaces wlan wlan1 phy wifi1",
    "interfaces wlan wlan1 type access-point security akm none",
]
EXPECTED_DRIVER = {"wifi0": "11", "wifi1": "44", "wlan0": ("wifi0", "ctl-office"),
                   "wlan1": ("wifi1", "ctl-guest")}

# Row texts that must be refused whole: without the "#" between the row's
# OID and its items, and with an OID outside the dictionary.  Both carry an
# SSID that must never show up anywhere.
MALFORMED = [
    ("1.3.6.1.4.1.272.4.11.107.1.1.1Index=1;Id=malformed-ssid;",
     "Invalid mib-encoding format"),
    ("1.3.6.1.4.1.272.4.99.1.1.1#Index=1;Id=malformed-ssid;",
     "capwap_parse_oid - Unknown OID received!"),
]


def driver_summary(text):
    """{radio: channel, vap: (radio, ssid)} of the simulated driver's state."""
    out = {}
    for line in text.splitlines():
        words = line.split()
        if words[:1] == ["radio"] and "channel" in words:
            out[words[1]] = words[words.index("channel") + 1]
        elif words[:1] == ["vap"]:
            out[words[1]] = (words[3], line.split(" ssid ", 1)[1] if " ssid " in line else "")
    return out


class Syslog:
    """The programs' syslog lines: /dev/log of this run (a copy-on-write
    layer over /dev, so the host's log is not touched), every line appended
    to a file of the log folder."""

    def __init__(self, path):
        if not os.path.isdir("/tmp/devup"):
            os.makedirs("/tmp/devup")
            os.makedirs("/tmp/devwork")
            subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                            "lowerdir=/dev,upperdir=/tmp/devup,workdir=/tmp/devwork", "/dev"], check=True)
        if os.path.lexists("/dev/log"):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        self.sock.settimeout(0.2)
        self.path = path
        self.lines = []
        self.stopping = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        with open(self.path, "a") as out:
            while not self.stopping:
                try:
                    data = self.sock.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    break
                line = data.decode(errors="replace").rstrip("\0\n")
                self.lines.append(line)
                out.write(line + "\n")
                out.flush()

    def grep(self, text):
        return [line for line in list(self.lines) if text in line]

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()
        os.unlink("/dev/log")


class Act2:
    def __init__(self, dev):
        self.dev = dev
        self.ctl = None
        self.plover = None
        self.syslog = None
        self.namespaces = False
        self.dictionary = wlan_controller.wlcmib.Dictionary()
        dev.closers.append(self.stop)

    # -- the setting -----------------------------------------------------------

    def netns(self):
        for ns in (AC_NS, AP_NS):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
            subprocess.run(["ip", "netns", "add", ns], check=True)
        self.namespaces = True
        ip = ["ip", "-n"]
        subprocess.run(ip + [AC_NS, "link", "add", "veth-ac", "type", "veth", "peer", "name", "veth-ap",
                             "netns", AP_NS], check=True)
        for ns, dev, addr in ((AC_NS, "veth-ac", AC), (AP_NS, "veth-ap", AP)):
            subprocess.run(ip + [ns, "addr", "add", addr + "/24", "dev", dev], check=True)
            subprocess.run(ip + [ns, "link", "set", "lo", "up"], check=True)
            subprocess.run(ip + [ns, "link", "set", dev, "up"], check=True)

    def start_controller(self, rows=None, silent=None):
        """The controller's socket in the controller's namespace; this
        process stays where it is."""
        own = os.open("/proc/self/ns/net", os.O_RDONLY)
        ac = os.open("/run/netns/" + AC_NS, os.O_RDONLY)
        try:
            _setns(ac)
            try:
                ctl = wlan_controller.Controller(
                    AC, key_file=KEY_FILE, dictionary=self.dictionary, journal_file=self.dev.log_path("wlan-controller.journal"),
                    statistics_file=self.dev.log_path("wlan-controller.statistics.json"))
            finally:
                _setns(own)
        finally:
            os.close(ac)
            os.close(own)
        ctl.config_requests = rows or []
        ctl.silent = silent or {}
        self.ctl = ctl.start()
        return ctl

    def start_plover(self):
        if self.syslog is None:
            self.syslog = Syslog(self.dev.log_path("syslog.log"))
            self.dev.logs_of["plover"] = self.syslog.path
        self.plover = self.dev.spawn(
            "plover", ["nsenter", "--net=/run/netns/" + AP_NS] + cfgdctl.EMULATOR
            + [self.dev.binary("plover", "wlan", "controller", "plover")], emulate=False)

    # -- waiting on the controller's journal -------------------------------------

    def received(self, msg_type, since=0, seq=None, component="plover", what=None, timeout=120.0):
        """The first message of this type the controller received from
        journal entry `since` on (an answer may be journaled before the
        request it answers)."""
        def found():
            for e in self.ctl.entries(msg_type):
                if e["n"] >= since and (seq is None or e.get("seq") == seq):
                    return e
            return None
        return self.dev.wait(found, what or wlan_controller.w.message_name(msg_type), component, timeout)

    def clean(self, component="wlan-controller"):
        bad = [wlan_controller.summary(e) for e in self.ctl.entries() if e["errors"]]
        if bad:
            self.dev.fail(component, "deviations on the wire: %s" % bad[:5])

    # -- the act -------------------------------------------------------------------

    def hand_over(self):
        """The management client gives up configuration control: its
        service unconfigured, then stopped, it deletes its control node."""
        dev = self.dev
        dev.control("delete config service kyt")
        act1 = getattr(dev, "act1", None)
        if act1 is not None:
            status = act1.stop_client()
            if status != 0:
                dev.fail("kyt-client", "ended with status %s" % status)
        if dev.monitor("system management platform"):
            dev.fail("kyt-client", "configuration control still held: %s"
                     % dev.monitor("system management platform"))
        dev.step("kyt-client", "service unconfigured, so configuration control released",
                 "monitor: system management platform")

    def run(self):
        dev = self.dev
        dev.say("Act 2: a WLAN controller configures the radios through plover")
        self.hand_over()

        self.netns()
        os.makedirs(os.path.dirname(KEY_FILE), exist_ok=True)
        fd = os.open(KEY_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, (STORED_KEY + "\n").encode())
        os.close(fd)
        dev.control("set config service wtp controller-address " + AC)
        dev.control("set monitor interfaces bridge br0 ipv4address %s/24" % AP)
        dev.step("platform", "controller address configured, own address published",
                 "config: service wtp; monitor: interfaces bridge br0")

        rows = controller_rows(self.dictionary)
        count = sum(len(r) for r in rows)
        self.start_controller(rows)
        dev.step("wlan-controller", "listening in namespace %s" % AC_NS, "%s:%d" % self.ctl.address)
        runs = len(dev.conf_runs())
        commits = dev.commit_counter()
        self.start_plover()
        disc = self.received(1, what="Discovery Request")
        dev.step("plover", "discovered the controller across the veth pair", "%s -> %s" % (AP, AC))
        join = self.received(3, disc["n"], what="Join Request")
        dev.step("plover", "session key taken, configuration control taken, joined",
                 "monitor: system management platform wtp")
        change = self.received(11, join["n"], what="Change State Event Request (configuration done)")
        answered = len([e for e in self.ctl.entries(274) if e["n"] < change["n"]])
        dev.step("wlan-controller", "sent %d table rows in %d requests, each answered"
                 % (count, answered),
                 "wlan-controller.journal")
        self.received(13, change["n"], what="Echo Request (RUN)")
        dev.wait(lambda: dev.commit_counter() > commits, "commit of the translated rows", "plover")
        config = dev.config()
        missing = [line for line in EXPECTED_CONFIG if line not in config]
        if missing:
            dev.fail("plover", "translation lacks %s" % missing)
        if dev.monitor("system management platform") != ["system management platform wtp"]:
            dev.fail("plover", "configuration control not taken")
        dev.step("plover", "rows translated and committed (commit %d)" % dev.commit_counter(),
                 "config: controllers wlan, interfaces wlan")

        dev.wait_conf_run(runs)
        driver = driver_summary(dev.driver_state())
        if driver != EXPECTED_DRIVER:
            dev.fail("qca-arix-conf", "driver state %s, expected %s (the VAPs of before gone)"
                     % (driver, EXPECTED_DRIVER))
        dev.step("qca-arix-conf", "applied: wifi0 channel 11 ctl-office, wifi1 channel 44 ctl-guest",
                 "simwifi state")

        self.station_in_statistics()
        self.clean()

    def station_in_statistics(self):
        dev = self.dev
        dev.add_station("wlan0", STATION)
        dev.wait(lambda: dev.monitor("interfaces wlan wlan0 stations " + STATION), "station " + STATION,
                 "qca-arix-mon")
        dev.step("qca-arix-mon", "station %s published on wlan0" % STATION,
                 "monitor: interfaces wlan wlan0 stations")

        # The platform reads the new station's details (the monitor writes
        # them on demand) and the radios' channels.
        dev.wait(lambda: dev.monitor("interfaces wlan wlan0 stations %s uptime" % STATION)
                 and dev.monitor("controllers wlan radios wifi0 channel 11")
                 and dev.monitor("controllers wlan radios wifi1 channel 44"),
                 "station details and the radios' channels", "platform-tools")

        def in_statistics():
            """The station on the first SSID, the radios on their channels."""
            stations = [v for v in self.ctl.statistics_rows("wlcStationTable").values()
                        if v.get("Address", "").lower() == STATION and v.get("VSSIndex") == "1"]
            radios = {i: v.get("Channel") for i, v in self.ctl.statistics_rows("wlcWlanIfStatTable").items()}
            return stations and radios == {(1,): "11", (2,): "44"}
        start = len(self.ctl.journal)
        seq = self.ctl.request_statistics()
        self.received(278, start, seq, what="Korvan Statistic Update Response")
        dev.wait(in_statistics, "station %s and the radios' channels in the controller's statistics"
                 % STATION, "plover")
        dev.step("wlan-controller", "statistics round: radios on channels 11 and 44, station %s on ctl-office"
                 % STATION, "wlan-controller.statistics.json")

    # -- faults -----------------------------------------------------------------------

    def snapshot(self):
        dev = self.dev
        return {"config": dev.config(), "commit": dev.commit_counter(), "runs": len(dev.conf_runs()),
                "driver": driver_summary(dev.driver_state())}

    def malformed_row(self):
        """Malformed row texts are refused whole with a clear log line; a
        valid row sent after them is the only change that follows."""
        dev, d = self.dev, self.dictionary
        before = self.snapshot()
        start = len(self.ctl.journal)
        for text, _ in MALFORMED:
            seq = self.ctl.send_config([text], ask=True)
            self.received(274, start, seq, what="answer to a malformed row")
        seq = self.ctl.send_config([d.row_text("wlcAC", (), {"LedMode": "minimal"})], ask=True)
        self.received(274, start, seq, what="answer to the row after them")
        dev.wait(lambda: dev.commit_counter() > before["commit"], "commit of the row after them", "plover")
        dev.wait_conf_run(before["runs"])
        after = self.snapshot()
        for _, line in MALFORMED:
            if not self.syslog.grep("plover[%d]: %s" % (self.plover.proc.pid, line)):
                dev.fail("plover", "no log line %r for a malformed row" % line)
        added = sorted(set(after["config"]) - set(before["config"]))
        removed = sorted(set(before["config"]) - set(after["config"]))
        if (added, removed) != (["system leds minimal"], ["system leds normal"]):
            dev.fail("plover", "the configuration changed beyond the valid row: +%s -%s" % (added, removed))
        if after["driver"] != before["driver"]:
            dev.fail("qca-arix-conf", "the driver changed: %s -> %s" % (before["driver"], after["driver"]))
        if "malformed-ssid" in wlan_controller.plover_table(self.plover.proc.pid, "_wlcVSSProfileTable"):
            dev.fail("plover", "a refused row reached its tables")
        dev.step("plover", "malformed rows refused (%s), nothing applied from them"
                 % "; ".join(repr(line) for _, line in MALFORMED), "syslog.log")

    def controller_gone(self):
        """The controller stops answering for good: plover looks for it
        again (Discovery Requests) and the committed configuration stays."""
        dev = self.dev
        before = self.snapshot()
        self.ctl.stop()
        dev.step("wlan-controller", "gone (stopped)")
        # Something listens at the controller's address, records and never
        # answers.
        self.start_controller(silent={1: -1})
        self.ctl.auto_korvan_init = False
        self.received(1, what="Discovery Request after the controller was lost", timeout=180.0)
        dev.step("plover", "controller lost: back to discovery", "Discovery Requests to %s" % AC)
        after = self.snapshot()
        if after != before:
            dev.fail("plover", "the committed configuration changed: %s -> %s" % (before, after))
        dev.step("cfgd", "committed configuration and radios unchanged (commit %d)" % after["commit"],
                 "config, simwifi state")

    # -- measure --------------------------------------------------------------------

    def last_row_to_commit(self, tx_power):
        """Seconds from the controller's last row (the 2.4 GHz radio's
        transmit power, in half dB, with the configuration-finished flag) to
        the commit of its translation.  (A channel would do only while it
        differs from the one the monitoring tree shows: plover translates a
        channel change only then.)"""
        dev, d = self.dev, self.dictionary
        commits, runs = dev.commit_counter(), len(dev.conf_runs())
        start = time.monotonic()
        self.ctl.send_config([d.row_text("wlcWlanIfTable", (1,), {"TxPower": tx_power})], final=True)
        dev.wait(lambda: dev.commit_counter() > commits, "commit of the transmit power", "plover",
                 interval=0.005)
        seconds = time.monotonic() - start
        dev.wait_conf_run(runs)  # the radios follow before the next measure
        return seconds

    # -- the end ----------------------------------------------------------------------

    def stop(self):
        if self.ctl is not None:
            self.ctl.stop()
            self.ctl = None
        if self.plover is not None and "plover" in self.dev.processes:
            status = self.dev.halt("plover")
            self.plover = None
            if status != 0:
                self.dev.say("  plover ended with status %s" % status)
        if self.namespaces:
            for ns in (AC_NS, AP_NS):
                subprocess.run(["ip", "netns", "del", ns], capture_output=True)
            self.namespaces = False
        if self.syslog is not None:
            self.syslog.stop()
            self.syslog = None


def run(dev, faults=False):
    """Act 2 on a started device (after Act 1, dev.act1); with faults, the
    malformed rows and the controller gone follow.  The Act2 object
    (dev.stop() stops it)."""
    act = Act2(dev)
    act.run()
    if faults:
        dev.say("== Faults: malformed table rows, the controller gone")
        act.malformed_row()
        act.controller_gone()
    return act


def bench(dev, rounds=6):
    """Act 2, then `rounds` transmit-power rows, each timed from the
    controller's last row to the commit; the seconds."""
    act = run(dev)
    return [act.last_row_to_commit(30 if i % 2 == 0 else 20) for i in range(rounds)]
