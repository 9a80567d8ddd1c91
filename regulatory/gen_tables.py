#!/usr/bin/python3
"""Turn regdomain.txt into regulatory_tables.c.

    gen_tables.py            rewrite regulatory_tables.c beside this script
    gen_tables.py --check    exit 1 (with a diff) if the committed file differs

The data file names each country profile once, with its ranges and its
countries; this script lays them out as the band tables the
library walks (country row -> enumeration -> pair -> domain codes -> band-row
masks), and refuses data the records or the lookups could not carry.
"""

import difflib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "regdomain.txt")
OUTPUT = os.path.join(HERE, "regulatory_tables.c")

MAX_RANGES = 8           # spectra_ranges_t
MAX_RANGE_CHANNELS = 260  # spectra_range_t
MAX_MASK_BITS = 128
OUTDOOR_ALL = 5000       # outdoor start of a country without indoor-only ranges
OUTDOOR_UPPER = 5500     # outdoor start of one whose lower 5 GHz ranges are indoor-only

RANGE_RE = re.compile(r"^(\d+)-(\d+)/(\d+)/(\d+)/(\d+)/(\d+)/(\d+)(/indoor)?$")


class DataError(Exception):
    pass


def is_24ghz(f):
    return 2000 <= f <= 2999


def is_5ghz(f):
    return 5000 <= f <= 5999


class Range:
    def __init__(self, text):
        m = RANGE_RE.match(text)
        if not m:
            raise DataError("bad range %r" % text)
        (self.start, self.end, self.tx, self.gain, self.bw, self.sep,
         self.dfs) = (int(g) for g in m.groups()[:7])
        self.indoor = m.group(8) is not None
        if self.start > self.end or self.sep == 0 or self.dfs > 255 or max(
                self.tx, self.gain, self.bw, self.sep) > 255:
            raise DataError("range %r out of bounds" % text)
        if (self.end - self.start) // self.sep + 1 > MAX_RANGE_CHANNELS:
            raise DataError("range %r has too many channels" % text)

    def row(self):
        """The band-row key: everything but the indoor marker, which comes
        from the country's outdoor start."""
        return (self.start, self.end, self.tx, self.gain, self.bw, self.sep, self.dfs)

    def channels(self):
        return list(range(self.start, self.end + 1, self.sep))


class Profile:
    def __init__(self, number, enum, code5, code24):
        self.number, self.enum, self.code5, self.code24 = number, enum, code5, code24
        self.ranges = []
        self.countries = []


class Model:
    def __init__(self):
        self.domains = []    # (id, name, default, description)
        self.countries = []  # (code, domain, numeric, name)
        self.unreached = []  # Range
        self.profiles = []   # Profile
        self.extra = []      # (code, numeric, enum, upper name)


def parse(path=DATA):
    model = Model()
    profile = None
    with open(path, encoding="ascii") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line:
                continue
            words = line.split()
            try:
                kind = words[0]
                if raw[0].isspace():
                    if profile is None:
                        raise DataError("indented line outside a profile")
                    if kind == "range":
                        profile.ranges.extend(Range(w) for w in words[1:])
                    elif kind == "countries":
                        profile.countries.extend(words[1:])
                    else:
                        raise DataError("unknown profile line %r" % kind)
                    continue
                profile = None
                if kind == "domain":
                    model.domains.append((int(words[1]), words[2], words[3], " ".join(words[4:])))
                elif kind == "country":
                    model.countries.append((words[1], int(words[2]), int(words[3]), " ".join(words[4:])))
                elif kind == "unreached":
                    model.unreached.append(Range(words[1]))
                elif kind == "profile":
                    profile = Profile(int(words[1]), int(words[2], 16), int(words[3], 16),
                                      int(words[4], 16))
                    model.profiles.append(profile)
                elif kind == "extra":
                    model.extra.append((words[1], int(words[2]), int(words[3], 16), " ".join(words[4:])))
                else:
                    raise DataError("unknown line %r" % kind)
            except (IndexError, ValueError, DataError) as e:
                raise DataError("%s:%d: %s" % (path, lineno, e))
    validate(model)
    return model


def outdoor_start(profile):
    return OUTDOOR_UPPER if any(r.indoor for r in profile.ranges) else OUTDOOR_ALL


