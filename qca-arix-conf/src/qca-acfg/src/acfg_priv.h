/* Inside the acfg library: helpers its source files share. */
#ifndef ACFG_PRIV_H
#define ACFG_PRIV_H

#include <net/if.h>

/* Whether name is set and shorter than 16 characters. */
int acfg_name_fits(const char *name);
/* A close-on-exec AF_INET datagram socket for one request, or -1. */
int acfg_open_socket(void);
/* Zero-filled interface request holding the name. */
void acfg_fill_ifreq(struct ifreq *ifr, const char *ifname);

#endif
