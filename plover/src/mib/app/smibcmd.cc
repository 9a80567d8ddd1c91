/*
 * smibcmd.cc - command dispatch, the row commands, filters and
 * assignments, and the output sink.
 */
#include "smibcmd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <syslog.h>

#include "kiln.h"
#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"
#include "mibstatic.h"
#include "smibcmd_internal.h"
#include "snmcodec.h"

namespace {

// Runs one operator command, given as words, and leaves the reply in a bounded text sink.
// smibcmd_exec picks a handler by the first word; the handler resolves the table, finds or inserts
// a row, may write name=value words into it, and releases it with the event bits to raise.
// filter_row hands its caller a referenced row, so each path that gets one ends in mib_release. A
// trap subscription outlives its command, and trap_printer goes on writing into the same sink.
constexpr int SUB_TABLES = 8; /* the subsystem number of the syslog notices */

const char *const usage_lines[] = {
    "usage:",
    " insert    tname [<variable_assignments> ...]",
    " modify    [-t] tname [<variable_filter>] [<variable_assignments> ...]",
    "           -t: do not issue traps",
    "           <variable_filter> is optional for static tables",
    " delete    tname <variable_filter>",
    " trap      tname <variable_filter> <event>",
    " deftrap   tname [<eventset>]",
    " list      tname",
    " listgroup grpname",
};

void usage(smib_out_t *out)
{
    for (const char *l : usage_lines)
        smib_printf(out, "%s\n", l);
}

const char *table_name(const mbf_table_t *t, int *len)
{
    const char *name = "", *p;
    int n = 0, pl;
    mbf_getname(&t->head, &name, &n, &p, &pl);
    *len = n;
    return name;
}

/* Table selection of modify and list: a leading "_" or a number above 153
 * gives the shadow table. Prints the refusal texts on failure. */
bool select_table(smib_out_t *out, const char *word, int *number)
{
    bool shadow = word[0] == '_';
    const char *w = shadow ? word + 1 : word;
    long n;
    // A number is tried before a name. With "_", 5 becomes 5 + MIB_SHADOW_OFFSET, while 160 is in
    // the shadow range already and stays 160; 150 to 153 belong to neither range and are refused.
    if (smib_decimal(w, &n)) {
        if (n < 1 || n > 302 || (n >= 150 && n <= 153)) {
            smib_printf(out, "ERR: Invalid table number!\n");
            smib_printf(out, "ERR: Table '%s' not found.", word);
            return false;
        }
        if (shadow && n < 150)
            n += MIB_SHADOW_OFFSET;
        /* a number in range may still be one the dictionary leaves unused */
        if (!mbf_gettable(static_cast<int>(n))) {
            smib_printf(out, "ERR: Table '%s' not found.", word);
            return false;
        }
        *number = static_cast<int>(n);
        return true;
    }
    const mbf_table_t *t = mbf_findtable(w);
    if (!t) {
        smib_printf(out, "ERR: Table '%s' not found.", word);
        return false;
    }
    *number = t->tableno + (shadow ? MIB_SHADOW_OFFSET : 0);
    return true;
}

/* delete, trap and deftrap: a whole name (with "_" for the shadow table),
 * else any decimal number. */
bool select_any(const char *word, int *number)
{
    bool shadow = word[0] == '_';
    // Name first, then number, the reverse of select_table. The number is read from the whole
    // word, so "_5" is not one here. It only has to fit an int, so callers must cope with a number
    // that has no table.
    const mbf_table_t *t = mbf_findtable(shadow ? word + 1 : word);
    if (t) {
        *number = t->tableno + (shadow ? MIB_SHADOW_OFFSET : 0);
        return true;
    }
    long n;
    if (!smib_decimal(word, &n) || n < INT_MIN || n > INT_MAX)
        return false;
    *number = static_cast<int>(n);
    return true;
}

/* Whether the row matches name=value (the comparison of a filter). */
bool row_matches(int table, void *row, const char *name, const char *value)
{
    const mbf_table_t *t = mbf_gettable(table);
    if (!t) {
        syslog(LOG_ERR, "[SUB_%d] can't find mib no %d", SUB_TABLES, table);
        return false;
    }
    const mbf_leaf_t *col = nullptr;
    // The first match ends the walk. Case is ignored, and the prefix is optional: for prefix "ab"
    // and name "Cd", both "cd" and "ABCD" match. Both tests compare lengths first, so a partial
    // name never matches.
    for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); h && !col;
         h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
        const char *s, *p;
        int sl, pl;
        mbf_getname(h, &s, &sl, &p, &pl);
        size_t nl = strlen(name);
        bool suffix = nl == static_cast<size_t>(sl) && strncasecmp(s, name, nl) == 0;
        bool full = nl == static_cast<size_t>(sl + pl) &&
                    strncasecmp(p, name, static_cast<size_t>(pl)) == 0 &&
                    strncasecmp(s, name + pl, static_cast<size_t>(sl)) == 0;
        if (suffix || full)
            col = mbf_asleaf(h);
    }
    if (!col) {
        syslog(LOG_NOTICE, "[SUB_%d] mib variable '%s' doesn't exist", SUB_TABLES, name);
        return false;
    }
    int len = mib_rowlen(row);
    if (col->type == MIB_T_OCTETSTRING || col->type == MIB_T_OID) {
        uint8_t buf[256];
        int n;
        if (col->bitlen == MBF_BITLEN_STRING) {
            n = mib_getstr(row, t->nstrings, col->byteoffs, buf, sizeof(buf));
        } else {
            // A BITS field of 16 bits gives n = 2. The check against the row length keeps the copy
            // inside the row, and the limit of 255 keeps it inside buf.
            n = col->disptype == MIB_T_BITS ? col->bitlen / 8 : col->max;
            if (n < 0 || n > 255 || col->byteoffs + n > len)
                return false;
            memcpy(buf, static_cast<uint8_t *>(row) + col->byteoffs, static_cast<size_t>(n));
        }
        // Length and bytes must both agree, so case counts here, unlike in the column name. A
        // negative n matches nothing.
        return n >= 0 && strlen(value) == static_cast<size_t>(n) &&
               memcmp(buf, value, static_cast<size_t>(n)) == 0;
    }
    uint32_t want;
    const char *en = value;
    int elen = static_cast<int>(strlen(value));
    int ev = 0;
    int num = 0;
    struct in_addr a;
    // An enumeration name wins over a number, and a number over a dotted address. The call gets
    // copies of the pointer and length, so value is intact for the later attempts.
    if (elen > 0 && mbf_enumvalue(col, &en, &elen, &ev) == 0) {
        want = static_cast<uint32_t>(ev);
    } else if (strtoint(value, &num) == 0) {
        want = static_cast<uint32_t>(num);
    } else if (strcmp(value, "0.0.0.0") == 0) {
        want = 0;
    } else if (inet_pton(AF_INET, value, &a) == 1) {
        want = a.s_addr;
    } else {
        syslog(LOG_NOTICE, "[SUB_%d] illegal value '%s'", SUB_TABLES, value);
        return false;
    }
    uint64_t field = mbf_getbits(row, len, col->byteoffs, col->bitoffs, col->bitlen);
    return field == want;
}

