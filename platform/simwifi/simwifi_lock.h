// Inside simwifi: the lock on the state files, held by every request of the
// driver and by the test helpers, so that neither replaces the state in the
// middle of the other's edit.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "simwifi.h"

namespace simwifi_internal {

class Lock {
public:
    Lock()
    {
        mkdir(SIMWIFI_DIR, 0755);
        fd_ = open(SIMWIFI_DIR "/lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~Lock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int fd_;
};

} // namespace simwifi_internal
