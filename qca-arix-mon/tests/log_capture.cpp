/*
 * Stands in for the C library's syslog entry points: the variants pass their arguments as a
 * va_list to capture(), which appends the formatted line to one process-wide list. The query
 * helpers scan that list from its start, so old lines keep matching until clearLogs() empties it.
 */
#include "log_capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

std::vector<LogLine> &capturedLogs()
{
    static std::vector<LogLine> lines;
    return lines;
}

void clearLogs()
{
    capturedLogs().clear();
}

bool logged(const std::string &text, int level)
{
    for (const LogLine &line : capturedLogs())
        if (line.text == text && (level < 0 || line.level == level))
            return true;
    return false;
}

bool loggedContaining(const std::string &fragment)
{
    for (const LogLine &line : capturedLogs())
        if (line.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

static void capture(int priority, const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    // The facility bits are dropped so that level compares with a plain LOG_ERR; text longer than
    // 1023 bytes arrives cut.
    capturedLogs().push_back({ LOG_PRI(priority), text });
}

extern "C" void vsyslog(int priority, const char *format, va_list args)
{
    capture(priority, format, args);
}

extern "C" void syslog(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

extern "C" void __syslog_chk(int priority, int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    capture(priority, format, args);
    va_end(args);
}

// What an optimised build with fortified calls links vsyslog() to.
extern "C" void __vsyslog_chk(int priority, int, const char *format, va_list args)
{
    capture(priority, format, args);
}
