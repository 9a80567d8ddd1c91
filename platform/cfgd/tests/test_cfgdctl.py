#!/usr/bin/python3
"""cfgdctl.py drives the daemon; the text archives on TCP match hand-written
goldens (portable: no Boost on this side).  argv[1] is the cfgd binary."""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cfgdctl  # noqa: E402

CFGD = sys.argv.pop(1) if len(sys.argv) > 1 else None
HEADER = "22 serialization::archive 14 "


def text_exchange(s, sid, kind, payload):
    """One framed request over TCP; returns the answer's payload text."""
    data = payload.encode()
    s.sendall(b"%s\n%d\n%d\n" % (sid.encode(), kind, len(data)) + data)
    buf = b""
    while b"\n" not in buf:
        buf += s.recv(4096)
    line, rest = buf.split(b"\n", 1)
    while len(rest) < int(line):
        more = s.recv(4096)
        if not more:
            break
        rest += more
    return rest.decode()


class CfgdctlTest(unittest.TestCase):
    def setUp(self):
        with open("/tmp/seed", "w") as f:
            f.write("config system host-name ap1\nmonitor system info os version 1.2\n")
        self.daemon = cfgdctl.Daemon(CFGD, ["--tcp", "0", "--seed", "/tmp/seed"])

    def tearDown(self):
        status, err = self.daemon.stop()
        self.assertEqual(status, 0, err)
        self.assertNotIn("Sanitizer", err)

    def test_control_commands(self):
        d = self.daemon
        self.assertEqual(d.control("dump config"), "system host-name ap1\n")
        self.assertEqual(d.control("set monitor system status uptime 7"), "ok\n")
        self.assertEqual(d.control("dump monitor"),
                         "system info os version 1.2\nsystem status uptime 7\n")
        self.assertEqual(d.control("delete monitor system status"), "ok\n")
        self.assertEqual(d.control("delete config system"), "ok\n")
        self.assertEqual(d.control("dump config"), "")
        self.assertEqual(d.control("dump monitor"), "system info os version 1.2\n")
        self.assertTrue(d.control("delete working x").startswith("error: "))
        self.assertEqual(d.control("tcpport"), "%d\n" % d.tcp_port)
        self.assertEqual(d.control("bogus"), "error: unknown command 'bogus'\n")
        self.assertEqual(cfgdctl.main(["tcpport"]), 0)

    def test_text_goldens(self):
        conn = socket.create_connection(("127.0.0.1", self.daemon.tcp_port), timeout=10)
        self.addCleanup(conn.close)
        # getValue of one path element; answer: the string "ap1".
        self.assertEqual(text_exchange(conn, "41", 3, HEADER + "0 0 1 0 16 system host-name\n"),
                         HEADER + "3 ap1\n")
        # A program that also writes path lists through a pointer (the
        # monitoring record) marks the class tracked, so its paths carry an
        # object id: read the same.
        self.assertEqual(text_exchange(conn, "41", 3, HEADER + "1 0\n0 1 0 16 system host-name\n"),
                         HEADER + "3 ap1\n")
        # A request written by a newer library (18) is read too.
        self.assertEqual(text_exchange(conn, "41", 3,
                                       "22 serialization::archive 18 0 0 1 0 16 system host-name\n"),
                         HEADER + "3 ap1\n")
        # setPaths with one path of one element; answer: {"success": "1"}.
        self.assertEqual(text_exchange(conn, "41", 7,
                                       HEADER + "0 0 1 0 0 0 1 0 20 system location lab\n"),
                         HEADER + "0 0 1 0 0 0 7 success 1 1\n")
        # A request without argument carries the integer 0; answer: bool
        # (the session's working tree now differs).
        self.assertEqual(text_exchange(conn, "41", 51, HEADER + "0\n"), HEADER + "1\n")
        # getConfig of "system info": a nameless root whose child is info with
        # its value 1.2.  Class version 0, tracked; members parent, children,
        # name; each parent written as a reference to its already-written owner
        # (object ids 0, 1, 2 start the lines).
        self.daemon.control("set config system info 1.2")
        self.assertEqual(text_exchange(conn, "41", 27, HEADER + "0 0 1 0 11 system info\n"),
                         HEADER + "1 0\n0 -1 0 0 1 0 0\n1 0 0 1 0 0\n2 0 1 0 0 3 1.2 4 info 0 \n")
        self.assertEqual(self.daemon.control("journal"), "41 3\n41 3\n41 3\n41 7\n41 51\n41 27\n")


if __name__ == "__main__":
    unittest.main()
