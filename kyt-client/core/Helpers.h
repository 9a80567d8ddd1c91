// Small helpers shared across kyt-client: short class names for log lines,
// splitting at a separator, trimming, whole-file reading and writing, and gzip of
// request bodies and their trace.
// Failures are std::runtime_error (gzip: the filter's own exceptions).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace kyt {

// The demangled type name without its namespaces (kyt::RestAPI_GetTime gives
// RestAPI_GetTime).
std::string getClassName(const std::type_info& type);

// The pieces of text between the separators, empty pieces dropped.
std::vector<std::string> splitDroppingEmpty(const std::string& text, char sep);

// White space of the classic locale at both ends removed.
std::string trimSpace(const std::string& text);

// A URL as the log may show it: user information ("admin:pw@") and the
// query and fragment (tokens) each replaced by "********", control
// characters escaped. Text that is no URL is treated alike from its start.
std::string urlForLog(std::string_view url);

// Truncates and writes path in place, so a reader holding the file open
// sees the new text.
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

// One gzip member of all of in, best compression, no name, time stamp 0:
// the same input always gives the same bytes.
void gzipCompress(std::istream& in, std::ostream& out);

// Decompresses a gzip stream; a corrupt or truncated stream throws the
// filter's exception.
void gzipDecompress(std::istream& in, std::ostream& out);

} // namespace kyt