def validate(model):
    ids = [d[0] for d in model.domains]
    if ids != list(range(len(ids))):
        raise DataError("domain ids must run 0, 1, 2 ...")
    codes = [c[0] for c in model.countries]
    if codes != sorted(set(codes)):
        raise DataError("countries must be sorted and unique")
    for code, domain, _, name in model.countries:
        if not re.match(r"^[A-Z]{2}$", code) or domain not in ids or not name:
            raise DataError("bad country row %s" % code)
    for _, _, default, _ in model.domains:
        if default not in codes:
            raise DataError("default country %s is not a country" % default)

    owner = {}
    for p in model.profiles:
        for c in p.countries:
            if c not in codes:
                raise DataError("profile %d: %s is not a country" % (p.number, c))
            if c in owner:
                raise DataError("%s is in profiles %d and %d" % (c, owner[c], p.number))
            owner[c] = p.number
    missing = [c for c in codes if c not in owner]
    if missing:
        raise DataError("countries without a profile: %s" % " ".join(missing))

    enums = [p.enum for p in model.profiles]
    dcodes = [p.code5 for p in model.profiles] + [p.code24 for p in model.profiles]
    if 0 in enums or len(set(enums)) != len(enums) or len(set(dcodes)) != len(dcodes):
        raise DataError("enumerations and domain codes must be unique and non-zero")
    for code, _, enum, _ in model.extra:
        if enum != 0 and enum not in enums:
            raise DataError("extra row %s names an unknown enumeration" % code)

    for p in model.profiles:
        if len(p.ranges) > MAX_RANGES:
            raise DataError("profile %d has more than %d ranges" % (p.number, MAX_RANGES))
        # The lookup yields 5 GHz rows before 2.4 GHz rows, and the indoor
        # marker from one outdoor start: the listed ranges must agree.
        bands = [1 if is_5ghz(r.start) and is_5ghz(r.end) else
                 2 if is_24ghz(r.start) and is_24ghz(r.end) else 0 for r in p.ranges]
        if 0 in bands or bands != sorted(bands):
            raise DataError("profile %d: ranges must be 5 GHz, then 2.4 GHz" % p.number)
        start = outdoor_start(p)
        for r in p.ranges:
            if r.indoor != (is_5ghz(r.start) and r.start < start):
                raise DataError("profile %d: indoor markers do not follow one outdoor start"
                                % p.number)
    for r in model.unreached:
        if r.indoor or is_5ghz(r.start) or is_24ghz(r.start):
            raise DataError("unreached rows must lie outside both bands")


class Layout:
    """The band tables laid out from the model."""

    def __init__(self, model):
        self.model = model
        rows5 = {r.row() for p in model.profiles for r in p.ranges if is_5ghz(r.start)}
        rows5 |= {r.row() for r in model.unreached}
        rows24 = {r.row() for p in model.profiles for r in p.ranges if is_24ghz(r.start)}
        # Sorted rows make ascending mask bits give ascending frequencies.
        self.band5 = sorted(rows5)
        self.band24 = sorted(rows24)
        if len(self.band5) > MAX_MASK_BITS or len(self.band24) > MAX_MASK_BITS:
            raise DataError("more band rows than mask bits")
        self.pairs = sorted(model.profiles, key=lambda p: p.enum)
        self.domains5 = []
        self.domains24 = []
        for p in model.profiles:
            bits5 = [self.band5.index(r.row()) for r in p.ranges if is_5ghz(r.start)]
            bits24 = [self.band24.index(r.row()) for r in p.ranges if is_24ghz(r.start)]
            if bits5 != sorted(set(bits5)) or bits24 != sorted(set(bits24)):
                raise DataError("profile %d: ranges are not in band-row order" % p.number)
            # A profile without 5 GHz ranges gets no 5 GHz domain row at all.
            if bits5:
                self.domains5.append((p.code5, mask(bits5)))
            self.domains24.append((p.code24, mask(bits24)))
        self.domains5.sort()
        self.domains24.sort()

        by_enum = {p.enum: p for p in model.profiles}
        owner = {c: p for p in model.profiles for c in p.countries}
        rows = [(c, num, owner[c].enum, name.upper(), outdoor_start(owner[c]))
                for c, _, num, name in model.countries]
        debug = [v for v in model.extra if v[2] == 0]
        for code, num, enum, name in model.extra:
            if enum:
                rows.append((code, num, enum, name, outdoor_start(by_enum[enum])))
        # Row 0 is the debug entry; a code's first row is the one that counts,
        # so sort stably: extra rows stay behind the country's own.
        rows.sort(key=lambda r: r[0])
        self.countries = [(code, num, 0, name, OUTDOOR_ALL) for code, num, _, name in debug] + rows


