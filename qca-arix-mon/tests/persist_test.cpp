// The persist file at its fixed path (the test runs in a private /tmp):
// byte layout, round trip, and every file that must be ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arix_log.h"
#include "arix_persist.h"
#include "log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks what the monitor writes to its persist file, what it takes back from it, and which files
// it refuses. Each test builds a context with its radios by hand, calls the write or read function
// directly, and compares the file with the image from sample or the settings with their expected
// values. The log level is a process-wide variable while the LED mode and radios hang off the
// context, so both have to be reset around every test. The order in which radios are added decides
// which slot of the file each one uses.
const std::string path = ARIX_PERSIST_FILE;

class PersistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearLogs();
        unlink(path.c_str());
        global_log_level = LOG_INFO;
        // Zeroing must come before the lists are set up, since it would wipe their head pointers.
        // It also gives the LED mode the value 0 that the refusal tests expect to find unchanged.
        memset(&context, 0, sizeof(context));
        dl_list_init(&context.controllers);
        dl_list_init(&context.event_subs);
    }
    void TearDown() override
    {
        for (mon_controller_t &r : radios)
            if (r.list.next)
                dl_list_del(&r.list);
        global_log_level = LOG_INFO;
        unlink(path.c_str());
    }

    // Returns a radio linked at the tail, so the first call fills slot 0, the second slot 1. The
    // list node lies inside the radio, which must therefore never move; the caller may keep the
    // pointer until the test ends.
    mon_controller_t *addRadio(const char *name, uint8_t bkscan, uint32_t sweep)
    {
        radios.emplace_back();
        mon_controller_t *r = &radios.back();
        memset(r, 0, sizeof(*r));
        snprintf(r->name, sizeof(r->name), "%s", name);
        r->bkscan_enabled = bkscan;
        r->sweep_interval = sweep;
        r->context = &context;
        dl_list_add_tail(&context.controllers, &r->list);
        return r;
    }

    // A missing file gives an empty vector, just as an empty file does.
    static Bytes fileBytes()
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The mode of a new file comes from the umask. It must not leave write access to group or
    // others, or the reader would ignore even a valid image.
    static void writeFile(const Bytes &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    }

    // A valid image: level 7, LEDs off, radio 0 scanning every 600 s,
    // radio 1 not scanning with 30 s.
    static Bytes sample()
    {
        // Two 4-byte values, level and LED mode, are followed by four slots of 8 bytes: 8 + 4 * 8
        // = 40. Slot n has its scan flag at 8 + 8n and its interval at 12 + 8n, low byte first, so
        // 0x58, 0x02 is 0x0258 = 600.
        Bytes b(40, 0);
        b[0] = 7;
        b[4] = 1;
        b[8] = 1;
        b[12] = 0x58;
        b[13] = 0x02;
        b[16] = 0;
        b[20] = 30;
        return b;
    }

    mon_context_t context;
    std::deque<mon_controller_t> radios; // stable addresses
};

