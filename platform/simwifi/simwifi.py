"""Sets the simulated Wi-Fi driver's state and reads its journal (see
simwifi.h for the line formats).  Used by tests and the demo, inside a
private namespace where /run/simwifi belongs to them."""

import fcntl
import os
import socket
import struct

DIR = "/run/simwifi"
STATE = DIR + "/state"
JOURNAL = DIR + "/journal"


class _Lock:
    def __enter__(self):
        os.makedirs(DIR, exist_ok=True)
        self.fd = os.open(DIR + "/lock", os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def set_state(text):
    with _Lock():
        tmp = STATE + ".test"
        with open(tmp, "w") as f:
            f.write(text)
        os.rename(tmp, STATE)


def edit_state(change):
    """Rewrites the state with change(text) under the driver's lock, so a
    request the driver takes meanwhile is not lost."""
    with _Lock():
        with open(STATE) as f:
            text = f.read()
        new = change(text)
        if new != text:
            tmp = STATE + ".edit"
            with open(tmp, "w") as f:
                f.write(new)
            os.rename(tmp, STATE)


def reset(text):
    set_state(text)
    clear_journal()


def journal():
    with _Lock():
        try:
            with open(JOURNAL) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def clear_journal():
    with _Lock():
        try:
            os.unlink(JOURNAL)
        except FileNotFoundError:
            pass


# ---- wireless events --------------------------------------------------------
# The driver's events reach listeners as RTM_NEWLINK messages carrying
# IFLA_WIRELESS, multicast to the link group.  The injector sends such
# messages itself, so it works only in a network namespace of its own: on a
# shared one every link listener of the machine would see them.

RTM_NEWLINK = 16
IFLA_IFNAME = 3
IFLA_WIRELESS = 11
RTMGRP_LINK = 1
IWEVCUSTOM = 0x8C02
SIOCGIWSCAN = 0x8B19


def private_network_namespace():
    """Whether this process's network namespace differs from the parent's
    (which started us on the machine's namespace) and from the first
    process's when that can be read."""
    own = os.stat("/proc/self/ns/net").st_ino
    if own == os.stat("/proc/%d/ns/net" % os.getppid()).st_ino:
        return False
    try:
        return own != os.stat("/proc/1/ns/net").st_ino
    except OSError:
        return True


def custom_event(event_id, data):
    """A custom event of the driver: event id and its data."""
    return struct.pack("<HHHH", 8 + len(data), IWEVCUSTOM, len(data), event_id) + data


def scan_done():
    """The end of an active scan."""
    return struct.pack("<HHI", 8, SIOCGIWSCAN, 0)


def _attr(kind, payload):
    raw = struct.pack("<HH", 4 + len(payload), kind) + payload
    return raw + b"\0" * (-len(raw) % 4)


def link_message(ifname, events):
    """RTM_NEWLINK for ifname (up) with the wireless events."""
    body = struct.pack("<BxHiII", 0, 0, 0, 1, 0)
    body += _attr(IFLA_IFNAME, ifname.encode() + b"\0") + _attr(IFLA_WIRELESS, events)
    # no NLM_F_REQUEST: the kernel ignores the copy addressed to it
    return struct.pack("<IHHII", 16 + len(body), RTM_NEWLINK, 0, 0, 0) + body


def inject_wireless(ifname, events):
    """Multicasts the events of ifname to the link group.  Refused outside a
    private network namespace."""
    if not private_network_namespace():
        raise RuntimeError("simwifi: wireless events are injected only in a private network namespace")
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as s:
        s.bind((0, 0))
        s.sendto(link_message(ifname, events), (0, RTMGRP_LINK))
