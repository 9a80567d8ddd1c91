// Runs a platform program and collects its output and exit status.
//
// The program is started from an argument vector, never through a shell, so
// an argument that came from outside (a server-supplied URL) reaches it as
// exactly one unchanged argument. getCommand() gives the command line as a
// shell would have needed it (arguments quoted where necessary), for logs and
// error texts only.
#pragma once

#include <string>
#include <vector>

namespace kyt {

class SystemCommand {
public:
    // argv[0] is looked up in PATH. With mergeStderr the program's standard
    // error goes into the same pipe as its standard output (the "2>&1" of the
    // command line), so script errors end up in getOutput().
    explicit SystemCommand(std::vector<std::string> argv, bool mergeStderr = false);
    ~SystemCommand();

    // getCommand() (and so the log) shows argument index as shown; the
    // program still gets the argument itself. For a URL with credentials.
    void showArgumentAs(std::size_t index, const std::string& shown);

    void setLogOutput(bool on);
    const std::string& getOutput() const;
    const std::string& getCommand() const;
    const std::string& getStatusText() const;
    int getStatus() const;

    // Runs the program to its end. True when it exited with status 0. Only a
    // failure to start it throws std::runtime_error.
    bool execute();

    // Sets the status text from a wait status and returns the same result
    // as execute().
    bool describeStatus(int status);

    // The argument as a POSIX shell would need it written.
    static std::string shellQuote(const std::string& arg);

private:
    void buildCommand();

    std::vector<std::string> argv_;
    std::vector<std::string> shown_; // argv_ as getCommand() shows it
    bool mergeStderr_;
    std::string command_;
    bool logOutput_ = false;
    std::string output_;
    int status_ = 0;
    std::string statusText_;
};

} // namespace kyt
