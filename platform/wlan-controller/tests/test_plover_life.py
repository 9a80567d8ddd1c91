#!/usr/bin/python3
"""plover's whole life against the stand-in controller, end to end: the
configuration thread's hand-over up to RUN, echoes both ways, loss of the
controller, reset, firmware update, configuration control, refusals and a
restart of the configuration daemon, and a failing reboot script.

Same setting as test_plover_e2e.py (whose namespaces, seed and helpers it
uses): argv[1] is the plover binary, argv[2] cfgd's, then the names of the
test classes to run.  The platform's scripts are the recording stand-ins.
"""

import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import test_plover_e2e as e2e  # noqa: E402  (takes argv[1] and argv[2])
import platform_scripts  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "device"))
from act2 import Syslog  # noqa: E402
import wlan_controller  # noqa: E402

WAIT = e2e.WAIT
IMAGE = "/opt/tolmar/sbin/arix-file-operation.py"


def setUpModule():
    e2e.setUpModule()
    platform_scripts.install()


def tearDownModule():
    e2e.tearDownModule()


def cfgd(command):
    return e2e.cfgd.control(command)


def eventually(cond, what, timeout=WAIT):
    """Waits for a condition outside the controller (the configuration
    daemon, the recorded scripts)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = cond()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def restart_configuration_daemon():
    """Stops the shared configuration daemon and starts it again from the
    seed, as after a crash: every session and working copy is gone."""
    e2e.cfgd.stop()
    seed = os.path.join(tempfile.mkdtemp(), "seed")
    with open(seed, "w") as f:
        f.write(e2e.SEED)
    e2e.cfgd = e2e.cfgdctl.Daemon(e2e.CFGD, ["--seed", seed])


class Life(unittest.TestCase):
    """One plover per case against a fresh controller; the configuration
    daemon is shared and each case restores what it changes."""

    def setUp(self):
        for name in ("tolmar-reboot", "sudo", "arix-file-operation"):
            platform_scripts.forget(name)
        cfgd("delete config service kyt")
        cfgd("delete monitor system management")
        self.ctl = wlan_controller.Controller(e2e.AC, key_file=e2e.KEY_FILE)
        self.ctl.config_requests = [[]]  # one empty Korvan Config Request, final
        self.ctl.start()
        self.addCleanup(self.ctl.stop)
        self.plover = None

    def start(self):
        self.plover = e2e.Plover()
        self.stopped = None
        self.addCleanup(self.stop_plover)

    def stop_plover(self):
        """Stops plover once and checks its end: status 0, no sanitizer
        report."""
        if self.stopped is None:
            self.stopped = self.plover.stop()
            status, log = self.stopped
            self.assertEqual(status, 0, log)
            self.assertNotIn("Sanitizer", log)
            self.assertNotIn("runtime error", log)
        return self.stopped

    def expect(self, msg_type, start=0, direction="rx"):
        return self.ctl.expect(msg_type, start, WAIT, direction)

    def run_to_run(self):
        """Start plover and wait for RUN: the Change State Event Request
        answered, then its first Echo Request."""
        self.start()
        change = self.expect(11)
        answered = self.ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 12,
                                     WAIT, change["n"])
        return self.expect(13, answered["n"])

    def table(self, name):
        """A table listing, or "" while the command socket is not up yet."""
        try:
            return self.plover.table(name)
        except OSError:
            return ""

    def reboots(self):
        return platform_scripts.calls("tolmar-reboot")

    def send_rows(self, *rows):
        d = self.ctl.dictionary
        seq = self.ctl.send_config([d.row_text(*r) for r in rows], ask=True)
        return self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 274
                                 and e.get("seq") == seq, WAIT)

    def maintenance_states(self, index):
        """The states the access point reported for a maintenance row."""
        states = []
        for e in self.ctl.entries(273):
            for row in e.get("rows", []):
                if row["table"] == "wlcWTPMaintenanceTable" and row["index"] == [index]:
                    states.append(row["values"].get("State"))
        # The row carries numbers; named here for the reader.
        d = self.ctl.dictionary
        names = {d.number("wlcWTPMaintenanceTable", "State", n): n
                 for n in ("running", "finished", "error", "stopped", "rebooting")}
        return [names.get(s, s) for s in states]

    def wait_states(self, index, count):
        return eventually(lambda: len(self.maintenance_states(index)) >= count
                          and self.maintenance_states(index), "maintenance row %d" % index)


class LifeTest(Life):
    def test_configures_runs_echoes_and_obeys_a_reset(self):
        # The first Change State Event Request stays unanswered: the
        # finished configuration raises it once, only its retransmission
        # follows.
        self.ctl.silent = {11: 1}
        echo = self.run_to_run()
        changes = self.ctl.entries(11)
        self.assertEqual(len(changes), 2)
        self.assertEqual(changes[1]["seq"], (changes[0]["seq"] + 1) % 256)
        self.assertIn("service kyt disable\n", cfgd("dump config"))
        self.assertIn("system management platform wtp\n", cfgd("dump monitor"))
        listing = self.plover.table("_wlcWlanHWTable")
        self.assertEqual(listing.count("ATH10k/WLAN"), 2)
        self.assertIn("40,20,10", listing)

        # Echo both ways.
        reply = self.expect(14, echo["n"], "tx")
        seq = self.ctl.send(13, b"", k_flag=True)
        back = self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 14
                                 and e.get("seq") == seq, WAIT, reply["n"])
        self.assertEqual(back["errors"], [])

        # A client radio scans on a change; an access-point radio whose
        # channel goes back to automatic is reallocated.
        self.send_rows(("wlcWlanIfProfileTable", (1,), {"Type": "client"}),
                       ("wlcWlanIfProfileTable", (2,), {"Type": "accessPoint"}),
                       ("wlcWlanIfTable", (1,), {"ProfIndex": 1, "RadioIndexWTP": 7000000}),
                       ("wlcWlanIfTable", (2,), {"ProfIndex": 2, "RadioIndexWTP": 8000000,
                                                 "Channel": 36, "AutoSelectedChannel": 40}))
        self.send_rows(("wlcWlanIfTable", (1,), {"TxPower": 50}),
                       ("wlcWlanIfTable", (2,), {"Channel": -1, "AutoSelectedChannel": 0}))
        calls = eventually(lambda: "channel-reallocation" in cfgd("opcalls") and cfgd("opcalls"),
                           "the operational commands")
        self.assertIn("controllers wlan wifi0 start-scan\n", calls)
        self.assertIn("controllers wlan wifi1 channel-reallocation\n", calls)

        # A Reset Request reboots once; the second is answered, no more.
        self.ctl.send(17, b"", k_flag=True)
        first = self.expect(18, direction="rx")
        eventually(self.reboots, "the reboot")
        self.ctl.send(17, b"", k_flag=True)
        self.expect(18, first["n"] + 1)
        self.assertEqual(self.reboots(), [["--action", "reboot", "--now", "--reason", "7"]])

    def test_firmware_update(self):
        self.run_to_run()
        weird = "tftp:10.89.19.1/fw;$(reboot)&`id`|x>y*"
        cases = [
            # (index, URL, script status, URL given to the script, final state)
            (1, weird, 0, "tftp://10.89.19.1/fw;$(reboot)&`id`|x>y*", "rebooting"),
            (2, "http:", 9, "default-url", "stopped"),
            (3, "https://user:secret@10.89.19.1/img", 1, "https://user:secret@10.89.19.1/img", "error"),
        ]
        for index, url, status, given, final in cases:
            with self.subTest(url=url):
                platform_scripts.answer("arix-file-operation", status=status)
                self.send_rows(("wlcWTPMaintenanceTable", (index,),
                                {"Command": "software", "State": "start", "URL": url}))
                states = self.wait_states(index, 2)
                self.assertEqual(states, ["running", final])
                self.assertEqual(platform_scripts.calls("sudo")[-1],
                                 [IMAGE, "add-image", "force", given])
                self.assertEqual(platform_scripts.calls("arix-file-operation")[-1],
                                 ["add-image", "force", given])
        updates = len(platform_scripts.calls("sudo"))
        for index, url in ((4, "-rf"), (5, "ftp://host/a b")):
            with self.subTest(url=url):
                self.send_rows(("wlcWTPMaintenanceTable", (index,),
                                {"Command": "software", "State": "start", "URL": url}))
                self.assertEqual(self.wait_states(index, 1), ["error"])
        self.assertEqual(len(platform_scripts.calls("sudo")), updates)

        # A reset asked for while an update runs waits for its end.
        platform_scripts.answer("arix-file-operation", delay=2.0)
        self.send_rows(("wlcWTPMaintenanceTable", (7,),
                        {"Command": "software", "State": "start", "URL": "tftp://10.89.19.1/b"}))
        self.wait_states(7, 1)
        self.ctl.send(17, b"", k_flag=True)
        self.expect(18)
        self.assertEqual(self.reboots(), [])
        eventually(self.reboots, "the postponed reboot")
        self.assertEqual(len(platform_scripts.calls("sudo")), updates + 1)
        self.assertEqual(self.reboots(), [["--action", "reboot", "--now", "--reason", "6"]])

    def test_refused_set_is_reported_and_control_dropped_without_the_service(self):
        cfgd("fault refuse setPaths")
        self.run_to_run()
        # The translation's own findings (no administrator password here)
        # may be reported first; the refusal must follow.
        refused = b"Cannot add paths because 'refused'"
        info = self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 279 and refused in
                                 b"".join(v for _, v in e.get("elements", [])), WAIT)
        self.assertIn(refused, b"".join(v for _, v in info["elements"]))
        self.assertNotIn("service kyt", cfgd("dump config"))
        journal = cfgd("journal").split("\n")
        sid = str(self.plover.proc.pid)
        self.assertNotIn(sid + " 11", journal)  # no commit
        self.assertIn(sid + " 12", journal)  # discarded
        # Without "service wtp" the daemon gives control back at its end.
        cfgd("delete config service wtp")
        try:
            self.assertIn("system management platform wtp\n", cfgd("dump monitor"))
            self.stop_plover()
            self.assertNotIn("management platform", cfgd("dump monitor"))
        finally:
            cfgd("set config service wtp controller-address " + e2e.AC)


class FaultTest(Life):
    def test_silent_controller_reboots_after_six_echo_requests(self):
        self.ctl.silent = {13: -1}
        first = self.run_to_run()
        reboot = eventually(self.reboots, "the reboot")
        self.assertEqual(reboot, [["--action", "reboot", "--now", "--reason", "7"]])
        echoes = [e for e in self.ctl.entries(13) if e["n"] >= first["n"]]
        self.assertEqual(len(echoes), 6)
        self.assertEqual(self.ctl.entries(1)[-1]["n"] < first["n"], True)  # no rediscovery

    def test_every_copy_answered_late_acknowledges_its_request_once(self):
        """A busy controller answers every copy of each row the access point
        sends a little later than the next copy goes out: the first answer
        acknowledges the row, the device is not reset, and the controller's
        record of the stations ends right."""
        ctl, d = self.ctl, self.ctl.dictionary
        iface = "interfaces wlan wlan0 "
        macs = ["02:00:00:ac:00:%02x" % i for i in range(20)]
        self.addCleanup(cfgd, "delete monitor interfaces wlan")
        for line in [iface + "status up", iface + "mac-address 02:00:00:aa:00:01"] + [
                iface + "stations %s uptime 1" % m for m in macs]:
            self.assertEqual(cfgd("set monitor " + line), "ok\n", line)
        ctl.config_requests = [[
            d.row_text("wlcVSSProfileTable", (1,), {"Security": "none"}),
            d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
        ]]
        # A request whose second copy goes unacknowledged resets the device
        # 6 s after its first.
        ctl.config_status_elements = ctl.default_config_status_elements(max_retransmit=1)
        last = self.run_to_run()

        def stations():
            return len(ctl.statistics_rows("wlcStationTable"))

        for _ in range(2):  # the rows, then their values
            ctl.request_statistics()
            last = self.expect(278, last["n"] + 1)
        ctl.wait_for(lambda e: stations() == len(macs), WAIT, last["n"])
        # The retransmission interval is 3 s, and the access point's timers
        # run on a 1 s tick: each next copy goes out 3 to 4 s after the one
        # before.
        delay = 4.2
        ctl.answer_delay = {(273, True): delay}
        mark = len(ctl.journal)
        self.assertEqual(cfgd("delete monitor " + iface + "stations"), "ok\n")
        ctl.request_statistics()

        def requests():
            return [e for e in ctl.entries(273) if e["n"] >= mark and e["k"]]

        def answers():
            return [e for e in ctl.entries(274, "tx") if e["n"] >= mark]

        def unanswered():
            seqs = {e["seq"] for e in answers()}
            return [e for e in requests() if e["seq"] not in seqs]

        # Every copy answered: past the time a reset would have come.
        ctl.wait_for(lambda e: stations() == 0 and requests() and not unanswered(), WAIT, mark)
        seq = ctl.send(13, b"", k_flag=True)
        eventually(lambda: self.reboots() or [e for e in ctl.entries(14) if e["seq"] == seq],
                   "the echo or a reboot")
        self.assertEqual(self.reboots(), [])
        self.assertEqual(stations(), 0)
        copies = {}
        for e in requests():
            copies.setdefault(tuple(e["row_texts"]), []).append(e)
        deleted = {tuple(r["index"]) for sent in copies.values() for r in sent[0].get("rows", [])
                   if r["table"] == "wlcStationTable" and not r["values"]}
        self.assertEqual(len(deleted), len(macs))
        answered = {e["seq"]: e for e in answers()}
        for texts, sent in copies.items():
            self.assertEqual(len(sent), 2, texts)
            for e in sent:
                self.assertGreaterEqual(answered[e["seq"]]["time"] - e["time"], delay)
            # The second copy went out before the answer to the first.
            self.assertLess(sent[1]["time"], answered[sent[0]["seq"]]["time"], texts)
        self.assertEqual([wlan_controller.summary(e) for e in ctl.entries() if e["errors"]], [])

    def test_lost_controller_with_a_lifetime_rediscovers_then_reboots(self):
        d = self.ctl.dictionary
        # LOSTAC looks for the controller every echo interval (2 s here);
        # its answer ends in a reboot long before the lifetime runs out.
        self.ctl.config_requests = [[d.row_text("wlcAC", (), {"LostACLifetime": 60}),
                                     d.row_text("capwapBaseParameters", (), {"AcEchoInterval": 2})]]
        self.ctl.silent = {13: -1}
        first = self.run_to_run()
        eventually(self.reboots, "the reboot")
        self.assertEqual(len([e for e in self.ctl.entries(13) if e["n"] >= first["n"]]), 6)
        self.assertTrue([e for e in self.ctl.entries(1) if e["n"] > first["n"]])
        self.assertEqual(len(self.reboots()), 1)

    def test_control_held_by_the_management_client_blocks_the_join(self):
        cfgd("set monitor system management platform kyt")
        self.start()
        # The pass that learns the own address also decides on control:
        # once the address shows, that decision is made.
        eventually(lambda: e2e.AP in self.table("_wlcWTPInfoTable"), "the own address")
        self.assertEqual(self.ctl.entries(1), [])
        cfgd("delete monitor system management")
        self.expect(3)

    def grab_refused(self, fault):
        """Configuration control refused at the Korvan Init: back to IDLE,
        discovery again at the next database synchronisation, then the
        join."""
        self.ctl.auto_korvan_init = False
        self.start()
        answer = self.expect(2, direction="tx")
        cfgd(fault)
        init = self.ctl.send_korvan_init()
        sent = self.ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("seq") == init, WAIT)
        again = self.expect(1, sent["n"])
        answer = self.expect(2, again["n"], "tx")
        self.assertEqual(self.ctl.entries(3), [])
        self.ctl.send_korvan_init()
        self.expect(3, answer["n"])

    def test_refused_grab_goes_back_to_idle(self):
        self.grab_refused("fault refuse setMonitor")

    def test_unconfirmed_grab_goes_back_to_idle(self):
        self.grab_refused("fault nosuccess")


class DepartureTest(Life):
    """Many stations leave at once, so that every request number is in use
    and most deletions wait for one, while the controller answers late,
    loses a datagram or answers everything twice: each deletion reaches the
    controller and is acknowledged, and the device is not reset.  One
    plover serves both rounds (the stations come back between them)."""

    IFACE = "interfaces wlan wlan0 "

    def stations(self):
        return len(self.ctl.statistics_rows("wlcStationTable"))

    def arrive(self, macs):
        """The stations show in the monitoring tree and the controller
        learns their rows (the rows, then their values)."""
        for m in macs:
            self.assertEqual(cfgd("set monitor %sstations %s uptime 1" % (self.IFACE, m)), "ok\n", m)
        last = len(self.ctl.journal)
        for _ in range(2):
            self.ctl.request_statistics()
            last = self.expect(278, last)["n"] + 1
        # Polled: a journal match that counts the rows at every entry
        # would hold the controller's lock for ever longer.
        eventually(lambda: self.stations() == len(macs), "the stations' rows")

    def depart(self, lost_index):
        """All stations leave; the first copy of the deletion of the one at
        lost_index (its place in the controller's table) is lost on the
        way.  Waits until the controller's rows are empty, a reboot is
        recorded, or the access point has sent nothing for 10 s (three
        retransmission intervals); answers the lost datagram's journal
        entry."""
        ctl, d = self.ctl, self.ctl.dictionary
        lost = sorted(ctl.statistics_rows("wlcStationTable"))[lost_index]

        def deletes_lost(e):
            return e.get("type") == 273 and any(
                not r["values"] and tuple(r["index"]) == lost
                for r in map(d.parse_row_text, e.get("row_texts", [])))
        ctl.lose = deletes_lost
        mark = len(ctl.journal)
        self.assertEqual(cfgd("delete monitor " + self.IFACE + "stations"), "ok\n")
        ctl.request_statistics()

        def quiet():
            last = ctl.entries()[-1]
            return last["n"] >= mark and time.monotonic() - last["time"] > 10
        eventually(lambda: self.stations() == 0 or self.reboots() or quiet(),
                   "the departure", 120)
        return ctl.wait_for(lambda e: e.get("dir") == "lost", 1, mark)

    def assert_resent_and_acknowledged(self, lost):
        again = self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 273
                                  and e.get("row_texts") == lost["row_texts"], 1, lost["n"])
        self.ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 274
                          and e.get("seq") == again["seq"], WAIT, again["n"])

    def max_retrans(self):
        """The syslog lines of exhausted retransmissions."""
        return self.syslog.grep("MAX_RETRANS") + self.syslog.grep("Max retransmitions")

    def test_mass_departures_answered_late_or_twice(self):
        ctl, d = self.ctl, self.ctl.dictionary
        self.syslog = Syslog(os.path.join(tempfile.mkdtemp(), "syslog"))
        self.addCleanup(self.syslog.stop)
        self.addCleanup(cfgd, "delete monitor interfaces wlan")
        for line in (self.IFACE + "status up", self.IFACE + "mac-address 02:00:00:aa:00:01"):
            self.assertEqual(cfgd("set monitor " + line), "ok\n", line)
        ctl.config_requests = [[
            d.row_text("wlcVSSProfileTable", (1,), {"Security": "none"}),
            d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
        ]]
        self.run_to_run()
        macs = ["02:00:00:ad:%02x:%02x" % (i >> 8, i & 0xFF) for i in range(1500)]

        # 1,500 deletions, every one answered 3.2 s late (past the
        # retransmission interval), the first copy of the first one sent
        # lost: its retransmissions come due while every number is held.
        self.arrive(macs)
        ctl.answer_delay = {(273, True): 3.2}
        lost = self.depart(0)
        self.assertEqual(self.reboots(), [])
        self.assertEqual(self.stations(), 0)
        self.assert_resent_and_acknowledged(lost)

        # 300 deletions answered at once and again 5 ms later, the first
        # copy of one lost: a duplicate acknowledges nothing.
        ctl.answer_delay = {}
        self.arrive(macs[:300])
        ctl.duplicate = {(273, True): 0.005}
        lost = self.depart(290)  # among those that wait for a number
        self.assertEqual(self.reboots(), [])
        self.assertEqual(self.stations(), 0)
        self.assert_resent_and_acknowledged(lost)

        self.assertEqual(self.max_retrans(), [])
        self.assertEqual([wlan_controller.summary(e) for e in ctl.entries() if e["errors"]], [])


class PlatformFaultTest(Life):
    """The configuration daemon and the reboot script failing under plover."""

    def test_failed_reboot_script_allows_the_next_reset_request(self):
        platform_scripts.answer("tolmar-reboot", status=1)
        self.run_to_run()
        self.ctl.send(17, b"", k_flag=True)
        first = self.expect(18, direction="rx")
        eventually(self.reboots, "the reboot")
        self.ctl.send(17, b"", k_flag=True)
        self.expect(18, first["n"] + 1)
        eventually(lambda: len(self.reboots()) == 2, "the second reboot")

    def test_configuration_daemon_restart_is_survived(self):
        self.run_to_run()
        pid = str(self.plover.proc.pid)
        restart_configuration_daemon()
        self.assertNotIn("service kyt", cfgd("dump config"))
        # A row changed afterwards makes a configuration run that is
        # committed through the configuration thread's new session.
        self.send_rows(("wlcLocalServicesProfileTable", (1,), {"Port": 8080}))
        eventually(lambda: "service kyt disable\n" in cfgd("dump config"), "the commit")
        # The main loop's synchronisations since the restart lose nothing:
        # the first renews the session and reads through it, the next asks
        # the new daemon whether the session changed (as the configuration
        # thread did once for its one task).
        eventually(lambda: cfgd("journal").split("\n").count(pid + " 51") >= 2,
                   "the synchronisations")
        self.assertEqual(self.reboots(), [])
        seq = self.ctl.send(13, b"", k_flag=True)
        self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 14
                          and e.get("seq") == seq, WAIT)
        self.assertEqual(self.reboots(), [])


if __name__ == "__main__":
    if os.geteuid() != 0 or not e2e.PLOVER:
        print("usage (as root, in a private mount namespace): %s PLOVER CFGD [CLASS...]" % sys.argv[0])
        sys.exit(2)
    unittest.main(verbosity=2)
