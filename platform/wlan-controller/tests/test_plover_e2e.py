#!/usr/bin/python3
"""plover joins the stand-in controller end to end.

Inside the test's private mount namespace: two network namespaces joined by
a veth pair (addresses of a private range that exist only there), cfgd on
its fixed Unix socket (reachable from both), the protection key file in the
private /etc, the controller in one namespace (this process enters it) and
plover in the other.  argv[1] is the plover binary, argv[2] cfgd's.
"""

import ctypes
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cfgd"))
import cfgdctl  # noqa: E402
import wlan_controller  # noqa: E402
import wlcmib  # noqa: E402

PLOVER = sys.argv.pop(1) if len(sys.argv) > 2 else None
CFGD = sys.argv.pop(1) if len(sys.argv) > 1 else None

AC_NS, AP_NS = "wlc-ac", "wlc-ap"
NET = "10.89.19."
AC, AP, STRAY = NET + "1", NET + "2", NET + "3"
KEY_FILE = "/etc/zemo/plover_protection_key"
STORED_KEY = "3c1f8e27a94b06d2e5713f9c42b8d06a"
BASE_MAC = "02:5a:19:00:00:01"
WAIT = 120.0  # generous: the sanitizer pass and a busy machine are slow

SEED = """\
config system host-name ap-e2e
config system location lab-bench
config service wtp controller-address %s
monitor interfaces bridge br0 ipv4address %s/24
monitor system info hardware base-mac %s
monitor system info hardware profile ZM-AP1
monitor system info hardware serial-number S0001
monitor system info os version 1.2.3-zemo.4
monitor system info wlan regulatory-domain etsi
monitor controllers wlan radios wifi0 mac-address 02:5a:19:00:00:10
monitor controllers wlan radios wifi0 channel 6
monitor controllers wlan radios wifi1 mac-address 02:5a:19:00:00:20
monitor controllers wlan radios wifi1 channel 36
""" % (AC, AP, BASE_MAC)
with open(os.path.join(HERE, "..", "..", "..", "plover", "wlan", "controller", "tests", "fixtures",
                       "radios.seed")) as _f:
    SEED += _f.read()

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
cfgd = None


