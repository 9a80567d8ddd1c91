/*
 * qca-arix-mon: publishes the radios' live state in the monitoring tree.
 *
 * Start-up order, teardown in reverse; each deinit releases only what its
 * own init set up, so a start-up that failed half way tears down cleanly.
 */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_db.h"
#include "arix_event.h"
#include "arix_inventory.h"
#include "arix_ioctls.h"
#include "arix_listener.h"
#include "arix_log.h"
#include "arix_neighbors.h"
#include "arix_netlink.h"
#include "arix_queries.h"
#include "arix_system.h"
#include "arix_persist.h"
#include "mon_context.h"

static void handle_term(int sig, void *context)
{
    (void)context;
    arix_log(LOG_INFO, "Signal '%d' received. Exiting...", sig);
    arix_terminate();
}

static int init(mon_context_t *context)
{
    memset(context, 0, sizeof(*context));
    dl_list_init(&context->event_subs);
    dl_list_init(&context->controllers);

    /* Any failure here ends the daemon. */
    if (!arix_listener_init())
        return 0;
    if (!arix_netlink_init(context))
        return 0;
    if (!arix_event_init(context))
        return 0;
    if (!arix_queries_init(context))
        return 0;
    if (!arix_ioctls_init(context))
        return 0;
    if (!arix_db_init(context))
        return 0;

    /* These cannot stop start-up. */
    arix_controllers_init(context);
    arix_interfaces_init(context);
    arix_neighbors_init(context);
    arix_stations_init(context);
    arix_system_init(context);
    /* After the radios are known, so their restored settings reach them. */
    arix_utils_read_persist(context);
    arix_neighbors_resume(context);
    arix_register_signal_terminate(handle_term, context);
    return 1;
}

static void deinit(mon_context_t *context)
{
    arix_system_deinit(context);
    arix_stations_deinit(context);
    arix_neighbors_deinit(context);
    arix_interfaces_deinit(context);
    arix_controllers_deinit(context);
    arix_listener_deinit();
    arix_netlink_deinit(context);
    arix_event_deinit(context);
    arix_queries_deinit(context);
    arix_ioctls_deinit(context);
    arix_db_deinit(context);
}

/* Descriptor 0 stands for "not open" in the context, and a socket that took
 * the place of a closed standard stream would receive stray output. */
static void hold_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int main(void)
{
    mon_context_t context;
    int code;

    hold_standard_descriptors();
    /* A peer that hangs up must not kill the daemon in the middle of a send. */
    signal(SIGPIPE, SIG_IGN);
    openlog("qca-arix-mon", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_DAEMON);
    arix_log(LOG_INFO, "Starting daemon");
    if (!init(&context)) {
        arix_log(LOG_ERR, "Cannot init 'context'");
        code = 1;
    } else {
        arix_run();
        code = 0;
    }
    deinit(&context);
    arix_log(LOG_INFO, "Daemon ended with code '%d'", code);
    closelog();
    return code;
}
