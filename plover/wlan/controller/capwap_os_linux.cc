/*
 * capwap_os_linux.cc - the OS layer of the daemon: the process-wide context
 * cglob, the one wait of the main loop (with the table command socket, the
 * registered sockets and the trap pipes), the CAPWAP UDP socket, signals
 * and child processes. Every kernel call of the daemon's main thread is
 * here.
 *
 * Signals: SIGINT and SIGTERM are blocked from the start (so every thread
 * made later inherits the block) and let through only inside the loop's
 * ppoll(); the handler only records the signal, the loop acts on it.
 */
#include "capwap.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "mibdrv.h"
#include "mibstatic.h"
#include "smibsrv.h"

static capwap_glob_t glob_storage;
capwap_glob_t *cglob = &glob_storage;

static int udp_socket = -1;
static volatile sig_atomic_t pending_signal;
static sigset_t wait_mask;

extern "C" void sig_handler(int sig)
{
    pending_signal = sig;
}

extern "C" void capwap_os_signals(capwap_glob_t *g)
{
    int sig = pending_signal;
    if (!sig)
        return;
    pending_signal = 0;
    if (sig == SIGINT || sig == SIGTERM) {
        capwap_log(CAPWAP_LOG_INFO, nullptr, "Received signal: %d", sig);
        g->running = 0;
        capwap_timeout_cancel(&g->tick);
    } else {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "%s: unknown signal: %d", "sig_handler", sig);
    }
}

extern "C" int capwap_os_init(capwap_glob_t *g)
{
    static const int stat_tables[] = {109, 112, 111, 114};
    for (int t : stat_tables)
        if (capwap_mib_delete_rows(t) != 0)
            capwap_log(CAPWAP_LOG_ERR, nullptr, "%s():%d: couldn't get mbf_table_t for #%d",
                       "capwap_os_init", __LINE__, t);

    g->smib = smib_server_open();
    if (!g->smib) {
        fprintf(stderr, "plover: unable to open the table command socket\n");
        syslog(LOG_ERR, "Unable to open the table command socket");
        return -1;
    }

    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigset_t old;
    if (sigprocmask(SIG_BLOCK, &block, &old) != 0) {
        syslog(LOG_ERR, "Unable to block signals");
        return -1;
    }
    wait_mask = old;
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sig_handler;
    sigfillset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr) != 0) {
        syslog(LOG_ERR, "Unable to register SIGINT handler");
        return -1;
    }
    if (sigaction(SIGTERM, &sa, nullptr) != 0) {
        syslog(LOG_ERR, "Unable to register SIGTERM handler");
        return -1;
    }
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" void capwap_os_register_fd(capwap_glob_t *g, int fd, void *user, capwap_fd_cb_t cb)
{
    if (!(g->fd_table.last < CAPWAP_MAX_SOCKFD)) {
        fprintf(stderr, "Assertion failed! %s:%s %s:%d\n",
                "cglob->fd_table.last < CAPWAP_MAX_SOCKFD", "capwap_os_register_fd",
                "wlan/controller/capwap_os_linux", __LINE__);
        syslog(LOG_CRIT, "Assertion failed! %s:%s %s:%d\n",
               "cglob->fd_table.last < CAPWAP_MAX_SOCKFD", "capwap_os_register_fd",
               "wlan/controller/capwap_os_linux", __LINE__);
        abort();
    }
    capwap_fd_entry_t *e = &g->fd_table.e[g->fd_table.last++];
    e->fd = fd;
    e->user = user;
    e->cb = cb;
    if (fd > g->fd_table.maxfd)
        g->fd_table.maxfd = fd;
}

/* The service manager's watchdog: "WATCHDOG=1" at most once per half of
 * its interval however busy the loop is, and sent without ever waiting (a
 * manager that stops reading costs a lost notification, not a stalled
 * loop). Off when the manager asks for no watchdog. */
static struct {
    bool prepared;
    int fd;
    uint32_t half_ms;
    uint32_t last;
    bool sent;
    struct sockaddr_un addr;
    socklen_t addrlen;
} watchdog = {false, -1, 0, 0, false, {}, 0};

static void watchdog_prepare(void)
{
    watchdog.prepared = true;
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec < 2000)
        return;
    const char *path = getenv("NOTIFY_SOCKET");
    size_t len = path ? strlen(path) : 0;
    if (len < 2 || len >= sizeof(watchdog.addr.sun_path) || (path[0] != '/' && path[0] != '@')) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "No usable notification socket for the watchdog");
        return;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot open the watchdog socket");
        return;
    }
    watchdog.addr.sun_family = AF_UNIX;
    memcpy(watchdog.addr.sun_path, path, len);
    if (path[0] == '@')
        watchdog.addr.sun_path[0] = '\0';
    watchdog.addrlen = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
    watchdog.fd = fd;
    watchdog.half_ms = static_cast<uint32_t>(usec / 2000 > 60000 ? 60000 : usec / 2000);
}

