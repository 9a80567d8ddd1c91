// The small services: word picking, running platform programs, the
// board-data identifier (on fixed firmware paths in a private filesystem).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "arix_bytes.h"
#include "arix_driver.h"
#include "arix_ioctls.h"
#include "arix_log.h"
#include "arix_utils.h"
#include "dl_list.h"
#include "log_capture.h"

namespace {

// Each case starts from a buffer full of '#', which shows an untouched buffer on failure and any
// write past the given size. Blanks between key and word are skipped, and the word ends at the
// next blank.
TEST(UtilsGetStr, PicksTheWordAfterAPrefixKey)
{
    struct Case {
        const char *key, *text;
        size_t size;
        int result;
        const char *word;
    } cases[] = {
        { "wlan log-level", "wlan log-level debug", 16, 0, "debug" },
        { "wlan log-level", "wlan log-level   info rest", 16, 0, "info" },
        { "leds", "ledsoff", 16, 0, "off" }, // the key need not end a word
        { "leds", "leds ", 16, 0, "" },
        { "leds", "leds minimal\n", 16, 0, "minimal\n" }, // a line feed is text
        { "leds", "led off", 16, -1, nullptr },
        { "leds", "leds abcd", 5, 0, "abcd" },
        { "leds", "leds abcde", 5, -1, nullptr }, // needs 6 bytes
        { "leds", "leds x", 0, -1, nullptr },
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.text);
        char buf[32];
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ(tc.result, arix_utils_get_str(buf, tc.size, tc.key, tc.text));
        if (tc.word)
            EXPECT_STREQ(tc.word, buf);
        else
            EXPECT_EQ('#', buf[0]);
        // For "leds abcd" with size 5, four characters and the terminator fill bytes 0 to 4, and
        // byte 5 must still be '#'. With size 0 even byte 0 must be untouched.
        EXPECT_EQ('#', buf[tc.size < sizeof(buf) ? tc.size : 0 ]) << "wrote past the buffer";
    }
}

TEST(UtilsGetStr, ValueIsAnUnsignedDecimalWord)
{
    // The accepted range ends at nine digits, not where unsigned does: 999999999 passes, while
    // 1000000000 is refused although it would fit in 32 bits.
    struct Case {
        const char *text;
        int result;
        unsigned value;
    } cases[] = {
        { "sweep-interval 600", 0, 600 }, { "sweep-interval 999999999", 0, 999999999 },
        { "sweep-interval 1000000000", -1, 0 }, { "sweep-interval 6x", -1, 0 },
        { "sweep-interval -1", -1, 0 },     { "sweep-interval ", -1, 0 },
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.text);
        // A start value found in no case shows that a failed parse leaves the caller's variable
        // alone.
        unsigned value = 77;
        EXPECT_EQ(tc.result, arix_utils_get_value(&value, "sweep-interval", tc.text));
        EXPECT_EQ(tc.result == 0 ? tc.value : 77u, value);
    }
}

TEST(UtilsExec, SucceedsOnlyWhenTheProgramExitsZero)
{
    // The shell case proves that arguments arrive unsplit: "sh" becomes $0 and "a b;c" the single
    // $1, with neither its blank nor its semicolon interpreted. Death by a signal counts as
    // failure, like a non-zero exit.
    struct Case {
        std::vector<const char *> argv;
        int result;
    } cases[] = {
        { { "/bin/true" }, 0 },
        { { "/bin/false" }, -1 },
        { { "true" }, -1 }, // no search path
        { { "/nonexistent/leds" }, -1 },
        { { "/bin/sh", "-c", "test \"$1\" = 'a b;c' && test $# = 1", "sh", "a b;c" }, 0 },
        { { "/bin/sh", "-c", "kill -9 $$" }, -1 },
    };
    for (Case &tc : cases) {
        SCOPED_TRACE(tc.argv[0]);
        tc.argv.push_back(nullptr);
        EXPECT_EQ(tc.result, arix_utils_exec(const_cast<char *const *>(tc.argv.data())));
    }
}

TEST(UtilsExec, ProgramGetsOnlyTheStandardDescriptors)
{
    int fd = open("/dev/null", O_RDONLY); // inheritable on purpose
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec off in the copy, so descriptor 200 would survive an exec unless
    // arix_utils_exec deals with it. The number is far above what the shell opens for itself, so
    // finding it there would mean a leak.
    ASSERT_EQ(200, dup2(fd, 200));
    const char *argv[] = { "/bin/sh", "-c", "test ! -e /proc/self/fd/200", nullptr };
    EXPECT_EQ(0, arix_utils_exec(const_cast<char *const *>(argv)));
    close(200);
    close(fd);
}

