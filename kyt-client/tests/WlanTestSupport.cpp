/*
 * Supplies tests with seed text derived from the fixture file and a daemon running on it. wlanSeed
 * filters and extends the text, serveSeed writes it to a scratch file and starts the daemon, and
 * the fixture class owns that daemon. The reader's instance and the daemon session are
 * process-wide, so both are dropped whenever the daemon is replaced or stopped.
 */
#include "WlanTestSupport.h"

#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <fstream>
#include <sstream>

namespace kyt_test {

std::string wlanSeedPath()
{
    return KYT_TEST_FIXTURES "/wlan.seed";
}

// Matching is by substring anywhere in the line, comment lines included; an empty string in drop
// would match, and so remove, every fixture line.
std::string wlanSeed(const std::vector<std::string>& drop, const std::vector<std::string>& add)
{
    std::istringstream in(readAll(wlanSeedPath()));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        bool keep = true;
        for (const auto& d : drop)
            keep = keep && line.find(d) == std::string::npos;
        if (keep)
            out += line + "\n";
    }
    for (const auto& line : add)
        out += line + "\n";
    return out;
}

// A line "add x" is kept as it stands, while "x y" becomes "set x y".
std::vector<std::string> wlanSeedCommands(const std::string& part)
{
    std::istringstream in(readAll(wlanSeedPath()));
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#' && line.find(part) != std::string::npos)
            commands.push_back(line.rfind("add ", 0) == 0 ? line : "set " + line);
    return commands;
}

void WlanTest::SetUp()
{
    std::vector<std::string> args = {"kyt-client", "--url", "https://127.0.0.1:1", "--role", "ap",
                                     "--serial-number", "S", "--base-mac", "00:11:22:33:44:55",
                                     "--log-verbosity", "7"};
    // These pointers refer into the strings of args, so args must not change until init has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    kyt::GlobalSettings::init(static_cast<int>(argv.size()), argv.data());
    log_ = std::make_unique<LogCapture>();
}

void WlanTest::TearDown()
{
    kyt::WlanMapHelper::dropInstanceForTest();
    kyt::OstrelWrapper::dropInstance();
    // Null when the test never called serve.
    if (daemon_) {
        EXPECT_EQ(daemon_->stop(), 0);
    }
    daemon_.reset();
    log_.reset();
    kyt::Logger::getInstance().setLogMask(15);
}

void WlanTest::serve(const std::string& seedText)
{
    kyt::WlanMapHelper::dropInstanceForTest();
    kyt::OstrelWrapper::dropInstance();
    // Ends the old daemon first: the assignment alone would start the new one while the old still
    // ran.
    daemon_.reset();
    daemon_ = serveSeed(seedText);
}

std::unique_ptr<cfgd_testing::Daemon> serveSeed(const std::string& seedText)
{
    const std::string path = "/tmp/wlan-case.seed";
    {
        // The inner block closes, and so flushes, the file before the daemon is given its path.
        std::ofstream out(path);
        out << seedText;
    }
    return std::make_unique<cfgd_testing::Daemon>(std::vector<std::string>{"--seed", path});
}

} // namespace kyt_test
