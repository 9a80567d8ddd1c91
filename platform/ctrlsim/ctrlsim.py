#!/usr/bin/python3
"""ctrlsim: a stand-in for the control sockets of hostapd and wpa_supplicant
(tests and the demo only; never installed).

It answers what the radio configuration library sends them:
  /var/run/hostapd/global          ADD <vap> <dir> <driver> creates the
                                   socket <dir>/<vap>; REMOVE <vap> removes
                                   it; FAIL for a VAP it does not hold
  /var/run/wpa_supplicant/global   INTERFACE_ADD <vap>\\t<conf>\\t<driver>
                                   \\t<dir>... creates <dir>/<vap>;
                                   INTERFACE_REMOVE <vap> removes it
  per-VAP sockets                  SET, RELOAD, RECONNECT, ENABLE, DISABLE,
                                   STATUS ("state=" as ENABLE/DISABLE left
                                   it), SET_NETWORK, ENABLE_NETWORK,
                                   DISABLE_NETWORK, REMOVE_NETWORK,
                                   ADD_NETWORK ("0"), WPS_PBC, WPS_CANCEL,
                                   WPS_CONFIG, ATTACH, DETACH ("OK"),
                                   WPS_CHECK_PIN / WPS_PIN (the PIN when its
                                   checksum holds, else FAIL-CHECKSUM /
                                   FAIL), GET_CONFIG (ssid, wps_state, wpa,
                                   key_mgmt, rsn_pairwise_cipher and
                                   passphrase as SET commands left them)
As hostapd does, an access point that is added or enabled runs: the
simulated driver's VAP of that name (platform/simwifi), when it has one,
goes to state 2 (run); DISABLE and REMOVE put it back to 0 (down).
Every socket answers PING with PONG; an unknown command gets "UNKNOWN
COMMAND".  Replies end in a line feed and go to the sender's address.

Files under /run/ctrlsim (private to a test's namespace):
  journal  one line per datagram: socket path, sender, text, tab-separated;
           in the text a backslash, tab or non-printable byte is written
           as \\xNN
  faults   reread for every datagram; one fault a line, tab-separated:
           PREFIX ACTION [ARG] [once]
           ACTION fail (reply "FAIL"), noreply, delay (ARG milliseconds,
           then the normal reply) or reply (ARG is the reply, without its
           line feed); the first line whose PREFIX begins the text applies;
           a "once" line is removed when it fires

As a module (tests):
    with ctrlsim.Daemon() as d:
        d.send("/var/run/hostapd/global", "ADD wlan0 /var/run/hostapd atheros")
        d.journal()
As a command:
    ctrlsim.py serve        run in the foreground until SIGTERM
"""

import fcntl
import os
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simwifi"))
import simwifi  # noqa: E402

RUN_DIR = "/run/ctrlsim"
JOURNAL = RUN_DIR + "/journal"
FAULTS = RUN_DIR + "/faults"
LOCK = RUN_DIR + "/lock"
HOSTAPD_DIR = "/var/run/hostapd"
WPA_SUPP_DIR = "/var/run/wpa_supplicant"
GLOBALS = (HOSTAPD_DIR + "/global", WPA_SUPP_DIR + "/global")


class _Lock:
    def __enter__(self):
        os.makedirs(RUN_DIR, exist_ok=True)
        self.fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def escape(data):
    out = []
    for b in data:
        if b < 0x20 or b >= 0x7F or b == 0x5C:
            out.append("\\x%02x" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def _read_faults():
    try:
        with open(FAULTS) as f:
            return f.read().split("\n")
    except FileNotFoundError:
        return []


def _replace_faults(text):
    """Replaces the faults file whole; the caller holds the lock."""
    tmp = FAULTS + ".new"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, FAULTS)


def _driver_bss(name, running):
    """Sets the simulated driver's VAP name to run (2) or down (0); nothing
    when the driver has no such VAP."""
    if not os.path.exists(simwifi.STATE):
        return

    def change(text):
        lines = text.splitlines()
        for i, line in enumerate(lines):
            words = line.split()
            if words[:2] != ["vap", name]:
                continue
            value = "2" if running else "0"
            keys = range(2, len(words) - 1, 2)
            k = next((k for k in keys if words[k] == "state"), None)
            if k is None:
                words += ["state", value]
            else:
                words[k + 1] = value
            lines[i] = " ".join(words)
        return "\n".join(lines) + "\n"
    simwifi.edit_state(change)


def _take_fault(text):
    """The fault that applies to text, as (action, arg), or None."""
    with _Lock():
        lines = _read_faults()
        for i, line in enumerate(lines):
            fields = line.split("\t")
            if len(fields) < 2 or not fields[0]:
                continue
            if not text.startswith(fields[0]):
                continue
            rest = fields[2:]
            if rest and rest[-1] == "once":
                rest = rest[:-1]
                del lines[i]
                _replace_faults("\n".join(lines))
            arg = rest[0] if rest else ""
            return fields[1], arg
    return None


