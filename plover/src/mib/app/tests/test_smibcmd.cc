/* Command interface without the socket: traps and masks of the commands,
 * filters, and the name pattern. */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mibstatic.h"
#include "mibtest.h"
#include "smibcmd.h"

namespace {

// Runs the smib commands in process, without the socket. The helper run turns words into an
// argument vector, executes it with a memory sink as output and hands back the text, while Seen
// records the event sets that a trap handler receives. The command tests thus compare the reply
// with the effect on rows and traps. Handlers get a pointer to a local Seen, so they are removed
// before that object goes away. The pattern and sink tests at the end need no tables.
std::string run(std::vector<std::string> words, int *deftrap_fd = nullptr)
{
    std::vector<char *> argv;
    // The vector points into the strings of words, which is a copy owned by this function, so the
    // command may write to its arguments.
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    smib_out_t out;
    smib_out_init(&out, 1 << 20);
    smibcmd_ctx_t ctx = {&out, -1};
    smibcmd_exec(static_cast<int>(words.size()), argv.data(), &ctx);
    // The buffer may still be null when a command printed nothing. The text is copied before the
    // sink is freed.
    std::string text = out.buf ? out.buf : "";
    smib_out_free(&out);
    // A caller who passes a pointer takes over the trap descriptor; otherwise an opened trap is
    // removed here so that it does not outlive the call.
    if (deftrap_fd)
        *deftrap_fd = ctx.deftrap_fd;
    else if (ctx.deftrap_fd >= 0)
        mib_undeftrap(ctx.deftrap_fd);
    return text;
}

struct Seen {
    std::vector<int> events;
    // Static because the handler is registered as a plain function; the object comes back through
    // the user pointer.
    static void cb(void *user, int, int, int events, void *)
    {
        static_cast<Seen *>(user)->events.push_back(events);
    }
};

using Cmd = MibTest;

TEST_F(Cmd, ModifyFiresTrapsUnlessAskedNot)
{
    insert_row(24);
    Seen seen;
    // The mask -1 has all bits set, so no event is filtered out.
    ASSERT_EQ(mib_addtraphandler(24, -1, Seen::cb, &seen), 0);
    EXPECT_EQ(run({"modify", "wlcAC", "AdminStatus=disabled"}), "");
    /* an unchanged value is still stored: its bit goes out */
    EXPECT_EQ(seen.events,
              std::vector<int>{static_cast<int>(1u << leaf("wlcACAdminStatus")->event)});
    seen.events.clear();
    // Two columns changed by one command arrive as a single call with both bits joined. Column
    // names work with or without the table's prefix.
    EXPECT_EQ(run({"modify", "wlcAC", "wlcACAdminStatus=slave", "LedMode=off"}), "");
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0], static_cast<int>((1u << leaf("wlcACAdminStatus")->event) |
                                               (1u << 11)));
    seen.events.clear();
    // With -t the value is stored, as the row shows below, but no handler is called.
    EXPECT_EQ(run({"modify", "-t", "wlcAC", "AdminStatus=master"}), "");
    EXPECT_TRUE(seen.events.empty());
    void *row = nullptr;
    ASSERT_EQ(mib_getnext(24, nullptr, 0, &row, nullptr, 0), 0);
    EXPECT_EQ(get_int("wlcACAdminStatus", row), 1);
    mib_release(row, 0);
    mib_deltraphandler(24, -1, Seen::cb, &seen);
    mib_reset_all();
}

