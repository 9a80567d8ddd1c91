// Sends the device's running configuration to the server's "system" copy:
// POST "/api/configuration/system/", text/plain, one set command per line,
// and "Rollback_Done = TRUE" when a rollback happened since the last
// accepted report.
#pragma once

#include "RestAPIAction.h"

#include <string>

namespace kyt {

class RestAPI_UpdateConfiguration : public RestAPIAction {
public:
    explicit RestAPI_UpdateConfiguration(bool rollbackDone);
    ~RestAPI_UpdateConfiguration() override;

protected:
    // Reads the running configuration from the process-wide wrapper; its
    // failure leaves perform() as OstrelWrapperException.
    void buildRequest() override;

private:
    std::string configText_;
    bool rollbackDone_;
};

} // namespace kyt
