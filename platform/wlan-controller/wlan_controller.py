#!/usr/bin/python3
"""Stand-in WLAN controller (AC) for plover, the access-point daemon.

It answers discovery, hands over a session key in a clear Korvan Init,
answers Join, Configuration Status, Change State Event, WTP Event, Echo and
Korvan Config Requests, sends the configuration as table rows in Korvan
Config Requests, and records every datagram it receives or sends (the
journal), with its own checks of header bytes, element order and layouts and
encryption.  Tests script it in-process (Controller); the demo runs it as a
program:

    wlan_controller.py --address ADDR [--port 5246] [--key-file PATH]
                       [--dictionary mibdict.def] [--rows FILE] [--journal FILE]
                       [--statistics FILE]

SIGUSR1 asks the access point for a statistics round (Korvan Statistic
Update Request).  The statistics rows it sends back are printed and kept
per table and index; --statistics rewrites that record as JSON after every
change.

A rows file holds one row per line, "TABLE [INDEX...] NAME=VALUE ...", in
shell quoting; an empty line starts the next Korvan Config Request, and the
last request carries the configuration-finished flag.  Names and values
are checked against the dictionary.
"""

import argparse
import json
import os
import shlex
import signal
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)
import wlcmib  # noqa: E402
import wlcwire as w  # noqa: E402

KEY_FILE = "/etc/zemo/plover_protection_key"
PORT = 5246

# Element types (in order) and vendor element ids that each message of the
# access point carries.
EXPECTED_ELEMENTS = {
    1: ([20, 38, 39, 41, 44, 37, 37], [w.SPEC_RADIO, w.SPEC_RADIO_V2]),
    3: ([28, 30, 35, 38, 39, 41, 44, 45, 53], []),
    5: ([4, 32, 36, 48], []),
    8: ([33], []),
    9: ([47], []),
    11: ([32, 33], []),
    13: ([], []),
    14: ([], []),
    16: ([33], []),
    18: ([], []),
    24: ([33], []),
    26: ([33], []),
    274: ([37], [w.SPEC_EMPTY]),
    278: ([37], [w.SPEC_EMPTY]),
    279: ([54], []),
}
# Requests that the access point always queues for retransmission (K flag).
RETRANSMITTED = (3, 5, 11, 13)
# The tables whose rows carry the access point's live state to the controller.
STATISTICS_TABLES = ("wlcWTPStatTable", "wlcWlanIfStatTable", "wlcVSSStatTable", "wlcStationTable",
                     "wlcScanResultsTable")
# Elements whose value the access point always sends the same.
FIXED_ELEMENTS = {
    20: b"\x02", 41: b"\x02", 44: b"\x00", 30: b"", 35: b"\x00" * 16,
    33: b"\x00" * 4, 48: b"\x00" * 15, 53: b"\x00",
}


