"""The whole device on one machine, on the stand-ins only (tests, the demo
and the benchmark; never installed).

    dev = Device(build_dir, source_dir)
    dev.start()                  cfgd, simulated driver, ctrlsim, recording
                                 platform scripts, qca-arix-mon-sim and the
                                 platform-tools stand-in, in that order
    dev.step("cfgd", "committed", "dump config")   one short line
    dev.wait(lambda: ..., "what", component="qca-arix-mon")
    dev.stop()                   SIGTERM and wait, in reverse order; names
                                 the log folder

Must run inside platform/testenv/nsrun: the fixed paths (/tmp, /run,
/var/run, /etc/zemo, /config) are the run's own.  Every wait polls with a
deadline; a failure raises DeviceError carrying the failing component's
log tail.  Logs, journals and the stand-ins' records end in one folder
below the build directory (the namespace's /tmp and /run go with it).
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
for _sub in ("cfgd", "simwifi", "ctrlsim", "scripts", "device"):
    sys.path.insert(0, os.path.join(HERE, "..", _sub))

import cfgdctl  # noqa: E402
import ctrlsim  # noqa: E402
import platform_scripts  # noqa: E402
import platform_tools  # noqa: E402
import simwifi  # noqa: E402

# The simulated driver's radios: a 2.4 GHz and a 5 GHz radio, no VAP yet
# (the radio configuration program creates them).
RADIOS = """\
radio wifi0 mac 00:03:7f:00:00:10 bands 1 modes 14 bw 3 nss 2
radio wifi1 mac 00:03:7f:00:00:11 bands 2 modes 25 bw 7 nss 2
"""

# The platform's own monitoring nodes, which the management client's
# reports and the access-point daemon read (the platform writes them on the
# device; the daemon bridges VLANs over the ethernet ports listed here).
PLATFORM = """\
monitor system info hardware base-mac 00:11:22:33:44:55
monitor system info hardware profile ZM-AP1
monitor system info hardware serial-number SN-E2E-0001
monitor system info os version 1.0-device
monitor interfaces ethernet eth0 status up
monitor interfaces ethernet eth0 duplex full
monitor interfaces ethernet eth0 speed 1000
"""

STATE_FILE = "/run/device/cfgd.state"


class DeviceError(Exception):
    """A step failed: which component, what, and the component's log tail."""

    def __init__(self, component, what, tail=""):
        self.component = component
        self.what = what
        self.tail = tail
        super().__init__("%s: %s%s" % (component, what, ("\n--- %s log tail ---\n%s" % (component, tail))
                                       if tail else ""))


