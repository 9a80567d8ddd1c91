/*
 * Builds the client's settings from the command line and a config file, checks them, and publishes
 * them as one process-wide object that the static getters read. init() has to run before the
 * getters; it also keeps the arguments, from which reinit() later builds a complete replacement. A
 * build parses the command line first, then the file, then checks the result, and a failure at any
 * of these steps is an exception. The options are bound to member variables, so the parsed values
 * reach the members when the variables map is notified.
 */
#include "GlobalSettings.h"

#include "Helpers.h"
#include "Logger.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/program_options/parsers.hpp>

namespace po = boost::program_options;

namespace kyt {

// Serves both ways: parseMonitors() looks up the first field of a monitor entry here, and
// checkSemantics() walks it to log the lists. The values index monitors_, so each must stay below
// MON_TYPE_COUNT.
const std::map<std::string, monType> monTypeNames = {
    {"interface", MON_INTERFACE}, {"advisor", MON_ADVISOR}, {"alarm", MON_ALARM},
    {"operation", MON_OPERATION}, {"tunnel", MON_TUNNEL},   {"nhrp", MON_NHRP},
    {"bgp", MON_BGP},
};

namespace {

const char* const defaultConfigFile = "/etc/kyt-client_config";

// Replaced as a whole by init() and reinit(), so a reference obtained from getInstance() must not
// be held across a reload.
std::unique_ptr<GlobalSettings> instance;
std::vector<std::string> savedArgs;

} // namespace

// The option descriptions store the addresses of this object's members, so the object must stay
// where it was built; build() therefore creates it on the heap and hands over only the pointer.
GlobalSettings::GlobalSettings()
    : configFile_(defaultConfigFile), cmdlineOptions_("Options only available on cmd-line"),
      commonOptions_("Options available on cmd-line and in config-file"), allOptions_("Options")
{
    cmdlineOptions_.add_options()
        ("help,h", "produce help message")
        ("config-file,c", po::value<std::string>(&configFile_)->default_value(defaultConfigFile),
         "optional config file")
        ("show-client-creds,s", "show client ssl security credentials (if available)");
    // These options are also the only ones the config file may contain; one from the group above
    // makes parsing the file fail.
    commonOptions_.add_options()
        ("role,r", po::value<std::string>(&role_), "role (possible values: 'ap', 'router')")
        ("url,u", po::value<std::string>(&url_), "URL of KYT server to connect to")
        ("serial-number", po::value<std::string>(&serialNumber_), "Serial number of this system")
        ("base-mac", po::value<std::string>(&baseMac_), "Base MAC-address of this system")
        ("log-verbosity", po::value<int>(&logVerbosity_)->default_value(3),
         "Verbosity of log (stderr) output (0...7). Effect corresponds to using syslog macro "
         "LOG_UPTO(log-verbosity); see syslog(3) man-page")
        ("server-auth", po::value<bool>(&serverAuth_)->default_value(true),
         "enable/disable SSL server authentication")
        ("poll-interval", po::value<long>(&pollInterval_)->default_value(30),
         "interval in seconds for polling server with HTTP requests")
        ("mark", po::value<long>(&mark_)->default_value(-1), "Chosen number to mark kyt traffic")
        ("vrf-mark", po::value<long>(&vrfMark_)->default_value(-1), "Chosen vrf to mark kyt traffic")
        ("bind-to-local-interface", po::value<std::string>(&bindToLocalInterface_),
         "bind REST API client to specific network interface (e.g. \"eth0\")")
        ("bind-to-local-address", po::value<std::string>(&bindToLocalAddress_),
         "bind REST API client to specific local ip address")
        ("remote-tcp-cfgd", po::value<std::string>(&remoteTcpCfgd_),
         "IP address (+ Port) of tolmar config daemon (for debugging only, connecting to remote "
         "cfgd via TCP instead of default Unix Domain Socket); if port not mentioned, default "
         "target port is used; expected format: IPADDRESS[:PORT] (e.g. 192.168.0.1:5555)")
        ("monitor", po::value<std::vector<std::string>>()->multitoken(),
         "monitor element in system. Expected format: type;name;tag");
    // Has to come before commonOptions_ is added to allOptions_, which takes in the options
    // present at that moment.
    credentials_.addOptions(commonOptions_);
    allOptions_.add(cmdlineOptions_).add(commonOptions_);
}

GlobalSettings::~GlobalSettings() = default;

// The command line comes first because it may name the config file. Help exits before the file is
// read, so a broken file cannot prevent it. Showing the credentials comes after the file, which
// can supply their options, but before checkSemantics(), so it works without a url or role.
std::unique_ptr<GlobalSettings> GlobalSettings::build(const std::vector<std::string>& args)
{
    std::unique_ptr<GlobalSettings> s(new GlobalSettings());
    // The pointers refer into args, which must outlive the parsing. The closing null follows the
    // argv convention and is not counted in the size passed on; the first entry is the program
    // name, which the parser skips.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    s->parseCmdline(static_cast<int>(args.size()), argv.data());
    if (s->vm_.count("help")) {
        s->showHelp();
        std::exit(0);
    }
    s->parseConfigFile();
    if (s->vm_.count("show-client-creds")) {
        // Without the prefix and at full verbosity, the output reads as plain text whatever
        // log-verbosity was configured.
        Logger::getInstance().setPrintPrefix(false);
        Logger::getInstance().setLogVerbosity(7);
        s->credentials_.show();
        std::exit(0);
    }
    s->checkSemantics();
    return s;
}

void GlobalSettings::showHelp() const
{
    Logger::getInstance().setPrintPrefix(false);
    Logger::getInstance().setLogVerbosity(7);
    std::ostringstream text;
    text << allOptions_;
    Logger::logLines(0, text.str());
}

void GlobalSettings::init(int argc, char** argv)
{
    // Copied so that reinit() can repeat the same command line over a config file that has changed
    // since.
    savedArgs.assign(argv, argv + argc);
    instance = build(savedArgs);
}

bool GlobalSettings::reinit()
{
    // The logger is shared state outside the settings object, and checkSemantics() sets its
    // verbosity before its last check can throw. Mask and prefix are therefore saved here and put
    // back on failure.
    Logger& logger = Logger::getInstance();
    const int mask = logger.getLogMask();
    const bool prefix = logger.getPrintPrefix();
    try {
        // The assignment happens only after build() has returned, so a throwing build leaves the
        // previous settings in use.
        instance = build(savedArgs);
        return true;
    } catch (const std::exception& e) {
        logger.setLogMask(static_cast<unsigned>(mask));
        logger.setPrintPrefix(prefix);
        Logger::log(3, std::string("GlobalSettings::reinit(): reload failed, keeping previous settings: ")
                           + e.what());
        return false;
    }
}

GlobalSettings& GlobalSettings::getInstance()
{
    if (!instance)
        throw std::runtime_error("GlobalSettings::getInstance(): you need to call GlobalSettings::init() first!");
    return *instance;
}

std::string GlobalSettings::getConfigFile() { return getInstance().configFile_; }
std::string GlobalSettings::getRole() { return getInstance().role_; }
std::string GlobalSettings::getRoleName() { return getInstance().roleName_; }
std::string GlobalSettings::getUrl() { return getInstance().url_; }
std::string GlobalSettings::getSerialNumber() { return getInstance().serialNumber_; }
std::string GlobalSettings::getBaseMac() { return getInstance().baseMac_; }
bool GlobalSettings::getServerAuth() { return getInstance().serverAuth_; }
ClientCredentials GlobalSettings::getClientCredentials() { return getInstance().credentials_; }
long GlobalSettings::getPollInterval() { return getInstance().pollInterval_; }
long GlobalSettings::getMark() { return getInstance().mark_; }
long GlobalSettings::getVrfMark() { return getInstance().vrfMark_; }
int GlobalSettings::getLogVerbosity() { return getInstance().logVerbosity_; }
std::string GlobalSettings::getBindToLocalInterface() { return getInstance().bindToLocalInterface_; }
std::string GlobalSettings::getBindToLocalAddress() { return getInstance().bindToLocalAddress_; }
// The option has no default, so an empty string stands for "not given".
bool GlobalSettings::hasRemoteTcpCfgd() { return !getInstance().remoteTcpCfgd_.empty(); }
std::string GlobalSettings::getRemoteTcpCfgd() { return getInstance().remoteTcpCfgd_; }
po::variables_map GlobalSettings::getVariablesMap() { return getInstance().vm_; }

std::vector<MonitorElement> GlobalSettings::getMonitors(monType type)
{
    // The list is returned by value, so callers may keep it across a reload. A type out of range
    // gives an empty list instead of indexing past the array.
    const auto& all = getInstance().monitors_;
    if (type < 0 || type >= MON_TYPE_COUNT)
        return {};
    return all[static_cast<std::size_t>(type)];
}

void GlobalSettings::parseEnvironment()
{
    throw std::runtime_error("GlobalSettings::parseEnvironment(): not yet implemented");
}

void GlobalSettings::parseCmdline(int argc, char** argv)
{
    try {
        // store() only fills vm_; notify() then writes the values, defaults included, into the
        // bound members. configFile_ is therefore set by the time parseConfigFile() opens it.
        po::store(po::command_line_parser(argc, argv).options(allOptions_).positional(positional_).run(), vm_);
        po::notify(vm_);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("GlobalSettings::parseCmdline(): ") + e.what());
    }
}