/* The row a filter names, with a reference taken, or NULL. */
void *filter_row(smib_out_t *out, int table, const char *filter)
{
    // A leading digit makes the filter a row number, fetched directly; anything else must have the
    // form name=value and is searched for. A number too large for int finds no row.
    if (filter[0] >= '0' && filter[0] <= '9') {
        long n = strtol(filter, nullptr, 10);
        void *row = nullptr;
        if (n < INT_MIN || n > INT_MAX ||
            mib_get(table, static_cast<int>(n), 0, &row, nullptr) != 0)
            return nullptr;
        return row;
    }
    const char *eq = strchr(filter, '=');
    if (!eq) {
        smib_printf(out, "invalid assertion %s\n", filter);
        return nullptr;
    }
    char *name = strndup(filter, static_cast<size_t>(eq - filter));
    if (!name) {
        smib_printf(out, "var %s malloc error\n", filter);
        return nullptr;
    }
    void *row = nullptr;
    // mib_getnext replaces the current row with the next. Nothing is released here: the walk is
    // relied on to give up the row it leaves and to set row to null at the end, because row is
    // returned as it stands.
    while (mib_getnext(table, nullptr, 0, &row, nullptr, 0) == 0) {
        if (row_matches(table, row, name, eq + 1))
            break;
    }
    free(name);
    return row;
}

