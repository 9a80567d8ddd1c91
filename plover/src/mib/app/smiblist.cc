/*
 * smiblist.cc - listings, group listings, name completion and the name
 * pattern of the command interface.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "mbflookup.h"
#include "mibdrv.h"
#include "smibcmd_internal.h"
#include "snmcodec.h"

namespace {

// Prints tables row by row and column by column, and offers completions for command words. The
// list commands turn a word into tables, by number or by a pattern given to smib_match, and pass
// each one to smib_list_table, which prints for every row first the index columns owned by other
// tables, then the table's own. A shadow flag travels beside the table and shifts the number whose
// rows are read. Completion narrows from table names to column names to enumeration values as more
// is typed.
std::string name_of(const mbf_head_t *h)
{
    const char *s, *p;
    int sl, pl;
    mbf_getname(h, &s, &sl, &p, &pl);
    return std::string(s, static_cast<size_t>(sl));
}

const char *access_text(const mbf_leaf_t *c)
{
    switch (MBF_LEAF_ACCESS(c->flags)) {
    case MBF_ACCESS_RO:
        return "ro";
    case MBF_ACCESS_RW:
        return "rw";
    case MBF_ACCESS_RC:
        return "rc";
    default:
        return "  ";
    }
}

void list_column(smib_out_t *out, int table, const mbf_leaf_t *c, void *row)
{
    char value[SNM_PRINTBUF];
    // A column that cannot be printed still gets its line, with an empty value.
    if (snm_printcolumn(0, table, c, row, 1, 0, 1, 1, value) != 0)
        value[0] = '\0';
    smib_printf(out, "  %-34s(%s):%s\n", name_of(&c->head).c_str(), access_text(c), value);
}

/* Index entries of t owned by another table, in index-list order. */
std::vector<const mbf_leaf_t *> foreign_index(const mbf_table_t *t)
{
    std::vector<const mbf_leaf_t *> v;
    // Entry 0 ends the chain. The guard stops the walk after 64 entries, so a chain that loops
    // cannot hang the caller.
    int guard = 0;
    for (unsigned i = t->index; i && i <= mbf_nindices && guard < 64;
         i = mbf_indices[i].next, guard++)
        if (mbf_indices[i].refslot >= 2)
            if (const mbf_leaf_t *c = mbf_getleaf(mbf_indices[i].column))
                v.push_back(c);
    return v;
}

void print_names(smib_out_t *out, const std::vector<std::string> &names, bool trailing)
{
    for (size_t i = 0; i < names.size(); i++)
        smib_printf(out, trailing || i + 1 < names.size() ? "%s " : "%s", names[i].c_str());
}

} // namespace

void smib_list_table(smib_out_t *out, const mbf_table_t *t, bool shadow)
{
    int number = t->tableno + (shadow ? MIB_SHADOW_OFFSET : 0);
    std::string tname = name_of(&t->head);
    smib_printf(out, "Table: %s[%d] %s\n", tname.c_str(), number, shadow ? "(shadow)" : "");
    std::vector<const mbf_leaf_t *> foreign = foreign_index(t);
    void *row = nullptr;
    int rowno;
    // row carries the position from one call to the next, and the loop runs until mib_getnext
    // fails; leaving it early would mean releasing the current row here.
    while (mib_getnext(number, &rowno, 0, &row, nullptr, 0) == 0) {
        smib_printf(out, "{    /* row 0x%lx  no %d */\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(row)), rowno);
        for (const mbf_leaf_t *c : foreign)
            list_column(out, number, c, row);
        for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); h;
             h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
            const mbf_leaf_t *c = mbf_asleaf(h);
            // Columns that are hidden, have no access or have no name are left out. The index
            // columns printed above skip this check.
            if (!c || (c->flags & MBF_LEAF_HIDDEN) ||
                MBF_LEAF_ACCESS(c->flags) == MBF_ACCESS_NONE || name_of(h).empty())
                continue;
            list_column(out, number, c, row);
        }
        smib_printf(out, "}\n");
    }
}

void smib_list(int argc, char **argv, smib_out_t *out)
{
    if (argc < 2) {
        smib_printf(out, "Missing tablename\n");
        return;
    }
    const char *word = argv[1];
    bool shadow = word[0] == '_';
    long n;
    // Only a word without "_" can be a number here; "_5" is the pattern 5 on table names. As 150
    // to 153 are refused, n > 153 is enough to tell a shadow table.
    if (!shadow && smib_decimal(word, &n)) {
        if (n < 1 || n > 302 || (n >= 150 && n <= 153)) {
            smib_printf(out, "ERR: Invalid table number!\n");
            return;
        }
        bool sh = n > 153;
        const mbf_table_t *t = mbf_gettable(static_cast<int>(n));
        if (t)
            smib_list_table(out, t, sh);
        else
            smib_printf(out, "ERROR: table %s not found\n", word);
        return;
    }
    const char *pattern = shadow ? word + 1 : word;
    bool any = false;
    for (int i = 1; i <= MBF_NTABLES; i++) {
        const mbf_table_t *t = mbf_gettable(i);
        if (t && smib_match(name_of(&t->head).c_str(), pattern)) {
            smib_list_table(out, t, shadow);
            any = true;
        }
    }
    if (!any)
        smib_printf(out, "ERROR: table %s not found\n", word);
}

