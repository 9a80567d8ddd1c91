// The one failure type of kyt-client's configuration-daemon requests.
#pragma once

#include <stdexcept>
#include <string>

namespace kyt {

class OstrelWrapperException : public std::runtime_error {
public:
    // signature: the call ("getMonTree(\"system\")"); it is stored behind
    // "OstrelWrapper::". details: the daemon's result map as text, or empty.
    // code: the number of failures the daemon reported, else 0.
    OstrelWrapperException(const std::string& message, const std::string& signature, const std::string& details,
                           int code);
    ~OstrelWrapperException() override;

    // function + ": " + what(), or what() alone without a function.
    std::string getFullMessage() const;
    int getCode() const;
    const std::string& getFunction() const;
    const std::string& getDetails() const;

private:
    int code_;
    std::string function_;
    std::string details_;
};

} // namespace kyt
