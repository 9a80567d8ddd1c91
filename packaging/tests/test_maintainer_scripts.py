#!/usr/bin/env python3
"""The services' maintainer scripts as dpkg runs them, against recording
stand-ins of deb-systemd-helper, deb-systemd-invoke and systemctl: what each
step of an install, upgrade, removal and purge asks of systemd, with and
without a running systemd. Runs in a private namespace (/run is its own)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

STUB = """#!/bin/sh
echo "${0##*/} $*" >> "%(log)s"
case "$*" in
    "--quiet was-enabled "*) exit $(cat "%(enabled)s") ;;
esac
exit 0
"""

U = "kyt-client.service"
RELOAD = "systemctl --system daemon-reload"

# script, arguments, systemd running, unit enabled before, calls expected
CASES = [
    ("postinst", ["configure"], True, 0,
     ["deb-systemd-helper --quiet was-enabled " + U, "deb-systemd-helper enable " + U, RELOAD]),
    ("postinst", ["configure", "0.9"], True, 0,
     ["deb-systemd-helper --quiet was-enabled " + U, "deb-systemd-helper enable " + U, RELOAD,
      "deb-systemd-invoke try-restart " + U]),
    # The administrator disabled it: an upgrade keeps it so.
    ("postinst", ["configure", "0.9"], True, 1,
     ["deb-systemd-helper --quiet was-enabled " + U, "deb-systemd-helper update-state " + U, RELOAD,
      "deb-systemd-invoke try-restart " + U]),
    # Into an image or a chroot: links only, nothing started or reloaded.
    ("postinst", ["configure"], False, 0,
     ["deb-systemd-helper --quiet was-enabled " + U, "deb-systemd-helper enable " + U]),
    ("postinst", ["abort-upgrade", "1.0"], True, 0,
     ["deb-systemd-helper --quiet was-enabled " + U, "deb-systemd-helper enable " + U, RELOAD,
      "deb-systemd-invoke try-restart " + U]),
    ("postinst", ["triggered", "x"], True, 0, []),
    ("prerm", ["remove"], True, 0, ["deb-systemd-invoke stop " + U]),
    ("prerm", ["remove"], False, 0, []),
    ("prerm", ["upgrade", "1.1"], True, 0, []),
    ("postrm", ["remove"], True, 0, [RELOAD]),
    ("postrm", ["remove"], False, 0, []),
    ("postrm", ["purge"], True, 0, ["deb-systemd-helper purge " + U]),
    ("postrm", ["upgrade", "1.1"], True, 0, []),
]


class MaintainerScripts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zemo-maint-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.log = os.path.join(self.dir, "calls")
        self.enabled = os.path.join(self.dir, "enabled")
        bindir = os.path.join(self.dir, "bin")
        os.mkdir(bindir)
        for tool in ("deb-systemd-helper", "deb-systemd-invoke", "systemctl"):
            path = os.path.join(bindir, tool)
            with open(path, "w") as f:
                f.write(STUB % {"log": self.log, "enabled": self.enabled})
            os.chmod(path, 0o755)
        self.env = {"PATH": bindir + ":/usr/sbin:/usr/bin:/sbin:/bin"}

    def test_each_step_asks_systemd_for_what_it_needs(self):
        for script, args, running, enabled, expected in CASES:
            with self.subTest(script=script, args=args, running=running, enabled=enabled):
                if running:
                    os.makedirs("/run/systemd/system", exist_ok=True)
                elif os.path.isdir("/run/systemd/system"):
                    os.rmdir("/run/systemd/system")
                with open(self.enabled, "w") as f:
                    f.write("%d\n" % enabled)
                if os.path.exists(self.log):
                    os.unlink(self.log)
                path = os.path.join(ARGS.control, "kyt-client", script)
                done = subprocess.run([path] + args, env=self.env, text=True,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertEqual(done.stdout, "")
                calls = []
                if os.path.exists(self.log):
                    with open(self.log) as f:
                        calls = f.read().splitlines()
                self.assertEqual(calls, expected)

    def test_every_service_package_names_its_own_unit(self):
        services = [d for d in sorted(os.listdir(ARGS.control))
                    if os.path.exists(os.path.join(ARGS.control, d, "postinst"))]
        self.assertIn("kyt-client", services)
        for name in services:
            for script in ("postinst", "prerm", "postrm"):
                with open(os.path.join(ARGS.control, name, script)) as f:
                    text = f.read()
                units = set(w.strip("'") for w in text.split() if w.endswith(".service'"))
                self.assertEqual(units, {name + ".service"}, (name, script))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
