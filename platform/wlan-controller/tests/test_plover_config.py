#!/usr/bin/python3
"""The controller's full configuration end to end: two radios and four
SSIDs (pre-shared key with hostile text, open, OWE transition, 802.1X with
RADIUS on a VLAN) sent as table rows named from plover's dictionary, the
join, the configuration up to RUN; then a fresh libostrel session reads the
working configuration back with the radio configuration program's own
discovery (the readback helper prints its model), and nothing outside the
subtrees plover manages has changed.  Then a configuration whose passphrase
is refused replaces it: the interface reads back disabled with "akm none",
never as an open network.

Same setting as test_plover_e2e.py (its namespaces, seed and helpers):
argv[1] is the plover binary, argv[2] cfgd's, argv[3] the readback helper.
"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_plover_e2e as e2e  # noqa: E402  (takes argv[1] and argv[2])
import wlan_controller  # noqa: E402

READBACK = sys.argv.pop(1) if len(sys.argv) > 1 else None
WAIT = e2e.WAIT
DOMAIN_FILE = "/etc/zemo/zemo_regulatory_domain"

# Controller text with apostrophe, quotes, backslash, semicolon and a
# Latin-1 letter: the row text carries ISO-8859-1, the table and the
# configuration hold UTF-8.
SSID = "Caf\xe9 'bar' \"x\" a\\b;c"
PASSPHRASE = "it's \"a\" b\\c;d"
RADIUS_SECRET = "r4d;us 's\" \\"
RADIUS_SERVER = "10.89.19.7"

# Subtrees plover owns: deleted and rewritten at every configuration.
OWNED = re.compile(r"^(interfaces wlan|controllers wlan|system wlan band-steering|system wlan radius"
                   r"|system leds|system login user admin authentication|service ssh|service telnet"
                   r"|service gui|service kyt disable|interfaces bridge br[1-9][0-9]*"
                   r"|interfaces ethernet \S+ vif [0-9]+ bridge-group)( |$)")
# Paths beside the owned ones, which must stay as they are, and stale owned
# paths of an earlier configuration, which must go.
BESIDE = ["system wlan ap-steering ssids corridor", "system login user admin level admin",
          "interfaces bridge br0 description lan", "service kyt server 10.89.19.9"]
STALE = ["interfaces wlan wlan9 phy wifi1", "interfaces bridge br7",
         "interfaces ethernet eth0 vif 7 bridge-group bridge br7", "system wlan radius old auth port 1645"]

AKM_NONE, AKM_PSK, AKM_DOT1X, AKM_OWE = 1, 2, 8, 0x80


def setUpModule():
    e2e.setUpModule()
    os.makedirs(os.path.dirname(DOMAIN_FILE), exist_ok=True)
    with open(DOMAIN_FILE, "w") as f:
        f.write("etsi\n")


def tearDownModule():
    e2e.tearDownModule()


def cfgd(command):
    return e2e.cfgd.control(command)


def hexed(text):
    return text.encode("utf-8").hex()


def readback():
    """Discovery's model: {radio name: fields}, {interface name: fields}."""
    run = subprocess.run(e2e.cfgdctl.EMULATOR + [READBACK], capture_output=True, text=True, timeout=WAIT)
    if run.returncode != 0:
        raise AssertionError("discovery refused the configuration: %s\n%s\n%s"
                             % (run.returncode, run.stderr, cfgd("dump config")))
    radios, ifaces = {}, {}
    for line in run.stdout.splitlines():
        kind, *words = line.split()
        fields = dict(w.split("=", 1) for w in words)
        if kind == "radio":
            radios[fields["name"]] = fields
        elif kind == "iface":
            ifaces[fields["name"]] = fields
    return radios, ifaces


def outside_owned(dump):
    return [line for line in dump.splitlines() if not OWNED.match(line)]