/* Applies name=value words to a row; ORs the event bits of the stored
 * columns into *mask. */
void assign(int table, void *row, int argc, char **argv, uint32_t *mask)
{
    const mbf_table_t *t = mbf_gettable(table);
    // Each word stands alone: a bad one is reported on standard error and skipped, and the words
    // after it are still applied. Words already stored are not undone.
    for (int i = 0; i < argc; i++) {
        const char *word = argv[i];
        const char *eq = strchr(word, '=');
        if (!eq) {
            fprintf(stderr, "ERROR: Invalid MIB-value, missing \"=\" in %.*s\n",
                    static_cast<int>(strlen(word)), word);
            continue;
        }
        std::string name(word, static_cast<size_t>(eq - word));
        const char *value = eq + 1;
        int vlen = static_cast<int>(strlen(value));
        // Quotes go only as a matching pair: "ab" with its quotes is 4 long and becomes 2, while a
        // lone quote stays. The closing quote remains in memory, so from here on vlen marks the
        // end.
        if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
            value++;
            vlen -= 2;
        }
        const mbf_leaf_t *c =
            t ? mbf_asleaf(mbf_findbyname(name.c_str(), t->tableno)) : nullptr;
        if (!c) {
            fprintf(stderr, "ERROR: mib variable '%s' doesn't exist\n", name.c_str());
            continue;
        }
        // Both results start at zero for each word. A call that succeeds without storing counts as
        // a failure, so the mask gathers bits only from columns that were written.
        int stored = 0;
        uint32_t m = 0;
        if (snm_parsecolumn_ex(table, c, row, value, vlen, 0, 1, 0, &stored, &m) != 0 ||
            !stored) {
            fprintf(stderr, "ERROR: Failed to set variable '%s' with value '%.*s'\n",
                    name.c_str(), vlen, value);
            continue;
        }
        *mask |= m;
    }
}

void cmd_insert(int argc, char **argv, smib_out_t *out)
{
    if (argc < 2)
        return usage(out);
    const mbf_table_t *t = mbf_findtable(argv[1]);
    if (!t || MBF_KIND_SELF(t->head.kind) != MBF_KIND_TABLE) {
        smib_printf(out, "%s: no such table!\n", argv[1]);
        return;
    }
    void *row = nullptr;
    if (mib_insert(t->tableno, nullptr, &row, static_cast<int>(t->rowlen)) != 0) {
        smib_printf(out, "%s: insert failed!\n", argv[1]);
        return;
    }
    // Defaults go in before the assignments, so that the operator's words win.
    mib_setdefaults(t->tableno, row);
    uint32_t mask = 0;
    assign(t->tableno, row, argc - 2, argv + 2, &mask);
    // The release passes -1, which has every event bit set, whichever columns were assigned.
    mib_release(row, -1);
}

void cmd_modify(int argc, char **argv, smib_out_t *out)
{
    int i = 1;
    bool notraps = false;
    if (i < argc && strcmp(argv[i], "-t") == 0) {
        notraps = true;
        i++;
    }
    if (argc - i < 2)
        return usage(out);
    int table;
    if (!select_table(out, argv[i], &table))
        return;
    const mbf_table_t *t = mbf_gettable(table);
    int nl;
    const char *tname = table_name(t, &nl);
    void *row = nullptr;
    // A scalar takes the first row of the walk and needs no filter. For another table, "modify -t
    // tab 3 col=1" moves i from 2 to 4, which leaves one assignment.
    if (MBF_KIND_SELF(t->head.kind) == MBF_KIND_SCALAR) {
        if (mib_getnext(table, nullptr, 0, &row, nullptr, 0) != 0) {
            /* nothing to change: say so rather than go on without a row */
            smib_printf(out, "%.*s: could not find entry with %s!\n", nl, tname, "row 0");
            return;
        }
        i++;
    } else {
        if (argc - i < 3)
            return usage(out);
        row = filter_row(out, table, argv[i + 1]);
        if (!row) {
            smib_printf(out, "%.*s: could not find entry with %s!\n", nl, tname, argv[i + 1]);
            return;
        }
        i += 2;
    }
    uint32_t mask = 0;
    assign(table, row, argc - i, argv + i, &mask);
    // With -t the gathered bits are discarded and zero is passed; the row still has to be
    // released.
    mib_release(row, notraps ? 0 : static_cast<int>(mask));
}

