/*
 * Fuzz target: random sequences of row operations against a simple model
 * of what the tables must hold. Every byte string is a program; the engine
 * must never crash, leak or disagree with the model.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mbflookup.h"
#include "mbfvalue.h"
#include "mibdrv.h"

namespace {

// Runs the input as a program: one byte picks an operation, the next a table, and the operation
// reads what else it needs. Each change is made in the engine and in prog.rows, the model, so that
// counts, iteration order, strings and results can be compared. The trap handler reaches the same
// model through current, because it may delete rows from inside an engine call. At the end the
// tables are checked, the program's references are given back, and after a reset no row may
// remain.
constexpr int TABLES[] = {150, 151, 24, 31, 36};
constexpr int NSTR = 3; /* string slots used on the run-time tables */

struct ModelRow {
    int table;
    int rowno;
    void *row;
    bool deleted;
    int held; /* references the program holds */
    std::string str[NSTR];
};

using Input = FuzzInput;

[[noreturn]] void mismatch(const char *what)
{
    fprintf(stderr, "model mismatch: %s\n", what);
    abort();
}

struct Program {
    std::vector<ModelRow> rows;
    int handler_deletes = 0; /* rows the trap handler deleted */

    // Chooses by one byte among the rows the program holds, so that the row stays valid even after
    // its deletion: with three candidates, byte 7 takes the second. Without candidates it returns
    // null and reads no byte. The result points into the vector, so it must not be used after a
    // push_back.
    ModelRow *pick(Input &in, bool live_only)
    {
        std::vector<ModelRow *> c;
        for (auto &r : rows)
            if (r.held > 0 && (!live_only || !r.deleted))
                c.push_back(&r);
        if (c.empty())
            return nullptr;
        return c[in.byte() % c.size()];
    }

    ModelRow *find(void *row)
    {
        // A deleted row without references may be gone and its address used for a newer row, so
        // such entries are passed over.
        for (auto &r : rows)
            if (r.row == row && (r.held > 0 || !r.deleted))
                return &r;
        return nullptr;
    }

    int live(int table)
    {
        int n = 0;
        for (auto &r : rows)
            n += r.table == table && !r.deleted;
        return n;
    }

    void check_table(int table)
    {
        if (mib_rowcount(table) != live(table))
            mismatch("row count");
        // Entries are appended at insertion and never removed, so want is in insertion order, and
        // the walk must give that order, not just the same set.
        std::vector<int> want;
        for (auto &r : rows)
            if (r.table == table && !r.deleted)
                want.push_back(r.rowno);
        std::vector<int> seen;
        // A null row starts the walk, and each call gets the last row back as its cursor. The
        // model does not count these references, so a finished walk must leave none behind.
        void *row = nullptr;
        int rowno;
        while (mib_getnext(table, &rowno, 0, &row, nullptr, 0) == 0)
            seen.push_back(rowno);
        if (seen != want)
            mismatch("iteration order");
    }
};

Program *current;