TEST(UtilsExec, HangingProgramIsKilledAtTheDeadline)
{
    // A program that cannot start also gives -1, so the log line is what proves that the deadline
    // was hit; older messages are cleared so that none can match. The test takes about ten seconds
    // of real time.
    clearLogs();
    const char *argv[] = { "/bin/sleep", "600", nullptr };
    EXPECT_EQ(-1, arix_utils_exec(const_cast<char *const *>(argv)));
    EXPECT_TRUE(loggedContaining("killed after 10 seconds"));
}

TEST(DriverSeam, RequestsReachTheKernelThroughTheRequestSocket)
{
    mon_context_t context;
    memset(&context, 0, sizeof(context));
    // Success is 1 here, not 0. The socket must lie above the three standard descriptors and carry
    // close-on-exec.
    ASSERT_EQ(1, arix_ioctls_init(&context));
    EXPECT_GT(context.ioctl_sock, 2);
    EXPECT_EQ(FD_CLOEXEC, fcntl(context.ioctl_sock, F_GETFD) & FD_CLOEXEC);

    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(0, arix_driver_ioctl(context.ioctl_sock, SIOCGIFFLAGS, &ifr));
    EXPECT_TRUE(ifr.ifr_flags & IFF_LOOPBACK);
    strcpy(ifr.ifr_name, "wifi9");
    EXPECT_EQ(-1, arix_driver_ioctl(context.ioctl_sock, SIOCGIFFLAGS, &ifr));
    EXPECT_EQ(ENODEV, errno);

    arix_ioctls_deinit(&context);
    EXPECT_EQ(0, context.ioctl_sock);
    arix_ioctls_deinit(&context); // nothing left to close
}

const char *const versionFile = "/lib/firmware/IPQ4019/hw.1/boarddata_files/version";
const char *const wifi0Link = "/lib/firmware/IPQ4019/hw.1/boardData_arix_wifi0.bin";

// Sets up the two inputs of the lookup: a link named after the interface, and the version file,
// which is searched for the file name the link points to. SetUp deletes both, so each test makes
// just what it needs.
class BoardDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearLogs();
        ASSERT_EQ(0, system("mkdir -p /lib/firmware/IPQ4019/hw.1/boarddata_files"));
        unlink(wifi0Link);
        unlink(versionFile);
    }
    // symlink fails when the name exists, so a test that changes the target must unlink the old
    // link first.
    static void link(const char *target) { ASSERT_EQ(0, symlink(target, wifi0Link)); }
    static void version(const std::string &text) { std::ofstream(versionFile) << text; }
};

TEST_F(BoardDataTest, IdentifierFollowsTheNameOnItsVersionLine)
{
    // The first line holding the name wins, so 2.0.7 is returned and the later 3 ignored. One
    // character after the name is dropped, be it a blank or '=', and the rest of the line is the
    // identifier, inner blanks included.
    struct Case {
        const char *content;
        int result;
        const char *id;
    } cases[] = {
        { "other.bin 0.1\nbd-arix-v2.bin 2.0.7\nbd-arix-v2.bin 3\n", 0, "2.0.7" },
        { "# bd-arix-v2.bin=rev B\n", 0, "rev B" }, // anywhere in the line
        { "x bd-arix-v2.bin\n", 0, "" },
        { "x bd-arix-v2.bin", 0, "" },              // last line without line feed
        { "bd-arix-v2.bin v9", 0, "v9" },
        { "other.bin 1\n", -1, nullptr },
        { "", -1, nullptr },
    };
    // The fixture never creates the target: only the text of the link matters, and of it the part
    // after the last slash.
    link("boarddata_files/bd-arix-v2.bin");
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.content);
        version(tc.content);
        char id[128] = "unchanged";
        EXPECT_EQ(tc.result, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
        EXPECT_STREQ(tc.id ? tc.id : "unchanged", id);
    }
    // This covers the two -1 cases too: a version file that does not mention the board file is a
    // quiet failure.
    EXPECT_TRUE(capturedLogs().empty());
}

