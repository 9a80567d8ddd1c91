/*
 * capwap_rowtext.cc - table rows as text between the controller and the
 * daemon: "OID#column=value;column=value;...", where OID is the instance
 * OID of the table's first column for the row, column a column name
 * without its table prefix, and value the column's text (the table
 * library's value codec) with "\" and ";" escaped by a backslash.
 *
 * Also the relations between the controller's configuration rows and the
 * interface names (wifi<N>, wlan<N>) of the configuration tree.
 */
#include "capwap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"
#include "snmcodec.h"

// Turns table rows into text for the controller and applies the controller's texts to the shadow
// tables. Encoding appends the row's OID and then the chosen columns to one buffer. Decoding
// resolves the OID to a table, finds or makes the shadow row, cuts the body into items and stores
// them one by one, collecting event bits that go out with the row's release. Both directions use
// static buffers, so a call must not overlap another of its kind, and an encoded text lasts only
// until the next encoding. The relations are a separate list in each WTP.
#define MAXOID 511

static const mbf_leaf_t *first_column(const mbf_table_t *t)
{
    return mbf_asleaf(mbf_firstchild(&t->head, MBF_KIND_COLUMN));
}

/* Appends to the encoding buffer; false when it does not fit. */
struct out_buf {
    char *buf;
    int size;
    int len;
    bool add(const char *s, int n)
    {
        // One byte stays reserved for the terminator: with size 8 and len 5, two more bytes fit
        // and three do not. A refused piece writes nothing, so the buffer remains a valid string.
        if (n < 0 || len + n >= size)
            return false;
        memcpy(buf + len, s, static_cast<size_t>(n));
        len += n;
        buf[len] = '\0';
        return true;
    }
};

/* Escapes "\" and ";"; -1 when the result exceeds the work space. */
static int escape(const char *in, char *out, int size)
{
    // The room check before each byte, the added backslash included, leaves space for the
    // terminator. "a;b" becomes "a\;b" and returns 4. On -1 the output is not terminated and must
    // not be read as a string.
    int o = 0;
    for (const char *p = in; *p; p++) {
        if (*p == '\\' || *p == ';') {
            if (o + 1 >= size)
                return -1;
            out[o++] = '\\';
        }
        if (o + 1 >= size)
            return -1;
        out[o++] = *p;
    }
    out[o] = '\0';
    return o;
}

/* "name=value;" of one column. Integers go as numbers and Bits as bit
 * numbers, never as the dictionary's names: the controller reads numbers. */
static bool add_item(out_buf &o, int table, const mbf_leaf_t *c, void *row, const char *name,
                     int namelen)
{
    char value[SNM_PRINTBUF];
    char escaped[SNM_PRINTBUF + 1];
    snm_printcolumn(0, table, c, row, 1, 0, 1, 0, value);
    int n = escape(value, escaped, SNM_PRINTBUF + 1);
    if (!o.add(name, namelen) || !o.add("=", 1))
        return false;
    // A value that outgrows the work space once escaped does not fail the row: the item goes out
    // as "name=INV;" and the remaining columns follow.
    if (n < 0)
        return o.add("INV;", 4);
    return o.add(escaped, n) && o.add(";", 1);
}

