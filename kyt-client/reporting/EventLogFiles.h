// The platform's advisor and alarm log files ("/tmp/advisor_kyt.log*",
// "/tmp/alarm_kyt.log*"): lines "name;status;time" that the platform appends
// and the event report reads, then empties once the server has its records.
//
// They lie in a directory every user may write to, so a file is read and
// emptied only when it is the platform's: opened without following a
// symbolic link, a regular file with a single link, owned by root or by the
// client's own user. Emptying removes only what was read: records appended
// since stay in the file.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kyt {

// One logged record of an advisor or alarm: its status text ("true" when the
// condition is raised) and its time in seconds since 1970, as written.
struct EventLogRecord {
    std::string status;
    std::string time;
};

// What was read of one log file: which file it was and how many bytes.
struct EventLogFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t length = 0;
};

// The paths that match pattern, in sorted order; none when nothing matches.
std::vector<std::string> matchEventLogs(const std::string& pattern);

// Most of a log file one report reads. A report the server refuses keeps the
// files, which lie in RAM, so without a bound they and every later report
// would grow for as long as the server refuses.
constexpr std::size_t maxEventLogRead = 256 * 1024;

// Reads the file at path into text and says in read what was read: all of
// it, or when it holds more than limit bytes, the records that end within
// the first limit bytes (with a level-4 line; the rest stays for later
// reports). A first record longer than limit is read as those bytes. False
// for a file that cannot be opened (silently) or that is not the platform's
// (with a level-4 line).
bool readEventLog(const std::string& path, std::string& text, EventLogFile& read,
                  std::size_t limit = maxEventLogRead);

// Removes the first read.length bytes of the file, keeping what was appended
// since; a level-7 line says so. A file that is no longer the one read, or
// no longer the platform's, or shorter than what was read (someone else
// emptied it), is left as it is with a level-4 line, and so is one whose
// emptying fails.
void emptyEventLog(const EventLogFile& read);

} // namespace kyt
