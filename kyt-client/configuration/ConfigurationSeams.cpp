#include "ConfigurationSeams.h"

#include "ConfigText.h"
#include "Logger.h"

namespace kyt {

RestAPI_GetAPConfiguration::RestAPI_GetAPConfiguration(const std::string& configId)
    : RestAPI_GetConfiguration(configId)
{
}

RestAPI_GetAPConfiguration::~RestAPI_GetAPConfiguration() = default;

bool RestAPI_GetAPConfiguration::onResponse()
{
    if (!parseResult())
        return false;
    Logger::log(6, "not yet built: RestAPI_GetAPConfiguration maps no access-point profile");
    if (configId == "system")
        return true;
    throw ConfigParseError("access-point profile mapping is not built yet");
}

} // namespace kyt