// mask chooses the content: 0 gives only the OID and "#", which capwap_apply_mib_text takes as a
// deletion, -1 gives every column that may be sent, and any other value gives the columns whose
// event bit is set. A null row is fetched by rowno. Returns the length, or 0 on failure with
// text_out left untouched.
extern "C" int capwap_row_to_text(int table, int rowno, void *row, int mask, const char **text_out)
{
    static char text[CAPWAP_ROWTEXT_SIZE];
    // Shadow tables share the dictionary entry of their base table, so the offset is removed for
    // the lookup only. Reading the row and printing its columns still use the number the caller
    // passed.
    int dict = table >= 154 ? table - MIB_SHADOW_OFFSET : table;
    const mbf_table_t *t = dict >= 1 && dict <= MBF_NTABLES ? mbf_gettable(dict) : nullptr;
    const mbf_leaf_t *first = t ? first_column(t) : nullptr;
    if (!t || !first) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Table-No. %d not found", table);
        return 0;
    }
    // Only a row fetched here is released here; the hold on a row passed in stays the caller's
    // business.
    bool held = false;
    if (!row) {
        int len;
        if (mib_get(table, rowno, 0, &row, &len) != 0 || !row) {
            capwap_log(CAPWAP_LOG_ERR, nullptr, "mibrow %d of tblno %d not found for encoding",
                       rowno, table);
            return 0;
        }
        held = true;
    }
    out_buf o{text, sizeof(text), 0};
    text[0] = '\0';
    bool ok = true;
    uint32_t oid[MBF_MAXOID];
    int count = 0;
    if (mbf_getrowoid(first, row, mib_rowlen(row), oid, MBF_MAXOID, &count, 0, 0) != 0) {
        ok = false;
    } else {
        for (int i = 0; ok && i < count; i++) {
            char num[16];
            // The last number is closed by "#" instead of a dot: 1, 3, 6 gives "1.3.6#". The
            // longest piece, ten digits with separator and terminator, needs 12 of the 16 bytes.
            int n = snprintf(num, sizeof(num), "%u%c", oid[i], i + 1 == count ? '#' : '.');
            ok = o.add(num, n);
        }
    }
    const char *tname = nullptr, *prefix = nullptr;
    int tnamelen = 0, plen = 0;
    mbf_getname(&t->head, &tname, &tnamelen, &prefix, &plen);
    if (ok && mask != 0) {
        // Index numbers start at 1 and 0 ends the chain. These items carry the table's name
        // instead of a column's, and they are sent for any nonzero mask, whether or not their own
        // event bit is in it.
        for (unsigned i = t->index; ok && i && i <= mbf_nindices; i = mbf_indices[i].next) {
            const mbf_index_t &e = mbf_indices[i];
            const mbf_leaf_t *c = mbf_getleaf(e.column);
            if (c && e.refslot >= 2)
                ok = add_item(o, table, c, row, tname, tnamelen);
        }
        for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); ok && h;
             h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
            const mbf_leaf_t *c = mbf_asleaf(h);
            if (!c || (c->flags & 0x20) || !(c->flags & 0x1c0))
                continue;
            // A mask of 5 selects events 0 and 2. Events from 32 up have no bit in the mask, so
            // their columns go out only with -1; testing that first also keeps the shift within 32
            // bits.
            if (mask != -1 && (c->event >= 32 || !(static_cast<uint32_t>(mask) >> c->event & 1)))
                continue;
            const char *name = nullptr, *cp = nullptr;
            int namelen = 0, cplen = 0;
            mbf_getname(h, &name, &namelen, &cp, &cplen);
            ok = add_item(o, table, c, row, name, namelen);
        }
        if (!ok)
            capwap_log(CAPWAP_LOG_ERR, nullptr, "Buffer too small for encoding");
    }
    // Released before the result is checked, so that the failure return drops the hold too.
    if (held)
        mib_release(row, 0);
    if (!ok) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "MIB encoding failed for %.*s(%d) rowno:%d", tnamelen,
                   tname ? tname : "", table, rowno);
        return 0;
    }
    *text_out = text;
    return o.len;
}

// values must have room for MAXOID numbers. The text is bounded by length and needs no terminator.
// On failure the table and count outputs are untouched, though values may be partly filled.
extern "C" int capwap_parse_oid(const char *text, int length, int *table_out, uint32_t *values,
                                int *count_out)
{
    int count = 0;
    int pos = 0;
    while (pos < length) {
        if (count >= MAXOID) {
            capwap_log(CAPWAP_LOG_ERR, nullptr, "%s - MAXOID reached!!", "capwap_parse_oid");
            return -1;
        }
        uint64_t v = 0;
        int start = pos;
        // The loop stops as soon as the number passes 32 bits, so the 64-bit sum cannot overflow
        // however many digits follow. The check below then refuses the number, as it does an empty
        // one, such as between the dots of "1..3".
        while (pos < length && text[pos] >= '0' && text[pos] <= '9' && v <= UINT32_MAX)
            v = v * 10 + static_cast<uint64_t>(text[pos++] - '0');
        if (pos == start || v > UINT32_MAX || (pos < length && text[pos] != '.')) {
            capwap_log(CAPWAP_LOG_ERR, nullptr, "%s - Unknown OID received!", "capwap_parse_oid");
            return -1;
        }
        values[count++] = static_cast<uint32_t>(v);
        pos++; /* the dot */
    }
    // An empty OID ends here as unknown, without a dictionary lookup.
    const mbf_head_t *node = count ? mbf_findoid(values, count, 1) : nullptr;
    if (!node) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "%s - Unknown OID received!", "capwap_parse_oid");
        return -1;
    }
    const mbf_head_t *parent = mbf_getparent(node);
    if (!parent) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "%s - Invalid OID received!", "capwap_parse_oid");
        return -1;
    }
    // Only a column directly below a table is accepted; an OID that names the table itself does
    // not identify a row.
    const mbf_table_t *t = mbf_astable(parent);
    if (!t || !mbf_asleaf(node)) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "%s - Invalid type of mbf header for OID!",
                   "capwap_parse_oid");
        return -1;
    }
    *table_out = t->tableno;
    *count_out = count;
    return 0;
}

