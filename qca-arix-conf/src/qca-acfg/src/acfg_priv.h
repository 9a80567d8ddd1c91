/* Inside the acfg library: helpers its source files share. */
#ifndef ACFG_PRIV_H
#define ACFG_PRIV_H

#include <net/if.h>
#include <stdint.h>
#include <sys/types.h>

/* Whether name is set and shorter than 16 characters. */
int acfg_name_fits(const char *name);
/* A close-on-exec AF_INET datagram socket for one request, or -1. */
int acfg_open_socket(void);
/* Zero-filled interface request holding the name. */
void acfg_fill_ifreq(struct ifreq *ifr, const char *ifname);

/* Turns IFF_UP of the interface on or off, the other flags kept. */
uint32_t acfg_set_up_flag(const char *ifname, int up, const char *caller);
/* Six ':'-joined groups of one or two hexadecimal digits, nothing more:
 * 0, or -1 with ret_mac untouched. */
int acfg_parse_exact_mac(const char *text, uint8_t ret_mac[6]);

/* ---- files (acfg_file.cpp) ---- */
/* Replaces path whole with the bytes: a temporary beside it, then renamed
 * over it (a link at path is replaced, never followed).  0 or -1. */
int acfg_file_replace(const char *path, const void *data, size_t len, mode_t mode);
/* Appends to path (created 0600), not through a link, only to a regular
 * file of this process's user.  0 or -1. */
int acfg_file_append(const char *path, const char *text, size_t len);
/* Reads at most size bytes of a regular file of this process's user, not
 * through a link: the count (size + 1 for a longer file), -2 when there
 * is no file, -1 for any other failure. */
ssize_t acfg_file_read(const char *path, void *buf, size_t size);

#endif
