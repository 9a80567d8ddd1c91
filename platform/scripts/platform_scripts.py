"""Test side of the recording platform scripts: install them (inside nsrun
only) and read what they recorded.

    platform_scripts.install()
    platform_scripts.calls("tolmar-reboot")   # [["--action", "reboot", ...], ...]
"""

import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD_DIR = "/tmp/platform-scripts"


def install():
    subprocess.run([os.path.join(HERE, "install-platform-scripts")], check=True)


def calls(name):
    """The argument lists recorded by the script name ("sudo",
    "tolmar-reboot"), oldest first."""
    try:
        with open(os.path.join(RECORD_DIR, name + ".log")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
