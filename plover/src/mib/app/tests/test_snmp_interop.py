#!/usr/bin/python3
"""Interoperability of the SNMP codec with net-snmp's command-line tools:
the tools' requests and traps are decoded by an agent on the codec
(snmp_testagent), and its answers are decoded by the tools."""

import os
import re
import select
import shlex
import subprocess
import sys
import time
import unittest

AGENT = None
BINARY = None
# Set only in the cross build's test run: the agent is the target's program.
EMULATOR = shlex.split(os.environ.get("ZEMO_TEST_EMULATOR", ""))
SYS = ".1.3.6.1.2.1.1"
OURS = ".1.3.6.1.4.1.272.4.99"


class Agent:
    def __init__(self, binary):
        self.proc = subprocess.Popen(EMULATOR + [binary], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.pending = b""
        line = self.line(60)
        assert line.startswith("port "), line
        self.address = "127.0.0.1:" + line.split()[1]

    def line(self, limit):
        """The agent's next output line, waiting at most limit seconds."""
        deadline = time.monotonic() + limit
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.pending:
            ready, _, _ = select.select([fd], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(fd, 65536) if ready else None
            if not chunk:
                raise AssertionError("agent %s; so far: %r"
                                     % ("silent" if chunk is None else "ended", self.pending))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode() + "\n"

    def report(self, limit=60):
        """What the agent printed for the next datagram, up to its "done"."""
        lines = []
        while True:
            line = self.line(limit)
            if line == "done\n":
                return "".join(lines)
            lines.append(line)

    def stop(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=30)


def tool(args, expect_reply=True):
    """Runs a net-snmp tool against the agent. A tool whose request gets no
    answer is stopped as soon as the agent has reported on it."""
    cmd = [args[0], "-On", "-t", "30", "-r", "0"] + args[1:]
    if expect_reply:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=90)
        return done.returncode, done.stdout + done.stderr, AGENT.report()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = AGENT.report()
    proc.kill()
    proc.wait()
    return None, "", report


def get(community, oids, version="2c"):
    # -Cf: a version-1 error is reported, not retried without the failed name
    return tool(["snmpget", "-v", version, "-c", community, "-Cf", AGENT.address] + oids)


class Gets(unittest.TestCase):
    def test_every_value_type(self):
        """a get of every type: the tool decodes what the codec encodes"""
        rc, out, report = get("siteread1", [
            SYS + ".1.0", SYS + ".2.0", SYS + ".3.0"] + [OURS + ".%d.0" % i for i in range(1, 10)])
        self.assertEqual(rc, 0, out)
        want = [
            SYS + '.1.0 = STRING: "plover access point"',
            SYS + ".2.0 = OID: .1.3.6.1.4.1.272.4",
            SYS + ".3.0 = Timeticks: (123456) 0:20:34.56",
            OURS + ".1.0 = INTEGER: -2",
            OURS + ".2.0 = Counter32: 4294967295",
            OURS + ".3.0 = Gauge32: 7",
            OURS + ".4.0 = IpAddress: 10.1.2.3",
            OURS + ".5.0 = Counter64: 18446744073709551615",
            OURS + ".6.0 = OID: .1.3.268435456.4294967295",
            OURS + ".7.0 = INTEGER: -2147483648",
            OURS + '.8.0 = STRING: "' + "x" * 300 + '"',
            OURS + '.9.0 = ""',
        ]
        self.assertEqual(out.splitlines(), want)
        self.assertIn("decoded 0 (admitted) auth 2\n", report)
        self.assertIn("pdu_type: GetRequest (0)", report)
        self.assertRegex(report, r"\n 11   \.1\.3\.6\.1\.4\.1\.272\.4\.99\.1\.0 +0x05   0 \(null\)\n")
        self.assertIn("answered 0\n", report)

    def test_version_1(self):
        """version 1: the same codec, the version-1 tool"""
        rc, out, report = get("sitewrite1", [SYS + ".1.0", OURS + ".1.0"], "1")
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), [SYS + '.1.0 = STRING: "plover access point"',
                                            OURS + ".1.0 = INTEGER: -2"])
        self.assertIn("SNMP V.0, pdu_type: GetRequest (0)", report)
        self.assertIn("decoded 0 (admitted) auth 3\n", report)

    def test_error_status_and_index(self):
        """an unknown name comes back as noSuchName at its index"""
        rc, out, _ = get("siteadmin1", [SYS + ".1.0", SYS + ".9.0"], "1")
        self.assertNotEqual(rc, 0)
        self.assertIn("noSuchName", out)
        self.assertIn("Failed object: " + SYS + ".9.0", out)


