/*
 * smibsrv.cc - the table command socket: directories, connections, one
 * request per connection, and deftrap streams. Nothing here waits for a
 * client: replies go out as the socket takes them.
 */
#include "smibsrv.h"

#include <algorithm>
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
constexpr int REQUEST_MS = 2000;       /* how long a client may take to ask */
constexpr int STALL_MS = 3000;         /* how long a reply may wait for the reader */
constexpr int REPLY_MS = 30000;        /* how long a whole reply may take */

/* A connection waits for its request, then sends its reply; a deftrap
 * connection then streams traps. Only the first two take a request slot. */
enum class state { FREE, REQUEST, REPLY, DEFTRAP };

struct conn {
    state st = state::FREE;
    int fd = -1;
    int trapfd = -1;
    long long since = 0;    /* when the connection was taken, monotonic ms */
    long long deadline = 0; /* when it ends unless it makes progress */
    long long reply_end = 0;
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

} // namespace

struct smib_server {
    int listenfd = -1;
    char dir[64] = {0};
    char path[80] = {0};
    /* Entries never move: a deftrap subscription prints into its entry's
     * reply buffer. */
    conn conns[SMIB_MAXCONN + SMIB_MAXDEFTRAP];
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

int count(const smib_server_t *srv, bool deftrap)
{
    int n = 0;
    for (const conn &c : srv->conns)
        if (c.st != state::FREE && (c.st == state::DEFTRAP) == deftrap)
            n++;
    return n;
}

/* When every request slot is taken, the connection that has waited longest
 * without asking makes room; clients that are being answered keep theirs. */
conn *take_slot(smib_server_t *srv)
{
    if (count(srv, false) >= SMIB_MAXCONN) {
        conn *oldest = nullptr;
        for (conn &c : srv->conns)
            if (c.st == state::REQUEST && (!oldest || c.since < oldest->since))
                oldest = &c;
        if (!oldest)
            return nullptr;
        syslog(LOG_DEBUG, "smibcmd client dropped for a newer one");
        drop(*oldest);
    }
    for (conn &c : srv->conns)
        if (c.st == state::FREE)
            return &c;
    return nullptr;
}

void accept_one(smib_server_t *srv)
{
    int fd = accept4(srv->listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd <= 0)
        return;
    conn *c = take_slot(srv);
    if (!c) {
        close(fd); /* every slot is busy answering */
        return;
    }
    syslog(LOG_DEBUG, "smibcmd client connected");
    c->st = state::REQUEST;
    c->fd = fd;
    c->since = now_ms();
    c->deadline = c->since + REQUEST_MS;
    smib_out_init(&c->out, OUT_LIMIT);
}

/* Sends what the socket takes now, never waiting. False when the client is
 * gone; a reply that is complete ends its connection unless it streams
 * traps. */
bool send_some(conn &c)
{
    bool progress = false;
    while (c.out.len > 0) {
        ssize_t n = send(c.fd, c.out.buf, c.out.len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            smib_out_consume(&c.out, static_cast<size_t>(n));
            progress = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    long long now = now_ms();
    if (c.st == state::DEFTRAP) {
        if (c.out.len == 0)
            c.deadline = c.reply_end;
        else if (progress || c.deadline == c.reply_end)
            c.deadline = std::min(now + STALL_MS, c.reply_end);
        return true;
    }
    if (c.out.len == 0)
        return false;
    if (progress)
        c.deadline = std::min(now + STALL_MS, c.reply_end);
    return true;
}

void serve_request(smib_server_t *srv, conn &c)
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
    if (argc > 0 && strcmp(argv[0], "deftrap") == 0 && count(srv, true) >= SMIB_MAXDEFTRAP)
        smib_printf(&c.out, "ERROR: too many trap clients\n");
    else
        smibcmd_exec(argc, argv, &ctx);
    if (c.out.truncated)
        smib_printf(&c.out, "\n[output truncated]\n");
    long long now = now_ms();
    c.st = ctx.deftrap_fd >= 0 ? state::DEFTRAP : state::REPLY;
    c.trapfd = ctx.deftrap_fd;
    c.reply_end = now + (c.st == state::DEFTRAP ? SMIB_DEFTRAP_SECONDS * 1000LL : REPLY_MS);
    c.deadline = std::min(now + STALL_MS, c.reply_end);
    if (!send_some(c))
        drop(c);
}

conn *find(smib_server_t *srv, int fd)
{
    for (conn &c : srv->conns)
        if (c.st != state::FREE && (c.fd == fd || c.trapfd == fd))
            return &c;
    return nullptr;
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
    auto add = [&](int fd, short events) {
        if (fd >= 0 && n < max)
            fds[n++] = {fd, events, 0};
    };
    add(srv->listenfd, POLLIN);
    for (conn &c : srv->conns) {
        switch (c.st) {
        case state::FREE:
            break;
        case state::REQUEST:
            add(c.fd, POLLIN);
            break;
        case state::REPLY:
            add(c.fd, POLLOUT);
            break;
        case state::DEFTRAP:
            /* a deftrap client speaks only to hang up */
            add(c.fd, static_cast<short>(POLLIN | (c.out.len > 0 ? POLLOUT : 0)));
            add(c.trapfd, POLLIN);
            break;
        }
    }
    return n;
}

void smib_server_dispatch(smib_server_t *srv, const struct pollfd *fds, int n)
{
    bool incoming = false;
    for (int i = 0; i < n; i++) {
        if (!fds[i].revents)
            continue;
        int fd = fds[i].fd;
        if (fd == srv->listenfd) {
            incoming = true; /* after the others: a new descriptor may reuse a number */
            continue;
        }
        conn *c = find(srv, fd);
        if (!c)
            continue;
        bool ok = true;
        if (c->st == state::REQUEST) {
            serve_request(srv, *c);
            continue;
        }
        if (c->st == state::DEFTRAP && fd == c->trapfd) {
            mib_poll(c->trapfd);
        } else if (c->st == state::DEFTRAP && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char sink[64];
            ssize_t r = recv(c->fd, sink, sizeof(sink), MSG_DONTWAIT);
            ok = !(r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR));
        }
        if (ok)
            ok = send_some(*c);
        if (!ok)
            drop(*c);
    }
    if (incoming)
        accept_one(srv);
    long long now = now_ms();
    for (conn &c : srv->conns)
        if (c.st != state::FREE && now >= c.deadline)
            drop(c);
}

int smib_server_timeout(const smib_server_t *srv)
{
    long long next = -1, now = now_ms();
    for (const conn &c : srv->conns)
        if (c.st != state::FREE && (next < 0 || c.deadline < next))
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