void GlobalSettings::parseConfigFile()
{
    try {
        std::ifstream in(configFile_);
        if (!in.is_open()) {
            // A missing file is accepted only when the path is the built-in default; a path given
            // on the command line must exist.
            if (!vm_["config-file"].defaulted())
                throw std::runtime_error("GlobalSettings::parseConfigFile(): config file not found");
            return;
        }
        // A value already stored from the command line wins over the file, while a mere default
        // gives way. With poll-interval=60 in the file, the result is 60, but 10 if the command
        // line says 10.
        po::store(po::parse_config_file(in, commonOptions_), vm_);
        po::notify(vm_);
        parseMonitors();
    } catch (const std::exception& e) {
        throw std::runtime_error("GlobalSettings::parseConfigFile(): config-file (" + configFile_ + ") "
                                 + e.what());
    }
}

void GlobalSettings::parseMonitors()
{
    if (!vm_.count("monitor"))
        return;
    // "bgp;peer1;core" adds the name peer1 with the tag core to the MON_BGP list. Entries without
    // exactly three fields or with an unknown type are skipped without a message. The lists start
    // empty in each new object, so a reload does not add entries twice.
    for (const auto& value : vm_["monitor"].as<std::vector<std::string>>()) {
        const auto fields = splitDroppingEmpty(value, ';');
        if (fields.size() != 3)
            continue;
        const auto kind = monTypeNames.find(fields[0]);
        if (kind == monTypeNames.end())
            continue;
        monitors_[static_cast<std::size_t>(kind->second)].push_back({fields[0], fields[1], fields[2]});
    }
}

