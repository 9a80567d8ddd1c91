/*
 * Fuzz target: the value text codec. Texts parsed into a column must print
 * and parse back to the same value (round-trip oracle); the character-set
 * conversions must agree with each other; OID and Bits texts must stay
 * within their buffers.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiln.h"
#include "mbflookup.h"
#include "mibdrv.h"
#include "snmcodec.h"

namespace {

// Takes the first two input bytes as a 16-bit selector and the rest as the text. The selector's
// remainder by 3 picks the column round trip, the character-set check or the OID and Bits parsers.
// The first two compare what comes back with what went in; the last mainly exercises the parsers'
// buffer handling. A difference ends in fail, which prints both texts and aborts, so that the
// engine keeps the input.
[[noreturn]] void fail(const char *what, const std::string &a, const std::string &b)
{
    fprintf(stderr, "codec oracle: %s: '%s' vs '%s'\n", what, a.c_str(), b.c_str());
    abort();
}

std::string print(int table, const mbf_leaf_t *c, void *row)
{
    char buf[SNM_PRINTBUF];
    if (snm_printcolumn(0, table, c, row, 1, 0, 1, 0, buf) != 0)
        return "<none>";
    return buf;
}

std::string unquote(const mbf_leaf_t *c, std::string s)
{
    // Drops the first and last character, which the print adds and the parser is not given: four
    // characters leave the middle two, and a bare pair leaves an empty text.
    if (c->disptype == MIB_T_DISPLAYSTRING && s.size() >= 2)
        s = s.substr(1, s.size() - 2);
    return s;
}

void round_trip(const mbf_leaf_t *c, const char *text, int len)
{
    const mbf_table_t *t = mbf_leaftable(c);
    if (!t || c->disptype == MIB_T_TICKS_POINT || c->disptype == MIB_T_TICKS_LEFT)
        return;
    void *r1 = nullptr, *r2 = nullptr;
    // Both rows start from the same defaults, so a difference between their prints comes from the
    // parsing alone.
    mib_insert(t->tableno, nullptr, &r1, 0);
    mib_insert(t->tableno, nullptr, &r2, 0);
    mib_setdefaults(t->tableno, r1);
    mib_setdefaults(t->tableno, r2);
    // The result is ignored: when the text is refused, what r1 then holds must still print and
    // parse back.
    snm_parsecolumn(t->tableno, c, r1, text, len, 0, 1, 0);
    std::string p1 = print(t->tableno, c, r1);
    std::string u = unquote(c, p1);
    if (snm_parsecolumn(t->tableno, c, r2, u.data(), static_cast<int>(u.size()), 0, 1, 0) != 0)
        fail("printed text does not parse", p1, "");
    std::string p2 = print(t->tableno, c, r2);
    if (p1 != p2)
        fail(mbf_getcolname(&c->head), p1, p2);
    mib_release(r1, 0);
    mib_release(r2, 0);
    mib_reset_all();
}

void charsets(const char *text, int len)
{
    // A Latin-1 character takes at most two bytes in UTF-8, so the longest text, 598 bytes, needs
    // 1196 of the 1200.
    char latin[600], utf8[1200], back[600];
    int n = utf8_to_iso_8859_1(latin, sizeof(latin), text, len);
    if (n >= 0 && n < static_cast<int>(sizeof(latin)) - 1) {
        int m = iso_8859_1_to_utf8(utf8, sizeof(utf8), latin, n);
        if (m < 0)
            fail("latin text does not convert", latin, "");
        int k = utf8_to_iso_8859_1(back, sizeof(back), utf8, m);
        if (k != n || memcmp(back, latin, static_cast<size_t>(n)) != 0)
            fail("utf8 round trip", latin, back);
    }
    int m = iso_8859_1_to_utf8(utf8, sizeof(utf8), text, len);
    if (m >= 0) {
        int k = utf8_to_iso_8859_1(back, sizeof(back), utf8, m);
        if (k != len || memcmp(back, text, static_cast<size_t>(len)) != 0)
            fail("latin round trip", std::string(text, static_cast<size_t>(len)), back);
    }
}

void oids_and_bits(const char *text, int len)
{
    uint32_t ids[8];
    uint32_t *p = ids;
    int n = snm_parseoid(text, len, &p, 8);
    if (n > 8)
        fail("oid beyond capacity", text, "");
    // A null pointer with capacity 0 has the parser supply the array, which is freed here.
    uint32_t *alloc = nullptr;
    n = snm_parseoid(text, len, &alloc, 0);
    free(alloc);
    uint8_t bits[3];
    const mbf_leaf_t *modes = mbf_asleaf(mbf_findbyname("wlcWlanHWModes", 0));
    snm_parsebits(modes, text, len, bits, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 600)
        return 0;
    kiln_lbolt_set(123456789);
    int which = data[0] | (data[1] << 8);
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    switch (which % 3) {
    case 0:
        // Leaf numbers start at 1: selector 6 gives 6 / 3 = 2 and, with more than two leaves,
        // number 3.
        if (const mbf_leaf_t *c = mbf_getleaf(which / 3 % static_cast<int>(mbf_nleafs) + 1))
            round_trip(c, text.c_str(), static_cast<int>(text.size()));
        break;
    case 1:
        charsets(text.data(), static_cast<int>(text.size()));
        break;
    default:
        oids_and_bits(text.c_str(), static_cast<int>(text.size()));
        break;
    }
    return 0;
}