def mask(bits):
    words = [0, 0]
    for b in bits:
        words[b // 64] |= 1 << (b % 64)
    return words


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(model):
    lay = Layout(model)
    out = []
    w = out.append
    w("/* Generated by gen_tables.py from regdomain.txt: do not edit. */")
    w("")
    w('#include "regulatory_tables.h"')
    w("")
    w("#define COUNT(table) ((uint32_t)(sizeof(table) / sizeof((table)[0])))")
    w("")
    w("const spectra_map_t spectra_map_table[] = {")
    for i, name, default, desc in model.domains:
        w("    { %d, %s, %s, %s }," % (i, c_string(name), c_string(desc), c_string(default)))
    w("};")
    w("const uint32_t spectra_map_entries = COUNT(spectra_map_table);")
    w("")
    w("const country_map_t country_map_table[] = {")
    for code, domain, _, name in model.countries:
        w("    { %s, %s, %d }," % (c_string(code), c_string(name), domain))
    w("};")
    w("const uint32_t country_map_entries = COUNT(country_map_table);")
    w("")
    w("#define COUNTRY(num, rd, iso, upper, outdoor) \\")
    w("    { .country_code = num, .reg_dmn_enum = rd, .iso_name = iso, .name = upper, \\")
    w("      .flags = 0, .outdoor_chan_start = outdoor }")
    w("")
    w("const spectra_country_rd_t ahCmnAllCountries[] = {")
    for code, num, enum, name, outdoor in lay.countries:
        w("    COUNTRY(%d, 0x%02x, %s, %s, %d)," % (num, enum, c_string(code), c_string(name), outdoor))
    w("};")
    w("const uint32_t ahCmnAllCountriesEntries = COUNT(ahCmnAllCountries);")
    w("")
    w("#define PAIR(rd, rd5, rd2) { .reg_dmn_enum = rd, .reg_dmn_5ghz = rd5, .reg_dmn_2ghz = rd2 }")
    w("")
    w("const spectra_reg_dmn_pair_t ahCmnSpectraPairs[] = {")
    for p in lay.pairs:
        w("    PAIR(0x%02x, 0x%03x, 0x%03x), /* profile %d */" % (p.enum, p.code5, p.code24, p.number))
    w("};")
    w("const uint32_t ahCmnSpectraPairsEntries = COUNT(ahCmnSpectraPairs);")
    w("")
    w("#define DOMAIN_5GHZ(rd, lo, hi) { .reg_dmn = rd, .chan_11a = { lo, hi } }")
    w("#define DOMAIN_2GHZ(rd, lo, hi) { .reg_dmn = rd, .chan_11g = { lo, hi } }")
    w("")
    w("const spectra_reg_domain_t ahCmnSpectras[] = {")
    for code, (lo, hi) in lay.domains5:
        w("    DOMAIN_5GHZ(0x%03x, 0x%016xULL, 0x%016xULL)," % (code, lo, hi))
    for code, (lo, hi) in lay.domains24:
        w("    DOMAIN_2GHZ(0x%03x, 0x%016xULL, 0x%016xULL)," % (code, lo, hi))
    w("};")
    w("const uint32_t ahCmnSpectrasEntries = COUNT(ahCmnSpectras);")
    w("")
    w("#define BAND(lo, hi, power, gain, bw, sep, dfs) \\")
    w("    { .low_freq = lo, .high_freq = hi, .power_dfs = power, .antenna_max = gain, \\")
    w("      .channel_bw = bw, .channel_sep = sep, .use_dfs = dfs }")
    for name, rows in (("regDmn5GhzFreq", lay.band5), ("regDmn2GhzFreq", lay.band24)):
        w("")
        w("const spectra_freq_band_t %s[] = {" % name)
        for i, r in enumerate(rows):
            w("    BAND(%d, %d, %d, %d, %d, %d, %d), /* %d */" % (r + (i,)))
        w("};")
        w("const uint32_t %sEntries = COUNT(%s);" % (name, name))
    return "\n".join(out) + "\n"


def main(argv):
    check = "--check" in argv[1:]
    try:
        text = render(parse())
    except DataError as e:
        print("gen_tables: %s" % e, file=sys.stderr)
        return 1
    if not check:
        with open(OUTPUT, "w", encoding="ascii") as f:
            f.write(text)
        return 0
    try:
        with open(OUTPUT, encoding="ascii") as f:
            current = f.read()
    except OSError as e:
        print("gen_tables: %s" % e, file=sys.stderr)
        return 1
    if current == text:
        return 0
    sys.stdout.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True),
                                               "regulatory_tables.c (committed)",
                                               "regulatory_tables.c (regenerated)"))
    print("gen_tables: regulatory_tables.c is out of date; run gen_tables.py and commit it",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
