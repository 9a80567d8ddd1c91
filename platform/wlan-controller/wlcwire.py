"""CAPWAP framing, message elements and the session cipher as the access
point speaks them, seen from the controller's side.

Two framings: clear (discovery and the Korvan Init) and protected, which
puts an 8-byte prefix [0x01, 0 x 7] in front of the same 15-byte header and
enciphers everything behind the header.  The header length counts bytes.
"""

import struct

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

VENDOR_ID = 272
HEADER_LEN = 15
CONTROL_LEN = 8
PREFIX = b"\x01" + b"\x00" * 7
MAX_DATAGRAM = 1024
CLEAR_TYPES = (1, 2, 275)

FLAG_M = 0x10
FLAG_K = 0x08

ELEM_AC_DESCRIPTOR = 1
ELEM_AC_NAME = 4
ELEM_AC_TIMESTAMP = 6
ELEM_CTL_IPV4 = 10
ELEM_TIMERS = 12
ELEM_DECRYPT_ERR_PERIOD = 16
ELEM_DISC_TYPE = 20
ELEM_LOCATION = 28
ELEM_LOCAL_IPV4 = 30
ELEM_RADIO_OPER_STATE = 32
ELEM_RESULT_CODE = 33
ELEM_SESSION_ID = 35
ELEM_STATISTICS_TIMER = 36
ELEM_VENDOR = 37
ELEM_BOARD_DATA = 38
ELEM_WTP_DESCRIPTOR = 39
ELEM_FRAME_TUNNEL_MODE = 41
ELEM_MAC_TYPE = 44
ELEM_WTP_NAME = 45
ELEM_REBOOT_STATISTICS = 48
ELEM_TRANSPORT = 51
ELEM_ECN = 53
ELEM_RAW_TEXT = 54

SPEC_EMPTY = 0
SPEC_KEY = 1
SPEC_CONFIG_FINAL = 2
SPEC_MIB = 3
SPEC_RADIO = 4
SPEC_CHANNEL = 5
SPEC_TIMER = 7
SPEC_RADIO_V2 = 8

RADIO_RECORD = 109
RADIO_V2_RECORD = 124

MESSAGE_NAMES = {
    1: "Discovery Request", 2: "Discovery Response", 3: "Join Request",
    4: "Join Response", 5: "Configuration Status Request",
    6: "Configuration Status Response", 7: "Configuration Update Request",
    8: "Configuration Update Response", 9: "WTP Event Request",
    10: "WTP Event Response", 11: "Change State Event Request",
    12: "Change State Event Response", 13: "Echo Request", 14: "Echo Response",
    15: "Image Data Request", 16: "Image Data Response", 17: "Reset Request",
    18: "Reset Response", 23: "Clear Configuration Request",
    24: "Clear Configuration Response", 25: "Station Configuration Request",
    26: "Station Configuration Response", 273: "Korvan Config Request",
    274: "Korvan Config Response", 275: "Korvan Init",
    277: "Korvan Statistic Update Request", 278: "Korvan Statistic Update Response",
    279: "WTP information message",
}


def message_name(msg_type):
    return MESSAGE_NAMES.get(msg_type, "message type %d" % msg_type)


class WireError(ValueError):
    """A datagram or element that does not follow the wire format."""


# ---- session cipher ---------------------------------------------------------

ZERO_IV = b"\x00" * 16
PROTECTION_XOR = 0x5A


def aes_cbc_encrypt(key, data):
    """AES-128-CBC, all-zero IV, PKCS#7 padding (always at least one byte)."""
    padder = padding.PKCS7(128).padder()
    plain = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).encryptor()
    return enc.update(plain) + enc.finalize()


def aes_cbc_decrypt(key, data):
    """Inverse of aes_cbc_encrypt; WireError on a bad length or padding."""
    if not data or len(data) % 16:
        raise WireError("ciphertext of %d bytes is not a whole number of blocks" % len(data))
    dec = Cipher(algorithms.AES(key), modes.CBC(ZERO_IV)).decryptor()
    plain = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError as e:
        raise WireError("bad padding") from e


