/*
 * Driver requests.  All of them go through one datagram socket, opened at
 * start-up and kept in the context, and through arix_driver_ioctl.
 * Results: 1 on success, 0 on failure.
 */
#ifndef ARIX_IOCTLS_H
#define ARIX_IOCTLS_H

#include "mon_context.h"

int arix_ioctls_init(mon_context_t *context);
void arix_ioctls_deinit(mon_context_t *context);

#endif