void cmd_delete_or_trap(int argc, char **argv, smib_out_t *out, bool trap)
{
    if (argc < (trap ? 4 : 3))
        return usage(out);
    int table;
    if (!select_any(argv[1], &table)) {
        smib_printf(out, "ERR: Table '%s' not found.", argv[1]);
        return;
    }
    void *row = filter_row(out, table, argv[2]);
    if (!row) {
        smib_printf(out, "%s: could not find entry with %s!\n", argv[1], argv[2]);
        return;
    }
    if (trap) {
        long events = 0;
        if (!smib_decimal(argv[3], &events))
            events = 0;
        mib_release(row, static_cast<int>(events));
        return;
    }
    // Deleting does not end the reference taken by filter_row, so the release must follow.
    mib_delete(row);
    mib_release(row, 0);
}

void trap_printer(void *user, int table, int rowno, int events, void *copy)
{
    auto *out = static_cast<smib_out_t *>(user);
    const mbf_table_t *t = mbf_gettable(table);
    int nl = 0;
    const char *name = t ? table_name(t, &nl) : "UNKNOWN";
    if (!t)
        nl = 7;
    // The cast through unsigned keeps the hexadecimal form at 32 bits: events of -1 print as
    // 0xffffffff (-1), not as 16 digits where long has 64 bits.
    smib_printf(out, "trap on table:%.*s(%d) rowno:%d events:0x%08lx (%ld)\n", nl, name, table,
                rowno, static_cast<unsigned long>(static_cast<unsigned>(events)),
                static_cast<long>(events));
    if (events == 0)
        return;
    void *row = nullptr;
    int len = 0;
    // The row is fetched afresh and compared with the queued copy, to show whether it has changed
    // since. If it can no longer be fetched, the report ends here.
    if (mib_get(table, rowno, 0, &row, &len) != 0) {
        smib_printf(out, "[ERR] Could not get row by rowno:%d\n", rowno);
        return;
    }
    smib_printf(out, "Got row:%p len:%d\n", copy, len);
    /* the copy holds at most the queued length */
    int n = len < MIBSTATIC_MAXROW ? len : MIBSTATIC_MAXROW;
    if (memcmp(row, copy, static_cast<size_t>(n)) != 0)
        smib_printf(out, "The first %d bytes differ\n", n);
    mib_release(row, 0);
}

void cmd_deftrap(int argc, char **argv, smibcmd_ctx_t *ctx)
{
    if (argc < 2)
        return usage(ctx->out);
    int table;
    if (!select_any(argv[1], &table)) {
        smib_printf(ctx->out, "ERR: Table '%s' not found.", argv[1]);
        return;
    }
    long mask = -1;
    if (argc > 2 && !smib_decimal(argv[2], &mask))
        mask = -1;
    // The sink is handed over as the callback's argument and is written during later mib_poll
    // calls, so it must neither move nor be freed before mib_undeftrap.
    int fd = mib_deftrap(table, static_cast<int>(mask), trap_printer, ctx->out);
    if (fd < 0) {
        smib_printf(ctx->out, "unable to define trap on table %d\n", table);
        return;
    }
    const mbf_table_t *t = mbf_gettable(table);
    int nl = 0;
    const char *name = t ? table_name(t, &nl) : "UNKNOWN";
    if (!t)
        nl = 7;
    smib_printf(ctx->out, "trapping on table %.*s (%d)\n", nl, name, table);
    ctx->deftrap_fd = fd;
}

} // namespace