def read_stored_key(path):
    """The 16 stored bytes of the key file: 32 hexadecimal digits."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    if text.endswith("\n"):
        text = text[:-1]
    if len(text) != 32:
        raise WireError("%s: expected 32 hexadecimal digits" % path)
    try:
        return bytes.fromhex(text)
    except ValueError as e:
        raise WireError("%s: not hexadecimal" % path) from e


def protection_key(stored):
    """The AES-128 key that protects the session key in SPEC_KEY."""
    if len(stored) != 16:
        raise WireError("stored key must be 16 bytes")
    return bytes(b ^ PROTECTION_XOR for b in stored)


# ---- header and control header ---------------------------------------------

def capwap_header(mac, k_flag=False):
    if len(mac) != 6:
        raise WireError("radio MAC must be 6 bytes")
    flags = FLAG_M | (FLAG_K if k_flag else 0)
    return bytes([0x00, HEADER_LEN << 3, 0x03, flags, 0, 0, 0, 0, 6]) + bytes(mac)


def control_header(msg_type, seq, elements_len):
    return struct.pack(">IBHB", msg_type, seq & 0xFF, elements_len, 0)


class Frame:
    """A received datagram taken apart (nothing deciphered yet)."""

    def __init__(self, framing, header, body):
        self.framing = framing          # "clear" or "protected"
        self.header = header            # the 15 header bytes
        self.body = body                # control header + elements (maybe enciphered)
        self.flags = header[3]
        self.k_flag = bool(header[3] & FLAG_K)
        self.mac = header[9:15] if header[8] == 6 else b""

    def header_errors(self):
        """Deviations of the header from the fixed layout."""
        h = self.header
        errors = []
        expect = [(0, 0x00, "preamble"), (1, 0x78, "HLEN/RID"), (2, 0x03, "RID/WBID/T"),
                  (4, 0, "fragment id"), (5, 0, "fragment id"), (6, 0, "fragment offset"),
                  (7, 0, "fragment offset"), (8, 6, "radio MAC length")]
        for pos, value, what in expect:
            if h[pos] != value:
                errors.append("header byte %d (%s) is 0x%02x, expected 0x%02x" % (pos, what, h[pos], value))
        if not h[3] & FLAG_M:
            errors.append("header without the M flag")
        if h[3] & ~(FLAG_M | FLAG_K) & 0xFF:
            errors.append("header flags 0x%02x beyond M and K" % h[3])
        return errors


def split_datagram(data):
    """Take a datagram apart into its framing, header and body."""
    if len(data) < 1:
        raise WireError("empty datagram")
    if data[0] == 0x00:
        if len(data) < HEADER_LEN + CONTROL_LEN:
            raise WireError("clear datagram of %d bytes is too short" % len(data))
        hlen = data[1] >> 3
        if hlen != HEADER_LEN:
            raise WireError("header length %d" % hlen)
        return Frame("clear", data[:HEADER_LEN], data[HEADER_LEN:])
    if data[0] == 0x01:
        if len(data) < len(PREFIX) + HEADER_LEN:
            raise WireError("protected datagram of %d bytes is too short" % len(data))
        if data[:len(PREFIX)] != PREFIX:
            raise WireError("protected prefix %s" % data[:len(PREFIX)].hex())
        start = len(PREFIX)
        return Frame("protected", data[start:start + HEADER_LEN], data[start + HEADER_LEN:])
    raise WireError("preamble 0x%02x" % data[0])


def parse_control(body):
    """(type, seq, elements bytes) from a clear body; the element length field
    must match what follows."""
    if len(body) < CONTROL_LEN:
        raise WireError("control header truncated (%d bytes)" % len(body))
    msg_type, seq, elen, flags = struct.unpack(">IBHB", body[:CONTROL_LEN])
    rest = body[CONTROL_LEN:]
    if elen != len(rest):
        raise WireError("element length field %d, but %d bytes follow" % (elen, len(rest)))
    if flags:
        raise WireError("control flags 0x%02x" % flags)
    return msg_type, seq, rest


def build_message(msg_type, seq, mac, elements, session_key=None, k_flag=False):
    """A whole datagram.  elements is the encoded element list; protected
    messages are enciphered with session_key (None: the null cipher)."""
    body = control_header(msg_type, seq, len(elements)) + elements
    header = capwap_header(mac, k_flag)
    if msg_type in CLEAR_TYPES:
        return header + body
    if session_key is not None:
        body = aes_cbc_encrypt(session_key, body)
    return PREFIX + header + body


# ---- elements ----------------------------------------------------------------

def element(elem_type, value):
    if len(value) > 0xFFFF:
        raise WireError("element value too long")
    return struct.pack(">HH", elem_type, len(value)) + bytes(value)


def vendor_element(vendor_id_elem, data=b""):
    return element(ELEM_VENDOR, struct.pack(">IH", VENDOR_ID, vendor_id_elem) + bytes(data))


def parse_elements(data):
    """[(type, value)], the list covering data exactly."""
    return type_length_values(data, 0, "element list")


def parse_vendor(value):
    """(vendor element id, data) of an element 37 value."""
    if len(value) < 6:
        raise WireError("vendor element of %d bytes" % len(value))
    vendor, elem_id = struct.unpack_from(">IH", value)
    if vendor != VENDOR_ID:
        raise WireError("vendor identifier %d" % vendor)
    return elem_id, value[6:]


def spec_key(session_key, prot_key, cipher_type=1):
    """SPEC_KEY data: [cipher type][ciphertext length][ciphertext]."""
    ct = aes_cbc_encrypt(prot_key, session_key)
    return struct.pack(">BH", cipher_type, len(ct)) + ct


def open_spec_key(data, prot_key):
    """(cipher type, session key) from SPEC_KEY data."""
    if len(data) < 3:
        raise WireError("SPEC_KEY of %d bytes" % len(data))
    cipher_type, length = struct.unpack_from(">BH", data)
    if 3 + length > len(data):
        raise WireError("SPEC_KEY ciphertext runs past the element")
    return cipher_type, aes_cbc_decrypt(prot_key, data[3:3 + length])


def spec_mib(text):
    """SPEC_MIB data: [text length, 32 bits][row text]."""
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return struct.pack(">I", len(raw)) + raw


def spec_timer(statistics, korvan_config, retransmit_interval, max_retransmit):
    return struct.pack(">IIII", statistics, korvan_config, retransmit_interval, max_retransmit)


def type_length_values(data, pos, what):
    """[(type, value)] of [type 16][length 16][value] items from pos to the end."""
    out = []
    while pos < len(data):
        if len(data) - pos < 4:
            raise WireError("%s: %d stray bytes" % (what, len(data) - pos))
        t, n = struct.unpack_from(">HH", data, pos)
        pos += 4
        if pos + n > len(data):
            raise WireError("%s: item %d of length %d runs past the end" % (what, t, n))
        out.append((t, data[pos:pos + n]))
        pos += n
    return out


def parse_board_data(value):
    """{sub-element type: bytes} of a WTP Board Data element."""
    if len(value) < 4:
        raise WireError("board data of %d bytes" % len(value))
    vendor, = struct.unpack_from(">I", value)
    if vendor != VENDOR_ID:
        raise WireError("board data vendor %d" % vendor)
    subs = type_length_values(value, 4, "board data")
    if [t for t, _ in subs] != [0, 1]:
        raise WireError("board data sub-elements %s, expected model then serial number"
                        % [t for t, _ in subs])
    return dict(subs)


def parse_wtp_descriptor(value):
    """dict with radios, radios_in_use and the three version texts."""
    if len(value) < 6:
        raise WireError("WTP descriptor of %d bytes" % len(value))
    max_radios, in_use, n_encr, wbid, caps = struct.unpack_from(">BBBBH", value)
    if n_encr != 1 or wbid != 1 or caps != 0:
        raise WireError("WTP descriptor encryption part %d/%d/%d" % (n_encr, wbid, caps))
    pos = 6
    versions = []
    while pos < len(value):
        if len(value) - pos < 8:
            raise WireError("WTP descriptor: %d stray bytes" % (len(value) - pos))
        vendor, t, n = struct.unpack_from(">IHH", value, pos)
        pos += 8
        if vendor != VENDOR_ID or pos + n > len(value):
            raise WireError("WTP descriptor sub-element %d malformed" % t)
        versions.append((t, value[pos:pos + n]))
        pos += n
    if [t for t, _ in versions] != [0, 2, 1]:
        raise WireError("WTP descriptor sub-elements %s, expected 0, 2, 1" % [t for t, _ in versions])
    d = dict(versions)
    return {"max_radios": max_radios, "radios_in_use": in_use, "hardware": d[0],
            "boot": d[2], "software": d[1]}


def radio_v2_records(data):
    """SPEC_RADIO_V2 records, stepped by their own length field."""
    out = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 4:
            raise WireError("radio v2: %d stray bytes" % (len(data) - pos))
        version, length = struct.unpack_from(">HH", data, pos)
        if version != 2 or length != RADIO_V2_RECORD or pos + length > len(data):
            raise WireError("radio v2 record version %d length %d" % (version, length))
        out.append(data[pos:pos + length])
        pos += length
    return out
