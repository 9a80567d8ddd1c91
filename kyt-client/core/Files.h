// Whole-file helpers of kyt-client. Failures are std::runtime_error.
#pragma once

#include <string>

namespace kyt {

// Truncates and writes path in place (the event report relies on this for
// log files that other programs keep open).
void writeFile(const std::string& path, const std::string& text);

// Writes a secret: a private temporary file next to path (mode 0600,
// O_EXCL|O_NOFOLLOW), every write checked, fsync, then renamed over path.
// Fails with the same texts as writeFile; a failed write leaves path as it was.
void writePrivateFile(const std::string& path, const std::string& text);

std::string readFile(const std::string& path);

// Whether path can be opened for reading; with log, says so at level 6 or 4.
bool fileExists(const std::string& path, bool log);

// A missing file is only logged; another failure throws.
void deleteFile(const std::string& path);

} // namespace kyt
