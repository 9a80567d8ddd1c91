// NOT YET BUILT: the access-point profile mapper.
//
// RestAPI_GetAPConfiguration stands in for the mapper of the access-point
// profile document. It reads the reply envelope and maps nothing: for the
// start-up synchronisation (configuration id "system") it yields an empty
// mapping, so an access-point client still reaches CONNECTED; for a
// configuration load it raises ConfigParseError, which the load answers with
// an ERROR result. When the mapper lands, its class takes this one's place
// and the class goes from here.
#pragma once

#include "RestAPI_GetConfiguration.h"

namespace kyt {

class RestAPI_GetAPConfiguration : public RestAPI_GetConfiguration {
public:
    explicit RestAPI_GetAPConfiguration(const std::string& configId);
    ~RestAPI_GetAPConfiguration() override;

protected:
    bool onResponse() override;
};

} // namespace kyt
