/* The error buffer, the driver door and the one private request. */
#include <errno.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_priv.h"

// ioctl takes variable arguments, so its type does not match the function pointer below; this
// wrapper gives it a fixed signature.
static int kernel_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

// The bridge, interface and private requests all go through this pointer, so assigning another
// function redirects them together.
acfg_driver_ioctl_t acfg_driver_ioctl = kernel_ioctl;

/* ---- error buffer ------------------------------------------------------- */

static char errstr[ACFG_ERRSTR_SIZE];
// Counts the text held, without its terminator. The value sizeof(errstr) marks the buffer as full.
static size_t errstr_len;

// Appends to the text already there, so messages collect in order until acfg_reset_errstr is
// called.
void _acfg_log_errstr(const char *format, ...)
{
    size_t room = sizeof(errstr) - errstr_len;
    va_list args;
    int len;

    if (errstr_len >= sizeof(errstr))
        return;
    va_start(args, format);
    len = vsnprintf(errstr + errstr_len, room, format, args);
    va_end(args);
    if (len < 0) {
        // A formatting error may leave partial output, so the text is ended again where it stood
        // before.
        errstr[errstr_len] = '\0';
        return;
    }
    /* vsnprintf answers the length it wanted, not what it wrote: adding that
     * to the count would run past the buffer. */
    if ((size_t)len >= room) {
        // With 10 bytes left, a message of 20 keeps its first 9 characters and the buffer is
        // marked full, so later messages are dropped until a reset.
        errstr_len = sizeof(errstr);
        errstr[sizeof(errstr) - 1] = '\0';
        return;
    }
    errstr_len += (size_t)len;
}

const char *acfg_get_errstr(void)
{
    return errstr;
}

void acfg_reset_errstr(void)
{
    // Text and count are reset together; otherwise the next message would be appended behind the
    // cleared start and stay unseen.
    errstr[0] = '\0';
    errstr_len = 0;
}

/* ---- requests ----------------------------------------------------------- */

uint32_t acfg_get_err_status(void)
{
    static const struct {
        int err;
        uint32_t status;
    } map[] = {
        { ENOENT, QDF_STATUS_E_NOENT },     { EIO, QDF_STATUS_E_IO },
        { ENXIO, QDF_STATUS_E_ENXIO },      { E2BIG, QDF_STATUS_E_E2BIG },
        { ENOMEM, QDF_STATUS_E_NOMEM },     { EFAULT, QDF_STATUS_E_FAULT },
        { EBUSY, QDF_STATUS_E_BUSY },       { EEXIST, QDF_STATUS_E_EXISTS },
        { EINVAL, QDF_STATUS_E_INVAL },     { EOPNOTSUPP, QDF_STATUS_E_NOSUPPORT },
        { EADDRNOTAVAIL, QDF_STATUS_E_ADDRNOTAVAIL },
        { ENETDOWN, QDF_STATUS_E_NETDOWN }, { ENETRESET, QDF_STATUS_E_NETRESET },
        { EINPROGRESS, QDF_STATUS_E_ALREADY },
    };
    // Taken from the last failed call, so callers must ask before another library call can change
    // errno. Values missing from the table give the general failure status.
    int err = errno;

    for (size_t i = 0; i < sizeof(map) / sizeof(map[0]); i++)
        if (map[i].err == err)
            return map[i].status;
    return QDF_STATUS_E_FAILURE;
}

// A name must leave room for its terminator within ACFG_IFNAME_LEN. Null fails, while an empty
// name passes.
int acfg_name_fits(const char *name)
{
    return name && strnlen(name, ACFG_IFNAME_LEN) < ACFG_IFNAME_LEN;
}

// The socket carries no traffic; it is just a handle for interface ioctls. The caller closes it.
int acfg_open_socket(void)
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void acfg_fill_ifreq(struct ifreq *ifr, const char *ifname)
{
    memset(ifr, 0, sizeof(*ifr));
    // One byte less than the field is copied, so the zeroed last byte ends the name.
    strncpy(ifr->ifr_name, ifname, sizeof(ifr->ifr_name) - 1);
}

uint32_t acfg_os_send_req(const char *ifname, acfg_os_req_t *req)
{
    struct ifreq ifr;
    uint32_t status = QDF_STATUS_SUCCESS;
    int sock;

    if (!acfg_name_fits(ifname))
        return QDF_STATUS_E_INVAL;
    sock = acfg_open_socket();
    if (sock < 0)
        return QDF_STATUS_E_BUSY;
    acfg_fill_ifreq(&ifr, ifname);
    ifr.ifr_data = (char *)req;
    if (acfg_driver_ioctl(sock, LINUX_PVT_WIOCTL, &ifr) < 0) {
        // The status is derived before logging and closing, as either may overwrite errno.
        status = acfg_get_err_status();
        _acfg_log_errstr("%s: IOCTL failed (cmd=%d status=%d)\n", "acfg_os_send_req",
                         (int)req->cmd, (int)status);
    }
    close(sock);
    return status;
}
