/*
 * capwap_main.cc - plover's entry point and main loop.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>

#include "capwap.h"

// Starts the daemon, runs its loop and shuts it down again. The protection key is checked before
// anything is set up, and the traps are subscribed before the WTP is initialised. Each pass runs
// the timers, checks on an update child, waits for input, handles signals and then syncs the
// database; g->running, shared through cglob, ends the loop.
static void startup_error(const char *text)
{
    fprintf(stderr, "plover: %s\n", text);
    syslog(LOG_ERR, "%s", text);
}

/* The firmware update child is reaped through its own pid, so that no
 * other wait can take its exit status. */
static void reap_update(capwap_glob_t *g)
{
    capwap_wtp_t *wtp = g->wtp;
    if (!wtp || wtp->wtpw->update_pid <= 0)
        return;
    int status = 0;
    int pid = waitpid(wtp->wtpw->update_pid, &status, WNOHANG);
    // 0 means that the child is still running; an error is treated the same, and the next pass
    // asks again.
    if (pid <= 0)
        return;
    // Cleared before the finish handler runs, so a pid already reaped is never waited for again.
    wtp->wtpw->update_pid = 0;
    wtp_update_finished(pid, status);
}

int main(void)
{
    capwap_glob_t *g = cglob;
    g->recv_cb = capwap_wtp_receive;
    openlog("plover", LOG_NDELAY | LOG_CONS | LOG_PID, LOG_DAEMON);

    char why[256];
    if (capwap_protection_key_check(why, sizeof(why)) != 0) {
        startup_error(why);
        return 1;
    }
    if (capwap_os_init(g) != 0) {
        startup_error("cannot prepare the main loop");
        return 1;
    }
    capwap_list_init(&g->timerlist);
    /* A table without its handler would take the controller's rows and
     * never act on them. */
    if (capwap_wtp_subscribe(g) != 0) {
        startup_error("Cannot subscribe to the table traps");
        capwap_os_exit(g);
        return 1;
    }
    capwap_os_watch_traps(g);

    int status = 0;
    if (capwap_wtp_init() != 0) {
        startup_error("Cannot initialize WTP");
        status = 1;
    } else {
        capwap_log(CAPWAP_LOG_INFO, g->wtp, "WTP is now running");
        capwap_timeout_init(&g->tick, capwap_timer_tick, g);
        capwap_timeout_start(&g->tick, 1000);
        g->running = 1;
        while (g->running) {
            uint32_t next = capwap_timeout_run();
            // The wait is at most 1000, and a shorter step from wtp_confmib_step cuts it further.
            int wait = next > 1000 ? 1000 : static_cast<int>(next);
            reap_update(g);
            if ((g->flags & CAPWAP_GLOB_WTP_UP) && g->wtp) {
                int step = wtp_confmib_step(g->wtp);
                if (step < wait)
                    wait = step;
            }
            capwap_os_poll(g, wait);
            capwap_os_signals(g);
            // Leaves at once when running was cleared during this pass, without another database
            // sync.
            if (!g->running)
                break;
            wtp_database_sync(g->wtp);
        }
        capwap_log(CAPWAP_LOG_INFO, g->wtp, "WTP has ended");
    }
    // Reached after a failed capwap_wtp_init too.
    capwap_wtp_remove();
    capwap_os_exit(g);
    closelog();
    return status;
}