class Server:
    def __init__(self):
        self.socks = {}       # path -> socket
        self.kind = {}        # path -> "hostapd-global", "wpa-global", "vap"
        self.state = {}       # VAP socket path -> ENABLED / DISABLED
        self.settings = {}    # VAP socket path -> {SET key: value}
        self.pending = []     # (due, sock, reply, address)

    def open(self, path, kind):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(path)
        s.setblocking(False)
        self.socks[path] = s
        self.kind[path] = kind
        if kind == "vap":
            self.state[path] = "ENABLED"

    def close(self, path):
        s = self.socks.pop(path)
        s.close()
        self.kind.pop(path, None)
        self.state.pop(path, None)
        self.settings.pop(path, None)
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass

    def handle_global_hostapd(self, text):
        words = text.split(" ")
        if words[0] == "ADD" and len(words) == 4:
            path = os.path.join(words[2], words[1])
            if path in self.socks or not _name_ok(words[1]):
                return "FAIL"
            os.makedirs(words[2], exist_ok=True)
            self.open(path, "vap")
            _driver_bss(words[1], True)
            return "OK"
        if words[0] == "REMOVE" and len(words) == 2:
            path = os.path.join(HOSTAPD_DIR, words[1])
            if path not in self.socks or not _name_ok(words[1]):
                return "FAIL"
            self.close(path)
            _driver_bss(words[1], False)
            return "OK"
        return "UNKNOWN COMMAND"

    def handle_global_wpa(self, text):
        if text.startswith("INTERFACE_ADD "):
            fields = text[len("INTERFACE_ADD "):].split("\t")
            if len(fields) < 3 or not _name_ok(fields[0]):
                return "FAIL"
            directory = fields[3] if len(fields) > 3 and fields[3] else WPA_SUPP_DIR
            path = os.path.join(directory, fields[0])
            if path in self.socks:
                return "FAIL"
            os.makedirs(directory, exist_ok=True)
            self.open(path, "vap")
            return "OK"
        if text.startswith("INTERFACE_REMOVE "):
            name = text[len("INTERFACE_REMOVE "):]
            path = os.path.join(WPA_SUPP_DIR, name)
            if not _name_ok(name) or path not in self.socks:
                return "FAIL"
            self.close(path)
            return "OK"
        return "UNKNOWN COMMAND"

    def get_config(self, path):
        """hostapd's view of the BSS, from the SET commands it took."""
        conf = self.settings.get(path, {})
        states = {"1": "not configured", "2": "configured"}
        lines = ["bssid=02:00:00:00:00:01", "ssid=" + conf.get("ssid", ""),
                 "wps_state=" + states.get(conf.get("wps_state", "0"), "disabled"),
                 "wpa=" + conf.get("wpa", "0")]
        for key, name in (("wpa_key_mgmt", "key_mgmt"), ("rsn_pairwise", "rsn_pairwise_cipher"),
                          ("wpa_passphrase", "passphrase")):
            if key in conf:
                lines.append(name + "=" + conf[key].strip())
        return "\n".join(lines)

    def handle_vap(self, path, text):
        word = text.split(" ", 1)[0]
        if word == "STATUS":
            return "state=" + self.state[path]
        if word in ("ENABLE", "DISABLE"):
            self.state[path] = word + "D"
            if os.path.dirname(path) == HOSTAPD_DIR:
                _driver_bss(os.path.basename(path), word == "ENABLE")
            return "OK"
        if word == "ADD_NETWORK":
            return "0"
        if word in ("WPS_CHECK_PIN", "WPS_PIN"):
            pin = text.split(" ")[-2 if word == "WPS_PIN" and text.count(" ") == 3 else -1]
            return pin if _pin_ok(pin) else "FAIL-CHECKSUM" if word == "WPS_CHECK_PIN" else "FAIL"
        if word == "GET_CONFIG":
            return self.get_config(path)
        if word in ("WPS_PBC", "WPS_CANCEL", "WPS_CONFIG", "ATTACH", "DETACH"):
            return "OK"
        if word == "SET":
            fields = text.split(" ", 2)
            if len(fields) == 3:
                self.settings.setdefault(path, {})[fields[1]] = fields[2]
        if word in ("SET", "RELOAD", "RECONNECT", "SET_NETWORK", "ENABLE_NETWORK",
                    "DISABLE_NETWORK", "REMOVE_NETWORK"):
            return "OK"
        return "UNKNOWN COMMAND"

    def receive(self, path):
        s = self.socks[path]
        try:
            data, address = s.recvfrom(65536)
        except (BlockingIOError, InterruptedError):
            return
        with _Lock():
            with open(JOURNAL, "a") as f:
                sender = address.encode() if isinstance(address, str) else (address or b"")
                f.write("%s\t%s\t%s\n" % (path, escape(sender), escape(data)))
        text = data.decode("latin-1")
        fault = _take_fault(text)
        delay = 0.0
        if fault and fault[0] == "noreply":
            return
        if fault and fault[0] == "fail":
            reply = "FAIL"
        elif fault and fault[0] == "reply":
            reply = fault[1]
        else:
            if fault and fault[0] == "delay":
                delay = int(fault[1] or "0") / 1000.0
            if text == "PING":
                reply = "PONG"
            elif self.kind[path] == "hostapd-global":
                reply = self.handle_global_hostapd(text)
            elif self.kind[path] == "wpa-global":
                reply = self.handle_global_wpa(text)
            else:
                reply = self.handle_vap(path, text)
        if address:
            self.pending.append((time.monotonic() + delay, s, (reply + "\n").encode("latin-1"), address))

    def flush(self):
        now = time.monotonic()
        keep = []
        for due, s, reply, address in self.pending:
            if due > now:
                keep.append((due, s, reply, address))
                continue
            try:
                s.sendto(reply, address)
            except OSError:
                pass  # the client gave up and removed its name
        self.pending = keep

    def serve(self):
        os.makedirs(RUN_DIR, exist_ok=True)
        for d in (HOSTAPD_DIR, WPA_SUPP_DIR):
            os.makedirs(d, exist_ok=True)
        self.open(GLOBALS[0], "hostapd-global")
        self.open(GLOBALS[1], "wpa-global")
        signal.signal(signal.SIGTERM, self.stop)
        signal.signal(signal.SIGINT, self.stop)
        try:
            self.loop()
        except _Stop:
            pass
        for path in list(self.socks):
            self.close(path)

    def loop(self):
        while True:
            timeout = None
            if self.pending:
                timeout = max(0.0, min(p[0] for p in self.pending) - time.monotonic())
            try:
                ready, _, _ = select.select(list(self.socks.values()), [], [], timeout)
            except InterruptedError:
                continue
            for s in ready:
                for path, candidate in list(self.socks.items()):
                    if candidate is s:
                        self.receive(path)
                        break
            self.flush()

    def stop(self, *unused):
        # select() is restarted after a handled signal: leave it at once.
        raise _Stop()