bool smib_decimal(const char *word, long *value)
{
    if (!word || !*word)
        return false;
    // The first character is checked by hand because strtol would also take leading blanks and a
    // "+". So "-12" passes, while "+12", " 12" and "12x" fail.
    const char *p = word[0] == '-' ? word + 1 : word;
    if (*p < '0' || *p > '9')
        return false;
    // strtol reports overflow through errno and does not clear it on success, so it has to be
    // cleared first. On failure *value is left untouched.
    errno = 0;
    char *end;
    long v = strtol(word, &end, 10);
    if (errno || *end)
        return false;
    *value = v;
    return true;
}

extern "C" {

void smib_out_init(smib_out_t *out, size_t limit)
{
    memset(out, 0, sizeof(*out));
    out->limit = limit;
}

void smib_out_free(smib_out_t *out)
{
    free(out->buf);
    // This clears the limit too: the sink keeps no text until smib_out_init is called again.
    memset(out, 0, sizeof(*out));
}

void smib_out_consume(smib_out_t *out, size_t n)
{
    if (n >= out->len) {
        out->len = 0;
    } else {
        memmove(out->buf, out->buf + n, out->len - n);
        out->len -= n;
    }
    if (out->buf)
        out->buf[out->len] = '\0';
}

int smib_printf(smib_out_t *out, const char *fmt, ...)
{
    if (!out)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    int n = vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    const char *text = small;
    char *big = nullptr;
    // n is the full length even when the text did not fit. From 512 on it is formatted again into
    // n + 1 bytes, with the argument list restarted because the first pass used it up.
    if (static_cast<size_t>(n) >= sizeof(small)) {
        big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!big)
            return -1;
        va_start(ap, fmt);
        vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
        va_end(ap);
        text = big;
    }
    size_t add = static_cast<size_t>(n);
    // Text over the limit is cut, not refused: with a limit of 100 and 90 bytes held, a text of 20
    // adds 10. The return value is the number of bytes kept.
    if (out->len + add > out->limit) {
        add = out->limit > out->len ? out->limit - out->len : 0;
        out->truncated = 1;
    }
    if (out->len + add + 1 > out->cap) {
        // Capacity doubles from 1024, so a need of 5000 bytes, terminator included, gives 8192. If
        // realloc fails, the text held so far remains valid.
        size_t cap = out->cap ? out->cap : 1024;
        while (cap < out->len + add + 1)
            cap *= 2;
        char *nb = static_cast<char *>(realloc(out->buf, cap));
        if (!nb) {
            free(big);
            out->truncated = 1;
            return -1;
        }
        out->buf = nb;
        out->cap = cap;
    }
    memcpy(out->buf + out->len, text, add);
    out->len += add;
    out->buf[out->len] = '\0';
    free(big);
    return static_cast<int>(add);
}

void smibcmd_exec(int argc, char **argv, smibcmd_ctx_t *ctx)
{
    if (!ctx || !ctx->out)
        return;
    // Reset before any word is looked at, so that only a successful deftrap leaves a descriptor
    // behind.
    ctx->deftrap_fd = -1;
    smib_out_t *out = ctx->out;
    if (argc < 1 || !argv || !argv[0])
        return usage(out);
    const char *cmd = argv[0];
    if (strcmp(cmd, "insert") == 0)
        cmd_insert(argc, argv, out);
    else if (strcmp(cmd, "modify") == 0)
        cmd_modify(argc, argv, out);
    else if (strcmp(cmd, "delete") == 0)
        cmd_delete_or_trap(argc, argv, out, false);
    else if (strcmp(cmd, "trap") == 0)
        cmd_delete_or_trap(argc, argv, out, true);
    else if (strcmp(cmd, "deftrap") == 0)
        cmd_deftrap(argc, argv, ctx);
    else if (strcmp(cmd, "list") == 0)
        smib_list(argc, argv, out);
    else if (strcmp(cmd, "listgroup") == 0)
        smib_listgroup(argc, argv, out);
    else if (strcmp(cmd, "acmpl") == 0)
        smib_acmpl(argc, argv, out);
    else
        usage(out);
}

} // extern "C"
