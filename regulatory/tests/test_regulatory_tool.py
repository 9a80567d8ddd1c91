#!/usr/bin/python3
"""The spectra tool as a real process: options in order, texts, exit status.

Usage: test_regulatory_tool.py PATH-TO-SPECTRA.  Runs inside a private mount
namespace, where it writes the regulatory-domain file at its fixed path.
"""

import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gen_tables  # noqa: E402

TOOL = None
# Set only in the cross build's test run: the tool is the target's program.
EMULATOR = shlex.split(os.environ.get("ZEMO_TEST_EMULATOR", ""))
DOMAIN_FILE = "/etc/zemo/zemo_regulatory_domain"

USAGE = ("Usage: spectra [-d] [-i] [-l] [-c COUNTRY]\n"
         "  -d              print regulatory domains list\n"
         "  -i              print regulatory domain information\n"
         "  -l              print countries list\n"
         "  -c              print country COUNTRY regulatory information\n")

DOMAINS = ("universal: Universal regulatory domain\n"
           "etsi: European Telecommunications Standards Institute\n"
           "fcc: Federal Communications Commission\n"
           "nom: Norma Oficial Mexicana\n"
           "row: Rest of the world\n")

US_RANGES = """\
range: 5180MHz-5240MHz
  channels: 36,40,44,48
  tx-power: 30dBm
  max-antenna-gain: 6dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: no
  installation: indoor/outdoor
range: 5260MHz-5320MHz
  channels: 52,56,60,64
  tx-power: 24dBm
  max-antenna-gain: 6dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: yes
  installation: indoor/outdoor
range: 5500MHz-5720MHz
  channels: 100,104,108,112,116,120,124,128,132,136,140,144
  tx-power: 24dBm
  max-antenna-gain: 6dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: yes
  installation: indoor/outdoor
range: 5745MHz-5825MHz
  channels: 149,153,157,161,165
  tx-power: 30dBm
  max-antenna-gain: 6dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: no
  installation: indoor/outdoor
range: 2412MHz-2462MHz
  channels: 1,2,3,4,5,6,7,8,9,10,11
  tx-power: 30dBm
  max-antenna-gain: 6dBi
  channel-bandwidth: 20MHz
  channel-separation: 5MHz
  dfs: no
  installation: indoor/outdoor
"""

DE_RANGES = """\
range: 5180MHz-5240MHz
  channels: 36,40,44,48
  tx-power: 23dBm
  max-antenna-gain: 0dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: no
  installation: indoor
range: 5260MHz-5320MHz
  channels: 52,56,60,64
  tx-power: 23dBm
  max-antenna-gain: 0dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: yes
  installation: indoor
range: 5500MHz-5700MHz
  channels: 100,104,108,112,116,120,124,128,132,136,140
  tx-power: 30dBm
  max-antenna-gain: 0dBi
  channel-bandwidth: 20MHz
  channel-separation: 20MHz
  dfs: yes
  installation: indoor/outdoor
range: 2412MHz-2472MHz
  channels: 1,2,3,4,5,6,7,8,9,10,11,12,13
  tx-power: 20dBm
  max-antenna-gain: 0dBi
  channel-bandwidth: 20MHz
  channel-separation: 5MHz
  dfs: no
  installation: indoor/outdoor
"""

NOT_IN = "Country '%s' doesn't belong to the device regulatory domain\n"
NO_DOMAIN = "Cannot get regulatory domain\n"
INVALID = "Invalid regulatory domain\n"
NO_COUNTRIES = "Cannot get countries\n"
MISSING = None  # no domain file

