#!/usr/bin/env python3
"""The Debian packages as a user builds them (cpack into a fresh folder):
lintian reports no error and no warning it was not told of, the daemons'
maintainer scripts go through Debian's systemd helpers, the libraries
through libc's trigger, and each package's debug symbols match its stripped
programs; and, in this private namespace, dpkg installs and purges a
service's package with them."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def tool_env():
    # Under the sanitizers this interpreter runs with the ASan runtime
    # preloaded; the packaging tools it starts must not.
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def run(cmd, **kw):
    return subprocess.run(cmd, env=tool_env(), check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw).stdout


def read(path, mode="r", size=-1):
    with open(path, mode) as f:
        return f.read(size)


def build_ids(path):
    return re.findall(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path]))


def sections(path):
    return run(["readelf", "-S", "-W", path])


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool, package in (("lintian", "lintian"), ("hardening-check", "devscripts")):
            if not shutil.which(tool):
                raise unittest.SkipTest("%s missing: apt-get install %s" % (tool, package))
        cls.out = tempfile.mkdtemp(prefix="zemo-deb-")
        run(["cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", cls.out])
        cls.debs = sorted(glob.glob(os.path.join(cls.out, "*.deb")))
        cls.ddebs = sorted(glob.glob(os.path.join(cls.out, "*.ddeb")))
        cls.unpacked = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out)

    @classmethod
    def unpack(cls, deb):
        if deb not in cls.unpacked:
            tree = os.path.join(cls.out, "tree", os.path.basename(deb))
            os.makedirs(os.path.dirname(tree), exist_ok=True)
            run(["dpkg-deb", "--raw-extract", deb, tree])
            cls.unpacked[deb] = tree
        return cls.unpacked[deb]

    def package(self, name):
        found = [d for d in self.debs + self.ddebs if os.path.basename(d).startswith(name + "_")]
        self.assertEqual(len(found), 1, (name, found))
        return found[0]

    @classmethod
    def lintian(cls):
        # One run for every package, informational tags included: the
        # hardening ones are among them.
        if not hasattr(cls, "shown"):
            cls.shown = subprocess.run(["lintian", "--fail-on", "none", "--show-overrides",
                                        "--display-info"] + cls.debs + cls.ddebs,
                                       env=tool_env(), text=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return cls.shown

    def shipped_elves(self):
        for deb in self.debs:
            tree = self.unpack(deb)
            for d, _, fs in os.walk(tree):
                for f in fs:
                    path = os.path.join(d, f)
                    if "DEBIAN" not in d and not os.path.islink(path) \
                            and read(path, "rb", 4) == b"\x7fELF":
                        yield deb, path

    def test_lintian_reports_no_error_or_warning(self):
        self.assertGreaterEqual(len(self.debs), 9, self.debs)
        shown = self.lintian()
        self.assertEqual(shown.returncode, 0, shown.stdout)
        lines = shown.stdout.splitlines()
        self.assertEqual([line for line in lines if re.match(r"[EW]: ", line)], [], shown.stdout)
        # The overrides shipped for the root-only keys and the Python
        # module's fortified calls are the only ones, and in use.
        overridden = sorted(line.split()[1] for line in lines if line.startswith("O: "))
        expected = ["qca-arix-conf:", "python3-libostrel:"] + (["plover:"] if ARGS.plover else [])
        self.assertEqual(overridden, sorted(expected), shown.stdout)
        self.assertNotIn("unused-override", shown.stdout)

    def test_lintian_finds_every_binary_hardened(self):
        shown = self.lintian()
        self.assertEqual(shown.returncode, 0, shown.stdout)
        lines = shown.stdout.splitlines()
        self.assertEqual([line for line in lines if " hardening-" in line and not line.startswith("O: ")],
                         [], shown.stdout)
        # The one overridden: the Python module, whose calls all have sizes
        # known only at run time (packaging/CMakeLists.txt).
        self.assertEqual([line.split()[1:3] for line in lines
                          if " hardening-" in line and line.startswith("O: ")],
                         [["python3-libostrel:", "hardening-no-fortify-functions"]], shown.stdout)

    def test_hardening_check_passes_on_every_shipped_binary(self):
        elves = list(self.shipped_elves())
        # Every program and both libraries with the Python module.
        shipped = {os.path.basename(p) for _, p in elves}
        for name in ("kyt-client", "qca-arix-mon", "qca-arix-conf", "spectra"):
            self.assertIn(name, shipped)
        self.assertEqual(len([n for n in shipped if n.startswith(("libostrel.so.", "libspectra.so."))]),
                         2, shipped)
        for deb, elf in elves:
            with self.subTest(package=os.path.basename(deb), binary=os.path.basename(elf)):
                # Control-flow protection cannot show on Debian 12: its C
                # library's start files lack the marking that the linker
                # needs on every input (packaging/tests/CMakeLists.txt).
                # The Python module: see the lintian override above.
                fortify = ["--nofortify"] if os.path.basename(elf).startswith("libostrel.cpython") else []
                checked = subprocess.run(["hardening-check", "--nocfprotection"] + fortify + [elf],
                                         env=tool_env(), text=True,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_services_are_handled_through_debians_helpers(self):
        for name in ("kyt-client", "qca-arix-mon") + (("plover",) if ARGS.plover else ()):
            with self.subTest(package=name):
                control = os.path.join(self.unpack(self.package(name)), "DEBIAN")
                scripts = {s: read(os.path.join(control, s)) for s in ("postinst", "prerm", "postrm")}
                unit = "'%s.service'" % name
                self.assertIn("deb-systemd-helper enable " + unit, scripts["postinst"])
                self.assertIn("deb-systemd-invoke try-restart " + unit, scripts["postinst"])
                self.assertIn("deb-systemd-invoke stop " + unit, scripts["prerm"])
                self.assertIn("deb-systemd-helper purge " + unit, scripts["postrm"])
                for text in scripts.values():
                    for line in text.splitlines():
                        if re.match(r"\s*systemctl\b", line):
                            self.assertIn("daemon-reload", line)

    def test_libraries_use_the_loader_trigger(self):
        for name in ("libostrel1", "libspectra1"):
            with self.subTest(package=name):
                control = os.path.join(self.unpack(self.package(name)), "DEBIAN")
                self.assertIn("activate-noawait ldconfig", read(os.path.join(control, "triggers")))
                for script in ("postinst", "postrm", "preinst", "prerm"):
                    self.assertFalse(os.path.exists(os.path.join(control, script)), script)

    def test_debug_symbols_match_the_stripped_binaries(self):
        self.assertGreaterEqual(len(self.ddebs), 7, self.ddebs)
        for ddeb in self.ddebs:
            name = os.path.basename(ddeb).split("_")[0]
            parent = name[:-len("-dbgsym")]
            with self.subTest(package=name):
                debug = self.unpack(ddeb)
                shipped = self.unpack(self.package(parent))
                elves = [os.path.join(d, f) for d, _, fs in os.walk(shipped) for f in fs
                         if "DEBIAN" not in d and read(os.path.join(d, f), "rb", 4) == b"\x7fELF"]
                self.assertTrue(elves, parent)
                for elf in elves:
                    self.assertNotIn(".debug_info", sections(elf), elf)
                    (bid,) = build_ids(elf)
                    found = os.path.join(debug, "usr/lib/debug/.build-id", bid[:2], bid[2:] + ".debug")
                    self.assertTrue(os.path.isfile(found), (elf, bid))
                    self.assertIn(".debug_info", sections(found))
                    self.assertEqual(build_ids(found), [bid])
                self.assertEqual(os.readlink(os.path.join(debug, "usr/share/doc", name)), parent)

    def test_dpkg_installs_enables_and_purges_a_service(self):
        # qca-arix-mon needs nothing beyond the build's own libraries.
        wants = "/etc/systemd/system/multi-user.target.wants/qca-arix-mon.service"
        debs = [self.package(p) for p in ("libostrel1", "qca-arix-mon", "qca-arix-mon-dbgsym")]
        run(["dpkg", "--install"] + debs)
        self.assertEqual(os.readlink(wants), "/lib/systemd/system/qca-arix-mon.service")
        self.assertIn("libostrel.so.1 ", run(["ldconfig", "-p"]))
        self.assertEqual(run(["man", "-w", "qca-arix-mon"]).strip(),
                         "/usr/share/man/man8/qca-arix-mon.8.gz")
        (bid,) = build_ids("/usr/sbin/qca-arix-mon")
        self.assertTrue(os.path.isfile("/usr/lib/debug/.build-id/%s/%s.debug" % (bid[:2], bid[2:])))

        run(["dpkg", "--purge", "qca-arix-mon-dbgsym", "qca-arix-mon"])
        self.assertFalse(os.path.lexists(wants))
        self.assertFalse(os.path.exists("/usr/share/doc/qca-arix-mon"))
        self.assertFalse(glob.glob("/var/lib/systemd/deb-systemd-helper-enabled/qca-arix-mon*"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--plover", action="store_true")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
