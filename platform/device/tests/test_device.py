#!/usr/bin/python3
"""The whole device end to end on the stand-ins, one device start for the
scenario and its fault cases: the management server's profile ends in the
simulated driver's state, the station in the client's report, a second
profile causes only the changed channel's requests; then a malformed
profile, the server away and back, and cfgd restarted in the middle (every
check raises with the failing component's log tail).  Act 2 (act2.py, when
present) runs on the same device with its own faults.

usage: test_device.py BUILD_DIR
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "kyt-client", "tests", "e2e"))

import run_device  # noqa: E402
from kyt_env import SANITIZER_MARKS  # noqa: E402


def sanitizer_reports(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), errors="replace") as f:
                found += ["%s: %s" % (name, l.strip()) for l in f if any(m in l for m in SANITIZER_MARKS)]
    return found


def main(build):
    status, logs = run_device.run(build, faults=True)
    reports = sanitizer_reports(logs)
    if reports:
        print("sanitizer reports:\n" + "\n".join(reports[:20]))
        return 1
    if status == 0:
        shutil.rmtree(logs)  # a passing run leaves nothing behind
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
