"""Test side of the recording platform scripts: install them (inside nsrun
only) and read what they recorded.

    platform_scripts.install()
    platform_scripts.calls("tolmar-reboot")   # [["--action", "reboot", ...], ...]
    platform_scripts.answer("arix-file-operation", status=1, output="no space")

The names are the scripts' file names without ".py"/".pl": "sudo",
"tolmar-reboot", and the recorder's "arix-file-operation", "arixinstall",
"zemo-factory-reset", "iwpriv", "leds".
"""

import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD_DIR = "/tmp/platform-scripts"


def install():
    subprocess.run([os.path.join(HERE, "install-platform-scripts")], check=True)


def answer(name, status=0, output="", error="", delay=0.0, once=False):
    """Sets what the recorder answers when called as NAME from now on (see
    platform/scripts/recorder); "tolmar-reboot" takes only the status."""
    os.makedirs(RECORD_DIR, mode=0o755, exist_ok=True)
    path = os.path.join(RECORD_DIR, name + ".answer")
    with open(path + ".new", "w") as f:
        json.dump({"status": status, "output": output, "error": error,
                   "delay": delay, "once": once}, f)
    os.replace(path + ".new", path)


def forget(name):
    """Drops NAME's recorded calls and chosen answer."""
    for suffix in (".log", ".answer"):
        try:
            os.unlink(os.path.join(RECORD_DIR, name + suffix))
        except FileNotFoundError:
            pass


def calls(name):
    """The argument lists recorded by the script name ("sudo",
    "tolmar-reboot"), oldest first."""
    try:
        with open(os.path.join(RECORD_DIR, name + ".log")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
