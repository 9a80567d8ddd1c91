#!/usr/bin/python3
"""Turn mibdict.def into mibdict_data.c (the compiled-in dictionary).

Usage: mibgen.py SOURCE OUTPUT

The source format is described at the top of mibdict.def. Besides laying out
the records, the generator asserts every "check" line of the source and the
invariants the row engine relies on (numbering, unique names, rows below
2,048 bytes, fields inside the row); any violation stops it with a message
naming the source line.
"""

import re
import struct
import sys

KIND_COLUMN, KIND_TABLE, KIND_SCALAR, KIND_NODE = 1, 2, 3, 4

TYPES = {
    # source type: (base type, display type, bit length)
    "int": (2, 2, 32),
    "counter": (65, 65, 32),
    "gauge": (66, 66, 32),
    "ticks": (67, 67, 32),
    "counter64": (70, 70, 64),
    "ipaddr": (64, 64, 32),
    "str": (4, 194, 255),
    "octets": (4, 4, 255),
    "mac": (4, 195, 255),
    "oid": (6, 6, 255),
}
TYPE_NAMES = {
    1: "Boolean", 2: "Integer", 3: "BitString", 4: "OctetString", 5: "Null",
    6: "ObjectIdentifier", 64: "IpAddress", 65: "Counter", 66: "Gauge",
    67: "TimeTicks", 68: "Opaque", 70: "Counter64", 192: "NetworkAddress",
    193: "PhysAddress", 194: "DisplayString", 195: "MacAddress",
    196: "BridgeId", 197: "Timeout", 198: "Date", 199: "HexValue",
    200: "BitValue", 201: "Bits", 205: "InetAddress", 206: "IPv4Address",
    207: "IPv6Address",
}
DISPLAY_BY_NAME = {v: k for k, v in TYPE_NAMES.items()}
ACCESS = {"na": 0, "notify": 1, "ro": 2, "rw": 3, "rc": 4}
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


class GenError(Exception):
    pass


def fail(lineno, msg):
    raise GenError("mibdict.def:%s: %s" % (lineno, msg))


class Column:
    def __init__(self, table, suffix, lineno):
        self.table, self.suffix, self.lineno = table, suffix, lineno
        self.num = None
        self.base = self.disp = self.bitlen = None
        self.byteoffs = None
        self.slot = None
        self.event = None
        self.access = 2
        self.flags = 0
        self.min = self.max = None
        self.default = None
        self.enum = []
        self.index = 0

    @property
    def fullname(self):
        return self.table.prefix + self.suffix

    @property
    def is_string(self):
        return self.bitlen == 255


class Table:
    def __init__(self, number, name, kind, parent, subid, lineno):
        self.number, self.name, self.kind = number, name, kind
        self.parent, self.subid, self.lineno = parent, subid, lineno
        self.group = 255
        self.prefix = ""
        self.rowlen = None
        self.stated_rowlen = None
        self.flags = None
        self.index_decl = []
        self.columns = []
        self.nstrings = 0
        self.lead = 0


def parse_attrs(words, lineno):
    out = {}
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            out[k] = v
        elif w.startswith("@"):
            out["@"] = w[1:]
        else:
            out[w] = True
    return out


def split_line(line):
    # Words separated by blanks; a double-quoted text is one word.
    return re.findall(r'[^\s"]*"[^"]*"[^\s"]*|\S+', line)


def parse_limit(text):
    # Limits are 32-bit words: an unsigned bound such as 0xffffffff is kept
    # as the word it is stored as.
    value = int(text, 0)
    if INT32_MAX < value <= 0xffffffff:
        value -= 1 << 32
    return value


def parse_default(text, col, lineno):
    if text.startswith('"'):
        if not text.endswith('"'):
            fail(lineno, "unterminated text default")
        return text[1:-1].encode("utf-8")
    if text.startswith("hex:"):
        return bytes.fromhex(text[4:])
    if col.base == 6:
        ids = [int(x) for x in text.split(".")]
        return b"".join(struct.pack("<I", i) for i in ids)
    value = int(text, 0)
    col.default_value = value
    if col.bitlen == 64:
        return struct.pack("<Q", value & (2**64 - 1))
    nbytes = 4 if col.bitlen >= 32 else (2 if col.bitlen > 8 else 1)
    return (value & ((1 << (8 * nbytes)) - 1)).to_bytes(nbytes, "little")


