/*
 * Starts a program with posix_spawnp, reads its output from a pipe up to end of file and then
 * collects its exit status. Two argument lists run side by side: argv_ goes to the program, shown_
 * only into command_ for display. execute() drops the output of an earlier run first, and
 * describeStatus() turns the wait status into the stored status, its text and the result.
 */
#include "SystemCommand.h"

#include "Helpers.h"
#include "Logger.h"
#include "Signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kyt {

namespace {

// posix_spawn attributes and file actions with one owner each.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

[[noreturn]] void throwStartFailure(const std::string& cls, int err)
{
    throw std::runtime_error(cls + ": popen() failed: " + std::strerror(err));
}

} // namespace

// shown_ is copied from the member argv_, as the parameter has been moved from by then; this
// relies on argv_ being declared before shown_.
SystemCommand::SystemCommand(std::vector<std::string> argv, bool mergeStderr)
    : argv_(std::move(argv)), shown_(argv_), mergeStderr_(mergeStderr)
{
    buildCommand();
}

SystemCommand::~SystemCommand() = default;

void SystemCommand::buildCommand()
{
    command_.clear();
    for (const auto& arg : shown_) {
        // An empty command_ marks the first argument. That holds because shellQuote() never
        // returns an empty string.
        if (!command_.empty())
            command_ += ' ';
        command_ += shellQuote(arg);
    }
    if (mergeStderr_)
        command_ += " 2>&1";
}

// Has to be called before execute(), which logs command_ at its start. An index past the end
// changes nothing.
void SystemCommand::showArgumentAs(std::size_t index, const std::string& shown)
{
    if (index >= shown_.size())
        return;
    shown_[index] = shown;
    buildCommand();
}

void SystemCommand::setLogOutput(bool on)
{
    logOutput_ = on;
}

const std::string& SystemCommand::getOutput() const
{
    return output_;
}

const std::string& SystemCommand::getCommand() const
{
    return command_;
}

const std::string& SystemCommand::getStatusText() const
{
    return statusText_;
}

int SystemCommand::getStatus() const
{
    return status_;
}

std::string SystemCommand::shellQuote(const std::string& arg)
{
    static const char safe[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
    // An empty argument must be quoted, or it would vanish from the command line; it comes out as
    // two single quotes.
    if (!arg.empty() && arg.find_first_not_of(safe) == std::string::npos)
        return arg;
    std::string out = "'";
    for (const char c : arg) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

bool SystemCommand::execute()
{
    const std::string cls = getClassName(typeid(*this));
    Logger::log(6, escapeControl(cls + "::execute(\"" + command_ + "\") started"));
    output_.clear();
    // Without arguments args[0] below would be the null end mark, so there is no program to look
    // up.
    if (argv_.empty())
        throwStartFailure(cls, EINVAL);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of started programs; the copies made by dup2 do not
    // inherit the flag, so the child's output stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwStartFailure(cls, errno);

    // The posix_spawn functions return their error instead of setting errno. err holds the first
    // failure, and the tests for 0 skip the steps after it.
    int err = 0;
    pid_t pid = -1;
    {
        SpawnSetup setup;
        // The child carries out the actions in the order they are added. The dup2 steps come first
        // because the closing of descriptors from 3 up would take the pipe's write end with it.
        err = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
        if (err == 0 && mergeStderr_)
            err = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDERR_FILENO);
        // The child gets none of our descriptors (daemon sessions, transfers).
        if (err == 0)
            err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

        // The control signals are blocked in the main loop and let through
        // only while it waits; the program starts with the mask we were
        // started with, and with SIGPIPE (ignored here) at its default, as
        // from a shell.
        sigset_t mask = *getSavedSignalMask();
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, whereas one with a handler returns to its
        // default by itself, so only SIGPIPE has to be named.
        sigaddset(&defaults, SIGPIPE);
        if (err == 0)
            err = posix_spawnattr_setsigmask(&setup.attr, &mask);
        if (err == 0)
            err = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
        if (err == 0)
            err = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // args points into the strings of argv_, which must stay unchanged until the spawn call
        // returns.
        std::vector<char*> args;
        for (auto& a : argv_)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (err == 0)
            err = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    }
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        throwStartFailure(cls, err);
    }

    FILE* pipe = ::fdopen(fds[0], "r");
    if (pipe == nullptr) {
        // Saved first, since close and waitpid may change errno. The child is already running:
        // closing the read end stops it from blocking on a full pipe, and the wait keeps it from
        // staying a zombie.
        const int e = errno;
        ::close(fds[0]);
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throwStartFailure(cls, e);
    }
    char buf[256];
    // Reading comes before waitpid, or a child that fills the pipe would block while we wait for
    // it. The loop ends only because our write end was closed above. Each read takes at most 255
    // characters, so a 300-character line is logged in two pieces.
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::string chunk(buf);
        output_ += chunk;
        if (logOutput_) {
            if (!chunk.empty() && chunk.back() == '\n')
                chunk.pop_back();
            Logger::log(6, cls + ": " + escapeControl(chunk));
        }
    }
    std::fclose(pipe);

    int status = -1;
    while (::waitpid(pid, &status, 0) < 0) {
        // EINTR only means that a signal handler ran; with any other error the status is lost and
        // -1 stands for that.
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    const bool ok = describeStatus(status);
    Logger::log(6, cls + "::execute() finished(" + statusText_ + ")");
    return ok;
}

bool SystemCommand::describeStatus(int s)
{
    status_ = s;
    // -1 is excluded before the macros look at it, since they are meant for real wait statuses.
    // Exit code 3, for example, arrives as 768 on Linux and gives "exited, status=3" and false.
    if (s != -1 && WIFEXITED(s)) {
        statusText_ = "exited, status=" + std::to_string(WEXITSTATUS(s));
        return WEXITSTATUS(s) == 0;
    }
    if (s != -1 && WIFSIGNALED(s)) {
        statusText_ = "killed by signal " + std::to_string(WTERMSIG(s)) + " '" + strsignal(WTERMSIG(s)) + "'";
        return false;
    }
    if (s != -1 && WIFSTOPPED(s)) {
        statusText_ = "stopped by signal " + std::to_string(WSTOPSIG(s)) + " '" + strsignal(WSTOPSIG(s)) + "'";
        return false;
    }
    // A failed wait ends up here: -1 prints as "ffffffff", which fits the buffer with its end
    // mark.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(s));
    statusText_ = std::string("exited, status=") + hex;
    return false;
}

} // namespace kyt
