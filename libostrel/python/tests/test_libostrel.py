#!/usr/bin/python3
"""The Python module against the stand-in daemon.

usage: test_libostrel.py MODULE_DIR CFGD [unittest args]
Runs ISOLATED: the daemon lives on the fixed socket path.
"""

import os
import socket
import sys
import unittest

MODULE_DIR, CFGD = sys.argv[1], sys.argv[2]
sys.path.insert(0, MODULE_DIR)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "platform", "cfgd"))

import cfgdctl  # noqa: E402
import libostrel  # noqa: E402


class DaemonCase(unittest.TestCase):
    args = ()

    def setUp(self):
        os.environ.pop("TOLMAR_TEMP_CONFIG_DIR", None)
        self.daemon = cfgdctl.Daemon(CFGD, self.args)

    def tearDown(self):
        self.daemon.stop()

    def journal(self):
        return self.daemon.control("journal").splitlines()


class Constructors(DaemonCase):
    args = ("--tcp", "0")

    def test_every_form(self):
        """Each constructor form makes a working session."""
        port = self.daemon.tcp_port
        sessions = [libostrel.Ostrel(), libostrel.Ostrel(None), libostrel.Ostrel("77"),
                    libostrel.Ostrel(b"bytes-sid"), libostrel.Ostrel("s\u00fcd"),
                    libostrel.Ostrel("127.0.0.1", port),
                    libostrel.Ostrel("tcp-sid", "127.0.0.1", port)]
        for o in sessions:
            self.assertFalse(o.exists("nothing"))
        sids = {line.split()[0] for line in self.journal()}
        self.assertIn("77", sids)
        self.assertIn("bytes-sid", sids)
        self.assertIn("s\u00fcd", sids)
        self.assertIn("tcp-sid", sids)
        self.assertIn(str(os.getpid()), sids)

    def test_other_objects_give_an_unconnected_session(self):
        o = libostrel.Ostrel(5)
        with self.assertRaises(RuntimeError):
            o.exists("x")


class Configuration(DaemonCase):
    def test_write_commit_read(self):
        """Paths set in the working tree become visible after commit."""
        o = libostrel.Ostrel()
        self.assertTrue(o.setPaths("system name ap1"))
        self.assertTrue(o.setPaths(["interfaces wlan wlan0 ssid home",
                                    "interfaces wlan wlan0 channel 6"]))
        self.assertTrue(o.existsW("system name"))
        self.assertFalse(o.exists("system name"))
        self.assertTrue(o.sessionChanged())
        self.assertEqual(o.getValueW("system name"), "ap1")
        self.assertIn("ap1", o.getShow("", "CFGD_GET_SHOW_COMMANDS", "CFGD_GET_SHOW_DIFF"))
        answer = o.commit()
        self.assertEqual(answer.get("success"), "1")
        self.assertFalse(o.sessionChanged())
        self.assertEqual(o.getValue("system name"), "ap1")
        self.assertEqual(o.getChildren("interfaces wlan wlan0"), ["ssid", "channel"])
        self.assertEqual(o.getChildrenW("interfaces wlan wlan0"), ["ssid", "channel"])
        self.assertEqual(o.getValues("system name"), ["ap1"])
        self.assertEqual(o.getValuesW("system name"), ["ap1"])
        self.assertEqual(o.getShow("", "CFGD_GET_SHOW_COMMANDS", "CFGD_GET_SHOW_DIFF"), "")
        self.assertEqual(o.getShow("system", "no such type", "CFGD_GET_SHOW_RUNNING"),
                         o.getShow("system", "CFGD_GET_SHOW_NOFLAG", "CFGD_GET_SHOW_RUNNING"))

    def test_dictionaries(self):
        """Trees come back as values, True, dictionaries or None."""
        o = libostrel.Ostrel()
        o.setPaths(["system name ap1", "system location lab", "system flag"])
        o.commit()
        self.assertEqual(o.getConfigurationDict("system name"), "ap1")
        self.assertEqual(o.getConfigurationDict("system name", True), {"ap1": None})
        self.assertEqual(o.getConfigurationDict("system flag"), True)
        self.assertIsNone(o.getConfigurationDict("system nothing"))
        self.assertEqual(o.getConfigurationDict("system nothing", full=True), {})
        self.assertEqual(o.getConfigurationDict("system"),
                         {"name": "ap1", "location": "lab", "flag": None})
        self.assertEqual(o.getConfigurationDict("system", True),
                         {"name": {"ap1": None}, "location": {"lab": None}, "flag": None})
        o.setPaths("system name ap2")
        self.assertEqual(o.getWorkingDict("system name"), "ap2")

    def test_delete_and_discard(self):
        o = libostrel.Ostrel()
        o.setPaths(["system name ap1", "system location lab"])
        o.commit()
        self.assertTrue(o.deletePaths("system location"))
        self.assertTrue(o.pathDeleted("system location"))
        self.assertIsInstance(o.discard(), dict)
        self.assertTrue(o.existsW("system location"))
        self.assertTrue(o.deletePaths(["system location", "system name"]))
        self.assertFalse(o.existsW("system name"))

    def test_refusal_and_daemon_failures(self):
        o = libostrel.Ostrel()
        self.daemon.control("fault refuse")
        self.assertFalse(o.setPaths("system name x"))
        self.daemon.control("fault nosuccess")
        self.assertEqual(o.commit(), {"success": ""})
        self.daemon.control("fault close")
        with self.assertRaises(RuntimeError):
            o.getValue("system name")

    def test_other_kinds(self):
        """The remaining request kinds answer with their types."""
        o = libostrel.Ostrel()
        self.assertIsInstance(o.getTmpl("system"), dict)
        self.assertIsInstance(o.getMonTmpl("system"), dict)
        self.assertIsInstance(o.isDefault("system"), bool)
        self.assertIsInstance(o.isDefaultW("system"), bool)
        self.assertIsInstance(o.externalCommit(), bool)
        self.assertIsInstance(o.pathAdded("system"), bool)
        self.assertIsInstance(o.pathChanged("system"), bool)
        o.setPaths("system name x")
        o.commit()
        self.assertTrue(o.isUnsaved())
        self.assertTrue(o.unmarkCfgUnsaved())
        self.assertFalse(o.isUnsaved())
        self.assertEqual(o.expandVars("$x", "ctx"), "$x")
        self.assertIsInstance(o.loadCfg("/config/none.cfg", False), dict)
        self.assertTrue(o.teardown())


