#!/usr/bin/env python3
"""Staged install of the build tree: the file list, no build paths left in
the programs, configuration files kept over a reinstall, the pkg-config files
building a C program, the Python module importing, and the units passing
systemd-analyze verify, and a manual page for every program that man renders
without a warning."""
import argparse
import fnmatch
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def tool_env(**extra):
    # Under the sanitizers this interpreter runs with the ASan runtime
    # preloaded; the build tools it starts must not.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(extra)
    return env


def run(cmd, env=None, **kw):
    return subprocess.run(cmd, env=env or tool_env(), check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw).stdout


def expected_patterns():
    present = set(filter(None, ARGS.present.split(",")))
    patterns = []
    with open(ARGS.expected) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) == 1 or words[1] in present:
                patterns.append(words[0])
    return patterns, present


class StagedInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zemo-stage-")
        cls.install_log = cls.install()
        cls.files = sorted(
            os.path.relpath(os.path.join(d, n), cls.root)
            for d, dirs, names in os.walk(cls.root)
            for n in names + [x for x in dirs if os.path.islink(os.path.join(d, x))])
        cls.libdir = os.path.dirname(cls.path_of("usr/lib/*/libostrel.so"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def install(cls):
        return run(["cmake", "--install", ARGS.build], env=tool_env(DESTDIR=cls.root))

    @classmethod
    def path_of(cls, pattern):
        found = glob.glob(os.path.join(cls.root, pattern))
        assert len(found) == 1, (pattern, found)
        return found[0]

    def test_file_list_is_exactly_the_shipped_files(self):
        patterns, _ = expected_patterns()
        unmatched = [p for p in patterns if not fnmatch.filter(self.files, p)]
        unexpected = [f for f in self.files if not any(fnmatch.fnmatch(f, p) for p in patterns)]
        self.assertEqual(unmatched, [], "expected but not installed")
        self.assertEqual(unexpected, [], "installed but not in installed-files.txt")
        for f in self.files:
            self.assertNotRegex(f, r"platform|test|demo|cfgd|mgmt|kiln|bench")

    def test_libraries_carry_their_soname(self):
        for lib in ("libostrel", "libspectra"):
            dyn = run(["readelf", "-d", self.path_of("usr/lib/*/%s.so.1.0" % lib)])
            self.assertIn("[%s.so.1]" % lib, dyn)
            self.assertEqual(os.readlink(self.path_of("usr/lib/*/%s.so.1" % lib)), "%s.so.1.0" % lib)

    def test_programs_do_not_look_into_the_build_tree(self):
        for f in self.files:
            path = os.path.join(self.root, f)
            if os.path.islink(path) or not (f.endswith(".so") or "bin/" in f or ".so." in f):
                continue
            dyn = run(["readelf", "-d", path])
            self.assertNotIn(os.path.realpath(ARGS.build), dyn, f)
            self.assertNotIn("RPATH", dyn, f)

    def test_configuration_files(self):
        _, present = expected_patterns()
        sample = os.path.join(self.root, "etc/kyt-client_config")
        self.assertEqual(os.stat(sample).st_mode & 0o777, 0o644)
        key = os.path.join(self.root, "etc/zemo/plover_protection_key")
        if "plover" in present:
            self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
            with open(key) as f:
                self.assertEqual(f.read(), "3c1f8e27a94b06d2e5713f9c42b8d06a\n")
        r0kh = os.path.join(self.root, "etc/zemo/acfg_r0kh_key")
        if "qca-arix-conf" in present:
            self.assertEqual(os.stat(r0kh).st_mode & 0o777, 0o600)
            with open(r0kh) as f:
                self.assertEqual(f.read(), "5a0e7d92b6f4831e0c5d9a27f3b6e048\n")
        # A reinstall keeps what the device's owner wrote there.
        owned = [sample] + ([key] if "plover" in present else []) + \
            ([r0kh] if "qca-arix-conf" in present else [])
        for path in owned:
            with open(path, "w") as f:
                f.write("url=https://own.example\n")
        self.install()
        for path in owned:
            with open(path) as f:
                self.assertEqual(f.read(), "url=https://own.example\n", path)

    def test_pkg_config_builds_and_links_a_program(self):
        env = tool_env(PKG_CONFIG_SYSROOT_DIR=self.root,
                       PKG_CONFIG_LIBDIR=os.path.join(self.libdir, "pkgconfig"))
        flags = run(["pkg-config", "--cflags", "--libs", "libostrel", "libspectra"], env=env).split()
        self.assertIn("-I" + os.path.join(self.root, "usr/include"), flags)
        program = os.path.join(self.root, "link_check")
        try:
            run([ARGS.cc, ARGS.link_check, "-o", program] + flags)
            env = dict(os.environ, LD_LIBRARY_PATH=self.libdir)
            self.assertTrue(run([program], env=env).strip())
        finally:
            os.unlink(program)

    def test_python_module_imports_from_the_staged_tree(self):
        _, present = expected_patterns()
        if "ostrel_python" not in present:
            self.skipTest("built without the Python module")
        moddir = os.path.join(self.root, "usr/lib/python3/dist-packages")
        env = dict(os.environ, PYTHONPATH=moddir, LD_LIBRARY_PATH=self.libdir)
        out = run([sys.executable, "-c", "import libostrel; print(libostrel.__file__)"], env=env)
        self.assertTrue(out.startswith(moddir), out)

    def test_every_program_has_a_manual_page_that_renders_cleanly(self):
        sections = {"usr/bin": "1", "usr/sbin": "8"}
        programs = [f for f in self.files if os.path.dirname(f) in sections]
        self.assertTrue(programs)
        for program in programs:
            name = os.path.basename(program)
            page = "usr/share/man/man%s/%s.%s.gz" % (
                sections[os.path.dirname(program)], name, sections[os.path.dirname(program)])
            with self.subTest(page=page):
                self.assertIn(page, self.files)
                shown = subprocess.run(["man", "--warnings", "-l", os.path.join(self.root, page)],
                                       env=tool_env(MANWIDTH="80", MAN_KEEP_STDERR="1"),
                                       text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "")
                self.assertIn(name, shown.stdout)
        pages = [f for f in self.files if f.startswith("usr/share/man/")]
        self.assertEqual(len(pages), len(programs), pages)

    def test_units_pass_systemd_analyze_verify(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze missing")
        units = glob.glob(os.path.join(self.root, "lib/systemd/system/*.service"))
        self.assertTrue(units)
        # Verified through a copy whose ExecStart points into the staged
        # tree, since the programs are not installed on this machine.
        check = os.path.join(self.root, "verify")
        os.mkdir(check)
        try:
            for unit in units:
                with open(unit) as f:
                    text = f.read()
                self.assertIn("ExecStart=/usr/sbin/", text)
                with open(os.path.join(check, os.path.basename(unit)), "w") as f:
                    f.write(text.replace("ExecStart=/usr/", "ExecStart=%s/usr/" % self.root))
            copies = sorted(glob.glob(os.path.join(check, "*.service")))
            out = run(["systemd-analyze", "verify", "--man=no"] + copies)
            self.assertNotIn(check, out, out)
        finally:
            shutil.rmtree(check)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for opt in ("--build", "--expected", "--present", "--cc", "--link-check"):
        parser.add_argument(opt, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
