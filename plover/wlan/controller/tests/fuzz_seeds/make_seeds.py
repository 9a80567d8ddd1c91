#!/usr/bin/python3
"""Writes the seed inputs of plover's fuzz targets: one well-formed datagram
per message type the controller sends (in a state that takes it, in the
null cipher and enciphered), one element list per element and vendor
element, row texts and cipher inputs, so that the fuzzers start behind the
header checks, at the decoders.

    make_seeds.py [DIR]     (default: this script's directory)

The output is kept in the tree; run again after a format change.
"""

import os
import shutil
import struct
import subprocess
import sys

VENDOR = 272
FUZZ_SESSION_KEY = bytes([0x42] * 16)  # fuzz_receive.cc's session key

STATE = {"DISCOVERY": 2, "AUTHORIZE": 3, "JOIN": 5, "CONFIGURE": 6, "IMAGE_DATA": 7,
         "DATA_CHECK": 8, "RUN": 9, "KORVAN_CONFIGURE": 11, "LOSTAC": 12}


def elem(t, value):
    return struct.pack("!HH", t, len(value)) + value


def vendor(ident, data):
    return elem(37, struct.pack("!IH", VENDOR, ident) + data)


def row_text(text):
    data = text.encode("latin-1")
    return vendor(3, struct.pack("!I", len(data)) + data)


def radio_v1(hwid, name):
    r = bytearray(109)
    r[0:4] = struct.pack("!I", hwid)
    r[4:4 + len(name)] = name
    r[100] = r[101] = 1
    r[103] = 0x81
    r[105] = 0x0e
    return bytes(r)


def radio_v2(hwid, name):
    r = bytearray(124)
    r[0:4] = struct.pack("!HH", 2, 124)
    r[4:8] = struct.pack("!I", hwid)
    r[12:12 + len(name)] = name
    r[108] = r[109] = 2
    r[110] = 1
    r[119] = 0x0e
    return bytes(r)


VSS_ROW = "1.3.6.1.4.1.272.4.11.107.1.1.4#Index=4;Id=\"guest\\;net\";VlanId=12;Key1=psk-seed;"
SCALAR_ROW = "1.3.6.1.4.1.272.4.11.8.1#AcEchoInterval=20;AcMaxRetransmit=4;"

ELEMENTS = {
    "ac_descriptor": elem(1, bytes(12)),
    "ac_name": elem(4, b"controller"),
    "ac_timestamp": elem(6, struct.pack("!I", 0x69123456)),
    "timers": elem(12, bytes([0, 25])),
    "decrypt_error_period": elem(16, bytes([1, 0, 99])),
    "discovery_type": elem(20, bytes([2])),
    "location": elem(28, b"lab"),
    "radio_admin": elem(31, bytes([0, 1, 1, 2])),
    "radio_oper": elem(32, bytes([0, 1, 0, 1, 2, 0])),
    "result_code": elem(33, struct.pack("!I", 0)),
    "board_data": elem(38, struct.pack("!IHH", VENDOR, 0, 3) + b"ap1" + struct.pack("!HH", 1, 4) + b"SN42"),
    "wtp_descriptor": elem(39, bytes([1, 1, 1, 1, 0, 0]) + bytes(22) + struct.pack("!H", 5) + b"1.2.3"),
    "transport": elem(51, bytes([1])),
    "ecn": elem(53, bytes([1])),
    "unknown": elem(200, b"xyz"),
    "vendor_empty": vendor(0, b""),
    "vendor_key": vendor(1, bytes([1, 0, 32]) + bytes(range(32))),
    "vendor_config_final": vendor(2, bytes([1])),
    "vendor_mib_row": row_text(VSS_ROW),
    "vendor_mib_scalar": row_text(SCALAR_ROW),
    "vendor_mib_delete": row_text("1.3.6.1.4.1.272.4.11.107.1.1.4#"),
    "vendor_radio": vendor(4, radio_v1(7000000, b"ATH10k/WLAN")),
    "vendor_channel": vendor(5, struct.pack("!IHH", 7000000, 36, 40)),
    "vendor_timer": vendor(7, struct.pack("!IIII", 60, 20, 4, 7)),
    "vendor_radio_v2": vendor(8, radio_v2(7000000, b"ATH10k/WLAN") + radio_v2(8000000, b"ATH10k/WLAN")),
}

# Message type, the state that takes it, whether it is protected, elements.
E = ELEMENTS
MESSAGES = [
    ("disc_rsp", 2, "DISCOVERY", False, ["ac_descriptor", "ac_name", "discovery_type", "location"]),
    ("korvan_init", 275, "AUTHORIZE", False, ["vendor_key"]),
    ("join_rsp", 4, "JOIN", True, ["result_code", "board_data", "wtp_descriptor", "transport", "ecn",
                                   "ac_timestamp"]),
    ("conf_stat_rsp", 6, "CONFIGURE", True, ["timers", "decrypt_error_period", "radio_admin",
                                             "radio_oper", "vendor_timer"]),
    ("conf_upd_req", 7, "RUN", True, ["ac_timestamp", "location", "vendor_channel"]),
    ("wtp_evt_rsp", 10, "RUN", True, []),
    ("chg_state_rsp", 12, "DATA_CHECK", True, ["result_code"]),
    ("echo_req", 13, "RUN", True, []),
    ("echo_rsp", 14, "RUN", True, []),
    ("image_data_req", 15, "IMAGE_DATA", True, []),
    ("image_data_rsp", 16, "IMAGE_DATA", True, ["result_code"]),
    ("reset_req", 17, "RUN", True, ["vendor_mib_scalar"]),
    ("clear_conf_req", 23, "RUN", True, []),
    ("sta_conf_req", 25, "RUN", True, ["unknown"]),
    ("korvan_conf_req", 273, "CONFIGURE", True, ["vendor_mib_row", "vendor_config_final"]),
    ("korvan_conf_req_run", 273, "RUN", True, ["vendor_mib_row", "vendor_mib_scalar", "vendor_radio_v2"]),
    ("korvan_conf_req_radio", 273, "KORVAN_CONFIGURE", True, ["wtp_descriptor", "vendor_radio"]),
    ("korvan_conf_rsp", 274, "RUN", True, ["vendor_empty"]),
    ("korvan_stat_upd_req", 277, "RUN", True, ["vendor_mib_delete"]),
    ("lostac_echo_rsp", 14, "LOSTAC", True, []),
]


