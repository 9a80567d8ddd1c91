"""Table rows as text, both ways, with every object identifier, column name
and enumeration or bit name taken from plover's dictionary (mibdict.def,
read with the dictionary generator's own parser).

Row text: OID "#" then COLUMN "=" VALUE ";" items.  The OID is the first
column's OID followed by the row's index values; COLUMN is the column name
without the table prefix; "\\" and ";" in a value are escaped with "\\".
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MIB_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "plover", "src", "mib", "app"))
DEFAULT_DICTIONARY = os.path.join(MIB_DIR, "mibdict.def")

if MIB_DIR not in sys.path:
    sys.path.insert(0, MIB_DIR)
import mibgen  # noqa: E402

DISP_DISPLAYSTRING = 194
DISP_MACADDRESS = 195
DISP_BITS = 201
BASE_INTEGER, BASE_OCTETS, BASE_OID, BASE_IPADDR = 2, 4, 6, 64
NUMBER_BASES = (2, 65, 66, 67, 70)


class Raw(str):
    """A value sent exactly as given (to send what the dictionary refuses)."""


def escape(text):
    return text.replace("\\", "\\\\").replace(";", "\\;")


def split_items(text):
    """Items of the part after "#": cut at unescaped ";", escapes removed."""
    items, cur, i = [], [], 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            cur.append(text[i + 1])
            i += 2
            continue
        if ch == ";":
            items.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
        i += 1
    if cur:
        items.append("".join(cur))
    return items


def unquote(value):
    if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
        return value[1:-1]
    return value


def received_value_problem(col, value):
    """What a controller cannot read in a value the access point sent: an
    Integer is a decimal number and Bits are bit numbers joined by "|" (or
    "None"); the access point never writes the dictionary's names."""
    if col is None or value == "INV":
        return None
    if col.disp == DISP_BITS:
        if value == "None":
            return None
        if all(part.isdigit() and int(part) < col.bitlen for part in value.split("|")):
            return None
        return "not bit numbers"
    if col.base in NUMBER_BASES:
        digits = value[1:] if value.startswith("-") else value
        return None if digits.isdigit() else "not a number"
    return None