# (domain file content, arguments, status, stdout, stderr)
# stderr given as a tuple lists fragments to find (getopt's own wording).
CASES = [
    ("fcc\n", [], 1, USAGE, ""),
    (MISSING, [], 1, USAGE, ""),
    ("fcc\n", ["-c", "US"], 0, US_RANGES, ""),
    ("etsi\n", ["-c", "DE"], 0, DE_RANGES, ""),
    ("universal\n", ["-c", "DE"], 0, DE_RANGES, ""),
    ("fcc\n", ["-c", "DE"], 1, "", NOT_IN % "DE"),
    ("fcc\n", ["-c", "USA"], 0, US_RANGES, ""),
    ("fcc\n", ["-c", "us"], 1, "", NOT_IN % "us"),
    ("fcc\n", ["-c", "U"], 1, "", NOT_IN % "U"),
    ("fcc\n", ["-c", ""], 1, "", NOT_IN % ""),
    ("fcc\n", ["-d", "-c", "XX"], 1, DOMAINS, NOT_IN % "XX"),
    ("fcc\n", ["-c", "XX", "-d"], 0, DOMAINS, NOT_IN % "XX"),
    ("fcc\n", ["-c", "US", "-c", "DE"], 1, US_RANGES, NOT_IN % "DE"),
    ("fcc\n", ["-c", "DE", "-c", "US"], 0, US_RANGES, NOT_IN % "DE"),
    ("fcc\n", ["-d"], 0, DOMAINS, ""),
    (MISSING, ["-d"], 0, DOMAINS, ""),
    ("fcc\n", ["-i"], 0,
     "name: fcc\ndescription: Federal Communications Commission\n"
     "countries: US\ndefault country: US\n", ""),
    ("nom\n", ["-i", "-l"], 0,
     "name: nom\ndescription: Norma Oficial Mexicana\n"
     "countries: MX\ndefault country: MX\nMX: Mexico\n", ""),
    ("fcc\n", ["-l"], 0, "US: United States of America\n", ""),
    ("fcc\n", ["-l", "-l"], 0, "US: United States of America\n" * 2, ""),
    (MISSING, ["-i"], 1, "", INVALID),
    (MISSING, ["-c", "DE"], 1, "", NO_DOMAIN),
    (MISSING, ["-l"], 1, "", NO_COUNTRIES),
    ("", ["-i"], 1, "", INVALID),
    ("fcc \n", ["-i"], 1, "", INVALID),
    ("fcc \n", ["-c", "US"], 1, "", NO_DOMAIN),
    ("fcc \n", ["-l"], 1, "", NO_COUNTRIES),
    ("fcc\n", ["-x"], 1, USAGE, ("invalid option", "x")),
    ("fcc\n", ["-d", "-x", "-c", "US"], 0, DOMAINS + USAGE, ("invalid option",)),
    ("fcc\n", ["-c", "DE", "-x", "-d"], 1, USAGE, (NOT_IN % "DE", "invalid option")),
    ("fcc\n", ["-d", "-c"], 0, DOMAINS + USAGE, ("requires an argument", "c")),
    ("fcc\n", ["-c"], 1, USAGE, ("requires an argument",)),
]


def channel(freq):
    if freq == 2484:
        return 14
    return (freq - 2407) // 5 if freq < 3000 else (freq - 5000) // 5


def expected_ranges(profile):
    """The tool's text for a country of profile, straight from the data file."""
    out = ""
    for r in profile.ranges:
        out += "range: %dMHz-%dMHz\n" % (r.start, r.end)
        out += "  channels: %s\n" % ",".join(str(channel(f)) for f in r.channels())
        out += ("  tx-power: %ddBm\n  max-antenna-gain: %ddBi\n  channel-bandwidth: %dMHz\n"
                "  channel-separation: %dMHz\n" % (r.tx, r.gain, r.bw, r.sep))
        out += "  dfs: %s\n" % ("yes" if r.dfs else "no")
        out += "  installation: %s\n" % ("indoor" if r.indoor else "indoor/outdoor")
    return out


def run(domain, args, merge=False, keep=False):
    if keep:
        pass
    elif domain is MISSING:
        if os.path.exists(DOMAIN_FILE):
            os.unlink(DOMAIN_FILE)
    else:
        os.makedirs(os.path.dirname(DOMAIN_FILE), exist_ok=True)
        with open(DOMAIN_FILE, "w") as f:
            f.write(domain)
    return subprocess.run(EMULATOR + [TOOL] + args, stdin=subprocess.DEVNULL, capture_output=not merge,
                          stdout=subprocess.PIPE if merge else None,
                          stderr=subprocess.STDOUT if merge else None,
                          text=True, timeout=30)


