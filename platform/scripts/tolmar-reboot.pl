#!/usr/bin/python3
"""Stand-in for the platform's reboot script: records the request and never
reboots.

    tolmar-reboot.pl --action reboot --now --reason N

Every call appends the JSON list of its arguments to
/tmp/platform-scripts/tolmar-reboot.log. A call without "--action reboot"
or without a numeric reason is refused with exit status 2 (and recorded).
A test may make a valid request fail: /tmp/platform-scripts/tolmar-reboot.answer,
the recorder's JSON answer object, gives its exit status ({"status": 1}).
"""

import json
import os
import sys

RECORD_DIR = "/tmp/platform-scripts"


def main(argv):
    os.makedirs(RECORD_DIR, mode=0o755, exist_ok=True)
    with open(os.path.join(RECORD_DIR, "tolmar-reboot.log"), "a") as f:
        f.write(json.dumps(argv) + "\n")
    opts = {}
    i = 0
    while i < len(argv):
        if argv[i] in ("--action", "--reason") and i + 1 < len(argv):
            opts[argv[i]] = argv[i + 1]
            i += 2
        else:
            opts[argv[i]] = True
            i += 1
    if opts.get("--action") != "reboot" or not str(opts.get("--reason", "")).isdigit():
        print("tolmar-reboot.pl: usage: --action reboot [--now] --reason N", file=sys.stderr)
        return 2
    try:
        with open(os.path.join(RECORD_DIR, "tolmar-reboot.answer")) as f:
            status = int(json.load(f).get("status", 0))
    except FileNotFoundError:
        status = 0
    if status:
        print("tolmar-reboot.pl: reboot failed (stand-in answer)", file=sys.stderr)
        return status
    print("reboot requested (reason %s); not rebooting: stand-in" % opts["--reason"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