def check_elements(msg_type, elements, detail):
    """Order and layout checks; fills detail with what was read.  Returns
    the list of deviations."""
    errors = []
    types = [t for t, _ in elements]
    vendor_ids = []
    for t, v in elements:
        if t == w.ELEM_VENDOR:
            try:
                vendor_ids.append(w.parse_vendor(v)[0])
            except w.WireError as e:
                errors.append(str(e))
    if msg_type == 273:
        # One row (SPEC_MIB), then SPEC_CONFIG_FINAL while the configuration is finished.
        if types != [37] * len(types) or vendor_ids not in ([w.SPEC_MIB], [w.SPEC_MIB, w.SPEC_CONFIG_FINAL]):
            errors.append("Korvan Config Request elements %s, vendor elements %s" % (types, vendor_ids))
    elif msg_type in EXPECTED_ELEMENTS:
        want_types, want_ids = EXPECTED_ELEMENTS[msg_type]
        if types != want_types:
            errors.append("elements %s, expected %s" % (types, want_types))
        if vendor_ids != want_ids:
            errors.append("vendor elements %s, expected %s" % (vendor_ids, want_ids))
    for t, v in elements:
        try:
            if t in FIXED_ELEMENTS and v != FIXED_ELEMENTS[t]:
                errors.append("element %d value %s, expected %s" % (t, v.hex(), FIXED_ELEMENTS[t].hex()))
            elif t == w.ELEM_BOARD_DATA:
                subs = w.parse_board_data(v)
                detail["model"] = subs[0].decode("latin-1")
                detail["serial"] = subs[1].decode("latin-1")
            elif t == w.ELEM_WTP_DESCRIPTOR:
                d = w.parse_wtp_descriptor(v)
                detail["software"] = d["software"].decode("latin-1")
                detail["radios"] = d["max_radios"]
                if d["hardware"] or d["boot"]:
                    errors.append("WTP descriptor hardware/boot versions not empty")
                if d["max_radios"] != d["radios_in_use"]:
                    errors.append("WTP descriptor radio counts differ")
            elif t == w.ELEM_RADIO_OPER_STATE and len(v) % 3:
                errors.append("radio operational state of %d bytes" % len(v))
            elif t == w.ELEM_STATISTICS_TIMER:
                if len(v) != 2:
                    errors.append("statistics timer of %d bytes" % len(v))
                else:
                    detail["statistics_timer"] = struct.unpack("<H", v)[0]
            elif t in (w.ELEM_AC_NAME, w.ELEM_LOCATION, w.ELEM_WTP_NAME):
                detail[{4: "ac_name", 28: "location", 45: "wtp_name"}[t]] = v.decode("latin-1")
            elif t == w.ELEM_RAW_TEXT:
                if len(v) < 2 or v[1] != len(v) - 2:
                    errors.append("information element length byte")
                else:
                    detail["level"] = v[0]
                    detail["text"] = v[2:].decode("latin-1")
            elif t == w.ELEM_VENDOR:
                vid, data = w.parse_vendor(v)
                if vid == w.SPEC_RADIO:
                    if len(data) % w.RADIO_RECORD:
                        errors.append("SPEC_RADIO of %d bytes" % len(data))
                    detail["radio_records"] = len(data) // w.RADIO_RECORD
                elif vid == w.SPEC_RADIO_V2:
                    detail["radio_v2_records"] = len(w.radio_v2_records(data))
                elif vid == w.SPEC_MIB:
                    if len(data) < 4 or struct.unpack_from(">I", data)[0] != len(data) - 4:
                        errors.append("SPEC_MIB text length field")
                    else:
                        detail.setdefault("row_texts", []).append(data[4:].decode("latin-1"))
                elif vid == w.SPEC_CONFIG_FINAL:
                    if data != b"\x01":
                        errors.append("SPEC_CONFIG_FINAL data %s" % data.hex())
                    detail["config_final"] = True
                elif vid == w.SPEC_EMPTY and data:
                    errors.append("empty vendor element with %d bytes" % len(data))
        except w.WireError as e:
            errors.append(str(e))
    return errors