TEST_F(PersistTest, WrittenImageHasTheFixedLayout)
{
    addRadio("wifi0", 1, 600);
    addRadio("wifi1", 0, 30);
    // LOG_DEBUG is the 7 in the first byte of the sample, and it also lets the debug line checked
    // below through.
    global_log_level = LOG_DEBUG;
    context.leds_mode = ARIX_LEDS_OFF;

    ASSERT_EQ(0, arix_utils_write_persist(&context));
    EXPECT_EQ(sample(), fileBytes()); // slots 2 and 3 stay zero
    EXPECT_TRUE(logged("Persist file '/tmp/qca-arix-mon.tmp' successfully written", LOG_DEBUG));

    struct stat st;
    // Uses lstat so that a symbolic link at the path would be seen as one and not pass for a
    // regular file.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(PersistTest, ReadRestoresSettingsInRadioOrder)
{
    // Both radios start with values that differ from the image in flag and interval, so a field
    // that was not restored, or went to the wrong radio, is noticed.
    mon_controller_t *wifi0 = addRadio("wifi0", 0, 0);
    mon_controller_t *wifi1 = addRadio("wifi1", 1, 5);
    Bytes image = sample();
    image.push_back(0xee); // a 41st byte is not looked at
    writeFile(image);

    ASSERT_EQ(0, arix_utils_read_persist(&context));
    EXPECT_EQ(LOG_DEBUG, global_log_level);
    EXPECT_EQ(ARIX_LEDS_OFF, context.leds_mode);
    EXPECT_EQ(1, wifi0->bkscan_enabled);
    EXPECT_EQ(600u, wifi0->sweep_interval);
    EXPECT_EQ(0, wifi1->bkscan_enabled);
    EXPECT_EQ(30u, wifi1->sweep_interval);
    EXPECT_TRUE(logged("Recovered '40' bytes from persist file '/tmp/qca-arix-mon.tmp'", LOG_INFO));
}

TEST_F(PersistTest, WriteThenReadRoundTrip)
{
    // 86400 is 0x15180 and does not fit in 16 bits, so the interval must be kept in more than two
    // bytes. The second radio shows that an interval of 0 is kept even with scanning enabled.
    mon_controller_t *r[3] = { addRadio("wifi0", 1, 120), addRadio("wifi1", 1, 0),
                               addRadio("wifi2", 0, 86400) };
    global_log_level = LOG_WARNING;
    context.leds_mode = ARIX_LEDS_MINIMAL;
    ASSERT_EQ(0, arix_utils_write_persist(&context));

    // Everything is overwritten between writing and reading, so the values checked below can only
    // come from the file.
    global_log_level = LOG_INFO;
    context.leds_mode = 0;
    for (mon_controller_t *x : r) {
        x->bkscan_enabled = 0;
        x->sweep_interval = 0;
    }
    ASSERT_EQ(0, arix_utils_read_persist(&context));
    EXPECT_EQ(LOG_WARNING, global_log_level);
    EXPECT_EQ(ARIX_LEDS_MINIMAL, context.leds_mode);
    EXPECT_EQ(1, r[0]->bkscan_enabled);
    EXPECT_EQ(120u, r[0]->sweep_interval);
    EXPECT_EQ(1, r[1]->bkscan_enabled);
    EXPECT_EQ(0u, r[1]->sweep_interval);
    EXPECT_EQ(0, r[2]->bkscan_enabled);
    EXPECT_EQ(86400u, r[2]->sweep_interval);
}

// A log-level setting that arrives before the LED refresh has applied the
// restored LED mode writes that mode back unchanged.
TEST_F(PersistTest, SettingAfterRestoreKeepsTheRestoredLedMode)
{
    addRadio("wifi0", 0, 0);
    addRadio("wifi1", 0, 0);
    writeFile(sample());
    ASSERT_EQ(0, arix_utils_read_persist(&context));
    ASSERT_EQ(ARIX_LEDS_OFF, context.leds_mode);
    // The restored mode is stored but not yet applied. Had the write below taken the applied mode,
    // byte 4 would no longer hold the 1 of the sample.
    EXPECT_EQ(ARIX_LEDS_UNSET, context.leds_mode_applied);

    global_log_level = LOG_NOTICE;
    ASSERT_EQ(0, arix_utils_write_persist(&context));
    Bytes expected = sample();
    expected[0] = LOG_NOTICE;
    EXPECT_EQ(expected, fileBytes());
}

TEST_F(PersistTest, DoubtfulFilesAreIgnored)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. They must return
        // void, since a failing ASSERT leaves them with a bare return.
        void (*make)();
        const char *log; // expected line, or null for none
    } cases[] = {
        { "missing", [] {}, nullptr },
        { "39 bytes",
          [] {
              Bytes b = sample();
              b.pop_back();
              writeFile(b);
          },
          "No persist file '/tmp/qca-arix-mon.tmp' found" },
        { "log level 8",
          [] {
              Bytes b = sample();
              // One above LOG_DEBUG, the highest syslog level.
              b[0] = 8;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "log level -1",
          [] {
              Bytes b = sample();
              // All ones read as a signed 32-bit value are -1, so a check of the upper limit alone
              // would let this file pass.
              b[0] = b[1] = b[2] = b[3] = 0xff;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "LED mode 4",
          [] {
              Bytes b = sample();
              b[4] = 4;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "scan flag 2 in radio slot 0",
          [] {
              Bytes b = sample();
              b[8] = 2;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        // Every slot is checked, not only the first radio's.
        { "scan flag 2 in radio slot 1",
          [] {
              Bytes b = sample();
              b[16] = 2;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "scan flag 255 in radio slot 2",
          [] {
              Bytes b = sample();
              b[24] = 0xff;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "scan flag 2 in radio slot 3",
          [] {
              Bytes b = sample();
              b[32] = 2;
              writeFile(b);
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "not root's",
          [] {
              writeFile(sample());
              // Giving the file to another user needs root, so the test has to run as root. The
              // content is valid, and the owner alone is the reason to refuse it.
              ASSERT_EQ(0, chown(path.c_str(), 1000, 1000));
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "writable by everyone",
          [] {
              writeFile(sample());
              ASSERT_EQ(0, chmod(path.c_str(), 0777));
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "writable by the group",
          [] {
              writeFile(sample());
              ASSERT_EQ(0, chmod(path.c_str(), 0620));
          },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "symbolic link",
          [] {
              // The link target holds a valid image, so the refusal can only be due to the link.
              // No line is logged in this case.
              std::ofstream("/tmp/elsewhere", std::ios::binary)
                  .write(reinterpret_cast<const char *>(sample().data()), 40);
              ASSERT_EQ(0, symlink("/tmp/elsewhere", path.c_str()));
          },
          nullptr },
        { "directory", [] { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
        { "FIFO", [] { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
          "Ignoring persist file '/tmp/qca-arix-mon.tmp'" },
    };
    // One radio only: the bad flags in slots 1 to 3 belong to no radio, and the file must still be
    // refused.
    mon_controller_t *wifi0 = addRadio("wifi0", 0, 0);
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        clearLogs();
        // One case leaves a directory at the path, which unlink cannot remove; for the others
        // rmdir simply fails and unlink does the work.
        rmdir(path.c_str());
        unlink(path.c_str());
        tc.make();
        EXPECT_EQ(-1, arix_utils_read_persist(&context));
        // A refused file must change nothing, so its values have to be checked before the first
        // one is applied.
        EXPECT_EQ(LOG_INFO, global_log_level);
        EXPECT_EQ(0, context.leds_mode);
        EXPECT_EQ(0, wifi0->bkscan_enabled);
        EXPECT_EQ(0u, wifi0->sweep_interval);
        if (tc.log) {
            EXPECT_EQ(1u, capturedLogs().size());
            EXPECT_TRUE(logged(tc.log));
        } else {
            EXPECT_TRUE(capturedLogs().empty());
        }
    }
    rmdir(path.c_str());
    unlink("/tmp/elsewhere");
}

TEST_F(PersistTest, WriteReplacesAPlantedLinkWithoutFollowingIt)
{
    addRadio("wifi0", 1, 600);
    ASSERT_EQ(0, symlink("/tmp/victim", path.c_str()));
    ASSERT_EQ(0, arix_utils_write_persist(&context));

    struct stat st;
    // The link points to a file that does not exist. Writing through it would have created that
    // file, so its absence shows the link was not followed.
    EXPECT_NE(0, lstat("/tmp/victim", &st));
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(40u, fileBytes().size());
}

TEST_F(PersistTest, MoreThanFourRadiosCannotBeKept)
{
    for (const char *name : { "wifi0", "wifi1", "wifi2", "wifi3", "wifi4" })
        addRadio(name, 1, 1);
    // A valid file is already there, so the failed write can be seen to leave it untouched, and
    // the failed read can only be due to the fifth radio, for which there is no slot.
    writeFile(sample());
    global_log_level = LOG_DEBUG;

    EXPECT_EQ(-1, arix_utils_write_persist(&context));
    EXPECT_EQ(sample(), fileBytes());
    EXPECT_EQ(-1, arix_utils_read_persist(&context));
    EXPECT_EQ(0, context.leds_mode);
    EXPECT_TRUE(logged("Too many controllers (5) found", LOG_DEBUG));
}

} // namespace
