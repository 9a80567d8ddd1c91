/*
 * Exercises the helper functions on real files and in-memory streams. The file tests work in a
 * temporary directory that belongs to the fixture, and they check file contents, error texts and
 * the messages logged on the way. The gzip tests need no files: they compress strings, look at the
 * header bytes, unpack the result again and feed damaged data to the decompressor. Log checks
 * depend on the verbosity that the fixture raises before each test and sets back afterwards.
 */
#include "Helpers.h"
#include "Logger.h"
#include "SystemCommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Has to stay outside the unnamed namespace below, otherwise its type name would carry a qualifier
// and the case without any namespace would not be tested.
struct NoNamespace {};

namespace {

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kyt-helpers-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Returns the exception text, so that a call which does not throw fails the comparison with a
// readable value.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// Verbosity 7 lets the level 4 and 5 messages about files through. GoogleTest creates a new
// fixture object for each test, so each one also gets its own directory.
class HelpersTest : public ::testing::Test {
protected:
    void SetUp() override { kyt::Logger::getInstance().setLogVerbosity(7); }
    void TearDown() override { kyt::Logger::getInstance().setLogMask(15); }
    TempDir dir_;
};

TEST(ClassNameTest, StripsNamespaces)
{
    EXPECT_EQ(kyt::getClassName(typeid(kyt::SystemCommand)), "SystemCommand");
    EXPECT_EQ(kyt::getClassName(typeid(NoNamespace)), "NoNamespace");
    EXPECT_EQ(kyt::getClassName(typeid(std::runtime_error)), "runtime_error");
}

TEST_F(HelpersTest, ReadWriteDelete)
{
    const std::string file = dir_ / "f";
    kyt::writeFile(file, "one\ntwo");
    EXPECT_EQ(kyt::readFile(file), "one\ntwo");
    kyt::writeFile(file, "");
    EXPECT_EQ(kyt::readFile(file), "");
    EXPECT_TRUE(kyt::fileExists(file, false));

    ::testing::internal::CaptureStderr();
    kyt::deleteFile(file);
    // Deleting a file that is already gone is not an error. It only logs at level 5, whereas
    // fileExists() with true logs the same text at level 4.
    kyt::deleteFile(file);
    EXPECT_FALSE(kyt::fileExists(file, true));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "<5>deleted file " + file + "\n<5>cannot find or open file " + file + "\n<4>cannot find or open file "
                  + file + "\n");
}

TEST_F(HelpersTest, FileErrors)
{
    const std::string missing = dir_ / "no/such";
    EXPECT_EQ(errorOf([&] { kyt::readFile(missing); }), "cannot open file " + missing);
    // rfind() with position 0 returns 0 only if the message starts with this text. The system's
    // own error text behind it is left open.
    EXPECT_EQ(errorOf([&] { kyt::writeFile(missing, "x"); }).rfind("error writing to file " + missing + ", ", 0), 0u);
    // A directory that cannot be removed with unlink is a failure, not "missing".
    fs::create_directory(dir_ / "d");
    EXPECT_EQ(errorOf([&] { kyt::deleteFile(dir_ / "d"); }).rfind("error deleting file " + (dir_ / "d") + ": ", 0),
              0u);
}

TEST_F(HelpersTest, PrivateWriteIsAtomicAndPrivate)
{
    const std::string target = dir_ / "key.pem";
    const std::string other = dir_ / "other";
    kyt::writeFile(other, "keep");
    fs::create_symlink(other, target);

    // Without a umask the mode 0600 checked below can only come from writePrivateFile() itself.
    const mode_t old = ::umask(0);
    kyt::writePrivateFile(target, "secret\n");
    ::umask(old);

    struct stat st;
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)); // the link was replaced, not followed
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kyt::readFile(target), "secret\n");
    EXPECT_EQ(kyt::readFile(other), "keep");

    const std::string missing = dir_ / "no/key.pem";
    EXPECT_EQ(errorOf([&] { kyt::writePrivateFile(missing, "x"); }),
              "error writing to file " + missing + ", No such file or directory");
    // Nothing but the two files is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST(GzipTest, RoundTripAndFixedHeader)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string random(100000, '\0');
    for (auto& c : random)
        c = static_cast<char>(gen());
    for (const std::string& input : {std::string(), std::string("a"), std::string(5000, 'z'), random}) {
        std::istringstream in(input);
        std::ostringstream packed;
        kyt::gzipCompress(in, packed);
        const std::string bytes = packed.str();
        // A gzip file has at least a 10-byte header and an 8-byte trailer, even for empty input.
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
        EXPECT_EQ(bytes[3], 0) << "no name, no comment";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "time stamp 0";

        // Equal input must give equal bytes, which a time stamp in the header would prevent.
        std::istringstream again(input);
        std::ostringstream packedAgain;
        kyt::gzipCompress(again, packedAgain);
        EXPECT_EQ(packedAgain.str(), bytes);

        std::istringstream compressed(bytes);
        std::ostringstream unpacked;
        kyt::gzipDecompress(compressed, unpacked);
        EXPECT_EQ(unpacked.str(), input);
    }
}

TEST(GzipTest, CorruptInputThrows)
{
    std::istringstream in(std::string(3000, 'q'));
    std::ostringstream packed;
    kyt::gzipCompress(in, packed);
    std::string bytes = packed.str();
    // Index 12 lies behind the 10-byte header, so the compressed data is damaged while the header
    // stays valid. The next input is the opposite case, a complete header with nothing after it.
    bytes[12] ^= 0x55;
    for (const std::string& bad : {bytes, packed.str().substr(0, 10), std::string("not gzip at all")}) {
        std::istringstream compressed(bad);
        std::ostringstream out;
        EXPECT_ANY_THROW(kyt::gzipDecompress(compressed, out));
    }
}

} // namespace
