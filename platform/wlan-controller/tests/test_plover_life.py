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
import random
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


def wait_for_run(ctl):
    """A started plover reaches RUN: the Change State Event Request
    answered, then its first Echo Request (returned)."""
    change = ctl.expect(11, 0, WAIT)
    answered = ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 12, WAIT, change["n"])
    return ctl.expect(13, answered["n"], WAIT)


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
        """Start plover and wait for RUN (its first Echo Request)."""
        self.start()
        return wait_for_run(self.ctl)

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


# ---- departures (the departure benchmark drives them too) --------------------------

IFACE = "interfaces wlan wlan0 "
# The daemon's timers end on its 1-s tick.
TICK = 1.0
# Request numbers: one byte.
NUMBERS = 256


def set_monitor(line, verb="set"):
    reply = cfgd("%s monitor %s" % (verb, line))
    if reply != "ok\n":
        raise AssertionError("%s monitor %s: %r" % (verb, line, reply))


def prepare_stations(ctl):
    """Before plover starts: the interface that the stations join, and the
    controller's configuration of its service."""
    d = ctl.dictionary
    for line in (IFACE + "status up", IFACE + "mac-address 02:00:00:aa:00:01"):
        set_monitor(line)
    ctl.config_requests = [[
        d.row_text("wlcVSSProfileTable", (1,), {"Security": "none"}),
        d.row_text("wlcVSSTable", (1,), {"ProfIndex": 1, "wlanIfIndex": 1}),
    ]]


def station_macs(count):
    return ["02:00:00:ad:%02x:%02x" % (i >> 8, i & 0xFF) for i in range(count)]


def station_rows(ctl):
    return len(ctl.statistics_rows("wlcStationTable"))


def arrive(ctl, macs):
    """The stations show in the monitoring tree and the controller learns
    their rows (the rows, then their values).  Returns the journal's length
    before the statistics rounds."""
    for m in macs:
        set_monitor("%sstations %s uptime 1" % (IFACE, m))
    mark = last = len(ctl.journal)
    for _ in range(2):
        ctl.request_statistics()
        last = ctl.expect(278, last, WAIT)["n"] + 1
    # Polled: a journal match that counts the rows at every entry
    # would hold the controller's lock for ever longer.
    eventually(lambda: station_rows(ctl) == len(macs), "the stations' rows")
    return mark


def leave(ctl):
    """Every station leaves (the monitoring tree, then a statistics round
    asked for).  Returns the journal's length before."""
    mark = len(ctl.journal)
    set_monitor(IFACE + "stations", "delete")
    ctl.request_statistics()
    return mark


def settle(ctl, mark, reboots):
    """Waits until the controller's station rows are empty, a reboot is
    recorded, or the access point has sent nothing for 10 s (three
    retransmission intervals)."""
    def quiet():
        last = ctl.entries()[-1]
        return last["n"] >= mark and time.monotonic() - last["time"] > 10
    eventually(lambda: station_rows(ctl) == 0 or reboots() or quiet(), "the departure", 120)


def max_retrans_lines(syslog):
    """The syslog lines of exhausted retransmissions."""
    return syslog.grep("MAX_RETRANS") + syslog.grep("Max retransmitions")


def is_deletion(e):
    """A station deletion that the controller took."""
    return e.get("dir") == "rx" and any(r["table"] == "wlcStationTable" and not r["values"]
                                        for r in e.get("rows", []))


def departure_end(ctl):
    """The controller's answer to the last station deletion it has taken
    (its journal entry): the departure ends there."""
    with ctl.cond:
        last = next(e for e in reversed(ctl.journal) if is_deletion(e))
    return ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 274
                        and e.get("seq") == last["seq"], WAIT, last["n"])


class FirstCopyLast:
    """The controller's side of a late answer to an earlier copy.  The first
    deletion's first copy (number s) goes unanswered by the controller (the
    test answers it when it chooses), its second copy is answered at once,
    every other deletion delay seconds late (the first window's worth at
    times spread evenly up to that, so that numbers free one by one rather
    than a window at a time: the second copy goes out as soon as its
    retransmission is due); the first deletion sent for the first time
    under s after that answer is lost.  delay is the controller's
    answer_delay for Korvan Config Requests that ask for an answer, lose
    its lose."""

    def __init__(self, delay):
        self.late = delay
        self.first = self.second = None
        self.answered = 0
        self.taken = set()  # the row texts of the deletions taken so far

    def lose(self, e):
        if e.get("type") != 273 or not e.get("k"):
            return False
        texts = tuple(e.get("row_texts", ()))
        if self.first is None:
            self.first = e
        elif self.second is None and texts == tuple(self.first["row_texts"]):
            self.second = e
        elif self.second is not None and e.get("seq") == self.first["seq"] and texts not in self.taken:
            return True
        self.taken.add(texts)
        return False

    def delay(self, e):
        if e is self.second:
            return 0
        self.answered += 1
        return self.late * min(1.0, self.answered / NUMBERS)


