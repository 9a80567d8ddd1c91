/*
 * A test-only preload library: every recvmsg on a datagram socket sleeps
 * LATE_READ_MS milliseconds (2 if unset) before it reads, as on a busy
 * device that comes to its socket late. Shows which tests take a datagram's
 * reading for the moment it arrived.
 *
 *   LD_PRELOAD=.../liblate_read.so LATE_READ_MS=30 capwap_tests
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

typedef ssize_t (*recvmsg_fn)(int, struct msghdr *, int);

ssize_t recvmsg(int fd, struct msghdr *msg, int flags)
{
    static recvmsg_fn next;
    static long delay_ms = -1;
    if (!next)
        next = (recvmsg_fn)dlsym(RTLD_NEXT, "recvmsg");
    if (delay_ms < 0) {
        const char *text = getenv("LATE_READ_MS");
        delay_ms = text ? strtol(text, NULL, 10) : 2;
    }
    int type = 0;
    socklen_t len = sizeof(type);
    if (delay_ms > 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) {
        struct timespec pause = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    return next(fd, msg, flags);
}