def aes(data):
    return subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", FUZZ_SESSION_KEY.hex(),
                           "-iv", "0" * 32], input=data, capture_output=True, check=True).stdout


def datagram(mtype, prot, elems, cipher, kflag=False):
    ctl = struct.pack("!IBHB", mtype, 5, len(elems), 0) + elems
    hdr = bytes([0x00, 0x78, 0x03, 0x10 | (0x08 if kflag else 0), 0, 0, 0, 0, 6,
                 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff])
    if not prot:
        return hdr + ctl
    return bytes([1, 0, 0, 0, 0, 0, 0, 0]) + hdr + (aes(ctl) if cipher else ctl)


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    dirs = {}
    for target in ("receive", "elems", "rowtext", "cipher", "translate"):
        dirs[target] = os.path.join(top, target)
        shutil.rmtree(dirs[target], ignore_errors=True)
        os.makedirs(dirs[target])

    # fuzz_receive: [state][flags: bit 0 AES, bit 1 no session key yet][datagram]
    for name, mtype, state, prot, names in MESSAGES:
        elems = b"".join(E[n] for n in names)
        kflag = mtype == 273
        write(dirs["receive"], name, bytes([STATE[state], 0]) + datagram(mtype, prot, elems, False, kflag))
        if prot:
            write(dirs["receive"], name + "_aes",
                  bytes([STATE[state], 1]) + datagram(mtype, prot, elems, True, kflag))
    write(dirs["receive"], "reset_req_before_key",
          bytes([STATE["AUTHORIZE"], 2]) + datagram(17, True, E["vendor_mib_scalar"], False))

    # fuzz_elems: [state << 1 | protected][element list]
    run = STATE["RUN"]
    for name, value in ELEMENTS.items():
        write(dirs["elems"], name, bytes([run << 1 | 1]) + value)
    write(dirs["elems"], "all_clear", bytes([STATE["DISCOVERY"] << 1]) + b"".join(ELEMENTS.values()))

    # fuzz_rowtext: row text as the controller sends it
    for name, text in (("vss_profile", VSS_ROW), ("scalar", SCALAR_ROW),
                       ("delete", "1.3.6.1.4.1.272.4.11.107.1.1.4#"),
                       ("wlan_if", "1.3.6.1.4.1.272.4.11.103.1.1.2#Index=2;Channel=36;"),
                       ("no_index", "1.3.6.1.4.1.272.4.11.107.1.1.7#VlanId=3;Key1:psk;")):
        write(dirs["rowtext"], name, text.encode("latin-1"))

    # fuzz_cipher: [16-byte session key][bytes deciphered, then enciphered and back]
    write(dirs["cipher"], "block", FUZZ_SESSION_KEY + aes(b"0123456789abcdef"))
    write(dirs["cipher"], "message", FUZZ_SESSION_KEY + aes(struct.pack("!IBHB", 13, 1, 0, 0)))

    # fuzz_translate: rows of every table the translation reads, as
    # fuzz_translate.cc decodes them
    for name, security in (("psk", 4), ("dot1x", 5), ("owe_transition", 8), ("open", 1)):
        write(dirs["translate"], name, translate_rows(security))


def num(v):
    """A number as fuzz_translate.cc reads it."""
    if -1 <= v <= 14:
        return bytes([v + 1])
    return bytes([0x80]) + struct.pack("!I", v)


def text(b):
    return bytes([len(b)]) + b


def translate_rows(security):
    """One row per table: a 2.4 GHz radio (relation 0) and one WLAN
    interface (relation 1) on it with the given security."""
    one = bytes([0])  # one row
    wpa_mode, pmf = (5, 3) if security == 8 else (2, 1)
    rows = [num(1),  # LED mode
            one + text(b"adm'in"),
            one + text(bytes([10, 0, 0, 7])) + num(1812) + text(b"s3cret"),
            one + num(1) + num(22),
            one + num(0) + num(0) + num(6) + num(0) + num(30) + num(0) + num(2) + bytes([0]),
            one + num(0) + num(2) + num(1) + num(7) + text(b"DE") + text(b"\x00\x00") + text(b"\x00" * 4)
            + num(1) + num(2) + num(2) + num(100) + num(1) + num(1) + num(2),
            one + num(0) + num(0) + num(0) + bytes([1]),
            one + num(0) + text(b"caf'e") + num(security) + num(wpa_mode) + num(pmf) + text(b"passw0rd")
            + text(b"\x10") + text(b"\x10") + num(2) + num(1) + num(1) + num(2) + num(1) + num(5) + num(64)
            + num(64) + num(-1) + num(5) + num(3) + num(2),
            one + num(0) + text(bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55])),
            one + num(0) + text(b"40,34,28") + num(2) + text(b"\x03") + text(b"\x3f") + text(b"\x07") + num(1),
            one + num(0) + num(1) + num(600),
            one + num(0) + text(b"\xfc\x0f") + text(b"\xff"),
            one + num(0) + num(2) + num(2) + num(2)]
    return b"".join(rows)


if __name__ == "__main__":
    main()
