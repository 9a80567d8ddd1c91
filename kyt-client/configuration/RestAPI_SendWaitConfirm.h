// Tells the server that the configuration of a task has been committed and
// now waits for its confirmation: POST "/api/configuration/confirm/<task>/".
#pragma once

#include "RestAPIAction.h"

#include <string>

namespace kyt {

class RestAPI_SendWaitConfirm : public RestAPIAction {
public:
    explicit RestAPI_SendWaitConfirm(const std::string& taskId);
    ~RestAPI_SendWaitConfirm() override;

protected:
    void buildRequest() override;

private:
    std::string taskId_;
};

} // namespace kyt
