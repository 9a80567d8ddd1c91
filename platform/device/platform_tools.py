#!/usr/bin/python3
"""platform_tools: what the device's own platform does between the programs
of the system, for the whole-device run on the stand-ins (tests and the
demo only; never installed, never shipped).

  - After every commit of the configuration (the stand-in daemon's commit
    counter moves) it starts the radio configuration program, as the
    platform does; a commit made while a run goes on starts one more run.
  - It reads what the radio monitor writes only on demand, as the
    platform's readers of the monitoring tree do: when a radio lacks its
    capabilities or the radios, VAPs or stations published change (also
    after the configuration daemon restarted), it asks the monitor's query
    socket "get controllers wlan radios" and "get interfaces wlan"; so it
    does after each run of the radio configuration program and every 5 s.
  - It plays the band-steering daemon's listener on "/var/run/qca-arix-lbd"
    and the application socket "/tmp/acfg-app" (the interface events), and
    records what arrives.

Journal /run/platform-tools/journal, one line per action, tab-separated:
  conf    COMMIT   exit STATUS  LOG  FIRST LAST
                                        a run of the configuration program;
                                        the simulated driver's journal lines
                                        FIRST to LAST (excluded) came while
                                        it ran
  get     WHAT     REPLY                a query to the monitor
  lbd     BYTES    HEX (first 64 bytes) a band-steering profile received
  event   TEXT                          an interface event received
The configuration program's output goes to LOG_DIR/qca-arix-conf-N.log.

    platform_tools.py serve CONF_BINARY LOG_DIR    until SIGTERM
As a module: journal(), runs(), Tools(conf, log_dir) starts and stops it.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cfgd"))
sys.path.insert(0, os.path.join(HERE, "..", "simwifi"))
import cfgdctl  # noqa: E402
import simwifi  # noqa: E402

RUN_DIR = "/run/platform-tools"
JOURNAL = RUN_DIR + "/journal"
LBD_SOCKET = "/var/run/qca-arix-lbd"
APP_SOCKET = "/tmp/acfg-app"
MON_SOCKET = "/var/run/qca-arix-mon"
COUNTER = "system config-management commit-counter "
RADIOS = "controllers wlan radios "
INTERFACES = "interfaces wlan "
# How often the commit counter and the radios are looked at: the stand-in
# daemon has no change notification on its control socket.
TICK = 0.1
# The platform's readers come back now and then even when nothing changed.
REREAD = 5.0


def journal():
    """The journal as lists of fields, oldest first."""
    try:
        with open(JOURNAL) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def runs():
    """The configuration program's runs: (commit, exit status)."""
    return [(int(j[1]), int(j[2].split()[1])) for j in journal() if j[0] == "conf"]


def driver_lines(run=-1):
    """The simulated driver's journal lines that came while a run of the
    configuration program went on (the last by default): the radio
    monitor's reads between the runs left out."""
    entry = [j for j in journal() if j[0] == "conf"][run]
    return simwifi.journal()[int(entry[4]):int(entry[5])]


def _record(*fields):
    with open(JOURNAL, "a") as f:
        f.write("\t".join(fields) + "\n")


def _datagram(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    s.setblocking(False)
    return s


def _monitor_tree():
    try:
        return cfgdctl.control("dump monitor", timeout=5).splitlines()
    except OSError:
        return None  # the daemon is restarting


def _ask_monitor(text):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(60)
        s.connect(MON_SOCKET)
        s.sendall(text.encode())
        return s.recv(256).decode(errors="replace")


class Serve:
    def __init__(self, conf, log_dir):
        self.conf = conf
        self.log_dir = log_dir
        self.seen = None      # the commit counter last acted on
        self.asked = set()    # radios asked for, their capabilities not seen yet
        self.names = []       # the radios, VAPs and stations at the last look
        self.next_read = 0.0  # when the details are read again anyway
        self.stopping = False

    def tick(self):
        tree = _monitor_tree()
        if tree is None:
            return
        counter = next((int(l[len(COUNTER):]) for l in tree if l.startswith(COUNTER)), None)
        if counter is not None and counter != self.seen:
            self.seen = counter
            self.run_conf(counter)
            self.names = None  # the radios changed: read their details again
        radios = {l[len(RADIOS):].split(" ", 1)[0] for l in tree if l.startswith(RADIOS)}
        with_caps = {r for r in radios if any(l.startswith(RADIOS + r + " caps ") for l in tree)}
        # A radio whose capabilities vanish later (the daemon restarted) is
        # asked for again.
        self.asked -= with_caps
        missing = radios - with_caps - self.asked
        # The radios, VAPs and stations by name: when they change, the
        # platform reads their details, which the monitor writes on demand.
        names = sorted(radios | {" ".join(l.split()[:3 if " stations " not in l else 5])
                                 for l in tree if l.startswith(INTERFACES)})
        changed = names != self.names or time.monotonic() >= self.next_read
        self.names = names
        if (missing or changed) and names and os.path.exists(MON_SOCKET):
            self.next_read = time.monotonic() + REREAD
            for query in ("get controllers wlan radios", "get interfaces wlan"):
                try:
                    reply = _ask_monitor(query)
                except OSError as e:
                    reply = "error %s" % e
                _record("get", query[4:], reply)
            self.asked |= missing

    def run_conf(self, commit):
        log = os.path.join(self.log_dir, "qca-arix-conf-%d.log" % (len(runs()) + 1))
        first = len(simwifi.journal())
        with open(log, "w") as out:
            status = subprocess.run(cfgdctl.EMULATOR + [self.conf], stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT).returncode
        # What the run sent the listeners is journaled before the run itself.
        self.drain([self.lbd, self.app])
        _record("conf", str(commit), "exit %d" % status, log, str(first), str(len(simwifi.journal())))

    def drain(self, ready):
        for s in ready:
            while True:
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    break
                if s is self.lbd:
                    _record("lbd", str(len(data)), data[:64].hex())
                else:
                    _record("event", data.decode(errors="replace").strip("\0\n"))

    def serve(self):
        os.makedirs(RUN_DIR, exist_ok=True)
        self.lbd = _datagram(LBD_SOCKET)
        self.app = _datagram(APP_SOCKET)
        signal.signal(signal.SIGTERM, self.stop)
        signal.signal(signal.SIGINT, self.stop)
        _record("start", str(os.getpid()))
        while not self.stopping:
            ready, _, _ = select.select([self.lbd, self.app], [], [], TICK)
            self.drain(ready)
            if not self.stopping:
                self.tick()
        for s, path in ((self.lbd, LBD_SOCKET), (self.app, APP_SOCKET)):
            s.close()
            os.unlink(path)
        _record("stop", str(os.getpid()))

    def stop(self, *unused):
        self.stopping = True


def main(argv):
    if len(argv) == 3 and argv[0] == "serve":
        Serve(argv[1], argv[2]).serve()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
