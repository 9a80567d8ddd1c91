/*
 * Checks which messages the logger lets through and exactly what it writes to stderr. The logger
 * is a single shared object, so the fixture opens the mask fully before each test and restores
 * mask and prefix afterwards. Most tests run a logging call while stderr is captured and compare
 * the whole output. They go from single messages over text split into lines to outside text, which
 * is also escaped and shortened.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <stdexcept>

using kyt::Logger;

namespace {

// Mask 255 enables all eight levels, so a missing line in a test is not simply caused by the
// default mask of 15.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::getInstance().setLogMask(255);
        Logger::getInstance().setPrintPrefix(true);
    }
    void TearDown() override
    {
        Logger::getInstance().setLogMask(15);
        Logger::getInstance().setPrintPrefix(true);
    }
    // Returns what the callable wrote to stderr, with the capture started just before the call and
    // ended just after it.
    template <typename F>
    std::string capture(F f)
    {
        ::testing::internal::CaptureStderr();
        f();
        return ::testing::internal::GetCapturedStderr();
    }
};

// Does not use the fixture, whose SetUp would replace the initial mask before it could be checked.
TEST(LoggerStartTest, StartsWithErrorsOnlyAndPrefix)
{
    Logger& l = Logger::getInstance();
    EXPECT_EQ(l.getLogMask(), 15);
    ::testing::internal::CaptureStderr();
    for (int level = 0; level <= 7; ++level)
        Logger::log(level, "m" + std::to_string(level));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<0>m0\n<1>m1\n<2>m2\n<3>m3\n");
}

// Levels outside 0 to 7 are still written, with the prefix of level 7.
TEST_F(LoggerTest, WritePrefixPerLevel)
{
    const struct {
        int level;
        const char* expected;
    } cases[] = {
        {0, "<0>x\n"}, {3, "<3>x\n"}, {6, "<6>x\n"}, {7, "<7>x\n"}, {8, "<7>x\n"}, {-1, "<7>x\n"}, {99, "<7>x\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture([&] { Logger::getInstance().write(c.level, "x"); }), c.expected) << c.level;
}

TEST_F(LoggerTest, PrefixOffAndEmbeddedNewline)
{
    Logger::getInstance().setPrintPrefix(false);
    EXPECT_EQ(capture([] { Logger::log(3, "plain"); }), "plain\n");
    Logger::getInstance().setPrintPrefix(true);
    // A single message gets one prefix, even if it contains a newline. Prefixing each line is the
    // job of logLines().
    EXPECT_EQ(capture([] { Logger::log(3, "a\nb"); }), "<3>a\nb\n");
}

// Verbosity v sets bits 0 to v, so the mask is 2^(v+1) - 1. For 6 that is 128 - 1 = 127, with
// level 6 enabled and level 7 not.
TEST_F(LoggerTest, VerbosityAndMask)
{
    Logger& l = Logger::getInstance();
    const struct {
        unsigned verbosity;
        int mask;
    } cases[] = {{0, 1}, {3, 15}, {6, 127}, {7, 255}};
    for (const auto& c : cases) {
        l.setLogVerbosity(c.verbosity);
        EXPECT_EQ(l.getLogMask(), c.mask);
        EXPECT_TRUE(l.isEnabled(static_cast<int>(c.verbosity)));
        EXPECT_EQ(l.isEnabled(static_cast<int>(c.verbosity) + 1), false);
    }
    EXPECT_THROW(
        try { l.setLogVerbosity(8); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "setLogVerbosity() invalid argument");
            throw;
        },
        std::runtime_error);
    EXPECT_THROW(
        try { l.setLogMask(256); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "setLogMask() invalid argument");
            throw;
        },
        std::runtime_error);
    // A mask of 0 is valid and silences even level 0, which no verbosity can do.
    l.setLogMask(0);
    EXPECT_EQ(capture([] { Logger::log(0, "none"); }), "");
    // Only bit 7 is set, so a mask can enable a level without the more urgent ones below it.
    l.setLogMask(0x80);
    EXPECT_TRUE(l.isEnabled(7));
    EXPECT_FALSE(l.isEnabled(40)); // tests bit 31
    EXPECT_FALSE(l.isEnabled(-1));
}

// A newline at the end closes the last line and does not start an empty one. Empty lines in the
// middle are kept with their prefix, and an empty text writes nothing at all.
TEST_F(LoggerTest, LogLines)
{
    const struct {
        const char* prefix;
        const char* text;
        const char* expected;
    } cases[] = {
        {"Ostrel mret: ", "a\nb", "<3>Ostrel mret: a\n<3>Ostrel mret: b\n"},
        {"Ostrel mret: ", "a\nb\n", "<3>Ostrel mret: a\n<3>Ostrel mret: b\n"},
        {"", "a\n\nb", "<3>a\n<3>\n<3>b\n"},
        {"p ", "a\n\nb", "<3>p a\n<3>p \n<3>p b\n"},
        {"p ", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture([&] { Logger::logLines(3, c.prefix, c.text); }), c.expected) << c.text;
    // Level 4 is now off, and the call must drop all lines of the text, not just the first.
    Logger::getInstance().setLogVerbosity(3);
    EXPECT_EQ(capture([] { Logger::logLines(4, "x\ny"); }), "");
}

// Only the newline splits the text. The carriage return becomes the visible characters \x0d, so
// "<0>fake" stays in the middle of a level 6 line, and the escape character cannot start a
// terminal sequence.
TEST_F(LoggerTest, OutsideTextCannotForgeLines)
{
    EXPECT_EQ(capture([] { Logger::logOutsideLines(6, "srv: ", "ok\r<0>fake\nnext\x1b[1m"); }),
              "<6>srv: ok\\x0d<0>fake\n<6>srv: next\\x1b[1m\n");
}

// A piece of outside text keeps its first 256 bytes (whole characters) and
// says how long it was; the program's prefix is not counted.
TEST_F(LoggerTest, LongOutsideTextIsCut)
{
    // With 255 bytes in front, a two-byte character takes up bytes 256 and 257. It is dropped
    // whole and 255 bytes remain, while the reported length is still the full 257.
    const std::string a255(255, 'a');
    const std::string a256(256, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"at the limit", a256, "<3>srv: " + a256 + "\n"},
        {"one byte over", a256 + "b", "<3>srv: " + a256 + "... (257 bytes)\n"},
        {"a megabyte", std::string(1 << 20, 'n'), "<3>srv: " + std::string(256, 'n') + "... (1048576 bytes)\n"},
        // "é" is two bytes; the cut would fall between them.
        {"character across the limit", a255 + "\xc3\xa9", "<3>srv: " + a255 + "... (257 bytes)\n"},
        {"character before the limit", std::string(254, 'a') + "\xc3\xa9z",
         "<3>srv: " + std::string(254, 'a') + "\xc3\xa9... (257 bytes)\n"},
        // "€" is three bytes, U+1F600 four: the limit on each of their
        // continuation bytes backs over all of them.
        {"3-byte character, limit on its last byte", std::string(254, 'a') + "\xe2\x82\xac",
         "<3>srv: " + std::string(254, 'a') + "... (257 bytes)\n"},
        {"3-byte character, limit on its second byte", a255 + "\xe2\x82\xac",
         "<3>srv: " + a255 + "... (258 bytes)\n"},
        {"4-byte character, limit on its last byte", std::string(253, 'a') + "\xf0\x9f\x98\x80",
         "<3>srv: " + std::string(253, 'a') + "... (257 bytes)\n"},
        {"4-byte character, limit on its third byte", std::string(254, 'a') + "\xf0\x9f\x98\x80",
         "<3>srv: " + std::string(254, 'a') + "... (258 bytes)\n"},
        {"4-byte character just before the limit", std::string(252, 'a') + "\xf0\x9f\x98\x80z",
         "<3>srv: " + std::string(252, 'a') + "\xf0\x9f\x98\x80... (257 bytes)\n"},
        // Cut first, then escaped: a control character costs one byte.
        {"control characters", a255 + "\x1b" + "x", "<3>srv: " + a255 + "\\x1b... (257 bytes)\n"},
        {"each line on its own", a256 + "b\nshort", "<3>srv: " + a256 + "... (257 bytes)\n<3>srv: short\n"},
    };
    // The name is printed on failure because some of the texts are too long to tell the cases
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(capture([&] { Logger::logOutsideLines(3, "srv: ", c.text); }), c.expected) << c.name;
}

TEST(LoggerHelpersTest, ToHexString)
{
    // The cast is needed where char is signed, since 0xAB does not fit and a braced list refuses
    // the narrowing. The same value, negative as a char, must still come out as the two digits
    // "ab".
    const char bytes[] = {0x00, static_cast<char>(0xAB), 0x7F};
    EXPECT_EQ(kyt::toHexString(bytes, 3), "00ab7f");
    EXPECT_EQ(kyt::toHexString(bytes, 0), "");
    // Tab and DEL are escaped as well, each as a backslash, an x and two hex digits.
    EXPECT_EQ(kyt::escapeControl("a\tb\x7f"), "a\\x09b\\x7f");
}

} // namespace
