// The outcome of a configuration load, posted to
// "/api/configuration/result/<id>/". Its failure is only perform()
// returning false; the caller decides (a load commits only after an
// accepted OK).
#pragma once

#include "RestAPIAction.h"

#include <string>

namespace kyt {

enum class ConfigResultStatus : int {
    OK = 0,               // applied and committed, empty message
    OK_UNCHANGED = 1,     // nothing to change ("SAME_CONFIG_UNCHANGE")
    WARNING = 2,          // not sent by the client
    ERROR = 3,            // load failed or cancelled
};

class RestAPI_SendConfigurationResult : public RestAPIAction {
public:
    // status: a ConfigResultStatus number; another value throws
    // std::runtime_error out of perform(), before anything is sent.
    RestAPI_SendConfigurationResult(int status, const std::string& configId, const std::string& message);
    ~RestAPI_SendConfigurationResult() override;

    std::string statusWord() const;
    std::string resultWord() const;

protected:
    void buildRequest() override;
    std::string startedText() override;

private:
    int status_;
    std::string configId_;
    std::string message_;
};

} // namespace kyt
