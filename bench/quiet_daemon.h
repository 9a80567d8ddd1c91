// The stand-in configuration daemon started for a benchmark: its line per
// request would bury the figures, so its standard error goes nowhere.
#ifndef BENCH_QUIET_DAEMON_H
#define BENCH_QUIET_DAEMON_H

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cfgd_testing.h"

namespace bench {

// args as cfgd_testing::Daemon takes them (for instance a seed file).
inline std::unique_ptr<cfgd_testing::Daemon> quietDaemon(const std::vector<std::string>& args = {})
{
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDERR_FILENO);
    auto daemon = std::make_unique<cfgd_testing::Daemon>(args);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    return daemon;
}

} // namespace bench

#endif