TEST_F(BoardDataTest, FailuresSayWhy)
{
    // Eight bytes put the limit between the two versions below: 12345678 needs nine with its
    // terminator and is refused, while 1234567 fills the buffer exactly.
    char id[8];
    EXPECT_EQ(-1, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
    EXPECT_TRUE(logged("Cannot get symlink of '/lib/firmware/IPQ4019/hw.1/boardData_arix_wifi0.bin' "
                       "because 'No such file or directory'", LOG_ERR));

    link("/somewhere/");
    EXPECT_EQ(-1, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
    EXPECT_TRUE(logged("Cannot get file name of '/somewhere/'", LOG_ERR));

    unlink(wifi0Link);
    link("/somewhere/bd.bin");
    EXPECT_EQ(-1, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
    EXPECT_TRUE(logged("Cannot open file '/somewhere/bd.bin' because 'No such file or directory'", LOG_ERR));

    clearLogs();
    version("bd.bin 12345678\n");
    EXPECT_EQ(-1, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
    EXPECT_TRUE(logged("Not enough buffer", LOG_ERR));
    version("bd.bin 1234567\n");
    EXPECT_EQ(0, arix_utils_get_board_data_id(id, sizeof(id), "wifi0"));
    EXPECT_STREQ("1234567", id);

    // The same message was logged above, so it is cleared; this time the overlong interface name
    // is what does not fit.
    clearLogs();
    EXPECT_EQ(-1, arix_utils_get_board_data_id(id, sizeof(id), std::string(100, 'w').c_str()));
    EXPECT_TRUE(logged("Not enough buffer", LOG_ERR));
}

// The one set of field readers every record walk uses: any offset, the
// CPU's byte order (the kernel's and the driver's records come from it).
TEST(ByteReaders, ReadAnyOffsetInCpuOrder)
{
    // Sixteen bytes hold the widest read at the last offset, 7 + 8 = 15. Eight offsets cover every
    // alignment of a 64-bit value, and the 0xee filling exposes a read from a wrong position.
    uint8_t buf[16];
    const uint16_t v16 = 0xa1b2;
    const uint32_t v32 = 0xc3d4e5f6u;
    const uint64_t v64 = 0x0102030405060708ull;
    for (size_t off = 0; off < 8; off++) {
        memset(buf, 0xee, sizeof(buf));
        memcpy(buf + off, &v16, sizeof(v16));
        EXPECT_EQ(v16, arix_get16(buf + off)) << off;
        memcpy(buf + off, &v32, sizeof(v32));
        EXPECT_EQ(v32, arix_get32(buf + off)) << off;
        memcpy(buf + off, &v64, sizeof(v64));
        EXPECT_EQ(v64, arix_get64(buf + off)) << off;
    }
}

struct Found {
    dl_list list;
    int id;
};

TEST(ListFreeAll, FreesEveryRecordAndLeavesTheHeadEmpty)
{
    dl_list found;
    dl_list_init(&found);
    dl_list_free_all(&found, Found, list); // an empty list is fine
    for (int i = 0; i < 3; i++) {
        Found *f = (Found *)calloc(1, sizeof(Found));
        ASSERT_NE(nullptr, f);
        f->id = i;
        dl_list_add_tail(&found, &f->list);
    }
    dl_list_free_all(&found, Found, list); // the sanitizer build sees a leak
    EXPECT_TRUE(dl_list_empty(&found));
}

// What a log line shows of outside bytes.
TEST(LogEscape, ControlHighAndBackslashBytes)
{
    // The size counts the terminator, so "ab" and one four-character escape need 7 bytes; with 6
    // the escape is dropped whole, never left half written.
    const struct {
        const char *what;
        std::string text;
        size_t size;
        std::string shown;
    } cases[] = {
        { "printable text as it is", "get 'x' ~", 64, "get 'x' ~" },
        { "a line feed inside", "a\nb", 64, "a\\x0ab" },
        { "one line feed at the end stays", "done\n", 64, "done\n" },
        { "two at the end: the first is escaped", "done\n\n", 64, "done\\x0a\n" },
        { "escape and the first and last controls", "\x1b\x01\x1f", 64, "\\x1b\\x01\\x1f" },
        { "space and tilde are printable", " ~", 64, " ~" },
        { "delete and high bytes", "\x7f\x80\xff", 64, "\\x7f\\x80\\xff" },
        { "a backslash is doubled", "a\\x0a", 64, "a\\\\x0a" },
        { "cut before an escape that does not fit", "ab\x01", 6, "ab" },
        { "an escape that just fits", "ab\x01", 7, "ab\\x01" },
        { "room for the terminator only", "ab", 1, "" },
    };
    for (const auto &c : cases) {
        char out[64];
        size_t len = arix_log_escape(out, c.size, c.text.c_str());
        EXPECT_EQ(c.shown, std::string(out)) << c.what;
        // The returned length is what was written, not what the full text would need, so unlike
        // that of snprintf it does not reveal a cut.
        EXPECT_EQ(c.shown.size(), len) << c.what;
    }
    char none = 'x';
    EXPECT_EQ(0u, arix_log_escape(&none, 0, "ab"));
    EXPECT_EQ('x', none);
}

// A text as long as the formatting buffer, all of it escaped, is shown whole.
TEST(LogEscape, ALongLineIsNotCutByTheEscapes)
{
    clearLogs();
    int saved = global_log_level;
    // The level is raised so that filtering cannot hide the message, then restored for later
    // tests. Each of the 255 bytes grows to four characters, 1020 in all.
    global_log_level = LOG_DEBUG;
    arix_log(LOG_ERR, "%s", std::string(255, '\x01').c_str());
    global_log_level = saved;
    std::string expected;
    for (int i = 0; i < 255; i++)
        expected += "\\x01";
    EXPECT_TRUE(logged(expected, LOG_ERR));
}

} // namespace
