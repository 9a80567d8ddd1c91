// Settings of kyt-client: command line, then the optional configuration file
// of name=value lines. One object at a time, rebuilt on every reload; every
// reader goes through the static accessors, which return copies, so a value
// in hand survives a reload.
#pragma once

#include "ClientCredentials.h"
#include "MonitorElement.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>

namespace kyt {

class GlobalSettings {
public:
    virtual ~GlobalSettings();
    GlobalSettings(const GlobalSettings&) = delete;
    GlobalSettings& operator=(const GlobalSettings&) = delete;

    // Stores the command line for later reloads and builds the settings.
    // "help" and "show-client-creds" end the process with exit(0); any other
    // failure throws std::runtime_error.
    static void init(int argc, char** argv);
    // Builds the settings again from the stored command line (SIGHUP). A
    // failure is logged at level 3 and the previous settings, and the log
    // verbosity they set, stay in force; the result says whether the new
    // settings were taken.
    static bool reinit();
    static GlobalSettings& getInstance();

    static std::string getConfigFile();
    static std::string getRole();
    static std::string getRoleName();
    static std::string getUrl();
    static std::string getSerialNumber();
    static std::string getBaseMac();
    static bool getServerAuth();
    static ClientCredentials getClientCredentials();
    static long getPollInterval();
    static long getMark();
    static long getVrfMark();
    static int getLogVerbosity();
    static std::string getBindToLocalInterface();
    static std::string getBindToLocalAddress();
    static bool hasRemoteTcpCfgd();
    static std::string getRemoteTcpCfgd();
    static std::vector<MonitorElement> getMonitors(monType type);
    static boost::program_options::variables_map getVariablesMap();

    // Not implemented: always throws.
    void parseEnvironment();

    // Steps of the build.
    void parseCmdline(int argc, char** argv);
    void parseConfigFile();
    void parseMonitors();
    void checkSemantics();

private:
    GlobalSettings();
    static std::unique_ptr<GlobalSettings> build(const std::vector<std::string>& args);
    void showHelp() const;

    std::string configFile_;
    std::string role_;
    std::string roleName_;
    std::string url_;
    std::string serialNumber_;
    std::string baseMac_;
    std::string bindToLocalInterface_;
    std::string bindToLocalAddress_;
    std::string remoteTcpCfgd_;
    std::array<std::vector<MonitorElement>, MON_TYPE_COUNT> monitors_;
    int logVerbosity_ = 0;
    bool serverAuth_ = true;
    long pollInterval_ = 0;
    long mark_ = 0;
    long vrfMark_ = 0;
    ClientCredentials credentials_;
    boost::program_options::options_description cmdlineOptions_;
    boost::program_options::options_description commonOptions_;
    boost::program_options::options_description allOptions_;
    boost::program_options::positional_options_description positional_;
    boost::program_options::variables_map vm_;
};

} // namespace kyt
