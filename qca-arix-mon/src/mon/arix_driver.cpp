/*
 * Wraps the variadic ioctl(2) in a function that fits the replaceable pointer's fixed signature.
 */
#include "arix_driver.h"

#include <sys/ioctl.h>

static int kernel_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

arix_driver_ioctl_t arix_driver_ioctl = kernel_ioctl;