def first_copies_lost(rng, share, ctl=None):
    """A controller's lose_every that loses a share of the station
    deletions' first copies; with ctl (the controller), also every first
    copy that comes under a number while ctl's answer to an earlier request
    under it is still to be sent: an access point that handed the number
    out again too soon would take that answer for the lost copy's."""
    seen = set()

    def lose(e):
        if e.get("type") != 273 or not e.get("k") or tuple(e["row_texts"]) in seen:
            return False
        seen.add(tuple(e["row_texts"]))
        chosen = rng.random() < share
        return chosen or bool(ctl and ctl.answers_pending(273, e["seq"]))
    return lose


class DepartureTest(Life):
    """Many stations leave at once, so that every request number is in use
    and most deletions wait for one, while the controller answers late,
    loses a datagram, answers everything twice or answers a request's
    first copy after its second: each deletion reaches the controller and
    is acknowledged, Echo Requests go on, and the device is not reset; once
    the controller falls silent, it leaves RUN as the echo and
    retransmission timers say.  One plover serves every round (the
    stations come back between them); the silence ends its session."""

    def stations(self):
        return station_rows(self.ctl)

    def arrive(self, macs):
        return arrive(self.ctl, macs)

    def depart(self, lost_index):
        """All stations leave; the first copy of the deletion of the one at
        lost_index (its place in the controller's table) is lost on the
        way.  Waits as settle() does; answers the lost datagram's journal
        entry."""
        ctl, d = self.ctl, self.ctl.dictionary
        lost = sorted(ctl.statistics_rows("wlcStationTable"))[lost_index]

        def deletes_lost(e):
            return e.get("type") == 273 and any(
                not r["values"] and tuple(r["index"]) == lost
                for r in map(d.parse_row_text, e.get("row_texts", [])))
        ctl.lose = deletes_lost
        self.left = leave(ctl)
        settle(ctl, self.left, self.reboots)
        return ctl.wait_for(lambda e: e.get("dir") == "lost", 1, self.left)

    def assert_resent_and_acknowledged(self, lost):
        again = self.ctl.wait_for(lambda e: e.get("dir") == "rx" and e.get("type") == 273
                                  and e.get("row_texts") == lost["row_texts"], 1, lost["n"])
        self.ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 274
                          and e.get("seq") == again["seq"], WAIT, again["n"])

    def max_retrans(self):
        return max_retrans_lines(self.syslog)

    def assert_echoed_during(self, end):
        """An Echo Request reached the controller between the last
        departure's start and its end (a departure that kept every number
        in use longer than an echo interval)."""
        ctl = self.ctl
        echoes = [e for e in ctl.entries(13) if self.left <= e["n"] < end["n"]]
        self.assertTrue(echoes, "no Echo Request in the %.1f s from the departure to its end"
                        % (end["time"] - ctl.journal[self.left]["time"]))

    def assert_echoed_after(self, end):
        """An Echo Request reached the controller after a departure's end:
        within an echo interval of the one before, and another interval
        for a wait for a number and the daemon's tick."""
        limit = 2 * self.echo_interval
        echo = self.ctl.entry_by(lambda e: e.get("dir") == "rx" and e.get("type") == 13,
                                 end["time"] + limit, end["n"])
        self.assertIsNotNone(echo, "no Echo Request in the %d s after the departure's end" % limit)

    def assert_no_number_twice_in_a_row(self, mark):
        """No two requests in a row that reached the controller since mark
        carry one sequence number."""
        requests = [e for e in self.ctl.entries() if e["n"] >= mark and e.get("type", 0) % 2]
        twice = sum(1 for a, b in zip(requests, requests[1:]) if a["seq"] == b["seq"])
        self.assertEqual(twice, 0, "requests under the number of the one before them, of %d "
                         "(%d numbers in all)" % (len(requests), len({e["seq"] for e in requests})))

    def test_mass_departures(self):
        ctl, d = self.ctl, self.ctl.dictionary
        self.echo_interval = d.default("capwapBaseAcEchoInterval")
        retransmit = d.default("capwapBaseAcRetransmitInterval")
        self.syslog = Syslog(os.path.join(tempfile.mkdtemp(), "syslog"))
        self.addCleanup(self.syslog.stop)
        self.addCleanup(cfgd, "delete monitor interfaces wlan")
        prepare_stations(ctl)
        self.run_to_run()
        macs = station_macs(1500)

        # 1,500 deletions, every one answered 3.2 s late (past the
        # retransmission interval), the first copy of the first one sent
        # lost: its retransmissions come due while every number is held.
        self.arrive(macs)
        ctl.answer_delay = {(273, True): 3.2}
        lost = self.depart(0)
        self.assertEqual(self.reboots(), [])
        self.assertEqual(self.stations(), 0)
        self.assert_resent_and_acknowledged(lost)
        # The last deletions went out five answer delays after the first,
        # so an echo interval (and its tick) passed while none was free.
        end = departure_end(ctl)
        with self.subTest("Echo Requests during a departure"):
            self.assert_echoed_during(end)

        # 300 deletions answered at once and again 5 ms later, the first
        # copy of one lost: a duplicate acknowledges nothing.
        ctl.answer_delay = {}
        self.arrive(macs[:300])
        with self.subTest("Echo Requests after a departure answered late"):
            self.assert_echoed_after(end)
        ctl.duplicate = {(273, True): 0.005}
        lost = self.depart(290)  # among those that wait for a number
        self.assertEqual(self.reboots(), [])
        self.assertEqual(self.stations(), 0)
        self.assert_resent_and_acknowledged(lost)

        self.assertEqual(self.max_retrans(), [])
        self.assertEqual([wlan_controller.summary(e) for e in ctl.entries() if e["errors"]], [])
        end = departure_end(ctl)
        ctl.duplicate = {}

        # The statistics rounds after the departures, when every number has
        # been in use: each request goes under a number other than the one
        # before it (a controller may take a repeated number for a
        # retransmission and drop the request).
        mark = self.arrive(macs[:1400])
        with self.subTest("no two requests in a row carry one number"):
            self.assert_no_number_twice_in_a_row(mark)
        with self.subTest("Echo Requests after a departure answered twice"):
            self.assert_echoed_after(end)

        # 1,400 deletions, each answered up to 2.5 s late: numbers go out
        # again 2.5 s after they did (the first window's in turn), so that
        # deletions wait for one longer than an echo interval and its tick,
        # and every deletion is answered before its retransmission is due,
        # so that a freed number goes to a first copy.  The first deletion's
        # first copy (number s) is answered only after its second copy's
        # answer and after the next deletion that went out under s was
        # lost: that answer acknowledges only its own request.
        copies = FirstCopyLast(2.5)
        ctl.silent = {(273, True): 1}
        ctl.answer_delay = {(273, True): copies.delay}
        ctl.lose = copies.lose
        self.left = leave(ctl)
        second = ctl.wait_for(lambda e: e is copies.second, WAIT, self.left)
        answered = ctl.wait_for(lambda e: e.get("dir") == "tx" and e.get("type") == 274
                                and e.get("seq") == second["seq"], WAIT, second["n"])
        # The first copy is answered once the request that took its number
        # next is lost (a freed number goes out again after a guard of at
        # most 250 ms), or half an interval after the second copy's answer
        # when none took it (the numbers of a request's other copies stay
        # held for their answers an interval at least).
        ctl.entry_by(lambda e: e.get("dir") == "lost", answered["time"] + retransmit / 2, answered["n"])
        ctl.answer(copies.first)
        settle(ctl, self.left, self.reboots)
        lost = ctl.entry_by(lambda e: e.get("dir") == "lost", 0, self.left)
        ctl.lose = None
        with self.subTest("a late answer to an earlier copy acknowledges only its own request"):
            self.assertEqual(ctl.statistics_rows("wlcStationTable"), {})
            self.assertEqual(self.reboots(), [])
            self.assertEqual(self.max_retrans(), [])
            self.assertIsNotNone(lost, "no deletion went out under the first copy's number")
            self.assert_resent_and_acknowledged(lost)
        end = departure_end(ctl)
        with self.subTest("Echo Requests during a departure"):
            self.assert_echoed_during(end)

        # 600 deletions, every copy answered after a random 0.5-12 s, well
        # past two retransmission intervals; 5 % of the first copies lost,
        # and every first copy that comes under a number whose earlier
        # answer is still on its way. Each copy's number stays held while
        # its answer may still come, so that no late answer acknowledges a
        # deletion whose copies were lost.
        rng = random.Random(1)
        self.arrive(macs[:600])
        ctl.answer_delay = {(273, True): lambda e: rng.uniform(0.5, 12)}
        ctl.lose_every = first_copies_lost(rng, 0.05, ctl)
        self.left = leave(ctl)
        settle(ctl, self.left, self.reboots)
        ctl.lose_every = None
        with self.subTest("answers up to four intervals late"):
            self.assertEqual(ctl.statistics_rows("wlcStationTable"), {})
            self.assertEqual(self.reboots(), [])
            self.assertEqual(self.max_retrans(), [])
        eventually(lambda: not ctl.answers_pending(), "the late answers")
        ctl.answer_delay = {}

        # The controller falls silent once every deletion is answered: the
        # next Echo Request is due within an echo interval of its last
        # answer, then come its five retransmissions and the last one's
        # expiry, an interval each.  Besides: the tick that the echo
        # interval ends on, and 2 s because the tick is armed again after
        # each turn of the loop, so that on a busy machine the 29 ticks of
        # those timers come late by the loop's turns (and the reboot or
        # the line shows a moment after the last).
        ctl.lose_every = lambda e: True
        with ctl.cond:
            last = next(e for e in reversed(ctl.journal) if e.get("dir") == "tx")
        limit = (self.echo_interval + (d.default("capwapBaseAcMaxRetransmit") + 1) * retransmit
                 + TICK + 2)
        with self.subTest("the device leaves RUN once the controller is silent"):
            eventually(lambda: self.reboots() or self.max_retrans(),
                       "the device to leave RUN within %d s of the controller's last answer" % limit,
                       last["time"] + limit - time.monotonic())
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