def rows(d):
    """The configuration, table by table, in the order a controller sends it:
    each list is one Korvan Config Request."""
    def vss_profile(index, ssid, security, **more):
        values = {"Id": ssid, "Security": security}
        values.update(more)
        return d.row_text("wlcVSSProfileTable", (index,), values)

    return [
        [d.row_text("wlcAC", (), {"LedMode": "minimal"}),
         d.row_text("wlcSecProfileTable", (1,), {"AdminCommunity": "adm1n-pw"}),
         d.row_text("wlcRadiusSrvProfileTable", (1,), {"Address": RADIUS_SERVER, "Port": 1812,
                                                       "Secret": RADIUS_SECRET})],
        [d.row_text("wlcWlanIfProfileTable", (1,), {
            "Band": "band24GHz", "Mode": "m802_11bgn", "Country": "DE", "Bandwidth": "bw20MHz",
            "DTIMPeriod": 2}),
         d.row_text("wlcWlanIfProfileTable", (2,), {
             "Band": "band5GHz", "Mode": "m802_11anac", "Country": "DEI", "Bandwidth": "bw80MHz",
             "DTIMPeriod": 3}),
         d.row_text("wlcWlanIfTable", (1,), {"ProfIndex": 1, "RadioIndexWTP": 7000000, "Channel": 6,
                                             "TxPower": 20}),
         d.row_text("wlcWlanIfTable", (2,), {"ProfIndex": 2, "RadioIndexWTP": 8000000, "Channel": 36,
                                             "TxPower": 34})],
        [vss_profile(1, SSID, "wpa_psk", WpaMixedMode="wpa2", Key1=PASSPHRASE,
                     RSNUnicastCipher=["cipher_aes"], Total=40, SoftTotal=30),
         vss_profile(2, "guest", "none", Total=100, SoftTotal=100),
         vss_profile(3, "lobby", "owe_transition", WpaMixedMode="wpa2andwpa3", PMF="required",
                     RSNUnicastCipher=["cipher_aes"], Total=20, SoftTotal=20),
         vss_profile(4, "corp", "wpa", WpaMixedMode="wpa2", RSNUnicastCipher=["cipher_aes"],
                     VlanId=20)],
        [d.row_text("wlcVSSTable", (i,), {"ProfIndex": i, "wlanIfIndex": radio})
         for i, radio in ((1, 1), (2, 2), (3, 2), (4, 1))],
    ]


