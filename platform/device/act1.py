"""Act 1, the management server configures the device: kyt-client (role ap)
fetches an access-point profile from the stand-in management server, maps
and commits it; the platform starts the radio configuration program, which
applies it to the simulated driver and the hostapd stand-in; the radio
monitor publishes radios, VAPs and a station, and the client's reports carry
them back to the server.  Then a second profile changes one radio's channel:
only that change goes out besides what every run sends.

    act = Act1(dev)        dev: a started device.Device
    act.start()            server and client up, the first profile applied
    act.change_channel()   the second profile, its requests compared
    act.close()

Each step asserts its hand-over and prints one line; a failure raises
device.DeviceError with the failing component's log tail.
"""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "kyt-client", "tests", "e2e"))

from device import strip_level as strip  # noqa: E402  (also puts the stand-ins on the path)
import ctrlsim  # noqa: E402
import platform_tools  # noqa: E402
from cfgdctl import EMULATOR  # noqa: E402
import simwifi  # noqa: E402
from ap_profile import document  # noqa: E402
from kyt_env import PASS_PHRASE, KytEnv, write_provisioning  # noqa: E402
from xml.sax.saxutils import escape  # noqa: E402

STATION = "f0:de:f1:00:00:42"
POLL = 3
# What every run of the radio configuration program sends, whatever
# changed: the external-channel-manager setting per VAP (driver VAP
# parameter 311), hostapd's STATUS per access point; and the presence
# checks of the interfaces.
EVERY_RUN_PARAM = 311
SET_VAP_PARAM = 55
SET_CHANNEL = 27


def envelope(data):
    return '<?xml version="1.0"?><result><status>OK</status><data>%s</data></result>' % data


def profile_body(channel):
    """The access-point profile fixture with radio1's channel set."""
    text = document(PASS_PHRASE).replace("<channel>6</channel>", "<channel>%s</channel>" % channel)
    return envelope("<configuration><configuration>%s</configuration></configuration>" % escape(text))


def load_task(config_id):
    return envelope("<task><name>LOAD_CONFIGURATION</name><param>%s</param><param1>false</param1></task>"
                    % config_id)


def driver_requests(lines):
    """The journal's requests that change something (presence checks and
    reads left out), as (ifname, request, detail)."""
    out = []
    for line in lines:
        words = line.split()
        if words[:1] == ["pvt"]:
            out.append((words[1], int(words[2]), words[3] if len(words) > 3 else ""))
    return out


def vap_param(request):
    """(param, value) of a SET_VAP_PARAM request."""
    data = bytes.fromhex(request[2]) + bytes(8)
    return int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:8], "little", signed=True)


def every_run(request):
    return request[1] == SET_VAP_PARAM and vap_param(request)[0] == EVERY_RUN_PARAM


