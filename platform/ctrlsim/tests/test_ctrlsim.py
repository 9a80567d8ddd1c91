#!/usr/bin/python3
"""The control-socket stand-in itself: global and per-VAP commands, replies
to the sender, the journal, and faults once and always."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ctrlsim  # noqa: E402

HAPD = "/var/run/hostapd/"
WPA = "/var/run/wpa_supplicant/"


class CtrlsimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = ctrlsim.Daemon()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        ctrlsim.set_faults("")
        ctrlsim.clear_journal()

    def test_wps_and_configuration(self):
        send = ctrlsim.send
        self.assertEqual("OK", send(HAPD + "global", "ADD wlan6 /var/run/hostapd atheros"))
        rows = [("WPS_CHECK_PIN 12345670", "12345670"), ("WPS_CHECK_PIN 12345678", "FAIL-CHECKSUM"),
                ("WPS_CHECK_PIN 1234", "1234"), ("WPS_CHECK_PIN 123", "FAIL-CHECKSUM"),
                ("WPS_PIN any 12345670 120", "12345670"), ("WPS_PIN any 12345678", "FAIL"),
                ("WPS_PBC", "OK"), ("WPS_CANCEL", "OK"), ("ATTACH", "OK"), ("DETACH", "OK")]
        for cmd, reply in rows:
            self.assertEqual(reply, send(HAPD + "wlan6", cmd), cmd)
        self.assertEqual("bssid=02:00:00:00:00:01\nssid=\nwps_state=disabled\nwpa=0",
                         send(HAPD + "wlan6", "GET_CONFIG"))
        for cmd in ("SET ssid a b", "SET wps_state 2", "SET wpa 2", "SET wpa_key_mgmt WPA-PSK ",
                    "SET rsn_pairwise  CCMP"):
            send(HAPD + "wlan6", cmd)
        self.assertEqual("bssid=02:00:00:00:00:01\nssid=a b\nwps_state=configured\nwpa=2\n"
                         "key_mgmt=WPA-PSK\nrsn_pairwise_cipher=CCMP", send(HAPD + "wlan6", "GET_CONFIG"))
        self.assertEqual("OK", send(HAPD + "global", "REMOVE wlan6"))

    def test_hostapd_bss_lifecycle(self):
        send = ctrlsim.send
        self.assertEqual("FAIL", send(HAPD + "global", "REMOVE wlan5"))
        self.assertEqual("OK", send(HAPD + "global", "ADD wlan5 /var/run/hostapd atheros"))
        self.assertEqual("FAIL", send(HAPD + "global", "ADD wlan5 /var/run/hostapd atheros"))
        self.assertEqual("FAIL", send(HAPD + "global", "ADD ../x /var/run/hostapd atheros"))
        self.assertEqual("state=ENABLED", send(HAPD + "wlan5", "STATUS"))
        self.assertEqual("OK", send(HAPD + "wlan5", "DISABLE"))
        self.assertEqual("state=DISABLED", send(HAPD + "wlan5", "STATUS"))
        self.assertEqual("OK", send(HAPD + "wlan5", "SET ssid a b"))
        self.assertEqual("UNKNOWN COMMAND", send(HAPD + "wlan5", "BOGUS"))
        self.assertEqual("OK", send(HAPD + "global", "REMOVE wlan5"))
        self.assertFalse(os.path.exists(HAPD + "wlan5"))
        texts = [(os.path.basename(s), t) for s, _, t in ctrlsim.journal()]
        self.assertEqual(("wlan5", "SET ssid a b"), texts[7])
        self.assertTrue(all(sender.startswith("/tmp/ctrlsim-client-") for _, sender, _ in ctrlsim.journal()))

    def test_an_access_point_runs_in_the_driver(self):
        send = ctrlsim.send
        ctrlsim.simwifi.reset("radio wifi0 mac 00:03:7f:00:00:10\n"
                              "vap wlan3 radio wifi0 state 0 opmode 3 ssid a\\x20b\n"
                              "vap wlan4 radio wifi0 opmode 3\n")

        def vaps():
            with open(ctrlsim.simwifi.STATE) as f:
                return [l for l in f.read().splitlines() if l.startswith("vap ")]
        rows = [(HAPD + "global", "ADD wlan3 /var/run/hostapd atheros", "state 2 opmode 3 ssid a\\x20b"),
                (HAPD + "wlan3", "DISABLE", "state 0 opmode 3 ssid a\\x20b"),
                (HAPD + "wlan3", "ENABLE", "state 2 opmode 3 ssid a\\x20b"),
                (HAPD + "global", "REMOVE wlan3", "state 0 opmode 3 ssid a\\x20b")]
        for path, cmd, line in rows:
            self.assertEqual("OK", send(path, cmd), cmd)
            self.assertEqual(["vap wlan3 radio wifi0 " + line, "vap wlan4 radio wifi0 opmode 3"], vaps(), cmd)
        # A VAP without a state gets one; one the driver does not have is not made.
        self.assertEqual("OK", send(HAPD + "global", "ADD wlan4 /var/run/hostapd atheros"))
        self.assertEqual("OK", send(HAPD + "global", "ADD wlan9 /var/run/hostapd atheros"))
        self.assertEqual(["vap wlan3 radio wifi0 state 0 opmode 3 ssid a\\x20b",
                          "vap wlan4 radio wifi0 opmode 3 state 2"], vaps())
        for name in ("wlan4", "wlan9"):
            send(HAPD + "global", "REMOVE " + name)

    def test_supplicant_interfaces(self):
        send = ctrlsim.send
        self.assertEqual("OK", send(WPA + "global", "INTERFACE_ADD sta5\t/tmp/c\tathr"))
        self.assertEqual("0", send(WPA + "sta5", "ADD_NETWORK"))
        self.assertEqual("OK", send(WPA + "sta5", "SET_NETWORK 0 ssid \"x\""))
        self.assertEqual("OK", send(WPA + "global", "INTERFACE_REMOVE sta5"))
        self.assertEqual("FAIL", send(WPA + "global", "INTERFACE_REMOVE sta5"))
        self.assertIn("\\x09", ctrlsim.journal()[0][2])

    def test_faults(self):
        send = ctrlsim.send
        ctrlsim.set_faults("PING\treply\tPANG\tonce\nSTATUS\tfail\n")
        self.assertEqual("PANG", send(HAPD + "global", "PING"))
        self.assertEqual("PONG", send(HAPD + "global", "PING"))
        self.assertEqual("FAIL", send(HAPD + "global", "STATUS"))
        self.assertEqual("FAIL", send(HAPD + "global", "STATUS"))
        ctrlsim.set_faults("PING\tnoreply\tonce\n")
        with self.assertRaises(socket.timeout):
            send(HAPD + "global", "PING", timeout=0.3)
        self.assertEqual("PONG", send(HAPD + "global", "PING"))
        # A delayed reply still comes, and others are answered meanwhile.
        ctrlsim.set_faults("PING\tdelay\t300\tonce\n")
        self.assertEqual("PONG", send(HAPD + "global", "PING"))


if __name__ == "__main__":
    unittest.main()