class ConfigTest(unittest.TestCase):
    """One plover per case against a fresh controller; the configuration
    daemon is shared, and each case starts from what the last one left."""

    def configure(self, requests):
        """Paths beside and stale owned paths in place, then the join with
        these Korvan Config Requests up to RUN: the Change State Event
        Request answered, then the first Echo Request (the configuration
        handed over before it is committed).  The reports to the controller
        come back as "level:text"."""
        for command in ["set monitor interfaces ethernet eth0 status up"] + \
                ["add config " + path for path in BESIDE + STALE]:
            self.assertEqual(cfgd(command), "ok\n", command)
        self.before = outside_owned(cfgd("dump config"))
        self.ctl = wlan_controller.Controller(e2e.AC, key_file=e2e.KEY_FILE)
        self.ctl.config_requests = requests(self.ctl.dictionary)
        self.ctl.start()
        self.addCleanup(self.ctl.stop)
        self.plover = e2e.Plover()
        self.addCleanup(self.stop_plover)
        change = self.ctl.expect(11, 0, WAIT)
        answered = self.ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 12,
                                     WAIT, change["n"])
        self.ctl.expect(13, answered["n"], WAIT)
        # Element: level, text length, text.
        return ["%d:%s" % (v[0], v[2:].decode("latin-1"))
                for e in self.ctl.entries(279) for _, v in e.get("elements", [])]

    def stop_plover(self):
        status, log = self.plover.stop()
        self.assertEqual(status, 0, log)
        self.assertNotIn("Sanitizer", log)
        self.assertNotIn("runtime error", log)

    def assertOnlyOwnedChanged(self):
        dump = cfgd("dump config")
        self.assertEqual(outside_owned(dump), self.before)
        for path in STALE:
            self.assertNotIn(path + "\n", dump)

    def test_full_configuration_reads_back_as_discovery_expects(self):
        self.assertEqual(self.configure(rows), [])

        radios, ifaces = readback()
        want_radios = {
            "wifi0": {"disable": "0", "band": "1", "mode": "7", "channel": "6", "bandwidth": "1",
                      "tx-power": "10"},
            "wifi1": {"disable": "0", "band": "2", "mode": "28", "channel": "36", "bandwidth": "3",
                      "tx-power": "17"},
        }
        self.assertEqual(sorted(radios), sorted(want_radios))
        for name, want in want_radios.items():
            with self.subTest(radio=name):
                self.assertEqual({k: radios[name][k] for k in want}, want)

        # Every interface: phy, SSID (at most 31 bytes), key management,
        # DTIM and hard limit byte-exact, and enabled.
        none = "-"
        want_ifaces = {
            "wlan0": {"phy": "wifi0", "ssid": hexed(SSID), "akm": AKM_PSK, "dtim": 2, "hard-limit": 40,
                      "soft-limit": 30, "passphrase": hexed(PASSPHRASE), "bridge": hexed("br0")},
            "wlan1": {"phy": "wifi1", "ssid": hexed("guest"), "akm": AKM_NONE, "dtim": 3,
                      "hard-limit": 100, "passphrase": none},
            "wlan2": {"phy": "wifi1", "ssid": hexed("lobby-OWE"), "akm": AKM_OWE, "dtim": 3,
                      "hard-limit": 20, "transition": hexed("wlan18"), "hidden": 1},
            "wlan18": {"phy": "wifi1", "ssid": hexed("lobby"), "akm": AKM_NONE, "dtim": 3,
                       "hard-limit": 20, "transition": hexed("wlan2"), "hidden": 0},
            "wlan3": {"phy": "wifi0", "ssid": hexed("corp"), "akm": AKM_DOT1X, "dtim": 2,
                      "hard-limit": 64, "radius-server": hexed(RADIUS_SERVER), "radius-port": 1812,
                      "radius-secret": hexed(RADIUS_SECRET), "bridge": hexed("br20")},
        }
        self.assertEqual(sorted(ifaces), sorted(want_ifaces))
        for name, want in want_ifaces.items():
            with self.subTest(interface=name):
                got = ifaces[name]
                self.assertEqual({k: got[k] for k in want}, {k: str(v) for k, v in want.items()})
                self.assertEqual(got["disable"], "0")
                self.assertLessEqual(len(bytes.fromhex(got["ssid"])), 31)

        self.assertOnlyOwnedChanged()

    def test_refused_passphrase_leaves_the_interface_disabled_never_open(self):
        def requests(d):
            return [[d.row_text("wlcAC", (), {"LedMode": "normal"}),
                     d.row_text("wlcSecProfileTable", (1,), {"AdminCommunity": "adm1n-pw"}),
                     d.row_text("wlcWlanIfProfileTable", (1,), {"Band": "band24GHz", "Country": "DE"}),
                     d.row_text("wlcWlanIfTable", (1,), {"ProfIndex": 1, "RadioIndexWTP": 7000000,
                                                         "Channel": 11, "TxPower": 20})],
                    [d.row_text("wlcVSSProfileTable", (1,), {
                        "Id": SSID, "Security": "wpa_psk", "WpaMixedMode": "wpa2", "Key1": "7 chars",
                        "RSNUnicastCipher": ["cipher_aes"]}),
                     d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1})]]

        self.assertEqual(self.configure(requests), [
            "3:Configuration: Pre-shared key must be 8 to 63 printable characters or 64 hexadecimal digits",
            "3:Configuration: Interface wlan0 has been disabled"])
        radios, ifaces = readback()
        self.assertEqual((radios["wifi0"]["disable"], radios["wifi0"]["channel"]), ("0", "11"))
        self.assertEqual(sorted(ifaces), ["wlan0"])
        got = ifaces["wlan0"]
        self.assertEqual({k: got[k] for k in ("phy", "ssid", "disable", "akm", "passphrase", "framework")},
                         {"phy": "wifi0", "ssid": hexed(SSID), "disable": "1", "akm": str(AKM_NONE),
                          "passphrase": "-", "framework": "0"})
        self.assertOnlyOwnedChanged()


if __name__ == "__main__":
    if os.geteuid() != 0 or not e2e.PLOVER or not READBACK:
        print("usage (as root, in a private mount namespace): %s PLOVER CFGD READBACK" % sys.argv[0])
        sys.exit(2)
    unittest.main(verbosity=2)
