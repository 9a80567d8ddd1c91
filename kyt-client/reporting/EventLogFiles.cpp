#include "EventLogFiles.h"

#include "Logger.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kyt {

namespace {

// Closes its descriptor at the end of the scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void refuse(const std::string& path, const std::string& why)
{
    Logger::log(4, escapeControl("Leaving log file " + path + " alone: " + why));
}

// Opens path without following a symbolic link and without blocking on a
// FIFO planted under the name; -1 with errno set on failure.
int openLog(const std::string& path, int mode)
{
    return ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Why the open file is not one the client may read and empty, or empty.
std::string notPlatformLog(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) + " links";
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "owned by user " + std::to_string(st.st_uid);
    return std::string();
}

// Reads from offset to the end of the file, or until out holds more than
// limit bytes; false on a read error.
bool readFrom(int fd, off_t offset, std::string& out, std::size_t limit = std::string::npos)
{
    char buf[4096];
    while (out.size() <= limit) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::vector<std::string> matchEventLogs(const std::string& pattern)
{
    std::vector<std::string> paths;
    glob_t found{};
    // glob sorts its result unless told not to.
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
    return paths;
}

bool readEventLog(const std::string& path, std::string& text, EventLogFile& read, std::size_t limit)
{
    Fd fd(openLog(path, O_RDONLY));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            refuse(path, "a symbolic link");
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return false;
    const std::string why = notPlatformLog(st);
    if (!why.empty()) {
        refuse(path, why);
        return false;
    }
    text.clear();
    if (!readFrom(fd.get(), 0, text, limit))
        return false;
    if (text.size() > limit) {
        // Whole records only; the rest waits for the next report.
        text.resize(limit);
        const auto end = text.rfind('\n');
        if (end != std::string::npos)
            text.resize(end + 1);
        Logger::log(4, escapeControl("Log file " + path + " holds more than " + std::to_string(limit)
                                     + " bytes: reading its first " + std::to_string(text.size())
                                     + ", the rest is left for later reports"));
    }
    read.path = path;
    read.device = st.st_dev;
    read.inode = st.st_ino;
    read.length = static_cast<off_t>(text.size());
    return true;
}

void emptyEventLog(const EventLogFile& read)
{
    Fd fd(openLog(read.path, O_RDWR));
    if (fd.get() < 0) {
        refuse(read.path, std::string("cannot open it to empty it: ") + std::strerror(errno));
        return;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        refuse(read.path, std::string("cannot examine it: ") + std::strerror(errno));
        return;
    }
    std::string why = notPlatformLog(st);
    if (why.empty() && (st.st_dev != read.device || st.st_ino != read.inode))
        why = "replaced since it was read";
    if (why.empty() && st.st_size < read.length)
        why = "shorter than what was read";
    if (!why.empty()) {
        refuse(read.path, why);
        return;
    }
    // The platform appends while the client runs: keep what came after the
    // part that was read. A record appended between this read and the
    // truncation is lost; nothing is locked.
    std::string appended;
    if (!readFrom(fd.get(), read.length, appended) || ::ftruncate(fd.get(), 0) != 0
        || !writeAll(fd.get(), appended)) {
        refuse(read.path, std::string("emptying failed: ") + std::strerror(errno));
        return;
    }
    Logger::log(7, escapeControl("emptied log file " + read.path + " (" + std::to_string(appended.size())
                                 + " bytes appended since it was read kept)"));
}

} // namespace kyt