class Process:
    """A program of the device run, its output in the log folder."""

    def __init__(self, name, argv, log_path, env=None, stdout=None):
        self.name = name
        self.log_path = log_path
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=stdout if stdout is not None else self.log,
                                     stderr=self.log, env=env)

    def running(self):
        return self.proc.poll() is None

    def stop(self, timeout=30):
        """SIGTERM and wait (SIGKILL after timeout); the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode


def tail(path, lines=30):
    try:
        with open(path, errors="replace") as f:
            return "\n".join(f.read().splitlines()[-lines:])
    except OSError:
        return ""


class Device:
    def __init__(self, build, source, name="device", out=sys.stdout):
        self.act1 = None          # the management server's act, once started
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source)
        self.out = out
        stamp = time.strftime("%Y%m%d-%H%M%S")
        self.logs = os.path.join(self.build, "device-logs", "%s-%s-%d" % (name, stamp, os.getpid()))
        os.makedirs(self.logs, exist_ok=True)
        self.cfgd = None
        self.ctrl = None
        self.processes = {}       # name -> Process, in start order
        self.logs_of = {}         # component -> log file (for the tail on failure)
        self.closers = []         # callables run by stop(), last first

    # -- paths -----------------------------------------------------------

    def binary(self, *parts):
        return os.path.join(self.build, *parts)

    def log_path(self, name):
        return os.path.join(self.logs, name)

    # -- output ----------------------------------------------------------

    def step(self, component, what, where=""):
        """One short line: component, what it did, where the result is."""
        line = "  %-16s %s" % (component, what)
        if where:
            line += "  [%s]" % where
        print(line, file=self.out, flush=True)

    def say(self, text):
        print(text, file=self.out, flush=True)

    def fail(self, component, what):
        raise DeviceError(component, what, tail(self.logs_of.get(component, "")))

    def wait(self, condition, what, component, timeout=90.0, interval=0.05):
        """Polls condition until it returns a true value (returned), with a
        deadline; a process of the run that ends meanwhile fails the wait."""
        start = time.monotonic()
        # Under user-mode emulation every program of ours runs several times slower.
        deadline = time.monotonic() + timeout * (4 if cfgdctl.EMULATOR else 1)
        while True:
            value = condition()
            if value:
                return value
            for p in self.processes.values():
                if not p.running() and not getattr(p, "may_end", False):
                    self.fail(p.name, "ended (status %s) while waiting for %s" % (p.proc.returncode, what))
            if time.monotonic() > deadline:
                self.fail(component, "no %s within %d s" % (what, deadline - start))
            time.sleep(interval)

    # -- processes -------------------------------------------------------

    def spawn(self, name, argv, env=None, emulate=True, stdout=None):
        """Starts one of the run's programs (argv[0] ours: the emulator goes
        first in a cross build); its output goes to <name>.log."""
        argv = (cfgdctl.EMULATOR if emulate else []) + list(argv)
        p = Process(name, argv, self.log_path(name + ".log"), env=env, stdout=stdout)
        self.processes[name] = p
        self.logs_of[name] = p.log_path
        return p

    def halt(self, name):
        """Stops one program (SIGTERM, wait); its exit status."""
        p = self.processes.pop(name)
        return p.stop()

    # -- the stand-ins and the device's programs ---------------------------

    def start(self, radios=RADIOS):
        os.makedirs("/etc/zemo", exist_ok=True)
        with open("/etc/zemo/zemo_regulatory_domain", "w") as f:
            f.write("etsi\n")
        for radio in ("wifi0", "wifi1"):
            try:
                os.unlink("/run/qca-arix-conf/acfg_profile_%s.bin" % radio)
            except FileNotFoundError:
                pass
        os.makedirs(os.path.dirname(STATE_FILE), exist_ok=True)
        seed = self.log_path("cfgd.seed")
        with open(seed, "w") as f:
            f.write(PLATFORM)
        self.cfgd_args = ["--seed", seed, "--state", STATE_FILE]
        self.start_cfgd()
        self.step("cfgd", "stand-in configuration daemon up", "/tmp/qelt.socket.cfgd")

        simwifi.reset(radios)
        self.step("simwifi", "simulated driver: %d radios, no VAP" % radios.count("radio "), simwifi.STATE)

        self.ctrl = ctrlsim.Daemon()
        self.closers.append(self.ctrl.stop)
        self.logs_of["ctrlsim"] = ctrlsim.JOURNAL
        self.step("ctrlsim", "hostapd/wpa_supplicant stand-in up", "/var/run/hostapd/global")

        platform_scripts.install()
        self.step("scripts", "recording platform scripts installed", platform_scripts.RECORD_DIR)

        self.spawn("qca-arix-mon", [self.binary("qca-arix-mon", "qca-arix-mon-sim")])
        self.wait(lambda: os.path.exists(platform_tools.MON_SOCKET), "query socket", "qca-arix-mon")
        self.step("qca-arix-mon", "radio monitor up", platform_tools.MON_SOCKET)

        self.spawn("platform-tools", [sys.executable, os.path.join(HERE, "platform_tools.py"), "serve",
                                      self.binary("qca-arix-conf", "qca-arix-conf-sim"), self.logs],
                   emulate=False)
        self.logs_of["qca-arix-conf"] = None
        self.wait(lambda: self.radios_with_caps() == self.radio_names(radios), "radio capabilities",
                  "qca-arix-mon")
        self.step("qca-arix-mon", "radios and their capabilities published",
                  "monitor: controllers wlan radios")

    def start_cfgd(self):
        self.cfgd = cfgdctl.Daemon(self.binary("platform", "cfgd", "cfgd"), self.cfgd_args,
                                   log_path=self.log_path("cfgd.log"))
        self.logs_of["cfgd"] = self.log_path("cfgd.log")

    def restart_cfgd(self):
        """Stops the stand-in daemon and starts it again: the committed
        configuration comes back from its state file, the monitoring tree
        starts empty."""
        self.cfgd.stop()
        self.start_cfgd()

    @staticmethod
    def radio_names(radios):
        return sorted(l.split()[1] for l in radios.splitlines() if l.startswith("radio "))

    # -- the trees ---------------------------------------------------------

    def control(self, command):
        reply = self.cfgd.control(command)
        if reply.startswith("error"):
            self.fail("cfgd", "control %r: %s" % (command, reply.strip()))
        return reply

    def monitor(self, prefix=""):
        return [l for l in self.control("dump monitor").splitlines() if l.startswith(prefix)]

    def config(self, prefix=""):
        return [l for l in self.control("dump config").splitlines() if l.startswith(prefix)]

    def commit_counter(self):
        values = self.monitor(platform_tools.COUNTER)
        return int(values[0].split()[-1]) if values else 0

    def radios_with_caps(self):
        return sorted({l.split()[3] for l in self.monitor(platform_tools.RADIOS) if l.split()[4:5] == ["caps"]})

    def tree(self, prefix, lines=None):
        """The monitoring tree below prefix as {child: [rest of the line]}."""
        out = {}
        for line in (lines if lines is not None else self.monitor(prefix)):
            if line.startswith(prefix):
                words = line[len(prefix):].split(" ", 1)
                out.setdefault(words[0], []).append(words[1] if len(words) > 1 else "")
        return out

    # -- the configuration program's runs ----------------------------------

    def conf_runs(self):
        return platform_tools.runs()

    def wait_conf_run(self, after, timeout=120.0):
        """Waits for a run of the configuration program beyond the first
        `after` ones and for the runs to settle (no commit left unapplied);
        fails when the last run failed.  Returns the run count."""
        def settled():
            runs = self.conf_runs()
            if len(runs) <= after:
                return None
            return len(runs) if runs[-1][0] == self.commit_counter() else None
        count = self.wait(settled, "run of the radio configuration program", "platform-tools", timeout)
        commit, status = self.conf_runs()[-1]
        self.logs_of["qca-arix-conf"] = self.log_path("qca-arix-conf-%d.log" % count)
        if status != 0:
            self.fail("qca-arix-conf", "run %d (commit %d) ended with status %d" % (count, commit, status))
        return count

    def tools_journal(self, kind=None):
        return [j for j in platform_tools.journal() if kind is None or j[0] == kind]

    # -- the simulated driver ----------------------------------------------

    def add_station(self, vap, mac, extra="inact 1 rssi 40 nf -95 nss 2 ip 192.168.1.42"):
        """A station joins vap in the simulated driver."""
        simwifi.edit_state(lambda text: text + "sta %s %s %s\n" % (vap, mac, extra))

    def driver_state(self):
        with open(simwifi.STATE) as f:
            return f.read()

    # -- the final state -----------------------------------------------------

    def table(self):
        """Radios, channels, VAPs/SSIDs and stations, from the monitoring
        tree, as text lines."""
        lines = self.monitor()
        radios = self.tree("controllers wlan radios ", lines)
        vaps = self.tree("interfaces wlan ", lines)
        config = self.config()
        rows = ["  %-6s %-8s %-8s %-6s %-24s %s" % ("radio", "channel", "vap", "status", "ssid", "stations")]
        for radio in sorted(radios):
            fields = dict(v.split(" ", 1) for v in radios[radio] if " " in v)
            channel = fields.get("channel", "-")
            mine = sorted(v for v, items in vaps.items() if "phy " + radio in items)
            if not mine:
                rows.append("  %-6s %-8s %-8s" % (radio, channel, "-"))
            for vap in mine:
                items = vaps[vap]
                status = next((i.split(" ", 1)[1] for i in items if i.startswith("status ")), "-")
                ssid = next((l.split(" ssid ", 1)[1] for l in config
                             if l.startswith("interfaces wlan %s type access-point ssid " % vap)), "-")
                stations = sorted({i.split(" ")[1] for i in items if i.startswith("stations ")})
                rows.append("  %-6s %-8s %-8s %-6s %-24s %s" % (radio, channel, vap, status, ssid,
                                                                 ", ".join(stations) or "-"))
        return rows

    # -- the end ---------------------------------------------------------------

    def stop(self):
        """Stops everything it started, last first (SIGTERM, wait); keeps the
        journals in the log folder and names it.  Returns {name: status}."""
        statuses = {}
        for name in reversed(list(self.processes)):
            statuses[name] = self.halt(name)
        for closer in reversed(self.closers):
            closer()
        self.closers = []
        if self.cfgd is not None:
            statuses["cfgd"] = self.cfgd.stop()[0]
            self.cfgd = None
        for path, name in ((simwifi.JOURNAL, "simwifi.journal"), (simwifi.STATE, "simwifi.state"),
                           (ctrlsim.JOURNAL, "ctrlsim.journal"), (platform_tools.JOURNAL, "platform-tools.journal"),
                           (STATE_FILE, "cfgd.state")):
            if os.path.exists(path):
                shutil.copy(path, self.log_path(name))
        if os.path.isdir(platform_scripts.RECORD_DIR):
            shutil.copytree(platform_scripts.RECORD_DIR, self.log_path("platform-scripts"), dirs_exist_ok=True)
        return statuses

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def strip_level(line):
    """A client log line without its "<N>" level."""
    return re.sub(r"^<\d>", "", line)