class Text(DaemonCase):
    def test_odd_bytes_round_trip(self):
        """Bytes that are not UTF-8 come back as surrogate escapes and go out unchanged."""
        o = libostrel.Ostrel()
        self.assertTrue(o.setPaths(b"interfaces wlan wlan0 ssid caf\xe9"))
        value = o.getValueW("interfaces wlan wlan0 ssid")
        self.assertEqual(value, "caf\udce9")
        self.assertTrue(o.setPaths("interfaces wlan wlan1 ssid " + value))
        self.assertEqual(o.getValueW("interfaces wlan wlan1 ssid").encode("utf-8", "surrogateescape"),
                         b"caf\xe9")
        self.assertTrue(o.setPaths("system name caf\u00e9\ud800x"))
        self.assertEqual(o.getValueW("system name"), "caf\u00e9x")
        with self.assertRaises(TypeError):
            o.exists(5)


class Monitoring(DaemonCase):
    def test_set_read_delete(self):
        o = libostrel.Ostrel()
        tree = {"controllers": {"wlan": {"radios": {"wifi0": {"channel": "36", "txpower": 20}}}}}
        self.assertTrue(o.setMonitor(tree))
        self.assertEqual(o.getMonitoringDict("controllers wlan radios wifi0 channel"), "36")
        # A number is no text: the node is written without a value.
        self.assertEqual(o.getMonitoringDict("controllers wlan radios wifi0 txpower"), True)
        self.assertEqual(o.getMonitoringDict("controllers wlan radios wifi0"),
                         {"channel": "36", "txpower": None})
        self.assertTrue(o.deleteMonitor("controllers wlan radios wifi0 channel"))
        self.assertIsNone(o.getMonitoringDict("controllers wlan radios wifi0 channel"))

    def test_refused_dictionaries(self):
        """Wrong shapes are refused without a request."""
        o = libostrel.Ostrel()
        before = len(self.journal())
        self.assertFalse(o.setMonitor({"a": "1", "b": "2"}))
        self.assertFalse(o.setMonitor({}))
        self.assertFalse(o.setMonitor({5: "x"}))
        self.assertFalse(o.setMonitor("a b"))
        self.assertEqual(len(self.journal()), before)
        looped = {}
        looped["x"] = looped
        with self.assertRaises(ValueError):
            o.setMonitor({"top": looped})
        self.assertTrue(o.setMonitor({"top": {7: "skipped", "kept": "v"}}))
        self.assertEqual(o.getMonitoringDict("top"), {"kept": "v"})
        self.assertEqual(o.getMonitoringDict("top kept"), "v")