def parse(path):
    groups, nodes, tables, checks = [], [], {}, []
    table = None
    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            words = split_line(line)
            kw = words[0]
            if kw == "group":
                groups.append((words[1], int(words[2]), lineno))
            elif kw == "node":
                nodes.append((words[1], int(words[2]), words[3], lineno))
            elif kw == "table":
                number = int(words[1])
                if words[3] not in ("scalar", "rows"):
                    fail(lineno, "table kind must be scalar or rows")
                table = Table(number, words[2],
                              KIND_SCALAR if words[3] == "scalar" else KIND_TABLE,
                              words[4], int(words[5]), lineno)
                attrs = parse_attrs(words[6:], lineno)
                table.group_name = attrs.get("group")
                table.prefix = attrs.get("prefix", "")
                if "rowlen" in attrs:
                    table.stated_rowlen = int(attrs["rowlen"])
                if "flags" in attrs:
                    table.flags = int(attrs["flags"], 0)
                if "index" in attrs:
                    table.index_decl = attrs["index"].split(",")
                if number in tables:
                    fail(lineno, "table number %d defined twice" % number)
                tables[number] = table
            elif kw == "col":
                if table is None:
                    fail(lineno, "column outside a table")
                col = Column(table, words[1], lineno)
                tname = words[2]
                if tname.startswith("bits:"):
                    n = int(tname[5:])
                    col.base, col.disp, col.bitlen = 4, 201, 8 * n
                elif tname in TYPES:
                    col.base, col.disp, col.bitlen = TYPES[tname]
                else:
                    fail(lineno, "unknown type %s" % tname)
                attrs = parse_attrs(words[3:], lineno)
                for k, v in attrs.items():
                    if k in ACCESS:
                        col.access = ACCESS[k]
                    elif k == "num":
                        col.num = int(v)
                    elif k == "@":
                        col.byteoffs = int(v)
                    elif k == "bits":
                        if col.bitlen == 255:
                            fail(lineno, "a string column has no bit length")
                        col.bitlen = int(v)
                    elif k == "slot":
                        col.slot = int(v)
                    elif k == "ev":
                        col.event = int(v)
                    elif k == "min":
                        col.min = parse_limit(v)
                    elif k == "max":
                        col.max = parse_limit(v)
                    elif k == "hidden":
                        col.flags |= 0x20
                    elif k == "signed":
                        col.flags |= 0x10
                    elif k == "index":
                        col.flags |= 0x02
                    elif k == "disp":
                        col.disp = int(v) if v.isdigit() else DISPLAY_BY_NAME[v]
                    elif k == "enum":
                        for item in v.split(","):
                            name, val = item.rsplit(":", 1)
                            col.enum.append((name, int(val)))
                    elif k == "default":
                        col.default_text = v
                    else:
                        fail(lineno, "unknown attribute %s" % k)
                if hasattr(col, "default_text"):
                    col.default = parse_default(col.default_text, col, lineno)
                table.columns.append(col)
            elif kw == "check":
                checks.append((words[1], parse_attrs(words[2:], lineno), lineno))
            else:
                fail(lineno, "unknown declaration %s" % kw)
    return groups, nodes, tables, checks