class Sets(unittest.TestCase):
    def test_values_of_every_settable_type(self):
        """a set's values decoded by the codec, echoed and decoded by the tool"""
        rc, out, report = tool([
            "snmpset", "-v", "2c", "-c", "sitewrite1", AGENT.address,
            OURS + ".1.0", "i", "-5",
            OURS + ".2.0", "u", "4000000000",
            OURS + ".3.0", "t", "77",
            OURS + ".4.0", "a", "192.168.7.9",
            OURS + ".5.0", "o", ".1.3.6.1.4.1.272",
            OURS + ".6.0", "s", "hello",
            OURS + ".7.0", "x", "DEADBEEF",
            OURS + ".8.0", "s", "",
        ])
        self.assertEqual(rc, 0, out)
        self.assertEqual(out.splitlines(), [
            OURS + ".1.0 = INTEGER: -5",
            OURS + ".2.0 = Gauge32: 4000000000",
            OURS + ".3.0 = Timeticks: (77) 0:00:00.77",
            OURS + ".4.0 = IpAddress: 192.168.7.9",
            OURS + ".5.0 = OID: .1.3.6.1.4.1.272",
            OURS + '.6.0 = STRING: "hello"',
            OURS + ".7.0 = Hex-STRING: DE AD BE EF ",
            OURS + '.8.0 = ""',
        ])
        self.assertIn("pdu_type: SetRequest (3)", report)
        values = re.findall(r"^ +\d+ +\S+ +0x([0-9a-f]{2}) +(\d+) (.*)$", report, re.M)
        self.assertEqual(values, [
            ("02", "4", "-5"), ("42", "4", "4000000000"), ("43", "4", "77"),
            ("40", "4", "192.168.7.9"), ("06", "7", "(korvan) .1.3.6.1.4.1.272"),
            ("04", "5", "68:65:6c:6c:6f"), ("04", "4", "de:ad:be:ef"), ("04", "0", ""),
        ])

    def test_read_community_may_not_set(self):
        """the read community is admitted at its own level only"""
        rc, out, report = tool(["snmpset", "-v", "2c", "-c", "siteread1", AGENT.address,
                                OURS + ".1.0", "i", "1"])
        self.assertNotEqual(rc, 0)
        self.assertIn("noAccess", out)
        self.assertIn("decoded 0 (admitted) auth 2\n", report)


class Refusals(unittest.TestCase):
    def test_unknown_and_factory_communities(self):
        """no answer to a community the installation does not have"""
        for community in ["plomet", "tervox", "siteread", ""]:
            _, _, report = tool(["snmpget", "-v", "2c", "-c", community, AGENT.address,
                                 SYS + ".1.0"], expect_reply=False)
            self.assertIn("decoded -1 (refused) auth -2\n", report, community)
            self.assertIn("community:<hidden> (%d)\n" % len(community), report)
            self.assertNotIn("answered", report)

    def test_version_3_is_not_decoded(self):
        """a version-3 request is reported as not decoded, not admitted"""
        _, _, report = tool(["snmpget", "-v", "3", "-u", "admin", "-l", "noAuthNoPriv",
                             AGENT.address, SYS + ".1.0"], expect_reply=False)
        self.assertEqual(report, "decoded 1 (indefinite length not supported) auth 0\n")


class Traps(unittest.TestCase):
    def test_version_1_trap(self):
        """a version-1 trap's enterprise, agent, numbers and variable"""
        _, _, report = tool(["snmptrap", "-v", "1", "-c", "siteadmin1", AGENT.address,
                             ".1.3.6.1.4.1.272.4", "10.9.8.7", "6", "17", "4242",
                             SYS + ".5.0", "s", "ap-1"], expect_reply=False)
        self.assertIn("decoded 0 (admitted) auth 4\n", report)
        self.assertIn("pdu_type: Trap (4)", report)
        self.assertIn("\nEnterprise: .1.3.6.1.4.1.272.4\nAgentAddr: 10.9.8.7  Generic: 6  "
                      "Specific: 17  TimeStamp: 4242\n", report)
        self.assertRegex(report, r"\n  9   \.1\.3\.6\.1\.2\.1\.1\.5\.0 +0x04   4 61:70:2d:31\n")

    def test_version_2c_trap(self):
        """a version-2c trap: up-time, trap OID and the variable"""
        _, _, report = tool(["snmptrap", "-v", "2c", "-c", "siteadmin1", AGENT.address,
                             "4242", ".1.3.6.1.4.1.272.4.0.1", SYS + ".5.0", "s", "ap-1"],
                            expect_reply=False)
        self.assertIn("pdu_type: Trap2 (7)", report)
        self.assertRegex(report, r"\n  9   \.1\.3\.6\.1\.2\.1\.1\.3\.0 +0x43   4 4242\n")
        self.assertRegex(report, r"\n 11   \.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 +0x06  10 "
                                 r"\.1\.3\.6\.1\.4\.1\.272\.4\.0\.1\n")


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    AGENT = Agent(BINARY)
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        status = AGENT.stop()
    sys.exit(0 if result.wasSuccessful() and status == 0 else 1)
