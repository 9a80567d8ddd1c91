/*
 * The one door to the Wi-Fi driver.  Every driver request of the daemon
 * (private requests, wireless extensions, interface flags and addresses)
 * goes through arix_driver_ioctl, which is ioctl(2).  Test programs point
 * it at a simulated driver so the daemon's own code runs unchanged.
 */
#ifndef ARIX_DRIVER_H
#define ARIX_DRIVER_H

typedef int (*arix_driver_ioctl_t)(int fd, unsigned long request, void *arg);

/* Same contract as ioctl(2): the result, with errno set on failure. */
extern arix_driver_ioctl_t arix_driver_ioctl;

#endif