class _Stop(Exception):
    pass


def _pin_ok(pin):
    """A WPS PIN: 4 digits, or 8 whose last is their checksum."""
    if not pin.isdigit() or len(pin) not in (4, 8):
        return False
    if len(pin) == 4:
        return True
    d = [int(c) for c in pin]
    total = 3 * (d[0] + d[2] + d[4] + d[6]) + d[1] + d[3] + d[5] + d[7]
    return total % 10 == 0


def _name_ok(name):
    return 0 < len(name) < 16 and name not in (".", "..") and all(
        c.isascii() and (c.isalnum() or c in "_.-") for c in name)


def send(path, text, timeout=10.0):
    """One request to a ctrlsim socket from a temporary bound name; the
    reply text without its line feed."""
    local = "/tmp/ctrlsim-client-%d" % os.getpid()
    try:
        os.unlink(local)
    except FileNotFoundError:
        pass
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
        s.bind(local)
        try:
            s.settimeout(timeout)
            s.sendto(text.encode("latin-1"), path)
            return s.recv(65536).decode("latin-1").rstrip("\n")
        finally:
            os.unlink(local)


def journal():
    """The journal as (socket, sender, text) triples."""
    with _Lock():
        try:
            with open(JOURNAL) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
    return [tuple(line.split("\t", 2)) for line in lines]


def clear_journal():
    with _Lock():
        try:
            os.unlink(JOURNAL)
        except FileNotFoundError:
            pass


def set_faults(text):
    with _Lock():
        _replace_faults(text)


class Daemon:
    """A running ctrlsim; stopped with stop() or on leaving a with block."""

    def __init__(self, timeout=10.0):
        for p in GLOBALS:
            try:
                os.unlink(p)
            except FileNotFoundError:
                pass
        set_faults("")
        clear_journal()
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve"])
        deadline = time.monotonic() + timeout
        while True:
            try:
                if all(send(p, "PING", 0.5) == "PONG" for p in GLOBALS):
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("ctrlsim did not come up")
            time.sleep(0.01)
        clear_journal()

    send = staticmethod(send)
    journal = staticmethod(journal)
    clear_journal = staticmethod(clear_journal)
    set_faults = staticmethod(set_faults)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    if argv == ["serve"]:
        Server().serve()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