void handler(void *, int, int, int events, void *row)
{
    /* a handler that deletes rows whose first byte asks for it */
    if (events != 0 && mib_rowlen(row) > 0 && static_cast<uint8_t *>(row)[0] == 0xdd) {
        ModelRow *r = current->find(row);
        // The model follows only a deletion that succeeded; otherwise the row counts would drift
        // apart.
        if (r && !r->deleted && mib_delete(row) == 0) {
            r->deleted = true;
            current->handler_deletes++;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Program prog;
    current = &prog;
    Input in{data, size};
    bool handlers = false;
    int steps = 0;
    // An operation that begins on the last byte still completes, since the input then yields
    // zeros.
    while (in.n && steps++ < 400) {
        uint8_t op = in.byte() % 11;
        int table = TABLES[in.byte() % (sizeof(TABLES) / sizeof(TABLES[0]))];
        switch (op) {
        case 0: { /* insert */
            // Only the run-time tables take a length from the input, in steps of 8 up to 255 * 8 =
            // 2040 bytes.
            int len = table >= 150 ? in.byte() * 8 : 0;
            void *row = nullptr;
            int rowno;
            int rc = mib_insert(table, &rowno, &row, len);
            if (rc != 0)
                mismatch("insert failed");
            if (table < 150)
                mib_setdefaults(table, row);
            // The 1 is the creator's reference, which the program keeps until a release step or
            // the end.
            prog.rows.push_back({table, rowno, row, false, 1, {}});
            break;
        }
        case 1: { /* release once */
            ModelRow *r = prog.pick(in, false);
            if (r) {
                int events = in.byte() & 3;
                // Lowered before the call, so that a handler run by the release finds the count
                // already right.
                r->held--;
                mib_release(r->row, events);
            }
            break;
        }
        case 2: { /* get by number */
            ModelRow *r = prog.pick(in, true);
            if (r) {
                void *row = nullptr;
                // The number must lead to the very same row, and the reference gained is added to
                // held.
                if (mib_get(r->table, r->rowno, 0, &row, nullptr) != 0 || row != r->row)
                    mismatch("get");
                r->held++;
            }
            break;
        }
        case 3: { /* delete */
            ModelRow *r = prog.pick(in, false);
            if (r) {
                int rc = mib_delete(r->row);
                // Deletion must succeed exactly once: the two sides are equal when a deleted row
                // is deleted again or a live one is refused.
                if ((rc == 0) == r->deleted)
                    mismatch("delete result");
                r->deleted = true;
            }
            break;
        }
        case 4:
            prog.check_table(table);
            break;
        case 5: { /* set a string on a run-time table row */
            ModelRow *r = prog.pick(in, false);
            if (r && r->table >= 150) {
                int slot = in.byte() % NSTR;
                // At most 39 characters, so the 64-byte buffer of the read step holds any slot
                // whole.
                std::string v(in.byte() % 40, static_cast<char>('a' + in.byte() % 26));
                if (mib_setstr(r->row, NSTR, slot, v.data(), static_cast<int>(v.size())) != 0)
                    mismatch("setstr");
                r->str[slot] = v;
            }
            break;
        }
        case 6: { /* read strings back */
            ModelRow *r = prog.pick(in, false);
            if (r && r->table >= 150) {
                for (int s = 0; s < NSTR; s++) {
                    char buf[64];
                    int n = mib_getstr(r->row, NSTR, s, buf, sizeof(buf));
                    if (n < 0 || std::string(buf, static_cast<size_t>(n)) != r->str[s])
                        mismatch("string slot");
                }
            }
            break;
        }
        case 7: /* handlers on or off */
            // All the tables switch together, so one flag describes them. The mask is made odd so
            // that it is never 0.
            for (int t : TABLES) {
                if (handlers)
                    mib_deltraphandler(t, -1, handler, nullptr);
                else
                    mib_addtraphandler(t, in.byte() | 1, handler, nullptr);
            }
            handlers = !handlers;
            break;
        case 8: { /* poke the first byte and trap */
            ModelRow *r = prog.pick(in, false);
            if (r && mib_rowlen(r->row) > 0) {
                // 0xdd makes the handler delete the row during the trap below; the program's own
                // reference keeps the row valid meanwhile.
                static_cast<uint8_t *>(r->row)[0] = in.byte() & 1 ? 0xdd : 0;
                mib_trap(r->row, in.byte() | 1);
            }
            break;
        }
        case 9: { /* typed write of a random column of the row's table */
            ModelRow *r = prog.pick(in, false);
            const mbf_table_t *t = r ? mbf_gettable(r->table) : nullptr;
            if (t) {
                int k = in.byte();
                const mbf_head_t *c = mbf_firstchild(&t->head, MBF_KIND_COLUMN);
                for (int i = 0; c && i < k % 8; i++)
                    c = mbf_nextpeer(c, MBF_KIND_COLUMN);
                const mbf_leaf_t *leaf = mbf_asleaf(c);
                if (leaf) {
                    snm_var_t v{};
                    int err;
                    uint32_t mask = 0;
                    // Reading first gives v a type and value that suit the column. A number then
                    // has its low eight bits changed, as 5 ^ 3 = 6, while a buffer is written back
                    // as it was. A refused write is no mismatch.
                    if (mbf_getval(leaf, &v, r->row, 0, &err) == 0) {
                        if (!snm_type_has_buffer(v.type))
                            v.val.i ^= in.byte();
                        mbf_setval(leaf, &v, &err, &mask, r->row, 0, in.byte() & 1);
                    }
                    snm_clearvar(&v);
                }
            }
            break;
        }
        case 10: { /* iterate, deleting every other row as we go */
            void *row = nullptr;
            int i = 0;
            while (mib_getnext(table, nullptr, 0, &row, nullptr, 0) == 0) {
                // Of rows A, B, C and D this deletes A and C, so the walk must be able to go on
                // from a row just deleted. The lookup uses find because rows the program no longer
                // holds turn up here too.
                if (i++ % 2 == 0) {
                    ModelRow *r = prog.find(row);
                    if (!r)
                        mismatch("unknown row");
                    if (mib_delete(row) != 0)
                        mismatch("delete while iterating");
                    r->deleted = true;
                }
            }
            break;
        }
        }
    }
    for (int t : TABLES)
        prog.check_table(t);
    // Deleted rows are released as well; one reference too few would leave them counted in
    // st.deleted below.
    for (auto &r : prog.rows)
        while (r.held-- > 0)
            mib_release(r.row, 0);
    mib_reset_all();
    for (int t : TABLES) {
        mib_stat_t st{};
        mib_stat(t, &st);
        if (st.deleted != 0 || st.rowcount != 0)
            mismatch("rows left behind");
    }
    current = nullptr;
    return 0;
}
