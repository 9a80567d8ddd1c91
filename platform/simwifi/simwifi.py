"""Sets the simulated Wi-Fi driver's state and reads its journal (see
simwifi.h for the line formats).  Used by tests and the demo, inside a
private namespace where /run/simwifi belongs to them."""

import fcntl
import os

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