def sh(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def enter_netns(name):
    fd = os.open("/run/netns/" + name, os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
    finally:
        os.close(fd)


def setUpModule():
    global cfgd
    sh("ip", "netns", "add", AC_NS)
    sh("ip", "netns", "add", AP_NS)
    sh("ip", "-n", AC_NS, "link", "add", "veth-ac", "type", "veth", "peer", "name", "veth-ap",
       "netns", AP_NS)
    for ns, dev, addrs in ((AC_NS, "veth-ac", (AC, STRAY)), (AP_NS, "veth-ap", (AP,))):
        for a in addrs:
            sh("ip", "-n", ns, "addr", "add", a + "/24", "dev", dev)
        sh("ip", "-n", ns, "link", "set", "lo", "up")
        sh("ip", "-n", ns, "link", "set", dev, "up")
    os.makedirs(os.path.dirname(KEY_FILE), exist_ok=True)
    fd = os.open(KEY_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, (STORED_KEY + "\n").encode())
    os.close(fd)
    seed = os.path.join(tempfile.mkdtemp(), "seed")
    with open(seed, "w") as f:
        f.write(SEED)
    cfgd = cfgdctl.Daemon(CFGD, ["--seed", seed])
    # The controller's sockets (and the stray host's) live in the AC namespace.
    enter_netns(AC_NS)


def tearDownModule():
    if cfgd:
        cfgd.stop()


class Plover:
    def __init__(self):
        self.log = tempfile.TemporaryFile(mode="w+")
        argv = ["nsenter", "--net=/run/netns/" + AP_NS] + cfgdctl.EMULATOR + [PLOVER]
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=self.log)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.seek(0)
        text = self.log.read()
        self.log.close()
        return self.proc.returncode, text

    def table(self, name):
        """A table listing through plover's table command socket."""
        return wlan_controller.plover_table(self.proc.pid, name)


class JoinTest(unittest.TestCase):
    def setUp(self):
        self.ctl = wlan_controller.Controller(AC, key_file=KEY_FILE)
        self.ctl.start()
        self.addCleanup(self.ctl.stop)
        self.plover = Plover()
        self.addCleanup(self.stop_plover)

    def stop_plover(self):
        status, log = self.plover.stop()
        self.assertEqual(status, 0, log)
        self.assertNotIn("Sanitizer", log)
        self.assertNotIn("runtime error", log)

    def expect(self, msg_type, start=0, direction="rx"):
        return self.ctl.expect(msg_type, start, WAIT, direction)

    def assertClean(self, entry, framing="protected"):
        """No deviation in header bytes, element order or layout, and a
        protected message enciphered with the session key."""
        self.assertEqual(entry["errors"], [], wlan_controller.summary(entry))
        self.assertEqual(entry["framing"], framing)
        self.assertEqual(entry["enciphered"], framing == "protected")
        self.assertEqual(entry["mac"], bytes.fromhex(BASE_MAC.replace(":", "")))
        self.assertEqual(entry["peer"], "%s:%d" % (AP, wlan_controller.PORT))

    def assertAllClean(self):
        bad = [wlan_controller.summary(e) for e in self.ctl.entries() if e["errors"]]
        self.assertEqual(bad, [])

    def test_discovery_key_exchange_join_and_configuration(self):
        d = self.ctl.dictionary
        latin = 'a;b\\c "q" \xe4\xf6\xdf'
        self.ctl.config_requests = [
            [d.row_text("wlcAC", (), {"LedMode": "minimal", "StatisticsTimer": 45})],
            [d.row_text("wlcVSSProfileTable", (1,), {
                "Id": latin, "Security": "wpa_psk", "PMF": "optional",
                "RSNUnicastCipher": ["cipher_aes", 0]})],
            # Refused: an OID outside the dictionary, a value name it does not
            # know and a timer outside its range.
            ["1.3.6.1.4.1.272.4.99.1.1.1#Index=1;"],
            [d.row_text("wlcAC", (), {"LedMode": wlcmib.Raw("bright"), "KorvanConfigTimer": 0})],
            [d.row_text("wlcWlanIfProfileTable", (2,), {
                "SkipChannels24GHz": [1, 13], "Country": "AT", "Mode": "m802_11gn"})],
        ]
        disc = self.expect(1)
        self.assertClean(disc, "clear")
        self.assertEqual(disc["header"].hex(), "007803100000000006" + BASE_MAC.replace(":", ""))
        self.assertEqual((disc["model"], disc["serial"], disc["software"]),
                         ("ZM-AP1", "S0001", "1.2.3-zemo.4"))
        init = self.expect(275, direction="tx")

        join = self.expect(3, init["n"])
        self.assertClean(join)
        self.assertTrue(join["k"])
        self.assertEqual((join["location"], join["wtp_name"]), ("lab-bench", "ap-e2e"))
        self.assertEqual(join["header"][3], 0x18)
        self.assertEqual(join["seq"], 1)  # the counter restarts with the accepted Korvan Init
        status = self.expect(5, join["n"])
        self.assertClean(status)
        self.assertEqual(status["seq"], (join["seq"] + 1) % 256)
        self.assertEqual(status["ac_name"], "ap-e2e")

        # Every Korvan Config Request that asked for an answer got one.
        answers = []
        for _ in range(5):
            answers.append(self.expect(274, (answers[-1] if answers else status)["n"] + 1))
        sent = [e for e in self.ctl.entries(273, "tx")]
        self.assertEqual([a["seq"] for a in answers], [s["seq"] for s in sent])
        for a in answers:
            self.assertClean(a)
            self.assertFalse(a["k"])

        listing = self.plover.table("_wlcAC")
        self.assertRegex(listing, r"LedMode +\(rw\):minimal\n")
        self.assertRegex(listing, r"StatisticsTimer +\(rw\):45\n")
        self.assertRegex(listing, r"KorvanConfigTimer +\(rw\):10\n")
        listing = self.plover.table("_wlcVSSProfileTable")
        self.assertIn('(rc):"%s"\n' % latin, listing)
        self.assertRegex(listing, r"Security +\(rc\):wpa_psk\n")
        self.assertRegex(listing, r"RSNUnicastCipher +\(rc\):\(0\)\|cipher_aes\n")
        listing = self.plover.table("_wlcWlanIfProfileTable")
        self.assertRegex(listing, r"SkipChannels24GHz +\(rc\):\(1\)\|\(13\)\n")
        self.assertIn('(rc):"AT"\n', listing)

        # Configuration applied: change state, then echo in RUN.
        change = self.expect(11, answers[-1]["n"])
        self.assertClean(change)
        echo = self.expect(13, change["n"])
        self.assertClean(echo)
        # In RUN the access point answers the controller's echo with its number.
        seq = self.ctl.send(13, b"", k_flag=True)
        reply = self.expect(14, echo["n"])
        self.assertClean(reply)
        self.assertEqual(reply["seq"], seq)
        self.assertAllClean()

    def test_statistics_reach_the_controller(self):
        """Statistics rounds carry the monitoring tree; a departed station
        is deleted once, and nothing is configured meanwhile."""
        ctl, d = self.ctl, self.ctl.dictionary
        sta, radio, iface = "02:00:00:aa:bb:01", "controllers wlan radios wifi0 ", "interfaces wlan wlan0 "
        nb = radio + "neighbors 02:00:00:cc:dd:01 "
        for line in ("system status temperature 47", "system status cpu-1m 12.36",
                     "system info hardware memory 262144", "system status memory-used 81234",
                     "interfaces ethernet eth0 duplex full", "interfaces ethernet eth0 speed 1000",
                     "interfaces ethernet eth0 status up",
                     radio + "status up", radio + "channel 44", radio + "associated-stations 1",
                     radio + "tx-power 17", radio + "stats tx-data-frames 4294967301",
                     radio + "stats tx-data-bytes 1000", radio + "stats rx-data-frames 7",
                     radio + "stats rx-data-bytes 8", radio + "stats channel-utilization-others 200",
                     nb + "last-seen 5", nb + "ssid net", nb + "type access-point", nb + "bandwidth 80MHz",
                     nb + "channel 36", nb + "rssi -71", nb + "security rsn authentication-suites sae",
                     iface + "status up", iface + "mac-address 02:00:00:aa:00:01",
                     iface + "stats tx-data-bytes 4294967306", iface + "stats rx-data-bytes 11",
                     iface + "associated-stations 1",
                     iface + "stations %s stats tx-data-bytes 12" % sta,
                     iface + "stations %s stats rx-data-bytes 13" % sta,
                     iface + "stations %s uptime 300" % sta, iface + "stations %s rssi -60" % sta,
                     iface + "stations %s snr 30" % sta,
                     iface + "stations %s ipv4-address 192.168.1.20" % sta,
                     iface + "stations %s security authentication-suite psk" % sta):
            self.assertEqual(cfgd.control("set monitor " + line), "ok\n", line)
        self.assertEqual(cfgd.control("add monitor " + nb + "security rsn authentication-suites psk"), "ok\n")
        ctl.silent = {(273, True): 1}  # the first row asking for an answer gets none
        ctl.config_requests = [[
            d.row_text("wlcWlanIfProfileTable", (1,), {"Mode": "m802_11anacax", "Bandwidth": "bw80MHz"}),
            d.row_text("wlcWlanIfTable", (1,), {"WTPIndex": 3, "RadioIndexWTP": 7000000, "ProfIndex": 1}),
            d.row_text("wlcVSSProfileTable", (1,), {"Security": "wpa_psk"}),
            d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
        ]]
        run = self.expect(13)
        configured = self.configuration_requests()

        def rows(table, start=0):
            return [(e, r) for e in ctl.entries(273) if e["n"] >= start
                    for r in e.get("rows", []) if r["table"] == table]

        def row_after(start, table):
            return ctl.wait_for(lambda e: e.get("type") == 273 and e["n"] > start and any(
                r["table"] == table and r["values"] for r in e.get("rows", [])), WAIT, start)

        def round_after(start):
            """One statistics round asked for; the entry of its interface row."""
            ctl.request_statistics()
            return row_after(self.expect(278, start)["n"], "wlcVSSStatTable")

        last = round_after(run["n"])
        last = round_after(last["n"])  # stations and neighbours have their rows now
        last = row_after(last["n"], "wlcStationTable")
        self.assertAllClean()
        # Numbers where the dictionary has names: the controller reads numbers.
        want = {
            "wlcWTPStatTable": {"Temperature": "47", "CPU": "12", "TotalMemory": "268435456",
                                "FreeMemory": "185251840", "PortLinkStatus": "7"},
            "wlcWlanIfStatTable": {"OperState": "1", "Channel": "44", "SecondaryChannel": "48",
                                   "Mode": "15", "Bandwidth": "4", "TxPackets": "5",
                                   "TxBytes": "1000", "RxPackets": "7", "RxBytes": "8",
                                   "ChannelUtil": "72", "Associated": "1", "TxPower": "17"},
            "wlcVSSStatTable": {"OperState": "1", "BSSID": "02:00:00:aa:00:01", "BytesTx": "10",
                                "BytesRx": "11", "Current": "1"},
            "wlcStationTable": {"Address": sta, "State": "5", "BytesTx": "12",
                                "BytesRx": "13", "UpTime": "300", "Signal": "-60", "Noise": "-90",
                                "InetAddress": "192.168.1.20", "Security": "4"},
            "wlcScanResultsTable": {"BSSID": "02:00:00:cc:dd:01", "LastSeen": "5", "SSID": "net",
                                    "Channel": "36", "RSSI": "-71", "Bandwidth": "3",
                                    "Privacy": "9", "Type": "1", "APType": "1"},
        }
        for table, values in want.items():
            found = [r for _, r in rows(table) if r["values"]]
            self.assertTrue(found, table)
            got = found[-1]["values"]
            self.assertEqual({k: got.get(k) for k in values}, values, table)
            for _, r in rows(table):
                self.assertEqual(r["errors"], [], table)

        self.assertEqual([v["Address"] for v in ctl.statistics_rows("wlcStationTable").values()], [sta])

        # The auto-selected channel: with K, left unanswered, sent again
        # before any other row.
        auto = [(e, r) for e, r in rows("wlcWlanIfTable") if e["k"]]
        self.assertGreaterEqual(len(auto), 2)
        (first, row), (again, _) = auto[0], auto[1]
        self.assertEqual(row["values"], {"AutoSelectedChannel": "44", "AutoSecondaryChannel": "2"})
        self.assertEqual(again["row_texts"], first["row_texts"])
        self.assertEqual([e["n"] for e in ctl.entries(273) if first["n"] < e["n"] < again["n"]], [])

        # The station leaves: one delete text with K, and no row of it after.
        station_index = rows("wlcStationTable")[-1][1]["index"]
        self.assertEqual(cfgd.control("delete monitor %sstations %s" % (iface, sta)), "ok\n")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect("/var/run/wtp-queries")
            s.sendall(("station wlan0 %s del" % sta).encode())
        gone = ctl.wait_for(lambda e: e.get("type") == 273 and e["n"] > last["n"] and any(
            r["table"] == "wlcStationTable" for r in e.get("rows", [])), WAIT, last["n"])
        self.assertTrue(gone["k"])
        self.assertEqual(gone["rows"][0]["values"], {})
        self.assertEqual(gone["rows"][0]["index"], station_index)
        last = round_after(gone["n"])
        self.assertEqual([e["n"] for e, r in rows("wlcStationTable", gone["n"] + 1)
                          if r["index"] == station_index], [])
        self.assertEqual(ctl.statistics_rows("wlcStationTable"), {})
        self.assertEqual(self.configuration_requests(), configured)
        self.assertAllClean()

    def test_three_hundred_stations_leave_in_one_round(self):
        """More deletions than there are request numbers: every one reaches
        the controller, whose record of the stations ends empty."""
        ctl, d = self.ctl, self.ctl.dictionary
        iface = "interfaces wlan wlan0 "
        macs = ["02:00:00:ab:%02x:%02x" % (i >> 8, i & 0xff) for i in range(300)]
        for line in [iface + "status up", iface + "mac-address 02:00:00:aa:00:01"] + [
                iface + "stations %s uptime 1" % m for m in macs]:
            self.assertEqual(cfgd.control("set monitor " + line), "ok\n", line)
        ctl.config_requests = [[
            d.row_text("wlcVSSProfileTable", (1,), {"Security": "none"}),
            d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
        ]]
        run = self.expect(13)

        def stations():
            return len(ctl.statistics_rows("wlcStationTable"))

        def round_after(start):
            ctl.request_statistics()
            return self.expect(278, start)

        last = round_after(run["n"])  # the rows
        last = round_after(last["n"])  # their values, queued for the controller
        # The record changes with the controller's journal: await it there.
        ctl.wait_for(lambda e: stations() == 300, WAIT, last["n"])
        self.assertEqual(cfgd.control("delete monitor " + iface + "stations"), "ok\n")
        round_after(last["n"])
        try:
            ctl.wait_for(lambda e: stations() == 0, WAIT, last["n"])
        except TimeoutError:
            pass
        self.assertEqual(stations(), 0, "stations the controller still holds")
        self.assertAllClean()

    def configuration_requests(self):
        """How many sets, deletes and commits the configuration daemon took."""
        kinds = [line.split()[-1] for line in cfgd.control("journal").splitlines() if line.strip()]
        return [kinds.count(k) for k in ("7", "8", "11")]

    def test_strays_and_wrong_keys_change_nothing(self):
        ctl = self.ctl
        ctl.auto_korvan_init = False
        ctl.silent = {5: 1}
        good, stray_key, late = os.urandom(16), os.urandom(16), os.urandom(16)
        self.expect(2, direction="tx")
        # From another host: must not become the controller nor set the key.
        data, _ = ctl.datagram(275, ctl.korvan_init_elements(stray_key))
        ctl.send_from(STRAY, data)
        # From the controller, under another protection key: not taken.
        ctl.korvan_init_protection = bytes(16)
        ctl.send_korvan_init(os.urandom(16))
        ctl.korvan_init_protection = None
        # Without any key: no join without a session key.
        ctl.korvan_init_without_key = True
        ctl.send_korvan_init()
        ctl.korvan_init_without_key = False
        init = ctl.send_korvan_init(good)

        join = self.expect(3)
        self.assertClean(join)
        self.assertGreater(join["n"], ctl.wait_for(lambda e: e.get("seq") == init and e["dir"] == "tx"
                                                   and e.get("type") == 275)["n"])
        first = self.expect(5, join["n"])
        self.assertClean(first)
        # A clear Korvan Init after the join, from the controller and from a
        # stray host: the retransmission is still enciphered with the first key.
        data, _ = ctl.datagram(275, ctl.korvan_init_elements(late))
        ctl.sock.sendto(data, ctl.wtp)
        ctl.send_from(STRAY, data)
        again = self.expect(5, first["n"] + 1)
        self.assertClean(again)
        self.assertTrue(again["k"])
        self.assertEqual(again["seq"], (first["seq"] + 1) % 256)
        self.assertEqual(len(ctl.entries(3)), 1)
        self.assertAllClean()

    def test_stray_discovery_response_is_not_the_controller(self):
        ctl = self.ctl
        ctl.auto_korvan_init = False
        ctl.silent = {1: 1}
        first = self.expect(1)
        data, _ = ctl.datagram(2, ctl.discovery_response_elements(), seq=first["seq"])
        ctl.send_from(STRAY, data)
        # Still discovering: a Korvan Init now leads nowhere.
        ctl.send_korvan_init()
        second = self.expect(1, first["n"] + 1)
        self.assertClean(second, "clear")
        answer = self.expect(2, second["n"], "tx")
        ctl.send_korvan_init()
        join = self.expect(3, answer["n"])
        self.assertClean(join)
        self.assertEqual(len(ctl.entries(3)), 1)
        self.assertAllClean()


if __name__ == "__main__":
    if os.geteuid() != 0 or not PLOVER:
        print("usage (as root, in a private mount namespace): %s PLOVER CFGD" % sys.argv[0])
        sys.exit(2)
    unittest.main()