static void watchdog_notify(void)
{
    if (!watchdog.prepared)
        watchdog_prepare();
    if (watchdog.fd < 0)
        return;
    uint32_t now = capwap_uptime_in_millis();
    if (watchdog.sent && now - watchdog.last < watchdog.half_ms)
        return;
    static const char text[] = "WATCHDOG=1";
    (void)sendto(watchdog.fd, text, sizeof(text) - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<struct sockaddr *>(&watchdog.addr), watchdog.addrlen);
    watchdog.last = now;
    watchdog.sent = true;
}

/* A wait that ends in time for the next notification. */
static int watchdog_wait(int wait_ms)
{
    if (watchdog.fd < 0 || !watchdog.sent)
        return wait_ms;
    uint32_t since = capwap_uptime_in_millis() - watchdog.last;
    int due = since >= watchdog.half_ms ? 0 : static_cast<int>(watchdog.half_ms - since);
    return wait_ms < 0 || due < wait_ms ? due : wait_ms;
}

/* The trap pipes as one epoll descriptor: a wait over every pipe costs
 * the kernel a visit to each of them, for each datagram. */
static struct {
    int fd;
    int n;
    int fds[CAPWAP_NTRAPS];
} traps = {-1, 0, {}};

static void traps_unwatch(void)
{
    if (traps.fd >= 0)
        close(traps.fd);
    traps.fd = -1;
    traps.n = 0;
}

extern "C" void capwap_os_watch_traps(capwap_glob_t *g)
{
    traps_unwatch();
    if (g->ntrap_fds == 0)
        return;
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        capwap_log(CAPWAP_LOG_WARNING, nullptr, "No epoll for the trap pipes: each is waited for alone");
        return;
    }
    for (int i = 0; i < g->ntrap_fds; i++) {
        struct epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN;
        ev.data.fd = g->trap_fds[i];
        if (epoll_ctl(fd, EPOLL_CTL_ADD, g->trap_fds[i], &ev) != 0) {
            capwap_log(CAPWAP_LOG_WARNING, nullptr, "No epoll for the trap pipes: each is waited for alone");
            close(fd);
            return;
        }
        traps.fds[i] = g->trap_fds[i];
    }
    traps.fd = fd;
    traps.n = g->ntrap_fds;
}

static bool traps_watched(const capwap_glob_t *g)
{
    return traps.fd >= 0 && traps.n == g->ntrap_fds &&
           memcmp(traps.fds, g->trap_fds, sizeof(int) * static_cast<size_t>(traps.n)) == 0;
}

extern "C" int capwap_os_traps_watched_ForTest(const capwap_glob_t *g)
{
    return traps_watched(g);
}

/* One queued trap of each ready pipe in the order of the subscriptions, as
 * a wait over the pipes themselves hands them out. */
static void traps_dispatch(void)
{
    struct epoll_event ready[CAPWAP_NTRAPS];
    int n = epoll_wait(traps.fd, ready, CAPWAP_NTRAPS, 0);
    bool due[CAPWAP_NTRAPS] = {};
    for (int i = 0; i < n; i++)
        for (int k = 0; k < traps.n; k++)
            if (traps.fds[k] == ready[i].data.fd)
                due[k] = true;
    for (int k = 0; k < traps.n; k++)
        if (due[k])
            mib_poll(traps.fds[k]);
}

