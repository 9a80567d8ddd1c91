/* Files the library reads and writes in directories others may reach
 * (/etc, /tmp): never through a link, whole files replaced by a renamed
 * temporary, only regular files of this process's user read or appended. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acfg_priv.h"

static int write_all(int fd, const void *data, size_t len)
{
    size_t done = 0;

    while (done < len) {
        ssize_t n = write(fd, (const char *)data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

int acfg_file_replace(const char *path, const void *data, size_t len, mode_t mode)
{
    char tmp[256];
    int n = snprintf(tmp, sizeof(tmp), "%s.XXXXXX", path);

    if (n < 0 || (size_t)n >= sizeof(tmp))
        return -1;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return -1;
    int ok = write_all(fd, data, len) == 0 && fchmod(fd, mode) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        int err = errno;
        unlink(tmp);
        errno = err;
        return -1;
    }
    return 0;
}

/* An open descriptor of a regular file of ours, else -1 (closed). */
static int ours(int fd)
{
    struct stat st;

    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int acfg_file_append(const char *path, const char *text, size_t len)
{
    int fd = ours(open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));

    if (fd < 0)
        return -1;
    int ok = write_all(fd, text, len) == 0;
    return close(fd) == 0 && ok ? 0 : -1;
}

ssize_t acfg_file_read(const char *path, void *buf, size_t size)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    size_t got = 0;

    if (fd < 0)
        return errno == ENOENT ? -2 : -1;
    fd = ours(fd);
    if (fd < 0)
        return -1;
    while (got < size) {
        ssize_t n = read(fd, (char *)buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    /* A longer file is not the image asked for either. */
    char extra;
    if (got == size && read(fd, &extra, 1) > 0)
        got = size + 1;
    close(fd);
    return (ssize_t)got;
}
