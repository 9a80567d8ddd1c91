/*
 * smibsrv.cc - the table command socket: directories, connections, one
 * request per connection, and deftrap streams.
 */
#include "smibsrv.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "mibstatic.h"
#include "smibcmd.h"

namespace {

constexpr size_t OUT_LIMIT = 4u << 20; /* the longest reply kept */
constexpr int SEND_MS = 2000;          /* how long a reply may take to go out */
constexpr int REQUEST_MS = 5000;       /* how long a client may take to ask */

struct conn {
    int fd = -1;
    int trapfd = -1;
    long long deadline = 0; /* monotonic ms */
    smib_out_t out{};
};

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    if (remove(path) != 0)
        perror("ERROR: remove");
    return 0;
}

/* The base directory must be ours: a real directory owned by root. */
bool prepare_base()
{
    struct stat st;
    if (lstat(SMIB_BASEDIR, &st) != 0) {
        if (errno != ENOENT || mkdir(SMIB_BASEDIR, 0700) != 0) {
            perror(SMIB_BASEDIR);
            return false;
        }
        return true;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        fprintf(stderr, "%s: not a directory owned by root, refusing it\n", SMIB_BASEDIR);
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && chmod(SMIB_BASEDIR, 0700) != 0) {
        perror(SMIB_BASEDIR);
        return false;
    }
    return true;
}

/* Sends what the sink holds, waiting at most until deadline; false when
 * the client is gone or too slow. */
bool flush(conn &c, long long deadline)
{
    while (c.out.len > 0) {
        ssize_t n = send(c.fd, c.out.buf, c.out.len, MSG_NOSIGNAL);
        if (n > 0) {
            smib_out_consume(&c.out, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            long long left = deadline - now_ms();
            if (left <= 0)
                return false;
            struct pollfd p = {c.fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

struct smib_server {
    int listenfd = -1;
    char dir[64] = {0};
    char path[80] = {0};
    conn conns[SMIB_MAXCONN];
};

namespace {

void drop(conn &c)
{
    if (c.trapfd >= 0)
        mib_undeftrap(c.trapfd);
    if (c.fd >= 0)
        close(c.fd);
    smib_out_free(&c.out);
    c = conn{};
}

void accept_one(smib_server_t *srv)
{
    int fd = accept4(srv->listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd <= 0)
        return;
    for (conn &c : srv->conns) {
        if (c.fd < 0) {
            syslog(LOG_DEBUG, "smibcmd client connected");
            c.fd = fd;
            c.deadline = now_ms() + REQUEST_MS;
            smib_out_init(&c.out, OUT_LIMIT);
            return;
        }
    }
    close(fd); /* too many clients at once */
}

void serve_request(conn &c)
{
    char buf[SMIB_MAXREQUEST + 1];
    ssize_t n = read(c.fd, buf, SMIB_MAXREQUEST);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop(c);
        return;
    }
    buf[n] = '\0'; /* a request that fills the read still ends its last word */
    char *argv[SMIB_MAXREQUEST / 2 + 2];
    int argc = 0;
    for (char *p = buf; p < buf + n && *p; p += strlen(p) + 1)
        argv[argc++] = p;
    argv[argc] = nullptr;
    smibcmd_ctx_t ctx = {&c.out, -1};
    smibcmd_exec(argc, argv, &ctx);
    if (c.out.truncated)
        smib_printf(&c.out, "\n[output truncated]\n");
    if (!flush(c, now_ms() + SEND_MS) || ctx.deftrap_fd < 0) {
        if (ctx.deftrap_fd >= 0)
            mib_undeftrap(ctx.deftrap_fd);
        drop(c);
        return;
    }
    c.trapfd = ctx.deftrap_fd;
    c.deadline = now_ms() + SMIB_DEFTRAP_SECONDS * 1000LL;
}

} // namespace

extern "C" {

smib_server_t *smib_server_open(void)
{
    signal(SIGPIPE, SIG_IGN);
    if (!prepare_base())
        return nullptr;
    auto *srv = new smib_server;
    snprintf(srv->dir, sizeof(srv->dir), "%s/%ld", SMIB_BASEDIR, static_cast<long>(getpid()));
    snprintf(srv->path, sizeof(srv->path), "%s%s", srv->dir, SMIB_SOCKNAME);
    struct stat st;
    if (lstat(srv->dir, &st) == 0 &&
        nftw(srv->dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        perror("ERROR: ntfw");
    if (mkdir(srv->dir, 0700) != 0) {
        perror(srv->dir);
        delete srv;
        return nullptr;
    }
    srv->listenfd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (srv->listenfd < 0) {
        perror("Unable to create unix-socket for mib");
        smib_server_close(srv);
        return nullptr;
    }
    syslog(LOG_INFO, "Allocated socket-file: %s", srv->dir);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", srv->path);
    if (bind(srv->listenfd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        perror("unix-socket file exists!");
        smib_server_close(srv);
        return nullptr;
    }
    if (chmod(srv->path, 0600) != 0 || listen(srv->listenfd, 5) != 0) {
        perror(srv->path);
        smib_server_close(srv);
        return nullptr;
    }
    return srv;
}

const char *smib_server_path(const smib_server_t *srv)
{
    return srv ? srv->path : nullptr;
}

int smib_server_pollfds(smib_server_t *srv, struct pollfd *fds, int max)
{
    int n = 0;
    auto add = [&](int fd) {
        if (fd >= 0 && n < max)
            fds[n++] = {fd, POLLIN, 0};
    };
    add(srv->listenfd);
    for (conn &c : srv->conns) {
        add(c.fd);
        add(c.trapfd);
    }
    return n;
}

void smib_server_dispatch(smib_server_t *srv, const struct pollfd *fds, int n)
{
    for (int i = 0; i < n; i++) {
        if (!fds[i].revents)
            continue;
        int fd = fds[i].fd;
        if (fd == srv->listenfd) {
            accept_one(srv);
            continue;
        }
        for (conn &c : srv->conns) {
            if (c.fd < 0)
                continue;
            if (fd == c.trapfd) {
                mib_poll(c.trapfd);
                if (!flush(c, now_ms() + SEND_MS))
                    drop(c);
            } else if (fd == c.fd && c.trapfd < 0) {
                serve_request(c);
            } else if (fd == c.fd) {
                /* a deftrap client speaks only to hang up */
                char sink[64];
                ssize_t r = recv(c.fd, sink, sizeof(sink), MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
                    drop(c);
            }
        }
    }
    long long now = now_ms();
    for (conn &c : srv->conns)
        if (c.fd >= 0 && now >= c.deadline)
            drop(c);
}

int smib_server_timeout(const smib_server_t *srv)
{
    long long next = -1, now = now_ms();
    for (const conn &c : srv->conns)
        if (c.fd >= 0 && (next < 0 || c.deadline < next))
            next = c.deadline;
    if (next < 0)
        return -1;
    return next <= now ? 0 : static_cast<int>(next - now);
}

void smib_server_close(smib_server_t *srv)
{
    if (!srv)
        return;
    for (conn &c : srv->conns)
        drop(c);
    if (srv->listenfd >= 0)
        close(srv->listenfd);
    if (srv->dir[0] && nftw(srv->dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        perror("ERROR: ntfw");
    delete srv;
}

} // extern "C"