/* The row of the shadow table whose index values equal the OID, held. */
static void *find_row(int shadow, const mbf_leaf_t *first, const uint32_t *oid, int count)
{
    void *row = nullptr;
    int rowno, len;
    // Null means that no row matched, which the caller reads as nothing to delete or as a row to
    // be made.
    while (mib_getnext(shadow, &rowno, 0, &row, &len, 0) == 0 && row)
        if (mbf_cmprowoid(first, row, len, oid, count, -1) == 0)
            return row;
    return nullptr;
}

/* The secret column whose name (with or without the table's prefix) an
 * item without "=" starts with, or null: such an item may be a column
 * name glued to its secret value ("Key1:<psk>"). */
static const mbf_leaf_t *secret_prefix(const mbf_table_t *t, const char *item, int len)
{
    for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); h;
         h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
        const mbf_leaf_t *c = mbf_asleaf(h);
        if (!capwap_column_secret(c))
            continue;
        const char *name = nullptr, *prefix = nullptr;
        int namelen = 0, plen = 0;
        mbf_getname(h, &name, &namelen, &prefix, &plen);
        const char *rest = item;
        int restlen = len;
        // Prefix and name are compared without regard to case, and the lengths are checked first,
        // so an item shorter than the name cannot match.
        if (prefix && plen > 0 && restlen >= plen && strncasecmp(rest, prefix, static_cast<size_t>(plen)) == 0) {
            rest += plen;
            restlen -= plen;
        }
        // The item need only start with the name: "Key12" also matches a column "Key1", which errs
        // towards treating the text as secret.
        if (name && namelen > 0 && restlen >= namelen &&
            strncasecmp(rest, name, static_cast<size_t>(namelen)) == 0)
            return c;
    }
    return nullptr;
}

/* Applies one "name=value" item; event bits collect in mask. */
static void apply_item(capwap_wtp_t *wtp, const mbf_table_t *t, int shadow, void *row, char *item,
                       int len, uint32_t *mask)
{
    const char *tname = nullptr, *prefix = nullptr;
    int tnamelen = 0, plen = 0;
    mbf_getname(&t->head, &tname, &tnamelen, &prefix, &plen);
    // The first "=" divides the item, so a value may itself contain "=": "a=b=c" is column a with
    // the value "b=c".
    char *eq = static_cast<char *>(memchr(item, '=', static_cast<size_t>(len)));
    if (!eq) {
        char shown[128];
        // With a secret column found, the log helper is given that column along with the text.
        // Otherwise at most 24 bytes of the item are passed on.
        const mbf_leaf_t *secret = secret_prefix(t, item, len);
        if (secret)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Invalid MIB-value, missing \"=\" in %s %s",
                       mbf_getcolname(&secret->head),
                       capwap_log_safe(secret, item, len, shown, sizeof(shown)));
        else
            capwap_log(CAPWAP_LOG_ERR, wtp, "Invalid MIB-value, missing \"=\" in %s",
                       capwap_log_safe(nullptr, item, len < 24 ? len : 24, shown, sizeof(shown)));
        return;
    }
    *eq = '\0';
    const char *value = eq + 1;
    // For "ssid=abc" the length is 8 and "=" stands at 4, which leaves 8 - 4 - 1 = 3.
    int vlen = len - static_cast<int>(eq - item) - 1;
    const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname(item, t->tableno));
    // An unknown column costs only its own item; the caller goes on with the rest of the text.
    if (!c) {
        char shown[128];
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Missing column %s in %.*s",
                   capwap_log_safe(nullptr, item, static_cast<int>(strlen(item)), shown,
                                   sizeof(shown)),
                   tnamelen, tname);
        return;
    }
    /* A value may come in matching quotes; the value codec does not take
     * them. */
    if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
        // The closing quote stays in the buffer behind the value, so from here on vlen marks the
        // end, not the terminator. The minimum of 2 keeps a lone quote from counting as both ends.
        value++;
        vlen -= 2;
    }
    int stored = 0;
    int r = snm_parsecolumn_ex(shadow, c, row, value, vlen, 0, 0, 0, &stored, mask);
    // A parse that succeeds without storing anything is reported as an error too. Items applied
    // earlier are not undone.
    if (r != 0 || !stored) {
        char shown[128];
        capwap_log(CAPWAP_LOG_ERR, wtp, "Invalid MIB-value tbl:%.*s column:%s value:%s", tnamelen,
                   tname, item, capwap_log_safe(c, value, vlen, shown, sizeof(shown)));
    }
}

