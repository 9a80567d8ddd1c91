/*
 * Keeps what is known about a failed daemon request: the message goes into std::runtime_error, and
 * the rest into members that are set once in the constructor and only read afterwards.
 */
#include "OstrelWrapperException.h"

namespace kyt {

OstrelWrapperException::OstrelWrapperException(const std::string& message, const std::string& signature,
                                               const std::string& details, int code)
    : std::runtime_error(message), code_(code), function_("OstrelWrapper::" + signature), details_(details)
{
}

OstrelWrapperException::~OstrelWrapperException() = default;

std::string OstrelWrapperException::getFullMessage() const
{
    if (function_.empty())
        return what();
    // Message "Got NULL" with signature getMonTree("system") reads:
    // OstrelWrapper::getMonTree("system"): Got NULL.
    return function_ + ": " + what();
}

int OstrelWrapperException::getCode() const
{
    return code_;
}

const std::string& OstrelWrapperException::getFunction() const
{
    return function_;
}

const std::string& OstrelWrapperException::getDetails() const
{
    return details_;
}

} // namespace kyt