void smib_listgroup(int argc, char **argv, smib_out_t *out)
{
    if (argc < 2) {
        smib_printf(out, "Missing groupname\n");
        return;
    }
    const char *word = argv[1];
    bool shadow = word[0] == '_';
    const char *w = shadow ? word + 1 : word;
    long number;
    // The "_" is taken off before the number is read, so "_3" lists the shadow tables of group 3.
    bool by_number = smib_decimal(w, &number);
    bool any = false;
    // The group list ends at the first entry with an empty name, or at MBF_NGROUPS if it is full.
    for (int g = 0; g < MBF_NGROUPS && mbf_groups[g].name[0]; g++) {
        const mbf_group_t &grp = mbf_groups[g];
        bool selected = by_number ? static_cast<long>(grp.number) == number
                                  : smib_match(grp.name, w) != 0;
        if (!selected)
            continue;
        // Set for the group itself, so a group without tables prints nothing and is not an error.
        any = true;
        for (int i = 1; i <= MBF_NTABLES; i++) {
            const mbf_table_t *t = mbf_gettable(i);
            if (t && t->group == grp.number)
                smib_list_table(out, t, shadow);
        }
    }
    if (!any)
        smib_printf(out, "ERROR: group %s not found\n", word);
}

void smib_acmpl(int argc, char **argv, smib_out_t *out)
{
    std::vector<std::string> tables;
    for (int i = 1; i <= MBF_NTABLES; i++)
        if (const mbf_table_t *t = mbf_gettable(i))
            tables.push_back(name_of(&t->head));
    if (argc < 2) {
        print_names(out, tables, false);
        return;
    }
    const char *first = argv[1];
    bool shadow = first[0] == '_';
    const char *stem = shadow ? first + 1 : first;
    std::vector<std::string> hits;
    // A plain, case-sensitive prefix test, unlike smib_match. The "_" is put back so that the
    // offer stands for the whole word.
    for (const auto &n : tables)
        if (n.compare(0, strlen(stem), stem) == 0)
            hits.push_back(shadow ? "_" + n : n);
    if (argc < 3) {
        print_names(out, hits, false);
        return;
    }
    if (hits.size() != 1)
        return;
    const mbf_table_t *t = mbf_astable(mbf_findbyname(first, 0));
    if (!t)
        return;
    std::string tname = name_of(&t->head);
    /* candidates: (name, column whose enumeration completes a value) */
    std::vector<std::pair<std::string, const mbf_leaf_t *>> cands;
    // An index column from another table is offered under the name of this table, not its own
    // name.
    for (const mbf_leaf_t *c : foreign_index(t))
        cands.emplace_back(tname, c);
    for (const mbf_head_t *h = mbf_firstchild(&t->head, MBF_KIND_COLUMN); h;
         h = mbf_nextpeer(h, MBF_KIND_COLUMN)) {
        const mbf_leaf_t *c = mbf_asleaf(h);
        if (c && !(c->flags & MBF_LEAF_HIDDEN))
            cands.emplace_back(name_of(h), c);
    }
    const char *second = argv[2];
    const char *eq = strchr(second, '=');
    if (!eq) {
        for (const auto &cand : cands)
            if (cand.first.compare(0, strlen(second), second) == 0)
                smib_printf(out, "%s ", cand.first.c_str());
        return;
    }
    std::string before(second, static_cast<size_t>(eq - second));
    std::string after = eq + 1;
    const std::string &part = after;
    // After "=" only enumeration names are offered: all of them when nothing or a text ending in
    // "|" has been typed, else those that begin with the typed text.
    bool all = after.empty() || after.back() == '|';
    for (const auto &cand : cands) {
        if (cand.first != before)
            continue;
        const uint8_t *cur = nullptr;
        int n = 0, v = 0;
        // The first call starts on the column, the later ones continue from cur with a null
        // column; n of 0 ends the list.
        for (mbf_enumnext(cand.second, &cur, &n, &v); n; mbf_enumnext(nullptr, &cur, &n, &v)) {
            std::string name(reinterpret_cast<const char *>(cur), static_cast<size_t>(n));
            if (all || name.compare(0, part.size(), part) == 0)
                smib_printf(out, "%s ", name.c_str());
        }
        break;
    }
}

extern "C" int smib_match(const char *name, const char *pattern)
{
    if (!name || !pattern || !*name || !*pattern)
        return 0;
    /* iterative glob: on a mismatch, retry after the last '*' one
     * character further; linear in practice, never recursive */
    const char *n = name, *p = pattern;
    const char *star = nullptr, *resume = nullptr;
    while (*n) {
        if (*p == '*') {
            // A "*" first stands for nothing, and each retry lets it swallow one more character.
            // For abcb and *b, the b at index 1 fails at c, the walk resumes at index 2, and the
            // last b completes the match.
            star = p++;
            resume = n;
        } else if (*p && tolower(static_cast<unsigned char>(*p)) ==
                              tolower(static_cast<unsigned char>(*n))) {
            p++;
            n++;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return 0;
        }
    }
    // The name is used up: stars left over match the empty rest, anything else left in the pattern
    // is a failure.
    while (*p == '*')
        p++;
    return *p == '\0';
}
