#include "Client.h"

#include "ClientGlobalVars.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"

#include <limits>
#include <stdexcept>

namespace kyt {

namespace {

const char* const configControlPath = "system management platform";
const char* const ourService = "kyt";

// Byte counters are 64-bit in the tree; the client keeps their low 32 bits
// (differences are taken modulo 2^32). Missing or non-numeric text throws
// std::invalid_argument, a value beyond 64 bits std::out_of_range.
uint32_t parseCounter(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("stoul");
    unsigned long long value = 0;
    for (const char c : text) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            throw std::out_of_range("stoul");
        value = value * 10 + digit;
    }
    return static_cast<uint32_t>(value & 0xffffffffULL);
}

std::string valueAt(ostrel::TreeNode& node, const std::string& path)
{
    const ostrel::TreeNode* sub = node.getPath(path);
    return sub == nullptr ? std::string() : OstrelWrapper::nodeValue(*sub);
}

} // namespace

Client::Client() : _state(INIT), _backOff(8)
{
    initInterfaceCounters();
    writeServiceValue("state", stateName(_state));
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
    tree.setPath(std::string("kyt ") + name)->addChild(value);
    OstrelWrapper::getInstance()->setMonTree(tree);
}

void Client::writeStatistics()
{
    const ClientStatistics& s = ClientGlobalVars::getStatistics();
    ostrel::TreeNode tree("service");
    ostrel::TreeNode* stats = tree.setPath("kyt stats");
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
    const auto root = OstrelWrapper::getInstance()->getMonTree("system interfaces");
    std::vector<ClientGlobalVars::CounterPair> counters;
    for (const auto& element : interfaces) {
        ostrel::TreeNode* node = nullptr;
        for (auto* child : root->children) {
            if (child->name == element.name) {
                node = child;
                break;
            }
        }
        if (node == nullptr || OstrelWrapper::nodeValue(*node).empty()) {
            counters.emplace_back(0, 0);
            continue;
        }
        const uint32_t tx = parseCounter(valueAt(*node, "stats tx bytes"));
        const uint32_t rx = parseCounter(valueAt(*node, "stats rx bytes"));
        counters.emplace_back(rx, tx);
    }
    ClientGlobalVars::replaceInterfaceCounters(std::move(counters));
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