void GlobalSettings::checkSemantics()
{
    const std::string me = "GlobalSettings::checkSemantics(): ";
    // count() can tell whether url, role, serial-number and base-mac were given because none of
    // them has a default; an option with one would be counted in any case.
    if (!vm_.count("url"))
        throw std::runtime_error(me + "missing mandatory argument 'url'");
    if (!vm_.count("role"))
        throw std::runtime_error(me + "missing mandatory argument 'role=[ap|router]'");
    // The comparison is exact and case-sensitive, so "AP" is rejected. roleName_ is derived here
    // and cannot be set by an option.
    if (role_ == "ap")
        roleName_ = "ACCESS_POINT";
    else if (role_ == "router")
        roleName_ = "ROUTER";
    else
        throw std::runtime_error(me + "argument 'role' invalid value");
    // Transfers time out after half the interval, and libcurl takes a
    // time-out of 0 as no limit at all.
    if (pollInterval_ < 2)
        throw std::runtime_error(me + "argument 'poll-interval' invalid value");
    if (!vm_.count("serial-number"))
        throw std::runtime_error(me + "missing mandatory argument 'serial-number'");
    if (!vm_.count("base-mac"))
        throw std::runtime_error(me + "missing mandatory argument 'base-mac'");

    // Set before the lines below, so the new verbosity already decides whether these level 6
    // messages appear; with the default of 3 they do not.
    Logger::getInstance().setLogVerbosity(static_cast<unsigned>(logVerbosity_));

    Logger::log(6, "server url: " + url_);
    Logger::log(6, "role of client: " + role_);
    Logger::log(6, "serial number: " + serialNumber_);
    Logger::log(6, "base mac: " + baseMac_);
    Logger::log(6, std::string("server authentication: ") + (serverAuth_ ? "on" : "off"));
    Logger::log(6, "poll interval: " + std::to_string(pollInterval_) + "s");
    Logger::log(6, "log-verbosity: " + std::to_string(logVerbosity_));
    // Presence in vm_ is tested, so it does not matter which source gave the value: an interface
    // from the command line and an address from the file still exclude each other.
    const bool haveInterface = vm_.count("bind-to-local-interface") > 0;
    const bool haveAddress = vm_.count("bind-to-local-address") > 0;
    if (haveInterface)
        Logger::log(6, "bind to local interface: " + bindToLocalInterface_);
    if (haveAddress)
        Logger::log(6, "bind to local address: " + bindToLocalAddress_);
    if (haveInterface && haveAddress)
        throw std::runtime_error(me + "cannot use arguments 'bind-to-local-interface' and "
                                      "'bind-to-local-address' simultaneously");
    if (vm_.count("remote-tcp-cfgd"))
        Logger::log(6, "connect to cfgd via tcp: " + remoteTcpCfgd_);
    // Goes through the types in alphabetical order of their names, as std::map sorts them; the
    // index restarts at 0 for each type.
    for (const auto& [name, kind] : monTypeNames) {
        const auto& list = monitors_[static_cast<std::size_t>(kind)];
        for (std::size_t i = 0; i < list.size(); ++i)
            Logger::log(6, "index: " + std::to_string(i) + " monitor: " + name + " " + list[i].name + " tag "
                               + list[i].tag + "\n");
    }
}

} // namespace kyt
