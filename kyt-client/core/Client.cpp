/*
 * Publishes the session's state and counters in the monitoring tree, takes the start sample of the
 * interface byte counters, and claims or releases configuration control. Construction samples
 * first and then publishes INIT, and a daemon failure in either step is logged without ending
 * construction. Samples and statistics live in ClientGlobalVars, which must be initialised before
 * a Client is built. Control is a single monitoring node holding the owner's name, so both
 * grabbing and dropping read that node before they change it.
 */
#include "Client.h"

#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "MonitorValues.h"
#include "OstrelWrapper.h"

#include <optional>
#include <stdexcept>

namespace kyt {

namespace {

const char* const configControlPath = "system management platform";
const char* const ourService = "kyt";

} // namespace

Client::Client() : _state(INIT), _backOff(8)
{
    // A daemon that is away (restarted, say) fails the first turns, not the
    // program.
    try {
        // The order matters on failure: if sampling throws, INIT is not published either.
        initInterfaceCounters();
        writeServiceValue("state", stateName(_state));
    } catch (const OstrelWrapperException& e) {
        OstrelWrapper::dropInstance();
        Logger::log(4, escapeControl("Client::Client(): " + e.getFullMessage()));
    }
}

Client::~Client() = default;

std::string Client::stateName(int state)
{
    switch (state) {
    case INIT:
        return "INIT";
    case DISCONNECTED:
        return "DISCONNECTED";
    case AUTH:
        return "AUTH";
    case UPDATE:
        return "UPDATE";
    case CONNECTED:
        return "CONNECTED";
    default:
        return "UNKNOWN";
    }
}

void Client::writeServiceValue(const std::string& name, const std::string& value)
{
    ostrel::TreeNode tree("service");
    // With name "state" and value "INIT" the request carries the path service, kyt, state, INIT.
    tree.setPath(std::string("kyt ") + name)->addChild(value);
    OstrelWrapper::getInstance()->setMonTree(tree);
}

void Client::writeStatistics()
{
    const ClientStatistics& s = ClientGlobalVars::getStatistics();
    ostrel::TreeNode tree("service");
    ostrel::TreeNode* stats = tree.setPath("kyt stats");
    // Paths given to leaf are relative to the "kyt stats" node, so the counters collect in one
    // tree and go out in the single request at the end.
    const auto leaf = [stats](const std::string& path, const std::string& value) {
        stats->setPath(path)->addChild(value);
    };
    leaf("load-conf total", std::to_string(s.loadConfTotal));
    leaf("load-conf fail", std::to_string(s.loadConfFail));
    leaf("purge-sec total", std::to_string(s.purgeSecTotal));
    leaf("purge-sec fail", std::to_string(s.purgeSecFail));
    leaf("confirm total", std::to_string(s.confirmTotal));
    leaf("confirm fail", std::to_string(s.confirmFail));
    leaf("errors reqs-errors", std::to_string(s.reqsErrors));
    leaf("errors auth-errors", std::to_string(s.authErrors));
    leaf("errors reg-errors", std::to_string(s.regErrors));
    leaf("errors last-error", s.lastError);
    leaf("errors last-error-time", std::to_string(static_cast<long long>(s.lastErrorTime)));
    OstrelWrapper::getInstance()->setMonTree(tree);
}

void Client::initInterfaceCounters()
{
    const auto interfaces = GlobalSettings::getMonitors(MON_INTERFACE);
    if (interfaces.empty())
        return;
    const auto root = readReportTree("system interfaces", "sampling (0, 0) for every interface");
    // One pair is added per monitored interface, including those without usable counters, because
    // a pair is later found by its position in the monitor list.
    std::vector<ClientGlobalVars::CounterPair> counters;
    for (const auto& element : interfaces) {
        // An interface that is not there, or whose counter is no number,
        // starts from (0, 0): neither may end the program at every start.
        std::optional<uint64_t> tx;
        std::optional<uint64_t> rx;
        if (root && !optSubVal(*root, ostrel::quoteWord(element.name)).empty()) {
            tx = interfaceCounter(*root, element.name, "tx", "sampling (0, 0)");
            if (tx)
                rx = interfaceCounter(*root, element.name, "rx", "sampling (0, 0)");
        }
        // The pair is stored as (rx, tx) and only as a whole: if tx was read but rx was not, both
        // become 0.
        counters.emplace_back(rx && tx ? *rx : 0, rx && tx ? *tx : 0);
    }
    // The old samples are replaced only here, after reading is done, so an exception while reading
    // leaves them untouched.
    ClientGlobalVars::replaceInterfaceCounters(std::move(counters));
    // The next rate spans from this sample, not from the program's start.
    ClientGlobalVars::setCounterTime(std::time(nullptr));
}

bool Client::canGrabConfigControl()
{
    const std::string owner = OstrelWrapper::getInstance()->optMonVal(configControlPath);
    if (owner.empty())
        return true;
    if (owner == ourService) {
        Logger::log(7, "Accepting redundant can-grab-check for already owned config-control");
        return true;
    }
    Logger::log(7, "Config-control already blocked by other service");
    return false;
}

bool Client::grabConfigControl()
{
    if (!canGrabConfigControl())
        return false;
    try {
        // This writes "kyt" as the value below "system management platform", the same node that
        // configControlPath reads. If "kyt" already owns it, the write is simply repeated.
        OstrelWrapper::getInstance()->setMonPath("system", std::string("management platform ") + ourService);
    } catch (const OstrelWrapperException& e) {
        Logger::log(4, "Could not grab config-control: " + e.getFullMessage());
        return false;
    }
    Logger::log(7, "Grabbed config-control");
    return true;
}

bool Client::dropConfigControl()
{
    const std::string owner = OstrelWrapper::getInstance()->optMonVal(configControlPath);
    // An absent node also lands here, since its owner reads as empty. True therefore means that
    // this service does not hold control, not that a node was deleted.
    if (owner != ourService) {
        Logger::log(7, "Ignoring drop-request for no longer owned config-control");
        return true;
    }
    try {
        OstrelWrapper::getInstance()->delMonitor(configControlPath);
    } catch (const OstrelWrapperException& e) {
        Logger::log(4, "Could not drop config-control: " + e.getFullMessage());
        return false;
    }
    Logger::log(7, "Dropped config-control");
    return true;
}

} // namespace kyt