extern "C" int capwap_os_poll(capwap_glob_t *g, int wait_ms)
{
    struct pollfd fds[SMIB_MAXCONN + 8 + CAPWAP_MAX_SOCKFD + CAPWAP_NTRAPS];
    int n = 0;
    int nsmib = g->smib ? smib_server_pollfds(g->smib, fds, SMIB_MAXCONN + 8) : 0;
    n = nsmib;
    int first_fd = n;
    int nfd = g->fd_table.last;
    for (int i = 0; i < nfd; i++) {
        fds[n].fd = g->fd_table.e[i].fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    int first_trap = n;
    bool watched = traps_watched(g);
    for (int i = 0; i < (watched ? 1 : g->ntrap_fds); i++) {
        fds[n].fd = watched ? traps.fd : g->trap_fds[i];
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    if (g->smib) {
        int limit = smib_server_timeout(g->smib);
        if (limit >= 0 && (wait_ms < 0 || limit < wait_ms))
            wait_ms = limit;
    }
    wait_ms = watchdog_wait(wait_ms);
    if (wait_ms < 0)
        wait_ms = 0;
    struct timespec ts;
    ts.tv_sec = wait_ms / 1000;
    ts.tv_nsec = (wait_ms % 1000) * 1000000L;
    errno = 0;
    int ready = ppoll(fds, static_cast<nfds_t>(n), &ts, &wait_mask);
    int saved = errno;
    watchdog_notify();
    if (ready < 0) {
        if (saved != EINTR)
            capwap_log(CAPWAP_LOG_WARNING, nullptr, "select() failed with errno = %d", saved);
        return 0;
    }
    if (ready == 0)
        return 0;

    if (g->smib)
        smib_server_dispatch(g->smib, fds, nsmib);
    /* A callback may close or register descriptors: an entry is served only
     * while it still holds the descriptor that was polled at its place. */
    for (int i = 0; i < g->fd_table.last && i < nfd; i++) {
        const struct pollfd *p = &fds[first_fd + i];
        capwap_fd_entry_t e = g->fd_table.e[i];
        if (e.fd != p->fd || !(p->revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        if (e.cb)
            e.cb(e.fd, e.user, 1);
    }
    for (int i = first_trap; i < n; i++)
        if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (watched)
                traps_dispatch();
            else
                mib_poll(fds[i].fd);
        }
    return ready;
}

extern "C" int capwap_os_udp_socket(void)
{
    return udp_socket;
}

extern "C" void capwap_os_set_udp_socket(int fd)
{
    udp_socket = fd;
}

/* What the kernel charges a socket's receive buffer for one datagram of
 * the largest answer read (the buffer's 1024 bytes): its data block with
 * headroom, IP and UDP headers and the shared info, rounded up to the
 * allocator's power of two, plus the socket buffer's own record. */
#define UDP_RCVBUF_PER_DATAGRAM (2048 + 256)

/* The controller answers a full window of requests (256) in one burst: the
 * receive buffer holds them all, so that none is dropped and retransmitted
 * for nothing. The daemon runs as root and may pass the system's cap for
 * its own socket; the system's default is kept when it is larger. */
static void size_receive_buffer(int fd)
{
    const int want = CAPWAP_SEQNO_COUNT * UDP_RCVBUF_PER_DATAGRAM;
    int have = 0;
    socklen_t len = sizeof(have);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &have, &len) == 0 && have >= want)
        return;
    /* The kernel doubles what it is asked for (its own bookkeeping) and
     * reports the doubled size. */
    int ask = want / 2;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &ask, sizeof(ask)) != 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ask, sizeof(ask)) != 0)
        capwap_log(CAPWAP_LOG_WARNING, nullptr, "Cannot size the CAPWAP receive buffer: %s", strerror(errno));
}

extern "C" int capwap_os_udp_open(capwap_glob_t *g, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Create UDP Socket failed!");
        capwap_os_close_fds(g);
        return -1;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    int size = 65536, on = 1;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) != 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "cannot bind to port %d", port);
        close(fd);
        capwap_os_close_fds(g);
        return -1;
    }
    size_receive_buffer(fd);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    /* The kernel's receive time of each datagram: what reached the socket
     * before a request went out cannot be its answer (capwap_wtp_window). */
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on)) != 0)
        capwap_log(CAPWAP_LOG_WARNING, nullptr, "Cannot stamp received CAPWAP datagrams: %s", strerror(errno));
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Create UDP Socket failed!");
        close(fd);
        capwap_os_close_fds(g);
        return -1;
    }
    capwap_os_register_fd(g, fd, g, capwap_os_udp_recv);
    udp_socket = fd;
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "CAPWAP UDP port(%hu) opened!", port);
    return 0;
}

/* The arrival of the datagram being delivered, while one is. */
static uint32_t rx_arrival;
static bool rx_arrival_known;

extern "C" uint32_t capwap_os_rx_arrival(void)
{
    return rx_arrival_known ? rx_arrival : capwap_uptime_in_millis();
}

/* A stamp older than this is taken for a step of the wall clock between
 * the datagram's arrival and its reading, not for a wait in the socket. */
#define RX_STAMP_MAX_AGE_MS 60000

/* The kernel stamps on the wall clock; the window times on the uptime
 * clock. The stamp's age, read on the wall clock first and then taken
 * from the uptime clock's reading, errs towards a later arrival, never
 * towards one before the request that the datagram answers. */
static void note_arrival(const struct timeval *stamp)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t age_us = (static_cast<int64_t>(now.tv_sec) - stamp->tv_sec) * 1000000 +
                     (now.tv_nsec / 1000 - stamp->tv_usec);
    uint32_t up = capwap_uptime_in_millis();
    rx_arrival_known = true;
    if (age_us <= 0 || age_us > static_cast<int64_t>(RX_STAMP_MAX_AGE_MS) * 1000)
        rx_arrival = up;
    else
        rx_arrival = up - static_cast<uint32_t>(age_us / 1000);
}