class SpectraTool(unittest.TestCase):
    def test_cases(self):
        for domain, args, status, out, err in CASES:
            with self.subTest(domain=domain, args=args):
                p = run(domain, args)
                self.assertEqual(p.stdout, out)
                if isinstance(err, tuple):
                    for fragment in err:
                        self.assertIn(fragment, p.stderr)
                else:
                    self.assertEqual(p.stderr, err)
                self.assertEqual(p.returncode, status)

    def test_info_under_universal_lists_every_country(self):
        p = run("universal\n", ["-i"])
        self.assertEqual(p.returncode, 0)
        lines = p.stdout.splitlines()
        self.assertEqual(lines[0], "name: universal")
        self.assertEqual(lines[1], "description: Universal regulatory domain")
        self.assertTrue(lines[2].startswith("countries: AE, AF, AI, AL, "))
        codes = lines[2][len("countries: "):].split(", ")
        self.assertEqual(len(codes), 170)
        self.assertEqual(codes, sorted(set(codes)))
        self.assertEqual(codes[-1], "ZW")
        self.assertEqual(lines[3:], ["default country: NA"])

    def test_every_country_gets_its_profile(self):
        # The whole chain from the data file through the generated band
        # tables and their lookups, for every country in one run.
        model = gen_tables.parse()
        owner = {c: p for p in model.profiles for c in p.countries}
        codes = [c[0] for c in model.countries]
        self.assertEqual(len(codes), 170)
        args = [a for c in codes for a in ("-c", c)]
        p = run("universal\n", args)
        self.assertEqual(p.stderr, "")
        self.assertEqual(p.returncode, 0)
        at = 0
        for c in codes:
            want = expected_ranges(owner[c])
            self.assertEqual(p.stdout[at:at + len(want)], want, "country %s" % c)
            at += len(want)
        self.assertEqual(p.stdout[at:], "")

    def test_lists_under_etsi_and_row(self):
        etsi = run("etsi\n", ["-l"])
        self.assertEqual(etsi.returncode, 0)
        lines = etsi.stdout.splitlines()
        self.assertEqual(len(lines), 41)
        self.assertEqual(lines[0], "AL: Albania")
        self.assertIn("DE: Germany", lines)
        self.assertIn("MD: Moldova, Republic of", lines)
        self.assertEqual(lines[-1], "TR: Turkey")
        row = run("row\n", ["-l", "-i"])
        self.assertEqual(row.returncode, 0)
        lines = row.stdout.splitlines()
        self.assertEqual(len(lines), 127 + 4)
        self.assertEqual(lines[0], "AE: United Arab Emirates")
        self.assertIn("CI: Cote d'Ivoire", lines)
        self.assertNotIn("DE: Germany", lines)
        self.assertEqual(lines[-1], "default country: NA")

    def test_error_follows_earlier_output_in_one_stream(self):
        p = run("fcc\n", ["-d", "-c", "XX", "-l"], merge=True)
        self.assertEqual(p.stdout, DOMAINS + NOT_IN % "XX" + "US: United States of America\n")
        self.assertEqual(p.returncode, 0)

    def test_domain_file_that_is_not_a_regular_file(self):
        # Nobody writes to the FIFO: a reader that waits for a writer hangs
        # until the time-out fails the case.
        os.makedirs(os.path.dirname(DOMAIN_FILE), exist_ok=True)
        for make in (lambda: os.mkfifo(DOMAIN_FILE, 0o600), lambda: os.mkdir(DOMAIN_FILE, 0o700)):
            if os.path.exists(DOMAIN_FILE):
                os.unlink(DOMAIN_FILE)
            make()
            try:
                for args, err in ((["-i"], INVALID), (["-c", "US"], NO_DOMAIN),
                                  (["-l"], NO_COUNTRIES)):
                    with self.subTest(args=args):
                        p = run(None, args, keep=True)
                        self.assertEqual((p.returncode, p.stdout, p.stderr), (1, "", err))
            finally:
                if os.path.isdir(DOMAIN_FILE):
                    os.rmdir(DOMAIN_FILE)
                else:
                    os.unlink(DOMAIN_FILE)

    def test_domain_change_takes_effect_at_once(self):
        self.assertEqual(run("fcc\n", ["-c", "DE"]).returncode, 1)
        self.assertEqual(run("etsi\n", ["-c", "DE"]).returncode, 0)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