class Dictionary:
    def __init__(self, path=DEFAULT_DICTIONARY):
        self.path = path
        _groups, nodes, tables, _checks = mibgen.parse(path)
        mibgen.layout(tables)
        parents = {name: (subid, parent) for name, subid, parent, _ in nodes}
        for t in tables.values():
            if t.kind == mibgen.KIND_SCALAR:
                parents[t.name] = (t.subid, t.parent)

        def oid_of(name):
            out = []
            while name != "-":
                if name not in parents:
                    raise KeyError("dictionary node %s has no parent chain" % name)
                subid, name = parents[name]
                out.append(subid)
            return out[::-1]

        self.tables = {}
        self.by_column_oid = {}
        for t in tables.values():
            t.columns.sort(key=lambda c: c.num)
            t.oid = oid_of(t.parent) + ([t.subid, 1] if t.kind == mibgen.KIND_TABLE else [t.subid])
            t.static = t.kind == mibgen.KIND_SCALAR
            t.by_suffix = {c.suffix: c for c in t.columns}
            self.tables[t.name] = t
            for c in t.columns:
                self.by_column_oid[tuple(t.oid + [c.num])] = (t, c)

    # ---- look-ups (exact names, as the dictionary writes them) -------------

    def table(self, name):
        try:
            return self.tables[name]
        except KeyError:
            raise KeyError("table %s is not in %s" % (name, self.path)) from None

    def column(self, table, suffix):
        t = self.table(table) if isinstance(table, str) else table
        try:
            return t.by_suffix[suffix]
        except KeyError:
            raise KeyError("column %s is not in table %s" % (suffix, t.name)) from None

    def default(self, fullname):
        """A column's dictionary default as a number (its stated default text)."""
        for t in self.tables.values():
            for c in t.columns:
                if c.fullname == fullname:
                    return int(c.default_text, 0)
        raise KeyError("column %s is not in %s" % (fullname, self.path))

    def number(self, table, suffix, name):
        """The number (as the access point writes it) of a value name."""
        col = self.column(table, suffix)
        names = dict(col.enum)
        if name not in names:
            raise KeyError("%s is not a value name of %s" % (name, col.fullname))
        return str(names[name])

    # ---- encoding -----------------------------------------------------------

    def value_text(self, col, value):
        """The text of a value for a column, names checked against the
        dictionary.  Raw values pass unchanged."""
        if isinstance(value, Raw):
            return str(value)
        if col.disp == DISP_BITS:
            names = dict(col.enum)
            width = col.bitlen
            parts = []
            for item in value:
                if isinstance(item, str):
                    if item not in names:
                        raise KeyError("bit %s is not named in %s" % (item, col.fullname))
                    parts.append(item)
                else:
                    if not 0 <= item < width:
                        raise ValueError("bit %d outside %s" % (item, col.fullname))
                    parts.append(str(item))
            return "|".join(parts) if parts else "None"
        if col.base in NUMBER_BASES:
            if isinstance(value, str):
                if value not in dict(col.enum):
                    raise KeyError("%s is not a value name of %s" % (value, col.fullname))
                return value
            return str(int(value))
        if col.base == BASE_IPADDR:
            return value if isinstance(value, str) else ".".join(str(b) for b in value)
        if col.base == BASE_OID:
            return value if isinstance(value, str) else ".".join(str(i) for i in value)
        if col.disp == DISP_DISPLAYSTRING:
            value.encode("latin-1")  # the row text is ISO-8859-1
            return '"%s"' % value
        # MAC addresses and other octet strings: hexadecimal bytes joined by ":".
        if isinstance(value, (bytes, bytearray)):
            return ":".join("%02x" % b for b in value)
        return value

    def index_subids(self, t, index):
        entries = [e for e in t.index_decl]
        if len(entries) != len(index):
            raise ValueError("table %s takes %d index values" % (t.name, len(entries)))
        out = []
        for entry, value in zip(entries, index):
            if "@" in entry:
                owner, suffix = entry.split("@")[0].split(".")
                col = self.column(owner, suffix)
            else:
                col = self.column(t, entry)
            if col.base in NUMBER_BASES:
                out.append(int(value))
            elif col.base == BASE_IPADDR:
                out.extend(int(x) for x in value.split("."))
            else:
                raw = bytes(value) if not isinstance(value, str) else value.encode("latin-1")
                if col.min != col.max:
                    out.append(len(raw))
                out.extend(raw)
        return out

    def row_oid(self, table, index=()):
        t = self.table(table)
        return t.oid + [t.columns[0].num] + ([] if t.static else self.index_subids(t, index))

    def row_text(self, table, index=(), values=None):
        """Row text for one row; no values (None or empty) deletes the row.
        Own index columns are added from index when values lack them."""
        t = self.table(table)
        oid = self.row_oid(table, index)
        text = ".".join(str(i) for i in oid) + "#"
        if not values:
            return text
        items = []
        if not t.static:
            for entry, value in zip(t.index_decl, index):
                if "@" not in entry and entry not in values:
                    items.append((self.column(t, entry), value))
        items.extend((self.column(t, name), value) for name, value in values.items())
        for col, value in items:
            text += "%s=%s;" % (col.suffix, escape(self.value_text(col, value)))
        return text

    # ---- decoding ------------------------------------------------------------

    def parse_row_text(self, text):
        """{table, index (sub-identifiers), values {name: text}, errors}."""
        if "#" not in text:
            raise ValueError("row text without '#': %r" % text)
        oid_text, rest = text.split("#", 1)
        try:
            oid = [int(x) for x in oid_text.split(".")]
        except ValueError:
            raise ValueError("row text OID %r" % oid_text) from None
        found = None
        for n in range(len(oid), 0, -1):
            found = self.by_column_oid.get(tuple(oid[:n]))
            if found:
                break
        if not found:
            raise ValueError("row text OID %s is not in the dictionary" % oid_text)
        t, col = found
        row = {"table": t.name, "index": oid[n:], "values": {}, "errors": []}
        if col is not t.columns[0]:
            row["errors"].append("OID names column %s, not the first column" % col.suffix)
        for item in split_items(rest):
            if "=" not in item:
                row["errors"].append("item without '=': %r" % item)
                continue
            name, value = item.split("=", 1)
            if name not in t.by_suffix and name != t.name:
                row["errors"].append("unknown column %s" % name)
            else:
                problem = received_value_problem(t.by_suffix.get(name), value)
                if problem:
                    row["errors"].append("%s=%s: %s" % (name, value, problem))
            row["values"][name] = unquote(value)
        return row
