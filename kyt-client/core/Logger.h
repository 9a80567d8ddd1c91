// Logging of kyt-client: one line per message on standard error, led by the
// journal's priority prefix ("<3>"), filtered by a LOG_UPTO-style mask.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kyt {

class Logger {
public:
    // The instance, created on first use with mask 15 (levels 0 to 3) and
    // the prefix on.
    static Logger& getInstance();

    // Throws std::runtime_error for a mask above 255.
    void setLogMask(unsigned mask);
    // Levels 0 to v; throws std::runtime_error for v above 7.
    void setLogVerbosity(unsigned v);
    void setPrintPrefix(bool on);
    int getLogMask() const;
    bool getPrintPrefix() const;
    bool isEnabled(int level) const;

    // Writes text when level is enabled.
    static void log(int level, const std::string& text);
    // Splits text at its line feeds and writes each piece behind prefix as a
    // message of its own.
    static void logLines(int level, const std::string& prefix, const std::string& text);
    static void logLines(int level, const std::string& text);
    // As logLines, for text that comes from outside the program (server
    // messages, command output): every piece goes through outsideForLog.
    static void logOutsideLines(int level, const std::string& prefix, const std::string& text);

    // Writes text unconditionally (no level check).
    void write(int level, const std::string& text);

private:
    Logger() = default;

    int mask_ = 15;
    bool printPrefix_ = true;
};

// Two lower-case hexadecimal digits per byte, no separators.
std::string toHexString(const char* data, int length);

// Control characters (below 0x20 and 0x7f) replaced by "\xNN".
std::string escapeControl(std::string_view text);

// Outside text as one log line: cut after maxOutsideLogText bytes (never
// inside a UTF-8 character) with "... (N bytes)" telling the whole length,
// then escapeControl, so a peer can neither start a journal line of its own
// nor fill the journal with one huge line at every poll.
constexpr std::size_t maxOutsideLogText = 256;
std::string outsideForLog(std::string_view text);

} // namespace kyt