def layout(tables):
    for t in tables.values():
        # Column numbers count on from the last stated one.
        nxt = 1
        for c in t.columns:
            if c.num is None:
                c.num = nxt
            nxt = c.num + 1
        nums = [c.num for c in t.columns]
        if len(set(nums)) != len(nums):
            fail(t.lineno, "%s: duplicate column numbers" % t.name)
        # String slots: stated ones first, the others in column order.
        strings = [c for c in t.columns if c.is_string]
        t.nstrings = len(strings)
        used = {c.slot for c in strings if c.slot is not None}
        for c in strings:
            if c.slot is not None and c.slot >= t.nstrings:
                fail(c.lineno, "%s: string slot %d of %d" % (c.fullname, c.slot, t.nstrings))
        free = [s for s in range(t.nstrings) if s not in used]
        for c in strings:
            if c.slot is None:
                c.slot = free.pop(0)
            c.byteoffs = c.slot
        if len({c.slot for c in strings}) != len(strings):
            fail(t.lineno, "%s: string slots overlap" % t.name)
        # Leading words: string-area word, then one word per reference.
        refwords = 0
        for item in t.index_decl:
            if "@" in item:
                refwords = max(refwords, int(item.split("@")[1]) >> 1)
        if refwords > 4:
            fail(t.lineno, "%s: more than 4 references per row" % t.name)
        t.lead = (4 if t.nstrings else 0) + 4 * refwords
        occupied = bytearray(2048)
        for i in range(t.lead):
            occupied[i] = 1

        def width(c):
            return (c.bitlen + 7) // 8

        def place(c, off):
            for i in range(off, off + width(c)):
                if occupied[i]:
                    fail(c.lineno, "%s overlaps another field at byte %d" % (c.fullname, i))
                occupied[i] = 1
            c.byteoffs = off

        fixed = [c for c in t.columns if not c.is_string]
        for c in fixed:
            if c.byteoffs is not None:
                place(c, c.byteoffs)
        for c in fixed:
            if c.byteoffs is not None:
                continue
            align = 4 if c.bitlen >= 32 else 1
            off = t.lead
            while True:
                off = (off + align - 1) // align * align
                if not any(occupied[off:off + width(c)]):
                    break
                off += 1
            place(c, off)
        end = max([t.lead] + [c.byteoffs + width(c) for c in fixed])
        rowlen = max(4, (end + 3) // 4 * 4)
        if t.stated_rowlen is not None:
            if t.stated_rowlen < end:
                fail(t.lineno, "%s: row length %d below its fields (%d)" % (t.name, t.stated_rowlen, end))
            rowlen = t.stated_rowlen
        if rowlen >= 2048:
            fail(t.lineno, "%s: row length %d" % (t.name, rowlen))
        for c in fixed:
            if c.byteoffs > 255:
                fail(c.lineno, "%s: byte offset beyond 255" % c.fullname)
        t.rowlen = rowlen
        # Event bits: stated ones first, then the lowest free bit; columns
        # beyond bit 31 add nothing to an event mask.
        taken = {c.event for c in t.columns if c.event is not None}
        for c in t.columns:
            if c.event is not None and c.event > 32:
                fail(c.lineno, "event bit %d" % c.event)
        for c in t.columns:
            if c.event is None:
                free_bits = [b for b in range(32) if b not in taken]
                c.event = free_bits[0] if free_bits else 32
                taken.add(c.event)
        # Limits.
        for c in t.columns:
            signed = bool(c.flags & 0x10)
            if c.is_string:
                lo, hi = 0, (128 if c.base == 6 else 255)
            elif c.disp == 201:
                lo, hi = c.bitlen // 8, c.bitlen // 8
            elif c.base == 2 and c.bitlen < 32:
                lo, hi = ((-(1 << (c.bitlen - 1)), (1 << (c.bitlen - 1)) - 1)
                          if signed else (0, (1 << c.bitlen) - 1))
            elif c.base == 2:
                lo, hi = INT32_MIN, INT32_MAX
            elif c.bitlen < 32:
                lo, hi = 0, (1 << c.bitlen) - 1
            else:
                lo, hi = 0, -1  # compared unsigned: 0 .. 0xffffffff
            if c.min is None:
                c.min = lo
            if c.max is None:
                c.max = hi
            for v in (c.min, c.max):
                if not INT32_MIN <= v <= INT32_MAX:
                    fail(c.lineno, "%s: limit %d outside 32 bits" % (c.fullname, v))
            if c.is_string and c.max > 255 and c.base != 6:
                fail(c.lineno, "%s: strings hold at most 255 bytes" % c.fullname)
            if c.default is not None and len(c.default) > 255:
                fail(c.lineno, "%s: default longer than 255 bytes" % c.fullname)
            check_admits(c)


def check_admits(c):
    """The limits must admit at least one value and the column's default, compared the way a set compares them:
    signed for display type Integer, as unsigned words for the other numbers,
    as lengths for texts and OIDs."""
    if c.disp == 201 or c.base in (64, 70):
        return  # fixed width, no limits applied
    if c.base in (2, 65, 66) and c.enum:
        return  # the enumeration decides
    if c.base in (2, 65, 66, 67):
        value = getattr(c, "default_value", None)
        if c.base == 2 and c.disp == 2:
            lo, hi, what = c.min, c.max, "signed"
        else:
            lo, hi, what = c.min & 0xffffffff, c.max & 0xffffffff, "unsigned"
    else:
        value = None if c.default is None else len(c.default) // (4 if c.base == 6 else 1)
        lo, hi, what = c.min, min(c.max, 63) if c.base == 6 else c.max, "length"
    if lo > hi:
        fail(c.lineno, "%s: limits %d..%d compared %s admit no value"
             % (c.fullname, c.min, c.max, what))
    if value is not None and not lo <= value <= hi:
        fail(c.lineno, "%s: limits %d..%d compared %s do not admit the default %d"
             % (c.fullname, c.min, c.max, what, value))


class Strings:
    """[uint8 length][bytes] entries addressed by byte offset."""

    def __init__(self, empty_first):
        self.data = bytearray(b"\0" if empty_first else b"")
        self.seen = {}

    def add(self, text):
        b = text.encode("utf-8") if isinstance(text, str) else text
        if len(b) > 255:
            raise GenError("name too long: %r" % b)
        if b in self.seen:
            return self.seen[b]
        off = len(self.data)
        self.data += bytes([len(b)]) + b
        self.seen[b] = off
        return off


def build(groups, nodes, tables, checks):
    group_by_name = {}
    for name, num, lineno in groups:
        if len(name) >= 32:
            fail(lineno, "group name too long")
        group_by_name[name] = num
    if sorted(group_by_name.values()) != list(range(1, 12)):
        raise GenError("groups must be numbered 1 to 11")

    empty = {45, 130}
    for n in range(1, 150):
        if n not in tables and n not in empty:
            raise GenError("table %d missing" % n)
    for n in tables:
        if not 1 <= n <= 149:
            fail(tables[n].lineno, "table number %d outside 1..149" % n)
        if n <= 28 and tables[n].kind != KIND_SCALAR:
            fail(tables[n].lineno, "numbers 1 to 28 are scalar groups")
        if n > 28 and tables[n].kind != KIND_TABLE:
            fail(tables[n].lineno, "numbers above 28 are row tables")
    names = {}
    for t in tables.values():
        if t.name.lower() in names:
            fail(t.lineno, "table name %s used twice" % t.name)
        names[t.name.lower()] = t
        if t.group_name not in group_by_name:
            fail(t.lineno, "unknown group %s" % t.group_name)
        t.group = group_by_name[t.group_name]

    layout(tables)

    # Column indexes: tables in number order, columns in OID order.
    leafs = [None]
    full = {}
    for n in sorted(tables):
        t = tables[n]
        t.columns.sort(key=lambda c: c.num)
        for c in t.columns:
            c.index = len(leafs)
            leafs.append(c)
            key = c.fullname.lower()
            if key in full:
                fail(c.lineno, "column name %s used twice" % c.fullname)
            full[key] = c

    # OID tree. Every element: (kind, subid, name, parent element, object).
    elems = []
    by_name = {}
    node_objs = [None]

    class Elem:
        def __init__(self, kind, subid, name, obj):
            self.kind, self.subid, self.name, self.obj = kind, subid, name, obj
            self.parent = None
            self.children = []
            self.index = 0

    for name, subid, parent, lineno in nodes:
        e = Elem(KIND_NODE, subid, name, None)
        e.parent_name, e.lineno = parent, lineno
        e.index = len(node_objs)
        node_objs.append(e)
        if name in by_name:
            fail(lineno, "node %s defined twice" % name)
        by_name[name] = e
        elems.append(e)
    table_elems = {}
    for n in sorted(tables):
        t = tables[n]
        te = Elem(t.kind, t.subid, t.name, t)
        te.index = n
        te.lineno = t.lineno
        table_elems[t.name] = te
        if t.kind == KIND_TABLE:
            ne = Elem(KIND_NODE, t.subid, t.name, None)
            ne.parent_name, ne.lineno = t.parent, t.lineno
            ne.index = len(node_objs)
            node_objs.append(ne)
            te.subid = 1
            te.parent_name = None
            te.parent = ne
            ne.children.append(te)
        else:
            te.parent_name = t.parent
        for c in t.columns:
            ce = Elem(KIND_COLUMN, c.num, c.suffix, c)
            ce.index = c.index
            ce.parent = te
            te.children.append(ce)
    resolvable = dict(by_name)
    for name, te in table_elems.items():
        if te.kind == KIND_SCALAR:
            resolvable[name] = te
    for e in list(node_objs[1:]) + list(table_elems.values()):
        pname = getattr(e, "parent_name", None)
        if pname is None or pname == "-":
            continue
        if pname not in resolvable:
            fail(e.lineno, "unknown parent %s" % pname)
        e.parent = resolvable[pname]
        e.parent.children.append(e)
    roots = [e for e in node_objs[1:] if e.parent is None]
    if [r.name for r in sorted(roots, key=lambda r: r.subid)] != ["ccitt", "iso"]:
        raise GenError("the roots must be ccitt and iso")
    if len(node_objs) + 1 > 65535:
        raise GenError("too many nodes")

    def link(kind, index):
        return (kind, index)

    allelems = roots[:]
    stack = roots[:]
    while stack:
        e = stack.pop()
        e.children.sort(key=lambda x: x.subid)
        subs = [x.subid for x in e.children]
        if len(set(subs)) != len(subs):
            fail(getattr(e, "lineno", 0), "%s: two children with one sub-identifier" % e.name)
        stack.extend(e.children)
        allelems.extend(e.children)
    roots.sort(key=lambda r: r.subid)

    def head(e, peers):
        kind = e.kind
        child = e.children[0] if e.children else None
        if e.parent is not None:
            sib = e.parent.children
        else:
            sib = peers
        pos = sib.index(e)
        peer = sib[pos + 1] if pos + 1 < len(sib) else None
        k = kind
        if child:
            k |= child.kind << 3
        if peer:
            k |= peer.kind << 6
        if e.parent:
            k |= e.parent.kind << 9
        return (k, child.index if child else 0, peer.index if peer else 0,
                e.parent.index if e.parent else 0)

    heads = {}
    for e in allelems:
        heads[id(e)] = head(e, roots)

    strings = Strings(True)
    prefixes = Strings(True)
    enums = bytearray(b"\0")
    defvals = bytearray(b"\0")

    # Index lists.
    indices = [None]
    for n in sorted(tables):
        t = tables[n]
        first = 0
        prev = None
        for item in t.index_decl:
            if "@" in item:
                ref, slot = item.split("@")
                tname, suffix = ref.split(".")
                owner = names.get(tname.lower())
                if owner is None:
                    fail(t.lineno, "index owner %s unknown" % tname)
                slot = int(slot)
                if slot < 2:
                    fail(t.lineno, "a foreign index needs a reference slot of 2 or more")
            else:
                owner, suffix, slot = t, item, 0
            cols = [c for c in owner.columns if c.suffix == suffix]
            if not cols:
                fail(t.lineno, "index column %s not in %s" % (suffix, owner.name))
            if owner is t:
                cols[0].flags |= 0x02
            entry = [cols[0].index, owner.number, 0, slot]
            indices.append(entry)
            if prev is None:
                first = len(indices) - 1
            else:
                prev[2] = len(indices) - 1
            prev = entry
        t.index_first = first

    # Checks of stated facts.
    for name, attrs, lineno in checks:
        if name.lower() in names and name.lower() not in full:
            t = names[name.lower()]
            for k, v in attrs.items():
                if k == "rowlen" and t.rowlen != int(v):
                    fail(lineno, "%s row length %d, stated %s" % (name, t.rowlen, v))
                elif k not in ("rowlen",):
                    fail(lineno, "unknown table check %s" % k)
            continue
        c = full.get(name.lower())
        if c is None or c.fullname != name:
            fail(lineno, "stated column %s not in the dictionary" % name)
        for k, v in attrs.items():
            if k == "table":
                ok = c.table.number == int(v)
            elif k == "byte":
                ok = not c.is_string and c.byteoffs == int(v)
            elif k == "bits":
                ok = c.bitlen == int(v)
            elif k == "slot":
                ok = c.is_string and c.slot == int(v)
            elif k == "access":
                ok = c.access == ACCESS[v]
            elif k == "enum":
                want = [(a, int(b)) for a, b in (x.rsplit(":", 1) for x in v.split(","))]
                ok = c.enum == want
            elif k == "default":
                if v.startswith('"'):
                    ok = c.default == v.strip('"').encode()
                else:
                    ok = (c.default is not None and
                          int.from_bytes(c.default, "little") == int(v, 0))
            elif k == "defbytes":
                ok = c.default == bytes.fromhex(v)
            elif k == "ev":
                ok = c.event == int(v)
            elif k == "type":
                ok = TYPE_NAMES.get(c.base) == v
            elif k == "disp":
                ok = TYPE_NAMES.get(c.disp) == v
            else:
                fail(lineno, "unknown check %s" % k)
            if not ok:
                fail(lineno, "%s does not hold %s=%s" % (name, k, v))

    # Records.
    out_tables = ["{{0,0,0,0},0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"] * 151
    for n in sorted(tables):
        t = tables[n]
        te = table_elems[t.name]
        k, ch, pe, pa = heads[id(te)]
        flags = t.flags if t.flags is not None else (0x08 if t.kind == KIND_SCALAR else 0x04)
        out_tables[n] = "{{0x%04x,%d,%d,%d},%d,%d,0x%x,%d,%d,0,0,0,0,0,%d,%d,%d,0,%d,0}" % (
            k, ch, pe, pa, te.subid, strings.add(t.name), flags, n,
            prefixes.add(t.prefix) if t.prefix else 0, t.rowlen, t.nstrings,
            t.group, t.index_first)
    out_leafs = ["{{0,0,0,0},0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0}"]
    ce_by_index = {}
    for e in allelems:
        if e.kind == KIND_COLUMN:
            ce_by_index[e.index] = e
    for c in leafs[1:]:
        e = ce_by_index[c.index]
        k, ch, pe, pa = heads[id(e)]
        defoff = 0
        if c.default is not None:
            defoff = len(defvals)
            defvals += bytes([len(c.default)]) + c.default
        enumoff = 0
        if c.enum:
            enumoff = len(enums)
            for ename, val in c.enum:
                b = ename.encode()
                enums += bytes([len(b)]) + b + struct.pack(">H", val & 0xffff)
            enums += b"\0"
        flags = c.flags | (c.access << 6)
        out_leafs.append("{{0x%04x,%d,%d,%d},%d,%d,0x%x,%d,%d,%d,%d,0,%d,0,%d,%d,%d,0,0,%d}" % (
            k, ch, pe, pa, c.num, strings.add(c.suffix), flags, defoff,
            c.min, c.max, c.byteoffs, c.bitlen, c.event, c.base, c.disp, enumoff))
    out_leafs.append(out_leafs[0])
    out_nodes = ["{{0,0,0,0},0,0}"]
    for e in node_objs[1:]:
        k, ch, pe, pa = heads[id(e)]
        out_nodes.append("{{0x%04x,%d,%d,%d},%d,%d}" % (k, ch, pe, pa, e.subid, strings.add(e.name)))
    out_nodes.append(out_nodes[0])
    if len(defvals) > 65535:
        raise GenError("defaults beyond 16-bit offsets")
    if len(prefixes.data) > 65535:
        raise GenError("prefixes beyond 16-bit offsets")
    groups_sorted = sorted(groups, key=lambda g: g[1])
    return {
        "tables": out_tables, "leafs": out_leafs, "nodes": out_nodes,
        "indices": ["{%d,%d,%d,%d}" % tuple(e) for e in indices[1:]],
        "groups": groups_sorted, "strings": strings.data,
        "prefixes": prefixes.data, "enums": enums, "defvals": defvals,
    }


def cbytes(data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ",".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def emit(d, out):
    w = out.write
    w("/* Generated by mibgen.py from mibdict.def: do not edit. */\n")
    w('#include "mibdict.h"\n\n')
    w("const mbf_table_t mbf_tables_internal[MBF_NTABLES + 2] = {\n")
    for i, t in enumerate(d["tables"]):
        w("    %s, /* %d */\n" % (t, i))
    w("};\n\n")
    w("const mbf_leaf_t mbf_leafs_internal[] = {\n")
    for i, t in enumerate(d["leafs"]):
        w("    %s, /* %d */\n" % (t, i))
    w("};\nconst unsigned mbf_nleafs = %d;\n\n" % (len(d["leafs"]) - 2))
    w("const mbf_node_t mbf_nodes_internal[] = {\n")
    for i, t in enumerate(d["nodes"]):
        w("    %s, /* %d */\n" % (t, i))
    w("};\nconst unsigned mbf_nnodes = %d;\n\n" % (len(d["nodes"]) - 2))
    w("const mbf_index_t mbf_indices_internal[] = {\n    {0,0,0,0},\n")
    for i, t in enumerate(d["indices"], 1):
        w("    %s, /* %d */\n" % (t, i))
    w("};\nconst unsigned mbf_nindices = %d;\n\n" % len(d["indices"]))
    w("const mbf_group_t mbf_groups_internal[MBF_NGROUPS + 1] = {\n")
    for name, num, _ in d["groups"]:
        w('    {"%s", %d},\n' % (name, num))
    w('    {"", 0},\n};\n\n')
    for cname, key in (("mbf_stringtable_internal", "strings"),
                       ("mbf_prefixtable_internal", "prefixes"),
                       ("mbf_enumtable_internal", "enums"),
                       ("mbf_defvaltable_internal", "defvals")):
        static = "" if key == "defvals" else "static "
        w("%sconst uint8_t %s[%d] = {\n%s\n};\n" % (static, cname, len(d[key]), cbytes(d[key])))
    w("const unsigned mbf_stringtable_size = sizeof(mbf_stringtable_internal);\n")
    w("const unsigned mbf_prefixtable_size = sizeof(mbf_prefixtable_internal);\n")
    w("const unsigned mbf_enumtable_size = sizeof(mbf_enumtable_internal);\n")
    w("const unsigned mbf_defvaltable_size = sizeof(mbf_defvaltable_internal);\n\n")
    w("mbf_priv_t _shlibmibpriv;\n\n")
    w("const mbf_group_t *mbf_groups = mbf_groups_internal;\n")
    w("const uint8_t *mbf_stringtable = mbf_stringtable_internal;\n")
    w("const uint8_t *mbf_prefixtable = mbf_prefixtable_internal;\n")
    w("const uint8_t *mbf_enumtable = mbf_enumtable_internal;\n")
    w("const mbf_index_t *mbf_indices = mbf_indices_internal;\n")
    w("const mbf_table_t *mbf_tables = mbf_tables_internal;\n")
    w("const mbf_node_t *mbf_nodes = mbf_nodes_internal;\n")
    w("const mbf_leaf_t *mbf_leafs = mbf_leafs_internal;\n")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: mibgen.py SOURCE OUTPUT\n")
        return 2
    try:
        d = build(*parse(argv[1]))
    except GenError as e:
        sys.stderr.write("mibgen: %s\n" % e)
        return 1
    with open(argv[2], "w", encoding="utf-8") as out:
        emit(d, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
