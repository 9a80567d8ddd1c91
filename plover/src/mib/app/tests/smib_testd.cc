/*
 * A stand-alone table command server for the end-to-end tests: the table
 * library with its command socket and nothing else. It creates the wlcAC
 * row (as plover does) and, given a number N, N rows of wlcWlanIfTable;
 * prints the socket path, serves until SIGTERM, and on SIGUSR1 prints the
 * number of trap handlers on wlcAC.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>

#include "mibdrv.h"
#include "smibcmd.h"
#include "smibsrv.h"

static volatile sig_atomic_t running = 1;
static volatile sig_atomic_t report = 0;

static void on_term(int) { running = 0; }
static void on_usr1(int) { report = 1; }

static void add_rows(int count)
{
    smib_out_t out;
    smib_out_init(&out, 4096);
    for (int i = 1; i <= count; i++) {
        std::string index = "Index=" + std::to_string(i);
        char insert[] = "insert", table[] = "wlcWlanIfTable";
        char *argv[] = {insert, table, &index[0], nullptr};
        smibcmd_ctx_t ctx = {&out, -1};
        smibcmd_exec(3, argv, &ctx);
    }
    smib_out_free(&out);
}

int main(int argc, char **argv)
{
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    signal(SIGUSR1, on_usr1);
    void *ac = nullptr;
    if (mib_insert(24, nullptr, &ac, 0) != 0)
        return 1;
    mib_setdefaults(24, ac);
    mib_release(ac, 0);
    if (argc > 1)
        add_rows(atoi(argv[1]));
    smib_server_t *srv = smib_server_open();
    if (!srv)
        return 1;
    printf("%s\n", smib_server_path(srv));
    fflush(stdout);
    while (running) {
        if (report) {
            report = 0;
            printf("handlers %d\n", mib_counttraphandlers(24));
            fflush(stdout);
        }
        struct pollfd fds[64];
        int n = smib_server_pollfds(srv, fds, 64);
        int t = smib_server_timeout(srv);
        if (t < 0 || t > 200)
            t = 200;
        if (poll(fds, static_cast<nfds_t>(n), t) < 0)
            continue;
        smib_server_dispatch(srv, fds, n); /* also ends overdue connections */
    }
    smib_server_close(srv);
    mib_reset_all();
    return 0;
}
