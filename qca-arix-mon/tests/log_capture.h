/*
 * Test support: the test programs define syslog() themselves, so every line
 * the daemon's code logs lands in a list the test can inspect.
 */
#ifndef ARIX_TEST_LOG_CAPTURE_H
#define ARIX_TEST_LOG_CAPTURE_H

#include <string>
#include <vector>

struct LogLine {
    int level;
    std::string text;
};

std::vector<LogLine> &capturedLogs();
void clearLogs();
/* Whether a captured line equals text (at level, when level >= 0). */
bool logged(const std::string &text, int level = -1);
/* Whether a captured line contains the fragment. */
bool loggedContaining(const std::string &fragment);

#endif