/* How many rows the controller may make in a table, from what the device
 * can hold, so that row texts (one without its index items makes a new
 * row every time) cannot exhaust the daemon's memory:
 *  - the interfaces, the radios and their profiles: 32, the interfaces a
 *    device holds in all (a radio is never more than that either);
 *  - every other table (server, ACL, rate and the controller's own lists
 *    among them): 256. */
static int row_limit(int table)
{
    // The numbers are those of the base tables: the caller passes the table before adding the
    // shadow offset.
    switch (table) {
    case 106: /* wlcVSSTable */
    case 107: /* wlcVSSProfileTable */
    case 128: /* wlcVSSProfileExtTable */
    case 103: /* wlcWlanIfTable */
    case 104: /* wlcWlanIfProfileTable */
    case 110: /* wlcWlanHWTable */
        return 32;
    default:
        return 256;
    }
}

// Returns 0 when the text was taken, even if single items were refused and logged, and -1 when the
// OID is unusable or the row cannot be had. The first "#" ends the OID, so values may contain that
// character.
extern "C" int capwap_apply_mib_text(capwap_wtp_t *wtp, const char *text, int length)
{
    const char *hash = length > 0 ? static_cast<const char *>(memchr(text, '#', static_cast<size_t>(length)))
                                  : nullptr;
    if (!hash) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Invalid mib-encoding format (%d bytes without \"#\")",
                   length);
        return -1;
    }
    int oidlen = static_cast<int>(hash - text);
    static uint32_t oid[MAXOID];
    int table = 0, count = 0;
    if (capwap_parse_oid(text, oidlen, &table, oid, &count) != 0)
        return -1;
    const mbf_table_t *t = mbf_gettable(table);
    int shadow = table + MIB_SHADOW_OFFSET;
    const char *tname = nullptr, *prefix = nullptr;
    int tnamelen = 0, plen = 0;
    mbf_getname(&t->head, &tname, &tnamelen, &prefix, &plen);
    bool scalar = MBF_KIND_SELF(t->head.kind) == MBF_KIND_SCALAR;
    const char *body = hash + 1;
    // "1.3#a=b;" has length 8 and an OID of 3 bytes, which leaves a body of 4.
    int bodylen = length - oidlen - 1;

    void *row = nullptr;
    uint32_t mask = 0;
    if (scalar) {
        int len;
        if (mib_get(shadow, 0, 0, &row, &len) != 0 || !row) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Get STATIC table (%.*s%s) failed!", tnamelen, tname,
                       " shadow");
            return -1;
        }
        /* The static rows live as long as the daemon (the timers read
         * them): an empty text changes nothing here. */
        if (bodylen == 0) {
            mib_release(row, 0);
            return 0;
        }
    } else {
        row = find_row(shadow, first_column(t), oid, count);
        // An empty body deletes the row. A row that is already gone counts as success, so a
        // repeated deletion does no harm.
        if (bodylen == 0) {
            if (row) {
                capwap_log(CAPWAP_LOG_DEBUG, wtp, "deleting %.*s%s table entry", tnamelen, tname,
                           " shadow");
                mib_delete(row);
                // The hold that find_row took is still to be given back after the deletion.
                mib_release(row, 0);
            }
            return 0;
        }
        if (!row) {
            int limit = row_limit(table);
            // Checked only for new rows: a full table still accepts changes and deletions. With a
            // limit of 32, the 32nd row is made and the 33rd refused.
            if (mib_rowcount(shadow) >= limit) {
                capwap_log(CAPWAP_LOG_ERR, wtp,
                           "Refusing a new %.*s row: the table holds its limit of %d rows",
                           tnamelen, tname, limit);
                return -1;
            }
            int rowno;
            if (mib_insert(shadow, &rowno, &row, static_cast<int>(t->rowlen)) != 0 || !row) {
                capwap_log(CAPWAP_LOG_ERR, wtp, "Insert new mib entry (%.*s%s) failed!", tnamelen,
                           tname, " shadow");
                return -1;
            }
            // Defaults come before the items, so columns the text leaves out hold defined values.
            // The OID served only for the search; index columns of a new row get their values from
            // the items.
            mib_setdefaults(shadow, row);
            // Every event bit is set for a new row, since its defaults are news as well, not just
            // the columns named in the text.
            mask = 0xffffffffu;
        }
    }

    /* Items end at every ";" that no backslash escapes; a backslash
     * escapes the next character. */
    char *item = static_cast<char *>(malloc(static_cast<size_t>(bodylen) + 1));
    if (!item) {
        mib_release(row, static_cast<int>(mask));
        return -1;
    }
    int n = 0;
    // The extra pass at i == bodylen delivers a last item that has no ";" behind it. "a=1;b=x\;y"
    // yields "a=1" and "b=x;y". Empty items, as in ";;", are skipped.
    for (int i = 0; i <= bodylen; i++) {
        if (i == bodylen || body[i] == ';') {
            if (n > 0)
                apply_item(wtp, t, shadow, row, item, n, &mask);
            n = 0;
            continue;
        }
        // Stepping over the backslash puts the next character straight into the item, so an
        // escaped ";" never reaches the separator test. A backslash at the very end is kept as it
        // is.
        if (body[i] == '\\' && i + 1 < bodylen)
            i++;
        item[n++] = body[i];
        // Terminated after each byte because apply_item hands the item on as a string. Unescaping
        // never lengthens the text, so bodylen + 1 bytes are enough.
        item[n] = '\0';
    }
    free(item);
    // One release carries the bits of all items together.
    mib_release(row, static_cast<int>(mask));
    return 0;
}

