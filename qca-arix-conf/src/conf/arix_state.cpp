/* The program's state directory: made root's alone when missing, its
 * files read only when they are regular files of this program and replaced
 * whole, whatever stood at their names. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_state.h"

// Callers get a directory descriptor first and pass it to the other calls, which resolve names
// against it with the *at functions, so a later change of the directory's path cannot redirect
// them. Reading takes two steps, an open that checks the file and a loop that fills the buffer.
// Writing goes through a temporary file in the same directory and a rename, with remove_tree
// called in only when a directory blocks that rename.
#define STATE_NAME_LEN 64

int arix_state_dir_open(void)
{
    struct stat st;

    if (mkdir(ACFG_STATE_DIR, 0700) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "Cannot create directory '%s': %m", ACFG_STATE_DIR);
        return -1;
    }
    // EEXIST above does not say what exists; O_DIRECTORY and O_NOFOLLOW make this open fail for a
    // file or a link.
    int fd = open(ACFG_STATE_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        /* Not a directory at the name: it goes, a directory comes. */
        syslog(LOG_INFO, "Replacing '%s', not a directory", ACFG_STATE_DIR);
        if (unlink(ACFG_STATE_DIR) == 0 && mkdir(ACFG_STATE_DIR, 0700) == 0)
            fd = open(ACFG_STATE_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        syslog(LOG_ERR, "Cannot open directory '%s': %m", ACFG_STATE_DIR);
        return -1;
    }
    // Checked on the descriptor, so the result holds for the directory actually opened. Mode 0755,
    // for example, leaves 055 under the mask and is tightened to 0700.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
        ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
        syslog(LOG_ERR, "Directory '%s' is not this program's", ACFG_STATE_DIR);
        close(fd);
        return -1;
    }
    return fd;
}

int arix_state_file_open(int dir, const char *name, struct stat *st)
{
    int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0) {
        if (errno != ENOENT)
            errno = EPERM;
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid()) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// End of file and a read error both end the loop early, so a caller sees them only as a count
// below size.
size_t arix_state_read_all(int fd, void *data, size_t size)
{
    size_t got = 0;

    while (got < size) {
        ssize_t n = read(fd, (char *)data + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    return got;
}

/* Removes the directory tree at name under dir without following links;
 * depth bounds the recursion.  0 or -1. */
static int remove_tree(int dir, const char *name, int depth)
{
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT)
        return 0;
    // A directory met at depth 0 fails: starting from 8, eight nested levels can go, a ninth
    // cannot.
    if ((errno != EISDIR && errno != EPERM) || depth == 0)
        return -1;
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    int ok = 0;
    for (struct dirent *e; ok == 0 && (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            ok = remove_tree(fd, e->d_name, depth - 1);
    // Also closes fd, which the stream owns since fdopendir; the recursion above still needed it.
    closedir(d);
    return ok == 0 ? unlinkat(dir, name, AT_REMOVEDIR) : -1;
}

int arix_state_file_replace(int dir, const char *name, const void *data, size_t size, const char *shown)
{
    // Fits a 63-byte name, two dots, a 20-character pid and the terminator: 86 of 88 bytes.
    char tmp[STATE_NAME_LEN + 24];
    size_t done = 0;

    snprintf(tmp, sizeof(tmp), ".%s.%ld", name, (long)getpid());
    // A leftover under the same pid would make O_EXCL fail.
    unlinkat(dir, tmp, 0);
    int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        syslog(LOG_ERR, "Cannot write '%s'", shown);
        return 0;
    }
    while (done < size) {
        ssize_t n = write(fd, (const char *)data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    int ok = done == size && fchmod(fd, 0600) == 0;
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dir, tmp, dir, name) != 0) {
        ok = (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && remove_tree(dir, name, 8) == 0 &&
             renameat(dir, tmp, dir, name) == 0;
    }
    if (!ok) {
        syslog(LOG_ERR, "Cannot write '%s'", shown);
        unlinkat(dir, tmp, 0);
        return 0;
    }
    return 1;
}

