#!/usr/bin/python3
"""End to end: an operator's commands through the table command socket of a
running server (smib_testd), in a private mount namespace."""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

SERVER = None
BINARY = None


def request(words, raw=None, read=True, server=None):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect((server or SERVER).path)
    s.sendall(raw if raw is not None else b"".join(w.encode("latin-1") + b"\0" for w in words))
    if not read:
        return s
    out = b""
    s.settimeout(5)
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
    s.close()
    return out.decode("latin-1")


def read_to_end(s, limit=60):
    """All a connection still gives, until the server closes it."""
    s.settimeout(limit)
    out = b""
    try:
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            out += chunk
    except ConnectionResetError:
        pass
    s.close()
    return out


class Server:
    def __init__(self, binary, rows=0):
        self.proc = subprocess.Popen([binary] + ([str(rows)] if rows else []),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.path = self.proc.stdout.readline().decode().strip()
        assert self.path.startswith("/var/run/mib/"), self.path

    def handlers(self):
        self.proc.send_signal(signal.SIGUSR1)
        line = self.proc.stdout.readline().decode()
        return int(line.split()[1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        return self.proc.returncode


class Commands(unittest.TestCase):
    def test_list_modify_insert_delete(self):
        """list, modify, insert and delete in the listing format."""
        out = request(["list", "24"])
        self.assertTrue(out.startswith("Table: wlcAC[24] \n{    /* row 0x"), out)
        self.assertRegex(out, r"  AdminStatus {23}\(rw\):disabled\n")
        self.assertTrue(out.endswith("}\n"))
        self.assertEqual(request(["modify", "wlcAC", "AdminStatus=slave"]), "")
        self.assertIn("(rw):slave\n", request(["list", "wlcAC"]))

        self.assertEqual(request(["insert", "wlcWlanIfTable", "Index=3", "Channel=36"]), "")
        out = request(["list", "wlcWlanIfTable"])
        self.assertIn("  Channel                           (rc):36\n", out)
        self.assertIn("no 0 */\n", out)
        self.assertEqual(request(["modify", "wlcWlanIfTable", "Index=3", "TxPower=50"]), "")
        self.assertIn("(rc):50\n", request(["list", "wlcWlanIfTable"]))
        self.assertEqual(request(["modify", "wlcWlanIfTable", "9", "TxPower=1"]),
                         "wlcWlanIfTable: could not find entry with 9!\n")
        self.assertEqual(request(["delete", "wlcWlanIfTable", "Index=3"]), "")
        self.assertEqual(request(["list", "wlcWlanIfTable"]), "Table: wlcWlanIfTable[103] \n")

    def test_selection_and_patterns(self):
        """Numbers, shadow tables, patterns and unknown names."""
        self.assertEqual(request(["list", "151"]), "ERR: Invalid table number!\n")
        self.assertEqual(request(["list", "177"]), "Table: wlcAC[177] (shadow)\n")
        self.assertEqual(request(["list", "_wlcAC"]), "Table: wlcAC[177] (shadow)\n")
        names = re.findall(r"^Table: (\w+)\[", request(["list", "wlc*Table"]), re.M)
        self.assertIn("wlcWlanIfTable", names)
        self.assertTrue(all(n.startswith("wlc") and n.endswith("Table") for n in names))
        self.assertEqual(request(["list", "nothing*"]), "ERROR: table nothing* not found\n")
        self.assertEqual(request(["list"]), "Missing tablename\n")
        self.assertEqual(request(["insert", "system"]), "system: no such table!\n")
        self.assertEqual(request(["modify", "system", "Descr=x"]),
                         "system: could not find entry with row 0!\n")
        self.assertEqual(request(["modify", "noTable", "a=b"]), "ERR: Table 'noTable' not found.")
        self.assertTrue(request(["bogus"]).startswith("usage:\n insert    tname"))
        self.assertIn("Table: korvansec[27]", request(["listgroup", "admin*"]))
        self.assertEqual(request(["listgroup", "nogroup"]), "ERROR: group nogroup not found\n")

    def test_completion(self):
        """acmpl completes table names, columns and enumeration values."""
        self.assertEqual(request(["acmpl", "wlcWlanIf"]),
                         "wlcWlanIfTable wlcWlanIfProfileTable wlcWlanIfStatTable")
        self.assertEqual(request(["acmpl", "_wlcWlanIfS"]), "_wlcWlanIfStatTable")
        # columns and values only once the first word names one table
        self.assertEqual(request(["acmpl", "wlcAC", "Led"]), "")
        self.assertEqual(request(["acmpl", "korvansec", "Admin"]), "AdminCommunity ")
        self.assertEqual(request(["acmpl", "wlcVSSProfileExtTable", "Dot11R="]),
                         "disabled overTheAir overTheDs ")
        self.assertEqual(request(["acmpl", "wlcVSSProfileExtTable", "Dot11R=over"]),
                         "overTheAir overTheDs ")

    def test_quoting_and_bad_assignments(self):
        """Quoted values lose their quotes; bad assignments leave the rest."""
        self.assertEqual(request(["insert", "wlcVSSProfileTable", "Index=1", "Id='my ssid'",
                                  "Bogus=1", "Security=nonsense", "Hidden=true"]), "")
        out = request(["list", "wlcVSSProfileTable"])
        self.assertIn('(rc):"my ssid"\n', out)
        self.assertIn("  Hidden                            (rc):true\n", out)
        self.assertIn("  Security                          (rc):none\n", out)
        self.assertEqual(request(["modify", "wlcVSSProfileTable", "Index=1", "Id='"]), "")
        self.assertIn('(rc):"\'"\n', request(["list", "wlcVSSProfileTable"]))
        request(["delete", "wlcVSSProfileTable", "1"])

    def test_frames(self):
        """A 512-byte request without NUL, an empty one, a hang-up."""
        frame = b"list\0" + b"x" * 507
        self.assertEqual(len(frame), 512)
        self.assertEqual(request(None, raw=frame), "ERROR: table %s not found\n" % ("x" * 507))
        self.assertTrue(request(None, raw=b"\0").startswith("usage:\n"))
        s = request(None, raw=b"", read=False)
        s.close()
        # a client that asks for a long listing and leaves at once
        for _ in range(5):
            s = request(["list", "*"], read=False)
            s.close()
        self.assertIn("Table: wlcAC[24]", request(["list", "wlcAC"]))

    def test_deftrap_streams_until_hangup(self):
        """deftrap prints traps as they happen and ends with the client."""
        self.assertEqual(SERVER.handlers(), 0)
        s = request(["deftrap", "wlcAC"], read=False)
        s.settimeout(5)
        self.assertEqual(s.recv(4096), b"trapping on table wlcAC (24)\n")
        self.assertEqual(SERVER.handlers(), 1)
        request(["modify", "wlcAC", "LedMode=off"])
        got = b""
        while b"differ" not in got and b"len:" not in got:
            got += s.recv(4096)
        self.assertRegex(got.decode(), r"^trap on table:wlcAC\(24\) rowno:0 events:0x00000800 \(2048\)\n")
        s.close()
        deadline = time.time() + 5
        while SERVER.handlers() != 0 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(SERVER.handlers(), 0)


class Slots(unittest.TestCase):
    """Clients that ask and never read, never ask, or hold trap streams
    cannot keep others from being answered."""

    ROWS = 1500  # "list *" is then far larger than a socket's buffer

    @classmethod
    def setUpClass(cls):
        cls.server = Server(BINARY, cls.ROWS)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def ask(self, words, read=True):
        return request(words, read=read, server=self.server)

    def test_clients_that_never_read_do_not_hold_up_others(self):
        full = self.ask(["list", "*"])
        self.assertGreater(len(full), 500000)
        self.assertIn("Table: wlcWlanIfTable[103]", full)
        stalled = [self.ask(["list", "*"], read=False) for _ in range(8)]
        # While the server waited for each of these in turn (2 s apiece),
        # the good client waited 16 s; now it need not wait for any.
        started = time.monotonic()
        out = self.ask(["list", "wlcAC"])
        self.assertLess(time.monotonic() - started, 8)
        self.assertTrue(out.startswith("Table: wlcAC[24]"), out[:100])
        # Readers that stall are cut off: the server hangs up while part of
        # the reply still waits for them.
        for s in stalled:
            p = select.poll()
            p.register(s, select.POLLRDHUP)
            self.assertTrue(p.poll(60000), "a reader that never reads is kept")
            self.assertLess(len(read_to_end(s)), len(full))
        self.assertIn("Table: wlcAC[24]", self.ask(["list", "wlcAC"]))

    def test_idle_connections_give_way_to_new_clients(self):
        idle = []
        for _ in range(20):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.server.path)
            idle.append(s)
        self.assertTrue(self.ask(["list", "wlcAC"]).startswith("Table: wlcAC[24]"))
        self.assertEqual(read_to_end(idle[0]), b"")
        for s in idle[1:]:
            s.close()

    def test_trap_streams_have_their_own_limit(self):
        holders = [self.ask(["deftrap", "wlcAC"], read=False) for _ in range(16)]
        first = []
        for s in holders:
            s.settimeout(10)
            first.append(s.recv(4096))
        self.assertEqual(sorted(first), [b"ERROR: too many trap clients\n"] * 12 +
                         [b"trapping on table wlcAC (24)\n"] * 4)
        self.assertEqual(self.server.handlers(), 4)
        self.assertTrue(self.ask(["list", "wlcAC"]).startswith("Table: wlcAC[24]"))
        for s in holders:
            s.close()
        deadline = time.time() + 10
        while self.server.handlers() != 0 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.server.handlers(), 0)
        # with the streams gone, a new one is taken again
        s = self.ask(["deftrap", "wlcAC"], read=False)
        s.settimeout(10)
        self.assertEqual(s.recv(4096), b"trapping on table wlcAC (24)\n")
        s.close()


def base_directory_checks(binary):
    """The socket's base directory: a symlink is refused, a directory with
    another mode is taken and made private."""
    base = "/var/run/mib"
    os.rmdir(base)
    os.makedirs("/tmp/elsewhere", exist_ok=True)
    os.symlink("/tmp/elsewhere", base)
    proc = subprocess.run([binary], capture_output=True, timeout=10)
    os.unlink(base)
    if proc.returncode == 0 or b"refusing" not in proc.stderr:
        print("a symlinked base directory was not refused:", proc.stderr)
        return False
    os.mkdir(base, 0o755)
    server = Server(binary)
    mode = os.stat(base).st_mode & 0o7777
    sock_mode = os.stat(server.path).st_mode & 0o777
    server.stop()
    if mode != 0o700 or sock_mode != 0o600:
        print("modes: base %o socket %o" % (mode, sock_mode))
        return False
    return True


def main():
    global SERVER, BINARY
    binary = BINARY = sys.argv.pop(1)
    SERVER = Server(binary)
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        rc = SERVER.stop()
    directory = os.path.dirname(SERVER.path)
    ok = result.wasSuccessful() and rc == 0 and not os.path.exists(directory)
    if os.path.exists(directory):
        print("per-process directory left behind:", directory)
    ok = base_directory_checks(binary) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
