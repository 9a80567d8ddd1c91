#!/usr/bin/python3
"""The stand-in controller's own codec, cipher and row text against byte
fixtures written out by hand, and the controller serving a scripted access
point over loopback."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import wlan_controller  # noqa: E402
import wlcmib  # noqa: E402
import wlcwire as w  # noqa: E402

MAC = bytes.fromhex("020000000001")
DEFAULT_STORED = "3c1f8e27a94b06d2e5713f9c42b8d06a"
SESSION_KEY = bytes.fromhex("000102030405060708090a0b0c0d0e0f")


def ecb(key, block):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def key_file(text):
    f = tempfile.NamedTemporaryFile("w", delete=False)
    f.write(text)
    f.close()
    return f.name


class CipherTest(unittest.TestCase):
    def test_known_answers(self):
        # FIPS-197 C.1: with an all-zero IV the first CBC block is plain AES.
        ct = w.aes_cbc_encrypt(SESSION_KEY, bytes.fromhex("00112233445566778899aabbccddeeff"))
        self.assertEqual(len(ct), 32)  # a whole block of padding follows
        self.assertEqual(ct[:16].hex(), "69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(ct[16:], ecb(SESSION_KEY, xor(ct[:16], b"\x10" * 16)))
        # A short text is padded with its missing byte count.
        ct = w.aes_cbc_encrypt(SESSION_KEY, b"abc")
        self.assertEqual(ct, ecb(SESSION_KEY, b"abc" + b"\x0d" * 13))
        self.assertEqual(w.aes_cbc_decrypt(SESSION_KEY, ct), b"abc")

    def test_refused_ciphertexts(self):
        good = w.aes_cbc_encrypt(SESSION_KEY, b"abc")
        for bad in (b"", good[:15], good + b"x", ecb(SESSION_KEY, b"abc" + b"\x00" * 13),
                    ecb(SESSION_KEY, b"abc" + b"\x0c" * 12 + b"\x0d")):
            with self.subTest(bad=bad.hex()), self.assertRaises(w.WireError):
                w.aes_cbc_decrypt(SESSION_KEY, bad)

    def test_protection_key_and_key_file(self):
        path = key_file(DEFAULT_STORED + "\n")
        self.addCleanup(os.unlink, path)
        stored = w.read_stored_key(path)
        self.assertEqual(w.protection_key(stored).hex(), "6645d47df3115c88bf2b65c618e28a30")
        for text in (DEFAULT_STORED, DEFAULT_STORED.upper()):
            p = key_file(text)
            self.addCleanup(os.unlink, p)
            self.assertEqual(w.read_stored_key(p).hex(), DEFAULT_STORED)
        for text in ("", DEFAULT_STORED[:-2], DEFAULT_STORED + "00", "zz" + DEFAULT_STORED[2:],
                     DEFAULT_STORED + "\n\n"):
            p = key_file(text)
            self.addCleanup(os.unlink, p)
            with self.subTest(text=text), self.assertRaises(w.WireError):
                w.read_stored_key(p)

    def test_spec_key(self):
        prot = bytes.fromhex("6645d47df3115c88bf2b65c618e28a30")
        data = w.spec_key(SESSION_KEY, prot)
        c1 = ecb(prot, SESSION_KEY)
        self.assertEqual(data, b"\x01\x00\x20" + c1 + ecb(prot, xor(c1, b"\x10" * 16)))
        self.assertEqual(w.open_spec_key(data, prot), (1, SESSION_KEY))
        self.assertEqual(w.vendor_element(w.SPEC_KEY, data)[:10].hex(), "0025002900000110" "0001")
        with self.assertRaises(w.WireError):
            w.open_spec_key(data, bytes(16))
        with self.assertRaises(w.WireError):  # length field past the element
            w.open_spec_key(b"\x01\x00\x21" + data[3:], prot)


class FramingTest(unittest.TestCase):
    def test_clear_message_bytes(self):
        data = w.build_message(2, 7, MAC, w.element(w.ELEM_AC_NAME, b"ac"))
        self.assertEqual(data.hex(), "007803100000000006020000000001"
                                     "00000002" "07" "0006" "00"
                                     "000400026163")
        frame = w.split_datagram(data)
        self.assertEqual((frame.framing, frame.mac, frame.k_flag, frame.header_errors()),
                         ("clear", MAC, False, []))
        self.assertEqual(w.parse_control(frame.body), (2, 7, bytes.fromhex("000400026163")))

    def test_protected_message_bytes(self):
        elems = w.element(w.ELEM_RESULT_CODE, bytes(4))
        plain = w.build_message(4, 1, MAC, elems, None, k_flag=True)
        self.assertEqual(plain.hex(), "0100000000000000"
                                      "007803180000000006020000000001"
                                      "00000004" "01" "0008" "00" "0021000400000000")
        sealed = w.build_message(4, 1, MAC, elems, SESSION_KEY, k_flag=True)
        self.assertEqual(sealed[:23], plain[:23])
        self.assertEqual(len(sealed), 23 + 32)
        self.assertEqual(w.aes_cbc_decrypt(SESSION_KEY, sealed[23:]), plain[23:])
        # The Korvan Init and discovery travel in clear whatever the key.
        self.assertEqual(w.build_message(275, 1, MAC, b"", SESSION_KEY)[0], 0)

    def test_malformed_datagrams(self):
        good = w.build_message(2, 7, MAC, b"")
        cases = {
            "empty": b"",
            "preamble": b"\x10" + good[1:],
            "short clear": good[:22],
            "header length": good[:1] + b"\x80" + good[2:],
            "short protected": w.PREFIX + good[:14],
            "prefix": b"\x01\x01" + bytes(6) + good,
        }
        for name, data in cases.items():
            with self.subTest(name), self.assertRaises(w.WireError):
                w.split_datagram(data)
        with self.assertRaises(w.WireError):  # element length field disagrees
            w.parse_control(w.control_header(2, 7, 3) + b"\x00\x04")
        header = bytearray(good[:15])
        header[3] = 0x00
        header[4] = 1
        errors = w.Frame("clear", bytes(header), b"").header_errors()
        self.assertEqual(len(errors), 2)
        self.assertIn("M flag", errors[1])

    def test_element_bytes(self):
        self.assertEqual(w.vendor_element(w.SPEC_EMPTY).hex(), "00250006000001100000")
        self.assertEqual(w.vendor_element(w.SPEC_CONFIG_FINAL, b"\x01").hex(),
                         "0025000700000110000201")
        self.assertEqual(w.vendor_element(w.SPEC_MIB, w.spec_mib("1.3#")).hex(),
                         "0025000e00000110" "0003" "00000004" "312e3323")
        self.assertEqual(w.spec_mib("\xe4").hex(), "00000001e4")  # Latin-1 on the wire
        self.assertEqual(w.spec_timer(30, 10, 3, 5).hex(),
                         "0000001e" "0000000a" "00000003" "00000005")

    def test_element_lists(self):
        self.assertEqual(w.parse_elements(bytes.fromhex("0014000102" "00230000")),
                         [(20, b"\x02"), (35, b"")])
        for bad in ("0014", "00140002ff", "0014000102aabbccdd"):
            with self.subTest(bad=bad), self.assertRaises(w.WireError):
                w.parse_elements(bytes.fromhex(bad))
        with self.assertRaises(w.WireError):
            w.parse_vendor(bytes.fromhex("000001110000"))


def board_data(model=b"ZM-1", serial=b"S123"):
    return (struct.pack(">IHH", 272, 0, len(model)) + model
            + struct.pack(">HH", 1, len(serial)) + serial)


def wtp_descriptor(version=b"1.2.3-zemo.4", radios=2):
    return (bytes([radios, radios, 1, 1, 0, 0])
            + struct.pack(">IHH", 272, 0, 0) + struct.pack(">IHH", 272, 2, 0)
            + struct.pack(">IHH", 272, 1, len(version)) + version)


def radio_v2(index):
    return struct.pack(">HHI", 2, 124, 7000000 + 1000000 * index) + bytes(116)


def discovery_request_elements(radios=2):
    return (w.element(20, b"\x02") + w.element(38, board_data()) + w.element(39, wtp_descriptor())
            + w.element(41, b"\x02") + w.element(44, b"\x00")
            + w.vendor_element(w.SPEC_RADIO, bytes(109 * radios))
            + w.vendor_element(w.SPEC_RADIO_V2, b"".join(radio_v2(i) for i in range(radios))))


class ElementCheckTest(unittest.TestCase):
    def check(self, msg_type, elems):
        detail = {}
        return wlan_controller.check_elements(msg_type, w.parse_elements(elems), detail), detail

    def test_descriptor_and_board_data(self):
        self.assertEqual(len(wtp_descriptor()), 42)
        d = w.parse_wtp_descriptor(wtp_descriptor())
        self.assertEqual((d["max_radios"], d["software"]), (2, b"1.2.3-zemo.4"))
        self.assertEqual(w.parse_board_data(board_data()), {0: b"ZM-1", 1: b"S123"})
        bad = {
            "descriptor order": wtp_descriptor()[:6] + wtp_descriptor()[14:22] + wtp_descriptor()[6:14]
            + wtp_descriptor()[22:],
            "descriptor overrun": wtp_descriptor()[:-1],
            "descriptor encryption": b"\x02\x02\x00" + wtp_descriptor()[3:],
        }
        for name, value in bad.items():
            with self.subTest(name), self.assertRaises(w.WireError):
                w.parse_wtp_descriptor(value)
        for value in (board_data()[:-1], struct.pack(">I", 273) + board_data()[4:],
                      board_data() + b"\x00\x02\x00\x00"):
            with self.assertRaises(w.WireError):
                w.parse_board_data(value)

    def test_discovery_request(self):
        errors, detail = self.check(1, discovery_request_elements())
        self.assertEqual(errors, [])
        self.assertEqual((detail["model"], detail["serial"], detail["software"],
                          detail["radio_records"], detail["radio_v2_records"]),
                         ("ZM-1", "S123", "1.2.3-zemo.4", 2, 2))
        self.assertEqual(self.check(1, discovery_request_elements(0))[0], [])
        # Out of order, an extra padding element, a wrong fixed value, a
        # radio record cut short.
        elems = w.parse_elements(discovery_request_elements())
        swapped = elems[:1] + [elems[2], elems[1]] + elems[3:]
        padded = elems[:5] + [(52, b"\x0f" * 4)] + elems[5:]
        wrong = [(20, b"\x01")] + elems[1:]
        short = elems[:5] + [(37, struct.pack(">IH", 272, 4) + bytes(108))] + elems[6:]
        for name, lst in (("swapped", swapped), ("padded", padded), ("wrong", wrong), ("short", short)):
            with self.subTest(name):
                errors = wlan_controller.check_elements(1, lst, {})
                self.assertNotEqual(errors, [])

    def test_other_messages(self):
        join = (w.element(28, b"lab") + w.element(30, b"") + w.element(35, bytes(16))
                + w.element(38, board_data()) + w.element(39, wtp_descriptor())
                + w.element(41, b"\x02") + w.element(44, b"\x00") + w.element(45, b"ap1")
                + w.element(53, b"\x00"))
        status = (w.element(4, b"ap1") + w.element(32, bytes.fromhex("000100010200"))
                  + w.element(36, b"\x1e\x00") + w.element(48, bytes(15)))
        config = w.vendor_element(w.SPEC_MIB, w.spec_mib("1.3.6.1.2.1.1.1#"))
        final = config + w.vendor_element(w.SPEC_CONFIG_FINAL, b"\x01")
        info = w.element(54, b"\x02\x05hello")
        for msg_type, elems in ((3, join), (5, status), (273, config), (273, final),
                                (274, w.vendor_element(0)), (279, info), (13, b""),
                                (11, w.element(32, b"") + w.element(33, bytes(4)))):
            with self.subTest(msg_type=msg_type):
                self.assertEqual(self.check(msg_type, elems)[0], [])
        detail = self.check(5, status)[1]
        self.assertEqual((detail["ac_name"], detail["statistics_timer"]), ("ap1", 30))
        self.assertEqual(self.check(279, info)[1]["text"], "hello")
        for msg_type, elems in ((3, join[:-5]), (5, status + w.element(4, b"")),
                                (273, w.vendor_element(w.SPEC_CONFIG_FINAL, b"\x01") + config),
                                (279, w.element(54, b"\x02\x06hello")),
                                (5, w.element(4, b"") + w.element(32, b"\x00") + status[7:])):
            with self.subTest(bad=msg_type):
                self.assertNotEqual(self.check(msg_type, elems)[0], [])


class RowTextTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = wlcmib.Dictionary()

    def test_oids_and_items(self):
        d = self.d
        # wlcAC: scalar group 24 under kWlanController (1.3.6.1.4.1.272.4.11).
        self.assertEqual(d.row_text("wlcAC", (), {"LedMode": "minimal", "LostACLifetime": -1}),
                         "1.3.6.1.4.1.272.4.11.24.1#LedMode=minimal;LostACLifetime=-1;")
        # A rows table: TABLE.1.COLUMN, then the index; the index column is sent too.
        self.assertEqual(d.row_text("wlcVSSTable", (3,), {"AdminStatus": "enabled"}),
                         "1.3.6.1.4.1.272.4.11.106.1.1.3#Index=3;AdminStatus=enabled;")
        # No values: the row is deleted.
        self.assertEqual(d.row_text("wlcVSSTable", (3,)), "1.3.6.1.4.1.272.4.11.106.1.1.3#")
        # A variable-length octet-string index carries its length first.
        self.assertEqual(d.row_oid("wlcWTPInfoTable", (MAC,)),
                         [1, 3, 6, 1, 4, 1, 272, 4, 11, 109, 1, 1, 6, 2, 0, 0, 0, 0, 1])
        # Standard groups keep their standard identifiers.
        self.assertEqual(d.row_oid("system"), [1, 3, 6, 1, 2, 1, 1, 1])

    def test_values(self):
        d = self.d
        text = d.row_text("wlcVSSProfileTable", (1,), {
            "Id": "a;b\\c \"q\" \xe4\xf6",
            "Security": "wpa_psk",
            "RSNUnicastCipher": ["cipher_aes", 0],
            "WPAUnicastCipher": [],
        })
        self.assertEqual(text.split("#")[1],
                         'Index=1;Id="a\\;b\\\\c "q" \xe4\xf6";Security=wpa_psk;'
                         "RSNUnicastCipher=cipher_aes|0;WPAUnicastCipher=None;")
        self.assertEqual(d.row_text("wlcWlanIfProfileTable", (2,), {"SkipChannels24GHz": [1, 13]}),
                         "1.3.6.1.4.1.272.4.11.104.1.1.2#Index=2;SkipChannels24GHz=1|13;")
        self.assertIn("MacAddress=02:00:00:00:00:01;",
                      d.row_text("wlcWTPInfoTable", (MAC,), {"MacAddress": MAC}))
        raw = d.row_text("wlcAC", (), {"LedMode": wlcmib.Raw("bright")})
        self.assertTrue(raw.endswith("#LedMode=bright;"))

    def test_names_outside_the_dictionary(self):
        d = self.d
        cases = [
            ("noSuchTable", (), {"X": 1}),
            ("wlcAC", (), {"NoSuchColumn": 1}),
            ("wlcAC", (), {"wlcACLedMode": "off"}),          # names are suffixes
            ("wlcAC", (), {"LedMode": "bright"}),
            ("wlcVSSProfileTable", (1,), {"RSNUnicastCipher": ["cipher_rot13"]}),
        ]
        for table, index, values in cases:
            with self.subTest(values=values), self.assertRaises(KeyError):
                d.row_text(table, index, values)
        for values in ({"RSNUnicastCipher": [8]}, {"Id": "\u20ac"}):
            with self.subTest(values=values), self.assertRaises(ValueError):
                d.row_text("wlcVSSProfileTable", (1,), values)
        with self.assertRaises(ValueError):
            d.row_text("wlcVSSTable", (1, 2), {"AdminStatus": 1})

    def test_parse(self):
        d = self.d
        row = d.parse_row_text('1.3.6.1.4.1.272.4.11.107.1.1.1#Index=1;Id="a\\;b\\\\c";Bogus=1;noeq;')
        self.assertEqual((row["table"], row["index"]), ("wlcVSSProfileTable", [1]))
        self.assertEqual(row["values"], {"Index": "1", "Id": "a;b\\c", "Bogus": "1"})
        self.assertEqual(len(row["errors"]), 2)
        self.assertEqual(d.parse_row_text("1.3.6.1.4.1.272.4.11.24.1#")["values"], {})
        for bad in ("1.3.6.1.4.1.272.4.11.24.1", "1.3.x#", "1.3.6.1.4.1.9999.1#A=1;"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                d.parse_row_text(bad)

    def test_received_values_are_numbers(self):
        d = self.d
        oid = "1.3.6.1.4.1.272.4.11.107.1.1.1#"
        cases = [
            # (items, deviates): Integers as numbers, Bits as bit numbers.
            ("Security=8;", False),
            ("Security=owe_transition;", True),
            ("Security=;", True),
            ("RSSIThresholdValue=-100;", False),
            ("RSSIThresholdValue=-;", True),
            ("VlanId=7;", False),
            ("VlanId=0x7;", True),
            ("RSNUnicastCipher=4|6;", False),
            ("RSNUnicastCipher=None;", False),
            ("RSNUnicastCipher=7;", False),
            ("RSNUnicastCipher=8;", True),
            ("RSNUnicastCipher=cipher_aes;", True),
            ("RSNUnicastCipher=4|cipher_aes;", True),
            ("Id=\"wpa\";", False),
            ("Security=INV;", False),
        ]
        for items, deviates in cases:
            with self.subTest(items=items):
                self.assertEqual(bool(d.parse_row_text(oid + items)["errors"]), deviates)
        self.assertEqual(d.number("wlcWTPStatTable", "PortLinkStatus", "full1000"), "7")


    def test_rows_file(self):
        path = key_file("# the demo's rows\n"
                        "wlcAC LedMode=off\n"
                        "wlcVSSProfileTable 1 Id='Caf\u00e9; guest' RSNUnicastCipher=cipher_aes|0\n"
                        "\n\n"
                        "wlcWlanIfProfileTable 2 SkipChannels24GHz=None TxPower=5\n")
        self.addCleanup(os.unlink, path)
        with self.assertRaises(KeyError):  # TxPower belongs to another table
            wlan_controller.rows_from_file(path, self.d)
        with open(path, "a") as f:
            f.truncate(f.tell() - len(" TxPower=5\n"))
            f.write("\n")
        self.assertEqual(wlan_controller.rows_from_file(path, self.d), [
            ["1.3.6.1.4.1.272.4.11.24.1#LedMode=off;",
             '1.3.6.1.4.1.272.4.11.107.1.1.1#Index=1;Id="Caf\u00e9\\; guest";'
             "RSNUnicastCipher=cipher_aes|0;"],
            ["1.3.6.1.4.1.272.4.11.104.1.1.2#Index=2;SkipChannels24GHz=None;"],
        ])


class ControllerLoopbackTest(unittest.TestCase):
    """The controller against an access point scripted here, on loopback."""

    def setUp(self):
        self.key_path = key_file(DEFAULT_STORED)
        self.addCleanup(os.unlink, self.key_path)
        self.journal_path = key_file("")
        self.addCleanup(os.unlink, self.journal_path)
        self.ctl = wlan_controller.Controller("127.0.0.1", 0, self.key_path,
                                              journal_file=self.journal_path).start()
        self.addCleanup(self.ctl.stop)
        self.ap = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.ap.bind(("127.0.0.1", 0))
        self.ap.settimeout(10)
        self.addCleanup(self.ap.close)
        self.prot = bytes.fromhex("6645d47df3115c88bf2b65c618e28a30")

    def exchange(self, data):
        self.ap.sendto(data, self.ctl.address)

    def receive(self, key=None):
        data = self.ap.recv(2048)
        frame = w.split_datagram(data)
        body = w.aes_cbc_decrypt(key, frame.body) if key and frame.framing == "protected" else frame.body
        msg_type, seq, elems = w.parse_control(body)
        return frame, msg_type, seq, w.parse_elements(elems)

    def test_discovery_key_and_join(self):
        self.exchange(w.build_message(1, 5, MAC, discovery_request_elements()))
        frame, msg_type, seq, elems = self.receive()
        self.assertEqual((frame.framing, msg_type, seq, frame.mac), ("clear", 2, 5, MAC))
        self.assertEqual([t for t, _ in elems], [1, 4, 10])
        frame, msg_type, _, elems = self.receive()
        self.assertEqual((frame.framing, msg_type, [t for t, _ in elems]), ("clear", 275, [37]))
        vid, data = w.parse_vendor(elems[0][1])
        self.assertEqual(vid, w.SPEC_KEY)
        cipher_type, key = w.open_spec_key(data, self.prot)
        self.assertEqual((cipher_type, key), (1, self.ctl.session_key))

        join = (w.element(28, b"") + w.element(30, b"") + w.element(35, bytes(16))
                + w.element(38, board_data()) + w.element(39, wtp_descriptor())
                + w.element(41, b"\x02") + w.element(44, b"\x00") + w.element(45, b"ap1")
                + w.element(53, b"\x00"))
        self.exchange(w.build_message(3, 6, MAC, join, key, k_flag=True))
        frame, msg_type, seq, elems = self.receive(key)
        self.assertEqual((frame.framing, msg_type, seq, elems), ("protected", 4, 6, [(33, bytes(4))]))
        entry = self.ctl.expect(3)
        self.assertEqual((entry["errors"], entry["enciphered"], entry["wtp_name"]), ([], True, "ap1"))

        # Not enciphered, wrong key, no K flag, clear framing of a protected
        # type: each recorded as a deviation (the last two still answered).
        start = len(self.ctl.journal)
        self.exchange(w.build_message(13, 7, MAC, b"", None, k_flag=True))
        self.exchange(w.build_message(13, 8, MAC, b"", bytes(16), k_flag=True))
        self.exchange(w.build_message(13, 9, MAC, b"", key))
        self.exchange(w.build_message(2, 10, MAC, b"")[:0] + w.capwap_header(MAC)
                      + w.control_header(13, 10, 0))
        self.ctl.wait_for(lambda e: len(self.ctl.entries()) >= 4 + 2, start=start)
        got = self.ctl.entries()[2:]
        self.assertTrue(all(e["errors"] for e in got), [e["errors"] for e in got])
        self.assertIn("K flag", got[2]["errors"][0])
        _, msg_type, seq, _ = self.receive(key)
        self.assertEqual((msg_type, seq), (14, 9))
        # The journal file holds one JSON line per datagram.
        self.ctl.wait_for(lambda e: len(self.ctl.entries(14, "tx")) == 2)
        with open(self.journal_path) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual([(e["dir"], e.get("type")) for e in lines],
                         [("rx", 1), ("tx", 2), ("tx", 275), ("rx", 3), ("tx", 4), ("rx", None),
                          ("rx", None), ("rx", 13), ("tx", 14), ("rx", 13), ("tx", 14)])
        self.assertEqual(lines[3]["mac"], MAC.hex())

    def test_configuration_requests_wait_for_answers(self):
        d = self.ctl.dictionary
        self.ctl.config_requests = [[d.row_text("wlcAC", (), {"LedMode": "off"})],
                                    [d.row_text("wlcVSSTable", (0,), {"AdminStatus": "enabled"})]]
        self.ctl.auto_korvan_init = False
        self.exchange(w.build_message(1, 1, MAC, discovery_request_elements()))
        self.receive()
        status = (w.element(4, b"ap1") + w.element(32, b"") + w.element(36, b"\x1e\x00")
                  + w.element(48, bytes(15)))
        self.exchange(w.build_message(5, 2, MAC, status, None, k_flag=True))
        _, msg_type, _, elems = self.receive()
        self.assertEqual((msg_type, [t for t, _ in elems]), (6, [12, 37]))
        self.assertEqual(w.parse_vendor(elems[1][1]), (w.SPEC_TIMER, w.spec_timer(30, 10, 3, 5)))
        frame, msg_type, seq1, elems = self.receive()
        self.assertEqual((msg_type, frame.k_flag, len(elems)), (273, True, 1))
        self.assertEqual(w.parse_vendor(elems[0][1])[1][4:], b"1.3.6.1.4.1.272.4.11.24.1#LedMode=off;")
        # The second request (with the finished flag) follows the answer.
        self.exchange(w.build_message(274, seq1, MAC, w.vendor_element(0)))
        _, msg_type, seq2, elems = self.receive()
        self.assertEqual((msg_type, seq2), (273, seq1 + 1))
        self.assertEqual([w.parse_vendor(v)[0] for _, v in elems], [w.SPEC_MIB, w.SPEC_CONFIG_FINAL])


class ControllerProgramTest(unittest.TestCase):
    """The controller as a program: SIGUSR1 asks for a statistics round, the
    statistics rows that come back are printed and recorded."""

    def test_statistics_round(self):
        tmp = tempfile.mkdtemp()
        key_path, record = os.path.join(tmp, "key"), os.path.join(tmp, "statistics.json")
        with open(key_path, "w") as f:
            f.write(DEFAULT_STORED)
        prog = subprocess.Popen([sys.executable, wlan_controller.__file__, "--address", "127.0.0.1",
                                 "--port", "0", "--key-file", key_path, "--statistics", record],
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(prog.stdout.close)
        self.addCleanup(prog.wait, 30)
        self.addCleanup(prog.send_signal, signal.SIGTERM)
        address = prog.stdout.readline().split()[-1].rsplit(":", 1)
        ac = (address[0], int(address[1]))
        ap = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        ap.bind(("127.0.0.1", 0))
        ap.settimeout(10)
        self.addCleanup(ap.close)

        def receive(key=None):
            frame = w.split_datagram(ap.recv(2048))
            body = w.aes_cbc_decrypt(key, frame.body) if key else frame.body
            return w.parse_control(body)

        ap.sendto(w.build_message(1, 1, MAC, discovery_request_elements()), ac)
        receive()
        _, _, elems = receive()
        key = w.open_spec_key(w.parse_vendor(w.parse_elements(elems)[0][1])[1],
                              bytes.fromhex("6645d47df3115c88bf2b65c618e28a30"))[1]
        prog.send_signal(signal.SIGUSR1)
        self.assertEqual(receive(key)[:1], (277,))

        d = wlcmib.Dictionary()
        sta = {"Address": "02:00:00:aa:bb:01", "BytesTx": 12}
        rows = [
            (d.row_text("wlcStationTable", (1,), sta), True),
            (d.row_text("wlcStationTable", (2,), sta), True),
            (d.row_text("wlcStationTable", (2,)), True),  # deleted again
            (d.row_text("wlcVSSStatTable", (1,), {"OperState": 1}), True),
            (d.row_text("wlcWlanIfTable", (1,), {"AutoSelectedChannel": 44}), False),  # not statistics
            (d.row_text("wlcVSSStatTable", (2,), {"OperState": 1}) + "Bogus=1;", False),  # deviates
            # Names where a controller reads numbers deviate too.
            (d.row_text("wlcVSSStatTable", (3,), {"OperState": "up"}), False),
            (d.row_text("wlcScanResultsTable", (4,), {"RSNUnicastCipher": ["aes_ccmp"]}), False),
        ]
        for seq, (text, _) in enumerate(rows, 10):
            ap.sendto(w.build_message(273, seq, MAC, w.vendor_element(w.SPEC_MIB, w.spec_mib(text)),
                                      key, k_flag=True), ac)
        printed = []
        while len(printed) < 4:
            line = prog.stdout.readline()
            self.assertTrue(line, printed)
            if line.startswith("  statistics "):
                printed.append(line.split()[1:3])
        self.assertEqual(printed, [["wlcStationTable", "1"], ["wlcStationTable", "2"],
                                   ["wlcStationTable", "2"], ["wlcVSSStatTable", "1"]])
        # Every row was answered, the last ones too: the record is complete.
        for _ in rows:
            self.assertEqual(receive(key)[0], 274)
        with open(record) as f:
            self.assertEqual(json.load(f), {
                "wlcStationTable": [{"index": [1], "values": {"Index": "1", "Address": sta["Address"],
                                                               "BytesTx": "12"}}],
                "wlcVSSStatTable": [{"index": [1], "values": {"VSSIndex": "1", "OperState": "1"}}]})


if __name__ == "__main__":
    unittest.main()
