// Test support: the monitor's context between the simulated driver and the
// stand-in configuration daemon, with the recording platform scripts
// ("/sbin/iwpriv", the LED script) installed.  Tests using it run ISOLATED:
// /tmp, /run and the scripts' paths are private to the case.
#ifndef ARIX_TEST_MON_FIXTURE_H
#define ARIX_TEST_MON_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "arix_db.h"
#include "arix_driver.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_persist.h"
#include "cfgd_testing.h"
#include "log_capture.h"
#include "simwifi.h"
#include "simwifi_testing.h"
#include "tree_lines.h"

#define PLATFORM_SCRIPTS_RECORDS "/tmp/platform-scripts/"

using Bytes = std::vector<uint8_t>;

class MonFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string cmd = std::string(PLATFORM_SCRIPTS_DIR) + "/install-platform-scripts";
        ASSERT_EQ(0, system(cmd.c_str()));
    }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        clearLogs();
        global_log_level = LOG_DEBUG;
        arix_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset(driverState());
        forgetScript("iwpriv");
        forgetScript("leds");
        daemon = std::make_unique<cfgd_testing::Daemon>();
        memset(&context, 0, sizeof(context));
        dl_list_init(&context.event_subs);
        dl_list_init(&context.controllers);
        ASSERT_EQ(1, arix_listener_init());
        ASSERT_EQ(1, arix_event_init(&context));
        ASSERT_EQ(1, arix_ioctls_init(&context));
        ASSERT_EQ(1, arix_db_init(&context));
        arix_controllers_init(&context);
        arix_interfaces_init(&context);
        arix_stations_init(&context);
        newTraps();
    }
    void TearDown() override
    {
        arix_stations_deinit(&context);
        arix_interfaces_deinit(&context);
        arix_controllers_deinit(&context);
        arix_listener_deinit();
        arix_event_deinit(&context);
        arix_ioctls_deinit(&context);
        arix_db_deinit(&context);
        daemon.reset();
        global_log_level = LOG_INFO;
    }

    // The simulated driver at the start of each case.
    virtual std::string driverState()
    {
        return "radio wifi0 mac 00:03:7f:00:00:10 channel 36\n"
               "radio wifi1 mac 00:03:7f:00:00:11 channel 6\n"
               "vap wlan0 radio wifi0 state 2\n"
               "vap wlan1 radio wifi1 state 1\n"
               "sta wlan0 aa:bb:cc:dd:ee:01 inact 5\n";
    }

    Lines dump() { return splitLines(daemon->control("dump monitor")); }
    // Leaves below prefix, without it.
    Lines under(const std::string &prefix) { return linesUnder(dump(), prefix); }
    // Traps since the last call, without the trap name.
    Lines newTraps()
    {
        return newTrapLines(splitLines(daemon->control("traps")), seenTraps);
    }

    // A recording script's calls, one JSON argument list a line.
    static Lines scriptCalls(const std::string &name)
    {
        Lines out;
        std::ifstream in(PLATFORM_SCRIPTS_RECORDS + name + ".log");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    static void forgetScript(const std::string &name)
    {
        unlink((PLATFORM_SCRIPTS_RECORDS + name + ".log").c_str());
        unlink((PLATFORM_SCRIPTS_RECORDS + name + ".answer").c_str());
    }
    // From now on the script exits with status.
    static void scriptAnswers(const std::string &name, int status)
    {
        std::ofstream(PLATFORM_SCRIPTS_RECORDS + name + ".answer")
            << "{\"status\": " << status << "}";
    }

    static Bytes persistFile()
    {
        std::ifstream in(ARIX_PERSIST_FILE, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    mon_controller_t *radio(const char *name) { return arix_controllers_find(&context, name); }
    mon_interface_t *vap(const char *name) { return arix_interfaces_find(&context, name); }

    std::unique_ptr<cfgd_testing::Daemon> daemon;
    mon_context_t context;
    size_t seenTraps = 0;
};

#endif