TEST_F(Cmd, TrapDeleteAndFilters)
{
    // The Index values 4 and 5 differ from the row numbers 0 and 1, so the two kinds of filter
    // cannot be confused.
    for (int i : {4, 5}) {
        void *r = insert_row(103);
        set_int("wlcWlanIfIndex", r, i);
    }
    Seen seen;
    ASSERT_EQ(mib_addtraphandler(103, -1, Seen::cb, &seen), 0);
    EXPECT_EQ(run({"trap", "wlcWlanIfTable", "Index=5", "12"}), "");
    // A bare number selects by row number: 1 is the second row, whose Index is 5.
    EXPECT_EQ(run({"trap", "103", "1", "3"}), "");
    EXPECT_EQ(seen.events, (std::vector<int>{12, 3}));
    EXPECT_EQ(run({"modify", "wlcWlanIfTable", "3", "TxPower=1"}),
              "wlcWlanIfTable: could not find entry with 3!\n");
    EXPECT_EQ(run({"modify", "wlcWlanIfTable", "Index=nonsense", "TxPower=1"}),
              "wlcWlanIfTable: could not find entry with Index=nonsense!\n");
    EXPECT_EQ(run({"modify", "wlcWlanIfTable", "Type=accessPoint", "TxPower=7"}), "");
    EXPECT_EQ(run({"delete", "wlcWlanIfTable", "NoColumn=1"}),
              "wlcWlanIfTable: could not find entry with NoColumn=1!\n");
    EXPECT_EQ(run({"delete", "wlcWlanIfTable", "nofilter"}),
              "invalid assertion nofilter\nwlcWlanIfTable: could not find entry with nofilter!\n");
    EXPECT_EQ(run({"delete", "wlcWlanIfTable", "Index=4"}), "");
    EXPECT_EQ(mib_rowcount(103), 1);
    // A delete reaches the handler with an empty event set.
    EXPECT_EQ(seen.events.back(), 0);
    // Without a filter the command only prints its usage, so a table cannot be emptied by leaving
    // out the last word.
    EXPECT_EQ(run({"delete", "wlcWlanIfTable"}).substr(0, 7), "usage:\n");
    mib_deltraphandler(103, -1, Seen::cb, &seen);
}

TEST_F(Cmd, InsertAppliesDefaultsThenAssignmentsAndTellsEveryone)
{
    Seen seen;
    ASSERT_EQ(mib_addtraphandler(96, -1, Seen::cb, &seen), 0);
    EXPECT_EQ(run({"insert", "wlcRadiusSrvProfileTable", "Index=2", "Address=10.0.0.9"}), "");
    // An insert is told once with all bits set, not once for each assigned column.
    EXPECT_EQ(seen.events, std::vector<int>{-1});
    void *row = nullptr;
    ASSERT_EQ(mib_getnext(96, nullptr, 0, &row, nullptr, 0), 0);
    // The port was not assigned, so it shows the default, while the index below shows the
    // assignment.
    EXPECT_EQ(get_int("wlcRadiusSrvProfilePort", row), 1812);
    EXPECT_EQ(get_int("wlcRadiusSrvProfileIndex", row), 2);
    mib_release(row, 0);
    mib_deltraphandler(96, -1, Seen::cb, &seen);
}

/* The Date column takes dates on both sides of 2038: its limits are
 * compared as unsigned words. */
