/*
 * snmvar.cc - character sets, type and access names, value lists.
 */
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "mbflookup.h"
#include "mibdrv.h"
#include "snmcodec.h"

extern "C" {

// Returns the bytes written without the terminator, or -22. A text of n characters may need up to
// 2n + 1 bytes.
int iso_8859_1_to_utf8(char *dst, int capacity, const char *src, int length)
{
    if (!dst || capacity < 1 || length < 0 || (length > 0 && !src))
        return -22;
    int o = 0;
    for (int i = 0; i < length; i++) {
        auto b = static_cast<unsigned char>(src[i]);
        int need = b < 0x80 ? 1 : 2;
        if (o + need > capacity - 1) {
            /* a text that does not fit is refused, not cut */
            dst[0] = '\0';
            return -22;
        }
        if (b < 0x80) {
            dst[o++] = static_cast<char>(b);
        } else {
            // The lead byte carries the top two bits and the second byte the low six: 0xE9 becomes
            // C3 A9, and 0xA9 becomes C2 A9.
            dst[o++] = static_cast<char>(b < 0xC0 ? 0xC2 : 0xC3);
            dst[o++] = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    dst[o] = '\0';
    return o;
}

// Unlike the opposite conversion, a text that does not fit is cut at capacity - 1 characters and
// still counts as success.
int utf8_to_iso_8859_1(char *dst, int capacity, const char *src, int length)
{
    if (!dst || capacity < 1 || length < 0 || (length > 0 && !src))
        return -22;
    int o = 0;
    int i = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    while (i < length && o < capacity - 1) {
        unsigned char b = s[i];
        if (b < 0x80) {
            dst[o++] = static_cast<char>(b);
            i++;
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < length && s[i + 1] >= 0x80 &&
                   s[i + 1] <= 0xBF) {
            // The shift leaves the lead byte's low two bits on top, and the mask drops the rest:
            // C3 A9 gives 0xE9.
            dst[o++] = static_cast<char>(((b << 6) | (s[i + 1] & 0x3F)) & 0xFF);
            i += 2;
        } else if (b >= 0xF1 && b <= 0xF6 && i + 3 < length && s[i + 1] >= 0x81 &&
                   s[i + 1] <= 0xBE && s[i + 2] >= 0x81 && s[i + 2] <= 0xBE &&
                   s[i + 3] >= 0x81 && s[i + 3] <= 0xBE) {
            syslog(LOG_DEBUG, "%s: not supported encoding", "utf8_to_iso_8859_1");
            dst[o++] = '?';
            i += 4;
        } else {
            /* truncated or malformed sequence, or one outside Latin-1 */
            dst[o] = '\0';
            // The characters converted so far stay in dst, terminated; snm_printbytype prints them
            // despite the error.
            return -22;
        }
    }
    dst[o] = '\0';
    return o;
}

// Returns a constant string, never null, so the result can go straight into a format;
// snm_printbytype does so for its prefix.
const char *snm_typename(int type)
{
    switch (type) {
    case 1: return "Boolean";
    case 2: return "Integer";
    case 3: return "BitString";
    case 4: return "OctetString";
    case 5: return "Null";
    case 6: return "ObjectIdentifier";
    case 64: return "IpAddress";
    case 65: return "Counter";
    case 66: return "Gauge";
    case 67: return "TimeTicks";
    case 68: return "Opaque";
    case 70: return "Counter64";
    case 192: return "NetworkAddress";
    case 193: return "PhysAddress";
    case 194: return "DisplayString";
    case 195: return "MacAddress";
    case 196: return "BridgeId";
    case 197: return "Timeout";
    case 198: return "Date";
    case 199: return "HexValue";
    case 200: return "BitValue";
    case 201: return "Bits";
    case 205: return "InetAddress";
    case 206: return "IPv4Address";
    case 207: return "IPv6Address";
    default: return "unknown";
    }
}

const char *snm_accessname(int access, int long_names)
{
    static const char *const shortn[] = {"na", "no", "ro", "rw", "rc"};
    static const char *const longn[] = {"not accessible", "notify", "readonly", "readwrite",
                                        "readcreate"};
    // The range must match both tables, which are indexed directly by access: 3 gives "rw" or
    // "readwrite".
    if (access < 0 || access > 4)
        return long_names ? "unknown" : "??";
    return long_names ? longn[access] : shortn[access];
}

int snm_ifname(const uint32_t *oid, int length, int ifindex, char *dst, int size)
{
    static const uint32_t prefix[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
    // The length test comes before memcmp, which reads all 10 sub-identifiers of the ifIndex
    // column. Whatever follows them in oid is ignored; the row is chosen by ifindex alone.
    if (!oid || length < 10 || !dst || size < 1 ||
        memcmp(oid, prefix, sizeof(prefix)) != 0)
        return 0;
    const mbf_leaf_t *idx = mbf_asleaf(mbf_findbyname("ifIndex", 0));
    const mbf_leaf_t *descr = mbf_asleaf(mbf_findbyname("ifDescr", 0));
    const mbf_table_t *t = mbf_leaftable(idx);
    if (!idx || !descr || !t)
        return 0;
    uint32_t key = static_cast<uint32_t>(ifindex);
    void *row = mbf_findrow(t->tableno, idx, 4, &key);
    if (!row)
        return 0;
    char buf[256];
    // The string count comes from the table of ifIndex, so this relies on ifDescr being in the
    // same table.
    int n = mib_getstr(row, t->nstrings, descr->byteoffs, buf, sizeof(buf));
    // Released before the result is checked, so the failing path gives the row back too; the text
    // is already in buf.
    mib_release(row, 0);
    if (n < 0)
        return 0;
    // A long name is cut to leave room for the terminator, and the cut length is returned: a size
    // of 5 keeps at most 4 characters.
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, buf, static_cast<size_t>(n));
    dst[n] = '\0';
    return n;
}

void snm_resetvar(snm_var_t *v)
{
    snm_clearvar(v);
}

// The nodes stay allocated and linked. next is read after the clear, so this depends on
// snm_clearvar leaving the link intact.
void snm_resetvarlist(snm_var_t *list)
{
    for (; list; list = list->next)
        snm_resetvar(list);
}

void snm_freevarlist(snm_var_t **list_inout)
{
    if (!list_inout)
        return;
    snm_var_t *v = *list_inout;
    while (v) {
        // Saved first, because v is gone after snm_freevar.
        snm_var_t *next = v->next;
        snm_freevar(v);
        v = next;
    }
    *list_inout = nullptr;
}

// Returns an independent, unlinked copy that the caller frees with snm_freevar, or null when
// memory runs out.
snm_var_t *snm_copyvar(const snm_var_t *v)
{
    if (!v)
        return nullptr;
    snm_var_t *c = snm_newvar();
    if (!c)
        return nullptr;
    *c = *v;
    c->next = nullptr;
    // The assignment above also copied the pointers of v; they are replaced by separate buffers so
    // that freeing one variable leaves the other whole.
    c->oid = nullptr;
    c->val.i = v->val.i;
    if (v->oid && v->oidlen > 0) {
        c->oid = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * static_cast<size_t>(v->oidlen)));
        if (!c->oid) {
            // The value pointer still belongs to v here. Marking the copy as Null keeps
            // snm_freevar from treating that buffer as its own.
            c->type = MIB_T_NULL;
            snm_freevar(c);
            return nullptr;
        }
        memcpy(c->oid, v->oid, sizeof(uint32_t) * static_cast<size_t>(v->oidlen));
    }
    if (snm_type_has_buffer(v->type)) {
        // len counts sub-identifiers for an OID but bytes for other types, so an OID of length 3
        // takes 12 bytes.
        size_t n = v->type == MIB_T_OID ? sizeof(uint32_t) * static_cast<size_t>(v->len)
                                        : static_cast<size_t>(v->len);
        // The extra zero byte terminates texts and gives an empty value a real buffer. If v has a
        // length but no bytes, the copy holds zeros.
        c->val.bytes = static_cast<uint8_t *>(calloc(1, n + 1));
        if (!c->val.bytes) {
            c->type = MIB_T_NULL;
            snm_freevar(c);
            return nullptr;
        }
        if (n && v->val.bytes)
            memcpy(c->val.bytes, v->val.bytes, n);
    }
    return c;
}

snm_var_t *snm_addvar(snm_var_t **list, const uint32_t *oid, int count, int type,
                      const void *value, int len)
{
    if (!list || count < 0 || (count > 0 && !oid) || len < 0)
        return nullptr;
    // tmp merely borrows the caller's pointers, and snm_copyvar just reads them, so the casts drop
    // const without anything being written. tmp itself must not be cleared or freed.
    snm_var_t tmp{};
    tmp.type = type;
    tmp.len = len;
    tmp.oid = const_cast<uint32_t *>(oid);
    tmp.oidlen = count;
    // A buffered type takes value as its bytes or sub-identifiers, with len in those units. Other
    // types read a full 8 bytes from value, so a pointer to a plain int is not enough; null gives
    // 0.
    if (snm_type_has_buffer(type))
        tmp.val.bytes = static_cast<uint8_t *>(const_cast<void *>(value));
    else if (value)
        memcpy(&tmp.val.i, value, sizeof(int64_t));
    snm_var_t *v = snm_copyvar(&tmp);
    if (!v)
        return nullptr;
    // Appending at the end keeps the variables in the order they were added, at the cost of a walk
    // over the list for each one. The list owns the new node, and the returned pointer is for
    // access.
    snm_var_t **pp = list;
    while (*pp)
        pp = &(*pp)->next;
    *pp = v;
    return v;
}

} // extern "C"
