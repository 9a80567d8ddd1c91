/*
 * Starts platform programs in a child process, finds a board-data identifier through a symbolic
 * link and a version file, and picks words and numbers out of request text. The program runner
 * blocks its caller and polls the child, so that a deadline can end the wait. The number parser
 * builds on the word parser, which returns the word after a key. The functions keep no state
 * between calls and need no set-up.
 */
#include "arix_utils.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "acfg_os_req.h"
#include "arix_log.h"

#define BOARD_DATA_LINK "/lib/firmware/IPQ4019/hw.1/boardData_arix_%s.bin"
#define BOARD_DATA_VERSION "/lib/firmware/IPQ4019/hw.1/boarddata_files/version"

// The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s it is 1000 - 800 =
// 200 ms.
static long elapsed_ms(const struct timespec *since)
{
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)(now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

static void close_inherited(void)
{
    /* Our own descriptors are close-on-exec, but a library's may not be;
     * the platform program gets only the standard three. */
    struct rlimit lim;
    long max = 1024;

    // Bounds the number of close calls: 1024 stays in force when the limit is unreadable,
    // unlimited or at least 65536.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        lim.rlim_cur < 65536)
        max = (long)lim.rlim_cur;
    for (long fd = 3; fd < max; fd++)
        close((int)fd);
}

int arix_utils_exec(char *const argv[])
{
    struct timespec start;
    int status = 0;
    pid_t pid;

    if (!argv || !argv[0])
        return -1;
    pid = fork();
    if (pid < 0) {
        arix_log(LOG_ERR, "Cannot fork because '%s'", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // An ignored signal stays ignored across execv, and the daemon ignores SIGPIPE, so the
        // program would otherwise inherit that.
        signal(SIGPIPE, SIG_DFL);
        close_inherited();
        execv(argv[0], argv);
        arix_log(LOG_ERR, "Exec failed because '%s' file '%s'", strerror(errno), argv[0]);
        /* Never run the parent's exit handlers or flush its buffers twice. */
        _exit(127);
    }

    /* The loop waits here; a program that hangs must not hang the daemon. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec pause = { 0, 5 * 1000 * 1000 };
        // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and a
        // 5 ms pause.
        pid_t res = waitpid(pid, &status, WNOHANG);

        if (res == pid)
            break;
        if (res < 0 && errno != EINTR) {
            arix_log(LOG_ERR, "Cannot wait for process '%lu' because '%s'", (unsigned long)pid,
                     strerror(errno));
            return -1;
        }
        if (elapsed_ms(&start) >= ARIX_EXEC_DEADLINE * 1000L) {
            // SIGKILL cannot be caught, so the blocking waitpid that follows comes to an end; it
            // also reaps the child, which would otherwise stay as a zombie.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
                ;
            arix_log(LOG_ERR, "Process '%lu' killed after %d seconds", (unsigned long)pid,
                     ARIX_EXEC_DEADLINE);
            return -1;
        }
        nanosleep(&pause, NULL);
    }
    arix_log(LOG_DEBUG, "Process '%lu' returned %d", (unsigned long)pid, status);
    // status is the raw wait status: death by a signal and a non-zero exit code both count as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int arix_utils_get_board_data_id(char *buffer, size_t size, const char *radio)
{
    char link[128], target[129];
    const char *name;
    char *line = NULL;
    size_t line_size = 0;
    ssize_t len;
    FILE *file;
    int res = -1;

    len = snprintf(link, sizeof(link), BOARD_DATA_LINK, radio);
    if (len < 0 || (size_t)len >= sizeof(link)) {
        arix_log(LOG_ERR, "Not enough buffer");
        return -1;
    }
    len = readlink(link, target, sizeof(target) - 1);
    if (len < 0) {
        arix_log(LOG_ERR, "Cannot get symlink of '%s' because '%s'", link, strerror(errno));
        return -1;
    }
    // readlink writes no terminator; target has one byte more than the length passed to it, so
    // this index is in range.
    target[len] = '\0';
    name = strrchr(target, '/');
    name = name ? name + 1 : target;
    // An empty name, from a target ending in a slash, would make strstr match the first line of
    // the version file.
    if (!*name) {
        arix_log(LOG_ERR, "Cannot get file name of '%s'", target);
        return -1;
    }

    file = fopen(BOARD_DATA_VERSION, "re");
    if (!file) {
        arix_log(LOG_ERR, "Cannot open file '%s' because '%s'", target, strerror(errno));
        return -1;
    }
    while ((len = getline(&line, &line_size, file)) >= 0) {
        const char *found = strstr(line, name);
        const char *id;
        size_t id_len;

        if (!found)
            continue;
        /* One separator after the name, then the rest of the line without
         * its line feed; a name that ends the line leaves nothing. */
        id = found + strlen(name);
        if (*id)
            id++;
        id_len = strlen(id);
        if (id_len && id[id_len - 1] == '\n')
            id_len--;
        // One byte is kept for the terminator. With the name "a.bin", the line "a.bin 12\n" leaves
        // "12", so a size of 3 is just enough.
        if (id_len >= size) {
            arix_log(LOG_ERR, "Not enough buffer");
            break;
        }
        memcpy(buffer, id, id_len);
        buffer[id_len] = '\0';
        res = 0;
        break;
    }
    free(line);
    fclose(file);
    return res;
}

// No blank is required after the key, and a missing word is a success with an empty buffer;
// callers that care must check both.
int arix_utils_get_str(char *buffer, size_t size, const char *key, const char *text)
{
    size_t key_len = strlen(key), word_len;
    const char *word;

    if (strncmp(text, key, key_len) != 0)
        return -1;
    word = text + key_len;
    while (*word == ' ')
        word++;
    word_len = strcspn(word, " ");
    if (word_len >= size)
        return -1;
    memcpy(buffer, word, word_len);
    buffer[word_len] = '\0';
    return 0;
}

int arix_utils_get_value(unsigned int *out, const char *key, const char *text)
{
    // Nine digits at most give 999,999,999, which fits a 32-bit unsigned int, so the sum below
    // cannot overflow.
    char word[10];
    unsigned int value = 0;

    if (arix_utils_get_str(word, sizeof(word), key, text) != 0 || !word[0])
        return -1;
    // A sign or other non-digit fails before out is written, so the caller's value stays as it
    // was. "36" builds up as 3, then 3 * 10 + 6.
    for (const char *c = word; *c; c++) {
        if (*c < '0' || *c > '9')
            return -1;
        value = value * 10 + (unsigned int)(*c - '0');
    }
    *out = value;
    return 0;
}

int arix_utils_valid_ifname(const char *name, size_t size)
{
    return acfg_ifname_valid(name, size);
}