# Text archives as a daemon sends them over TCP: a monitoring answer whose
# root is named "val", the teardown answer and a plain success.
VAL_TREE = (b"22 serialization::archive 14 1 0\n0 -1 0 0 1 0 0\n1 0 0 1 0 0\n"
            b"2 0 1 0 0 2 36 7 channel 3 val\n")
TEARDOWN = b"22 serialization::archive 14 0 0 2 0 0 0 7 success 1 1 8 teardown 1 1\n"


SUCCESS = b"22 serialization::archive 14 0 0 1 0 0 0 7 success 1 1\n"


class ScriptedPeer(unittest.TestCase):
    def serve(self, listener, report):
        conn, _ = listener.accept()
        with conn, conn.makefile("rb") as f:
            while True:
                header = [f.readline() for _ in range(3)]
                if not header[2]:
                    return
                payload = f.read(int(header[2]))
                kind = int(header[1])
                report.write(b"%d %s\n" % (kind, payload.replace(b"\n", b" ")))
                report.flush()
                answer = {21: TEARDOWN, 29: VAL_TREE}.get(kind, SUCCESS)
                conn.sendall(b"%d\n" % len(answer) + answer)

    def run_peer(self, calls):
        """Runs calls(session) against the peer; returns the requests it saw."""
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            reader, writer = os.pipe()
            # A process of its own: the module's calls keep the interpreter
            # lock while they wait for the answer.
            pid = os.fork()
            if pid == 0:
                try:
                    os.close(reader)
                    with os.fdopen(writer, "wb") as report:
                        self.serve(listener, report)
                finally:
                    os._exit(0)
            os.close(writer)
            o = libostrel.Ostrel("s", "127.0.0.1", listener.getsockname()[1])
            calls(o)
            del o
            os.waitpid(pid, 0)
            with os.fdopen(reader, "rb") as f:
                return f.read().splitlines()

    def test_trap_texts(self):
        """Default arguments: a bare trap name, and registrations with runpy."""
        def calls(o):
            self.assertTrue(o.sendTrap("T"))
            self.assertTrue(o.registerTrap("T", "cmd a:b"))
            self.assertTrue(o.registerTrap("T", "cmd", False))
            self.assertTrue(o.unregisterTrap("T", "cmd"))
        requests = self.run_peer(calls)
        self.assertEqual(requests[0], b"34 22 serialization::archive 14 1 T ")
        self.assertEqual(requests[1], b"35 22 serialization::archive 14 17 T:runpy: cmd a\\:b ")
        self.assertEqual(requests[2], b"35 22 serialization::archive 14 6 T: cmd ")
        self.assertEqual(requests[3], b"36 22 serialization::archive 14 1 0 0 2 0 1 T 9 runpy cmd ")

    def test_val_root_is_true(self):
        """A monitoring answer rooted at "val" naming the path's last word gives True."""
        def calls(o):
            self.assertIs(o.getMonitoringDict("system info channel"), True)
            self.assertEqual(o.getMonitoringDict("system info other"), {"channel": "36"})
        self.run_peer(calls)


class TrapsLocksCommands(DaemonCase):
    def test_traps(self):
        o = libostrel.Ostrel()
        self.assertTrue(o.sendTrap("TRAP_BARE"))
        self.assertTrue(o.sendTrap("TRAP_WLAN_UPDATE", "interface ath0 chg"))
        self.assertEqual(self.daemon.control("traps"),
                         "TRAP_BARE\nTRAP_WLAN_UPDATE,interface ath0 chg\n")
        self.assertTrue(o.registerTrap("TRAP_X", "/usr/bin/handler a:b"))
        self.assertTrue(o.unregisterTrap("TRAP_X", "/usr/bin/handler a:b", False))

    def test_locks(self):
        a, b = libostrel.Ostrel("a"), libostrel.Ostrel("b")
        self.assertTrue(a.getConfigLock())
        self.assertFalse(b.getConfigLock(True))
        self.assertTrue(a.releaseConfigLock())
        self.assertTrue(b.getConfigLock())
        self.assertTrue(b.getMonitorLock())
        self.assertFalse(a.getMonitorLock())
        self.assertTrue(b.releaseMonitorLock())

    def test_operational_command(self):
        o = libostrel.Ostrel()
        self.daemon.control("opcmd show version = zemo 1.0")
        self.assertEqual(o.execOpCommand("show version"), "zemo 1.0")
        self.assertEqual(o.execOpCommand(b"show nothing"), "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