TEST_F(Cmd, DateColumnRoundTrip)
{
    // The dates are converted in local time, so the zone is fixed to make the expected seconds
    // hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    insert_row(28);
    const struct {
        const char *text;
        // Wider than 32 bits, because 2211750000 lies above the signed limit of 2147483647.
        int64_t secs;
        const char *shown;
    } cases[] = {
        {"06/15/2021 08:05:09", 1623744309, "06/15/21  8:05:09"},
        {"02/01/2040 23:00:00", 2211750000, "02/01/40 23:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run({"modify", "korvanlast", std::string("BootDate=") + c.text}), "");
        void *row = nullptr;
        ASSERT_EQ(mib_getnext(28, nullptr, 0, &row, nullptr, 0), 0);
        // The cast turns the signed column value back into the unsigned word; for the 2040 date a
        // direct comparison would see a negative number.
        EXPECT_EQ(static_cast<uint32_t>(get_int("korvanLastBootDate", row)), c.secs);
        mib_release(row, 0);
        EXPECT_NE(run({"list", "korvanlast"}).find(c.shown), std::string::npos);
    }
    mib_reset_all();
}

/* Numbers outside the dictionary's range are refused as invalid; 45 and 130
 * (and their shadows) lie inside it but name no table: every command reports
 * them like any unknown table and goes on. */
TEST_F(Cmd, InvalidAndUnusedTableNumbersAreUnknownTables)
{
    struct Case {
        std::vector<std::string> words;
        const char *reply;
    };
    // 198 and 283 are 45 and 130 plus 153. The replies are compared whole, so the missing newline
    // after the "not found" text of modify matters too.
    const Case cases[] = {
        {{"modify", "0", "x=1"}, "ERR: Invalid table number!\nERR: Table '0' not found."},
        {{"modify", "303", "1", "x=1"}, "ERR: Invalid table number!\nERR: Table '303' not found."},
        {{"modify", "151", "x=1"}, "ERR: Invalid table number!\nERR: Table '151' not found."},
        {{"modify", "_153", "x=1"}, "ERR: Invalid table number!\nERR: Table '_153' not found."},
        {{"list", "0"}, "ERR: Invalid table number!\n"},
        {{"list", "150"}, "ERR: Invalid table number!\n"},
        {{"modify", "45", "x=1"}, "ERR: Table '45' not found."},
        {{"modify", "_130", "x=1"}, "ERR: Table '_130' not found."},
        {{"modify", "283", "1", "x=1"}, "ERR: Table '283' not found."},
        {{"modify", "198", "x=1"}, "ERR: Table '198' not found."},
        {{"list", "45"}, "ERROR: table 45 not found\n"},
        {{"list", "283"}, "ERROR: table 283 not found\n"},
        {{"delete", "45", "1"}, "45: could not find entry with 1!\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.words), c.reply) << c.words[0] << " " << c.words[1];
}

TEST_F(Cmd, DeftrapPrintsThroughThePipe)
{
    insert_row(24);
    smib_out_t out;
    // Set up by hand instead of through run, because the trap goes on printing into this sink
    // after the command has returned.
    smib_out_init(&out, 1 << 20);
    smibcmd_ctx_t ctx = {&out, -1};
    char w0[] = "deftrap", w1[] = "wlcAC", w2[] = "2048";
    char *argv[] = {w0, w1, w2, nullptr};
    smibcmd_exec(3, argv, &ctx);
    ASSERT_GE(ctx.deftrap_fd, 0);
    EXPECT_STREQ(out.buf, "trapping on table wlcAC (24)\n");
    // Drops the announcement, so that the text checked below starts with the trap itself.
    smib_out_consume(&out, out.len);
    EXPECT_EQ(run({"deftrap", "400"}), "unable to define trap on table 400\n");
    EXPECT_EQ(run({"modify", "wlcAC", "AdminStatus=slave"}), ""); /* not in the set */
    // LedMode has event bit 11, and 1 << 11 is the 2048 given to deftrap.
    EXPECT_EQ(run({"modify", "wlcAC", "LedMode=minimal"}), "");
    ASSERT_EQ(mib_poll(ctx.deftrap_fd), 0);
    std::string text = out.buf;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("trap on table:wlcAC(24) rowno:0 events:0x00000800 (2048)\nGot row:", 0),
              0u)
        << text;
    EXPECT_EQ(text.find("differ"), std::string::npos);
    // Nothing is left to read, so the change of AdminStatus was filtered out and not merely
    // delayed.
    EXPECT_EQ(mib_poll(ctx.deftrap_fd), -1);
    // The trap goes before the sink it prints into.
    mib_undeftrap(ctx.deftrap_fd);
    smib_out_free(&out);
}

TEST(Glob, Patterns)
{
    struct Case {
        const char *name, *pattern;
        int match;
    };
    // Letter case is ignored and a pattern without a star must cover the whole name. An empty name
    // or an empty pattern matches nothing, not even with a star.
    const Case cases[] = {
        {"wlcWlanIfTable", "wlc*Table", 1}, {"wlcAC", "wlc*Table", 0},
        {"wlcAC", "WLCAC", 1},              {"wlcAC", "wlc", 0},
        {"wlcAC", "wlc*", 1},               {"wlcAC", "*", 1},
        {"", "*", 0},                       {"wlcAC", "", 0},
        {"aaa", "*a*a*a*", 1},              {"aa", "*a*a*a*", 0},
        {"abcabc", "*bc", 1},               {"abcabd", "*bc", 0},
        {"ifTable", "i*t*e", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(smib_match(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    /* long hostile patterns stay fast */
    std::string name(4000, 'a'), pat;
    // The b at the end is not in the name, so the match must fail. A matcher that retried each
    // star separately would go through an enormous number of splits of the 4000 letters.
    for (int i = 0; i < 200; i++)
        pat += "*a";
    pat += "b";
    EXPECT_EQ(smib_match(name.c_str(), pat.c_str()), 0);
}

TEST(Sink, KeepsItsLimit)
{
    smib_out_t out;
    smib_out_init(&out, 10);
    // Of 13 characters the first 10 are kept and the loss is flagged.
    smib_printf(&out, "%s", "0123456789abc");
    EXPECT_EQ(out.len, 10u);
    EXPECT_EQ(out.truncated, 1);
    // Takes 4 bytes off the front, and the remaining 6 move up and stay terminated.
    smib_out_consume(&out, 4);
    EXPECT_STREQ(out.buf, "456789");
    smib_out_free(&out);
    // A single long text must come out whole as long as the limit allows it.
    std::string big(3000, 'x');
    smib_out_init(&out, 1 << 20);
    smib_printf(&out, "%s", big.c_str());
    EXPECT_EQ(out.len, 3000u);
    smib_out_free(&out);
}

} // namespace