extern "C" void capwap_os_udp_recv(int fd, void *user, int)
{
    auto *g = static_cast<capwap_glob_t *>(user);
    uint8_t buf[CAPWAP_MSG_BUFSIZE];
    struct sockaddr_in src;
    union {
        uint8_t bytes[384];
        struct cmsghdr align;
    } control;
    struct iovec iov = {buf, sizeof(buf)};
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_name = &src;
    msg.msg_namelen = sizeof(src);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof(control.bytes);
    /* MSG_TRUNC: the real length of a datagram longer than the buffer, so
     * that the receiver judges empty and over-long ones after it has
     * checked who sent them. */
    ssize_t n = recvmsg(fd, &msg, MSG_TRUNC);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Failed to receive UDP Message (fd:%d)!", fd);
        return;
    }
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (src.sin_family != AF_INET || msg.msg_namelen < sizeof(src))
        return;
    const struct cmsghdr *pktinfo = nullptr, *stamp = nullptr;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            pktinfo = c;
        else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP &&
                 c->cmsg_len >= CMSG_LEN(sizeof(struct timeval)))
            stamp = c;
    }
    if (!pktinfo)
        return;
    struct in_pktinfo info;
    memcpy(&info, CMSG_DATA(pktinfo), sizeof(info));
    capwap_addr_t from = {src.sin_addr.s_addr, ntohs(src.sin_port)};
    capwap_addr_t to = {info.ipi_addr.s_addr, CAPWAP_PORT};
    if (capwap_log_enabled(CAPWAP_LOG_DEBUG, nullptr))
        capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Received UDP message from %s to %s with %d bytes",
                   capwap_addr_str(&from), capwap_addr_str(&to), static_cast<int>(n));
    if (stamp) {
        struct timeval tv;
        memcpy(&tv, CMSG_DATA(stamp), sizeof(tv));
        note_arrival(&tv);
    }
    if (g->recv_cb)
        g->recv_cb(fd, &from, &to, buf, static_cast<int>(n));
    rx_arrival_known = false;
}

extern "C" int capwap_os_sendto(int sock, const capwap_addr_t *to, const void *data, int len)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = to->ip;
    sa.sin_port = htons(to->port);
    return static_cast<int>(sendto(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL,
                                   reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)));
}

extern "C" int capwap_os_close_fds(capwap_glob_t *g)
{
    for (int i = 0; i < g->fd_table.last; i++) {
        if (g->fd_table.e[i].fd == udp_socket)
            udp_socket = -1;
        close(g->fd_table.e[i].fd);
    }
    g->fd_table.last = 0;
    g->fd_table.maxfd = 0;
    return 0;
}

static void (*clock_hook)(uint32_t);

extern "C" void capwap_os_set_clock_hook_ForTest(void (*hook)(uint32_t))
{
    clock_hook = hook;
}

extern "C" int capwap_os_set_clock(uint32_t seconds)
{
    if (clock_hook) {
        clock_hook(seconds);
        return 0;
    }
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = 0;
    return settimeofday(&tv, nullptr) == 0 ? 0 : -1;
}

/* Forks a child that runs argv. The child may hold another thread's locks
 * (the configuration thread runs): it calls only async-signal-safe
 * functions before exec and reports a failed exec by exit status 127. */
static pid_t spawn_child(char *const argv[])
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);
    pid_t pid = fork();
    if (pid < 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot fork because '%s'", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        sigaction(SIGPIPE, &dfl, nullptr);
        sigaction(SIGINT, &dfl, nullptr);
        sigaction(SIGTERM, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

static void log_exec_failure(int status, const char *path)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Exec failed because '%s' file '%s'",
                   "exit status 127", path);
}

extern "C" int capwap_os_spawn(char *const argv[])
{
    pid_t pid = spawn_child(argv);
    if (pid < 0)
        return -1;
    /* Only this child: the firmware update child is reaped by the main
     * loop through its own pid and must not be taken here. */
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    capwap_log(CAPWAP_LOG_INFO, nullptr, "Process '%lu' returned %d",
               static_cast<unsigned long>(pid), status);
    log_exec_failure(status, argv[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

extern "C" int capwap_os_spawn_nowait(char *const argv[])
{
    return static_cast<int>(spawn_child(argv));
}

extern "C" void capwap_os_exit(capwap_glob_t *g)
{
    traps_unwatch();
    for (int i = 0; i < g->ntrap_fds; i++)
        mib_undeftrap(g->trap_fds[i]);
    g->ntrap_fds = 0;
    if (g->smib) {
        smib_server_close(g->smib);
        g->smib = nullptr;
    }
}