class Controller:
    """One controller on one UDP socket, serving one access point."""

    def __init__(self, address, port=PORT, key_file=KEY_FILE, dictionary=None,
                 journal_file=None, echo=None, statistics_file=None):
        self.dictionary = dictionary or wlcmib.Dictionary()
        self.stored_key = w.read_stored_key(key_file)
        self.prot_key = w.protection_key(self.stored_key)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.address = self.sock.getsockname()
        self.journal = []
        self.cond = threading.Condition()
        self.journal_file = journal_file
        # table -> {index (tuple of sub-identifiers) -> {column: value text}}
        self.statistics = {}
        self.statistics_file = statistics_file
        self.echo = echo
        self.wtp = None
        self.wtp_mac = b"\x00" * 6
        self.session_key = None
        self.cipher_type = 1
        self.seq = 0
        self._stop = False
        self._thread = None
        # Scripting and faults.
        self.auto_korvan_init = True
        self.session_keys = []          # keys for the next Korvan Inits (else random)
        self.korvan_init_protection = None  # another protection key (fault)
        self.korvan_init_without_key = False
        # message type, or (message type, K flag), -> how many to leave
        # unanswered (-1: all)
        self.silent = {}
        # message type, or (message type, K flag), -> seconds each of its
        # datagrams waits for its answer (a busy controller), or a function
        # of the received datagram's journal entry that gives them (a delay
        # of its own for each datagram)
        self.answer_delay = {}
        # message type, or (message type, K flag), -> seconds between an
        # answer and its duplicate (every datagram answered twice)
        self.duplicate = {}
        self._delayed = []
        # a test of a received datagram's journal entry: the first datagram
        # it accepts is lost on the way (journalled as "lost", neither
        # taken nor answered), then no more
        self.lose = None
        # the same, for every datagram it accepts while it is set (a lossy
        # path; one that accepts all is a controller fallen silent)
        self.lose_every = None
        self.join_result = 0
        self.config_status_elements = None
        self.config_requests = []        # lists of row texts, one per Korvan Config Request
        self.config_ask = True
        self._config_waiting = None

    # ---- life -------------------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop = True
        with self.cond:
            for t in self._delayed:
                t.cancel()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        if self._thread:
            self._thread.join(10)
        self.sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _loop(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            try:
                self._receive(data, peer)
            except Exception as e:  # a scripting fault must not end the controller
                self._record({"dir": "rx", "peer": "%s:%d" % peer, "errors": ["controller: %r" % e]})

    # ---- journal -------------------------------------------------------------------

    def _record(self, entry):
        entry["time"] = time.monotonic()
        with self.cond:
            entry["n"] = len(self.journal)
            self.journal.append(entry)
            # Written before the waiters wake, so that they find it in the file too.
            if self.journal_file:
                printable = {k: (v.hex() if isinstance(v, bytes) else v) for k, v in entry.items()
                             if k not in ("elements", "raw")}
                with open(self.journal_file, "a") as f:
                    f.write(json.dumps(printable) + "\n")
            self.cond.notify_all()
        if self.echo:
            self.echo(entry)

    def wait_for(self, match, timeout=60.0, start=0):
        """The first journal entry from start on that match accepts;
        TimeoutError when none arrives in time."""
        entry = self.entry_by(match, time.monotonic() + timeout, start)
        if entry is None:
            with self.cond:
                raise TimeoutError("no matching journal entry within %.0f s; journal: %s"
                                   % (timeout, [summary(e) for e in self.journal]))
        return entry

    def entry_by(self, match, deadline, start=0):
        """The first journal entry from start on that match accepts, waited
        for until deadline (time.monotonic()); None when none came by then."""
        with self.cond:
            while True:
                for e in self.journal[start:]:
                    if match(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def expect(self, msg_type, start=0, timeout=60.0, direction="rx"):
        return self.wait_for(lambda e: e.get("dir") == direction and e.get("type") == msg_type,
                             timeout, start)

    def entries(self, msg_type=None, direction="rx"):
        with self.cond:
            return [e for e in self.journal
                    if e.get("dir") == direction and (msg_type is None or e.get("type") == msg_type)]

    # ---- receiving -------------------------------------------------------------------

    def _receive(self, data, peer):
        entry = {"dir": "rx", "peer": "%s:%d" % peer, "len": len(data), "raw": data, "errors": []}
        errors = entry["errors"]
        try:
            frame = w.split_datagram(data)
        except w.WireError as e:
            errors.append(str(e))
            self._record(entry)
            return
        entry.update(framing=frame.framing, header=frame.header, k=frame.k_flag, mac=frame.mac)
        errors.extend(frame.header_errors())
        if self.wtp is not None and peer != self.wtp:
            errors.append("from %s:%d, not the access point %s:%d" % (peer + self.wtp))
        body = frame.body
        entry["enciphered"] = False
        if frame.framing == "protected":
            if len(data) > w.MAX_DATAGRAM:
                errors.append("protected datagram of %d bytes" % len(data))
            if self.session_key is not None and self.cipher_type != 0:
                try:
                    body = w.aes_cbc_decrypt(self.session_key, body)
                    entry["enciphered"] = True
                except w.WireError as e:
                    errors.append("not enciphered with the session key: %s" % e)
                    self._record(entry)
                    return
        try:
            msg_type, seq, elems = w.parse_control(body)
            entry.update(type=msg_type, name=w.message_name(msg_type), seq=seq)
            if (frame.framing == "clear") != (msg_type in w.CLEAR_TYPES):
                errors.append("%s in %s framing" % (w.message_name(msg_type), frame.framing))
            elements = w.parse_elements(elems)
            entry["elements"] = elements
            entry["element_types"] = [t for t, _ in elements]
            errors.extend(check_elements(msg_type, elements, entry))
        except w.WireError as e:
            errors.append(str(e))
            self._record(entry)
            return
        lost = self.lose is not None and self.lose(entry)
        if lost:
            self.lose = None
        if lost or (self.lose_every is not None and self.lose_every(entry)):
            entry["dir"] = "lost"
            self._record(entry)
            return
        if msg_type in RETRANSMITTED and not frame.k_flag:
            errors.append("request without the K flag")
        if msg_type % 2 == 0 and frame.k_flag:
            errors.append("response with the K flag")
        for text in entry.get("row_texts", []):
            try:
                row = self.dictionary.parse_row_text(text)
                entry.setdefault("rows", []).append(row)
                errors.extend(row["errors"])
            except ValueError as e:
                errors.append(str(e))
        self._take_statistics(entry)
        self._record(entry)
        self._answer(entry, frame, peer)

    def _take_statistics(self, entry):
        """Statistics rows update the record (a row text without values
        deletes its row); rows with deviations are left out."""
        changed = [r for r in entry.get("rows", [])
                   if r["table"] in STATISTICS_TABLES and not r["errors"]]
        if not changed:
            return
        with self.cond:
            for r in changed:
                table = self.statistics.setdefault(r["table"], {})
                index = tuple(r["index"])
                if r["values"]:
                    table.setdefault(index, {}).update(r["values"])
                else:
                    table.pop(index, None)
            if self.statistics_file:
                record = {t: [{"index": list(i), "values": v} for i, v in sorted(rows.items())]
                          for t, rows in self.statistics.items()}
                tmp = self.statistics_file + ".tmp"
                with open(tmp, "w") as f:
                    json.dump(record, f, indent=1, sort_keys=True)
                os.replace(tmp, self.statistics_file)
        entry["statistics"] = [(r["table"], r["index"], r["values"]) for r in changed]

    def statistics_rows(self, table):
        """A copy of one statistics table's rows: {index: values}."""
        with self.cond:
            return {i: dict(v) for i, v in self.statistics.get(table, {}).items()}

    def _silenced(self, msg_type, k_flag=False):
        key = (msg_type, k_flag) if self.silent.get((msg_type, k_flag), 0) else msg_type
        left = self.silent.get(key, 0)
        if left == 0:
            return False
        if left > 0:
            self.silent[key] = left - 1
        return True

    def _answer(self, entry, frame, peer):
        msg_type = entry["type"]
        if msg_type == 1:
            self.wtp, self.wtp_mac = peer, frame.mac
        if self._silenced(msg_type, frame.k_flag):
            return
        delay = self.answer_delay.get((msg_type, frame.k_flag), self.answer_delay.get(msg_type))
        if callable(delay):
            delay = delay(entry)
        again = self.duplicate.get((msg_type, frame.k_flag), self.duplicate.get(msg_type))
        if not delay:
            self.answer(entry)
        else:
            self._later(delay, entry)
        if again:
            self._later((delay or 0) + again, entry)

    def _later(self, delay, entry):
        timer = threading.Timer(delay, self._reply_late, (entry,))
        timer.daemon = True
        with self.cond:
            self._delayed = [t for t in self._delayed if t.is_alive()] + [timer]
            if not self._stop:
                timer.start()

    def answers_pending(self, msg_type=None, seq=None):
        """How many delayed answers (and duplicates) are still to be sent:
        all, or those to datagrams of a type and number."""
        with self.cond:
            return sum(1 for t in self._delayed if t.is_alive() and (
                msg_type is None or (t.args[0]["type"], t.args[0]["seq"]) == (msg_type, seq)))

    def _reply_late(self, entry):
        try:
            self.answer(entry)
        except Exception as e:  # as in the receiving loop
            self._record({"dir": "tx", "errors": ["controller: late answer: %r" % e]})

    def answer(self, entry):
        """Answers a received datagram (its journal entry) as the
        controller does; a test that kept it unanswered (silent) answers it
        this way at the moment it chooses."""
        msg_type, seq = entry["type"], entry["seq"]
        result = w.element(w.ELEM_RESULT_CODE, struct.pack(">I", self.join_result))
        if msg_type == 1:
            self.send(2, self.discovery_response_elements(), seq=seq)
            if self.auto_korvan_init:
                self.send_korvan_init()
        elif msg_type == 3:
            self.send(4, result, seq=seq)
        elif msg_type == 5:
            elems = self.config_status_elements
            self.send(6, self.default_config_status_elements() if elems is None else elems, seq=seq)
            self._config_waiting = None
            self._next_config()
        elif msg_type == 11:
            self.send(12, w.element(w.ELEM_RESULT_CODE, b"\x00" * 4), seq=seq)
        elif msg_type == 9:
            self.send(10, b"", seq=seq)
        elif msg_type == 13:
            self.send(14, b"", seq=seq)
        elif msg_type == 273 and entry["k"]:
            # Only a request that asks for it (as the access point answers
            # the controller's): an answer to one without the K flag would
            # acknowledge whichever request the access point sent under its
            # number since.
            self.send(274, w.vendor_element(w.SPEC_EMPTY), seq=seq)
        elif msg_type == 274 and self._config_waiting == seq:
            self._config_waiting = None
            self._next_config()

    # ---- sending -------------------------------------------------------------------

    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFF
        return self.seq

    def datagram(self, msg_type, elements, seq=None, k_flag=False, session_key=None):
        if seq is None:
            seq = self.next_seq()
        key = session_key
        if key is None and self.cipher_type != 0:
            key = self.session_key
        data = w.build_message(msg_type, seq, self.wtp_mac, elements, key, k_flag)
        return data, seq

    def send(self, msg_type, elements, seq=None, k_flag=False, to=None, session_key=None):
        """Build and send one message to the access point; its sequence number."""
        data, seq = self.datagram(msg_type, elements, seq, k_flag, session_key)
        if msg_type not in w.CLEAR_TYPES and len(data) > w.MAX_DATAGRAM:
            raise w.WireError("%s of %d bytes exceeds %d" % (w.message_name(msg_type), len(data),
                                                             w.MAX_DATAGRAM))
        dest = to or self.wtp
        self.sock.sendto(data, dest)
        self._record({"dir": "tx", "peer": "%s:%d" % dest, "type": msg_type,
                      "name": w.message_name(msg_type), "seq": seq, "len": len(data), "k": k_flag,
                      "raw": data, "elements": w.parse_elements(elements), "errors": []})
        return seq

    def discovery_response_elements(self):
        addr = socket.inet_aton(self.address[0])
        descriptor = struct.pack(">HHHHBBBB", 0, 512, 1, 64, 0x04, 1, 0, 0)
        return (w.element(w.ELEM_AC_DESCRIPTOR, descriptor)
                + w.element(w.ELEM_AC_NAME, b"wlc-stand-in")
                + w.element(w.ELEM_CTL_IPV4, addr + struct.pack(">H", 0)))

    def korvan_init_elements(self, session_key, prot_key=None, cipher_type=1):
        if self.korvan_init_without_key:
            return w.vendor_element(w.SPEC_CONFIG_FINAL, b"\x00")
        return w.vendor_element(w.SPEC_KEY, w.spec_key(session_key, prot_key or self.prot_key,
                                                       cipher_type))

    def send_korvan_init(self, session_key=None, cipher_type=1):
        """A clear Korvan Init that hands over a (new) session key."""
        if session_key is None:
            session_key = self.session_keys.pop(0) if self.session_keys else os.urandom(16)
        elems = self.korvan_init_elements(session_key, self.korvan_init_protection, cipher_type)
        if self.korvan_init_protection is None and not self.korvan_init_without_key:
            self.session_key, self.cipher_type = session_key, cipher_type
        return self.send(275, elems)

    def default_config_status_elements(self, max_retransmit=None):
        d = self.dictionary
        echo = d.default("capwapBaseAcEchoInterval")
        if max_retransmit is None:
            max_retransmit = d.default("capwapBaseAcMaxRetransmit")
        timers = w.spec_timer(d.default("wlcACStatisticsTimer"), d.default("wlcACKorvanConfigTimer"),
                              d.default("capwapBaseAcRetransmitInterval"), max_retransmit)
        return (w.element(w.ELEM_TIMERS, bytes([d.default("capwapBaseAcDiscoveryInterval"), echo]))
                + w.vendor_element(w.SPEC_TIMER, timers))

    def korvan_config_elements(self, row_texts, final):
        elems = b"".join(w.vendor_element(w.SPEC_MIB, w.spec_mib(t)) for t in row_texts)
        if final:
            elems += w.vendor_element(w.SPEC_CONFIG_FINAL, b"\x01")
        return elems

    def send_config(self, row_texts, final=False, ask=True):
        """One Korvan Config Request carrying row texts; its sequence number."""
        return self.send(273, self.korvan_config_elements(row_texts, final), k_flag=ask)

    def _next_config(self):
        # One request at a time, each waiting for its answer when asked for one.
        while self.config_requests and self._config_waiting is None:
            rows = self.config_requests.pop(0)
            seq = self.send_config(rows, final=not self.config_requests, ask=self.config_ask)
            if self.config_ask:
                self._config_waiting = seq

    def request_statistics(self):
        """A Korvan Statistic Update Request: the access point answers and
        sends its statistics rows; the request's sequence number."""
        return self.send(277, b"")

    def send_from(self, source, data, to=None):
        """Send a datagram from another local address (a stray host)."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((source, PORT))
            dest = to or self.wtp
            s.sendto(data, dest)
        self._record({"dir": "tx", "peer": "%s:%d" % dest, "from": source, "len": len(data),
                      "raw": data, "errors": [], "stray": True})


def summary(e):
    if e.get("stray"):
        return "stray from %s" % e.get("from")
    text = "%s %s %s seq %s" % (e.get("dir"), e.get("peer"), e.get("name", "?"), e.get("seq", "?"))
    if e.get("dir") == "rx" and "framing" in e:
        text += " (%s)" % ("enciphered" if e.get("enciphered") else e["framing"])
    if e.get("errors"):
        text += " ERRORS %s" % e["errors"]
    for table, index, values in e.get("statistics", []):
        text += "\n  statistics %s %s %s" % (table, ".".join(map(str, index)) or "-", " ".join(
            "%s=%s" % item for item in sorted(values.items())) or "(deleted)")
    return text


def plover_table(pid, name):
    """A table listing of the plover with this process id, through its table
    command socket."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect("/var/run/mib/%d/sock.uds" % pid)
        s.sendall(b"list\0" + name.encode() + b"\0")
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    return out.decode("latin-1")


# ---- program ---------------------------------------------------------------------

def rows_from_file(path, dictionary):
    """Korvan Config Requests (lists of row texts) from a rows file."""
    requests, current = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("#"):
                continue
            words = shlex.split(line)
            if not words:
                if current:
                    requests.append(current)
                    current = []
                continue
            table = dictionary.table(words[0])
            index, values = [], {}
            for word in words[1:]:
                if "=" not in word:
                    index.append(int(word))
                    continue
                name, text = word.split("=", 1)
                values[name] = value_from_text(dictionary.column(table, name), text)
            current.append(dictionary.row_text(table.name, index, values))
    if current:
        requests.append(current)
    return requests


def value_from_text(col, text):
    def number_or_name(item):
        return int(item) if item.lstrip("-").isdigit() else item
    if col.disp == wlcmib.DISP_BITS:
        return [] if text == "None" else [number_or_name(i) for i in text.split("|")]
    if col.base in wlcmib.NUMBER_BASES:
        return number_or_name(text)
    return text


def main(argv):
    p = argparse.ArgumentParser(description="Stand-in WLAN controller for plover.")
    p.add_argument("--address", required=True)
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument("--key-file", default=KEY_FILE)
    p.add_argument("--dictionary", default=wlcmib.DEFAULT_DICTIONARY)
    p.add_argument("--rows")
    p.add_argument("--journal")
    p.add_argument("--statistics")
    args = p.parse_args(argv)
    dictionary = wlcmib.Dictionary(args.dictionary)

    def echo(e):
        print("wlc: " + summary(e), flush=True)

    c = Controller(args.address, args.port, args.key_file, dictionary, args.journal, echo,
                   args.statistics)
    if args.rows:
        c.config_requests = rows_from_file(args.rows, dictionary)
    done, ask = threading.Event(), threading.Event()

    def stop(*_):
        done.set()
        ask.set()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGUSR1, lambda *_: ask.set())
    c.start()
    print("wlc: listening on %s:%d" % c.address, flush=True)
    while not done.is_set():
        ask.wait()
        ask.clear()
        if not done.is_set():
            if c.wtp is None:
                print("wlc: no access point to ask for statistics", flush=True)
            else:
                c.request_statistics()
    c.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