class Act1:
    def __init__(self, dev):
        self.dev = dev
        self.env = None
        self.client = None

    # -- helpers -------------------------------------------------------------

    def requests(self, path_part=""):
        return [r for r in self.env.requests() if path_part in r["path"]]

    def client_wait(self, pattern, after=0, timeout=120):
        try:
            return self.client.wait_for(pattern, after=after, timeout=timeout * (4 if EMULATOR else 1))
        except Exception as e:  # kyt_env.EnvError: the client's tail is in it
            self.dev.fail("kyt-client", str(e).splitlines()[0])

    def settle(self):
        """Waits until the client is CONNECTED after its latest restart: a
        task is taken in that state only (the first poll after a restart
        clears old tasks away)."""
        lines = self.client.lines()
        restarts = [i for i, l in enumerate(lines) if "kyt-client state machine (re)started" in l]
        self.client_wait(r"state changed from UPDATE to CONNECTED", after=restarts[-1] if restarts else 0)

    def load(self, config_id, channel):
        if self.client is not None:
            self.settle()
        # The document first: a poll between the two would otherwise fetch
        # the task and find no document.
        self.env.script(path="/api/configuration/%s/" % config_id, times=1, body=profile_body(channel))
        self.env.script(path="/api/task/all/", times=1, body=load_task(config_id))

    # -- the act ---------------------------------------------------------------

    def start(self):
        dev = self.dev
        dev.say("== Act 1: the management server configures the radios")
        self.env = KytEnv(dev.build, dev.source, work_dir=dev.log_path("kyt"))
        self.env.cfgd = dev.cfgd
        url = self.env.start_server()
        dev.logs_of["mgmt-server"] = os.path.join(self.env.work, "server.err")
        dev.closers.append(self.close)
        write_provisioning()
        self.env.install_credentials()
        dev.step("mgmt-server", "management server up", url)

        runs = len(dev.conf_runs())
        self.client = self.env.start_client(poll_interval=POLL, verbosity=6)
        dev.logs_of["kyt-client"] = self.client.log_path
        connected = self.client_wait(r"state changed from UPDATE to CONNECTED")
        dev.step("kyt-client", "role ap, CONNECTED to the server", "kyt/client-0.log")
        # Queued only now: the polls before CONNECTED cancel what they find,
        # and on a slow machine the first of them may time out and be
        # polled again.
        self.load("3001", 6)
        dev.step("mgmt-server", "profile 3001 queued (radio1 channel 6)", url)
        loaded = self.client_wait(r"kyt-client state machine \(re\)started", after=connected)
        got = [r for r in self.requests("/api/configuration/3001/") if r["method"] == "GET"]
        if not got:
            dev.fail("mgmt-server", "the profile 3001 was never fetched")
        dev.step("kyt-client", "profile 3001 fetched, mapped and committed (commit %d)" % dev.commit_counter(),
                 "cfgd: dump config")
        self.check_result("3001")

        runs = dev.wait_conf_run(runs)
        dev.step("platform-tools", "commit seen: qca-arix-conf-sim started", "qca-arix-conf-%d.log" % runs)
        self.check_applied(channel=6)
        self.loaded = loaded
        return self

    def check_result(self, config_id):
        dev = self.dev
        path = "/api/configuration/result/%s/" % config_id
        result = dev.wait(lambda: self.requests(path), "configuration result", "kyt-client")
        status = re.search(r"<status>(\w+)</status>", result[-1]["body"])
        if not status or status.group(1) != "OK":
            dev.fail("kyt-client", "result of %s: %r" % (config_id, result[-1]["body"]))
        dev.step("mgmt-server", "result of %s received: OK" % config_id, "kyt/server.err, GET /log")

    def check_applied(self, channel):
        """The committed configuration reached the driver, hostapd, the
        band-steering listener and the monitor."""
        dev = self.dev
        config = dev.config()
        vaps = sorted({l.split()[2] for l in config if l.startswith("interfaces wlan ")
                       and " phy " in l})
        state = dev.driver_state()
        created = [v for v in vaps if re.search(r"^vap %s " % v, state, re.M)]
        if created != vaps:
            dev.fail("qca-arix-conf", "VAPs %s configured, %s in the driver" % (vaps, created))
        for vap in vaps:
            wanted = next((l.split(" ssid ", 1)[1] for l in config
                           if l.startswith("interfaces wlan %s type access-point ssid " % vap)), None)
            found = re.search(r"^vap %s .*\bssid (\S+)" % vap, state, re.M)
            found = found and re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), found.group(1))
            if found != wanted:
                dev.fail("qca-arix-conf", "%s's SSID in the driver: %r, configured %r" % (vap, found, wanted))
        dev.step("simwifi", "VAPs created with the profile's SSIDs: %s" % ", ".join(created), simwifi.STATE)
        radio = re.search(r"^radio wifi0 .*\bchannel (\d+)", state, re.M)
        if not radio or int(radio.group(1)) != channel:
            dev.fail("qca-arix-conf", "wifi0's channel in the driver: %s, not %d"
                     % (radio.group(1) if radio else "none", channel))
        dev.step("simwifi", "wifi0 on channel %d" % channel, simwifi.STATE)
        added = sorted(j[2].split()[1] for j in ctrlsim.journal() if j[2].startswith("ADD "))
        dev.step("ctrlsim", "hostapd access points: %s" % (", ".join(added) or "none new"), ctrlsim.JOURNAL)
        lbd = dev.tools_journal("lbd")
        events = dev.tools_journal("event")
        if not lbd:
            dev.fail("qca-arix-conf", "no band-steering profile reached /var/run/qca-arix-lbd")
        texts = [bytes.fromhex(j[2]).decode(errors="replace") for j in lbd]
        if texts[-1] != "COMMIT":
            dev.fail("qca-arix-conf", "band-steering profile not committed: %r" % texts)
        dev.step("platform-tools", "band-steering profile: %d messages (%s ... COMMIT); %d interface event(s)"
                 % (len(texts), texts[0][:40], len(events)), "platform-tools.journal")
        published = dev.wait(lambda: self.published(vaps), "VAPs in the monitoring tree", "qca-arix-mon")
        dev.step("qca-arix-mon", "VAPs published: %s" % ", ".join(published), "monitor: interfaces wlan")

    def published(self, vaps):
        tree = self.dev.tree("interfaces wlan ")
        have = sorted(v for v in vaps if v in tree)
        return have if have == vaps else None

    def station(self, vap="wlan0", mac=STATION):
        """A station joins vap in the driver; the monitor publishes it and the
        client's ClientsInfo report carries it to the server."""
        dev = self.dev
        dev.add_station(vap, mac)
        dev.step("simwifi", "station %s joins %s" % (mac, vap), simwifi.STATE)
        dev.wait(lambda: any(mac in l for l in dev.monitor("interfaces wlan %s stations" % vap)),
                 "station in the monitoring tree", "qca-arix-mon")
        dev.step("qca-arix-mon", "station published", "monitor: interfaces wlan %s stations" % vap)
        report = dev.wait(lambda: [r for r in self.requests("/api/") if mac in r["body"]],
                          "station in a client report", "kyt-client")
        dev.step("kyt-client", "station reported to the server", "POST %s" % report[0]["path"])
        return report[0]

    def change_channel(self, config_id="3002", channel=11):
        """The second profile: radio1's channel only.  Returns the driver and
        hostapd requests of its run, those of every run left out."""
        dev = self.dev
        simwifi.clear_journal()
        ctrlsim.clear_journal()
        runs = len(dev.conf_runs())
        self.load(config_id, channel)
        dev.step("mgmt-server", "profile %s queued: radio1 channel %d, nothing else" % (config_id, channel))
        self.check_result(config_id)
        dev.wait_conf_run(runs)
        dev.step("platform-tools", "commit seen: qca-arix-conf-sim started again",
                 "qca-arix-conf-%d.log" % len(dev.conf_runs()))
        sent = driver_requests(platform_tools.driver_lines())
        driver = [r for r in sent if not every_run(r)]
        commands = [j[2] for j in ctrlsim.journal()]
        hostapd = [c for c in commands if not c.startswith("STATUS")]
        dev.step("qca-arix-conf", "sent by every run: %d x external-channel-manager setting, %d x hostapd STATUS"
                 % (len(sent) - len(driver), len(commands) - len(hostapd)), "simwifi.journal, ctrlsim.journal")
        dev.step("qca-arix-conf", "requests beyond every run's: driver %s; hostapd %s"
                 % (", ".join("%s %d" % (r[0], r[1]) for r in driver) or "none", ", ".join(hostapd) or "none"),
                 "simwifi.journal, ctrlsim.journal")
        return driver, hostapd

    # -- faults ----------------------------------------------------------------

    def expect_hostapd_only(self, hostapd, allowed):
        """hostapd commands of a run beyond every run's: only those allowed."""
        extra = [c for c in hostapd if c.split(" ", 1)[0] not in allowed]
        if extra:
            self.dev.fail("qca-arix-conf", "hostapd commands beyond the change: %s" % extra)

    def cfgd_restart(self):
        """The configuration daemon restarts: the committed configuration
        stays, the monitor rewrites its tree, the client's next reports read
        the new daemon, no run of the radio configuration program follows."""
        dev = self.dev
        config = dev.config()
        runs = len(dev.conf_runs())
        dev.restart_cfgd()
        self.env.cfgd = dev.cfgd
        dev.step("cfgd", "restarted: monitoring tree empty, committed configuration from its state file")
        if dev.config() != config:
            dev.fail("cfgd", "committed configuration changed across the restart")
        dev.wait(lambda: any(STATION in l for l in dev.monitor("interfaces wlan wlan0 stations ")),
                 "station in the rewritten monitoring tree", "qca-arix-mon")
        dev.wait(lambda: dev.radios_with_caps() == ["wifi0", "wifi1"], "capabilities rewritten", "qca-arix-mon")
        dev.step("qca-arix-mon", "monitoring tree rewritten (radios, caps, VAPs, station)", "monitor")
        seen = len(self.requests("/api/info/clients/"))

        def reported_or_ended():
            return (self.client.proc.poll() is not None
                    or [r for r in self.requests("/api/info/clients/")[seen:] if STATION in r["body"]])
        dev.wait(reported_or_ended, "a report after the restart or the client's end", "kyt-client")
        if self.client.proc.poll() is not None:
            # A failed request to the daemon ends the client (status 255); its
            # unit restarts it (Restart=on-failure), played here at once.
            status = self.client.wait()
            thrown = [strip(l) for l in self.client.lines() if l.startswith("<3>throw, ")]
            if status != 255 or not thrown:
                dev.fail("kyt-client", "ended with status %d after the restart" % status)
            dev.step("kyt-client", "lost its session (%s), exit 255; restarted as its unit says" % thrown[-1],
                     os.path.basename(self.client.log_path))
            self.client = self.env.start_client(poll_interval=POLL, verbosity=6)
            dev.logs_of["kyt-client"] = self.client.log_path
            seen = len(self.requests("/api/info/clients/"))
            dev.wait(lambda: [r for r in self.requests("/api/info/clients/")[seen:] if STATION in r["body"]],
                     "a report after the restart", "kyt-client")
        dev.step("kyt-client", "new session: the station reported again", "POST /api/info/clients/")
        if len(dev.conf_runs()) != runs:
            dev.fail("platform-tools", "a restart without a commit started the radio configuration program")

    def server_down_and_back(self):
        """The server goes away: the client backs off (DISCONNECTED, retries),
        the radios keep their configuration; back, the client reconnects."""
        dev = self.dev
        state = dev.driver_state()
        runs = len(dev.conf_runs())
        port = self.env.https_port
        start = len(self.client.lines())
        self.env.stop_server()
        dev.step("mgmt-server", "stopped")
        down = self.client_wait(r"HTTP \w+ failed .*Couldn't connect", after=start)
        states = re.findall(r"state changed from \w+ to (\w+)", self.client.text())
        if states[-1] != "DISCONNECTED":
            dev.fail("kyt-client", "state %s while the server is away" % states[-1])
        dev.step("kyt-client", "DISCONNECTED, retrying every poll interval: %s"
                 % strip(self.client.lines()[down])[:60], os.path.basename(self.client.log_path))
        self.env.start_server(port=port)
        dev.step("mgmt-server", "back on the same port", self.env.url())
        self.client_wait(r"state changed from UPDATE to CONNECTED", after=down)
        dev.step("kyt-client", "CONNECTED again")
        if dev.driver_state() != state or len(dev.conf_runs()) != runs:
            dev.fail("simwifi", "the radios changed while the server was away")
        dev.step("simwifi", "radios kept their configuration", simwifi.STATE)

    def malformed_profile(self, config_id="3009"):
        """A profile that is no document: refused with a log line, the result
        tells the server, nothing is committed."""
        dev = self.dev
        config = dev.config()
        commits = dev.commit_counter()
        self.settle()
        start = len(self.client.lines())
        body = envelope("<configuration><configuration>%s</configuration></configuration>"
                        % escape("<WLAN><General><description>broken</General>"))
        self.env.script(path="/api/configuration/%s/" % config_id, times=1, body=body)
        self.env.script(path="/api/task/all/", times=1, body=load_task(config_id))
        dev.step("mgmt-server", "profile %s queued: not a well-formed document" % config_id)
        path = "/api/configuration/result/%s/" % config_id
        result = dev.wait(lambda: self.requests(path), "result of the malformed profile", "kyt-client")
        status = re.search(r"<status>(\w+)</status>", result[-1]["body"])
        if not status or status.group(1) == "OK":
            dev.fail("kyt-client", "malformed profile accepted: %r" % result[-1]["body"])
        refusal = [strip(l) for l in self.client.lines()[start:] if "LOAD_CONFIGURATION failed" in l]
        if not refusal:
            dev.fail("kyt-client", "no log line refusing profile %s" % config_id)
        dev.step("kyt-client", "refused: %s" % refusal[0][:110], os.path.basename(self.client.log_path))
        if dev.config() != config or dev.commit_counter() != commits:
            dev.fail("cfgd", "the malformed profile changed the configuration")
        dev.step("cfgd", "nothing committed (commit %d)" % commits)

    def stop_client(self):
        """SIGTERM to the client, wait: it gives up configuration control.
        Its exit status."""
        status = self.client.stop()
        self.dev.step("kyt-client", "stopped (SIGTERM): exit status %d" % status)
        return status

    def close(self):
        if self.env is not None:
            self.env.cfgd = None  # the device stops its own daemon
            self.env.close()
            self.env = None
