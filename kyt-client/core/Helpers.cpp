/*
 * Collects stateless text, file and gzip routines that the rest of the client calls directly. The
 * text routines build their result from a copy and leave the argument alone. The file routines
 * work on whole files and turn failures into std::runtime_error with the path in the text, and the
 * writers and deleteFile() also report through Logger. writePrivateFile() relies on the local
 * TempFile to remove its temporary file on every early exit.
 */
#include "Helpers.h"

#include "Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

namespace kyt {

std::string getClassName(const std::type_info& type)
{
    const char* mangled = type.name();
    // Some ABIs mark local types with a leading '*'.
    if (*mangled == '*')
        ++mangled;
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, so the deleter has to be free. If demangling
    // fails, the mangled name is used as it is.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    const auto colon = name.rfind(':');
    if (colon != std::string::npos)
        name.erase(0, colon + 1);
    return name;
}

std::vector<std::string> splitDroppingEmpty(const std::string& text, char sep)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    // With "a;;b" and ';' the starts are 0, 2 and 3: "a" is kept, the empty piece at 2 is dropped,
    // "b" is kept, and start 5 ends the loop.
    while (start <= text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string urlForLog(std::string_view url)
{
    static const std::string_view hidden = "********";
    const auto scheme = url.find("://");
    const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t path = std::min(url.find_first_of("/?#", authority), url.size());
    std::string out(url.substr(0, authority));
    // The last '@' before the path counts, so a password that itself holds an '@' is hidden whole.
    const auto at = url.substr(authority, path - authority).rfind('@');
    if (at == std::string_view::npos)
        out += url.substr(authority, path - authority);
    else
        out.append(hidden).append(url.substr(authority + at, path - authority - at));
    const std::size_t rest = std::min(url.find_first_of("?#", path), url.size());
    out += url.substr(path, rest - path);
    if (rest < url.size())
        out.append(1, url[rest]).append(hidden);
    return escapeControl(out);
}

std::string trimSpace(const std::string& text)
{
    // The classic locale keeps the result independent of the global locale.
    const std::locale& classic = std::locale::classic();
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && std::isspace(text[begin], classic))
        ++begin;
    while (end > begin && std::isspace(text[end - 1], classic))
        --end;
    return text.substr(begin, end - begin);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out;
    out.exceptions(std::ofstream::failbit);
    try {
        out.open(path, std::ios::out | std::ios::trunc);
        out << text;
        // Closing flushes the buffer. Done inside the try, a flush that fails is reported instead
        // of being lost in the destructor.
        out.close();
    } catch (const std::exception& e) {
        throw std::runtime_error("error writing to file " + path + ", " + e.what());
    }
    Logger::log(7, "wrote file " + path);
}

namespace {

// Gives "." for "a", "/" for "/a" and "/x" for "/x/a".
std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Owns a temporary file until it has been renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    // Runs on a throw as well. Only a file that open() itself created is unlinked, so a file that
    // already had this name stays.
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_ && created_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int open()
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        created_ = fd_ >= 0;
        return fd_;
    }
    int closeFd()
    {
        const int rc = ::close(fd_);
        // Cleared even when close() failed, so that the destructor does not close the same number
        // a second time.
        fd_ = -1;
        return rc;
    }
    void markRenamed() { renamed_ = true; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool renamed_ = false;
};

[[noreturn]] void throwWriteError(const std::string& path, int err)
{
    throw std::runtime_error("error writing to file " + path + ", " + std::strerror(err));
}

} // namespace

void writePrivateFile(const std::string& path, const std::string& text)
{
    static unsigned counter = 0;
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file must be in the target's directory, since rename() works only within one
    // file system. For "/etc/k/id", process 42 and the first call the name is
    // "/etc/k/.id.tmp.42.1".
    TempFile tmp(directoryOf(path) + "/." + base + ".tmp." + std::to_string(::getpid()) + "."
                 + std::to_string(++counter));
    const int fd = tmp.open();
    if (fd < 0)
        throwWriteError(path, errno);
    // umask may have narrowed the mode further; make it exactly 0600.
    if (::fchmod(fd, 0600) != 0)
        throwWriteError(path, errno);
    const char* p = text.data();
    std::size_t left = text.size();
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal that came before any byte was written is no failure.
            if (errno == EINTR)
                continue;
            throwWriteError(path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave path naming a file
    // without its content.
    if (::fsync(fd) != 0)
        throwWriteError(path, errno);
    if (tmp.closeFd() != 0)
        throwWriteError(path, errno);
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        throwWriteError(path, errno);
    // The temporary name no longer exists, so the destructor has nothing to unlink.
    tmp.markRenamed();
    // Make the rename itself durable.
    const int dfd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so a failure here is not reported.
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    Logger::log(7, "wrote file " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open() || in.bad() || in.fail())
        throw std::runtime_error("cannot open file " + path);
    std::ostringstream content;
    // operator<< on an empty stream buffer sets failbit on the output side
    // only; an empty file is an empty text.
    if (in.peek() != std::ifstream::traits_type::eof())
        content << in.rdbuf();
    // On an empty file peek() sets only eofbit, which passes this check.
    if (in.bad() || (in.fail() && !in.eof()))
        throw std::runtime_error("error reading from file " + path);
    return content.str();
}

bool fileExists(const std::string& path, bool log)
{
    std::ifstream in(path);
    const bool found = in.is_open();
    if (log) {
        if (found)
            Logger::log(6, "found file " + path);
        else
            Logger::log(4, "cannot find or open file " + path);
    }
    return found;
}

void deleteFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) {
            Logger::log(5, "cannot find or open file " + path);
            return;
        }
        throw std::runtime_error("error deleting file " + path + ": " + std::strerror(errno));
    }
    Logger::log(5, "deleted file " + path);
}

namespace io = boost::iostreams;

void gzipCompress(std::istream& in, std::ostream& out)
{
    io::gzip_params params(io::gzip::best_compression, io::gzip::deflated, 15, 8,
                           io::gzip::default_strategy);
    params.file_name.clear();
    params.comment.clear();
    params.mtime = 0;
    io::filtering_istream filter;
    // The compressor has to precede the source, which completes the chain.
    filter.push(io::gzip_compressor(params));
    filter.push(in);
    io::copy(filter, out);
}

void gzipDecompress(std::istream& in, std::ostream& out)
{
    io::filtering_istream filter;
    filter.push(io::gzip_decompressor());
    filter.push(in);
    io::copy(filter, out);
}

} // namespace kyt