/* ---- relations -------------------------------------------------------------------- */

extern "C" zemorel_t *dll_zemorellist_insert_last(capwap_wtp_t *wtp, int table, int row,
                                                   const char *prefix)
{
    // The new index is one above the highest the table has in this list, whatever the prefix. Gaps
    // are not filled: with 0 and 2 present the next is 3.
    int index = 0;
    for (capwap_link_t *l = wtp->zemorellist.head; l; l = l->next) {
        // The cast from link to relation holds only while link is the first member of zemorel_t;
        // the other list walks below depend on this as well.
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table == table && z->index + 1 > index)
            index = z->index + 1;
    }
    return capwap_zemorel_insert(wtp, table, row, prefix, index);
}

// Takes the index as given and does not look for an existing relation with the same table and row
// or the same name. The list owns the entry until capwap_zemorel_remove frees it.
extern "C" zemorel_t *capwap_zemorel_insert(capwap_wtp_t *wtp, int table, int row,
                                            const char *prefix, int index)
{
    auto *z = static_cast<zemorel_t *>(calloc(1, sizeof(zemorel_t)));
    if (!z) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot allocate 'zemorel'");
        return nullptr;
    }
    z->table = table;
    z->row = row;
    snprintf(z->prefix, sizeof(z->prefix), "%s", prefix);
    z->index = index;
    capwap_list_append(&wtp->zemorellist, &z->link);
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Zemo relation (%d,%d)->(%s,%d) added", table, row,
               z->prefix, index);
    return z;
}

extern "C" zemorel_t *capwap_zemorel_find(capwap_wtp_t *wtp, int table, int row)
{
    // Entries are appended, so among duplicates the oldest is found, and removal takes that one
    // first.
    for (capwap_link_t *l = wtp->zemorellist.head; l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        if (z->table == table && z->row == row)
            return z;
    }
    return nullptr;
}

// Returns 1 when a relation was removed and 0 otherwise. Pointers to it obtained from the find
// functions are invalid afterwards.
extern "C" int capwap_zemorel_remove(capwap_wtp_t *wtp, int table, int row)
{
    zemorel_t *z = capwap_zemorel_find(wtp, table, row);
    if (!z) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot find 'zemorel' (%d,%d)", table, row);
        return 0;
    }
    if (capwap_list_unlink(&wtp->zemorellist, &z->link) != 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot remove 'zemorel'");
        return 0;
    }
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Zemo relation (%d,%d)->(%s%d) removed", z->table, z->row,
               z->prefix, z->index);
    free(z);
    return 1;
}

extern "C" zemorel_t *capwap_zemorel_by_name(capwap_wtp_t *wtp, const char *name)
{
    for (capwap_link_t *l = wtp->zemorellist.head; l; l = l->next) {
        auto *z = reinterpret_cast<zemorel_t *>(l);
        char text[64];
        // The name is prefix and index joined, so "wlan" with 2 answers to "wlan2". Different
        // pairs can give the same text, such as "wlan1" with 2 and "wlan" with 12; the earlier
        // entry wins.
        int n = snprintf(text, sizeof(text), "%s%d", z->prefix, z->index);
        // A cut-off name could match wrongly, so it ends the whole search instead of being
        // compared.
        if (n < 0 || n >= static_cast<int>(sizeof(text))) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot format string");
            return nullptr;
        }
        if (strcmp(text, name) == 0)
            return z;
    }
    return nullptr;
}
