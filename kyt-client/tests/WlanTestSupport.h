// Seed files for the WLAN reader's tests: the fixture of a dual-band access
// point (fixtures/wlan.seed) and variations of it, each served by its own
// stand-in configuration daemon.
#pragma once

#include "MgmtTestSupport.h"
#include "WlanMapHelper.h"

#include <cfgd_testing.h>

#include <memory>
#include <string>
#include <vector>

namespace kyt_test {

// The fixture's path.
std::string wlanSeedPath();

// The fixture's text without the lines that contain any of drop, followed by
// add.
std::string wlanSeed(const std::vector<std::string>& drop = {}, const std::vector<std::string>& add = {});

// A stand-in configuration daemon on seed text (written to a scratch file).
std::unique_ptr<cfgd_testing::Daemon> serveSeed(const std::string& seedText);

// The fixture's lines that contain part, as control commands ("add ..." or
// "set ..."), to restore them in a running daemon.
std::vector<std::string> wlanSeedCommands(const std::string& part);

// Settings of role "ap" with base MAC 00:11:22:33:44:55, log verbosity 7,
// and the log captured.
class WlanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stops the running daemon (if any), starts one on seed text and forgets
    // the reader's instance and the daemon session.
    void serve(const std::string& seedText);
    cfgd_testing::Daemon& daemon() { return *daemon_; }

    std::unique_ptr<LogCapture> log_;

private:
    std::unique_ptr<cfgd_testing::Daemon> daemon_;
};

} // namespace kyt_test
