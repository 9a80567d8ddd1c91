#include "Helpers.h"
#include "Logger.h"
#include "Signals.h"
#include "SystemCommand.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using kyt::SystemCommand;

namespace {

TEST(SystemCommandTest, RunsArgumentVectors)
{
    const std::string killed = std::string("killed by signal 9 '") + strsignal(9) + "'";
    const struct {
        std::vector<std::string> argv;
        bool merge;
        std::string display;
        std::string output;
        bool result;
        std::string status;
    } cases[] = {
        {{"sh", "-c", "printf 'x\\n'; exit 3"}, false, "sh -c 'printf '\\''x\\n'\\''; exit 3'", "x\n", false,
         "exited, status=3"},
        {{"true"}, false, "true", "", true, "exited, status=0"},
        {{"sh", "-c", "kill -9 $$"}, false, "sh -c 'kill -9 $$'", "", false, killed},
        // Outside text reaches the program as single, unchanged arguments.
        {{"printf", "%s|", "a b", "it's", "\"q\"", "$(id)", ""}, false,
         "printf '%s|' 'a b' 'it'\\''s' '\"q\"' '$(id)' ''", "a b|it's|\"q\"|$(id)||", true, "exited, status=0"},
        {{"sh", "-c", "echo out; echo err >&2"}, true, "sh -c 'echo out; echo err >&2' 2>&1", "out\nerr\n", true,
         "exited, status=0"},
        {{"sh", "-c", "echo err >&2"}, false, "sh -c 'echo err >&2'", "", true, "exited, status=0"},
        // A long line arrives in 255-byte chunks but is collected whole.
        {{"sh", "-c", "head -c 600 /dev/zero | tr '\\0' a"}, false, "sh -c 'head -c 600 /dev/zero | tr '\\''\\0'\\'' a'",
         std::string(600, 'a'), true, "exited, status=0"},
    };
    for (const auto& c : cases) {
        SystemCommand cmd(c.argv, c.merge);
        EXPECT_EQ(cmd.getCommand(), c.display);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmd.execute(), c.result) << c.display;
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(cmd.getOutput(), c.output) << c.display;
        EXPECT_EQ(cmd.getStatusText(), c.status) << c.display;
    }
}

TEST(SystemCommandTest, ChildStartsClean)
{
    // A descriptor without close-on-exec, the control signals blocked as
    // the main loop blocks them and an ignored SIGPIPE: none of it may reach
    // the program.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    kyt::installSignalHandlers();
    kyt::blockControlSignals();
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);

    // ls lists the descriptors of the shell that waits for it: a pipeline
    // would show the shell's pipe for as long as it takes to close it.
    SystemCommand fds({"sh", "-c", "ls /proc/$$/fd; :"});
    EXPECT_TRUE(fds.execute());
    SystemCommand sigs({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    EXPECT_TRUE(sigs.execute());

    std::signal(SIGPIPE, oldPipe);
    kyt::unblockControlSignals();
    ::close(leaked);

    EXPECT_EQ(fds.getOutput(), "0\n1\n2\n");
    unsigned long long blocked = ~0ULL, ignored = ~0ULL;
    ASSERT_EQ(std::sscanf(sigs.getOutput().c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
        << sigs.getOutput();
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(SystemCommandTest, StartFailureThrows)
{
    // User-mode emulation (the cross build's test run) runs posix_spawn's
    // child as a plain fork, so the failed exec never reaches the caller.
    if (std::getenv("ZEMO_TEST_EMULATOR"))
        GTEST_SKIP() << "exec failures are not reported under user-mode emulation";
    SystemCommand cmd({"/nonexistent/program", "x"});
    try {
        cmd.execute();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SystemCommand: popen() failed: No such file or directory");
    }
}

TEST(SystemCommandTest, DescribeStatus)
{
    SystemCommand cmd({"true"});
    EXPECT_FALSE(cmd.describeStatus(-1));
    EXPECT_EQ(cmd.getStatusText(), "exited, status=ffffffff");
    EXPECT_TRUE(cmd.describeStatus(0));
    EXPECT_EQ(cmd.getStatusText(), "exited, status=0");
    EXPECT_FALSE(cmd.describeStatus(0x137f)); // stopped by SIGSTOP
    EXPECT_EQ(cmd.getStatusText(), std::string("stopped by signal 19 '") + strsignal(19) + "'");
}

TEST(SystemCommandTest, LogsOutputLinesEscaped)
{
    kyt::Logger::getInstance().setLogVerbosity(7);
    SystemCommand cmd({"printf", "one\\ntw\\033o\\n"});
    cmd.setLogOutput(true);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cmd.execute());
    const std::string log = ::testing::internal::GetCapturedStderr();
    kyt::Logger::getInstance().setLogMask(15);
    EXPECT_EQ(log, "<6>SystemCommand::execute(\"printf 'one\\ntw\\033o\\n'\") started\n"
                   "<6>SystemCommand: one\n"
                   "<6>SystemCommand: tw\\x1bo\n"
                   "<6>SystemCommand::execute() finished(exited, status=0)\n");
}

// A URL with credentials reaches the program whole; the command line the
// log and error texts show has them replaced.
TEST(SystemCommandTest, ShownArgument)
{
    kyt::Logger::getInstance().setLogVerbosity(7);
    SystemCommand cmd({"printf", "%s", "https://u:pw@h/x?t=1"});
    cmd.showArgumentAs(2, "https://********@h/x?********");
    cmd.showArgumentAs(3, "beyond the arguments: ignored");
    EXPECT_EQ(cmd.getCommand(), "printf %s 'https://********@h/x?********'");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cmd.execute());
    const std::string log = ::testing::internal::GetCapturedStderr();
    kyt::Logger::getInstance().setLogMask(15);
    EXPECT_EQ(cmd.getOutput(), "https://u:pw@h/x?t=1");
    EXPECT_EQ(log.find("pw@"), std::string::npos) << log;
}

TEST(UrlForLogTest, CredentialsAndQueryReplaced)
{
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://h/fw.bin", "https://h/fw.bin"},
        {"https://admin:pw@h/fw.bin", "https://********@h/fw.bin"},
        {"https://admin@h:8443/fw.bin", "https://********@h:8443/fw.bin"},
        {"https://a:b@c@h/x", "https://********@h/x"},
        {"https://h/fw.bin?token=T0K&x=1", "https://h/fw.bin?********"},
        {"https://h/fw.bin#T0K", "https://h/fw.bin#********"},
        {"https://h?token=T0K", "https://h?********"},
        {"https://u:p@h?token=T0K#f", "https://********@h?********"},
        // An '@' after the host belongs to the path.
        {"https://h/a@b", "https://h/a@b"},
        {"HTTP://U:P@H/", "HTTP://********@H/"},
        {"u:pw@h/x?k", "********@h/x?********"},
        {"https://u:p\n@h/x\x1b", "https://********@h/x\\x1b"},
        {"", ""},
        {"https://", "https://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyt::urlForLog(c.url), c.shown) << c.url;
}

} // namespace
