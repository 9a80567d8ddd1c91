/*
 * Fetches a configuration by its id with a GET request and turns the reply into set commands. The
 * base class reads the reply and takes the configuration text out of it; an onResponse calls
 * parseConfigurationResult first and goes on to configurationText only if that returned true. The
 * router variant reads plain "set" lines, the access-point variant an XML document, and the
 * factory chooses between them by role.
 */
#include "RestAPI_GetConfiguration.h"

#include "ConfigText.h"
#include "Helpers.h"
#include "PathSegment.h"
#include "RestAPI_GetAPConfiguration.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace kyt {

RestAPI_GetConfiguration::RestAPI_GetConfiguration(const std::string& configId)
    : RestAPIAction("/api/configuration/" + pathSegment(configId) + "/", GET), configId(configId)
{
}

RestAPI_GetConfiguration::~RestAPI_GetConfiguration() = default;

void RestAPI_GetConfiguration::buildRequest()
{
}

std::string RestAPI_GetConfiguration::startedText()
{
    return RestAPIAction::startedText() + " (" + configId + ")";
}

bool RestAPI_GetConfiguration::parseConfigurationResult()
{
    // Any other reply that cannot be read leaves as XmlReplyError: perform()
    // fails the fetch, as for a refusal.
    try {
        return parseResult();
    } catch (const XmlReplyOverLimitsError& e) {
        throw ConfigParseError(e.what());
    }
}

std::string RestAPI_GetConfiguration::configurationText(const std::string& errorPrefix) const
{
    try {
        // An element that is present but empty gives an empty string; only a missing one throws.
        return reply.get_child("result.data.configuration.configuration").data();
    } catch (const boost::property_tree::ptree_error& e) {
        throw ConfigParseError(errorPrefix + e.what());
    }
}

// Counts the set commands only, not the paths to be deleted.
std::string RestAPI_GetConfiguration::finishedText()
{
    return RestAPIAction::finishedText() + " (" + std::to_string(setCommands.size())
           + " lines of configuration received)";
}

RestAPI_GetRouterConfiguration::RestAPI_GetRouterConfiguration(const std::string& configId)
    : RestAPI_GetConfiguration(configId)
{
}

RestAPI_GetRouterConfiguration::~RestAPI_GetRouterConfiguration() = default;

// Keeps what follows "set": "set system name x" becomes "system name x". One invalid line throws
// and discards the commands gathered so far, so a text is taken whole or not at all.
RestAPI_GetConfiguration::PathList RestAPI_GetRouterConfiguration::parseCommands(const std::string& text)
{
    PathList commands;
    std::string::size_type start = 0;
    // A text ending in a newline brings start to text.size(); that last pass sees an empty line,
    // skips it and breaks.
    while (start <= text.size()) {
        const auto nl = text.find('\n', start);
        const std::string line =
            trimSpace(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (!line.empty() && line[0] != '#') {
            const auto blank = line.find(' ');
            const std::string rest = blank == std::string::npos ? std::string() : trimSpace(line.substr(blank + 1));
            if (blank == std::string::npos || line.compare(0, blank, "set") != 0 || rest.empty())
                throw ConfigParseError("invalid command-line received ('" + line + "')");
            commands.push_back(rest);
        }
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return commands;
}

bool RestAPI_GetRouterConfiguration::onResponse()
{
    if (!parseConfigurationResult())
        return false;
    // Assigned only once parsing has succeeded, so a throw leaves setCommands unchanged.
    setCommands = parseCommands(configurationText("parsing Arix config, "));
    return true;
}

// Roles must match exactly, and an unknown one throws, so the result is never null.
boost::shared_ptr<RestAPI_GetConfiguration> RestAPI_GetConfigurationFactory(const std::string& role,
                                                                            const std::string& configId)
{
    if (role == "ap")
        return boost::make_shared<RestAPI_GetAPConfiguration>(configId);
    if (role == "router")
        return boost::make_shared<RestAPI_GetRouterConfiguration>(configId);
    throw std::runtime_error("RestAPI_GetConfigurationFactory: Unknown role \"" + role + "\"");
}

} // namespace kyt
