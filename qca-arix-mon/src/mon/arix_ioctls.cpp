#include "arix_ioctls.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_log.h"

int arix_ioctls_init(mon_context_t *context)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    if (sock < 0) {
        arix_log(LOG_ERR, "Cannot init socket because '%s'", strerror(errno));
        return 0;
    }
    context->ioctl_sock = sock;
    return 1;
}

void arix_ioctls_deinit(mon_context_t *context)
{
    if (context->ioctl_sock > 0)
        close(context->ioctl_sock);
    context->ioctl_sock = 0;
}
