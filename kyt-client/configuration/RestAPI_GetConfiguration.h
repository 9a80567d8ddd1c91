// The configuration fetch: GET "/api/configuration/<id>/" and the two lists
// it yields for the configuration daemon, paths to delete and set commands.
// One variant per device role reads the reply document; the factory picks it.
//
// A document that cannot be read throws ConfigParseError out of perform();
// a failed exchange is perform() returning false, also for a reply that is
// no readable result envelope or whose status is not OK: only what an OK
// envelope carries is the server's copy.
#pragma once

#include "RestAPIAction.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace kyt {

class RestAPI_GetConfiguration : public RestAPIAction {
public:
    using PathList = std::vector<std::string>;

    explicit RestAPI_GetConfiguration(const std::string& configId);
    ~RestAPI_GetConfiguration() override;

    // Absent: nothing is deleted. Present: each of these paths that exists
    // is deleted.
    const boost::optional<PathList>& getDeletePaths() const { return deletePaths; }
    // Set commands (path words, a blank, the value) in the order to apply.
    const PathList& getSetCommands() const { return setCommands; }

protected:
    void buildRequest() override;
    bool onResponse() override = 0;
    std::string startedText() override;
    std::string finishedText() override;

    // parseResult() of the reply that carries the document. A reply over
    // the reader's limits (a configuration far larger than any device
    // holds) is a document that cannot be read, ConfigParseError, so the
    // load reports a failed result; any other unreadable reply (not XML, cut
    // short, a refusal without its message) throws XmlReplyError, a failed
    // fetch.
    bool parseConfigurationResult();

    // The reply's configuration text (result.data.configuration.
    // configuration); without it ConfigParseError with errorPrefix and the
    // tree's message.
    std::string configurationText(const std::string& errorPrefix) const;

    std::string configId;
    boost::optional<PathList> deletePaths;
    PathList setCommands;
};

// The router's configuration: command lines "set <path> <value>" in
// result.data.configuration.configuration, applied on top of the working
// configuration (nothing is deleted).
class RestAPI_GetRouterConfiguration : public RestAPI_GetConfiguration {
public:
    explicit RestAPI_GetRouterConfiguration(const std::string& configId);
    ~RestAPI_GetRouterConfiguration() override;

    // The set commands of a configuration text; a line that is not a set
    // command throws ConfigParseError.
    static PathList parseCommands(const std::string& text);

protected:
    bool onResponse() override;
};

// The fetch for role "ap" or "router"; any other role throws
// std::runtime_error. Never an empty pointer.
boost::shared_ptr<RestAPI_GetConfiguration> RestAPI_GetConfigurationFactory(const std::string& role,
                                                                            const std::string& configId);

} // namespace kyt
