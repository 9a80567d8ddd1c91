// Reports the progress of a server task (remote action) to the server.
#pragma once

#include "RestAPIAction.h"

#include <cstdint>
#include <string>

namespace kyt {

class RestAPI_SendRemoteActionStatus : public RestAPIAction {
public:
    // state: a RemoteActionState number; percentage 0 to 100. Invalid values
    // throw std::runtime_error out of perform(), before anything is sent.
    RestAPI_SendRemoteActionStatus(int state, unsigned percentage, const std::string& info,
                                   const std::string& extraInfo);
    ~RestAPI_SendRemoteActionStatus() override;

    std::string stateName() const;

protected:
    void buildRequest() override;
    std::string startedText() override;

private:
    int state_;
    uint32_t percentage_;
    std::string info_;
    std::string extraInfo_;
};

} // namespace kyt
